/* sysIds_test.cpp --
 *    The 32-bit-id fall-back of the id wrappers, and a real effective-id
 *    switch in a child process.
 */
#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sysIds.h"

namespace {

std::vector<std::string> trace;
int enosysLeft;    /* how many 32-bit calls answer ENOSYS */
int failErrno;     /* a 32-bit call fails with this instead (0: succeeds) */

int
New(const char *name)
{
   trace.push_back(name);
   if (enosysLeft > 0) {
      enosysLeft--;
      errno = ENOSYS;
      return -1;
   }
   if (failErrno != 0) {
      errno = failErrno;
      return -1;
   }
   return 0;
}

int Old(const char *name) { trace.push_back(name); return 0; }

const SysIdCalls fake = {
   [](uid_t) { return New("setuid32"); },
   [](uid_t) { return Old("setuid"); },
   [](gid_t) { return New("setgid32"); },
   [](gid_t) { return Old("setgid"); },
   [](uid_t, uid_t, uid_t) { return New("setresuid32"); },
   [](uid_t, uid_t, uid_t) { return Old("setresuid"); },
   [](gid_t, gid_t, gid_t) { return New("setresgid32"); },
   [](gid_t, gid_t, gid_t) { return Old("setresgid"); },
   [](uid_t, uid_t) { return New("setreuid32"); },
   [](uid_t, uid_t) { return Old("setreuid"); },
   [](gid_t, gid_t) { return New("setregid32"); },
   [](gid_t, gid_t) { return Old("setregid"); },
};

void
CallAllSix()
{
   Sys_SetUid(1);
   Sys_SetGid(1);
   Sys_SetResUid(1, 1, 1);
   Sys_SetResGid(1, 1, 1);
   Sys_SetReUid(1, 1);
   Sys_SetReGid(1, 1);
}

class SysIds : public ::testing::Test {
protected:
   void SetUp() override
   {
      trace.clear();
      enosysLeft = 0;
      failErrno = 0;
      Sys_SetIdCalls(&fake);
   }
   void TearDown() override { Sys_SetIdCalls(NULL); }
};

TEST_F(SysIds, OneEnosysSwitchesAllSixToTheOlderCalls)
{
   CallAllSix();
   EXPECT_EQ(trace, (std::vector<std::string>{"setuid32", "setgid32", "setresuid32",
                                              "setresgid32", "setreuid32", "setregid32"}));
   EXPECT_TRUE(Sys_Have32BitIdCalls());

   trace.clear();
   enosysLeft = 1;
   EXPECT_EQ(Sys_SetResUid(-1, 0, -1), 0);
   EXPECT_EQ(trace, (std::vector<std::string>{"setresuid32", "setresuid"}));
   EXPECT_FALSE(Sys_Have32BitIdCalls());

   trace.clear();
   CallAllSix();
   EXPECT_EQ(trace, (std::vector<std::string>{"setuid", "setgid", "setresuid",
                                              "setresgid", "setreuid", "setregid"}));
}

TEST_F(SysIds, OtherFailuresAreReturnedWithoutFallBack)
{
   failErrno = EPERM;
   errno = 0;
   EXPECT_EQ(Sys_SetReGid(5, 5), -1);
   EXPECT_EQ(errno, EPERM);
   EXPECT_EQ(trace, std::vector<std::string>{"setregid32"});
   EXPECT_TRUE(Sys_Have32BitIdCalls());
}

/* The real calls: drop the effective id and raise it back to root, as
 * the libraries do around privileged steps. Runs in a child so the test
 * process keeps its ids. */
TEST(SysIdsReal, RaiseAndDropEffectiveUid)
{
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs root";
   }
   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      if (Sys_SetResUid((uid_t)-1, 65534, (uid_t)-1) != 0 || geteuid() != 65534 ||
          getuid() != 0) {
         _exit(2);
      }
      if (Sys_SetResUid((uid_t)-1, 0, (uid_t)-1) != 0 || geteuid() != 0) {
         _exit(3);
      }
      /* A plain user cannot take another's id. */
      if (Sys_SetResUid(65534, 65534, 65534) != 0 ||
          Sys_SetResUid((uid_t)-1, 0, (uid_t)-1) != -1 || errno != EPERM) {
         _exit(4);
      }
      _exit(0);
   }
   int status = 0;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   ASSERT_TRUE(WIFEXITED(status));
   EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
