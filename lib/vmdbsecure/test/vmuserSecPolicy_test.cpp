/* vmuserSecPolicy_test.cpp --
 *    The per-user policy's rights and decisions: file rights tried as
 *    the system user "nobody" on files of different modes, host rights,
 *    the host and VM rule tables with their check functions, the
 *    top-table key rules, commits judged as a command's user, and the
 *    entry points refusing another kind of policy.
 */

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vmdbStdSecPolicy.h"
#include "vmuserSecPolicyTestUtil.h"

namespace {

const int R = VMDB_ACTION_GET;
const int W = VMDB_ACTION_SET;
const int U = VMDB_ACTION_UNSET;
const int DENIED = VMDB_E_ACCESS;

gid_t
NobodyGid()
{
   struct passwd *pw = getpwnam("nobody");
   return pw != NULL ? pw->pw_gid : (gid_t)-1;
}

class VmuRightsTest : public VmuFixture {
protected:
   void SetUp() override {
      VmuFixture::SetUp();
      ASSERT_EQ(0u, geteuid()) << "the per-user checks are tried as root";
      ASSERT_NE((gid_t)-1, NobodyGid());
   }
};


TEST_F(VmuRightsTest, FileRightsOfNobodyAndRoot)
{
   struct Case {
      const char *name;
      mode_t mode;
      bool nobodyGroup;      /* group-owned by nobody's group */
      uint32 nobody;
   } cases[] = {
      {"rw-own", 0600, false, 0},
      {"r-group-other", 0640, false, 0},
      {"r-group-nobody", 0640, true, 3},
      {"r-other", 0644, false, 3},
      {"rw-other", 0666, false, 7},
      /* Opening for writing alone counts for nothing. */
      {"w-other", 0622, false, 0},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      std::string f = VmuMakeFile(dir_, c.name, c.mode);
      if (c.nobodyGroup) {
         ASSERT_EQ(0, chown(f.c_str(), 0, NobodyGid()));
      }
      Bool admin = FALSE;
      EXPECT_EQ(c.nobody, VmuSPGetVmRights(policy_, "nobody", f.c_str(), &admin));
      EXPECT_TRUE(admin);
      EXPECT_EQ(7u, VmuSPGetVmRights(policy_, "root", f.c_str(), NULL));
      /* Trying to write never truncates. */
      EXPECT_EQ("config\n", VmdbReadFile(f));
   }
   EXPECT_EQ(0u, VmuSPGetVmRights(policy_, "nobody", (dir_ / "missing").c_str(),
                                  NULL));
   EXPECT_EQ(0u, VmuSPGetVmRights(policy_, "tw-no-such-user",
                                  VmuMakeFile(dir_, "any", 0666).c_str(), NULL));

   /* The create right: writability of the create-rights file. */
   EXPECT_EQ(2u, VmuSPCreateRights(policy_, "nobody"));
   VmuSP_SetCreateRightsFile(policy_, (dir_ / "missing").c_str());
   EXPECT_EQ(2u, VmuSPCreateRights(policy_, "nobody"));
   VmuSP_SetCreateRightsFile(policy_, (dir_ / "rw-own").c_str());
   EXPECT_EQ(0u, VmuSPCreateRights(policy_, "nobody"));
   EXPECT_EQ(2u, VmuSPCreateRights(policy_, "root"));
   VmuSP_SetCreateRightsFile(policy_, (dir_ / "rw-other").c_str());
   EXPECT_EQ(2u, VmuSPCreateRights(policy_, "nobody"));
}


/* Not as root: our own user is tried for real, another gets the mode
 * bits with its groups. Run in a child that becomes "nobody". */
TEST_F(VmuRightsTest, FileRightsWithoutRoot)
{
   std::string own = VmuMakeFile(dir_, "own", 0600);
   std::string group = VmuMakeFile(dir_, "group", 0640);
   std::string other = VmuMakeFile(dir_, "other", 0644);
   struct passwd *pw = getpwnam("nobody");
   ASSERT_NE(nullptr, pw);
   ASSERT_EQ(0, chown(own.c_str(), pw->pw_uid, pw->pw_gid));
   ASSERT_EQ(0, chown(group.c_str(), 0, 0));
   uid_t uid = pw->pw_uid;
   gid_t gid = pw->pw_gid;
   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      if (setgroups(0, NULL) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
         _exit(100);
      }
      int fail = 0;
      fail |= vmusp::FileAccessAs("nobody", own.c_str()) != 7 ? 1 : 0;
      fail |= vmusp::FileAccessAs("nobody", group.c_str()) != 2 ? 2 : 0;
      /* root (group root) by the mode bits: everything. */
      fail |= vmusp::FileAccessAs("root", own.c_str()) != 7 ? 4 : 0;
      /* daemon: other bits of a file owned by nobody; stat only. */
      fail |= vmusp::FileAccessAs("daemon", own.c_str()) != 2 ? 8 : 0;
      fail |= vmusp::FileAccessAs("daemon", other.c_str()) != 3 ? 16 : 0;
      fail |= vmusp::FileAccessAs("tw-no-such-user", other.c_str()) != -1 ? 32 : 0;
      _exit(fail);
   }
   int status = 0;
   ASSERT_EQ(pid, waitpid(pid, &status, 0));
   ASSERT_TRUE(WIFEXITED(status));
   EXPECT_EQ(0, WEXITSTATUS(status));
}


