/* mksInterface.cpp --
 *    The console interface of plain functions: one context per interface
 *    on the VM's "mks/", whose change callbacks are turned into calls of
 *    the client's table, and the console requests it writes.
 */
#include "mksInterface.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <set>
#include <string>

#include "log.h"
#include "vmdbPath.h"

/* A watch's function: the interface and one delivery's change list. */
typedef void (*MKSIFHandler)(MKSInterface *mks, VmdbUpdate *changes);
/* A completion watch's function: the commit's token and result. */
typedef void (*MKSIFCompletion)(MKSInterface *mks, uint32 token,
                                int32 status);

struct MKSInterface {
   void *clientData;
   MKSInterfaceCallbacks cb;
   VmdbCtx *ctx;                       /* current path: <vm>/mks/ */
   bool completion;                    /* the async commit of SetView */
   uint32 nextToken;
   std::map<uint32, int32> views;      /* the cookies of SetView */
   std::map<std::string, std::string> requests;  /* state link -> req */
   std::set<std::string> reconnects;   /* command elements */
};

namespace {

VmdbDb *gDb;
VmdbPoll *gPoll;

VmdbCbFunction
Fn(MKSIFHandler h)
{
   return reinterpret_cast<VmdbCbFunction>(h);
}

VmdbCbFunction
CFn(MKSIFCompletion h)
{
   return reinterpret_cast<VmdbCbFunction>(h);
}

void
OnChange(void *cbCtx, VmdbCbFunction fn, VmdbUpdate *changes)
{
   reinterpret_cast<MKSIFHandler>(fn)(static_cast<MKSInterface *>(cbCtx),
                                      changes);
}

void
OnCompletion(void *cbCtx, VmdbCbFunction fn, uint32 token, int32 status)
{
   reinterpret_cast<MKSIFCompletion>(fn)(static_cast<MKSInterface *>(cbCtx),
                                         token, status);
}

std::string
GetStr(MKSInterface *mks, const char *path, int *ret = NULL)
{
   char buf[VMDB_PATH_BUF_SIZE];
   int r = Vmdb_Get(mks->ctx, path, buf, sizeof buf);
   if (ret != NULL) {
      *ret = r;
   }
   return r < 0 ? std::string() : std::string(buf);
}

/* path without its trailing slashes. */
std::string
Trimmed(const char *path)
{
   std::string p = path;
   while (!p.empty() && p.back() == '/') {
      p.pop_back();
   }
   return p;
}

/* The VM path: the parent of the current "mks/". */
std::string
VmPath(MKSInterface *mks)
{
   char cur[VMDB_PATH_BUF_SIZE];
   char parent[VMDB_PATH_BUF_SIZE];
   Vmdb_GetCurrentPath(mks->ctx, cur);
   if (VmdbPath_GetParent(cur, parent) < 0) {
      return "";
   }
   std::string p = parent;
   if (p.empty() || p.back() != '/') {
      p += '/';
   }
   return p;
}

int
GrabState(MKSInterface *mks)
{
   int r;
   std::string v = GetStr(mks, "grabState/val", &r);
   if (r < 0) {
      return MKSIF_GRAB_UNKNOWN;
   }
   if (v == "ungrabbedHard") {
      return MKSIF_GRAB_UNGRABBED_HARD;
   }
   if (v == "ungrabbedSoft") {
      return MKSIF_GRAB_UNGRABBED_SOFT;
   }
   if (v == "grabbed") {
      return MKSIF_GRAB_GRABBED;
   }
   return MKSIF_GRAB_UNKNOWN;
}

int
WindowState(MKSInterface *mks, bool logBad)
{
   int r;
   std::string v = GetStr(mks, "windowState/val", &r);
   if (r < 0 || v.empty()) {
      return MKSIF_WINDOW_UNKNOWN;
   }
   if (v == "windowed") {
      return MKSIF_WINDOW_WINDOWED;
   }
   if (v == "fullScreen") {
      return MKSIF_WINDOW_FULLSCREEN;
   }
   if (logBad) {
      Log("Bad value for windowState: %s\n", v.c_str());
   }
   return MKSIF_WINDOW_UNKNOWN;
}

/* The records of type 1, or every record when the list is missing. */
template <class F>
void
EachSet(VmdbUpdate *changes, F f)
{
   for (VmdbUpdate *u = changes; u != NULL; u = u->next) {
      if (u->action == VMDB_ACTION_SET) {
         f(u);
      }
   }
}


/*
 * Forwarders: one per watched node.
 */

void
MKSIFForwardPresentChange(MKSInterface *mks, VmdbUpdate *)
{
   if (mks->cb.presentChanged != NULL) {
      int32 v;
      if (Vmdb_GetInt(mks->ctx, "present", &v) < 0) {
         v = -1;
      }
      mks->cb.presentChanged(mks, mks->clientData, (int8)v);
   }
}

void
MKSIFForwardGrabStateChange(MKSInterface *mks, VmdbUpdate *)
{
   if (mks->cb.grabStateChanged != NULL) {
      mks->cb.grabStateChanged(mks, mks->clientData, GrabState(mks));
   }
}

void
MKSIFForwardReleaseEventChange(MKSInterface *mks, VmdbUpdate *changes)
{
   EachSet(changes, [&](VmdbUpdate *) {
      Bool v;
      if (Vmdb_GetBool(mks->ctx, "releaseEvent", &v) < 0) {
         Log("MKSIFForwardReleaseEventChange unable to retrieve value\n");
         return;
      }
      if (mks->cb.releaseEventChanged != NULL) {
         mks->cb.releaseEventChanged(mks, mks->clientData, v);
      }
   });
}

void
MKSIFForwardVirtualScreenChange(MKSInterface *mks, VmdbUpdate *)
{
   if (mks->cb.virtualScreenChanged != NULL) {
      mks->cb.virtualScreenChanged(mks, mks->clientData);
   }
}

void
MKSIFForwardWindowStateChange(MKSInterface *mks, VmdbUpdate *)
{
   int state = WindowState(mks, true);
   if (mks->cb.windowStateChanged != NULL) {
      mks->cb.windowStateChanged(mks, mks->clientData, state);
   }
}

void
MKSIFForwardHookedKeyChange(MKSInterface *mks, VmdbUpdate *changes)
{
   EachSet(changes, [&](VmdbUpdate *u) {
      if (mks->cb.hookedKeyPressed != NULL) {
         mks->cb.hookedKeyPressed(mks, mks->clientData,
                                  u->value != NULL ? u->value : "");
      }
   });
}

void
MKSIFForwardMsgEventChange(MKSInterface *mks, VmdbUpdate *changes)
{
   if (mks->cb.msgEventChanged != NULL) {
      mks->cb.msgEventChanged(mks, mks->clientData, changes);
   }
}

void
MKSIFForwardResolutionCapChange(MKSInterface *mks, VmdbUpdate *changes)
{
   EachSet(changes, [&](VmdbUpdate *u) {
      Bool v;
      if (Vmdb_GetBool(mks->ctx, u->path, &v) >= 0 &&
          mks->cb.resolutionSetCapChanged != NULL) {
         mks->cb.resolutionSetCapChanged(mks, mks->clientData, v);
      }
   });
}

void
MKSIFForwardRemoteConnectedChange(MKSInterface *mks, VmdbUpdate *changes)
{
   EachSet(changes, [&](VmdbUpdate *u) {
      if (mks->cb.remoteConnectedChanged != NULL) {
         const char *v = u->value != NULL ? u->value : "";
         mks->cb.remoteConnectedChanged(mks, mks->clientData,
                                        strtol(v, NULL, 10) != 0);
      }
   });
}

void
MKSIFForwardLocalConsolesChange(MKSInterface *mks, VmdbUpdate *)
{
   if (mks->cb.localConsolesChanged != NULL) {
      mks->cb.localConsolesChanged(mks, mks->clientData);
   }
}

void MKSIFViewCommitted(MKSInterface *mks, uint32 token, int32 status);

/* The watches every interface has, relative to "mks/". */
const struct {
   const char *path;
   uint32 mask;
   MKSIFHandler fn;
} kWatches[] = {
   {"../guest/caps/resolutionSet", VMDB_CBMASK_LIST,
    MKSIFForwardResolutionCapChange},
   {"present", 0, MKSIFForwardPresentChange},
   {"virtualScreen", VMDB_CBMASK_SUBTREE, MKSIFForwardVirtualScreenChange},
   {"grabState/val", 0, MKSIFForwardGrabStateChange},
   {"releaseEvent", VMDB_CBMASK_LIST, MKSIFForwardReleaseEventChange},
   {"windowState/val", 0, MKSIFForwardWindowStateChange},
   {"uiHookedKeys/pressed", VMDB_CBMASK_LIST, MKSIFForwardHookedKeyChange},
   {"msg/event/#/id", VMDB_CBMASK_HELD, MKSIFForwardMsgEventChange},
   {"remote/connected", VMDB_CBMASK_LIST, MKSIFForwardRemoteConnectedChange},
   {"consoles/local/#", VMDB_CBMASK_SUBTREE, MKSIFForwardLocalConsolesChange},
};


/*
 * State requests.
 */

/* The link of a state request went: its element goes too. */
void
MKSIFHandleStateChangeComplete(MKSInterface *mks, VmdbUpdate *changes)
{
   for (VmdbUpdate *u = changes; u != NULL; u = u->next) {
      if (u->action != VMDB_ACTION_UNSET) {
         continue;
      }
      std::string link = Trimmed(u->path);
      int r = Vmdb_UnregisterCallback(mks->ctx, link.c_str(),
                                      Fn(MKSIFHandleStateChangeComplete));
      if (r < 0) {
         Log("MKSIFHandleStateChangeComplete: can't unregister cb (%d)\n", r);
      }
      std::string req;
      auto it = mks->requests.find(link);
      if (it != mks->requests.end()) {
         req = it->second;
         mks->requests.erase(it);
      }
      if (u->value != NULL && *u->value != '\0') {
         char abs[VMDB_PATH_BUF_SIZE];
         char parent[VMDB_PATH_BUF_SIZE];
         r = VmdbPath_GetParent(link.c_str(), parent);
         if (r >= 0) r = VmdbPath_Join(parent, u->value, abs);
         if (r < 0) {
            Log("MKSIFHandleStateChangeComplete: can't compute path (%d)\n",
                r);
            continue;
         }
         req = abs;
      }
      if (req.empty()) {
         continue;
      }
      r = Vmdb_Unset(mks->ctx, req.c_str());
      if (r < 0) {
         Log("MKSIFHandleStateChangeComplete: can't destroy job (%d)\n", r);
      }
   }
}

/*
 * MKSIFRequestState --
 *    A request of value for state ("windowState", "grabState"), unless
 *    one is pending. TRUE when written.
 */
Bool
MKSIFRequestState(MKSInterface *mks, const char *state, const char *value)
{
   VmdbCtx *ctx = mks->ctx;
   std::string link = std::string(state) + "/new";
   std::string array = std::string(state) + "/req/#";
   char elem[VMDB_PATH_BUF_SIZE];
   char abs[VMDB_PATH_BUF_SIZE];

   int r = Vmdb_BeginTransaction(ctx);
   if (r < 0) {
      return FALSE;
   }
   int pending = Vmdb_IsUnset(ctx, link.c_str());
   if (pending <= 0) {
      /* Set (0) or unreadable: nothing is written. */
      Vmdb_EndTransaction(ctx, FALSE);
      return FALSE;
   }
   bool ok = false;
   r = Vmdb_NewArrayIndex(ctx, array.c_str(), elem);
   if (r < 0) {
      Log("Vmdb_NewArrayIndex(%s): fail, code %d\n", array.c_str(), r);
   } else {
      std::string val = std::string(elem);
      val += val.back() == '/' ? "val" : "/val";
      if ((r = Vmdb_Set(ctx, val.c_str(), value)) < 0) {
         Log("Vmdb_Set(%s): fail, code %d\n", val.c_str(), r);
      } else if ((r = Vmdb_GetAbsPath(ctx, elem, abs)) < 0) {
         Log("Vmdb_GetAbsPath: fail, code %d\n", r);
      } else if ((r = Vmdb_Set(ctx, link.c_str(), abs)) < 0) {
         Log("Vmdb_Set(%s/new): fail, code %d\n", state, r);
      } else {
         ok = true;
      }
   }
   /*
    * Watched before the commit: a synchronous commit turns the link, and
    * the VM may answer (and unset the link) before it returns.
    */
   char absLink[VMDB_PATH_BUF_SIZE];
   if (ok) {
      Vmdb_GetAbsPath(ctx, link.c_str(), absLink);
      mks->requests[Trimmed(absLink)] = abs;
      r = Vmdb_RegisterCallback(ctx, link.c_str(), VMDB_CBMASK_LIST,
                                Fn(MKSIFHandleStateChangeComplete));
      if (r < 0) {
         Log("Vmdb_RegisterCallback(%s): fail, code %d\n", link.c_str(), r);
      }
   }
   if (Vmdb_EndTransaction(ctx, ok) < 0 && ok) {
      mks->requests.erase(Trimmed(absLink));
      Vmdb_UnregisterCallback(ctx, link.c_str(),
                              Fn(MKSIFHandleStateChangeComplete));
      ok = false;
   }
   return ok ? TRUE : FALSE;
}


/*
 * Resolution jobs.
 */

void
MKSIFResolutionStatus(MKSInterface *mks, VmdbUpdate *changes)
{
   std::set<std::string> done;
   EachSet(changes, [&](VmdbUpdate *u) {
      /* <vm>/guest/resolutionSetJob/#<n>/status/... */
      std::string p = u->path;
      size_t at = p.find("/status");
      if (at == std::string::npos) {
         return;
      }
      std::string job = p.substr(0, at + 1);
      if (done.count(job) != 0) {
         return;
      }
      std::string status = GetStr(mks, (job + "status").c_str());
      if (status.empty() || status == "progress") {
         return;
      }
      done.insert(job);
      bool success = status == "done";
      if (status == "error") {
         Log("Resolution set job failed '%s'\n",
             GetStr(mks, (job + "status/error/text").c_str()).c_str());
      }
      std::string name = job.substr(0, job.size() - 1);
      size_t hash = name.rfind('#');
      int number = (int)strtol(name.c_str() + hash + 1, NULL, 16);
      Vmdb_UnregisterCallback(mks->ctx, (job + "status").c_str(),
                              Fn(MKSIFResolutionStatus));
      Vmdb_Unset(mks->ctx, job.c_str());
      if (mks->cb.resolutionSetDone != NULL) {
         mks->cb.resolutionSetDone(mks, mks->clientData, number, success);
      }
   });
}


/*
 * Remote reconnect commands.
 */

void
MKSIFReconnectCmdComplete(MKSInterface *mks, VmdbUpdate *changes)
{
   std::set<std::string> finished;
   for (VmdbUpdate *u = changes; u != NULL; u = u->next) {

      for (const std::string &cmd : mks->reconnects) {
         if (strncmp(u->path, cmd.c_str(), cmd.size()) == 0) {
            finished.insert(cmd);
         }
      }
   }
   for (const std::string &cmd : finished) {
      mks->reconnects.erase(cmd);
      int r = Vmdb_BeginTransaction(mks->ctx);
      if (r == 0) {
         /* Made here: only force takes the local copy away. */
         r = Vmdb_LocalArrayUnset(mks->ctx, Trimmed(cmd.c_str()).c_str(),
                                  TRUE);
      }
      int u = Vmdb_UnregisterCallback(mks->ctx, (cmd + "status").c_str(),
                                      Fn(MKSIFReconnectCmdComplete));
      if (r == 0) {
         r = Vmdb_EndTransaction(mks->ctx, TRUE);
      } else {
         Vmdb_EndTransaction(mks->ctx, FALSE);
      }
      if (r < 0 || u < 0) {
         Log("MKSIFReconnectCmdComplete failed to clean up command state\n");
      }
   }
}


/*
 * The view and its completion.
 */

Bool
SetView(MKSInterface *mks, int32 windowId)
{
   VmdbCtx *ctx = mks->ctx;
   if (Vmdb_BeginTransaction(ctx) < 0) {
      return FALSE;
   }
   if (Vmdb_SetInt(ctx, "view/val", windowId) < 0) {
      Vmdb_EndTransaction(ctx, FALSE);
      return FALSE;
   }
   int r;
   if (mks->completion) {
      uint32 token = ++mks->nextToken;
      if (token == 0) {
         token = ++mks->nextToken;
      }
      mks->views[token] = windowId;
      r = Vmdb_EndTransactionAsync(ctx, TRUE, token);
      if (r < 0) {
         mks->views.erase(token);
      }
   } else {
      r = Vmdb_EndTransaction(ctx, TRUE);
   }
   return r >= 0;
}

void
MKSIFViewCommitted(MKSInterface *mks, uint32 token, int32 status)
{
   auto it = mks->views.find(token);
   if (it == mks->views.end()) {
      return;
   }
   int32 windowId = it->second;
   mks->views.erase(it);
   if (status == VMDB_E_STALE) {
      /* Someone wrote the view meanwhile: ours is the newer wish. */
      SetView(mks, windowId);
   }
}

Bool
SetIntAt(MKSInterface *mks, const char *path, int32 value)
{
   return mks != NULL && Vmdb_SetInt(mks->ctx, path, value) >= 0;
}

Bool
SetBoolAt(MKSInterface *mks, const char *path, Bool value)
{
   return mks != NULL && Vmdb_SetBool(mks->ctx, path, value) >= 0;
}

void
Free(MKSInterface *mks)
{
   Vmdb_FreeCtx(mks->ctx);
   delete mks;
}

} // namespace


