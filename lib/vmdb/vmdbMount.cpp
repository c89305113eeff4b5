/* vmdbMount.cpp --
 *    Mounts of a peer's subtrees. A mount is asked for as a state request
 *    under the connection's "mountState" so that any context can ask and
 *    wait; the connection's callback carries the request out, answers it
 *    in the request's status and rewrites the list of current mounts.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include "log.h"
#include "vm_assert.h"
#include "vmdbCnxInt.h"
#include "vmdbMount.h"
#include "vmdbPath.h"

namespace {

const int32 kUnmountTimeoutMs = 10000;

/* Puts the context's current path back when the operation ends. */
class CurrentPath {
public:
   explicit CurrentPath(VmdbCtx *ctx) : ctx_(ctx) {
      ok_ = Vmdb_GetCurrentPath(ctx_, saved_) == 0;
   }
   ~CurrentPath() {
      if (ok_) {
         Vmdb_SetCurrentPath(ctx_, saved_);
      }
   }
   bool ok() const { return ok_; }
private:
   VmdbCtx *ctx_;
   char saved_[VMDB_PATH_BUF_SIZE];
   bool ok_;
};

class Bypass {
public:
   Bypass(VmdbCtx *ctx, uintptr_t on) : ctx_(ctx) {
      Vmdb_GetCtxParam(ctx_, VMDB_CTXPARAM_BYPASS_SECURITY, &saved_);
      Vmdb_SetCtxParam(ctx_, VMDB_CTXPARAM_BYPASS_SECURITY, on);
   }
   ~Bypass() { Vmdb_SetCtxParam(ctx_, VMDB_CTXPARAM_BYPASS_SECURITY, saved_); }
private:
   VmdbCtx *ctx_;
   uintptr_t saved_ = 0;
};

std::string
GetStr(VmdbCtx *ctx, const std::string &path)
{
   char buf[VMDB_PATH_BUF_SIZE * 2];
   return Vmdb_Get(ctx, path.c_str(), buf, sizeof buf) >= 0 ? buf : "";
}

/* Calls visit(element) for every element of array (relative to the
 * current path, ending in "/#"); stops when visit returns false. */
template <class F>
int
ForEachElement(VmdbCtx *ctx, const std::string &array, F visit)
{
   char elem[VMDB_PATH_BUF_SIZE];
   snprintf(elem, sizeof elem, "%s", array.c_str());
   for (;;) {
      int r = Vmdb_GetNextSibling(ctx, elem, elem);
      if (r != 0) {
         return r < 0 ? r : 0;
      }
      char leaf[VMDB_PATH_BUF_SIZE];
      if (!VmdbPathSplit(elem, NULL, leaf) || leaf[0] != '#') {
         return 0;
      }
      std::string e = elem;
      if (e.back() != '/') {
         e += '/';
      }
      if (!visit(e)) {
         return 0;
      }
   }
}

/* The request's outcome once its status is set: 0 for "done", else the
 * code in "status/error". */
int
RequestResult(VmdbCtx *ctx, int32 timeoutMs)
{
   int r = Vmdb_WaitForValue(ctx, "status", "", FALSE, timeoutMs);
   if (r == 1) {
      return VMDB_E_TIMEOUT;
   }
   if (r < 0) {
      return r;
   }
   if (GetStr(ctx, "status") == "error") {
      int32 code = VMDB_E_FAIL;
      r = Vmdb_GetInt(ctx, "status/error", &code);
      return r < 0 ? r : code;
   }
   return 0;
}

/* "/" + path made absolute; the process heap copy a request keeps. */
std::string
Absolute(const std::string &p)
{
   std::string s = p;
   if (s.empty() || s[0] != '/') {
      s.insert(0, "/");
   }
   if (s.back() != '/') {
      s += '/';
   }
   return s;
}

/* A new element of the mount request array of the connection at the
 * current path: 0 and its absolute path, or a code. */
int
NewRequest(VmdbCtx *ctx, std::string *request)
{
   char req[VMDB_PATH_BUF_SIZE];
   char reqAbs[VMDB_PATH_BUF_SIZE];
   int r = Vmdb_NewArrayIndex(ctx, "type/sub/mountState/req/#", req);
   if (r != 1) {
      return r < 0 ? r : VMDB_E_FAIL;
   }
   if ((r = Vmdb_GetAbsPath(ctx, req, reqAbs)) != 0) {
      return r;
   }
   *request = Absolute(reqAbs);
   return 0;
}

