/* vmhsReq.cpp --
 *    State requests of a managed VM: the writers that finish a request, a
 *    command or a job from outside the command framework, the watchers
 *    that carry a request's status back to the command that made it, and
 *    the busy markers of running commands.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "msg.h"
#include "vm_assert.h"
#include "vmdbVmCfg.h"
#include "vmhsInt.h"

namespace {

const char kProduct[] = "Halvex Pevrel";

/* A transaction of ctx's own unless one is open; Close commits or
 * discards only that one. */
struct OwnTransaction {
   VmdbCtx *ctx;
   bool own;
   int begin;
   explicit OwnTransaction(VmdbCtx *c) : ctx(c), own(Vmdb_NotInTransaction(c)), begin(0) {
      if (own) {
         begin = Vmdb_BeginTransaction(ctx);
      }
   }
   int Close(int ret) {
      if (!own || begin < 0) {
         return ret < 0 ? ret : begin;
      }
      own = false;
      int end = Vmdb_EndTransaction(ctx, ret >= 0);
      return ret < 0 ? ret : end;
   }
   ~OwnTransaction() {
      if (own && begin >= 0) {
         Vmdb_EndTransaction(ctx, FALSE);
      }
   }
};

/* Keeps the context's current path across a call. */
struct KeepPath {
   VmdbCtx *ctx;
   char saved[VMDB_PATH_BUF_SIZE];
   explicit KeepPath(VmdbCtx *c) : ctx(c) { Vmdb_GetCurrentPath(ctx, saved); }
   ~KeepPath() { Vmdb_SetCurrentPath(ctx, saved); }
};

/* A node below base as text ("" when unset or unreadable). */
void
GetText(VmdbCtx *ctx, const char *base, const char *rel, char *buf,
        size_t size)
{
   char path[VMDB_PATH_BUF_SIZE];
   buf[0] = '\0';
   if (VmdbPath_Join(base, rel, path) < 0 ||
       Vmdb_Get(ctx, path, buf, (int)size) < 0) {
      buf[0] = '\0';
   }
}


int
SetAt(VmdbCtx *ctx, const char *base, const char *rel, const char *value)
{
   char path[VMDB_PATH_BUF_SIZE];
   int ret = VmdbPath_Join(base, rel, path);
   return ret < 0 ? ret : Vmdb_Set(ctx, path, value);
}


int
UnsetAt(VmdbCtx *ctx, const char *base, const char *rel)
{
   char path[VMDB_PATH_BUF_SIZE];
   int ret = VmdbPath_Join(base, rel, path);
   return ret < 0 ? ret : Vmdb_Unset(ctx, path);
}


/* The text a request shows for a failure with code. Caller frees. */
char *
RequestErrorText(int code, const char *text)
{
   if (code == VMDB_E_LAUNCHFAILED) {
      return Msg_Format(MSGID(msg.vmhs.vmCannotStart)
                        "The virtual machine could not start. Make sure %s is "
                        "installed correctly and you have rights to run the "
                        "software and access all directories it uses, "
                        "including directories in which the software is "
                        "installed, directories containing the virtual disk "
                        "and configuration files, and directories for "
                        "temporary files.",
                        kProduct);
   }
   if (code == VMDB_E_CONNECTFAILED) {
      return Msg_Format(MSGID(msg.vmhs.vmCannotConnect)
                        "%s cannot connect to the virtual machine. Make sure "
                        "you have rights to run the program and access all "
                        "directories it uses and rights to access all "
                        "directories for temporary files.",
                        kProduct);
   }
   return strdup(text != NULL ? text : Vmdb_GetErrorText(code));
}


/* The VM root "/vm/#<id>/" a path lies below. */
int
VmRootOf(const char *path, char *root)
{
   return VmdbPath_MatchPattern(path, "/vm/#/", root);
}


/* The request element a change record concerns (the element itself, or
 * its param/cmdPath). */
