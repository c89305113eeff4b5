/* vmuserSecPolicyTree_test.cpp --
 *    The per-user policy's registry and /access/vmuser/: a publisher's
 *    sessions and VMs as written to the tree, pending private users, the
 *    session commands (passwords, unknown sessions), and a replica that
 *    starts later on a second database fed with the publisher's changes.
 */

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "vmdbStdSecPolicyInt.h"
#include "vmuserSecPolicyTestUtil.h"

namespace {

// Both prefixes end in a slash, so a caller appends "#1/" for one element or "#/" for the whole
// array.
const char kUsers[] = "/access/vmuser/user/";
const char kVms[] = "/access/vmuser/vm/";

/* What the session callbacks were called with. */
struct Calls {
   std::vector<int32> ids;
   // Being static, it fits a plain function pointer; data must be the Calls object passed at
   // registration. Ids are kept in call order, so tests can check order as well as number.
   static void Fn(int32 id, void *data) {
      static_cast<Calls *>(data)->ids.push_back(id);
   }
};

class VmuTreeTest : public VmuFixture {
protected:
   // User(1, "username") gives "/access/vmuser/user/#1/username". An empty leaf gives the
   // element's own path, which the tests use to ask whether the whole element is gone.
   std::string User(int32 id, const char *leaf) {
      return std::string(kUsers) + "#" + std::to_string(id) + "/" + leaf;
   }
   std::string Vm(int32 pos, const char *leaf) {
      return std::string(kVms) + "#" + std::to_string(pos) + "/" + leaf;
   }
   // A session's view of one VM sits inside the session's element: VmList(1, 0, "vmRights") is
   // "/access/vmuser/user/#1/vmList/#0/vmRights". The second number is the VM's position, the same
   // one Vm() takes.
   std::string VmList(int32 id, int32 pos, const char *leaf) {
      return User(id, "vmList/#") + std::to_string(pos) + "/" + leaf;
   }
   /* The element paths of an array ("x/#/" or "x/##/"). */
   std::vector<std::string> Elements(const std::string &array) {
      std::vector<std::string> out;
      // Reads through admin_, which bypasses the policy, so the result does not depend on the
      // rights being tested. Returning 0 from the callback lets the walk go on to the next
      // element.
      EXPECT_EQ(0, vmdbsecure::ForEachElement(admin_, array.c_str(),
                                              [&](const char *e) {
                                                 out.push_back(e);
                                                 return 0;
                                              }));
      return out;
   }
   // Uses up the list: the paths are copied into strings first, then the list and its items are
   // freed. The caller must not touch the list afterwards.
   std::vector<std::string> CfgPaths(RingList *list) {
      std::vector<std::string> out;
      RingList *cur;
      RingList *next;
      RINGLIST_FOR_EACH_SAFE(cur, next, list) {
         out.push_back(RINGLIST_CONTAINER(cur, VmuSPVmItem, link)->cfgPath);
      }
      VmuSP_FreeVmList(list);
      return out;
   }
};


TEST_F(VmuTreeTest, PublisherWithTwoSessionsRegistersAndRemovesAVm)
{
   Calls opened;
   Calls closed;
   // Both callbacks are set before the first session is made; otherwise opened would lack id 0.
   VmuSP_SetNewSessionCallback(policy_, Calls::Fn, &opened);
   VmuSP_SetDeleteSessionCallback(policy_, Calls::Fn, &closed);
   std::string cfg = VmuMakeFile(dir_, "a.cfg", 0644);

   // The return value is the new session's id, not a status, so 0 and then 1 also show that ids
   // are handed out from the lowest slot.
   ASSERT_EQ(0, VmuSP_NewSession(policy_, "nobody", TRUE));
   ASSERT_EQ(1, VmuSP_NewSession(policy_, "root", FALSE));
   EXPECT_EQ((std::vector<int32>{0, 1}), opened.ids);
   EXPECT_EQ("nobody", Get(User(0, "username")));
   EXPECT_EQ("3", Get(User(0, "hostRights")));
   EXPECT_EQ("0", Get(User(0, "userId")));
   EXPECT_EQ("1", Get(User(0, "isLocalUser")));
   EXPECT_EQ("root", Get(User(1, "username")));
   EXPECT_EQ("6", Get(User(1, "hostRights")));
   EXPECT_EQ("1", Get(User(1, "userId")));
   EXPECT_EQ("0", Get(User(1, "isLocalUser")));

   // Here 0 is a status and not the position: a second VM at position 1 returns 0 too. The
   // position has to be read from the tree.
   ASSERT_EQ(0, VmuSP_AddVm(policy_, cfg.c_str(), "/vm/#v1/", "4", "9"));
   EXPECT_EQ(cfg, Get(Vm(0, "cfg")));
   EXPECT_EQ("/vm/#v1/", Get(Vm(0, "vmPath")));
   EXPECT_EQ("4", Get(Vm(0, "regIndex")));
   EXPECT_EQ("9", Get(Vm(0, "listIndex")));
   EXPECT_EQ("0", Get(Vm(0, "pos")));
   // A VM without a private user has no value at all, rather than an empty one.
   EXPECT_TRUE(IsUnset(Vm(0, "privateUser")));
   struct {
      int32 id;
      const char *rights;
   } lists[] = {{0, "3"}, {1, "7"}};
   // Both sessions were open before the VM was added, so AddVm must have filled in their lists
   // itself. For the same 0644 file, nobody gets 3 and root gets 7.
   for (const auto &l : lists) {
      EXPECT_EQ("0", Get(VmList(l.id, 0, "pos")));
      EXPECT_EQ(l.rights, Get(VmList(l.id, 0, "vmRights")));
      EXPECT_EQ("1", Get(VmList(l.id, 0, "getsAdmin")));
   }
   EXPECT_EQ(0, Check(0, "/vm/#v1/mks/x/", VMDB_ACTION_SET));
   // The "#9" is the list index given to AddVm. Registering a VM therefore opens its entry in the
   // host's list as well as the paths below its vmPath.
   EXPECT_EQ(0, Check(0, "/host2/#h/vms/list/#9/x/", VMDB_ACTION_GET));
   EXPECT_EQ((std::vector<std::string>{cfg}),
             CfgPaths(VmuSP_GetUserVms(policy_, 0)));
   // An unknown session gives null, which a caller has to tell apart from a session that exists.
   EXPECT_EQ(nullptr, VmuSP_GetUserVms(policy_, 5));

   VmuSP_RemoveVm(policy_, cfg.c_str());
   // Removal must clear three places: the VM's own element and its entry in the list of both
   // sessions. The sessions themselves stay, as the username check shows.
   EXPECT_TRUE(IsUnset(Vm(0, "")));
   EXPECT_TRUE(IsUnset(User(0, "vmList/#0/")));
   EXPECT_TRUE(IsUnset(User(1, "vmList/#0/")));
   EXPECT_FALSE(IsUnset(User(1, "username")));
   /* The VM's paths fall back to the host's "/" rule. */
   EXPECT_EQ(VMDB_E_ACCESS, Check(0, "/vm/#v1/mks/x/", VMDB_ACTION_SET));
   EXPECT_EQ(VMDB_E_ACCESS, Check(0, "/host2/#h/vms/list/#9/x/", VMDB_ACTION_GET));
   // Cuts the dump from its first "top" line to the end, so the equality also proves that no other
   // top entry is left. The VM had added entries there that must go with it.
   EXPECT_EQ("top '' 0 0\n", VmuDump(policy_).substr(VmuDump(policy_).find("top")));
   EXPECT_TRUE(CfgPaths(VmuSP_GetUserVms(policy_, 0)).empty());
   EXPECT_EQ(nullptr, VmuSP_GetVmUsers(policy_, cfg.c_str()));
   // Removing a path that is no longer registered is harmless; the steps below rely on the tables
   // being unchanged by it.
   VmuSP_RemoveVm(policy_, cfg.c_str());

   /* Positions and ids are the lowest free slots again. */
   ASSERT_EQ(0, VmuSP_AddVm(policy_, cfg.c_str(), "/vm/#v2/", NULL, "10"));
   EXPECT_EQ("/vm/#v2/", Get(Vm(0, "vmPath")));
   // A NULL registration index leaves the leaf unset, and the "4" of the VM that held this
   // position before does not show through.
   EXPECT_TRUE(IsUnset(Vm(0, "regIndex")));

   VmuSP_DeleteSession(policy_, 0);
   // Deleting a session twice, or an id that never existed, does nothing. The callback runs for
   // the first call alone, hence the single 0 in closed.ids.
   VmuSP_DeleteSession(policy_, 0);
   VmuSP_DeleteSession(policy_, 42);
   EXPECT_EQ((std::vector<int32>{0}), closed.ids);
   EXPECT_TRUE(IsUnset(User(0, "")));
   EXPECT_EQ("7", Get(VmList(1, 0, "vmRights")));
   EXPECT_EQ(0, VmuSP_NewSession(policy_, "daemon", TRUE));
   EXPECT_EQ("daemon", Get(User(0, "username")));
}


TEST_F(VmuTreeTest, PendingPrivateUserAppliesWhenItsVmRegisters)
{
   // Both files have mode 0666, so any difference in nobody's rights on the two VMs comes from the
   // private user and not from the file.
   std::string cfg = VmuMakeFile(dir_, "p.cfg", 0666);
   std::string other = VmuMakeFile(dir_, "q.cfg", 0666);
   ASSERT_EQ(0, VmuSP_NewSession(policy_, "nobody", TRUE));

   VmdbLogMark mark;
   EXPECT_TRUE(VmuSP_SetVmPrivateUser(policy_, cfg.c_str(), "daemon"));
   EXPECT_TRUE(VmuSP_SetVmPrivateUser(policy_, cfg.c_str(), "root"));
   EXPECT_TRUE(mark.Has("SP: Set private user config not found, Saving: " + cfg));
   // A pending user is kept aside: until the VM registers, the getter returns null and no VM
   // element appears in the tree.
   EXPECT_EQ(nullptr, VmuSP_GetVmPrivateUser(policy_, cfg.c_str()));
   EXPECT_TRUE(Elements(std::string(kVms) + "#/").empty());

   // The other VM is added first and takes position 0, which puts the one with the pending user at
   // position 1.
   ASSERT_EQ(0, VmuSP_AddVm(policy_, other.c_str(), "/vm/#q/", NULL, "1"));
   ASSERT_EQ(0, VmuSP_AddVm(policy_, cfg.c_str(), "/vm/#p/", NULL, "2"));
   /* The last one recorded wins; the other VM has none. */
   EXPECT_EQ("root", Get(Vm(1, "privateUser")));
   EXPECT_TRUE(IsUnset(Vm(0, "privateUser")));
   // The returned string belongs to the caller, who must free it.
   char *user = VmuSP_GetVmPrivateUser(policy_, cfg.c_str());
   ASSERT_NE(nullptr, user);
   EXPECT_STREQ("root", user);
   free(user);
   /* Another user's private VM gives nobody no rights, even though the
    * file is writable for everybody. */
   EXPECT_EQ("0", Get(VmList(0, 1, "vmRights")));
   EXPECT_EQ("7", Get(VmList(0, 0, "vmRights")));
   EXPECT_EQ(VMDB_E_ACCESS, Check(0, "/vm/#p/mks/x/", VMDB_ACTION_GET));

   /* Changing it later is written but does not recompute open sessions;
    * a new session gets the rights. */
   EXPECT_TRUE(VmuSP_SetVmPrivateUser(policy_, cfg.c_str(), "nobody"));
   EXPECT_EQ("nobody", Get(Vm(1, "privateUser")));
   EXPECT_EQ("0", Get(VmList(0, 1, "vmRights")));
   // The same user may have several sessions, each with its own rights. Session 0 keeps the 0
   // worked out while root was the private user; this new one is worked out now and gets 7.
   int32 again = VmuSP_NewSession(policy_, "nobody", TRUE);
   EXPECT_EQ("7", Get(VmList(again, 1, "vmRights")));
   // NULL clears the private user: the leaf is unset and the getter returns null again.
   EXPECT_TRUE(VmuSP_SetVmPrivateUser(policy_, cfg.c_str(), NULL));
   EXPECT_TRUE(IsUnset(Vm(1, "privateUser")));
   EXPECT_EQ(nullptr, VmuSP_GetVmPrivateUser(policy_, cfg.c_str()));
}


TEST_F(VmuTreeTest, SecondObjectSharesTheState)
{
   ASSERT_EQ(0, VmuSP_NewSession(policy_, "nobody", TRUE));
   RelAllocator heap;
   RelAllocator_InitDefault(&heap);
   VmdbLogMark mark;
   // The second object finds the existing state by its offset and builds no tables of its own. Its
   // AddRef raises the same count that the fixture's reference is in, hence 2.
   VmdbSecPolicy *two = VmuSP_Attach(db_, &heap, VmuSP_GetStateOffset(policy_));
   ASSERT_NE(nullptr, two);
   VmuSP_AddRef(two);
   EXPECT_TRUE(mark.Has("SP: Ref count incremented to :2\n"));
   char *name = VmuSP_GetUsername(two, "0");
   EXPECT_STREQ("nobody", name);
   free(name);
   // Id 1 rather than 0 shows that the new object sees the session made through the first one.
   EXPECT_EQ(1, VmuSP_NewSession(two, "root", TRUE));
   // Dropping the second reference must leave the state alive, because policy_ still uses it; the
   // lookups below read a session that was created through the released object.
   VmuSP_Release(two);
   EXPECT_TRUE(mark.Has("SP: Ref count decremented to :1\n"));
   EXPECT_FALSE(mark.Has("SP: Security policy freed"));
   name = VmuSP_GetUsername(policy_, "1");
   EXPECT_STREQ("root", name);
   free(name);
   EXPECT_EQ(0, Check(1, "/access/vmuser/", VMDB_ACTION_SET));
}


/* Pumps the publisher's poll while a request waits, so that the command
 * is served on this thread; each call uses up a second of the wait. */
VmdbManualPoll *gServePoll = NULL;

// The hook receives nothing but the timeout, so the poll comes from gServePoll, which must be set
// before a wait starts. The time left stops at zero and never goes negative: 2500000 becomes
// 1500000, 500000, then 0.
void
ServeWhileWaiting(int32 *timeout)
{
   gServePoll->RunReady();
   *timeout = *timeout > 1000000 ? *timeout - 1000000 : 0;
}

class VmuCommandTest : public VmuTreeTest {
protected:
   void SetUp() override {
      VmuTreeTest::SetUp();
      gServePoll = &poll_;
      // The hook goes on the policy's own context. Requester and server share one thread here, so
      // without it nothing would run poll_ during the wait in VmuSP_RequestSession.
      Vmdb_SetCtxParam(vmusp::AsPolicy(policy_)->ctx, VMDB_CTXPARAM_WAIT_FN,
                       (uintptr_t)ServeWhileWaiting);
   }
   void TearDown() override {
      // poll_ is a member of the fixture and dies with it, so the global must not keep pointing at
      // it.
      gServePoll = NULL;
      VmuTreeTest::TearDown();
   }
   /* The one command element made since the last call. */
   std::string NewCommand() {
      // New means not yet in seen_. Call this once after every command whose element matters: if
      // one is skipped, the next call finds two and fails.
      std::vector<std::string> all = Elements("/access/vmuser/cmd/##/");
      std::string found;
      for (const std::string &e : all) {
         if (std::find(seen_.begin(), seen_.end(), e) == seen_.end()) {
            EXPECT_EQ("", found) << "two new commands";
            found = e;
            seen_.push_back(e);
         }
      }
      EXPECT_NE("", found);
      return found;
   }
   /* A command written directly, as a peer's would arrive. */
   std::string Command(const char *op,
                       const std::vector<std::pair<const char *, const char *>> &in) {
      // The count of seen commands makes the name unique: after one earlier command the element is
      // "##t1/".
      std::string e = "/access/vmuser/cmd/##t" + std::to_string(seen_.size()) + "/";
      // The operation and its inputs go in as one transaction, so the policy never meets an
      // operation whose inputs are still to come.
      EXPECT_EQ(0, Vmdb_BeginTransaction(admin_));
      EXPECT_EQ(0, Vmdb_Set(admin_, (e + "op").c_str(), op));
      for (const auto &kv : in) {
         EXPECT_EQ(0, Vmdb_Set(admin_, (e + "op/" + op + "/in/" + kv.first).c_str(),
                               kv.second));
      }
      EXPECT_EQ(0, Vmdb_EndTransaction(admin_, TRUE));
      Pump();
      EXPECT_EQ(e, NewCommand());
      return e;
   }
   std::vector<std::string> seen_;
};


TEST_F(VmuCommandTest, CreateSessionChecksThePassword)
{
   VmdbLogMark mark;
   int32 id = VmuSP_RequestSession(policy_, "nobody", "nobody-pw");
   ASSERT_EQ(0, id);
   std::string e = NewCommand();
   EXPECT_EQ("done", Get(e + "status"));
   EXPECT_EQ("0", Get(e + "op/createSession/out/id"));
   // The password is wiped from the tree after success too, not just after a failure.
   EXPECT_TRUE(IsUnset(e + "op/createSession/in/passwd"));
   EXPECT_EQ("nobody", Get(User(0, "username")));
   // A session made by command counts as remote, unlike one made by VmuSP_NewSession with TRUE.
   EXPECT_EQ("0", Get(User(0, "isLocalUser")));
   EXPECT_TRUE(mark.Has("SP: Created new remote session: 0\n"));

   /* A wrong password: no session, status "error", the password gone
    * from the tree and from the log. */
   EXPECT_EQ(-1, VmuSP_RequestSession(policy_, "root", "Zq9-wrong-secret"));
   e = NewCommand();
   EXPECT_EQ("error", Get(e + "status"));
   EXPECT_TRUE(IsUnset(e + "op/createSession/out/id"));
   EXPECT_TRUE(IsUnset(e + "op/createSession/in/passwd"));
   EXPECT_EQ(1u, Elements(std::string(kUsers) + "#/").size());
   EXPECT_TRUE(mark.Has("SP: Cmd failed\n"));

   /* No user name, or no password. */
   e = Command("createSession", {{"passwd", "-pw"}});
   // "-pw" is just what VmuTestVerifier would accept for an empty user name, so the refusal has to
   // come from the missing name and not from the verifier.
   EXPECT_EQ("error", Get(e + "status"));
   EXPECT_TRUE(IsUnset(e + "op/createSession/in/passwd"));
   e = Command("createSession", {{"username", "root"}});
   EXPECT_EQ("error", Get(e + "status"));
   EXPECT_EQ(1u, Elements(std::string(kUsers) + "#/").size());
   // The mark was set before the first request, so this searches the log of the whole test. The
   // odd password cannot turn up there by chance.
   EXPECT_EQ(std::string::npos, mark.Text().find("Zq9-wrong-secret"));

   /* The host's accounts refuse what cannot be verified (no test adds
    * an account; a locked one has no password). */
   VmuSP_SetPasswordVerifier(NULL);
   EXPECT_EQ(-1, VmuSP_RequestSession(policy_, "nobody", ""));
   EXPECT_EQ(-1, VmuSP_RequestSession(policy_, "tw-no-such-user", "x"));
   EXPECT_EQ(1u, Elements(std::string(kUsers) + "#/").size());
}


TEST_F(VmuCommandTest, DestroySessionOfUnknownIdDeletesNothing)
{
   ASSERT_EQ(0, VmuSP_NewSession(policy_, "nobody", TRUE));
   ASSERT_EQ(1, VmuSP_NewSession(policy_, "root", TRUE));
   Calls closed;
   VmuSP_SetDeleteSessionCallback(policy_, Calls::Fn, &closed);

   // TRUE says that the request was made, not that session 7 existed. The call does not wait for
   // an answer, so the test pumps the poll and reads the outcome from the status leaf.
   EXPECT_TRUE(VmuSP_RequestDestroySession(policy_, 7));
   Pump();
   std::string e = NewCommand();
   EXPECT_EQ("error", Get(e + "status"));
   e = Command("destroySession", {{"id", "-1"}});
   EXPECT_EQ("error", Get(e + "status"));
   e = Command("destroySession", {});
   EXPECT_EQ("error", Get(e + "status"));
   EXPECT_EQ(2u, Elements(std::string(kUsers) + "#/").size());
   EXPECT_TRUE(closed.ids.empty());

   EXPECT_TRUE(VmuSP_RequestDestroySession(policy_, 1));
   Pump();
   e = NewCommand();
   EXPECT_EQ("done", Get(e + "status"));
   EXPECT_EQ((std::vector<int32>{1}), closed.ids);
   EXPECT_TRUE(IsUnset(User(1, "")));
   EXPECT_EQ("nobody", Get(User(0, "username")));

   e = Command("destroySession", {{"id", "0"}});
   EXPECT_EQ("done", Get(e + "status"));
   EXPECT_TRUE(Elements(std::string(kUsers) + "#/").empty());
}


/*
 * A replica on a second database. The publisher's changes under
 * /access/vmuser/ reach it the way a connection would bring them: each
 * delivered change list is applied there in one transaction.
 */
class VmuReplicaTest : public VmuTreeTest {
protected:
   void SetUp() override {
      VmuTreeTest::SetUp();
      ASSERT_EQ(0, Vmdb_AllocDb(&replicaDb_));
      VmuDeclareSchema(replicaDb_);
      ASSERT_EQ(0, Vmdb_AllocCtx(replicaDb_, &replicaAdmin_));
      ASSERT_EQ(0, Vmdb_SetCtxParam(replicaAdmin_, VMDB_CTXPARAM_BYPASS_SECURITY, 1));
   }
   // Order matters: forward_ goes first because its callback writes through replicaAdmin_, and the
   // replica must drop its hold before its database is expected to reach zero references. The base
   // class comes last, since forward_ is a context on db_.
   void TearDown() override {
      Vmdb_FreeCtx(forward_);
      ReleasePolicy(replica_);
      Vmdb_FreeCtx(replicaAdmin_);
      if (replicaDb_ != NULL) {
         EXPECT_EQ(0u, Vmdb_ReleaseDb(replicaDb_));
      }
      VmuTreeTest::TearDown();
   }

