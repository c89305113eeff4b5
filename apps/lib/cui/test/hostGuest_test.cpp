/* hostGuest_test.cpp --
 *    Host lookups and the guest operating system tables: exact answers on
 *    tables the test writes under a version host services do not publish,
 *    and the tables host services publish.
 */
#include <limits.h>
#include <unistd.h>

#include <new>

#include "anvaraxx/Host.h"
#include "cuiModelTestUtil.h"

namespace {

/* What a lookup threw: its text, or "" when it threw nothing. */
template <class F>
std::string
Thrown(F f)
{
   // Only cui::Error is caught, so another exception type leaves this helper and fails the test
   // that called it. An error with an empty text would look like no error, which is why callers
   // compare with a full message.
   try {
      f();
   } catch (const cui::Error &e) {
      return e.what();
   }
   return "";
}

// Each guest becomes family, colon, key, in list order, so one vector comparison checks order,
// membership and family together. A guest without a key shows as "linux:", with nothing after the
// colon.
std::vector<std::string>
Keys(const std::vector<cui::GuestOSInfo> &list)
{
   std::vector<std::string> keys;
   for (const cui::GuestOSInfo &g : list) {
      keys.push_back(g.familyKey + ":" + g.key);
   }
   return keys;
}


class HostLookupTest : public CuiCannedTest {};

TEST_F(HostLookupTest, HardwareVersionsAndTheirTables)
{
   // Zero stands for version 8, while the negative inputs and 5 come out as 7. Versions 7, 8 and 9
   // pass unchanged, which is what lets the tables below live under version 9.
   const std::pair<int, int> versions[] = {
      {0, 8}, {-1, 7}, {-3, 7}, {5, 7}, {7, 7}, {8, 8}, {9, 9}, {INT_MIN, 7},
   };
   for (const auto &v : versions) {
      EXPECT_EQ(v.second, cui::Host::NormalizeHwVersion(v.first)) << v.first;
   }
   // The path is built from the number alone: 12 gives #12 although no test here writes such a
   // table. It is relative to the host's node, so absolute users put hostPath_ in front.
   EXPECT_EQ("cfgLimits/gosinfos/#8/", cui::Host::GetGuestOSInfoPath(8));
   EXPECT_EQ("cfgLimits/gosinfos/#12/", cui::Host::GetGuestOSInfoPath(12));
}

TEST_F(HostLookupTest, RemoteConsoleHelperBesideTheVmProgram)
{
   struct Case {
      const char *os;
      const char *vmx;
      const char *want;
   };
   // What follows the last separator is replaced by the helper's name. Without a separator, or
   // with an empty path, the bare name is left, and a program directly under the root keeps its
   // leading slash. On win32 the helper gets no .exe ending.
   const Case cases[] = {
      {"linux", "/usr/lib/halvex/bin/halvex-vmx", "/usr/lib/halvex/bin/halvex-remotemks"},
      {"linux", "halvex-vmx", "halvex-remotemks"},
      {"linux", "/halvex-vmx", "/halvex-remotemks"},
      {"linux", "", "halvex-remotemks"},
      {"win32", "C:\\Program Files\\Halvex\\halvex-vmx.exe",
       "C:\\Program Files\\Halvex\\halvex-remotemks"},
      /* Only the host's own separator cuts. */
      {"win32", "/usr/lib/halvex/halvex-vmx", "halvex-remotemks"},
   };
   for (const Case &c : cases) {
      // Both values change for each row while host_ stays the same object, so a path or separator
      // remembered from an earlier row would give a wrong answer here.
      Write({{"info/os/type", c.os}, {"setup/vmxFilePath/release", c.vmx}});
      EXPECT_EQ(c.want, host_->GetRemoteMKSPath()) << c.os << " " << c.vmx;
   }
}

TEST_F(HostLookupTest, ProcessorsOfTheHost)
{
   // The count is written as text and compared as a number: more than one processor is needed, so
   // "0" and "1" are false and "64" is true.
   for (const auto &c : {std::make_pair("1", false), std::make_pair("2", true),
                         std::make_pair("0", false), std::make_pair("64", true)}) {
      Write("info/logCpuNum", c.first);
      EXPECT_EQ(c.second, host_->HasMultipleCPUs()) << c.first;
   }
   // The expected value comes from the library call itself, so the check holds on hosts with and
   // without 64-bit guest support.
   EXPECT_EQ(anvara::HostSupports64BitGuests(), host_->Supports64BitGuests());
}

TEST_F(HostLookupTest, FirstDeviceOfAClassAndSubclass)
{
   // A subclass sits below a node named after the class value, as in class/ideDev/subclass. #2 and
   // #4 are the same kind of device, so a search that did not stop at the first match would show
   // up, and #0 has no subclass.
   Write({{"dev/#0/class", "floppy"},
          {"dev/#1/class", "ideDev"},
          {"dev/#1/class/ideDev/subclass", "disk"},
          {"dev/#2/class", "ideDev"},
          {"dev/#2/class/ideDev/subclass", "cdrom"},
          {"dev/#3/class", "scsiDev"},
          {"dev/#3/class/scsiDev/subclass", "cdrom"},
          {"dev/#4/class", "ideDev"},
          {"dev/#4/class/ideDev/subclass", "cdrom"}});
   struct Case {
      const char *cls;
      const char *subclass;   /* NULL: by class alone */
      const char *want;       /* the element, NULL: none */
   };
   // ideDev by class alone stops at #1, the disk. With subclass cdrom it must pass over #1 and
   // stop at #2, not at the equal #4. The scsiDev row with disk fails although both words occur in
   // the tree, and IDEDEV shows that case matters.
   const Case cases[] = {
      {"ideDev", NULL, "#1"},      {"floppy", NULL, "#0"},     {"nic", NULL, NULL},
      {"ideDev", "cdrom", "#2"},   {"scsiDev", "cdrom", "#3"}, {"scsiDev", "disk", NULL},
      {"IDEDEV", NULL, NULL},
   };
   /* Paths come back as the context's iteration gives them: relative to
    * its current path. */
   vmdb::RefPtr<vmdb::Context> atHost = models_->root->Clone(15);
   // The path is set on a clone, so that models_->root keeps its own current path for the absolute
   // lookups at the end of the test.
   atHost->SetCurrentPath(hostPath_);
   for (const Case &c : cases) {
      // A fresh marker for each row: a failed search has to return false and leave the caller's
      // string alone, not clear it.
      std::string out = "untouched";
      bool found = c.subclass == NULL
                      ? cui::Host::FindDeviceByClass(atHost, "", c.cls, out)
                      : cui::Host::FindDeviceBySubclass(atHost, "", c.cls, c.subclass, out);
      std::string what = std::string(c.cls) + " " + (c.subclass ? c.subclass : "-");
      EXPECT_EQ(c.want != NULL, found) << what;
      EXPECT_EQ(c.want != NULL ? std::string("dev/") + c.want + "/" : "untouched", out) << what;
   }
   /* An absolute base path through the root context. */
   std::string out = "untouched";
   EXPECT_TRUE(cui::Host::FindDeviceBySubclass(models_->root, hostPath_, "scsiDev", "cdrom", out));
   // The result carries no leading slash even though the base path had one, hence substr(1). A
   // caller who needs an absolute path has to put the slash back.
   EXPECT_EQ(hostPath_.substr(1) + "dev/#3/", out);
   out = "untouched";
   // A base path that names no host is an ordinary miss: false and an untouched string, with no
   // exception.
   EXPECT_FALSE(cui::Host::FindDeviceByClass(models_->root, "/host2/#nobody/", "ideDev", out));
   EXPECT_EQ("untouched", out);
}


/*
 * A table under version 9, which normalization leaves as it is and host
 * services do not publish. Families in table order: windows, linux, a
 * second windows, other (no guests).
 */
class GuestTableTest : public CuiCannedTest {
protected:
   void SetUp() override {
      CuiCannedTest::SetUp();
      const std::string w = "cfgLimits/gosinfos/#9/families/#0/";
      const std::string l = "cfgLimits/gosinfos/#9/families/#1/";
      const std::string w2 = "cfgLimits/gosinfos/#9/families/#2/";
      const std::string o = "cfgLimits/gosinfos/#9/families/#3/";
      // The oddities are deliberate. winxp's own family node says linux, the key dup occurs in two
      // families, one linux guest has no key, and the second windows family has no defaultGuest.
      // Guests without a supported node serve as the unsupported ones. The tests below depend on
      // these values and on the element order.
      Write({{"cfgLimits/gosinfos/#9/defaultFamily", "windows"},
             {w + "key", "windows"}, {w + "name", "Windows"}, {w + "defaultGuest", "winxp"},
             {w + "guests/#0000/key", "winxp"},
             {w + "guests/#0000/name", "Windows XP"},
             {w + "guests/#0000/family", "linux"},
             {w + "guests/#0000/supported", "1"},
             {w + "guests/#0000/defaultScsiDisk", "0"},
             {w + "guests/#0000/defaultLsiAdapter", "1"},
             {w + "guests/#0000/defaultUsb", "1"},
             {w + "guests/#0000/defaultAudio", "0"},
             {w + "guests/#0000/is64Bit", "1"},
             {w + "guests/#0000/defaultDiskSize", "8589934592"},
             {w + "guests/#0000/defaultColorDepth", "24"},
             {w + "guests/#0000/memory/minMb", "64"},
             {w + "guests/#0000/memory/maxMb", "3600"},
             {w + "guests/#0000/memory/defaultMb", "256"},
             {w + "guests/#0000/memory/minHostMb", "128"},
             {w + "guests/#0000/memory/warning", "1"},
             {w + "guests/#0001/key", "dup"}, {w + "guests/#0001/name", "Dup of windows"},
             {l + "key", "linux"}, {l + "name", "Linux"}, {l + "defaultGuest", "ubuntu"},
             {l + "guests/#0000/key", "dup"}, {l + "guests/#0000/name", "Dup of linux"},
             {l + "guests/#0000/supported", "1"},
             {l + "guests/#0001/name", "Keyless"},
             {l + "guests/#0002/key", "ubuntu"}, {l + "guests/#0002/name", "Ubuntu"},
             {l + "guests/#0002/supported", "1"},
             {w2 + "key", "windows"}, {w2 + "name", "Windows again"},
             {w2 + "guests/#0000/key", "win7"}, {w2 + "guests/#0000/name", "Windows 7"},
             {w2 + "guests/#0000/supported", "1"},
             {o + "key", "other"}, {o + "name", "Other"}});
   }
};

TEST_F(GuestTableTest, GuestsByKeyAndName)
{
   cui::GuestOSInfo xp = host_->GetGuestOSInfo("winxp", 9);
   EXPECT_EQ(hostPath_ + "cfgLimits/gosinfos/#9/families/#0/guests/#0000/", xp.path);
   EXPECT_EQ("winxp", xp.key);
   EXPECT_EQ("Windows XP", xp.name);
   /* The family element's key, whatever the guest's own node says. */
   EXPECT_EQ("windows", xp.familyKey);
   // The flags are a mix of set and unset, in the order supported, SCSI disk, LSI adapter, USB,
   // audio, 64-bit, memory warning. Compared as one vector, a failure prints the whole row.
   EXPECT_EQ((std::vector<bool>{true, false, true, true, false, true, true}),
             (std::vector<bool>{xp.supported, xp.defaultScsiDisk, xp.defaultLsiAdapter,
                                xp.defaultUsb, xp.defaultAudio, xp.is64Bit, xp.memWarning}));
   // 8589934592 is 2 to the power 33, so a size cut to 32 bits on the way would read as 0.
   EXPECT_EQ(8589934592LL, xp.defaultDiskSize);
   // The five numbers all differ, so two fields read from each other's nodes cannot pass
   // unnoticed.
   EXPECT_EQ((std::vector<int>{24, 64, 3600, 256, 128}),
             (std::vector<int>{xp.defaultColorDepth, xp.memMinMb, xp.memMaxMb,
                               xp.memDefaultMb, xp.memMinHostMb}));

   /* The earlier family wins; unset numbers and flags read 0 and false. */
   cui::GuestOSInfo dup = host_->GetGuestOSInfo("dup", 9);
   EXPECT_EQ("windows Dup of windows", dup.familyKey + " " + dup.name);
   EXPECT_FALSE(dup.supported);
   EXPECT_EQ(0, dup.memMaxMb);
   EXPECT_EQ(0, dup.defaultDiskSize);
   // An unset key reads as an empty string, so looking up "" finds the guest without a key and
   // does not throw.
   EXPECT_EQ("Keyless", host_->GetGuestOSInfo("", 9).name);

   // The name reaches the linux guest that a lookup by the key dup cannot, because the windows
   // family comes earlier in the table.
   cui::GuestOSInfo byName = host_->GetGuestOSInfoByName("Dup of linux", 9);
   EXPECT_EQ("linux:dup", byName.familyKey + ":" + byName.key);
   EXPECT_EQ(hostPath_ + "cfgLimits/gosinfos/#9/families/#1/guests/#0000/", byName.path);

   // Keys and names are matched exactly, case included, and a miss throws with the searched text
   // quoted as it was given.
   EXPECT_EQ("No info found for guest Operating System key: 'WinXP'",
             Thrown([&] { host_->GetGuestOSInfo("WinXP", 9); }));
   EXPECT_EQ("No info found for guest Operating System name: 'windows xp'",
             Thrown([&] { host_->GetGuestOSInfoByName("windows xp", 9); }));

   /* Nothing is kept between calls. */
   Write("cfgLimits/gosinfos/#9/families/#0/guests/#0000/name", "Windows XP Home");
   EXPECT_EQ("Windows XP Home", host_->GetGuestOSInfo("winxp", 9).name);
   // With the windows entry renamed, the same key now falls through to the later linux entry. An
   // answer kept from the lookup above would still say windows.
   Write("cfgLimits/gosinfos/#9/families/#0/guests/#0001/key", "gone");
   EXPECT_EQ("linux", host_->GetGuestOSInfo("dup", 9).familyKey);
}

/* A lookup that finds its guest where the last walk left it reads that
 * guest; a guest that moved, went or changed its text is looked for in
 * the table again. */
TEST_F(GuestTableTest, LookupsAfterTheTableChanged)
{
   const std::string l = "cfgLimits/gosinfos/#9/families/#1/guests/";
   const std::string w2 = "cfgLimits/gosinfos/#9/families/#2/guests/";
   // These two lookups, one by key and one by name, come before the changes, so that whatever
   // place they may have noted is out of date afterwards.
   EXPECT_EQ(hostPath_ + l + "#0002/", host_->GetGuestOSInfo("ubuntu", 9).path);
   EXPECT_EQ("Ubuntu", host_->GetGuestOSInfoByName("Ubuntu", 9).name);

   /* Moved to another family's element. */
   Write({{l + "#0002/key", "ubuntu-old"}, {w2 + "#0001/key", "ubuntu"},
          {w2 + "#0001/name", "Ubuntu"}});
   // Two elements are now named Ubuntu. The key has gone to the second windows family, but the
   // name still answers from the linux element, since that family comes first, and the record read
   // there shows the new key ubuntu-old.
   EXPECT_EQ(hostPath_ + w2 + "#0001/", host_->GetGuestOSInfo("ubuntu", 9).path);
   EXPECT_EQ(hostPath_ + l + "#0002/", host_->GetGuestOSInfoByName("Ubuntu", 9).path);
   EXPECT_EQ("ubuntu-old", host_->GetGuestOSInfoByName("Ubuntu", 9).key);

   /* Gone: not found, and found again once it is back. */
   ASSERT_EQ(0, Vmdb_Unset(ctx_, (hostPath_ + w2 + "#0001/").c_str()));
   // After the unset, the linux element still carries the name Ubuntu and would satisfy the search
   // by name. Renaming it removes the last match, so both lookups below have to fail.
   Write(l + "#0002/name", "Ubuntu Linux");
   EXPECT_EQ("No info found for guest Operating System key: 'ubuntu'",
             Thrown([&] { host_->GetGuestOSInfo("ubuntu", 9); }));
   EXPECT_EQ("No info found for guest Operating System name: 'Ubuntu'",
             Thrown([&] { host_->GetGuestOSInfoByName("Ubuntu", 9); }));
   // Restoring the key brings the same element back, and the record has to show the name written
   // in between, not the earlier one.
   Write(l + "#0002/key", "ubuntu");
   EXPECT_EQ("Ubuntu Linux", host_->GetGuestOSInfo("ubuntu", 9).name);

   /* Another version's table is another table. */
   EXPECT_EQ("No info found for guest Operating System key: 'ubuntu'",
             Thrown([&] { host_->GetGuestOSInfo("ubuntu", 8); }));
}

TEST_F(GuestTableTest, ABlankRecordHoldsNoGarbage)
{
   /* Filled with garbage first (volatile: the stores must stay). */
   alignas(cui::GuestOSInfo) unsigned char raw[sizeof(cui::GuestOSInfo)];
   volatile unsigned char *fill = raw;
   for (size_t i = 0; i < sizeof raw; i++) {
      // A nonzero filling makes a member that the constructor leaves alone visible as a value
      // other than 0 or false.
      fill[i] = 0xa5;
   }
   // There are no parentheses after the type: with them, a type without a constructor of its own
   // would be zeroed first, and a missing initializer would stay hidden.
   cui::GuestOSInfo *blank = new (raw) cui::GuestOSInfo;
   // The joined text is empty exactly when all four strings are.
   EXPECT_EQ("", blank->path + blank->key + blank->name + blank->familyKey);
   EXPECT_EQ((std::vector<bool>(7, false)),
             (std::vector<bool>{blank->supported, blank->defaultScsiDisk,
                                blank->defaultLsiAdapter, blank->defaultUsb,
                                blank->defaultAudio, blank->is64Bit, blank->memWarning}));
   // The int members are widened to int64 so that they fit in one vector with the disk size.
   EXPECT_EQ((std::vector<int64>(6, 0)),
             (std::vector<int64>{blank->defaultDiskSize, blank->defaultColorDepth,
                                 blank->memMinMb, blank->memMaxMb, blank->memDefaultMb,
                                 blank->memMinHostMb}));
   // The object was built in a plain byte array, so nothing else runs its destructor, and delete
   // must not be used on it.
   blank->~GuestOSInfo();
}

TEST_F(GuestTableTest, ListsInTableOrder)
{
   // The full list keeps the guest without a key and both dup entries: nothing is merged or
   // sorted. The supported list drops the windows dup and the keyless guest, whose missing flag
   // reads false.
   EXPECT_EQ((std::vector<std::string>{"windows:winxp", "windows:dup", "linux:dup", "linux:",
                                       "linux:ubuntu", "windows:win7"}),
             Keys(host_->GetGuestOSList(false, 9)));
   EXPECT_EQ((std::vector<std::string>{"windows:winxp", "linux:dup", "linux:ubuntu",
                                       "windows:win7"}),
             Keys(host_->GetGuestOSList(true, 9)));
   /* Both families of the key. */
   EXPECT_EQ((std::vector<std::string>{"windows:winxp", "windows:dup", "windows:win7"}),
             Keys(host_->GetFamilyGuestOSList("windows", false, 9)));
   EXPECT_EQ((std::vector<std::string>{"windows:winxp", "windows:win7"}),
             Keys(host_->GetFamilyGuestOSList("windows", true, 9)));
   // An unknown family gives an empty list, as does a known family without guests, so a caller
   // cannot tell the two apart here. GetGuestOSFamily throws for an unknown key instead.
   EXPECT_TRUE(host_->GetFamilyGuestOSList("beos", false, 9).empty());
   EXPECT_TRUE(host_->GetFamilyGuestOSList("other", false, 9).empty());

   /* No supported guest at all. */
   for (const char *g : {"families/#0/guests/#0000/", "families/#1/guests/#0000/",
                         "families/#1/guests/#0002/", "families/#2/guests/#0000/"}) {
      Write(std::string("cfgLimits/gosinfos/#9/") + g + "supported", "0");
   }
   EXPECT_TRUE(host_->GetGuestOSList(true, 9).empty());
   // Support only filters the list: the two windows, three linux and one win7 entries are still
   // there, six in total.
   EXPECT_EQ(6u, host_->GetGuestOSList(false, 9).size());
}

TEST_F(GuestTableTest, Families)
{
   auto text = [](const cui::GuestOSFamilyInfo &f) {
      return f.key + "|" + f.name + "|" + f.defaultGuest;
   };
   EXPECT_EQ("windows", host_->GetDefaultGuestOSFamily(9));
   EXPECT_EQ("linux|Linux|ubuntu", text(host_->GetGuestOSFamily("linux", 9)));
   EXPECT_EQ("windows|Windows|winxp", text(host_->GetGuestOSFamily("windows", 9)));
   // Only the name reaches the second windows family, since its key answers with the first one.
   // The text ends in a bar because its unset defaultGuest reads as an empty string.
   EXPECT_EQ("windows|Windows again|", text(host_->GetGuestOSFamilyByName("Windows again", 9)));
   // "Linux" is a name and "linux" a key. Each lookup refuses the other's text, and both use the
   // same message.
   EXPECT_EQ("No info found for guest family: Linux",
             Thrown([&] { host_->GetGuestOSFamily("Linux", 9); }));
   EXPECT_EQ("No info found for guest family: linux",
             Thrown([&] { host_->GetGuestOSFamilyByName("linux", 9); }));

   // The family list keeps both windows entries and the family without guests, in table order.
   std::vector<std::string> all;
   for (const cui::GuestOSFamilyInfo &f : host_->GetGuestOSFamilies(9)) {
      all.push_back(text(f));
   }
   EXPECT_EQ((std::vector<std::string>{"windows|Windows|winxp", "linux|Linux|ubuntu",
                                       "windows|Windows again|", "other|Other|"}),
             all);
}


class GuestTableServicesTest : public CuiModelTest {};

TEST_F(GuestTableServicesTest, PublishedTablesByVersion)
{
   const std::pair<int, const char *> versions[] = {{0, "#8"}, {8, "#8"}, {-1, "#7"}, {5, "#7"}};
   for (const auto &v : versions) {
      std::vector<cui::GuestOSInfo> guests = host_->GetGuestOSList(false, v.first);
      // An assertion, because with an empty list the loop below would check nothing.
      ASSERT_FALSE(guests.empty()) << v.first;
      std::string table = hostPath_ + "cfgLimits/gosinfos/" + v.second + "/families/#";
      bool large = false;
      for (const cui::GuestOSInfo &g : guests) {
         ASSERT_EQ(table, g.path.substr(0, table.size())) << v.first << " " << g.path;
         EXPECT_EQ(Read(g.path + "key"), g.key) << g.path;
         // The size is compared as text with the node itself, so a lost digit shows whatever the
         // size is.
         EXPECT_EQ(Read(g.path + "defaultDiskSize"), std::to_string(g.defaultDiskSize))
            << g.path;
         EXPECT_EQ(0, g.memMaxMb) << g.path;
         large = large || g.defaultDiskSize > INT_MAX;
      }
      /* The sizes are byte counts past what an int holds. */
      EXPECT_TRUE(large) << v.first;

      std::string family = host_->GetDefaultGuestOSFamily(v.first);
      cui::GuestOSFamilyInfo info = host_->GetGuestOSFamily(family, v.first);
      EXPECT_EQ(family, info.key);
      // The family's default guest must exist in the same table: GetGuestOSInfo throws when it
      // finds none, and that fails the test.
      EXPECT_EQ(info.defaultGuest, host_->GetGuestOSInfo(info.defaultGuest, v.first).key);
   }
}

/* Every field of a record, as text. */
std::string
Fields(const cui::GuestOSInfo &g)
{
   std::string s = g.path + "|" + g.key + "|" + g.name + "|" + g.familyKey;
   for (bool b : {g.supported, g.defaultScsiDisk, g.defaultLsiAdapter, g.defaultUsb,
                  g.defaultAudio, g.is64Bit, g.memWarning}) {
      s += b ? "|1" : "|0";
   }
   // The casts give the braced list a single element type, which the loop needs because the
   // members differ in width.
   for (long long n : {(long long)g.defaultDiskSize, (long long)g.defaultColorDepth,
                       (long long)g.memMinMb, (long long)g.memMaxMb, (long long)g.memDefaultMb,
                       (long long)g.memMinHostMb}) {
      s += "|" + std::to_string(n);
   }
   return s;
}

/* The record of the guest element at path (absolute) in family, each
 * field a plain proxy read. */
cui::GuestOSInfo
PlainRecord(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &family,
            const std::string &path)
{
   cui::GuestOSInfo g;
   g.path = path;
   g.key = static_cast<std::string>(ctx[path + "key/"]);
   g.name = static_cast<std::string>(ctx[path + "name/"]);
   // The family key comes from the family element, not from the guest's own family node, which may
   // say something else.
   g.familyKey = static_cast<std::string>(ctx[family + "key/"]);
   g.supported = ctx[path + "supported/"];
   g.defaultScsiDisk = ctx[path + "defaultScsiDisk/"];
   g.defaultLsiAdapter = ctx[path + "defaultLsiAdapter/"];
   g.defaultUsb = ctx[path + "defaultUsb/"];
   g.defaultAudio = ctx[path + "defaultAudio/"];
   g.is64Bit = ctx[path + "is64Bit/"];
   // Read as int64, because published sizes go past what an int holds.
   g.defaultDiskSize = static_cast<int64>(ctx[path + "defaultDiskSize/"]);
   g.defaultColorDepth = ctx[path + "defaultColorDepth/"];
   g.memMinMb = ctx[path + "memory/minMb/"];
   g.memMaxMb = ctx[path + "memory/maxMb/"];
   g.memDefaultMb = ctx[path + "memory/defaultMb/"];
   g.memMinHostMb = ctx[path + "memory/minHostMb/"];
   g.memWarning = ctx[path + "memory/warning/"];
   return g;
}

/* A record read from its guest's node holds what plain reads of each
 * node give, on every published table, and leaves the reading
 * context's current path as it was. */
TEST_F(GuestTableServicesTest, RecordsMatchPlainReads)
{
   vmdb::RefPtr<vmdb::Context> ctx = cui::NewContext();
   // The context stands on the host, so the iterators below return paths relative to it. The plain
   // reads go through the root context and therefore need hostPath_ in front.
   ASSERT_EQ(0, ctx->SetCurrentPath(hostPath_));
   for (int version : {7, 8}) {
      const std::string families = cui::Host::GetGuestOSInfoPath(version) + "families/#/";
      size_t guests = 0;
      for (vmdb::ChildIterator f = ctx[families].Iterate(); f.IsValid(); f.Next()) {
         for (vmdb::ChildIterator g = ctx[f.GetPath() + "guests/#/"].Iterate(); g.IsValid();
              g.Next()) {
            cui::GuestOSInfo record(ctx, hostPath_, f.GetPath(), g.GetPath());
            // Checked after each record, because both iterations and the relative paths they
            // return rely on the current path staying on the host.
            EXPECT_EQ(hostPath_, ctx->GetCurrentPath());
            EXPECT_EQ(Fields(PlainRecord(models_->root, hostPath_ + f.GetPath(),
                                         hostPath_ + g.GetPath())),
                      Fields(record));
            guests++;
         }
      }
      // Without a lower bound the test would pass when the loops visit no guest.
      EXPECT_GT(guests, 10u) << version;
   }
}

TEST_F(GuestTableServicesTest, LookupsOnThePublishedTree)
{
   std::string vmx = Read("setup/vmxFilePath/release");
   std::string helper = host_->GetRemoteMKSPath();
   EXPECT_EQ(cui::GetDirName(vmx) + "/halvex-remotemks", helper);
   // The first check ties the helper to the folder of the published program path, this one to the
   // build's own bin folder. Together they also pin where that program is.
   EXPECT_EQ(std::string(TW_BUILD_DIR "/bin/halvex-remotemks"), helper);
   EXPECT_EQ(0, access(vmx.c_str(), X_OK)) << vmx;
   EXPECT_EQ(0, access(helper.c_str(), X_OK)) << helper;

   EXPECT_EQ(atoi(Read("info/logCpuNum").c_str()) > 1, host_->HasMultipleCPUs());
}

} // namespace
