/* log.cpp --
 *    The process's log file: its name, header, line prefixes, numbered
 *    older copies, throttling, switching with a copy, and removal.
 */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "log.h"
#include "logInt.h"
#include "hostinfo.h"
#include "msg.h"
#include "productVersion.h"
#include "preference.h"
#include "processConfig.h"
#include "productLink.h"
#include "util.h"
#include "vthread.h"
#include "vm_assert.h"

#define LOG_TEXT_SIZE        4096
#define LOG_STAMP_SIZE       60      /* "%b %d %H:%M:%S: " and its NUL */
#define LOG_STAMP_NAME_MAX   62      /* time stamp and thread name */
#define LOG_COPY_BLOCK       16384
#define LOG_CHECK_INTERVAL   5000000ULL
#define LOG_THROTTLED_CHECK_INTERVAL 60000000ULL
#define LOG_BUILD_OPTION     "Release"
#define LOG_APP_NAME         "Halvex Pevrel"
#define LOG_THROTTLE_MARKER  "\n<<< Log Throttled >>>\n"

typedef struct LogState {
   int32 fd;
   Bool quiet;
   char *fileName;
   char *appName;
   char *version;
   Bool initialized;
   Bool enabled;
   Bool append;
   Bool timeStamps;
   int32 keep;
   Bool keepAfterPanic;
   Bool temporary;
   Bool midLine;
   Bool threadNames;
   int32 oldCopies;
   char *directory;
   Bool throttled;
   uint32 throttleThreshold;
   uint32 throttleRate;
   uint64 bytesOffered;
   uint64 lastCheckTime;
   uint64 bytesAtLastCheck;
   uint64 fileSize;
   uint64 sizeLimit;
   Bool reopening;
} LogState;

static LogState logState = {
   -1, TRUE, NULL, NULL, NULL, FALSE, FALSE, FALSE, FALSE, -1, FALSE, FALSE,
   FALSE, FALSE, 0, NULL, FALSE, 0, 0, 0, 0, 0, 0, 0, FALSE,
};

/*
 * Worker threads log too, so the state is guarded. The lock is recursive
 * because the log logs about itself (rotation, switching) and may panic
 * while held. A panicking thread takes it for good (LogPanicBegin).
 */
static pthread_mutex_t logLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
static thread_local Bool logSkipLocked;

static VmTimeType LogRealClock(void);
static VmTimeType (*volatile logClock)(void) = LogRealClock;

static Bool LogReopen(void);


static Bool
LogLock(void)
{
   if (logSkipLocked) {
      return FALSE;
   }
   pthread_mutex_lock(&logLock);
   return TRUE;
}


static void
LogUnlock(void)
{
   pthread_mutex_unlock(&logLock);
}


/*
 * LogPanicBegin --
 *    See logInt.h. Another thread may hold the lock inside a write; give it
 *    a moment, but never block the panic for good.
 */
Bool
LogPanicBegin(void)
{
   struct timespec deadline;

   if (logSkipLocked) {
      return FALSE;
   }
   clock_gettime(CLOCK_REALTIME, &deadline);
   deadline.tv_sec += 1;
   if (pthread_mutex_timedlock(&logLock, &deadline) != 0) {
      logSkipLocked = TRUE;
      return FALSE;
   }
   return TRUE;
}


static void LogWriteLines(const char *text);


void
LogWriteIfFree(const char *text)
{
   if (!logSkipLocked && pthread_mutex_trylock(&logLock) == 0) {
      LogWriteLines(text);
      LogUnlock();
   }
}


static VmTimeType
LogRealClock(void)
{
   VmTimeType now;

   Hostinfo_GetTimeOfDay(&now);
   return now;
}


void
LogSetClock(VmTimeType (*clock)(void))
{
   logClock = clock != NULL ? clock : LogRealClock;
}


static char *
LogStrdup(const char *s)
{
   char *copy;

   if (s == NULL) {
      return NULL;
   }
   copy = strdup(s);
   if (copy == NULL) {
      PANIC_MEM_FAILURE();
   }
   return copy;
}


static void
LogWriteAll(int fd, const void *buf, size_t len)
{
   /* A failed write is not reported: the log must never stop the caller. */
   ssize_t r = write(fd, buf, len);
   (void)r;
}


/*
 * LogWriteHeader --
 *    The first line of every fresh file.
 */
