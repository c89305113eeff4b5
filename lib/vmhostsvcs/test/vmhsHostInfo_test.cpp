/* vmhsHostInfo_test.cpp --
 *    Host information and the virtual-network state published at start-up
 *    from fixture files and stand-ins for uname, the resolver, the CPU
 *    identification and physical memory; the adapter count kept current.
 */
#include <string.h>

#include <map>
#include <vector>

#include <unistd.h>

#include "smbiosInt.h"
#include "uuid.h"
#include "vmhsHostInfo.h"
#include "vmhsTestUtil.h"

namespace {

const char *fakeRelease = "2.6.9-22.ELsmp";
const char *fakeNode = "hostling";
const char *fakeOfficial = NULL;   /* NULL: the lookup fails */
bool cpuIdentified = true;

// Fills only the two fields the tests check, and leaves the rest as empty strings.
int
FakeUname(struct utsname *name)
{
   memset(name, 0, sizeof *name);
   snprintf(name->nodename, sizeof name->nodename, "%s", fakeNode);
   snprintf(name->release, sizeof name->release, "%s", fakeRelease);
   return 0;
}


// Answers only for the fake node name, so looking up any other name fails just as it does while
// fakeOfficial is NULL.
const char *
FakeResolve(const char *node)
{
   return strcmp(node, fakeNode) == 0 ? fakeOfficial : NULL;
}


// One package with two cores and four logical processors: three different numbers, so mixed-up
// counts would show in the test.
Bool
FakeCpuCounts(HostinfoCpuCounts *c)
{
   memset(c, 0, sizeof *c);
   c->vendor = HOSTINFO_CPU_VENDOR_AMD;
   c->family = 15;
   c->model = 4;
   c->stepping = 1;
   // Published in decimal, as 395049983.
   c->features1 = 0x178bfbff;
   c->features2 = 0x1;
   c->physicalCPUs = 1;
   c->cores = 2;
   c->logicalCPUs = 4;
   // The structure is filled in even on failure, so a caller that ignored the result would publish
   // these numbers and not the -1 that MissingSourcesOnlyWarn expects.
   return cpuIdentified ? TRUE : FALSE;
}


/* Physical memory with an entry point and one system structure. */
std::map<uint64, std::vector<uint8>> physical;

// Stands in for reading physical memory. The range asked for has to lie wholly inside one region
// of the map; a read that runs past a region's end or touches an unknown address fails and leaves
// the buffer alone.
Bool
FakePhysical(void *buffer, uint64 address, size_t length)
{
   for (const auto &r : physical) {
      if (address >= r.first && address + length <= r.first + r.second.size()) {
         memcpy(buffer, r.second.data() + (address - r.first), length);
         return TRUE;
      }
   }
   return FALSE;
}


void
FillPhysical()
{
   const uint8 table[] = {0x01, 0x08, 0x01, 0x00, 0x01, 0x02, 0x00, 0x00,
                          'H', 'a', 'l', 'v', 'e', 'x', 0x00,
                          'B', 'o', 'x', 0x00, 0x00};
   std::vector<uint8> fseg(SMBIOS_FSEG_LENGTH, 0);
   // The entry point is placed inside the segment and not at its start, so the code has to search
   // for it. The buffer was zeroed, which also leaves both checksum bytes at 0 while they are
   // being computed.
   uint8 *e = fseg.data() + 0x100;
   uint8 sum = 0;

   memcpy(e, "_SM_", 4);
   e[5] = 0x1f;
   memcpy(e + 16, "_DMI_", 5);
   e[22] = sizeof table;
   e[24] = 0x00;
   e[25] = 0x10;
   e[26] = 0x0e;   /* 0xe1000 */
   // The inner checksum covers bytes 16 to 30 and makes them add up to 0 modulo 256. It must be
   // stored before the outer sum is taken, because that sum runs over bytes 0 to 30 and includes
   // it.
   for (int i = 16; i < 31; i++) {
      sum = (uint8)(sum + e[i]);
   }
   e[21] = (uint8)-sum;
   sum = 0;
   for (int i = 0; i < 31; i++) {
      sum = (uint8)(sum + e[i]);
   }
   e[4] = (uint8)-sum;
   physical.clear();
   physical[SMBIOS_FSEG_ADDRESS] = fseg;
   // The key has to equal the address written into bytes 24 to 26, lowest byte first: 00, 10, 0e
   // gives 0xe1000.
   physical[0xe1000] = std::vector<uint8>(table, table + sizeof table);
}


class VmhsHostInfoTest : public VmhsTest {
protected:
   void SetUp() override {
      VmhsTest::SetUp();
      meminfo_ = fix_ / "meminfo";
      cpuinfo_ = fix_ / "cpuinfo";
      netdev_ = fix_ / "netdev";
      // Sizes are cut down to whole MiB: 2060268 / 1024 is 2011.98 and gives 2011, and 523264 /
      // 1024 is exactly 511. The lower-case "memfree" checks that the key is matched without
      // regard to case.
      WriteFile(meminfo_, "MemTotal:      2060268 kB\n"
                          "memfree:        523264 kB\n"
                          "Buffers:        100000 kB\n");
      // Clock rates are rounded, so 1999.6 gives 2000 and 1999.4 gives 1999. The blanks around the
      // first model name must be trimmed.
      WriteFile(cpuinfo_, "processor\t: 0\n"
                          "model name\t:   Halvex Fast CPU 3000+  \n"
                          "cpu MHz\t\t: 1999.6\n"
                          "processor\t: 1\n"
                          "model name\t: Other\n"
                          "cpu MHz\t\t: 1999.4\n");
      // The two heading lines and the loopback device must not be counted, which leaves three
      // adapters.
      WriteFile(netdev_,
                "Inter-|   Receive\n"
                " face |bytes    packets\n"
                "    lo: 1 2 3\n"
                "  eth0: 1 2 3\n"
                "  eth1: 1 2 3\n"
                " veth0: 1 2 3\n");
      // The sources have to be replaced before a test calls Start, since start-up reads them while
      // it publishes.
      VmhsHostInfoSetMeminfoPath(meminfo_.c_str());
      VmhsHostInfoSetCpuinfoPath(cpuinfo_.c_str());
      VmhsHostDevSetNetDevPath(netdev_.c_str());
      VmhsHostInfoSetUname(FakeUname);
      VmhsHostInfoSetResolver(FakeResolve);
      VmhsHostInfoSetCpuCounts(FakeCpuCounts);
      fakeOfficial = NULL;
      cpuIdentified = true;
      FillPhysical();
      SMBIOS_SetReader(FakePhysical);
   }
   void TearDown() override {
      VmhsTest::TearDown();
      VmhsHostInfoSetMeminfoPath(NULL);
      VmhsHostInfoSetCpuinfoPath(NULL);
      VmhsHostDevSetNetDevPath(NULL);
      VmhsHostInfoSetUname(NULL);
      VmhsHostInfoSetResolver(NULL);
      VmhsHostInfoSetCpuCounts(NULL);
      SMBIOS_SetReader(NULL);
      SMBIOS_SetMemPath(NULL);
   }
   /* The values of field over the elements of array, in element order. */
   std::vector<std::string> Elements(const std::string &array,
                                     const std::string &field) {
      std::vector<std::string> out;
      char elem[VMDB_PATH_BUF_SIZE];
      // Used only to learn whether the array has any child at all. If it has none, the result is
      // an empty vector; otherwise the walk starts over from the bare "#" to get the elements in
      // order.
      int ret = Vmdb_GetFirstChild(ctx_, array.c_str(), elem);
      std::string cur = elem;
      if (ret == 0) {
         cur = array + "#";
         ret = Vmdb_GetNextSibling(ctx_, cur.c_str(), elem);
      }
      while (ret == 0) {
         std::string abs = elem[0] == '/' ? elem : std::string(elem);
         if (abs[abs.size() - 1] != '/') {
            abs += '/';
         }
         out.push_back(Get(abs + field));
         // The slash was added to reach the field and is taken off again, since the path now
         // serves as the cursor for the next step.
         abs.pop_back();
         ret = Vmdb_GetNextSibling(ctx_, abs.c_str(), elem);
      }
      return out;
   }

