/* util_backtrace.cpp --
 *    Backtraces by walking the chain of saved frame pointers. The walk is
 *    clamped to the stack the first frame lies on, so a broken chain ends
 *    the walk instead of faulting.
 */
#include <inttypes.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>

#include "util.h"
#include "log.h"

#define BACKTRACE_MAX_LINES   256
#define BACKTRACE_MAX_SPAN    32768
#define BACKTRACE_LINE_SIZE   254


/*
 * UtilStackBounds --
 *    The bounds [*lo, *hi) of the calling thread's stack, or of the
 *    alternate signal stack it runs on, when addr lies in one of them.
 */
static Bool
UtilStackBounds(uintptr_t addr, uintptr_t *lo, uintptr_t *hi)
{
   pthread_attr_t attr;
   stack_t ss;

   if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void *base;
      size_t size;
      Bool ok = pthread_attr_getstack(&attr, &base, &size) == 0;

      pthread_attr_destroy(&attr);
      if (ok && addr >= (uintptr_t)base && addr < (uintptr_t)base + size) {
         *lo = (uintptr_t)base;
         *hi = (uintptr_t)base + size;
         return TRUE;
      }
   }
   if (sigaltstack(NULL, &ss) == 0 && (ss.ss_flags & SS_ONSTACK) &&
       addr >= (uintptr_t)ss.ss_sp && addr < (uintptr_t)ss.ss_sp + ss.ss_size) {
      *lo = (uintptr_t)ss.ss_sp;
      *hi = (uintptr_t)ss.ss_sp + ss.ss_size;
      return TRUE;
   }
   return FALSE;
}


/*
 * UtilBacktraceToLog --
 *    The default output: one line of at most 253 characters to the log.
 */
static void
UtilBacktraceToLog(void *data, const char *fmt, ...)
{
   char line[BACKTRACE_LINE_SIZE];
   va_list args;

   (void)data;
   va_start(args, fmt);
   vsnprintf(line, sizeof line, fmt, args);
   va_end(args);
   Log("%s", line);
}


/*
 * Util_BacktraceFromFrameWithFunc --
 *    From frame on, prints each frame's saved frame pointer and return
 *    address. Stops at a frame below the first one or more than 32768
 *    bytes above it, at a frame outside the stack, and after 256 lines.
 */
void
Util_BacktraceFromFrameWithFunc(uintptr_t *frame, Util_OutputFunc out,
                                void *data)
{
   uintptr_t start = (uintptr_t)frame;
   uintptr_t lo;
   uintptr_t hi;
   uintptr_t *x = frame;
   int i;

   if (!UtilStackBounds(start, &lo, &hi)) {
      return;
   }
   for (i = 0; i < BACKTRACE_MAX_LINES; i++) {
      uintptr_t cur = (uintptr_t)x;

      if (cur < start || cur - start > BACKTRACE_MAX_SPAN) {
         break;
      }
      if (cur % sizeof *x != 0 || cur < lo || hi - cur < 2 * sizeof *x) {
         break;
      }
      out(data, "Backtrace[%d] %#08" PRIxPTR " eip %#08" PRIxPTR " \n",
          i, x[0], x[1]);
      x = (uintptr_t *)x[0];
   }
}


void
Util_BacktraceFromFrame(uintptr_t *frame)
{
   Util_BacktraceFromFrameWithFunc(frame, UtilBacktraceToLog, NULL);
}


/*
 * Util_BacktraceWithFunc --
 *    Heading, then the walk from this function's own frame.
 */
__attribute__((noinline)) void
Util_BacktraceWithFunc(int bugNr, Util_OutputFunc out, void *data)
{
   if (bugNr == 0) {
      out(data, "Backtrace:\n");
   } else {
      out(data, "Backtrace for bugNr=%d\n", bugNr);
   }
   Util_BacktraceFromFrameWithFunc((uintptr_t *)__builtin_frame_address(0),
                                   out, data);
}


void
Util_Backtrace(int bugNr)
{
   Util_BacktraceWithFunc(bugNr, UtilBacktraceToLog, NULL);
}
