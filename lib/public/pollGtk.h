/* pollGtk.h --
 *    The poll interface: timers, descriptor watches and main-loop
 *    callbacks, carried by the GTK (GLib) main loop, or by a poll(2) loop
 *    in processes that are not on GTK. Callbacks run on
 *    the thread that runs the main loop; registering and removing may
 *    happen on any thread and from inside a callback.
 */
#ifndef POLLGTK_H
#define POLLGTK_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Class sets: stored and compared on removal only. */
typedef uint32 PollClassSet;
#define POLL_CS_MAIN 0x80000001u   /* preference task, IPC timers, sockets, timers */
#define POLL_CS_IPC  0x80000003u   /* IPC descriptors */
#define POLL_CS_VMAPI 0x80000009u  /* the VM-management API layer */

/* Flags: bits not tested here are still stored and compared on removal. */
typedef uint32 PollFlags;
#define POLL_FLAG_PERIODIC 0x01u   /* stays after firing */
#define POLL_FLAG_RTIME    0x02u   /* set by the timer convenience calls */
#define POLL_FLAG_READ     0x04u   /* device: watch for reading */
#define POLL_FLAG_WRITE    0x08u   /* device: watch for writing */
#define POLL_FLAG_SOCKET   0x10u   /* set by the asynchronous sockets */

typedef int32 PollEventType;
#define POLL_REALTIME  1   /* info: delay in microseconds */
#define POLL_DEVICE    2   /* info: file descriptor */
#define POLL_MAIN_LOOP 3   /* info: 0; runs on the next turn of the loop */

typedef void (*PollerFunction)(void *clientData);

/* Sets up the poll state in common-state slot 0 (the common state must
 * exist). The state lives until Poll_Exit. Allocation failure panics. */
void Poll_InitGtk(void);
/* Drops every registration still there (their GTK sources removed) and
 * frees the poll state; for the end of the process, before the common
 * state goes. Nothing without a state. */
void Poll_Exit(void);

/* Registers function(clientData). Timers (POLL_REALTIME) fire after info
 * microseconds, repeatedly with POLL_FLAG_PERIODIC; devices (POLL_DEVICE)
 * fire when descriptor info is readable (POLL_FLAG_READ, or no direction
 * flag) and/or writable (POLL_FLAG_WRITE), or has an exception; without
 * POLL_FLAG_PERIODIC a registration is gone before its function runs.
 * Returns 0. Panics without poll state, for a negative delay and for an
 * unknown event type. */
int Poll_AddCallback(PollClassSet classSet, PollFlags flags, PollerFunction f,
                     void *clientData, PollEventType type, int32 info);

/* Removes the newest registration whose class set, flags, function and
 * client data all equal the arguments (event type not compared). TRUE
 * when one was removed. */
Bool Poll_RemoveCallback(PollClassSet classSet, PollFlags flags, PollerFunction f,
                         void *clientData);

/* A real-time timer in class set POLL_CS_MAIN with flags
 * POLL_FLAG_RTIME (| POLL_FLAG_PERIODIC when periodic). Returns 0. */
int Poll_CallbackTimer(PollerFunction f, void *clientData, int32 delayUs,
                       Bool periodic);

/* Removes a timer registered by Poll_CallbackTimer; TRUE when removed. */
Bool Poll_RemoveTimer(PollerFunction f, void *clientData, Bool periodic);

/* Sets up the poll(2) implementation in common-state slot 0 (the common
 * state must exist) for processes that are not on the GTK main loop; its
 * loop is run by Poll_Loop and Poll_LoopTimeout. Registrations behave as
 * on the GTK loop; main-loop registrations run at the end of every turn.
 * Does nothing when slot 0 is already set. The state lives until the
 * process ends. Allocation failure panics. */
void Poll_InitDefault(void);

/* The blocking loop. One turn waits until a descriptor is ready, a timer
 * is due or a one-shot main-loop call is pending (never longer than the
 * time-out), runs what fired, then the main-loop registrations. Only registrations whose class set
 * shares a bit with classSet run. With loop FALSE one turn runs (exit may
 * be NULL); with loop TRUE turns run until *exit is TRUE, or, for
 * Poll_LoopTimeout, until timeoutUs have passed. A negative time-out
 * means no limit. On the GTK main loop neither exists: both panic
 * ("NOT_IMPLEMENTED"), and callers that must wait return to the main
 * loop instead. */
void Poll_Loop(Bool loop, Bool *exit, PollClassSet classSet);
void Poll_LoopTimeout(Bool loop, Bool *exit, PollClassSet classSet,
                      int32 timeoutUs);

/* One pass of whichever loop is installed, waiting at most timeoutUs
 * (negative: no limit): on the poll(2) loop one turn, as
 * Poll_LoopTimeout(FALSE, ...); on the GTK loop one iteration of the
 * default GLib context, or, while another thread owns that context, a
 * short sleep within the limit. */
void Poll_LoopPass(PollClassSet classSet, int32 timeoutUs);

#ifdef __cplusplus
}
#endif

#endif