int
RequestOf(const char *path, char *req)
{
   if (VmdbPath_IsArrayElement(path)) {
      return VmdbPath_Join("/", path, req);
   }
   return VmdbPath_Join(path, "../..", req);
}


bool
SamePath(const char *a, const char *b)
{
   size_t la = strlen(a), lb = strlen(b);
   la -= la > 0 && a[la - 1] == '/';
   lb -= lb > 0 && b[lb - 1] == '/';
   return la == lb && strncmp(a, b, la) == 0;
}


/* The command a tracked request serves into cmdElem, the entry dropped;
 * FALSE when the request is not tracked. */
Bool
TakeTracked(VMHSVM *vm, const char *req, char *cmdElem)
{
   StrMapNode *n = StrMap_Find(vm->requests, req);
   if (n == NULL) {
      return FALSE;
   }
   snprintf(cmdElem, VMDB_PATH_BUF_SIZE, "%s", (const char *)n->value);
   StrMap_Remove(vm->requests, n);
   return TRUE;
}


void
FreeText(uintptr_t value)
{
   free((char *)value);
}

} // namespace


void
VMHSVMTrackRequest(VMHSVM *vm, const char *reqPath, const char *cmdElem)
{
   char key[VMDB_PATH_BUF_SIZE];
   char *value = strdup(cmdElem);
   StrMap_SetValueFreeFn(vm->requests, FreeText);
   if (value == NULL || VmdbPath_Join("/", reqPath, key) < 0 ||
       StrMap_Insert(vm->requests, key, (uintptr_t)value) == NULL) {
      free(value);
   }
}


void
VMHSVMUntrackRequest(VMHSVM *vm, const char *reqPath)
{
   char key[VMDB_PATH_BUF_SIZE], unused[VMDB_PATH_BUF_SIZE];
   if (VmdbPath_Join("/", reqPath, key) >= 0) {
      TakeTracked(vm, key, unused);
   }
}


int
VMHSCmdOperationOf(VmdbCtx *ctx, const char *cmdElem, char *opPath)
{
   char op[VMDB_PATH_BUF_SIZE];
   GetText(ctx, cmdElem, "op", op, sizeof op);
   if (op[0] == '\0') {
      return VMDB_E_NOTFOUND;
   }
   char ops[VMDB_PATH_BUF_SIZE];
   int ret = VmdbPath_Join(cmdElem, "op", ops);
   return ret < 0 ? ret : VmdbPath_Join(ops, op, opPath);
}


int
VMHSReqFinish(VmdbCtx *ctx, const char *reqPath, int code, const char *text)
{
   OwnTransaction t(ctx);
   if (t.begin < 0) {
      return t.begin;
   }
   char status[64];
   GetText(ctx, reqPath, "status", status, sizeof status);
   if (status[0] != '\0' && strcmp(status, "progress") != 0) {
      /* Someone finished it already. */
      t.own = false;
      Vmdb_EndTransaction(ctx, FALSE);
      return 0;
   }
   int ret;
   if (code >= 0) {
      ret = SetAt(ctx, reqPath, "status", "done");
   } else {
      ret = SetAt(ctx, reqPath, "status", "error");
      if (ret >= 0) {
         char id[16];
         snprintf(id, sizeof id, "%d", code);
         ret = SetAt(ctx, reqPath, "status/error/id",
                     code == VMDB_E_MESSAGE ? "errorText" : id);
      }
      if (ret >= 0) {
         char *shown = RequestErrorText(code, text);
         ret = shown != NULL
                  ? SetAt(ctx, reqPath, "status/error/text", shown)
                  : VMDB_E_NOMEM;
         free(shown);
      }
   }
   if (ret >= 0) {
      ret = UnsetAt(ctx, reqPath, "../../new");
   }
   return t.Close(ret);
}


