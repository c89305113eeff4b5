/* link_test.cpp --
 *    The link over flat and zero extents: splitting requests, bounds and
 *    access, the first write's content id, the parent test, creating and
 *    growing disks, and the database calls.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "diskTestLog.h"

#include "aioMgrRecord.h"
#include "cryptoKey.h"
#include "keySafe.h"
#include "link.h"
#include "testChain.h"

namespace {

/* A chain that hands every range straight back to the link. */
DiskLibError
DirectRange(DiskChain *, DiskLink *link, IOVector *iov,
            DiskLibIOCompletion *rec, uint32, void *)
{
   // The completion record is passed on untouched, so the transfers that the tests record carry
   // the offsets the link worked out itself.
   return diskLinkOps.directRWv(link, iov, rec);
}

DiskChainOps MakeDirectOps()
{
   // The operations not set here stay null, so a test must not lead the link to call anything on
   // this chain but rangeIO.
   DiskChainOps ops = {};
   ops.name = "chain";
   ops.rangeIO = DirectRange;
   return ops;
}

const DiskChainOps kDirectOps = MakeDirectOps();

/* A create request of the extents as they are. */
DiskLibCreateParam
LinkCreate(char *descriptor, uint32 count, DiskLibExtentCreateParam *extents,
           DiskLibEncryptionParams *encryption)
{
   DiskLibCreateParam p = {};
   p.descriptorFile = descriptor;
   p.numExtents = count;
   p.extents = extents;
   p.encryption = encryption;
   return p;
}

const char kHeader[] =
   "# Disk DescriptorFile\nversion=1\nCID=1234abcd\nparentCID=%s\n"
   "createType=\"custom\"\n# Extent description\n";

// Runs single links without a real chain. The three flat files are filled with their own letters,
// so the bytes of a read tell which extent they came from, and the recording back end tells which
// transfers were issued. Request sends one read or write and returns what its completion reported.
class Link : public DiskLogTest {
protected:
   void SetUp() override {
      DiskLogTest::SetUp();
      UseRecordingBackEnd();
      WriteFile(tmp_ / "a.flat", std::string(4 * 512, 'a'));
      WriteFile(tmp_ / "b.flat", std::string(4 * 512, 'b'));
      WriteFile(tmp_ / "c.flat", std::string(2 * 512, 'c'));
      // Request hands this chain to the link, so its operations must be in place before the first
      // request.
      chain_.h.hdr.ops = &kDirectOps;
   }
   void TearDown() override {
      // The option is global to the process. Resetting it here covers a test that ends early,
      // which would otherwise switch off the access checks for the tests after it.
      DiskLib_GetOptions()->ignorePermissions = 0;
      DiskLogTest::TearDown();
   }
   /* A descriptor of 12 sectors: a (RW 4), b (RDONLY 4), a no-access
    * zero gap of 2, c (RW 2). */
   std::string Write(const std::string &name, const std::string &parent = "ffffffff",
                     const std::string &extents = "RW 4 FLAT \"a.flat\" 0\n"
                                                  "RDONLY 4 FLAT \"b.flat\" 0\n"
                                                  "NOACCESS 2 ZERO\n"
                                                  "RW 2 FLAT \"c.flat\" 0\n") {
      char head[512];
      snprintf(head, sizeof head, kHeader, parent.c_str());
      std::string path = tmp_ / name;
      WriteFile(path, head + extents);
      return path;
   }
   DiskLink *Open(const std::string &path, uint32 flags = 0) {
      DiskLink *link = NULL;
      // The expectation does not end the test. On a failed open the caller gets NULL back, hence
      // the ASSERT_NE in most callers before the link is used.
      EXPECT_EQ(diskLinkOps.open(path.c_str(), flags, 16, NULL, NULL, &link),
                DISKLIBERR_SUCCESS);
      return link;
   }
   /* One request through the link; the completion's result. */
   DiskLibError Request(DiskLink *link, bool read, uint64 start, uint64 n,
                        std::vector<uint8> *buf = NULL, bool updateCid = true) {
      // The extra byte keeps b.data() a real address when n is 0, as in the zero-length cases of
      // the bounds test.
      std::vector<uint8> own(n * 512 + 1, 'w');
      std::vector<uint8> &b = buf != NULL ? *buf : own;
      // A caller's buffer that already has this size keeps its contents, which lets a test fill it
      // beforehand and see what the request overwrote.
      b.resize(n * 512 + 1);
      IOVectorEntry e;
      IOVector v;
      IOVector_InitSingle(&v, &e, start, n, 512, b.data(), read ? TRUE : FALSE);
      Done done;
      DiskLibIOCompletion rec;
      DiskLibCompletion_Init(&rec, v.numBytes, OnDone, &done, FALSE);
      // Refusals come through the completion too: rwv returns DISKLIBERR_ASYNC even for a request
      // out of bounds. The record, the vector and done live on this stack frame, so the completion
      // must have run by the time rwv returns, and exactly once.
      EXPECT_EQ(diskLinkOps.rwv(link, (DiskChain *)&chain_, &v, &rec, NULL,
                                updateCid ? TRUE : FALSE),
                DISKLIBERR_ASYNC);
      EXPECT_EQ(done.calls, 1);
      return done.result;
   }
   uint32 FileCid(const std::string &path) {
      std::string text = ReadFile(path);
      // "parentCID=" contains the same four characters. The search finds the disk's own id because
      // the header puts the CID line first. A file without the key gives 0.
      size_t at = text.find("CID=");
      return at == std::string::npos ? 0 : (uint32)strtoul(text.c_str() + at + 4, NULL, 16);
   }
   TestChain chain_;
};