   VmdbTempDir fix_;
   std::string meminfo_, cpuinfo_, netdev_;
};

} // namespace


TEST_F(VmhsHostInfoTest, PublishesTheHostFromItsSources)
{
   ASSERT_EQ(0, Start());
   std::string info = HostPath() + "info/";
   // The expected value comes from the function itself and not from a fixed text. The string is
   // owned by the test and freed once the comparisons are done.
   char *uuid = UUID_GetHostUUID();

   // The release 2.6.9-22.ELsmp is split into 2, 6 and 9, and the rest, with its dash, becomes the
   // service pack. The host name is the bare node name here, as the lookup fails.
   const struct {
      std::string path, value;
   } values[] = {
      {"hostname", "hostling"},
      {"system/vendor", "Halvex"},
      {"system/model", "Box"},
      {"system/uuid", uuid},
      {"os/type", "linux"},
      {"os/name", "Linux"},
      {"os/version/string", "2.6.9-22.ELsmp"},
      {"os/version/major", "2"},
      {"os/version/minor", "6"},
      {"os/version/build", "9"},
      {"os/servicePack", "-22.ELsmp"},
      {"memory/sizeMb", "2011"},
      {"memory/sizeAvailMb", "511"},
      {"nic/nicHardwareCount", "3"},
      {"cpuNum", "2"},
      {"logCpuNum", "4"},
      {"physCpuNum", "1"},
      {"cpu/#00000000/id", "0"},
      {"cpu/#00000000/mhz", "2000"},
      {"cpu/#00000000/desc", "Halvex Fast CPU 3000+"},
      {"cpu/#00000000/family", "15"},
      {"cpu/#00000000/model", "4"},
      {"cpu/#00000000/stepping", "1"},
      {"cpu/#00000000/features", "395049983"},
      {"cpu/#00000000/extfeatures", "1"},
      {"cpu/#00000000/vendor", "amd"},
      {"cpu/#00000001/id", "1"},
      {"cpu/#00000001/mhz", "1999"},
      {"cpu/#00000001/desc", "Other"},
   };
   for (const auto &v : values) {
      EXPECT_EQ(v.value, Get(info + v.path)) << v.path;
   }
   free(uuid);
   // A nonzero result means that the value is not set: the elements follow the two cores, not the
   // four logical processors.
   int isUnset = Vmdb_IsUnset(ctx_, (info + "cpu/#00000002/id").c_str());
   EXPECT_NE(0, isUnset) << "only two cores";
}


