/* aioMgr.h --
 *    The I/O manager: one interface for opening a file or device and
 *    queueing scatter/gather reads and writes with a completion callback,
 *    over back-ends chosen by name ("Simple", "Unbuf", "UnbufSAN"). Every
 *    back-end of this build completes a request before the queue call
 *    returns, so there is never an outstanding request.
 */
#ifndef AIOMGR_H
#define AIOMGR_H

#include <sys/uio.h>

#include "fileIO.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The packed result word: kind in bits 0-3, the value above it. Kind 2
 * carries errno in bits 8-23, kind 3 a FileIOResult in bits 4-7.
 */
typedef uint32 AIOMgrResult;

#define AIOMGR_KIND_SUCCESS      0   /* the whole word is 0 */
#define AIOMGR_KIND_ASYNC        1   /* the callback has run or will run */
#define AIOMGR_KIND_ERRNO        2
#define AIOMGR_KIND_FILEIO       3
#define AIOMGR_KIND_INVALID_TYPE 4   /* no back-end of that name */
#define AIOMGR_KIND_SECTOR_CHECK 5   /* disk sector-size check failed */
#define AIOMGR_KIND_EOF          7   /* read beyond the end of the file */

#define AIOMGR_SUCCESS           ((AIOMgrResult)0)
#define AIOMGR_ASYNC             ((AIOMgrResult)AIOMGR_KIND_ASYNC)

#define AIOMGR_KIND(r)           ((uint32)(r) & 0xF)
#define AIOMGR_IS_SUCCESS(r)     (AIOMGR_KIND(r) == AIOMGR_KIND_SUCCESS)
/* The errno of a kind-2 word, the FileIOResult of a kind-3 word. */
#define AIOMGR_ERRNO(r)          ((int)(((uint32)(r) >> 8) & 0xFFFF))
#define AIOMGR_FILEIO(r)         ((FileIOResult)(((uint32)(r) >> 4) & 0xF))

/* The word for an errno value: 0 for 0, else errno << 8 with kind 2. */
AIOMgrResult AIOMgr_ResultFromErrno(int error);
/* The word for a FileIO result: success 0, eof kind 7, generic kind 2
 * with the thread's current errno (EINVAL when errno is 0: a failure is
 * never reported as success), any other code c as c << 4 with kind 3.
 * Call it before any other system call can change errno. */
AIOMgrResult AIOMgr_ResultFromFileIO(FileIOResult result);

/* An open file; allocated by AIOMgr_Open, freed by AIOMgr_Close. */
typedef struct AIOMgrHandle AIOMgrHandle;

/* Completion of a queued transfer or ioctl: run on the calling thread
 * before the queue or ioctl call returns. bytesDone counts the transfer's
 * bytes (0 for an ioctl). */
typedef void (*AIOMgrCallback)(void *callbackData, void *clientData,
                               uint64 bytesDone, AIOMgrResult result);

/* Registers the back-ends (Simple, Unbuf, UnbufSAN). Call once before any
 * open; a second call while they are registered does nothing. TRUE. */
Bool AIOMgr_Init(void);
/* Runs each back-end's exit (which logs its statistics when it opened
 * anything) and frees the back-ends. After the last close. */
void AIOMgr_Exit(void);

/*
 * Opens path with the FileIO open flags and action through the back-end
 * called name (NULL: "Simple"; compared ignoring case). On success
 * *handle receives the new handle. An unknown name warns and gives kind
 * 4; a failed open gives its result and stores nothing. A NULL path is a
 * programming error.
 */
AIOMgrResult AIOMgr_Open(AIOMgrHandle **handle, const char *path,
                         uint32 flags, FileIOOpenAction action,
                         const char *name);
/* Closes the file and frees the handle. */
void AIOMgr_Close(AIOMgrHandle *handle);

/*
 * Reads into (isWrite FALSE) or writes from the count entries at the
 * 64-bit byte offset; length is the entries' total and must stay below
 * 0xFFFFFFFF bytes. With a callback it runs with the bytes done and the
 * result, and the call returns AIOMGR_ASYNC; without one the call
 * returns the result. A failed transfer reports length as bytes done; a
 * failed seek reports 0 (Simple) or length (Unbuf, UnbufSAN).
 */
AIOMgrResult AIOMgr_Queue(AIOMgrHandle *handle, const struct iovec *entries,
                          int count, Bool isWrite, uint64 offset,
                          uint64 length, void *clientData,
                          AIOMgrCallback callback, void *callbackData);

/* A device ioctl on the handle's descriptor (with root raised around it
 * when the file was opened with FILEIO_OPEN_PRIVILEGED_IOCTL); the
 * callback as for AIOMgr_Queue, its bytes done the ioctl's non-negative
 * return value (0 on failure). */
AIOMgrResult AIOMgr_Ioctl(AIOMgrHandle *handle, unsigned long request,
                          void *argument, void *clientData,
                          AIOMgrCallback callback, void *callbackData);
/* AIOMgr_Ioctl without callback: the ioctl's result. */
AIOMgrResult AIOMgr_IoctlSimple(AIOMgrHandle *handle, unsigned long request,
                                void *argument);

/* TRUE when more completions were delivered: never in this build. */
Bool AIOMgr_Poll(AIOMgrHandle *handle, uint32 word1, uint32 word2);
/* The file's size into *size. */
AIOMgrResult AIOMgr_GetSize(AIOMgrHandle *handle, uint64 *size);
/* Truncates or extends the file to size. */
AIOMgrResult AIOMgr_SetSize(AIOMgrHandle *handle, uint64 size);
/* Flushes the file (FileIO_Sync). A NULL handle is a programming error. */
AIOMgrResult AIOMgr_Sync(AIOMgrHandle *handle);
/* Passed to the back-end, which ignores it in this build. */
void AIOMgr_SetFlag(AIOMgrHandle *handle, Bool flag);
/* Runs every back-end's statistics hook (they do nothing here). */
void AIOMgr_Statistics(void);

/* The result's message: its id marker and English text. Kind 2 gives the
 * errno's system text (valid until this thread's next errno-text call),
 * the others static texts. */
const char *AIOMgr_MsgError(AIOMgrResult result);
/* The same text without the message id. */
const char *AIOMgr_ErrorText(AIOMgrResult result);

#ifdef __cplusplus
}
#endif

#endif
