/* ostrel_test.cpp --
 *    The daemon as a process: command lines and configurations that end
 *    start-up (exit codes and exact messages), the default configuration
 *    file, the banner, the MAC and pid files, running in the background and
 *    the signals.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "natTestUtil.h"

using nattest::Child;
using nattest::ExitCode;
using nattest::FileExists;
using nattest::ProgramFromEnv;
using nattest::ReadFile;
using nattest::RunResult;
using nattest::TempDir;
using nattest::WriteFile;

namespace {

// Goes to standard output in each case that expects it, both for -h (status 124) and for a wrong
// number of arguments (status 120).
const char kUsage[] =
   "ostrel [-D] [-c configfile] [-d pidfile] [-m macfile] [-G] "
   "[-I gatewayip] [-M hostmac] [-h] device\n";

// Replaces all occurrences. The search starts over from the beginning each time, so the new text
// must not contain the old one, and the old one must not be empty, or the loop would not end.
std::string
Replace(std::string text, const std::string &from, const std::string &to)
{
   size_t at;

   while ((at = text.find(from)) != std::string::npos) {
      text.replace(at, from.size(), to);
   }
   return text;
}


class OstrelTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // Two programs are used: ostrel itself for whatever ends before or at opening the device,
      // and ostrel_testd, which takes fake0 as its device and so gets through the rest of start-up
      // without a real one.
      bin_ = ProgramFromEnv("OSTREL_BIN", "ostrel");
      testd_ = ProgramFromEnv("OSTREL_TESTD", "ostrel_testd");
      conf_ = dir_.File("nat.conf");
      mac_ = dir_.File("mac");
   }

   /* argv with "{conf}", "{mac}" and "{dir}" filled in; argv[0] "ostrel". */
   std::vector<std::string> Args(const std::vector<std::string> &args)
   {
      // The name in argv[0] is fixed because getopt puts it in front of its messages, as in
      // "ostrel: invalid option -- 'x'", which the tests compare exactly.
      std::vector<std::string> out = { "ostrel" };

      for (const std::string &a : args) {
         out.push_back(Replace(Replace(Replace(a, "{conf}", conf_), "{mac}",
                                       mac_), "{dir}", dir_.Path()));
      }
      return out;
   }

   // Builds the complete text that start-up prints, in order. Its last line, about the host MAC
   // address, is what tests wait for before they go on.
   std::string Banner(const std::string &ip, const std::string &mask,
                      const std::string &ext, const std::string &device,
                      const std::string &mac, const std::string &hostMac)
   {
      return "Using configuration file: " + conf_ + ".\nIP address: " + ip +
             "\n Subnet: " + mask + "\nExternal IP address: " + ext +
             "\nDevice: " + device + ".\nMAC address: " + mac +
             ".\nIgnoring host MAC address: " + hostMac + ".\n";
   }

   // gtest makes a new fixture object for each test, so configuration, MAC and pid files are not
   // shared between tests.
   TempDir dir_;
   std::string bin_;
   std::string testd_;
   std::string conf_;
   std::string mac_;
};


struct ExitCase {
   bool standInDevice;              /* run past the device step */
   std::vector<std::string> args;
   // An empty string is not the same as NULL: it gives a file that exists and holds nothing.
   const char *config;              /* NULL: no configuration file */
   int code;
   const char *out;
   // The text "{conf}" is filled in with the configuration's path before the comparison; out is
   // compared as it stands.
   const char *err;
};

