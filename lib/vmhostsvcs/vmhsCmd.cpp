/* vmhsCmd.cpp --
 *    The command framework: per-owner handler tables, the dispatcher of
 *    committed commands, the status writers and the issuing user.
 */
#include "vmhsCmd.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "impersonate.h"
#include "log.h"
#include "strMap.h"
#include "vm_assert.h"
#include "vmdbCmdMod.h"
#include "vmdbCnx.h"
#include "vmdbPath.h"
#include "vmhsInt.h"
#include "vmuserSecPolicy.h"

struct VMHSCmdCtx {
   VmdbCtx *ctx;
   StrMap *table;           /* base path -> StrMap of name -> entry */
   VMHostServices *hs;
};

typedef struct VMHSCmdEntry {
   VMHSCmdHandler handler;
   VMHSCmdHandlerWithArg handlerWithArg;
   uint8 runInWorker;
   uint8 impersonate;
   char *path;
   void *arg;
} VMHSCmdEntry;

static const char kTooManyOps[] =
   "Too many concurrent operations in progress. Please try again later";

namespace {

void
FreeEntry(uintptr_t value)
{
   VMHSCmdEntry *e = (VMHSCmdEntry *)value;
   free(e->path);
   free(e);
}


void
FreeInner(uintptr_t value)
{
   StrMap_Destroy((StrMap *)value);
}


/* path with a trailing "/". */
void
EnsureSlash(char *path)
{
   size_t n = strlen(path);
   if (n > 0 && path[n - 1] != '/' && n + 1 < VMDB_PATH_BUF_SIZE) {
      path[n] = '/';
      path[n + 1] = '\0';
   }
}


/* The absolute operation node, its name, its parent (the operation
 * array) and the owner's base of a registration path. */
int
SplitRegistration(VMHSCmdCtx *c, const char *path, char *abs, char *name,
                  char *parent, char *base)
{
   char cur[VMDB_PATH_BUF_SIZE];
   Vmdb_GetCurrentPath(c->ctx, cur);
   int ret = VmdbPath_Join(cur, path, abs);
   if (ret == 0) {
      EnsureSlash(abs);
      ret = VmdbPath_GetLeaf(abs, name);
   }
   if (ret == 0) {
      ret = VmdbPath_GetParent(abs, parent);
   }
   if (ret == 0) {
      ret = VmdbPath_Join(abs, "../../../", base);
   }
   if (ret == 0) {
      EnsureSlash(base);
   }
   return ret;
}


/* Reports a command that could not be started. */
void
FailCommand(VMHSCmdCtx *c, const char *cmdPath, int code)
{
   const char *text =
      code == VMDB_E_BADSTATE ? kTooManyOps : Vmdb_GetErrorText(code);
   Log("Cmd %s failed: %s\n", cmdPath, text);
   VMHSCmd_SetError(c->ctx, cmdPath, code, "%s", text);
}


void
RunInline(VMHSCmdCtx *c, VMHSCmdEntry *e, const char *cmdPath,
          const char *user)
{
   Bool impersonated = FALSE;
   if (e->impersonate) {
      impersonated = Impersonate_AsUser(user, 0);
   }
   VmdbCtx *clone = NULL;
   int ret = Vmdb_CloneCtx(c->ctx, VMDB_CLONE_USER, &clone);
   if (ret < 0) {
      FailCommand(c, cmdPath, ret);
   } else {
      /* Commands committed meanwhile (a handler may turn the GUI loop)
       * wait until this one has returned. */
      Vmdb_HoldCallbacks(c->ctx, TRUE);
      Vmdb_SetCurrentPath(clone, cmdPath);
      if (e->handlerWithArg != NULL) {
         e->handlerWithArg(clone, cmdPath, e->arg);
      } else {
         e->handler(clone, cmdPath);
      }
      Vmdb_HoldCallbacks(c->ctx, FALSE);
      Vmdb_FreeCtx(clone);
   }
   if (impersonated && !Impersonate_Undo()) {
      Panic("Unable to revert from impersonation\n");
   }
}

} // namespace