TEST_F(VmuRightsTest, HostRights)
{
   EXPECT_EQ(1u, VmuSP_GetHostRights(policy_, "nobody"));
   EXPECT_EQ(4u, VmuSP_GetHostRights(policy_, "root"));
   VmdbLogMark mark;
   EXPECT_EQ(1u, VmuSP_GetHostRights(policy_, "tw-no-such-user"));
   EXPECT_TRUE(mark.Has("Failed to get password entry for : tw-no-such-user."));

   VmuSP_SetQobUser(policy_, "nobody");
   EXPECT_EQ("nobody", Get("/access/vmuser/qobuser"));
   EXPECT_FALSE(VmuSP_IsHostAdmin(policy_, "nobody"));
   VmuSP_EnableQobUser(policy_, TRUE);
   EXPECT_TRUE(VmuSP_IsHostAdmin(policy_, "nobody"));
   EXPECT_TRUE(VmuSP_IsHostAdmin(policy_, "root"));
   EXPECT_FALSE(VmuSP_IsHostAdmin(policy_, "daemon"));
}


/*
 * The decision table. Sessions: an ordinary user and a creator (both
 * "nobody", without and with the create right) and an administrator
 * ("root"). VMs: /vm/#ro/ readable by nobody (rights 3), /vm/#1/ not
 * readable (0) and /vm/#10/ writable (7).
 */
class VmuDecisionTest : public VmuRightsTest {
protected:
   void SetUp() override {
      VmuRightsTest::SetUp();
      cfgRo_ = VmuMakeFile(dir_, "ro.cfg", 0644);
      cfgNone_ = VmuMakeFile(dir_, "none.cfg", 0600);
      cfgRw_ = VmuMakeFile(dir_, "rw.cfg", 0666);
      freeRw_ = VmuMakeFile(dir_, "free-rw.cfg", 0666);
      freeRo_ = VmuMakeFile(dir_, "free-ro.cfg", 0644);
      VmuSP_SetCreateRightsFile(policy_, cfgNone_.c_str());
      ord_ = std::to_string(VmuSP_NewSession(policy_, "nobody", TRUE));
      VmuSP_SetCreateRightsFile(policy_, cfgRw_.c_str());
      creator_ = std::to_string(VmuSP_NewSession(policy_, "nobody", TRUE));
      admin_id_ = std::to_string(VmuSP_NewSession(policy_, "root", TRUE));
      ASSERT_EQ(0, VmuSP_AddVm(policy_, cfgRo_.c_str(), "/vm/#ro/", "1", "1"));
      ASSERT_EQ(0, VmuSP_AddVm(policy_, cfgNone_.c_str(), "/vm/#1/", NULL, "2"));
      ASSERT_EQ(0, VmuSP_AddVm(policy_, cfgRw_.c_str(), "/vm/#10/", NULL, "3"));
   }

   struct Row {
      const std::string *user;    /* NULL: no user */
      const char *path;
      int action;
      const char *value;
      int expected;
   };

