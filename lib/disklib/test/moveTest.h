/* moveTest.h --
 *    Disks for the clone, combine, attach and grow tests: made through
 *    DiskLib_Create, filled with seeded sectors and read back whole.
 */
#ifndef MOVETEST_H
#define MOVETEST_H

#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "diskTestLog.h"
#include "diskLibCreate.h"
#include "file.h"

/* The 512 bytes seed puts into sector s. */
static inline void
SeededSector(uint64 seed, uint64 s, uint8 *out)
{
   uint64 x = seed * 0x9E3779B97F4A7C15ull ^ (s + 1) * 0xBF58476D1CE4E5B9ull;
   for (int i = 0; i < 512; i += 8) {
      x ^= x >> 29;
      x *= 0x94D049BB133111EBull;
      x ^= x >> 32;
      memcpy(out + i, &x, 8);
   }
}

static inline DiskLibError
WriteSeeded(DiskHandle *h, uint64 start, uint64 count, uint64 seed)
{
   std::vector<uint8> buf(count * 512);
   for (uint64 i = 0; i < count; i++) {
      SeededSector(seed, start + i, &buf[i * 512]);
   }
   return DiskLib_Write(h, start, count, buf.data(), NULL, NULL);
}

static inline DiskLibError
WriteZeros(DiskHandle *h, uint64 start, uint64 count)
{
   std::vector<uint8> buf(count * 512, 0);
   return DiskLib_Write(h, start, count, buf.data(), NULL, NULL);
}

/* Every sector of the open disk, or "" when a read fails. */
static inline std::string
ReadWhole(DiskHandle *h, uint64 capacity)
{
   std::string all(capacity * 512, '\0');
   const uint64 step = 2048;
   for (uint64 s = 0; s < capacity; s += step) {
      uint64 n = capacity - s < step ? capacity - s : step;
      if (DISKLIB_FAILED(DiskLib_Read(h, s, n, &all[s * 512], NULL, NULL))) {
         return "";
      }
   }
   return all;
}

/* Every sector of the disk in file (opened with its parents). */
static inline std::string
ReadDisk(const std::string &file, uint64 *capacity = NULL)
{
   DiskHandle *h = NULL;
   if (DISKLIB_FAILED(DiskLib_Open(file.c_str(), DISKLIB_FLAG_OPEN_CHAIN |
                                   DISKLIB_FLAG_READ_ONLY, NULL, &h))) {
      return "";
   }
   DiskLibInfo *info = NULL;
   std::string all;
   if (DISKLIB_SUCCEEDED(DiskLib_GetInfo(h, &info))) {
      all = ReadWhole(h, info->capacity);
      if (capacity != NULL) {
         *capacity = info->capacity;
      }
      DiskLib_FreeInfo(info);
   }
   DiskLib_Close(h);
   return all;
}

static inline DiskLibError
MakeDisk(const std::string &file, uint32 type, uint64 capacity,
         uint64 grain = 16, Bool allocate = FALSE)
{
   DiskLibCreateParam p = {};
   p.fileName = (char *)file.c_str();
   p.createType = type;
   p.adapterType = 2;
   p.capacity = capacity;
   p.grainSize = grain;
   p.allocate = allocate;
   return DiskLib_Create(&p, NULL, NULL);
}

/* A child of parent named file, with the given grain. */
static inline DiskLibError
MakeChild(const std::string &parent, const std::string &file, uint64 grain)
{
   DiskHandle *h = NULL;
   DiskLibError err = DiskLib_Open(parent.c_str(), DISKLIB_FLAG_OPEN_CHAIN |
                                   DISKLIB_FLAG_INFO_ONLY, NULL, &h);
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   DiskLibCreateParam cp;
   err = DiskLib_GetChildCreateParam(h, file.c_str(), &cp);
   if (DISKLIB_SUCCEEDED(err)) {
      cp.grainSize = grain;
      err = DiskLib_CreateChild(h, &cp);
   }
   DiskLib_Close(h);
   return err;
}

/* The disk of files (top first) with every link writable: each file
 * opened on its own and attached below the one above it; NULL when an
 * open or attach fails. */
static inline DiskHandle *
OpenWritable(const std::vector<std::string> &files)
{
   DiskHandle *below = NULL;
   for (size_t i = files.size(); i-- > 0;) {
      DiskHandle *h = NULL;
      if (DISKLIB_FAILED(DiskLib_Open(files[i].c_str(), 0, NULL, &h))) {
         return NULL;
      }
      if (below != NULL && DISKLIB_FAILED(DiskLib_Attach(below, h))) {
         return NULL;
      }
      below = h;
   }
   return below;
}

static inline std::string
DBValue(DiskHandle *h, const char *key)
{
   char *v = NULL;
   std::string s;
   if (DISKLIB_SUCCEEDED(DiskLib_DBGet(h, key, &v)) && v != NULL) {
      s = v;
   }
   free(v);
   return s;
}

/* Every file of dir but the test's "disk.log", with its bytes. */
static inline std::map<std::string, std::string>
DirFiles(const std::string &dir)
{
   std::map<std::string, std::string> m;
   char **names = NULL;
   int n = File_ListDirectory(dir.c_str(), &names);
   for (int i = 0; i < n; i++) {
      if (std::string(names[i]) != "disk.log") {
         m[names[i]] = ReadFile(dir + "/" + names[i]);
      }
      free(names[i]);
   }
   free(names);
   return m;
}

#endif