TEST_F(OstrelTest, StartUpErrors)
{
   const std::string dev = "/dev/ketlan8";
   const ExitCase cases[] = {
      { false, { "-h" }, NULL, 124, kUsage, "" },
      { false, { "-h", "-x" }, NULL, 124, kUsage, "" },
      { false, { "-x", dev }, NULL, 126, "", "ostrel: invalid option -- 'x'\n" },
      { false, { "-c" }, NULL, 126, "",
        "ostrel: option requires an argument -- 'c'\n" },
      { false, { "-c", "{conf}" }, "", 120, kUsage, "" },
      { false, { "-c", "{conf}" }, NULL, 120, kUsage, "" },
      { false, { "-c", "{conf}", "a", "b" }, "", 120, kUsage, "" },
      { false, { "-c", "{conf}", "-G" }, "[host]\ndevice = x\n", 120, kUsage, "" },
      { false, { "-c", "{conf}", "-G", "a", "b" }, "", 120, kUsage, "" },
      { false, { "-c", "{conf}", "-I", "255.255.255.255", dev }, "", 114, "",
        "255.255.255.255 is not valid IP address\n" },
      { false, { "-c", "{conf}", "-I", "10.0.0.256", dev }, "", 114, "",
        "10.0.0.256 is not valid IP address\n" },
      { false, { "-c", "{conf}", "-M", "00:11:22:33:44", dev }, "", 115, "",
        "00:11:22:33:44 is not a valid MAC address\n" },
      { false, { "-c", "{conf}", dev }, "[host]\nhostMAC = 1:2:3:4:5:6\n", 128,
        "Error with host MAC configuration parameter in configuration file.\n",
        "{conf}:2: hostMAC = 1:2:3:4:5:6\n" },
      { false, { "-c", "{conf}", "-G", dev }, "[host]\nhostMAC = x\n", 128,
        "Error with host MAC configuration parameter in configuration file.\n",
        "" },
      { false, { "-c", "{conf}", dev }, "[host]\nip = 192.168.5.1/255.0.255.0\n",
        112, "", "{conf}:2: ip = 192.168.5.1/255.0.255.0\n255.0.255.0 is not valid netmask (invalid value)\n" },
      { false, { "-c", "{conf}", dev },
        "[host]\nip = 192.168.5.1/255.255.255.255\n", 113, "",
        "{conf}:2: ip = 192.168.5.1/255.255.255.255\n255.255.255.255 is not valid netmask (not a.b.c.d)\n" },
      { false, { "-c", "{conf}", dev }, "[host]\nip = 192.168.5.1/31\n", 110, "",
        "{conf}:2: ip = 192.168.5.1/31\nNetmask must be in range 128.0.0.0 to 255.255.255.252\n" },
      { false, { "-c", "{conf}", dev }, "[host]\nnetmask = 0.0.0.0\n", 110, "",
        "{conf}:2: netmask = 0.0.0.0\nNetmask must be in range 128.0.0.0 to 255.255.255.252\n" },
      { false, { "-c", "{conf}", dev }, "[host]\nip = 10.0.0.1/abc\n", 111, "",
        "{conf}:2: ip = 10.0.0.1/abc\nabc is not valid netmask (not a number)\n" },
      { false, { "-c", "{conf}", dev }, "[host]\nip = 300.1.1.1\n", 114, "",
        "{conf}:2: ip = 300.1.1.1\n300.1.1.1 is not valid IP address\n" },
      { false, { "-c", "{conf}", "-I", "10.0.0.1", dev },
        "[host]\nip = 10.0.0.x\n", 114, "",
        "{conf}:2: ip = 10.0.0.x\n10.0.0.x is not valid IP address\n" },
      { false, { "-c", "{conf}", dev }, "[host]\nextIP = 10.0.0.1/33\n", 110, "",
        "{conf}:2: extIP = 10.0.0.1/33\nNetmask must be in range 128.0.0.0 to 255.255.255.252\n" },
      { false, { "-c", "{conf}", dev }, "[host]\nextIP = bogus/24\n", 114, "",
        "{conf}:2: extIP = bogus/24\nbogus is not valid IP address\n" },
      /* The device named by the configuration is taken. */
      { false, { "-c", "{conf}" }, "[host]\ndevice = /dev/ketlan3\nnetmask = 31\n",
        110, "", "{conf}:3: netmask = 31\nNetmask must be in range 128.0.0.0 to 255.255.255.252\n" },

      /* Past the device: the forwarding and privileged-port lists. */
      { true, { "-c", "{conf}", "-m", "{mac}", "fake0" },
        "[IncomingTCP]\n0 = 10.0.0.5:80\n", 109, "",
        "{conf}:2: 0 = 10.0.0.5:80\n0 is not valid TCP port number\n" },
      { true, { "-c", "{conf}", "-m", "{mac}", "fake0" },
        "[IncomingTCP]\n8080 = 10.0.0.5\n", 108, "",
        "{conf}:2: 8080 = 10.0.0.5\n10.0.0.5 is not valid TCP destination address in form a.b.c.d:port\n" },
      { true, { "-c", "{conf}", "-m", "{mac}", "fake0" },
        "[IncomingTCP]\n8080 = 10.0.0.5:99999\n", 107, "",
        "{conf}:2: 8080 = 10.0.0.5:99999\n10.0.0.5:99999 does not contain valid TCP port number\n" },
      { true, { "-c", "{conf}", "-m", "{mac}", "fake0" },
        "[IncomingTCP]\n8080 = 10.0.0.300:80\n", 106, "",
        "{conf}:2: 8080 = 10.0.0.300:80\n10.0.0.300 is not valid TCP destination address\n" },
      { true, { "-c", "{conf}", "-m", "{mac}", "fake0" },
        "[IncomingTCP]\n8080 = 10.0.0.5:80\n8081 = 10.0.0.5:9\n", 105, "",
        "Cannot create TCP forwarding entry for 8081 => 10.0.0.5:9\n" },
      { true, { "-c", "{conf}", "-m", "{mac}", "fake0" },
        "[IncomingUDP]\nx = 1\n[IncomingTCP]\n99999 = 1.2.3.4:5\n", 109, "",
        "{conf}:4: 99999 = 1.2.3.4:5\n99999 is not valid TCP port number\n" },
      { true, { "-c", "{conf}", "-m", "{mac}", "fake0" },
        "[IncomingUDP]\n6000 = 10.0.0.5:9\n", 105, "",
        "Cannot create UDP forwarding entry for 6000 => 10.0.0.5:9\n" },
      { true, { "-c", "{conf}", "-m", "{mac}", "fake0" },
        "[IncomingUDP]\n6000 = 10.0.0.5:\n", 107, "",
        "{conf}:2: 6000 = 10.0.0.5:\n10.0.0.5: does not contain valid UDP port number\n" },
      { true, { "-c", "{conf}", "-m", "{mac}", "fake0" },
        "[PrivilegedTCP]\nport = 22\n[PrivilegedUDP]\nport = 70000\n", 131, "",
        "{conf}:4: port = 70000\nThe specified port: 70000 in section PrivilegedUDP is not a valid "
        "port number\n" },
   };

   for (const ExitCase &c : cases) {
      std::string label;
      for (const std::string &a : c.args) {
         label += a + " ";
      }
      // Newlines become bars so that a failure message shows the whole configuration on one line.
      label += c.config != NULL ? Replace(c.config, "\n", "|") : "<no file>";

      // The cases share one path, so the file of the case before must go; a NULL case would
      // otherwise read it.
      unlink(conf_.c_str());
      if (c.config != NULL) {
         WriteFile(conf_, c.config);
      }
      RunResult r = nattest::Run(c.standInDevice ? testd_ : bin_, Args(c.args));
      EXPECT_EQ(c.code, ExitCode(r.status)) << label;
      EXPECT_EQ(c.out, r.out) << label;
      EXPECT_EQ(Replace(c.err, "{conf}", conf_), r.err) << label;
      if (c.config != NULL) {
         /* Nothing rewrote the configuration (-G stopped early too). */
         EXPECT_EQ(c.config, ReadFile(conf_)) << label;
      }
   }
}


