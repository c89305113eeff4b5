/* descriptor_test.cpp --
 *    The disk database, the descriptor reader and both writers, embedded
 *    areas, writers killed half-way, and data keys named by a descriptor.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>

#include <string>
#include <vector>

#include "diskTestLog.h"

#include "cryptoKey.h"
#include "descriptor.h"
#include "diskEncryption.h"
#include "keySafe.h"

namespace {

using Descriptor = DiskLogTest;

/* The record of text read through the buffer source. */
DiskLibError
ParseText(const std::string &text, DiskDescriptor **out, const char **msg,
          uint64 descOffset = 0, const char *path = "/d/disk.hvdk")
{
   // An offset other than 0 makes a descriptor embedded in a disk file, here with an area of 10240
   // bytes; offset 0 makes one that is a file of its own, with area size 0. The reader picks
   // different defaults for the two, so tests choose between them through this argument.
   DiskDescriptor *d = Descriptor_Alloc(path, descOffset, descOffset ? 10240 : 0);
   DescriptorLineSource src;
   DescriptorLineSource_InitBuffer(&src, text.data(), text.size());
   // The descriptor goes to the caller even when the parse fails, so each caller has to free it
   // whatever error comes back.
   DiskLibError err = DescriptorParseLines(&src, d, msg);
   *out = d;
   return err;
}

std::string
Format(const DiskDescriptor *d)
{
   // The text is copied into s by its size while the buffer still exists, so the string stays good
   // after ByteBuf_Destroy. A failed format is only an EXPECT, and the caller then goes on with
   // whatever the buffer holds.
   ByteBuf b;
   ByteBuf_Init(&b);
   EXPECT_EQ(DescriptorFormat(d, &b), DISKLIBERR_SUCCESS);
   std::string s((const char *)ByteBuf_Get(&b), ByteBuf_GetSize(&b));
   ByteBuf_Destroy(&b);
   return s;
}

std::vector<std::string>
Keys(const DiskDescriptor *d)
{
   // DDB_GetKeys gives an array that ends with a NULL entry. The array and each name in it are
   // separate allocations that belong to the caller, so names are freed one by one as they are
   // copied and the array after the loop.
   std::vector<std::string> out;
   char **keys = DDB_GetKeys(d->ddb);
   for (char **k = keys; *k != NULL; k++) {
      out.push_back(*k);
      free(*k);
   }
   free(keys);
   return out;
}

// These two lines take 32 bytes, 22 for the comment and 10 for the version, which the tests with a
// 64-byte area count on. There is no extent in them, so the reader refuses this text unless an
// extent line is added.
const char kHeader[] = "# Disk DescriptorFile\nversion=1\n";

// Key names are compared with regard to case, so adapterType and AdapterType are two entries. A
// new key goes to the front of the list, while a new value for an old key leaves the entry where
// it is.
TEST_F(Descriptor, DatabaseKeepsKeysNewestFirstAndLogsChanges)
{
   DDB *db = DDB_Create();
   size_t mark = Mark();
   DDB_Set(db, "adapterType", "ide");
   DDB_Set(db, "AdapterType", "buslogic");
   DDB_Set(db, "adapterType", "ide");
   DDB_SetFormat(db, "geometry.cylinders", "%d", 42);
   DDB_Set(db, "adapterType", "lsilogic");
   // Five sets give one log line. Creating a key logs nothing, and neither does setting
   // adapterType to "ide" a second time; only the change from "ide" to "lsilogic" is reported,
   // with the old value.
   EXPECT_EQ(LogSince(mark),
             "DISKLIB-DDB   : \"adapterType\" = \"lsilogic\" (was \"ide\")\n");
   char **keys = DDB_GetKeys(db);
   EXPECT_STREQ(keys[0], "geometry.cylinders");
   EXPECT_STREQ(keys[1], "AdapterType");
   EXPECT_STREQ(keys[2], "adapterType");
   EXPECT_EQ(keys[3], nullptr);
   for (int i = 0; i < 3; i++) {
      free(keys[i]);
   }
   free(keys);

   // A number is read from the start of the value as far as it goes, so "12abc" gives 12. A value
   // without leading digits fails, and n then still has to be the 0 it was set to before the call.
   struct { const char *value; bool ok; int32 n; } ints[] = {
      {"42", true, 42}, {"12abc", true, 12}, {"-7", true, -7}, {"abc", false, 0},
   };
   for (const auto &c : ints) {
      DDB_Set(db, "n", c.value);
      int32 n = 0;
      EXPECT_EQ(DDB_GetInt(db, "n", &n) != FALSE, c.ok) << c.value;
      EXPECT_EQ(n, c.n) << c.value;
   }
   // For a missing key the call has to fail before it stores anything, since there is no place to
   // store to here.
   EXPECT_FALSE(DDB_GetInt(db, "absent", NULL));
   char *v = DDB_Get(db, "AdapterType");
   EXPECT_STREQ(v, "buslogic");
   free(v);
   EXPECT_EQ(DDB_Get(db, "none"), nullptr);
   DDB_Free(db);
}

