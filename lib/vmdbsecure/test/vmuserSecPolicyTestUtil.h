/* vmuserSecPolicyTestUtil.h --
 *    Helpers of the per-user policy tests: the access tree of the VM
 *    tree schema, a few host and VM paths, files of
 *    given modes readable by the system user "nobody", a password
 *    verifier, and a dump of a policy's tables for comparing instances.
 */
#ifndef VMUSER_SEC_POLICY_TEST_UTIL_H
#define VMUSER_SEC_POLICY_TEST_UTIL_H

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "accessTreeTestUtil.h"
#include "vmdbTestUtil.h"
#include "vmuserSecPolicy.h"
#include "vmuserSecPolicyInt.h"

/* /access/ with vmuser/ and its session commands. */
static inline void
VmuDeclareSchema(VmdbDb *db)
{
   DeclareAccessTree(db);
}

/* A few host and VM nodes to write through contexts. */
static inline void
VmuDeclareTestPaths(VmdbDb *db)
{
   for (const char *n : {"/host2/", "/host2/#/", "/host2/#/util/", "/vm/",
                         "/vm/#/", "/vm/#/mks/", "/vm/#/vmx/",
                         "/vm/#/vmx/rawCfgState/", "/vm/#/cmd/",
                         "/vm/#/cmd/##/"}) {
      ASSERT_EQ(0, VmdbTestDeclare(db, n));
   }
   for (const char *n : {"/host2/#/util/x/", "/host2/#/x/", "/vm/#/mks/x/",
                         "/vm/#/vmx/rawCfgState/x/", "/vm/#/cmd/##/op/",
                         "/vm/#/cmd/##/user/"}) {
      ASSERT_EQ(0, VmdbTestDeclare(db, n, VMDB_TYPE_STR));
   }
}

/* A file in dir with mode (owned by the process's user); dir is made
 * searchable by everybody. */
static inline std::string
VmuMakeFile(const VmdbTempDir &dir, const std::string &name, mode_t mode,
            const char *content = "config\n")
{
   chmod(dir.path().c_str(), 0755);
   std::string path = dir / name;
   FILE *f = fopen(path.c_str(), "w");
   EXPECT_NE(nullptr, f);
   fputs(content, f);
   fclose(f);
   EXPECT_EQ(0, chmod(path.c_str(), mode));
   return path;
}

/* A password verifier that knows one password per user: "<user>-pw". */
static inline Bool
VmuTestVerifier(const char *user, const char *password)
{
   return std::string(password) == std::string(user) + "-pw";
}

/* The policy's VMs, sessions with their rights and top-table keys, one
 * line each, in table order. */
static inline std::string
VmuDump(VmdbSecPolicy *policy)
{
   using namespace vmusp;
   Policy *p = AsPolicy(policy);
   std::ostringstream out;
   LockState(p);
   State *s = p->state;
   RelAllocator *a = &p->allocator;
   for (int32 i = 0; i < LookupTable_Count(&s->vms); i++) {
      if (LookupTable_Contains(&s->vms, i, a)) {
         VmRecord *v = At<VmRecord>(p, LookupTable_Get(&s->vms, i, a)->value);
         const char *u = Str(p, v->privateUser);
         out << "vm " << i << " " << Str(p, v->cfgPath) << " "
             << (u != NULL ? u : "-") << "\n";
      }
   }
   for (int32 i = 0; i < LookupTable_Count(&s->sessions); i++) {
      if (!LookupTable_Contains(&s->sessions, i, a)) {
         continue;
      }
      SessionRecord *r =
         At<SessionRecord>(p, LookupTable_Get(&s->sessions, i, a)->value);
      out << "session " << i << " " << r->id << " " << Str(p, r->user) << " "
          << r->hostRights << " " << (int)r->local << "\n";
      for (int32 j = 0; j < LookupTable_Count(&r->vmRights); j++) {
         if (LookupTable_Contains(&r->vmRights, j, a)) {
            VmRightsEntry *e =
               At<VmRightsEntry>(p, LookupTable_Get(&r->vmRights, j, a)->value);
            out << "  rights " << j << " " << e->pos << " " << e->rights << " "
                << (int)e->getsAdmin << "\n";
         }
      }
   }
   PathInfoEntry *e = At<PathInfoEntry>(p, s->top.entries);
   for (int32 i = 0; i < s->top.count; i++) {
      TopEntry *t = At<TopEntry>(p, e[i].value);
      out << "top '" << PathInfoEntry_Path(&e[i], a) << "' " << t->type << " "
          << t->pos << "\n";
   }
   UnlockState(p);
   return out.str();
}

