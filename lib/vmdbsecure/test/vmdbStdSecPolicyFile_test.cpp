/* vmdbStdSecPolicyFile_test.cpp --
 *    The security policy file and its line writer, and the refusals a
 *    policy loaded from it makes on database operations: the code, the
 *    log line, the system-log entry and the SELinux permissive switch.
 */

#include <gtest/gtest.h>

#include <syslog.h>

#include "secPolicyTestUtil.h"
#include "vmdbStdSecPolicySELinux.h"

namespace {

class StdSecPolicyFileTest : public SecPolicyFixture {
protected:
   /* Parses text as a policy file in one transaction of the
    * administrator context and commits. */
   void ParseFile(const std::string &text) {
      std::string path = dir_ / "secpolicy";
      FILE *f = fopen(path.c_str(), "w+");
      ASSERT_NE(nullptr, f);
      fputs(text.c_str(), f);
      rewind(f);
      ASSERT_EQ(0, Vmdb_BeginTransaction(admin_));
      EXPECT_EQ(0, VmdbStdSecPolicyFile_ParseSecPolicyFile(admin_, f, "/access/"));
      EXPECT_EQ(0, Vmdb_EndTransaction(admin_, TRUE));
      fclose(f);
   }

   std::string Get(const char *path) {
      char buf[VMDB_PATH_BUF_SIZE];
      int r = Vmdb_Get(admin_, path, buf, sizeof buf);
      return r < 0 ? "<" + std::to_string(r) + ">" : std::string(buf);
   }

   int32 Count(const char *array) {
      int32 n = -1;
      EXPECT_EQ(0, Vmdb_GetArrayCount(admin_, array, &n));
      return n;
   }

   VmdbTempDir dir_;
};

const char policyFile[] =
   "# groups of paths and users\n"
   "\n"
   "vms = \"/vm/#/\"\n"
   "staff = \"alice\"\n"
   "allow = \"staff, vms, R\"\n"
   "allow = \"staff vms\"\n"
   "allow = \"staff, ../../x, W\"\n"
   "allow = \"staff,, , vms2 , W \"\n";

TEST_F(StdSecPolicyFileTest, FileFillsTheRulesSubtree)
{
   VmdbLogMark mark;
   ParseFile(policyFile);
   EXPECT_TRUE(mark.Has("VmdbStdSecPolicyFile_ParseSecPolicyFile() using the "
                        "security policy file\n"));
   EXPECT_TRUE(mark.Has("secGroup: 'vms', '/vm/#/'\n"));
   EXPECT_TRUE(mark.Has("rules: 'staff, vms, R'\n"));

   EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                {"staff", "alice"}, {"vms", "/vm/#/"}}),
             SecGroups());
   EXPECT_EQ("staff", Get("/access/rules/#staff/group"));
   EXPECT_EQ("vms", Get("/access/rules/#staff/#vms/group"));
   EXPECT_EQ("R", Get("/access/rules/#staff/#vms/access"));
   EXPECT_EQ("vms2", Get("/access/rules/#staff/#vms2/group"));
   EXPECT_EQ("W", Get("/access/rules/#staff/#vms2/access"));
   /* Nothing landed outside the rules: only the two objects exist. */
   EXPECT_EQ(2, Count("/access/rules/#staff/#"));
   EXPECT_EQ(1, Count("/access/rules/#"));
}

TEST_F(StdSecPolicyFileTest, LineWriterCases)
{
   struct {
      const char *group;
      const char *value;
      int result;
   } cases[] = {
      {NULL, "g1, g2 R", 0},
      {NULL, "g1 g2", 1},
      {NULL, "", 1},
      {NULL, "a/b, g2, R", 1},
      {NULL, "g1, a/b, R", 1},
      {NULL, "g1, g3, X", VMDB_E_TYPEMISMATCH},
      {"", "/vm/", 1},
      {"a/b", "/vm/", 1},
      {"g4", "/vm/#/", 0},
   };
   ASSERT_EQ(0, Vmdb_BeginTransaction(admin_));
   for (const auto &c : cases) {
      EXPECT_EQ(c.result, VmdbStdSecPolicyFileParseLine(admin_, c.group, c.value,
                                                        "/access/"))
         << (c.group ? c.group : "allow") << " = " << c.value;
   }
   std::string longName(260, 'n');
   EXPECT_EQ(VMDB_E_BADPATH,
             VmdbStdSecPolicyFileParseLine(admin_, NULL,
                                           (longName + ", g2, R").c_str(), "/access/"));
   ASSERT_EQ(0, Vmdb_EndTransaction(admin_, TRUE));

   EXPECT_EQ("g1", Get("/access/rules/#g1/group"));
   EXPECT_EQ("g2", Get("/access/rules/#g1/#g2/group"));
   EXPECT_EQ("R", Get("/access/rules/#g1/#g2/access"));
   EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"g4", "/vm/#/"}}),
             SecGroups());
   /* The caller's current path is its own again. */
   char cur[VMDB_PATH_BUF_SIZE];
   Vmdb_GetCurrentPath(admin_, cur);
   EXPECT_STREQ("/", cur);
}