TEST_F(VmhsHostInfoTest, VirtualNetworksAndAdapters)
{
   ASSERT_EQ(0, Start());
   std::string k = HostPath() + "ketlanState/val/";

   EXPECT_EQ(std::vector<std::string>({"0", "1", "2", "3", "4", "5", "6", "7",
                                       "8", "9"}),
             Elements(k + "ketlan/", "vnet"));
   std::vector<std::string> names = Elements(k + "ketlan/", "name");
   ASSERT_EQ(10u, names.size());
   EXPECT_EQ("/dev/ketlan0", names[0]);
   EXPECT_EQ("/dev/ketlan9", names[9]);
   std::vector<std::string> adapter = Elements(k + "ketlan/", "adapter/present");
   std::vector<std::string> nat = Elements(k + "ketlan/", "nat/present");
   std::vector<std::string> present = Elements(k + "ketlan/", "present");
   // Among the ten networks only number 1 has a host adapter and only number 8 has NAT, but all
   // ten are marked present.
   for (int i = 0; i < 10; i++) {
      EXPECT_EQ(i == 1 ? "1" : "0", adapter[i]) << i;
      EXPECT_EQ(i == 8 ? "1" : "0", nat[i]) << i;
      EXPECT_EQ("1", present[i]) << i;
   }
   EXPECT_EQ("start", Get(k + "services/nat"));
   EXPECT_EQ(std::vector<std::string>({"eth0", "eth1", "eth0"}),
             Elements(k + "nic/", "name"));
   EXPECT_EQ(std::vector<std::string>({"physical", "physical", "physical"}),
             Elements(k + "nic/", "type"));

   /* Another client adds an adapter: the count follows. */
   char elem[VMDB_PATH_BUF_SIZE];
   // Reserves a new element in the adapter list and returns its path in elem. Writing through ctx_
   // makes the change come from outside the services.
   ASSERT_LE(0, Vmdb_NewArrayIndex(ctx_, (k + "nic/#").c_str(), elem));
   std::string e = elem;
   if (e[e.size() - 1] != '/') {
      e += '/';
   }
   ASSERT_LE(0, Vmdb_Set(ctx_, (e + "name").c_str(), "eth7"));
   ASSERT_LE(0, Vmdb_Set(ctx_, (e + "type").c_str(), "physical"));
   // The count is brought up to date from the main loop, so the loop has to be turned by hand.
   // Each round runs what is pending without blocking and then sleeps for 10 ms; 3000 rounds give
   // it about 30 seconds before the check below fails.
   for (int i = 0; i < 3000 && Get(HostPath() + "info/nic/nicHardwareCount") != "4";
        i++) {
      g_main_context_iteration(NULL, FALSE);
      usleep(10000);
   }
   EXPECT_EQ("4", Get(HostPath() + "info/nic/nicHardwareCount"));
}


