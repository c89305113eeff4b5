/* vmDeviceBed.h --
 *    The virtual hardware model's test bed: host services managing a
 *    machine whose file holds devices of the simple classes, an owner on
 *    their host, a context on the machine's configuration tree, and
 *    setCfgState commands that are never submitted: a save writes into
 *    their inputs and the test reads the values back inside the open
 *    transaction.
 */
#ifndef CUI_VM_DEVICE_BED_H
#define CUI_VM_DEVICE_BED_H

#include <memory>
#include <string>
#include <vector>

#include "cuiModelTestUtil.h"
#include "cui/vmEditable.h"

/* The owner with nothing to load or save. */
class TEditable : public cui::VMEditable {
public:
   explicit TEditable(cui::Host *host) : VMEditable(host) {}
   void Load() override {}
   void Save(const cui::AbortSlot &, const sigc::slot<void> &) override {}
   bool IsOutdated() override { return false; }
   using VMEditable::SetPowerState;
};

/* Two CPUs, 256 MB, an sb16 adapter that detects its host device, a USB
 * controller without auto-connect, serial ports at 0 (disconnected at
 * start) and 2, a parallel port at 1. */
static const char kDeviceVm[] =
   "config.version = \"8\"\n"
   "virtualHW.version = \"4\"\n"
   "displayName = \"Box\"\n"
   "guestOS = \"winxphome\"\n"
   "memsize = \"256\"\n"
   "numvcpus = \"2\"\n"
   "sound.present = \"TRUE\"\n"
   "sound.virtualDev = \"sb16\"\n"
   "sound.autodetect = \"TRUE\"\n"
   "sound.device = \"/dev/dsp1\"\n"
   "usb.present = \"TRUE\"\n"
   "usb.generic.autoconnect = \"FALSE\"\n"
   "serial0.present = \"TRUE\"\n"
   "serial0.startConnected = \"FALSE\"\n"
   "serial2.present = \"TRUE\"\n"
   "parallel1.present = \"TRUE\"\n";

class DeviceBed : public CuiModelTest {
protected:
   void SetUp() override {
      CuiModelTest::SetUp();
      vm_ = ManageVm(cfg_, VmText());
      ASSERT_FALSE(vm_.empty());
      tree_ = cui::NewContext();
      tree_->SetCurrentPath(vm_ + "vmx/cfgState/val/");
      owner_.reset(new TEditable(host_));
   }
   void TearDown() override {
      owner_.reset();
      for (auto &cmd : commands_) {
         cmd->EndTransaction(false);
      }
      commands_.clear();
      tree_ = vmdb::RefPtr<vmdb::Context>();
      CuiModelTest::TearDown();
   }

   /* The machine's file. */
   virtual const char *VmText() const { return kDeviceVm; }

   /* The absolute class path of the machine's device element, as the VM
    * model lists it. */
   std::string Listed(const std::string &element, const std::string &cls) {
      return vm_ + "vmx/cfgState/val/dev/" + element + "/class/" + cls + "/";
   }
   /* A context on the input val/ of a new setCfgState command of the
    * machine, its transaction open; discarded at the end of the test. */
   vmdb::RefPtr<vmdb::Context> Command() {
      vmdb::RefPtr<vmdb::Context> cmd = cui::NewContext();
      std::string element = cmd->GetAbsPath(cmd->NewArrayIndex(vm_ + "cmd/##/"));
      cmd->BeginTransaction();
      cmd->Set(element + "op/", Value("setCfgState"));
      cmd->SetCurrentPath(element + "op/setCfgState/in/val/");
      commands_.push_back(cmd);
      return cmd;
   }
   /* A node's text through ctx; "-" when it holds no value. */
   static std::string Text(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &path) {
      return ctx->IsSet(path) ? ctx->Get(path).Text() : "-";
   }
   /* The elements below ctx's "dev/#/", relative to it. */
   static std::vector<std::string> Elements(const vmdb::RefPtr<vmdb::Context> &ctx) {
      std::vector<std::string> elements;
      for (vmdb::ChildIterator it(ctx, "dev/#/"); it.IsValid(); it.Next()) {
         elements.push_back(it.GetPath());
      }
      return elements;
   }

   vmdb::RefPtr<vmdb::Context> tree_;
   std::unique_ptr<TEditable> owner_;

private:
   std::vector<vmdb::RefPtr<vmdb::Context>> commands_;
};

#endif