Bool
MKSInterface_Init(VmdbDb *db, VmdbPoll *poll)
{
   if (db != NULL) {
      Vmdb_AddRefDb(db);
   }
   gDb = db;
   gPoll = poll != NULL ? poll->AddRef(poll) : NULL;
   return TRUE;
}


Bool
MKSInterface_Exit(void)
{
   if (gPoll != NULL) {
      gPoll->Release(gPoll);
      gPoll = NULL;
   }
   if (gDb != NULL) {
      Vmdb_ReleaseDb(gDb);
      gDb = NULL;
   }
   return TRUE;
}


MKSInterface *
MKSInterface_Create(const char *vmPath, const MKSInterfaceCallbacks *callbacks,
                    void *clientData)
{
   VmdbCtx *ctx = NULL;
   MKSInterface *mks = NULL;
   int r = gDb == NULL ? VMDB_E_INVALIDARG : Vmdb_AllocCtx(gDb, &ctx);
   if (r < 0) {
      Log("Unable to create ctx: %d.\n", r);
   } else if ((r = Vmdb_PollRegister(ctx, gPoll)) < 0) {
      Log("Vmdb_PollRegister: fail, code %d\n", r);
   } else {
      mks = MKSInterface_CreateFromCtx(ctx, vmPath, callbacks, clientData);
   }
   Vmdb_FreeCtx(ctx);
   if (mks == NULL) {
      Log("MKSInterface_Create: fail\n");
   }
   return mks;
}


