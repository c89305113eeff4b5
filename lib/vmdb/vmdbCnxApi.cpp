/* vmdbCnxApi.cpp --
 *    The public face of connections (connect, disconnect, which
 *    connection serves a path, flushing), the mount table a connection
 *    keeps, command-element prefixes, and the calls that find a
 *    command's connection.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "log.h"
#include "vmdbCnxInt.h"
#include "vmdbPath.h"

namespace {

/* The connection named by the command element of path (##<id>_...),
 * with a reference. -16, -6 without "/##", 2 when there is none. */
int
CmdConnection(VmdbCtx *ctx, const char *path, VmdbCnx **out)
{
   *out = NULL;
   VmdbCmdElement e;
   int r = VmdbCmdElementParse(ctx, path, &e);
   if (r != 0) {
      return r;
   }
   *out = VmdbCnx_Find(Vmdb_GetDb(ctx), e.cnxKey);
   return *out != NULL ? 0 : VMDB_S_NOTFOUND;
}

/* The paths of every connection, taken under the lock so that the
 * caller can act on each without it. */
VmdbPathSet
CnxPaths(VmdbDb *db)
{
   VmdbPathSet paths;
   VmdbDbLock(db);
   StrMap map;
   VmdbDbCnxMap(db, &map);
   for (StrMapNode *n = StrMap_First(&map); n != NULL;
        n = StrMap_Next(&map, n)) {
      paths.push_back(StrMapNode_Key(n));
   }
   VmdbDbUnlock(db);
   return paths;
}

bool
InSet(const VmdbPathSet &set, const char *p)
{
   return std::find(set.begin(), set.end(), std::string(p)) != set.end();
}

} // namespace


int
Vmdb_Connect(VmdbDb *db, int type, VmdbPipe *pipe, VmdbPoll *poll,
             char *cnxPath)
{
   return Vmdb_ConnectAsUser(db, type, pipe, poll, NULL, cnxPath);
}

namespace {

int
ConnectWith(VmdbDb *db, int type, VmdbPipe *pipe, VmdbPoll *poll,
            const char *user, uint32 flags, char *cnxPath)
{
   if (db == NULL || pipe == NULL || poll == NULL || cnxPath == NULL ||
       (type != VMDB_CNX_SUBSCRIBER && type != VMDB_CNX_PUBLISHER)) {
      return VMDB_E_INVALIDARG;
   }
   VmdbCnxPipe *cp = VmdbPipe_Wrap(pipe, poll);
   if (cp == NULL) {
      return VMDB_E_NOMEM;
   }
   cp->AddRef(cp);
   int r = VmdbCnx_Connect(db, type, cp, poll, user, flags, cnxPath);
   cp->Release(cp);
   if (r < 0) {
      Warning("Vmdb_Connect failed: %s\n", Vmdb_GetErrorText(r));
   }
   return r;
}

} // namespace


int
Vmdb_ConnectAsUser(VmdbDb *db, int type, VmdbPipe *pipe, VmdbPoll *poll,
                   const char *user, char *cnxPath)
{
   return ConnectWith(db, type, pipe, poll, user, 0, cnxPath);
}


int
Vmdb_ConnectAsUserAsync(VmdbDb *db, int type, VmdbPipe *pipe, VmdbPoll *poll,
                        const char *user, char *cnxPath)
{
   return ConnectWith(db, type, pipe, poll, user, VMDB_CNXFLAG_ASYNC, cnxPath);
}

VmdbCnx *
VmdbCnx_Find(VmdbDb *db, const char *path)
{
   VmdbCnx *cnx = NULL;
   VmdbDbLock(db);
   StrMap map;
   VmdbDbCnxMap(db, &map);
   StrMapNode *n = StrMap_Find(&map, path);
   if (n != NULL) {
      cnx = VmdbHeapAt<VmdbCnx>(&db->allocator, n->value);
      VmdbCnx_AddRef(cnx);
   }
   VmdbDbUnlock(db);
   return cnx;
}

