/* aioMgr.cpp --
 *    The I/O manager's front: back-end registration and lookup by name,
 *    the handle records, forwarding to the operations tables, the result
 *    words and their texts, and the FileIO-based pieces the back-ends
 *    share.
 */
#include <errno.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "aioMgrInt.h"
#include "err.h"
#include "log.h"
#include "msg.h"
#include "sysIds.h"
#include "vm_assert.h"

namespace {

/* Head of the registered back-ends, newest first. Built by AIOMgr_Init,
 * only read afterwards. */
AIOMgrInstance *aioMgrInstances;
// Set once the back-ends are registered and cleared by AIOMgr_Exit. Neither it nor the list is
// locked, so setup and teardown must not overlap other calls.
Bool aioMgrInitialized;

// These texts carry a message id in front. AIOMgr_MsgError returns them whole, while
// AIOMgr_ErrorText cuts the id off.
const char aioMgrSuccessText[] =
   MSGID(msg.aiomgr.success) "The command completed successfully";
const char aioMgrAsyncText[] =
   MSGID(msg.aiomgr.async) "Command completes asynchronously";
const char aioMgrInvalidText[] =
   MSGID(msg.aiomgr.invalid) "Invalid IO manager type";
const char aioMgrSectorText[] =
   MSGID(msg.aiomgr.sectorcheck) "Disk sector size check failed";
const char aioMgrEofText[] =
   MSGID(msg.aiomgr.endoffile) "Read beyond the end of file";
const char aioMgrUnknownText[] =
   MSGID(msg.aiomgr.unknown) "Invalid IO Manager error";

/* Records with a private area behind them keep that area aligned. */
size_t
RoundUp(size_t n)
{
   // With an alignment of 16, a size of 40 gives 55 / 16 * 16 = 48, and 48 stays 48.
   const size_t a = alignof(max_align_t);
   return (n + a - 1) / a * a;
}


/* The English text after a message id. */
const char *
StripId(const char *text)
{
   // The id ends at the first closing parenthesis. The result points into the same string, so
   // nothing is allocated, and a text without an id comes back unchanged.
   if (strncmp(text, MSG_MAGIC, MSG_MAGIC_LEN) == 0) {
      const char *close = strchr(text, ')');
      if (close != NULL) {
         return close + 1;
      }
   }
   return text;
}


// Names match without regard to case. As the list is newest first, the latest registration would
// win if two shared a name.
AIOMgrInstance *
Find(const char *name)
{
   for (AIOMgrInstance *i = aioMgrInstances; i != NULL; i = i->next) {
      if (i->initialized && strcasecmp(i->ops->name, name) == 0) {
         return i;
      }
   }
   return NULL;
}

} // namespace


/*
 * AIOMgrRegister --
 *    Asks the back-end for its sizes, makes its instance with a zeroed
 *    private area and keeps it (at the head of the list) when its init
 *    answers TRUE.
 */
void
AIOMgrRegister(const AIOMgrOps *ops)
{
   size_t instanceSize = 0;
   size_t handleSize = 0;
   size_t recordSize = RoundUp(sizeof(AIOMgrInstance));
   AIOMgrInstance *instance;

   ops->sizes(&instanceSize, &handleSize);
   // Record and private area share one block, so a single free releases both. calloc provides the
   // zeroed area.
   instance = (AIOMgrInstance *)calloc(1, recordSize + instanceSize);
   if (instance == NULL) {
      PANIC_MEM_FAILURE();
   }
   instance->size = recordSize + instanceSize;
   instance->ops = ops;
   instance->priv = (char *)instance + recordSize;
   instance->handlePrivSize = handleSize;

   // A refused instance is freed without its exit being called, so an init that answers FALSE must
   // already have released whatever it took.
   if (!ops->init(instance)) {
      free(instance);
      return;
   }
   instance->initialized = TRUE;
   instance->next = aioMgrInstances;
   aioMgrInstances = instance;
}


// Packs the errno into bits 8 to 23 above the kind: error 5 gives 0x500 combined with the errno
// kind. Zero maps to success, so callers reporting a failure must pass a nonzero value.
AIOMgrResult
AIOMgr_ResultFromErrno(int error)
{
   if (error == 0) {
      return AIOMGR_SUCCESS;
   }
   return (((AIOMgrResult)error & 0xFFFF) << 8) | AIOMGR_KIND_ERRNO;
}


