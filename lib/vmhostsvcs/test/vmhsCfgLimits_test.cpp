/* The configuration limits under cfgLimits/ of the host path: published
 * by the start of the host services from the host's memory, and again by
 * hand for other memory sizes and product types. */
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "vmhsHostInfo.h"
#include "vmhsUtil.h"
#include "vmhsUtilTestUtil.h"

#ifndef VMHS_GOLDEN_DIR
#error "VMHS_GOLDEN_DIR must name the test's golden directory"
#endif

namespace {

// SetUp starts the services on a made-up host of 1024 MB, which publishes the limits once. Tests
// then read that result or call Publish to have the limits worked out again. The helpers pass
// element paths around that end in a slash, so a field name can be appended directly.
class VmhsCfgLimitsTest : public VmhsVmTest {
protected:
   void SetUp() override {
      VmhsVmTest::SetUp();
      meminfo_ = fix_ / "meminfo";
      WriteFile(meminfo_, "MemTotal:      1048576 kB\nMemFree:  1024 kB\n");
      // The path must be set before Start(), because start-up reads the memory size from this
      // file: 1048576 kB / 1024 = 1024 MB.
      VmhsHostInfoSetMeminfoPath(meminfo_.c_str());
      ASSERT_EQ(0, Start());
      host_ = HostPath();
      limits_ = host_ + "cfgLimits/";
   }
   void TearDown() override {
      // The services go down first, so the override of the memory file lasts as long as they run.
      VmhsVmTest::TearDown();
      VmhsHostInfoSetMeminfoPath(NULL);
   }
   /* Publishes again for a host of sizeMb, as start-up would. */
   void Publish(int32 sizeMb) {
      ASSERT_EQ(0, Vmdb_SetInt(ctx_, (host_ + "info/memory/sizeMb").c_str(),
                               sizeMb));
      // The publisher takes no path argument and works below the context's current path, so that
      // has to be the host path. It must still be the host path afterwards; only then is it put
      // back to "/".
      ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx_, host_.c_str()));
      ASSERT_EQ(0, VMHSCfgLimits_Publish(ctx_));
      char cur[VMDB_PATH_BUF_SIZE];
      ASSERT_EQ(0, Vmdb_GetCurrentPath(ctx_, cur));
      EXPECT_EQ(host_, cur) << "the current path is restored";
      ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx_, "/"));
   }
   std::vector<std::string> Elements(const std::string &array) {
      return VmhsTestElements(ctx_, array);
   }
   /* The guests of a set: key -> element, and the keys in order. */
   std::vector<std::string> SetGuests(int hw) {
      // The result holds element paths, not keys, in family order and then guest order. The
      // comparisons by index further down depend on this order.
      std::vector<std::string> out;
      for (const std::string &fam : Elements(
              limits_ + "gosinfos/#" + std::to_string(hw) + "/families/")) {
         for (const std::string &g : Elements(fam + "guests/")) {
            out.push_back(g);
         }
      }
      return out;
   }
   std::string Memory(const std::string &guest) {
      // The order is minHostMb, minMb, defaultMb, warning, so "64 512 512 0" means a default of
      // 512 MB and no warning.
      std::string m = guest + "memory/";
      return Get(m + "minHostMb") + " " + Get(m + "minMb") + " " +
             Get(m + "defaultMb") + " " + Get(m + "warning");
   }
   /* The element of a set's guest by its table key. */
   std::string SetGuest(int hw, const std::string &key) {
      // Published keys are in lower case while callers may use the table's spelling, so the wanted
      // key is lowered first: "winNT" finds "winnt".
      for (const std::string &g : SetGuests(hw)) {
         if (Get(g + "key") == Lower(key)) {
            return g;
         }
      }
      // This failure does not stop the test; the caller goes on with an empty path.
      ADD_FAILURE() << "no guest " << key << " in " << hw;
      return "";
   }
   /* The first n defaults of a guest as "SDLUA6" letters, "-" for
    * FALSE. */
   std::string Flags(const std::string &g, int n = 6) {
      // The order here must match the letters "SDLUA6" below, since both are indexed by the same
      // i. A guest with only supported, USB and audio set gives "S--UA-". With n = 4 the last two
      // are left out, as the flat list's comparison needs.
      static const char *names[] = {"supported", "defaultScsiDisk",
                                    "defaultLsiAdapter", "defaultUsb",
                                    "defaultAudio", "is64Bit"};
      std::string f;
      for (int i = 0; i < n; i++) {
         f += Get(g + names[i]) == "1" ? "SDLUA6"[i] : '-';
      }
      return f;
   }
   static std::string Lower(std::string s) {
      for (char &c : s) {
         // The cast is needed because tolower is undefined for negative values other than EOF, and
         // char may be signed.
         c = (char)tolower((unsigned char)c);
      }
      return s;
   }

   VmdbTempDir fix_;
   std::string meminfo_, host_, limits_;
};


