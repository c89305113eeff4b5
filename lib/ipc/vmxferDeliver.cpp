/* vmxferDeliver.cpp --
 *    Message delivery: sending posts and calls, matching replies by
 *    sequence number, the incoming queue and when each received message
 *    may run, dispatching with the role and priority rules, waiting, and
 *    the base protocol check and version negotiation with a new peer.
 */
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include "hostinfo.h"
#include "ipcInt.h"
#include "ipcMessages.h"
#include "log.h"
#include "pollGtk.h"
#include "util.h"
#include "vm_assert.h"

/* The longest one wait turn blocks, so time-outs are noticed. */
#define VMXFER_POLL_TURN_US 50000

/* Roles whose messages get the full capability value, unless they are
 * this program's own role. */
#define VMXFER_TRUSTED_ROLES 0x2b0000u
// This bit is also part of the mask above, as 0x2b0000 & 0x20000 is 0x20000. VMXferHandleMessage
// therefore has to test it separately to withhold the full value.
#define VMXFER_UI_ROLE       0x20000u

// For code that cannot work without the table. Functions that may run before it exists or after it
// is freed call VMXferGetState and test for NULL.
static VMXferState *
XferState(void)
{
   VMXferState *state = VMXferGetState();
   ASSERT(state != NULL);
   return state;
}


// Numbers up to 127 mean the same in every version and pass unchanged, even before negotiation.
// Higher ones go through the peer's reverse table; -1 means there is no version row yet or the
// number lies beyond it. A wire number of 0 passes through, so callers still need a range check.
int32
VMXferTranslateIn(IPCThread *thread, uint32 wire)
{
   const IPCVersionRow *row = thread->versionRow;

   if (wire <= 127) {
      return (int32)wire;
   }
   if (row == NULL || wire >= (uint32)row->reverseLen) {
      return -1;
   }
   return row->reverse[wire];
}


// The reverse of VMXferTranslateIn. For numbers above 127 row must not be NULL, which VMXfer_Send
// ensures by waiting for negotiation first.
static int32
VMXferTranslateOut(const IPCVersionRow *row, int32 number)
{
   if (number <= 127) {
      return number;
   }
   return number < row->forwardLen ? row->forward[number] : -1;
}


/* ---- The incoming queue ---- */

static void
QueueAppend(VMXferState *xs, IPCPacket *packet)
{
   packet->next = NULL;
   if (xs->incomingTail != NULL) {
      xs->incomingTail->next = packet;
   } else {
      xs->incomingHead = packet;
   }
   xs->incomingTail = packet;
   // The count keeps a vanished thread from being disposed while a queued packet still points to
   // it. packet->thread must be set before this.
   packet->thread->incomingCount++;
}

/* Takes packet (whose predecessor is prev) out of the queue. */
static void
QueueUnlink(VMXferState *xs, IPCPacket *prev, IPCPacket *packet)
{
   // prev must be the direct predecessor, or NULL for the head; a wrong one would cut other
   // packets off. The packet then belongs to the caller.
   if (prev != NULL) {
      prev->next = packet->next;
   } else {
      xs->incomingHead = packet->next;
   }
   if (xs->incomingTail == packet) {
      xs->incomingTail = prev;
   }
   packet->next = NULL;
   packet->thread->incomingCount--;
}


void
VMXferFreeIncoming(void)
{
   VMXferState *xs = XferState();

   while (xs->incomingHead != NULL) {
      IPCPacket *p = xs->incomingHead;
      // Going through QueueUnlink keeps the tail and each thread's incomingCount correct as the
      // list shrinks.
      QueueUnlink(xs, NULL, p);
      IPCPacket_Free(p);
   }
}


void
VMXferDropThreadPackets(IPCThread *thread)
{
   VMXferState *xs = VMXferGetState();
   IPCPacket *prev = NULL;

   if (xs == NULL) {
      return;
   }
   for (IPCPacket *p = xs->incomingHead; p != NULL;) {
      // Read before the packet may be freed. prev moves on only past packets that stay: dropping A
      // from the queue A1, B1, A2 keeps B1 as head and tail.
      IPCPacket *next = p->next;

      if (p->thread == thread) {
         QueueUnlink(xs, prev, p);
         IPCPacket_Free(p);
      } else {
         prev = p;
      }
      p = next;
   }
}


// After this, the next VMXfer_Send without a destination looks up a thread by type again and does
// not compare against an old generation.
void
VMXferForgetDestinations(void)
{
   VMXferState *xs = VMXferGetState();

   if (xs == NULL) {
      return;
   }
   for (int32 i = 0; i < VMXFER_MAX_MESSAGES; i++) {
      xs->decls[i].rememberedDest = NULL;
      xs->decls[i].rememberedGeneration = 0;
   }
}