// For FILEIO_ERROR the cause is read from errno, so this must be called before anything else can
// overwrite it. End of file has a kind of its own.
AIOMgrResult
AIOMgr_ResultFromFileIO(FileIOResult result)
{
   switch (result) {
   case FILEIO_SUCCESS:
      return AIOMGR_SUCCESS;
   case FILEIO_ERROR: {
      /* A generic failure that left no errno (an empty transfer list,
       * say) is still a failure. */
      int error = errno;
      return AIOMgr_ResultFromErrno(error != 0 ? error : EINVAL);
   }
   case FILEIO_READ_ERROR_EOF:
      return AIOMGR_KIND_EOF;
   default:
      // The low four bits of the code go into bits 4 to 7, so code 3 becomes 0x30 combined with
      // the FileIO kind.
      return (((AIOMgrResult)result & 0xF) << 4) | AIOMGR_KIND_FILEIO;
   }
}


const char *
AIOMgr_MsgError(AIOMgrResult result)
{
   switch (AIOMGR_KIND(result)) {
   case AIOMGR_KIND_SUCCESS:
      return aioMgrSuccessText;
   case AIOMGR_KIND_ASYNC:
      return aioMgrAsyncText;
   case AIOMGR_KIND_ERRNO:
      return Err_ErrnoText(AIOMGR_ERRNO(result));
   case AIOMGR_KIND_FILEIO:
      return FileIO_MsgError(AIOMGR_FILEIO(result));
   case AIOMGR_KIND_INVALID_TYPE:
      return aioMgrInvalidText;
   case AIOMGR_KIND_SECTOR_CHECK:
      return aioMgrSectorText;
   case AIOMGR_KIND_EOF:
      return aioMgrEofText;
   default:
      return aioMgrUnknownText;
   }
}


// Gives the text without a message id. Errno and FileIO results have their own plain texts, and
// the rest are the texts of AIOMgr_MsgError with the id stripped.
const char *
AIOMgr_ErrorText(AIOMgrResult result)
{
   switch (AIOMGR_KIND(result)) {
   case AIOMGR_KIND_ERRNO:
      return Err_ErrnoText(AIOMGR_ERRNO(result));
   case AIOMGR_KIND_FILEIO:
      return FileIO_ErrorText(AIOMGR_FILEIO(result));
   default:
      return StripId(AIOMgr_MsgError(result));
   }
}


Bool
AIOMgr_Init(void)
{
   if (aioMgrInitialized) {
      return TRUE;
   }
   // Each registration goes to the head, so the list runs in the reverse of this order. A back-end
   // whose init refuses is merely absent: this still returns TRUE, and opening by that name gives
   // the invalid-type result.
   AIOMgrRegister(&aioMgrSimpleOps);
   AIOMgrRegister(&aioMgrUnbufOps);
   AIOMgrRegister(&aioMgrUnbufSANOps);
   aioMgrInitialized = TRUE;
   return TRUE;
}


// Handles should be closed first: file handles keep a pointer to counters that may lie in the
// instances freed here. Afterwards AIOMgr_Init can register everything again.
void
AIOMgr_Exit(void)
{
   AIOMgrInstance *instance = aioMgrInstances;

   while (instance != NULL) {
      // The link is read before the record holding it is freed.
      AIOMgrInstance *next = instance->next;
      instance->ops->exit(instance);
      free(instance);
      instance = next;
   }
   aioMgrInstances = NULL;
   aioMgrInitialized = FALSE;
}


AIOMgrInstance *
AIOMgrFirstInstance(void)
{
   return aioMgrInstances;
}