int
Vmdb_Disconnect(VmdbDb *db, const char *cnxPath)
{
   if (cnxPath != NULL) {
      VmdbCnx *cnx = NULL;
      VmdbDbLock(db);
      StrMap map;
      VmdbDbCnxMap(db, &map);
      StrMapNode *n = StrMap_Find(&map, cnxPath);
      if (n != NULL) {
         cnx = VmdbHeapAt<VmdbCnx>(&db->allocator, n->value);
         uintptr_t off = n->value;
         StrMap_Remove(&map, n);
         PathMap subs;
         VmdbDbSubscriptions(db, &subs);
         for (PathMapNode *s = PathMap_First(&subs); s != NULL;) {
            PathMapNode *next = PathMap_Next(&subs, s);
            if (s->value == off) {
               PathMap_Remove(&subs, s);
            }
            s = next;
         }
         cnx->registered = 0;
      }
      VmdbDbUnlock(db);
      if (cnx != NULL) {
         VmdbCnx_Release(cnx);
      }
      return 0;
   }

   for (const std::string &p : CnxPaths(db)) {
      int r = Vmdb_Disconnect(db, p.c_str());
      if (r < 0) {
         return r;
      }
   }
   return 1;
}

int
Vmdb_DisconnectAll(VmdbDb *db)
{
   return Vmdb_Disconnect(db, NULL);
}

int
Vmdb_GetCnxPath(VmdbDb *db, const char *path, char *cnxPath)
{
   int r = 1;
   cnxPath[0] = '\0';
   VmdbDbLock(db);
   PathMap subs;
   VmdbDbSubscriptions(db, &subs);
   PathMapNode *n = path != NULL ? VmdbPathMapCover(&subs, path) : NULL;
   if (n != NULL) {
      VmdbCnx *cnx = VmdbHeapAt<VmdbCnx>(&db->allocator, n->value);
      snprintf(cnxPath, VMDB_PATH_BUF_SIZE, "%s", cnx->path);
      r = 0;
   }
   VmdbDbUnlock(db);
   return r;
}

int
Vmdb_FlushCnx(VmdbDb *db, const char *cnxPath)
{
   if (cnxPath == NULL) {
      for (const std::string &p : CnxPaths(db)) {
         int r = Vmdb_FlushCnx(db, p.c_str());
         if (r < 0) {
            return r;
         }
      }
      return 1;
   }
   VmdbCnx *cnx = VmdbCnx_Find(db, cnxPath);
   if (cnx == NULL) {
      return 1;
   }
   int r = 1;
   if (cnx->type == VMDB_CNX_PUBLISHER) {
      VmdbCnx_Call(cnx, db, VMDB_CNXCALL_FLUSH, 0, 0, 0);
      r = 0;
   }
   VmdbCnx_Release(cnx);
   return r;
}

const char *
VmdbCnxGetUser(VmdbDb *db, VmdbCnx *cnx)
{
   (void)db;
   return cnx->user;
}

void
VmdbLogCnxMessage(VmdbCnx *cnx, Bool sent, const char *text)
{
   VmdbLog("%c %s %s \n", sent ? '>' : '<', text, cnx->path);
}


/*
 * Command information.
 */

int
Vmdb_SetCmdAuthInfo(VmdbCtx *ctx, const char *path,
                    const VmdbCmdAuthInfo *info)
{
   VmdbCnx *cnx;
   int r = CmdConnection(ctx, path, &cnx);
   if (r == VMDB_S_NOTFOUND) {
      Warning("[Vmdb_SetCmdAuthInfo] No connection\n");
      return VMDB_E_NOTFOUND;
   }
   if (r < 0) {
      return r;
   }
   VmdbDb *db = VmdbCnxDb(cnx);
   RelAllocator *a = &db->allocator;
   VmdbDbLock(db);
   VmdbCtxPriv *priv = cnx->ctx->priv;
   VmdbHeapFree(a, cnx->user);
   VmdbHeapFreeOffset(a, priv->user);
   const char *user = info != NULL ? info->cnxUser : NULL;
   char *c1 = VmdbHeapStrdup(a, user);
   char *c2 = VmdbHeapStrdup(a, user);
   if (c1 == NULL || c2 == NULL) {
      VmdbHeapFree(a, c1);
      VmdbHeapFree(a, c2);
      c1 = c2 = NULL;
      r = VMDB_E_NOMEM;
   }
   cnx->user = c1;
   priv->user = VmdbHeapOff(a, c2);
   priv->policyCache[0] = 0;
   priv->policyCache[1] = 0;
   VmdbDbUnlock(db);
   VmdbCnx_Release(cnx);
   return r;
}

