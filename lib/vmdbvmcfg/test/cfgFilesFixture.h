/* cfgFilesFixture.h --
 *    The host services' trees (user, host, VM and project) in a fresh
 *    database, a temporary HOME, the fixed system files moved into a
 *    temporary directory, and the small steps of a request: a new
 *    element, its values, `new` pointing at it.
 */
#ifndef CFG_FILES_FIXTURE_H
#define CFG_FILES_FIXTURE_H

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "cfgLockHolder.h"
#include "dictionary.h"
#include "msg.h"
#include "projSchema.h"
#include "vmSchema.h"
#include "vmdbTestUtil.h"
#include "vmdbVmCfg.h"
#include "vmdbVmCfgInt.h"
#include "vmhsSchema.h"

class CfgFiles : public ::testing::Test {
protected:
   void SetUp() override {
      const char *home = getenv("HOME");
      savedHome = home != NULL ? home : "";
      ASSERT_EQ(0, mkdir(Home().c_str(), 0700));
      ASSERT_EQ(0, mkdir((Home() + "/.halvex").c_str(), 0700));
      ASSERT_EQ(0, setenv("HOME", Home().c_str(), 1));
      ASSERT_EQ(0, mkdir((dir / "etc").c_str(), 0700));
      ASSERT_EQ(0, mkdir((dir / "lib").c_str(), 0700));
      VmdbVmCfgSetSystemFileForTest(VMDBVMCFG_HOST_CONFIG, HostConfig().c_str());
      VmdbVmCfgSetSystemFileForTest(VMDBVMCFG_LIB_SETTINGS, (dir / "lib/settings").c_str());
      VmdbVmCfgSetSystemFileForTest(VMDBVMCFG_LIB_CONFIG, (dir / "lib/config").c_str());

      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      VmdbDeclSchemaState st;
      VmdbDeclSchema_Begin(&st, db, "/", 1);
      VmhsSchema_DeclareUser(&st);
      VmhsSchema_DeclareHost(&st);
      VmSchema_Declare(&st);
      ProjSchema_Declare(&st);
      ASSERT_EQ(0, VmdbDeclSchema_Finish(&st, __FILE__, __LINE__));
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &ctx));
      VmdbVmCfg_GetHostPath("host", hostRoot);
      Msg_Reset(FALSE);
   }
   void TearDown() override {
      Msg_Reset(FALSE);
      Vmdb_FreeCtx(ctx);
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
      for (int kind : {VMDBVMCFG_HOST_CONFIG, VMDBVMCFG_LIB_SETTINGS, VMDBVMCFG_LIB_CONFIG}) {
         VmdbVmCfgSetSystemFileForTest(kind, NULL);
      }
      setenv("HOME", savedHome.c_str(), 1);
   }

   std::string Home() const { return dir / "home"; }
   std::string Prefs() const { return Home() + "/.halvex/preferences"; }
   std::string UserConfig() const { return Home() + "/.halvex/config"; }
   std::string HostConfig() const { return dir / "etc/config"; }
   std::string Host(const std::string &rel) const { return hostRoot + rel; }

   static void WriteText(const std::string &path, const std::string &text) {
      std::ofstream(path, std::ios::binary) << text;
   }
   static bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }
   /* Modification time in nanoseconds, -1 when there is no file. */
   static long long MTime(const std::string &path) {
      struct stat st;
      if (stat(path.c_str(), &st) != 0) {
         return -1;
      }
      return (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
   }
   /* Sets the time stamp back by a minute, so a rewrite shows. */
   static void Age(const std::string &path) {
      std::string cmd = "touch -d '-1 minute' '" + path + "'";
      ASSERT_EQ(0, system(cmd.c_str()));
   }

   /* A node's text; "<code>" when it cannot be read. */
   std::string Get(const std::string &path) {
      char buf[1024];
      int r = Vmdb_Get(ctx, path.c_str(), buf, sizeof buf);
      return r < 0 ? "<" + std::to_string(r) + ">" : buf;
   }
   void Set(const std::string &path, const std::string &value) {
      ASSERT_EQ(0, Vmdb_Set(ctx, path.c_str(), value.c_str())) << path;
   }
   std::string Current() {
      char buf[VMDB_PATH_BUF_SIZE];
      Vmdb_GetCurrentPath(ctx, buf);
      return buf;
   }
   typedef std::vector<std::pair<std::string, std::string>> Values;
   /* A new request element of the state at statePath (absolute, ending in
    * "/") with the values set below its val/ (after a copy of the current
    * ones, as a writer makes it, when copy is set); `new` then refers to
    * it. Returns the element's val/. */
   std::string Request(const std::string &statePath, const Values &values,
                       bool copy = false) {
      char rel[VMDB_PATH_BUF_SIZE];
      char abs[VMDB_PATH_BUF_SIZE];
      EXPECT_EQ(0, Vmdb_SetCurrentPath(ctx, statePath.c_str()));
      EXPECT_EQ(1, Vmdb_NewArrayIndex(ctx, "req/#", rel));
      EXPECT_EQ(0, Vmdb_GetAbsPath(ctx, rel, abs));
      EXPECT_EQ(0, Vmdb_SetCurrentPath(ctx, "/"));
      std::string elem = abs;
      if (copy) {
         EXPECT_EQ(0, Vmdb_CopyTreeDirect(ctx, (statePath + "val/").c_str(),
                                          (elem + "val/").c_str()));
      }
      for (const auto &v : values) {
         Set(elem + "val/" + v.first, v.second);
      }
      if (values.empty() && !copy) {
         Set(elem + "cancel", "0");
      }
      Set(statePath + "new", elem);
      return elem + "val/";
   }

   typedef CfgLockHolder LockHolder;

   VmdbTempDir dir;
   std::string savedHome;
   VmdbDb *db = NULL;
   VmdbCtx *ctx = NULL;
   char hostRoot[VMDB_PATH_BUF_SIZE];
};

#endif
