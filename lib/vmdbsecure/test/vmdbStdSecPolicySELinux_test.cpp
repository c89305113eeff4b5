/* vmdbStdSecPolicySELinux_test.cpp --
 *    The SELinux variant: groups and rules written from a fake kernel's
 *    decisions, the enforcement switch, and the host's real libselinux.
 */

#include <gtest/gtest.h>

#include <errno.h>

#include <selinux/selinux.h>

#include <map>

#include "secPolicyTestUtil.h"
#include "vmdbStdSecPolicySELinux.h"

namespace {

// A fake kernel with fixed contexts and decisions stands behind the SELinux call table, so what
// the parser writes can be predicted exactly. The fixture resets the fake, swaps its table in and
// later puts the old one back; between the two, a test feeds policy text to the parser in one
// administrator transaction. The resulting groups and rules are then read back from the database,
// or the standard policy is asked to decide on them. The fake's state is static and outlives a
// test, which is why each fixture run starts with a reset. The last test bypasses the fake and
// calls the host's own library.
typedef std::vector<std::pair<std::string, std::string>> Pairs;

/* A kernel with four subjects (two of one type), two path contexts and
 * a table of decisions. */
struct FakeKernel {
   static std::map<VmdbSELinuxSid, std::string> &Contexts() {
      static std::map<VmdbSELinuxSid, std::string> c;
      return c;
   }
   // Keyed by (subject sid, object sid). A pair that is absent means a successful answer with no
   // permissions, while a negative value makes ComputeAv fail.
   static std::map<std::pair<VmdbSELinuxSid, VmdbSELinuxSid>, int> &Decisions() {
      static std::map<std::pair<VmdbSELinuxSid, VmdbSELinuxSid>, int> d;
      return d;
   }
   static bool &SidsFail() {
      static bool fail;
      return fail;
   }
   static int &Enforce() {
      static int e;
      return e;
   }

   static void Reset() {
      Contexts() = {{1, "system_u:system_r:vmx_t"},
                    {2, "user_u:user_r:vmx_t"},
                    {3, "system_u:system_r:other_t"},
                    {4, "staff_u:staff_r:reader_t:s0-s0:c0.c1023"},
                    {100, "system_u:object_r:vmPaths"},
                    {101, "system_u:object_r:hostPaths"}};
      // Sids 1 and 2 share the type vmx_t and get 6 and 4 on vmPaths, yet one W rule is expected
      // for the type. Sid 3 gets only 8, which must yield neither a rule nor a group, and sid 4
      // gets 2, which must yield R. The -1 makes the hostPaths query fail for sid 1.
      Decisions() = {{{1, 100}, 2 | 4}, {{2, 100}, 4}, {{3, 100}, 8},
                     {{4, 100}, 2}, {{1, 101}, -1}};
      SidsFail() = false;
      Enforce() = 1;
   }

   // Follows a two-call protocol: a NULL or too small array gets -1 with ENOSPC and the needed
   // count, and a second call with room for 4 fills it.
   static int GetSids(VmdbSELinuxSid *sids, uint32 *count) {
      static const VmdbSELinuxSid subjects[] = {1, 2, 3, 4};
      if (SidsFail()) {
         // The error must differ from ENOSPC, which a caller takes as the normal answer to a size
         // query.
         errno = ENOENT;
         return -1;
      }
      if (sids == NULL || *count < 4) {
         *count = 4;
         errno = ENOSPC;
         return -1;
      }
      memcpy(sids, subjects, sizeof subjects);
      *count = 4;
      return 0;
   }
   static int ContextToSid(const char *context, uint32 length, VmdbSELinuxSid *sid) {
      // The length passed in has to count the terminating NUL.
      EXPECT_EQ(strlen(context) + 1, length);
      for (const auto &c : Contexts()) {
         if (c.second == context) {
            *sid = c.first;
            return 0;
         }
      }
      errno = EINVAL;
      return -1;
   }
   static int SidToContext(VmdbSELinuxSid sid, char *buffer, uint32 *length) {
      auto it = Contexts().find(sid);
      if (it == Contexts().end()) {
         errno = EINVAL;
         return -1;
      }
      // The size includes the NUL: sid 1 has a context of 23 characters, so it needs 24 bytes. A
      // short buffer gets that number back in *length.
      uint32 need = (uint32)it->second.size() + 1;
      if (buffer == NULL || *length < need) {
         *length = need;
         errno = ENOSPC;
         return -1;
      }
      memcpy(buffer, it->second.c_str(), need);
      return 0;
   }
   static int ComputeAv(VmdbSELinuxSid s, VmdbSELinuxSid o, uint16 tclass,
                        uint32 requested, uint32 *allowed) {
      EXPECT_EQ(VMDB_SELINUX_CLASS_FILE, tclass);
      EXPECT_EQ(0u, requested);
      auto it = Decisions().find({s, o});
      int d = it == Decisions().end() ? 0 : it->second;
      if (d < 0) {
         errno = EACCES;
         return -1;
      }
      *allowed = (uint32)d;
      return 0;
   }
   static int GetEnforce(void) { return Enforce(); }
};

// The initializer is positional, so the order must follow the fields of VmdbSELinuxOps.
const VmdbSELinuxOps fakeOps = {FakeKernel::GetSids, FakeKernel::ContextToSid,
                                FakeKernel::SidToContext, FakeKernel::ComputeAv,
                                FakeKernel::GetEnforce};

class SELinuxPolicyTest : public SecPolicyFixture {
protected:
   void SetUp() override {
      SecPolicyFixture::SetUp();
      FakeKernel::Reset();
      old_ = VmdbStdSecPolicySELinux_SetOps(&fakeOps);
   }
   void TearDown() override {
      // Restoring the previous table keeps the fake from leaking into tests that expect the real
      // library.
      VmdbStdSecPolicySELinux_SetOps(old_);
      SecPolicyFixture::TearDown();
   }