// Extents begin at sectors 0, 4, 8 and 10, and each recorded offset counts from the start of a
// backing file. A read of 4 sectors from 2 takes sectors 2 and 3 of a, at byte 1024, then the
// first two sectors of b, at byte 0. A write at sector 10 lands at byte 0 of c.
TEST_F(Link, RequestsAreSplitAtExtentBoundaries)
{
   DiskLink *link = Open(Write("split.hvdk"));
   ASSERT_NE(link, nullptr);
   EXPECT_EQ(link->capacity, 12u);

   // The start must lie below the capacity even when no sector is asked for: 12+0 is out of range,
   // while 11+0 succeeds and moves nothing.
   struct {
      bool read;
      uint64 start, n;
      DiskLibError result;
      const char *transfers;
   } cases[] = {
      {true, 2, 4, DISKLIBERR_SUCCESS, "r@1024+1024 r@0+1024"},
      {true, 0, 8, DISKLIBERR_SUCCESS, "r@0+2048 r@0+2048"},
      {false, 1, 2, DISKLIBERR_SUCCESS, "w@512+1024"},
      {false, 10, 2, DISKLIBERR_SUCCESS, "w@0+1024"},
      /* A write touching the read-only extent is refused whole. */
      {false, 3, 2, DISKLIBERR_PERMISSIONS, ""},
      /* So is a read touching the no-access gap, with no piece issued. */
      {true, 7, 2, DISKLIBERR_PERMISSIONS, ""},
      {true, 9, 3, DISKLIBERR_PERMISSIONS, ""},
      /* Bounds. */
      {true, 12, 0, DISKLIBERR_OUTOFRANGE, ""},
      {true, 12, 1, DISKLIBERR_OUTOFRANGE, ""},
      {true, 11, 2, DISKLIBERR_OUTOFRANGE, ""},
      {true, 0, 13, DISKLIBERR_OUTOFRANGE, ""},
      {true, 11, 0, DISKLIBERR_SUCCESS, ""},
      {true, 11, 1, DISKLIBERR_SUCCESS, "r@512+512"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.n));
      // The record gathers transfers until it is reset, so without this a case would also see
      // those of the cases before it.
      AIOMgrRecord_Reset();
      std::vector<uint8> buf;
      EXPECT_EQ(Request(link, c.read, c.start, c.n, &buf), c.result);
      EXPECT_EQ(RecordedTransfers(), c.transfers);
   }
   std::vector<uint8> buf;
   // Sector 3 is the last of a and sector 4 the first of b, so this checks that the pieces land in
   // the buffer in disk order.
   EXPECT_EQ(Request(link, true, 3, 2, &buf), DISKLIBERR_SUCCESS);
   EXPECT_EQ(std::string((char *)buf.data(), 1024),
             std::string(512, 'a') + std::string(512, 'b'));
   EXPECT_NE(LogText().find("DISKLIB-LINK  : RWv failed : "), std::string::npos);

   /* The option lets the request through: b's sector, then zeros. */
   DiskLib_GetOptions()->ignorePermissions = 1;
   AIOMgrRecord_Reset();
   // The fill is neither b's letter nor zero, so the zeros expected below must have been put there
   // by the read of the gap.
   buf.assign(2 * 512 + 1, 'x');
   EXPECT_EQ(Request(link, true, 7, 2, &buf), DISKLIBERR_SUCCESS);
   // Sector 7 is sector 3 of b, at byte 3 * 512 = 1536. The zero extent is filled in memory and
   // issues no transfer.
   EXPECT_EQ(RecordedTransfers(), "r@1536+512");
   EXPECT_EQ(std::string((char *)buf.data(), 1024),
             std::string(512, 'b') + std::string(512, '\0'));
   EXPECT_EQ(diskLinkOps.close(link), DISKLIBERR_SUCCESS);
}


