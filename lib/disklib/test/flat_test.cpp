/* flat_test.cpp --
 *    Flat, zero and cluster-file-system extents: their tables, opening
 *    from descriptor lines, creation, planning, encrypted transfers, and
 *    the extents of a parsed descriptor.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "diskTestLog.h"

#include "aioMgrRecord.h"
#include "cryptoKey.h"
#include "descriptor.h"
#include "diskEncryption.h"
#include "testChain.h"

namespace {

using FlatExtent = DiskLogTest;

// Tests call through the table as the library does, so a slot wired to the wrong function shows up
// in them.
const DiskExtentOps *
Ops(uint32 kind)
{
   return DiskExtent_OpsForKind(kind);
}

// Opens a flat extent from the part of a descriptor line that follows the kind: the quoted name
// and the offset. A relative name is looked up in dir. With flags at 0 the unbuffered back end is
// tried first; firstSector is the extent's place on the disk, which matters once a key is given.
DiskLibError
OpenRest(const std::string &rest, const std::string &dir, uint64 length,
         DiskExtent **ext, uint32 flags = 0, DiskDataKey *key = NULL,
         uint64 firstSector = 0)
{
   return Ops(DISKEXT_FLAT)->open(flags, DISKEXT_ACCESS_RW, rest.c_str(),
                                  dir.c_str(), sizeof(DiskExtentPriv),
                                  firstSector, length, key, ext);
}

// Goes through the extent's own table and so works for any kind that has getInfo. A NULL file name
// becomes "(none)", and the info is freed here.
std::string
InfoName(DiskExtent *ext)
{
   ExtentInfo *info = NULL;
   EXPECT_EQ(((const DiskExtentOps *)ext->hdr.ops)->getInfo(ext, &info),
             DISKLIBERR_SUCCESS);
   std::string s = info->fileName != NULL ? info->fileName : "(none)";
   ExtentInfo_Free(info);
   return s;
}

TEST_F(FlatExtent, TablesHoldTheirOwnSlotsAndTheDefaults)
{
   /* o own, d default, - none, per slot 1 to 25. */
   struct {
      // The three literals of a row join into one string of 25 letters, grouped 10, 10 and 5,
      // where letter i stands for slot i + 1.
      uint32 kind;
      const char *name;
      const char *slots;
   } tables[] = {
      {DISKEXT_FLAT, "flat", "oooooooood" "oodddddddd" "doodd"},
      /* The zero kind is the one that uses the default SetInfo. */
      {DISKEXT_ZERO, "Zero", "oooodddodd" "oddddddddd" "doddd"},
      {DISKEXT_DORREK, "dorrek", "o---odd-dd" "--dddddddd" "d-d--"},
      {DISKEXT_DORREKSPARSE, "dorrek", "o---odd-dd" "--dddddddd" "d-d--"},
      /* The network kinds poll with their own answer. */
      {DISKEXT_NBD, "nbd", "oooodddddd" "oodddddddo" "doddd"},
      {DISKEXT_BLKLST, "blklst", "oooodddddd" "oodddddddo" "doddd"},
   };
   for (const auto &t : tables) {
      const DiskExtentOps *ops = Ops(t.kind);
      EXPECT_STREQ(ops->name, t.name);
      // Must follow the order of the slots in DiskExtentOps. NULL marks slots 1 to 4 and 11, which
      // have no default, so for those an 'o' can only be checked as being filled.
      const void *const defaults[25] = {
         NULL, NULL, NULL, NULL,
         (const void *)DiskExtentDefault_ValidateCreate,
         (const void *)DiskExtentDefault_PlanCreate,
         (const void *)DiskExtentDefault_Create,
         (const void *)DiskExtentDefault_CreateString,
         (const void *)DiskExtentDefault_DescriptorString,
         (const void *)DiskExtentDefault_SparseQuery,
         NULL,
         (const void *)DiskExtentDefault_SetInfo,
         (const void *)DiskExtentDefault_GetFragmentation,
         (const void *)DiskExtentDefault_Defragment,
         (const void *)DiskExtentDefault_Shrink,
         (const void *)DiskExtentDefault_ShrinkableSectors,
         (const void *)DiskExtentDefault_Check,
         (const void *)DiskExtentDefault_Repair,
         (const void *)DiskExtentDefault_FreeCheck,
         (const void *)DiskExtentDefault_GetLegacyInfo,
         (const void *)DiskExtentDefault_SetLegacyInfo,
         (const void *)DiskExtentDefault_Poll,
         (const void *)DiskExtentDefault_SetIOMode,
         (const void *)DiskExtentDefault_FlushPeriodic,
         (const void *)DiskExtentDefault_SpaceUsed,
      };
      // Reads the table as a row of pointers that begins right after the name. This holds while
      // the name is the first member and nothing but function pointers follows it, so a member
      // added between them would shift all the letters.
      const void *const *slots = (const void *const *)((const char *)ops +
                                                       sizeof(const char *));
      for (int i = 0; i < 25; i++) {
         char want = t.slots[i];
         SCOPED_TRACE(testing::Message() << t.kind << " slot " << i + 1);
         if (want == '-') {
            EXPECT_EQ(slots[i], nullptr);
         } else if (want == 'd') {
            EXPECT_EQ(slots[i], defaults[i]);
         } else {
            EXPECT_NE(slots[i], nullptr);
            if (defaults[i] != NULL) {
               EXPECT_NE(slots[i], defaults[i]);
            }
         }
      }
   }
   // The two kinds share a name and a pattern of slots, yet each has its own table.
   EXPECT_NE(Ops(DISKEXT_DORREK), Ops(DISKEXT_DORREKSPARSE));
}