int
VMHSCmdFinish(VmdbCtx *ctx, const char *cmdPath, int code, const char *text)
{
   char elem[VMDB_PATH_BUF_SIZE];
   int ret = VmdbPath_Join(cmdPath, "../..", elem);
   if (ret < 0) {
      return ret;
   }
   OwnTransaction t(ctx);
   if (t.begin < 0) {
      return t.begin;
   }
   char status[64];
   GetText(ctx, elem, "status", status, sizeof status);
   if (status[0] != '\0' && strcmp(status, "inProgress") != 0) {
      t.own = false;
      Vmdb_EndTransaction(ctx, FALSE);
      return 0;
   }
   if (code == 0) {
      ret = SetAt(ctx, elem, "status", "done");
   } else {
      ret = SetAt(ctx, elem, "status", "error");
      if (ret >= 0) {
         char num[16];
         snprintf(num, sizeof num, "%d", code);
         ret = SetAt(ctx, elem, "status/error/errCode", num);
      }
      if (ret >= 0 && text != NULL) {
         ret = SetAt(ctx, elem, "status/error/errMsg", text);
      }
   }
   return t.Close(ret);
}


int
VMHSCmdFinishNoText(VmdbCtx *ctx, const char *cmdPath, int code)
{
   return VMHSCmdFinish(ctx, cmdPath, code, NULL);
}


int
VMHSJobFinish(VmdbCtx *ctx, const char *jobPath, int code, const char *text)
{
   OwnTransaction t(ctx);
   if (t.begin < 0) {
      return t.begin;
   }
   char status[64];
   GetText(ctx, jobPath, "status", status, sizeof status);
   int ret = 0;
   if (status[0] == '\0' || strcmp(status, "progress") == 0) {
      if (code >= 0) {
         ret = SetAt(ctx, jobPath, "status", "done");
      } else {
         ret = SetAt(ctx, jobPath, "status", "error");
         if (ret >= 0) {
            char id[16];
            snprintf(id, sizeof id, "%d", code);
            ret = SetAt(ctx, jobPath, "status/error/id", id);
         }
         if (ret >= 0 && text != NULL) {
            ret = SetAt(ctx, jobPath, "status/error/text", text);
         }
      }
   }
   if (ret >= 0) {
      ret = UnsetAt(ctx, jobPath, "run");
   }
   return t.Close(ret);
}


int
VMHSCmdSetErrorAt(VmdbCtx *ctx, const char *cmdElem, Bool own, int code,
                  const char *fmt, ...)
{
   char message[1024];
   va_list args;
   va_start(args, fmt);
   vsnprintf(message, sizeof message, fmt, args);
   va_end(args);
   if (own && !Vmdb_NotInTransaction(ctx)) {
      return VMDB_E_INTRANSACTION;
   }
   char saved[VMDB_PATH_BUF_SIZE];
   Vmdb_GetCurrentPath(ctx, saved);
   int ret = own ? Vmdb_BeginTransaction(ctx) : 0;
   const bool began = own && ret >= 0;
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, cmdElem);
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "status", "error");
   }
   if (ret >= 0) {
      ret = Vmdb_SetInt(ctx, "status/error/errCode", code);
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "status/error/errMsg", message);
   }
   if (ret >= 0) {
      /* Elements made for a peer go; the issuer removes its own. */
      ret = Vmdb_LocalArrayUnset(ctx, "", FALSE);
   }
   if (began) {
      int end = Vmdb_EndTransaction(ctx, ret >= 0);
      if (ret >= 0) {
         ret = end;
      }
   }
   if (Vmdb_SetCurrentPath(ctx, saved) < 0) {
      NOT_IMPLEMENTED();
   }
   if (ret < 0) {
      Warning("VMHSCmdSetErrorAt %s failed: %s\n", cmdElem, Vmdb_GetErrorText(ret));
   }
   return ret;
}