TEST_F(Descriptor, NormalWriterBytes)
{
   DiskDescriptor *d = Descriptor_Alloc("/d/disk.hvdk", 0, 0);
   d->version = 1;
   d->cid = 0x1234abcd;
   d->parentCid = 0xffffffff;
   d->createType = DISK_CREATE_MONOLITHIC_FLAT;
   // The second extent has no text after its kind. The writer still puts the separating blank,
   // which is why the expected line below is "RDONLY 50 ZERO " with a blank at its end.
   DescriptorExtent ext[2] = {
      {DISKEXT_FLAT, DISKEXT_ACCESS_RW, 100, strdup("\"disk-flat.hvdk\" 0")},
      {DISKEXT_ZERO, DISKEXT_ACCESS_RDONLY, 50, NULL},
   };
   // The copy is shallow: the pointer from strdup moves into the heap array together with the
   // numbers. From here on d holds both, so the local array must not be freed as well.
   d->extents = (DescriptorExtent *)malloc(sizeof ext);
   memcpy(d->extents, ext, sizeof ext);
   d->extentCount = 2;
   DDB_Set(d->ddb, "virtualHWVersion", "4");
   DDB_Set(d->ddb, "adapterType", "ide");

   // The database is written newest key first, so adapterType, set last, comes before
   // virtualHWVersion. The lines for the key ID, the encryption keys and the parent's name are
   // left out as long as those fields are not set. CIDs are written as eight hex digits.
   EXPECT_EQ(Format(d),
             "# Disk DescriptorFile\n"
             "version=1\n"
             "CID=1234abcd\n"
             "parentCID=ffffffff\n"
             "createType=\"monolithicFlat\"\n"
             "# Extent description\n"
             "RW 100 FLAT \"disk-flat.hvdk\" 0\n"
             "RDONLY 50 ZERO \n"
             "\n"
             "# The Disk Data Base \n"
             "#DDB\n"
             "\n"
             "ddb.adapterType = \"ide\"\n"
             "ddb.virtualHWVersion = \"4\"\n");

   // A key safe with a one-byte content is enough, as only its exported text matters here. The
   // check relies on the writer's export of the same safe giving the same text as the export made
   // by the test.
   KeySafeUserRing *ring = NULL;
   ASSERT_EQ(KeySafeUserRing_Create(&ring), KEYSAFE_SUCCESS);
   ASSERT_EQ(KeySafe_Create(ring, "x", 1, &d->keySafe), KEYSAFE_SUCCESS);
   char *safeText = NULL;
   size_t safeLength = 0;
   ASSERT_EQ(KeySafe_Export(d->keySafe, &safeText, &safeLength), KEYSAFE_SUCCESS);
   d->version = 2;
   d->keyId = 0xbeef;
   d->parentFileNameHint = strdup("../base.hvdk");
   d->createType = DISK_CREATE_2GB_SPARSE;
   std::string text = Format(d);
   // Only the part up to the extent heading is compared, because the extents and the database were
   // checked above. The order of the optional lines is fixed: key ID, encryption keys, then the
   // parent's name, all after createType and before the extents. The key ID is padded, so 0xbeef
   // becomes 0000beef.
   std::string want = std::string("# Disk DescriptorFile\nversion=2\nCID=1234abcd\n"
                                  "parentCID=ffffffff\n"
                                  "createType=\"twoGbMaxExtentSparse\"\n"
                                  "keyID=0000beef\n"
                                  "encryptionKeys=\"") + safeText + "\"\n"
                      "parentFileNameHint=\"../base.hvdk\"\n"
                      "# Extent description\n";
   EXPECT_EQ(text.substr(0, want.size()), want);
   free(safeText);
   KeySafeUserRing_Destroy(ring);

   /* Values that would start a new line are refused. */
   struct { const char *key, *value, *hint; } bad[] = {
      {"a", "x\ny", NULL}, {"a", "x\ry", NULL}, {"a=b", "x", NULL},
      {"a\n", "x", NULL}, {"a", "x", "p\nRW 1 FLAT \"/etc/passwd\" 0"},
   };
   // Carriage returns count as line ends too. The key "a=b" is refused for another reason: the
   // reader splits at the first equals sign and would give back key "a". The last case has a
   // harmless database entry and a bad parent name, so the name must be checked by itself. The
   // buffer remains the caller's to destroy after a failure.
   for (const auto &b : bad) {
      DiskDescriptor *e = Descriptor_Alloc("/d/x", 0, 0);
      e->version = 1;
      DDB_Set(e->ddb, b.key, b.value);
      e->parentFileNameHint = b.hint != NULL ? strdup(b.hint) : NULL;
      ByteBuf buf;
      ByteBuf_Init(&buf);
      EXPECT_EQ(DescriptorFormat(e, &buf), DISKLIBERR_INVAL) << b.key << b.value;
      ByteBuf_Destroy(&buf);
      DescriptorFree(e);
   }
   DescriptorFree(d);
}

