/* Set-up and shutdown of the API, the handle constructor, the default
 * poll object, the VM file search, path normalisation and the launcher. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "anvaraAsyncOp.h"
#include "anvaraInitInt.h"
#include "anvaraTestUtil.h"
#include "childProcess.h"
#include "diskLib.h"
#include "vmhostsvcs.h"

namespace {

uint32
DbRefs(VmdbDb *db)
{
   uint32 n = Vmdb_AddRefDb(db);
   Vmdb_ReleaseDb(db);
   return n - 1;
}


TEST_F(AnvaraHostedTest, HostedWithTheGivenDatabaseAndBackOut)
{
   uint32 refsBefore = DbRefs(db_);
   ASSERT_FALSE(DiskLib_IsInitialized());
   ASSERT_EQ(ANVARA_OK, Init(false));
   EXPECT_EQ(ANVARA_HANDLETYPE_HOST, AnvaraHandle_GetType(host_));
   AnvaraLibraryState *st = AnvaraLibrary_GetState();
   ASSERT_NE(nullptr, st);
   EXPECT_EQ(db_, st->db);
   EXPECT_EQ(nullptr, st->hostServices);
   EXPECT_EQ(refsBefore + 2, DbRefs(db_)) << "the state's and the context's";
   uintptr_t wait = 0;
   ASSERT_EQ(0, Vmdb_GetCtxParam(st->ctx, VMDB_CTXPARAM_WAIT_FN, &wait));
   EXPECT_EQ(reinterpret_cast<uintptr_t>(AnvaraVmdbWait), wait);
   EXPECT_TRUE(AnvaraAsyncOps_IsInitialised());
   EXPECT_TRUE(AnvaraAsyncOps_RunsInline()) << "hosted";
   EXPECT_TRUE(DiskLib_IsInitialized());

   AnvaraHandle again = 0;
   EXPECT_EQ(ANVARA_OK, Anvara_InitEx(0, nullptr, nullptr, 0, &again));
   EXPECT_EQ(host_, again);
   AnvaraHandle_Release(again);
   AnvaraHandle got = Anvara_GetHostHandle();
   EXPECT_EQ(host_, got);
   AnvaraHandle_Release(got);

   Anvara_SetWorkingDirectory("/opt/halvex/bin");
   EXPECT_STREQ("/opt/halvex/bin", Anvara_GetWorkingDirectory());

   AnvaraHandle host = host_;
   Anvara_Exit(host);
   EXPECT_EQ(0, Anvara_GetHostHandle());
   EXPECT_FALSE(AnvaraAsyncOps_IsInitialised());
   EXPECT_FALSE(DiskLib_IsInitialized());
   EXPECT_EQ(refsBefore, DbRefs(db_));
   EXPECT_EQ(nullptr, Anvara_GetWorkingDirectory());
   Anvara_SetWorkingDirectory("/ignored");
   /* The caller's reference keeps the number, but it is no host any more. */
   AnvaraHandle cb = 0;
   ASSERT_EQ(ANVARA_OK, Anvara_CreateHandle(ANVARA_HANDLETYPE_CALLBACK, &cb));
   AnvaraHost_FindVMs(host, 0, "/", ANVARA_GUEST_ANY, 0, cb);
   EXPECT_EQ(ANVARA_INVALID_ARG, AnvaraCallback_GetError(cb));
   AnvaraHandle_Release(cb);
   AnvaraHandle_Release(host);
   host_ = 0;
   EXPECT_FALSE(AnvaraHandle_IsValid(host)) << "the last reference went";
}