TEST_F(OstrelTest, ConfigurationThatDoesNotParseIsRefusedBeforeTheDevice)
{
   /* A device path that does not exist: a start that got as far as
    * opening it ends with 119 instead. */
   const std::string dev = dir_.File("nodev");
   // The expected error output of an accepted configuration: the parser had nothing to say, and
   // the first complaint is about the device.
   const std::string opened = "Cannot open network device `" + dev +
                              "': No such file or directory\n";
   std::string noise;
   // The seed is fixed and the standard defines this generator's sequence, so the 300 bytes are
   // the same in every run and a failure can be repeated.
   std::mt19937 gen(113);
   for (int i = 0; i < 300; i++) {
      noise.push_back((char)(gen() & 0xFF));
   }
   const struct {
      std::string config;
      std::vector<std::string> opts;
      int code;
      std::string err;   /* "*" after a prefix: anything behind it */
   } cases[] = {
      /* Refused, with the place and the text. */
      { "[host]\nip = 10.25\n", {}, 114,
        "{conf}:2: ip = 10.25\n10.25 is not valid IP address\n" },
      { "[host]\nip = 010.0.0.1\n", {}, 114,
        "{conf}:2: ip = 010.0.0.1\n010.0.0.1 is not valid IP address\n" },
      { std::string("[host]\nip = 10.0.0\0.254\n", 23), {}, 122,
        "{conf}:2: ip = 10.0.0\\x00.254\nNUL byte in the line\n" },
      { "[host\nip = 10.0.0.9\n", {}, 122,
        "{conf}:1: [host\nsection header without ']'\n" },
      { "[udp]\ntimeout 30\n", {}, 122, "{conf}:2: timeout 30\n"
        "neither a section header, a comment nor an entry\n" },
      { "[udp]\n= 30\n", {}, 122, "{conf}:2: = 30\nentry without a key\n" },
      { "[udp]\ntimeout = 30s\n", {}, 122,
        "{conf}:2: timeout = 30s\n30s is not a number\n" },
      { "[host]\nenableNatDhcp = yes\n", {}, 122,
        "{conf}:2: enableNatDhcp = yes\nyes is not a number\n" },
      { "[host]\nMAC = 02:4E:57:01:02\n", {}, 122, "{conf}:2: MAC = "
        "02:4E:57:01:02\n02:4E:57:01:02 is not a valid MAC address\n" },
      { "[IncomingTCP]\n8080 = 10.5:80\n", {}, 106,
        "{conf}:2: 8080 = 10.5:80\n10.5 is not valid TCP destination "
        "address\n" },
      { "[host]\nip = 10.0.0.1\n[host]\nnetmask = 255.0.255.0\n", {}, 112,
        "{conf}:4: netmask = 255.0.255.0\n255.0.255.0 is not valid netmask "
        "(invalid value)\n" },
      { "", { "-I", "10.25" }, 114, "10.25 is not valid IP address\n" },
      { noise, {}, 122, "{conf}:*" },
      /* What the file's rules allow runs (up to the device). */
      { "# comment\nip = junk before any section\n[host] trailing text\n"
        "ip : \"10.1.2.3/16\"  # a comment\nip = 10.25\n"
        "[udp]\ntimeout=\n[tcp]\ntimeWaitTimeout = -1\n[dns]\n"
        "policy = order;\n[ host]\nip = nonsense\n", {}, 119, opened },
      { "[host]\nip = 10.0.0.1/24\nextIP = 10.0.0.2/24\nnetmask = junk\n",
        {}, 119, opened },
      { "[PrivilegedTCP]\nautodetect = 1\nport = 22\n", {}, 119, opened },
   };

   for (const auto &c : cases) {
      std::string label = Replace(c.config, "\n", "|");
      unlink(conf_.c_str());
      WriteFile(conf_, c.config);
      std::vector<std::string> args = { "-c", "{conf}" };
      // The extra options go between -c and the device, so the device stays the last argument, as
      // in the usage text.
      args.insert(args.end(), c.opts.begin(), c.opts.end());
      args.push_back(dev);
      RunResult r = nattest::Run(bin_, Args(args));
      EXPECT_EQ(c.code, ExitCode(r.status)) << label;
      std::string want = Replace(c.err, "{conf}", conf_);
      if (!want.empty() && want.back() == '*') {
         EXPECT_EQ(0u, r.err.find(want.substr(0, want.size() - 1))) << r.err;
      } else {
         EXPECT_EQ(want, r.err) << label;
      }
   }

   /* A directory in the file's place. */
   unlink(conf_.c_str());
   // A directory can be opened for reading, but reading from it fails with EISDIR. That has to end
   // the start with 122 and must not pass for an empty file.
   ASSERT_EQ(0, mkdir(conf_.c_str(), 0700));
   RunResult r = nattest::Run(bin_, Args({ "-c", "{conf}", dev }));
   EXPECT_EQ(122, ExitCode(r.status));
   EXPECT_EQ("Cannot read configuration file " + conf_ + ": Is a directory\n",
             r.err);
   rmdir(conf_.c_str());
}