   void ExpectRows(const std::vector<Row> &rows) {
      for (const Row &r : rows) {
         const char *user = r.user != NULL ? r.user->c_str() : NULL;
         SCOPED_TRACE(std::string(user != NULL ? user : "(none)") + " " +
                      r.path + " " + std::to_string(r.action) + " " +
                      (r.value != NULL ? r.value : "-"));
         EXPECT_EQ(r.expected, VmuSP_CheckAccess(policy_, user, r.path,
                                                 r.action, r.value, NULL, NULL));
      }
   }

   std::string cfgRo_, cfgNone_, cfgRw_, freeRw_, freeRo_;
   std::string ord_, creator_, admin_id_;
};


TEST_F(VmuDecisionTest, SessionsGetTheirRights)
{
   EXPECT_EQ("1", Get("/access/vmuser/user/#" + ord_ + "/hostRights"));
   EXPECT_EQ("3", Get("/access/vmuser/user/#" + creator_ + "/hostRights"));
   EXPECT_EQ("6", Get("/access/vmuser/user/#" + admin_id_ + "/hostRights"));
   const char *expected[3][3] = {{"3", "0", "7"}, {"3", "0", "7"}, {"7", "7", "7"}};
   const std::string *ids[3] = {&ord_, &creator_, &admin_id_};
   for (int s = 0; s < 3; s++) {
      for (int pos = 0; pos < 3; pos++) {
         EXPECT_EQ(expected[s][pos],
                   Get("/access/vmuser/user/#" + *ids[s] + "/vmList/#" +
                       std::to_string(pos) + "/vmRights"))
            << *ids[s] << " " << pos;
      }
   }
}


TEST_F(VmuDecisionTest, HostTable)
{
   const std::string *o = &ord_, *c = &creator_, *a = &admin_id_;
   const char *createVm = "/host2/#h/util/vm/cmd/##1/op/createVM/in/file/";
   const char *createDisk = "/host2/#h/util/disk/cmd/##x/op/createDisk/in/file/";
   ExpectRows({
      {o, "/host2/#h/util/x/", R, NULL, 0},
      {o, "/host2/#h/util/x/", W, NULL, 0},
      {o, "/stats/x/", R, NULL, 0},
      {o, "/stats/x/", W, NULL, DENIED},
      {o, "/stats/cmd/##1/", R, NULL, DENIED},
      {a, "/stats/cmd/##1/", W, NULL, 0},
      {o, "/access/vmuser/hostId/", R, NULL, DENIED},
      {a, "/access/vmuser/hostId/", R, NULL, 0},
      {a, "/access/vmuser/hostId/", U, NULL, 0},
      /* Nothing is written under "/" that no other rule covers, and a
       * mask of 0 grants nobody, an administrator included. */
      {o, "/host2/#h/x/", R, NULL, 0},
      {o, "/host2/#h/x/", W, NULL, DENIED},
      {a, "/host2/#h/x/", W, NULL, DENIED},
      {o, "/user/x/", R, NULL, DENIED},
      {a, "/user/x/", R, NULL, DENIED},
      {a, "/appdata/x/", R, NULL, DENIED},
      {o, "/db/info/x/", U, NULL, 0},
      {o, "/db/connection/#1/x/", R, NULL, DENIED},
      {o, "/host2/#h/users/x/", R, NULL, DENIED},
      {a, "/host2/#h/users/x/", W, NULL, 0},
      {o, "/host2/#h/cmd/##1/op/", R, NULL, 0},
      {o, "/host2/#h/cmd/##1/op/", W, NULL, DENIED},
      {a, "/host2/#h/cmd/##1/op/", W, NULL, 0},
      {o, "/host2/#h/vms/runningvms/#1/", R, NULL, DENIED},
      {a, "/host2/#h/vms/runningvms/#1/", R, NULL, 0},
      {a, "/host2/#h/vms/runningvms/#1/", W, NULL, DENIED},
      /* Creating needs host rights 2 or 4. */
      {o, createVm, W, "/x.cfg", DENIED},
      {c, createVm, W, "/x.cfg", 0},
      {a, createVm, W, "/x.cfg", 0},
      {o, createVm, R, NULL, 0},
      {o, createDisk, U, NULL, DENIED},
      {c, createDisk, U, NULL, 0},
   });
}


