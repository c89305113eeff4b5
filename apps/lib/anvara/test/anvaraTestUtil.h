/* anvaraTestUtil.h --
 *    The API initialised hosted on the GLib loop with a database of the
 *    test's own, with or without host services in the test process (HOME
 *    and the system-wide configuration files in temporary directories).
 */
#ifndef ANVARA_TEST_UTIL_H
#define ANVARA_TEST_UTIL_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <glib.h>
#include <glib-unix.h>

#include "anvara.h"
#include "anvaraCallback.h"
#include "commonState.h"
#include "connectUnix.h"
#include "diskLib.h"
#include "diskLibCreate.h"
#include "pollGtk.h"
#include "vmdb.h"
#include "vmdbPoll.h"
#include "vmdbTestUtil.h"
#include "vmdbVmCfg.h"
#include "vmdbVmCfgInt.h"

/* A file's bytes ("" when it cannot be read); a file written whole;
 * whether a name exists (a link counts, not its target). */
static inline std::string
AnvaraTestRead(const std::string &path)
{
   std::ifstream in(path);
   std::stringstream bytes;
   bytes << in.rdbuf();
   return bytes.str();
}

/* Lower-case hex of bytes, no separators. */
static inline std::string
AnvaraTestHex(const std::string &bytes)
{
   static const char digits[] = "0123456789abcdef";
   std::string out;
   for (unsigned char c : bytes) {
      out += digits[c >> 4];
      out += digits[c & 15];
   }
   return out;
}


static inline void
AnvaraTestWrite(const std::string &path, const std::string &bytes)
{
   std::ofstream out(path);
   out << bytes;
}

static inline bool
AnvaraTestExists(const std::string &path)
{
   struct stat st;
   return lstat(path.c_str(), &st) == 0;
}

/* Turns the loop until nothing is pending. */
static inline void
AnvaraTestDrainLoop()
{
   while (g_main_context_iteration(NULL, FALSE)) {
   }
}

/* Turns the loop until done() holds (at most 60 s, a bound on a hang). */
static inline bool
AnvaraTestLoopUntil(const std::function<bool()> &done)
{
   gint64 end = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
   while (!done() && g_get_monotonic_time() < end) {
      if (!g_main_context_iteration(NULL, FALSE)) {
         g_usleep(1000);
      }
   }
   return done();
}

/* Turns the loop, asleep between its events, until the Callback handle
 * completes: it returns after the turn that completed it, and the
 * handle's event descriptor, readable while it is complete, wakes the
 * loop when another thread completes it (at most 60 s, a bound on a
 * hang); whether it completed. */
static inline bool
AnvaraTestAwaitCallback(AnvaraHandle callback)
{
   auto complete = [callback] {
      Bool done = FALSE;
      AnvaraCallback_IsComplete(callback, &done);
      return done != FALSE;
   };
   int fd = AnvaraCallback_GetEventFd(callback);
   if (fd < 0) {
      return false;
   }
   bool ready = false;
   bool late = false;
   guint watch = g_unix_fd_add(fd, G_IO_IN, [](gint, GIOCondition, gpointer flag) -> gboolean {
      *static_cast<bool *>(flag) = true;
      return G_SOURCE_REMOVE;
   }, &ready);
   guint bound = g_timeout_add_seconds(60, [](gpointer flag) -> gboolean {
      *static_cast<bool *>(flag) = true;
      return G_SOURCE_REMOVE;
   }, &late);
   while (!complete() && !late) {
      g_main_context_iteration(NULL, TRUE);
   }
   if (!ready) {
      g_source_remove(watch);
   }
   if (!late) {
      g_source_remove(bound);
   }
   return complete();
}

/* A new Callback handle (the caller releases it). */
static inline AnvaraHandle
AnvaraTestNewCallback()
{
   AnvaraHandle cb = 0;
   EXPECT_EQ(0u, AnvaraCallback_Create(&cb));
   return cb;
}

/* The error of the callback's selected result, its result handle in
 * *handle (a reference the caller releases; 0 when none). */
static inline AnvaraError
AnvaraTestResult(AnvaraHandle callback, AnvaraHandle *handle)
{
   int32 err = -1;
   EXPECT_EQ(0u, AnvaraHandle_GetProperties(callback, ANVARA_PROP_RESULT_ERROR, &err,
                                            ANVARA_PROP_RESULT_HANDLE, handle, 0));
   return (AnvaraError)err;
}

