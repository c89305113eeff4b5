/* cuiTeamTestUtil.h --
 *    The bed of the team models: the models' bed (host services started
 *    through the VM client on the test's database) with the management
 *    API initialised hosted on the same database. There is one host
 *    services per database: the API adopts the ones the VM client
 *    started instead of starting its own, so a machine managed through
 *    either is managed once and seen by both. The API's host handle is
 *    the process-wide one while the bed lives, and a cui::VMMgr on the VM
 *    client is registered.
 *
 *    Use:
 *       class MyTeamTest : public CuiTeamTest {};
 *       TEST_F(MyTeamTest, X) {
 *          AnvaraHandle vm = OpenApiVm(WriteVm("a"));
 *          ...
 *       }
 */
#ifndef CUI_TEAM_TEST_UTIL_H
#define CUI_TEAM_TEST_UTIL_H

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "anvara.h"
#include "anvaraCallback.h"
#include "anvaraInitInt.h"
#include "anvaraTeam.h"
#include "anvaraTestUtil.h"
#include "anvaraVM.h"
#include "anvaraxx/Host.h"
#include "cui/vm.h"
#include "cui/vmMgr.h"
#include "cuiModelTestUtil.h"
#include "vmclientInt.h"

/* What one operation of a team or member ended in, in order: "done",
 * or "abort" with "cancelled" and the text. */
struct TeamEnds {
   cui::AbortSlot Abort() {
      return [this](bool cancelled, const cui::Error &e) {
         seen.push_back(std::string("abort ") + (cancelled ? "cancelled " : "") + e.what());
      };
   }
   sigc::slot<void> Done() {
      return [this] { seen.push_back("done"); };
   }
   std::vector<std::string> seen;
};


class CuiTeamTest : public CuiModelTest {
protected:
   void SetUp() override {
      CuiModelTest::SetUp();
      AnvaraTestInitGtkPoll();
      ASSERT_EQ(0u, Anvara_InitEx(ANVARA_INIT_HOSTED | ANVARA_INIT_NO_HOSTSVCS,
                                  VmdbPollGtk_Get(), db_, 0, &apiHost_));
      AdoptHostServices(client_->hs);
      anvara::SetHostHandle(apiHost_);
      mgr_.reset(new cui::VMMgr(client_, dlgs_));
      cui::SetVMMgr(mgr_.get());
      mgr_->vmOpened.connect([this](cui::VM *vm) {
         built_.push_back(vm);
         /* One whose machine goes deletes itself. */
         vm->closing.connect([this, vm] { built_.erase(std::find(built_.begin(), built_.end(), vm)); });
      });
      dir_ = std::string(getenv("HOME")) + "/vms";
      mkdir(dir_.c_str(), 0755);
   }
   void TearDown() override {
      for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
         AnvaraHandle_Release(*it);
      }
      held_.clear();
      AnvaraTestDrainLoop();
      anvara::SetHostHandle(1000);
      if (apiHost_ != 0) {
         /* The VM client frees its host services itself. */
         AdoptHostServices(nullptr);
         Anvara_Exit(apiHost_);
         AnvaraHandle_Release(apiHost_);
         apiHost_ = 0;
         AnvaraTestDrainLoop();
      }
      /* The inventory never deletes its objects: the application does. */
      while (!built_.empty()) {
         delete built_.back();
      }
      AnvaraTestDrainLoop();
      cui::SetVMMgr(nullptr);
      mgr_.reset();
      CuiModelTest::TearDown();
   }

   /* The API serves its machines through hs from now on. */
   static void AdoptHostServices(VMHostServices *hs) {
      AnvaraLibrary_GetState()->hostServices = hs;
   }
   /* A small machine in a folder of its own below dir_; its path. */
   std::string WriteVm(const std::string &name) {
      std::string d = dir_ + "/" + name;
      mkdir(d.c_str(), 0755);
      std::string cfg = d + "/" + name + ".hvx";
      AnvaraTestWrite(cfg, kCuiTestVm);
      return cfg;
   }
   AnvaraHandle Keep(AnvaraHandle h) {
      if (h != 0) {
         held_.push_back(h);
      }
      return h;
   }
   /* The machine opened through the API (held until the end). */
   AnvaraHandle OpenApiVm(const std::string &cfg) {
      AnvaraHandle cb = AnvaraTestNewCallback();
      AnvaraVM_Open(apiHost_, nullptr, cfg.c_str(), 0, nullptr, cb);
      EXPECT_TRUE(AnvaraTestAwaitCallback(cb));
      AnvaraHandle vm = 0;
      int32 err = -1;
      EXPECT_EQ(0u, AnvaraHandle_GetProperties(cb, ANVARA_PROP_RESULT_ERROR, &err,
                                               ANVARA_PROP_VM_HANDLE, &vm, 0));
      EXPECT_EQ(0, err) << cfg;
      AnvaraHandle_Release(cb);
      return Keep(vm);
   }
   /* A team file at path with these members, written and closed. */
   void WriteTeam(const std::string &path, const std::vector<std::string> &cfgs) {
      AnvaraHandle team = 0;
      ASSERT_EQ(0u, AnvaraVMTeam_Create(apiHost_, path.c_str(), &team));
      AnvaraHandle copy = 0;
      ASSERT_EQ(0u, AnvaraHandle_BeginEdit(team, 0, &copy));
      for (const std::string &cfg : cfgs) {
         ASSERT_EQ(0u, AnvaraVMTeam_AddVM(copy, OpenApiVm(cfg)));
      }
      AnvaraHandle cb = AnvaraTestNewCallback();
      ASSERT_EQ(0u, AnvaraHandle_CommitEdit(copy, 0, cb));
      ASSERT_TRUE(AnvaraTestAwaitCallback(cb));
      AnvaraHandle_Release(cb);
      AnvaraHandle_Release(copy);
      AnvaraHandle_Release(team);
      AnvaraTestDrainLoop();
   }

   AnvaraHandle apiHost_ = 0;
   std::unique_ptr<cui::VMMgr> mgr_;
   std::string dir_;
   std::vector<AnvaraHandle> held_;
   std::vector<cui::VM *> built_; /* every cui::VM the inventory built */
};

#endif
