/* uuid_test.cpp --
 *    UUID text forms and parsing, random, tagged and location UUIDs
 *    recomputed from their inputs, the host UUID with and without SMBIOS
 *    tables, and the SMBIOS reader fed synthetic memory.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "childProcess.h"
#include "testLog.h"

#include "commonState.h"
#include "pollGtk.h"
#include "preference.h"
#include "preferenceInt.h"
#include "sha1.h"
#include "uuid.h"
#include "uuidInt.h"

namespace {

std::string
Take(char *s)
{
   std::string out = s != NULL ? s : "(null)";
   free(s);
   return out;
}

std::string
HostId()
{
   char buf[16];
   snprintf(buf, sizeof buf, "%08lx", (unsigned long)(uint32_t)gethostid());
   return buf;
}

/* The system form of the first 16 bytes of SHA-1(parts...). */
std::string
DigestText(const std::vector<std::string> &parts, uint8_t mark0, int mark1 = -1)
{
   Sha1Context ctx;
   uint8 d[SHA1_HASH_LEN];
   Sha1_Init(&ctx);
   for (const auto &p : parts) {
      Sha1_Update(&ctx, p.data(), p.size());
   }
   Sha1_Final(d, &ctx);
   d[0] = mark0;
   if (mark1 >= 0) {
      d[1] = (uint8)mark1;
   }
   return Take(UUID_ToText(d));
}