int
VMHSCmd_Init(VmdbCtx *ctx, VMHostServices *hs, VMHSCmdCtx **cmdCtx)
{
   VMHSCmdCtx *c = (VMHSCmdCtx *)calloc(1, sizeof *c);
   if (c == NULL) {
      return VMDB_E_NOMEM;
   }
   c->hs = hs;
   c->table = StrMap_Create();
   if (c->table == NULL) {
      free(c);
      return VMDB_E_NOMEM;
   }
   StrMap_SetValueFreeFn(c->table, FreeInner);
   int ret = Vmdb_CloneCtx(ctx,
                           VMDB_CLONE_USER | VMDB_CLONE_CALLBACKS |
                              VMDB_CLONE_PATH | VMDB_CLONE_POLL,
                           &c->ctx);
   if (ret >= 0) {
      ret = Vmdb_SetCtxParam(c->ctx, VMDB_CTXPARAM_CALLBACK_FN,
                             (uintptr_t)VMHSCmdDispatch);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCtxParam(c->ctx, VMDB_CTXPARAM_CALLBACK_CTX, (uintptr_t)c);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCtxParam(c->ctx, VMDB_CTXPARAM_SKIP_OWN_CHANGES, 1);
   }
   if (ret < 0) {
      Vmdb_FreeCtx(c->ctx);
      StrMap_Destroy(c->table);
      free(c);
      return ret;
   }
   *cmdCtx = c;
   return 0;
}


void
VMHSCmd_Exit(VMHSCmdCtx *cmdCtx)
{
   if (cmdCtx == NULL) {
      return;
   }
   Vmdb_FreeCtx(cmdCtx->ctx);
   StrMap_Destroy(cmdCtx->table);
   free(cmdCtx);
}


int
VMHSCmd_SetCurrentPath(VMHSCmdCtx *cmdCtx, const char *path)
{
   if (cmdCtx == NULL) {
      return VMDB_E_NULL;
   }
   return Vmdb_SetCurrentPath(cmdCtx->ctx, path);
}


int
VMHSCmd_Register(VMHSCmdCtx *cmdCtx, const char *path, VMHSCmdHandler handler,
                 VMHSCmdHandlerWithArg handlerWithArg, Bool impersonate,
                 Bool runInWorker, void *arg)
{
   char abs[VMDB_PATH_BUF_SIZE], name[VMDB_PATH_BUF_SIZE];
   char parent[VMDB_PATH_BUF_SIZE], base[VMDB_PATH_BUF_SIZE];
   int ret = SplitRegistration(cmdCtx, path, abs, name, parent, base);
   if (ret < 0) {
      Warning("VMHSCmd_Register: failed %s\n", Vmdb_GetErrorText(ret));
      return ret;
   }

   StrMapNode *baseNode = StrMap_Find(cmdCtx->table, base);
   StrMap *inner;
   if (baseNode == NULL) {
      inner = StrMap_Create();
      if (inner == NULL ||
          (baseNode = StrMap_Insert(cmdCtx->table, base, (uintptr_t)inner)) ==
             NULL) {
         StrMap_Destroy(inner);
         Warning("VMHSCmd_Register: failed %s\n",
                 Vmdb_GetErrorText(VMDB_E_NOMEM));
         return VMDB_E_NOMEM;
      }
      StrMap_SetValueFreeFn(inner, FreeEntry);
   } else {
      inner = (StrMap *)baseNode->value;
   }

   VMHSCmdEntry *e = (VMHSCmdEntry *)calloc(1, sizeof *e);
   ASSERT_MEM_ALLOC(e);
   e->handler = handler;
   e->handlerWithArg = handlerWithArg;
   e->runInWorker = runInWorker ? 1 : 0;
   e->impersonate = impersonate ? 1 : 0;
   e->path = strdup(abs);
   ASSERT_MEM_ALLOC(e->path);
   e->arg = arg;

   StrMapNode *entryNode = StrMap_Insert(inner, name, (uintptr_t)e);
   if (entryNode == NULL) {
      FreeEntry((uintptr_t)e);
      ret = VMDB_E_NOMEM;
   } else if (StrMap_Count(inner) == 1) {
      /* One database callback per base: the dispatcher receives every
       * operation of the array. */
      ret = Vmdb_RegisterCallback(cmdCtx->ctx, parent,
                                  VMDB_CBMASK_LIST | VMDB_CBMASK_HELD, NULL);
      if (ret < 0) {
         StrMap_Remove(inner, entryNode);
      }
   }
   if (ret < 0) {
      Warning("VMHSCmd_Register: failed %s\n", Vmdb_GetErrorText(ret));
      if (StrMap_Count(inner) == 0) {
         StrMap_Remove(cmdCtx->table, baseNode);
      }
      return ret;
   }
   return 0;
}


int
VMHSCmd_RegisterCb(VMHSCmdCtx *cmdCtx, const char *path,
                   VMHSCmdHandler handler, Bool impersonate, Bool runInWorker)
{
   return VMHSCmd_Register(cmdCtx, path, handler, NULL, impersonate,
                           runInWorker, NULL);
}