namespace {

int
CmdTagPath(VmdbCtx *ctx, const char *path, char *out)
{
   VmdbCnx *cnx;
   int r = CmdConnection(ctx, path, &cnx);
   if (r < 0) {
      return r;
   }
   if (cnx == NULL) {
      /* The path of the named (absent) connection is still its element. */
      char cur[VMDB_PATH_BUF_SIZE];
      char joined[VMDB_PATH_BUF_SIZE];
      Vmdb_GetCurrentPath(ctx, cur);
      const char *p = VmdbPathJoin(cur, path, joined);
      const char *name = VmdbPathCmdElementName(p);
      const char *us = strchr(name, '_');
      const char *slash = strchr(name, '/');
      size_t idLen = us != NULL && (slash == NULL || us < slash)
                        ? (size_t)(us - name) : 0;
      snprintf(out, VMDB_PATH_BUF_SIZE + 8, "/db/connection/#%.*s/tag",
               (int)idLen, name);
      return 0;
   }
   snprintf(out, VMDB_PATH_BUF_SIZE + 8, "%stag", cnx->path);
   VmdbCnx_Release(cnx);
   return 0;
}

} // namespace

int
Vmdb_SetCmdCnxTag(VmdbCtx *ctx, const char *path, const char *value)
{
   char tag[VMDB_PATH_BUF_SIZE + 8];
   int r = CmdTagPath(ctx, path, tag);
   return r < 0 ? r : Vmdb_Set(ctx, tag, value);
}

int
Vmdb_GetCmdCnxTag(VmdbCtx *ctx, VmdbDb *db, const char *path, char **value)
{
   char tag[VMDB_PATH_BUF_SIZE + 8];
   int r = CmdTagPath(ctx, path, tag);
   return r < 0 ? r : Vmdb_AllocGet(ctx, db, tag, value);
}


/*
 * The mount table.
 */

const char *
VmdbCnx_MapPath(VmdbCnx *cnx, const char *path, Bool toRemote)
{
   char **from = toRemote ? cnx->localPaths : cnx->remotePaths;
   char **to = toRemote ? cnx->remotePaths : cnx->localPaths;
   if (cnx->type == VMDB_CNX_PUBLISHER) {
      from = to = cnx->localPaths;
   }
   for (uint32 i = 0; path != NULL && from != NULL && i < cnx->mountCount;
        i++) {
      if (strcmp(from[i], path) == 0) {
         return to[i];
      }
   }
   return NULL;
}

Bool
VmdbCnx_AddMounts(VmdbCnx *cnx, const VmdbPathSet &local,
                  const VmdbPathSet &remote)
{
   VmdbDb *db = VmdbCnxDb(cnx);
   RelAllocator *a = &cnx->allocator;
   bool sub = cnx->type == VMDB_CNX_SUBSCRIBER;
   uint32 count = cnx->mountCount + (uint32)local.size();
   char **l = static_cast<char **>(a->calloc(a, count + 1, sizeof(char *)));
   char **r = sub ? static_cast<char **>(a->calloc(a, count + 1,
                                                   sizeof(char *)))
                  : NULL;
   bool ok = l != NULL && (!sub || r != NULL);
   for (size_t i = 0; ok && i < local.size(); i++) {
      uint32 k = cnx->mountCount + (uint32)i;
      l[k] = VmdbHeapStrdup(a, local[i].c_str());
      ok = l[k] != NULL;
      if (ok && sub) {
         r[k] = VmdbHeapStrdup(a, remote[i].c_str());
         ok = r[k] != NULL;
      }
   }
   if (!ok) {
      for (uint32 k = cnx->mountCount; l != NULL && k < count; k++) {
         VmdbHeapFree(a, l[k]);
         if (r != NULL) {
            VmdbHeapFree(a, r[k]);
         }
      }
      VmdbHeapFree(a, l);
      VmdbHeapFree(a, r);
      return FALSE;
   }
   VmdbDbLock(db);
   for (uint32 k = 0; k < cnx->mountCount; k++) {
      l[k] = cnx->localPaths[k];
      if (sub) {
         r[k] = cnx->remotePaths[k];
      }
   }
   VmdbHeapFree(a, cnx->localPaths);
   VmdbHeapFree(a, cnx->remotePaths);
   cnx->localPaths = l;
   cnx->remotePaths = r;
   cnx->mountCount = count;
   VmdbDbUnlock(db);
   return TRUE;
}