TEST_F(AnvaraHostedTest, WithHostServicesInTheProcess)
{
   ASSERT_EQ(ANVARA_OK, Init(true));
   AnvaraLibraryState *st = AnvaraLibrary_GetState();
   ASSERT_NE(nullptr, st);
   ASSERT_NE(nullptr, st->hostServices);
   char path[VMDB_PATH_BUF_SIZE];
   ASSERT_EQ(0, VMHS_GetHostPath(st->hostServices, path));
   VmdbCtx *ctx = nullptr;
   ASSERT_EQ(0, Vmdb_AllocCtx(db_, &ctx));
   char value[256];
   ASSERT_GE(Vmdb_Get(ctx, "/appdata/Halvex/VMHS/singleUser", value, sizeof value), 0)
      << "host services run on the test's database";
   EXPECT_STREQ("1", value);
   Vmdb_FreeCtx(ctx);
   Exit();
   EXPECT_EQ(nullptr, AnvaraLibrary_GetState());
}


/* A stand-alone client: its own modules, the blocking poll loop and a
 * worker that runs its passes; in a child, as it sets up process-wide
 * modules. */
TEST(AnvaraStandAlone, BlockingPollAndAWorker)
{
   TempDir tmp;
   ChildResult r = RunInChild([&] {
      setenv("HOME", tmp.path().c_str(), 1);
      /* The SSL layer finds the build tree's stand-in pair there. */
      mkdir((tmp.path() + "/.halvex").c_str(), 0755);
      FILE *f = fopen((tmp.path() + "/.halvex/preferences").c_str(), "w");
      CHILD_CHECK(f != nullptr);
      fprintf(f, "libdir = \"%s\"\n", getenv("TW_BINARY_DIR"));
      fclose(f);
      mkdir((tmp.path() + "/tree").c_str(), 0755);
      f = fopen((tmp.path() + "/tree/a.hvx").c_str(), "w");
      CHILD_CHECK(f != nullptr);
      fclose(f);
      AnvaraHandle host = 0;
      CHILD_CHECK(Anvara_Init(ANVARA_INIT_NO_HOSTSVCS | ANVARA_INIT_NO_PREF_SAVE, &host) ==
                  ANVARA_OK);
      CHILD_CHECK(!AnvaraAsyncOps_RunsInline());
      /* The poll(2) loop runs here; on the GTK loop this would panic. */
      Poll_LoopTimeout(FALSE, nullptr, POLL_CS_MAIN, 1000);
      AnvaraHandle cb = 0;
      CHILD_CHECK(Anvara_CreateHandle(ANVARA_HANDLETYPE_CALLBACK, &cb) == ANVARA_OK);
      AnvaraHost_FindVMs(host, 0, (tmp.path() + "/tree").c_str(), ANVARA_GUEST_ANY, 0, cb);
      CHILD_CHECK(AnvaraCallback_Wait(cb) == ANVARA_OK);
      int32 n = 0;
      AnvaraCallback_GetNumResults(cb, &n);
      CHILD_CHECK(n == 2);
      AnvaraHandle_Release(cb);
      Anvara_Exit(host);
      AnvaraHandle_Release(host);
      CHILD_CHECK(!AnvaraAsyncOps_IsInitialised());
   }, tmp.path());
   EXPECT_EQ(0, r.status) << r.err;
}


int
OpenDescriptors()
{
   int n = 0;
   for (int fd = 0; fd < 1024; fd++) {
      if (fcntl(fd, F_GETFD) != -1) {
         n++;
      }
   }
   return n;
}


/* The asynchronous operations cannot start (no descriptor left for
 * their events): the host handle existed already, and Anvara_Exit undoes
 * everything. In a child, as it plays with the descriptor limit. */