TEST_F(Descriptor, ReaderCases)
{
   // Appended to nearly every case so that a text fails for the fault it is meant to show and not
   // for having no extents, which is an error of its own, as the last case proves.
   const std::string ext = "RW 8 ZERO\n";
   struct {
      std::string text;
      DiskLibError err;
      const char *msg;
   } cases[] = {
      {std::string(kHeader) + ext, DISKLIBERR_SUCCESS, NULL},
      {"version=1\r\nrw 8 zero\r\n", DISKLIBERR_SUCCESS, NULL},
      {"version=2\n" + ext, DISKLIBERR_SUCCESS, NULL},
      {"version=3\n" + ext, DISKLIBERR_UNSUPPORTEDDISKVERSION, "Descriptor version too new."},
      {"version=x\n" + ext, DISKLIBERR_INVALIDDISK, "Invalid version string."},
      {"version=1\nversion=1\n" + ext, DISKLIBERR_INVALIDDISK, "Multiple descriptor versions specified."},
      {"CID=1\nCID=2\n" + ext, DISKLIBERR_INVALIDDISK, "Multiple CIDs specified."},
      {"CID=zz\n" + ext, DISKLIBERR_INVALIDDISK, "CID invalid"},
      {"parentCID=1\nparentCID=1\n" + ext, DISKLIBERR_INVALIDDISK, "Multiple parentCIDs specified."},
      {"parentCID=q\n" + ext, DISKLIBERR_INVALIDDISK, "parent CID invalid"},
      {"createType=\"custom\"\ncreateType=\"custom\"\n" + ext, DISKLIBERR_INVALIDDISK, "Multiple create types specified."},
      {"createType=\"custom\"\nddb.createType=\"custom\"\n" + ext, DISKLIBERR_INVALIDDISK, "Multiple create types specified."},
      {"parentFileNameHint=\"a\"\nddb.parentFileName=\"b\"\n" + ext, DISKLIBERR_INVALIDDISK, "Multiple parents specified."},
      {"keyID=1\nkeyID=2\n" + ext, DISKLIBERR_INVALIDDISK, "Multiple key IDs specified."},
      {"encryptionKeys=\"junk\"\n" + ext, DiskLib_MakeError(DISKLIBERR_KEYSAFE, KEYSAFE_ERROR_LOCATOR), "Error parsing encryption keys."},
      {"createType=\"sideways\"\n" + ext, DISKLIBERR_INVALIDDISK, "Unknown create type."},
      {std::string(kHeader) + "RW 8 V2I\n", DISKLIBERR_INVALIDDISK, "V2I extents are not supported."},
      {std::string(kHeader) + "RW 8\n", DISKLIBERR_INVALIDDISK, "Wrong line format."},
      {std::string(kHeader) + "ddb.x = \"open\n" + ext, DISKLIBERR_INVALIDDISK, "Wrong line format."},
      {std::string(kHeader), DISKLIBERR_INVALIDDISK, "Descriptor file contains no extents."},
   };
   // The starting value "unset" makes a parser that forgets to store a message fail the comparison
   // with a readable text. Cases with a NULL message check the error alone. The ddb.createType and
   // ddb.parentFileName cases show that these older-style names count as the same setting, so
   // giving both forms is a duplicate.
   for (const auto &c : cases) {
      DiskDescriptor *d = NULL;
      const char *msg = "unset";
      DiskLibError err = ParseText(c.text, &d, &msg);
      EXPECT_EQ(err, c.err) << c.text;
      if (c.msg != NULL) {
         EXPECT_STREQ(msg, c.msg) << c.text;
      }
      DescriptorFree(d);
   }
}

TEST_F(Descriptor, ReaderValuesDefaultsAndAliases)
{
   // Each line tries one rule of the reader. Lines of blanks are skipped and blanks around a key
   // are dropped. A value loses its outer quotes only, so "a"b" becomes a"b, and it loses trailing
   // blanks both outside and inside the quotes, so "v   " becomes v. Only the first equals sign
   // separates, so x=y stays whole.
   std::string text =
      "# Disk DescriptorFile\n"
      "\t \r\n"
      "version=1\n"
      "CID=0000abcd\n"
      "  keyID = nonsense\n"
      "color=blue\n"
      "ddb.quote = \"a\"b\"\n"
      "ddb.spaces = \"v   \"  \n"
      "ddb.single = 'it's'\n"
      "ddb.eq = \"x=y\"\n"
      "ddb.parentFileName = \"../p.hvdk\"\n"
      "RW 8 SPARSE \"stored-name.hvdk\"\n"
      "RDONLY\t16\tFLAT   \"f.flat\" 0  \n";
   DiskDescriptor *d = NULL;
   size_t mark = Mark();
   // Offset 512 makes this an embedded descriptor. With no createType line the type then defaults
   // to the monolithic sparse one, and the stored name of the sparse extent is replaced by the
   // base name of the file that holds it, disk.hvdk.
   ASSERT_EQ(ParseText(text, &d, NULL, 512), DISKLIBERR_SUCCESS);
   EXPECT_EQ(LogSince(mark),
             "DISKLIB-DSCPTR: Unrecognized ddb entry. ID='color' Val='blue'\n");
   EXPECT_EQ(d->cid, 0xabcdu);
   // A parentCID line that is absent leaves 0 in the field, not the ffffffff that the writer test
   // uses.
   EXPECT_EQ(d->parentCid, 0u);
   EXPECT_EQ(d->keyId, 0u) << "an unreadable key id is no error";
   EXPECT_EQ(d->createType, (uint32)DISK_CREATE_MONOLITHIC_SPARSE);
   EXPECT_TRUE(d->rewriteNeeded);
   EXPECT_STREQ(d->parentFileNameHint, "../p.hvdk");
   struct { const char *key, *value; } values[] = {
      {"quote", "a\"b"}, {"spaces", "v"}, {"single", "it's"}, {"eq", "x=y"},
   };
   for (const auto &v : values) {
      char *got = DDB_Get(d->ddb, v.key);
      EXPECT_STREQ(got, v.value) << v.key;
      free(got);
   }
   // The parent's name was taken out into its own field above, so it must not show up as a
   // database entry too; otherwise a rewrite would give the parent twice, which the reader
   // refuses.
   EXPECT_EQ(DDB_Get(d->ddb, "parentFileName"), nullptr);
   ASSERT_EQ(d->extentCount, 2u);
   EXPECT_STREQ(d->extents[0].rest, "\"disk.hvdk\"") << "names its own file";
   EXPECT_EQ(d->extents[1].kind, (uint32)DISKEXT_FLAT);
   EXPECT_EQ(d->extents[1].access, (uint32)DISKEXT_ACCESS_RDONLY);
   EXPECT_EQ(d->extents[1].size, 16u);
   // The rest of an extent line starts after the blanks that follow the kind and is then kept byte
   // for byte, including the two blanks at the end. Database values are trimmed, this text is not.
   EXPECT_STREQ(d->extents[1].rest, "\"f.flat\" 0  ");
   DescriptorFree(d);

   /* The same text from a file of its own defaults to the split type. */
   ASSERT_EQ(ParseText(text, &d, NULL, 0), DISKLIBERR_SUCCESS);
   EXPECT_EQ(d->createType, (uint32)DISK_CREATE_2GB_SPARSE);
   // In a file of its own the descriptor does not hold the extent's data, so the stored name
   // stands as it was read.
   EXPECT_STREQ(d->extents[0].rest, "\"stored-name.hvdk\"");
   std::string out = Format(d);
   EXPECT_NE(out.find("createType=\"twoGbMaxExtentSparse\"\n"), std::string::npos);
   EXPECT_NE(out.find("parentFileNameHint=\"../p.hvdk\"\n"), std::string::npos);
   // The writer puts a blank between a database key and the equals sign, and the search text ends
   // with that blank to match this form. Finding nothing means the name went out only as
   // parentFileNameHint.
   EXPECT_EQ(out.find("ddb.parentFileName "), std::string::npos);
   DescriptorFree(d);
}