void
VmdbCnx_RemoveMounts(VmdbCnx *cnx, const VmdbPathSet &set, Bool unset)
{
   VmdbDb *db = VmdbCnxDb(cnx);
   RelAllocator *a = &cnx->allocator;
   bool sub = cnx->type == VMDB_CNX_SUBSCRIBER;
   VmdbCtx *ctx = cnx->ctx;
   uintptr_t saved = 0;
   Vmdb_GetCtxParam(ctx, VMDB_CTXPARAM_BYPASS_SECURITY, &saved);
   Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_BYPASS_SECURITY, 1);

   VmdbDbLock(db);
   uint32 kept = 0;
   VmdbPathSet removed;
   for (uint32 i = 0; i < cnx->mountCount; i++) {
      if (InSet(set, cnx->localPaths[i])) {
         removed.push_back(cnx->localPaths[i]);
         if (!sub) {
            Vmdb_UnregisterCallback(
               ctx, cnx->localPaths[i],
               reinterpret_cast<VmdbCbFunction>(cnx->localPaths[i]));
         }
         VmdbHeapFree(a, cnx->localPaths[i]);
         if (sub) {
            VmdbHeapFree(a, cnx->remotePaths[i]);
         }
         continue;
      }
      cnx->localPaths[kept] = cnx->localPaths[i];
      if (sub) {
         cnx->remotePaths[kept] = cnx->remotePaths[i];
      }
      kept++;
   }
   cnx->mountCount = kept;
   if (sub) {
      PathMap subs;
      VmdbDbSubscriptions(db, &subs);
      for (const std::string &p : set) {
         PathMapNode *n = PathMap_Find(&subs, p.c_str());
         bool indexed = n != NULL &&
                        PathMap_ComparePaths(VmdbHeapStr(a, n->key),
                                             p.c_str()) == 0;
         if (indexed) {
            PathMap_Remove(&subs, n);
         }
         /* A disconnect drops the index nodes first; the mount's values
          * still go with the mount. */
         if (unset && (indexed || InSet(removed, p.c_str()))) {
            Vmdb_Unset(ctx, p.c_str());
         }
      }
   }
   VmdbDbUnlock(db);
   Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_BYPASS_SECURITY, saved);
}

namespace {

/* Indexes and records the mounts and writes the SUBSCRIBE: 0, or a code
 * with nothing left behind. */
int
SubscribeBegin(VmdbCnx *cnx, const VmdbPathSet &local, const VmdbPathSet &remote)
{
   VmdbDb *db = VmdbCnxDb(cnx);
   RelAllocator *a = &db->allocator;
   if (cnx->pipe == NULL) {
      return VMDB_E_PIPEBROKEN;
   }
   int r = 0;
   VmdbDbLock(db);
   PathMap subs;
   VmdbDbSubscriptions(db, &subs);
   for (const std::string &p : local) {
      PathMapNode *below = PathMap_LowerBound(&subs, p.c_str());
      const char *key = below != NULL ? VmdbHeapStr(a, below->key) : NULL;
      if (VmdbPathMapCover(&subs, p.c_str()) != NULL ||
          (key != NULL && strncmp(key, p.c_str(), p.size()) == 0)) {
         r = VMDB_E_SUBSCRIBED;
         break;
      }
   }
   for (size_t i = 0; r == 0 && i < local.size(); i++) {
      if (PathMap_Insert(&subs, local[i].c_str(), VmdbHeapOff(a, cnx)) ==
          NULL) {
         r = VMDB_E_NOMEM;
      }
   }
   /* What was written here before is no history of the peer's: local
    * removals are dropped and values start over, so the first write
    * through the mount carries the sequence the peer expects. */
   for (size_t i = 0; r == 0 && i < local.size(); i++) {
      VmdbDbSetTuple(db, VMDB_ACTION_UNSET, local[i].c_str(), 0, NULL);
   }
   VmdbDbUnlock(db);
   if (r == VMDB_E_SUBSCRIBED) {
      return r;
   }
   if (r == 0 && !VmdbCnx_AddMounts(cnx, local, remote)) {
      r = VMDB_E_NOMEM;
   }
   if (r == 0) r = VmdbCnxSendSubscribe(cnx, remote);
   if (r < 0) {
      VmdbCnx_RemoveMounts(cnx, local, TRUE);
   }
   return r;
}

} // namespace


