/* fileIO.h --
 *    The thin layer over POSIX files through which the libraries open,
 *    read, write, seek, truncate, flush and close files. Every operation
 *    gives one small result code that has a message id and a text.
 */
#ifndef FILEIO_H
#define FILEIO_H

#include <sys/uio.h>

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes; each has a message id "msg.fileio.<name>". */
typedef enum FileIOResult {
   FILEIO_SUCCESS = 0,
   FILEIO_CANCELLED = 1,
   FILEIO_ERROR = 2,                 /* generic */
   FILEIO_OPEN_ERROR_EXIST = 3,
   FILEIO_LOCK_FAILED = 4,
   FILEIO_READ_ERROR_EOF = 5,
   FILEIO_FILE_NOT_FOUND = 6,
   FILEIO_NO_PERMISSION = 7,
   FILEIO_WRITE_ERROR_FBIG = 8,
   FILEIO_WRITE_ERROR_NOSPC = 9,
   FILEIO_WRITE_ERROR_DQUOT = 10,
   FILEIO_ERROR_LAST = 11,           /* the count; it has no text */
} FileIOResult;

/* Open flags (the flags argument of FileIO_Open, kept in the handle). */
#define FILEIO_OPEN_ACCESS_READ     0x0001
#define FILEIO_OPEN_ACCESS_WRITE    0x0002
#define FILEIO_OPEN_SYNC            0x0004
#define FILEIO_OPEN_DELETE_ASAP     0x0008  /* unlink the name right after the open */
#define FILEIO_OPEN_UNBUFFERED      0x0010  /* O_DIRECT */
#define FILEIO_OPEN_LOCKED          0x0020  /* take lock files */
#define FILEIO_OPEN_NONBLOCK        0x0080
#define FILEIO_OPEN_PRIVILEGED      0x0100  /* open with the effective uid raised to root */
#define FILEIO_OPEN_EXCLUSIVE_READ  0x0200  /* with EXCLUSIVE_WRITE: O_EXCL */
#define FILEIO_OPEN_EXCLUSIVE_WRITE 0x0400
#define FILEIO_OPEN_PRIVILEGED_IOCTL 0x1000 /* kept only; the I/O manager raises root around ioctl */
/* Kept in the handle only: the system flag it stood for has no meaning on
 * Linux, so the open does not pass it on. */
#define FILEIO_OPEN_MULTIWRITER_LOCK 0x2000

/* Open actions. */
typedef enum FileIOOpenAction {
   FILEIO_OPEN = 0,              /* an existing file */
   FILEIO_OPEN_EMPTY = 1,        /* an existing file, emptied */
   FILEIO_OPEN_CREATE = 2,       /* created when missing */
   FILEIO_OPEN_CREATE_SAFE = 3,  /* a new file; fails when it exists */
   FILEIO_OPEN_CREATE_EMPTY = 4, /* created, or emptied when it exists */
} FileIOOpenAction;

/* Seek origins. */
typedef enum FileIOSeekOrigin {
   FILEIO_SEEK_BEGIN = 0,
   FILEIO_SEEK_CURRENT = 1,
   FILEIO_SEEK_END = 2,
} FileIOSeekOrigin;

/* Access-test bits of FileIO_Access. */
#define FILEIO_ACCESS_READ   1
#define FILEIO_ACCESS_WRITE  2
#define FILEIO_ACCESS_EXEC   4
#define FILEIO_ACCESS_EXISTS 8

/* An open file. The caller owns the record (usually on its stack) and
 * invalidates it before first use. */
typedef struct FileIOHandle {
   int posix;          /* descriptor; -1 when closed */
   uint32 flags;       /* the open flags */
   char *lockPath;     /* path whose lock files the handle holds, or NULL */
} FileIOHandle;

/* Puts the handle in the closed state (descriptor -1, no lock). */
void FileIO_Invalidate(FileIOHandle *fd);
/* TRUE when the handle holds a descriptor. */
Bool FileIO_IsValid(const FileIOHandle *fd);

