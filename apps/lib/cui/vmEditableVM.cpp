/* vmEditableVM.cpp --
 *    The editable configuration of an open machine: the generation number
 *    of its load, the save as one guarded configuration change, and the
 *    check whether the configuration moved since.
 */
#include "cui/vmEditableVM.h"

#include "cui/cui.h"
#include "cui/vm.h"
#include "hostInt.h"
#include "vmDevicePrivate.h"
#include "vmdbLayout/rpc.h"

namespace cui {

namespace {

const char kEditableVMSource[] = "apps/lib/cui/vmEditableVM";

} // namespace


VMEditableVM::VMEditableVM(VM *vm)
   : VMEditableVMDB(vm->GetHost(), vm, vm->GetPath() + "vmx/cfgState/", "val/")
{
}

VMEditableVM::~VMEditableVM()
{
}


void
VMEditableVM::Load()
{
   VMEditableVMDB::Load();
   generationNo_ = GetContext()["val/generationNo/"];
}


void
VMEditableVM::Save(const AbortSlot &onAbort, const sigc::slot<void> &onDone)
{
   vmdbLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(GetVM()->GetPath() + "cmd/##/", "setCfgState");
   cmd.In("val/generationNo/") = generationNo_;
   const vmdb::RefPtr<vmdb::Context> &inputs = cmd->GetInputContext();
   WriteValues(inputs, inputs->GetCurrentPath());
   /* Not bound to this object: the caller hears the end of its save. */
   ConnectDone(cmd, "cui::VMEditableVM::Save", onDone);
   ConnectAbort(cmd, "cui::VMEditableVM::Save", onAbort);
   cmd->Submit();
}


bool
VMEditableVM::IsOutdated()
{
   try {
      return GetContext()["val/generationNo/"] != generationNo_;
   } catch (const vmdb::Error &) {
      CUI_DEVICE_NOT_IMPLEMENTED(kEditableVMSource, 157);
   }
}

} // namespace cui
