/* anvaraCallback.h --
 *    Callback handles (type 8): how an asynchronous API operation reports
 *    its outcome. Each signal appends a result set (a list holding at
 *    least the error, property 63000, and the result handle, 63001); once
 *    the expected signals are in the callback completes: its event 2
 *    handlers run and its wake-up descriptor becomes readable.
 *
 *    Every call takes the callback by handle; an invalid handle gives 3
 *    unless said otherwise.
 */
#ifndef ANVARA_CALLBACK_H
#define ANVARA_CALLBACK_H

#include <stdint.h>

#include "anvaraHandle.h"

#define ANVARA_PROP_RESULT_ERROR 63000
#define ANVARA_PROP_RESULT_HANDLE 63001
/* The handle a commit reports besides the source. */
#define ANVARA_PROP_COMMIT_HANDLE 63025

#ifdef __cplusplus
extern "C" {
#endif

/* A new callback expecting one signal. 3 null out, 1002 no record. */
AnvaraError AnvaraCallback_Create(AnvaraHandle *callback);

/* Adds a result set (63001 result with a new reference, 63000 error),
 * then counts one signal. The typed forms set one more property on the
 * new result set first. */
AnvaraError AnvaraCallback_Signal(AnvaraHandle callback, AnvaraHandle result,
                                  AnvaraError error);
AnvaraError AnvaraCallback_SignalInt(AnvaraHandle callback, AnvaraHandle result,
                                     AnvaraError error, int32 id, int32 value);
AnvaraError AnvaraCallback_SignalString(AnvaraHandle callback, AnvaraHandle result,
                                        AnvaraError error, int32 id,
                                        const char *value);
AnvaraError AnvaraCallback_SignalBool(AnvaraHandle callback, AnvaraHandle result,
                                      AnvaraError error, int32 id, Bool value);
AnvaraError AnvaraCallback_SignalHandle(AnvaraHandle callback, AnvaraHandle result,
                                        AnvaraError error, int32 id,
                                        AnvaraHandle value);
/* Only adds the result set. */
AnvaraError AnvaraCallback_AddResult(AnvaraHandle callback, AnvaraHandle result,
                                     AnvaraError error);

/* Set a value on the newest result set: the first entry of id is replaced
 * or made. Strings and blobs are copied, handles get a reference. 8000
 * (nothing set) without a result set. */
AnvaraError AnvaraCallback_SetResultInt(AnvaraHandle callback, int32 id, int32 value);
AnvaraError AnvaraCallback_SetResultString(AnvaraHandle callback, int32 id,
                                           const char *value);
AnvaraError AnvaraCallback_SetResultBool(AnvaraHandle callback, int32 id, Bool value);
AnvaraError AnvaraCallback_SetResultHandle(AnvaraHandle callback, int32 id,
                                           AnvaraHandle value);
AnvaraError AnvaraCallback_SetResultInt64(AnvaraHandle callback, int32 id, int64 value);
AnvaraError AnvaraCallback_SetResultBlob(AnvaraHandle callback, int32 id,
                                         const void *data, int32 size);
/* Appends one more string entry of id to the newest result set. */
AnvaraError AnvaraCallback_AddResultString(AnvaraHandle callback, int32 id,
                                           const char *value);

/* Counts one signal. */
AnvaraError AnvaraCallback_SignalOne(AnvaraHandle callback);
/* Closes the group, counts every expected signal as received. */
AnvaraError AnvaraCallback_SignalAll(AnvaraHandle callback);
/* A group: BeginGroup resets and expects nothing yet; AddExpected raises
 * the expected count by one per sub-operation; EndGroup closes the group
 * and completes at once when nothing is outstanding. */
AnvaraError AnvaraCallback_BeginGroup(AnvaraHandle callback);
AnvaraError AnvaraCallback_AddExpected(AnvaraHandle callback);
AnvaraError AnvaraCallback_EndGroup(AnvaraHandle callback);

/* Frees the result sets; expected 1, nothing received, not complete.
 * Client data and progress stay. */
AnvaraError AnvaraCallback_Reset(AnvaraHandle callback);
/* Resets only a completed callback. */
AnvaraError AnvaraCallback_ResetIfComplete(AnvaraHandle callback);

AnvaraError AnvaraCallback_IsComplete(AnvaraHandle callback, Bool *complete);
/* Blocks until complete; the current result's error (8000 without
 * results), 1 when the wake-up event cannot be made. */
AnvaraError AnvaraCallback_Wait(AnvaraHandle callback);
/* A descriptor that is readable once the callback completed (made on
 * demand; owned by the callback); -1 when invalid or it cannot be made. */
int AnvaraCallback_GetEventFd(AnvaraHandle callback);

/* The number of signals received. */
AnvaraError AnvaraCallback_GetNumResults(AnvaraHandle callback, int32 *count);
/* Makes result set index (0 first) the one reads refer to; 8000 when
 * there are fewer. */
AnvaraError AnvaraCallback_SelectResult(AnvaraHandle callback, int32 index);
/* -1 when there is no result set or the handle is invalid. */
int32 AnvaraCallback_GetCurrentResultIndex(AnvaraHandle callback);
/* Property 63000 of the current result set; 8000 without one. */
AnvaraError AnvaraCallback_GetError(AnvaraHandle callback);

/* A word for the caller; 0 for an invalid handle. */
uintptr_t AnvaraCallback_GetClientData(AnvaraHandle callback);
AnvaraError AnvaraCallback_SetClientData(AnvaraHandle callback, uintptr_t data);

/* Progress in percent: done * 100 / total, never lower than before, 100
 * once complete. */
AnvaraError AnvaraCallback_SetProgressTotal(AnvaraHandle callback, int32 total);
AnvaraError AnvaraCallback_SetProgressDone(AnvaraHandle callback, int32 done);
AnvaraError AnvaraCallback_GetProgress(AnvaraHandle callback, int32 *percent);

/* Moves every entry of id from the newest result set of from to the end
 * of the newest result set of to; 3 when either has none. */
AnvaraError AnvaraCallback_MoveResultProperty(AnvaraHandle from, int32 id,
                                              AnvaraHandle to);
/* Entries of id in the newest result set (0 when none or invalid). */
int32 AnvaraCallback_CountResultValues(AnvaraHandle callback, int32 id);
/* A new copy of the index-th string entry of id in the newest result set:
 * 3 null out, 8000 no result set, 6000 no such entry, 2001 not a string. */
AnvaraError AnvaraCallback_GetResultStringAt(AnvaraHandle callback, int32 id,
                                             int32 index, char **value);

#ifdef __cplusplus
}
#endif

#endif
