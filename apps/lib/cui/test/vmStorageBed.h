/* vmStorageBed.h --
 *    The test bed of the controllers, storage devices and network
 *    adapters: a managed machine whose file holds two IDE controllers
 *    and a SCSI controller with every storage kind, floppy drives and
 *    network adapters, its VM model, and a configuration of that machine
 *    whose power state the test sets.
 */
#ifndef CUI_VM_STORAGE_BED_H
#define CUI_VM_STORAGE_BED_H

#include <memory>
#include <string>

#include "cui/vm.h"
#include "cui/vmDeviceCDROM.h"
#include "cui/vmDeviceGenericSCSI.h"
#include "cui/vmDeviceHardDisk.h"
#include "cui/vmEditableVMDB.h"
#include "vmDeviceBed.h"

/* A configuration of a machine with nothing to load or save of its own. */
class TEditableVMDB : public cui::VMEditableVMDB {
public:
   TEditableVMDB(cui::Host *host, cui::VM *vm, const std::string &contextPath = "")
      : VMEditableVMDB(host, vm, contextPath, "val/") {}
   void Load() override {}
   void Save(const cui::AbortSlot &, const sigc::slot<void> &) override {}
   bool IsOutdated() override { return false; }
   using VMEditable::SetPowerState;
};

/*
 * ide0: a growing disk (undoable) at 0, a raw CD-ROM drive that is also
 * exclusive and starts disconnected at 1. ide1: a CD-ROM image at 0, a
 * host disk at 1. scsi0 (vmxlsilogic): a CD-ROM drive of the client,
 * detected, at 0; a preallocated write-through disk at 1; a generic
 * device at 4. floppy0 an image, floppy1 a detected host drive.
 * ethernet0 bridged e1000, ethernet1 on a custom network, disconnected
 * at start, ethernet2 on a private segment with hvxnet.
 */
static const char kStorageVm[] =
   "config.version = \"8\"\n"
   "virtualHW.version = \"4\"\n"
   "displayName = \"Store\"\n"
   "guestOS = \"winxphome\"\n"
   "memsize = \"256\"\n"
   "ide0:0.present = \"TRUE\"\n"
   "ide0:0.fileName = \"Store.hvdk\"\n"
   "ide0:0.mode = \"undoable\"\n"
   "ide0:1.present = \"TRUE\"\n"
   "ide0:1.deviceType = \"cdrom-raw\"\n"
   "ide0:1.fileName = \"/dev/hdc\"\n"
   "ide0:1.exclusive = \"TRUE\"\n"
   "ide0:1.startConnected = \"FALSE\"\n"
   "ide1:0.present = \"TRUE\"\n"
   "ide1:0.deviceType = \"cdrom-image\"\n"
   "ide1:0.fileName = \"/iso/tools.iso\"\n"
   "ide1:1.present = \"TRUE\"\n"
   "ide1:1.deviceType = \"rawDisk\"\n"
   "ide1:1.fileName = \"Raw.hvdk\"\n"
   "scsi0.present = \"TRUE\"\n"
   "scsi0.virtualDev = \"vmxlsilogic\"\n"
   "scsi0:0.present = \"TRUE\"\n"
   "scsi0:0.deviceType = \"cdrom\"\n"
   "scsi0:0.fileName = \"/dev/scd0\"\n"
   "scsi0:0.clientDevice = \"TRUE\"\n"
   "scsi0:0.autodetect = \"TRUE\"\n"
   "scsi0:1.present = \"TRUE\"\n"
   "scsi0:1.deviceType = \"plainDisk\"\n"
   "scsi0:1.fileName = \"Data.hvdk\"\n"
   "scsi0:1.writeThrough = \"TRUE\"\n"
   "scsi0:1.mode = \"independent-nonpersistent\"\n"
   "scsi0:4.present = \"TRUE\"\n"
   "scsi0:4.deviceType = \"scsi-passthru\"\n"
   "scsi0:4.fileName = \"/dev/sg1\"\n"
   "floppy0.present = \"TRUE\"\n"
   "floppy0.fileType = \"file\"\n"
   "floppy0.fileName = \"/fd/boot.flp\"\n"
   "floppy1.present = \"TRUE\"\n"
   "floppy1.autodetect = \"TRUE\"\n"
   "ethernet0.present = \"TRUE\"\n"
   "ethernet0.virtualDev = \"e1000\"\n"
   "ethernet1.present = \"TRUE\"\n"
   "ethernet1.connectionType = \"custom\"\n"
   "ethernet1.vnet = \"/dev/ketlan3\"\n"
   "ethernet1.startConnected = \"FALSE\"\n"
   "ethernet2.present = \"TRUE\"\n"
   "ethernet2.connectionType = \"pvn\"\n"
   "ethernet2.pvnID = \"52 1f 3a 07\"\n"
   "ethernet2.virtualDev = \"hvxnet\"\n";

class StorageBed : public DeviceBed {
protected:
   const char *VmText() const override { return kStorageVm; }

   void SetUp() override {
      DeviceBed::SetUp();
      vm.reset(new cui::VM(models_->root, vm_, dlgs_, host_));
      edit.reset(new TEditableVMDB(host_, vm.get()));
   }
   void TearDown() override {
      edit.reset();
      vm.reset();
      DeviceBed::TearDown();
   }

   /* The controllers as a load of the configuration builds them: as many
    * IDE controllers as the host has, each with its devices, and the SCSI
    * controllers of the machine. */
   void LoadControllers() {
      edit->ideCtlrList.Clear();
      for (int i = 0; i < edit->ideCtlrList.GetMaxDevices(); i++) {
         edit->ideCtlrList.AddNewDevice()->Load(tree_, "");
      }
      edit->scsiCtlrList.Load(tree_, vm.get());
   }
   cui::vmdevice::IDECtlr *Ide(int i) {
      return edit->ideCtlrList.GetTypedDevices().at(i);
   }
   cui::vmdevice::SCSICtlr *Scsi(int i) {
      return edit->scsiCtlrList.GetTypedDevices().at(i);
   }
   /* The device at position i of a controller's list, as a T. */
   template <class T>
   static T *On(cui::vmdevice::Controller *ctlr, size_t i) {
      return dynamic_cast<T *>(ctlr->GetDevices().at(i));
   }

   std::unique_ptr<cui::VM> vm;
   std::unique_ptr<TEditableVMDB> edit;
};

#endif