TEST_F(OstrelTest, WriteDefaultConfiguration)
{
   // The golden file holds the complete default text, so any change to what -G writes, comments
   // included, has to be made there too.
   std::string golden = ReadFile(std::string(TW_OSTREL_TEST_DATA) +
                                 "/default.conf");
   // With -G the daemon writes the file and ends with 0, printing nothing.
   RunResult r = nattest::Run(bin_, Args({ "-c", "{conf}", "-G", "/dev/ketlan8" }));
   EXPECT_EQ(0, ExitCode(r.status));
   EXPECT_EQ("", r.out);
   EXPECT_EQ("", r.err);
   EXPECT_EQ(golden, ReadFile(conf_));

   /* -I and -M reach the text; [host] ip of the old file does not. */
   WriteFile(conf_, "[host]\nip = 192.168.1.1/16\n");
   r = nattest::Run(bin_, Args({ "-I", "10.0.0.1", "-M", "02:4e:57:c0:00:0a",
                                 "-c", "{conf}", "-G", "tap:og0" }));
   EXPECT_EQ(0, ExitCode(r.status));
   // Expected text made from the golden one by exchanging three entries, which also proves that
   // nothing else in the file depends on the options.
   std::string want = Replace(Replace(Replace(golden,
      "ip = 10.254.254.1/24", "ip = 10.0.0.1/24"),
      "hostMAC = 02:4E:57:C0:00:01", "hostMAC = 02:4E:57:C0:00:0A"),
      "device = /dev/ketlan8", "device = tap:og0");
   EXPECT_EQ(want, ReadFile(conf_));

   /* [host] hostMAC of the old file does reach it. */
   WriteFile(conf_, "[host]\nhostMAC = 02:4E:57:C0:00:0B\n");
   r = nattest::Run(bin_, Args({ "-c", "{conf}", "-G", "/dev/ketlan8" }));
   EXPECT_EQ(0, ExitCode(r.status));
   // The newline in front makes sure that the entry starts a line and is not part of a comment.
   EXPECT_NE(std::string::npos, ReadFile(conf_).find("\nhostMAC = 02:4E:57:C0:00:0B\n"));

}