static void
LogWriteHeader(void)
{
   char header[1024];
   int len;

   len = snprintf(header, sizeof header,
                  "Log for %s pid=%d version=%s build=%s option=%s\n",
                  logState.appName != NULL ? logState.appName : "",
                  (int)getpid(),
                  logState.version != NULL ? logState.version : "",
                  PRODUCT_BUILD, LOG_BUILD_OPTION);
   if (len < 0) {
      return;
   }
   if ((size_t)len >= sizeof header) {
      len = sizeof header - 1;
   }
   LogWriteAll(logState.fd, header, (size_t)len);
   logState.fileSize += (uint64)len;
   logState.midLine = FALSE;
}


/*
 * LogThrottle --
 *    TRUE when the text is to be dropped. Past the threshold, the rate is
 *    checked every 5 s (60 s while throttled); the text that starts
 *    throttling is replaced by the marker and still written.
 */
static Bool
LogThrottle(const char **text)
{
   uint64 interval;
   uint64 now;
   uint64 rate;
   Bool wasThrottled;

   if (logState.throttleRate == 0) {
      return FALSE;
   }
   logState.bytesOffered += strlen(*text);
   if (logState.bytesOffered < logState.throttleThreshold) {
      return FALSE;
   }
   interval = logState.throttled ? LOG_THROTTLED_CHECK_INTERVAL
                                 : LOG_CHECK_INTERVAL;
   now = logClock();
   if (now < logState.lastCheckTime) {
      logState.lastCheckTime = now;
      logState.bytesAtLastCheck = logState.bytesOffered;
      return logState.throttled;
   }
   if (now - logState.lastCheckTime <= interval) {
      return logState.throttled;
   }
   rate = (logState.bytesOffered - logState.bytesAtLastCheck) /
          ((now - logState.lastCheckTime) / 1000000);
   wasThrottled = logState.throttled;
   if (rate > logState.throttleRate) {
      logState.throttled = TRUE;
      *text = LOG_THROTTLE_MARKER;
   } else {
      logState.throttled = FALSE;
   }
   logState.lastCheckTime = now;
   logState.bytesAtLastCheck = logState.bytesOffered;
   return wasThrottled;
}


/*
 * LogBuildPrefix --
 *    Time stamp and thread name with "| ", as enabled. Returns the length.
 */
static size_t
LogBuildPrefix(char *prefix, size_t size)
{
   size_t len = 0;

   prefix[0] = '\0';
   if (logState.timeStamps) {
      time_t secs = (time_t)(logClock() / 1000000);
      struct tm tm;

      if (localtime_r(&secs, &tm) != NULL) {
         len = strftime(prefix, LOG_STAMP_SIZE, "%b %d %H:%M:%S: ", &tm);
      }
   }
   if (logState.threadNames) {
      const char *name = VThread_CurName();
      size_t nameLen = strlen(name);

      if (len + nameLen > LOG_STAMP_NAME_MAX) {
         nameLen = LOG_STAMP_NAME_MAX - len;
      }
      memcpy(prefix + len, name, nameLen);
      len += nameLen;
      memcpy(prefix + len, "| ", 3);
      len += 2;
   }
   ASSERT(len < size);
   return len;
}


/*
 * LogWriteLines --
 *    Writes the text piece by piece (each ending after a new line), each
 *    new line with the prefix; a text without a final new line is carried
 *    on by the next one. Caller holds the lock.
 */
static void
LogWriteLines(const char *text)
{
   char prefix[LOG_STAMP_SIZE + LOG_STAMP_NAME_MAX + 4];
   size_t prefixLen;
   const char *p;

   if (!logState.enabled || logState.fd < 0 || LogThrottle(&text)) {
      return;
   }
   prefixLen = LogBuildPrefix(prefix, sizeof prefix);

   for (p = text; *p != '\0';) {
      const char *nl = strchr(p, '\n');
      size_t len = nl != NULL ? (size_t)(nl - p) + 1 : strlen(p);

      if (logState.midLine || prefixLen == 0) {
         LogWriteAll(logState.fd, p, len);
      } else {
         struct iovec iov[2];
         ssize_t r;

         iov[0].iov_base = prefix;
         iov[0].iov_len = prefixLen;
         iov[1].iov_base = (void *)p;
         iov[1].iov_len = len;
         r = writev(logState.fd, iov, 2);
         (void)r;
         logState.fileSize += prefixLen;
      }
      logState.fileSize += len;
      logState.midLine = p[len - 1] != '\n';
      p += len;
   }

   if (logState.sizeLimit != 0 && logState.fileSize > logState.sizeLimit) {
      LogReopen();
   }
}


