/* standinVmBed.h --
 *    A VM managed by host services from the test's own file, whose VM
 *    process (halvex-vmx) is driven through its control channel and read
 *    through its log; the model made on it as the VM manager makes it.
 */
#ifndef CUI_STANDIN_VM_BED_H
#define CUI_STANDIN_VM_BED_H

#include <stdlib.h>

#include <string>

#include "cuiModelTestUtil.h"
#include "cui/vm.h"
#include "standinControlClient.h"
#include "vmdbTestUtil.h"

class StandinVmTest : public CuiModelTest {
protected:
   void SetUp() override {
      CuiModelTest::SetUp();
      control_ = home_.path() + "/control";
      setenv("HALVEX_STANDIN_CONTROL", control_.c_str(), 1);
      vm_ = ManageVm(cfg_, VmText());
      ASSERT_FALSE(vm_.empty());
   }
   void TearDown() override {
      delete model_;
      model_ = NULL;
      unsetenv("HALVEX_STANDIN_CONTROL");
      CuiModelTest::TearDown();
   }

   /* The model (a cui::VM or a class derived from it); closing forgets
    * it. */
   template <class M = cui::VM>
   M *Make() {
      M *model = new M(models_->root, vm_, dlgs_, host_);
      model_ = model;
      model_->closing.connect([this] { model_ = NULL; });
      return model;
   }
   /* A power command on the VM through the host services, to its end. */
   std::string Power(const std::string &op) { return Outcome(Cmd(op, {})); }
   void Say(const std::string &lines) {
      ASSERT_TRUE(StandinControl_Ok(control_, lines)) << lines;
   }
   std::string StandinLog() { return VmdbReadFile(vmDir_ + "/halvex.log"); }
   size_t Count(const std::string &text) {
      std::string log = StandinLog();
      size_t n = 0;
      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
         n++;
      }
      return n;
   }
   /* Waits until the stand-in has logged text n times. */
   bool Logged(const std::string &text, size_t n = 1) {
      return LoopUntil([&] { return Count(text) >= n; });
   }

   /* The machine's file. */
   virtual const char *VmText() const { return kVm; }

   /* A machine without disks. */
   static constexpr const char *kVm =
      "config.version = \"8\"\n"
      "virtualHW.version = \"4\"\n"
      "displayName = \"Box\"\n"
      "guestOS = \"winxphome\"\n"
      "memsize = \"256\"\n";

   std::string control_;
   cui::VM *model_ = NULL;
};

#endif