void
VMXferDumpMessage(const char *reason, IPCPacket *packet)
{
   IPCPacketHeader *h = &packet->header;
   uint64 ts;
   // The header's length is a claim by the peer and may exceed what the packet holds, so the dump
   // is limited to the capacity. The packet is not freed here.
   uint32 length = h->length <= packet->capacity ? h->length : packet->capacity;

   memcpy(&ts, h->timeStamp, sizeof ts);
   Warning("IPC Message(%s) from thread %s: msg %p magic=0x%x length=%d seq=%d type=%d%s "
           "pri=%d ts=0x%" PRIx64 "\n",
           reason, packet->thread != NULL ? packet->thread->name : "", (void *)packet,
           h->magic, (int)h->length, (int)h->seq, (int)h->number,
           (h->number & IPC_REPLY_BIT) ? " reply" : "", (int)h->priority, ts);
   IPCDumpInput(packet->thread, packet, IPC_HEADER_SIZE + (int)length);
   Util_Backtrace(0);
}


/* ---- Dispatch ---- */

/* Disconnects a peer that broke the protocol, once. */
static void
DisconnectPeer(IPCThread *thread)
{
   // Several checks can fail for one peer; the vanished flag stops a second disconnect.
   if (thread != NULL && !thread->vanished) {
      IPC_DisconnectThread(thread);
   }
}

// Tests the same four pointers as VMXferCallHandler. Asking beforehand turns a missing handler
// into a disconnect of the sender, where VMXferCallHandler would treat it as a fault of this
// process.
static Bool
HasHandler(const VMXferMsgDecl *d)
{
   return d->handler != NULL || d->handlerInt32 != NULL || d->handlerDouble != NULL ||
          d->handlerInt64 != NULL;
}


/*
 * VMXferHandleMessage --
 *    Runs a received request: the role check, the unsafe-call rules,
 *    decoding, the handler, and the reply. A peer that breaks a rule is
 *    disconnected. Frees the request.
 */