MKSInterface *
MKSInterface_CreateFromCtx(VmdbCtx *ctx, const char *vmPath,
                           const MKSInterfaceCallbacks *callbacks,
                           void *clientData)
{
   if (ctx == NULL || vmPath == NULL || callbacks == NULL) {
      Log("MKSInterface_CreateFromCtx: Invalid argument(s).\n");
      return NULL;
   }
   MKSInterface *mks = new MKSInterface();
   mks->clientData = clientData;
   mks->cb = *callbacks;
   mks->completion = !VmdbDb_GetOption(Vmdb_GetDb(ctx));

   int r = Vmdb_CloneCtx(ctx, VMDB_CLONE_USER | VMDB_CLONE_CALLBACKS |
                                 VMDB_CLONE_PATH | VMDB_CLONE_POLL,
                         &mks->ctx);
   if (r < 0) {
      delete mks;
      Log("MKSInterface_CreateFromCtx: fail\n");
      return NULL;
   }
   if ((r = Vmdb_SetCtxParam(mks->ctx, VMDB_CTXPARAM_CALLBACK_FN,
                             (uintptr_t)OnChange)) < 0) {
      Log("Vmdb_SetCtxParam(CALLBACK_FN): fail, code %d\n", r);
   } else if (mks->completion &&
              (r = Vmdb_SetCtxParam(mks->ctx, VMDB_CTXPARAM_COMPLETION_FN,
                                    (uintptr_t)OnCompletion)) < 0) {
      Log("Vmdb_SetCtxParam(COMPLETION_FN): fail, code %d\n", r);
   } else if ((r = Vmdb_SetCtxParam(mks->ctx, VMDB_CTXPARAM_CALLBACK_CTX,
                                    (uintptr_t)mks)) < 0) {
      Log("Vmdb_SetCtxParam(CALLBACK_CTX): fail, code %d\n", r);
   } else if ((r = Vmdb_SetCurrentPath(mks->ctx, vmPath)) < 0) {
      Log("Vmdb_SetCurrentPath: fail, path %s, code %d\n", vmPath, r);
   } else if ((r = Vmdb_SetCurrentPath(mks->ctx, "mks/")) < 0) {
      Log("Vmdb_SetCurrentPath: fail, path mks/, code %d\n", r);
   }
   if (r < 0) {
      Free(mks);
      Log("MKSInterface_CreateFromCtx: fail\n");
      return NULL;
   }
   for (const auto &w : kWatches) {
      (void)Vmdb_RegisterCallback(mks->ctx, w.path, w.mask, Fn(w.fn));
   }
   if (mks->completion) {
      (void)Vmdb_RegisterCompletionCallback(mks->ctx, "view/val",
                                            VMDB_CBMASK_SUBTREE,
                                            CFn(MKSIFViewCommitted));
   }
   return mks;
}