static void
LogV(Bool warning, const char *fmt, va_list args)
{
   char text[LOG_TEXT_SIZE];
   Bool locked = LogLock();
   Bool quiet;

   if (!warning && (!locked || !logState.enabled)) {
      if (locked) {
         LogUnlock();
      }
      return;
   }
   vsnprintf(text, sizeof text, fmt, args);
   quiet = logState.quiet;
   if (locked) {
      LogWriteLines(text);
      LogUnlock();
   }
   if (warning && !quiet) {
      fputs(text, stderr);
   }
}


void
Log(const char *fmt, ...)
{
   va_list args;

   va_start(args, fmt);
   LogV(FALSE, fmt, args);
   va_end(args);
}


void
Warning(const char *fmt, ...)
{
   va_list args;

   va_start(args, fmt);
   LogV(TRUE, fmt, args);
   va_end(args);
}


/*
 * LogOpenFile --
 *    Opens (creating) the file for appending. A symbolic link, or a name
 *    that changed between the open and the check, is refused. Returns the
 *    descriptor, or -1 after an appended message.
 */
static int
LogOpenFile(const char *name)
{
   struct stat fst;
   struct stat lst;
   int fd;
   int e;

   /* Never follow a link, not even to create its target. */
   fd = open(name, O_RDWR | O_CREAT | O_APPEND | O_LARGEFILE | O_NOFOLLOW,
             0644);
   if (fd < 0) {
      e = errno;
      if (e == ELOOP && lstat(name, &lst) == 0 && S_ISLNK(lst.st_mode)) {
         Msg_Append(MSGID(msg.log.openIsLink)
                    "Log file '%s' is a symbolic link.\n", name);
      } else {
         Msg_Append(MSGID(msg.log.openFailed)
                    "Cannot open/create log file '%s': %s\n", name,
                    strerror(e));
      }
      return -1;
   }
   if (fstat(fd, &fst) != 0) {
      e = errno;
      close(fd);
      Msg_Append(MSGID(msg.log.openFstatFailed)
                 "Cannot fstat file %s: '%s'\n", name, strerror(e));
      return -1;
   }
   if (lstat(name, &lst) != 0) {
      e = errno;
      close(fd);
      Msg_Append(MSGID(msg.log.openLstatFailed)
                 "Cannot stat file %s: '%s'\n", name, strerror(e));
      return -1;
   }
   if (S_ISLNK(lst.st_mode)) {
      close(fd);
      Msg_Append(MSGID(msg.log.openIsLink)
                 "Log file '%s' is a symbolic link.\n", name);
      return -1;
   }
   if (fst.st_dev != lst.st_dev || fst.st_ino != lst.st_ino) {
      close(fd);
      Msg_Append(MSGID(msg.log.openChanged)
                 "Log file '%s' has changed.\n", name);
      return -1;
   }
   return fd;
}


/*
 * LogBackupOldLogs --
 *    Shifts name, name-0, ... name-(oldCopies-2) one number up (the number
 *    goes before the extension) and drops the oldest.
 */
static void
LogBackupOldLogs(const char *name, int32 oldCopies)
{
   const char *dot = strrchr(name, '.');
   size_t baseLen = dot != NULL ? (size_t)(dot - name) : strlen(name);
   const char *ext = dot != NULL ? dot : "";
   char *previous = NULL;
   int32 n;

   for (n = oldCopies; n >= 0; n--) {
      char *source;

      if (n == 0) {
         source = LogStrdup(name);
      } else if (asprintf(&source, "%.*s-%d%s", (int)baseLen, name, n - 1,
                          ext) < 0) {
         PANIC_MEM_FAILURE();
      }
      if (previous == NULL) {
         if (unlink(source) != 0) {
            Log("LOG failed to remove %s failed: %s\n", source,
                strerror(errno));
         }
      } else if (rename(source, previous) != 0 && errno != ENOENT) {
         Log("LOG failed to rename %s -> %s failed: %s\n", source, previous,
             strerror(errno));
      }
      free(previous);
      previous = source;
   }
   free(previous);
}


