/* sig.cpp --
 *    The signal table of the user-interface process, its one handler, the
 *    100 ms dispatch of serial callbacks on the main loop, and the fatal
 *    path: registers, stack and backtrace to the log, then a core dump.
 */
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>

#include <glib.h>

#include "sig.h"
#include "sigInt.h"

#include "log.h"
#include "preference.h"
#include "sysIds.h"
#include "util.h"
#include "vm_assert.h"

typedef struct SigRecord {
   int32 kind;
   Bool chain;
   /* Written by the handler on any thread: deliveries not yet dispatched. */
   std::atomic<int32> pending;
   Bool running;
   SigCallbackFunc callback;
   void *clientData;
   struct sigaction previous;
} SigRecord;

/* Indexed by signal number; slot 0 is unused. */
static SigRecord sigTable[SIG_MAX_SIGNAL + 1];
static std::atomic<int32> sigTotalPending(0);
static Bool sigCoreDumpOn = TRUE;
static Bool sigLoopOn = FALSE;
static Bool sigInitialized;
static guint sigTimerId;
/* Entries into the default action over all threads. */
static std::atomic<int32> sigDefaultDepth(0);
/* Registers of the last fatal signal, kept for a debugger. */
static greg_t sigSavedContext[NGREG];

static const int sigDefaultKind[] = {
   SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGUSR1,
   SIGSEGV, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT, SIGTSTP, SIGURG,
   SIGXCPU, SIGXFSZ, SIGVTALRM, SIGIO,
};
static const int sigIgnored[] = { SIGPIPE, SIGTTIN, SIGTTOU };


static void
SigMaskFailed(void)
{
   Warning("SIG sigprocmask failed: %s\n", strerror(errno));
   NOT_IMPLEMENTED();
}


void
SigBlockAll(sigset_t *saved)
{
   sigset_t all;

   sigfillset(&all);
   if (sigprocmask(SIG_SETMASK, &all, saved) != 0) {
      SigMaskFailed();
   }
}


void
SigUnblockOne(int sig, sigset_t *saved)
{
   sigset_t one;

   sigemptyset(&one);
   sigaddset(&one, sig);
   if (sigprocmask(SIG_UNBLOCK, &one, saved) != 0) {
      SigMaskFailed();
   }
}


void
SigSetMask(const sigset_t *mask)
{
   if (sigprocmask(SIG_SETMASK, mask, NULL) != 0) {
      SigMaskFailed();
   }
}


static void
SigActionFailed(int sig)
{
   Warning("SIG sigaction failed on signal %d: %s\n", sig, strerror(errno));
   NOT_IMPLEMENTED();
}


void
SigReraise(int sig)
{
   struct sigaction dfl;
   struct sigaction old;
   sigset_t saved;

   memset(&dfl, 0, sizeof dfl);
   dfl.sa_handler = SIG_DFL;
   sigemptyset(&dfl.sa_mask);
   if (sigaction(sig, &dfl, &old) != 0) {
      SigActionFailed(sig);
   }
   kill(getpid(), sig);
   SigUnblockOne(sig, &saved);
   SigSetMask(&saved);
   if (sigaction(sig, &old, NULL) != 0) {
      SigActionFailed(sig);
   }
}


/* The effective user becomes the real one, so that nothing done on the
 * way out runs with raised rights. */
static void
SigDropToRealUser(void)
{
   Sys_SetResUid((uid_t)-1, getuid(), (uid_t)-1);
}


void
SigCoreDump(int sig)
{
   struct rlimit limit;
   const char *word = "Attempting to dump";
   pid_t pid;

   (void)sig;
   pid = fork();
   if (pid < 0) {
      Log("SigCoreDump: fork failed %d\n", errno);
   } else if (pid > 0) {
      /* The child leaves the core; a crash must never look like success. */
      _exit(1);
   }

   SigDropToRealUser();
   if (getrlimit(RLIMIT_CORE, &limit) != 0) {
      Warning("Unable to get core dump limit: %s.\n", strerror(errno));
   } else if (limit.rlim_cur != RLIM_INFINITY) {
      Log("Your core dump size limit is %lu kb.\n",
          (unsigned long)(limit.rlim_cur / 1024));
   } else {
      word = "Dumping";
   }
   Log("%s core ...\n", word);
   SigReraise(SIGABRT);
   NOT_REACHED();
}


/*
 * SigLogStack --
 *    Eight lines of four 32-bit words from sp up. The words belong to
 *    frames the sanitizer may have poisoned, so they are read by hand.
 */
__attribute__((no_sanitize("address")))
static void
SigLogStack(uintptr_t sp)
{
   for (int line = 0; line < 8; line++) {
      uint32 words[4];
      uintptr_t addr = sp + (uintptr_t)line * sizeof words;

      for (int i = 0; i < 4; i++) {
         const volatile uint8 *b = (const volatile uint8 *)(addr + 4 * i);
         words[i] = (uint32)b[0] | (uint32)b[1] << 8 | (uint32)b[2] << 16 |
                    (uint32)b[3] << 24;
      }
      Log("SIGNAL: stack %p : 0x%08x 0x%08x 0x%08x 0x%08x\n", (void *)addr,
          words[0], words[1], words[2], words[3]);
   }
}