TEST_F(FlatExtent, OpensRelativeAndAbsoluteNames)
{
   std::string dir = tmp_.path();
   WriteFile(tmp_ / "a.flat", std::string(8 * 512, 'a'));
   DiskExtent *ext = NULL;

   // The full path is built from dir for opening, but the descriptor string gives back the
   // relative name as it was written, so a disk can be moved with its directory.
   ASSERT_EQ(OpenRest("\"a.flat\" 0", dir, 8, &ext), DISKLIBERR_SUCCESS);
   EXPECT_EQ(InfoName(ext), dir + "/a.flat");
   char *s = Ops(DISKEXT_FLAT)->descriptorString(ext);
   EXPECT_STREQ(s, "\"a.flat\" 0");
   free(s);
   // The private part points back to the extent that holds it.
   EXPECT_EQ(DiskExtent_Priv(ext)->extent, ext);
   Ops(DISKEXT_FLAT)->close(ext);

   // An absolute name ignores dir, which is why a directory like /nowhere does no harm. Offset 2
   // plus length 6 uses the eight sectors of the file exactly.
   ASSERT_EQ(OpenRest("\"" + dir + "/a.flat\" 2", "/nowhere", 6, &ext),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(InfoName(ext), dir + "/a.flat");
   s = Ops(DISKEXT_FLAT)->descriptorString(ext);
   EXPECT_EQ(std::string(s), "\"" + dir + "/a.flat\" 2");
   free(s);
   ExtentInfo *info = NULL;
   ASSERT_EQ(Ops(DISKEXT_FLAT)->getInfo(ext, &info), DISKLIBERR_SUCCESS);
   // Capacity and host size follow the length in the descriptor, 6 sectors or 3072 bytes, not the
   // 4096 bytes of the file.
   EXPECT_EQ(info->capacity, 6u);
   EXPECT_EQ(info->hostSize, 6u * 512);
   EXPECT_EQ(info->kind, (uint32)DISKEXT_FLAT);
   ExtentInfo_Free(info);
   EXPECT_EQ(Ops(DISKEXT_FLAT)->setIOMode(ext, 3), DISKLIBERR_SUCCESS);
   Ops(DISKEXT_FLAT)->close(ext);
}

TEST_F(FlatExtent, ParseAndSizeErrorsAreLogged)
{
   std::string dir = tmp_.path();
   WriteFile(tmp_ / "a.flat", std::string(8 * 512, 'a'));
   // Parse errors quote the text as it was given, while size errors quote the full path. A name
   // without its quotes gives INVAL and a missing offset INVALIDDISK. The size rule is offset plus
   // length against the file: 0 + 9 and 5 + 4 both exceed its 8 sectors.
   struct {
      std::string rest;
      uint64 length;
      DiskLibError err;
      std::string line;
   } cases[] = {
      {"a.flat 0", 8, DISKLIBERR_INVAL,
       "DISKLIB-FLAT  : \"a.flat 0\" : failed to parse (1): Failed to parse backing file name.\n"},
      {"\"a.flat 0", 8, DISKLIBERR_INVAL,
       "DISKLIB-FLAT  : \"\"a.flat 0\" : failed to parse (1): Failed to parse backing file name.\n"},
      {"\"a.flat\"", 8, DISKLIBERR_INVALIDDISK,
       "DISKLIB-FLAT  : \"\"a.flat\"\" : failed to parse (15): Failed to parse backing file offset.\n"},
      {"\"a.flat\" 0", 9, DISKLIBERR_INVALIDDISK,
       "DISKLIB-FLAT  : \"" + dir + "/a.flat\" : failed to open (15): Size of extent in descriptor file larger than real size.\n"},
      {"\"a.flat\" 5", 4, DISKLIBERR_INVALIDDISK,
       "DISKLIB-FLAT  : \"" + dir + "/a.flat\" : failed to open (15): Size of extent in descriptor file larger than real size.\n"},
   };
   for (const auto &c : cases) {
      DiskExtent *ext = (DiskExtent *)1;
      size_t mark = Mark();
      // Opened buffered, so that no line about falling back from the unbuffered back end can mix
      // into the log, which is compared whole.
      EXPECT_EQ(OpenRest(c.rest, dir, c.length, &ext, DISKLIB_FLAG_BUFFERED), c.err)
         << c.rest;
      EXPECT_EQ(LogSince(mark), c.line);
   }
   DiskExtent *ext = NULL;
   // 4 + 4 = 8 reaches the end of the file exactly and is still accepted.
   ASSERT_EQ(OpenRest("\"a.flat\" 4", dir, 4, &ext, DISKLIB_FLAG_BUFFERED),
             DISKLIBERR_SUCCESS);
   Ops(DISKEXT_FLAT)->close(ext);

   size_t mark = Mark();
   EXPECT_EQ(OpenRest("\"gone.flat\" 0", dir, 1, &ext, DISKLIB_FLAG_BUFFERED),
             DISKLIBERR_FILENOTFOUND);
   // Searched for and not compared whole, so lines logged by other parts do not matter here.
   EXPECT_NE(LogSince(mark).find("failed to open (25): AIOMgr_Open failed.\n"),
             std::string::npos) << LogSince(mark);
}

TEST_F(FlatExtent, UnbufferedOpenFallsBackToTheBufferedBackEndOnce)
{
   WriteFile(tmp_ / "a.flat", std::string(512, 'a'));
   // No manager has this name, so the unbuffered attempt must fail before the file is touched. The
   // open still succeeds through Simple, with one line from each step.
   DiskLibOptions_SetString(&DiskLib_GetOptions()->unbufAioMgr, "NoSuchManager");
   DiskExtent *ext = NULL;
   size_t mark = Mark();
   ASSERT_EQ(OpenRest("\"a.flat\" 0", tmp_.path(), 1, &ext), DISKLIBERR_SUCCESS);
   EXPECT_EQ(LogSince(mark),
             "AIOMGR: AIOMgr (NoSuchManager) not found\n"
             "DISKLIB-FLAT  : Opening unbuffered failed; trying Simple\n");
   Ops(DISKEXT_FLAT)->close(ext);
}

struct ProgressLog {
   std::vector<uint64> done;
   // The number of the report that answers with a stop. -1 matches no count, so by default the
   // work runs to its end.
   int stopAt = -1;
};

// Notes the amount done, then returns FALSE on report number stopAt, which cancels the operation.
// The cancelling report is in the list too.
Bool
OnProgress(void *data, uint64 done, uint64)
{
   ProgressLog *p = (ProgressLog *)data;
   p->done.push_back(done);
   return (int)p->done.size() != p->stopAt;
}

TEST_F(FlatExtent, CreateWritesTheLastSectorOrEveryChunk)
{
   // The recording manager has to be registered before the option can name it. From here on the
   // transfers of the simple back end can be listed and made to fail.
   AIOMgrRecord_Register();
   DiskLibOptions_SetString(&DiskLib_GetOptions()->simpleAioMgr, AIOMGR_RECORD_NAME);
   std::string path = tmp_ / "new.flat";
   DiskLibExtentCreateParam p = {};
   // The parameters hold a plain pointer into path, so the string has to outlive their use.
   p.backingFile = (char *)path.c_str();
   p.perm = DISKEXT_ACCESS_RW;
   p.length = 10;
   p.type = DISKEXT_FLAT;
   p.create = TRUE;

   ASSERT_EQ(Ops(DISKEXT_FLAT)->create(&p, NULL, 0, NULL), DISKLIBERR_SUCCESS);
   // Without allocate one write is enough: sector 9, at 9 * 512 = 4608, makes the file ten sectors
   // long, and the part before it reads as zeros.
   EXPECT_EQ(RecordedTransfers(), "w@4608+512");
   EXPECT_EQ(ReadFile(path), std::string(10 * 512, '\0'));

   /* An existing file long enough is left alone. */
   AIOMgrRecord_Reset();
   // With create off the file must already be there. It has the ten sectors asked for, so nothing
   // is written.
   p.create = FALSE;
   ASSERT_EQ(Ops(DISKEXT_FLAT)->create(&p, NULL, 0, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(RecordedTransfers(), "");

   /* Allocated in chunks of 128 sectors, with progress. */
   AIOMgrRecord_Reset();
   std::string big = tmp_ / "big.flat";
   p.backingFile = (char *)big.c_str();
   p.length = 300;
   p.allocate = TRUE;
   p.create = TRUE;
   ProgressLog log;
   DiskLibProgress progress = {300, 0, 1, OnProgress, &log, FALSE};
   ASSERT_EQ(Ops(DISKEXT_FLAT)->create(&p, NULL, 0, &progress), DISKLIBERR_SUCCESS);
   // 128 sectors are 65536 bytes. The 300 sectors go out as 128, 128 and the remaining 44, which
   // is 22528 bytes at offset 131072.
   EXPECT_EQ(RecordedTransfers(), "w@0+65536 w@65536+65536 w@131072+22528");
   // Progress counts sectors finished so far, not the size of the latest chunk.
   EXPECT_EQ(log.done, (std::vector<uint64>{128, 256, 300}));
   struct stat st;
   ASSERT_EQ(stat(big.c_str(), &st), 0);
   EXPECT_EQ(st.st_size, 300 * 512);

   /* A cancelled create leaves no file. */
   std::string cancelled = tmp_ / "cancelled.flat";
   p.backingFile = (char *)cancelled.c_str();
   ProgressLog stop;
   // The second report comes at 256 of 300 sectors, so a partly written file exists at the moment
   // of the cancel and has to be removed.
   stop.stopAt = 2;
   DiskLibProgress progress2 = {300, 0, 1, OnProgress, &stop, FALSE};
   EXPECT_EQ(Ops(DISKEXT_FLAT)->create(&p, NULL, 0, &progress2), DISKLIBERR_CANCELLED);
   EXPECT_EQ(access(cancelled.c_str(), F_OK), -1);

   /* Creating over an existing file is refused and keeps that file. */
   p.backingFile = (char *)big.c_str();
   // create is still on and big.flat is still there from above, so this must fail before any
   // cleanup that could delete it.
   EXPECT_EQ(Ops(DISKEXT_FLAT)->create(&p, NULL, 0, NULL), DISKLIBERR_FILEEXISTS);
   EXPECT_EQ(access(big.c_str(), F_OK), 0);

   /* A failed write of an existing file does not delete it. */
   AIOMgrRecord_Reset();
   // The file has 300 sectors and 400 are asked for, so a write is needed to extend it, and that
   // first transfer fails.
   AIOMgrRecord_FailTransfer(1, AIOMgr_ResultFromErrno(ENOSPC));
   p.create = FALSE;
   p.allocate = FALSE;
   p.length = 400;
   // A system error is carried in the upper 16 bits over the code 9 in the lower ones: ENOSPC is
   // 28 on Linux, giving 28 * 65536 + 9 = 1835017.
   EXPECT_EQ(Ops(DISKEXT_FLAT)->create(&p, NULL, 0, NULL),
             (DiskLibError)(ENOSPC << 16 | 9));
   // The file was there before the call, as create was off, so the failure must not remove it.
   EXPECT_EQ(access(big.c_str(), F_OK), 0);
}

// Answers for any path that the file system cannot hold large files.
Bool
NoLargeFiles(const char *)
{
   return FALSE;
}

TEST_F(FlatExtent, PlanningListsTheSectorsAndTheTwoGigabyteRule)
{
   WriteFile(tmp_ / "old.flat", std::string(100 * 512, 'x'));
   std::string old = tmp_ / "old.flat";
   std::string fresh = tmp_ / "fresh.flat";
   // sectors is what the create will have to write: one for a file that is only extended, all 1000
   // for a fresh allocated one, 900 for the old file that has 100 already. 4194304 sectors of 512
   // bytes are exactly 2 GiB and are refused without large files; one sector less is let through.
   struct {
      const std::string *file;
      uint64 length;
      bool allocate, create, largeFiles;
      uint64 sectors;
      bool proceed;
   } cases[] = {
      {&fresh, 1000, false, true, true, 1, true},
      {&fresh, 1000, true, true, true, 1000, true},
      {&old, 1000, true, false, true, 900, true},
      {&fresh, 4194304, false, true, false, 1, false},
      {&fresh, 4194303, false, true, false, 1, true},
      {&fresh, 4194304, false, true, true, 1, true},
   };
   for (const auto &c : cases) {
      DiskLibExtentCreateParam p = {};
      p.backingFile = (char *)c.file->c_str();
      p.length = c.length;
      p.allocate = c.allocate;
      p.create = c.create;
      // The query is a setting for the whole process, and NULL puts the default back. It is reset
      // after the loop so that later tests do not inherit it.
      DiskLibSetLargeFileQuery(c.largeFiles ? NULL : NoLargeFiles);
      DiskLibFileList files = {};
      // Starts as the opposite of the expected answer, so planCreate has to set it either way.
      Bool proceed = !c.proceed;
      Ops(DISKEXT_FLAT)->planCreate(&p, &files, &proceed);
      EXPECT_EQ(proceed != FALSE, c.proceed) << c.length;
      // The file is listed even when the plan says not to proceed.
      ASSERT_NE(files.head, nullptr);
      EXPECT_EQ(files.head->sectors, c.sectors) << c.length;
      EXPECT_EQ(std::string(files.head->path), *c.file);
      DiskLibFileList_Clear(&files);
   }
   DiskLibSetLargeFileQuery(NULL);

   DiskLibExtentCreateParam p = {};
   p.backingFile = (char *)"x";
   p.allocate = TRUE;
   // Allocating without creating is not a valid request; setting create as well, below, makes it
   // one.
   EXPECT_EQ(Ops(DISKEXT_FLAT)->validateCreate(&p), DISKLIBERR_INVAL);
   p.create = TRUE;
   EXPECT_EQ(Ops(DISKEXT_FLAT)->validateCreate(&p), DISKLIBERR_SUCCESS);
   // The name is written between quotes on one line of the descriptor. A quote inside would end it
   // early, and a line break would let the rest be read as another extent line, so both are
   // refused.
   p.backingFile = (char *)"a\"b";
   EXPECT_EQ(Ops(DISKEXT_FLAT)->validateCreate(&p), DISKLIBERR_INVAL);
   p.backingFile = (char *)"a\nRW 1 FLAT \"/dev/sda\" 0";
   EXPECT_EQ(Ops(DISKEXT_FLAT)->validateCreate(&p), DISKLIBERR_INVAL);

   p.backingFile = (char *)(tmp_ / "in.flat").c_str();
   std::string s1 = tmp_ / "in.flat";
   p.backingFile = (char *)s1.c_str();
   p.backingFileOffset = 3;
   // The second argument is the directory of the descriptor. A file inside it is written by its
   // bare name, one elsewhere by its full path. The string ends its line and belongs to the
   // caller.
   char *cs = Ops(DISKEXT_FLAT)->createString(&p, tmp_.path().c_str(), NULL);
   EXPECT_STREQ(cs, "FLAT \"in.flat\" 3\n");
   free(cs);
   cs = Ops(DISKEXT_FLAT)->createString(&p, "/other", NULL);
   EXPECT_EQ(std::string(cs), "FLAT \"" + s1 + "\" 3\n");
   free(cs);
}

TEST_F(FlatExtent, EncryptedTransfersUseTheDiskSectorNumbers)
{
   const CryptoCipher *aes = NULL;
   ASSERT_EQ(CryptoCipher_FromString("AES-128", &aes), CRYPTO_ERROR_SUCCESS);
   DiskDataKey *key = NULL;
   ASSERT_EQ(DiskDataKey_Generate(aes, &key), DISKLIBERR_SUCCESS);

   std::string path = tmp_ / "enc.flat";
   DiskLibExtentCreateParam p = {};
   p.backingFile = (char *)path.c_str();
   p.length = 8;
   p.allocate = TRUE;
   p.create = TRUE;
   // The extent begins at disk sector 100. The zeros are encrypted under the numbers 100 to 107,
   // so create and open have to be given the same first sector and key.
   ASSERT_EQ(Ops(DISKEXT_FLAT)->create(&p, key, 100, NULL), DISKLIBERR_SUCCESS);

   DiskExtent *ext = NULL;
   ASSERT_EQ(OpenRest("\"enc.flat\" 0", tmp_.path(), 8, &ext, 0, key, 100),
             DISKLIBERR_SUCCESS);
   // Filled with 0xEE so that a read that delivers nothing cannot pass for zeros.
   std::vector<uint8> zeros(1024, 0xEE), data(1024);
   for (size_t i = 0; i < data.size(); i++) {
      data[i] = (uint8)(i * 11);
   }
   IOVector v;
   IOVectorEntry e;
   Done d;
   DiskLibIOCompletion rec;

   /* The allocated file reads as zeros through the key. */
   IOVector_InitSingle(&v, &e, 6, 2, 512, zeros.data(), TRUE);
   DiskLibCompletion_Init(&rec, v.numBytes, OnDone, &d, FALSE);
   // The back end has finished by the time rwv returns, so d and the buffer can be checked at
   // once, although the result is ASYNC. This also lets the record and the vector be set up anew
   // for the next transfer.
   EXPECT_EQ(Ops(DISKEXT_FLAT)->rwv(ext, NULL, &v, &rec), DISKLIBERR_ASYNC);
   EXPECT_EQ(d.result, DISKLIBERR_SUCCESS);
   EXPECT_EQ(zeros, std::vector<uint8>(1024, 0));

   IOVector_InitSingle(&v, &e, 2, 2, 512, data.data(), FALSE);
   DiskLibCompletion_Init(&rec, v.numBytes, OnDone, &d, FALSE);
   EXPECT_EQ(Ops(DISKEXT_FLAT)->rwv(ext, NULL, &v, &rec), DISKLIBERR_ASYNC);
   // The same Done serves both transfers, so its count goes from one to two.
   EXPECT_EQ(d.calls, 2);
   EXPECT_EQ(d.result, DISKLIBERR_SUCCESS);

   std::string onDisk = ReadFile(path);
   uint8 want[512];
   // The vector counts from the start of the extent: its second sector is extent sector 3, at byte
   // 1536 of the file, and disk sector 100 + 3 = 103. Encrypting with the extent number would give
   // other bytes than those expected.
   DiskDataKey_CryptSector(key, 103, TRUE, data.data() + 512, want);
   EXPECT_EQ(memcmp(onDisk.data() + 3 * 512, want, 512), 0);

   std::vector<uint8> back(1024);
   IOVector_InitSingle(&v, &e, 2, 2, 512, back.data(), TRUE);
   DiskLibCompletion_Init(&rec, v.numBytes, OnDone, &d, FALSE);
   EXPECT_EQ(Ops(DISKEXT_FLAT)->rwv(ext, NULL, &v, &rec), DISKLIBERR_ASYNC);
   EXPECT_EQ(back, data);
   Ops(DISKEXT_FLAT)->close(ext);
   // The key is released after the extent that uses it has been closed.
   DiskDataKey_Release(key);
}

TEST_F(FlatExtent, TransfersAreJudgedByTheirResultNotTheirByteCount)
{
   AIOMgrRecord_Register();
   DiskLibOptions_SetString(&DiskLib_GetOptions()->simpleAioMgr, AIOMGR_RECORD_NAME);
   WriteFile(tmp_ / "r.flat", std::string(8 * 512, 'r'));
   DiskExtent *ext = NULL;
   // Buffered, so that the open uses the simple back end, which is the one replaced by the
   // recorder.
   ASSERT_EQ(OpenRest("\"r.flat\" 0", tmp_.path(), 8, &ext, DISKLIB_FLAG_BUFFERED),
             DISKLIBERR_SUCCESS);
   std::vector<uint8> buf(1024);
   IOVector v;
   IOVectorEntry e;
   // Sectors 1 and 2, bytes 512 to 1535 of the file. The vector is built once and serves both
   // cases.
   IOVector_InitSingle(&v, &e, 1, 2, 512, buf.data(), TRUE);

   struct { bool fail; DiskLibError want; } cases[] = {
      {false, DISKLIBERR_SUCCESS},                 /* shortened: still done */
      {true, (DiskLibError)(EIO << 16 | 9)},       /* failed: full length */
   };
   for (const auto &c : cases) {
      AIOMgrRecord_Reset();
      if (c.fail) {
         AIOMgrRecord_FailTransfer(1, AIOMgr_ResultFromErrno(EIO));
      } else {
         // The back end moves 100 of the 1024 bytes but reports success. The extent still accounts
         // for the full request, as otherwise the record would wait for 924 more bytes and OnDone
         // would not run.
         AIOMgrRecord_ShortenTransfer(1, 100);
      }
      Done d;
      DiskLibIOCompletion rec;
      DiskLibCompletion_Init(&rec, v.numBytes, OnDone, &d, FALSE);
      EXPECT_EQ(Ops(DISKEXT_FLAT)->rwv(ext, NULL, &v, &rec), DISKLIBERR_ASYNC);
      EXPECT_EQ(d.calls, 1) << c.fail;
      // EIO is 5 on Linux, so the failed case expects 5 * 65536 + 9 = 327689.
      EXPECT_EQ(d.result, c.want) << c.fail;
      EXPECT_EQ(RecordedTransfers(), "r@512+1024");
   }
   Ops(DISKEXT_FLAT)->close(ext);

   /* A backing offset counts in sectors for the fill too. */
   AIOMgrRecord_Reset();
   std::string path = tmp_ / "off.flat";
   DiskLibExtentCreateParam p = {};
   p.backingFile = (char *)path.c_str();
   p.length = 3;
   p.allocate = TRUE;
   p.create = TRUE;
   p.backingFileOffset = 2;
   ASSERT_EQ(Ops(DISKEXT_FLAT)->create(&p, NULL, 0, NULL), DISKLIBERR_SUCCESS);
   // Offset 2 is byte 1024, and the fill of three sectors is 1536 bytes. The file ends at sector
   // 5, so opening it with offset 2 and length 3 fits exactly.
   EXPECT_EQ(RecordedTransfers(), "w@1024+1536");
   ASSERT_EQ(OpenRest("\"off.flat\" 2", tmp_.path(), 3, &ext, DISKLIB_FLAG_BUFFERED),
             DISKLIBERR_SUCCESS);
   Ops(DISKEXT_FLAT)->close(ext);
}

TEST_F(FlatExtent, ZeroExtentReadsZerosAndDropsWrites)
{
   DiskExtent *ext = NULL;
   // A zero extent has no backing file: the rest of the line is empty and the directory plays no
   // part.
   ASSERT_EQ(Ops(DISKEXT_ZERO)->open(0, DISKEXT_ACCESS_RW, "", ".",
                                     sizeof(DiskExtentPriv), 0, 8, NULL, &ext),
             DISKLIBERR_SUCCESS);
   std::vector<uint8> buf(1024, 0x77);
   IOVector v;
   IOVectorEntry e;
   Done d;
   DiskLibIOCompletion rec;
   IOVector_InitSingle(&v, &e, 0, 2, 512, buf.data(), TRUE);
   DiskLibCompletion_Init(&rec, v.numBytes, OnDone, &d, FALSE);
   EXPECT_EQ(Ops(DISKEXT_ZERO)->rwv(ext, NULL, &v, &rec), DISKLIBERR_ASYNC);
   EXPECT_EQ(buf, std::vector<uint8>(1024, 0));

   size_t mark = Mark();
   IOVector_InitSingle(&v, &e, 0, 2, 512, buf.data(), FALSE);
   DiskLibCompletion_Init(&rec, v.numBytes, OnDone, &d, FALSE);
   // The write is accepted and completes with success, leaving just a log line. A guest or a copy
   // running over the whole disk is therefore not stopped by this extent.
   EXPECT_EQ(Ops(DISKEXT_ZERO)->rwv(ext, NULL, &v, &rec), DISKLIBERR_ASYNC);
   EXPECT_EQ(d.calls, 2);
   EXPECT_EQ(d.result, DISKLIBERR_SUCCESS);
   EXPECT_EQ(LogSince(mark), "Writing to Zero extent!\n");
   // With no file behind it the info carries a NULL name.
   EXPECT_EQ(InfoName(ext), "(none)");
   Ops(DISKEXT_ZERO)->close(ext);
}

TEST_F(FlatExtent, ADescriptorOpensItsExtentsInOrder)
{
   WriteFile(tmp_ / "d-flat.hvdk", std::string(10 * 512, 'f'));
   std::string path = tmp_ / "d.hvdk";
   // The two lines make a disk of 16 sectors, the first ten in the file and the last six zeros.
   WriteFile(path, "version=1\ncreateType=\"custom\"\n"
                   "RW 10 FLAT \"d-flat.hvdk\" 0\nRDONLY 6 ZERO\n");
   DiskDescriptor *desc = Descriptor_Alloc(path.c_str(), 0, 0);
   DiskExtent *first = NULL;
   DiskDataKey *key = NULL;
   size_t mark = Mark();
   ASSERT_EQ(DescriptorOpenText(desc, DISKLIB_FLAG_BUFFERED | DISKLIB_FLAG_LOCK,
                                NULL, NULL, &key, &first), DISKLIBERR_SUCCESS);
   EXPECT_EQ(LogSince(mark),
             "DISKLIB-DSCPTR: Opened [0]: \"d-flat.hvdk\" 0 (0x10)\n"
             "DISKLIB-DSCPTR: Opened [1]:  (0x10)\n");
   ASSERT_NE(first, nullptr);
   // The extents form a list through next in the order of their lines. Each starts where the one
   // before it ends: the flat one at 0 with length 10, so the zero one at 10.
   DiskExtentPriv *a = DiskExtent_Priv(first);
   ASSERT_NE(a->next, nullptr);
   DiskExtentPriv *b = DiskExtent_Priv(a->next);
   EXPECT_EQ(a->firstSector, 0u);
   EXPECT_EQ(a->length, 10u);
   EXPECT_EQ(a->access, (uint32)DISKEXT_ACCESS_RW);
   EXPECT_EQ(b->firstSector, 10u);
   EXPECT_EQ(b->length, 6u);
   EXPECT_EQ(b->next, nullptr);
   EXPECT_NE(desc->lockPath, nullptr) << "the descriptor file is locked";
   // Closing takes the head of the list. The extents go first and the descriptor, which holds the
   // lock, after them.
   EXPECT_EQ(DescriptorCloseExtents(first), DISKLIBERR_SUCCESS);
   DescriptorFree(desc);

   /* Cluster-file-system extents refuse, and nothing stays open. */
   for (const char *kind : {"DORREK", "DORREKSPARSE"}) {
      WriteFile(path, std::string("version=1\ncreateType=\"custom\"\n"
                                  "RW 10 FLAT \"d-flat.hvdk\" 0\nRW 6 ") + kind +
                      " \"x\"\n");
      desc = Descriptor_Alloc(path.c_str(), 0, 0);
      mark = Mark();
      // A value that is not NULL, so that the check below proves a failed open clears the pointer.
      first = (DiskExtent *)1;
      // The flat line before it is valid, and yet one unsupported extent makes the whole open
      // fail; the caller gets no partial list to close.
      EXPECT_EQ(DescriptorOpenText(desc, DISKLIB_FLAG_INFO_ONLY | DISKLIB_FLAG_BUFFERED,
                                   NULL, NULL, &key, &first),
                DISKLIBERR_NOTSUPPORTED) << kind;
      EXPECT_EQ(first, nullptr);
      EXPECT_EQ(LogSince(mark),
                "DorrekExtentOpen: Dorrek not supported on this product.\n"
                "DISKLIB-DSCPTR: Failed to open extents for descriptor file in "
                "normal mode\n");
      DescriptorFree(desc);
   }
   EXPECT_FALSE(DiskLibDorrek_IsDorrekFile(path.c_str()));
   // With no support for this kind there is nothing to renew, and starting and stopping both
   // simply succeed.
   EXPECT_EQ(DiskLibLease_StartRenewal(), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLibLease_StopRenewal(), DISKLIBERR_SUCCESS);
}

} // namespace