/*
 * LogCopyFile --
 *    Copies the current file (fromFd) into toFd. FALSE after an appended
 *    message.
 */
static Bool
LogCopyFile(int toFd, int fromFd, const char *toName)
{
   char buf[LOG_COPY_BLOCK];

   if (!logState.append && ftruncate(toFd, 0) != 0) {
      Msg_Append(MSGID(msg.log.copyFtruncateFailed)
                 "Cannot truncate log file '%s': %s\n", toName,
                 strerror(errno));
      return FALSE;
   }
   if (lseek(fromFd, 0, SEEK_SET) < 0) {
      Msg_Append(MSGID(msg.log.copyLseekFailed)
                 "Cannot seek to start of file '%s': %s\n",
                 logState.fileName, strerror(errno));
      return FALSE;
   }
   for (;;) {
      ssize_t n = read(fromFd, buf, sizeof buf);
      ssize_t w;

      if (n == 0) {
         return TRUE;
      }
      if (n < 0) {
         if (errno == EINTR) {
            continue;
         }
         Msg_Append(MSGID(msg.log.copyReadFailed)
                    "Read error copying data from '%s': %s\n",
                    logState.fileName, strerror(errno));
         return FALSE;
      }
      w = write(toFd, buf, (size_t)n);
      if (w != n) {
         Msg_Append(MSGID(msg.log.copyWriteFailed)
                    "Write error copying data to '%s': %s\n", toName,
                    w < 0 ? strerror(errno) : strerror(ENOSPC));
         return FALSE;
      }
   }
}


/*
 * LogSameFile --
 *    Whether two descriptors of equal size are the same file: one byte
 *    written to the first must grow the second as well.
 */
static Bool
LogSameFile(int fd, int otherFd)
{
   struct stat a;
   struct stat b;
   Bool same;

   if (fstat(fd, &a) != 0 || fstat(otherFd, &b) != 0 ||
       a.st_size != b.st_size) {
      return FALSE;
   }
   LogWriteAll(fd, "\n", 1);
   if (fstat(fd, &a) != 0 || fstat(otherFd, &b) != 0) {
      return FALSE;
   }
   same = a.st_size == b.st_size;
   if (a.st_size > 0 && ftruncate(fd, a.st_size - 1) != 0) {
      Log("LOG ftruncate failed: %s\n", strerror(errno));
   }
   return same;
}


/*
 * LogSwitchLocked --
 *    Log_SwitchFile with the lock held; takes newName over.
 */
static Bool
LogSwitchLocked(char *newName, Bool temporary, Bool freshStart)
{
   Bool fresh = freshStart && !logState.append;
   int newFd;

   if (!logState.enabled) {
      free(newName);
      return TRUE;
   }
   if (logState.fileName == NULL || strcmp(newName, logState.fileName) != 0) {
      if (logState.oldCopies >= 1 && !temporary && fresh) {
         LogBackupOldLogs(newName, logState.oldCopies);
      }
      if (fresh && logState.fd >= 0 && logState.fileName != NULL &&
          rename(logState.fileName, newName) == 0) {
         goto success;
      }

      newFd = LogOpenFile(newName);
      if (newFd < 0) {
         goto failure;
      }

      if (logState.fd < 0) {
         logState.fd = newFd;
         if (fresh && ftruncate(logState.fd, 0) != 0) {
            Log("LOG ftruncate failed: %s\n", strerror(errno));
         }
         LogWriteHeader();
      } else {
         Bool removeCurrent = FALSE;

         if (freshStart) {
            if (LogSameFile(logState.fd, newFd)) {
               close(newFd);
               goto success;
            }
            if (!LogCopyFile(newFd, logState.fd, newName)) {
               close(newFd);
               if (unlink(newName) != 0) {
                  Msg_Append(MSGID(msg.log.switchUnlinkFailed)
                             "Failed to remove log file '%s': %s\n", newName,
                             strerror(errno));
               }
               goto failure;
            }
            removeCurrent = TRUE;
         }
         /* Keep the descriptor number: others may hold it. */
         if (dup2(newFd, logState.fd) < 0) {
            close(newFd);
            goto failure;
         }
         close(newFd);
         if (removeCurrent && logState.fileName != NULL &&
             unlink(logState.fileName) != 0) {
            Warning("Failed to unlink log file '%s': %s\n", logState.fileName,
                    strerror(errno));
         }
      }
   }

success:
   {
      struct stat st;

      free(logState.fileName);
      logState.fileName = newName;
      ProductLink_SetParam(PRODUCTLINK_PARAM_LOGFILE, newName);
      logState.temporary = temporary;
      if (fstat(logState.fd, &st) == 0) {
         logState.fileSize = (uint64)st.st_size;
      } else {
         logState.fileSize = 0;
         Log("LOG fstat failed: %s\n", strerror(errno));
      }
   }
   return TRUE;

failure:
   Msg_Append(MSGID(msg.log.switchFailed)
              "Unable to open log file \"%s\". Check your configuration to "
              "make sure that the path specified for the log file is valid, "
              "and that you have write privileges in this directory.\n",
              newName);
   if (logState.fd >= 0 && logState.fileName != NULL) {
      Msg_Append(MSGID(msg.log.switchFailedHasOldFile)
                 "The current log file is still '%s'.\n", logState.fileName);
   }
   free(newName);
   return FALSE;
}