/* Ends of the command line that each take one start: what -G cannot
 * write, and the long form of -h. */
struct CommandLineEnd {
   const char *name;
   std::vector<std::string> args;
   const char *linkAtConf;         /* non-NULL: conf is a link to this */
   int code;
   const char *out;
   const char *err;                /* "{conf}" filled in */
};

// Takes the set-up of OstrelTest and adds the parameter, so each case is a test of its own with a
// fresh directory and a link left by one cannot affect another.
class OstrelCommandLineEnd
   : public OstrelTest,
     public ::testing::WithParamInterface<CommandLineEnd> {
};

TEST_P(OstrelCommandLineEnd, EndsWithItsMessageAndStatus)
{
   const CommandLineEnd &c = GetParam();
   // The link has to be in place before the daemon starts; its target gets known contents so that
   // a write through the link would show.
   if (c.linkAtConf != NULL) {
      std::string target = dir_.File(c.linkAtConf);
      WriteFile(target, "data");
      ASSERT_EQ(0, symlink(target.c_str(), conf_.c_str()));
   }
   RunResult r = nattest::Run(bin_, Args(c.args));
   /* The -c path as the daemon was given it. */
   std::string conf = c.args.size() > 1 && c.args[0] == "-c" ? Args(c.args)[2]
                                                            : conf_;
   EXPECT_EQ(c.code, ExitCode(r.status));
   EXPECT_EQ(c.out, r.out);
   // The message names the path given with -c, which is /dev/full in two cases. It stands at index
   // 2 of Args because argv[0] was put in front.
   EXPECT_EQ(Replace(c.err, "{conf}", conf), r.err);
   if (c.linkAtConf != NULL) {
      /* The link's target is left as it was. */
      EXPECT_EQ("data", ReadFile(dir_.File(c.linkAtConf)));
   }
}