   // Returns the parser's code and commits only if it is not negative, so a failed parse leaves no
   // partial rules behind. The checks are EXPECT because gtest's ASSERT macros cannot be used in a
   // function that returns a value.
   int Parse(const std::string &text) {
      std::string path = dir_ / "secpolicy";
      FILE *f = fopen(path.c_str(), "w+");
      EXPECT_NE(nullptr, f);
      fputs(text.c_str(), f);
      // A stream opened for update needs a repositioning call between writing and reading; this
      // one also puts the parser at the first line.
      rewind(f);
      EXPECT_EQ(0, Vmdb_BeginTransaction(admin_));
      int ret = VmdbStdSecPolicySELinux_ParseSecPolicy(admin_, f, "/access/");
      EXPECT_EQ(0, Vmdb_EndTransaction(admin_, ret >= 0));
      fclose(f);
      return ret;
   }

   std::string Get(const std::string &path) {
      char buf[VMDB_PATH_BUF_SIZE];
      int r = Vmdb_Get(admin_, path.c_str(), buf, sizeof buf);
      // An error turns into text such as "<-5>" for code -5, so a failed read shows up as a
      // mismatch in the comparison.
      return r < 0 ? "<" + std::to_string(r) + ">" : std::string(buf);
   }

   /* subject type -> object group -> access, as written. */
   std::map<std::string, std::map<std::string, std::string>> Rules() {
      std::map<std::string, std::map<std::string, std::string>> out;
      EXPECT_EQ(0, vmdbsecure::ForEachElement(admin_, "/access/rules/#/", [&](const char *e) {
         std::string subject = Get(std::string(e) + "group");
         return vmdbsecure::ForEachElement(admin_, (std::string(e) + "#/").c_str(),
                                           [&](const char *o) {
            out[subject][Get(std::string(o) + "group")] = Get(std::string(o) + "access");
            return 0;
         });
      }));
      return out;
   }

