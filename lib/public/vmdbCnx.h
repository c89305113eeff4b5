/* vmdbCnx.h --
 *    Connections of a database to peer databases over a pipe: as a
 *    subscriber (the peer publishes subtrees that are mounted here) or as
 *    a publisher. Each connection is recorded under /db/connection/#<n>/
 *    and runs on its poll object's loop.
 */
#ifndef VMDB_CNX_H
#define VMDB_CNX_H

#include "vmdb.h"
#include "vmdbCmdMod.h"
#include "vmdbPipe.h"
#include "vmdbPoll.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Connection types. */
#define VMDB_CNX_SUBSCRIBER 0
#define VMDB_CNX_PUBLISHER  1

/* Vmdb_ConnectAsUser with no user. */
int Vmdb_Connect(VmdbDb *db, int type, VmdbPipe *pipe, VmdbPoll *poll,
                 char *cnxPath);

/* Connects db to the peer at the other end of pipe, waiting on poll.
 * A subscriber completes the version handshake before returning (each
 * wait gives up after 180 s without progress: -41). cnxPath
 * (VMDB_PATH_BUF_SIZE bytes) receives /db/connection/#<n>/. 0, or a
 * code with nothing left behind: -7, -28 (the peer speaks another
 * version), -32/-31/-14 (the pipe failed), a STATUS code of the peer. */
int Vmdb_ConnectAsUser(VmdbDb *db, int type, VmdbPipe *pipe, VmdbPoll *poll,
                       const char *user, char *cnxPath);

/* Vmdb_ConnectAsUser without waiting for the peer: a subscriber's
 * handshake goes on in poll's loop, and a mount asked for meanwhile is
 * served once it is done. A failed handshake fails the connection (its
 * lastError) and answers such a mount with the code; a peer that never
 * answers leaves the connection waiting until it is closed. */
int Vmdb_ConnectAsUserAsync(VmdbDb *db, int type, VmdbPipe *pipe, VmdbPoll *poll,
                            const char *user, char *cnxPath);

/* Closes the connection at cnxPath (0, also when there is none), or with
 * NULL every connection (1 when all were walked, or a code). */
int Vmdb_Disconnect(VmdbDb *db, const char *cnxPath);

/* Closes every connection of db; Vmdb_Disconnect(db, NULL). */
int Vmdb_DisconnectAll(VmdbDb *db);

/* cnxPath (VMDB_PATH_BUF_SIZE bytes) := the connection whose mount
 * covers path: 0; 1 and "" when path is local. */
int Vmdb_GetCnxPath(VmdbDb *db, const char *path, char *cnxPath);

/* Waits until everything a publisher connection queued is sent; 1 when
 * cnxPath names no publisher; NULL: every connection (1 at the end). */
int Vmdb_FlushCnx(VmdbDb *db, const char *cnxPath);

/* Replaces the user of the connection named by the command element in
 * path (##<id>_...) and of its internal context with info->cnxUser.
 * -2 (Warning) without such a connection, -7 when a copy fails or the
 * user is NULL (both users are cleared then), -6 without "/##". */
int Vmdb_SetCmdAuthInfo(VmdbCtx *ctx, const char *path,
                        const VmdbCmdAuthInfo *info);

/* Sets or reads (a copy in db's heap, malloc for db NULL) the "tag" of
 * the connection that issued the command in path. -6 without "/##". */
int Vmdb_SetCmdCnxTag(VmdbCtx *ctx, const char *path, const char *value);
int Vmdb_GetCmdCnxTag(VmdbCtx *ctx, VmdbDb *db, const char *path,
                      char **value);

/* How long a peer process may leave a request unanswered before it
 * counts as not responding. */
#define VMDB_ANSWER_BOUND_MS 30000u
/* VMDB_ANSWER_BOUND_MS, or the milliseconds in HALVEX_ANSWER_BOUND_MS
 * (a positive number; tests shorten the bound with it). */
uint32 Vmdb_AnswerBoundMs(void);

/* Test-only: divides every wait for the peer (180 s) and the keep-alive
 * by divisor (1 restores the defaults). */
void VmdbCnxSetTimeoutScale(uint32 divisor);

#ifdef __cplusplus
}
#endif

#endif