TEST_F(AnvaraHostedTest, AFailureAfterTheHostHandleRunsExit)
{
   TempDir tmp;
   ChildResult r = RunInChild([&] {
      uint32 refs = DbRefs(db_);
      /* A warm-up round (some modules keep descriptors for the process's
       * life), then one to learn what the steps before hold open. */
      CHILD_CHECK(Init(false) == ANVARA_OK);
      Exit();
      int before = OpenDescriptors();
      CHILD_CHECK(Init(false) == ANVARA_OK);
      int during = OpenDescriptors();
      Exit();
      CHILD_CHECK(OpenDescriptors() == before);
      int needed = during - before - 4;   /* the operations' two event pipes */
      CHILD_CHECK(needed >= 0);

      struct rlimit lim;
      getrlimit(RLIMIT_NOFILE, &lim);
      lim.rlim_cur = 1024;
      CHILD_CHECK(setrlimit(RLIMIT_NOFILE, &lim) == 0);
      std::vector<int> fillers;
      for (int fd; (fd = dup(0)) >= 0;) {
         fillers.push_back(fd);
      }
      CHILD_CHECK(fillers.size() > (size_t)needed + 1);
      for (int i = 0; i < needed + 1; i++) {
         close(fillers.back());
         fillers.pop_back();
      }
      AnvaraHandle host = 77;
      AnvaraError err = Anvara_InitEx(ANVARA_INIT_HOSTED | ANVARA_INIT_NO_HOSTSVCS,
                                      VmdbPollGtk_Get(), db_, 0, &host);
      for (int fd : fillers) {
         close(fd);
      }
      CHILD_CHECK(err == ANVARA_OUT_OF_MEMORY);
      CHILD_CHECK(host == 0);
      CHILD_CHECK(Anvara_GetHostHandle() == 0);
      CHILD_CHECK(AnvaraLibrary_GetState() == nullptr);
      CHILD_CHECK(!AnvaraAsyncOps_IsInitialised());
      CHILD_CHECK(!DiskLib_IsInitialized());
      CHILD_CHECK(DbRefs(db_) == refs);
      CHILD_CHECK(OpenDescriptors() == before);
      /* And it can be brought up afterwards. */
      CHILD_CHECK(Init(false) == ANVARA_OK);
      Exit();
   }, tmp.path());
   EXPECT_EQ(0, r.status) << r.err;
}


TEST(AnvaraCreateHandle, TypesAndNullOut)
{
   struct Case {
      int type;
      AnvaraError result;
   } cases[] = {
      { ANVARA_HANDLETYPE_CALLBACK, ANVARA_OK },
      { ANVARA_HANDLETYPE_PROPERTY_LIST, ANVARA_OK },
      { ANVARA_HANDLETYPE_VM, ANVARA_FAIL },
      { ANVARA_HANDLETYPE_HOST, ANVARA_FAIL },
      { 0, ANVARA_FAIL },
      { 500, ANVARA_FAIL },
   };
   for (const Case &c : cases) {
      AnvaraHandle h = 0;
      EXPECT_EQ(c.result, Anvara_CreateHandle(c.type, &h)) << c.type;
      if (c.result == ANVARA_OK) {
         EXPECT_EQ(c.type, AnvaraHandle_GetType(h));
         AnvaraHandle_Release(h);
      } else {
         EXPECT_EQ(0, h);
      }
   }
   EXPECT_EQ(ANVARA_INVALID_ARG, Anvara_CreateHandle(ANVARA_HANDLETYPE_CALLBACK, nullptr));
   EXPECT_EQ(ANVARA_INVALID_ARG, Anvara_CreateHandle(4, nullptr));
   EXPECT_EQ(ANVARA_INVALID_ARG, Anvara_Init(0, nullptr));
}


int fired = 0;

void
CountFire(void *)
{
   fired++;
}