void
MKSInterface_Destroy(MKSInterface *mks)
{
   if (mks == NULL) {
      return;
   }
   for (const auto &w : kWatches) {
      Vmdb_UnregisterCallback(mks->ctx, w.path, Fn(w.fn));
   }
   if (mks->completion) {
      Vmdb_UnregisterCompletionCallback(mks->ctx, "view/val",
                                        CFn(MKSIFViewCommitted));
   }
   /* The request, job and command watches go with the context. */
   Free(mks);
}


Bool
MKSInterface_IsPresent(MKSInterface *mks)
{
   int32 v;
   return Vmdb_GetInt(mks->ctx, "present", &v) >= 0 && v != 0;
}


Bool
MKSInterface_IsFullScreen(MKSInterface *mks)
{
   return WindowState(mks, false) == MKSIF_WINDOW_FULLSCREEN;
}


Bool
MKSInterface_IsGrabbed(MKSInterface *mks)
{
   return GrabState(mks) == MKSIF_GRAB_GRABBED;
}


int32
MKSInterface_GetVirtualScreenWidth(MKSInterface *mks)
{
   int32 v;
   return Vmdb_GetInt(mks->ctx, "virtualScreen/width", &v) < 0 ? -1 : v;
}


int32
MKSInterface_GetVirtualScreenHeight(MKSInterface *mks)
{
   int32 v;
   return Vmdb_GetInt(mks->ctx, "virtualScreen/height", &v) < 0 ? -1 : v;
}