TEST_F(VmuDecisionTest, VmTablesAndKeys)
{
   const std::string *o = &ord_, *a = &admin_id_;
   ExpectRows({
      /* Rights 3: read everything, write the VM but not its
       * configuration. */
      {o, "/vm/#ro/mks/x/", R, NULL, 0},
      {o, "/vm/#ro/mks/x/", W, NULL, 0},
      {o, "/vm/#ro/", R, NULL, 0},
      {o, "/vm/#ro/vmx/rawCfgState/x/", R, NULL, 0},
      {o, "/vm/#ro/vmx/rawCfgState/x/", W, NULL, DENIED},
      {a, "/vm/#ro/vmx/rawCfgState/x/", W, NULL, 0},
      {o, "/vm/#ro/vmx/cfgState/req/#7/val/", W, NULL, DENIED},
      {o, "/vm/#ro/vmx/cfgState/req/#7/other/", W, NULL, 0},
      /* Commands: any operation with 2 or 4, the configuration's with 4
       * only. */
      {o, "/vm/#ro/cmd/##3/op/", W, "powerOn", 0},
      {o, "/vm/#ro/cmd/##3/op/", W, "createSnapshot", DENIED},
      {o, "/vm/#ro/cmd/##3/op/", W, "revertToSnapshot", DENIED},
      {o, "/vm/#ro/cmd/##3/op/", W, "removeSnapshot", DENIED},
      {o, "/vm/#ro/cmd/##3/op/", W, "setRawCfgState", DENIED},
      {o, "/vm/#ro/cmd/##3/op/createSnapshot/in/name/", W, "s", 0},
      {a, "/vm/#ro/cmd/##3/op/", W, "createSnapshot", 0},
      {&creator_, "/vm/#10/cmd/##3/op/", W, "createSnapshot", 0},
      /* Rights 0: nothing. */
      {o, "/vm/#1/mks/x/", R, NULL, DENIED},
      {a, "/vm/#1/mks/x/", W, NULL, 0},
      /* /vm/#1 is no key of /vm/#10/, nor is /vm/#ro of /vm/#RO/ (the
       * host's "/" rule applies there). */
      {o, "/vm/#10/mks/x/", W, NULL, 0},
      {o, "/vm/#10", R, NULL, 0},
      {o, "/vm/#RO/mks/x/", W, NULL, DENIED},
      {o, "/vm/#RO/mks/x/", R, NULL, 0},
      /* The registration, list and statistics entries are read-only. */
      {o, "/host2/#h/vms/registeredvms/#1/name/", R, NULL, 0},
      {o, "/host2/#h/vms/registeredvms/#1/name/", W, NULL, DENIED},
      {o, "/host2/#h/vms/list/#1/name/", R, NULL, 0},
      {o, "/host2/#h/vms/list/#2/name/", R, NULL, DENIED},
      {o, "/host2/#h/vms/list/#10/name/", R, NULL, DENIED},
      {a, "/host2/#h/vms/list/#10/name/", R, NULL, 0},
      {o, "/stats/vm/#ro/cpu/", R, NULL, 0},
      {o, "/stats/vm/#1/cpu/", R, NULL, DENIED},
      {o, "/stats/vm/#10/cpu/", R, NULL, 0},
   });
}


TEST_F(VmuDecisionTest, ConfigurationPathCheck)
{
   const std::string *o = &ord_, *a = &admin_id_;
   const char *reg = "/host2/#h/vms/cmd/##1/op/register/in/cfgPath/";
   const char *unreg = "/host2/#h/vms/cmd/##1/op/unregister/in/cfgPath/";
   const char *del = "/host2/#h/util/vm/cmd/##1/op/deleteVM/in/cfgPath/";
   std::string missing = dir_ / "missing.cfg";
   ExpectRows({
      {a, reg, W, cfgNone_.c_str(), 0},
      {a, reg, W, missing.c_str(), 0},
      /* A registered VM: the session's rights for it; another file: the
       * user's rights for that file. */
      {o, reg, W, cfgRw_.c_str(), 0},
      {o, reg, W, cfgRo_.c_str(), DENIED},
      {o, reg, W, freeRw_.c_str(), 0},
      {o, reg, W, freeRo_.c_str(), DENIED},
      {o, reg, W, missing.c_str(), DENIED},
      {o, unreg, W, cfgRo_.c_str(), DENIED},
      {o, unreg, U, cfgRo_.c_str(), 0},
      {o, del, W, cfgRo_.c_str(), DENIED},
      {o, del, W, cfgRw_.c_str(), 0},
   });

   /* A replica leaves the check functions to the publisher. */
   VmuSP_SetPublisher(policy_, FALSE);
   ExpectRows({
      {o, reg, W, cfgRo_.c_str(), 0},
      {o, "/vm/#ro/cmd/##3/op/", W, "createSnapshot", 0},
      {o, "/vm/#ro/vmx/rawCfgState/x/", W, NULL, DENIED},
   });
   VmuSP_SetPublisher(policy_, TRUE);
}