static void
VMXferHandleMessage(IPCPacket *packet)
{
   // The packet must already be out of the queue, and its number must have passed the range check,
   // because d is used without a test. VMXferReceiveMessage and VMXferProcessQueue see to both.
   IPCState *ipc = IPCGetState();
   VMXferState *xs = XferState();
   IPCThread *sender = packet->thread;
   IPCThread *own = ipc->myThread;
   int32 number = VMXferTranslateIn(sender, packet->header.number & IPC_NUMBER_MASK);
   VMXferMsgDecl *d = VMXferGetDecl(number);
   // The old values are saved because dispatches nest: a handler may call VMXfer_Send, which polls
   // and can run another request inside this one.
   int32 savedLogical = own != NULL ? own->logicalId : 0;
   int32 savedSafeCall = xs->currentSafeCall;
   IPCThread *savedSender = ipc->currentSender;
   int32 savedCaps = ipc->callerCapabilities;
   int32 ownLogical = savedLogical;
   int32 ownPriority = own != NULL ? own->priority : -1;
   const char *name = d->name != NULL ? d->name : "";
   // These two variables are registered as watches below. After the handler, NULL in one of them
   // means that thread is gone, while the plain sender and own pointers can no longer be relied
   // on.
   IPCThread *watched = sender;
   IPCThread *ownWatched = own;
   // Copied now, because the reply is built after the handler, when the packet itself may no
   // longer exist.
   IPCPacketHeader request = packet->header;
   Bool ok = TRUE;

   // The sender needs at least one role in common with the message. The test comes before any
   // state is changed, so this return has nothing to restore.
   if ((d->roleMask & sender->roleMask) == 0) {
      Warning("(%s) Illegal message from %s: '%s' (threadRoleSet 0x%x msgRoleSet 0x%x)\n",
              IPCMyName(), sender->name, name, sender->roleMask, d->roleMask);
      DisconnectPeer(sender);
      IPCPacket_Free(packet);
      return;
   }

   ipc->currentSender = sender;
   IPC_PushWatch(&watched);
   IPC_PushWatch(&ownWatched);
   // A sender with role 0x10000 gets 7; one with 0x30000 also has the UI bit and keeps its own
   // capabilities.
   ipc->callerCapabilities = ((sender->roleMask & VMXFER_TRUSTED_ROLES) != 0 &&
                              (sender->roleMask & VMXFER_UI_ROLE) == 0)
                                ? 7
                                : sender->capabilities;

   if (d->kind == VMXFER_UNSAFE_CALL) {
      int16 callerPriority = packet->header.priority;

      // While this process is waiting inside other work, an unsafe call is accepted only from the
      // thread whose id it has taken on, so a caller may call back into the work it asked for.
      if (xs->nestingLevel > 0 && sender->id != ownLogical) {
         Warning("Attempt to handle unsafe call to %s while not in ground state "
                 "(logical %d, real %d)\n",
                 name, ownLogical, own != NULL ? own->id : 0);
         // The call is refused, but control continues to the common end so that the watches and
         // saved values are undone.
         ok = FALSE;
      } else if (callerPriority <= ownPriority && sender->id != ownLogical) {
         Warning("Unsafe call (%s) from lower priority process (my priority %d, "
                 "caller priority %d)\n",
                 name, ownPriority, (int)callerPriority);
         ok = FALSE;
      } else if (own != NULL) {
         // Takes on the caller's id while the handler runs; the old id is put back at the end.
         own->logicalId = sender->id;
      }
   } else if (d->kind == VMXFER_SAFE_CALL) {
      // While this is set, VMXfer_Send panics on any attempt to send an unsafe call.
      xs->currentSafeCall = number;
   }

   if (!ok) {
      DisconnectPeer(sender);
   } else {
      uintptr_t words[VMXFER_MAX_WORDS] = {0};
      VMXferScratch scratch = {NULL, 0, 0};
      int count = 0;

      // The decoded words may point into the packet's payload, so the packet has to stay until the
      // handler has returned.
      if (!VMXferUnmarshal(d->inSig, packet->payload, packet->header.length, words, &count,
                           &scratch)) {
         VMXferDumpMessage("Invalid message", packet);
         Warning("Could not unmarshall message (number %d) -- disconnecting thread %s.\n",
                 number, sender->name);
         DisconnectPeer(sender);
      } else if (!HasHandler(d)) {
         /* A message this process does not serve is the peer's mistake. */
         Warning("NOT_REACHED: Message #%d (%s)\n", number, name);
         DisconnectPeer(sender);
      } else {
         IPCPacket *reply;

         if (own != NULL) {
            // The next field is free because the packet has left the queue. It links the requests
            // being handled on the own thread, innermost first.
            packet->next = own->dispatchStack;
            own->dispatchStack = packet;
         }
         reply = VMXferCallHandler(number, words, count);
         if (own != NULL) {
            if (ownWatched != NULL) {
               own->dispatchStack = packet->next;
               packet->next = NULL;
            } else {
               packet = NULL;   /* freed with the own thread */
            }
         }
         // NULL means the message has no outputs and the sender expects no answer.
         if (reply != NULL) {
            if (watched == NULL) {
               Warning("%s:%d thread disconnected during call of %s\n", __FILE__, __LINE__,
                       name);
               IPCPacket_Free(reply);
            } else {
               uint32 length = reply->header.length;

               // Copying the request's header gives the reply the sequence number and wire number
               // the caller is waiting for, so no outgoing translation is needed. The copy also
               // overwrites the payload length, which is why that was saved first and is put back
               // below.
               reply->header = request;
               reply->header.magic = IPC_PACKET_MAGIC;
               reply->header.number |= IPC_REPLY_BIT;
               reply->header.length = length;
               reply->thread = watched;
               IPCQueuePacket(reply);
            }
         }
      }
      VMXferScratchFree(&scratch);
   }

   if (ownWatched != NULL) {
      ownWatched->logicalId = savedLogical;
   }
   // The handler may have ended or reset the transfer layer, in which case xs is freed and must
   // not be written to.
   if (VMXferGetState() == xs) {
      xs->currentSafeCall = savedSafeCall;
   }
   ipc->currentSender = savedSender;
   ipc->callerCapabilities = savedCaps;
   // One pop for each of the two watches pushed above; they point at locals of this function and
   // must not outlive it.
   IPC_PopWatch();
   IPC_PopWatch();
   IPCPacket_Free(packet);
}