TEST_F(Descriptor, DatabaseOrderReversesOnEachCycle)
{
   // Reading puts each new key at the front of the list, and writing goes from front to back. So
   // a, b, c in the text become c, b, a in memory and in the next text, and a second cycle brings
   // back a, b, c. Code that compares descriptor texts must not rely on a stable order.
   std::string text = std::string(kHeader) + "RW 8 ZERO\n"
                      "ddb.a = \"1\"\nddb.b = \"2\"\nddb.c = \"3\"\n";
   DiskDescriptor *d = NULL;
   ASSERT_EQ(ParseText(text, &d, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Keys(d), (std::vector<std::string>{"c", "b", "a"}));
   std::string once = Format(d);
   EXPECT_NE(once.find("ddb.c = \"3\"\nddb.b = \"2\"\nddb.a = \"1\"\n"), std::string::npos);
   DescriptorFree(d);
   ASSERT_EQ(ParseText(once, &d, NULL), DISKLIBERR_SUCCESS);
   EXPECT_NE(Format(d).find("ddb.a = \"1\"\nddb.b = \"2\"\nddb.c = \"3\"\n"),
             std::string::npos);
   DescriptorFree(d);
}

TEST_F(Descriptor, FileSourceStripsLineEndsAndStopsAtTheArea)
{
   std::string path = tmp_ / "embedded";
   std::string area = std::string(kHeader) + "RW 8 ZERO\r\nddb.in = \"1\"\n";
   // The area text is 56 bytes long: 32 for the header, 11 for the extent line with CR LF and 13
   // for ddb.in. The 14 bytes of the ddb.cut line therefore start 8 bytes before the end of the
   // 64-byte area and run 6 bytes past it, and the reader has to drop that line.
   std::string file = std::string(512, 'H') + area;
   file += "ddb.cut = \"2\"\n";            /* ends beyond the area */
   file.resize(512 + 64 + 14, 'x');
   WriteFile(path, file);

   DiskDescriptor *d = Descriptor_Alloc(path.c_str(), 512, 64);
   FILE *f = fopen(path.c_str(), "r");
   ASSERT_NE(f, nullptr);
   EXPECT_TRUE(DescriptorIsText(f, 512));
   EXPECT_FALSE(DescriptorIsText(f, 0));
   // The source is told only where to stop, as a position in the file (576), so the caller must
   // first put the stream at the start of the area.
   fseek(f, 512, SEEK_SET);
   DescriptorLineSource src;
   DescriptorLineSource_InitFile(&src, f, 512 + 64);
   ASSERT_EQ(DescriptorParseLines(&src, d, NULL), DISKLIBERR_SUCCESS);
   fclose(f);
   EXPECT_EQ(Keys(d), std::vector<std::string>{"in"});
   ASSERT_EQ(d->extentCount, 1u) << "CR LF is one line end";
   EXPECT_EQ(d->extents[0].kind, (uint32)DISKEXT_ZERO);
   EXPECT_EQ(d->createType, (uint32)DISK_CREATE_MONOLITHIC_SPARSE);
   DescriptorFree(d);
}


/* An embedded area read whole gives the lines the file source gives with
 * its limit, for areas cut anywhere and whatever follows them. */
struct AreaCase {
   // Used as the last part of the test's name, so it has to be unique and may hold only letters,
   // digits and underscores.
   const char *name;
   std::string area;        /* the area's bytes; the area is 64 bytes */
   std::string after;       /* the file past the area */
};

// GoogleTest finds this function by the argument's type and calls it to show the parameter.
// Without it the bytes of the struct would be printed instead.
void
PrintTo(const AreaCase &c, std::ostream *os)
{
   *os << c.name;
}

class AreaSource : public DiskLogTest,
                   public ::testing::WithParamInterface<AreaCase> {
protected:
   /* What a parse gave: the error, its text, the keys and extents. */
   std::string Parse(DescriptorLineSource *src, const std::string &path,
                     uint64 size) {
      // The descriptor gets the offset and size of a real embedded one so that the embedded
      // defaults apply. Keys and extents go into the result even when the parse failed, so two
      // sources agree only if they also stop at the same line with the same things read before it.
      DiskDescriptor *d = Descriptor_Alloc(path.c_str(), 512, size);
      const char *msg = NULL;
      DiskLibError err = DescriptorParseLines(src, d, &msg);
      std::string out = std::to_string(err) + " " + (msg != NULL ? msg : "");
      for (const std::string &k : Keys(d)) {
         char *v = DDB_Get(d->ddb, k.c_str());
         out += "\n" + k + "=" + (v != NULL ? v : "");
         free(v);
      }
      for (uint32 i = 0; i < d->extentCount; i++) {
         const DescriptorExtent &x = d->extents[i];
         out += "\nextent " + std::to_string(x.kind) + " " +
                std::to_string(x.size) + " " + (x.rest != NULL ? x.rest : "");
      }
      DescriptorFree(d);
      return out;
   }
};

TEST_P(AreaSource, GivesTheLinesOfTheFileSource)
{
   const AreaCase &c = GetParam();
   const uint64 size = 64;
   std::string path = tmp_ / "embedded";
   // The area always starts at byte 512. What a case puts into c.after lies directly behind the
   // area's bytes, so a source that reads too far would take it into its last line.
   WriteFile(path, std::string(512, 'H') + c.area + c.after);

   FILE *f = fopen(path.c_str(), "r");
   ASSERT_NE(f, nullptr);
   ASSERT_EQ(fseeko(f, 512, SEEK_SET), 0);
   DescriptorLineSource stream;
   DescriptorLineSource_InitFile(&stream, f, 512 + size);
   // The result of the file source is the reference; no case spells out its expected lines. The
   // stream has to stay open until the parse is over, as the source reads from it line by line.
   std::string want = Parse(&stream, path, size);
   fclose(f);

   DescriptorLineSource area;
   // Reading the area succeeds for every case, including the files that end inside the area or
   // right at its start. What is wrong with such an area comes out later, as the parser's error,
   // just as it does with the file source.
   ASSERT_TRUE(DescriptorLineSource_ReadArea(&area, path.c_str(), 512, size));
   EXPECT_EQ(Parse(&area, path, size), want);
   DescriptorLineSource_Destroy(&area);
}

std::string
Padded(const std::string &text, char fill = '\0')
{
   // Besides padding, resize also cuts a longer text at 64 bytes. Some cases depend on that: the
   // damagedLine text is 42 + 27 = 69 bytes, so its last 5 bytes, line feed included, are lost.
   std::string s = text;
   s.resize(64, fill);
   return s;
}

/* Table bytes as they follow an area: entries with a line feed in them. */
const std::string kTables("\x55\x08\0\0\x0a\0\0\0\x5d\x08\0\0\n", 13);
// 42 bytes long, which leaves 22 of the area's 64 for the lines of a case.
const std::string kLines = std::string(kHeader) + "RW 8 ZERO\n";

// Sizes are chosen to the byte. After kLines, the ddb.a line takes 12 bytes and the unfinished
// ddb.b text 10, which is 64 exactly, so in lastLineUnended the area stops inside a line and in
// lineEndsJustPast the line feed is the first byte behind it. In nulsInALine the length 16 is
// given because the text has NULs inside; it counts the literal's own final NUL.
INSTANTIATE_TEST_SUITE_P(
   Cuts, AreaSource,
   ::testing::Values(
      AreaCase{"zeroPadded", Padded(kLines + "ddb.a = \"1\"\n"), kTables},
      AreaCase{"crLf", Padded(std::string(kHeader) + "RW 8 ZERO\r\nddb.a = \"1\"\r\n"),
               kTables},
      AreaCase{"loneCr", Padded(kLines + "ddb.a = \"1\"\rddb.b = \"2\"\n"),
               kTables},
      AreaCase{"lastLineUnended", Padded(kLines + "ddb.a = \"1\"\nddb.b = \"2", 'x'),
               kTables},
      AreaCase{"lastLineEndsOnTheArea",
               Padded(kLines + "ddb.a = \"1\"\nddb.b = \"22", 'x').substr(0, 63) + "\n",
               kTables},
      AreaCase{"lineEndsJustPast", Padded(kLines + "ddb.a = \"1\"\nddb.b = \"2", 'x'),
               "\n" + kTables},
      AreaCase{"fileEndsWithTheArea", Padded(kLines + "ddb.a = \"1\"\nddb.b = \"2", 'x'),
               ""},
      AreaCase{"fileEndsInTheArea", kLines + "ddb.a = \"1\"", ""},
      AreaCase{"nulsInALine", Padded(kLines + std::string("ddb.a = \"1\"\0\0x\n", 16)),
               kTables},
      AreaCase{"damagedLine", Padded(kLines + "not a line of a descriptor\n"),
               kTables},
      AreaCase{"noExtent", Padded(std::string(kHeader)), kTables},
      AreaCase{"allZero", std::string(64, '\0'), kTables},
      AreaCase{"noArea", "", ""}),
   [](const ::testing::TestParamInfo<AreaCase> &i) { return i.param.name; });

TEST_F(Descriptor, EmbeddedAreasAreRewrittenWholeOrNotAtAll)
{
   std::string path = tmp_ / "sparse";
   std::string before(512, 'H');
   std::string after(100, 'T');
   WriteFile(path, before + std::string(1024, 'O') + after);

   // The text is 42 bytes, so the other 982 bytes of the area must become NULs. Nothing of the old
   // content may remain behind the text, and the bytes before and after the area must not change.
   std::string text = std::string(kHeader) + "RW 8 ZERO\n";
   ASSERT_EQ(DescriptorWriteText(path.c_str(), 512, 1024, text.data(), text.size()),
             DISKLIBERR_SUCCESS);
   std::string got = ReadFile(path);
   EXPECT_EQ(got, before + text + std::string(1024 - text.size(), '\0') + after);

   // One byte more than the area holds. The size has to be checked before the first write, as the
   // file must still be equal to the result of the previous call.
   std::string big(1025, 'B');
   EXPECT_EQ(DescriptorWriteText(path.c_str(), 512, 1024, big.data(), big.size()),
             DISKLIBERR_INVALIDDISK);
   EXPECT_EQ(ReadFile(path), got) << "the area stays untouched";

   // With offset 0 the writer replaces a descriptor that is already there; it does not create one.
   // The error carries the file layer's own code inside the library's code.
   EXPECT_EQ(DescriptorWriteText((tmp_ / "missing").c_str(), 0, 0, "x", 1),
             DiskLib_MakeError(DISKLIBERR_FILEIO, FILEIO_FILE_NOT_FOUND));
}

TEST_F(Descriptor, AWriterKilledAtAnyPointLeavesTheOldOrTheNewText)
{
   std::string oldText = std::string(kHeader) + "RW 8 ZERO\nddb.gen = \"old\"\n";
   // The new text differs in its extent size and its ddb.gen value and is much longer than the old
   // one, 360 bytes against 58, so a half-written mixture would equal neither of the two expected
   // files.
   std::string newText = std::string(kHeader) + "RW 16 ZERO\nddb.gen = \"new\"\n" +
                         std::string(300, '#') + "\n";
   // The flag tells which text must be found after the kill. A descriptor in its own file is
   // written to a temporary file first, and the rename is the step that switches from old to new.
   // An embedded one is written in place, with one point before the write and one after it.
   struct { uint64 offset; const char *point; bool done; } points[] = {
      {0, "descriptor.tempPartial", false},
      {0, "descriptor.tempSynced", false},
      {0, "descriptor.renamed", true},
      {512, "descriptor.embeddedBefore", false},
      {512, "descriptor.embeddedWritten", true},
   };
   for (const auto &p : points) {
      SCOPED_TRACE(p.point);
      std::string path = tmp_ / "d.hvdk";
      std::string area = p.offset ? std::string(512, 'H') : "";
      std::string oldFile = area + oldText;
      if (p.offset) {
         oldFile += std::string(1024 - oldText.size(), '\0');
      }
      WriteFile(path, oldFile);
      // The rename puts a newly made file in place of the old one, so the mode survives only if
      // the writer carries it over. The file is given mode 0640 so that the check below can tell.
      chmod(path.c_str(), 0640);
      // The stop point is set inside the child, so it does not act on the writers called by the
      // test process itself.
      ChildResult r = RunInChild([&] {
         DiskLibSetStopPoint(p.point);
         DescriptorWriteText(path.c_str(), p.offset, 1024, newText.data(),
                             newText.size());
         _exit(7);                  /* the stop point was not reached */
      }, tmp_.path());
      EXPECT_EQ(r.status, -1) << "killed at the point";

      std::string got = ReadFile(path);
      std::string newFile = area + newText;
      if (p.offset) {
         newFile += std::string(1024 - newText.size(), '\0');
      }
      EXPECT_EQ(got, p.done ? newFile : oldFile);
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0640u) << "mode kept";
      // Equal bytes are not enough: the file is also read back through the normal reader. A
      // descriptor in its own file is read with limit 0, which means no limit, and an embedded one
      // up to the end of its 1024-byte area.
      DiskDescriptor *d = Descriptor_Alloc(path.c_str(), p.offset, 1024);
      FILE *f = fopen(path.c_str(), "r");
      fseek(f, (long)p.offset, SEEK_SET);
      DescriptorLineSource src;
      DescriptorLineSource_InitFile(&src, f, p.offset ? p.offset + 1024 : 0);
      EXPECT_EQ(DescriptorParseLines(&src, d, NULL), DISKLIBERR_SUCCESS);
      fclose(f);
      char *gen = DDB_Get(d->ddb, "gen");
      EXPECT_STREQ(gen, p.done ? "new" : "old");
      free(gen);
      DescriptorFree(d);
      // A writer killed before the rename leaves its temporary file, named after the descriptor
      // with a dot and six characters. The quotes end before the pattern so that the shell expands
      // it, and -f accepts that the other points leave nothing to remove.
      std::string cmd = "rm -f '" + path + "'.??????";
      ASSERT_EQ(system(cmd.c_str()), 0);
   }
}