TEST_F(Link, ReadOnlyAndInformationOnlyLinks)
{
   std::string path = Write("ro.hvdk");
   DiskLink *ro = Open(path, DISKLIB_FLAG_READ_ONLY);
   ASSERT_NE(ro, nullptr);
   // Sector 0 lies in a writable extent, so this refusal comes from how the link was opened. A
   // refusal by an extent's access gives DISKLIBERR_PERMISSIONS instead.
   EXPECT_EQ(Request(ro, false, 0, 1), DISKLIBERR_RDONLY);
   EXPECT_EQ(Request(ro, true, 0, 1), DISKLIBERR_SUCCESS);
   EXPECT_EQ(diskLinkOps.dbSet(ro, "k", "v"), DISKLIBERR_RDONLY);
   char *value = NULL;
   // A key that is not in the database is no error: the call succeeds and the value is NULL. That
   // also shows the refused dbSet left nothing in memory.
   EXPECT_EQ(diskLinkOps.dbGet(ro, "k", &value), DISKLIBERR_SUCCESS);
   EXPECT_EQ(value, nullptr);
   EXPECT_EQ(diskLinkOps.close(ro), DISKLIBERR_SUCCESS);
   // The refused write must not have stored a new content id either.
   EXPECT_EQ(FileCid(path), 0x1234abcdu);

   DiskLink *info = Open(path, DISKLIB_FLAG_INFO_ONLY);
   ASSERT_NE(info, nullptr);
   EXPECT_EQ(Request(info, true, 0, 1), DISKLIBERR_NOIO);
   EXPECT_EQ(diskLinkOps.close(info), DISKLIBERR_SUCCESS);

   /* Block-list links take no database change. */
   DiskLink *rw = Open(path);
   // The same open link is used with both operation tables, so the refusal comes from the
   // block-list table and not from the link's flags.
   EXPECT_EQ(diskLinkBlockListOps.dbSet(rw, "k", "v"), DISKLIBERR_RDONLY);
   EXPECT_EQ(diskLinkOps.dbSet(rw, "k", "v"), DISKLIBERR_SUCCESS);
   // The link is still open here, so dbSet itself has brought the file up to date, with "ddb." put
   // before the key.
   EXPECT_NE(ReadFile(path).find("ddb.k = \"v\""), std::string::npos);
   // The block-list table leaves this entry null, so code that may hold either table has to test
   // it before calling.
   EXPECT_EQ(diskLinkBlockListOps.spaceUsed, nullptr);
   EXPECT_EQ(diskLinkOps.close(rw), DISKLIBERR_SUCCESS);
}