int
VMHSCmd_RegisterCbWithArg(VMHSCmdCtx *cmdCtx, const char *path,
                          VMHSCmdHandlerWithArg handler, Bool impersonate,
                          void *arg)
{
   return VMHSCmd_Register(cmdCtx, path, NULL, handler, impersonate, FALSE,
                           arg);
}


int
VMHSCmd_Unregister(VMHSCmdCtx *cmdCtx, const char *path)
{
   char abs[VMDB_PATH_BUF_SIZE], name[VMDB_PATH_BUF_SIZE];
   char parent[VMDB_PATH_BUF_SIZE], base[VMDB_PATH_BUF_SIZE];
   int ret = SplitRegistration(cmdCtx, path, abs, name, parent, base);
   if (ret < 0) {
      Warning("VMHSCmd_Unregister: failed %s\n", Vmdb_GetErrorText(ret));
      return ret;
   }
   StrMapNode *baseNode = StrMap_Find(cmdCtx->table, base);
   if (baseNode == NULL) {
      return 1;
   }
   StrMap *inner = (StrMap *)baseNode->value;
   StrMapNode *entryNode = StrMap_Find(inner, name);
   if (entryNode == NULL) {
      return 1;
   }
   StrMap_Remove(inner, entryNode);
   if (StrMap_Count(inner) == 0) {
      StrMap_Remove(cmdCtx->table, baseNode);
      ret = Vmdb_UnregisterCallback(cmdCtx->ctx, parent, NULL);
      if (ret < 0) {
         Warning("VMHSCmd_Unregister: failed %s\n", Vmdb_GetErrorText(ret));
         return ret;
      }
   }
   return 0;
}


void
VMHSCmdDispatch(void *cbCtx, VmdbCbFunction fn, VmdbUpdate *changes)
{
   (void)fn;
   VMHSCmdCtx *c = (VMHSCmdCtx *)cbCtx;
   VmdbDb *db = Vmdb_GetDb(c->ctx);

   for (VmdbUpdate *u = changes; u != NULL; u = u->next) {
      if (u->action != VMDB_ACTION_SET || u->path == NULL ||
          u->value == NULL || u->value[0] == '\0') {
         continue;
      }
      /* A command on a mounted subtree is the peer's to execute. */
      char cnx[VMDB_PATH_BUF_SIZE];
      if (Vmdb_GetCnxPath(db, u->path, cnx) == 0) {
         continue;
      }
      char cmdPath[VMDB_PATH_BUF_SIZE], base[VMDB_PATH_BUF_SIZE];
      if (VmdbPath_Join(u->path, u->value, cmdPath) != 0 ||
          VmdbPath_Join(u->path, "../..", base) != 0) {
         continue;
      }
      EnsureSlash(cmdPath);
      EnsureSlash(base);
      StrMapNode *baseNode = StrMap_Find(c->table, base);
      if (baseNode == NULL) {
         continue;
      }
      StrMapNode *entryNode =
         StrMap_Find((StrMap *)baseNode->value, u->value);
      if (entryNode == NULL) {
         continue;
      }
      VMHSCmdEntry *e = (VMHSCmdEntry *)entryNode->value;

      char *user = NULL;
      if (e->impersonate &&
          GetCmdSessionUser(c->ctx, cmdPath, &user, NULL) < 0) {
         NOT_IMPLEMENTED();
      }
      if (e->runInWorker) {
         int ret = VMHSWorker_Start(c->hs, cmdPath, user, e->handler);
         if (ret < 0) {
            FailCommand(c, cmdPath, ret);
            free(user);
         }
      } else {
         RunInline(c, e, cmdPath, user);
         free(user);
      }
   }
}