   VmdbTempDir dir_;
   const VmdbSELinuxOps *old_ = NULL;
};

TEST_F(SELinuxPolicyTest, KernelDecisionsBecomeGroupsAndRules)
{
   VmdbLogMark mark;
   int ret = Parse("allow = \"x, y, W\"\n"
                   "users = \"U:something\"\n"
                   "vmPaths = \"/vm/#/\"\n"
                   "hostPaths = \"/host2/\"\n"
                   "nosid = \"/nosid/\"\n"
                   "vmPaths = \"/vm/#/\"\n"
                   "bad/name = \"/x/\"\n");
   // The unusable lines do not fail the parse. The allow line, the "U:" line and the name with a
   // slash leave no trace in the groups or rules below, while nosid keeps its group although its
   // context has no sid.
   EXPECT_GE(ret, 0);
   EXPECT_TRUE(mark.Has("SELinux: VmdbStdSecPolicySELinux_ParseSecPolicy() using "
                        "the SELinux policy\n"));
   EXPECT_TRUE(mark.Has("SELinux: VMDB path context 'system_u:object_r:vmPaths' sid 100\n"));
   EXPECT_TRUE(mark.Has("SELinux rules: 'vmx_t, vmPaths, W'(allowed 0x6)\n"));
   EXPECT_TRUE(mark.Has("SELinux: security_context_to_sid(system_u:object_r:nosid) fail: "));
   EXPECT_TRUE(mark.Has("VmdbSPSELinuxCheckAccessRule: security_compute_av() ERROR: "));

   /* One group per path group (the second vmPaths line finds its rule),
    * one per subject type with a rule. */
   EXPECT_EQ((Pairs{{"hostPaths", "/host2/"},
                    {"nosid", "/nosid/"},
                    {"reader_t", "U:reader_t"},
                    {"vmPaths", "/vm/#/"},
                    {"vmx_t", "U:vmx_t"}}),
             SecGroups());
   auto rules = Rules();
   // Counted before the lookups below, since operator[] on a map would insert a missing subject.
   EXPECT_EQ(2u, rules.size());
   EXPECT_EQ((std::map<std::string, std::string>{{"vmPaths", "W"}}), rules["vmx_t"]);
   EXPECT_EQ((std::map<std::string, std::string>{{"vmPaths", "R"}}), rules["reader_t"]);

   /* The standard policy decides from what was written. */
   Install(false);
   // The user names carry the "U:" prefix because the groups were written with patterns such as
   // "U:vmx_t".
   EXPECT_EQ(0, Check("U:vmx_t", "/vm/#1/mks/v/", VMDB_ACTION_SET));
   EXPECT_EQ(0, Check("U:reader_t", "/vm/#1/mks/v/", VMDB_ACTION_GET));
   EXPECT_EQ(VMDB_E_ACCESS, Check("U:reader_t", "/vm/#1/mks/v/", VMDB_ACTION_SET));
}

TEST_F(SELinuxPolicyTest, NoSubjectListWritesNothing)
{
   FakeKernel::SidsFail() = true;
   VmdbLogMark mark;
   EXPECT_EQ(VMDB_E_FAIL, Parse("vmPaths = \"/vm/#/\"\n"));
   EXPECT_TRUE(mark.Has("SELinux_ParseSecPolicy: security_get_sids size failed: "));
   EXPECT_TRUE(SecGroups().empty());
}

TEST_F(SELinuxPolicyTest, EnforcementSwitch)
{
   // A failed query (-1) counts as enforcing, so an unknown state never turns refusals into
   // grants.
   for (auto c : std::vector<std::pair<int, bool>>{{1, true}, {0, false}, {-1, true}}) {
      FakeKernel::Enforce() = c.first;
      EXPECT_EQ(c.second, VmdbStdSecPolicySELinux_IsEnforcing() != FALSE) << c.first;
   }
}

TEST_F(SELinuxPolicyTest, UnknownSidStops)
{
   // The death test runs the statement in a child process, so the test goes on afterwards. Sid 77
   // is in no table and already fails at the size query.
   EXPECT_DEATH(free(SidToContext(77)),
                "SidToContext: security_sid_to_context size failed: ");
   char *context = SidToContext(1);
   EXPECT_STREQ("system_u:system_r:vmx_t", context);
   // The returned string belongs to the caller.
   free(context);
}

/* On this host's own libselinux: whatever the host's SELinux state, the
 * calls answer and nothing crashes; without SELinux refusals stand. */
TEST(SELinuxSystem, RealLibraryAnswers)
{
   const VmdbSELinuxOps *system = VmdbStdSecPolicySELinux_SetOps(NULL);
   VmdbStdSecPolicySELinux_SetOps(system);
   // The library returns -1 on error, which is treated here like a host without SELinux.
   bool enabled = is_selinux_enabled() > 0;

   uint32 count = 0;
   int r = system->getSids(NULL, &count);
   // Expected in both states: with SELinux the NULL array only asks for the size, without it the
   // call itself fails. The errno check below tells the two apart.
   EXPECT_EQ(-1, r);
   if (!enabled) {
      EXPECT_NE(ENOSPC, errno);
      EXPECT_TRUE(VmdbStdSecPolicySELinux_IsEnforcing());
      VmdbSELinuxSid sid = 0;
      // 26 is the 25 characters of the context plus the NUL.
      EXPECT_EQ(-1, system->contextToSid("system_u:object_r:vmPaths", 26, &sid));
   }
   uint32 allowed = 0;
   EXPECT_EQ(-1, system->computeAv(999, 998, VMDB_SELINUX_CLASS_FILE, 0, &allowed));
   uint32 len = 0;
   EXPECT_EQ(-1, system->sidToContext(999, NULL, &len));

   VmdbDb *db = NULL;
   ASSERT_EQ(0, Vmdb_AllocDb(&db));
   DeclareSecPolicySchema(db);
   VmdbCtx *ctx = NULL;
   ASSERT_EQ(0, Vmdb_AllocCtx(db, &ctx));
   VmdbTempDir dir;
   std::string path = dir / "secpolicy";
   FILE *f = fopen(path.c_str(), "w+");
   ASSERT_NE(nullptr, f);
   fputs("vmPaths = \"/vm/#/\"\n", f);
   rewind(f);
   ASSERT_EQ(0, Vmdb_BeginTransaction(ctx));
   int ret = VmdbStdSecPolicySELinux_ParseSecPolicy(ctx, f, "/access/");
   // Always rolled back, as only the return code matters here.
   Vmdb_EndTransaction(ctx, FALSE);
   fclose(f);
   if (!enabled) {
      EXPECT_EQ(VMDB_E_FAIL, ret);
   } else {
      // The host's own policy decides the outcome, so both success and VMDB_E_FAIL pass.
      EXPECT_GE(ret, VMDB_E_FAIL);
   }
   Vmdb_FreeCtx(ctx);
   Vmdb_ReleaseDb(db);
}

}  // namespace
