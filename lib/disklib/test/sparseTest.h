/* sparseTest.h --
 *    Sparse files for the tests: made through the chain's create
 *    operations, read and changed byte by byte, and opened as extents.
 */
#ifndef SPARSETEST_H
#define SPARSETEST_H

#include <string>

#include "diskTestLog.h"
#include "link.h"
#include "sparse.h"

/* bytes as lower-case hex, two digits each, no separators. */
static inline std::string
Hex(const std::string &bytes)
{
   static const char digits[] = "0123456789abcdef";
   std::string s;
   for (unsigned char c : bytes) {
      s += digits[c >> 4];
      s += digits[c & 15];
   }
   return s;
}

static inline uint32
LE32(const std::string &s, size_t at)
{
   return (uint32)(uint8)s[at] | (uint32)(uint8)s[at + 1] << 8 |
          (uint32)(uint8)s[at + 2] << 16 | (uint32)(uint8)s[at + 3] << 24;
}

/* Writes the width low bytes of value little-endian at offset. */
static inline void
Poke(const std::string &path, size_t offset, size_t width, uint64 value)
{
   std::string s = ReadFile(path);
   if (s.size() < offset + width) {
      s.resize(offset + width, '\0');
   }
   for (size_t i = 0; i < width; i++) {
      s[offset + i] = (char)(i < 8 ? value >> (8 * i) : 0);
   }
   WriteFile(path, s);
}

/* Makes the extent x through the chain's create check and create. */
static inline DiskLibError
CreateThroughChain(DiskLibExtentCreateParam *x, const char *descriptorFile)
{
   DiskLibCreateParam p = {};
   p.descriptorFile = (char *)descriptorFile;
   p.numExtents = 1;
   p.extents = x;
   DiskLibError err = diskChainOps.createCheck(&p);
   return DISKLIB_FAILED(err) ? err : diskChainOps.create(&p, NULL, NULL);
}

static inline DiskLibExtentCreateParam
SparseParam(const std::string &path, uint64 capacity, uint64 grain)
{
   DiskLibExtentCreateParam x = {};
   x.backingFile = (char *)path.c_str();
   x.perm = DISKEXT_ACCESS_RW;
   x.length = capacity;
   x.type = DISKEXT_SPARSE;
   x.grainSize = grain;
   x.legacyType = DISKLIB_SPARSE_NEW;
   return x;
}

/* One new-format extent; without a descriptor file the descriptor is
 * embedded (descSize sectors). */
static inline DiskLibError
CreateSparse(const std::string &path, uint64 capacity, uint64 grain,
             uint64 descSize, const char *descriptorFile = NULL)
{
   DiskLibExtentCreateParam x = SparseParam(path, capacity, grain);
   x.embeddedDescSize = descSize;
   return CreateThroughChain(&x, descriptorFile);
}

static inline DiskLibError
CreateLegacy(const std::string &path, uint64 capacity, uint64 grain,
             const DiskLibLegacyMagic &magic, Bool dynamicAllocGT = FALSE)
{
   DiskLibExtentCreateParam x = SparseParam(path, capacity, grain);
   x.legacyType = DISKLIB_SPARSE_LEGACY;
   x.legacyMagic = &magic;
   x.dynamicAllocGT = dynamicAllocGT;
   return CreateThroughChain(&x, NULL);
}

static inline DiskLibError
OpenSparse(const std::string &path, uint32 flags, DiskExtent **ext,
           uint64 firstSector = 0)
{
   std::string rest = "\"" + path + "\"";
   return diskExtentSparseOps.open(flags, DISKEXT_ACCESS_RW, rest.c_str(), "",
                                   sizeof(DiskExtentPriv), firstSector, 0,
                                   NULL, ext);
}

#endif
