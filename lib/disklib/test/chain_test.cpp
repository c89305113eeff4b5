/* chain_test.cpp --
 *    Disks through the public handle: the parent walk, ranges falling
 *    through to parents or reading zeros, zero writes, disk information,
 *    the disk database, and the combine, clone and attach walks, over
 *    flat and zero extents and a test kind whose ranges the test picks.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <thread>
#include <string>
#include <vector>

#include "diskTestLog.h"

#include "aioMgrRecord.h"
#include "chain.h"
#include "testChain.h"

namespace {

/* One test extent: per sector 'h' held, 'a' absent, 'z' zero. */
struct Kind {
   // One character for each sector, indexed from the start of the extent. KindOpen stretches it
   // with 'a' or cuts it to the extent's length, and KindRWv turns written sectors into 'h'.
   std::string map;
   // Sector s occupies the 512 bytes from s * 512. The bytes of absent and zero sectors exist here
   // too, but KindRoute reports those states upwards instead of the bytes.
   std::vector<uint8> data;
   int reads = 0;             /* direct reads */
   uint64 sectorsRead = 0;
   std::vector<std::vector<size_t>> writes;   /* entry lengths per write */
   // Runs parallel to writes: KindRWv pushes one start sector for each list of entry lengths.
   std::vector<uint64> writeStarts;
   int closes = 0;
};

// Keyed by the name in the extent line. Open extents keep pointers to these entries, which stay
// valid while other disks are added because std::map does not move its nodes. Clearing the map
// under an open extent would leave KindClose counting through a dead pointer.
std::map<std::string, Kind> kinds;

// The DiskExtent has to stay the first member: KindOf casts the library's pointer straight back to
// this type, and KindClose frees the whole block through it.
struct KindExtent {
   DiskExtent e;
   Kind *kind;
};

Kind *
KindOf(DiskExtent *e)
{
   return ((KindExtent *)e)->kind;
}


// Declared ahead of its body because the two refer to each other: kKindOps lists this function,
// and the function passes &kKindOps to DiskExtent_Alloc.
DiskLibError
KindOpen(uint32, uint32, const char *rest, const char *, uint32 privSize,
         uint64, uint64, DiskDataKey *, DiskExtent **out);

// Frees the extent but leaves its Kind in the map, so that a test can still look at the counters
// and data once the disk is closed. The count comes first because it is reached through the
// extent.
DiskLibError
KindClose(DiskExtent *e)
{
   KindOf(e)->closes++;
   free(e);
   return DISKLIBERR_SUCCESS;
}

// Any letter other than 'h' and 'a' counts as a zero range, not just 'z'.
uint32
RangeKind(char c)
{
   return c == 'h' ? DISKLIB_RANGE_HELD
                   : c == 'a' ? DISKLIB_RANGE_ABSENT : DISKLIB_RANGE_ZERO;
}

/* Hands the request up in runs of one state. */
DiskLibError
KindRoute(DiskExtent *e, DiskLink *link, DiskChain *upper, IOVector *iov,
          DiskLibIOCompletion *rec, void *tag)
{
   Kind *k = KindOf(e);
   IOVectorEntry inl[16];
   IOVector req;
   // The loop below eats the request piece by piece, so it works on its own copy and leaves the
   // caller's vector whole. Entries that needed an allocation hang on allocEntries and are
   // released after the loop.
   IOVector_CopyInto(iov, 16, inl, &req);
   while (req.numSectors > 0) {
      uint64 s = req.startSector;
      uint64 n = 1;
      // Grows the run while the state stays the same. The length test comes first and keeps the
      // index inside the request. A request for all of "hahazzaa" goes up in six pieces: h, a, h,
      // a, zz, aa.
      while (n < req.numSectors && k->map[s + n] == k->map[s]) {
         n++;
      }
      // Takes the first n sectors off req, which moves its start and shrinks its count; this is
      // what brings the loop to an end.
      IOVector *piece = IOVector_Split(&req, n, 512);
      DiskLibError r = DiskExtent_UpHook(link, upper, e, piece, rec, tag,
                                         RangeKind(k->map[s]));
      // A refused piece has to be accounted for here, with its byte count and error, as nobody
      // else will finish it. On the other two results the completion is left alone, since
      // finishing it here would count those bytes twice. The remaining runs are still handed up.
      if (r != DISKLIBERR_ASYNC && r != DISKLIBERR_SUCCESS) {
         IOCompletion_Finish(rec, piece->numBytes, r);
      }
      IOVector_Free(piece);
   }
   free(req.allocEntries);
   return DISKLIBERR_ASYNC;
}

