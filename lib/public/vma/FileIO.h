/* vma/FileIO.h --
 *    Files and the standard streams as readers and writers, and a few
 *    file utilities. Every failed system call throws IOException* with the
 *    system's text for the error. Nothing is buffered. The caller owns the
 *    objects returned; deleting one does not close its descriptor, so call
 *    Close first.
 */
#ifndef VMA_FILEIO_H
#define VMA_FILEIO_H

#include <stdint.h>
#include "vma/Reader.h"
#include "vma/Writer.h"

namespace vma {
namespace IO {

/* Opens path for reading; named with a copy of path. */
Reader *OpenFileReader(const char *path);
/* Creates or truncates path (mode 0666 less the umask). */
Writer *OpenFileWriter(const char *path);
/* Creates path or appends to it. */
Writer *OpenFileAppender(const char *path);
/* OpenFileAppender (append) or OpenFileWriter of base followed by ".log". */
Writer *OpenLogFile(const char *base, bool append);
/* A reader on descriptor 0 named "<input>"; Close does nothing. */
Reader *NewStandardReader();
/* A writer on descriptor 1 named "<output>"; Close does nothing. */
Writer *NewStandardWriter();

/* The size of the file in bytes (64-bit). */
int64_t GetFileSize(const char *path);
/* A new[] array of 4096 bytes holding the canonical path; an empty text
 * when the path cannot be resolved. Free with DeleteChars. */
char *GetRealPath(const char *path);
/* rename; returns 0. */
int RenameFile(const char *from, const char *to);
/* remove; returns 0. */
int RemoveFile(const char *path);

} // namespace IO
} // namespace vma

#endif