   /* Copies what the publisher wrote so far, starts forwarding, and
    * starts the replica on the copy. */
   void StartReplica() {
      // The copy covers everything written so far and the callback everything after it. Nothing
      // may be written between the two steps, or the replica would miss it.
      ASSERT_EQ(0, Vmdb_CopyTree(admin_, replicaAdmin_, "/access/vmuser/",
                                 "/access/vmuser/"));
      ASSERT_EQ(0, Vmdb_AllocCtx(db_, &forward_));
      Vmdb_SetCtxParam(forward_, VMDB_CTXPARAM_CALLBACK_FN, (uintptr_t)Forward);
      Vmdb_SetCtxParam(forward_, VMDB_CTXPARAM_CALLBACK_CTX, (uintptr_t)this);
      ASSERT_EQ(0, Vmdb_RegisterCallback(forward_, "/access/vmuser/",
                                         VMDB_CBMASK_SUBTREE | VMDB_CBMASK_LIST,
                                         reinterpret_cast<VmdbCbFunction>(Forward)));
      ASSERT_EQ(0, Vmdb_PollRegister(forward_, &poll_.poll));
      // FALSE makes it a replica rather than a publisher. It has its own poll, so a test decides
      // when it takes in what was forwarded.
      replica_ = NewPolicy(replicaDb_, &replicaPoll_, FALSE);
      ASSERT_NE(nullptr, replica_);
      VmuSP_LoadRules(replica_);
   }