int
VMHSVMGetExecState(VmdbCtx *ctx, const char *vmPath)
{
   char state[32];
   GetText(ctx, vmPath, "vmx/execState/val", state, sizeof state);
   if (strcmp(state, "poweredOn") == 0) {
      return 1;
   }
   if (strcmp(state, "suspended") == 0) {
      return 2;
   }
   return 0;
}


int
VMHSSetBusy(VmdbCtx *ctx, const char *vmPath, const char *cmdElem, Bool set)
{
   char *hash = VmdbVmCfg_HashPath(cmdElem, NULL);
   char name[VMDB_PATH_BUF_SIZE];
   if (hash == NULL || VmdbPath_GetLeaf(cmdElem, name) < 0) {
      free(hash);
      return VMDB_E_NOMEM;
   }
   char rel[VMDB_PATH_BUF_SIZE];
   snprintf(rel, sizeof rel, "vmhsBusy/#%s/", hash);
   free(hash);
   OwnTransaction t(ctx);
   int ret = t.begin;
   if (ret >= 0) {
      if (set) {
         char node[VMDB_PATH_BUF_SIZE];
         ret = VmdbPath_Join(rel, "cmdName", node);
         if (ret >= 0) {
            ret = SetAt(ctx, vmPath, node, name);
         }
      } else {
         ret = UnsetAt(ctx, vmPath, rel);
      }
   }
   ret = t.Close(ret);
   if (ret < 0) {
      Log("VMHSSetBusy failed: ret = %s\n", Vmdb_GetErrorText(ret));
   }
   return ret;
}


int
VMHSGetFirstBusy(VmdbCtx *ctx, const char *vmPath, char *out)
{
   char arr[VMDB_PATH_BUF_SIZE];
   int ret = VmdbPath_Join(vmPath, "vmhsBusy/#", arr);
   char rel[VMDB_PATH_BUF_SIZE];
   if (ret >= 0) {
      ret = Vmdb_GetNextSibling(ctx, arr, rel);
   }
   if (ret == 0) {
      char cur[VMDB_PATH_BUF_SIZE];
      Vmdb_GetCurrentPath(ctx, cur);
      ret = VmdbPath_Join(cur, rel, out);
   }
   return ret;
}


void
VMHSVMCbReqStatus(void *data, VmdbUpdate *changes)
{
   VMHSVM *vm = (VMHSVM *)data;
   if (changes == NULL || changes->action != VMDB_ACTION_SET) {
      return;
   }
   VmdbCtx *ctx = NULL;
   int ret = Vmdb_CloneCtx(vm->ctx, VMDB_CLONE_USER, &ctx);
   char req[VMDB_PATH_BUF_SIZE];
   if (ret >= 0) {
      ret = VmdbPath_Join(changes->path, "..", req);
   }
   char cmdElem[VMDB_PATH_BUF_SIZE] = "";
   char status[64] = "";
   if (ret >= 0) {
      GetText(ctx, req, "param/cmdPath", cmdElem, sizeof cmdElem);
      GetText(ctx, req, "status", status, sizeof status);
   }
   const bool progress = strcmp(status, "progress") == 0;
   if (ret >= 0 && cmdElem[0] == '\0') {
      if (!progress) {
         ret = Vmdb_Unset(ctx, req);
      }
      goto out;
   }
   if (ret >= 0 && !progress) {
      char root[VMDB_PATH_BUF_SIZE];
      if (VmRootOf(cmdElem, root) >= 0) {
         VMHSSetBusy(ctx, root, cmdElem, FALSE);
      }
   }
   char opPath[VMDB_PATH_BUF_SIZE];
   if (ret >= 0) {
      ret = VMHSCmdOperationOf(ctx, cmdElem, opPath);
   }
   if (ret >= 0) {
      if (strcmp(status, "done") == 0) {
         ret = VMHSCmd_SetDone(ctx, opPath);
      } else if (strcmp(status, "error") == 0) {
         char id[32], text[1024];
         GetText(ctx, req, "status/error/id", id, sizeof id);
         GetText(ctx, req, "status/error/text", text, sizeof text);
         int code = (int)strtol(id, NULL, 10);
         if (code == 0) {
            code = VMDB_E_FAIL;
         }
         ret = VMHSCmd_SetError(ctx, opPath, code, "%s",
                                text[0] != '\0' ? text
                                                : Vmdb_GetErrorText(code));
      } else if (strcmp(status, "canceled") == 0) {
         ret = VMHSCmd_SetDone(ctx, opPath);
         Warning("VMHSVMCbReqStatus cancelled: %s\n", opPath);
      } else if (progress) {
         int32 percent = 0;
         char path[VMDB_PATH_BUF_SIZE];
         if (VmdbPath_Join(req, "status/progress", path) >= 0) {
            Vmdb_GetInt(ctx, path, &percent);
         }
         ret = VMHSCmd_SetProgress(ctx, opPath, percent);
      } else {
         /* Written by a peer: never a reason to stop. */
         Warning("VMHSVMCbReqStatus: unknown status \"%s\" of %s\n", status,
                 req);
         ret = VMHSCmd_SetError(ctx, opPath, VMDB_E_FAIL, "%s",
                                Vmdb_GetErrorText(VMDB_E_FAIL));
      }
   }
   if (ret >= 0 && !progress) {
      char unused[VMDB_PATH_BUF_SIZE];
      TakeTracked(vm, req, unused);
      ret = Vmdb_Unset(ctx, req);
   }
out:
   if (ret < 0) {
      Warning("VMHSVMCbReqStatus failed: %s\n", Vmdb_GetErrorText(ret));
   }
   Vmdb_FreeCtx(ctx);
}