// Takes over the packet: on each path it is freed, queued or handed to VMXferHandleMessage. The
// caller must not use it afterwards.
void
VMXferReceiveMessage(IPCPacket *packet)
{
   VMXferState *xs = XferState();
   IPCThread *thread = packet->thread;
   uint32 wire = packet->header.number & IPC_NUMBER_MASK;
   int32 number = (int32)wire;

   if (packet->header.magic != IPC_PACKET_MAGIC) {
      VMXferDumpMessage("Bug 5900", packet);
      Warning("IPC Magic number does not match -- disconnecting thread %s.\n", thread->name);
      DisconnectPeer(thread);
      IPCPacket_Free(packet);
      return;
   }
   if (wire > 127) {
      // Without a version row the number cannot be translated, so the packet waits.
      // VMXferProcessQueue passes over it until negotiation has set the row.
      if (thread->versionRow == NULL) {
         Log("VMXfer_ReceiveMessage (%s): Early message %s%d for thread %s (%d)\n",
             IPCMyName(), "", (int)wire, thread->name, (int)thread->typeMask);
         QueueAppend(xs, packet);
         return;
      }
      number = VMXferTranslateIn(thread, wire);
      // This only reports the failure; the range test below catches the same number and
      // disconnects the peer.
      if (number < 1) {
         Warning("VMXferReceiveMessage: Message type translation failed for message %d (%d).\n",
                 number, (int)wire);
      }
   }
   if (number < 1 || number >= VMXFER_MAX_MESSAGES) {
      VMXferDumpMessage("Bug 5205", packet);
      Warning("Message number %d is out of the range of valid messages -- disconnecting "
              "thread %s.\n",
              number, thread->name);
      DisconnectPeer(thread);
      IPCPacket_Free(packet);
      return;
   }
   // Replies are not dispatched. They stay queued until the waiting VMXfer_Send finds the one with
   // its sequence number.
   if (packet->header.number & IPC_REPLY_BIT) {
      QueueAppend(xs, packet);
      return;
   }
   // A safe call runs at once, even while this process waits for a reply of its own, so its caller
   // does not have to wait for that to finish.
   if (xs->decls[number].kind == VMXFER_SAFE_CALL) {
      VMXferHandleMessage(packet);
      return;
   }
   QueueAppend(xs, packet);
   // At level 0 the request can run straight away. Inside a wait it stays queued until a later
   // pass finds the level back at 0.
   if (xs->nestingLevel < 1) {
      VMXferProcessQueue();
   }
}


static Bool
InFilter(const VMXferState *xs, IPCThread *thread)
{
   for (int i = 0; i < xs->listedCount; i++) {
      if (xs->listed[i] == thread) {
         return TRUE;
      }
   }
   return FALSE;
}


// Runs whatever the nesting level and the filter allow, then disposes of vanished threads that
// nothing refers to. The result is TRUE only if a handler dispatch took place; dropped packets do
// not count, and VMXfer_Poll uses that to decide whether to block.
Bool
VMXferProcessQueue(void)
{
   VMXferState *xs = VMXferGetState();
   IPCState *ipc = IPCGetState();
   Bool dispatched = FALSE;
   Bool again = TRUE;

   if (xs == NULL || ipc == NULL) {
      return FALSE;
   }
   // Vanished threads need a pass even when no packets are queued, or they would not be disposed.
   if (xs->incomingHead == NULL && ipc->vanishedCount == 0) {
      return FALSE;
   }

   while (again) {
      IPCPacket *prev = NULL;

      // Each removal restarts the scan from the head. A handler may poll and change the queue,
      // after which p and prev could point at freed packets.
      again = FALSE;
      for (IPCPacket *p = xs->incomingHead; p != NULL; prev = p, p = p->next) {
         IPCThread *t = p->thread;
         Bool reply = (p->header.number & IPC_REPLY_BIT) != 0;
         uint32 wire = p->header.number & IPC_NUMBER_MASK;
         int32 number;
         int32 kind;

         // A reply from a vanished thread is kept while busyCount shows a sender still inside
         // VMXfer_Send, which may yet collect it.
         if (t->vanished && !(reply && t->busyCount > 0)) {
            /* Nobody will take it: let the thread be disposed. */
            QueueUnlink(xs, prev, p);
            IPCPacket_Free(p);
            again = TRUE;
            break;
         }
         // Low-numbered requests are held back here too. Until a peer has a version row, its only
         // requests that run are safe calls dispatched directly by VMXferReceiveMessage.
         if (reply || t->versionRow == NULL) {
            continue;
         }
         number = VMXferTranslateIn(t, wire);
         // A packet queued before negotiation gets its range check only now, when its number can
         // be translated.
         if (number < 1 || number >= VMXFER_MAX_MESSAGES) {
            Warning("VMXferProcessQueue: Message type translation failed for message %d (%d).\n",
                    number, (int)wire);
            QueueUnlink(xs, prev, p);
            IPCPacket_Free(p);
            DisconnectPeer(t);
            again = TRUE;
            break;
         }
         kind = xs->decls[number].kind;
         if (kind == 0) {
            continue;   /* undeclared: never dispatched */
         }
         // Safe calls pass at any level and ignore the filter. Other kinds need level 0 and, if a
         // list is set, a sender on it. A NULL list lets all senders through, whereas an empty
         // non-NULL list lets none.
         if ((xs->nestingLevel == 0 || kind == VMXFER_SAFE_CALL) &&
             (kind == VMXFER_SAFE_CALL || xs->listed == NULL || InFilter(xs, t))) {
            // Unlinked before the handler runs, so a nested pass cannot find the same packet and
            // run it twice.
            QueueUnlink(xs, prev, p);
            VMXferHandleMessage(p);
            dispatched = TRUE;
            again = TRUE;
            break;
         }
      }
      /* A handler may have ended the transfer layer. */
      if (VMXferGetState() != xs) {
         return dispatched;
      }
   }

   if (ipc->vanishedCount != 0) {
      for (int32 i = IPC_MAX_PEERS - 1; i >= 0; i--) {
         IPCThread *t = ipc->peers[i];

         // incomingCount covers packets that still point to the thread and busyCount covers sends
         // in progress. Disposing earlier would leave either with a dead pointer.
         if (t != NULL && t->inUse && t->vanished && !t->disposed && t->incomingCount == 0 &&
             t->busyCount == 0) {
            IPC_DisposeThread(t);
         }
      }
   }
   return dispatched;
}


