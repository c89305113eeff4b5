/* natSettings_test.cpp --
 *    Settings: address and netmask derivation, MAC texts and files, the pid
 *    file, privileged ports, TCP and UDP settings and the kernel check.
 *    Error exits are covered across real processes in ostrel_test.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "nat.h"
#include "natConfig.h"
#include "natTestUtil.h"

using nattest::FileExists;
using nattest::ReadFile;
using nattest::TempDir;
using nattest::WriteFile;

namespace {

// Takes the address in network byte order, as the settings hold it. inet_ntoa returns a static
// buffer, so the text is copied into a string before another call can overwrite it.
std::string
Dotted(uint32 addr)
{
   struct in_addr a;

   a.s_addr = addr;
   return inet_ntoa(a);
}


// Points the settings at files in a temporary directory. The settings are globals, so SetUp resets
// them for each test, and the uname hook is put back afterwards so that a fake kernel does not
// leak into later tests.
class NatSettingsTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      Nat_InitSettings("ostrel");
      path_ = dir_.File("nat.conf");
      // The path strings live on the heap: the old one is freed and the new one must come from
      // strdup.
      free(natConfigPath);
      natConfigPath = strdup(path_.c_str());
      free(natMacFilePath);
      natMacFilePath = strdup(dir_.File("mac").c_str());
      natTimeWaitTimeout = 45;
      natUname = uname;
   }

   void TearDown() override { natUname = uname; }

   void Write(const std::string &text) { WriteFile(path_, text); }

   TempDir dir_;
   std::string path_;
};


TEST_F(NatSettingsTest, AddressesAndDerivedNetwork)
{
   struct {
      const char *config;
      const char *gateway, *mask, *network, *broadcast, *ext;
   } cases[] = {
      { "", "10.254.254.1", "255.255.255.0", "10.254.254.0", "10.254.254.255",
        "0.0.0.0" },
      { "[host]\nip = 192.168.5.1/255.255.255.0\nnetmask = 8\n",
        "192.168.5.1", "255.255.255.0", "192.168.5.0", "192.168.5.255",
        "0.0.0.0" },
      { "[host]\nip = 172.16.3.9\nnetmask = 255.255.240.0\n",
        "172.16.3.9", "255.255.240.0", "172.16.0.0", "172.16.15.255",
        "0.0.0.0" },
      { "[host]\nip = 10.0.0.1/30\nextIP = 198.51.100.7/8\n",
        "10.0.0.1", "255.255.255.252", "10.0.0.0", "10.0.0.3",
        "198.51.100.7" },
      { "[host]\nnetmask = 1\n", "10.254.254.1", "128.0.0.0", "0.0.0.0",
        "127.255.255.255", "0.0.0.0" },
   };
   for (const auto &c : cases) {
      // Without a fresh start, keys missing from one case would keep the values of the case
      // before. This also resets the config path, which is therefore set again.
      Nat_InitSettings("ostrel");
      free(natConfigPath);
      natConfigPath = strdup(path_.c_str());
      Write(c.config);
      NatConfig_LoadAddresses();
      EXPECT_EQ(c.gateway, Dotted(natGatewayAddr)) << c.config;
      EXPECT_EQ(c.mask, Dotted(natNetmask)) << c.config;
      EXPECT_EQ(c.network, Dotted(natNetwork)) << c.config;
      EXPECT_EQ(c.broadcast, Dotted(natBroadcast)) << c.config;
      EXPECT_EQ(c.ext, Dotted(natExtIP)) << c.config;
   }
}


TEST_F(NatSettingsTest, ParseMAC)
{
   // Only six two-digit hex groups joined by colons pass, in either case, with nothing after them.
   // "001a:2B:3c:4D:5e:" has the right length and five colons, but in the wrong places.
   struct { const char *text; bool ok; } cases[] = {
      { "00:1a:2B:3c:4D:5e", true },
      { "00:1a:2B:3c:4D:5", false },
      { "00:1a:2B:3c:4D:5e ", false },
      { "00-1a-2B-3c-4D-5e", false },
      { "0g:1a:2B:3c:4D:5e", false },
      { "001a:2B:3c:4D:5e:", false },
      { "", false },
   };
   for (const auto &c : cases) {
      // Filled with 9 so that a byte the parser fails to write shows up in the comparison.
      uint8 mac[6] = { 9, 9, 9, 9, 9, 9 };
      EXPECT_EQ(c.ok ? 0 : -1, Nat_ParseMAC(c.text, mac)) << c.text;
      if (c.ok) {
         const uint8 want[6] = { 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E };
         EXPECT_EQ(0, memcmp(want, mac, 6));
      }
   }
}


TEST_F(NatSettingsTest, HostMAC)
{
   /* -M given (non-zero) wins and the file is not read. */
   Write("[host]\nhostMAC = garbage\n");
   const uint8 given[6] = { 2, 0, 0, 0, 0, 7 };
   memcpy(natHostMAC, given, 6);
   EXPECT_EQ(0, NatConfig_LoadHostMAC());
   EXPECT_EQ(0, memcmp(given, natHostMAC, 6));

   /* Not given: the default, then the file's value. */
   memset(natHostMAC, 0, 6);
   Write("");
   EXPECT_EQ(0, NatConfig_LoadHostMAC());
   EXPECT_EQ(0, memcmp(natDefaultHostMAC, natHostMAC, 6));

   // All zeros stands for "not given". The address loaded just before would otherwise count as
   // given, and the file would not be read.
   memset(natHostMAC, 0, 6);
   Write("[host]\nhostMAC = 02:4e:57:c0:00:09\n");
   EXPECT_EQ(0, NatConfig_LoadHostMAC());
   EXPECT_EQ(9, natHostMAC[5]);

   memset(natHostMAC, 0, 6);
   Write("[host]\nhostMAC = 02:4e:57:c0:00\n");
   // Five groups only: a malformed value is an error and does not fall back to the default.
   EXPECT_EQ(-1, NatConfig_LoadHostMAC());
}