   static void Forward(void *cbCtx, VmdbCbFunction, VmdbUpdate *changes) {
      VmuReplicaTest *t = static_cast<VmuReplicaTest *>(cbCtx);
      VmdbCtx *c = t->replicaAdmin_;
      ASSERT_EQ(0, Vmdb_BeginTransaction(c));
      for (VmdbUpdate *u = changes; u != NULL; u = u->next) {
         // Commands are requests and not part of the mirrored tables, so they are left out.
         if (strstr(u->path, "/cmd/") != NULL) {
            continue;
         }
         if (u->action == VMDB_ACTION_SET) {
            EXPECT_GE(Vmdb_Set(c, u->path, u->value), 0) << u->path;
         } else if (u->action == VMDB_ACTION_UNSET) {
            EXPECT_GE(Vmdb_Unset(c, u->path), 0) << u->path;
         }
      }
      EXPECT_EQ(0, Vmdb_EndTransaction(c, TRUE));
      // Counts delivered lists, not single changes; ExpectMirrored uses it to see that something
      // travelled.
      t->forwarded_++;
   }

   /* Brings the replica up to date and compares the tables. */
   void ExpectMirrored(const char *what) {
      SCOPED_TRACE(what);
      int before = forwarded_;
      // The publisher's poll has to run first: it calls Forward, which commits to the second
      // database. Only then has the replica's poll anything to deliver. In the other order the
      // dumps would be compared too early.
      Pump(&poll_);
      EXPECT_GT(forwarded_, before);
      Pump(&replicaPoll_);
      EXPECT_EQ(VmuDump(policy_), VmuDump(replica_));
   }

