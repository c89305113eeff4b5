/* vmdbVmCfg_test.cpp --
 *    Id texts and roots, the kinds' default files, and the write lock
 *    against another process that holds it.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "cfgLockHolder.h"
#include "fileLock.h"
#include "vmdbPath.h"
#include "vmdbTestUtil.h"
#include "vmdbVmCfg.h"
#include "vmdbVmCfgInt.h"

namespace {

std::string
Take(char *s)
{
   std::string r = s != NULL ? s : "(null)";
   free(s);
   return r;
}

TEST(VmCfgIds, TextsAndRoots)
{
   EXPECT_EQ("6a810647363e99a9", Take(VmdbVmCfg_HashPath("abc", NULL)));
   EXPECT_EQ("6a810647363e99a9", Take(VmdbVmCfg_HashPath("a", "bc")));
   EXPECT_EQ("6a810647363e99a9", Take(VmdbVmCfg_HashPath(NULL, "abc")));
   char root[VMDB_PATH_BUF_SIZE];
   EXPECT_EQ(0, VmdbVmCfg_GetHostPath("", root));
   EXPECT_STREQ("/host2/#0d4b6b5eeea339da/", root);
   EXPECT_EQ(0, VmdbVmCfg_GetHostPath(NULL, root));
   EXPECT_STREQ("/host2/#0d4b6b5eeea339da/", root);
   EXPECT_EQ(VMDB_E_INVALIDARG, VmdbVmCfg_GetVmPath(NULL, "h", root));
   EXPECT_EQ(nullptr, VmdbVmCfg_HashConfigFile(NULL, "h"));

   /* One file under three spellings has one root; the host id makes
    * another. */
   VmdbTempDir dir;
   std::string file = dir / "a.hvx";
   ASSERT_EQ(0, system(("touch " + file + " && ln -s " + file + " " +
                        (dir / "link.hvx")).c_str()));
   char cwd[4096];
   ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
   ASSERT_EQ(0, chdir(dir.path().c_str()));
   char a[VMDB_PATH_BUF_SIZE], b[VMDB_PATH_BUF_SIZE], c[VMDB_PATH_BUF_SIZE];
   EXPECT_EQ(0, VmdbVmCfg_GetVmPath("a.hvx", "host", a));
   EXPECT_EQ(0, chdir(cwd));
   EXPECT_EQ(0, VmdbVmCfg_GetVmPath((dir / "link.hvx").c_str(), "host", b));
   EXPECT_EQ(0, VmdbVmCfg_GetVmPath(file.c_str(), "host", c));
   EXPECT_STREQ(a, b);
   EXPECT_STREQ(a, c);
   EXPECT_EQ(0u, std::string(a).rfind("/vm/#", 0));
   EXPECT_EQ(22u, strlen(a));
   EXPECT_EQ(0, VmdbVmCfg_GetVmPath(file.c_str(), "other", b));
   EXPECT_STRNE(a, b);
   EXPECT_EQ(0, VmdbVmCfg_GetProjPath(file.c_str(), "host", b));
   EXPECT_EQ("/proj/" + std::string(a + 4), b);
   EXPECT_EQ(0, VmdbVmCfg_GetHotFixPath(file.c_str(), "host", b));
   EXPECT_EQ("/hotfix/" + std::string(a + 4), b);

   /* A path that cannot be resolved is hashed as passed. */
   VmdbLogMark mark;
   std::string missing = dir / "no/such.hvx";
   EXPECT_EQ(Take(VmdbVmCfg_HashPath(missing.c_str(), "h")),
             Take(VmdbVmCfg_HashConfigFile(missing.c_str(), "h")));
   EXPECT_TRUE(mark.Has("VmdbVmCfg_HashConfigFile: using input path in place of "
                        "canonical path\n"));
}

TEST(VmCfgKinds, DefaultFiles)
{
   std::string home = getenv("HOME") != NULL ? getenv("HOME") : "";
   setenv("HOME", "/home/someone", 1);
   EXPECT_EQ("/home/someone/.halvex/preferences", Take(VmdbVmCfg_GetFilePath(1)));
   EXPECT_EQ("/etc/halvex/config", Take(VmdbVmCfg_GetFilePath(2)));
   EXPECT_EQ("/home/someone/.halvex/config", Take(VmdbVmCfg_GetFilePath(3)));
   EXPECT_EQ("/home/someone/.halvex/preferences", Take(VmdbVmCfg_GetFilePath(4)));
   EXPECT_EQ("/usr/lib/halvex/settings", Take(VmdbVmCfg_GetFilePath(5)));
   EXPECT_EQ("/usr/lib/halvex/config", Take(VmdbVmCfg_GetFilePath(6)));
   EXPECT_EQ("(null)", Take(VmdbVmCfg_GetFilePath(0)));
   EXPECT_EQ("(null)", Take(VmdbVmCfg_GetFilePath(7)));
   EXPECT_EQ("(null)", Take(VmdbVmCfg_GetFilePath(-1)));
   VmdbVmCfgSetSystemFileForTest(2, "/tmp/x/config");
   EXPECT_EQ("/tmp/x/config", Take(VmdbVmCfg_GetFilePath(2)));
   VmdbVmCfgSetSystemFileForTest(2, NULL);
   EXPECT_EQ("/etc/halvex/config", Take(VmdbVmCfg_GetFilePath(2)));
   setenv("HOME", home.c_str(), 1);
}

double
Now()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return ts.tv_sec + ts.tv_nsec / 1e9;
}

TEST(VmCfgLock, GivesUpAfterTheBackOff)
{
   VmdbTempDir dir;
   std::string file = dir / "vm.hvx";
   ASSERT_EQ(0, system(("touch " + file).c_str()));

   /* A free lock is taken at once. */
   double t0 = Now();
   ASSERT_TRUE(VmdbVmCfgLockFile(file.c_str(), FALSE));
   EXPECT_LT(Now() - t0, 0.5);
   ASSERT_TRUE(VmdbVmCfgUnlockFile(file.c_str(), FALSE));

   /* Another process holds it. */
   CfgLockHolder holder(file);
   t0 = Now();
   EXPECT_FALSE(VmdbVmCfgLockFile(file.c_str(), FALSE));
   double waited = Now() - t0;
   /* Nineteen tries with a second of sleep between them. */
   EXPECT_GE(waited, 0.99);
   EXPECT_LT(waited, 10.0);
}

} // namespace