TEST_F(VmuDecisionTest, UsersWithoutSession)
{
   std::string empty;
   std::string name = "nobody";
   std::string unknown = "99";
   std::string negative = "-1";
   VmdbLogMark mark;
   ExpectRows({
      /* The process itself. */
      {NULL, "/user/x/", W, NULL, 0},
      {NULL, "/access/vmuser/hostId/", U, NULL, 0},
      /* A user that names no session: a connection's peer without a
       * user, a plain user name, an unknown or impossible id. */
      {&empty, "/host2/#h/util/x/", R, NULL, DENIED},
      {&name, "/host2/#h/util/x/", R, NULL, DENIED},
      {&unknown, "/host2/#h/util/x/", R, NULL, DENIED},
      {&negative, "/host2/#h/util/x/", R, NULL, DENIED},
   });
   EXPECT_TRUE(mark.Has("SP: Couldnt find user in GetSecAccess: 99 Path: "
                        "/host2/#h/util/x/, Action: 0\n"));

   /* Until the host base path is set every user is refused. */
   VmdbSecPolicy *p = VmuSP_Create(db_, NULL, NULL);
   ASSERT_NE(nullptr, p);
   VmuSP_AddRef(p);
   VmuSP_SetPublisher(p, FALSE);
   std::string id = std::to_string(VmuSP_NewSession(p, "root", TRUE));
   EXPECT_EQ(DENIED, VmuSP_CheckAccess(p, id.c_str(), "/host2/#h/util/x/", R,
                                       NULL, NULL, NULL));
   VmuSP_SetHostId(p, kHost);
   EXPECT_EQ(0, VmuSP_CheckAccess(p, id.c_str(), "/host2/#h/util/x/", R, NULL,
                                  NULL, NULL));
   VmuSP_Release(p);
}


/* Decisions on database operations of users' contexts, with whole
 * commits judged at once. */