int
VmdbCnx_Subscribe(VmdbCnx *cnx, const VmdbPathSet &local,
                  const VmdbPathSet &remote)
{
   int r = SubscribeBegin(cnx, local, remote);
   if (r < 0) {
      return r;
   }
   if (r == 0) {
      r = cnx->pipe->Flush(cnx->pipe, VmdbCnxTimeout(VMDB_CNX_TIMEOUT_MS));
   }
   while (r == 0) {
      if (cnx->pipe == NULL) {
         r = VMDB_E_PIPEBROKEN;
         break;
      }
      r = cnx->pipe->WaitRead(cnx->pipe, VmdbCnxTimeout(VMDB_CNX_TIMEOUT_MS));
      uint32 bit = 0;
      if (r == 0) r = VmdbCnxRecvSection(cnx, VMDB_MASK_SUBSCRIBING, &bit);
      if (r >= 0 && bit == VMDB_SECT_PUBLISH) {
         r = 0;
         break;
      }
      r = r < 0 ? r : 0;
   }
   if (r == 0) {
      r = VmdbCnx_Pump(cnx);
   }
   if (r < 0) {
      VmdbCnx_RemoveMounts(cnx, local, TRUE);
   }
   return r;
}


int
VmdbCnx_SubscribeStart(VmdbCnx *cnx, const VmdbPathSet &local,
                       const VmdbPathSet &remote)
{
   if (cnx->handshake != VMDB_CNX_HS_NONE) {
      return VMDB_E_BADSTATE;
   }
   int r = SubscribeBegin(cnx, local, remote);
   if (r < 0) {
      return r;
   }
   cnx->mountInFlight = new VmdbCnxMountInFlight();
   cnx->mountInFlight->local = local;
   cnx->handshake = VMDB_CNX_HS_PUBLISH;
   /* The pump sends it, and reads the answer when it comes. */
   return 1;
}


void
VmdbCnx_EndMount(VmdbCnx *cnx, int result)
{
   VmdbCnxMountInFlight *m = cnx->mountInFlight;
   cnx->mountInFlight = NULL;
   cnx->handshake = VMDB_CNX_HS_NONE;
   if (m == NULL) {
      return;
   }
   if (result < 0) {
      VmdbCnx_RemoveMounts(cnx, m->local, TRUE);
   }
   VmdbCnx_AnswerMountRequest(cnx, m->request, result);
   delete m;
   if (cnx->pipe != NULL) {
      VmdbCnx_HandleMountRequest(cnx);
   }
}


/*
 * Command-element prefixes: "##<name>" of a subscriber is
 * "##<prefix><name>" here.
 */

Bool
VmdbCnx_AddPrefix(VmdbCnx *cnx, const char *path, char *out)
{
   std::string s = path;
   size_t plen = strlen(cnx->elementPrefix);
   for (size_t pos = s.find("/##"); pos != std::string::npos;
        pos = s.find("/##", pos + 3 + plen)) {
      if (s.size() + plen > VMDB_PATH_MAX) {
         return FALSE;
      }
      s.insert(pos + 3, cnx->elementPrefix);
   }
   snprintf(out, VMDB_PATH_BUF_SIZE, "%s", s.c_str());
   return TRUE;
}

Bool
VmdbCnx_StripPrefix(VmdbCnx *cnx, const char *path, char *out)
{
   std::string s = path;
   size_t plen = strlen(cnx->elementPrefix);
   for (size_t pos = s.find("/##"); pos != std::string::npos;
        pos = s.find("/##", pos + 3)) {
      if (s.compare(pos + 3, plen, cnx->elementPrefix) != 0) {
         return FALSE;
      }
      s.erase(pos + 3, plen);
   }
   snprintf(out, VMDB_PATH_BUF_SIZE, "%s", s.c_str());
   return TRUE;
}
