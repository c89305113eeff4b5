/* vmdbCmdAuth.cpp --
 *    Who issued a command: the connection named by the command element
 *    (##<id>_...) and the element's own "user" value.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "vmdbCmdMod.h"
#include "vmdbInt.h"
#include "vmdbPath.h"

namespace {

// The copy comes from db's heap when db is given and from malloc otherwise. FreeUser makes the
// same choice, so both must be called with the same db.
char *
CopyUser(VmdbDb *db, const char *s)
{
   return db != NULL ? VmdbHeapStrdup(&db->allocator, s) : strdup(s);
}

void
FreeUser(VmdbDb *db, char *s)
{
   if (db != NULL) {
      VmdbHeapFree(&db->allocator, s);
   } else {
      free(s);
   }
}

} // namespace


// Returns 0, a negative error, or VMDB_S_NOTFOUND when no connection has the element's id. In that
// last case cmdUser may still be set, and the caller has to free it, as VmdbCmdMod_Query does.
int
Vmdb_GetCmdAuthInfo(VmdbCtx *ctx, VmdbDb *db, const char *path,
                    VmdbCmdAuthInfo *info)
{
   info->cnxUser = NULL;
   info->cmdUser = NULL;

   VmdbCmdElement e;
   int ret = VmdbCmdElementParse(ctx, path, &e);
   if (ret != 0) {
      return ret;
   }

   /* The element and "user" fit: the path is at most one path long. */
   char userPath[VMDB_PATH_BUF_SIZE + 8];
   // The name ends at a slash or at the end of the string. For /db/info/cmd/##5_1/op/ the name is
   // 5_1, so the path is cut after its slash and gives /db/info/cmd/##5_1/user.
   if (e.name[e.nameLen] == '/') {
      snprintf(userPath, sizeof userPath, "%.*suser",
               (int)(e.name + e.nameLen + 1 - e.path), e.path);
   } else {
      snprintf(userPath, sizeof userPath, "%s/user", e.path);
   }
   ret = Vmdb_AllocGet(ctx, db, userPath, &info->cmdUser);
   if (ret < 0) {
      return ret;
   }
   // A positive result of the read is no failure, and must not be taken below for the missing
   // connection.
   ret = 0;

   // Held until the user is copied, because the connection found and its string belong to the
   // shared heap.
   VmdbCtxLock(ctx);
   StrMap cnxMap;
   VmdbDbCnxMap(ctx->db, &cnxMap);
   StrMapNode *node = StrMap_Find(&cnxMap, e.cnxKey);
   if (node != NULL) {
      const char *user = VmdbCnxGetUser(
         ctx->db, VmdbHeapAt<VmdbCnx>(&ctx->db->allocator, node->value));
      if (user != NULL && (info->cnxUser = CopyUser(db, user)) == NULL) {
         ret = VMDB_E_NOMEM;
      }
   } else {
      ret = VMDB_S_NOTFOUND;
   }
   VmdbCtxUnlock(ctx);

   if (ret == VMDB_S_NOTFOUND) {
      Warning("[Vmdb_GetCmdAuthInfo] No connection\n");
   } else if (ret < 0) {
      FreeUser(db, info->cmdUser);
      info->cmdUser = NULL;
   }
   return ret;
}


int
VmdbCmdElementParse(VmdbCtx *ctx, const char *path, VmdbCmdElement *out)
{
   char cur[VMDB_PATH_BUF_SIZE];
   Vmdb_GetCurrentPath(ctx, cur);
   const char *p = path != NULL ? VmdbPathJoin(cur, path, out->path) : NULL;
   if (p == NULL) {
      return VMDB_E_BADPATH;
   }
   // The join may answer with a string other than the buffer given. The parts below are pointers
   // into out->path, so the text has to be there; for the same reason a plain copy of the struct
   // would still point into the first one.
   if (p != out->path) {
      snprintf(out->path, sizeof out->path, "%s", p);
   }
   out->name = VmdbPathCmdElementName(out->path);
   if (out->name == NULL) {
      return VMDB_E_INVALIDARG;
   }
   const char *slash = strchr(out->name, '/');
   out->nameLen = slash != NULL ? (size_t)(slash - out->name)
                                : strlen(out->name);
   const char *underscore =
      static_cast<const char *>(memchr(out->name, '_', out->nameLen));
   // Name 5_1 has an idLen of 1 and gives the key /db/connection/#5/. Without an underscore the
   // length is 0 and the key is /db/connection/#/.
   size_t idLen = underscore != NULL ? (size_t)(underscore - out->name) : 0;
   snprintf(out->cnxKey, sizeof out->cnxKey, "/db/connection/#%.*s/",
            (int)idLen, out->name);
   return 0;
}
