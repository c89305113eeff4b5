/* natDNS.cpp --
 *    DNS proxy: the resolver children's process-group bookkeeping that the
 *    daemon's cleanup and its fatal-signal path rely on.
 */
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>

#include "nat.h"

volatile sig_atomic_t natResolverChildren;


void
Nat_MarkChildren(void)
{
   natResolverChildren = 1;
}


/*
 * NatDNS_KillChildren --
 *    Sends SIGTERM to the daemon's process group and waits until no child
 *    is left. SIGTERM is blocked first so the daemon's own copy of the
 *    signal cannot cut its exit short. Async-signal-safe: the fatal-signal
 *    path calls it too.
 */
void
NatDNS_KillChildren(void)
{
   sigset_t set;

   if (!natResolverChildren) {
      return;
   }
   sigemptyset(&set);
   sigaddset(&set, SIGTERM);
   sigprocmask(SIG_BLOCK, &set, NULL);
   kill(0, SIGTERM);
   while (wait(NULL) >= 0 || errno == EINTR) {
   }
}
