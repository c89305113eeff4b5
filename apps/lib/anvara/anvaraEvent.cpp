/* anvaraEvent.cpp --
 *    Wake-up events on a non-blocking pipe that holds one byte while the
 *    event is set, and the API's worker threads.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include "anvaraAsyncOp.h"
#include "commonState.h"
#include "vm_assert.h"
#include "vthread.h"

namespace {

// Stops at the first fcntl call that fails, which may leave a descriptor half changed; the caller
// then closes both ends. The close-on-exec flag keeps the pipe out of programs this process
// starts.
bool
MakeNonBlocking(int fd)
{
   int flags = fcntl(fd, F_GETFL);
   return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
          fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

} // namespace


Bool
AnvaraEvent_Init(AnvaraEvent *event)
{
   // Filled in before anything can fail, so that after a failed init AnvaraEvent_Destroy sees
   // initialised at 0 and does nothing.
   event->readFd = -1;
   event->writeFd = -1;
   event->set = 0;
   event->initialised = 0;
   int fds[2];
   if (pipe(fds) != 0) {
      return FALSE;
   }
   if (!MakeNonBlocking(fds[0]) || !MakeNonBlocking(fds[1])) {
      close(fds[0]);
      close(fds[1]);
      return FALSE;
   }
   event->readFd = fds[0];
   event->writeFd = fds[1];
   event->initialised = 1;
   return TRUE;
}


void
AnvaraEvent_Destroy(AnvaraEvent *event)
{
   if (!event->initialised) {
      return;
   }
   close(event->readFd);
   close(event->writeFd);
   event->readFd = -1;
   event->writeFd = -1;
   event->initialised = 0;
}


void
AnvaraEvent_Signal(AnvaraEvent *event)
{
   // Only the call that moves set from 0 to 1 writes, so a run of signals with no clear between
   // them adds one byte.
   if (__atomic_exchange_n(&event->set, 1, __ATOMIC_ACQ_REL) == 0) {
      ssize_t r = write(event->writeFd, "X", 1);
      (void)r;
   }
}


Bool
AnvaraEvent_Clear(AnvaraEvent *event)
{
   char byte;
   // The flag decides the result, not the byte. If Signal has set the flag but not yet written,
   // this read finds nothing, returns at once, and Clear still gives TRUE.
   ssize_t r = read(event->readFd, &byte, 1);
   (void)r;
   return __atomic_exchange_n(&event->set, 0, __ATOMIC_ACQ_REL) == 1;
}


int
AnvaraEvent_GetFd(const AnvaraEvent *event)
{
   return event->readFd;
}


void
AnvaraEvent_Wait(AnvaraEvent *event)
{
   // A byte that arrives after its flag was cleared costs one more pass: poll returns, Clear takes
   // the byte and gives FALSE, and the loop waits again.
   while (!AnvaraEvent_Clear(event)) {
      struct pollfd p = { event->readFd, POLLIN, 0 };
      if (poll(&p, 1, -1) < 0 && errno != EINTR) {
         /* Nothing else can wake us; do not spin. */
         usleep(10000);
      }
   }
}


/*
 * Threads.
 */

namespace {

void
ThreadMain(void *data)
{
   AnvaraThread *thread = static_cast<AnvaraThread *>(data);
   if (thread->moduleState != nullptr) {
      CommonState_Set(static_cast<CommonState *>(thread->moduleState));
   }
   thread->fn(thread);
}

} // namespace


AnvaraThread *
AnvaraThread_Create(AnvaraThreadFn fn, void *arg)
{
   // Zeroed memory gives stopRequest 0 and a null moduleState, which ThreadMain tests before it
   // sets any state.
   AnvaraThread *thread = static_cast<AnvaraThread *>(calloc(1, sizeof *thread));
   if (thread == nullptr) {
      PANIC_MEM_FAILURE();
   }
   thread->fn = fn;
   thread->arg = arg;
   if (!AnvaraAsyncOps_RunsInline()) {
      thread->moduleState = CommonState_Get();
   }
   thread->id = VThread_CreateThreadWithStack(ThreadMain, thread, VTHREAD_INVALID_ID,
                                              "anvaraWorker", ANVARA_WORKER_STACK_SIZE);
   if (thread->id == VTHREAD_INVALID_ID) {
      free(thread);
      return nullptr;
   }
   return thread;
}


void
AnvaraThread_Join(AnvaraThread *thread)
{
   if (thread == nullptr) {
      return;
   }
   // The thread's function can see this through AnvaraThread_StopRequested. The record is freed
   // only after the reap, because the running thread still uses it.
   __atomic_store_n(&thread->stopRequest, 1, __ATOMIC_RELEASE);
   VThread_ReapThread(thread->id);
   free(thread);
}


Bool
AnvaraThread_StopRequested(AnvaraThread *thread)
{
   return __atomic_load_n(&thread->stopRequest, __ATOMIC_ACQUIRE) != 0;
}
