/* vmdbStdSecPolicy_test.cpp --
 *    The standard policy: groups from patterns, the access matrix and its
 *    defaults, pattern order, cache words, rebuilds on change (also a
 *    failing one), mappings and sub-policies, and decisions on database
 *    operations of a user's context.
 */

#include <gtest/gtest.h>

#include <algorithm>
#include <syslog.h>

#include "secPolicyTestUtil.h"

namespace {

using vmdbsecure::ComparePathPatterns;
using vmdbsecure::PathPatternMatches;

// The tests write patterns and rules as the administrator, build a policy from them and compare
// its decisions, together with the groups that the returned cache words name. Rules written after
// the policy is built count only once its callbacks run, either dispatched by hand or from a poll
// loop. Most database tests leave the policy out of the database and ask it directly; those that
// install it also have the database's own accesses decided by it. The pattern tests need no
// database and exercise matching and ordering alone.
const int R = VMDB_ACTION_GET;
const int W = VMDB_ACTION_SET;
const int U = VMDB_ACTION_UNSET;
const int DENIED = VMDB_E_ACCESS;

// One expected decision: the groups that the user and the path fall into, with "" for no group,
// and the codes for a read and for a write.
struct Row {
   const char *user;
   const char *path;
   const char *userGroup;
   const char *pathGroup;
   int read;
   int write;
};

class StdSecPolicyTest : public SecPolicyFixture {
protected:
   // The read starts with empty cache words, the write reuses the words that the read filled in,
   // and the unset passes none. Write and unset must agree, so a cached and an uncached decision
   // are compared as well.
   void ExpectRows(const std::vector<Row> &rows) {
      for (const Row &r : rows) {
         SCOPED_TRACE(std::string(r.user ? r.user : "(null)") + " " + r.path);
         uintptr_t uc = 0;
         uintptr_t pc = 0;
         EXPECT_EQ(r.read, Check(r.user, r.path, R, &uc, &pc));
         EXPECT_EQ(r.userGroup, GroupOf(uc));
         EXPECT_EQ(r.pathGroup, GroupOf(pc));
         EXPECT_EQ(r.write, Check(r.user, r.path, W, &uc, &pc));
         /* An unset needs what a write needs. */
         EXPECT_EQ(r.write, Check(r.user, r.path, U));
      }
   }
};

TEST_F(StdSecPolicyTest, GroupsDefaultsAndRules)
{
   // "/vm/#1/mks/" matches both vms and vm1, and the rows expect vm1, the pattern with the literal
   // key. "/vm/#2/mks/" matches only vms.
   WriteRules({{"vms", "/vm/#/"}, {"vm1", "/vm/#1/"}, {"staff", "alice"}});
   Install(false);

   /* No rules: a group writes its own paths and reads everyone's. */
   ExpectRows({
      {"alice", "/vm/#1/mks/", "staff", "vm1", 0, DENIED},
      {"alice", "/vm/#2/mks/", "staff", "vms", 0, DENIED},
      {"alice", "/host2/", "staff", "", 0, DENIED},
      {"bob", "/vm/#1/mks/", "", "vm1", 0, DENIED},
      {"bob", "/host2/x/", "", "", 0, 0},
      {NULL, "/host2/x/", "", "", 0, 0},
      {"", "/vm/#2/", "", "vms", 0, DENIED},
   });

   // The pair staff and vm1 gets N, then R, then N again. The final N also takes away the read
   // that the defaults would grant, which a leftover R would not.
   WriteRules({{NULL, "staff, vms, W"}, {NULL, "staff, vm1, N"},
               {NULL, "staff vm1 R"}, {NULL, "staff, vm1, N"}});
   // All four lines were written in one commit, and a single callback is expected for them.
   EXPECT_EQ(1, VmdbStdSecPolicy_DispatchCallbacks(policy_));
   ExpectRows({
      {"alice", "/vm/#2/mks/", "staff", "vms", 0, 0},
      /* The later line for the same pair wins: nothing at all. */
      {"alice", "/vm/#1/mks/", "staff", "vm1", DENIED, DENIED},
      {"alice", "/host2/", "staff", "", 0, DENIED},
      {"bob", "/vm/#2/mks/", "", "vms", 0, DENIED},
   });
}

TEST_F(StdSecPolicyTest, OnlyPathOrOnlyUserPatternsLoad)
{
   WriteRules({{"vms", "/vm/#/"}});
   Install(false);
   ExpectRows({{"alice", "/vm/#1/", "", "vms", 0, DENIED}});
   // Removing the sub-policy also drops its path mapping, so both are added again below, once the
   // new patterns are in place. The second half thus tests a fresh load instead of a rebuild.
   ASSERT_EQ(0, VmdbStdSecPolicy_RemoveSubPolicy(policy_, "/access/"));

   ASSERT_EQ(0, Vmdb_Unset(admin_, "/access/secgroups/"));
   WriteRules({{"staff", "alice"}});
   ASSERT_EQ(0, VmdbStdSecPolicy_AddSubPolicy(policy_, "/access/"));
   ASSERT_EQ(0, VmdbStdSecPolicy_AddPath(policy_, "/access/", "/", "/"));
   // Alice is in staff and the path is in no group, so she may not write it. Bob and the path both
   // have no group, which counts as the same group, so he may.
   ExpectRows({{"alice", "/vm/#1/", "staff", "", 0, DENIED},
               {"bob", "/vm/#1/", "", "", 0, 0}});
}

TEST(StdSecPolicyPatterns, MatchingTable)
{
   // A pattern matches as a prefix that ends on a slash, and a bare "#" stands for one whole
   // element name starting with "#". So "/vm/#1/" does not match "/vm/#10/", "/vm/#/" does not
   // match "/vm/x/", and a path without its final slash is not matched.
   struct {
      const char *pattern;
      const char *path;
      bool match;
   } cases[] = {
      {"/vm/#/", "/vm/#1/mks/", true},
      {"/vm/#/", "/vm/##a_1/", true},
      {"/vm/#/", "/vm/x/", false},
      {"/vm/#/", "/vm/#1", false},
      {"/vm/#/mks/", "/vm/#12/mks/v/", true},
      {"/vm/#/mks/", "/vm/#12/vmx/", false},
      {"/vm/#1/", "/vm/#10/", false},
      {"/vm/#1/", "/vm/#1/", true},
      {"/vm/", "/vm", false},
      {"/", "/anything/", true},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.match, PathPatternMatches(c.pattern, c.path) != FALSE)
         << c.pattern << " " << c.path;
   }
}

