/* diskLibFiles_test.cpp --
 *    A disk's files as a whole: deleting them (regular files only),
 *    listing the extents, and pointing a child at another parent.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "diskTestLog.h"

#include "cryptoKey.h"
#include "keySafe.h"

namespace {

using DiskFiles = DiskLogTest;

// Puts a descriptor together in the order of its sections: the header lines, the create type in
// quotes, then extra, then the extent lines. Both extra and extents go in verbatim, so callers
// bring their own quotes and line ends. A parent hint has to come in through extra to land among
// the header entries and not below the extent heading.
std::string
Descriptor(const char *createType, const std::string &extents,
           const std::string &extra = "")
{
   return std::string("# Disk DescriptorFile\nversion=1\nCID=00000001\n"
                      "parentCID=ffffffff\ncreateType=\"") + createType +
          "\"\n" + extra + "# Extent description\n" + extents;
}


// Uses lstat, so a symbolic link counts as present even when its target is gone. Any lstat
// failure, not just a missing name, reads as absent.
bool
Exists(const std::string &path)
{
   struct stat st;
   return lstat(path.c_str(), &st) == 0;
}


// Callback for DiskLib_EnumerateFiles. It gets the count before the index but writes them the
// other way round, so the first of two files is recorded as "name 0/2". data must be the address
// of a vector of strings, because the cast below cannot check it.
void
Collect(void *data, const char *fileName, uint32 count, uint32 index)
{
   auto *out = (std::vector<std::string> *)data;
   out->push_back(std::string(fileName) + " " + std::to_string(index) + "/" +
                  std::to_string(count));
}


// Each part needs its own descriptor, as a successful unlink takes the descriptor away together
// with the extents it may delete.
TEST_F(DiskFiles, UnlinkDeletesTheDisksRegularFilesOnly)
{
   std::string dir = tmp_.path();
   WriteFile(dir + "/flat.dsk",
             Descriptor("monolithicFlat", "RW 8 FLAT \"flat-flat.dsk\" 0\n"));
   // 8 sectors of 512 bytes make 4096 bytes, the length that the RW 8 line promises.
   WriteFile(dir + "/flat-flat.dsk", std::string(8 * 512, '\0'));
   ASSERT_EQ(DiskLib_Unlink((dir + "/flat.dsk").c_str(), NULL),
             DISKLIBERR_SUCCESS);
   EXPECT_FALSE(Exists(dir + "/flat.dsk"));
   EXPECT_FALSE(Exists(dir + "/flat-flat.dsk"));

   /* A descriptor that names a character device node: no disk opens
    * over it, and the node stays. */
   std::string node = dir + "/node";
   // Making a character device node takes privileges on Linux. The assertion ends the test with
   // the errno text, since the later check that the node stays would mean nothing without it.
   ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 5)), 0)
      << strerror(errno);
   WriteFile(dir + "/dev.dsk",
             Descriptor("monolithicFlat", "RW 0 FLAT \"node\" 0\n"));
   size_t mark = Mark();
   // The exact error is left open here; the log line below pins down the reason for the refusal.
   EXPECT_NE(DiskLib_Unlink((dir + "/dev.dsk").c_str(), NULL),
             DISKLIBERR_SUCCESS);
   EXPECT_TRUE(Exists(node));
   EXPECT_NE(LogSince(mark).find("\"" + node +
                                 "\" is neither a file nor a block device.\n"),
             std::string::npos);

   /* An extent the descriptor names outside its directory stays. */
   TempDir other;
   WriteFile(other / "victim.flat", std::string(8 * 512, 'v'));
   // Takes the last part of the other directory's path, so "/tmp/abc" becomes "../abc". This leads
   // to the victim only because both temporary directories have the same parent.
   const std::string up = "../" + other.path().substr(other.path().rfind('/') + 1);
   WriteFile(dir + "/out.dsk", Descriptor("monolithicFlat", "RW 8 FLAT \"" + up +
                                                           "/victim.flat\" 0\n"));
   // Success does not mean that each extent named was deleted: the descriptor goes, and the extent
   // outside its directory is passed over without an error.
   EXPECT_EQ(DiskLib_Unlink((dir + "/out.dsk").c_str(), NULL), DISKLIBERR_SUCCESS);
   EXPECT_FALSE(Exists(dir + "/out.dsk"));
   // Comparing the bytes also catches a victim that was truncated or overwritten instead of
   // removed.
   EXPECT_EQ(ReadFile(other / "victim.flat"), std::string(8 * 512, 'v'));

   /* A disk that is not there. */
   EXPECT_NE(DiskLib_Unlink((dir + "/none.dsk").c_str(), NULL),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_Unlink(NULL, NULL), DISKLIBERR_INVAL);
}