/* An integer or string property of h (-1 or "" when it cannot be read). */
static inline int32
AnvaraTestInt(AnvaraHandle h, int32 id)
{
   int32 v = -1;
   EXPECT_EQ(0u, AnvaraHandle_GetProperties(h, id, &v, 0)) << id;
   return v;
}

static inline std::string
AnvaraTestStr(AnvaraHandle h, int32 id)
{
   char *s = nullptr;
   EXPECT_EQ(0u, AnvaraHandle_GetProperties(h, id, &s, 0)) << id;
   std::string v = s != nullptr ? s : "";
   free(s);
   return v;
}

/* The process's poll interface on GLib, set up once. */
static inline void
AnvaraTestInitGtkPoll()
{
   if (CommonState_Get() == NULL) {
      CommonState_Create();
   }
   Poll_InitGtk();
}

/* A new monolithic sparse disk of 2048 sectors (grains of 128) at path,
 * as a VM's small disk. DiskLib_Init first. */
static inline DiskLibError
AnvaraTestMakeSparseDisk(const std::string &path)
{
   DiskLibCreateParam p;
   memset(&p, 0, sizeof p);
   p.fileName = const_cast<char *>(path.c_str());
   p.createType = DISKLIB_CREATE_MONOLITHIC_SPARSE;
   p.adapterType = 1;
   p.capacity = 2048;
   p.grainSize = 128;
   return DiskLib_Create(&p, NULL, NULL);
}

/* Host services keep their private temporary directory for the process,
 * so one directory serves every test and every repeat. */
inline void
AnvaraTestUseOneTmpDir()
{
   static VmdbTempDir tmp;
   setenv("TMPDIR", tmp.path().c_str(), 1);
}

/* Host services launch the VM process stand-in vmx, whose channels meet
 * in the directory run; every switch of the stand-in starts unset. */
inline void
AnvaraTestUseStandIn(const std::string &run, const char *vmx)
{
   setenv("HALVEX_VMX_FULLPATH", vmx, 1);
   setenv("HALVEX_STANDIN_RENDEZVOUS", run.c_str(), 1);
   CnxUnix_SetRendezvousDir(run.c_str());
   for (const char *v : {"HALVEX_STANDIN_MODE", "HALVEX_STANDIN_ERROR", "HALVEX_STANDIN_QUESTION",
                         "HALVEX_STANDIN_CHANNEL", "HALVEX_STANDIN_CONTROL",
                         "HALVEX_STANDIN_POWER_DELAY_MS", "HALVEX_BINDIR", "VMINSTALL"}) {
      unsetenv(v);
   }
}

class AnvaraHostedTest : public ::testing::Test {
protected:
   void SetUp() override {
      setenv("HOME", home_.path().c_str(), 1);
      unsetenv("HALVEX_VMX_FULLPATH");
      for (int kind : {VMDBVMCFG_HOST_CONFIG, VMDBVMCFG_LIB_SETTINGS,
                       VMDBVMCFG_LIB_CONFIG}) {
         VmdbVmCfgSetSystemFileForTest(kind, (etc_ / ("config-" + std::to_string(kind))).c_str());
      }
      AnvaraTestInitGtkPoll();
      ASSERT_EQ(0, Vmdb_AllocDb(&db_));
   }
   void TearDown() override {
      Exit();
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db_));
      for (int kind : {VMDBVMCFG_HOST_CONFIG, VMDBVMCFG_LIB_SETTINGS,
                       VMDBVMCFG_LIB_CONFIG}) {
         VmdbVmCfgSetSystemFileForTest(kind, NULL);
      }
   }
   /* Hosted on the GTK poll object with the test's database. */
   AnvaraError Init(bool hostServices) {
      uint32 flags = ANVARA_INIT_HOSTED | (hostServices ? 0 : ANVARA_INIT_NO_HOSTSVCS);
      return Anvara_InitEx(flags, VmdbPollGtk_Get(), db_, 0, &host_);
   }
   void Exit() {
      if (host_ != 0) {
         Anvara_Exit(host_);
         AnvaraHandle_Release(host_);
         host_ = 0;
         AnvaraTestDrainLoop();
      }
   }

   VmdbTempDir home_;
   VmdbTempDir etc_;
   VmdbDb *db_ = NULL;
   AnvaraHandle host_ = 0;
};

#endif