// Does the transfer in memory at once, yet answers as an asynchronous one: the outcome goes
// through rec and the return value is DISKLIBERR_ASYNC. Entries are walked in order with a single
// byte offset, so their lengths must add up to the size of the request.
DiskLibError
KindRWv(DiskExtent *e, DiskLink *, IOVector *iov, DiskLibIOCompletion *rec)
{
   Kind *k = KindOf(e);
   uint64 at = iov->startSector * 512;
   if (iov->read) {
      k->reads++;
      k->sectorsRead += iov->numSectors;
   } else {
      // Keeps the shape of the write, not just its size, because the zero-write test checks how
      // the library cut its buffers.
      std::vector<size_t> lens;
      for (uint32 i = 0; i < iov->numEntries; i++) {
         lens.push_back(iov->entries[i].iov_len);
      }
      k->writes.push_back(lens);
      k->writeStarts.push_back(iov->startSector);
      for (uint64 s = 0; s < iov->numSectors; s++) {
         // A write makes its sectors held whatever they were before, even if the data is zeros.
         // Later requests are then routed to this link and no longer fall through to its parent.
         k->map[iov->startSector + s] = 'h';
      }
   }
   for (uint32 i = 0; i < iov->numEntries; i++) {
      IOVectorEntry *x = &iov->entries[i];
      // The zero-fill marker is no real address. The library must have put proper buffers in its
      // place by now, or the memcpy below would read from it.
      EXPECT_NE(x->iov_base, IOVECTOR_PLACEHOLDER_BASE);
      if (iov->read) {
         memcpy(x->iov_base, &k->data[at], x->iov_len);
      } else {
         memcpy(&k->data[at], x->iov_base, x->iov_len);
      }
      at += x->iov_len;
   }
   // Comes after the copying because the callback can run inside this call; the clone and combine
   // tests look at their result without waiting.
   IOCompletion_Finish(rec, iov->numBytes, DISKLIBERR_SUCCESS);
   return DISKLIBERR_ASYNC;
}

// The 7 is a recognisable mark: the test of a child's information looks for it in linkValues[0],
// which shows that the extent's figure travels up to the caller. The remaining fields are zero
// from calloc.
DiskLibError
KindGetInfo(DiskExtent *, ExtentInfo **info)
{
   *info = (ExtentInfo *)calloc(1, sizeof **info);
   (*info)->kind = DISKEXT_SPARSE;
   (*info)->reserved = 7;
   return DISKLIBERR_SUCCESS;
}

// There is never anything to wait for, since KindRWv has finished its transfer before it returns.
Bool
KindPoll(DiskExtent *)
{
   return FALSE;
}

// Filled by position, so the entries must keep the order in which DiskExtentOps declares its
// members. Opening, closing, routing, transfers, information and polling are the test's own; the
// rest are the library defaults.
const DiskExtentOps kKindOps = {
   "Test", KindOpen, KindClose, KindRoute, KindRWv,
   DiskExtentDefault_ValidateCreate, DiskExtentDefault_PlanCreate,
   DiskExtentDefault_Create, DiskExtentDefault_CreateString,
   DiskExtentDefault_DescriptorString, DiskExtentDefault_SparseQuery,
   KindGetInfo, DiskExtentDefault_SetInfo,
   DiskExtentDefault_GetFragmentation, DiskExtentDefault_Defragment,
   DiskExtentDefault_Shrink, DiskExtentDefault_ShrinkableSectors,
   DiskExtentDefault_Check, DiskExtentDefault_Repair,
   DiskExtentDefault_FreeCheck, DiskExtentDefault_GetLegacyInfo,
   DiskExtentDefault_SetLegacyInfo, KindPoll, DiskExtentDefault_SetIOMode,
   DiskExtentDefault_FlushPeriodic, DiskExtentDefault_SpaceUsed,
};

// Binds an extent line of a descriptor to the Kind a test prepared under the same name. Nothing is
// read from a file here.
DiskLibError
KindOpen(uint32, uint32, const char *rest, const char *, uint32 privSize,
         uint64, uint64 length, DiskDataKey *, DiskExtent **out)
{
   std::string name(rest);
   // Drops the quotes around the name: for "b" the closing quote is found at index 2, and
   // substr(1, 1) leaves b.
   if (name.size() >= 2 && name[0] == '"') {
      name = name.substr(1, name.find('"', 1) - 1);
   }
   // Looks the name up with find, since operator[] would quietly add an empty Kind for an unknown
   // disk instead of failing the open.
   auto it = kinds.find(name);
   if (it == kinds.end()) {
      *out = NULL;
      return DISKLIBERR_FILENOTFOUND;
   }
   Kind &k = it->second;
   // Resizing keeps what is already there, so a disk opened a second time still has the data
   // written through the first handle.
   k.map.resize(length, 'a');
   k.data.resize(length * 512);
   KindExtent *x = (KindExtent *)DiskExtent_Alloc(&kKindOps, sizeof *x, privSize);
   x->kind = &k;
   *out = &x->e;
   return DISKLIBERR_SUCCESS;
}


// Notes the progress figure and agrees once: the first call sees a size of 1 and returns true, the
// second sees 2 and asks to stop. A test must hand in an empty vector for this count to hold.
bool
Progress(void *data, uint64 done, uint64 total)
{
   std::vector<uint64> *calls = (std::vector<uint64> *)data;
   calls->push_back(done);
   (void)total;
   return calls->size() < 2;
}