TEST(StdSecPolicyPatterns, OrderIsTotalAndMostSpecificFirst)
{
   /* Pairs that can match one path: the first goes first. */
   const std::pair<const char *, const char *> before[] = {
      {"/vm/#1/", "/vm/#/"},
      {"/vm/#1/", "/vm/#/vmx/"},
      {"/vm/#/vmx/", "/vm/#/"},
      {"/vm/#/vmx/", "/vm/"},
      {"/vm/#", "/vm/#/"},
      {"/vm/", "/"},
   };
   for (const auto &p : before) {
      // Both directions are checked, since a comparator that answers "less" both ways would break
      // the sort.
      EXPECT_LT(ComparePathPatterns(p.first, p.second), 0) << p.first << " " << p.second;
      EXPECT_GT(ComparePathPatterns(p.second, p.first), 0) << p.first << " " << p.second;
   }
   EXPECT_EQ(0, ComparePathPatterns("/vm/#/", "/vm/#/"));

   /* Every input order sorts to one order, which a comparator that is
    * not a total order cannot promise. */
   std::vector<std::string> set = {"/vm/#/vmx/", "/host2/#/", "/vm/#1/", "/vm/",
                                   "/vm/#/", "/"};
   // next_permutation stops at the last order in sequence, so only a sorted start visits all 720
   // orders of the six patterns.
   std::sort(set.begin(), set.end());
   auto less = [](const std::string &a, const std::string &b) {
      return ComparePathPatterns(a, b) < 0;
   };
   std::vector<std::string> first;
   do {
      std::vector<std::string> v = set;
      // A stable sort keeps the input order of elements that compare equal, so a tie between two
      // different patterns would show up as a different result for some permutation.
      std::stable_sort(v.begin(), v.end(), less);
      if (first.empty()) {
         first = v;
      }
      ASSERT_EQ(first, v);
   } while (std::next_permutation(set.begin(), set.end()));
}