static Bool
SigIsQuitSignal(int sig)
{
   return sig == SIGHUP || sig == SIGINT || sig == SIGTERM || sig == SIGTSTP;
}


static unsigned long
SigReg(const ucontext_t *uc, int reg)
{
   return uc != NULL ? (unsigned long)uc->uc_mcontext.gregs[reg] : 0;
}


/* Every handled signal goes back to its default action, all but SIGPROF
 * are let through, and the process ends one way or another. */
static void NORETURN
SigFatalExit(int sig)
{
   sigset_t saved;
   sigset_t profOnly;

   SigBlockAll(&saved);
   for (int s = 1; s <= SIG_MAX_SIGNAL; s++) {
      struct sigaction cur;
      struct sigaction dfl;

      if (sigaction(s, NULL, &cur) != 0 ||
          (!(cur.sa_flags & SA_SIGINFO) && cur.sa_handler == SIG_IGN)) {
         continue;
      }
      memset(&dfl, 0, sizeof dfl);
      dfl.sa_handler = SIG_DFL;
      sigemptyset(&dfl.sa_mask);
      sigaction(s, &dfl, NULL);   /* SIGKILL, SIGSTOP and libc's own refuse */
   }
   sigemptyset(&profOnly);
   sigaddset(&profOnly, SIGPROF);
   SigSetMask(&profOnly);

   if (sigCoreDumpOn) {
      SigCoreDump(sig);
   }
   if (!sigLoopOn) {
      Panic("Exiting on unexpected signal.\n");
   }
   Warning("Looping...\n");
   for (;;) {
      pause();
   }
}


static void
SigDefaultAction(int sig, const ucontext_t *uc)
{
   Bool wasRoot = geteuid() == 0;
   unsigned long ip = SigReg(uc, REG_RIP);
   int32 entry;

   SigDropToRealUser();
   entry = ++sigDefaultDepth;
   if (entry == 2) {
      Panic("Loop on signal %d -- pid %d at 0x%08lx.\n", sig, (int)getpid(),
            ip);
   } else if (entry > 2) {
      _exit(1);
   }

   if (uc != NULL) {
      memcpy(sigSavedContext, uc->uc_mcontext.gregs, sizeof sigSavedContext);
   } else {
      memset(sigSavedContext, 0, sizeof sigSavedContext);
   }

   if (SigIsQuitSignal(sig)) {
      Warning("Caught signal %d -- pid %d (eip 0x%08lx)\n", sig,
              (int)getpid(), ip);
   } else {
      uintptr_t sp = uc != NULL ? (uintptr_t)SigReg(uc, REG_RSP)
                                : (uintptr_t)__builtin_frame_address(0);

      Warning("Caught signal %d -- pid %d\n", sig, (int)getpid());
      Log("SIGNAL: eip 0x%lx esp 0x%lx ebp 0x%lx\n", ip, (unsigned long)sp,
          SigReg(uc, REG_RBP));
      Log("SIGNAL: eax 0x%lx ebx 0x%lx ecx 0x%lx edx 0x%lx esi 0x%lx "
          "edi 0x%lx\n", SigReg(uc, REG_RAX), SigReg(uc, REG_RBX),
          SigReg(uc, REG_RCX), SigReg(uc, REG_RDX), SigReg(uc, REG_RSI),
          SigReg(uc, REG_RDI));
      SigLogStack(sp);
      Util_Backtrace(0);
      SigFatalExit(sig);
   }

   SigReraise(sig);
   Sys_SetResUid((uid_t)-1, wasRoot ? 0 : getuid(), (uid_t)-1);
   sigDefaultDepth = 0;
}


static void
SigCallPrevious(int sig, siginfo_t *info, void *context)
{
   const struct sigaction *prev = &sigTable[sig].previous;

   if (prev->sa_flags & SA_SIGINFO) {
      if (prev->sa_sigaction != NULL) {
         ucontext_t copy;

         if (context != NULL) {
            memcpy(&copy, context, sizeof copy);
         }
         prev->sa_sigaction(sig, info, context != NULL ? &copy : NULL);
      }
   } else if (prev->sa_handler != SIG_DFL && prev->sa_handler != SIG_IGN) {
      prev->sa_handler(sig);
   }
}


void
SigHandler(int sig, siginfo_t *info, void *context)
{
   int savedErrno = errno;
   SigRecord *rec;

   if (sig < 1 || sig > SIG_MAX_SIGNAL) {
      NOT_REACHED();
   }
   rec = &sigTable[sig];
   switch (rec->kind) {
   case SIG_KIND_DEFAULT:
      if (rec->chain) {
         SigCallPrevious(sig, info, context);
      } else {
         SigDefaultAction(sig, (const ucontext_t *)context);
      }
      break;
   case SIG_KIND_SERIAL:
      /* Only counted here; the callback runs from the main loop. */
      rec->pending++;
      sigTotalPending++;
      break;
   case SIG_KIND_IMMEDIATE:
      if (rec->chain) {
         SigCallPrevious(sig, info, context);
      }
      rec->callback(sig, rec->clientData);
      break;
   case SIG_KIND_IGNORE:
      break;
   default:
      NOT_REACHED();
   }
   errno = savedErrno;
}


