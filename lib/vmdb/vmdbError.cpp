/* vmdbError.cpp --
 *    Texts of the database's result codes and the per-process debug log.
 */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "log.h"
#include "vmdbError.h"

namespace {

/* Indexed by 3 - code, from 3 down to -58. */
const char *const kErrorTexts[] = {
   "The master of a snapshot has changed",             /*   3 */
   "Schema path not found",                            /*   2 */
   "False",                                            /*   1 */
   "OK",                                               /*   0 */
   "VMDB failure",                                     /*  -1 */
   "Schema path not found",                            /*  -2 */
   "Not implemented",                                  /*  -3 */
   "Illegal operation occurred at the root node",      /*  -4 */
   "File or directory already exists",                 /*  -5 */
   "Invalid argument",                                 /*  -6 */
   "Not enough memory",                                /*  -7 */
   "Already subscribed",                               /*  -8 */
   "Invalid pointer",                                  /*  -9 */
   "Invalid type",                                     /* -10 */
   "Type mismatch",                                    /* -11 */
   "The master of a snapshot has changed",             /* -12 */
   "Schema mismatch",                                  /* -13 */
   "Pipe connection has been broken",                  /* -14 */
   "Not a local path",                                 /* -15 */
   "Invalid path",                                     /* -16 */
   "Nested cross reference",                           /* -17 */
   "Null cross reference",                             /* -18 */
   "A one-of constraint has been violated",            /* -19 */
   "Stale data",                                       /* -20 */
   "Transaction is already in progress",               /* -21 */
   "Circular cross reference",                         /* -22 */
   "The supplied buffer is too small",                 /* -23 */
   "Not in transaction",                               /* -24 */
   NULL,                                               /* -25 */
   "Pipe: Would block",                                /* -26 */
   "Pipe: End of message",                             /* -27 */
   "Pipe: Bad version",                                /* -28 */
   "Pipe: Bad token",                                  /* -29 */
   "Cannot commit across distributed paths",           /* -30 */
   "Pipe: Write failed",                               /* -31 */
   "Pipe: Read failed",                                /* -32 */
   "Pipe: Read error",                                 /* -33 */
   "VMDB: Null poll",                                  /* -34 */
   "VMDB: Null",                                       /* -35 */
   "VMDB: Not null",                                   /* -36 */
   "No permission to perform this operation",          /* -37 */
   "Invalid subject SID",                              /* -38 */
   "Invalid object SID",                               /* -39 */
   "A needed callback function was not provided",      /* -40 */
   "The operation has timed out",                      /* -41 */
   "The provided shared memory was not formatted",     /* -42 */
   "Operation inconsistent with current state",        /* -43 */
   "Message",                                          /* -44 */
   "Failed to connect to peer process",                /* -45 */
   "Failed to launch peer process",                    /* -46 */
   "No security sub-policy for the given path",        /* -47 */
   "Operation cancelled",                              /* -48 */
   "Method called from the wrong process",             /* -49 */
   "The requested operation is already in progress",   /* -50 */
   "Cannot find a valid peer process to connect to",   /* -51 */
   "Bad subscription path or no longer subscribed",    /* -52 */
   "The virtual device can only be used on the host",  /* -53 */
   "A needed key was not supplied",                    /* -54 */
   "File not found",                                   /* -55 */
   "An asynchronous commit has yet to complete",       /* -56 */
   "Message has already been displayed",               /* -57 */
   "VMX file is corrupt",                              /* -58 */
};

static_assert(ARRAYSIZE(kErrorTexts) == 3 - VMDB_E_VMXCORRUPT + 1,
              "one text per code from 3 to -58");

const char kUnknownText[] = "Unrecognized VMDB error code";

pthread_mutex_t logLock = PTHREAD_MUTEX_INITIALIZER;
FILE *logFile;   /* set once, by the first VmdbLog of the process */


/*
 * VmdbLogOpen --
 *    Opens the debug log on first use (callers hold logLock). The name is
 *    predictable, so the file is never reached through a link and is made
 *    private to its owner. Returns the stream to write to.
 */
FILE *
VmdbLogOpen(void)
{
   char name[4096];

   if (logFile != NULL) {
      return logFile;
   }
   logFile = stderr;
   if (!VmdbLogFileName(name, sizeof name)) {
      Warning("Failed to open VMDB Log file: %s\n", name);
      return logFile;
   }
   int fd = open(name, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                 0600);
   FILE *f = fd < 0 ? NULL : fdopen(fd, "w+");
   if (f == NULL) {
      if (fd >= 0) {
         close(fd);
      }
      Warning("Failed to open VMDB Log file: %s\n", name);
      return logFile;
   }
   logFile = f;
   Warning("VMDB Log file: %s\n", name);
   return logFile;
}

} // namespace


/*
 * Vmdb_GetErrorText --
 *    code: a result code. Returns its constant text.
 */
const char *
Vmdb_GetErrorText(int code)
{
   if (code > VMDB_S_MASTERCHANGED || code < VMDB_E_VMXCORRUPT) {
      return kUnknownText;
   }
   const char *text = kErrorTexts[VMDB_S_MASTERCHANGED - code];
   return text != NULL ? text : kUnknownText;
}


/*
 * VmdbLogFileName --
 *    buffer, size: where the name goes. Returns FALSE when it is cut
 *    short (the buffer then holds the cut name).
 */
Bool
VmdbLogFileName(char *buffer, size_t size)
{
   const char *dir = getenv("TMPDIR");
   const char *sep = "";

   /* An empty TMPDIR counts as unset rather than as the root. */
   if (dir == NULL || dir[0] == '\0') {
      dir = "/tmp/";
   } else if (dir[strlen(dir) - 1] != '/') {
      sep = "/";
   }
   int n = snprintf(buffer, size, "%s%svmdb-%d.log", dir, sep,
                    (int)syscall(SYS_gettid));
   return n >= 0 && (size_t)n < size;
}


/*
 * VmdbLog --
 *    fmt, ...: printf-style text for the debug log.
 */
void
VmdbLog(const char *fmt, ...)
{
   va_list args;

   pthread_mutex_lock(&logLock);
   FILE *f = VmdbLogOpen();
   pthread_mutex_unlock(&logLock);

   va_start(args, fmt);
   vfprintf(f, fmt, args);
   va_end(args);
   fflush(f);
}