TEST_F(Descriptor, CreationWriterBytes)
{
   std::string desc = tmp_ / "new.hvdk";
   std::string flat = tmp_ / "new-flat.hvdk";
   DiskLibExtentCreateParam ext[3] = {};
   // This file lies in the same directory as the descriptor, so the descriptor names it without a
   // path. The second extent lies elsewhere and keeps its full path.
   ext[0].backingFile = (char *)flat.c_str();
   ext[0].perm = DISKEXT_ACCESS_RW;
   ext[0].length = 100;
   ext[0].type = DISKEXT_FLAT;
   ext[1].backingFile = (char *)"/elsewhere/other.flat";
   ext[1].perm = DISKEXT_ACCESS_RDONLY;
   ext[1].length = 20;
   ext[1].type = DISKEXT_FLAT;
   ext[1].backingFileOffset = 7;
   ext[2].backingFile = (char *)DISKLIB_NO_BACKING_FILE;
   ext[2].perm = DISKEXT_ACCESS_NOACCESS;
   ext[2].length = 30;
   ext[2].type = DISKEXT_ZERO;

   size_t mark = Mark();
   ASSERT_EQ(DescriptorCreateText(desc.c_str(), ext, 3, NULL, NULL), DISKLIBERR_SUCCESS);
   // This writer's text differs from the other one's: "Descriptor file" is two words in the first
   // line, no CID or createType lines are written, and a zero extent has no blank at its end. Code
   // that looks for exact bytes has to allow for both.
   EXPECT_EQ(ReadFile(desc),
             "# Disk Descriptor file\n"
             "version=1\n"
             "# Extent description\n"
             "RW 100 FLAT \"new-flat.hvdk\" 0\n"
             "RDONLY 20 FLAT \"/elsewhere/other.flat\" 7\n"
             "NOACCESS 30 ZERO\n"
             "\n# The Disk Data Base \n#DDB\n\n");
   EXPECT_NE(LogSince(mark).find(
                "DISKLIB-LINK  : \"" + desc + "\" : creation successful.\n"),
             std::string::npos);

   /* Created exclusively: an existing descriptor is not overwritten. */
   EXPECT_EQ(DescriptorCreateText(desc.c_str(), ext, 3, NULL, NULL),
             DISKLIBERR_FILEEXISTS);

   /* A name that would break the line is refused before anything is made. */
   ext[0].backingFile = (char *)"bad\"name";
   std::string other = tmp_ / "other.hvdk";
   EXPECT_EQ(DescriptorCreateText(other.c_str(), ext, 1, NULL, NULL), DISKLIBERR_INVAL);
   EXPECT_EQ(access(other.c_str(), F_OK), -1);
}