TEST_F(StdSecPolicyTest, LongerPatternDecidesFirst)
{
   // "/vm/#1/vmx/cfgState/" matches both patterns. The broader one is written first, so the
   // expected vmx group cannot come from the order of the lines.
   WriteRules({{"all", "/vm/"}, {"vmx", "/vm/#/vmx/"}});
   Install(false);
   ExpectRows({{"u", "/vm/#1/vmx/cfgState/", "", "vmx", 0, DENIED},
               {"u", "/vm/#1/mks/", "", "all", 0, DENIED}});
}

TEST_F(StdSecPolicyTest, RebuildOnPollMakesOldCacheWordsStale)
{
   WriteRules({{"vms", "/vm/#/"}, {"staff", "alice"}});
   Install();
   VmdbManualPoll poll;
   ASSERT_EQ(0, VmdbStdSecPolicy_PollRegister(policy_, &poll.poll));

   uintptr_t uc = 0;
   uintptr_t pc = 0;
   EXPECT_EQ(DENIED, Check("alice", "/vm/#1/mks/", W, &uc, &pc));
   EXPECT_EQ("vms", GroupOf(pc));
   // Copies are needed because later checks overwrite uc and pc.
   const uintptr_t oldUc = uc;
   const uintptr_t oldPc = pc;
   /* With the same words the decision comes from the cache. */
   EXPECT_EQ(DENIED, Check("alice", "/vm/#1/mks/", W, &uc, &pc));
   EXPECT_EQ(oldUc, uc);
   EXPECT_EQ(oldPc, pc);

   WriteRules({{NULL, "staff, vms, W"}});
   /* Nothing changes before the poll loop runs. */
   EXPECT_EQ(DENIED, Check("alice", "/vm/#1/mks/", W, &uc, &pc));
   EXPECT_GE(poll.RunReady(), 1);
   // A rebuild gives the groups new ids, so the old words point outside the current range and
   // cannot be taken for a group of the new tables.
   EXPECT_EQ("?", GroupOf(oldUc));
   EXPECT_EQ("?", GroupOf(oldPc));
   // The stale words are passed in on purpose: the check must notice, decide afresh and store new
   // words.
   EXPECT_EQ(0, Check("alice", "/vm/#1/mks/", W, &uc, &pc));
   EXPECT_NE(oldUc, uc);
   EXPECT_EQ("staff", GroupOf(uc));
   EXPECT_EQ("vms", GroupOf(pc));
   // The poll object is local and goes away before TearDown releases the policy, so the
   // registration has to end here.
   VmdbStdSecPolicy_PollUnregister(policy_);
}

TEST_F(StdSecPolicyTest, FailedRebuildKeepsOldTablesAndUnlocks)
{
   /* The policy's own user loses the right to read the rules: the first
    * rebuild still reads under the old tables, every later one fails. */
   WriteRules({{"acl", "/access/"}, {"hostGroup", "host"}, {"vms", "/vm/#/"}});
   Install();
   // The administrator context bypasses the policy, so it can still write rules after "host" has
   // lost access to them.
   WriteRules({{NULL, "hostGroup, acl, N"}});
   VmdbStdSecPolicy_DispatchCallbacks(policy_);
   vmdbsecure::SubPolicy *sub = Std()->subPolicies.at(0);
   // Three named groups plus the no-group.
   ASSERT_EQ(4u, sub->tables.n);
   const uint32 base = sub->groupIdBase;

   VmdbLogMark mark;
   WriteRules({{"staff", "alice"}, {NULL, "staff, vms, W"}});
   VmdbStdSecPolicy_DispatchCallbacks(policy_);
   EXPECT_TRUE(mark.Has("VMDB: denied ( read ) user=host path=/access/"));
   EXPECT_TRUE(mark.Has("keeping the rules of /access/"));
   // The same object, id base and group count show that the failed rebuild replaced nothing. Since
   // the ids are unchanged, existing cache words also stay valid.
   EXPECT_EQ(sub, Std()->subPolicies.at(0));
   EXPECT_EQ(base, sub->groupIdBase);
   EXPECT_EQ(4u, sub->tables.n);
   EXPECT_EQ(0u, sub->tables.groups.count("staff"));
   // The new allow line for staff did not load, so alice has no group and the default refuses the
   // write.
   EXPECT_EQ(DENIED, Check("alice", "/vm/#1/", W));
   // The error path must release the policy's lock as well; depth 0 and owner -1 mean that nobody
   // holds it.
   EXPECT_EQ(0, Std()->lockDepth);
   EXPECT_EQ(-1, Std()->lockOwner);
}

TEST_F(StdSecPolicyTest, MappingsAndSubPolicies)
{
   DeclareSecPolicySchema(db_, "/vm/#/acl/");
   WriteRules({{"vms", "/vm/#/"}});
   Install(false);

   // Adding a root a second time succeeds but creates no second sub-policy.
   EXPECT_EQ(0, VmdbStdSecPolicy_AddSubPolicy(policy_, "/access/"));
   EXPECT_EQ(1u, Std()->subPolicies.size());
   EXPECT_EQ(VMDB_E_INVALIDARG, VmdbStdSecPolicy_AddSubPolicy(NULL, "/access/"));
   EXPECT_EQ(VMDB_E_INVALIDARG, VmdbStdSecPolicy_AddPath(NULL, "/access/", "/", "/"));
   EXPECT_EQ(VMDB_E_NOTFOUND, VmdbStdSecPolicy_AddPath(policy_, "/none/", "/", "/"));
   EXPECT_EQ(VMDB_E_NOTFOUND, VmdbStdSecPolicy_RemovePath(policy_, "/access/", "/x/"));
   EXPECT_EQ(VMDB_E_NOTFOUND, VmdbStdSecPolicy_RemoveSubPolicy(policy_, "/none/"));

   /* An undeclared root gives the registration's code and adds nothing. */
   EXPECT_LT(VmdbStdSecPolicy_AddSubPolicy(policy_, "/nowhere/"), 0);
   // NOTFOUND proves that the failed add left no half-registered entry.
   EXPECT_EQ(VMDB_E_NOTFOUND, VmdbStdSecPolicy_RemoveSubPolicy(policy_, "/nowhere/"));

   /* A second sub-policy decides /host2/ with its own rules, seen through
    * the rewritten path /vm/#/... of its patterns. */
   ASSERT_EQ(0, Vmdb_BeginTransaction(admin_));
   ASSERT_GE(VmdbStdSecPolicyFileParseLine(admin_, "hosts", "/vm/#h/", "/vm/#1/acl/"), 0);
   ASSERT_EQ(0, Vmdb_EndTransaction(admin_, TRUE));
   ASSERT_EQ(0, VmdbStdSecPolicy_AddSubPolicy(policy_, "/vm/#1/acl/"));
   // "/host2/x/" is rewritten to "/vm/#h/x/" before matching, which is how it falls under the
   // pattern "/vm/#h/". The mapping for "/host2/" takes precedence over the one for "/".
   ASSERT_EQ(0, VmdbStdSecPolicy_AddPath(policy_, "/vm/#1/acl/", "/host2/", "/vm/#h/"));
   uintptr_t pc = 0;
   EXPECT_EQ(0, Check("u", "/host2/x/", R, NULL, &pc));
   EXPECT_EQ("hosts", GroupOf(pc));
   uintptr_t vmPc = 0;
   EXPECT_EQ(0, Check("u", "/vm/#1/", R, NULL, &vmPc));
   EXPECT_EQ("vms", GroupOf(vmPc));

   /* Dropping it drops its mapping; /host2/ falls back to "/". */
   const uint32 idBase = Std()->subPolicyIdBase;
   ASSERT_EQ(0, VmdbStdSecPolicy_RemoveSubPolicy(policy_, "/vm/#1/acl/"));
   // Removal raises the id base for the whole policy, so even the word from the remaining
   // sub-policy goes stale, as the vmPc check shows.
   EXPECT_GT(Std()->subPolicyIdBase, idBase);
   EXPECT_EQ("?", GroupOf(pc));
   EXPECT_EQ("?", GroupOf(vmPc));
   EXPECT_EQ(0, Check("u", "/host2/x/", R, NULL, &pc));
   EXPECT_EQ("", GroupOf(pc));

   /* Outside every mapping: -2, logged, no system-log entry. */
   ASSERT_EQ(0, VmdbStdSecPolicy_AddPath(policy_, "/access/", "/vm/", "/vm/"));
   ASSERT_EQ(0, VmdbStdSecPolicy_RemovePath(policy_, "/access/", "/"));
   VmdbLogMark mark;
   EXPECT_EQ(VMDB_E_NOTFOUND, Check("u", "/host2/x/", W));
   EXPECT_TRUE(mark.Has("VMDB: denied ( write ) user=u path=/host2/x/\n"));
   EXPECT_TRUE(CapturedSyslog::Lines().empty());
   // A refusal inside a mapping does reach the system log, which shows that the empty capture
   // above was not just a capture that had stopped working.
   EXPECT_EQ(DENIED, Check("u", "/vm/#3/", W));
   EXPECT_EQ(1u, CapturedSyslog::Lines().size());
}

TEST_F(StdSecPolicyTest, OtherPolicyObjectsAreRefused)
{
   // A zeroed object has the right type but was not made by VmdbStdSecPolicy_Create, and the calls
   // must tell the difference before using it as a standard policy.
   VmdbSecPolicy other;
   memset(&other, 0, sizeof other);
   EXPECT_EQ(VMDB_E_INVALIDARG, VmdbStdSecPolicy_AddSubPolicy(&other, "/access/"));
   EXPECT_EQ(VMDB_E_INVALIDARG, VmdbStdSecPolicy_UseSELinux(&other, TRUE));
   EXPECT_FALSE(VmdbStdSecPolicy_Lock(&other, TRUE));
   EXPECT_EQ(nullptr, VmdbStdSecPolicy_Create(NULL, "host"));
}

TEST_F(StdSecPolicyTest, ActionOutsideTheTableStops)
{
   Install(false);
   // An action without a table entry ends the process instead of returning a code. The child
   // process of the death test takes the abort.
   EXPECT_DEATH(Check("u", "/vm/#1/", 3),
                "NOT_REACHED lib/vmdbsecure/vmdbStdSecPolicy.cpp:");
}

/* A context carrying a peer's user name stands in for a connection: its
 * operations are decided on that name like any other. */
TEST_F(StdSecPolicyTest, UserContextIsRefusedAndNothingChanges)
{
   // The group peers holds both a user pattern and a path pattern, so the user "peer" may write
   // "/host2/" by default, while the rule gives it only reading on vms.
   WriteRules({{"vms", "/vm/#/"}, {"peers", "peer"}, {"peers", "/host2/"},
               {NULL, "peers, vms, R"}});
   // The old value is set before the policy is installed; the refused operations below must leave
   // it as it is.
   ASSERT_EQ(0, Vmdb_Set(admin_, "/vm/#1/vmx/x", "old"));
   Install();
   VmdbCtx *peer = UserCtx("peer");

   char buf[64];
   EXPECT_EQ(0, Vmdb_Get(peer, "/vm/#1/vmx/x", buf, sizeof buf));
   EXPECT_STREQ("old", buf);
   VmdbLogMark mark;
   EXPECT_EQ(DENIED, Vmdb_Set(peer, "/vm/#1/vmx/x", "new"));
   EXPECT_EQ(DENIED, Vmdb_Unset(peer, "/vm/#1/vmx/x"));
   // The transaction mixes an allowed write with a refused one. The results of the single sets are
   // ignored, as the commit must report the refusal and drop both.
   ASSERT_EQ(0, Vmdb_BeginTransaction(peer));
   Vmdb_Set(peer, "/host2/x", "h");
   Vmdb_Set(peer, "/vm/#1/vmx/x", "new");
   EXPECT_EQ(DENIED, Vmdb_EndTransaction(peer, TRUE));
   EXPECT_TRUE(mark.Has("VMDB: denied ( write ) user=peer path=/vm/#1/vmx/x/\n"));

   EXPECT_EQ(0, Vmdb_Get(admin_, "/vm/#1/vmx/x", buf, sizeof buf));
   EXPECT_STREQ("old", buf);
   // The write to "/host2/x" would pass on its own, as the end of the test shows, so finding it
   // unset proves that the commit is all or nothing.
   EXPECT_EQ(1, Vmdb_IsUnset(admin_, "/host2/x"));
   ASSERT_FALSE(CapturedSyslog::Lines().empty());
   EXPECT_EQ(LOG_ERR, CapturedSyslog::Lines()[0].first);

   /* Its own paths it may write. */
   EXPECT_EQ(0, Vmdb_Set(peer, "/host2/x", "h"));
}

}  // namespace
