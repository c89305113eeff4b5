/* standinArgs_test.cpp --
 *    The stand-ins' command lines and switch texts: what is taken, and
 *    every form that is refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin.h"

namespace {

using standin::Mode;

// Puts a program name in slot 0, as a real argv has it, so a case lists just what follows and argc
// is one more than args.size().
bool
Parse(std::vector<std::string> args, standin::VmxArgs *out,
      std::string *error)
{
   // The insertion may move the strings, so it has to be done before the loop below stores
   // pointers into them.
   args.insert(args.begin(), "halvex-vmx");
   std::vector<const char *> argv;
   for (const std::string &a : args) {
      argv.push_back(a.c_str());
   }
   // No null entry closes argv, so the count is all that tells the parser where the list ends.
   return standin::ParseVmxArgs((int)argv.size(), argv.data(), out, error);
}

TEST(StandinArgs, FieldsSplitAtSemicolons)
{
   // One map goes through all the calls: the exact comparisons hold only if a successful parse
   // drops the fields of the one before.
   std::map<std::string, std::string> f;
   ASSERT_TRUE(standin::ParseFields("vmdbPipeHandle=5; vm=ab12; gui=true", &f));
   EXPECT_EQ((std::map<std::string, std::string>{
                {"vmdbPipeHandle", "5"}, {"vm", "ab12"}, {"gui", "true"}}),
             f);
   // A field is cut at its first '=', so a gets "b=c"; the empty field between the two semicolons
   // is skipped, and x may have an empty value.
   ASSERT_TRUE(standin::ParseFields("a=b=c;;x=", &f));
   EXPECT_EQ((std::map<std::string, std::string>{{"a", "b=c"}, {"x", ""}}), f);
   ASSERT_TRUE(standin::ParseFields("", &f));
   EXPECT_TRUE(f.empty());
   // Refused are a field without '=', an empty name and a name given twice, even though a=1 and
   // a=2 would each pass alone.
   for (const char *bad : {"novalue", "=v", "a=1;a=2", " ; k"}) {
      EXPECT_FALSE(standin::ParseFields(bad, &f)) << bad;
   }
}

TEST(StandinArgs, BothCommandLinesOfTheVmProcess)
{
   standin::VmxArgs a;
   std::string error;
   // In this form the configuration path comes last and pipe and vm are the whole field text;
   // selinux then has to read false.
   ASSERT_TRUE(Parse({"-@", "pipe=/tmp/d/vmx00ab;vm=00ab", "/vm/x.cfg"}, &a,
                     &error));
   EXPECT_EQ("/tmp/d/vmx00ab", a.socketPath);
   EXPECT_EQ("00ab", a.vmId);
   EXPECT_EQ("/vm/x.cfg", a.cfgPath);
   EXPECT_FALSE(a.selinux);

   // With the path first, user and useSELinux are required as well. The id keeps its mixed case,
   // and the colon and dots in the user value survive because fields end only at semicolons.
   ASSERT_TRUE(Parse({"/vm/x.cfg", "-@",
                      "pipe=/tmp/s;vm=FFee01;user=s0:c0.c1023;useSELinux=true"},
                     &a, &error));
   EXPECT_EQ("/tmp/s", a.socketPath);
   EXPECT_EQ("FFee01", a.vmId);
   EXPECT_EQ("/vm/x.cfg", a.cfgPath);
   EXPECT_EQ("s0:c0.c1023", a.user);
   EXPECT_TRUE(a.selinux);
}

TEST(StandinArgs, AnythingElseIsRefusedWithAReason)
{
   // A complete field text for the form that starts with -@, so a case built on it there fails
   // through what surrounds it or is appended to it.
   const std::string p = "pipe=/tmp/s;vm=ab";
   // The path is '/' plus 107 letters, 108 characters, and needs 109 bytes with its NUL; sun_path
   // has 108 on Linux. The accepted path at the end of the test has one letter less and fills it
   // exactly.
   const std::string longSock = "pipe=/" + std::string(107, 's') + ";vm=ab";
   // The cases vary the number of arguments, the switch and the fields. An id must be hexadecimal,
   // and 17 digits are too many. The user fields are refused when -@ comes first; when the path
   // comes first, user must not be empty and useSELinux must be true.
   const std::vector<std::vector<std::string>> cases = {
      {},
      {"-@"},
      {"-@", p},
      {"-@", p, "/c", "more"},
      {"-x", p, "/c"},
      {"/c", "-x", p},
      {"-@", p, ""},
      {"-@", "pipe=/tmp/s", "/c"},
      {"-@", "vm=ab", "/c"},
      {"-@", "pipe=;vm=ab", "/c"},
      {"-@", "pipe=/tmp/s;vm=xyz", "/c"},
      {"-@", "pipe=/tmp/s;vm=0123456789abcdef0", "/c"},
      {"-@", "pipe=/tmp/s;vm=../1", "/c"},
      {"-@", longSock, "/c"},
      {"-@", p + ";gui=true", "/c"},
      {"-@", p + ";user=u;useSELinux=true", "/c"},
      {"/c", "-@", p},
      {"/c", "-@", p + ";user=u"},
      {"/c", "-@", p + ";user=;useSELinux=true"},
      {"/c", "-@", p + ";user=u;useSELinux=false"},
      {"-@", "pipe", "/c"},
   };
   for (const auto &c : cases) {
      standin::VmxArgs a;
      // A new string for each case, so a reason left by an earlier refusal cannot satisfy the
      // check below.
      std::string error;
      EXPECT_FALSE(Parse(c, &a, &error)) << c.size();
      EXPECT_FALSE(error.empty());
   }
   /* The longest name a UNIX socket takes still fits. */
   standin::VmxArgs a;
   std::string error;
   EXPECT_TRUE(Parse({"-@", "pipe=/" + std::string(106, 's') + ";vm=ab", "/c"},
                     &a, &error))
      << error;
}