/*
 * A database with /access/vmuser/ and the test paths, an administrator
 * context that bypasses the policy, a hand-driven poll, and a publisher
 * policy with the host base path "/host2/#h/" registered on that poll.
 * Passwords are checked by VmuTestVerifier.
 */
class VmuFixture : public ::testing::Test {
protected:
   static constexpr const char *kHost = "/host2/#h/";

   void SetUp() override {
      logMark_.reset(new VmdbLogMark());
      oldVerifier_ = VmuSP_SetPasswordVerifier(VmuTestVerifier);
      ASSERT_EQ(0, Vmdb_AllocDb(&db_));
      VmuDeclareSchema(db_);
      VmuDeclareTestPaths(db_);
      ASSERT_EQ(0, Vmdb_AllocCtx(db_, &admin_));
      ASSERT_EQ(0, Vmdb_SetCtxParam(admin_, VMDB_CTXPARAM_BYPASS_SECURITY, 1));
      policy_ = NewPolicy(db_, &poll_, TRUE);
      ASSERT_NE(nullptr, policy_);
   }

   void TearDown() override {
      if (HasFailure()) {
         fprintf(stderr, "--- log of the test ---\n%s", logMark_->Text().c_str());
      }
      for (VmdbCtx *c : users_) {
         Vmdb_FreeCtx(c);
      }
      Vmdb_FreeCtx(admin_);
      ReleasePolicy(policy_);
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db_));
      VmuSP_SetPasswordVerifier(oldVerifier_);
   }

   /* A policy on db with one reference, the host base path set, on poll. */
   static VmdbSecPolicy *NewPolicy(VmdbDb *db, VmdbManualPoll *poll,
                                   Bool publisher) {
      VmdbSecPolicy *p = VmuSP_Create(db, NULL, NULL);
      if (p == NULL) {
         return NULL;
      }
      VmuSP_AddRef(p);
      VmuSP_SetPublisher(p, publisher);
      VmuSP_SetHostId(p, kHost);
      VmuSP_RegisterPoll(p, &poll->poll);
      return p;
   }

   static void ReleasePolicy(VmdbSecPolicy *p) {
      if (p != NULL) {
         VmuSP_UnregisterPoll(p);
         VmuSP_Release(p);
      }
   }

   /* Installs the policy in the database (which takes a reference). */
   void Install() { ASSERT_EQ(0, VmdbDb_SetSecPolicy(db_, policy_)); }

   VmdbCtx *UserCtx(const char *user) {
      VmdbCtx *c = NULL;
      EXPECT_EQ(0, Vmdb_AllocCtxWithUser(db_, user, &c));
      users_.push_back(c);
      return c;
   }

   /* Delivers every pending callback of the poll. */
   void Pump(VmdbManualPoll *poll = NULL) {
      VmdbManualPoll *p = poll != NULL ? poll : &poll_;
      for (int i = 0; i < 100 && p->RunReady() > 0; i++) {
      }
   }

   std::string Get(const std::string &path, VmdbCtx *ctx = NULL) {
      char buf[VMDB_PATH_BUF_SIZE];
      buf[0] = '\0';
      int r = Vmdb_Get(ctx != NULL ? ctx : admin_, path.c_str(), buf, sizeof buf);
      EXPECT_GE(r, 0) << path;
      return buf;
   }

   bool IsUnset(const std::string &path, VmdbCtx *ctx = NULL) {
      return Vmdb_IsUnset(ctx != NULL ? ctx : admin_, path.c_str()) == 1;
   }

   int Check(int32 session, const char *path, int action,
             const char *value = NULL) {
      std::string user = std::to_string(session);
      return VmuSP_CheckAccess(policy_, user.c_str(), path, action, value,
                               NULL, NULL);
   }

   VmdbTempDir dir_;
   VmdbManualPoll poll_;
   VmdbDb *db_ = NULL;
   VmdbCtx *admin_ = NULL;
   VmdbSecPolicy *policy_ = NULL;
   std::vector<VmdbCtx *> users_;
   std::unique_ptr<VmdbLogMark> logMark_;
   VmuSPPasswordFn oldVerifier_ = NULL;
};

#endif
