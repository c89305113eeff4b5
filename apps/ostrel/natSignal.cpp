/* natSignal.cpp --
 *    Signal dispositions. Handlers do no cleanup that is unsafe inside a
 *    signal: INT, TERM and HUP are passed to the poll loop through a
 *    self-pipe, the unexpected signals end the process with async-signal-
 *    safe calls only.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "nat.h"
#include "natPoll.h"

static int sigPipe[2] = { -1, -1 };

/* Copies for the fatal path, which must not touch the heap. */
static char keptPidPath[PATH_MAX];
static volatile sig_atomic_t keptPidPathSet;
static char keptSocketPath[PATH_MAX];
static volatile sig_atomic_t keptSocketPathSet;


static void
KeepPath(char *dst, volatile sig_atomic_t *set, const char *path)
{
   *set = 0;
   if (path != NULL && strlen(path) < PATH_MAX) {
      memcpy(dst, path, strlen(path) + 1);
      *set = 1;
   }
}


void
NatSignal_KeepPidPath(const char *path)
{
   KeepPath(keptPidPath, &keptPidPathSet, path);
}


void
NatSignal_KeepSocketPath(const char *path)
{
   KeepPath(keptSocketPath, &keptSocketPathSet, path);
}


static void
SafeWrite(const char *text)
{
   size_t len = strlen(text);

   while (len > 0) {
      ssize_t n = write(STDERR_FILENO, text, len);

      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         return;
      }
      text += n;
      len -= n;
   }
}


/* text + decimal number + rest, without stdio. */
static void
SafeWriteNumbered(const char *text, int number, const char *rest)
{
   char digits[16];
   char *p = digits + sizeof digits;
   unsigned value = number < 0 ? 0u - (unsigned)number : (unsigned)number;

   *--p = '\0';
   do {
      *--p = (char)('0' + value % 10);
      value /= 10;
   } while (value != 0);
   if (number < 0) {
      *--p = '-';
   }
   SafeWrite(text);
   SafeWrite(p);
   SafeWrite(rest);
}


/* The part of the cleanup that is safe inside a signal handler. */
static void
SafeCleanup(void)
{
   if (keptPidPathSet) {
      unlink(keptPidPath);
   }
   if (keptSocketPathSet) {
      unlink(keptSocketPath);
   }
   NatDNS_KillChildren();
}


static void
QuitHandler(int sig)
{
   int savedErrno = errno;
   unsigned char byte = (unsigned char)sig;

   if (sigPipe[1] >= 0) {
      /* A full pipe already holds a quit request. */
      (void)!write(sigPipe[1], &byte, 1);
      errno = savedErrno;
      return;
   }
   /* No loop to hand the signal to: end here. */
   if (natDebug >= 1) {
      SafeWriteNumbered("Exiting due to signal ", sig, "\n");
   }
   SafeCleanup();
   _exit(NAT_EXIT_OK);
}


static void
FatalHandler(int sig)
{
   SafeWriteNumbered("Caught unexpected signal ", sig, "\n");
   SafeCleanup();
   SafeWrite("Exiting.\n");
   _exit(NAT_EXIT_SIGNAL);
}


static void
ReapChildren(int sig)
{
   int savedErrno = errno;

   (void)sig;
   while (waitpid(0, NULL, WNOHANG) > 0) {
   }
   errno = savedErrno;
}


/*
 * SignalPipeEvent --
 *    A quit signal arrived: report it when debugging, clean up, exit 0.
 */
static void
SignalPipeEvent(NatPollObject *obj, struct pollfd *pfd)
{
   unsigned char byte;

   (void)obj;
   (void)pfd;
   if (read(sigPipe[0], &byte, 1) != 1) {
      return;
   }
   if (natDebug >= 1) {
      fprintf(stderr, "Exiting due to signal %d\n", byte);
   }
   Nat_Cleanup();
   exit(NAT_EXIT_OK);
}


/* The write end stays open: a late signal still has somewhere to go. */
static void
SignalPipeDestroy(NatPollObject *obj)
{
   if (sigPipe[0] >= 0) {
      close(sigPipe[0]);
      sigPipe[0] = -1;
   }
   free(obj);
}


static void
OpenSignalPipe(void)
{
   NatPollObject *obj;

   if (sigPipe[1] >= 0 || pipe2(sigPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
      return;
   }
   obj = (NatPollObject *)malloc(sizeof *obj);
   if (obj != NULL) {
      NatPoll_InitObject(obj, SignalPipeEvent, SignalPipeDestroy);
      obj->fd = sigPipe[0];
      if (NatPoll_Add(obj) == 0) {
         NatPoll_SetEvents(obj, POLLIN);
         return;
      }
      free(obj);
   }
   close(sigPipe[0]);
   close(sigPipe[1]);
   sigPipe[0] = sigPipe[1] = -1;
}


static void
Install(int sig, void (*handler)(int))
{
   struct sigaction sa;

   memset(&sa, 0, sizeof sa);
   sa.sa_handler = handler;
   sigemptyset(&sa.sa_mask);
   sa.sa_flags = 0;
   sigaction(sig, &sa, NULL);
}


/*
 * NatSignal_Init --
 *    No SA_RESTART: a signal interrupts poll() with EINTR.
 */
void
NatSignal_Init(void)
{
   static const int quitSignals[] = { SIGINT, SIGTERM, SIGHUP };
   static const int fatalSignals[] = {
      SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGQUIT, SIGTRAP,
   };
   static const int ignoredSignals[] = { SIGPIPE, SIGUSR1, SIGUSR2 };
   size_t i;

   OpenSignalPipe();
   for (i = 0; i < ARRAYSIZE(quitSignals); i++) {
      Install(quitSignals[i], QuitHandler);
   }
   for (i = 0; i < ARRAYSIZE(fatalSignals); i++) {
      Install(fatalSignals[i], FatalHandler);
   }
   for (i = 0; i < ARRAYSIZE(ignoredSignals); i++) {
      Install(ignoredSignals[i], SIG_IGN);
   }
   Install(SIGCHLD, ReapChildren);
}