// The expected maximum is the larger of two figures: three quarters of the host memory, and the
// smaller of host memory less 128 MB and 90 percent of it. For 1024 MB that is max(768, min(896,
// 921)) = 896. The default equals the maximum in each row.
TEST_F(VmhsCfgLimitsTest, MemoryLimitsFollowTheHostMemory)
{
   /* Start-up published for the 1024 MB of the memory file. */
   EXPECT_EQ("896", Get(limits_ + "allVMMemoryLimit/maxMb"));
   EXPECT_EQ("896", Get(limits_ + "allVMMemoryLimit/defaultMb"));
   EXPECT_EQ("4096", Get(limits_ + "allVMMemoryLimit/hostLimitMb"));
   EXPECT_EQ("16", Get(limits_ + "allVMMemoryLimit/minMb"));
   EXPECT_EQ("3600", Get(limits_ + "perVMMemoryLimit/vmLimitMb"));
   EXPECT_EQ("4", Get(limits_ + "dev/scsiDev/maxCtlr"));

   const struct {
      int32 host;
      const char *want;
   } rows[] = {
      {4096, "3686"},   /* min(3968, 3686) beats 3072 */
      {128, "96"},      /* 96 beats min(0, 115) */
      {1024, "896"},    /* min(896, 921) beats 768 */
      {130, "97"},      /* 97.5 truncates */
      {0, "0"},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.host);
      Publish(r.host);
      EXPECT_EQ(r.want, Get(limits_ + "allVMMemoryLimit/maxMb"));
      EXPECT_EQ(r.want, Get(limits_ + "allVMMemoryLimit/defaultMb"));
   }
}


TEST_F(VmhsCfgLimitsTest, ServerProductTypesGetMoreDevices)
{
   /* Host setup's own product type counts. */
   EXPECT_EQ("16", Get(limits_ + "dev/scsiDev/maxPerCtlr"));
   EXPECT_EQ("4", Get(limits_ + "dev/nic/max"));
   const struct {
      std::string type;
      const char *perCtlr, *nics;
   } rows[] = {
      {"qadmi-server", "16", "4"},
      {"ulvest-server", "16", "4"},
      {"brovane-desktop", "7", "3"},
      {"Brovane", "7", "3"},
      {std::string(60, 'b'), "7", "3"},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.type);
      // Without this reset the 16 and 4 of an earlier publish would still be there, and a server
      // row would pass even if nothing had been written.
      Set(limits_ + "dev/scsiDev/maxPerCtlr", "7");
      Set(limits_ + "dev/nic/max", "3");
      Set(host_ + "setup/product/type", r.type);
      Publish(1024);
      EXPECT_EQ(r.perCtlr, Get(limits_ + "dev/scsiDev/maxPerCtlr"));
      EXPECT_EQ(r.nics, Get(limits_ + "dev/nic/max"));
      // The controller count does not depend on the product type; only the devices per controller
      // and the network adapters do.
      EXPECT_EQ("4", Get(limits_ + "dev/scsiDev/maxCtlr"));
   }
}


