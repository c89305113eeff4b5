/* sig.h --
 *    Signal handling of the user-interface process: one handler for the
 *    signals the program cares about. Signals given a serial callback are
 *    only counted in the handler and run later from a 100 ms timer on the
 *    main loop; fatal signals log the registers, the stack and a backtrace
 *    and end the process.
 */
#ifndef SIG_H
#define SIG_H

#include <signal.h>

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Highest signal number of the table (1 to 63). */
#define SIG_MAX_SIGNAL 63

/* Kinds of a signal's record (the low four bits of Sig_SetCallback's
 * flags). */
#define SIG_KIND_NONE      0   /* not handled here */
#define SIG_KIND_DEFAULT   1   /* log, then the default effect */
#define SIG_KIND_SERIAL    2   /* callback run later from the timer */
#define SIG_KIND_IMMEDIATE 4   /* callback run inside the handler */
#define SIG_KIND_IGNORE    5   /* the handler does nothing */
#define SIG_KIND_MASK      0x0f
/* For kinds 1 and 4: also call the handler installed before Sig_Init. */
#define SIG_FLAG_CHAIN     0x10

typedef void (*SigCallbackFunc)(int sig, void *clientData);

/* Reads "signal.coreDump" and "signal.loop", installs the handler and adds
 * the dispatch timer on the default GLib main context. Once per process;
 * a second call only logs. Returns TRUE. */
Bool Sig_Init(void);
/* Removes the dispatch timer; the handlers stay installed. */
void Sig_Exit(void);
/* Sets the kind (flags & SIG_KIND_MASK), the chain flag and the callback
 * of one signal. Kinds 2 and 4 need a signal of kind 1 or 5; going back
 * to kind 1 needs kind 2 or 4 and drops pending deliveries. Anything else
 * panics. */
void Sig_SetCallback(int sig, int flags, SigCallbackFunc callback,
                     void *clientData);
/* Called by a serial callback when it is done, so the signal's next
 * delivery can be dispatched. */
void Sig_Continue(int sig);
/* Per-thread signal set-up of created threads: not available in this
 * program (panics). */
void Sig_ThreadSetup(void);

/* Makes a core file in a forked child that aborts; this process ends
 * with status 1. Never returns. */
void SigCoreDump(int sig) NORETURN;

/* Blocks every signal; the previous mask goes to *saved. */
void SigBlockAll(sigset_t *saved);
/* Unblocks one signal; the previous mask goes to *saved. */
void SigUnblockOne(int sig, sigset_t *saved);
/* Sets the signal mask. */
void SigSetMask(const sigset_t *mask);
/* Lets the signal's default action take place now (the process ends, or
 * stops and continues), then restores the mask and this module's
 * action. */
void SigReraise(int sig);

#ifdef __cplusplus
}
#endif

#endif
