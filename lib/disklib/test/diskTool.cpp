/* diskTool.cpp --
 *    A disk tool for tests, over the library's public calls: makes disks
 *    of any create type (device-backed ones over image files through the
 *    test probe), prints a disk's information and database as JSON,
 *    writes and verifies seeded patterns, dumps raw sectors, checks and
 *    repairs, shrinks and defragments, and clones, combines and grows.
 *
 *    disklib_tool [--image-ide|--image-scsi FILE=C/H/S]... COMMAND ...
 *       takes the image FILE for a block device of that bus and geometry
 *
 *    disklib_tool create TYPE SIZE FILE [options]
 *       SIZE in sectors, or bytes with a K, M or G suffix
 *       --adapter NAME   ide (default), buslogic, lsilogic, legacyUlvest
 *       --grain N        sectors (default 128)
 *       --allocate       write flat extents whole
 *       --device PATH    fullDevice and partitionedDevice
 *       --select N,N     partitionedDevice: the partition numbers to map
 *       --extent KIND:LEN[:FILE[:OFFSET]]   custom (FLAT, ZERO); repeatable
 *    disklib_tool info FILE
 *    disklib_tool write FILE START COUNT SEED
 *    disklib_tool read FILE START COUNT SEED   (exit 1 on a mismatch)
 *    disklib_tool dump-raw FILE START COUNT    (the sectors on stdout)
 *    disklib_tool check FILE    (the findings as JSON; exit 1 when any)
 *    disklib_tool repair FILE   (findings, repair, findings after it)
 *    disklib_tool shrink FILE [--in-place]   (allocated bytes before/after)
 *    disklib_tool defragment FILE   (fragmentation before and after)
 *    disklib_tool clone SOURCE TYPE DEST [--grain N] [--allocate]
 *       copies the disk (with its parents) into a new disk of TYPE
 *    disklib_tool combine FILE FIRST COUNT
 *       combines links FIRST .. FIRST + COUNT - 1 (0 is FILE) into the
 *       last of them; every link is opened writable
 *    disklib_tool grow FILE SIZE
 */
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "diskLib.h"
#include "diskLibCreate.h"
#include "diskLibDevice.h"
#include "diskLibInt.h"
#include "partition.h"
#include "testDeviceProbe.h"
#include "msg.h"