// The keys form two levels. The data key encrypts sectors and is stored in the descriptor, sealed
// in a key safe; the user key in the ring user_ opens that safe. Create seals with params_, which
// is tied to user_, and Open tries whatever ring the test passes in.
class DescriptorKeys : public DiskLogTest {
protected:
   void SetUp() override {
      DiskLogTest::SetUp();
      const CryptoCipher *aes = NULL;
      ASSERT_EQ(CryptoCipher_FromString("AES-128", &aes), CRYPTO_ERROR_SUCCESS);
      ASSERT_EQ(KeySafeUserRing_Create(&user_), KEYSAFE_SUCCESS);
      ASSERT_EQ(CryptoKey_Generate(aes, &userKey_), CRYPTO_ERROR_SUCCESS);
      ASSERT_EQ(KeySafeUserRing_AddKey(user_, userKey_), KEYSAFE_SUCCESS);
      ASSERT_EQ(DiskDataKey_Generate(aes, &dataKey_), DISKLIBERR_SUCCESS);
      params_ = DiskLib_AllocEncryptionParams(TRUE);
      DiskLib_SetEncryptionKeySafe(params_, user_);
   }
   // The parameters go first because they were set up with user_. Adding userKey_ to the ring did
   // not hand it over, so it is freed here separately.
   void TearDown() override {
      DiskLib_FreeEncryptionParams(params_);
      DiskDataKey_Release(dataKey_);
      CryptoKey_Free(userKey_);
      KeySafeUserRing_Destroy(user_);
      DiskLogTest::TearDown();
   }
   /* A new descriptor file with one zero extent, sealed for user_. */
   std::string Create(const std::string &name) {
      std::string path = tmp_ / name;
      DiskLibExtentCreateParam ext = {};
      ext.backingFile = (char *)DISKLIB_NO_BACKING_FILE;
      ext.perm = DISKEXT_ACCESS_RW;
      ext.length = 8;
      ext.type = DISKEXT_ZERO;
      // An EXPECT is used because a function that returns a value cannot contain an ASSERT. The
      // path is returned even if creation failed, and the test's later steps then fail as well.
      EXPECT_EQ(DescriptorCreateText(path.c_str(), &ext, 1, dataKey_, params_),
                DISKLIBERR_SUCCESS);
      return path;
   }
   DiskLibError Open(const std::string &path, const KeySafeUserRing *ring,
                     uint32 flags, DiskDataKey **key) {
      DiskDescriptor *d = Descriptor_Alloc(path.c_str(), 0, 0);
      DiskDataKeyRing *keyRing = DiskDataKeyRing_Create();
      DiskExtent *first = NULL;
      *key = NULL;
      // The key that comes back is the caller's to release and stays usable after the extents, the
      // key ring and the descriptor used for opening it are gone. On failure the caller sees the
      // NULL stored before the call.
      DiskLibError err = DescriptorOpenText(d, flags, ring, keyRing, key, &first);
      DescriptorCloseExtents(first);
      DiskDataKeyRing_Destroy(keyRing);
      DescriptorFree(d);
      return err;
   }