// The descriptor has three extent lines, but the ZERO one has no file behind it. It must take up
// neither a count nor an index, so the two flat files are numbered 0/2 and 1/2.
TEST_F(DiskFiles, EnumerateListsOnlyTheExtents)
{
   std::string dir = tmp_.path();
   WriteFile(dir + "/d.dsk",
             Descriptor("twoGbMaxExtentFlat",
                        "RW 4 FLAT \"d-f001.dsk\" 0\nRW 4 ZERO\n"
                        "RW 4 FLAT \"d-f002.dsk\" 0\n"));
   WriteFile(dir + "/d-f001.dsk", std::string(4 * 512, '\0'));
   WriteFile(dir + "/d-f002.dsk", std::string(4 * 512, '\0'));
   std::vector<std::string> got;
   ASSERT_EQ(DiskLib_EnumerateFiles((dir + "/d.dsk").c_str(), NULL, Collect,
                                    &got), DISKLIBERR_SUCCESS);
   // The descriptor holds bare file names, while the callback gets them joined to the descriptor's
   // directory. The order is that of the extent lines.
   EXPECT_EQ(got, (std::vector<std::string>{dir + "/d-f001.dsk 0/2",
                                            dir + "/d-f002.dsk 1/2"}));
   // Without a callback there is nobody to report to, and the call is refused even though the disk
   // itself is fine.
   EXPECT_EQ(DiskLib_EnumerateFiles((dir + "/d.dsk").c_str(), NULL, NULL,
                                    NULL), DISKLIBERR_INVAL);
   size_t mark = Mark();
   EXPECT_NE(DiskLib_EnumerateFiles((dir + "/x.dsk").c_str(), NULL, Collect,
                                    &got), DISKLIBERR_SUCCESS);
   EXPECT_NE(LogSince(mark).find("Failed to enum '" + dir + "/x.dsk'"),
             std::string::npos);
}


TEST_F(DiskFiles, ReparentChangesOnlyTheHint)
{
   std::string dir = tmp_.path();
   std::string path = dir + "/d.dsk";
   WriteFile(path, Descriptor("monolithicFlat", "RW 8 FLAT \"d-flat.dsk\" 0\n",
                              "parentFileNameHint=\"old.dsk\"\n"));
   WriteFile(dir + "/d-flat.dsk", std::string(8 * 512, '\0'));
   // The test creates no file at the new parent's path, and the call must still succeed.
   ASSERT_EQ(DiskLib_Reparent(path.c_str(), "/new/parent.dsk", NULL),
             DISKLIBERR_SUCCESS);
   // This text serves twice: for the checks on the new hint, and as the reference for the refused
   // calls at the end.
   std::string text = ReadFile(path);
   EXPECT_NE(text.find("parentFileNameHint=\"/new/parent.dsk\""),
             std::string::npos) << text;
   // The old hint must be replaced. A second hint line added beside it would pass the check above
   // but fail here.
   EXPECT_EQ(text.find("old.dsk"), std::string::npos) << text;
   EXPECT_NE(text.find("CID=00000001"), std::string::npos) << text;
   EXPECT_NE(text.find("parentCID=ffffffff"), std::string::npos) << text;

   // The hint is stored between quotes on one line of a text file. A line break in it would end
   // that line early, and the rest, such as "RW 8 ZERO", would read as an extent line.
   for (const char *bad : {"a\nRW 8 ZERO", "a\rb"}) {
      EXPECT_EQ(DiskLib_Reparent(path.c_str(), bad, NULL), DISKLIBERR_INVAL);
   }
   EXPECT_EQ(DiskLib_Reparent(path.c_str(), NULL, NULL), DISKLIBERR_INVAL);
   // Three refused calls later the file must still equal the text after the one that succeeded.
   EXPECT_EQ(ReadFile(path), text);
}