bool
Mounted(VmdbCnx *cnx, const std::string &local)
{
   for (uint32 i = 0; i < cnx->mountCount; i++) {
      if (local == cnx->localPaths[i]) {
         return true;
      }
   }
   return false;
}

} // namespace


int
VmdbMnt_Mount(VmdbCtx *ctx, const char *cnxPath, const char *remotePath,
              const char *localPath, int32 timeoutMs)
{
   CurrentPath saved(ctx);
   if (!saved.ok()) {
      Warning("VmdbMnt_Mount: Could not get current path.\n");
      return VMDB_E_FAIL;
   }
   if (cnxPath == NULL || remotePath == NULL || localPath == NULL ||
       Vmdb_SetCurrentPath(ctx, cnxPath) != 0) {
      return VMDB_E_FAIL;
   }
   int busy = 0;
   ForEachElement(ctx, "type/sub/mountState/val/path/#",
                  [&](const std::string &e) {
      std::string local = GetStr(ctx, e + "local");
      std::string remote = GetStr(ctx, e + "remote");
      if (local == localPath) {
         Warning("The local path %s is busy. Remote path %s is already "
                 "mounted there.\n", localPath, remote.c_str());
         busy = 1;
      } else if (remote == remotePath) {
         Warning("Remote path %s is already mounted at %s. Multiple mounts "
                 "not supported.\n", remotePath, local.c_str());
         busy = 1;
      }
      return busy == 0;
   });
   if (busy) {
      return VMDB_E_FAIL;
   }

   std::string request;
   int r = NewRequest(ctx, &request);
   if (r != 0) {
      return r;
   }
   char elem[VMDB_PATH_BUF_SIZE];
   r = Vmdb_SetCurrentPath(ctx, request.c_str());
   if (r == 0) {
      r = Vmdb_NewArrayIndex(ctx, "val/path/#", elem);
      r = r == 1 ? 0 : (r < 0 ? r : VMDB_E_FAIL);
   }
   if (r == 0) {
      std::string e = Absolute(request + elem);
      r = Vmdb_Set(ctx, (e + "local").c_str(), localPath);
      if (r == 0) {
         r = Vmdb_Set(ctx, (e + "remote").c_str(), remotePath);
      }
   }
   if (r == 0) {
      std::string mountNew = Absolute(cnxPath) + "type/sub/mountState/new";
      r = Vmdb_Set(ctx, mountNew.c_str(), request.c_str());
   }
   if (r == 0) {
      r = RequestResult(ctx, timeoutMs);
   }
   Vmdb_Unset(ctx, request.c_str());
   return r;
}


int
VmdbMnt_Unmount(VmdbCtx *ctx, const char *cnxPath, const char *localPath,
                Bool doUnset)
{
   CurrentPath saved(ctx);
   if (!saved.ok()) {
      Warning("VmdbMnt_Unmount: Could not get current path.\n");
      return VMDB_E_FAIL;
   }
   std::string local;
   if (localPath != NULL) {
      char abs[VMDB_PATH_BUF_SIZE];
      if (Vmdb_GetAbsPath(ctx, localPath, abs) != 0) {
         return VMDB_E_FAIL;
      }
      local = Absolute(abs);
   }
   if (cnxPath == NULL || Vmdb_SetCurrentPath(ctx, cnxPath) != 0) {
      return VMDB_E_FAIL;
   }
   std::string request;
   int r = NewRequest(ctx, &request);
   if (r != 0) {
      return r;
   }
   std::string current = Absolute(cnxPath) + "type/sub/mountState/";
   /* The request sees the current mounts through its link; the elements
    * are walked where they are stored and marked in the request. */
   int marked = 0;
   r = ForEachElement(ctx, "type/sub/mountState/val/path/#",
                      [&](const std::string &e) {
      std::string name = e.substr(e.rfind('#'));
      if (localPath == NULL || Absolute(GetStr(ctx, e + "local")) == local) {
         std::string re = request + "val/path/" + name;
         marked = Vmdb_SetBool(ctx, (re + "present").c_str(), FALSE);
         if (marked == 0) {
            marked = Vmdb_SetBool(ctx, (re + "doUnset").c_str(), doUnset);
         }
      }
      return marked == 0;
   });
   if (r == 0) {
      r = marked;
   }
   if (r == 0) {
      r = Vmdb_Set(ctx, (current + "new").c_str(), request.c_str());
   }
   if (r == 0) {
      r = Vmdb_SetCurrentPath(ctx, request.c_str());
   }
   if (r == 0) {
      r = RequestResult(ctx, kUnmountTimeoutMs);
   }
   if (doUnset) {
      Vmdb_Unset(ctx, request.c_str());
   }
   return r;
}


