/* panic.cpp --
 *    The fatal-error path: stderr, the log with a backtrace, the user
 *    message, and the end of the process.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "panic.h"
#include "log.h"
#include "logInt.h"
#include "msg.h"
#include "preference.h"
#include "util.h"
#include "vthread.h"
#include "vm_assert.h"

#define PANIC_TEXT_SIZE 1024
#define PANIC_LOOP_TEXT "Panic loop\n"

typedef struct PanicSettings {
   Bool postMsg;
   Bool coreDumpOnPanic;
   volatile Bool loopOnPanic;   /* a debugger clears it to go on */
   int32 coreDumpFlags;
   int32 breakOnPanic;
   char *coreFileName;
} PanicSettings;

static PanicSettings panicSettings = { TRUE, TRUE, FALSE, 0, 0, NULL };

/* Entries into the panic core, over all threads. */
static std::atomic<int32> panicCount(0);
/* Nesting of panics on this thread: a panic raised while handling one. */
static thread_local int panicDepth;
/* Set before the first panic calls exit: a panic from an exit handler
 * must not call exit again. */
static std::atomic<bool> panicExiting(false);


static void
PanicWriteStderr(const char *text)
{
   size_t len = strlen(text);

   while (len > 0) {
      ssize_t n = write(STDERR_FILENO, text, len);
      if (n <= 0) {
         break;
      }
      text += n;
      len -= (size_t)n;
   }
}


static void NORETURN
PanicExit(int status)
{
   if (panicExiting.exchange(true)) {
      _exit(status);
   }
   Util_Exit(status);
}


void
Panic_LoopOnPanic(void)
{
   if (panicSettings.loopOnPanic) {
      fprintf(stderr, "Looping pid=%d\n", (int)getpid());
      while (panicSettings.loopOnPanic) {
         sleep(1);
      }
   }
}


/*
 * Panic_PostUserMessage --
 *    Tells the user what happened, where the log (and core) file is, and
 *    how to ask for support.
 */
void
Panic_PostUserMessage(const char *fmt, va_list args)
{
   char text[PANIC_TEXT_SIZE];
   const char *logName;
   const char *core = panicSettings.coreFileName;
   va_list copy;

   if (!panicSettings.postMsg) {
      return;
   }
   va_copy(copy, args);
   vsnprintf(text, sizeof text, fmt, copy);
   va_end(copy);

   logName = Log_GetFileName();
   Msg_Append(MSGID(msg.log.error.unrecoverable)
              "%s%s unrecoverable error: (%s)\n%s",
              Msg_HasPending() ? "\n" : "", "Halvex Pevrel",
              VThread_CurName(), text);
   if (logName != NULL) {
      Msg_Append(MSGID(msg.panic.haveLog)
                 "A log file is available in \"%s\".  ", logName);
   }
   if (core != NULL) {
      if (core[0] != '\0') {
         Msg_Append(MSGID(msg.panic.haveCore)
                    "A core file is available in \"%s\".  ", core);
      } else {
         Msg_Append(MSGID(msg.panic.haveCoreAnon)
                    "A core file is available somewhere.  ");
      }
   }
   if (core != NULL && logName != NULL) {
      Msg_Append(MSGID(msg.panic.requestSupport.withLogAndCore)
                 "Please request support and include the contents of the "
                 "log file and core file.  ");
   } else if (core != NULL) {
      Msg_Append(MSGID(msg.panic.requestSupport.withCore)
                 "Please request support and include the contents of the "
                 "core file.  ");
   } else if (logName != NULL) {
      Msg_Append(MSGID(msg.panic.requestSupport.withLog)
                 "Please request support and include the contents of the "
                 "log file.  ");
   } else {
      Msg_Append(MSGID(msg.panic.requestSupport.withoutLog)
                 "Please request support.  ");
   }
   Msg_Append(MSGID(msg.panic.requestSupport.linux)
              "\nTo collect the files to submit to Halvex support, run the "
              "support script \"halvex-support\".\n");
   Msg_Post(MSG_ERROR, MSGID(msg.panic.response)
            "We will respond on the basis of your support entitlement.\n");
}


/*
 * Panic_Panic --
 *    The panic core. The first panic logs, keeps the log file, tells the
 *    user and exits with 255; a panic while handling it exits with 1.
 */
void
Panic_Panic(const char *fmt, va_list args)
{
   char text[PANIC_TEXT_SIZE];
   int depth;
   va_list copy;

   va_copy(copy, args);
   vsnprintf(text, sizeof text, fmt, copy);
   va_end(copy);
   PanicWriteStderr(text);

   depth = panicDepth++;
   if (panicCount.fetch_add(1) > 0 && depth == 0) {
      /*
       * Another thread is already handling a panic and will end the
       * process; running the first-panic sequence twice would post twice.
       * That thread holds the log, so do not wait for it.
       */
      LogWriteIfFree(text);
      for (;;) {
         pause();
      }
   }
   if (depth == 0) {
      LogPanicBegin();
   }
   Log_DisableThrottling();

   switch (depth) {
   case 0:
      Log("%s", text);
      Util_Backtrace(0);
      Log_KeepFile(TRUE);
      Panic_LoopOnPanic();
      Panic_PostUserMessage(fmt, args);
      PanicExit(-1);
   case 1:
      Log("%s", text);
      Log(PANIC_LOOP_TEXT);
      /* fall through */
   default:
      PanicWriteStderr(PANIC_LOOP_TEXT);
      PanicExit(1);
   }
}


void
Panic(const char *fmt, ...)
{
   va_list args;

   va_start(args, fmt);
   Panic_Panic(fmt, args);
}


void
Panic_Init(void)
{
   panicSettings.coreDumpOnPanic = Preference_GetBool(TRUE, "coreDumpOnPanic");
   panicSettings.loopOnPanic = Preference_GetBool(FALSE, "panic.loopOnPanic");
   panicSettings.breakOnPanic = Preference_GetInt(0, "panic.breakOnPanic");
   panicSettings.coreDumpFlags = Preference_GetInt(0, "coreDumpFlags");
}


void
Panic_SetPostMsg(Bool postMsg)
{
   panicSettings.postMsg = postMsg;
}


void
Panic_SetCoreDumpOnPanic(Bool coreDump)
{
   panicSettings.coreDumpOnPanic = coreDump;
}


Bool
Panic_GetCoreDumpOnPanic(void)
{
   return panicSettings.coreDumpOnPanic;
}


int32
Panic_GetCoreDumpFlags(void)
{
   return panicSettings.coreDumpFlags;
}


void
Panic_SetBreakOnPanic(Bool breakOnPanic)
{
   panicSettings.breakOnPanic = breakOnPanic ? 2 : 0;
}


Bool
Panic_GetBreakOnPanic(void)
{
   return panicSettings.breakOnPanic > 1;
}


void
Panic_SetCoreDumpFileName(const char *fileName)
{
   char *copy = NULL;

   if (fileName != NULL) {
      copy = strdup(fileName);
      if (copy == NULL) {
         PANIC_MEM_FAILURE();
      }
   }
   free(panicSettings.coreFileName);
   panicSettings.coreFileName = copy;
}
