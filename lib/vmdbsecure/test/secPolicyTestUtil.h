/* secPolicyTestUtil.h --
 *    Shared pieces of the security policy tests: the /access/ schema and
 *    a few test paths, a captured system log, and a database with a
 *    standard policy installed the way the host services install it.
 */
#ifndef SEC_POLICY_TEST_UTIL_H
#define SEC_POLICY_TEST_UTIL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "accessTreeTestUtil.h"
#include "vmdbTestUtil.h"
#include "vmdbStdSecPolicy.h"
#include "vmdbStdSecPolicyInt.h"

/* What reached the system log seam. */
struct CapturedSyslog {
   static std::vector<std::pair<int, std::string>> &Lines() {
      static std::vector<std::pair<int, std::string>> lines;
      return lines;
   }
   static void Fn(int priority, const char *text) {
      Lines().emplace_back(priority, text);
   }
};

/* No test may reach the host's real system log. */
class CapturedSyslogEnvironment : public ::testing::Environment {
public:
   void SetUp() override { VmdbStdSecPolicy_SetSyslogFn(CapturedSyslog::Fn); }
   void TearDown() override { VmdbStdSecPolicy_SetSyslogFn(NULL); }
};

static ::testing::Environment *const capturedSyslogEnv =
   ::testing::AddGlobalTestEnvironment(new CapturedSyslogEnvironment);

/* The access tree at root, and a few paths to decide on. */
static inline void
DeclareSecPolicySchema(VmdbDb *db, const char *root = "/access/")
{
   DeclareAccessTree(db, root);
}

static inline void
DeclareTestPaths(VmdbDb *db)
{
   for (const char *node : {"/vm/", "/vm/#/", "/vm/#/mks/", "/vm/#/vmx/",
                            "/vm/#/vmx/cfgState/", "/host2/"}) {
      ASSERT_EQ(0, VmdbTestDeclare(db, node));
   }
   for (const char *leaf : {"/vm/#/mks/v/", "/vm/#/vmx/x/",
                            "/vm/#/vmx/cfgState/v/", "/host2/x/"}) {
      ASSERT_EQ(0, VmdbTestDeclare(db, leaf, VMDB_TYPE_STR));
   }
}

/*
 * A database with the schema, an administrator context that bypasses
 * the policy, and (after Install) a standard policy for user "host" with
 * one sub-policy on /access/ and the mapping "/" -> "/".
 */
class SecPolicyFixture : public ::testing::Test {
protected:
   void SetUp() override {
      CapturedSyslog::Lines().clear();
      logMark_.reset(new VmdbLogMark());
      ASSERT_EQ(0, Vmdb_AllocDb(&db_));
      DeclareSecPolicySchema(db_);
      DeclareTestPaths(db_);
      ASSERT_EQ(0, Vmdb_AllocCtx(db_, &admin_));
      ASSERT_EQ(0, Vmdb_SetCtxParam(admin_, VMDB_CTXPARAM_BYPASS_SECURITY, 1));
   }
   void TearDown() override {
      if (HasFailure()) {
         fprintf(stderr, "--- log of the test ---\n%s", logMark_->Text().c_str());
      }
      for (VmdbCtx *c : users_) {
         Vmdb_FreeCtx(c);
      }
      Vmdb_FreeCtx(admin_);
      if (policy_ != NULL) {
         VmdbStdSecPolicy_Release(policy_);
      }
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db_));
   }

   /* Creates the policy on the rules written so far and installs it. */
   void Install(bool installInDb = true) {
      policy_ = VmdbStdSecPolicy_Create(db_, "host");
      ASSERT_NE(nullptr, policy_);
      VmdbStdSecPolicy_AddRef(policy_);
      ASSERT_EQ(0, VmdbStdSecPolicy_AddSubPolicy(policy_, "/access/"));
      ASSERT_EQ(0, VmdbStdSecPolicy_AddPath(policy_, "/access/", "/", "/"));
      if (installInDb) {
         ASSERT_EQ(0, VmdbDb_SetSecPolicy(db_, policy_));
      }
   }

   /* Writes policy-file lines through the line writer in one commit of
    * the administrator context. */
   void WriteRules(const std::vector<std::pair<const char *, const char *>> &lines) {
      ASSERT_EQ(0, Vmdb_BeginTransaction(admin_));
      for (const auto &l : lines) {
         EXPECT_GE(VmdbStdSecPolicyFileParseLine(admin_, l.first, l.second,
                                                 "/access/"), 0)
            << (l.first ? l.first : "allow") << " " << l.second;
      }
      ASSERT_EQ(0, Vmdb_EndTransaction(admin_, TRUE));
   }

   VmdbCtx *UserCtx(const char *user) {
      VmdbCtx *c = NULL;
      EXPECT_EQ(0, Vmdb_AllocCtxWithUser(db_, user, &c));
      users_.push_back(c);
      return c;
   }

   vmdbsecure::StdPolicy *Std() { return vmdbsecure::AsStdPolicy(policy_); }

   /* The group name that a cache word names ("" for the no-group, "?"
    * for a stale word). */
   std::string GroupOf(uintptr_t word) {
      vmdbsecure::StdPolicy *p = Std();
      uint32 spId = (uint32)((uint64)word >> 32);
      uint32 gid = (uint32)word;
      uint32 slot = spId - p->subPolicyIdBase;
      if (spId < p->subPolicyIdBase || slot >= p->subPolicies.size() ||
          p->subPolicies[slot] == NULL) {
         return "?";
      }
      vmdbsecure::SubPolicy *sub = p->subPolicies[slot];
      if (gid < sub->groupIdBase || gid - sub->groupIdBase >= sub->tables.n) {
         return "?";
      }
      uint32 index = gid - sub->groupIdBase;
      for (const auto &g : sub->tables.groups) {
         if (g.second == index) {
            return g.first;
         }
      }
      return "";
   }

   /* The (group, rule) pairs below root's secgroups, sorted. */
   std::vector<std::pair<std::string, std::string>> SecGroups(
      const char *root = "/access/") {
      std::vector<std::pair<std::string, std::string>> out;
      std::string array = std::string(root) + "secgroups/#/";
      EXPECT_EQ(0, vmdbsecure::ForEachElement(admin_, array.c_str(), [&](const char *e) {
         std::string group;
         std::string rule;
         vmdbsecure::ReadString(admin_, (std::string(e) + "group").c_str(), &group);
         vmdbsecure::ReadString(admin_, (std::string(e) + "rule").c_str(), &rule);
         out.emplace_back(group, rule);
         return 0;
      }));
      std::sort(out.begin(), out.end());
      return out;
   }

   int Check(const char *user, const char *path, int action,
             uintptr_t *uc = NULL, uintptr_t *pc = NULL) {
      return VmdbStdSecPolicy_CheckAccess(policy_, user, path, action, NULL,
                                          uc, pc);
   }

   VmdbDb *db_ = NULL;
   VmdbCtx *admin_ = NULL;
   VmdbSecPolicy *policy_ = NULL;
   std::vector<VmdbCtx *> users_;
   std::unique_ptr<VmdbLogMark> logMark_;
};

#endif