/*
 * The connection's side.
 */

int
VmdbCnx_MountStateNew(VmdbCnx *cnx)
{
   VmdbCtx *ctx = cnx->ctx;
   bool sub = cnx->type == VMDB_CNX_SUBSCRIBER;
   /* The cross-reference's value names the request. */
   std::string mountNew = std::string(cnx->sidePath) + "mountState/new";
   std::string request = GetStr(ctx, mountNew);
   if (request.empty()) {
      return VMDB_E_NULLXREF;
   }
   request = Absolute(request);
   int r;

   std::map<std::string, std::string> add;
   std::map<std::string, std::string> removeUnset;
   std::map<std::string, std::string> removeKeep;
   char saved[VMDB_PATH_BUF_SIZE];
   Vmdb_GetCurrentPath(ctx, saved);
   r = Vmdb_SetCurrentPath(ctx, request.c_str());
   if (r != 0) {
      return r;
   }
   r = ForEachElement(ctx, "val/path/#", [&](const std::string &e) {
      std::string local = GetStr(ctx, e + "local");
      std::string remote = sub ? GetStr(ctx, e + "remote") : "";
      Bool present = TRUE, doUnset = TRUE;
      Vmdb_GetBool(ctx, (e + "present").c_str(), &present);
      if (sub) {
         Vmdb_GetBool(ctx, (e + "doUnset").c_str(), &doUnset);
      }
      if (local.empty()) {
         return true;
      }
      local = Absolute(local);
      if (sub) {
         remote = Absolute(remote);
      }
      if (present) {
         add[local] = remote;
      } else if (doUnset) {
         removeUnset[local] = remote;
      } else {
         removeKeep[local] = remote;
      }
      return true;
   });
   Vmdb_SetCurrentPath(ctx, saved);
   if (r < 0) {
      return r;
   }

   VmdbDb *db = VmdbCnxDb(cnx);
   VmdbDbLock(db);
   for (auto it = add.begin(); it != add.end();) {
      it = Mounted(cnx, it->first) ? add.erase(it) : std::next(it);
   }
   for (auto *m : {&removeUnset, &removeKeep}) {
      for (auto it = m->begin(); it != m->end();) {
         it = !Mounted(cnx, it->first) ? m->erase(it) : std::next(it);
      }
   }
   VmdbDbUnlock(db);

   if (!add.empty() && !sub) {
      return VMDB_E_INVALIDARG;
   }
   /* Removals first: the subscription's answer comes later, through the
    * pump. The two sets never share a path. */
   if (!removeUnset.empty() || !removeKeep.empty()) {
      VmdbPathSet unset, keep;
      for (auto &kv : removeUnset) {
         unset.push_back(kv.first);
      }
      for (auto &kv : removeKeep) {
         keep.push_back(kv.first);
      }
      r = VmdbCnx_Unsubscribe(cnx, unset, keep);
   }
   if (r >= 0 && !add.empty()) {
      VmdbPathSet local, remote;
      for (auto &kv : add) {
         local.push_back(kv.first);
         remote.push_back(kv.second);
      }
      Bypass off(ctx, 0);
      r = VmdbCnx_SubscribeStart(cnx, local, remote);
      if (r == 1) {
         cnx->mountInFlight->request = request;
      }
   }
   return r;
}


void
VmdbCnx_AnswerMountRequest(VmdbCnx *cnx, const std::string &request, int result)
{
   VmdbCtx *ctx = cnx->ctx;
   std::string mountNew = std::string(cnx->sidePath) + "mountState/new";
   /* The list first, so that a requester woken by the status sees it. */
   VmdbCnxUpdateMountStateVal(cnx);
   Bypass on(ctx, 1);
   std::string status = request.empty() ? mountNew + "/status" : request + "status";
   bool own = Vmdb_BeginTransaction(ctx) == 0;
   if (result < 0) {
      Vmdb_Set(ctx, status.c_str(), "error");
      Vmdb_SetInt(ctx, (status + "/error").c_str(), result);
   } else {
      Vmdb_Set(ctx, status.c_str(), "done");
   }
   /* A request made while this one was in flight stays to be served. */
   if (request.empty() || Absolute(GetStr(ctx, mountNew)) == request) {
      Vmdb_Unset(ctx, mountNew.c_str());
   }
   if (own) {
      int r = Vmdb_EndTransaction(ctx, TRUE);
      if (r < 0) {
         Warning("VmdbCnx_HandleMountRequest: %s\n", Vmdb_GetErrorText(r));
      }
   }
}