// A missing ring and a ring without keys give the same error. With a NULL handle and an empty ring
// both arguments are bad, and the result is INVAL, so the handle's error wins over the ring's.
TEST_F(DiskFiles, RekeyNeedsAKeyRingWithKeys)
{
   std::string dir = tmp_.path();
   WriteFile(dir + "/d.dsk",
             Descriptor("monolithicFlat", "RW 8 FLAT \"d-flat.dsk\" 0\n"));
   WriteFile(dir + "/d-flat.dsk", std::string(8 * 512, '\0'));
   DiskHandle *h = NULL;
   ASSERT_EQ(DiskLib_Open((dir + "/d.dsk").c_str(), 0, NULL, &h),
             DISKLIBERR_SUCCESS);
   KeySafeUserRing *empty = NULL;
   ASSERT_EQ(KeySafeUserRing_Create(&empty), KEYSAFE_SUCCESS);
   EXPECT_EQ(DiskLib_Rekey(h, NULL), DISKLIBERR_NOKEY);
   EXPECT_EQ(DiskLib_Rekey(h, empty), DISKLIBERR_NOKEY);
   EXPECT_EQ(DiskLib_Rekey(NULL, empty), DISKLIBERR_INVAL);
   KeySafeUserRing_Destroy(empty);
   DiskLib_Close(h);
}

// Takes one descriptor from plain text to sealed and back. The extent file holds 'z' bytes, so a
// change that reached the data would show in the read between the two steps.
TEST_F(DiskFiles, ReencryptDescriptorSealsItForTheRingAndBack)
{
   std::string dir = tmp_.path();
   std::string path = dir + "/d.dsk";
   std::string plain = Descriptor("monolithicFlat",
                                  "RW 8 FLAT \"d-flat.dsk\" 0\n");
   WriteFile(path, plain);
   WriteFile(dir + "/d-flat.dsk", std::string(8 * 512, 'z'));
   const CryptoCipher *aes = NULL;
   ASSERT_EQ(CryptoCipher_FromString("AES-128", &aes), CRYPTO_ERROR_SUCCESS);
   KeySafeUserRing *ring = NULL;
   CryptoKey *key = NULL;
   ASSERT_EQ(KeySafeUserRing_Create(&ring), KEYSAFE_SUCCESS);
   ASSERT_EQ(CryptoKey_Generate(aes, &key), CRYPTO_ERROR_SUCCESS);
   ASSERT_EQ(KeySafeUserRing_AddKey(ring, key), KEYSAFE_SUCCESS);

   size_t mark = Mark();
   EXPECT_EQ(DiskLib_ReencryptDescriptor(NULL, ring), DISKLIBERR_INVAL);
   EXPECT_NE(LogSince(mark).find("incorrect ReencryptDescriptor operation"),
             std::string::npos);

   DiskHandle *h = NULL;
   ASSERT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
   ASSERT_EQ(DiskLib_ReencryptDescriptor(h, ring), DISKLIBERR_SUCCESS);
   DiskLib_Close(h);
   std::string sealed = ReadFile(path);
   // The word createType can be found in any plain descriptor built here, so its absence shows
   // that the text is no longer readable in the file.
   EXPECT_EQ(sealed.find("createType"), std::string::npos);

   /* Sealed: it opens with the ring only, and the data is untouched. */
   h = NULL;
   EXPECT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &h), DISKLIBERR_NEEDKEY);
   // The handle from this open is used both for the read and for turning the descriptor back,
   // which is why the disk stays open until then.
   ASSERT_EQ(DiskLib_Open(path.c_str(), 0, ring, &h), DISKLIBERR_SUCCESS);
   std::vector<char> back(512);
   // Sector 7 is the last one of the 8-sector extent.
   EXPECT_EQ(DiskLib_Read(h, 7, 1, back.data(), NULL, NULL),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(std::string(back.data(), 512), std::string(512, 'z'));

   /* No ring: back to a text descriptor that opens without keys. */
   ASSERT_EQ(DiskLib_ReencryptDescriptor(h, NULL), DISKLIBERR_SUCCESS);
   DiskLib_Close(h);
   EXPECT_NE(ReadFile(path).find("createType=\"monolithicFlat\""),
             std::string::npos);
   h = NULL;
   ASSERT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
   DiskLib_Close(h);
   // The test destroys the ring and then frees the key itself: adding a key to a ring does not
   // hand over the caller's key.
   KeySafeUserRing_Destroy(ring);
   CryptoKey_Free(key);
}

} // namespace
