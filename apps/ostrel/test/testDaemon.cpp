/* testDaemon.cpp --
 *    The daemon with stand-ins for the modules that start-up calls past
 *    the configuration: the socket-pair device back-end (device texts that
 *    begin with "fake"; frames go through the real frame reader),
 *    forwarding creators that fail for guest port 9, and a control
 *    listener that is a plain file (named by OSTREL_TEST_SOCKFILE; the
 *    real control sockets without it). With
 *    OSTREL_TEST_CHILD set, a child that waits for SIGTERM is started in
 *    the daemon's process group.
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include "nat.h"
#include "natConfig.h"
#include "natControl.h"
#include "natDevFake.h"
#include "natPoll.h"

namespace {

int
FakeTCPForward(uint32 guestAddr, uint16 guestPort, uint32 allowedSrc,
               uint16 hostPort)
{
   (void)guestAddr;
   (void)allowedSrc;
   (void)hostPort;
   return ntohs(guestPort) == 9 ? -1 : 0;
}


int
FakeUDPForward(uint32 guestAddr, uint16 guestPort, uint32 bindAddr,
               uint16 hostPort)
{
   (void)guestAddr;
   (void)bindAddr;
   (void)hostPort;
   return ntohs(guestPort) == 9 ? 2 : 0;
}


struct FakeControl {
   NatPollObject poll;
   char *path;
};

void
ControlDestroy(NatPollObject *obj)
{
   FakeControl *ctl = reinterpret_cast<FakeControl *>(obj);

   unlink(ctl->path);
   free(ctl->path);
   free(ctl);
}


void
OpenFakeControl(void)
{
   const char *path = getenv("OSTREL_TEST_SOCKFILE");

   if (path != NULL) {
      FakeControl *ctl = static_cast<FakeControl *>(calloc(1, sizeof *ctl));
      FILE *f = fopen(path, "w");

      if (f != NULL) {
         fclose(f);
      }
      NatPoll_InitObject(&ctl->poll, NULL, ControlDestroy);
      ctl->path = strdup(path);
      NatPoll_Add(&ctl->poll);
      NatSignal_KeepSocketPath(path);
   } else {
      NatCtl_Open();
   }
   if (getenv("OSTREL_TEST_CHILD") != NULL) {
      /* SIGTERM stays blocked until the child has its default
       * disposition: one that arrived earlier would run the inherited
       * handler and leave the child waiting forever. */
      sigset_t term, old;
      sigemptyset(&term);
      sigaddset(&term, SIGTERM);
      sigprocmask(SIG_BLOCK, &term, &old);
      fflush(NULL);
      pid_t pid = fork();

      if (pid == 0) {
         /* A resolver child's dispositions: the defaults. */
         signal(SIGTERM, SIG_DFL);
         signal(SIGCHLD, SIG_DFL);
         sigprocmask(SIG_SETMASK, &old, NULL);
         for (;;) {
            pause();
         }
      }
      sigprocmask(SIG_SETMASK, &old, NULL);
      printf("Child: %d\n", (int)pid);
   }
}

}  // namespace


int
main(int argc, char **argv)
{
   nattest::FakeDev_Register();
   natStartHooks.createTCPForward = FakeTCPForward;
   natStartHooks.createUDPForward = FakeUDPForward;
   natStartHooks.openControl = OpenFakeControl;
   return Nat_Main(argc, argv);
}