TEST_F(VmhsCfgLimitsTest, GuestListNumbersAcrossFamilies)
{
   std::vector<std::string> list = Elements(limits_ + "guest/");
   // Element names are four hexadecimal digits, counted on through all families: the 58 guests run
   // from #0000 to #0039, as 0x39 is 57.
   ASSERT_EQ(58u, list.size());
   EXPECT_EQ(limits_ + "guest/#0000/", list[0]);
   EXPECT_EQ(limits_ + "guest/#0039/", list[57]);
   /* The 19 Windows guests come first; Linux goes on at 0x13. */
   const std::string redhat = limits_ + "guest/#0013/";
   EXPECT_EQ("linux", Get(redhat + "family"));
   EXPECT_EQ("redhat", Get(redhat + "key"));
   // 0x12 is 18, the last of the 19 Windows guests.
   EXPECT_EQ("windows", Get(limits_ + "guest/#0012/family"));
   const std::string xp64 = limits_ + "guest/#000a/";
   EXPECT_EQ("winxppro-64", Get(xp64 + "key"));
   EXPECT_EQ("Windows XP Professional x64 Edition", Get(xp64 + "name"));
   // The size is in bytes: 8192 MB * 1048576 = 8589934592.
   EXPECT_EQ("8589934592", Get(xp64 + "defaultDiskSize"));
   EXPECT_EQ("1 1 1 1", Get(xp64 + "supported") + " " +
                           Get(xp64 + "defaultScsiDisk") + " " +
                           Get(xp64 + "defaultLsiAdapter") + " " +
                           Get(xp64 + "defaultUsb"));

   /* The sets: version 8 first-named, families from 0, guests per
    * family from 0. */
   const std::string v8 = limits_ + "gosinfos/#8/";
   EXPECT_EQ("windows", Get(v8 + "defaultFamily"));
   EXPECT_EQ("win2000pro", Get(v8 + "families/#0/defaultGuest"));
   EXPECT_EQ("Novell NetWare", Get(v8 + "families/#2/name"));
   EXPECT_EQ("netware5", Get(v8 + "families/#2/defaultGuest"));
   EXPECT_EQ("netware4", Get(v8 + "families/#2/guests/#0000/key"));
   EXPECT_EQ(58u, SetGuests(8).size());
   // The older set lacks 20 of the 58 guests, which leaves 38.
   EXPECT_EQ(38u, SetGuests(7).size());
}


TEST_F(VmhsCfgLimitsTest, OnlyOlderSetsCarryTheRawKey)
{
   for (int hw : {8, 7}) {
      for (const std::string &g : SetGuests(hw)) {
         SCOPED_TRACE(g);
         std::string raw = Get(g + "rawKey");
         if (hw == 8) {
            EXPECT_EQ("", raw);
         } else {
            // The empty case is ruled out first; then the raw key may differ from the key in
            // letter case only.
            EXPECT_NE("", raw);
            EXPECT_EQ(Get(g + "key"), Lower(raw));
         }
      }
   }
   EXPECT_EQ("winNetBusiness", Get(SetGuest(7, "winNetBusiness") + "rawKey"));
}


/* The newer set and the flat list against the reference table of
 * guests: family|key|name|flags|disk MB|colour depth|VCPUs. */
TEST_F(VmhsCfgLimitsTest, NewerSetMatchesTheReference)
{
   std::ifstream in(std::string(VMHS_GOLDEN_DIR) + "/guests.txt");
   // The test stops here if the reference cannot be read, instead of comparing against nothing.
   ASSERT_TRUE(in.good());
   std::vector<std::string> want;
   for (std::string line; std::getline(in, line);) {
      want.push_back(line);
   }
   std::vector<std::string> inSet, flat;
   // The set holds disk sizes in bytes and the reference in MB, hence the shift by 20: 8589934592
   // becomes 8192.
   for (const std::string &g : SetGuests(8)) {
      inSet.push_back(Get(g + "family") + "|" + Get(g + "key") + "|" +
                      Get(g + "name") + "|" + Flags(g) + "|" +
                      std::to_string(std::stoll(Get(g + "defaultDiskSize")) >>
                                     20) +
                      "|" + Get(g + "defaultColorDepth") + "|" +
                      Get(g + "maxVcpuNum"));
   }
   // The flat list is compared on the first four flags only, and its disk size is left in bytes.
   for (const std::string &g : Elements(limits_ + "guest/")) {
      flat.push_back(Get(g + "family") + "|" + Get(g + "key") + "|" +
                     Get(g + "name") + "|" + Flags(g, 4) + "|" +
                     Get(g + "defaultDiskSize") + "|" +
                     Get(g + "defaultColorDepth") + "|" + Get(g + "maxVcpuNum"));
   }
   // The loop below uses one index for all three lists, so their lengths must agree first.
   ASSERT_EQ(want.size(), inSet.size());
   ASSERT_EQ(want.size(), flat.size());
   for (size_t i = 0; i < want.size(); i++) {
      std::vector<std::string> f;
      std::stringstream ss(want[i]);
      for (std::string x; std::getline(ss, x, '|');) {
         f.push_back(x);
      }
      // The reference keeps the mixed-case spelling of the key, while the published key is in
      // lower case.
      const std::string key = Lower(f[1]);
      EXPECT_EQ(f[0] + "|" + key + "|" + f[2] + "|" + f[3] + "|" + f[4] + "|" +
                   f[5] + "|" + f[6],
                inSet[i]);
      // The reference line is turned into the flat form: the flags are cut to four and the MB
      // figure is shifted back to bytes, so 8192 becomes 8589934592.
      EXPECT_EQ(f[0] + "|" + key + "|" + f[2] + "|" + f[3].substr(0, 4) + "|" +
                   std::to_string(std::stoll(f[4]) << 20) + "|" + f[5] + "|" +
                   f[6],
                flat[i]);
   }
}


