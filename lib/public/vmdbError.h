/* vmdbError.h --
 *    Result codes of the VM database with their fixed texts, and the
 *    database's per-process debug log file.
 */
#ifndef VMDB_ERROR_H
#define VMDB_ERROR_H

#include <stddef.h>

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * 0 is success, a few calls use small positive codes as a second kind of
 * success, negative codes are failures. -25 has no text of its own.
 */
typedef enum VmdbRet {
   VMDB_S_MASTERCHANGED = 3,
   VMDB_S_NOTFOUND = 2,
   VMDB_S_FALSE = 1,
   VMDB_S_OK = 0,
   VMDB_E_FAIL = -1,
   VMDB_E_NOTFOUND = -2,
   VMDB_E_NOTIMPL = -3,
   VMDB_E_ROOT = -4,
   VMDB_E_EXISTS = -5,
   VMDB_E_INVALIDARG = -6,
   VMDB_E_NOMEM = -7,
   VMDB_E_SUBSCRIBED = -8,
   VMDB_E_BADPOINTER = -9,
   VMDB_E_BADTYPE = -10,
   VMDB_E_TYPEMISMATCH = -11,
   VMDB_E_MASTERCHANGED = -12,
   VMDB_E_SCHEMAMISMATCH = -13,
   VMDB_E_PIPEBROKEN = -14,
   VMDB_E_NOTLOCAL = -15,
   VMDB_E_BADPATH = -16,
   VMDB_E_NESTEDXREF = -17,
   VMDB_E_NULLXREF = -18,
   VMDB_E_ONEOF = -19,
   VMDB_E_STALE = -20,
   VMDB_E_INTRANSACTION = -21,
   VMDB_E_CIRCULARXREF = -22,
   VMDB_E_BUFFERSMALL = -23,
   VMDB_E_NOTINTRANSACTION = -24,
   VMDB_E_PIPE_WOULDBLOCK = -26,
   VMDB_E_PIPE_EOM = -27,
   VMDB_E_PIPE_BADVERSION = -28,
   VMDB_E_PIPE_BADTOKEN = -29,
   VMDB_E_DISTRIBUTED = -30,
   VMDB_E_PIPE_WRITEFAILED = -31,
   VMDB_E_PIPE_READFAILED = -32,
   VMDB_E_PIPE_READERROR = -33,
   VMDB_E_NULLPOLL = -34,
   VMDB_E_NULL = -35,
   VMDB_E_NOTNULL = -36,
   VMDB_E_ACCESS = -37,
   VMDB_E_BADSUBJECTSID = -38,
   VMDB_E_BADOBJECTSID = -39,
   VMDB_E_NOCALLBACK = -40,
   VMDB_E_TIMEOUT = -41,
   VMDB_E_SHMUNFORMATTED = -42,
   VMDB_E_BADSTATE = -43,
   VMDB_E_MESSAGE = -44,
   VMDB_E_CONNECTFAILED = -45,
   VMDB_E_LAUNCHFAILED = -46,
   VMDB_E_NOSUBPOLICY = -47,
   VMDB_E_CANCELLED = -48,
   VMDB_E_WRONGPROCESS = -49,
   VMDB_E_INPROGRESS = -50,
   VMDB_E_NOPEER = -51,
   VMDB_E_BADSUBSCRIPTION = -52,
   VMDB_E_HOSTONLYDEVICE = -53,
   VMDB_E_NOKEY = -54,
   VMDB_E_FILENOTFOUND = -55,
   VMDB_E_ASYNCPENDING = -56,
   VMDB_E_MSGDISPLAYED = -57,
   VMDB_E_VMXCORRUPT = -58,
} VmdbRet;

/* The fixed text of a result code (a constant string, never NULL); codes
 * outside -58..3 and -25 give "Unrecognized VMDB error code". */
const char *Vmdb_GetErrorText(int code);

/* Formats into the VMDB debug log file and flushes it. The first call in
 * the process opens "<dir>vmdb-<thread id>.log" from scratch, dir being
 * $TMPDIR (with a "/" added when missing) or "/tmp/"; a symbolic link in
 * that place is refused, and then the lines go to standard error. */
void VmdbLog(const char *fmt, ...) PRINTF_DECL(1, 2);

/* Writes the debug log's file name for the calling thread into buffer
 * (size bytes, NUL-terminated). FALSE when it does not fit. */
Bool VmdbLogFileName(char *buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif
