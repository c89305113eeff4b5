/* vmhs_test.cpp --
 *    Start-up of the host services on a fresh database: the nodes they
 *    publish, host setup (host path, executable paths, product nodes,
 *    help links, disk-library settings), the access policy and the small
 *    accessors.
 */
#include "vmhsTestUtil.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>

#include "diskLib.h"
#include "dictionary.h"
#include "commonState.h"
#include "msg.h"
#include "pollGtk.h"
#include "preference.h"
#include "productLink.h"
#include "undopoint.h"
#include "uuid.h"
#include "vmdbStdSecPolicySELinux.h"
#include "vmhsFileList.h"

namespace {

// False covers two cases, a path that does not exist and one that is something else, because
// stat() failing and S_ISDIR failing give the same answer. stat() follows symbolic links, so a
// link to a directory counts as one.
bool
IsDirectory(const std::string &path)
{
   struct stat st;
   return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}


// Works out the host path from the machine's UUID without asking the host services, so a test can
// compare it with what they report. This holds while no configuration file sets hostId; the test
// that does builds its own expected path. The UUID string belongs to the caller and is freed once
// the path is in buf.
std::string
ExpectedHostPath()
{
   char *id = UUID_GetHostUUID();
   char buf[VMDB_PATH_BUF_SIZE];
   VmdbVmCfg_GetHostPath(id, buf);
   free(id);
   return buf;
}


/* The help-link elements under the host: (id, name, address) rows in
 * element order. */
struct HelpRow {
   int id;
   std::string name, address;
};

// host must end in a slash, since the relative path is appended to it as it stands. The first loop
// collects the element paths keyed by number, the second reads the three values of each. No
// elements gives an empty vector, which is what daemon mode expects.
std::vector<HelpRow>
HelpRows(VmdbCtx *ctx, const std::string &host)
{
   /* Elements come in byte order of their names; sort them by number. */
   std::map<uint64, std::string> elements;
   char elem[VMDB_PATH_BUF_SIZE];
   // The bare "#" is the starting point for the sibling walk; from then on the cursor is the
   // absolute path of the element just found, and the first non-zero return ends the loop.
   std::string cursor = host + "setup/help/url/#";
   while (Vmdb_GetNextSibling(ctx, cursor.c_str(), elem) == 0) {
      char abs[VMDB_PATH_BUF_SIZE];
      Vmdb_GetAbsPath(ctx, elem, abs);
      cursor = abs;
      if (cursor.back() != '/') {
         cursor += "/";
      }
      // Cuts the number out of the path: ".../url/#1f/" loses its slash, and what follows the last
      // '#' is "1f".
      std::string name = cursor.substr(0, cursor.size() - 1);
      name = name.substr(name.rfind('#') + 1);
      // Element names are hexadecimal. As text "10" sorts before "a", but as numbers 10 is 16 and
      // a is 10, so the map puts them the other way round.
      elements[strtoull(name.c_str(), NULL, 16)] = cursor;
   }
   std::vector<HelpRow> rows;
   for (const auto &kv : elements) {
      const std::string &e = kv.second;
      HelpRow r;
      int32 id = 0;
      Vmdb_GetInt(ctx, (e + "id").c_str(), &id);
      r.id = id;
      char buf[512];
      Vmdb_Get(ctx, (e + "name").c_str(), buf, sizeof buf);
      r.name = buf;
      Vmdb_Get(ctx, (e + "address").c_str(), buf, sizeof buf);
      r.address = buf;
      rows.push_back(r);
   }
   return rows;
}


// Covers a start with no configuration files at all, so the values in the table are the built-in
// ones. Other tests change one source at a time and compare against the same nodes.
TEST_F(VmhsTest, FreshStartPublishesTheHostNodes)
{
   // Turned off first so that finding it on after Start() proves that start-up set it, whatever
   // the state was before.
   Undopoint_SetLoadConfig(FALSE);
   ASSERT_EQ(0, Start());
   EXPECT_TRUE(Undopoint_GetLoadConfig());
   std::string host = HostPath();
   EXPECT_EQ(ExpectedHostPath(), host);

   char *id = UUID_GetHostUUID();
   char *hsId = VMHS_GetHostId(hs_);
   EXPECT_STREQ(id, hsId);
   free(hsId);

   // The members are std::string and hold copies, which is why id can be freed before the loop
   // reads the table.
   const struct {
      std::string path, value;
   } nodes[] = {
      {"/appdata/Halvex/VMHS/singleUser", "1"},
      {host + "remoteCaps/editSettings", "1"},
      {host + "remoteCaps/newVM", "1"},
      {host + "remoteCaps/snapshot", "1"},
      {host + "remoteCaps/defaultCDROMRaw", "1"},
      {host + "remoteCaps/deleteVM", "1"},
      {host + "remoteCaps/registerVM", "0"},
      {host + "uuid", id},
      {host + "setup/vmxFilePath/release", "/usr/lib/halvex/bin/halvex-vmx"},
      {host + "setup/vmxFilePath/debug",
       "/usr/lib/halvex/bin-debug/halvex-vmx"},
      {host + "setup/libdirPath", "/usr/lib/halvex"},
      {host + "setup/secpolicyPath", ""},
      {host + "setup/useSELinux", "0"},
      {host + "setup/product/type", "brovane"},
      {host + "setup/product/name", "Halvex Pevrel"},
      {host + "setup/product/versionString", "1.0.3 build-34682"},
      {host + "setup/product/versionDotted", "1.0.3"},
      {host + "setup/product/buildNum", "34682"},
      {host + "setup/product/uiVersion", "5"},
      {"/user/prefState/val/diri/defaultVMPath", "default"},
      {"/user/prefState/val/diri/defaultVMPath/default", HomePath("halvex")},
      {"/db/info/cmdEnabled", "1"},
   };
   free(id);
   for (const auto &n : nodes) {
      EXPECT_EQ(n.value, Get(n.path)) << n.path;
   }
   EXPECT_TRUE(IsDirectory(HomePath("halvex")));
   EXPECT_TRUE(IsDirectory(HomePath(".halvex")));
   EXPECT_EQ(NULL, VmdbDb_GetSecPolicy(db_)) << "no policy file, no policy";

   /* Every help link has a real address; the support page comes twice. */
   std::vector<HelpRow> rows = HelpRows(ctx_, host);
   // 45 rows but 44 different ids: id 8 appears twice, at positions 7 and 8, under two names. That
   // is why the names count to 45 and the ids do not. Adding or removing a link means changing
   // these numbers together.
   ASSERT_EQ(45u, rows.size());
   std::set<int> ids;
   std::set<std::string> names;
   for (const HelpRow &r : rows) {
      char *want = ProductLink_BuildUrl(r.id, FALSE);
      // Has to be a fatal check, because the next line compares want with a std::string, which
      // must not be given a null pointer.
      ASSERT_NE(nullptr, want) << r.id;
      EXPECT_EQ(want, r.address) << r.name;
      free(want);
      ids.insert(r.id);
      names.insert(r.name);
   }
   EXPECT_EQ(44u, ids.size());
   EXPECT_EQ(45u, names.size());
   EXPECT_EQ(1, rows.front().id);
   // The ids have gaps: 44 distinct ones, with 153 on the last row. A row's position therefore
   // does not give its id.
   EXPECT_EQ(153, rows.back().id);
   EXPECT_EQ(8, rows[7].id);
   EXPECT_EQ(8, rows[8].id);
}


// Start-up has already run host setup once, so the explicit call here is the second. It keeps the
// host path but appends a further set of link elements instead of replacing the first.
TEST_F(VmhsTest, HostPathIsStableAndHostSetupAddsHelpLinksAgain)
{
   ASSERT_EQ(0, Start());
   std::string first = HostPath();
   ASSERT_EQ(0, VMHS_HostSetup(hs_));
   EXPECT_EQ(first, HostPath());
   // Two runs of 45 links each.
   EXPECT_EQ(90u, HelpRows(ctx_, first).size());
   Stop();

   /* Another database, another run: the same host path. */
   VmdbDb *other = NULL;
   ASSERT_EQ(0, Vmdb_AllocDb(&other));
   VMHostServices *hs = NULL;
   ASSERT_EQ(0, VMHS_InitEx(other, VmdbPollGtk_Get(), NULL, NULL,
                            VMHS_FLAG_SINGLE_USER, &hs, NULL));
   char path[VMDB_PATH_BUF_SIZE];
   ASSERT_EQ(0, VMHS_GetHostPath(hs, path));
   EXPECT_EQ(first, path);
   // The order matters: exit first, then let the loop run what is still pending, then release the
   // database. The release has to return 0, so a reference still held by the host services shows
   // up as a failure.
   VMHS_Exit(hs);
   VmhsTestDrainLoop();
   EXPECT_EQ(0u, Vmdb_ReleaseDb(other));
}


// Runs the path lookup on its own with a hand-made dictionary. The release path comes from the
// environment, then vmx.fullpath, then libdir, then the default library directory. The debug path
// follows the same order without the environment step, as the fourth case shows: the variable
// changes release while debug stays at the default.
TEST_F(VmhsTest, VmxPathsFromEnvironmentDictionaryOrLibraryDirectory)
{
   ASSERT_EQ(0, Start());
   const struct {
      const char *env;
      const char *dict;
      const char *release, *debug;
   } cases[] = {
      {NULL, "", "/usr/lib/halvex/bin/halvex-vmx",
       "/usr/lib/halvex/bin-debug/halvex-vmx"},
      {NULL, "libdir = \"/opt/hx\"\n", "/opt/hx/bin/halvex-vmx",
       "/opt/hx/bin-debug/halvex-vmx"},
      {NULL,
       "libdir = \"/opt/hx\"\nvmx.fullpath = \"/r/vmx\"\n"
       "vmx.debug.fullpath = \"/d/vmx\"\n",
       "/r/vmx", "/d/vmx"},
      {"/env/vmx", "vmx.fullpath = \"/r/vmx\"\n", "/env/vmx",
       "/usr/lib/halvex/bin-debug/halvex-vmx"},
      {"/env/vmx", "vmx.debug.fullpath = \"/d/vmx\"\n", "/env/vmx", "/d/vmx"},
   };
   std::string host = HostPath();
   VmdbCtx *ctx = NULL;
   ASSERT_EQ(0, Vmdb_AllocCtx(db_, &ctx));
   // The function under test is given a context and a dictionary but no host path, so the context
   // is placed at the host beforehand.
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, host.c_str()));
   for (const auto &c : cases) {
      SCOPED_TRACE(c.dict);
      Dictionary *dict = Dictionary_Create();
      ASSERT_TRUE(Dictionary_LoadFromString(dict, c.dict, 0, FALSE));
      // Both branches are needed: a case without the variable must not see one left by an earlier
      // case or inherited from the shell that ran the test.
      if (c.env != NULL) {
         setenv("HALVEX_VMX_FULLPATH", c.env, 1);
      } else {
         unsetenv("HALVEX_VMX_FULLPATH");
      }
      VmdbLogMark mark;
      EXPECT_EQ(0, VmhsHostSetupPopulateVmxFilePath(ctx, dict));
      EXPECT_EQ(c.release, Get(host + "setup/vmxFilePath/release"));
      EXPECT_EQ(c.debug, Get(host + "setup/vmxFilePath/debug"));
      // The log line must appear exactly when the variable was used. For a case without it the
      // text searched for ends at the '=', so any value logged there would be caught.
      EXPECT_EQ(c.env != NULL,
                mark.Has(std::string("Using HALVEX_VMX_FULLPATH=") +
                         (c.env != NULL ? c.env : "")));
      Dictionary_Free(dict);
   }
   // The environment belongs to the whole process and would otherwise reach the next test.
   unsetenv("HALVEX_VMX_FULLPATH");
   Vmdb_FreeCtx(ctx);
}


// Checks that a real start-up passes through the same lookup, where the test above calls it
// directly. The variable has to be set before Start(), and it can go straight afterwards because
// the result is already in the database.
TEST_F(VmhsTest, StartUpTakesTheReleasePathFromTheEnvironment)
{
   setenv("HALVEX_VMX_FULLPATH", "/elsewhere/halvex-vmx", 1);
   VmdbLogMark mark;
   ASSERT_EQ(0, Start());
   unsetenv("HALVEX_VMX_FULLPATH");
   EXPECT_EQ("/elsewhere/halvex-vmx", Get(HostPath() + "setup/vmxFilePath/release"));
   EXPECT_EQ("/usr/lib/halvex/bin-debug/halvex-vmx",
             Get(HostPath() + "setup/vmxFilePath/debug"));
   EXPECT_TRUE(mark.Has("Using HALVEX_VMX_FULLPATH=/elsewhere/halvex-vmx\n"));
}


TEST_F(VmhsTest, DiskLibraryKeysAreReadWithTheirDefaults)
{
   // This pointer refers to the library's shared settings. Each call of
   // VmhsHostSetupDiskLibDefaults() below changes them in place, so o shows the new values without
   // being fetched again.
   DiskLibOptions *o = DiskLib_GetOptions();
   // Policy names match without regard to case: "DelayToGTChange" and "DELAYTOGT" both give 2. A
   // missing key and an empty value differ: both end at the default, but the empty one is logged
   // as unknown, as is "whenever".
   const struct {
      const char *text;
      uint32 gt, rgt, bigJobGT;
      bool logged;
   } policies[] = {
      {"", 0, 0, 1, false},
      {"disklib.sparse.gtWritePolicy = \"DelayToGTChange\"\n"
       "disklib.sparse.rgtWritePolicy = \"DELAYTOGT\"\n"
       "disklib.sparse.bigJobGTWritePolicy = \"periodic\"\n",
       2, 2, 4, false},
      {"disklib.sparse.gtWritePolicy = \"delayToNChanges\"\n"
       "disklib.sparse.rgtWritePolicy = \"\"\n",
       3, 0, 1, true},
      {"disklib.sparse.gtWritePolicy = \"whenever\"\n", 0, 0, 1, true},
   };
   for (const auto &p : policies) {
      SCOPED_TRACE(p.text);
      // Puts the three policies back to known values, because the settings outlive a case. The
      // second case leaves 2, 2 and 4, which must not carry over into the third.
      o->gtWritePolicy = 0;
      o->rgtWritePolicy = 0;
      o->bigJobGTWritePolicy = 1;
      Dictionary *dict = Dictionary_Create();
      ASSERT_TRUE(Dictionary_LoadFromString(dict, p.text, 0, FALSE));
      VmdbLogMark mark;
      VmhsHostSetupDiskLibDefaults(dict);
      EXPECT_EQ(p.gt, o->gtWritePolicy);
      EXPECT_EQ(p.rgt, o->rgtWritePolicy);
      EXPECT_EQ(p.bigJobGT, o->bigJobGTWritePolicy);
      EXPECT_EQ(p.logged, mark.Has("metadata write policy '"));
      Dictionary_Free(dict);
   }

   // The second part mixes keys that are set with keys that are left out, so one call shows both
   // the reading and the defaults.
   Dictionary *dict = Dictionary_Create();
   ASSERT_TRUE(Dictionary_LoadFromString(
      dict,
      "disklib.sparse.rgtWritePolicy = \"\"\n"
      "diskLib.defaultGTEsPerGT = \"1024\"\n"
      "diskLib.dataCacheMaxSize = \"-1\"\n"
      "disk.locking = \"FALSE\"\n"
      "diskLib.tmpShrinkDefragExtension = \".tmpx\"\n"
      "diskLib.vmhsDefaultSimpleAioMgr = \"Threaded\"\n",
      0, FALSE));
   VmdbLogMark mark;
   VmhsHostSetupDiskLibDefaults(dict);
   EXPECT_TRUE(mark.Has("VMX Config: RGT metadata write policy '' unknown, "
                        "assume 'noDelay'\n"));
   // The table copies the settings when it is built, so it has to come after the call. "-1" for
   // the cache size is expected as the largest 64-bit value, ~0ULL.
   const struct {
      const char *key;
      uint64 value, want;
   } values[] = {
      {"diskLib.defaultGTEsPerGT", o->defaultGTEsPerGT, 1024},
      {"diskLib.dataCacheMaxSize", o->dataCacheMaxSize, ~0ULL},
      {"disk.locking", o->locking, 0},
      {"diskLib.flatAllocWriteSize", o->flatAllocWriteSize, 128},
      {"diskLib.twoGBSparseExtentSize", o->twoGBSparseExtentSize, 4192256},
      {"diskLib.maxUnsyncedWrites", o->maxUnsyncedWrites, 64},
      {"diskLib.redundantGrainMetadata", o->redundantGrainMetadata, 1},
      {"disklib.sparse.bigJobMaxDirtyGTEs", o->bigJobMaxDirtyGTEs, 1000},
      {"diskLib.redoGrainSize", o->redoGrainSize, 128},
   };
   for (const auto &v : values) {
      EXPECT_EQ(v.want, v.value) << v.key;
   }
   EXPECT_STREQ(".tmpx", o->tmpShrinkDefragExtension);
   EXPECT_STREQ("Threaded", o->simpleAioMgr);
   EXPECT_STREQ("Unbuf", o->unbufAioMgr);
   Dictionary_Free(dict);

   /* The built-in values come back with an empty configuration. */
   dict = Dictionary_Create();
   // With nothing configured the earlier values must be overwritten, not kept: 1024 goes back to
   // 512 and locking from 0 to 1. It also leaves the shared settings at their defaults for the
   // tests that follow.
   VmhsHostSetupDiskLibDefaults(dict);
   EXPECT_EQ(512u, o->defaultGTEsPerGT);
   EXPECT_EQ(1, o->locking);
   EXPECT_STREQ("Simple", o->simpleAioMgr);
   EXPECT_STREQ(".dfgshkgrw-tmp", o->tmpShrinkDefragExtension);
   Dictionary_Free(dict);
}


/* A policy file whose groups keep the VM tree read-only for every user
 * that is not named. */
const char kPolicyText[] =
   "vms = \"/vm/\"\n"
   "admins = \"root\"\n"
   "allow = \"admins, vms, W\"\n";

// Three results are told apart: 1 when no path is set and nothing is installed, 0 when a file was
// read (see the next test), and VMDB_E_FAIL when the file cannot be opened.
TEST_F(VmhsTest, PolicyFileIsInstalledAndItsRulesHold)
{
   ASSERT_EQ(0, Start());
   std::string host = HostPath();
   EXPECT_EQ(1, VMHSInitSecPolicy(hs_)) << "no policy path";
   EXPECT_EQ(NULL, VmdbDb_GetSecPolicy(db_));

   /* A missing file: -1 and the warning. */
   std::string missing = etc_ / "nothing.policy";
   ASSERT_EQ(0, Vmdb_Set(ctx_, (host + "setup/secpolicyPath").c_str(),
                         missing.c_str()));
   {
      VmdbLogMark mark;
      EXPECT_EQ(VMDB_E_FAIL, VMHSInitSecPolicy(hs_));
      EXPECT_TRUE(mark.Has("VMHSInitSecPolicy: could not open security "
                           "policy file: " + missing + "\n"));
      EXPECT_TRUE(mark.Has("VMHSInitSecPolicy failed: ret = VMDB failure\n"));
   }
   // The policy object is installed before the file is opened, so a failed call still leaves one
   // on the database. A non-null policy is therefore no sign that the rules were read.
   EXPECT_NE(nullptr, VmdbDb_GetSecPolicy(db_))
      << "the policy stays installed";
}


TEST_F(VmhsTest, PolicyFileRulesRefuseWhatTheyForbid)
{
   ASSERT_EQ(0, Start());
   std::string host = HostPath();
   std::string file = etc_ / "halvex.policy";
   // The stream is a temporary, destroyed at the end of this statement, so the text is written out
   // and the file closed before the policy is parsed.
   std::ofstream(file) << kPolicyText;
   ASSERT_EQ(0, Vmdb_Set(ctx_, (host + "setup/secpolicyPath").c_str(),
                         file.c_str()));
   VmdbLogMark mark;
   ASSERT_EQ(0, VMHSInitSecPolicy(hs_));
   EXPECT_TRUE(mark.Has("VMHSInitSecPolicy: open and parse security policy '" +
                        file + "'\n"));
   ASSERT_NE(nullptr, VmdbDb_GetSecPolicy(db_));
   /* The policy rebuilds its tables from the rules on the loop. */
   VmhsTestDrainLoop();

   VmdbCtx *guest = NULL, *admin = NULL;
   // "root" is the one name in the admins group of kPolicyText and "guest" is in no group. The
   // same write is refused to guest and accepted from root, and guest can still read what root
   // wrote.
   ASSERT_EQ(0, Vmdb_AllocCtxWithUser(db_, "guest", &guest));
   ASSERT_EQ(0, Vmdb_AllocCtxWithUser(db_, "root", &admin));
   EXPECT_EQ(VMDB_E_ACCESS, Vmdb_Set(guest, "/vm/#1/cfgPath", "/x.cfg"));
   EXPECT_EQ(0, Vmdb_Set(admin, "/vm/#1/cfgPath", "/x.cfg"));
   char buf[64];
   EXPECT_GE(Vmdb_Get(guest, "/vm/#1/cfgPath", buf, sizeof buf), 0);
   EXPECT_STREQ("/x.cfg", buf);
   Vmdb_FreeCtx(guest);
   Vmdb_FreeCtx(admin);
}


/* The SELinux form: its parser gets the file and the rules path. */
VmdbSELinuxSid fakeSubject = 7;

// Follows the usual two-step size protocol: a null array or too small a count gets -1 with ENOSPC
// and the needed count, 1, and the second call with room gets the subject. count itself must not
// be null.
int
FakeGetSids(VmdbSELinuxSid *sids, uint32 *count)
{
   if (sids == NULL || *count < 1) {
      *count = 1;
      errno = ENOSPC;
      return -1;
   }
   sids[0] = fakeSubject;
   *count = 1;
   return 0;
}

// Every context maps to 9, which differs from the subject's 7, so the two can be told apart.
int
FakeContextToSid(const char *, uint32, VmdbSELinuxSid *sid)
{
   *sid = 9;
   return 0;
}

// The same size protocol as FakeGetSids(). sizeof counts the terminating null, so the 24
// characters need a buffer of 25. The third part of the context, tarnwick_t, is what the test
// below looks for as a group name.
int
FakeSidToContext(VmdbSELinuxSid, char *buffer, uint32 *length)
{
   const char ctx[] = "user_u:role_r:tarnwick_t";
   if (buffer == NULL || *length < sizeof ctx) {
      *length = sizeof ctx;
      errno = ENOSPC;
      return -1;
   }
   memcpy(buffer, ctx, sizeof ctx);
   return 0;
}

// Grants reading and nothing else, whichever pair of SIDs and whichever class is asked about.
int
FakeComputeAv(VmdbSELinuxSid, VmdbSELinuxSid, uint16, uint32, uint32 *allowed)
{
   *allowed = VMDB_SELINUX_AV_READ;
   return 0;
}

// 1 is SELinux's answer for enforcing mode.
int
FakeGetEnforce(void)
{
   return 1;
}

// The functions are matched to the members by position, so this order has to follow the
// declaration of VmdbSELinuxOps.
const VmdbSELinuxOps kFakeSELinux = {FakeGetSids, FakeContextToSid,
                                     FakeSidToContext, FakeComputeAv,
                                     FakeGetEnforce};

TEST_F(VmhsTest, SELinuxFlagChoosesTheSELinuxParser)
{
   ASSERT_EQ(0, Start());
   std::string host = HostPath();
   std::string file = etc_ / "selinux.policy";
   std::ofstream(file) << "vmpaths = \"/vm/\"\n";
   ASSERT_EQ(0, Vmdb_Set(ctx_, (host + "setup/secpolicyPath").c_str(),
                         file.c_str()));
   const VmdbSELinuxOps *old = VmdbStdSecPolicySELinux_SetOps(&kFakeSELinux);
   // The flag is set by hand after a plain start. Passing it to Start() with no policy path would
   // end the process, as the next test shows.
   hs_->flags |= VMHS_FLAG_SELINUX;
   // A non-fatal check on purpose of the next line: the previous operations are put back even when
   // the parse fails, so the fakes do not reach other tests.
   EXPECT_EQ(0, VMHSInitSecPolicy(hs_));
   VmdbStdSecPolicySELinux_SetOps(old);

   /* The path group and the subject's user group, below /access/. */
   std::set<std::string> groups;
   char elem[VMDB_PATH_BUF_SIZE];
   std::string cursor = "/access/secgroups/#";
   while (Vmdb_GetNextSibling(ctx_, cursor.c_str(), elem) == 0) {
      char abs[VMDB_PATH_BUF_SIZE];
      Vmdb_GetAbsPath(ctx_, elem, abs);
      cursor = abs;
      // The absolute path may or may not end in a slash; one is added where needed before the
      // member names are appended.
      std::string e = cursor + (cursor.back() == '/' ? "" : "/");
      groups.insert(Get(e + "group") + "=" + Get(e + "rule"));
   }
   EXPECT_EQ(1u, groups.count("vmpaths=/vm/")) << groups.size();
   // The name comes from the fake context "user_u:role_r:tarnwick_t": its type part becomes a
   // group whose rule names that same type as the user.
   EXPECT_EQ(1u, groups.count("tarnwick_t=U:tarnwick_t")) << groups.size();
}


TEST_F(VmhsTest, SELinuxWithoutPolicyPathStops)
{
   // In this style the child process runs the test binary afresh up to the death statement instead
   // of continuing from a bare fork.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_DEATH(Start(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_SELINUX),
                "VMHSInitSecPolicy FAIL we need a security file on SELinux");
}


TEST_F(VmhsTest, AccessorsRefuseWhatIsMissingOrTooLong)
{
   char buf[VMDB_PATH_BUF_SIZE];
   EXPECT_EQ(VMDB_E_BADPOINTER, VMHS_GetHostPath(NULL, buf));
   VMHostServices bare = {};
   EXPECT_EQ(VMDB_E_BADPOINTER, VMHS_GetHostPath(&bare, buf))
      << "before host setup";

   ASSERT_EQ(0, Start());
   // One word more than the limit. Starting at args.data() + 1 leaves exactly 100 words and is
   // accepted, with the closing NULL at index 100; starting at args.data() gives 101 and is
   // refused.
   std::vector<std::string> words(101, "-s");
   std::vector<const char *> args;
   for (const std::string &w : words) {
      // args borrows the characters from words, so words must stay unchanged for as long as args
      // is used.
      args.push_back(w.c_str());
   }
   args.push_back(NULL);
   EXPECT_EQ(0, VMHS_SetVMXArgs(hs_, args.data() + 1));
   ASSERT_NE(nullptr, hs_->vmxArgs);
   EXPECT_EQ(nullptr, hs_->vmxArgs[100]);
   EXPECT_EQ(VMDB_E_INVALIDARG, VMHS_SetVMXArgs(hs_, args.data()));
   // A refused list also drops the one set before; the old arguments do not stay in force.
   EXPECT_EQ(nullptr, hs_->vmxArgs);
   const char *one[] = {"-v", NULL};
   EXPECT_EQ(0, VMHS_SetVMXArgs(hs_, one));
   EXPECT_STREQ("-v", hs_->vmxArgs[0]);
   EXPECT_EQ(0, VMHS_SetVMXArgs(hs_, NULL));
   EXPECT_EQ(nullptr, hs_->vmxArgs);

   char vmPath[VMDB_PATH_BUF_SIZE];
   EXPECT_EQ(VMDB_E_INVALIDARG, VMHS_GetVMPath(hs_, NULL, vmPath));
   EXPECT_EQ(0, VMHS_GetVMPath(hs_, "/vms/a.cfg", vmPath));
   // Just the prefix is compared, since the element's name after "/vm/#" is not fixed.
   EXPECT_EQ(0, strncmp(vmPath, "/vm/#", 5));
   EXPECT_EQ(VMDB_E_FAIL, VMHS_HotFixOp(hs_, "/hotfix/#1/", NULL));
}


// The node defaultVMPath holds the name of a kind, "default" or "path", and the child of that name
// holds the directory. Each case starts host services on a database of its own, which leaves db_
// unused for the start without single-user mode at the end.
TEST_F(VmhsTest, DefaultVMPathFollowsTheUsersChoice)
{
   const struct {
      const char *prefs;      /* preference file, or NULL */
      bool home;
      const char *kind;
      std::string value, dir; /* defaultVMPath/<kind> after, created dir */
   } cases[] = {
      {NULL, true, "default", HomePath("halvex"), HomePath("halvex")},
      {"prefvmx.defaultVMPath = \"", true, "path", HomePath("mine"),
       HomePath("mine")},
      {NULL, false, "default", "/", ""},
   };
   ASSERT_EQ(0, mkdir(HomePath(".halvex").c_str(), 0755));
   for (const auto &c : cases) {
      SCOPED_TRACE(c.value);
      if (c.prefs != NULL) {
         // The table's text stops after the opening quote; the path and the closing quote are
         // added here, giving prefvmx.defaultVMPath = ".../mine".
         WriteFile(HomePath(".halvex/preferences"),
                   c.prefs + c.value + "\"\n");
      } else {
         unlink(HomePath(".halvex/preferences").c_str());
      }
      VmdbDb *db = NULL;
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      if (!c.home) {
         unsetenv("HOME");
      }
      VMHostServices *hs = NULL;
      int ret = VMHS_InitEx(db, VmdbPollGtk_Get(), NULL, NULL,
                            VMHS_FLAG_SINGLE_USER, &hs, NULL);
      // HOME is put back before ret is checked, so a failed start cannot leave the process without
      // it.
      setenv("HOME", home_.path().c_str(), 1);
      ASSERT_EQ(0, ret);
      VmdbCtx *ctx = NULL;
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &ctx));
      ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, "/user/prefState/val/diri/"));
      char buf[VMDB_PATH_BUF_SIZE];
      ASSERT_GE(Vmdb_Get(ctx, "defaultVMPath", buf, sizeof buf), 0);
      EXPECT_STREQ(c.kind, buf);
      ASSERT_GE(Vmdb_Get(ctx, (std::string("defaultVMPath/") + c.kind).c_str(),
                         buf, sizeof buf), 0);
      EXPECT_EQ(c.value, buf);
      // Empty for the case without HOME, where the path falls back to "/" and there is no
      // directory to look for.
      if (!c.dir.empty()) {
         EXPECT_TRUE(IsDirectory(c.dir));
      }
      VMHS_Exit(hs);
      VmhsTestDrainLoop();
      Vmdb_FreeCtx(ctx);
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
   }

   /* Without single-user mode the host settings hold it. */
   WriteFile(SystemFile(VMDBVMCFG_HOST_CONFIG), "defaultVMPath = \"/srv/vms\"\n");
   ASSERT_EQ(0, Start(0));
   EXPECT_EQ("/srv/vms", Get(HostPath() + "settingsState/val/defaultVMPath"));
   EXPECT_EQ("0", Get("/appdata/Halvex/VMHS/singleUser"));
}


// Shows which file each setting ends up from: the library directory and debug path from the
// library file, the host id, release path and VM directory from the host file, and the user's
// values from the home directory.
TEST_F(VmhsTest, StartUpLoadsTheConfigurationFilesInOrder)
{
   WriteFile(SystemFile(VMDBVMCFG_LIB_CONFIG),
             "libdir = \"/opt/lib-halvex\"\n"
             "vmx.debug.fullpath = \"/opt/dbg/halvex-vmx\"\n");
   WriteFile(SystemFile(VMDBVMCFG_HOST_CONFIG),
             "hostId = \"bench-host-7\"\n"
             "vmx.fullpath = \"/opt/rel/halvex-vmx\"\n"
             "defaultVMPath = \"/srv/vms\"\n"
             "diskLib.defaultGTEsPerGT = \"256\"\n");
   ASSERT_EQ(0, mkdir(HomePath(".halvex").c_str(), 0755));
   /* The preferences are loaded over the user configuration file. */
   WriteFile(HomePath(".halvex/config"), "pref.kvmMenuDelay = \"100\"\n");
   WriteFile(HomePath(".halvex/preferences"),
             "pref.kvmMenuDelay = \"300\"\nhints.hideAll = \"TRUE\"\n");

   ASSERT_EQ(0, Start());
   char want[VMDB_PATH_BUF_SIZE];
   // The configured hostId takes the place of the machine's UUID, both in the host path and in the
   // uuid node.
   VmdbVmCfg_GetHostPath("bench-host-7", want);
   std::string host = HostPath();
   EXPECT_EQ(want, host);
   const struct {
      std::string path, value;
   } nodes[] = {
      {host + "uuid", "bench-host-7"},
      {host + "setup/vmxFilePath/release", "/opt/rel/halvex-vmx"},
      {host + "setup/vmxFilePath/debug", "/opt/dbg/halvex-vmx"},
      {host + "setup/libdirPath", "/opt/lib-halvex"},
      {host + "settingsState/val/defaultVMPath", "/srv/vms"},
      {"/user/prefState/val/diri/kvmMenuDelay", "300"},
      {"/user/hintsState/val/hideAll", "1"},
      {"/user/prefState/val/diri/defaultVMPath/default", HomePath("halvex")},
   };
   for (const auto &n : nodes) {
      EXPECT_EQ(n.value, Get(n.path)) << n.path;
   }
   EXPECT_EQ(256u, DiskLib_GetOptions()->defaultGTEsPerGT);
   Stop();
   // The value 256 was written to settings shared by the whole process. An empty dictionary brings
   // the defaults back for later tests.
   Dictionary *none = Dictionary_Create();
   VmhsHostSetupDiskLibDefaults(none);
   Dictionary_Free(none);
}


TEST_F(VmhsTest, ConfigurationThatDoesNotLoadFailsStartUp)
{
   ASSERT_EQ(0, mkdir(HomePath(".halvex").c_str(), 0755));
   // The second line has no '=', which makes the whole file fail to load.
   WriteFile(HomePath(".halvex/config"), "pref.kvm = \"TRUE\"\nno value here\n");
   size_t watches = VmhsTestPollWatches();
   char *text = NULL;
   VmdbLogMark mark;
   // This failure comes with a message for the user, which names the file and has to be freed
   // here. The missing policy file further down returns VMDB_E_FAIL and no message.
   EXPECT_EQ(VMDB_E_MESSAGE, Start(VMHS_FLAG_SINGLE_USER, &text));
   EXPECT_EQ(nullptr, hs_);
   ASSERT_NE(nullptr, text);
   EXPECT_NE(nullptr, strstr(text, ".halvex/config")) << text;
   free(text);
   EXPECT_TRUE(mark.Has("VmdbVmCfg_GetDictionary: could not load dictionary "
                        "file " + HomePath(".halvex/config") + ".\n"));
   EXPECT_EQ(watches, VmhsTestPollWatches()) << "nothing is left watched";
   EXPECT_EQ(1, Vmdb_IsUnset(ctx_, "/appdata/Halvex/VMHS/singleUser/"));

   /* A policy file that is not there stops start-up too. */
   unlink(HomePath(".halvex/config").c_str());
   std::string missing = etc_ / "nothing.policy";
   WriteFile(SystemFile(VMDBVMCFG_HOST_CONFIG),
             "secpolicy.fileName = \"" + missing + "\"\n");
   VmdbDb *db = NULL;
   ASSERT_EQ(0, Vmdb_AllocDb(&db));
   VMHostServices *hs = NULL;
   VmdbLogMark policyMark;
   EXPECT_EQ(VMDB_E_FAIL, VMHS_InitEx(db, VmdbPollGtk_Get(), NULL, NULL,
                                      VMHS_FLAG_SINGLE_USER, &hs, &text));
   EXPECT_EQ(nullptr, hs);
   // text still holds the pointer freed above, so a null here shows that the call set it itself.
   EXPECT_EQ(nullptr, text);
   EXPECT_TRUE(policyMark.Has("VMHSInitSecPolicy: could not open security "
                              "policy file: " + missing + "\n"));
   /* The policy was installed before the file was looked for; it goes
    * with the database. */
   EXPECT_NE(nullptr, VmdbDb_GetSecPolicy(db));
   EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
   EXPECT_EQ(watches, VmhsTestPollWatches());
}


