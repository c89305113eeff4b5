/* vmhsCmd.h --
 *    The host services' command framework: an owner (the host, a managed
 *    VM, project or hot fix) registers handlers for the operations of its
 *    command arrays (".../cmd/##/op/<name>/"); a committed command runs
 *    its handler inline on the poll loop or on a command worker thread,
 *    and the handler reports through the status writers.
 *
 *    Registration and dispatch happen on the poll loop's thread only; the
 *    status writers may be called from a worker on its own context.
 */
#ifndef VMHS_CMD_H
#define VMHS_CMD_H

#include "vmdb.h"
#include "vmhostsvcs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A handler gets a context of its own whose current path is the command
 * path (the operation node, ".../cmd/##<n>/op/<name>/"), and that path. */
typedef void (*VMHSCmdHandler)(VmdbCtx *ctx, const char *cmdPath);
typedef void (*VMHSCmdHandlerWithArg)(VmdbCtx *ctx, const char *cmdPath,
                                      void *arg);

typedef struct VMHSCmdCtx VMHSCmdCtx;

/* A command context dispatching for ctx (cloned with its user, callback
 * settings, current path and poll object), starting workers through hs.
 * 0 and *cmdCtx; -7 or the clone's code, *cmdCtx untouched. */
int VMHSCmd_Init(VmdbCtx *ctx, VMHostServices *hs, VMHSCmdCtx **cmdCtx);
/* Frees the context and every registration. NULL is ignored. */
void VMHSCmd_Exit(VMHSCmdCtx *cmdCtx);
/* The current path against which registration paths resolve; -35 for a
 * NULL command context. */
int VMHSCmd_SetCurrentPath(VMHSCmdCtx *cmdCtx, const char *path);

/* Registers the operation node pattern path (absolute or relative, e.g.
 * "powerOn" below "cmd/##/op"). handlerWithArg, when set, is called with
 * arg instead of handler. 0 or a code (-7 for memory). */
int VMHSCmd_Register(VMHSCmdCtx *cmdCtx, const char *path,
                     VMHSCmdHandler handler,
                     VMHSCmdHandlerWithArg handlerWithArg, Bool impersonate,
                     Bool runInWorker, void *arg);
int VMHSCmd_RegisterCb(VMHSCmdCtx *cmdCtx, const char *path,
                       VMHSCmdHandler handler, Bool impersonate,
                       Bool runInWorker);
/* Such handlers always run inline. */
int VMHSCmd_RegisterCbWithArg(VMHSCmdCtx *cmdCtx, const char *path,
                              VMHSCmdHandlerWithArg handler, Bool impersonate,
                              void *arg);
/* 0, 1 when the operation is not registered, or a code. */
int VMHSCmd_Unregister(VMHSCmdCtx *cmdCtx, const char *path);

/* Status kinds of VMHSCmdSetStatus. */
#define VMHS_STATUS_ERROR    0
#define VMHS_STATUS_DONE     1
#define VMHS_STATUS_PROGRESS 2

/* Writes the status of the command whose operation node is cmdPath
 * (inside ctx's transaction when one is open, else in one of its own);
 * done and error then drop an element made for a peer ("_" in its
 * name) from this database. ctx's current path is kept. The writes'
 * code. */
int VMHSCmdSetStatus(VmdbCtx *ctx, const char *cmdPath, int kind, int code,
                     const char *message, int percent);
int VMHSCmd_SetDone(VmdbCtx *ctx, const char *cmdPath);
/* The message is cut at 1023 characters. */
int VMHSCmd_SetError(VmdbCtx *ctx, const char *cmdPath, int code,
                     const char *fmt, ...) PRINTF_DECL(4, 5);
int VMHSCmd_SetProgress(VmdbCtx *ctx, const char *cmdPath, int percent);

/* The user who issued the command (malloc'd copy in *user): the command's
 * own "user" when the issuing connection's user is a host administrator,
 * else the connection's user. -6 when the connection has no user. */
int GetCmdSession(VmdbCtx *ctx, const char *cmdPath, char **user);
/* The same mapped through the per-user rights tables; *extra (may be
 * NULL) := 0. */
int GetCmdSessionUser(VmdbCtx *ctx, const char *cmdPath, char **user,
                      int *extra);
int VMHSCmd_GetSessionUser(VmdbCtx *ctx, const char *cmdPath, char **user,
                           int *extra);

/* The database callback of a command context (cbCtx: the VMHSCmdCtx). */
void VMHSCmdDispatch(void *cbCtx, VmdbCbFunction fn, VmdbUpdate *changes);


/* Command workers. */

/* Runs handler(ctx, cmdPath) on a new thread with a clone of the host
 * services' context; user (taken over on success only) is the user to
 * run as, or NULL. 0; -43 while shutting down or when the maximum of
 * workers runs; -1 when no thread can be made; or the clone's code. */
int VMHSWorker_Start(VMHostServices *hs, const char *cmdPath, char *user,
                     VMHSCmdHandler handler);
void VMHSSetMaxWorkers(VMHostServices *hs, int32 count);

#ifdef __cplusplus
}
#endif

#endif