TEST(AnvaraDefaultPoll, WatchesOnThePollInterfaceAndReferences)
{
   AnvaraTestInitGtkPoll();
   VmdbPoll *poll = AnvaraPoll_CreateDefault();
   ASSERT_NE(nullptr, poll);
   EXPECT_EQ(1u, poll->refCount);
   EXPECT_EQ(nullptr, poll->AddTimer);
   EXPECT_EQ(poll, poll->AddRef(poll));
   EXPECT_EQ(2u, poll->refCount);
   poll->Release(poll);

   int fds[2];
   ASSERT_EQ(0, pipe(fds));
   ASSERT_EQ(0, poll->AddInput(poll, VMDB_POLL_READ, CountFire, &fired, fds[0]));
   ASSERT_EQ(1, write(fds[1], "x", 1));
   fired = 0;
   EXPECT_TRUE(AnvaraTestLoopUntil([] { return fired >= 2; })) << "stays until removed";
   poll->RemoveInput(poll, VMDB_POLL_READ, CountFire, &fired);
   /* Removed with the same class set and flags: nothing is left. */
   EXPECT_FALSE(Poll_RemoveCallback(POLL_CS_VMAPI, POLL_FLAG_PERIODIC | POLL_FLAG_READ,
                                    CountFire, &fired));
   ASSERT_EQ(0, poll->AddInput(poll, VMDB_POLL_READ | VMDB_POLL_WRITE, CountFire, &fired,
                               fds[1]));
   EXPECT_TRUE(Poll_RemoveCallback(POLL_CS_VMAPI,
                                   POLL_FLAG_PERIODIC | POLL_FLAG_READ | POLL_FLAG_WRITE,
                                   CountFire, &fired))
      << "both conditions give flags 13";
   ASSERT_EQ(0, poll->AddInput(poll, VMDB_POLL_WRITE, CountFire, &fired, fds[1]));
   EXPECT_TRUE(Poll_RemoveCallback(POLL_CS_VMAPI, POLL_FLAG_PERIODIC | POLL_FLAG_WRITE,
                                   CountFire, &fired));
   ASSERT_EQ(0, poll->AddInput(poll, 0, CountFire, &fired, fds[1]));
   EXPECT_TRUE(Poll_RemoveCallback(POLL_CS_VMAPI, POLL_FLAG_PERIODIC, CountFire, &fired));
   close(fds[0]);
   close(fds[1]);
   poll->Release(poll);
}


class FindVMsTest : public AnvaraHostedTest {
protected:
   void SetUp() override {
      AnvaraHostedTest::SetUp();
      ASSERT_EQ(ANVARA_OK, Init(false));
      root_ = tree_.path();
      mkdir((root_ + "/a").c_str(), 0755);
      mkdir((root_ + "/a/deep").c_str(), 0755);
      mkdir((root_ + "/c").c_str(), 0755);
      WriteFile(root_ + "/a/xp.hvx", "guestOS = \"winXPPro\"\n");
      WriteFile(root_ + "/a/deep/UB.HVX", "guestOS = \"UBUNTU\"\n");
      WriteFile(root_ + "/c/odd.Hvx", "guestOS = \"plan9\"\n");
      WriteFile(root_ + "/c/none.hvx", "memsize = \"256\"\n");
      WriteFile(root_ + "/c/notes.txt", "guestOS = \"winXPPro\"\n");
      WriteFile(root_ + "/c/xp.hvx.bak", "guestOS = \"winXPPro\"\n");
      symlink("/nonexistent/target.hvx", (root_ + "/c/gone.hvx").c_str());
      /* A link back up the tree must not be walked. */
      symlink("..", (root_ + "/a/up").c_str());
   }
   /* The found paths (relative), and the final result set's error. */
   std::set<std::string> Find(int32 id, int32 mask, AnvaraError *last,
                              const std::string &dir = "") {
      AnvaraHandle cb = 0;
      EXPECT_EQ(ANVARA_OK, Anvara_CreateHandle(ANVARA_HANDLETYPE_CALLBACK, &cb));
      AnvaraHost_FindVMs(host_, 0, (dir.empty() ? root_ : dir).c_str(), id, mask, cb);
      EXPECT_TRUE(AnvaraTestLoopUntil([cb] {
         Bool complete = FALSE;
         AnvaraCallback_IsComplete(cb, &complete);
         return complete != FALSE;
      }));
      std::set<std::string> found;
      int32 n = 0;
      AnvaraCallback_GetNumResults(cb, &n);
      for (int32 i = 0; i < n; i++) {
         AnvaraCallback_SelectResult(cb, i);
         char *path = nullptr;
         AnvaraError err = AnvaraCallback_GetError(cb);
         if (i == n - 1) {
            *last = err;
         } else if (AnvaraHandle_GetProperties(cb, 63006, &path, 0) == ANVARA_OK) {
            EXPECT_EQ(0u, std::string(path).find(root_ + "/"));
            found.insert(std::string(path).substr(root_.size() + 1));
            free(path);
         }
      }
      AnvaraHandle_Release(cb);
      return found;
   }
   static void WriteFile(const std::string &path, const std::string &text) {
      FILE *f = fopen(path.c_str(), "w");
      ASSERT_NE(nullptr, f);
      fputs(text.c_str(), f);
      fclose(f);
   }
   VmdbTempDir tree_;
   std::string root_;
};


