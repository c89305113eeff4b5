/* vmhsTestUtil.h --
 *    The host services' tests: host services on a real database and the
 *    GTK poll object, HOME in a temporary directory, the system-wide
 *    configuration files replaced by missing ones, and the GLib loop
 *    turned once after VMHS_Exit so that everything is freed.
 */
#ifndef VMHS_TEST_UTIL_H
#define VMHS_TEST_UTIL_H

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include <glib.h>

#include "vmdbLoopUtil.h"
#include "vmdbTestUtil.h"
#include "vmdbVmCfg.h"
#include "vmdbVmCfgInt.h"
#include "vmhostsvcs.h"
#include "vmhsInt.h"

/* Turns the loop until nothing is pending. */
static inline void
VmhsTestDrainLoop()
{
   while (g_main_context_iteration(NULL, FALSE)) {
   }
}

/* The descriptor watches on the GTK poll object. */
static inline size_t
VmhsTestPollWatches()
{
   VmdbPoll *poll = VmdbPollGtk_Get();
   size_t n = 0;
   for (VmdbPollLink *l = poll->watches.next; l != &poll->watches;
        l = l->next) {
      n++;
   }
   return n;
}

class VmhsTest : public ::testing::Test {
protected:
   void SetUp() override {
      setenv("HOME", home_.path().c_str(), 1);
      unsetenv("HALVEX_VMX_FULLPATH");
      for (int kind : {VMDBVMCFG_HOST_CONFIG, VMDBVMCFG_LIB_SETTINGS,
                       VMDBVMCFG_LIB_CONFIG}) {
         VmdbVmCfgSetSystemFileForTest(
            kind, SystemFile(kind).c_str());
      }
      ASSERT_EQ(0, Vmdb_AllocDb(&db_));
      ASSERT_EQ(0, Vmdb_AllocCtx(db_, &ctx_));
      watches_ = VmhsTestPollWatches();
   }
   void TearDown() override {
      Stop();
      Vmdb_FreeCtx(ctx_);
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db_));
      EXPECT_EQ(watches_, VmhsTestPollWatches()) << "a watch was left behind";
      for (int kind : {VMDBVMCFG_HOST_CONFIG, VMDBVMCFG_LIB_SETTINGS,
                       VMDBVMCFG_LIB_CONFIG}) {
         VmdbVmCfgSetSystemFileForTest(kind, NULL);
      }
   }
   /* Starts the host services with flags; their result. */
   int Start(uint32 flags = VMHS_FLAG_SINGLE_USER, char **errorText = NULL) {
      return VMHS_InitEx(db_, VmdbPollGtk_Get(), NULL, "tarnwick", flags, &hs_,
                         errorText);
   }
   void Stop() {
      if (hs_ != NULL) {
         VMHS_Exit(hs_);
         hs_ = NULL;
         VmhsTestDrainLoop();
      }
   }
   std::string HostPath() {
      char buf[VMDB_PATH_BUF_SIZE];
      EXPECT_EQ(0, VMHS_GetHostPath(hs_, buf));
      return buf;
   }
   /* A value read through the test's own context ("" when unset). */
   std::string Get(const std::string &path) {
      char buf[4096];
      int ret = Vmdb_Get(ctx_, path.c_str(), buf, sizeof buf);
      EXPECT_GE(ret, 0) << path;
      return ret >= 0 ? buf : "";
   }
   std::string HomePath(const std::string &name) { return home_ / name; }
   /* The stand-in of a system-wide configuration file (absent until
    * written). */
   std::string SystemFile(int kind) {
      return etc_ / ("config-" + std::to_string(kind));
   }
   static void WriteFile(const std::string &path, const std::string &text) {
      FILE *f = fopen(path.c_str(), "w");
      ASSERT_NE(nullptr, f) << path;
      fputs(text.c_str(), f);
      fclose(f);
   }

   VmdbTempDir home_;
   VmdbTempDir etc_;
   VmdbDb *db_ = NULL;
   VmdbCtx *ctx_ = NULL;
   VMHostServices *hs_ = NULL;
   size_t watches_ = 0;
};

#endif