/* ---- Waiting ---- */

void
VMXfer_Poll(Bool noNest)
{
   // One turn of waiting: a queue pass, and a block in the poll loop only if that pass dispatched
   // nothing. With noNest FALSE the level is raised for the turn, so from level 0 upward just safe
   // calls run. Callers loop around this and test their own condition.
   VMXferState *xs = XferState();

   ASSERT_BUG(12937, xs->noPollCounter <= 0);
   if (!noNest) {
      xs->nestingLevel++;
   }
   if (!VMXferProcessQueue()) {
      Poll_LoopTimeout(FALSE, NULL, POLL_CS_IPC, VMXFER_POLL_TURN_US);
   }
   // The level is lowered only in the state that was raised, since a callback may have freed or
   // replaced it.
   if (!noNest && VMXferGetState() == xs) {
      xs->nestingLevel--;
   }
}


// Runs one turn in which requests other than safe calls are taken just from the given threads. The
// filter matters when noNest is TRUE; otherwise the raised level already holds those requests
// back. The previous filter is restored, so calls may nest.
void
VMXfer_PollFrom(Bool noNest, int32 count, IPCThread **threads)
{
   VMXferState *xs = XferState();
   IPCThread **savedList = xs->listed;
   uint8 savedCount = xs->listedCount;
   IPCThread **copy;

   // The count is stored in a uint8, hence the limit of 255.
   ASSERT(count >= 0 && count <= 255);
   // At least one element is allocated, so a count of 0 still gives a non-NULL list. That means
   // "nobody", while NULL would mean "no filter".
   copy = (IPCThread **)malloc((count > 0 ? count : 1) * sizeof *copy);
   if (copy == NULL) {
      PANIC_MEM_FAILURE();
   }
   if (count > 0) {
      memcpy(copy, threads, count * sizeof *copy);
   }
   xs->listed = copy;
   xs->listedCount = (uint8)count;
   VMXfer_Poll(noNest);
   if (VMXferGetState() == xs) {
      xs->listed = savedList;
      xs->listedCount = savedCount;
   }
   free(copy);
}


// A counter and not a flag, so forbidding may nest. Each TRUE needs a matching FALSE before
// VMXfer_Poll passes its assertion again.
void
VMXfer_ForbidPoll(Bool forbid)
{
   XferState()->noPollCounter += forbid ? 1 : -1;
}


// Raises or lowers the level by hand, so calls must come in pairs. While it is raised, queued
// requests other than safe calls stay where they are.
void
VMXfer_EnterNested(Bool enter)
{
   XferState()->nestingLevel += enter ? 1 : -1;
}


/* ---- Sending ---- */