// /dev/full can be opened and read without end, so reading a configuration from it is refused for
// not being a regular file, while writing to it fails with ENOSPC. "Too many levels of symbolic
// links" is the text of ELOOP, which open gives for a link under O_NOFOLLOW.
INSTANTIATE_TEST_SUITE_P(
   Cases, OstrelCommandLineEnd,
   ::testing::Values(
      CommandLineEnd{ "LongHelp", { "--help" }, NULL, 124, kUsage, "" },
      CommandLineEnd{ "LongHelpBeforeOthers", { "--help", "-x", "a", "b" },
                      NULL, 124, kUsage, "" },
      CommandLineEnd{ "WriteIntoMissingFolder",
                      { "-c", "{dir}/no/nat.conf", "-G", "/dev/ketlan8" },
                      NULL, 122, "",
                      "Cannot write configuration file {conf}: No such file "
                      "or directory\n" },
      CommandLineEnd{ "WriteOverALink",
                      { "-c", "{conf}", "-G", "/dev/ketlan8" }, "victim",
                      122, "",
                      "Cannot write configuration file {conf}: Too many "
                      "levels of symbolic links\n" },
      CommandLineEnd{ "ReadADevice", { "-c", "/dev/full" }, NULL, 122, "",
                      "Cannot read configuration file {conf}: it is not a "
                      "regular file\n" },
      CommandLineEnd{ "RewriteADevice", { "-c", "/dev/full", "-G", "/dev/ketlan8" },
                      NULL, 122, "",
                      "Cannot write configuration file {conf}: No space left "
                      "on device\n" }),
   [](const ::testing::TestParamInfo<CommandLineEnd> &info) {
      // gtest builds the test's name from this, so the names must be unique and hold letters and
      // digits only.
      return std::string(info.param.name);
   });