   // Should an assertion in SetUp fail, GoogleTest still runs TearDown, which then works with the
   // values given here for whatever was not made yet.
   KeySafeUserRing *user_ = NULL;
   CryptoKey *userKey_ = NULL;
   DiskDataKey *dataKey_ = NULL;
   DiskLibEncryptionParams *params_ = NULL;
};

TEST_F(DescriptorKeys, CreationWithADataKeyWritesVersionTwoAndSealedKeys)
{
   std::string path = Create("enc.hvdk");
   std::string text = ReadFile(path);
   EXPECT_EQ(text.find("# Disk Descriptor file\nversion=2\nkeyID="), 0u) << text;
   EXPECT_NE(text.find("\"\n# Extent description\nRW 8 ZERO\n\n# The Disk Data Base \n#DDB\n\n"),
             std::string::npos) << text;
   EXPECT_NE(text.find("\nencryptionKeys=\""), std::string::npos);

   DiskDataKey *key = NULL;
   ASSERT_EQ(Open(path, user_, 0, &key), DISKLIBERR_SUCCESS);
   ASSERT_NE(key, nullptr);
   // The keys are compared by their effect: the same plain sector, sector number and direction go
   // through both, so equal output means that the key found in the descriptor is the one that was
   // sealed.
   uint8 p[512] = {9}, a[512], b[512];
   DiskDataKey_CryptSector(key, 3, TRUE, p, a);
   DiskDataKey_CryptSector(dataKey_, 3, TRUE, p, b);
   EXPECT_EQ(memcmp(a, b, 512), 0) << "the key sealed is the key found";
   DiskDataKey_Release(key);
}