/* Opens path with the flags and action above (new files mode 0600
 * before the umask). exists, notfound and noPerm come from the open's
 * errno; lock when lock files were asked for and could not be taken. */
FileIOResult FileIO_Open(FileIOHandle *fd, const char *path, uint32 flags,
                         FileIOOpenAction action);
/* Closes the descriptor, releases the lock files and invalidates the
 * handle in every case. Returns the system close's result (0 or -1). */
int FileIO_Close(FileIOHandle *fd);

/* Reads length bytes; eof when the file ends first. *actual (optional)
 * receives the bytes read in every case. */
FileIOResult FileIO_Read(FileIOHandle *fd, void *buf, size_t length,
                         size_t *actual);
/* Writes length bytes; fBig, noSpc or dQuot from the system's errno,
 * otherwise generic on failure. *actual (optional) receives the bytes
 * written in every case. */
FileIOResult FileIO_Write(FileIOHandle *fd, const void *buf, size_t length,
                          size_t *actual);

/* The new position, or -1. */
int64 FileIO_Seek(const FileIOHandle *fd, int64 distance,
                  FileIOSeekOrigin origin);
/* TRUE when the file now has the length. */
Bool FileIO_Truncate(FileIOHandle *fd, uint64 length);
/* The file's size, -1 on error. */
int64 FileIO_GetSize(const FileIOHandle *fd);
/* Flushes: fsync when "fileIO.useFsync" is set, else a system-wide sync.
 * Returns 0 on success. */
int FileIO_Sync(const FileIOHandle *fd);
/* Tests the FILEIO_ACCESS_* bits on path: success or generic. */
FileIOResult FileIO_Access(const char *path, int accessMode);

/* Vectored transfers at the current position; total is the entries'
 * summed length, *actual (optional) the bytes moved. Readv is one system
 * call: fewer bytes than total give eof. Writev fails with generic when a
 * partial write ends inside an entry. Many small entries go through one
 * buffer. */
FileIOResult FileIO_Readv(FileIOHandle *fd, struct iovec const *entries,
                          int numEntries, size_t totalSize, size_t *actual);
FileIOResult FileIO_Writev(FileIOHandle *fd, struct iovec const *entries,
                           int numEntries, size_t totalSize, size_t *actual);
/* Vectored transfers at offset: success only when total bytes moved,
 * else generic. */
FileIOResult FileIO_Preadv(FileIOHandle *fd, struct iovec const *entries,
                           int numEntries, uint64 offset, size_t totalSize);
FileIOResult FileIO_Pwritev(FileIOHandle *fd, struct iovec const *entries,
                            int numEntries, uint64 offset, size_t totalSize);
/* pread/pwrite (one entry) or preadv/pwritev at offset straight into or out of the entries, going on
 * after short counts: success when total bytes moved; a read that meets
 * the end of the file gives eof; a failing call gives generic with its
 * errno. *actual (optional) receives the bytes moved. */
FileIOResult FileIO_TransferAt(FileIOHandle *fd, struct iovec const *entries,
                               int numEntries, uint64 offset, size_t totalSize,
                               Bool isWrite, size_t *actual);
/* One-buffer forms of the two above, with the same result: success only
 * when every byte moved (a read of an empty or short file is not
 * success). */
FileIOResult FileIO_Pread(FileIOHandle *fd, void *buf, size_t length,
                          uint64 offset);
FileIOResult FileIO_Pwrite(FileIOHandle *fd, const void *buf, size_t length,
                           uint64 offset);

/* Wraps an already open descriptor (no lock files); the handle's flags
 * follow the system open flags (O_RDWR, O_WRONLY, O_SYNC). */
void FileIO_AttachFd(FileIOHandle *fd, int posix, int openFlags);
/* The handle's open flags. */
uint32 FileIO_GetFlags(const FileIOHandle *fd);

/* The result's message: its id marker and English text (static). */
const char *FileIO_MsgError(FileIOResult status);
/* The English text alone (static). */
const char *FileIO_ErrorText(FileIOResult status);

#ifdef __cplusplus
}
#endif

#endif
