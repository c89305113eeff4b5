/* diskFuzzFile.h --
 *    Shared by the disk-library targets: the library started once, and
 *    a scratch file that each input is written into before it is read
 *    as a disk file.
 */
#ifndef DISK_FUZZ_FILE_H
#define DISK_FUZZ_FILE_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "diskLib.h"
#include "fuzzCheck.h"

/* Makes the file named by the mkstemp template and starts the library. */
inline void
DiskFuzzFile_Init(char *path)
{
   int fd = mkstemp(path);
   if (fd < 0 || !DiskLib_Init()) {
      abort();
   }
   close(fd);
   FuzzRemoveAtExit(path);
}

/* DiskFuzzFile_Init with the plain unbuffered I/O manager, whose reads
 * of the file complete inside the call. */
inline void
DiskFuzzFile_InitPlain(char *path)
{
   DiskFuzzFile_Init(path);
   DiskLibOptions_SetString(&DiskLib_GetOptions()->unbufAioMgr, "Simple");
}

/* Replaces the file's contents with the input. */
inline void
DiskFuzzFile_Write(const char *path, const void *data, size_t size)
{
   FILE *f = fopen(path, "w");
   if (f == NULL || fwrite(data, 1, size, f) != size || fclose(f) != 0) {
      abort();
   }
}

/* Splits an input into its selector byte and the file's bytes, which
 * replace the file's contents; false for an empty input. */
inline bool
DiskFuzzFile_Take(const char *path, const uint8_t *data, size_t size,
                  FuzzInput *in)
{
   if (size == 0) {
      return false;
   }
   *in = FuzzSplit(data, size);
   DiskFuzzFile_Write(path, in->text, in->size);
   return true;
}

#endif