Bool
VMXfer_Send(int32 number, IPCThread *dest, ...)
{
   // The variable arguments are the inputs in signature order, followed by one address per output
   // word. A message without outputs returns TRUE once it is queued. One with outputs returns TRUE
   // after its reply has been decoded, and on FALSE the outputs are unchanged.
   IPCState *ipc = IPCGetState();
   VMXferState *xs = XferState();
   VMXferMsgDecl *d = VMXferGetDecl(number);
   uintptr_t words[VMXFER_MAX_WORDS] = {0};
   uintptr_t outs[VMXFER_MAX_WORDS] = {0};
   IPCThread *watched;
   IPCPacket *packet;
   IPCPacket *reply = NULL;
   int32 wire = number;
   uint32 seq;
   Bool ok = FALSE;
   int count = 0;
   va_list ap;

   ASSERT_BUG(5788, ipc != NULL && ipc->initialized);
   ASSERT(d != NULL && d->inSig != NULL);
   // Taken before anything can poll, so a send nested inside this one gets a different number and
   // the replies cannot be mixed up.
   seq = ipc->seqCounter++;

   if (dest != NULL) {
      // A destType of 0 accepts any thread; otherwise one shared type bit is enough.
      if (d->destType != 0 && (dest->typeMask & d->destType) == 0) {
         Warning("Thread %s (%d) msg %s (%d)\n", dest->name, (int)dest->typeMask, d->name,
                 (int)d->destType);
         ASSERT_BUG(5519, FALSE);
      }
   } else {
      if (ipc->mustSpecifyDestination) {
         Warning("Must specify destination thread for this module '%s'.\n", IPCMyName());
         ASSERT_BUG(6041, FALSE);
      }
      if (d->mustSpecifyDest) {
         Warning("Must specify destination thread for message '%s'.\n", d->name);
         PANIC();
      }
      ASSERT_BUG(5569, d->destType != 0);
      if (d->rememberedDest == NULL) {
         dest = IPC_FindThreadByType(d->destType);
         if (dest == NULL) {
            Warning("Cannot find a thread of type %d for msg '%s'\n", (int)d->destType,
                    d->name);
            ASSERT_BUG(5647, FALSE);
         }
         // The first send without a destination fixes the thread for later ones. The generation is
         // kept with it so that a freed and reused thread is noticed and not silently sent to.
         d->rememberedDest = dest;
         d->rememberedGeneration = dest->generation;
      } else {
         dest = d->rememberedDest;
         if (dest->generation != d->rememberedGeneration) {
            Warning("Previous thread which received implicit messages has been freed.\n");
            ASSERT_BUG(6041, FALSE);
         }
      }
   }

   watched = dest;
   IPC_PushWatch(&watched);
   // Keeps VMXferProcessQueue from disposing of the thread, and from dropping its replies, until
   // this send is finished.
   dest->busyCount++;

   va_start(ap, dest);
   VMXferCollectInputs(d->inSig, &ap, words, &count);
   // VMXferCollectInputs has moved ap past the inputs, so the output addresses are next.
   for (int32 i = 0; i < d->outWords; i++) {
      outs[i] = (uintptr_t)va_arg(ap, void *);
   }
   va_end(ap);
   packet = IPCPacket_Alloc(0);
   // The inputs are encoded before any polling, during which a handler could change the data they
   // point to.
   VMXferMarshal(d->inSig, &packet, words, &count);

   if (dest == ipc->myThread) {
      NOT_IMPLEMENTED_BUG(8797);
   }
   if (d->kind == VMXFER_UNSAFE_CALL && xs->currentSafeCall != 0) {
      const char *safeName = VMXfer_GetName(xs->currentSafeCall);
      Panic("VMXFER: Attempt to send message %s while processing safe call %s\n", d->name,
            safeName != NULL ? safeName : "");
   }

   if (number > 127) {
      if (dest->versionRow == NULL) {
         VmTimeType start = Hostinfo_GetMonotonicTimeUS();

         Log("VMxfer: Waiting for version negotiation...\n");
         // Each turn may run safe calls, among them the one that sets the version row, and may
         // also lose the thread. That is why watched is tested again after each poll.
         while (watched != NULL && !watched->vanished && watched->versionRow == NULL) {
            VMXfer_Poll(FALSE);
            // Tested before the time-out, so that negotiation completing in the last turn is not
            // taken for a failure.
            if (watched == NULL || watched->vanished || watched->versionRow != NULL) {
               break;
            }
            // A negotiationTimeout of 0 or less waits without limit.
            if (ipc->negotiationTimeout > 0 &&
                (int64)(Hostinfo_GetMonotonicTimeUS() - start) >= ipc->negotiationTimeout) {
               Warning("IPC: Version negotiation timeout (%s), disconnecting thread %s.\n",
                       d->name, watched->name);
               IPC_DisconnectThread(watched);
               break;
            }
         }
         if (watched == NULL || watched->vanished || watched->versionRow == NULL) {
            IPCPacket_Free(packet);
            goto done;
         }
         Log("VMxfer: done.\n");
      }
      wire = VMXferTranslateOut(dest->versionRow, number);
      if (wire < 1) {
         Warning("VMxfer: ipc version mismatch %d %d\n", number, wire);
      }
   }

   packet->header.magic = IPC_PACKET_MAGIC;
   packet->header.number = (uint16)((uint32)wire & IPC_NUMBER_MASK);
   packet->header.seq = seq;
   // The receiver compares this with its own priority when the message is an unsafe call. It is -1
   // when this process has no thread of its own.
   packet->header.priority = (int16)(ipc->myThread != NULL ? ipc->myThread->priority : -1);
   memset(packet->header.timeStamp, 0, sizeof packet->header.timeStamp);
   packet->thread = dest;
   // From here on the packet is not touched again, whether queueing succeeds or not.
   if (!IPCQueuePacket(packet)) {
      goto done;
   }
   // A post ends here: TRUE says that it was queued, not that the peer has handled it.
   if (d->outSig == NULL) {
      ok = TRUE;
      goto done;
   }

   {
      VmTimeType start = Hostinfo_GetMonotonicTimeUS();

      for (;;) {
         IPCPacket *prev = NULL;

         // The raised level means only safe calls are served while waiting; other requests stay
         // queued until the wait is over.
         VMXfer_Poll(FALSE);
         // Fetched again, because a callback during the poll may have reset the transfer layer and
         // freed the old state.
         xs = XferState();
         if (watched != NULL) {
            for (IPCPacket *p = xs->incomingHead; p != NULL; prev = p, p = p->next) {
               // The thread is compared as well as the number, so a reply from another peer that
               // carries the same sequence number is not accepted.
               if ((p->header.number & IPC_REPLY_BIT) && p->header.seq == seq &&
                   p->thread == watched) {
                  QueueUnlink(xs, prev, p);
                  reply = p;
                  break;
               }
            }
         }
         // A reply found above is used even if the peer vanished in the same turn.
         if (reply != NULL || watched == NULL || watched->vanished) {
            break;
         }
         // Tested once per turn, so a call can overrun its limit by about the length of one turn.
         // A value of 0 or less means no limit.
         if (watched->callTimeout > 0 &&
             (int64)(Hostinfo_GetMonotonicTimeUS() - start) >= watched->callTimeout) {
            Warning("IPC: Call timeout, disconnecting thread %s.\n", watched->name);
            IPC_DisconnectThread(watched);
            break;
         }
      }
   }
   if (reply != NULL) {
      VMXferScratch scratch = {NULL, 0, 0};
      int n = 0;

      // Writes through the caller's output addresses in outs. Strings, arrays and blocks arrive as
      // separate allocations that stay with the caller after the scratch and the reply are freed.
      if (VMXferUnmarshal(d->outSig, reply->payload, reply->header.length, outs, &n,
                          &scratch)) {
         ok = TRUE;
      } else {
         VMXferDumpMessage("Invalid reply", reply);
         Warning("Could not unmarshall message reply (number %d) -- disconnecting thread %s.\n",
                 (int)(int16)reply->header.number, watched->name);
         // watched cannot be NULL here: a reply is only looked for while it is set, and nothing
         // has polled since.
         DisconnectPeer(watched);
      }
      VMXferScratchFree(&scratch);
      IPCPacket_Free(reply);
   }

done:
   // Uses watched and not dest, because the thread may have gone during a poll. Once the count is
   // back to 0, a later queue pass may dispose of a vanished thread.
   if (watched != NULL) {
      watched->busyCount--;
   }
   IPC_PopWatch();
   return ok;
}