Bool
Log_SwitchFile(const char *newName, Bool temporary, Bool freshStart)
{
   Bool ok;

   if (!LogLock()) {
      return FALSE;
   }
   ok = LogSwitchLocked(LogStrdup(newName), temporary, freshStart);
   LogUnlock();
   return ok;
}


/*
 * LogReopen --
 *    Starts a fresh file of the same name once the size limit is passed.
 *    When that fails, logging stops.
 */
static Bool
LogReopen(void)
{
   int newFd;
   Bool ok;

   if (logState.reopening) {
      return TRUE;
   }
   logState.reopening = TRUE;
   if (logState.oldCopies > 0) {
      LogBackupOldLogs(logState.fileName, logState.oldCopies);
   }
   newFd = LogOpenFile(logState.fileName);
   if (newFd < 0) {
      Msg_Append(MSGID(msg.log.switchFailed)
                 "Unable to open log file \"%s\". Check your configuration "
                 "to make sure that the path specified for the log file is "
                 "valid, and that you have write privileges in this "
                 "directory.\n", logState.fileName);
      close(logState.fd);
      logState.fd = -1;
      ok = FALSE;
   } else {
      logState.fileSize = 0;
      if (dup2(newFd, logState.fd) < 0) {
         close(logState.fd);
         logState.fd = newFd;
      } else {
         close(newFd);
      }
      LogWriteHeader();
      ok = TRUE;
   }
   logState.reopening = FALSE;
   return ok;
}


/* Set by the IPC transport, which sits above this module. */
static LogConfigOwnerQuery logConfigOwnerQuery;


void
Log_SetConfigOwnerQuery(LogConfigOwnerQuery query)
{
   logConfigOwnerQuery = query;
}


/*
 * LogMakeFileName --
 *    The log's path: the key's setting, else <dir>/halvex-<prefix>.log,
 *    else <private tmp>/<prefix>-$PID.log (temporary). A new string.
 */
static char *
LogMakeFileName(const char *fileNameKey, const char *prefix,
                Bool *temporary)
{
   const char *sep = prefix[0] != '\0' ? "-" : "";
   char *name = NULL;
   char *expanded;

   *temporary = FALSE;
   if (fileNameKey != NULL) {
      /*
       * A process that declared a thread of type 1 to the IPC transport
       * reads the name from its process configuration; any other from
       * the preferences.
       */
      if (logConfigOwnerQuery != NULL && logConfigOwnerQuery()) {
         name = ProcessConfig_GetPathName(NULL, fileNameKey);
      } else {
         name = Preference_GetPathName(NULL, fileNameKey);
      }
      if (name != NULL) {
         return name;
      }
   }

   if (logState.directory != NULL) {
      if (asprintf(&name, "%s%s%s%s.log", logState.directory, "/halvex", sep,
                   prefix) < 0) {
         PANIC_MEM_FAILURE();
      }
   } else {
      char *dir = Util_GetSafeTmpDir(TRUE);

      if (dir == NULL) {
         Panic("Cannot get temporary directory for log file.\n");
      }
      if (asprintf(&name, "%s/%s%s$PID.log", dir, prefix, sep) < 0) {
         PANIC_MEM_FAILURE();
      }
      free(dir);
      *temporary = TRUE;
   }

   expanded = Util_ExpandString(name);
   free(name);
   if (expanded == NULL) {
      Msg_Reset(TRUE);
      Panic("Cannot get log file name.\n");
   }
   return expanded;
}


