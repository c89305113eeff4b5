/* vmEditableVMDB.h --
 *    cui::VMEditableVMDB: the editable configuration of one virtual
 *    machine of the VM database. It owns a context of its own, placed on
 *    the given path, and knows the machine whose configuration tree its
 *    devices load from (the controllers list the machine's devices
 *    through it). Load fills the copy from the machine and follows its
 *    power state from then on; WriteValues writes every value below a
 *    given path (the inputs of a configuration change). Main thread only.
 */
#ifndef CUI_VM_EDITABLE_VMDB_H
#define CUI_VM_EDITABLE_VMDB_H

#include <memory>
#include <string>

#include <sigc++/sigc++.h>

#include "cui/vm.h"
#include "cui/vmEditable.h"
#include "vmdbLayout/Context.h"

namespace cui {

class Host;
class VM;

class VMEditableVMDB : public VMEditable {
public:
   /* host and vm are not owned. A context path that is not empty becomes
    * the current path of the configuration's new context; cfgTreePath is
    * the configuration tree relative to it (for example "val/"). */
   VMEditableVMDB(Host *host, VM *vm, const std::string &contextPath,
                  const std::string &cfgTreePath);
   ~VMEditableVMDB() override;

   /* Every value through its setter, so each change is announced; the
    * lists are rebuilt from the machine's devices. The private flag
    * arrives later from the host when the host lets it be edited. A
    * database error passes as vmdb::Error, the values read before it
    * kept. */
   void Load() override;
   /* Every value below path followed by the configuration tree path,
    * through ctx (its current path is restored): the guest OS only after
    * a change of it, the devices only when new, changed or removed, the
    * start/stop and private settings only when the host lets them be
    * edited (the private flag as a host command of its own). */
   virtual void WriteValues(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &path);

   VM *GetVM() const { return vm_; }
   const vmdb::RefPtr<vmdb::Context> &GetContext() const { return ctx_; }
   const std::string &GetContextPath() const { return contextPath_; }
   const std::string &GetCfgTreePath() const { return cfgTreePath_; }
   /* While Load runs, the machine's devices, read once at the first
    * list that asks, for all of its lists; null otherwise. */
   const VM::DeviceTable *GetLoadingDevices();
   /* The host's number of devices per controller of childType (5 or 6),
    * while Load runs read once for all the controllers it builds. */
   int GetMaxDevicesPerController(int childType);

protected:
   /* The machine's power state into the configuration, announced. */
   void OnPowerStateChanged();
   /* The error handler of the access commands: an error dialog of the
    * machine (or a log line without one); a cancelled command is
    * ignored. */
   void OnAccessError(bool cancelled, const Error &error);

private:
   void OnGuestOSChanged() { guestChanged_ = true; }
   /* The text written for start (0) or stop (1). */
   std::string StartStopText(int which) const;

   vmdb::RefPtr<vmdb::Context> ctx_;
   VM *vm_;
   std::string contextPath_;
   std::string cfgTreePath_;
   /* Decides whether the guest OS is written. */
   bool guestChanged_ = false;
   bool loading_ = false;
   std::unique_ptr<VM::DeviceTable> loadingDevices_;
   /* By child type less 5; -1 until read in this load. */
   int loadingPerController_[2] = {-1, -1};
   sigc::connection powerStateConnection_;
   /* The start and stop texts the last load found, with the values it
    * set from them: a setting the user left alone is written back as it
    * was stored, not in the two texts the write knows. */
   struct LoadedStartStop {
      bool loaded = false;
      int value = 0;
      std::string text;
   } loadedStartStop_[2];
};

} // namespace cui

#endif