namespace {

// The return value is the exit status for a bad command line, so a caller can print the help and
// leave with one return statement. It differs from the 1 that Fail returns, and it goes to stderr
// to keep stdout for the data.
int
Usage(void)
{
   fprintf(stderr,
           "usage: disklib_tool [--image-ide|--image-scsi FILE=C/H/S]... "
           "COMMAND\n"
           "       disklib_tool create TYPE SIZE FILE [options]\n"
           "       disklib_tool info FILE\n"
           "       disklib_tool write|read FILE START COUNT SEED\n"
           "       disklib_tool dump-raw FILE START COUNT\n"
           "       disklib_tool check|repair FILE\n"
           "       disklib_tool shrink FILE [--in-place]\n"
           "       disklib_tool defragment FILE\n"
           "       disklib_tool clone SOURCE TYPE DEST [--grain N] "
           "[--allocate]\n"
           "       disklib_tool combine FILE FIRST COUNT\n"
           "       disklib_tool grow FILE SIZE\n");
   return 2;
}


// Parses a whole word as a number; *v is written only on success, so a default set by the caller
// survives a failure. Base 0 also takes hex and octal: "0x10" is 16 and "010" is 8.
bool
ParseNumber(const char *s, uint64 *v, bool sizeSuffix = false)
{
   char *end = NULL;
   errno = 0;
   unsigned long long n = strtoull(s, &end, 0);
   // strtoull returns a value even for bad input, so errno shows a number out of range and end ==
   // s shows that no digits were found.
   if (errno != 0 || end == s) {
      return false;
   }
   uint64 scale = 1;
   // Only a single letter after the digits counts as a suffix. "1MB" falls through to the check
   // for trailing characters below and is refused.
   if (sizeSuffix && *end != '\0' && end[1] == '\0') {
      switch (*end) {
      case 'K': case 'k': scale = 1024; break;
      case 'M': case 'm': scale = 1024 * 1024; break;
      case 'G': case 'g': scale = 1024ULL * 1024 * 1024; break;
      default: return false;
      }
      // The limit is tested by division before the product is formed, since the product itself
      // would wrap. With a suffix the result becomes sectors: "10M" is 10 * 1048576 / 512 = 20480.
      // Without one the number is already in sectors.
      if (n > UINT64_MAX / scale || n * scale % 512 != 0) {
         return false;
      }
      *v = n * scale / 512;
      return true;
   }
   if (*end != '\0') {
      return false;
   }
   *v = n;
   return true;
}


/* The pattern byte i of sector s for seed. */
void
Pattern(uint64 seed, uint64 sector, uint8 *buf)
{
   // The + 1 keeps sector 0 with seed 0 from starting at x = 0. The steps in the loop map 0 to 0,
   // so that sector would be all zeros and look the same as one never written.
   uint64 x = seed * 0x9E3779B97F4A7C15ULL ^ (sector + 1) * 0xBF58476D1CE4E5B9ULL;
   for (int i = 0; i < 512; i++) {
      x ^= x >> 31;
      x *= 0x94D049BB133111EBULL;
      x ^= x >> 29;
      // Each byte is the low end of a state that carries on to the next byte, so the buffer must
      // be filled in order from byte 0.
      buf[i] = (uint8)x;
   }
}


// Returns s as a quoted JSON string, or the bare word null for a NULL pointer, so that an absent
// value can be told from an empty one.
std::string
Json(const char *s)
{
   if (s == NULL) {
      return "null";
   }
   std::string out = "\"";
   // The unsigned type matters for the test against 0x20: as signed chars, bytes from 0x80 up
   // would be negative and be escaped as control characters. Here they pass through unchanged.
   for (const unsigned char *p = (const unsigned char *)s; *p != '\0'; p++) {
      if (*p == '"' || *p == '\\') {
         out += '\\';
         out += (char)*p;
      } else if (*p < 0x20) {
         char esc[8];
         snprintf(esc, sizeof esc, "\\u%04x", *p);
         out += esc;
      } else {
         out += (char)*p;
      }
   }
   return out + "\"";
}


// Reports a library error with both its text and the name of its kind, on stderr so that it does
// not mix with JSON or raw sectors. It returns 1 for use as the exit status.
int
Fail(const char *what, DiskLibError err)
{
   fprintf(stderr, "disklib_tool: %s: %s (%s)\n", what, DiskLib_ErrorText(err),
           DiskLib_ErrorName(DISKLIB_ERROR_KIND(err)));
   return 1;
}


bool
ParseChs(const char *s, DiskGeometry *g)
{
   unsigned c, h, n;
   char extra;
   // The trailing %c is there to catch extra text. "1024/16/63" converts three items and is
   // accepted, while "1024/16/63x" converts four and is refused.
   if (sscanf(s, "%u/%u/%u%c", &c, &h, &n, &extra) != 3) {
      return false;
   }
   *g = {c, h, n};
   return true;
}


// Gathers the options into one parameter block and hands it to DiskLib_Create. The block holds
// only pointers to the names, extents and partitions, so the locals behind them must stay in place
// until that call returns.
int
Create(int argc, char **argv)
{
   if (argc < 3) {
      return Usage();
   }
   DiskLibCreateParam p = {};
   uint64 size = 0;
   p.createType = DiskLib_CreateTypeFromName(argv[0]);
   if (p.createType == 0 || !ParseNumber(argv[1], &size, true)) {
      return Usage();
   }
   p.capacity = size;
   p.descriptorFile = argv[2];
   p.adapterType = DISK_ADAPTER_IDE;
   p.grainSize = 128;

   std::vector<DiskLibExtentCreateParam> extents;
   std::vector<std::string> files;
   // The extents keep c_str() pointers into these strings, and a reallocation could move the
   // strings and leave those pointers dangling. Each --extent adds one string and uses two
   // arguments, so argc entries are always enough.
   files.reserve(argc);
   std::set<uint32> select;
   bool selecting = false;
   for (int i = 3; i < argc; i++) {
      std::string a = argv[i];
      const char *v = i + 1 < argc ? argv[i + 1] : NULL;
      // This is the one option without a value, so it is handled before the test that a value
      // follows.
      if (a == "--allocate") {
         p.allocate = TRUE;
         continue;
      }
      if (v == NULL) {
         return Usage();
      }
      i++;
      if (a == "--adapter") {
         p.adapterType = DiskLib_AdapterTypeFromName(v);
         if (p.adapterType == 0) {
            return Usage();
         }
      } else if (a == "--grain") {
         if (!ParseNumber(v, &p.grainSize)) {
            return Usage();
         }
      } else if (a == "--device") {
         p.device = (char *)v;
      } else if (a == "--select") {
         // The flag tells a missing --select, which maps all partitions, from one with an empty
         // list, which maps none. The set is empty in both cases.
         selecting = true;
         for (const char *s = v; *s != '\0';) {
            char *end = NULL;
            unsigned long n = strtoul(s, &end, 10);
            // No progress means that something other than a number is next. "1,3" gives 1 and 3;
            // for "1;3" the scan stops at the semicolon and the next round ends here.
            if (end == s) {
               return Usage();
            }
            select.insert((uint32)n);
            s = *end == ',' ? end + 1 : end;
         }
      } else if (a == "--extent") {
         DiskLibExtentCreateParam x = {};
         char kind[16] = "";
         unsigned long long len = 0, offset = 0;
         char file[4096] = "";
         // The count of converted fields tells which optional parts were given: "ZERO:2048" gives
         // 2, "FLAT:2048:a.img" gives 3 and "FLAT:2048:a.img:63" gives 4. The widths leave room
         // for the terminators, and a file name cannot contain a colon.
         int n = sscanf(v, "%15[^:]:%llu:%4095[^:]:%llu", kind, &len, file,
                        &offset);
         x.perm = DISKEXT_ACCESS_RW;
         x.length = len;
         if (n >= 2 && strcmp(kind, "ZERO") == 0) {
            x.type = DISKEXT_ZERO;
            files.push_back(DISKLIB_NO_BACKING_FILE);
         } else if (n >= 3 && strcmp(kind, "FLAT") == 0) {
            x.type = DISKEXT_FLAT;
            // Giving an offset, even 0, turns creation off for this extent, so "FLAT:2048:a.img"
            // and "FLAT:2048:a.img:0" are different requests.
            x.create = n == 3;
            x.backingFileOffset = offset;
            files.push_back(file);
         } else {
            return Usage();
         }
         // Both branches above have just pushed a string, so back() is the one that belongs to
         // this extent.
         x.backingFile = (char *)files.back().c_str();
         extents.push_back(x);
      } else {
         return Usage();
      }
   }
   // The array's address is taken only after the loop, because push_back may move the array while
   // extents are still being added.
   p.numExtents = (uint32)extents.size();
   p.extents = extents.empty() ? NULL : extents.data();

   PartitionList *list = NULL;
   if (p.createType == DISKLIB_CREATE_PARTITIONED_DEVICE && p.device != NULL) {
      DiskLibError err = DiskLib_GetDevicePartitions(p.device, &list);
      if (DISKLIB_FAILED(err)) {
         return Fail("partitions", err);
      }
      // Every entry gets an explicit choice, by its partition number and not its position in the
      // list. With "--select 1,3" the entries numbered 1 and 3 are selected and the others are
      // cleared.
      for (uint32 i = 0; i < list->count; i++) {
         list->partitions[i].selected =
            !selecting || select.count(list->partitions[i].entry->number) != 0;
      }
      p.partitions = list;
   }
   DiskLibError err = DiskLib_Create(&p, NULL, NULL);
   // The list can go only now, since p.partitions pointed to it during the create. It is still
   // NULL here unless a partitioned device was asked for.
   DevicePartitionListFree(list);
   return DISKLIB_SUCCEEDED(err) ? 0 : Fail("create", err);
}


// Prints one JSON object in pieces: first the fields of the info structure, then the database
// entries read through the same handle, which therefore stays open to the end.
int
Info(const char *file)
{
   DiskHandle *h = NULL;
   DiskLibError err = DiskLib_Open(file, DISKLIB_FLAG_INFO_ONLY, NULL, &h);
   if (DISKLIB_FAILED(err)) {
      return Fail("open", err);
   }
   DiskLibInfo *info = NULL;
   err = DiskLib_GetInfo(h, &info);
   if (DISKLIB_FAILED(err)) {
      DiskLib_Close(h);
      return Fail("info", err);
   }
   char *type = DiskLib_CreateTypeName(info->createType);
   printf("{\"capacity\": %" PRIu64 ", \"createType\": %s, \"CID\": \"%08x\", "
          "\"parentCID\": \"%08x\", \"parentFileNameHint\": %s, "
          "\"numLinks\": %u, \"allocatedSize\": %" PRIu64 ", "
          "\"unmodified\": %s, \"device\": %s",
          info->capacity, Json(type).c_str(), info->CID, info->parentCID,
          Json(info->parentFileNameHint).c_str(), info->numLinks,
          info->allocatedSize, info->unmodified ? "true" : "false",
          Json(info->device).c_str());
   // The type name is a separate allocation that belongs to the caller, so DiskLib_FreeInfo below
   // does not cover it.
   free(type);
   if (info->partitions != NULL) {
      printf(", \"partitions\": [");
      for (uint32 i = 0; i < info->partitions->count; i++) {
         const PartitionInfo &pi = info->partitions->partitions[i];
         printf("%s{\"number\": %u, \"start\": %" PRIu64 ", \"size\": %" PRIu64
                ", \"type\": %s, \"selected\": %s}", i ? ", " : "",
                pi.entry->number, pi.start, pi.size, Json(pi.typeName).c_str(),
                pi.selected ? "true" : "false");
      }
      printf("]");
   }
   DiskLib_FreeInfo(info);
   printf(", \"ddb\": {");
   char **keys = DiskLib_DBGetKeys(h);
   std::set<std::string> seen;
   bool first = true;
   for (char **k = keys; k != NULL && *k != NULL; k++) {
      // A key that is listed more than once is printed once, since a JSON object should not repeat
      // a name. The free below is outside this test because each listed copy has its own
      // allocation.
      if (seen.insert(*k).second) {
         char *value = NULL;
         // The result is not checked: value starts as NULL, and if it stays so the entry is
         // printed as null.
         DiskLib_DBGet(h, *k, &value);
         printf("%s%s: %s", first ? "" : ", ", Json(*k).c_str(),
                Json(value).c_str());
         first = false;
         free(value);
      }
      free(*k);
   }
   free(keys);
   // The first brace closes the ddb object and the second the outer object opened by the first
   // printf.
   printf("}}\n");
   DiskLib_Close(h);
   return 0;
}


void
PrintSummary(const CheckSummary *s)
{
   printf("{\"errorsFound\": %u, \"unrepairable\": %u, \"notExplained\": %u, "
          "\"headerUnusable\": %u, \"sectorsAffected\": %" PRIu64 "}\n",
          s->errorsFound, s->unrepairable, s->notExplained, s->headerUnusable,
          s->sectorsAffected);
}


/* check: the findings, exit 1 when there are any. repair: the findings,
 * then the repair; exit 0 once the disk checks clean. */
int
CheckOrRepair(bool repair, const char *file)
{
   // Prints one JSON line for each check made, so a repair that had something to fix prints two
   // lines and a clean disk only one.
   DiskLibDiskCheck *c = NULL;
   DiskLibError err = DiskLib_Check(file, NULL, &c);
   if (DISKLIB_FAILED(err)) {
      DiskLib_FreeCheckResult(c);
      return Fail("check", err);
   }
   PrintSummary(&c->summary);
   bool found = c->summary.errorsFound != 0;
   if (repair && found) {
      // The repair works from the findings in c, so they are freed only after it, on success and
      // failure alike.
      err = DiskLib_Repair(file, NULL, c);
      DiskLib_FreeCheckResult(c);
      if (DISKLIB_FAILED(err)) {
         return Fail("repair", err);
      }
      // The old result is already freed. Clearing the pointer keeps the failure path below from
      // freeing it a second time if the new check sets nothing.
      c = NULL;
      err = DiskLib_Check(file, NULL, &c);
      if (DISKLIB_FAILED(err)) {
         DiskLib_FreeCheckResult(c);
         return Fail("check", err);
      }
      PrintSummary(&c->summary);
      // The exit status comes from the second check and not from the repair's own result, so
      // findings that remain still give 1.
      found = c->summary.errorsFound != 0;
   }
   DiskLib_FreeCheckResult(c);
   return found ? 1 : 0;
}


// One loop serves write, read and dump-raw. Only dump-raw has no seed, hence three operands
// instead of four, and only write opens the disk writable.
int
Transfer(const char *verb, int argc, char **argv)
{
   bool dump = strcmp(verb, "dump-raw") == 0;
   uint64 start = 0, count = 0, seed = 0;
   if (argc != (dump ? 3 : 4) || !ParseNumber(argv[1], &start) ||
       !ParseNumber(argv[2], &count) || (!dump && !ParseNumber(argv[3], &seed))) {
      return Usage();
   }
   bool write = strcmp(verb, "write") == 0;
   DiskHandle *h = NULL;
   DiskLibError err = DiskLib_Open(argv[0], write ? 0 : DISKLIB_FLAG_READ_ONLY,
                                   NULL, &h);
   if (DISKLIB_FAILED(err)) {
      return Fail("open", err);
   }
   uint8 buf[512];
   uint8 want[512];
   int rc = 0;
   // Sectors go one at a time, each with a pattern made from its own number, so a range written in
   // one run can be verified in parts by others with the same seed. The loop stops at the first
   // error or mismatch.
   for (uint64 s = start; s < start + count && rc == 0; s++) {
      if (write) {
         Pattern(seed, s, buf);
         err = DiskLib_Write(h, s, 1, buf, NULL, NULL);
      } else {
         err = DiskLib_Read(h, s, 1, buf, NULL, NULL);
      }
      if (DISKLIB_FAILED(err)) {
         rc = Fail(verb, err);
      } else if (dump) {
         // A short write to stdout counts as a failure, so a truncated dump does not end with
         // status 0.
         rc = fwrite(buf, 1, sizeof buf, stdout) == sizeof buf ? 0 : 1;
      } else if (!write) {
         Pattern(seed, s, want);
         if (memcmp(buf, want, sizeof buf) != 0) {
            fprintf(stderr, "disklib_tool: sector %" PRIu64 " differs\n", s);
            rc = 1;
         }
      }
   }
   err = DiskLib_Close(h);
   // A failed close makes the command fail too, but it is reported only when nothing went wrong
   // before, so the first error is the one shown.
   if (rc == 0 && DISKLIB_FAILED(err)) {
      rc = Fail("close", err);
   }
   return rc;
}

// Reads all options before it opens the source, so a bad command line touches no disk. The
// defaults for adapter and grain match those of Create.
int
Clone(int argc, char **argv)
{
   if (argc < 3) {
      return Usage();
   }
   DiskLibCreateParam p = {};
   p.createType = DiskLib_CreateTypeFromName(argv[1]);
   p.fileName = argv[2];
   p.adapterType = DISK_ADAPTER_IDE;
   p.grainSize = 128;
   for (int i = 3; i < argc; i++) {
      if (strcmp(argv[i], "--allocate") == 0) {
         p.allocate = TRUE;
      } else if (strcmp(argv[i], "--grain") == 0 && i + 1 < argc &&
                 ParseNumber(argv[i + 1], &p.grainSize)) {
         // Steps over the value that the condition has already parsed into p.grainSize.
         i++;
      } else {
         return Usage();
      }
   }
   // A type name that was not recognized shows up as 0, as in Create.
   if (p.createType == 0) {
      return Usage();
   }
   DiskHandle *h = NULL;
   // The whole chain is opened so that data held in the parents is copied too, and read-only
   // because the source is not to change.
   DiskLibError err = DiskLib_Open(argv[0], DISKLIB_FLAG_OPEN_CHAIN |
                                   DISKLIB_FLAG_READ_ONLY, NULL, &h);
   if (DISKLIB_FAILED(err)) {
      return Fail("open", err);
   }
   err = DiskLib_Clone(h, &p, NULL, NULL);
   DiskLib_Close(h);
   return DISKLIB_SUCCEEDED(err) ? 0 : Fail("clone", err);
}


/* The disk of file with every link writable: each link opened on its
 * own, from the base up, and attached below the one above it. */
DiskLibError
OpenWritable(const char *file, DiskHandle **out)
{
   // The first loop fills this from the top link down to the base by following the parent hints,
   // so files[0] is the given file and the last entry is the base.
   std::vector<std::string> files = {file};
   for (;;) {
      DiskHandle *h = NULL;
      DiskLibError err = DiskLib_Open(files.back().c_str(),
                                      DISKLIB_FLAG_INFO_ONLY, NULL, &h);
      DiskLibInfo *info = NULL;
      if (DISKLIB_SUCCEEDED(err)) {
         err = DiskLib_GetInfo(h, &info);
         DiskLib_Close(h);
      }
      if (DISKLIB_FAILED(err)) {
         return err;
      }
      // The hint is copied because it belongs to info, which is freed next.
      std::string hint = info->parentFileNameHint != NULL
                            ? info->parentFileNameHint : "";
      DiskLib_FreeInfo(info);
      // An empty hint marks the base. The size limit ends the walk when hints lead back to an
      // earlier link and would otherwise never run out.
      if (hint.empty() || files.size() > 64) {
         break;
      }
      // A relative hint is taken from the directory of the link that names it, not from the
      // working directory: "base.vmdk" named by "/vm/a/top.vmdk" becomes "/vm/a/base.vmdk". If the
      // link's own name has no slash, the hint is used as it stands.
      if (hint[0] != '/') {
         size_t slash = files.back().rfind('/');
         if (slash != std::string::npos) {
            hint = files.back().substr(0, slash + 1) + hint;
         }
      }
      files.push_back(hint);
   }
   DiskHandle *below = NULL;
   // Runs from the last index down to 0. The decrement is part of the test because i is unsigned
   // and could never be seen below zero.
   for (size_t i = files.size(); i-- > 0;) {
      DiskHandle *h = NULL;
      DiskLibError err = DiskLib_Open(files[i].c_str(), 0, NULL, &h);
      if (DISKLIB_SUCCEEDED(err) && below != NULL) {
         err = DiskLib_Attach(below, h);
         if (DISKLIB_FAILED(err)) {
            // After a failed attach the two handles are still separate, so h is closed here and
            // below in the next block.
            DiskLib_Close(h);
         }
      }
      if (DISKLIB_FAILED(err)) {
         if (below != NULL) {
            DiskLib_Close(below);
         }
         return err;
      }
      // After an attach, h stands for the whole chain up to this link. From here on only this one
      // handle is kept and closed.
      below = h;
   }
   *out = below;
   return DISKLIBERR_SUCCESS;
}


// Needs every link writable because the result goes into a lower link of the chain, which is why
// it uses OpenWritable and not a plain chain open.
int
Combine(int argc, char **argv)
{
   uint64 first = 0, count = 0;
   // The limits also protect the casts below: without them 4294967296 would be cut to 0 and pass
   // as a valid link number.
   if (argc != 3 || !ParseNumber(argv[1], &first) ||
       !ParseNumber(argv[2], &count) || first > 255 || count > 255) {
      return Usage();
   }
   DiskHandle *h = NULL;
   DiskLibError err = OpenWritable(argv[0], &h);
   if (DISKLIB_FAILED(err)) {
      return Fail("open", err);
   }
   err = DiskLib_Combine(h, (uint32)first, (uint32)count, NULL, NULL, NULL,
                         NULL);
   // The chain is closed whether or not the combine worked. Its error is kept apart so that a
   // combine error is reported first.
   DiskLibError closeErr = DiskLib_Close(h);
   if (DISKLIB_FAILED(err)) {
      return Fail("combine", err);
   }
   return DISKLIB_SUCCEEDED(closeErr) ? 0 : Fail("close", closeErr);
}


// SIZE follows the same rules as in create, so "1G" is passed on as 2097152 sectors. The library
// call takes the file name, so no handle is opened here.
int
Grow(int argc, char **argv)
{
   uint64 size = 0;
   if (argc != 2 || !ParseNumber(argv[1], &size, true)) {
      return Usage();
   }
   DiskLibError err = DiskLib_Grow(argv[0], NULL, size, NULL, NULL);
   return DISKLIB_SUCCEEDED(err) ? 0 : Fail("grow", err);
}

} // namespace


