/* diskDescriptor.cpp --
 *    Fuzzes the descriptor reader over a text of outside origin, then
 *    writes the record back and reads that text again, and opens it as a
 *    disk (read-only, for information) beside a small flat file and a
 *    FIFO, so its extents' names, sizes and offsets meet the opener.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "descriptor.h"
#include "diskLib.h"

namespace {

struct Dir {
   char path[64] = "/tmp/tw-fuzz-descriptor-XXXXXX";
   Dir() {
      if (mkdtemp(path) == NULL || !DiskLib_Init()) {
         abort();
      }
      std::string flat = std::string(path) + "/a.flat";
      FILE *f = fopen(flat.c_str(), "wb");
      if (f == NULL || ftruncate(fileno(f), 8 * 512) != 0) {
         abort();
      }
      fclose(f);
      mkfifo((std::string(path) + "/fifo").c_str(), 0600);
   }
   /* Run at exit, also when the fuzzer stops on its time limit. */
   ~Dir() {
      for (const char *name : {"/a.flat", "/fifo", "/d.hvdk"}) {
         unlink((std::string(path) + name).c_str());
      }
      rmdir(path);
   }
};


/* What the lines of a source give: the error, the extents and the text
 * written back. */
std::string
Outcome(DescriptorLineSource *src, const std::string &path, uint64 offset,
        uint64 size)
{
   DiskDescriptor *d = Descriptor_Alloc(path.c_str(), offset, size);
   std::string out = std::to_string(DescriptorParseLines(src, d, NULL)) + " " +
                     std::to_string(d->extentCount) + "\n";
   ByteBuf b;
   ByteBuf_Init(&b);
   if (DescriptorFormat(d, &b) == DISKLIBERR_SUCCESS) {
      out.append((const char *)ByteBuf_Get(&b), ByteBuf_GetSize(&b));
   }
   ByteBuf_Destroy(&b);
   DescriptorFree(d);
   return out;
}


/* The file's first half as an embedded area (from its second byte): read
 * whole, its lines are those of the stream with its limit. */
void
SameAsStream(const std::string &path, size_t size)
{
   uint64 offset = 1, area = size / 2;
   FILE *f = fopen(path.c_str(), "r");
   if (f == NULL || fseeko(f, (off_t)offset, SEEK_SET) != 0) {
      abort();
   }
   DescriptorLineSource stream, whole;
   DescriptorLineSource_InitFile(&stream, f, offset + area);
   std::string want = Outcome(&stream, path, offset, area);
   fclose(f);
   if (!DescriptorLineSource_ReadArea(&whole, path.c_str(), offset, area)) {
      abort();
   }
   if (Outcome(&whole, path, offset, area) != want) {
      abort();
   }
   DescriptorLineSource_Destroy(&whole);
}


void
Open(const uint8_t *data, size_t size)
{
   static Dir dir;
   std::string path = std::string(dir.path) + "/d.hvdk";
   FILE *f = fopen(path.c_str(), "wb");
   if (f == NULL) {
      abort();
   }
   fwrite(data, 1, size, f);
   fclose(f);
   SameAsStream(path, size);
   DiskHandle *h = NULL;
   if (DiskLib_Open(path.c_str(), DISKLIB_FLAG_INFO_ONLY | DISKLIB_FLAG_READ_ONLY,
                    NULL, &h) == DISKLIBERR_SUCCESS) {
      DiskLib_Close(h);
   }
   unlink(path.c_str());
}

DiskDescriptor *
Read(const char *text, size_t size, uint64 descOffset)
{
   DiskDescriptor *d = Descriptor_Alloc("/fuzz/disk.hvdk", descOffset, 4096);
   DescriptorLineSource src;
   DescriptorLineSource_InitBuffer(&src, text, size);
   if (DescriptorParseLines(&src, d, NULL) != DISKLIBERR_SUCCESS) {
      DescriptorFree(d);
      return NULL;
   }
   return d;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   DiskDescriptor *d = Read((const char *)data, size, size & 1 ? 512 : 0);
   if (d == NULL) {
      return 0;
   }
   if (d->extentCount > 0) {
      Open(data, size);
   }
   ByteBuf out;
   ByteBuf_Init(&out);
   /* A record that reads must write back to a text that reads again. */
   if (DescriptorFormat(d, &out) == DISKLIBERR_SUCCESS) {
      DiskDescriptor *again = Read((const char *)ByteBuf_Get(&out),
                                   ByteBuf_GetSize(&out), d->descOffset);
      if (again == NULL) {
         abort();
      }
      DescriptorFree(again);
   }
   ByteBuf_Destroy(&out);
   DescriptorFree(d);
   return 0;
}
