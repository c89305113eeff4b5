/* vmdbCmdMod.h --
 *    The database command module: the server side of the commands a peer
 *    writes under /db/info/cmd/##. Its one operation, "query", runs a
 *    query (vmdbQuery.h) as the peer's user and writes the matching paths
 *    and the chosen values back into the command element. Also the
 *    authentication information of a command element.
 */
#ifndef VMDB_CMD_MOD_H
#define VMDB_CMD_MOD_H

#include "vmdb.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VmdbCmdMod VmdbCmdMod;

/* Starts serving ctx's database: a clone of ctx (same user) attached to
 * poll, its callback on /db/info/cmd/##/op/, and /db/info/cmdEnabled set
 * TRUE. *module receives the handle (free it with VmdbCmdMod_Exit).
 * 0; -5 when a module already serves the database (also when another
 * one enabled it concurrently); -7; or a database code. Nothing stays
 * allocated on failure. */
int VmdbCmdMod_Init(VmdbCtx *ctx, VmdbPoll *poll, VmdbCmdMod **module);

/* Stops the module and frees it (its callback goes with its context).
 * /db/info/cmdEnabled stays TRUE. NULL is ignored. */
void VmdbCmdMod_Exit(VmdbCmdMod *module);

/* The CALLBACK_FN of the module's context (cbCtx: the module): runs each
 * command whose op/ was set, writes its status ("done", or "error" with
 * status/error/errCode) and then drops the element from this database
 * only. Stops the process when the database refuses the module's own
 * transaction or status. */
void VmdbCmdMod_Handle(void *cbCtx, VmdbCbFunction fn, VmdbUpdate *changes);

/* Runs the query of the command element at element (absolute, ".../##x/")
 * in the module's open transaction: reads op/query/in/, writes
 * op/query/out/match/#n/. 0 or 1 on success; -6 for a search path with
 * white space, quotes, parentheses or comparison characters; -37 when
 * the element names a connection that no longer exists; -1 when the
 * query does not parse; -7; or the first failing read's or write's
 * code. */
int VmdbCmdMod_Query(VmdbCmdMod *module, const char *element);


/* Who issued a command: the user of the connection named in the
 * element's name (##<id>_...) and the element's own "user" value. */
typedef struct VmdbCmdAuthInfo {
   char *cnxUser;
   char *cmdUser;
} VmdbCmdAuthInfo;

/* Fills info for the command element in path (relative to ctx's current
 * path). The strings are copies in db's heap, or from malloc for db NULL
 * (free with free); NULL when there is none. 0 when the connection was
 * found; 2 (Warning "[Vmdb_GetCmdAuthInfo] No connection") when it was
 * not, cnxUser NULL; -6 without a command element; -7; or the code of
 * the "user" read (nothing is left allocated then). */
int Vmdb_GetCmdAuthInfo(VmdbCtx *ctx, VmdbDb *db, const char *path,
                        VmdbCmdAuthInfo *info);

#ifdef __cplusplus
}
#endif

#endif
