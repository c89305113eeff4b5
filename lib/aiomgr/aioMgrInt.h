/* aioMgrInt.h --
 *    The back-end interface of the I/O manager: the operations table every
 *    back-end fills, the instance and handle records, and the pieces the
 *    back-ends share.
 */
#ifndef AIOMGR_INT_H
#define AIOMGR_INT_H

#include <sys/uio.h>
#include <unistd.h>

#include "aioMgr.h"
#include "fileIO.h"

typedef struct AIOMgrInstance AIOMgrInstance;

/* One static table per back-end; the order of the slots is the
 * interface. */
typedef struct AIOMgrOps {
   const char *name;                                              /* 0 */
   void (*sizes)(size_t *instanceSize, size_t *handleSize);       /* 1 */
   Bool (*init)(AIOMgrInstance *instance);                        /* 2 */
   void (*exit)(AIOMgrInstance *instance);                        /* 3 */
   AIOMgrResult (*open)(AIOMgrInstance *instance, AIOMgrHandle *handle,
                        const char *path, uint32 flags,
                        FileIOOpenAction action);                 /* 4 */
   void (*close)(AIOMgrHandle *handle);                           /* 5 */
   AIOMgrResult (*queue)(AIOMgrHandle *handle, const struct iovec *entries,
                         int count, Bool isWrite, uint64 offset,
                         uint64 length, void *clientData,
                         AIOMgrCallback callback, void *callbackData); /* 6 */
   void (*unused7)(void);                                         /* 7 */
   AIOMgrResult (*ioctl)(AIOMgrHandle *handle, unsigned long request,
                         void *argument, void *clientData,
                         AIOMgrCallback callback, void *callbackData); /* 8 */
   Bool (*poll)(AIOMgrHandle *handle, uint32 word1, uint32 word2); /* 9 */
   AIOMgrResult (*getSize)(AIOMgrHandle *handle, uint64 *size);   /* 10 */
   AIOMgrResult (*setSize)(AIOMgrHandle *handle, uint64 size);    /* 11 */
   AIOMgrResult (*sync)(AIOMgrHandle *handle);                    /* 12 */
   AIOMgrResult (*unused13)(AIOMgrHandle *handle);                /* 13 */
   void (*setFlag)(AIOMgrHandle *handle, Bool flag);              /* 14 */
   void (*statistics)(AIOMgrInstance *instance);                  /* 15 */
} AIOMgrOps;

/* A registered back-end; its private area follows the record. */
struct AIOMgrInstance {
   size_t size;
   const AIOMgrOps *ops;
   void *priv;
   size_t handlePrivSize;
   Bool initialized;
   AIOMgrInstance *next;
};

/* An open file; its private area follows the record. */
struct AIOMgrHandle {
   size_t size;
   uint32 one;                 /* always 1 */
   const AIOMgrOps *ops;
   void *priv;
};

/* Per-instance counters. */
typedef struct AIOMgrStats {
   uint32 opens;
   uint32 reads;
   uint32 writes;
   uint32 ioctls;
   uint64 bytesRead;
   uint64 bytesWritten;
} AIOMgrStats;

static_assert(sizeof(AIOMgrStats) == 32, "statistics are 32 bytes");

/* The start of every back-end's handle area: the file and the counters
 * of its instance. */
typedef struct AIOMgrFileHandle {
   FileIOHandle fd;
   AIOMgrStats *stats;
} AIOMgrFileHandle;

extern const AIOMgrOps aioMgrSimpleOps;
extern const AIOMgrOps aioMgrUnbufOps;
extern const AIOMgrOps aioMgrUnbufSANOps;

/* Shared by the back-ends; the handle's area starts with an
 * AIOMgrFileHandle. */
AIOMgrResult AIOMgrFileOpen(AIOMgrInstance *instance, AIOMgrHandle *handle,
                            AIOMgrStats *stats, const char *path,
                            uint32 flags, FileIOOpenAction action);
void AIOMgrFileClose(AIOMgrHandle *handle);
AIOMgrResult AIOMgrFileIoctl(AIOMgrHandle *handle, unsigned long request,
                             void *argument, void *clientData,
                             AIOMgrCallback callback, void *callbackData);
AIOMgrResult AIOMgrFileGetSize(AIOMgrHandle *handle, uint64 *size);
AIOMgrResult AIOMgrFileSetSize(AIOMgrHandle *handle, uint64 size);
AIOMgrResult AIOMgrFileSync(AIOMgrHandle *handle);
/* Logs the statistics line with the back-end's prefix when anything was
 * opened. */
void AIOMgrLogStats(const char *prefix, const AIOMgrStats *stats);
/* Hands the outcome to the callback (returning AIOMGR_ASYNC), or returns
 * it when there is none. */
AIOMgrResult AIOMgrComplete(AIOMgrResult result, uint64 bytesDone,
                            void *clientData, AIOMgrCallback callback,
                            void *callbackData);

/*
 * AIOMgrTransferAt --
 *    FileIO_TransferAt, a whole one-entry transfer done in place: the
 *    system call then sits under the back-end's own frame alone (each
 *    frame under it costs a mispredicted return after the call). What
 *    the call leaves undone goes on in FileIO_TransferAt, with the same
 *    outcome as there; errno is the call's.
 */
static inline __attribute__((always_inline)) FileIOResult
AIOMgrTransferAt(FileIOHandle *fd, const struct iovec *entries, int count,
                 uint64 offset, size_t length, Bool isWrite, size_t *actual)
{
   if (count != 1 || entries[0].iov_len != length || length == 0) {
      return FileIO_TransferAt(fd, entries, count, offset, length, isWrite,
                               actual);
   }
   ssize_t n = isWrite ? pwrite(fd->posix, entries[0].iov_base, length,
                                (off_t)offset)
                       : pread(fd->posix, entries[0].iov_base, length,
                               (off_t)offset);
   if (n == (ssize_t)length) {
      *actual = length;
      return FILEIO_SUCCESS;
   }
   if (n > 0) {
      struct iovec rest = {(char *)entries[0].iov_base + n, length - (size_t)n};
      size_t more = 0;
      FileIOResult fr = FileIO_TransferAt(fd, &rest, 1, offset + (uint64)n,
                                          rest.iov_len, isWrite, &more);
      *actual = (size_t)n + more;
      return fr;
   }
   *actual = 0;
   return n == 0 && !isWrite ? FILEIO_READ_ERROR_EOF : FILEIO_ERROR;
}

/* Adds a back-end (at the head of the list, so it is found before an
 * older one of the same name) once its init answers TRUE. AIOMgr_Init
 * registers the built-in ones; others (the recording back-end of tests)
 * after it. AIOMgr_Exit drops them all. */
void AIOMgrRegister(const AIOMgrOps *ops);

/* For tests: the head of the instance list (NULL before init). */
AIOMgrInstance *AIOMgrFirstInstance(void);

#endif