/* The older set is the newer one without 20 guests, with half the disk,
 * one other name and some defaults turned off. */
TEST_F(VmhsCfgLimitsTest, OlderSetDiffersFromTheNewerAsDocumented)
{
   // These are matched against published keys and so must be in lower case.
   const std::set<std::string> lacking = {
      "winxppro-64", "winnetstandard-64", "winnetenterprise-64",
      "longhorn-64", "rhel3-64", "rhel4", "rhel4-64", "suse-64", "sles-64",
      "nld9", "sjds", "ubuntu", "ubuntu-64", "other24xlinux-64",
      "other26xlinux-64", "otherlinux-64", "solaris10-64", "freebsd-64",
      "darwin", "other-64"};
   // Only guests whose flags differ from the newer set are listed; the rest must have the same
   // flags in both.
   const std::map<std::string, std::string> flags7 = {
      {"winnetweb", "S--UA-"}, {"winnetstandard", "S--UA-"},
      {"winnetenterprise", "S--UA-"}, {"winnetbusiness", "S--UA-"},
      {"suse", "SD-UA-"}, {"sles", "SD-UA-"}, {"other26xlinux", "SD-UA-"},
      {"netware4", "----A-"}, {"netware5", "S-L-A-"}, {"netware6", "S-L-A-"},
      {"solaris9", "S---A-"}, {"solaris10", "S---A-"}, {"freebsd", "S--UA-"}};
   std::vector<std::string> v8, v7;
   for (const std::string &g : SetGuests(8)) {
      // Dropping the lacking guests keeps the order of the rest, so v8[i] and v7[i] must be the
      // same guest. A guest out of place shows up as a key mismatch.
      if (!lacking.count(Get(g + "key"))) {
         v8.push_back(g);
      }
   }
   v7 = SetGuests(7);
   ASSERT_EQ(v8.size(), v7.size());
   for (size_t i = 0; i < v7.size(); i++) {
      const std::string &a = v8[i], &b = v7[i];
      const std::string key = Get(a + "key");
      SCOPED_TRACE(key);
      EXPECT_EQ(key, Get(b + "key"));
      EXPECT_EQ(Get(a + "family"), Get(b + "family"));
      // This is the one guest with another name in the older set; its name is checked after the
      // loop.
      if (key != "winnetbusiness") {
         EXPECT_EQ(Get(a + "name"), Get(b + "name"));
      }
      EXPECT_EQ(std::stoll(Get(a + "defaultDiskSize")) / 2,
                std::stoll(Get(b + "defaultDiskSize")));
      // flags7 is const, so it is read with at(), and only after count() has found the key.
      EXPECT_EQ(flags7.count(key) ? flags7.at(key) : Flags(a), Flags(b));
      EXPECT_EQ(Get(a + "defaultColorDepth"), Get(b + "defaultColorDepth"));
      EXPECT_EQ(Get(a + "maxVcpuNum"), Get(b + "maxVcpuNum"));
   }
   EXPECT_EQ("Windows Small Business Server 2003",
             Get(SetGuest(7, "winNetBusiness") + "name"));
}