/* What shrink and defragment change, as JSON: the bytes of the disk's
 * files, or the fragmentation. */
int
Upkeep(bool shrink, bool inPlace, const char *file)
{
   DiskHandle *h = NULL;
   DiskLibError err = DiskLib_Open(file, DISKLIB_FLAG_OPEN_CHAIN, NULL, &h);
   if (DISKLIB_FAILED(err)) {
      return Fail("open", err);
   }
   uint64 values[2] = {0, 0};
   // Round 0 only measures. Round 1 does the work and then measures again, so the same code fills
   // values[0] before and values[1] after.
   for (int i = 0; i < 2 && DISKLIB_SUCCEEDED(err); i++) {
      if (i == 1) {
         err = shrink ? DiskLib_Shrink(h, NULL, NULL, NULL, NULL,
                                       inPlace ? DISKLIB_SHRINK_IN_PLACE
                                               : DISKLIB_SHRINK_REWRITE)
                      : DiskLib_Defragment(h, NULL, NULL);
         if (DISKLIB_FAILED(err)) {
            // Leaves before the second measurement so that err keeps the error of the operation.
            break;
         }
      }
      if (shrink) {
         DiskLibInfo *info = NULL;
         err = DiskLib_GetInfo(h, &info);
         values[i] = DISKLIB_SUCCEEDED(err) ? info->allocatedSize : 0;
         DiskLib_FreeInfo(info);
      } else {
         uint32 percent = 0;
         err = DiskLib_GetFragmentation(h, &percent);
         values[i] = percent;
      }
   }
   DiskLibError closeErr = DiskLib_Close(h);
   // The close error counts only if all before it succeeded. The JSON is printed after this point,
   // so a failed run leaves nothing on stdout.
   if (DISKLIB_SUCCEEDED(err)) {
      err = closeErr;
   }
   if (DISKLIB_FAILED(err)) {
      return Fail(shrink ? "shrink" : "defragment", err);
   }
   const char *what = shrink ? "allocatedSize" : "fragmentation";
   printf("{\"%sBefore\": %" PRIu64 ", \"%sAfter\": %" PRIu64 "}\n", what,
          values[0], what, values[1]);
   return 0;
}