TEST_F(OstrelTest, ForegroundBannerMacFileAndQuitSignals)
{
   WriteFile(conf_, "[host]\nip = 192.168.5.1/255.255.255.0\nextIP = 127.0.0.1\n"
                    "[IncomingTCP]\n8080 = 192.168.5.2:80\n"
                    "[PrivilegedTCP]\nport = 22\n");
   std::string sock = dir_.File("ctl");

   // The first round finds no MAC file and the daemon creates it with the device's address. The
   // later rounds start with that file and must arrive at the same address.
   for (int sig : { SIGTERM, SIGINT, SIGHUP }) {
      Child d(testd_, Args({ "-D", "-c", "{conf}", "-m", "{mac}", "fake0" }),
              { "OSTREL_TEST_SOCKFILE=" + sock });
      std::string banner = Banner("192.168.5.1", "255.255.255.0", "127.0.0.1",
                                  "fake0", "02:4E:57:11:22:33",
                                  "02:4E:57:C0:00:01");
      // The signal may be sent only after this line. Earlier, start-up might not be finished, and
      // the checks on the socket file and the MAC file would race with the daemon.
      ASSERT_TRUE(d.WaitForStdout("Ignoring host MAC address")) << d.Stderr();
      EXPECT_TRUE(FileExists(sock));
      EXPECT_EQ("02:4E:57:11:22:33\n", ReadFile(mac_));
      kill(d.Pid(), sig);
      int status = d.Finish();
      EXPECT_EQ(0, ExitCode(status)) << sig;
      // Compared after Finish, when the process has ended and its output is complete, so that
      // extra text after the banner would be noticed.
      EXPECT_EQ(banner, d.Stdout());
      EXPECT_EQ("Exiting due to signal " + std::to_string(sig) + "\n", d.Stderr());
      // The socket file existed while the daemon ran; each of the three signals must lead through
      // the clean-up that removes it.
      EXPECT_FALSE(FileExists(sock)) << sig;
   }

   /* Without -D the quit is silent; a MAC file's first valid line is the
    * MAC set on the device, and the file is rewritten with it. */
   WriteFile(mac_, "garbage\n 02:4e:57:01:02:03 \n");
   Child d(testd_, Args({ "-c", "{conf}", "-m", "{mac}", "fake0" }));
   ASSERT_TRUE(d.WaitForStdout("Ignoring host MAC address"));
   EXPECT_EQ("02:4E:57:01:02:03\n", ReadFile(mac_));
   kill(d.Pid(), SIGINT);
   EXPECT_EQ(0, ExitCode(d.Finish()));
   EXPECT_NE(std::string::npos, d.Stdout().find("\nMAC address: 02:4E:57:01:02:03.\n"));
   EXPECT_EQ("", d.Stderr());
}


TEST_F(OstrelTest, UnexpectedSignalEndsChildrenAndExits123)
{
   WriteFile(conf_, "");
   std::string sock = dir_.File("ctl");
   // OSTREL_TEST_CHILD makes the test daemon start a child process and print its pid, which gives
   // the test something to look for after the exit.
   Child d(testd_, Args({ "-c", "{conf}", "-m", "{mac}", "fake0" }),
           { "OSTREL_TEST_SOCKFILE=" + sock, "OSTREL_TEST_CHILD=1" });
   ASSERT_TRUE(d.WaitForStdout("Ignoring host MAC address")) << d.Stderr();
   size_t at = d.Stdout().find("Child: ");
   ASSERT_NE(std::string::npos, at);
   // 7 is the length of "Child: ", so atoi starts at the number. The check for a value above 0
   // matters, since kill with 0 or a negative pid addresses whole process groups.
   pid_t child = (pid_t)atoi(d.Stdout().c_str() + at + 7);
   ASSERT_GT(child, 0);
   // Signal 0 delivers nothing and just tests that the process exists. Without this check the
   // ESRCH at the end could also mean that the child had never run.
   ASSERT_EQ(0, kill(child, 0));

   kill(d.Pid(), SIGSEGV);
   int status = d.Finish();
   // The daemon catches the signal and exits by itself. The status is therefore an exit code and
   // not death by signal 11.
   EXPECT_EQ(123, ExitCode(status));
   EXPECT_EQ("Caught unexpected signal 11\nExiting.\n", d.Stderr());
   EXPECT_FALSE(FileExists(sock));
   /* The daemon waited for its group to end before it exited. */
   EXPECT_EQ(-1, kill(child, 0));
   // ESRCH means that the child is gone and has been collected, as a zombie would still answer
   // signal 0.
   EXPECT_EQ(ESRCH, errno);
}


// For tests in which the daemon leaves its starting process. A test that learns the daemon's pid
// stores it in daemon_, which makes TearDown responsible for it.
class OstrelDetachTest : public OstrelTest {
protected:
   void SetUp() override
   {
      OstrelTest::SetUp();
      /* Orphaned daemons come back to this process, so their status can be
       * collected. */
      prctl(PR_SET_CHILD_SUBREAPER, 1);
   }

