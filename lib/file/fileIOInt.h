/* fileIOInt.h --
 *    FileIO's internal decisions, shared with its tests.
 */
#ifndef FILEIOINT_H
#define FILEIOINT_H

#include "fileIO.h"

/* TRUE when a vectored transfer of numEntries entries and totalSize
 * bytes goes to the kernel through one buffer. Positioned transfers do so
 * whenever there is more than one entry; the others only with many small
 * entries (the "filePosix.coalesce.*" settings). */
Bool FileIOCoalesceWanted(int numEntries, size_t totalSize, Bool positioned);

#endif