int
main(int argc, char **argv)
{
   /* A test peer: no message waits for Enter. */
   Msg_SetWaitForEnter(FALSE);
   // Declared in main's own scope so that it exists before DiskLib_Init and outlasts both the
   // command and DiskLib_Exit.
   TestDeviceProbe probe;
   while (argc >= 3 && (strcmp(argv[1], "--image-ide") == 0 ||
                        strcmp(argv[1], "--image-scsi") == 0)) {
      std::string spec = argv[2];
      // The last equals sign is the separator, so the file name may contain others:
      // "a=b.img=1024/16/63" names the file "a=b.img".
      size_t eq = spec.rfind('=');
      DiskGeometry g;
      if (eq == std::string::npos || !ParseChs(spec.c_str() + eq + 1, &g)) {
         return Usage();
      }
      std::string file = spec.substr(0, eq);
      if (strcmp(argv[1], "--image-ide") == 0) {
         probe.Ide(file, (uint16)g.cylinders, (uint16)g.heads, (uint16)g.sectors);
      } else {
         probe.Scsi(file, g.cylinders, g.heads, g.sectors);
      }
      // Drops the option and its value by moving argv two places, so that argv[1] is again the
      // next word to look at. argv[0] no longer holds the program name after this.
      argc -= 2;
      argv += 2;
   }
   // Every command needs at least one operand, so argv[2] can be used below without another test.
   if (argc < 3) {
      return Usage();
   }
   if (!DiskLib_Init()) {
      fprintf(stderr, "disklib_tool: the disk library did not start\n");
      return 1;
   }
   std::string cmd = argv[1];
   int rc;
   if (cmd == "create") {
      // The handlers get the arguments after the command word, so their argv[0] is the first
      // operand and not a program name.
      rc = Create(argc - 2, argv + 2);
   } else if (cmd == "info" && argc == 3) {
      rc = Info(argv[2]);
   } else if ((cmd == "check" || cmd == "repair") && argc == 3) {
      rc = CheckOrRepair(cmd == "repair", argv[2]);
   } else if ((cmd == "shrink" && (argc == 3 || (argc == 4 &&
                                   strcmp(argv[3], "--in-place") == 0))) ||
              (cmd == "defragment" && argc == 3)) {
      // An argc of 4 can only mean shrink with --in-place here, because the condition above lets
      // no other fourth word through.
      rc = Upkeep(cmd == "shrink", argc == 4, argv[2]);
   } else if (cmd == "clone") {
      rc = Clone(argc - 2, argv + 2);
   } else if (cmd == "combine") {
      rc = Combine(argc - 2, argv + 2);
   } else if (cmd == "grow") {
      rc = Grow(argc - 2, argv + 2);
   } else if (cmd == "write" || cmd == "read" || cmd == "dump-raw") {
      rc = Transfer(argv[1], argc - 2, argv + 2);
   } else {
      rc = Usage();
   }
   // Each command ends by returning its status to this point instead of calling exit, so the
   // library is shut down after errors and wrong usage too.
   DiskLib_Exit();
   return rc;
}