TEST_F(Link, TheFirstWriteOfAnOpenStoresOneNewContentIdFirst)
{
   std::string path = Write("cid.hvdk");
   DiskLink *link = Open(path);
   ASSERT_NE(link, nullptr);
   /* The first data write fails: the new id is stored all the same. */
   AIOMgrRecord_Reset();
   // With the data transfer failing, an id that changed in the file can only have been stored
   // independently of the data's success.
   AIOMgrRecord_FailTransfer(1, AIOMgr_ResultFromErrno(EIO));
   EXPECT_NE(Request(link, false, 0, 1), DISKLIBERR_SUCCESS);
   uint32 first = FileCid(path);
   EXPECT_NE(first, 0x1234abcdu);
   EXPECT_EQ(Request(link, false, 1, 1), DISKLIBERR_SUCCESS);
   // The id changes once per open: the second write finds it already renewed and leaves it alone.
   EXPECT_EQ(FileCid(path), first);
   /* Reads and writes that do not ask for the update change nothing. */
   EXPECT_EQ(diskLinkOps.close(link), DISKLIBERR_SUCCESS);

   // A new open starts over. The read and the write with updateCid false keep the stored id, and
   // the first write that asks for the update replaces it.
   link = Open(path);
   EXPECT_EQ(Request(link, true, 0, 1), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Request(link, false, 0, 1, NULL, false), DISKLIBERR_SUCCESS);
   EXPECT_EQ(FileCid(path), first);
   EXPECT_EQ(Request(link, false, 0, 1), DISKLIBERR_SUCCESS);
   uint32 second = FileCid(path);
   EXPECT_NE(second, first);
   EXPECT_EQ(diskLinkOps.close(link), DISKLIBERR_SUCCESS);

   /* When the id cannot be stored no data is written. */
   link = Open(path);
   // Removing the descriptor under the open link makes storing the id fail, while the flat files
   // could still be written.
   ASSERT_EQ(unlink(path.c_str()), 0);
   AIOMgrRecord_Reset();
   EXPECT_NE(Request(link, false, 0, 1), DISKLIBERR_SUCCESS);
   // No transfer at all proves the order: the id is stored before the data is issued, so changed
   // data cannot sit under an old id.
   EXPECT_EQ(RecordedTransfers(), "");
   // The flag must stay clear after the failed store, or the link would count the id as renewed.
   EXPECT_FALSE(link->contentChanged);
   // The descriptor's file is gone, so the pending rewrite is dropped before the close.
   link->descriptor->rewriteNeeded = FALSE;
   diskLinkOps.close(link);
}


// A parent fits when the child's parentCID equals its CID and both have the same capacity. All
// five descriptors carry CID 1234abcd, so each refused link differs from the good child in one
// respect: another parent id, no parent (ffffffff), or 8 sectors instead of 12.
TEST_F(Link, ParentTest)
{
   DiskLink *parent = Open(Write("p.hvdk"));
   DiskLink *child = Open(Write("c.hvdk", "1234abcd"));
   DiskLink *other = Open(Write("o.hvdk", "00000001"));
   DiskLink *root = Open(Write("r.hvdk"));
   DiskLink *small = Open(Write("s.hvdk", "1234abcd", "RW 8 ZERO\n"));
   EXPECT_TRUE(diskLinkOps.isParent(parent, child));
   size_t mark = Mark();
   EXPECT_FALSE(diskLinkOps.isParent(parent, other));
   EXPECT_FALSE(diskLinkOps.isParent(parent, root));
   EXPECT_FALSE(diskLinkOps.isParent(parent, small));
   // The whole log is compared, so each refusal writes exactly one line and the accepted pair
   // before the mark is not part of it.
   EXPECT_EQ(LogSince(mark),
             "DISKLIB-LINK  : Attach: Content ID mismatch (00000001 != 1234abcd).\n"
             "DISKLIB-LINK  : Attach: can't attach 2 root links.\n"
             "DISKLIB-LINK  : Attach: the capacity of each link is different "
             "(12 != 8).\n");
   for (DiskLink *l : {parent, child, other, root, small}) {
      diskLinkOps.close(l);
   }
}