/* Preferences live for the process: the tips are loaded in a child. */
TEST_F(VmhsTest, TipsComeFromThePreferredFile)
{
   std::string tips = etc_ / "tips.vmsg";
   WriteFile(tips, "tip.0 = \"Snapshots keep a state to go back to.\"\n"
                   "tip.1 = \"A second tip.\"\n");
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_EXIT(
      {
         CommonState_Create();
         Poll_InitGtk();
         if (!Preference_Init()) {
            // Exit code 2 marks preferences that did not start and 1 a wrong tip text, so a
            // failure tells which step went wrong.
            _exit(2);
         }
         Preference_SetString(tips.c_str(), "tips.fileName");
         VmhsHostSetupLoadTips("en");
         char *first = Msg_GetString(MSGID(tip.0) "none");
         char *second = Msg_GetString(MSGID(tip.1) "none");
         bool ok = strcmp(first, "Snapshots keep a state to go back to.") == 0 &&
                   strcmp(second, "A second tip.") == 0;
         _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}


/* The catalog's list is not asked for where none was installed; a file
 * the settings name is, and its absence is said. */
TEST_F(VmhsTest, OnlyTipsThatExistOrAreNamedAreLoaded)
{
   const std::string missing = etc_ / "no-tips.vmsg";
   // The log message is expected exactly when named is true, so one comparison serves both passes.
   for (bool named : {false, true}) {
      SCOPED_TRACE(named ? "named" : "the catalog's");
      GTEST_FLAG_SET(death_test_style, "threadsafe");
      EXPECT_EXIT(
         {
            CommonState_Create();
            Poll_InitGtk();
            if (!Preference_Init()) {
               _exit(2);
            }
            if (named) {
               Preference_SetString(missing.c_str(), "tips.fileName");
            }
            VmdbLogMark mark;
            VmhsHostSetupLoadTips("en");
            _exit(mark.Has("Cannot load message dictionary") == named ? 0 : 1);
         },
         ::testing::ExitedWithCode(0), "");
   }
}


TEST_F(VmhsTest, ReleaseLoopRearmsUntilShutdown)
{
   ASSERT_EQ(0, Start());
   // Taken after start-up, with the wait already registered. If a wake-up used up the watch
   // without a new one being added, the count would fall; if an old one were left behind, it would
   // grow.
   size_t watches = VmhsTestPollWatches();
   for (int i = 0; i < 3; i++) {
      ASSERT_TRUE(SyncWaitQ_WakeUp(&hs_->wakeQ));
      VmhsTestDrainLoop();
      EXPECT_GE(hs_->waiterFd, 0);
      EXPECT_EQ(watches, VmhsTestPollWatches());
   }
   /* Still serving: a command is answered after the wake-ups. */
   EXPECT_EQ(0, Vmdb_Set(ctx_, "/db/info/cmd/##1/op", "query"));
   // Reading the status may succeed with empty text before the answer is there, so the first
   // character is checked as well.
   EXPECT_TRUE(VmdbTestLoopUntil([&] {
      char buf[16];
      return Vmdb_Get(ctx_, "/db/info/cmd/##1/status", buf, sizeof buf) >= 0 &&
             buf[0] != '\0';
   }));
}


TEST_F(VmhsTest, DaemonModeReadsNoFilesAndWritesNoProductNodes)
{
   ASSERT_EQ(0, Start(VMHS_FLAG_DAEMON));
   std::string host = HostPath();
   EXPECT_EQ("", Get(host + "setup/product/name"));
   EXPECT_EQ(0u, HelpRows(ctx_, host).size());
   EXPECT_EQ("/usr/lib/halvex/bin/halvex-vmx",
             Get(host + "setup/vmxFilePath/release"));
   EXPECT_EQ("0", Get("/appdata/Halvex/VMHS/singleUser"));
   // An ordinary start creates this directory, as the first test checks.
   EXPECT_FALSE(IsDirectory(HomePath(".halvex")));
   EXPECT_FALSE(VmdbDb_IsDeclared(db_, "/proj/#/"));
}

/*
 * A host-services process on a terminal meets a configuration file with a
 * malformed boolean. The test runs itself again on a pseudo-terminal;
 * the child starts host services with the case's flags, walks the file and
 * says it went on. In a process of their own (daemon flag) nobody is asked
 * for Enter; without it the interactive prompt stays and an Enter on the
 * terminal lets the child go on.
 */
const char kPtyChildVar[] = "VMHS_TEST_PTY_CHILD_FLAGS";

// The enumeration is run for its reading of the configuration file; the files it reports are of no
// interest here.
void
IgnoreFile(void *, const char *, Bool, uint32, uint32)
{
}

TEST_F(VmhsTest, MalformedValueOnATerminalIsPostedAndTheProcessGoesOn)
{
   // The variable decides which role this process plays. The child takes this branch and returns,
   // so it does not start a further child.
   const char *childFlags = getenv(kPtyChildVar);
   if (childFlags != NULL) {
      ASSERT_EQ(0, Start((uint32)atoi(childFlags)));
      std::string cfg = HomePath("damaged.hvx");
      WriteFile(cfg, "config.version = \"8\"\nide0:0.present = \"perhaps\"\n");
      VMHSEnumHostFilesForVm(cfg.c_str(), NULL, NULL, IgnoreFile, NULL);
      printf("host services went on\n");
      // The parent looks for this line in the terminal output, so it is pushed out before the rest
      // of the test winds down.
      fflush(stdout);
      return;
   }

   const struct {
      uint32 flags;
      bool prompts;
   } kCases[] = {
      {VMHS_FLAG_SINGLE_USER | VMHS_FLAG_DAEMON, false},
      {VMHS_FLAG_SINGLE_USER, true},
   };
   // The filter is built from the running test's own name, so the child runs this one test and a
   // renamed test still finds itself.
   const ::testing::TestInfo *info =
      ::testing::UnitTest::GetInstance()->current_test_info();
   std::string filter = std::string("--gtest_filter=") + info->test_suite_name() +
                        "." + info->name();
   for (const auto &c : kCases) {
      SCOPED_TRACE(c.flags);
      int master = -1;
      pid_t pid = forkpty(&master, NULL, NULL, NULL);
      ASSERT_GE(pid, 0);
      if (pid == 0) {
         // Set after the fork, so the parent's environment is untouched. The flags travel as
         // decimal text and are read back with atoi().
         setenv(kPtyChildVar, std::to_string(c.flags).c_str(), 1);
         execl("/proc/self/exe", "vmhs_test", filter.c_str(), (char *)NULL);
         // Reached when execl() fails. _exit() leaves without running the parent's test code a
         // second time, and 127 makes the status check below fail.
         _exit(127);
      }
      /* Read the terminal until the child closes it; the deadline only
       * bounds a child that hangs. */
      std::string out;
      bool answered = false;
      bool closed = false;
      time_t deadline = time(NULL) + 120;
      while (!closed && time(NULL) <= deadline) {
         struct pollfd p = {master, POLLIN, 0};
         // A timeout and an interrupted poll are both retried; the one-second limit makes sure the
         // deadline is looked at regularly.
         if (poll(&p, 1, 1000) <= 0) {
            continue;
         }
         char buf[4096];
         ssize_t r = read(master, buf, sizeof buf);
         if (r <= 0) {
            /* EIO once the child's side is closed. */
            closed = r == 0 || errno != EINTR;
            continue;
         }
         out.append(buf, (size_t)r);
         // Searches everything read so far, not just this piece, because the prompt can be split
         // over two reads. answered keeps a prompt that stays in out from being answered again.
         if (!answered && out.find("Press \"Enter\" to continue...") !=
                          std::string::npos) {
            answered = true;
            ASSERT_EQ(1, write(master, "\n", 1));
         }
      }
      if (!closed) {
         // Without the kill, waitpid() below would wait forever for a hung child.
         kill(pid, SIGKILL);
         ADD_FAILURE() << "the child hung:\n" << out;
      }
      int status = 0;
      ASSERT_EQ(pid, waitpid(pid, &status, 0));
      close(master);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
      EXPECT_NE(std::string::npos,
                out.find("Value `perhaps' for variable `ide0:0.present' is not a "
                         "valid boolean value."))
         << out;
      EXPECT_NE(std::string::npos, out.find("host services went on")) << out;
      // In the daemon case a prompt would also be answered above, so it shows up here as a
      // mismatch and not as a two-minute wait.
      EXPECT_EQ(c.prompts, answered) << out;
   }
}

} // namespace