TEST_F(FindVMsTest, ByGuestAndMask)
{
   using S = std::set<std::string>;
   struct Case {
      int32 id;
      int32 mask;
      S expected;
   } cases[] = {
      /* Every ".hvx" name in any case, none of them read. */
      { 0x5000, 0, S{ "a/xp.hvx", "a/deep/UB.HVX", "c/odd.Hvx", "c/none.hvx", "c/gone.hvx" } },
      { 0x501a, 0, S{ "a/xp.hvx" } },
      { 0x501a, 32, S{ "a/xp.hvx" } },
      { 0x501a, 1, S{} },
      { 0x5000, 42, S{ "a/xp.hvx" } },
      { 0x5000, 1, S{ "a/deep/UB.HVX" } },
      { 0x503e, 0, S{ "a/deep/UB.HVX" } },
      { 0x5029, 0, S{} },
   };
   for (const Case &c : cases) {
      AnvaraError last = 99;
      EXPECT_EQ(c.expected, Find(c.id, c.mask, &last)) << std::hex << c.id << " " << c.mask;
      EXPECT_EQ(ANVARA_OK, last);
   }
}


TEST_F(FindVMsTest, BadArgumentsAndAMissingDirectory)
{
   AnvaraError last = 99;
   EXPECT_TRUE(Find(0x5000, 0, &last, root_ + "/missing").empty());
   EXPECT_EQ(ANVARA_FILE_NOT_FOUND, last);

   struct Case {
      AnvaraHandle host;
      int32 mode;
      const char *dir;
   } cases[] = {
      { 0, 1, "/tmp" },
      { 0, 0, nullptr },
      { 1000, 0, "/tmp" },
   };
   for (const Case &c : cases) {
      AnvaraHandle cb = 0;
      ASSERT_EQ(ANVARA_OK, Anvara_CreateHandle(ANVARA_HANDLETYPE_CALLBACK, &cb));
      AnvaraHost_FindVMs(c.host == 0 ? host_ : c.host, c.mode, c.dir, 0x5000, 0, cb);
      Bool complete = FALSE;
      AnvaraCallback_IsComplete(cb, &complete);
      EXPECT_TRUE(complete);
      EXPECT_EQ(ANVARA_INVALID_ARG, AnvaraCallback_GetError(cb));
      AnvaraHandle h = 7;
      EXPECT_EQ(ANVARA_OK, AnvaraHandle_GetProperties(cb, 63001, &h, 0));
      EXPECT_EQ(0, h);
      AnvaraHandle_Release(cb);
   }
}