/*
 * SigDispatch --
 *    The 100 ms timer: runs the serial callbacks of pending deliveries,
 *    lowest signal first, skipping a signal whose callback has not called
 *    Sig_Continue yet.
 */
static gboolean
SigDispatch(gpointer data)
{
   (void)data;
   if (sigTotalPending.load() == 0) {
      return G_SOURCE_CONTINUE;
   }
   for (;;) {
      sigset_t saved;
      SigRecord *rec = NULL;
      int sig;

      SigBlockAll(&saved);
      for (sig = 1; sig <= SIG_MAX_SIGNAL; sig++) {
         if (sigTable[sig].pending.load() >= 1 && !sigTable[sig].running) {
            rec = &sigTable[sig];
            break;
         }
      }
      if (rec == NULL) {
         SigSetMask(&saved);
         return G_SOURCE_CONTINUE;
      }
      sigTotalPending--;
      rec->pending--;
      rec->running = TRUE;
      SigCallbackFunc callback = rec->callback;
      void *clientData = rec->clientData;
      SigSetMask(&saved);
      callback(sig, clientData);
   }
}


static void
SigInstall(int sig, int32 kind)
{
   struct sigaction sa;
   SigRecord *rec = &sigTable[sig];

   rec->kind = kind;
   rec->chain = FALSE;
   memset(&sa, 0, sizeof sa);
   sa.sa_sigaction = SigHandler;
   sa.sa_flags = SA_SIGINFO | SA_RESTART;
   sigfillset(&sa.sa_mask);
   if (sigaction(sig, &sa, &rec->previous) != 0) {
      SigActionFailed(sig);
   }
}


Bool
Sig_Init(void)
{
   sigset_t saved;

   if (sigInitialized) {
      Log("Sig_Init already initialized \n");
      return TRUE;
   }
   sigCoreDumpOn = Preference_GetBool(TRUE, "signal.coreDump");
   sigLoopOn = Preference_GetBool(FALSE, "signal.loop");

   SigBlockAll(&saved);
   for (size_t i = 0; i < ARRAYSIZE(sigDefaultKind); i++) {
      SigInstall(sigDefaultKind[i], SIG_KIND_DEFAULT);
   }
   SigInstall(SIGCHLD, SIG_KIND_IGNORE);
   for (size_t i = 0; i < ARRAYSIZE(sigIgnored); i++) {
      struct sigaction sa;
      int sig = sigIgnored[i];

      memset(&sa, 0, sizeof sa);
      sa.sa_handler = SIG_IGN;
      sigfillset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      if (sigaction(sig, &sa, &sigTable[sig].previous) != 0) {
         SigActionFailed(sig);
      }
   }
   SigSetMask(&saved);

   sigTimerId = g_timeout_add(100, SigDispatch, NULL);
   sigInitialized = TRUE;
   return TRUE;
}


void
Sig_Exit(void)
{
   if (sigTimerId != 0) {
      g_source_remove(sigTimerId);
      sigTimerId = 0;
   }
}


void
Sig_SetCallback(int sig, int flags, SigCallbackFunc callback,
                void *clientData)
{
   int32 kind = flags & SIG_KIND_MASK;
   SigRecord *rec;
   sigset_t saved;

   ASSERT(sig >= 1 && sig <= SIG_MAX_SIGNAL);
   rec = &sigTable[sig];

   SigBlockAll(&saved);
   switch (kind) {
   case SIG_KIND_SERIAL:
   case SIG_KIND_IMMEDIATE:
      ASSERT_BUG(5516, rec->kind == SIG_KIND_DEFAULT ||
                       rec->kind == SIG_KIND_IGNORE);
      ASSERT(callback != NULL);
      rec->callback = callback;
      rec->clientData = clientData;
      break;
   case SIG_KIND_DEFAULT:
      if (rec->kind != SIG_KIND_SERIAL && rec->kind != SIG_KIND_IMMEDIATE) {
         NOT_REACHED();
      }
      if (rec->kind == SIG_KIND_SERIAL && rec->pending.load() > 0) {
         int32 dropped = rec->pending.exchange(0);

         Warning("Dropping unhandled signal %d.\n", sig);
         sigTotalPending -= dropped;
      }
      rec->callback = NULL;
      rec->clientData = NULL;
      break;
   default:
      NOT_IMPLEMENTED();
   }
   rec->kind = kind;
   rec->chain = (flags & SIG_FLAG_CHAIN) != 0;
   SigSetMask(&saved);
}


void
Sig_Continue(int sig)
{
   ASSERT(sig >= 1 && sig <= SIG_MAX_SIGNAL);
   sigTable[sig].running = FALSE;
}


void
Sig_ThreadSetup(void)
{
   NOT_IMPLEMENTED();
}