int
VMHSCmdSetStatus(VmdbCtx *ctx, const char *cmdPath, int kind, int code,
                 const char *message, int percent)
{
   Bool own = Vmdb_NotInTransaction(ctx);
   if (own && Vmdb_BeginTransaction(ctx) < 0) {
      NOT_IMPLEMENTED();
   }
   char saved[VMDB_PATH_BUF_SIZE];
   Vmdb_GetCurrentPath(ctx, saved);

   int ret = Vmdb_SetCurrentPath(ctx, cmdPath);
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, "../..");
   }
   if (ret >= 0) {
      switch (kind) {
      case VMHS_STATUS_PROGRESS:
         ret = Vmdb_Set(ctx, "status", "inProgress");
         if (ret >= 0) {
            ret = Vmdb_SetInt(ctx, "status/inProgress/percentDone", percent);
         }
         break;
      case VMHS_STATUS_DONE:
         ret = Vmdb_Set(ctx, "status", "done");
         break;
      case VMHS_STATUS_ERROR:
         ret = Vmdb_Set(ctx, "status", "error");
         if (ret >= 0) {
            ret = Vmdb_SetInt(ctx, "status/error/errCode", code);
         }
         if (ret >= 0) {
            ret = Vmdb_Set(ctx, "status/error/errMsg",
                           message != NULL ? message : "");
         }
         break;
      default:
         NOT_REACHED();
      }
      if (ret >= 0 && kind != VMHS_STATUS_PROGRESS) {
         /* Elements made for a peer go; the issuer removes its own. */
         ret = Vmdb_LocalArrayUnset(ctx, "", FALSE);
      }
   }
   if (ret < 0) {
      Warning("VMHSCmdSetStatus: failed. VMDB error = %d.\n", ret);
      if (own) {
         Vmdb_EndTransaction(ctx, FALSE);
      }
      Vmdb_SetCurrentPath(ctx, saved);
      return ret;
   }
   if (own) {
      ret = Vmdb_EndTransaction(ctx, TRUE);
      if (ret < 0) {
         NOT_IMPLEMENTED();
      }
   }
   if (Vmdb_SetCurrentPath(ctx, saved) < 0) {
      NOT_IMPLEMENTED();
   }
   return ret;
}


int
VMHSCmd_SetDone(VmdbCtx *ctx, const char *cmdPath)
{
   return VMHSCmdSetStatus(ctx, cmdPath, VMHS_STATUS_DONE, 0, NULL, 0);
}


int
VMHSCmd_SetError(VmdbCtx *ctx, const char *cmdPath, int code,
                 const char *fmt, ...)
{
   char message[1024];
   memset(message, 0, sizeof message);
   va_list args;
   va_start(args, fmt);
   vsnprintf(message, sizeof message, fmt, args);
   va_end(args);
   return VMHSCmdSetStatus(ctx, cmdPath, VMHS_STATUS_ERROR, code, message, 0);
}


int
VMHSCmd_SetProgress(VmdbCtx *ctx, const char *cmdPath, int percent)
{
   return VMHSCmdSetStatus(ctx, cmdPath, VMHS_STATUS_PROGRESS, 0, NULL,
                           percent);
}


namespace {

/* The user a command runs as: *named says whether it is the command's
 * own "user" (allowed for host administrators only). */
int
ChooseCmdUser(VmdbCtx *ctx, const char *cmdPath, const char *logFmt,
              char **user, Bool *named)
{
   VmdbCmdAuthInfo info;
   int ret = Vmdb_GetCmdAuthInfo(ctx, NULL, cmdPath, &info);
   if (ret < 0 || info.cnxUser == NULL) {
      free(info.cmdUser);
      Log(logFmt, cmdPath);
      return ret < 0 ? ret : VMDB_E_INVALIDARG;
   }
   VmdbSecPolicy *policy = VmdbDb_GetSecPolicy(Vmdb_GetDb(ctx));
   *named = FALSE;
   if (info.cmdUser != NULL && info.cmdUser[0] != '\0') {
      char *mapped = VmuSP_GetUsername(policy, info.cnxUser);
      *named = VmuSP_IsHostAdmin(policy,
                                 mapped != NULL ? mapped : info.cnxUser);
      free(mapped);
   }
   if (*named) {
      *user = info.cmdUser;
      free(info.cnxUser);
   } else {
      *user = info.cnxUser;
      free(info.cmdUser);
   }
   return 0;
}

} // namespace


int
GetCmdSession(VmdbCtx *ctx, const char *cmdPath, char **user)
{
   Bool named;
   return ChooseCmdUser(ctx, cmdPath,
                        "VMHS: GetCmdSession: Command auth info failed on: "
                        "%s\n",
                        user, &named);
}


int
GetCmdSessionUser(VmdbCtx *ctx, const char *cmdPath, char **user, int *extra)
{
   Bool named;
   char *chosen = NULL;
   int ret = ChooseCmdUser(ctx, cmdPath,
                           "VMHS: Command auth info failed on: %s\n", &chosen,
                           &named);
   if (ret < 0) {
      return ret;
   }
   if (extra != NULL) {
      *extra = 0;
   }
   char *mapped =
      VmuSP_GetUsername(VmdbDb_GetSecPolicy(Vmdb_GetDb(ctx)), chosen);
   if (mapped == NULL) {
      if (named) {
         NOT_IMPLEMENTED();
      }
      *user = chosen;
      return 0;
   }
   free(chosen);
   *user = mapped;
   return 0;
}


int
VMHSCmd_GetSessionUser(VmdbCtx *ctx, const char *cmdPath, char **user,
                       int *extra)
{
   return GetCmdSessionUser(ctx, cmdPath, user, extra);
}