   void TearDown() override
   {
      // Reached with a pid when a test stopped halfway. The kill keeps the background process from
      // outliving the test, and the wait collects it, which works because this process is still
      // the subreaper.
      if (daemon_ > 0) {
         kill(daemon_, SIGKILL);
         waitpid(daemon_, NULL, 0);
      }
      // The attribute belongs to the process, not to the fixture, and would stay in force for the
      // tests that follow.
      prctl(PR_SET_CHILD_SUBREAPER, 0);
   }

   pid_t daemon_ = -1;
};


TEST_F(OstrelDetachTest, BackgroundWithPidFile)
{
   std::string pidFile = dir_.File("ostrel.pid");
   WriteFile(conf_, "");
   Child parent(testd_, Args({ "-d", pidFile, "-c", "{conf}", "-m", "{mac}",
                               "fake0" }));

   // The starting process has to end with 0 while the daemon runs on. Just that process is waited
   // for here; its streams stay open for the reads below.
   EXPECT_EQ(0, ExitCode(parent.Wait()));
   /* The daemon keeps the inherited streams: its banner still arrives. */
   ASSERT_TRUE(parent.WaitForStdout("Ignoring host MAC address"));
   std::string text = ReadFile(pidFile);
   daemon_ = (pid_t)atoi(text.c_str());
   ASSERT_GT(daemon_, 0);
   // The file holds the pid and a newline and nothing else, which the conversion by atoi would not
   // reveal.
   EXPECT_EQ(std::to_string(daemon_) + "\n", text);
   EXPECT_NE(parent.Pid(), daemon_);
   // A session id equal to its own pid makes the daemon a session leader, so it no longer belongs
   // to the session, and the terminal, it was started from.
   EXPECT_EQ(daemon_, getsid(daemon_));

   kill(daemon_, SIGTERM);
   int status;
   ASSERT_EQ(daemon_, waitpid(daemon_, &status, 0));
   // Has to follow the wait at once: the pid is free for reuse now, and TearDown would otherwise
   // send SIGKILL to whatever process holds it.
   daemon_ = -1;
   EXPECT_EQ(0, ExitCode(status));
   EXPECT_FALSE(FileExists(pidFile));
   // Reads what is left in the streams after the daemon has ended. Without -D the quit prints no
   // message, so the error output must be empty.
   parent.DrainAll();
   EXPECT_EQ("", parent.Stderr());
}


TEST_F(OstrelDetachTest, PidFileThatCannotBeWritten)
{
   // The folder "no" does not exist, while the configuration and the device are fine, so the pid
   // file is the one thing that can fail.
   std::string pidFile = dir_.File("no/ostrel.pid");
   WriteFile(conf_, "");
   Child parent(testd_, Args({ "-d", pidFile, "-c", "{conf}", "-m", "{mac}",
                               "fake0" }));

   /* The starting process ends with the daemon's status. */
   EXPECT_EQ(121, ExitCode(parent.Wait()));
   parent.DrainAll();
   EXPECT_EQ("Unable to create pid file " + pidFile + ". No such file or directory\n",
             parent.Stderr());
}


TEST_F(OstrelTest, EarlyErrorLeavesAnotherDaemonsPidFile)
{
   std::string pidFile = dir_.File("ostrel.pid");
   WriteFile(pidFile, "999\n");
   // A netmask of 31 bits is out of range and ends the start with 110, before this process has
   // written a pid file of its own.
   WriteFile(conf_, "[host]\nnetmask = 31\n");
   RunResult r = nattest::Run(bin_, Args({ "-d", pidFile, "-c", "{conf}",
                                           "/dev/ketlan8" }));
   EXPECT_EQ(110, ExitCode(r.status));
   // The exit path may remove a pid file only if this process wrote it. Otherwise a failed second
   // start would take away the file of the daemon already running.
   EXPECT_EQ("999\n", ReadFile(pidFile));
}

}  // namespace