TEST_F(NatSettingsTest, NatMACChoice)
{
   uint8 mac[6];

   /* [host] MAC counts only inside the primary OUI with byte 4 < 0x40. */
   struct { const char *value; bool taken; } cases[] = {
      { "02:4E:57:3F:01:02", true },
      { "02:4E:57:40:01:02", false },
      { "02:4E:58:00:01:02", false },
      { "02:4E:57:00:01", false },
   };
   // No MAC file exists yet at this point, so the value in the settings file decides.
   for (const auto &c : cases) {
      Write(std::string("[host]\nMAC = ") + c.value + "\n");
      memset(mac, 0, 6);
      EXPECT_EQ(c.taken, (bool)NatConfig_GetNatMAC(mac)) << c.value;
      if (c.taken) {
         EXPECT_EQ(0x3F, mac[3]);
      }
   }

   /* The MAC file wins whatever its value; its first valid line counts. */
   WriteFile(natMacFilePath, "garbage\n  AA:BB:CC:DD:EE:FF \t\r\n"
                             "02:4E:57:00:00:01\n");
   memset(mac, 0, 6);
   // This address lies outside the OUI demanded of the settings value and is still taken. The
   // garbage line is skipped, and so are the blanks and the carriage return around the address.
   EXPECT_TRUE(NatConfig_GetNatMAC(mac));
   const uint8 want[6] = { 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF };
   EXPECT_EQ(0, memcmp(want, mac, 6));

   WriteFile(natMacFilePath, "nothing useful\n");
   Write("");
   // Neither file offers an address now, and the caller learns that from the FALSE result.
   EXPECT_FALSE(NatConfig_GetNatMAC(mac));
}