TEST(StandinArgs, SwitchTexts)
{
   // A null or empty text is valid and means Normal. Names are compared with their case, which is
   // why Fail-PowerOn is refused.
   const struct {
      const char *text;
      bool ok;
      Mode mode;
   } modes[] = {
      {NULL, true, Mode::Normal},
      {"", true, Mode::Normal},
      {"exit-at-once", true, Mode::ExitAtOnce},
      {"never-accept", true, Mode::NeverAccept},
      {"drop-before-mount", true, Mode::DropBeforeMount},
      {"drop-after-mount", true, Mode::DropAfterMount},
      {"ignore-requests", true, Mode::IgnoreRequests},
      {"fail-poweron", true, Mode::FailPowerOn},
      {"stop-before-listen", true, Mode::StopBeforeListen},
      {"Fail-PowerOn", false, Mode::Normal},
   };
   for (const auto &m : modes) {
      Mode got = Mode::Normal;
      EXPECT_EQ(m.ok, standin::ParseMode(m.text, &got)) << m.text;
      // Checked for refused texts too: after a refusal the mode must still read Normal.
      EXPECT_EQ(m.mode, got) << m.text;
   }

   std::string id, text;
   // The first colon ends the id and later ones belong to the text, so "-44:a: b" gives "-44" and
   // "a: b". An empty id or a missing colon is refused.
   EXPECT_TRUE(standin::ParseError("-44:a: b", &id, &text));
   EXPECT_EQ("-44", id);
   EXPECT_EQ("a: b", text);
   EXPECT_FALSE(standin::ParseError(":x", &id, &text));
   EXPECT_FALSE(standin::ParseError("x", &id, &text));

   std::string q;
   std::vector<std::string> c;
   // The bar ends the question, whose trailing space is kept, and commas separate the choices.
   EXPECT_TRUE(standin::ParseQuestion("Go on? |Yes,No,Later", &q, &c));
   EXPECT_EQ("Go on? ", q);
   EXPECT_EQ((std::vector<std::string>{"Yes", "No", "Later"}), c);
   // Both sides of the bar must have content, and an empty choice is refused at either end of the
   // list.
   for (const char *bad : {"no bar", "|Yes", "Q|", "Q|Yes,", "Q|,No"}) {
      EXPECT_FALSE(standin::ParseQuestion(bad, &q, &c)) << bad;
   }

   // The accepted range is 1 to 86400000, the milliseconds of one day. Every other text yields the
   // fallback passed as second argument; no text here spells 7, so a 7 can only be that fallback.
   const struct {
      const char *text;
      int ms;
   } millis[] = {{"250", 250}, {"1", 1}, {"86400000", 86400000},
                 {"0", 7}, {"86400001", 7}, {"-5", 7}, {"2x", 7},
                 {"", 7}, {NULL, 7}, {"123456789", 7}};
   for (const auto &m : millis) {
      EXPECT_EQ(m.ms, standin::ParseMillis(m.text, 7)) << m.text;
   }
}

} // namespace

