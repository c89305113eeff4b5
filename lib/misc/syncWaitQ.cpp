/* syncWaitQ.cpp --
 *    Wait queues on descriptors: a pipe per generation (anonymous) or a
 *    FIFO per generation (named, across processes).
 */
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "log.h"
#include "syncWaitQ.h"
#include "vm_assert.h"

namespace {

/* Room for the prefix, the dot, 16 hex digits and the NUL. */
const size_t FIFO_NAME_SIZE = SYNCWAITQ_PREFIX_SIZE + 18;

/*
 * CheckExhaustion --
 *    err: errno of a failed pipe, open or dup. Running out of descriptors
 *    is fatal; any other error is left to the caller.
 */
void
CheckExhaustion(int err)
{
   if (err == ENFILE) {
      Panic("SyncWaitQ: The system limit on the total number of open files "
            "has been reached.\n");
   }
   if (err == EMFILE) {
      Panic("SyncWaitQ: Too many file descriptors are in use by the "
            "process.\n");
   }
}

inline uint64
PackFds(int readFd, int writeFd)
{
   return (uint64)(uint32)readFd | ((uint64)(uint32)writeFd << 32);
}

inline int
ReadEnd(uint64 fds)
{
   return (int)(int32)(uint32)fds;
}

inline int
WriteEnd(uint64 fds)
{
   return (int)(int32)(uint32)(fds >> 32);
}

inline bool
IsNamed(const SyncWaitQ *queue)
{
   return queue->pathName[0] != '\0';
}

/*
 * FifoName --
 *    queue, generation, name (FIFO_NAME_SIZE bytes). Writes the FIFO path
 *    of that generation: generation 0 has no digits after the dot.
 */
void
FifoName(const SyncWaitQ *queue, uint64 generation, char *name)
{
   snprintf(name, FIFO_NAME_SIZE, "%s.%." PRIx64, queue->pathName, generation);
}

/*
 * IsOwnFifo --
 *    fd: an open descriptor. TRUE when it is a FIFO owned by the effective
 *    user; anything else in a shared prefix directory may have been
 *    planted there.
 */
bool
IsOwnFifo(int fd)
{
   struct stat st;
   return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == geteuid();
}

/*
 * MakePipe --
 *    fds: out, read end then write end. Both ends are non-blocking.
 *    Returns 0, or the errno of the failing call (both ends closed).
 */
int
MakePipe(int fds[2])
{
   if (pipe(fds) != 0) {
      int err = errno;
      CheckExhaustion(err);
      return err;
   }
   if (fcntl(fds[0], F_SETFL, O_NONBLOCK) < 0 ||
       fcntl(fds[1], F_SETFL, O_NONBLOCK) < 0) {
      int err = errno;
      close(fds[0]);
      close(fds[1]);
      return err;
   }
   return 0;
}

/*
 * ReadablePipe --
 *    Returns the read end of a fresh pipe that already holds one byte, for
 *    a waiter whose wake-up came while it registered; -1 on failure.
 */
int
ReadablePipe(void)
{
   int fds[2];
   if (MakePipe(fds) != 0) {
      return -1;
   }
   if (write(fds[1], "X", 1) != 1) {
      close(fds[0]);
      close(fds[1]);
      return -1;
   }
   close(fds[1]);
   return fds[0];
}

/*
 * OpenFifoReader --
 *    name: FIFO path. Makes the FIFO (an existing one is fine) and opens it
 *    for reading without blocking. Returns the descriptor or -1.
 */
int
OpenFifoReader(const char *name)
{
   if (mkfifo(name, 0600) != 0 && errno != EEXIST) {
      return -1;
   }
   int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
   if (fd < 0) {
      CheckExhaustion(errno);
      return -1;
   }
   if (!IsOwnFifo(fd)) {
      close(fd);
      return -1;
   }
   return fd;
}

/*
 * WriteNoSigpipe --
 *    fd, byte. Writes one byte; a reader that went away gives EPIPE
 *    instead of killing the process with SIGPIPE.
 *    Returns write's result; *err gets its errno.
 */
ssize_t
WriteNoSigpipe(int fd, const char *byte, int *err)
{
   sigset_t pipeSet, oldSet, pending;
   sigemptyset(&pipeSet);
   sigaddset(&pipeSet, SIGPIPE);
   pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
   sigpending(&pending);
   bool wasPending = sigismember(&pending, SIGPIPE);

   ssize_t ret = write(fd, byte, 1);
   *err = errno;
   if (ret < 0 && *err == EPIPE && !wasPending) {
      struct timespec zero = {0, 0};
      while (sigtimedwait(&pipeSet, NULL, &zero) < 0 && errno == EINTR) {
      }
   }
   pthread_sigmask(SIG_SETMASK, &oldSet, NULL);
   return ret;
}

/*
 * SyncWaitQWakeupAnon --
 *    Swaps in a new pipe, advances the generation and writes a byte into
 *    the old pipe, whose read end every current waiter holds a duplicate
 *    of. Returns TRUE on success.
 */
Bool
SyncWaitQWakeupAnon(SyncWaitQ *queue)
{
   int fds[2];
   if (pipe(fds) != 0) {
      CheckExhaustion(errno);
      return FALSE;
   }
   if (fcntl(fds[0], F_SETFL, O_NONBLOCK) < 0 ||
       fcntl(fds[1], F_SETFL, O_NONBLOCK) < 0) {
      Warning("SyncWaitQWakeupAnon: fcntl failed, errno = %d\n", errno);
      close(fds[0]);
      close(fds[1]);
      return FALSE;
   }

   uint64 old = __atomic_exchange_n(&queue->fds, PackFds(fds[0], fds[1]),
                                    __ATOMIC_SEQ_CST);
   __atomic_fetch_add(&queue->generation, 1, __ATOMIC_SEQ_CST);

   ssize_t ret = write(WriteEnd(old), "X", 1);
   int err = errno;
   close(WriteEnd(old));
   close(ReadEnd(old));
   if (ret != 1) {
      Warning("SyncWaitQWakeupAnon: write failed, ret = %d, errno = %d\n",
              (int)ret, err);
      return FALSE;
   }
   return TRUE;
}

/*
 * SyncWaitQWakeUpNamed --
 *    Advances the generation and writes a byte into the old generation's
 *    FIFO, whose name goes at once. No FIFO or no reader means nobody was
 *    waiting. Returns TRUE on success.
 */
Bool
SyncWaitQWakeUpNamed(SyncWaitQ *queue)
{
   char name[FIFO_NAME_SIZE];
   uint64 g = __atomic_fetch_add(&queue->generation, 1, __ATOMIC_SEQ_CST);
   FifoName(queue, g, name);

   int fd = open(name, O_WRONLY | O_NONBLOCK | O_NOFOLLOW);
   int err = errno;
   unlink(name);
   if (fd < 0) {
      if (err == ENXIO || err == ENOENT) {
         return TRUE;
      }
      CheckExhaustion(err);
      Warning("SyncWaitQWakeUpNamed: open failed, errno = %d\n", err);
      return FALSE;
   }
   if (!IsOwnFifo(fd)) {
      close(fd);
      Warning("SyncWaitQWakeUpNamed: open failed, errno = %d\n", EPERM);
      return FALSE;
   }

   ssize_t ret = WriteNoSigpipe(fd, "X", &err);
   close(fd);
   if (ret == 1 || (ret < 0 && err == EPIPE)) {
      return TRUE;
   }
   Warning("SyncWaitQWakeUpNamed: write failed, ret = %d, errno = %d\n",
           (int)ret, err);
   return FALSE;
}

} // namespace