int32
MKSInterface_GetLocalConsoleWindow(MKSInterface *mks, int32 uiWindow)
{
   char elem[VMDB_PATH_BUF_SIZE] = "consoles/local/#";
   char next[VMDB_PATH_BUF_SIZE];
   while (Vmdb_GetNextSibling(mks->ctx, elem, next) == 0) {
      snprintf(elem, sizeof elem, "%s", next);
      std::string e = elem;
      if (e.back() != '/') {
         e += '/';
      }
      int32 ui, window;
      if (Vmdb_GetInt(mks->ctx, (e + "uiWindow").c_str(), &ui) < 0 ||
          Vmdb_GetInt(mks->ctx, (e + "mksWindow").c_str(), &window) < 0) {
         return 0;
      }
      if (uiWindow == 0 || ui == uiWindow) {
         return window;
      }
   }
   return 0;
}


Bool
MKSInterface_SendFocusEvent(MKSInterface *mks)
{
   return SetBoolAt(mks, "focusEvent", TRUE);
}


Bool
MKSInterface_SendCtrlAltDel(MKSInterface *mks)
{
   return SetBoolAt(mks, "ctrlAltDelEvent", TRUE);
}


Bool
MKSInterface_SetFullscreenDesktop(MKSInterface *mks, int32 value)
{
   return SetIntAt(mks, "fullscreenDesktop", value);
}