/* ---- Base protocol and version negotiation ---- */

Bool
IPC_CheckInitial(IPCThread *peer)
{
   IPCThread *watched = peer;
   int32 minor = 0;
   int32 major = 0;

   IPC_PushWatch(&watched);
   // The result is not needed. A failed send leaves 0.0, which the version test refuses, and a
   // lost thread shows in watched.
   VMXfer_Send(IPCMSG_IPC_InitialMessage, peer, &minor, &major);
   IPC_PopWatch();
   if (watched == NULL || watched->vanished) {
      Warning("IPC_CheckInitial: IPC protocol version negotiation failed because thread "
              "disconnected.\n");
      return FALSE;
   }
   // Versions 2.0 and 2.1 are accepted; 2.2 or 3.0 would be refused.
   if (major == 2 && (minor == 0 || minor == 1)) {
      return TRUE;
   }
   Warning("IPC version negotiation version mismatch: %s: %d.%d, %s: %d.%d\n", IPCMyName(), 2,
           1, peer->name, major, minor);
   return FALSE;
}


// Offers the table rows in order, up to the one with major 0, and stops at the first the peer
// accepts, so earlier rows are preferred. When every row is refused, major and minor report the
// peer's last answer; after a disconnect they are 0.
Bool
IPC_VersionNegotiateThread(IPCThread *peer, const char *interfaceName, int32 *major,
                           int32 *minor)
{
   IPCThread *watched = peer;
   int32 peerMajor = 0;
   int32 peerMinor = 0;

   IPC_PushWatch(&watched);
   for (const IPCVersionRow *row = IPCVersionTable(); row->major != 0; row++) {
      int32 third = 0;
      char accepted = 0;

      VMXfer_Send(IPCMSG_IPC_QueryInterface, peer, interfaceName, row->major, row->minor,
                  &peerMajor, &peerMinor, &third, &accepted);
      // Tested before accepted is read and before peer is used again, because the thread may have
      // gone during the call.
      if (watched == NULL || watched->vanished) {
         IPC_PopWatch();
         Warning("IPC_VersionNegotiateThread: IPC version negotiation failed because thread "
                 "disconnected.\n");
         *major = 0;
         *minor = 0;
         return FALSE;
      }
      if (accepted) {
         IPC_PopWatch();
         // From now on numbers above 127 can be translated for this peer, and its early messages
         // can leave the queue.
         peer->versionRow = row;
         *major = peerMajor;
         *minor = peerMinor;
         return TRUE;
      }
   }
   IPC_PopWatch();
   *major = peerMajor;
   *minor = peerMinor;
   Log("IPC %s version: %s tried %d.%d which %s rejected with %d.%d\n",
       interfaceName != NULL ? interfaceName : "(null)", IPCMyName(), 11, 6, peer->name,
       peerMajor, peerMinor);
   return FALSE;
}


