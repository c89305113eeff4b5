/* fdIO.h --
 *    Waiting until a descriptor is readable or writable within a time-out,
 *    and reading or writing whole buffers before a deadline. Times are
 *    milliseconds of the monotonic clock; a deadline is the time at the
 *    call plus the time-out.
 */
#ifndef FDIO_H
#define FDIO_H

#include <sys/types.h>

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* TRUE when fd became readable (write FALSE: data or hang-up) or writable
 * (write TRUE: room or hang-up) within timeoutMs; FALSE on time-out, on an
 * error or invalid-descriptor event, or at once for a negative time-out. A
 * time-out of 0 polls once without waiting. */
Bool FdIOWait(int fd, int timeoutMs, Bool write);
Bool FdIO_WaitReadable(int fd, int timeoutMs);
Bool FdIO_WaitWritable(int fd, int timeoutMs);

/* Waits until readable, then one read of at most length bytes; *count
 * receives the read's result (0 when the wait failed). TRUE when at least
 * one byte was read. */
Bool FdIO_ReadOnce(int fd, void *buf, size_t length, ssize_t *count,
                   int timeoutMs);
/* Reads until length bytes have arrived or the deadline passes; *count
 * receives the total read. TRUE exactly when all bytes arrived (at once for
 * a length of 0). */
Bool FdIO_ReadFully(int fd, void *buf, size_t length, size_t *count,
                    int timeoutMs);
/* Waits until writable, then one write; *count (optional) receives the
 * bytes written. FALSE when nothing was written. */
Bool FdIO_WriteOnce(int fd, const void *buf, size_t length, ssize_t *count,
                    int timeoutMs);
/* Writes until length bytes are out or the deadline passes; *count
 * (optional) receives the total written. TRUE exactly when all went out. */
Bool FdIO_WriteFully(int fd, const void *buf, size_t length, size_t *count,
                     int timeoutMs);

/* Adds O_NONBLOCK to fd's status flags. TRUE on success. */
Bool FdIO_SetNonBlocking(int fd);

#ifdef __cplusplus
}
#endif

#endif
