/* pollInt.h --
 *    The table through which the public poll entry points reach the
 *    implementation installed in common-state slot 0 (the GTK main loop
 *    or the poll(2) loop).
 */
#ifndef POLLINT_H
#define POLLINT_H

#include "pollGtk.h"

struct PollImpl {
   int (*addCallback)(PollClassSet classSet, PollFlags flags, PollerFunction f,
                      void *clientData, PollEventType type, int32 info);
   Bool (*removeCallback)(PollClassSet classSet, PollFlags flags,
                          PollerFunction f, void *clientData);
   /* timeoutUs < 0: no limit. */
   void (*loop)(Bool loop, Bool *exit, PollClassSet classSet, int32 timeoutUs);
   /* One pass that waits at most timeoutUs (negative: no limit). */
   void (*pass)(PollClassSet classSet, int32 timeoutUs);
};

/* Every implementation's state in slot 0 begins with this. */
struct PollStateHeader {
   const PollImpl *impl;
};

#endif
