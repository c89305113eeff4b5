/* natPoll.h --
 *    The poll set: every watched descriptor belongs to a poll object that
 *    sits at the start of its record; one poll() per loop turn serves all.
 *    Also the two socket helpers every socket owner uses.
 */
#ifndef NAT_POLL_H
#define NAT_POLL_H

#include <netinet/in.h>
#include <poll.h>

#include "vm_basic_types.h"

struct NatPollObject;

/* Called when the object's slot has returned events (pfd->revents). */
typedef void (*NatPollEventFn)(struct NatPollObject *obj, struct pollfd *pfd);
/* Closes the record's descriptor and frees the record. */
typedef void (*NatPollDestroyFn)(struct NatPollObject *obj);

typedef struct NatPollObject {
   struct NatPollObject *next;   /* active or closed list */
   struct NatPollObject *prev;
   void *owner;                  /* the record itself */
   int slot;                     /* index in the poll arrays; -1 when none */
   NatPollEventFn eventFn;
   NatPollDestroyFn destroyFn;
   Bool closed;
   int fd;                       /* -1 when none */
   Bool queuedReady;             /* requested events meet the ready mask */
   short readyMask;              /* events served without the descriptor */
} NatPollObject;

/* The poll arrays, indexed by slot. Slots move (BuildSet swaps them,
 * removal fills the gap with the last one): never keep an index. */
extern struct pollfd *natPollFds;
extern NatPollObject **natPollObjs;
extern int natPollCount;       /* used slots */
extern int natPollCapacity;    /* 0, then 16, doubling */
extern int natPollQueuedReady; /* objects with queuedReady set */

/* Initialises obj: no slot, no descriptor, not closed, ready mask 0. */
void NatPoll_InitObject(NatPollObject *obj, NatPollEventFn eventFn,
                        NatPollDestroyFn destroyFn);
/* Registers obj (fd already set) with requested events 0 at the end of the
 * arrays. 0, or -1 when the arrays cannot grow (obj stays unregistered and
 * with its creator). */
int NatPoll_Add(NatPollObject *obj);
/* Recomputes obj's queued-ready flag after its requested events or its
 * ready mask changed. */
void NatPoll_UpdateReady(NatPollObject *obj);
/* Sets the requested events of obj's slot and updates readiness. */
void NatPoll_SetEvents(NatPollObject *obj, short events);
/* Requested events of obj's slot (0 when not registered). */
short NatPoll_GetEvents(const NatPollObject *obj);
/* Marks obj closed and queues it for destruction; it keeps its slot until
 * then. Closing twice is harmless. */
void NatPoll_Close(NatPollObject *obj);
/* Moves every slot with requested events to the front; returns how many
 * there are (the number to hand to poll). */
int NatPoll_BuildSet(void);
/* Serves the events of one poll() call: n is poll's result, polled the
 * number of slots passed to it. */
void NatPoll_Dispatch(int n, int polled);
/* Destroys every closed object, including those closed by destructors. */
void NatPoll_ReapClosed(void);
/* Closes every registered object, then reaps. */
void NatPoll_CloseAll(void);
/* Takes obj out of the poll set and calls its destructor. */
void NatPoll_Destroy(NatPollObject *obj);
/* obj's descriptor is about to be closed while obj keeps its slot until
 * it is destroyed: the set lets go of it (its slot's descriptor is -1). */
void NatPoll_ForgetFd(NatPollObject *obj);
/* Waits for the first polled slots (BuildSet's result) up to timeout ms
 * and fills their revents; returns what poll() over them would. */
int NatPoll_Wait(int polled, int timeout);
/* Removes a slot: the last used slot fills it. */
void NatPoll_RemoveSlot(int slot);
/* Swaps two slots and their objects' slot indexes. */
void NatPoll_SwapSlots(int a, int b);
/* True while any object is queued ready (the next poll must not wait). */
Bool NatPoll_AnyReady(void);

/* Adds O_NONBLOCK to fd's status flags. 0 or -1. */
int NatSock_SetNonBlocking(int fd);
/* The socket's local IPv4 address. 0, or -1 with addr cleared (AF_UNSPEC,
 * 0.0.0.0, port 0). */
int NatSock_GetName(int sock, struct sockaddr_in *addr);

#endif