void
VMHSVMCbReqUnset(void *data, VmdbUpdate *changes)
{
   VMHSVM *vm = (VMHSVM *)data;
   VmdbCtx *ctx = NULL;
   int ret = Vmdb_CloneCtx(vm->ctx, VMDB_CLONE_USER, &ctx);
   for (VmdbUpdate *u = changes; ret >= 0 && u != NULL; u = u->next) {
      if (u->action != VMDB_ACTION_UNSET) {
         continue;
      }
      char req[VMDB_PATH_BUF_SIZE], cmdElem[VMDB_PATH_BUF_SIZE] = "";
      if (RequestOf(u->path, req) >= 0 && vm->powerReqPath != NULL &&
          SamePath(req, vm->powerReqPath)) {
         /* The request a launch serves goes with the local tree when the
          * VM process is mounted; the launch answers it. */
         continue;
      }
      Bool tracked = RequestOf(u->path, req) >= 0 && TakeTracked(vm, req, cmdElem);
      if (!tracked && u->value != NULL) {
         snprintf(cmdElem, sizeof cmdElem, "%s", u->value);
      }
      if (cmdElem[0] == '\0') {
         continue;
      }
      if (Vmdb_IsUnset(ctx, cmdElem) != 0) {
         continue;
      }
      /* A command that only reported progress is not finished either. */
      char status[64];
      GetText(ctx, cmdElem, "status", status, sizeof status);
      if (status[0] != '\0' && strcmp(status, "inProgress") != 0) {
         continue;
      }
      char root[VMDB_PATH_BUF_SIZE], opPath[VMDB_PATH_BUF_SIZE];
      if (VmRootOf(cmdElem, root) >= 0) {
         VMHSSetBusy(ctx, root, cmdElem, FALSE);
      }
      ret = VMHSCmdOperationOf(ctx, cmdElem, opPath);
      if (ret >= 0) {
         ret = VMHSCmd_SetError(ctx, opPath, VMDB_E_NOPEER, "%s",
                                Vmdb_GetErrorText(VMDB_E_NOPEER));
      }
   }
   if (ret < 0) {
      Warning("VMHSVMCbReqUnset failed: %s\n", Vmdb_GetErrorText(ret));
   }
   Vmdb_FreeCtx(ctx);
}