TEST_F(NatSettingsTest, MacFileIsReplacedNotFollowed)
{
   const uint8 mac[6] = { 0x02, 0x4E, 0x57, 0x0A, 0xBC, 0xDE };
   std::string target = dir_.File("target");

   WriteFile(target, "keep\n");
   // The MAC path starts out as a link. Writing must put a new file in its place and leave the
   // target's content as it was.
   ASSERT_EQ(0, symlink(target.c_str(), natMacFilePath));
   ASSERT_EQ(0, NatMacFile_Write(natMacFilePath, mac));
   EXPECT_EQ("keep\n", ReadFile(target));
   EXPECT_EQ("02:4E:57:0A:BC:DE\n", ReadFile(natMacFilePath));
   struct stat st;
   // lstat does not follow links, so this looks at the path itself; stat would also be satisfied
   // by a link to a regular file.
   ASSERT_EQ(0, lstat(natMacFilePath, &st));
   EXPECT_TRUE(S_ISREG(st.st_mode));
   EXPECT_EQ(0644u, st.st_mode & 07777);

   uint8 back[6];
   ASSERT_EQ(0, NatMacFile_Read(natMacFilePath, back));
   EXPECT_EQ(0, memcmp(mac, back, 6));

   /* A directory that does not exist: failure, nothing left behind. */
   EXPECT_EQ(-1, NatMacFile_Write(dir_.File("no/mac").c_str(), mac));
   EXPECT_EQ(-1, NatMacFile_Read(dir_.File("no/mac").c_str(), back));
}


TEST_F(NatSettingsTest, PidFile)
{
   std::string pid = dir_.File("pid");

   ASSERT_EQ(0, Nat_WritePidFile(pid.c_str(), 4321));
   EXPECT_EQ("4321\n", ReadFile(pid));
   struct stat st;
   ASSERT_EQ(0, stat(pid.c_str(), &st));
   EXPECT_EQ(0644u, st.st_mode & 07777);

   /* A link at the path is refused, and its target left alone. */
   std::string link = dir_.File("pidlink");
   std::string target = dir_.File("victim");
   WriteFile(target, "data");
   ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
   EXPECT_EQ(-1, Nat_WritePidFile(link.c_str(), 1));
   // ELOOP is what open() gives when told not to follow a link. errno has to survive until the
   // function returns, as the caller reads it.
   EXPECT_EQ(ELOOP, errno);
   EXPECT_EQ("data", ReadFile(target));

   /* A directory that does not exist. */
   EXPECT_EQ(-1, Nat_WritePidFile(dir_.File("no/pid").c_str(), 1));
   EXPECT_EQ(ENOENT, errno);
}


TEST_F(NatSettingsTest, PrivilegedPorts)
{
   // Keys match in any case, and unrelated ones such as "other" are passed over. The last port is
   // not a number, but it comes after the list is full and so does no harm.
   std::string text = "[PrivilegedTCP]\nautodetect = 1\nother = 5\n";
   for (int i = 1; i <= 70; i++) {
      text += "Port = " + std::to_string(1000 + i) + "\n";
   }
   text += "port = notchecked\n[PrivilegedUDP]\nport = 53\n";
   Write(text);

   // One port is already in the list, so loading appends from index 1. 63 more fit, 1001 to 1063,
   // which makes 64; ports 1064 to 1070 are dropped.
   uint8 count = 1;
   uint16 list[NAT_MAX_PRIV_PORTS] = { 514 };
   Bool autodetect = FALSE;
   NatConfig_LoadPrivilegedPorts("PrivilegedTCP", &count, list, &autodetect);
   EXPECT_EQ(64, count);
   EXPECT_EQ(514, list[0]);
   EXPECT_EQ(1001, list[1]);
   EXPECT_EQ(1063, list[63]);
   EXPECT_TRUE(autodetect);

   count = 0;
   NatConfig_LoadPrivilegedPorts("PrivilegedUDP", &count, list, &autodetect);
   EXPECT_EQ(1, count);
   EXPECT_EQ(53, list[0]);
   // Still TRUE from the TCP section above, so the load must clear it when the section has no
   // autodetect key. The same holds below for a section that does not exist.
   EXPECT_FALSE(autodetect);

   count = 0;
   autodetect = TRUE;
   NatConfig_LoadPrivilegedPorts("Absent", &count, list, &autodetect);
   EXPECT_EQ(0, count);
   EXPECT_FALSE(autodetect);
}


int
BadKernel(struct utsname *buf)
{
   memset(buf, 0, sizeof *buf);
   strcpy(buf->release, "2.2.14-5.0smp");
   return 0;
}


// One character longer than the bad release, so the check must compare the whole string and not
// just its beginning.
int
AlmostBadKernel(struct utsname *buf)
{
   memset(buf, 0, sizeof *buf);
   strcpy(buf->release, "2.2.14-5.0smp2");
   return 0;
}


int
FailingUname(struct utsname *)
{
   return -1;
}