TEST_F(StdSecPolicyFileTest, UserReadsVmButIsRefusedTheWrite)
{
   ASSERT_EQ(0, Vmdb_Set(admin_, "/vm/#1/vmx/x", "old"));
   ParseFile(policyFile);
   Install();
   VmdbStdSecPolicySELinux_SetOps(NULL);
   VmdbCtx *alice = UserCtx("alice");

   char buf[64];
   EXPECT_EQ(0, Vmdb_Get(alice, "/vm/#1/vmx/x", buf, sizeof buf));
   EXPECT_STREQ("old", buf);

   VmdbLogMark mark;
   EXPECT_EQ(VMDB_E_ACCESS, Vmdb_Set(alice, "/vm/#1/vmx/x", "new"));
   const std::string line = "VMDB: denied ( write ) user=alice path=/vm/#1/vmx/x/\n";
   EXPECT_TRUE(mark.Has(line)) << mark.Text();
   ASSERT_EQ(1u, CapturedSyslog::Lines().size());
   EXPECT_EQ(LOG_ERR, CapturedSyslog::Lines()[0].first);
   EXPECT_EQ(line, CapturedSyslog::Lines()[0].second);
   EXPECT_EQ("old", Get("/vm/#1/vmx/x"));

   /* Without the allow line reading is still granted by default; her
    * own group has no paths, so she writes none. */
   EXPECT_EQ(0, Vmdb_Get(alice, "/vm/#1/", buf, sizeof buf));
   EXPECT_EQ(VMDB_E_ACCESS, Vmdb_Set(alice, "/host2/x", "h"));
   /* A user no pattern names writes the paths no pattern covers. */
   VmdbCtx *bob = UserCtx("bob");
   EXPECT_EQ(0, Vmdb_Set(bob, "/host2/x", "h"));
   EXPECT_EQ(VMDB_E_ACCESS, Vmdb_Set(bob, "/vm/#1/vmx/x", "b"));
   /* A context without a user prints an empty name. */
   VmdbCtx *anon = UserCtx(NULL);
   VmdbLogMark anonMark;
   EXPECT_EQ(VMDB_E_ACCESS, Vmdb_Set(anon, "/vm/#1/vmx/x", "b"));
   EXPECT_TRUE(anonMark.Has("VMDB: denied ( write ) user= path=/vm/#1/vmx/x/\n"));
}

int fakeEnforce = 1;
int FakeGetEnforce(void) { return fakeEnforce; }
const VmdbSELinuxOps enforceOnlyOps = {NULL, NULL, NULL, NULL, FakeGetEnforce};

/* A refusal becomes a grant only for the SELinux variant on a permissive
 * host; it is logged either way. */
TEST_F(StdSecPolicyFileTest, PermissiveSELinuxGrantsOnlyForTheVariant)
{
   ParseFile(policyFile);
   Install();
   const VmdbSELinuxOps *old = VmdbStdSecPolicySELinux_SetOps(&enforceOnlyOps);
   VmdbCtx *alice = UserCtx("alice");
   struct {
      bool variant;
      int enforce;
      int result;
   } cases[] = {
      {false, 0, VMDB_E_ACCESS},
      {true, 1, VMDB_E_ACCESS},
      {true, -1, VMDB_E_ACCESS},
      {true, 0, 0},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::to_string(c.variant) + " " + std::to_string(c.enforce));
      ASSERT_EQ(0, VmdbStdSecPolicy_UseSELinux(policy_, c.variant));
      fakeEnforce = c.enforce;
      CapturedSyslog::Lines().clear();
      VmdbLogMark mark;
      EXPECT_EQ(c.result, Vmdb_Set(alice, "/vm/#1/vmx/x", "v"));
      EXPECT_TRUE(mark.Has("VMDB: denied ( write ) user=alice path=/vm/#1/vmx/x/\n"));
      EXPECT_EQ(1u, CapturedSyslog::Lines().size());
   }
   EXPECT_EQ("v", Get("/vm/#1/vmx/x"));
   VmdbStdSecPolicySELinux_SetOps(old);
}

}  // namespace
