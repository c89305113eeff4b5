/* sigInt.h --
 *    The signal module's handler, for tests that must enter it the way a
 *    signal taken on another thread would.
 */
#ifndef SIGINT_H
#define SIGINT_H

#include <signal.h>

/* The handler installed for every signal of kinds 1, 2, 4 and 5. */
void SigHandler(int sig, siginfo_t *info, void *context);

#endif