TEST_F(NatSettingsTest, TimeWaitAndKernelCheck)
{
   // A negative timeout becomes 0, and "10s" is not a number and leaves the 45 alone. The bad
   // kernel sets 0, but an explicit timeout in the file still wins, and the message is printed in
   // both cases.
   struct {
      int (*unameFn)(struct utsname *);
      const char *config;
      int want;
      const char *message;
   } cases[] = {
      { uname, "", 45, "" },
      { uname, "[tcp]\ntimeWaitTimeout = -1\n", 0, "" },
      { uname, "[tcp]\ntimeWaitTimeout = 10s\n", 45, "" },
      { BadKernel, "", 0,
        "Detected a kernel with bad shutdown().  Disabling timewait mode\n" },
      { BadKernel, "[tcp]\ntimeWaitTimeout = 20\n", 20,
        "Detected a kernel with bad shutdown().  Disabling timewait mode\n" },
      { AlmostBadKernel, "", 45, "" },
      { FailingUname, "", 45,
        "uname failed.  Cannot detect if this kernel has a bad shutdown().\n" },
   };
   for (const auto &c : cases) {
      // Set again each round, because several cases expect the earlier value to be kept and others
      // leave 0 behind.
      natTimeWaitTimeout = 45;
      natUname = c.unameFn;
      Write(c.config);
      testing::internal::CaptureStderr();
      NatConfig_LoadTCP();
      EXPECT_EQ(c.message, testing::internal::GetCapturedStderr()) << c.config;
      EXPECT_EQ(c.want, natTimeWaitTimeout) << c.config;
   }
   Write("[tcp]\ndisablePush = 2\n");
   NatConfig_LoadTCP();
   EXPECT_TRUE(natDisablePush);
}


TEST_F(NatSettingsTest, UDPAndFlags)
{
   Write("");
   NatConfig_LoadUDP();
   NatConfig_LoadFlags();
   EXPECT_EQ(60, natUDPTimeout);
   EXPECT_EQ(10, natUDPClusterDiff);
   EXPECT_FALSE(natAllowAnyOUI);
   EXPECT_FALSE(natEnableDhcp);
   EXPECT_EQ(300, natArpExpireTimeout);

   Write("[udp]\ntimeout = 5\nclusterDiff = -3\n"
         "[host]\nallowAnyOUI = 7\nenableNatDhcp = 1\n[arp]\nexpireTimeout = 9\n");
   NatConfig_LoadUDP();
   NatConfig_LoadFlags();
   EXPECT_EQ(5, natUDPTimeout);
   // The sign is dropped: -3 is stored as 3.
   EXPECT_EQ(3, natUDPClusterDiff);
   EXPECT_TRUE(natAllowAnyOUI);
   EXPECT_TRUE(natEnableDhcp);
   EXPECT_EQ(9, natArpExpireTimeout);

   /* The most negative value has no absolute value in an int. */
   Write("[udp]\nclusterDiff = 2147483648\n");
   NatConfig_LoadUDP();
   // 2147483648 is one more than an int can hold; the result is the largest int and not a negative
   // number.
   EXPECT_EQ(2147483647, natUDPClusterDiff);
}


TEST_F(NatSettingsTest, WriteDefaultReportsAFailedWrite)
{
   // /dev/full opens normally but fails every write for lack of space. Buffered output may meet
   // that error only when it is flushed, so success cannot be reported before then.
   if (access("/dev/full", W_OK) != 0) {
      GTEST_SKIP() << "no /dev/full";
   }
   free(natConfigPath);
   natConfigPath = strdup("/dev/full");
   natDeviceName = strdup("/dev/ketlan8");
   EXPECT_EQ(-1, NatConfig_WriteDefault());
}


TEST_F(NatSettingsTest, WriteDefaultRefusesALink)
{
   std::string target = dir_.File("victim");
   WriteFile(target, "data");
   // The config path itself is a link here. The call must fail and leave the target's content
   // untouched.
   ASSERT_EQ(0, symlink(target.c_str(), path_.c_str()));
   natDeviceName = strdup("/dev/ketlan8");
   EXPECT_EQ(-1, NatConfig_WriteDefault());
   EXPECT_EQ("data", ReadFile(target));
}

}  // namespace