int32
IPC_InitialMessageHandler(VMXferArgs *args)
{
   IPCThread *sender = IPCGetState()->currentSender;

   *(int32 *)VMXferArg_Ptr(args, 0) = 1;
   Log("IPC version negotiation version: %s returning %d.%d to %s\n", IPCMyName(), 2, 1,
       sender != NULL ? sender->name : "");
   // Returned as the last output, the major version, while the 1 stored above is the minor.
   // Together they give 2.1, which IPC_CheckInitial accepts.
   return 2;
}


// Arguments 0 to 2 are the inputs and 3 to 5 the first three outputs; the return value fills the
// last one. Only an exact match with the first row of the version table is accepted, and the
// answer names that row either way, so a refused peer learns what would match.
int32
IPC_QueryInterfaceHandler(VMXferArgs *args)
{
   IPCThread *sender = IPCGetState()->currentSender;
   const char *name = (const char *)VMXferArg_Ptr(args, 0);
   int32 major = VMXferArg_Int32(args, 1);
   int32 minor = VMXferArg_Int32(args, 2);
   const IPCVersionRow *current = &IPCVersionTable()[0];
   Bool accept = name != NULL &&
                 (strcmp(name, IPC_INTERFACE_REMOTE_UI) == 0 ||
                  strcmp(name, IPC_INTERFACE_REMOTE_MKS) == 0 ||
                  strcmp(name, IPC_INTERFACE_REMOTE_VMX) == 0) &&
                 major == current->major && minor == current->minor;

   *(int32 *)VMXferArg_Ptr(args, 3) = current->major;
   *(int32 *)VMXferArg_Ptr(args, 4) = current->minor;
   *(int32 *)VMXferArg_Ptr(args, 5) = 0;
   // The row is set on this side before the reply is sent, so messages above 127 that follow the
   // peer's acceptance can be translated at once.
   if (accept && sender != NULL) {
      sender->versionRow = current;
   }
   Log("IPC %s version: %s returning %d.%d to %s that tried %d.%d\n",
       name != NULL ? name : "(null)", IPCMyName(), current->major, current->minor,
       sender != NULL ? sender->name : "", major, minor);
   return accept;
}


// Tells the caller its own id as this process knows it, by asking for the sender of the current
// request.
int32
IPC_CallerIDHandler(VMXferArgs *)
{
   return IPC_GetCurrentSenderID();
}


// Returns the id of this process, where IPC_CallerIDHandler returns that of the requester.
int32
IPC_GetCurrentThreadIDHandler(VMXferArgs *)
{
   return IPC_GetMyID();
}
