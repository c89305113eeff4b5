/* anvaraPoll.cpp --
 *    The API's default poll object: descriptor watches on the poll
 *    interface in the API's class set, no timers.
 */
#include <stdlib.h>
#include <string.h>

#include "anvara.h"
#include "pollGtk.h"
#include "vm_assert.h"
#include "vmdbPoll.h"

namespace {

VmdbPoll *
AddRef(VmdbPoll *poll)
{
   __atomic_add_fetch(&poll->refCount, 1, __ATOMIC_SEQ_CST);
   return poll;
}


void
Release(VmdbPoll *poll)
{
   if (__atomic_sub_fetch(&poll->refCount, 1, __ATOMIC_SEQ_CST) == 0) {
      memset(poll, 0, sizeof *poll);
      free(poll);
   }
}


/* Condition 1 read, 2 write; the watch stays until removed. */
PollFlags
FlagsOf(uint32 condition)
{
   PollFlags flags = POLL_FLAG_PERIODIC;
   if ((condition & VMDB_POLL_READ) != 0) {
      flags |= POLL_FLAG_READ;
   }
   if ((condition & VMDB_POLL_WRITE) != 0) {
      flags |= POLL_FLAG_WRITE;
   }
   return flags;
}


int
AddInput(VmdbPoll *, uint32 condition, VmdbPollFn fn, void *data, int fd)
{
   return Poll_AddCallback(POLL_CS_VMAPI, FlagsOf(condition), fn, data, POLL_DEVICE, fd);
}


void
RemoveInput(VmdbPoll *, uint32 condition, VmdbPollFn fn, void *data)
{
   Poll_RemoveCallback(POLL_CS_VMAPI, FlagsOf(condition), fn, data);
}

} // namespace


VmdbPoll *
AnvaraPoll_CreateDefault(void)
{
   VmdbPoll *poll = static_cast<VmdbPoll *>(calloc(1, sizeof(VmdbPoll)));
   if (poll == nullptr) {
      PANIC_MEM_FAILURE();
   }
   poll->AddRef = AddRef;
   poll->Release = Release;
   poll->AddInput = AddInput;
   poll->RemoveInput = RemoveInput;
   poll->refCount = 1;
   poll->watches.next = &poll->watches;
   return poll;
}
