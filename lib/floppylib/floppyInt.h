/* floppyInt.h --
 *    Inside the floppy library: the drive helpers and result bytes the
 *    core offers its back-ends.
 */
#ifndef FLOPPY_INT_H
#define FLOPPY_INT_H

#include "floppylib.h"

/* Manager index of FloppyDriveOpen. */
#define FLOPPY_AIOMGR_DEVICE 0
#define FLOPPY_AIOMGR_IMAGE  1

/* The managers' names, set by FloppyLib_Init. */
extern const char *floppyAioMgr[2];
/* TRUE: drives keep a cylinder cache (off in this build). */
extern Bool floppyTrackCache;
/* The raw-command layout the host driver took: 0 not known yet, 1 the
 * native one, 2 the fall-back; kept for the process. */
extern int floppyRawLayout;
/* The process configuration's Bool getter; tests replace it. */
extern Bool (*floppyConfigBool)(Bool defaultValue, const char *name);

/* Opens drive->path (access bits, open action) through the manager of
 * that index: 0 or -1 (logged), -4 for a cancelled drive. */
int FloppyDriveOpen(FloppyDrive *drive, uint32 access, int action,
                    int managerIndex);
void FloppyDriveClose(FloppyDrive *drive);
/* length bytes at the drive's position: the result (bytes done, the
 * caller's length on success), or pending with a completion. */
int FloppyDriveTransfer(FloppyDrive *drive, Bool write, uint8 *buffer,
                        uint32 length, FloppyDoneFn done, void *cd);
/* The ioctl's non-negative return value, or a FloppyResult. */
int FloppyDriveIoctl(FloppyDrive *drive, unsigned long request,
                     void *argument, Bool asRoot, FloppyDoneFn done, void *cd);
int FloppyDriveSync(FloppyDrive *drive);
int FloppyDriveGetSize(FloppyDrive *drive, uint64 *size);
/* Position at the drive's cylinder, head and sector; FALSE (nothing
 * moved) for sector 0, which names no sector. */
Bool FloppyDriveSeekToSector(FloppyDrive *drive);
/* After a write of length bytes at the position: the cached part. */
void FloppyDriveUpdateCache(FloppyDrive *drive, const uint8 *data,
                            uint32 length);
void FloppyDriveDropCache(FloppyDrive *drive);
/* An I/O manager result as a FloppyResult (errno kept in the drive). */
int FloppyLibMapResult(FloppyDrive *drive, const char *op,
                       AIOMgrResult result, uint64 bytes);

/* Result bytes. */
void FloppyResultOk(FloppyLibState *state, uint32 sectors);
void FloppyResultNoAddressMark(FloppyLibState *state);
void FloppyResultNotWritable(FloppyLibState *state);
void FloppyResultNoData(FloppyLibState *state);

/* A completion when one was given (the result is then pending). */
int FloppyComplete(int result, FloppyDoneFn done, void *cd);
/* The end of a command: the status word and the drive's result set, the
 * completion run. */
int FloppyFinish(FloppyLibState *state, uint32 statusWord, int result,
                 FloppyDoneFn done, void *cd);
/* A command refused without I/O: missing address mark, result -1. */
int FloppyRefuse(FloppyLibState *state, uint32 statusWord, FloppyDoneFn done,
                 void *cd);

/* 512-aligned buffers. */
uint8 *FloppyAlignedAlloc(size_t size);

static inline uint8
FloppyDriveSelect(const FloppyLibState *state)
{
   return state->command[1] & 7;
}

#endif