void
Log_SetOptions(Bool enabled, Bool append)
{
   Bool timeStamps = Preference_GetBool(TRUE, "log.timeStamp");
   Bool threadNames = Preference_GetBool(TRUE, "log.threadName");

   if (!LogLock()) {
      return;
   }
   logState.enabled = enabled;
   logState.append = append;
   logState.timeStamps = timeStamps;
   logState.threadNames = threadNames;
   LogUnlock();
}


Bool
Log_InitEx(const char *fileName, const char *fileNameKey, const char *prefix,
           const char *appName, const char *version, Bool enabled,
           Bool append, int32 oldCopies, uint32 throttleThreshold,
           uint32 throttleBytesPerSec, Bool freshStart, uint64 sizeLimit)
{
   int32 keep = Preference_GetTriState(-1, "log.keep");
   char *name;
   Bool temporary = FALSE;
   Bool ok;

   Log_SetOptions(enabled, append);
   if (!LogLock()) {
      return FALSE;
   }
   free(logState.appName);
   free(logState.version);
   logState.appName = LogStrdup(appName);
   logState.version = LogStrdup(version);
   logState.keep = keep;
   logState.reopening = FALSE;
   logState.oldCopies = oldCopies;
   logState.throttleThreshold = throttleThreshold;
   logState.throttleRate = throttleBytesPerSec;
   logState.sizeLimit = sizeLimit;

   if (fileName == NULL && fileNameKey == NULL) {
      logState.initialized = TRUE;
      LogUnlock();
      return TRUE;
   }
   if (fileName != NULL) {
      name = LogStrdup(fileName);
   } else {
      name = LogMakeFileName(fileNameKey, prefix != NULL ? prefix : "",
                             &temporary);
   }
   ok = LogSwitchLocked(name, temporary, freshStart);
   if (ok) {
      logState.initialized = TRUE;
   }
   LogUnlock();

   if (!ok) {
      Msg_Post(MSG_ERROR, MSGID(msg.log.initFailed)
               "Unable to proceed without a log file.\n");
      Util_Exit(1);
   }
   return TRUE;
}


Bool
Log_InitFromPreferences(const char *fileName, const char *fileNameKey,
                        const char *prefix, const char *appName,
                        const char *version)
{
   int32 rate = Preference_GetInt(1000, "log.throttleBytesPerSec");
   int32 threshold = Preference_GetInt(1000000, "log.throttleThreshold");
   int32 keepOld = Preference_GetInt(3, "log.keepold");
   Bool append = Preference_GetBool(FALSE, "log.append");
   Bool enabled = Preference_GetBool(TRUE, "logging");

   return Log_InitEx(fileName, fileNameKey, prefix, appName, version, enabled,
                     append, keepOld, (uint32)threshold, (uint32)rate,
                     fileName == NULL, 0);
}


Bool
Log_Init(const char *fileName, const char *fileNameKey, const char *prefix)
{
   return Log_InitFromPreferences(fileName, fileNameKey, prefix, LOG_APP_NAME,
                                  PRODUCT_VERSION);
}


void
Log_Exit(void)
{
   if (!LogLock()) {
      return;
   }
   logState.initialized = FALSE;
   free(logState.fileName);
   logState.fileName = NULL;
   free(logState.directory);
   logState.directory = NULL;
   free(logState.appName);
   logState.appName = NULL;
   free(logState.version);
   logState.version = NULL;
   LogUnlock();
}


/*
 * Log_HexDump --
 *    Lines of 16 bytes: prefix, hex columns, then the bytes as characters.
 */
void
Log_HexDump(const char *prefix, const void *data, int length)
{
   const uint8 *bytes = (const uint8 *)data;
   int off;

   for (off = 0; off < length; off += 16) {
      char hex[16 * 3 + 1];
      char chars[16 + 1];
      int i;

      for (i = 0; i < 16; i++) {
         if (off + i < length) {
            uint8 b = bytes[off + i];
            snprintf(hex + i * 3, 4, "%02x ", b);
            chars[i] = b < 32 || b > 126 ? '.' : (char)b;
         } else {
            memcpy(hex + i * 3, "   ", 4);
            chars[i] = ' ';
         }
      }
      chars[16] = '\0';
      Log("%s%s%s\n", prefix, hex, chars);
   }
}