Bool
MKSInterface_SetReleaseEvent(MKSInterface *mks, Bool value)
{
   return SetBoolAt(mks, "releaseEvent", value);
}


Bool
MKSInterface_SetAllowButtonDownMotionUngrab(MKSInterface *mks, Bool value)
{
   return SetBoolAt(mks, "allowButtonDownMotionUngrab", value);
}


Bool
MKSInterface_SetAllowKeyboardUngrab(MKSInterface *mks, Bool value)
{
   return SetBoolAt(mks, "allowKeyboardUngrab", value);
}


Bool
MKSInterface_SetHookedKeys(MKSInterface *mks, const char *keys)
{
   return mks != NULL &&
          Vmdb_Set(mks->ctx, "uiHookedKeys/keylist", keys) >= 0;
}


Bool
MKSInterface_SetAttemptReconnect(MKSInterface *mks, Bool value)
{
   return SetBoolAt(mks, "remote/attemptReconnect", value);
}


Bool
MKSInterface_SetViewClip(MKSInterface *mks, int32 x, int32 y, int32 width,
                         int32 height)
{
   VmdbCtx *ctx = mks->ctx;
   if (Vmdb_BeginTransaction(ctx) < 0) {
      return FALSE;
   }
   bool ok = Vmdb_SetInt(ctx, "view/clip/x", x) >= 0 &&
             Vmdb_SetInt(ctx, "view/clip/y", y) >= 0 &&
             Vmdb_SetInt(ctx, "view/clip/width", width) >= 0 &&
             Vmdb_SetInt(ctx, "view/clip/height", height) >= 0;
   if (!ok) {
      Vmdb_EndTransaction(ctx, FALSE);
      return FALSE;
   }
   return Vmdb_EndTransaction(ctx, TRUE) >= 0;
}


