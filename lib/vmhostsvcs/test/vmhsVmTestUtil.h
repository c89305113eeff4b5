/* vmhsVmTestUtil.h --
 *    Host services with managed virtual machines: configuration files
 *    written by the test, commands issued from the test's own context
 *    and waited for on the GLib loop, and a look from another process at
 *    whether a file's write lock is held.
 */
#ifndef VMHS_VM_TEST_UTIL_H
#define VMHS_VM_TEST_UTIL_H

#include <dirent.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "cfgLockHolder.h"
#include "fileLock.h"
#include "vmhsTestUtil.h"

/* A small machine with an IDE and a SCSI disk. */
static const char kVmhsTestVm[] =
   "config.version = \"8\"\n"
   "virtualHW.version = \"4\"\n"
   "displayName = \"Box\"\n"
   "guestOS = \"winxphome\"\n"
   "memsize = \"256\"\n"
   "ide0:0.present = \"TRUE\"\n"
   "ide0:0.fileName = \"a.hvdk\"\n"
   "scsi0.present = \"TRUE\"\n"
   "scsi0:1.present = \"TRUE\"\n"
   "scsi0:1.fileName = \"b.hvdk\"\n";

class VmhsVmTest : public VmhsTest {
protected:
   typedef std::vector<std::pair<std::string, std::string>> Values;

   void SetUp() override {
      VmhsTest::SetUp();
      ASSERT_EQ(0, Vmdb_AllocCtx(db_, &readCtx_));
      vmDir_ = HomePath("vms");
      ASSERT_EQ(0, mkdir(vmDir_.c_str(), 0755));
      cfg_ = vmDir_ + "/box.hvx";
   }
   void TearDown() override {
      Vmdb_FreeCtx(readCtx_);
      VmhsTest::TearDown();
   }

   /* Starts the host services and manages cfg_ (written first unless
    * text is NULL); the VM root in vm_. */
   void StartWithVm(const char *text = kVmhsTestVm) {
      ASSERT_EQ(0, Start());
      if (text != NULL) {
         WriteFile(cfg_, text);
      }
      ASSERT_EQ(0, Manage(cfg_, &vm_));
   }
   int Manage(const std::string &path, std::string *vmPath = NULL) {
      char buf[VMDB_PATH_BUF_SIZE] = "";
      int ret = VMHS_ManageVM(hs_, path.c_str(), 0, 0, buf);
      if (vmPath != NULL) {
         *vmPath = buf;
      }
      return ret;
   }
   /* A value that may be unset ("" then, and for an unreadable one). */
   std::string Peek(const std::string &path) {
      char buf[4096];
      return Vmdb_Get(ctx_, path.c_str(), buf, sizeof buf) >= 0 ? buf : "";
   }
   void Set(const std::string &path, const std::string &value) {
      ASSERT_EQ(0, Vmdb_Set(ctx_, path.c_str(), value.c_str())) << path;
   }
   static std::string ReadFile(const std::string &path) { return VmdbReadFile(path); }
   /* The names in dir, sorted; none when it is gone. */
   static std::vector<std::string> Listing(const std::string &dir) {
      std::vector<std::string> names;
      DIR *d = opendir(dir.c_str());
      for (struct dirent *e; d != NULL && (e = readdir(d)) != NULL;) {
         if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            names.push_back(e->d_name);
         }
      }
      if (d != NULL) {
         closedir(d);
      }
      std::sort(names.begin(), names.end());
      return names;
   }

   /* Whether another process finds the file's write lock taken. */
   static bool LockedElsewhere(const std::string &file) {
      pid_t pid = fork();
      if (pid == 0) {
         int r = FileLock_Lock(file.c_str(), FALSE);
         if (r > 0) {
            FileLock_Unlock(file.c_str(), FALSE);
         }
         _exit(r == 0 ? 0 : 1);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
   }

   /* A new element name of the command array below parent. */
   std::string NewCmdElement(const std::string &parent) {
      char rel[VMDB_PATH_BUF_SIZE], abs[VMDB_PATH_BUF_SIZE];
      EXPECT_EQ(0, Vmdb_SetCurrentPath(ctx_, parent.c_str()));
      EXPECT_EQ(1, Vmdb_NewArrayIndex(ctx_, "##", rel));
      EXPECT_EQ(0, Vmdb_GetAbsPath(ctx_, rel, abs));
      EXPECT_EQ(0, Vmdb_SetCurrentPath(ctx_, "/"));
      return abs;
   }
   /* Issues operation op on the VM with its in/ values (and the subtree
    * copied from copyFrom into copyTo below in/) in one commit; the
    * command element. */
   std::string Cmd(const std::string &op, const Values &in,
                   const std::string &copyFrom = "",
                   const std::string &copyTo = "") {
      std::string elem = NewCmdElement(vm_ + "cmd/");
      std::string opIn = elem + "op/" + op + "/in/";
      EXPECT_EQ(0, Vmdb_BeginTransaction(ctx_));
      EXPECT_EQ(0, Vmdb_Set(ctx_, (elem + "op").c_str(), op.c_str()));
      if (!copyFrom.empty()) {
         EXPECT_EQ(0, Vmdb_CopyTreeToTransaction(readCtx_, ctx_, copyFrom.c_str(),
                                                 (opIn + copyTo).c_str()));
      }
      for (const auto &v : in) {
         EXPECT_EQ(0, Vmdb_Set(ctx_, (opIn + v.first).c_str(), v.second.c_str()))
            << v.first;
      }
      EXPECT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
      return elem;
   }
   /* The command's final status ("" or "inProgress" after 20 s). */
   std::string Wait(const std::string &elem) {
      /* A command that reports progress shows "inProgress" first. */
      VmdbTestLoopUntil([&] {
         std::string s = Peek(elem + "status");
         return !s.empty() && s != "inProgress";
      });
      return Peek(elem + "status");
   }
   /* "done", or "error <code> <text>". */
   std::string Outcome(const std::string &elem) {
      std::string status = Wait(elem);
      if (status != "error") {
         return status;
      }
      return "error " + Peek(elem + "status/error/errCode") + " " +
             Peek(elem + "status/error/errMsg");
   }
   /* The command's change copied from the VM's configuration. */
   std::string SetCfg(const Values &edits, bool raw = false) {
      Values in;
      for (const auto &e : edits) {
         in.push_back({"val/" + e.first, e.second});
      }
      return raw ? Cmd("setRawCfgState", in, vm_ + "vmx/rawCfgState/val/", "val/")
                 : Cmd("setCfgState", in, vm_ + "vmx/cfgState/val/", "val/");
   }

   VmdbCtx *readCtx_ = NULL;
   std::string vmDir_;
   std::string cfg_;
   std::string vm_;
};

#endif