const uint8 kBytes[16] = {0x00, 0x01, 0x0a, 0x10, 0x7f, 0x80, 0xfe, 0xff,
                          0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
const char kText[] = "00 01 0a 10 7f 80 fe ff-12 34 56 78 9a bc de f0";

TEST(UUIDText, SystemAndStandardForms)
{
   EXPECT_EQ(Take(UUID_ToText(kBytes)), kText);
   EXPECT_EQ(strlen(kText), 47u);

   char buf[UUID_CANONICAL_SIZE];
   ASSERT_EQ(UUID_ToCanonicalText(kText, buf, sizeof buf), buf);
   EXPECT_STREQ(buf, "00010a10-7f80-feff-1234-56789abcdef0");
   EXPECT_EQ(UUID_ToCanonicalText("00 01", buf, sizeof buf), nullptr);
   EXPECT_EQ(UUID_ToCanonicalText(kText, buf, sizeof buf - 1), nullptr);
}

TEST(UUIDText, ParsingAcceptsLooseSpacingAndRefusesBadInput)
{
   uint8 u[16];

   ASSERT_TRUE(UUID_FromText(u, kText));
   EXPECT_EQ(memcmp(u, kBytes, 16), 0);
   ASSERT_TRUE(UUID_FromText(u, "0 1 a 10   7f\t80 \n FE ff-12 34 56 78 9A bc de f0"));
   EXPECT_EQ(memcmp(u, kBytes, 16), 0);

   const char *bad[] = {
      "00 01 0a 10 7f 80 fe ff-12 34 56 78 9a bc de",        /* 15 values */
      "00 01 0a 10 7f 80 fe ff 12 34 56 78 9a bc de f0",     /* no hyphen */
      "00 01 0a 10 7f 80 fe ff -12 34 56 78 9a bc de f0",    /* blank before it */
      "00 01 0a 10 7f 80 fe 100000000-12 34 56 78 9a bc de f0", /* wraps in 32 bits */
      "00 01 0a 10 7f 80 fe ff-12 34 56 78 9a bc de -1",
      "zz 01 0a 10 7f 80 fe ff-12 34 56 78 9a bc de f0",
      "",
   };
   for (const char *t : bad) {
      EXPECT_FALSE(UUID_FromText(u, t)) << t;
   }
   EXPECT_FALSE(UUID_FromText(u, NULL));

   /* 0x100 in every position. */
   for (int pos = 0; pos < 16; pos++) {
      std::string t;
      for (int i = 0; i < 16; i++) {
         t += i == pos ? "100" : "ab";
         t += i == 7 ? "-" : i < 15 ? " " : "";
      }
      EXPECT_FALSE(UUID_FromText(u, t.c_str())) << t;
   }
}

TEST(UUIDKinds, MarksAndTags)
{
   std::string r = Take(UUID_CreateRandom());
   std::string r2 = Take(UUID_CreateRandom());
   uint8 u[16];

   EXPECT_EQ(r.size(), 47u);
   EXPECT_EQ(r.substr(0, 3), "52 ");
   EXPECT_NE(r, r2);
   ASSERT_TRUE(UUID_FromText(u, r.c_str()));
   EXPECT_FALSE(UUID_IsTagged(u, 0x52));

   std::string t = Take(UUID_CreateTagged(0x7e));
   EXPECT_EQ(t.substr(0, 6), "50 7e ");
   ASSERT_TRUE(UUID_FromText(u, t.c_str()));
   EXPECT_TRUE(UUID_IsTagged(u, 0x7e));
   EXPECT_FALSE(UUID_IsTagged(u, 0x7f));

   EXPECT_DEATH(UUIDMark(u, 3, 0), "NOT_REACHED lib/uuid/uuid.cpp:[0-9]+");
   EXPECT_DEATH(UUIDIsKind(u, -1, 0), "NOT_REACHED lib/uuid/uuid.cpp:[0-9]+");
}

Bool
FailingRandom(size_t size, void *buffer)
{
   memset(buffer, 0xAA, size / 2);   /* partly filled, then the device fails */
   return FALSE;
}

VmTimeType
NowUs()
{
   struct timeval tv;
   gettimeofday(&tv, NULL);
   return (VmTimeType)tv.tv_sec * 1000000 + tv.tv_usec;
}

TEST(UUIDKinds, RandomWithoutRandomBytesStartsFromZeros)
{
   TempDir tmp;
   std::string log = tmp / "x.log";
   std::string out = tmp / "out";

   ChildResult res = RunInChild([&] {
      StartTestLog(log);
      UUIDSetRandomSource(FailingRandom);
      std::string host = Take(UUID_GetHostUUID());
      VmTimeType t0 = NowUs();
      std::string made = Take(UUID_CreateRandom());
      VmTimeType t1 = NowUs();
      std::string zeros(16, '\0');
      bool matched = false;
      for (VmTimeType t = t0; t <= t1 && !matched; t++) {
         std::string when((const char *)&t, sizeof t);
         matched = DigestText({host, when, zeros}, 'R') == made;
      }
      CHILD_CHECK(matched);
   }, tmp.path());

   ASSERT_EQ(res.status, 0) << res.err;
   EXPECT_NE(ReadFile(log).find("UUID: could not read random bytes"),
             std::string::npos);
}

TEST(UUIDLocation, StableAndRecomputable)
{
   TempDir tmp;
   std::string log = tmp / "x.log";
   std::string target = tmp / "vm.cfg";
   std::string link = tmp / "link.cfg";
   WriteFile(target, "x");
   ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

   ChildResult res = RunInChild([&] {
      StartTestLog(log);
      std::string host = Take(UUID_GetHostUUID());
      char *realTarget = realpath(target.c_str(), NULL);
      std::string real = realTarget;
      free(realTarget);

      std::string a = Take(UUID_CreateLocation(target.c_str(), TRUE));
      CHILD_CHECK(a == Take(UUID_CreateLocation(target.c_str(), TRUE)));
      CHILD_CHECK(a.substr(0, 6) == "56 4d ");
      CHILD_CHECK(a == DigestText({host, real}, 'V', 'M'));
      /* The link names the same file once made canonical. */
      CHILD_CHECK(Take(UUID_CreateLocation(link.c_str(), TRUE)) == a);
      std::string raw = Take(UUID_CreateLocation(link.c_str(), FALSE));
      CHILD_CHECK(raw == DigestText({host, link}, 'V', 'M'));
      CHILD_CHECK(raw != a);
      /* A path that cannot be made canonical is used as it is. */
      std::string missing = tmp / "missing/x";
      CHILD_CHECK(Take(UUID_CreateLocation(missing.c_str(), TRUE)) ==
                  DigestText({host, missing}, 'V', 'M'));
      WriteFile(tmp / "expect", a + "\n" + real + "\n");
   }, tmp.path());

   ASSERT_EQ(res.status, 0) << res.err;
   std::string expect = ReadFile(tmp / "expect");
   std::string a = expect.substr(0, expect.find('\n'));
   std::string real = expect.substr(expect.find('\n') + 1);
   real.pop_back();
   std::string text = ReadFile(log);
   EXPECT_NE(text.find(Prefixed("UUID: canonical path is " + real + "\n" +
                                "UUID: location-UUID is " + a + "\n")),
             std::string::npos) << text;
   EXPECT_NE(text.find(Prefixed("UUID: couldn't get canonical path\n")),
             std::string::npos) << text;
}

/* --- SMBIOS --- */

/* One structure: header, formatted area after it, then its strings. */
std::string
Structure(uint8_t type, uint8_t formatted, const std::string &body,
          const std::vector<std::string> &strings)
{
   std::string s;
   s += (char)type;
   s += (char)formatted;
   s += std::string("\x34\x12", 2);   /* handle */
   s += body;
   s.resize(formatted, '\0');
   if (strings.empty()) {
      s += std::string(2, '\0');
   } else {
      for (const auto &str : strings) {
         s += str;
         s += '\0';
      }
      s += '\0';
   }
   return s;
}

const std::string kSysUUID("\x4c\x4c\x45\x44\x00\x31\x10\x80"
                           "\x80\x35\xb4\xc0\x4f\x33\x37\x31", 16);

std::string
SystemInfo(const std::string &uuid, uint8_t formatted = 0x1b)
{
   /* manufacturer, product, version, serial string numbers, then the UUID */
   std::string body = std::string("\x01\x02\x00\x03", 4) + uuid;
   return Structure(1, formatted, body, {"Maker", "Model", "S123"});
}

std::string
Table(const std::string &system)
{
   return Structure(0, 0x18, std::string("\x01\x02\x00\xe8", 4), {"Vendor", "1.0"}) +
          system + Structure(32, 0x0b, "", {}) + Structure(127, 4, "", {});
}

TEST(UUIDSmbios, ParsesTheSystemInformationStructure)
{
   std::string good = Table(SystemInfo(kSysUUID));
   uint8 u[16];

   ASSERT_TRUE(UUIDSmbiosParseTable((const uint8 *)good.data(), good.size(), 4, u));
   EXPECT_EQ(std::string((const char *)u, 16), kSysUUID);

   struct {
      const char *what;
      std::string table;
      size_t length;
      uint16 count;
   } bad[] = {
      {"all zeros", Table(SystemInfo(std::string(16, '\0'))), 0, 4},
      {"all ones", Table(SystemInfo(std::string(16, '\xff'))), 0, 4},
      {"short formatted area", Table(SystemInfo(kSysUUID, 0x14)), 0, 4},
      {"fewer structures than announced", good, good.size(), 5},
      {"more structures than announced", good, good.size(), 3},
      {"table cut short", good, good.size() - 1, 4},
      {"table longer than the structures", good + std::string(4, '\0'),
       good.size() + 4, 4},
      {"formatted length below the header",
       Structure(0, 2, "", {}) + SystemInfo(kSysUUID), 0, 2},
      {"no system information", Structure(0, 0x18, "", {"V"}) +
       Structure(127, 4, "", {}), 0, 2},
   };
   for (auto &c : bad) {
      size_t len = c.length != 0 ? c.length : c.table.size();
      EXPECT_FALSE(UUIDSmbiosParseTable((const uint8 *)c.table.data(), len,
                                        c.count, u)) << c.what;
   }
}

/* An entry point with its checksum, describing a table. */
std::string
EntryPoint(uint16 length, uint32 address, uint16 count, bool goodSum = true)
{
   std::string e = "_DMI_";
   e += '\0';                           /* checksum, set below */
   e += (char)(length & 0xff);
   e += (char)(length >> 8);
   for (int i = 0; i < 4; i++) {
      e += (char)((address >> (8 * i)) & 0xff);
   }
   e += (char)(count & 0xff);
   e += (char)(count >> 8);
   e += '\x24';                         /* BCD revision */
   uint8_t sum = 0;
   for (char c : e) {
      sum = (uint8_t)(sum + (uint8_t)c);
   }
   e[5] = (char)(uint8_t)(0 - sum + (goodSum ? 0 : 1));
   return e;
}

TEST(UUIDSmbios, FindsTheEntryPointInTheBiosArea)
{
   std::vector<uint8_t> mem(UUID_SMBIOS_REGION_SIZE, 0);
   auto put = [&](uint32 at, const std::string &s) {
      memcpy(mem.data() + at, s.data(), s.size());
   };
   UUIDSmbiosTable t;

   EXPECT_FALSE(UUIDSmbiosFindTable(mem.data(), &t));
   put(0xE0000, EntryPoint(1, 2, 3));       /* below the area */
   put(0xF0108, EntryPoint(1, 2, 3));       /* not on a 16-byte step */
   put(0xF0200, EntryPoint(9, 9, 9, false));
   EXPECT_FALSE(UUIDSmbiosFindTable(mem.data(), &t));

   put(0xFFFF0, EntryPoint(0x1234, 0x000fe000, 0x33));
   ASSERT_TRUE(UUIDSmbiosFindTable(mem.data(), &t));
   EXPECT_EQ(t.length, 0x1234);
   EXPECT_EQ(t.address, 0x000fe000u);
   EXPECT_EQ(t.count, 0x33);

   put(0xF5A40, EntryPoint(0x40, 0xdeadbeef, 7));
   ASSERT_TRUE(UUIDSmbiosFindTable(mem.data(), &t));
   EXPECT_EQ(t.address, 0xdeadbeefu);
}

/* A file laid out as physical memory: the entry point in the BIOS area and
 * the table past the first MiB, off a page boundary. */
std::string
MemoryImage(const TempDir &tmp, const std::string &table, uint16 count)
{
   const uint32 kTableAt = 0x100123;
   std::string image(kTableAt + table.size() + 64, '\0');
   std::string entry = EntryPoint((uint16)table.size(), kTableAt, count);
   image.replace(0xFA000, entry.size(), entry);
   image.replace(kTableAt, table.size(), table);
   std::string path = tmp / "mem";
   WriteFile(path, image);
   return path;
}

TEST(UUIDSmbios, ReadsTheUUIDFromAMemoryImage)
{
   TempDir tmp;
   char text[UUID_TEXT_SIZE];

   std::string mem = MemoryImage(tmp, Table(SystemInfo(kSysUUID)), 4);
   ASSERT_TRUE(UUIDSmbiosRead(mem.c_str(), text));
   EXPECT_STREQ(text, "4c 4c 45 44 00 31 10 80-80 35 b4 c0 4f 33 37 31");

   mem = MemoryImage(tmp, Table(SystemInfo(kSysUUID)), 3);
   EXPECT_FALSE(UUIDSmbiosRead(mem.c_str(), text));
   EXPECT_FALSE(UUIDSmbiosRead((tmp / "none").c_str(), text));
   if (access("/dev/mem", F_OK) != 0) {
      EXPECT_FALSE(UUIDSmbiosRead("/dev/mem", text));
   }
}

TEST(UUIDHost, FallsBackToTheHostIdAndIsCached)
{
   TempDir tmp;
   std::string mem = MemoryImage(tmp, Table(SystemInfo(kSysUUID)), 4);

   /* No memory device: the host id. */
   UUIDResetHostCache();
   UUIDSetMemPath((tmp / "no-such-device").c_str());
   std::string host = Take(UUID_GetHostUUID());
   EXPECT_EQ(host, HostId());
   EXPECT_EQ(host.size(), 8u);
   if (access("/dev/mem", F_OK) != 0) {
      UUIDSetMemPath(NULL);
      UUIDResetHostCache();
      EXPECT_EQ(Take(UUID_GetHostUUID()), HostId());
   }

   /* Computed once: a source that turns up later is not read. */
   UUIDSetMemPath(mem.c_str());
   EXPECT_EQ(Take(UUID_GetHostUUID()), host);
   UUIDResetHostCache();
   EXPECT_EQ(Take(UUID_GetHostUUID()),
             "4c 4c 45 44 00 31 10 80-80 35 b4 c0 4f 33 37 31");
   UUIDSetMemPath(NULL);
   UUIDResetHostCache();
}

TEST(UUIDHost, PreferenceTurnsTheFirmwareTablesOff)
{
   TempDir tmp;
   std::string mem = MemoryImage(tmp, Table(SystemInfo(kSysUUID)), 4);
   std::string hostConfig = tmp / "config";
   mkdir((tmp / "home").c_str(), 0700);
   mkdir((tmp / "lib").c_str(), 0700);
   WriteFile(hostConfig, "libdir = \"" + tmp / "lib" + "\"\n"
                         "uuid.getHostUuid = \"FALSE\"\n");
   std::string expect = HostId();

   ChildResult res = RunInChild([&] {
      setenv("HOME", (tmp / "home").c_str(), 1);
      StartTestLog(tmp / "x.log");
      CommonState_Create();
      Poll_InitGtk();
      Preference_DisableAutoSave();
      PreferenceSetHostConfigPath(hostConfig.c_str());
      Preference_Init();
      UUIDSetMemPath(mem.c_str());
      UUIDResetHostCache();
      CHILD_CHECK(Take(UUID_GetHostUUID()) == expect);
      Preference_Exit();
   }, tmp.path());
   ASSERT_EQ(res.status, 0) << res.err;
}

} // namespace