Bool
ProgressCB(void *data, uint64 done, uint64 total)
{
   return Progress(data, done, total) ? TRUE : FALSE;
}


class Chain : public DiskLogTest {
protected:
   void SetUp() override {
      DiskLogTest::SetUp();
      UseRecordingBackEnd();
      // From here on SPARSE extent lines open through KindOpen. The previous operations are kept,
      // as the registration would otherwise outlive the test.
      old_ = DiskExtent_RegisterKind(DISKEXT_SPARSE, &kKindOps);
      kinds.clear();
   }
   void TearDown() override {
      // The base class goes first, while the test kind and its records still exist: a disk closed
      // during its teardown would still write to its Kind.
      DiskLogTest::TearDown();
      DiskExtent_RegisterKind(DISKEXT_SPARSE, old_);
      kinds.clear();
   }
   /* A disk over one test extent of sectors with map. */
   std::string Disk(const std::string &name, const std::string &map,
                    const std::string &cid, const std::string &parentCid = "ffffffff",
                    const std::string &hint = "",
                    const std::string &ddb = "") {
      // Sets map and data anew but not the counters, so a name used twice in one test would go on
      // counting from its old values.
      Kind &k = kinds[name];
      k.map = map;
      k.data.assign(map.size() * 512, 0);
      for (size_t s = 0; s < map.size(); s++) {
         if (map[s] == 'h') {
            // Held sectors carry the first letter of the disk's name, which lets a test tell from
            // the bytes which link a sector came from. Disks compared this way need different
            // first letters.
            memset(&k.data[s * 512], name[0], 512);
         }
      }
      return Text(name, "RW " + std::to_string(map.size()) + " SPARSE \"" +
                           name + "\"\n", cid, parentCid, hint, ddb);
   }
   // Writes a descriptor and returns its path. A hint makes the disk a child, with its own create
   // type and a parentFileNameHint line; without one the type is "custom". The information test
   // relies on that difference to see which link a value was taken from.
   std::string Text(const std::string &name, const std::string &extents,
                    const std::string &cid, const std::string &parentCid = "ffffffff",
                    const std::string &hint = "", const std::string &ddb = "") {
      std::string text = "# Disk DescriptorFile\nversion=1\nCID=" + cid +
                         "\nparentCID=" + parentCid +
                         "\ncreateType=\"" +
                         (hint.empty() ? "custom" : "monolithicSparse") + "\"\n";
      if (!hint.empty()) {
         text += "parentFileNameHint=\"" + hint + "\"\n";
      }
      text += "# Extent description\n" + extents + ddb;
      std::string path = tmp_ / name;
      WriteFile(path, text);
      return path;
   }
   // A failed open is only recorded, because ASSERT macros need a function returning void. Tests
   // that go on to use the handle check it themselves.
   DiskHandle *Open(const std::string &path, uint32 flags) {
      DiskHandle *h = NULL;
      EXPECT_EQ(DiskLib_Open(path.c_str(), flags, NULL, &h), DISKLIBERR_SUCCESS)
         << path;
      return h;
   }
   const DiskExtentOps *old_ = NULL;
};