Bool
MKSInterface_SetView(MKSInterface *mks, int32 windowId)
{
   return SetView(mks, windowId);
}


Bool
MKSInterface_SetFullScreen(MKSInterface *mks, Bool on)
{
   return MKSIFRequestState(mks, "windowState", on ? "fullScreen"
                                                   : "windowed");
}


Bool
MKSInterface_Grab(MKSInterface *mks, int mode)
{
   int state = GrabState(mks);
   if (state == MKSIF_GRAB_GRABBED) {
      return TRUE;
   }
   if (mode == 0 && state != MKSIF_GRAB_UNGRABBED_SOFT) {
      return FALSE;
   }
   if (mode < 0 || mode > 3) {
      return FALSE;
   }
   return MKSIFRequestState(mks, "grabState", "grabbed");
}


int
MKSInterface_SetResolution(MKSInterface *mks, int32 width, int32 height)
{
   VmdbCtx *ctx = mks->ctx;
   std::string vm = VmPath(mks);
   int32 cap = 1;
   int r = Vmdb_GetInt(ctx, (vm + "guest/caps/resolutionSet/").c_str(), &cap);
   if (r >= 0 && cap == 0) {
      return 0;
   }
   if (Vmdb_TestEqual(ctx, (vm + "vmx/execState/val").c_str(),
                      "poweredOn") != 0) {
      return -1;
   }
   char rel[VMDB_PATH_BUF_SIZE];
   char job[VMDB_PATH_BUF_SIZE];
   r = Vmdb_NewArrayIndex(ctx, (vm + "guest/resolutionSetJob/#/").c_str(),
                          rel);
   if (r >= 0) r = Vmdb_GetAbsPath(ctx, rel, job);
   std::string j = job;
   if (r >= 0 && j.back() != '/') {
      j += '/';
   }
   if (r >= 0) r = Vmdb_SetInt(ctx, (j + "in/width/").c_str(), width);
   if (r >= 0) r = Vmdb_SetInt(ctx, (j + "in/height/").c_str(), height);
   if (r >= 0) {
      r = Vmdb_RegisterCallback(ctx, (j + "status/").c_str(),
                                VMDB_CBMASK_LIST, Fn(MKSIFResolutionStatus));
   }
   if (r >= 0) r = Vmdb_SetBool(ctx, (j + "run/").c_str(), TRUE);
   if (r < 0) {
      if (r == VMDB_E_ACCESS) {
         Log("Resolution change permission denied");
      } else {
         Log("Resolution change failed: %d", r);
      }
      return -1;
   }
   std::string name = j.substr(0, j.size() - 1);
   return (int)strtol(name.c_str() + name.rfind('#') + 1, NULL, 16);
}


