/* util.h --
 *    General helpers of the user layer: backtraces, path expansion, the
 *    private temporary directory, user names and home directories.
 */
#ifndef UTIL_H
#define UTIL_H

#include <stdint.h>
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Output function of the backtrace writers: printf-style, with data. */
typedef void (*Util_OutputFunc)(void *data, const char *fmt, ...);

/* Writes a backtrace of the calling thread to the log. */
void Util_Backtrace(int bugNr);
/* The same through out (data, fmt, ...). */
void Util_BacktraceWithFunc(int bugNr, Util_OutputFunc out, void *data);
/* The frame walk alone from the frame pointer frame, without a heading. */
void Util_BacktraceFromFrame(uintptr_t *frame);
void Util_BacktraceFromFrameWithFunc(uintptr_t *frame, Util_OutputFunc out,
                                     void *data);

/* A new string with "~", "~user" and "$VAR" expanded (caller frees), or
 * NULL after an appended message. "$PID" and "$USER" fall back to the
 * process id and the real user's name when not in the environment. */
char *Util_ExpandString(const char *text);
/* The process's private temporary directory (created mode 0700 on first
 * use) as a new string, or NULL. useConf lets the "tmpDirectory"
 * preference name the base directory. */
char *Util_GetSafeTmpDir(Bool useConf);
/* The user name of uid from the password database (new string) or NULL. */
char *UtilGetUserName(uid_t uid);
/* "" gives $HOME; else the named user's home directory. New string or
 * NULL. */
char *UtilGetHomeDirectory(const char *user);
/* TRUE when the path begins with "/". */
Bool Util_IsAbsolutePath(const char *path);
/* Ends the process with exit (status). */
void Util_Exit(int status) NORETURN;

#ifdef __cplusplus
}
#endif

#endif