void
VmdbCnx_RefuseMountRequest(VmdbCnx *cnx, int code)
{
   std::string mountNew = std::string(cnx->sidePath) + "mountState/new";
   std::string request;
   {
      Bypass on(cnx->ctx, 1);
      if (Vmdb_IsUnset(cnx->ctx, mountNew.c_str()) != 0) {
         return;
      }
      request = GetStr(cnx->ctx, mountNew);
   }
   VmdbCnx_AnswerMountRequest(cnx, request.empty() ? request : Absolute(request), code);
}


void
VmdbCnx_HandleMountRequest(VmdbCnx *cnx)
{
   /* Served once the handshake, or the mount in flight, is done. */
   if (cnx->handshake != VMDB_CNX_HS_NONE) {
      return;
   }
   VmdbCtx *ctx = cnx->ctx;
   std::string mountNew = std::string(cnx->sidePath) + "mountState/new";
   std::string request;
   {
      Bypass on(ctx, 1);
      if (Vmdb_IsUnset(ctx, mountNew.c_str()) != 0) {
         return;
      }
      request = GetStr(ctx, mountNew);
      if (!request.empty()) {
         request = Absolute(request);
      }
   }
   int result;
   {
      Bypass on(ctx, 1);
      result = VmdbCnx_MountStateNew(cnx);
   }
   if (result == 1) {
      return;
   }
   VmdbCnx_AnswerMountRequest(cnx, request, result);
   if (cnx->pipe != NULL &&
       (cnx->pipe->GetState(cnx->pipe) & VMDB_PIPE_BROKEN) != 0) {
      VmdbCnx_Fail(cnx, result < 0 ? result : VMDB_E_PIPEBROKEN);
   }
}


int
VmdbCnx_Unsubscribe(VmdbCnx *cnx, const VmdbPathSet &unset,
                    const VmdbPathSet &keep)
{
   int r = 0;
   if (cnx->pipe != NULL &&
       (cnx->pipe->GetState(cnx->pipe) & VMDB_PIPE_BROKEN) == 0) {
      /* The pump sends it with whatever follows; an earlier send must
       * be out before anything more can be written. */
      r = cnx->pipe->FlushWait(cnx->pipe, VmdbCnxTimeout(VMDB_CNX_TIMEOUT_MS));
      if (r == 0) {
         r = VmdbCnxSendEnd(cnx, unset, keep);
      }
   }
   VmdbCnx_RemoveMounts(cnx, unset, TRUE);
   VmdbCnx_RemoveMounts(cnx, keep, FALSE);
   return r;
}


void
VmdbCnxUpdateMountStateVal(VmdbCnx *cnx)
{
   VmdbCtx *clone = NULL;
   if (Vmdb_CloneCtx(cnx->ctx, VMDB_CLONE_USER | VMDB_CLONE_CALLBACKS,
                     &clone) != 0) {
      Warning("VmdbCnxUpdateMountStateVal failed: %s\n",
              Vmdb_GetErrorText(VMDB_E_NOMEM));
      return;
   }
   Vmdb_SetCtxParam(clone, VMDB_CTXPARAM_BYPASS_SECURITY, 1);
   bool sub = cnx->type == VMDB_CNX_SUBSCRIBER;
   int r = Vmdb_BeginTransaction(clone);
   if (r == 0 && Vmdb_IsUnset(clone, cnx->path) == 0) {
      std::string list = std::string(cnx->sidePath) + "mountState/val/path/";
      r = Vmdb_Unset(clone, list.c_str());
      if (r == 0) {
         r = Vmdb_SetCurrentPath(clone, list.c_str());
      }
      VmdbDb *db = VmdbCnxDb(cnx);
      VmdbDbLock(db);
      for (uint32 i = 0; r == 0 && i < cnx->mountCount; i++) {
         char elem[32];
         snprintf(elem, sizeof elem, "#%x/", i + 1);
         r = Vmdb_Set(clone, (std::string(elem) + "local").c_str(),
                      cnx->localPaths[i]);
         if (r == 0 && sub) {
            r = Vmdb_Set(clone, (std::string(elem) + "remote").c_str(),
                         cnx->remotePaths[i]);
         }
      }
      VmdbDbUnlock(db);
   }
   if (r == 0) {
      r = Vmdb_EndTransaction(clone, TRUE);
   } else {
      Vmdb_EndTransaction(clone, FALSE);
   }
   if (r < 0 && r != VMDB_E_DISTRIBUTED) {
      Warning("VmdbCnxUpdateMountStateVal failed: %s\n",
              Vmdb_GetErrorText(r));
   }
   Vmdb_FreeCtx(clone);
}