Bool
MKSInterface_Reconnect(MKSInterface *mks, Bool sslRequired)
{
   VmdbCtx *ctx = mks->ctx;
   char rel[VMDB_PATH_BUF_SIZE];
   char abs[VMDB_PATH_BUF_SIZE];
   int r = Vmdb_NewArrayIndex(ctx, "remote/cmd/##/", rel);
   if (r >= 0) r = Vmdb_GetAbsPath(ctx, rel, abs);
   if (r < 0) {
      return FALSE;
   }
   std::string cmd = abs;
   if (cmd.back() != '/') {
      cmd += '/';
   }
   if (Vmdb_BeginTransaction(ctx) < 0) {
      return FALSE;
   }
   r = Vmdb_Set(ctx, (cmd + "op").c_str(), "reconnect");
   if (r >= 0) {
      r = Vmdb_SetBool(ctx, (cmd + "op/reconnect/in/sslRequired").c_str(),
                       sslRequired);
   }
   if (r >= 0) {
      r = Vmdb_RegisterCallback(ctx, (cmd + "status").c_str(),
                                VMDB_CBMASK_SUBTREE | VMDB_CBMASK_LIST,
                                Fn(MKSIFReconnectCmdComplete));
   }
   if (r < 0) {
      Vmdb_EndTransaction(ctx, FALSE);
      return FALSE;
   }
   mks->reconnects.insert(cmd);
   if (Vmdb_EndTransaction(ctx, TRUE) < 0) {
      mks->reconnects.erase(cmd);
      Vmdb_UnregisterCallback(ctx, (cmd + "status").c_str(),
                              Fn(MKSIFReconnectCmdComplete));
      return FALSE;
   }
   return TRUE;
}