TEST(AnvaraGuestOS, KeysAndMasks)
{
   EXPECT_EQ(0x501a, AnvaraGuestOS_IdOfKey("WINXPPRO"));
   EXPECT_EQ(0x5006, AnvaraGuestOS_IdOfKey("nt4"));
   EXPECT_EQ(0x5029, AnvaraGuestOS_IdOfKey("morvane"));
   EXPECT_EQ(0, AnvaraGuestOS_IdOfKey("plan9"));
   EXPECT_EQ(0, AnvaraGuestOS_IdOfKey(nullptr));
   struct { int32 id, mask; } masks[] = {
      { 0x5001, 0 }, { 0x503f, 1 }, { 0x5029, 1 }, { 0x5017, 2 }, { 0x5005, 6 },
      { 0x5038, 10 }, { 0x5019, 26 }, { 0x502d, 42 }, { 0x5035, 74 }, { 0x501d, 128 },
      { 0x5000, 0 },
   };
   for (auto m : masks) {
      EXPECT_EQ(m.mask, AnvaraGuestOS_MaskOfId(m.id)) << std::hex << m.id;
   }
}


TEST(AnvaraPath, Canonicalize)
{
   struct { const char *in, *out; } cases[] = {
      { "/vm//a/b.hvx/", "/vm/a/b.hvx" },
      { "/", "/" },
      { "", "" },
      { "a/", "a" },
      { "//", "/" },
      { "///x", "//x" },
      { "/a////b", "/a//b" },
      { "/plain/path", "/plain/path" },
   };
   for (auto c : cases) {
      char buf[64];
      strcpy(buf, c.in);
      AnvaraPathCanonicalize(buf);
      EXPECT_STREQ(c.out, buf) << c.in;
   }
   AnvaraPathCanonicalize(nullptr);
}


std::string
ReadAll(const std::string &path)
{
   FILE *f = fopen(path.c_str(), "r");
   if (f == nullptr) {
      return "";
   }
   std::string s;
   char buf[256];
   size_t n;
   while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
      s.append(buf, n);
   }
   fclose(f);
   return s;
}


TEST(AnvaraSpawn, WaitingQuietAndDetachedNeverTouchSigchld)
{
   VmdbTempDir dir;
   std::string out = dir / "out";
   std::string script = "echo \"$0 $1\" > " + out + "; echo noise; echo noise >&2";
   char *argv[] = { (char *)"sh", (char *)"-c", (char *)script.c_str(), (char *)"zero", (char *)"one",
                    nullptr };

   struct sigaction before;
   sigaction(SIGCHLD, nullptr, &before);

   ASSERT_TRUE(AnvaraSpawnProgram("/bin/sh", argv, TRUE, TRUE));
   EXPECT_EQ("zero one\n", ReadAll(out)) << "waited for";

   unlink(out.c_str());
   ASSERT_TRUE(AnvaraSpawnProgram("/bin/sh", argv, FALSE, TRUE));
   for (int i = 0; i < 30000 && ReadAll(out).empty(); i++) {
      usleep(1000);
   }
   EXPECT_EQ("zero one\n", ReadAll(out));
   /* Nothing of ours is left to reap: the intermediate child is gone. */
   EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
   EXPECT_EQ(ECHILD, errno);

   struct sigaction after;
   sigaction(SIGCHLD, nullptr, &after);
   EXPECT_EQ(before.sa_handler, after.sa_handler);

   /* A program that cannot run still counts as started (the child ends). */
   char *none[] = { (char *)"none", nullptr };
   EXPECT_TRUE(AnvaraSpawnProgram("/nonexistent/program", none, TRUE, TRUE));
}


TEST(AnvaraPlatform, HooksAnswerWithTheDefault)
{
   EXPECT_EQ(ANVARA_OK, AnvaraPlatformPowerOnHook(5));
   EXPECT_EQ(ANVARA_OK, AnvaraPlatformVMCloseHook(5));
   Bool answered = FALSE;
   int32 answer = -1;
   const char *choices[] = { "Yes", "No", nullptr };
   EXPECT_EQ(ANVARA_OK, AnvaraPlatformAnswerMessage(0, 0, 0, "Go on?", choices, 1,
                                                    &answered, &answer));
   EXPECT_TRUE(answered);
   EXPECT_EQ(1, answer);
}

} // namespace