// A NULL name selects "Simple". The caller's handle is written only on success, so after a failure
// it keeps its old value.
AIOMgrResult
AIOMgr_Open(AIOMgrHandle **handle, const char *path, uint32 flags,
            FileIOOpenAction action, const char *name)
{
   AIOMgrInstance *instance;
   AIOMgrHandle *h;
   AIOMgrResult result;
   size_t recordSize = RoundUp(sizeof(AIOMgrHandle));

   ASSERT_BUG(34742, path != NULL);
   if (name == NULL) {
      name = "Simple";
   }
   instance = Find(name);
   if (instance == NULL) {
      Warning("AIOMGR: AIOMgr (%s) not found\n", name);
      return AIOMGR_KIND_INVALID_TYPE;
   }

   // The handle is laid out like an instance, with the zeroed private area behind the rounded
   // record. Its size is the one the back-end gave at registration.
   h = (AIOMgrHandle *)calloc(1, recordSize + instance->handlePrivSize);
   if (h == NULL) {
      PANIC_MEM_FAILURE();
   }
   h->size = recordSize + instance->handlePrivSize;
   h->one = 1;
   h->ops = instance->ops;
   h->priv = (char *)h + recordSize;

   result = instance->ops->open(instance, h, path, flags, action);
   // Any result other than plain success counts as failure. The record is then freed without a
   // close call, so the back-end's open must undo its own partial work.
   if (result != AIOMGR_SUCCESS) {
      free(h);
      return result;
   }
   *handle = h;
   return AIOMGR_SUCCESS;
}


void
AIOMgr_Close(AIOMgrHandle *handle)
{
   if (handle == NULL) {
      return;
   }
   // The back-end closes first, because its private area lies in the block freed next.
   handle->ops->close(handle);
   free(handle);
}


AIOMgrResult
AIOMgr_Queue(AIOMgrHandle *handle, const struct iovec *entries, int count,
             Bool isWrite, uint64 offset, uint64 length, void *clientData,
             AIOMgrCallback callback, void *callbackData)
{
   return handle->ops->queue(handle, entries, count, isWrite, offset, length,
                             clientData, callback, callbackData);
}


AIOMgrResult
AIOMgr_Ioctl(AIOMgrHandle *handle, unsigned long request, void *argument,
             void *clientData, AIOMgrCallback callback, void *callbackData)
{
   return handle->ops->ioctl(handle, request, argument, clientData, callback,
                             callbackData);
}


// Without a callback the outcome comes back as the return value. With AIOMgrFileIoctl, a positive
// ioctl return value is then lost, since only a callback receives it.
AIOMgrResult
AIOMgr_IoctlSimple(AIOMgrHandle *handle, unsigned long request,
                   void *argument)
{
   return handle->ops->ioctl(handle, request, argument, NULL, NULL, NULL);
}


Bool
AIOMgr_Poll(AIOMgrHandle *handle, uint32 word1, uint32 word2)
{
   return handle->ops->poll(handle, word1, word2);
}


AIOMgrResult
AIOMgr_GetSize(AIOMgrHandle *handle, uint64 *size)
{
   return handle->ops->getSize(handle, size);
}


AIOMgrResult
AIOMgr_SetSize(AIOMgrHandle *handle, uint64 size)
{
   return handle->ops->setSize(handle, size);
}


AIOMgrResult
AIOMgr_Sync(AIOMgrHandle *handle)
{
   ASSERT_BUG(21986, handle != NULL);
   return handle->ops->sync(handle);
}


void
AIOMgr_SetFlag(AIOMgrHandle *handle, Bool flag)
{
   handle->ops->setFlag(handle, flag);
}


void
AIOMgr_Statistics(void)
{
   for (AIOMgrInstance *i = aioMgrInstances; i != NULL; i = i->next) {
      i->ops->statistics(i);
   }
}


/*
 * AIOMgrFileOpen --
 *    Points the handle at the instance's counters, counts the open (before
 *    its outcome is known) and opens the file.
 */
AIOMgrResult
AIOMgrFileOpen(AIOMgrInstance *, AIOMgrHandle *handle, AIOMgrStats *stats,
               const char *path, uint32 flags, FileIOOpenAction action)
{
   AIOMgrFileHandle *fh = (AIOMgrFileHandle *)handle->priv;
   FileIOResult fr;

   // The counters are attached before the open because AIOMgrFileIoctl later counts through this
   // pointer. Invalidating the descriptor gives it a defined state even if the open fails.
   fh->stats = stats;
   FileIO_Invalidate(&fh->fd);
   stats->opens++;
   fr = FileIO_Open(&fh->fd, path, flags, action);
   return AIOMgr_ResultFromFileIO(fr);
}


void
AIOMgrFileClose(AIOMgrHandle *handle)
{
   AIOMgrFileHandle *fh = (AIOMgrFileHandle *)handle->priv;

   FileIO_Close(&fh->fd);
}


