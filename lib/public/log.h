/* log.h --
 *    The process's log file: naming, header, line prefixes, rotation of
 *    older copies, throttling and switching to another file.
 */
#ifndef LOG_H
#define LOG_H

#include <stdarg.h>
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Appends formatted text to the log (when enabled). Text without a final
 * new line is continued by the next call. */
void Log(const char *fmt, ...) PRINTF_DECL(1, 2);
/* As Log, and also to stderr unless quiet. */
void Warning(const char *fmt, ...) PRINTF_DECL(1, 2);

/* Starts the log with the "log.*" and "logging" preferences. With no
 * fileName the name comes from the key or the private temporary
 * directory. Ends the process (status 1) when no log file can be opened.
 * Returns TRUE. */
Bool Log_InitFromPreferences(const char *fileName, const char *fileNameKey,
                             const char *prefix, const char *appName,
                             const char *version);
/* Log_InitFromPreferences with the program's name and version. */
Bool Log_Init(const char *fileName, const char *fileNameKey,
              const char *prefix);
/* Starts the log with explicit settings (see Log_InitFromPreferences). */
Bool Log_InitEx(const char *fileName, const char *fileNameKey,
                const char *prefix, const char *appName, const char *version,
                Bool enabled, Bool append, int32 oldCopies,
                uint32 throttleThreshold, uint32 throttleBytesPerSec,
                Bool freshStart, uint64 sizeLimit);
/* Stores the two flags and reads "log.timeStamp" and "log.threadName". */
void Log_SetOptions(Bool enabled, Bool append);
/* Frees the log's names; the descriptor stays open. */
void Log_Exit(void);

/* Moves the log to newName (copied). With freshStart the current
 * contents are carried over. Returns TRUE on success; on failure the
 * current file stays and a message is appended. */
Bool Log_SwitchFile(const char *newName, Bool temporary, Bool freshStart);

/* Logs length bytes as lines of 16: prefix, hex columns, characters. */
void Log_HexDump(const char *prefix, const void *data, int length);
/* Logs the time since *timer (monotonic microseconds) and resets it. */
void Log_ElapsedTime(uint64 *timer, int count, const char *label);
/* Counts value into buckets by its highest set bit; every period-th call
 * logs and resets *counter. */
void Log_Histogram(uint32 value, uint32 *buckets, int bucketCount,
                   const char *label, int *counter, int period);

/* Tells whether this process declared an IPC thread of type 1; the log's
 * name (with a key) then comes from the process configuration instead of
 * the preferences. The IPC transport installs it; NULL removes it. */
typedef Bool (*LogConfigOwnerQuery)(void);
void Log_SetConfigOwnerQuery(LogConfigOwnerQuery query);

/* The current log file's path (owned by the log) or NULL. */
const char *Log_GetFileName(void);
/* Directory used for the log's file name; NULL clears it. */
void Log_SetDirectory(const char *dir);
/* Marks the file as one that clean-up must keep (set by Panic). */
void Log_KeepFile(Bool keep);
/* Switches throttling off for the rest of the process. */
void Log_DisableThrottling(void);
Bool Log_GetQuiet(void);
void Log_SetQuiet(Bool quiet);
/* Removes the log file unless it is to be kept (force removes it anyway).
 * Returns FALSE when unlinking failed. */
Bool Log_RemoveFile(Bool force);

#ifdef __cplusplus
}
#endif

#endif