// Sizes up to 1024 Kb are given in Kb, larger ones in Mb rounded up. 2048 sectors are 1024 Kb and
// stay so; 2049 sectors are just over 1 Mb and show as 2 Mb; 4192256 / 2048 is exactly 2047 Mb.
TEST_F(Link, TheOpenedLineRoundsTheSize)
{
   struct {
      const char *extents;
      const char *line;
   } cases[] = {
      {"RW 1000 ZERO\n", "1000 sectors / 500 Kb."},
      {"RW 2048 ZERO\n", "2048 sectors / 1024 Kb."},
      {"RW 2049 ZERO\n", "2049 sectors / 2 Mb."},
      {"RW 4192256 ZERO\n", "4192256 sectors / 2047 Mb."},
   };
   for (const auto &c : cases) {
      std::string path = Write("size.hvdk", "ffffffff", c.extents);
      size_t mark = Mark();
      DiskLink *link = Open(path);
      ASSERT_NE(link, nullptr);
      EXPECT_NE(LogSince(mark).find("DISKLIB-LINK  : Opened '" + path +
                                    "' (0): custom, " + c.line),
                std::string::npos) << LogSince(mark);
      diskLinkOps.close(link);
   }
   DiskLink *link = NULL;
   size_t mark = Mark();
   // A character device is refused as a descriptor with an invalid-argument error, and the log
   // names the kind of file.
   EXPECT_EQ(diskLinkOps.open("/dev/null", 0, 0, NULL, NULL, &link),
             DISKLIBERR_INVAL);
   EXPECT_NE(LogSince(mark).find(
                "\"/dev/null\" : failed to open (") , std::string::npos);
   EXPECT_NE(LogSince(mark).find(" Target fileName is a character device."),
             std::string::npos);
}


// Describes one writable flat extent. The file name is allocated with strdup and must be released
// with free by the caller. Copies of the struct share that one name, so it is freed once however
// many copies were made. With create false the extent uses a file that exists already.
DiskLibExtentCreateParam
Flat(const std::string &file, uint64 length, bool create = true)
{
   DiskLibExtentCreateParam x = {};
   x.backingFile = (char *)strdup(file.c_str());
   x.perm = DISKEXT_ACCESS_RW;
   x.length = length;
   x.type = DISKEXT_FLAT;
   x.create = create;
   return x;
}


TEST_F(Link, CreateCheck)
{
   DiskLibExtentCreateParam ok = Flat("x.flat", 4);
   // This and the copies below share ok's file name, which is why a single free at the end is
   // enough.
   DiskLibExtentCreateParam noFile = ok;
   noFile.backingFile = NULL;
   DiskLibExtentCreateParam perm = ok;
   perm.perm = 4;
   DiskLibExtentCreateParam empty = ok;
   empty.length = 0;
   DiskLibExtentCreateParam rdm = ok;
   rdm.type = DISKEXT_RDM;
   // The faulty extent comes second, so the message must name extent 1, which shows that the check
   // goes past the first extent.
   DiskLibExtentCreateParam pair[2] = {ok, empty};
   char desc[] = "d.hvdk";
   struct {
      char *descriptor;
      uint32 count;
      DiskLibExtentCreateParam *extents;
      const char *line;
   } cases[] = {
      {desc, 0, &ok, "Invalid # of custom extents"},
      {desc, 1, NULL, "Invalid custom extent descriptor list"},
      {desc, 1, &noFile, "Invalid backing file for extent 0"},
      {desc, 1, &perm, "Invalid permission for extent 0 (4)"},
      {desc, 2, pair, "Invalid length for extent 1"},
      {desc, 1, &rdm, "Invalid/ambiguous descriptor specified (7)"},
      {NULL, 1, &ok, "Invalid/ambiguous descriptor specified (1, 0)"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.line);
      DiskLibCreateParam p = LinkCreate(c.descriptor, c.count, c.extents, NULL);
      size_t mark = Mark();
      EXPECT_EQ(diskLinkOps.createCheck(&p), DISKLIBERR_INVAL);
      // Comparing the whole log shows that the check stops at the first fault and reports only
      // that one.
      EXPECT_EQ(LogSince(mark), std::string("DISKLIB-LINK  : ") + c.line + "\n");
   }
   DiskLibCreateParam good = LinkCreate(desc, 1, &ok, NULL);
   EXPECT_EQ(diskLinkOps.createCheck(&good), DISKLIBERR_SUCCESS);
   free(ok.backingFile);
}


