/* util.h --
 *    General helpers of the user layer: backtraces, path expansion, the
 *    private temporary directory and safe temporary files, derived file
 *    names, user names and home directories, checksums, and a few small
 *    number and string functions. Strings returned are new allocations
 *    that the caller frees.
 */
#ifndef UTIL_H
#define UTIL_H

#include <stdint.h>
#include <sys/types.h>
#include <sys/uio.h>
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

/* Expands path; creates the directory with mode when nothing is there.
 * TRUE when it is a directory the process may read, write and search;
 * otherwise FALSE after an appended message. */
Bool Util_EnsureDirectory(const char *path, int mode);
/* Creates a new empty file (mode 0600, name "<base>N") beside an absolute
 * baseName, else in the private temporary directory (base "halvex" when
 * baseName is NULL). Returns its descriptor and its path in *path
 * (optional, caller frees), or -1. */
int Util_MakeSafeTemp(const char *baseName, char **path);
/* A path next to baseFile: name (with ".extension" when given) in its
 * directory, or baseFile's name with its extension replaced when name is
 * NULL. An absolute name, or a base in the current directory, gives the
 * name alone. NULL (logged) without baseFile or with neither name nor
 * extension. */
char *Util_DeriveFileName(const char *baseFile, const char *name,
                          const char *extension);
/* realpath of path, or NULL (logged). */
char *Util_GetCanonicalPath(const char *path);
/* Opens the running program's file for reading (root raised for the
 * open); the descriptor or -1. */
int Util_OpenExecutable(void);
/* TRUE when the effective user id is 0. */
Bool Util_IsEffectiveRoot(void);
/* The kernel's id of the calling thread (the process id on kernels
 * without one). */
pid_t Util_GetCurrentThreadId(void);
/* Copies the name of process pid (from /proc) with its NUL into buffer.
 * FALSE (logged) when it cannot be read or does not fit. */
Bool System_GetProcessName(pid_t pid, char *buffer, size_t size);

/* A copy of s (NULL for NULL); memory exhaustion panics naming file and
 * line (and bugNumber unless it is -1). */
char *Util_StrdupOrPanic(int bugNumber, const char *s, const char *file,
                         int line);
/* TRUE for 0-99, multiples of 100 to 9999, of 10000 to 999999, and of
 * 1000000. */
Bool Util_IsRoundNumber(uint32 value);
/* The smallest prime not below n (2 for n < 3). n above 4294967291
 * panics. */
uint32 Util_NextPrime(uint32 n);
/* The standard CRC-32 of the bytes; 0 for length <= 0. */
uint32 Util_Crc32(const void *buffer, int length);
/* XOR of the little-endian 32-bit words plus a word from the leftover
 * bytes (the disk headers' checksum). */
uint32 Util_Checksum(const void *buffer, uint32 length);
/* XOR of Util_Checksum over the entries. */
uint32 Util_ChecksumIov(const struct iovec *entries, int count);
/* Copies string into buffer (size bytes), or "..." and its last
 * size - 4 characters when it is not shorter than size - 4. */
void Util_EllipsizeHead(char *buffer, const char *string, size_t size);
/* Writes " %02X" for as many bytes as fit, NUL-terminated. TRUE when
 * every byte fitted. */
Bool Util_HexBytes(char *buffer, size_t size, const uint8 *bytes,
                   size_t count);
/* The strings as one text: each followed by NUL, then NUL and '#'
 * escaped as "#00" and "#23". */
char *Util_PackStringList(char *const *strings, int count);
/* The strings of a packed text: a NULL-terminated array of new strings
 * (free each and the array); *count (optional) gets their number. */
char **Util_UnpackStringList(const char *text, int *count);

#ifdef __cplusplus
}
#endif

#endif