TEST_F(VmuDecisionTest, CommitsOfUsersContexts)
{
   Install();
   VmdbCtx *ord = UserCtx(ord_.c_str());
   VmdbCtx *adm = UserCtx(admin_id_.c_str());
   VmdbCtx *peer = UserCtx("");
   VmdbCtx *self = UserCtx(NULL);

   EXPECT_EQ(0, Vmdb_Set(ord, "/host2/#h/util/x", "a"));
   EXPECT_EQ(DENIED, Vmdb_Set(ord, "/host2/#h/x", "a"));
   char buf[64];
   EXPECT_EQ(DENIED, Vmdb_Get(ord, "/access/vmuser/hostId", buf, sizeof buf));
   EXPECT_EQ(0, Vmdb_Get(adm, "/access/vmuser/hostId", buf, sizeof buf));
   EXPECT_STREQ(kHost, buf);
   EXPECT_EQ(DENIED, Vmdb_Get(peer, "/host2/#h/util/x", buf, sizeof buf));
   EXPECT_EQ(0, Vmdb_Set(self, "/host2/#h/x", "b"));

   /* A commit with one refused change applies nothing. */
   ASSERT_EQ(0, Vmdb_BeginTransaction(ord));
   EXPECT_EQ(0, Vmdb_Set(ord, "/vm/#ro/mks/x", "m"));
   EXPECT_EQ(0, Vmdb_Set(ord, "/vm/#ro/vmx/rawCfgState/x", "r"));
   EXPECT_EQ(DENIED, Vmdb_EndTransaction(ord, TRUE));
   EXPECT_TRUE(IsUnset("/vm/#ro/mks/x"));

   /* An administrator acting for another user through a command's user
    * field gets that user's rights. */
   struct Cmd {
      const char *element;
      const char *op;
      const std::string *user;
      int expected;
   } cmds[] = {
      {"/vm/#ro/cmd/##c1/", "createSnapshot", NULL, 0},
      {"/vm/#ro/cmd/##c2/", "createSnapshot", &ord_, DENIED},
      {"/vm/#ro/cmd/##c3/", "powerOn", &ord_, 0},
      {"/vm/#1/cmd/##c4/", "powerOn", &ord_, DENIED},
   };
   for (const Cmd &c : cmds) {
      SCOPED_TRACE(c.element);
      VmdbLogMark mark;
      std::string e(c.element);
      ASSERT_EQ(0, Vmdb_BeginTransaction(adm));
      EXPECT_EQ(0, Vmdb_Set(adm, (e + "op").c_str(), c.op));
      if (c.user != NULL) {
         EXPECT_EQ(0, Vmdb_Set(adm, (e + "user").c_str(), c.user->c_str()));
      }
      EXPECT_EQ(c.expected, Vmdb_EndTransaction(adm, TRUE));
      EXPECT_EQ(c.expected == 0, !IsUnset(e + "op"));
      if (c.expected != 0) {
         EXPECT_TRUE(mark.Has("SP: Rejecting command base on path: " + e +
                              "user/: " + ord_ + "\n"));
      }
   }
   /* A refused password never reaches the log. */
   {
      VmdbLogMark mark;
      EXPECT_EQ(DENIED, Vmdb_Set(ord, "/access/vmuser/cmd/##p/op/createSession/in/passwd",
                                 "Zq9-leaked"));
      EXPECT_EQ(std::string::npos, mark.Text().find("Zq9-leaked"));
   }

   /* An ordinary user naming the administrator gains nothing. */
   ASSERT_EQ(0, Vmdb_BeginTransaction(ord));
   EXPECT_EQ(0, Vmdb_Set(ord, "/vm/#ro/cmd/##c5/op", "createSnapshot"));
   EXPECT_EQ(0, Vmdb_Set(ord, "/vm/#ro/cmd/##c5/user", admin_id_.c_str()));
   EXPECT_EQ(DENIED, Vmdb_EndTransaction(ord, TRUE));
}


TEST_F(VmuRightsTest, EntryPointsRefuseAnotherPolicy)
{
   VmdbSecPolicy *std = VmdbStdSecPolicy_Create(db_, "host");
   ASSERT_NE(nullptr, std);
   VmdbStdSecPolicy_AddRef(std);
   std::string cfg = VmuMakeFile(dir_, "a.cfg", 0644);
   for (VmdbSecPolicy *p : {std, (VmdbSecPolicy *)NULL}) {
      EXPECT_EQ(nullptr, VmuSP_GetUsername(p, "0"));
      EXPECT_FALSE(VmuSP_IsHostAdmin(p, "root"));
      EXPECT_EQ(nullptr, VmuSP_GetVmPrivateUser(p, cfg.c_str()));
      EXPECT_FALSE(VmuSP_SetVmPrivateUser(p, cfg.c_str(), "root"));
      EXPECT_EQ(-1, VmuSP_NewSession(p, "root", TRUE));
      EXPECT_EQ(VMDB_E_INVALIDARG,
                VmuSP_AddVm(p, cfg.c_str(), "/vm/#a/", NULL, "1"));
      EXPECT_EQ(nullptr, VmuSP_GetVmUsers(p, cfg.c_str()));
      EXPECT_EQ(0u, VmuSP_GetHostRights(p, "root"));
   }
   VmdbStdSecPolicy_Release(std);

   /* The per-user policy answers for itself. */
   std::string id = std::to_string(VmuSP_NewSession(policy_, "nobody", TRUE));
   char *name = VmuSP_GetUsername(policy_, id.c_str());
   ASSERT_NE(nullptr, name);
   EXPECT_STREQ("nobody", name);
   free(name);
   EXPECT_EQ(nullptr, VmuSP_GetUsername(policy_, "7"));
   EXPECT_EQ(nullptr, VmuSP_GetUsername(policy_, "x"));
}

} // namespace
