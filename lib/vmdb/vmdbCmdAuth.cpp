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


int
Vmdb_GetCmdAuthInfo(VmdbCtx *ctx, VmdbDb *db, const char *path,
                    VmdbCmdAuthInfo *info)
{
   info->cnxUser = NULL;
   info->cmdUser = NULL;

   char cur[VMDB_PATH_BUF_SIZE];
   char joined[VMDB_PATH_BUF_SIZE];
   Vmdb_GetCurrentPath(ctx, cur);
   const char *p = path != NULL ? VmdbPathJoin(cur, path, joined) : NULL;
   if (p == NULL) {
      return VMDB_E_BADPATH;
   }
   const char *name = VmdbPathCmdElementName(p);
   if (name == NULL) {
      return VMDB_E_INVALIDARG;
   }
   const char *slash = strchr(name, '/');
   size_t nameLen = slash != NULL ? (size_t)(slash - name) : strlen(name);
   const char *underscore =
      static_cast<const char *>(memchr(name, '_', nameLen));
   size_t idLen = underscore != NULL ? (size_t)(underscore - name) : 0;

   /* p is at most one path long, so the element and "user" fit. */
   char userPath[VMDB_PATH_BUF_SIZE + 8];
   if (slash != NULL) {
      snprintf(userPath, sizeof userPath, "%.*suser",
               (int)(slash + 1 - p), p);
   } else {
      snprintf(userPath, sizeof userPath, "%s/user", p);
   }
   int ret = Vmdb_AllocGet(ctx, db, userPath, &info->cmdUser);
   if (ret < 0) {
      return ret;
   }
   ret = 0;

   char key[VMDB_PATH_BUF_SIZE + 32];
   snprintf(key, sizeof key, "/db/connection/#%.*s/", (int)idLen, name);
   VmdbCtxLock(ctx);
   StrMap cnxMap;
   VmdbDbCnxMap(ctx->db, &cnxMap);
   StrMapNode *node = StrMap_Find(&cnxMap, key);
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