// Ends a request that has already finished. Without a callback the result is returned and
// bytesDone is dropped. With one, the callback runs before this returns, and the return value is
// AIOMGR_ASYNC even for a failure, whose real result only the callback sees.
AIOMgrResult
AIOMgrComplete(AIOMgrResult result, uint64 bytesDone, void *clientData,
               AIOMgrCallback callback, void *callbackData)
{
   if (callback == NULL) {
      return result;
   }
   callback(callbackData, clientData, bytesDone, result);
   return AIOMGR_ASYNC;
}


/*
 * AIOMgrFileIoctl --
 *    The ioctl on the descriptor; a file opened for privileged ioctls gets
 *    root around the one call, and the effective id goes back to root or
 *    the real user afterwards.
 */
AIOMgrResult
AIOMgrFileIoctl(AIOMgrHandle *handle, unsigned long request, void *argument,
                void *clientData, AIOMgrCallback callback, void *callbackData)
{
   AIOMgrFileHandle *fh = (AIOMgrFileHandle *)handle->priv;
   AIOMgrResult result;
   int ret;
   int error;

   fh->stats->ioctls++;
   if (FileIO_GetFlags(&fh->fd) & FILEIO_OPEN_PRIVILEGED_IOCTL) {
      Bool wasRoot = geteuid() == 0;

      // Only the effective id changes; -1 leaves the real and saved ids alone.
      Sys_SetResUid((uid_t)-1, 0, (uid_t)-1);
      ret = ioctl(fh->fd.posix, request, argument);
      // errno is saved at once, as restoring the id may overwrite it.
      error = errno;
      Sys_SetResUid((uid_t)-1, wasRoot ? 0 : getuid(), (uid_t)-1);
   } else {
      ret = ioctl(fh->fd.posix, request, argument);
      error = errno;
   }
   // Only a negative return is a failure, and a missing errno becomes EINVAL so that it cannot
   // turn into success. A return of 4 gives success with 4 passed on as the byte count.
   result = ret < 0 ? AIOMgr_ResultFromErrno(error != 0 ? error : EINVAL)
                    : AIOMGR_SUCCESS;
   /* Requests such as the drive status answer in the return value. */
   return AIOMgrComplete(result, ret > 0 ? (uint64)ret : 0, clientData,
                         callback, callbackData);
}


AIOMgrResult
AIOMgrFileGetSize(AIOMgrHandle *handle, uint64 *size)
{
   AIOMgrFileHandle *fh = (AIOMgrFileHandle *)handle->priv;
   struct stat st;

   if (fstat(fh->fd.posix, &st) != 0) {
      return AIOMgr_ResultFromErrno(errno);
   }
   *size = (uint64)st.st_size;
   return AIOMGR_SUCCESS;
}


AIOMgrResult
AIOMgrFileSetSize(AIOMgrHandle *handle, uint64 size)
{
   AIOMgrFileHandle *fh = (AIOMgrFileHandle *)handle->priv;

   // off_t is signed, so a size of 2^63 or more would turn negative in the cast below. It is
   // refused with EINVAL instead.
   if (size > (uint64)INT64_MAX) {
      return AIOMgr_ResultFromErrno(EINVAL);
   }
   if (ftruncate(fh->fd.posix, (off_t)size) != 0) {
      return AIOMgr_ResultFromErrno(errno);
   }
   return AIOMGR_SUCCESS;
}


AIOMgrResult
AIOMgrFileSync(AIOMgrHandle *handle)
{
   AIOMgrFileHandle *fh = (AIOMgrFileHandle *)handle->priv;

   // Cleared first so that an errno left by an earlier call is not reported as the cause. A failed
   // sync that sets none is reported as EIO.
   errno = 0;
   if (FileIO_Sync(&fh->fd) != 0) {
      return AIOMgr_ResultFromErrno(errno != 0 ? errno : EIO);
   }
   return AIOMGR_SUCCESS;
}


void
AIOMgrLogStats(const char *prefix, const AIOMgrStats *stats)
{
   // An unused back-end logs nothing. Opens are counted before their outcome is known, so one with
   // only failed opens still gets a line.
   if (stats->opens == 0) {
      return;
   }
   Log("%s : stat o=%d r=%d w=%d i=%d br=%" PRId64 " bw=%" PRId64 "\n",
       prefix, (int)stats->opens, (int)stats->reads, (int)stats->writes,
       (int)stats->ioctls, (int64)stats->bytesRead,
       (int64)stats->bytesWritten);
}