   VmdbDb *replicaDb_ = NULL;
   VmdbCtx *replicaAdmin_ = NULL;
   VmdbCtx *forward_ = NULL;
   VmdbManualPoll replicaPoll_;
   VmdbSecPolicy *replica_ = NULL;
   int forwarded_ = 0;
};


TEST_F(VmuReplicaTest, StartedLaterMirrorsPositionsIdsAndEveryChange)
{
   std::string a = VmuMakeFile(dir_, "a.cfg", 0644);
   std::string b = VmuMakeFile(dir_, "b.cfg", 0666);
   std::string c = VmuMakeFile(dir_, "c.cfg", 0600);
   /* Holes in both tables, so positions and ids are not just counts. */
   ASSERT_EQ(0, VmuSP_NewSession(policy_, "daemon", TRUE));
   ASSERT_EQ(1, VmuSP_NewSession(policy_, "nobody", TRUE));
   ASSERT_EQ(2, VmuSP_NewSession(policy_, "root", FALSE));
   // Leaves ids 1 and 2 with slot 0 free. Removing the first VM below does the same for positions,
   // leaving a.cfg at 1.
   VmuSP_DeleteSession(policy_, 0);
   std::string gone = VmuMakeFile(dir_, "gone.cfg", 0644);
   ASSERT_EQ(0, VmuSP_AddVm(policy_, gone.c_str(), "/vm/#g/", NULL, "1"));
   ASSERT_EQ(0, VmuSP_AddVm(policy_, a.c_str(), "/vm/#a/", "5", "2"));
   VmuSP_RemoveVm(policy_, gone.c_str());
   ASSERT_TRUE(VmuSP_SetVmPrivateUser(policy_, a.c_str(), "nobody"));
   VmuSP_SetQobUser(policy_, "daemon");
   // c.cfg is not registered yet, so this user stays pending on the publisher. The replica learns
   // of it when the VM is added further down.
   ASSERT_TRUE(VmuSP_SetVmPrivateUser(policy_, c.c_str(), "root"));

   StartReplica();
   std::string dump = VmuDump(replica_);
   // The replica's poll has not run yet, so these tables were built entirely from the copied tree.
   EXPECT_EQ(VmuDump(policy_), dump);
   EXPECT_NE(std::string::npos, dump.find("vm 1 " + a + " nobody\n"));
   EXPECT_NE(std::string::npos, dump.find("session 2 2 root 6 0\n"));
   EXPECT_EQ(std::string::npos, dump.find("session 0 "));
   EXPECT_EQ(std::string::npos, dump.find("vm 0 "));
   VmuSP_EnableQobUser(replica_, TRUE);
   // The name "daemon" was set on the publisher alone, so a true answer here shows that it came
   // over with the tree.
   EXPECT_TRUE(VmuSP_IsHostAdmin(replica_, "daemon"));
   /* The replica decides as the publisher does. */
   EXPECT_EQ(0, VmuSP_CheckAccess(replica_, "1", "/vm/#a/mks/x/", VMDB_ACTION_SET,
                                  NULL, NULL, NULL));
   // The same session may set a value under mks/ of this VM but not under vmx/rawCfgState/, so the
   // replica must judge the path inside the VM and not merely the VM.
   EXPECT_EQ(VMDB_E_ACCESS, VmuSP_CheckAccess(replica_, "1", "/vm/#a/vmx/rawCfgState/x/",
                                              VMDB_ACTION_SET, NULL, NULL, NULL));

   // Takes position 0, freed by gone.cfg; the next VM then gets 2. A replica that numbered VMs by
   // counting would differ in the dump.
   ASSERT_EQ(0, VmuSP_AddVm(policy_, b.c_str(), "/vm/#b/", NULL, "3"));
   ExpectMirrored("a VM in the free position");
   ASSERT_EQ(0, VmuSP_AddVm(policy_, c.c_str(), "/vm/#c/", "6", "4"));
   ExpectMirrored("a VM with a pending private user");
   ASSERT_EQ(0, VmuSP_NewSession(policy_, "daemon", TRUE));
   ExpectMirrored("a session in the free id");
   ASSERT_TRUE(VmuSP_SetVmPrivateUser(policy_, a.c_str(), "root"));
   ExpectMirrored("a private user changed");
   ASSERT_TRUE(VmuSP_SetVmPrivateUser(policy_, a.c_str(), NULL));
   ExpectMirrored("a private user cleared");
   VmuSP_RemoveVm(policy_, a.c_str());
   ExpectMirrored("a VM removed");
   VmuSP_DeleteSession(policy_, 1);
   ExpectMirrored("a session deleted");
   // Session 1 is gone on the replica as well, and an id without a session is refused even a read.
   EXPECT_EQ(VMDB_E_ACCESS, VmuSP_CheckAccess(replica_, "1", "/host2/#h/util/x/",
                                              VMDB_ACTION_GET, NULL, NULL, NULL));
   EXPECT_EQ(nullptr, VmuSP_GetVmPrivateUser(replica_, a.c_str()));
}

} // namespace