// The disk has 12 sectors: 0 to 7 lie in the flat file and 8 to 11 in the zero extent, so requests
// around sector 8 cross from one extent to the other.
TEST_F(Chain, FlatAndZeroDiskThroughTheHandle)
{
   WriteFile(tmp_ / "a.flat", std::string(8 * 512, 'x'));
   std::string path = Text("d.hvdk", "RW 8 FLAT \"a.flat\" 0\nRW 4 ZERO\n",
                           "11111111");
   size_t mark = Mark();
   DiskHandle *h = Open(path, 0);
   ASSERT_NE(h, nullptr);
   EXPECT_NE(LogSince(mark).find("Opened \"" + path + "\" (flags 0)."),
             std::string::npos);

   std::vector<uint8> out(3 * 512, 'w');
   EXPECT_EQ(DiskLib_Write(h, 6, 2, out.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   Done done;
   EXPECT_EQ(DiskLib_Write(h, 1, 1, out.data(), OnDone, &done), DISKLIBERR_ASYNC);
   EXPECT_EQ(DiskLib_Wait(h), DISKLIBERR_SUCCESS);
   EXPECT_EQ(done.calls, 1);
   EXPECT_EQ(done.result, DISKLIBERR_SUCCESS);

   std::vector<uint8> in(6 * 512, 'q');
   // Sectors 5 to 10 in one read: 5 is still 'x' from the file, 6 and 7 are the 'w' just written,
   // and 8 to 10 come from the zero extent. The buffer starts as 'q', so a sector left unfilled
   // would show.
   EXPECT_EQ(DiskLib_Read(h, 5, 6, in.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(std::string(in.begin(), in.begin() + 512), std::string(512, 'x'));
   EXPECT_EQ(std::string(in.begin() + 512, in.begin() + 1536), std::string(1024, 'w'));
   EXPECT_EQ(std::string(in.begin() + 1536, in.end()), std::string(1536, '\0'));
   Done rd;
   EXPECT_EQ(DiskLib_Read(h, 0, 2, in.data(), OnDone, &rd), DISKLIBERR_ASYNC);
   EXPECT_EQ(DiskLib_Wait(h), DISKLIBERR_SUCCESS);
   EXPECT_EQ(rd.result, DISKLIBERR_SUCCESS);
   EXPECT_EQ(std::string(in.begin() + 512, in.begin() + 1024), std::string(512, 'w'));

   /* The zero-fill marker over held flat sectors writes zeros and is
    * never read from. */
   IOVectorEntry marker = {IOVECTOR_PLACEHOLDER_BASE, 0};
   // Two sectors from sector 2, 1024 bytes, in one entry of length 0: the size is taken from the
   // vector, not from the marker entry.
   IOVector mv = {FALSE, 2, 2, 1024, 1, &marker, NULL};
   EXPECT_EQ(DiskLib_RWv(h, &mv, NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_Read(h, 2, 2, in.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(std::string(in.begin(), in.begin() + 1024), std::string(1024, '\0'));

   /* No sectors: nothing reaches the disk. */
   AIOMgrRecord_Reset();
   EXPECT_EQ(DiskLib_Read(h, 0, 0, in.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(AIOMgrRecord_Count(), 0u);
   EXPECT_EQ(DiskLib_SetIOMode(h, 1), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_SetIOMode(h, 4), DISKLIBERR_INVAL);
   DiskLib_FlushPeriodic();

   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   // A handle that has been closed must be recognised and refused, here by both Close and Wait.
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_INVAL);
   EXPECT_EQ(DiskLib_Wait(h), DISKLIBERR_INVAL);
   // The file by sector: 0 untouched, 1 from the asynchronous write, 2 and 3 from the marker, 4
   // and 5 untouched, 6 and 7 from the first write.
   EXPECT_EQ(ReadFile(tmp_ / "a.flat"),
             std::string(512, 'x') + std::string(512, 'w') +
             std::string(1024, '\0') + std::string(2 * 512, 'x') +
             std::string(1024, 'w'));

   /* Information only: no log line, 16 added. */
   mark = Mark();
   h = Open(path, DISKLIB_FLAG_INFO_ONLY);
   DiskLibInfo *info = NULL;
   ASSERT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
   EXPECT_EQ(info->openFlags, 0x11u);
   EXPECT_EQ(info->capacity, 12u);
   // Just the 8 flat sectors count as allocated; the 4 sectors of the zero extent take no space.
   EXPECT_EQ(info->allocatedSize, 8u * 512);
   DiskLib_FreeInfo(info);
   DiskLib_FreeInfo(NULL);
   EXPECT_EQ(LogSince(mark).find("Opened \""), std::string::npos);
   DiskHandle *none = NULL;
   EXPECT_NE(DiskLib_Open((tmp_ / "missing").c_str(), 1, NULL, &none),
             DISKLIBERR_SUCCESS);
   EXPECT_NE(LogSince(mark).find("with flags 0x11 ("), std::string::npos);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}


// Init and Exit are counted. The fixture's own Init and the one here make two, so the first Exit
// must leave both disks alone and the second must close them. The handles are dropped on purpose.
TEST_F(Chain, TheLastExitClosesDisksStillOpen)
{
   std::string path = Disk("a", "hh", "00000001");
   ASSERT_TRUE(DiskLib_Init());
   Open(path, 0);
   Open(path, DISKLIB_FLAG_READ_ONLY);
   DiskLib_Exit();
   EXPECT_EQ(kinds["a"].closes, 0);
   DiskLib_Exit();
   EXPECT_EQ(kinds["a"].closes, 2);
   // Makes up for the second Exit, so that the teardown finds as many initialisations as the setup
   // left.
   ASSERT_TRUE(DiskLib_Init());
}


TEST_F(Chain, ReadsFallThroughToTheParentOrReadZeros)
{
   std::string base = Disk("b", "hhhhaaaa", "000000b0");
   std::string child = Disk("c", "hahazzaa", "000000c0", "000000b0", "b");
   DiskHandle *h = Open(child, DISKLIB_FLAG_OPEN_CHAIN);
   ASSERT_NE(h, nullptr);
   std::vector<uint8> in(8 * 512, 'q');
   ASSERT_EQ(DiskLib_Read(h, 0, 8, in.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   std::string got;
   for (int s = 0; s < 8; s++) {
      got += in[s * 512] == 0 ? '0' : (char)in[s * 512];
   }
   /* c, from b, c, from b, zeros in c, base holes. */
   EXPECT_EQ(got, "cbcb0000");
   // Sectors 1 and 3 alone were fetched from b. What c holds or marks as zero must not cost a read
   // of the parent, even though b holds data under sectors 0 and 2.
   EXPECT_EQ(kinds["b"].sectorsRead, 2u);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);

   /* Without its parent the child's holes read as zeros. */
   h = Open(child, 0);
   ASSERT_EQ(DiskLib_Read(h, 1, 1, in.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(in[0], 0);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}


TEST_F(Chain, ZeroWritesHideTheParentAndSkipHoles)
{
   /* 2600 sectors: 1331200 bytes, two full zero-area entries and 20480. */
   std::string map(2600, 'a');
   std::string base = Disk("b", std::string(2600, 'h'), "000000b0");
   std::string child = Disk("c", map, "000000c0", "000000b0", "b");
   std::string lone = Disk("l", map, "000000d0");
   std::vector<uint8> zeros(2600 * 512, 0);
   IOVectorEntry marker = {IOVECTOR_PLACEHOLDER_BASE, 0};
   IOVector mv = {FALSE, 0, 2600, 2600 * 512, 1, &marker, NULL};

   // Over a parent the zeros have to be written, since a hole would let the 'b' data show through.
   // In a disk without a parent a hole already reads as zeros, so the write can be dropped.
   struct {
      const char *what;
      std::string path;
      std::string name;
      bool useMarker;
      std::vector<size_t> want;    /* entry lengths, empty: nothing */
   } cases[] = {
      {"zero data over a parent", child, "c", false, {20480, 0xA0000, 0xA0000}},
      {"marker over a parent", child, "c", true, {20480, 0xA0000, 0xA0000}},
      {"zero data into a base hole", lone, "l", false, {}},
      {"marker into a base hole", lone, "l", true, {}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      // The case before may have turned this disk's sectors into held ones; each case must start
      // from holes.
      kinds[c.name].map = map;
      kinds[c.name].writes.clear();
      DiskHandle *h = Open(c.path, DISKLIB_FLAG_OPEN_CHAIN);
      ASSERT_NE(h, nullptr);
      DiskLibError err = c.useMarker ? DiskLib_RWv(h, &mv, NULL, NULL)
                                     : DiskLib_Write(h, 0, 2600, zeros.data(),
                                                     NULL, NULL);
      EXPECT_EQ(err, DISKLIBERR_SUCCESS);
      if (c.want.empty()) {
         EXPECT_TRUE(kinds[c.name].writes.empty());
      } else {
         ASSERT_EQ(kinds[c.name].writes.size(), 1u);
         // The short entry comes first: 20480 + 2 * 655360 = 1331200 bytes, which is 2600 * 512.
         EXPECT_EQ(kinds[c.name].writes[0], c.want);
         std::vector<uint8> in(512, 'q');
         // The last sector belongs to the final entry, so this also shows that the write reached
         // the end of the request.
         EXPECT_EQ(DiskLib_Read(h, 2599, 1, in.data(), NULL, NULL),
                   DISKLIBERR_SUCCESS);
         EXPECT_EQ(in, std::vector<uint8>(512, 0));
      }
      EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   }
   EXPECT_TRUE(kinds["b"].writes.empty());
}


TEST_F(Chain, OpenFailuresOfTheParentWalk)
{
   // Each child fails for one reason: "orphan" names a missing file, "self" its own, "stale"
   // expects a content id that b does not have, and x and y name each other. Opened without the
   // chain flag, "orphan" succeeds, because its parent is not looked for.
   Disk("b", "hh", "000000b0");
   Disk("c", "aa", "000000c0", "000000b0", "b");
   Disk("orphan", "aa", "000000c1", "000000b0", "gone");
   Disk("self", "aa", "000000c2", "000000b0", "self");
   Disk("stale", "aa", "000000c3", "12345678", "b");
   Disk("x", "aa", "000000e1", "000000e2", "y");
   Disk("y", "aa", "000000e2", "000000e1", "x");

   struct {
      const char *file;
      uint32 flags;
      DiskLibError want;
      std::vector<std::string> lines;
   } cases[] = {
      {"c", 2, DISKLIBERR_SUCCESS, {}},
      {"orphan", 2, DISKLIBERR_OPENPARENT,
       {"DISKLIB-CHAIN :\"" + (tmp_ / "orphan") + "\": Failed to open parent \"" +
           (tmp_ / "gone") + "\":",
        "DISKLIB-LIB   : Failed to open '" + (tmp_ / "orphan") +
           "' with flags 0x2 ("}},
      {"orphan", 0, DISKLIBERR_SUCCESS, {}},
      {"self", 2, DISKLIBERR_INVALIDDISK, {"points to itself as parent"}},
      {"stale", 2, DISKLIBERR_CID_MISMATCH, {}},
      {"x", 2, DISKLIBERR_TOOMANYREDO, {}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.file);
      size_t mark = Mark();
      DiskHandle *h = NULL;
      EXPECT_EQ(DiskLib_Open((tmp_ / c.file).c_str(), c.flags, NULL, &h), c.want);
      std::string log = LogSince(mark);
      for (const std::string &l : c.lines) {
         EXPECT_NE(log.find(l), std::string::npos) << l << "\n" << log;
      }
      if (h != NULL) {
         EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
      }
   }
   /* Every link a failed open opened is closed again. */
   EXPECT_EQ(kinds["x"].closes, 1);
   // One close each also means that the loop was noticed on coming back to x, not by going round
   // until the depth limit.
   EXPECT_EQ(kinds["y"].closes, 1);
}


TEST_F(Chain, AChainDeeperThanTheLimitIsRefused)
{
   // Makes 257 disks, each naming the next: d0 has id 100 and parent id 101, d1 has 101 and 102,
   // up to d256, which has no parent. Opening d2 therefore walks 256 - 2 + 1 = 255 links.
   for (int i = 0; i <= 256; i++) {
      char cid[16], pcid[16];
      snprintf(cid, sizeof cid, "%08x", 0x100 + i);
      snprintf(pcid, sizeof pcid, "%08x", 0x100 + i + 1);
      Text("d" + std::to_string(i), "RW 4 ZERO\n", cid,
           i == 256 ? "ffffffff" : pcid,
           i == 256 ? "" : "d" + std::to_string(i + 1));
   }
   DiskHandle *h = NULL;
   EXPECT_EQ(DiskLib_Open((tmp_ / "d0").c_str(), 2, NULL, &h),
             DISKLIBERR_TOOMANYREDO);
   /* 255 links are fine. */
   EXPECT_EQ(DiskLib_Open((tmp_ / "d2").c_str(), 2, NULL, &h),
             DISKLIBERR_SUCCESS);
   DiskLibInfo *info = NULL;
   ASSERT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
   EXPECT_EQ(info->numLinks, 255u);
   DiskLib_FreeInfo(info);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}


// With the parent open the answer describes the chain: the CID is the child's, while create type,
// parent CID and hint are those of the base. Opened alone, the child reports its own.
TEST_F(Chain, InformationOfAChildWithAndWithoutItsParent)
{
   Disk("b", "hh", "000000b0");
   std::string child = Disk("c", "aa", "000000c0", "000000b0", "b");
   struct {
      uint32 flags;
      uint32 createType, parentCID, numLinks;
      const char *hint;
   } cases[] = {
      {2, DISK_CREATE_CUSTOM, 0xFFFFFFFF, 2, NULL},
      {0, DISK_CREATE_MONOLITHIC_SPARSE, 0xB0, 1, "b"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.flags);
      DiskHandle *h = Open(child, c.flags);
      DiskLibInfo *info = NULL;
      ASSERT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
      EXPECT_EQ(info->capacity, 2u);
      EXPECT_EQ(info->CID, 0xC0u);
      EXPECT_EQ(info->createType, c.createType);
      EXPECT_EQ(info->parentCID, c.parentCID);
      EXPECT_EQ(info->numLinks, c.numLinks);
      EXPECT_FALSE(info->unmodified);
      EXPECT_EQ(info->linkValues[0], 7u);
      if (c.hint == NULL) {
         EXPECT_EQ(info->parentFileNameHint, nullptr);
      } else {
         EXPECT_STREQ(info->parentFileNameHint, c.hint);
      }
      EXPECT_EQ(DiskLib_GetCID(h), 0xC0u);
      DiskLib_FreeInfo(info);
      EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   }
   EXPECT_EQ(DiskLib_GetCID(NULL), 0u);
}


TEST_F(Chain, SetInfoWritesEachFieldToItsLink)
{
   std::string base = Disk("b", "hh", "000000b0");
   std::string child = Disk("c", "aa", "000000c0", "000000b0", "b");
   DiskHandle *h = Open(child, 0);
   DiskLibInfo *info = NULL;
   ASSERT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
   info->CID = 0xC1;
   info->parentCID = 0xB1;
   info->keyID = 9;
   // The old hint is freed before it is replaced, and the new one comes from strdup so that it can
   // be released in the same way.
   free(info->parentFileNameHint);
   info->parentFileNameHint = strdup("b2");
   EXPECT_EQ(DiskLib_SetInfo(h, info), DISKLIBERR_SUCCESS);
   DiskLib_FreeInfo(info);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   std::string text = ReadFile(child);
   for (const char *want : {"CID=000000c1", "parentCID=000000b1",
                            "parentFileNameHint=\"b2\""}) {
      EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
   }

   /* In a full chain the top takes the CID, the base the parent CID. */
   Disk("c2", "aa", "000000c0", "000000b0", "b");
   h = Open(tmp_ / "c2", DISKLIB_FLAG_OPEN_CHAIN);
   ASSERT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
   info->CID = 0xC5;
   info->parentCID = 0xFFFFFFFF;
   EXPECT_EQ(DiskLib_SetInfo(h, info), DISKLIBERR_SUCCESS);
   DiskLib_FreeInfo(info);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   EXPECT_NE(ReadFile(tmp_ / "c2").find("CID=000000c5"), std::string::npos);
   // The FFFFFFFF set above went to the base, not to this link; otherwise c2 would have lost its
   // tie to its parent.
   EXPECT_NE(ReadFile(tmp_ / "c2").find("parentCID=000000b0"), std::string::npos);
   EXPECT_NE(ReadFile(base).find("CID=000000b0"), std::string::npos);
}


TEST_F(Chain, DatabaseCallsWalkTheLinksTopFirst)
{
   Disk("b", "hh", "000000b0", "ffffffff", "",
        "ddb.shared = \"base\"\nddb.only = \"b\"\n");
   std::string child = Disk("c", "aa", "000000c0", "000000b0", "b",
                            "ddb.shared = \"child\"\n");
   DiskHandle *part = Open(child, 0);
   char *v = NULL;
   EXPECT_EQ(DiskLib_DBGet(part, "shared", &v), DISKLIBERR_PARTIALCHAIN);
   EXPECT_EQ(DiskLib_DBSet(part, "k", "v"), DISKLIBERR_PARTIALCHAIN);
   EXPECT_EQ(DiskLib_Close(part), DISKLIBERR_SUCCESS);

   DiskHandle *h = Open(child, DISKLIB_FLAG_OPEN_CHAIN);
   struct { const char *key; const char *want; } cases[] = {
      {"shared", "child"}, {"only", "b"}, {"nowhere", NULL},
   };
   for (const auto &c : cases) {
      // A pointer that is neither NULL nor valid proves that an unknown key stores NULL in v. A
      // missing key is a success with no value, not an error.
      v = (char *)1;
      EXPECT_EQ(DiskLib_DBGet(h, c.key, &v), DISKLIBERR_SUCCESS) << c.key;
      if (c.want == NULL) {
         EXPECT_EQ(v, nullptr);
      } else {
         EXPECT_STREQ(v, c.want);
      }
      free(v);
   }
   EXPECT_EQ(DiskLib_DBGet(h, NULL, &v), DISKLIBERR_INVAL);
   EXPECT_EQ(DiskLib_DBSet(h, "k", NULL), DISKLIBERR_INVAL);
   EXPECT_EQ(DiskLib_DBSet(h, "k", "v"), DISKLIBERR_SUCCESS);
   char **keys = DiskLib_DBGetKeys(h);
   ASSERT_NE(keys, nullptr);
   std::string all;
   for (int i = 0; keys[i] != NULL; i++) {
      all += std::string(keys[i]) + " ";
      free(keys[i]);
   }
   free(keys);
   EXPECT_EQ(all.find("only"), all.rfind("only"));
   // The key set above was stored in the top link, so it is listed before b's keys. "shared" is in
   // both links and appears twice, as the list does not merge duplicates.
   EXPECT_LT(all.find("k "), all.find("only"));
   EXPECT_LT(all.find("shared"), all.rfind("shared"));
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_DBGetKeys(h), nullptr);
}


TEST_F(Chain, LastFailedFileIsBoundedAndPerThread)
{
   // 5000 characters are cut to 4095, without an error.
   DiskLib_SetLastFailedFile(std::string(5000, 'n').c_str());
   EXPECT_EQ(strlen(DiskLib_GetLastFailedFile()), 4095u);
   DiskLib_SetLastFailedFile("main");
   std::string other;
   std::thread t([&] { other = DiskLib_GetLastFailedFile(); });
   t.join();
   EXPECT_EQ(other, "");
   EXPECT_STREQ(DiskLib_GetLastFailedFile(), "main");
}


/* Two writable chains joined as child over parent. */
DiskChain *
OpenChain(const std::string &path, uint32 flags = 0)
{
   DiskChain *c = NULL;
   EXPECT_EQ(diskChainOps.open(path.c_str(), flags, 16, NULL, &c),
             DISKLIBERR_SUCCESS);
   return c;
}


TEST_F(Chain, CombineAndCloneWalkOnlyHeldRanges)
{
   std::string base = Disk("b", "hhhhaaaa", "000000b0", "ffffffff", "",
                           "ddb.who = \"b\"\n");
   std::string child = Disk("c", "ahzahaaa", "000000c0", "000000b0", "b",
                            "ddb.who = \"c\"\n");
   // Held all over and filled with 'z', so that any range the clone failed to overwrite would show
   // up as a 'z' in the result.
   Disk("z", "hhhhhhhh", "000000f0");

   /* Attach needs the parent's content id. */
   Disk("wrong", "hhhhhhhh", "000000b9");
   DiskChain *c = OpenChain(child);
   DiskChain *wrong = OpenChain(tmp_ / "wrong");
   // The refused attach leaves both chains separate, so "wrong" is closed on its own and c can be
   // attached again.
   EXPECT_EQ(diskChainOps.attach(wrong, c), DISKLIBERR_CID_MISMATCH);
   EXPECT_EQ(diskChainOps.close(wrong), DISKLIBERR_SUCCESS);
   DiskChain *b = OpenChain(base);
   // From here on b belongs to c: the chain counts two links, and closing c at the end closes
   // both.
   ASSERT_EQ(diskChainOps.attach(b, c), DISKLIBERR_SUCCESS);
   EXPECT_EQ(c->numLinks, 2u);

   /* Clone into a flat-like disk of held sectors: held data copied,
    * unheld ranges written as zeros. */
   DiskChain *z = OpenChain(tmp_ / "z");
   Done done;
   EXPECT_EQ(diskChainOps.clone(c, z, NULL, NULL, OnDone, &done),
             DISKLIBERR_ASYNC);
   EXPECT_EQ(done.result, DISKLIBERR_SUCCESS);
   std::string got;
   for (int s = 0; s < 8; s++) {
      uint8 ch = kinds["z"].data[s * 512];
      got += ch == 0 ? '0' : (char)ch;
   }
   // By sector: 0 from b, 1 from c, 2 hidden by c's zero, 3 from b, 4 from c, and 5 to 7 held by
   // neither.
   EXPECT_EQ(got, "bc0bc000");
   /* One read per held run: c at 1 and 4, b at 0 and 3. */
   EXPECT_EQ(kinds["c"].reads, 2);
   EXPECT_EQ(kinds["b"].reads, 2);
   EXPECT_EQ(kinds["b"].sectorsRead, 2u);

   EXPECT_EQ(diskChainOps.combine(c, 1, 2, NULL, NULL, NULL, NULL),
             DISKLIBERR_INVAL);
   kinds["b"].reads = kinds["c"].reads = 0;
   EXPECT_EQ(diskChainOps.combine(c, 0, 2, NULL, NULL, OnDone, &done),
             DISKLIBERR_ASYNC);
   EXPECT_EQ(done.result, DISKLIBERR_SUCCESS);
   EXPECT_EQ(kinds["c"].reads, 2);
   // The base's own data is already in place, so combining reads just what c holds and writes it
   // down into b.
   EXPECT_EQ(kinds["b"].reads, 0);
   got.clear();
   for (int s = 0; s < 8; s++) {
      uint8 ch = kinds["b"].data[s * 512];
      got += ch == 0 ? '0' : (char)ch;
   }
   /* The zero range of c hides b's sector 2. */
   EXPECT_EQ(got, "bc0bc000");
   char *v = NULL;
   EXPECT_EQ(diskChainOps.dbGet(c, "who", &v, FALSE), DISKLIBERR_SUCCESS);
   EXPECT_STREQ(v, "c");
   free(v);
   EXPECT_EQ(diskChainOps.close(c), DISKLIBERR_SUCCESS);
   // The base now stands in for the child, so it takes over the child's content id and its
   // database value.
   EXPECT_NE(ReadFile(base).find("CID=000000c0"), std::string::npos);
   EXPECT_NE(ReadFile(base).find("ddb.who = \"c\""), std::string::npos);
   EXPECT_EQ(diskChainOps.close(z), DISKLIBERR_SUCCESS);
}


TEST_F(Chain, AProgressAnsweringFalseCancels)
{
   std::string base = Disk("b", std::string(4000, 'h'), "000000b0");
   Disk("z", std::string(4000, 'a'), "000000f0");
   DiskChain *b = OpenChain(base);
   DiskChain *z = OpenChain(tmp_ / "z");
   std::vector<uint64> calls;
   Done done;
   diskChainOps.clone(b, z, ProgressCB, &calls, OnDone, &done);
   EXPECT_EQ(done.result, DISKLIBERR_CANCELLED);
   EXPECT_EQ(calls.size(), 2u);
   /* Nothing copied after the refusal: two chunks of 128. */
   EXPECT_EQ(kinds["b"].sectorsRead, 256u);

   // Progress decides by the size of this vector; with the old entries left in, the very first
   // call would already refuse.
   calls.clear();
   std::string child = Disk("c", std::string(4000, 'h'), "000000c0", "000000b0", "b");
   DiskChain *c = OpenChain(child);
   ASSERT_EQ(diskChainOps.attach(b, c), DISKLIBERR_SUCCESS);
   diskChainOps.combine(c, 0, 2, ProgressCB, &calls, OnDone, &done);
   EXPECT_EQ(done.result, DISKLIBERR_CANCELLED);
   EXPECT_EQ(calls.size(), 2u);
   // A combine that was stopped must not give the base the child's id, because its contents are
   // only partly those of the child.
   EXPECT_NE(ReadFile(base).find("CID=000000b0"), std::string::npos);
   EXPECT_EQ(diskChainOps.close(c), DISKLIBERR_SUCCESS);
   EXPECT_EQ(diskChainOps.close(z), DISKLIBERR_SUCCESS);
}

} // namespace