void
Log_ElapsedTime(uint64 *timer, int count, const char *label)
{
   uint64 now = Hostinfo_GetMonotonicTimeUS();
   uint32 diff = (uint32)(now - *timer);

   *timer = now;
   if (count == 0) {
      if (label != NULL) {
         Log("%s: start timing\n", label);
      }
   } else if (count == 1) {
      Log("%s: elapsed time %uus\n", label, diff);
   } else {
      Log("%s: elapsed time %uus / %d = %.2fus\n", label, diff, count,
          (double)diff / count);
   }
}


/*
 * Log_Histogram --
 *    Counts value in the bucket of its highest set bit; every period-th
 *    call logs the buckets, four to a line, and starts over.
 */
void
Log_Histogram(uint32 value, uint32 *buckets, int bucketCount,
              const char *label, int *counter, int period)
{
   int bucket = 0;
   int i;

   if (bucketCount <= 0) {
      return;
   }
   if (*counter == 0) {
      memset(buckets, 0, (size_t)bucketCount * sizeof *buckets);
   }
   while (bucket < 31 && (value >> (bucket + 1)) != 0) {
      bucket++;
   }
   if (bucket >= bucketCount) {
      bucket = bucketCount - 1;
   }
   buckets[bucket]++;
   if (++*counter < period) {
      return;
   }
   for (i = 0; i < bucketCount; i += 4) {
      char line[256];
      size_t len = 0;
      int j;

      for (j = i; j < bucketCount && j < i + 4; j++) {
         len += (size_t)snprintf(line + len, sizeof line - len, "%8u,%-5d",
                                 j < 32 ? 1u << j : 0u, (int)buckets[j]);
      }
      Log("%s: %s\n", label, line);
   }
   *counter = 0;
}


const char *
Log_GetFileName(void)
{
   const char *name;

   if (!LogLock()) {
      return NULL;
   }
   name = logState.fileName;
   LogUnlock();
   return name;
}


void
Log_SetDirectory(const char *dir)
{
   char *copy = NULL;

   if (dir != NULL) {
      copy = strdup(dir);
      if (copy == NULL) {
         Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
      }
   }
   if (!LogLock()) {
      free(copy);
      return;
   }
   free(logState.directory);
   logState.directory = copy;
   LogUnlock();
}


void
Log_KeepFile(Bool keep)
{
   if (LogLock()) {
      logState.keepAfterPanic = keep;
      LogUnlock();
   }
}


void
Log_DisableThrottling(void)
{
   if (LogLock()) {
      logState.throttleRate = 0;
      LogUnlock();
   }
}


Bool
Log_GetQuiet(void)
{
   Bool quiet = TRUE;

   if (LogLock()) {
      quiet = logState.quiet;
      LogUnlock();
   }
   return quiet;
}


void
Log_SetQuiet(Bool quiet)
{
   if (LogLock()) {
      logState.quiet = quiet;
      LogUnlock();
   }
}


/*
 * Log_RemoveFile --
 *    Removes the file unless it is kept: after a panic, by "log.keep", or
 *    (with "log.keep" unset) when it is not a temporary one.
 */
Bool
Log_RemoveFile(Bool force)
{
   Bool ok = TRUE;

   if (!LogLock()) {
      return FALSE;
   }
   if (!logState.initialized) {
      Log("LOG trying to remove log file when not initialized.\n");
      LogUnlock();
      return TRUE;
   }
   if (!force && (logState.keepAfterPanic || logState.keep >= 1 ||
                  (logState.keep < 0 && !logState.temporary))) {
      LogUnlock();
      return TRUE;
   }
   if (logState.fileName != NULL) {
      Log("LOG removing %s.\n", logState.fileName);
   }
   if (logState.fd >= 0) {
      close(logState.fd);
      logState.fd = -1;
   }
   if (logState.fileName != NULL && unlink(logState.fileName) != 0) {
      ok = FALSE;
   }
   free(logState.fileName);
   logState.fileName = NULL;
   LogUnlock();
   return ok;
}