TEST_F(VmhsHostInfoTest, MissingSourcesOnlyWarn)
{
   unlink(netdev_.c_str());
   unlink(meminfo_.c_str());
   cpuIdentified = false;
   fakeOfficial = NULL;
   // Without a reader the memory is read from the path set next, and that file is never created,
   // so opening it fails.
   SMBIOS_SetReader(NULL);
   std::string noMem = fix_ / "no-mem";
   SMBIOS_SetMemPath(noMem.c_str());

   VmdbLogMark mark;
   // Start still succeeds with all sources gone. Each one leaves a warning, and its values are
   // published as 0, or as -1 for the logical processors.
   ASSERT_EQ(0, Start());
   std::string info = HostPath() + "info/";
   EXPECT_TRUE(mark.Has("Could not open " + netdev_ + "\n"));
   EXPECT_TRUE(mark.Has("Could not open meminfo file " + meminfo_ + "\n"));
   EXPECT_TRUE(mark.Has("Could not open a memory info file.\n"));
   EXPECT_TRUE(mark.Has("Failed to get information about CPUs.\n"));
   EXPECT_TRUE(mark.Has("SMBIOS: can't open /dev/mem\n"));
   EXPECT_TRUE(mark.Has("VmhsHostInfoPopulateSystem:  Could not get "
                        "information from smbios to populate VMDB.\n"));
   EXPECT_EQ("0", Get(info + "nic/nicHardwareCount"));
   EXPECT_EQ("0", Get(info + "memory/sizeMb"));
   EXPECT_EQ("-1", Get(info + "logCpuNum"));
   EXPECT_EQ("hostling", Get(info + "hostname"));
   /* The ketlan devices are there without any device node. */
   EXPECT_EQ("/dev/ketlan3",
             Elements(HostPath() + "ketlanState/val/ketlan/", "name")[3]);
}


TEST_F(VmhsHostInfoTest, OfficialHostNameWhenTheLookupWorks)
{
   fakeOfficial = "hostling.example.test";
   ASSERT_EQ(0, Start());
   EXPECT_EQ("hostling.example.test", Get(HostPath() + "info/hostname"));
}


// Calls the function directly, without a database or running services, and so uses no fixture.
TEST(VmhsHostInfoMemory, PlainFunctionReadsMiB)
{
   VmdbTempDir dir;
   std::string path = dir / "meminfo";
   FILE *f = fopen(path.c_str(), "w");
   ASSERT_NE(nullptr, f);
   // The free size comes first here, so the function must not depend on the order of the lines.
   fputs("MemFree: 2048 kB\nMemTotal: 4096 kB\n", f);
   fclose(f);
   VmhsHostInfoSetMeminfoPath(path.c_str());
   // Start values that match neither result, so an output left unwritten would be noticed.
   uint32 size = 9, avail = 9;
   EXPECT_TRUE(VmhsHostInfo_GetMemoryMb(&size, &avail));
   EXPECT_EQ(4u, size);
   EXPECT_EQ(2u, avail);
   std::string none = dir / "none";
   VmhsHostInfoSetMeminfoPath(none.c_str());
   EXPECT_FALSE(VmhsHostInfo_GetMemoryMb(&size, &avail));
   // On failure the size is set to 0; the 4 from the first call must not remain.
   EXPECT_EQ(0u, size);
   // The path is kept outside the test, so it is reset before dir goes away with the files in it.
   VmhsHostInfoSetMeminfoPath(NULL);
}
