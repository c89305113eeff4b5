/* vmdbCnxPipe.cpp --
 *    The connection pipe object: one pipe and one poll object, with
 *    flushing under a time-out and sends and receives that finish from
 *    poll callbacks while the connection goes on with other work.
 */
#include <stdlib.h>

#include "vmdbPipe.h"

namespace {

/* Watch conditions of the two directions. */
const uint32 kWriteCond = VMDB_POLL_WRITE;
const uint32 kReadCond = VMDB_POLL_READ;

/*
 * UpdateCallbacks --
 *    Drops the registrations whose operation has finished, as the pipe's
 *    state tells. -14 when the pipe is broken, else 0.
 */
int
UpdateCallbacks(VmdbCnxPipe *cp)
{
   // One snapshot of the state serves both directions. A direction that is ready has nothing left
   // to wait for, so its poll registration goes and its slot is free for the next SendAsync or
   // RecvAsync.
   uint32 state = cp->pipe->GetState(cp->pipe);
   int rc = 0;

   if (cp->writeFn != NULL && (state & VMDB_PIPE_WRITABLE)) {
      cp->poll->RemoveInput(cp->poll, kWriteCond, cp->writeFn, cp->writeData);
      cp->writeFn = NULL;
      cp->writeData = NULL;
   }
   // A broken pipe does not end the update early: the read registration below is still examined,
   // and the code is returned last.
   if (state & VMDB_PIPE_BROKEN) {
      rc = VMDB_E_PIPEBROKEN;
   }
   if (cp->readFn != NULL && (state & VMDB_PIPE_READABLE)) {
      cp->poll->RemoveInput(cp->poll, kReadCond, cp->readFn, cp->readData);
      cp->readFn = NULL;
      cp->readData = NULL;
   }
   return rc;
}

/* A wait's own failure comes first; else the callbacks' update. */
int
AfterWait(VmdbCnxPipe *cp, int rc)
{
   // The update runs even after a failed wait, so a registration whose operation has finished does
   // not stay behind in the poll object.
   int urc = UpdateCallbacks(cp);
   return rc < 0 ? rc : urc;
}

VmdbCnxPipe *
AddRef(VmdbCnxPipe *cp)
{
   cp->refCount++;
   return cp;
}

void
Release(VmdbCnxPipe *cp)
{
   // A count of 0, as VmdbPipe_Wrap leaves it, and a count of 1 both lead to destruction; only a
   // count of 2 or more is merely lowered.
   if (cp->refCount > 0 && --cp->refCount > 0) {
      return;
   }
   // Registrations still pending are removed while the poll object is held, since its reference is
   // given up just below.
   if (cp->writeFn != NULL) {
      cp->poll->RemoveInput(cp->poll, kWriteCond, cp->writeFn, cp->writeData);
   }
   if (cp->readFn != NULL) {
      cp->poll->RemoveInput(cp->poll, kReadCond, cp->readFn, cp->readData);
   }
   cp->pipe->Release(cp->pipe);
   cp->poll->Release(cp->poll);
   free(cp);
}

int
WriteStr(VmdbCnxPipe *cp, const char *str)
{
   int rc = cp->pipe->WriteStr(cp->pipe, str);
   if (rc == 0) {
      cp->unflushed = 1;
   }
   return rc;
}

int
ReadStr(VmdbCnxPipe *cp, char *dest, size_t size)
{
   return cp->pipe->ReadStr(cp->pipe, dest, size);
}

int
AllocReadStr(VmdbCnxPipe *cp, RelAllocator *allocator, char **out)
{
   return cp->pipe->AllocReadStr(cp->pipe, allocator, out);
}

// Starts the send and blocks until the pipe is writable or the time runs out; a wait is not tried
// when the send itself failed.
int
Flush(VmdbCnxPipe *cp, uint32 milliseconds)
{
   int rc = cp->pipe->Send(cp->pipe, 0);
   if (rc >= 0) {
      rc = cp->pipe->WaitTimeout(cp->pipe, VMDB_PIPE_WAIT_WRITE, milliseconds);
   }
   cp->unflushed = 0;
   return AfterWait(cp, rc);
}

int
WaitRead(VmdbCnxPipe *cp, uint32 milliseconds)
{
   int rc = cp->pipe->WaitTimeout(cp->pipe, VMDB_PIPE_WAIT_READ, milliseconds);
   return AfterWait(cp, rc);
}

// Returns 0 when everything went out at once, in which case fn is not registered, or 1 when fn was
// registered to continue the send. A second call while one is registered gets VMDB_E_INPROGRESS.
int
SendAsync(VmdbCnxPipe *cp, VmdbPollFn fn, void *data)
{
   if (fn == NULL) {
      return VMDB_E_INVALIDARG;
   }
   if (cp->writeFn != NULL) {
      return VMDB_E_INPROGRESS;
   }
   int rc = cp->pipe->Send(cp->pipe, 0);
   if (rc < 0) {
      return rc;
   }
   cp->unflushed = 0;
   if (cp->pipe->GetState(cp->pipe) & VMDB_PIPE_WRITABLE) {
      return 0;
   }
   rc = cp->poll->AddInput(cp->poll, kWriteCond, fn, data,
                           cp->pipe->GetFd(cp->pipe, TRUE));
   if (rc < 0) {
      return rc;
   }
   // The slot is filled only after AddInput succeeded, so writeFn being set means that a
   // registration exists to be removed.
   cp->writeFn = fn;
   cp->writeData = data;
   return 1;
}

// The receiving twin of SendAsync: 0 means a message can be read now, 1 that fn waits for the
// rest.
int
RecvAsync(VmdbCnxPipe *cp, VmdbPollFn fn, void *data)
{
   if (fn == NULL) {
      return VMDB_E_INVALIDARG;
   }
   if (cp->readFn != NULL) {
      return VMDB_E_INPROGRESS;
   }
   // Input is processed before registering, so a message that is already complete is reported at
   // once instead of being waited for.
   int rc = cp->pipe->Process(cp->pipe);
   if (rc < 0) {
      return rc;
   }
   rc = UpdateCallbacks(cp);
   if (rc < 0) {
      return rc;
   }
   if (cp->pipe->GetState(cp->pipe) & VMDB_PIPE_READABLE) {
      return 0;
   }
   rc = cp->poll->AddInput(cp->poll, kReadCond, fn, data,
                           cp->pipe->GetFd(cp->pipe, FALSE));
   if (rc < 0) {
      return rc;
   }
   cp->readFn = fn;
   cp->readData = data;
   return 1;
}

// Moves a registered operation on, direction 0 being the write and 1 the read: 0 when finished, 1
// when still pending. Once it has returned 0 the registration is gone, so asking again gives
// VMDB_E_BADSTATE until a new operation starts.
int
CheckAsync(VmdbCnxPipe *cp, int direction)
{
   if ((direction == 0 && cp->writeFn == NULL) ||
       (direction == 1 && cp->readFn == NULL) ||
       (direction != 0 && direction != 1)) {
      return VMDB_E_BADSTATE;
   }
   int rc = cp->pipe->Process(cp->pipe);
   if (rc < 0) {
      return rc;
   }
   uint32 state = cp->pipe->GetState(cp->pipe);
   rc = UpdateCallbacks(cp);
   if (rc < 0) {
      return rc;
   }
   if (direction == 1) {
      return (state & VMDB_PIPE_READABLE) ? 0 : 1;
   }
   return (state & VMDB_PIPE_WRITABLE) ? 0 : 1;
}

// Waits only for a send that SendAsync left pending. Text written since then is not sent here.
int
FlushWait(VmdbCnxPipe *cp, uint32 milliseconds)
{
   if (cp->writeFn == NULL) {
      return 0;
   }
   int rc = cp->pipe->WaitTimeout(cp->pipe, VMDB_PIPE_WAIT_WRITE, milliseconds);
   return AfterWait(cp, rc);
}

// Adds this object's own bits to the pipe's state: text written but not sent, and a registration
// in each direction.
uint32
GetState(VmdbCnxPipe *cp)
{
   uint32 state = cp->pipe->GetState(cp->pipe);
   if (cp->unflushed) {
      state |= VMDB_CNXPIPE_UNFLUSHED;
   }
   if (cp->readFn != NULL) {
      state |= VMDB_CNXPIPE_READ_CB;
   }
   if (cp->writeFn != NULL) {
      state |= VMDB_CNXPIPE_WRITE_CB;
   }
   return state;
}

} // namespace


// The result carries no reference yet: calloc leaves the count at 0, so an owner takes its own
// with AddRef. The pipe and the poll object are each referenced until Release.
VmdbCnxPipe *
VmdbPipe_Wrap(VmdbPipe *pipe, VmdbPoll *poll)
{
   VmdbCnxPipe *cp = static_cast<VmdbCnxPipe *>(calloc(1, sizeof *cp));
   if (cp == NULL) {
      return NULL;
   }
   cp->AddRef = AddRef;
   cp->Release = Release;
   cp->WriteStr = WriteStr;
   cp->ReadStr = ReadStr;
   cp->AllocReadStr = AllocReadStr;
   cp->Flush = Flush;
   cp->WaitRead = WaitRead;
   cp->SendAsync = SendAsync;
   cp->RecvAsync = RecvAsync;
   cp->CheckAsync = CheckAsync;
   cp->FlushWait = FlushWait;
   cp->GetState = GetState;
   cp->pipe = pipe->AddRef(pipe);
   cp->poll = poll->AddRef(poll);
   return cp;
}