TEST_F(Link, CreateRefusesExistingFilesAndRemovesWhatItMade)
{
   std::string desc = tmp_ / "new.hvdk";
   // The first file is new and the second was made by SetUp, so the request fails on its second
   // extent.
   DiskLibExtentCreateParam x[2] = {Flat(tmp_ / "n1.flat", 4),
                                    Flat(tmp_ / "a.flat", 4)};
   DiskLibCreateParam p = LinkCreate((char *)desc.c_str(), 2, x, NULL);
   EXPECT_EQ(diskLinkOps.create(&p, NULL, NULL),
             DiskLib_MakeError(DISKLIBERR_FILEIO, FILEIO_OPEN_ERROR_EXIST));
   EXPECT_NE(LogText().find("File '" + tmp_ / "a.flat" + "' already exists."),
             std::string::npos);
   // A refused create leaves no new file behind, not even for the extent that had no conflict.
   EXPECT_NE(access((tmp_ / "n1.flat").c_str(), F_OK), 0);

   /* The second extent fails: the first one's new file goes, a user's
    * existing file named without the create flag stays. */
   free(x[1].backingFile);
   x[1] = Flat(tmp_ / "no-such-dir/n2.flat", 4);
   // The entries after the first share their names with x, so only y[0] has a name of its own to
   // free. The missing directory makes the last extent fail after n1.flat could be created.
   DiskLibExtentCreateParam y[3] = {Flat(tmp_ / "b.flat", 4, false), x[0], x[1]};
   DiskLibCreateParam q = LinkCreate((char *)desc.c_str(), 3, y, NULL);
   EXPECT_NE(diskLinkOps.create(&q, NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_NE(access((tmp_ / "n1.flat").c_str(), F_OK), 0);
   EXPECT_EQ(access((tmp_ / "b.flat").c_str(), F_OK), 0);
   // A descriptor must not be left either, since it would name extents that are gone.
   EXPECT_NE(access(desc.c_str(), F_OK), 0);

   /* A good create, then its link opens. */
   DiskLibCreateParam r = LinkCreate((char *)desc.c_str(), 1, x, NULL);
   // This uses x[0] alone. It can succeed because the failed create before it removed n1.flat,
   // which would otherwise count as an existing file.
   ASSERT_EQ(diskLinkOps.create(&r, NULL, NULL), DISKLIBERR_SUCCESS);
   DiskLink *link = Open(desc);
   ASSERT_NE(link, nullptr);
   EXPECT_EQ(link->capacity, 4u);
   diskLinkOps.close(link);
   free(x[0].backingFile);
   free(x[1].backingFile);
   free(y[0].backingFile);
}


// Grows a disk in a child process that is stopped at a given point, then opens what is left. Up to
// the rename the path still names the old descriptor of 4 sectors; after it, the new one of 4 + 4
// = 8. At none of the points may the path fail to open or lose its ids, type or database.
TEST_F(Link, GrowAppendsExtentsAndNeverLosesTheDescriptor)
{
   const char *points[] = {NULL, "link.growCreated", "descriptor.tempSynced",
                           "link.growRenamed"};
   int n = 0;
   for (const char *point : points) {
      SCOPED_TRACE(point != NULL ? point : "whole");
      // Each run has its own names. A stopped child can leave its new extent file behind, and the
      // next grow would refuse a file that exists.
      std::string name = "grow" + std::to_string(n++);
      std::string path = Write(name + ".hvdk", "ffffffff",
                               "RW 4 FLAT \"a.flat\" 0\n\n# The Disk Data Base \n"
                               "#DDB\n\nddb.kept = \"yes\"\n");
      std::string added = tmp_ / (name + ".flat");
      // The stop ends the whole process, so the grow cannot run in the test itself. The child sets
      // up the library and the recording back end for its own use.
      ChildResult r = RunInChild([&] {
         DiskLib_Init();
         AIOMgrRecord_Register();
         if (point != NULL) {
            DiskLibSetStopPoint(point);
         }
         DiskLink *link = NULL;
         CHILD_CHECK(diskLinkOps.open(path.c_str(), 0, 16, NULL, NULL, &link) ==
                     DISKLIBERR_SUCCESS);
         DiskLibExtentCreateParam x = Flat(added, 4);
         CHILD_CHECK(diskLinkOps.grow(link, &x, 1, 1, FALSE, NULL, NULL) ==
                     DISKLIBERR_SUCCESS);
         link->descriptor->rewriteNeeded = FALSE;
         diskLinkOps.close(link);
      }, tmp_.path());
      // A child that reached its stop point gives -1. A 0 there would mean that the grow never
      // passed the point and the case tested nothing.
      EXPECT_EQ(r.status, point == NULL ? 0 : -1) << r.err;
      DiskLink *link = Open(path);
      ASSERT_NE(link, nullptr);
      bool grown = point == NULL || strcmp(point, "link.growRenamed") == 0;
      EXPECT_EQ(link->capacity, grown ? 8u : 4u);
      diskLinkOps.close(link);
      /* Ids, type and database stay with the grown disk. */
      std::string text = ReadFile(path);
      // Growing adds space without changing existing data, so the content id stays and children
      // made earlier still match by id.
      EXPECT_NE(text.find("CID=1234abcd\n"), std::string::npos) << text;
      EXPECT_NE(text.find("createType=\"custom\"\n"), std::string::npos);
      EXPECT_NE(text.find("ddb.kept = \"yes\"\n"), std::string::npos);
   }
   /* A new file that already exists stops the grow before anything. */
   std::string path = Write("g.hvdk", "ffffffff", "RW 4 FLAT \"a.flat\" 0\n");
   DiskLink *link = Open(path);
   DiskLibExtentCreateParam x = Flat(tmp_ / "b.flat", 4);
   EXPECT_EQ(diskLinkOps.grow(link, &x, 1, 1, FALSE, NULL, NULL),
             DiskLib_MakeError(DISKLIBERR_FILEIO, FILEIO_OPEN_ERROR_EXIST));
   EXPECT_NE(LogText().find("already exists. Aborting the process."),
             std::string::npos);
   free(x.backingFile);
   diskLinkOps.close(link);
}


DiskLibError
FailingGetInfo(DiskExtent *, ExtentInfo **)
{
   return DISKLIBERR_NEEDSREPAIR;
}


TEST_F(Link, MaintenanceEndsWithAFailingExtentInfo)
{
   DiskLink *link = Open(Write("m.hvdk"));
   ASSERT_NE(link, nullptr);
   // Works on a copy of the operation table, so that only getInfo changes and the table shared
   // with other extents is left as it is.
   DiskExtentOps broken = *(const DiskExtentOps *)link->extents->hdr.ops;
   const void *saved = link->extents->hdr.ops;
   broken.getInfo = FailingGetInfo;
   link->extents->hdr.ops = &broken;
   Done d1, d2;
   // The failure arrives through the callback, once, while the call itself returns
   // DISKLIBERR_ASYNC. A caller waiting for the completion would hang if the error ended the work
   // without it.
   EXPECT_EQ(diskLinkOps.defragment(link, NULL, OnDone, &d1), DISKLIBERR_ASYNC);
   EXPECT_EQ(diskLinkOps.shrink(link, NULL, NULL, OnDone, &d2, 0), DISKLIBERR_ASYNC);
   EXPECT_EQ(d1.calls, 1);
   EXPECT_EQ(d1.result, DISKLIBERR_NEEDSREPAIR);
   EXPECT_EQ(d2.calls, 1);
   EXPECT_EQ(d2.result, DISKLIBERR_NEEDSREPAIR);
   DiskLinkInfo *info = NULL;
   // Unlike the two calls above, getInfo has no callback and returns the extent's error directly.
   EXPECT_EQ(diskLinkOps.getInfo(link, &info), DISKLIBERR_NEEDSREPAIR);
   // The proper table has to be back before the next getInfo and the close, which go through the
   // extents again.
   link->extents->hdr.ops = saved;

   /* Rekey needs a writable link with data keys. */
   EXPECT_EQ(diskLinkOps.rekey(link, NULL, NULL), DISKLIBERR_NOTENCRYPTED);
   ASSERT_EQ(diskLinkOps.getInfo(link, &info), DISKLIBERR_SUCCESS);
   EXPECT_EQ(info->capacity, 12u);
   // The zero gap counts as an extent of its own: 4 + 4 + 2 + 2 sectors in four extents.
   EXPECT_EQ(info->extentCount, 4u);
   EXPECT_EQ(info->cid, 0x1234abcdu);
   EXPECT_EQ(info->extents[1]->access, (uint32)DISKEXT_ACCESS_RDONLY);
   diskLinkOps.freeInfo(info);
   diskLinkOps.close(link);
}


// Adds a user key ring holding one fresh AES-128 key, and encryption parameters that refer to the
// ring. Tests create disks with the parameters and open them with the ring.
class EncryptedLink : public Link {
protected:
   void SetUp() override {
      Link::SetUp();
      const CryptoCipher *aes = NULL;
      ASSERT_EQ(CryptoCipher_FromString("AES-128", &aes), CRYPTO_ERROR_SUCCESS);
      ASSERT_EQ(KeySafeUserRing_Create(&user_), KEYSAFE_SUCCESS);
      ASSERT_EQ(CryptoKey_Generate(aes, &userKey_), CRYPTO_ERROR_SUCCESS);
      ASSERT_EQ(KeySafeUserRing_AddKey(user_, userKey_), KEYSAFE_SUCCESS);
      params_ = DiskLib_AllocEncryptionParams(TRUE);
      DiskLib_SetEncryptionKeySafe(params_, user_);
   }
   void TearDown() override {
      // Released in the reverse order of SetUp, so the parameters go before the ring they were
      // given.
      DiskLib_FreeEncryptionParams(params_);
      CryptoKey_Free(userKey_);
      KeySafeUserRing_Destroy(user_);
      Link::TearDown();
   }
   KeySafeUserRing *user_ = NULL;
   CryptoKey *userKey_ = NULL;
   DiskLibEncryptionParams *params_ = NULL;
};


TEST_F(EncryptedLink, DescriptorAndDataKeysThroughALink)
{
   std::string path = tmp_ / "enc.hvdk";
   DiskLibExtentCreateParam x = Flat(tmp_ / "enc.flat", 4);
   DiskLibCreateParam p = LinkCreate((char *)path.c_str(), 1, &x, params_);
   ASSERT_EQ(diskLinkOps.create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
   free(x.backingFile);

   // The ring starts empty. The data key the link holds after the open must therefore come from
   // the descriptor, unlocked with the user ring.
   DiskDataKeyRing *keys = DiskDataKeyRing_Create();
   DiskLink *link = NULL;
   ASSERT_EQ(diskLinkOps.open(path.c_str(), 0, 16, user_, keys, &link),
             DISKLIBERR_SUCCESS);
   ASSERT_NE(link->dataKey, nullptr);
   std::vector<uint8> data(512, 'q');
   EXPECT_EQ(Request(link, false, 2, 1, &data), DISKLIBERR_SUCCESS);
   EXPECT_EQ(diskLinkOps.reencryptDescriptor(link, user_), DISKLIBERR_SUCCESS);
   // The length is given explicitly because the expected bytes contain zeros, at which a plain
   // string conversion would stop. A plain descriptor would begin with "# Di" instead.
   EXPECT_EQ(ReadFile(path).compare(0, 4, std::string("\x18\0\0\0", 4)), 0);
   EXPECT_EQ(diskLinkOps.close(link), DISKLIBERR_SUCCESS);
   // The ring was handed to the open, so it is destroyed only after the link is closed.
   DiskDataKeyRing_Destroy(keys);

   /* The package opens through a link with the ring and not without. */
   keys = DiskDataKeyRing_Create();
   EXPECT_EQ(diskLinkOps.open(path.c_str(), 0, 16, NULL, keys, &link),
             DISKLIBERR_NEEDKEY);
   ASSERT_EQ(diskLinkOps.open(path.c_str(), 0, 16, user_, keys, &link),
             DISKLIBERR_SUCCESS);
   std::vector<uint8> back;
   EXPECT_EQ(Request(link, true, 2, 1, &back), DISKLIBERR_SUCCESS);
   // Getting the written bytes back shows that re-encrypting the descriptor kept the data key.
   EXPECT_EQ(std::string((char *)back.data(), 512), std::string(512, 'q'));

   /* Rekey tells when the descriptor could not be written. */
   DiskDataKeyRing *ring = DiskDataKeyRing_Create();
   EXPECT_EQ(diskLinkOps.rekey(link, ring, user_), DISKLIBERR_SUCCESS);
   // The first rekey has shown that the call works, so the failure of the next one comes from the
   // missing descriptor.
   ASSERT_EQ(unlink(path.c_str()), 0);
   EXPECT_NE(diskLinkOps.rekey(link, ring, user_), DISKLIBERR_SUCCESS);
   link->descriptor->rewriteNeeded = FALSE;
   diskLinkOps.close(link);
   DiskDataKeyRing_Destroy(ring);
   DiskDataKeyRing_Destroy(keys);
}

} // namespace
