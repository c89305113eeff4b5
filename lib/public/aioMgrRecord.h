/* aioMgrRecord.h --
 *    The "Record" back-end of the I/O manager, for tests: transfers go to
 *    the file as with "Simple" and are recorded in order; the n-th one
 *    can be made to fail or to move fewer bytes.
 */
#ifndef AIOMGR_RECORD_H
#define AIOMGR_RECORD_H

#include "aioMgr.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AIOMGR_RECORD_NAME "Record"

typedef struct AIOMgrRecordEntry {
   Bool isWrite;
   uint64 offset;
   uint64 length;           /* bytes asked for */
   AIOMgrResult result;     /* what was reported */
} AIOMgrRecordEntry;

/* Registers the back-end (after AIOMgr_Init; again after each
 * AIOMgr_Exit) and clears the record and the faults. */
void AIOMgrRecord_Register(void);
/* Clears the record and the faults. */
void AIOMgrRecord_Reset(void);
/* Transfers recorded since the last reset, and the i-th (from 0). */
uint32 AIOMgrRecord_Count(void);
const AIOMgrRecordEntry *AIOMgrRecord_Get(uint32 i);
/* The n-th transfer from the reset (counting from 1) moves nothing and
 * reports result, with its whole length as bytes done. */
void AIOMgrRecord_FailTransfer(uint32 n, AIOMgrResult result);
/* The n-th transfer moves only its first bytes bytes and reports them
 * with success. */
void AIOMgrRecord_ShortenTransfer(uint32 n, uint64 bytes);

/* While held, transfers with a callback move their bytes at once but
 * their callbacks wait, and the queue call returns ASYNC. */
void AIOMgrRecord_HoldCompletions(Bool hold);
/* Runs the held callbacks, oldest first; returns how many ran. */
uint32 AIOMgrRecord_ReleaseHeld(void);

#ifdef __cplusplus
}
#endif

#endif