Bool
SyncWaitQ_Init(SyncWaitQ *queue, const char *pathName)
{
   memset(queue, 0, sizeof *queue);
   if (pathName == NULL) {
      int fds[2];
      if (MakePipe(fds) != 0) {
         return FALSE;
      }
      __atomic_store_n(&queue->fds, PackFds(fds[0], fds[1]), __ATOMIC_SEQ_CST);
   } else {
      size_t len = strlen(pathName);
      /* An empty prefix would mean an anonymous queue. */
      if (len == 0 || len >= sizeof queue->pathName) {
         return FALSE;
      }
      memcpy(queue->pathName, pathName, len + 1);
   }
   queue->initialized = TRUE;
   return TRUE;
}


void
SyncWaitQ_Destroy(SyncWaitQ *queue)
{
   if (!queue->initialized) {
      return;
   }
   if (IsNamed(queue)) {
      char name[FIFO_NAME_SIZE];
      FifoName(queue, __atomic_load_n(&queue->generation, __ATOMIC_SEQ_CST),
               name);
      unlink(name);
   } else {
      uint64 fds = __atomic_load_n(&queue->fds, __ATOMIC_SEQ_CST);
      close(ReadEnd(fds));
      close(WriteEnd(fds));
   }
   queue->initialized = FALSE;
}


int
SyncWaitQ_Add(SyncWaitQ *queue)
{
   if (!queue->initialized) {
      return -1;
   }
   __atomic_store_n(&queue->waiters, 1, __ATOMIC_SEQ_CST);
   uint64 g = __atomic_load_n(&queue->generation, __ATOMIC_SEQ_CST);

   char name[FIFO_NAME_SIZE];
   int fd;
   if (IsNamed(queue)) {
      FifoName(queue, g, name);
      fd = OpenFifoReader(name);
   } else {
      uint64 fds = __atomic_load_n(&queue->fds, __ATOMIC_SEQ_CST);
      fd = dup(ReadEnd(fds));
      if (fd < 0) {
         CheckExhaustion(errno);
      }
   }

   /*
    * A wake-up between reading g and getting fd may already have written
    * into (or closed) what fd refers to: hand out a descriptor that is
    * readable now instead.
    */
   if (__atomic_load_n(&queue->generation, __ATOMIC_SEQ_CST) != g) {
      if (fd >= 0) {
         close(fd);
         if (IsNamed(queue)) {
            unlink(name);
         }
      }
      return ReadablePipe();
   }
   if (fd < 0) {
      return -1;
   }
   /* A wake-up may have cleared the flag after our first store. */
   __atomic_store_n(&queue->waiters, 1, __ATOMIC_SEQ_CST);
   return fd;
}


Bool
SyncWaitQ_Remove(SyncWaitQ *queue, int fd)
{
   if (!queue->initialized) {
      return FALSE;
   }
   return close(fd) == 0;
}


Bool
SyncWaitQ_WakeUp(SyncWaitQ *queue)
{
   if (__atomic_load_n(&queue->waiters, __ATOMIC_SEQ_CST) == 0) {
      return TRUE;
   }
   __atomic_store_n(&queue->waiters, 0, __ATOMIC_SEQ_CST);
   return IsNamed(queue) ? SyncWaitQWakeUpNamed(queue)
                         : SyncWaitQWakeupAnon(queue);
}