namespace {

// Works like Parse, for the console helper's parser.
bool
ParseMks(std::vector<std::string> args, standin::MksArgs *out,
         std::string *error)
{
   args.insert(args.begin(), "halvex-remotemks");
   std::vector<const char *> argv;
   for (const std::string &a : args) {
      argv.push_back(a.c_str());
   }
   return standin::ParseMksArgs((int)argv.size(), argv.data(), out, error);
}

// The ten include the program name, so each good case lists nine. Arguments are known by position:
// an absent -I or -M leaves an empty string in its slot.
TEST(StandinArgs, ConsoleHelperTakesExactlyItsTenArguments)
{
   standin::MksArgs out;
   std::string error;
   ASSERT_TRUE(ParseMks({"-@", "vmdbPipeHandle=7; vm=1f2e; gui=true", "-H",
                         "9", "-R", "", "-M", "-P", "3"},
                        &out, &error))
      << error;
   EXPECT_EQ(7, out.pipeFd);
   EXPECT_EQ("1f2e", out.vmId);
   EXPECT_EQ(9, out.passFd);
   EXPECT_FALSE(out.insecure);
   EXPECT_TRUE(out.wantM);
   EXPECT_EQ(3, out.protocols);
   // The same out is filled again with both flags reversed, so the parser has to write false as
   // well as true.
   ASSERT_TRUE(ParseMks({"-@", "vmdbPipeHandle=7; vm=1f2e; gui=true", "-H",
                         "9", "-R", "-I", "", "-P", "0"},
                        &out, &error));
   EXPECT_TRUE(out.insecure);
   EXPECT_FALSE(out.wantM);

   // Apart from the short list, each case breaks one thing: switches swapped, gui missing, a
   // descriptor that is no number or is negative, a bad id, an extra field, an unknown switch, -I
   // in the slot of -M, or 4 for -P.
   const std::vector<std::vector<std::string>> bad = {
      /* nine entries: an empty argument left out */
      {"-@", "vmdbPipeHandle=7; vm=1f2e; gui=true", "-H", "9", "-R", "-M",
       "-P", "3"},
      {"-H", "vmdbPipeHandle=7; vm=1f2e; gui=true", "-@", "9", "-R", "", "",
       "-P", "3"},
      {"-@", "vmdbPipeHandle=7; vm=1f2e", "-H", "9", "-R", "", "", "-P", "3"},
      {"-@", "vmdbPipeHandle=x; vm=1f2e; gui=true", "-H", "9", "-R", "", "",
       "-P", "3"},
      {"-@", "vmdbPipeHandle=7; vm=../x; gui=true", "-H", "9", "-R", "", "",
       "-P", "3"},
      {"-@", "vmdbPipeHandle=7; vm=1f2e; gui=true; x=1", "-H", "9", "-R", "",
       "", "-P", "3"},
      {"-@", "vmdbPipeHandle=7; vm=1f2e; gui=true", "-H", "-1", "-R", "", "",
       "-P", "3"},
      {"-@", "vmdbPipeHandle=7; vm=1f2e; gui=true", "-H", "9", "-R", "-X", "",
       "-P", "3"},
      {"-@", "vmdbPipeHandle=7; vm=1f2e; gui=true", "-H", "9", "-R", "", "-I",
       "-P", "3"},
      {"-@", "vmdbPipeHandle=7; vm=1f2e; gui=true", "-H", "9", "-R", "", "",
       "-P", "4"},
   };
   for (const auto &args : bad) {
      // The string is shared by the cases; without clearing it, the previous reason would pass the
      // check below.
      error.clear();
      EXPECT_FALSE(ParseMks(args, &out, &error)) << args[1] << " " << args[3];
      EXPECT_NE("", error);
   }
}

// Six or eight listed arguments become an argc of seven or nine here.
bool
ParseCompat(std::vector<std::string> args, standin::CompatArgs *out,
            std::string *error)
{
   args.insert(args.begin(), "halvex-compat");
   std::vector<const char *> argv;
   for (const std::string &a : args) {
      argv.push_back(a.c_str());
   }
   return standin::ParseCompatArgs((int)argv.size(), argv.data(), out, error);
}

// The longer form describes a VM: vm= among the fields and -c with a path must come together, and
// either one alone is refused.
TEST(StandinArgs, CompatibilityClientTakesSevenOrNineArguments)
{
   const std::string host = "vmdbPipeHandle=5; hostUUID=6a810647363e99a9; "
                            "hostName=farhost";
   standin::CompatArgs out;
   std::string error;
   // The two empty strings hold the slots of -I and -U. Without vm= the VM id comes out empty.
   ASSERT_TRUE(ParseCompat({"-@", host, "-H", "8", "", ""}, &out, &error))
      << error;
   EXPECT_EQ(5, out.pipeFd);
   EXPECT_EQ("6a810647363e99a9", out.hostId);
   EXPECT_EQ("farhost", out.hostName);
   EXPECT_EQ("", out.vmId);
   EXPECT_EQ(8, out.serviceFd);
   EXPECT_FALSE(out.insecure);
   EXPECT_FALSE(out.wantU);
   ASSERT_TRUE(ParseCompat({"-@", host + "; vm=b2", "-H", "8", "-I", "-U",
                            "-c", "/vms/b.hvx"},
                           &out, &error))
      << error;
   EXPECT_EQ("b2", out.vmId);
   EXPECT_TRUE(out.insecure);
   EXPECT_TRUE(out.wantU);
   EXPECT_EQ("/vms/b.hvx", out.cfgPath);

   // Besides the length mismatches, these cover -I and -U in each other's slot, a relative path, a
   // host id of 4 digits where the good one has 16, a slash in the host name and a missing host
   // name.
   const std::vector<std::vector<std::string>> bad = {
      {"-@", host, "-H", "8", ""},                        /* one short */
      {"-@", host, "-H", "8", "", "", "-c", "/x"},        /* VM args, no vm= */
      {"-@", host + "; vm=b2", "-H", "8", "", ""},        /* vm=, no -c */
      {"-@", host + "; vm=b2", "-H", "8", "", "", "-x", "/x"},
      {"-@", host + "; vm=b2", "-H", "8", "", "", "-c", "rel.hvx"},
      {"-@", host + "; vm=../b", "-H", "8", "", "", "-c", "/x"},
      {"-@", host, "-H", "8", "-U", ""},
      {"-@", host, "-H", "8", "", "-I"},
      {"-@", host, "-H", "x", "", ""},
      {"-H", host, "-@", "8", "", ""},
      {"-@", "vmdbPipeHandle=5; hostUUID=6a81; hostName=farhost", "-H", "8",
       "", ""},
      {"-@", "vmdbPipeHandle=5; hostUUID=6a810647363e99a9; hostName=a/b",
       "-H", "8", "", ""},
      {"-@", "vmdbPipeHandle=5; hostUUID=6a810647363e99a9", "-H", "8", "", ""},
   };
   for (const auto &args : bad) {
      error.clear();
      EXPECT_FALSE(ParseCompat(args, &out, &error))
         << args[1] << " " << args.size();
      EXPECT_NE("", error);
   }
}

TEST(StandinArgs, ALegacyHostDescribesItsVms)
{
   std::vector<standin::LegacyVm> vms;
   std::string error;
   // The path is the rest of the line after the id, so it may contain a space. Reading stops at
   // the end line, and the text after it is not checked.
   ASSERT_TRUE(standin::ParseLegacyHost(
      "vm a1 /vms/A lpha.hvx\nvm B2 /b.hvx\nend\nignored", &vms, &error))
      << error;
   ASSERT_EQ(2u, vms.size());
   EXPECT_EQ("a1", vms[0].id);
   EXPECT_EQ("/vms/A lpha.hvx", vms[0].cfgPath);
   EXPECT_EQ("B2", vms[1].id);
   // A host without VMs is valid, and the two entries of the previous call must be gone.
   ASSERT_TRUE(standin::ParseLegacyHost("end\n", &vms, &error));
   EXPECT_TRUE(vms.empty());

   std::string many;
   // 65 well-formed lines with distinct ids, 0 to 40 in hexadecimal, and distinct paths, so their
   // number alone can be the reason for the refusal.
   for (int i = 0; i < 65; i++) {
      char line[64];
      snprintf(line, sizeof line, "vm %x /v%d.hvx\n", i, i);
      many += line;
   }
   // The end line is required together with its newline, which tells a whole description from a
   // cut one. Control characters, a carriage return, a repeated id and unknown words are refused
   // too.
   const char *const bad[] = {
      "", "vm a1 /a.hvx\n", "vm a1 /a.hvx\nend", "vm a1\nend\n",
      "vm a1 a.hvx\nend\n", "vm ../x /a.hvx\nend\n",
      "vm a1 /a\x01.hvx\nend\n", "vm a1 /a.hvx\nvm a1 /b.hvx\nend\n",
      "host x\nend\n", "vm a1 /a.hvx\r\nend\n",
   };
   for (const char *text : bad) {
      error.clear();
      EXPECT_FALSE(standin::ParseLegacyHost(text, &vms, &error)) << text;
      EXPECT_NE("", error);
      // The result is all or nothing: in the case with a1 twice the first line is good, yet it
      // must not be left in the list.
      EXPECT_TRUE(vms.empty());
   }
   EXPECT_FALSE(standin::ParseLegacyHost(many + "end\n", &vms, &error));
}

} // namespace