// The row that counts is the last one in table order whose threshold the host reaches, not the one
// with the highest threshold. This is why the place of a row in the table matters.
TEST_F(VmhsCfgLimitsTest, GuestMemoryEndsOnTheLastRowTheHostReaches)
{
   const struct {
      int32 host;
      int hw;
      const char *key;
      const char *want;   /* minHostMb minMb defaultMb warning */
   } rows[] = {
      {2048, 8, "longhorn", "64 512 512 0"},
      {2048, 7, "longhorn", "64 128 384 0"},
      /* The row at 512 stands before the one at 384. */
      {400, 8, "netware5", "64 512 512 0"},
      {300, 8, "netware5", "64 512 512 1"},
      {300, 7, "netware5", "64 256 256 0"},
      /* Below every threshold: the schema's values. */
      {50, 8, "winNT", "64 0 0 0"},
      {50, 8, "win31", "32 16 16 0"},
      {384, 8, "solaris10", "64 256 160 1"},
      {384, 7, "solaris10", "64 96 160 1"},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(std::to_string(r.host) + " " + r.key);
      // Publishing replaces the guest elements, so the guest is looked up afresh after it.
      Publish(r.host);
      EXPECT_EQ(r.want, Memory(SetGuest(r.hw, r.key)));
   }
   /* The flat list carries the same memory nodes. */
   Publish(2048);
   EXPECT_EQ("64 512 512 0", Memory(limits_ + "guest/#0011/"));
   EXPECT_EQ("longhorn", Get(limits_ + "guest/#0011/key"));
}


TEST_F(VmhsCfgLimitsTest, PublishingAgainReplacesTheLists)
{
   // The strays use numbers beyond the published ones (#0039 is the last flat guest, #4 the last
   // family), so publishing cannot just overwrite them. If the lists were not cleared first, the
   // flat list would count 59.
   Set(limits_ + "guest/#ffff/key", "stray");
   Set(limits_ + "gosinfos/#8/families/#9/key", "stray");
   Set(limits_ + "gosinfos/#8/families/#0/guests/#0100/key", "stray");
   Set(limits_ + "gosinfos/#5/defaultFamily", "kept");
   Publish(1024);
   EXPECT_EQ(58u, Elements(limits_ + "guest/").size());
   EXPECT_EQ(5u, Elements(limits_ + "gosinfos/#8/families/").size());
   EXPECT_EQ(58u, SetGuests(8).size());
   /* Only the sets this build knows are replaced. */
   EXPECT_EQ("kept", Get(limits_ + "gosinfos/#5/defaultFamily"));
}


/* Every guest's memory nodes for hosts at each threshold, against the
 * reference table. */
TEST_F(VmhsCfgLimitsTest, MemoryRecommendationsMatchTheReference)
{
   std::ifstream in(std::string(VMHS_GOLDEN_DIR) + "/guestMemory.txt");
   ASSERT_TRUE(in.good());
   // Lines are grouped by the host size they begin with, so each size is published once. Within a
   // group they keep the order of the file.
   std::map<int32, std::vector<std::string>> want;
   std::string line;
   while (std::getline(in, line)) {
      std::istringstream ls(line);
      int32 host;
      // Only the first number is parsed; the whole line, host size included, is kept for the
      // comparison.
      ls >> host;
      want[host].push_back(line);
   }
   // With an empty table the loop below would not run and the test would pass without checking
   // anything.
   ASSERT_FALSE(want.empty());
   for (const auto &w : want) {
      Publish(w.first);
      std::vector<std::string> got;
      // Version 8 comes before 7 because the vectors are compared in order and the reference lists
      // them so. A line reads host, version, key and the four memory values, such as "2048 8
      // longhorn 64 512 512 0".
      for (int hw : {8, 7}) {
         for (const std::string &g : SetGuests(hw)) {
            got.push_back(std::to_string(w.first) + " " + std::to_string(hw) +
                          " " + Get(g + "key") + " " +
                          Memory(g));
         }
      }
      EXPECT_EQ(w.second, got);
   }
}

} // namespace