TEST_F(DescriptorKeys, MissingOrWrongKeys)
{
   std::string path = Create("enc.hvdk");
   DiskDataKey *key = NULL;

   size_t mark = Mark();
   EXPECT_EQ(Open(path, NULL, 0, &key), DISKLIBERR_NEEDKEY);
   EXPECT_EQ(LogSince(mark),
             "DISKLIB-DSCPTR: Failed to parse descriptor file in normal mode:  "
             "Encryption key not available.\n");
   // With the info-only flag the lack of a key is no error. The open succeeds, and the caller must
   // be ready for a NULL key.
   EXPECT_EQ(Open(path, NULL, DISKLIB_FLAG_INFO_ONLY, &key), DISKLIBERR_SUCCESS);
   EXPECT_EQ(key, nullptr);

   /* A ring whose key does not open the safe: key not supplied. */
   KeySafeUserRing *other = NULL;
   CryptoKey *otherKey = NULL;
   const CryptoCipher *aes = NULL;
   CryptoCipher_FromString("AES-128", &aes);
   ASSERT_EQ(KeySafeUserRing_Create(&other), KEYSAFE_SUCCESS);
   ASSERT_EQ(CryptoKey_Generate(aes, &otherKey), CRYPTO_ERROR_SUCCESS);
   ASSERT_EQ(KeySafeUserRing_AddKey(other, otherKey), KEYSAFE_SUCCESS);
   // A ring with the wrong key gives the same error as no ring at all, so a caller cannot tell the
   // two apart by the code.
   EXPECT_EQ(Open(path, other, 0, &key), DISKLIBERR_NEEDKEY);

   /* A safe without locators fails to unlock otherwise: KEYSAFE. */
   KeySafe *empty = NULL;
   ASSERT_EQ(KeySafe_Create(NULL, "x", 1, &empty), KEYSAFE_SUCCESS);
   char *emptyText = NULL;
   size_t emptyLength = 0;
   ASSERT_EQ(KeySafe_Export(empty, &emptyText, &emptyLength), KEYSAFE_SUCCESS);
   std::string bad = tmp_ / "bad.hvdk";
   // Written by hand because the creating writer would not produce a safe that no key can open.
   // The safe's text itself is well formed, so parsing gets past it and the error comes from
   // unlocking.
   WriteFile(bad, std::string("version=2\nkeyID=00000001\nencryptionKeys=\"") +
                  emptyText + "\"\nRW 8 ZERO\n");
   mark = Mark();
   EXPECT_EQ(Open(bad, other, 0, &key),
             DiskLib_MakeError(DISKLIBERR_KEYSAFE, KEYSAFE_ERROR_EMPTY));
   EXPECT_NE(LogSince(mark).find(":  Failed to interpret encryption keys.\n"),
             std::string::npos) << LogSince(mark);
   free(emptyText);
   KeySafe_Destroy(empty);
   CryptoKey_Free(otherKey);
   KeySafeUserRing_Destroy(other);

   /* No user key at all: nothing is created. */
   KeySafeUserRing *none = NULL;
   // The ring exists but is empty, so there is nothing to seal the data key with. This has to be
   // noticed before the file is made, or a disk would be left whose key nobody can recover.
   ASSERT_EQ(KeySafeUserRing_Create(&none), KEYSAFE_SUCCESS);
   DiskLib_SetEncryptionKeySafe(params_, none);
   DiskLibExtentCreateParam ext = {};
   ext.backingFile = (char *)DISKLIB_NO_BACKING_FILE;
   ext.perm = DISKEXT_ACCESS_RW;
   ext.length = 8;
   ext.type = DISKEXT_ZERO;
   std::string nokey = tmp_ / "nokey.hvdk";
   EXPECT_EQ(DescriptorCreateText(nokey.c_str(), &ext, 1, dataKey_, params_),
             DISKLIBERR_NOKEY);
   EXPECT_EQ(access(nokey.c_str(), F_OK), -1);
   KeySafeUserRing_Destroy(none);
}

} // namespace
