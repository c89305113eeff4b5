/* vmDeviceListBase.cpp --
 *    The device lists: loading from the device nodes of a configuration
 *    tree, the slot map, additions within the limit that reuse the node
 *    of the last removed stored device, removals while the machine is
 *    powered off, and saves of what changed.
 */
#include "cui/vmDeviceListBase.h"

#include <algorithm>
#include <memory>

#include "cui/host.h"
#include "cui/vm.h"
#include "cui/vmEditable.h"
#include "cui/vmEditableVMDB.h"
#include "log.h"
#include "vmDevicePrivate.h"

namespace cui {
namespace vmdevice {

// Keeps a list of owned devices in step with the device nodes of a configuration tree. A load
// empties the list, builds a device for each accepted node and announces the result once;
// additions and removals then change only memory, until Save writes the new and modified devices
// and marks the removed nodes absent. The slot map records which indexes are taken, and the
// removed list keeps nodes for reuse. While a node loads, facts already known about it are cached
// so that they need not be read again.
const char kDeviceListBaseSource[] = "apps/lib/cui/vmDeviceListBase";

namespace {

// The innermost open scope of this thread; each scope points to the one outside it.
thread_local BelowReadScope *gBelowScope = NULL;

} // namespace

BelowReadScope::BelowReadScope(const vmdb::RefPtr<vmdb::Context> &ctx)
   : outer_(gBelowScope)
{
   // The read state is set up before the scope becomes visible to Find.
   Vmdb_ReadBelowInit(ctx->GetCtx(), &below_);
   gBelowScope = this;
}

// Restores the outer scope, so scopes must end in the reverse order of their creation.
BelowReadScope::~BelowReadScope()
{
   gBelowScope = outer_;
}

// Searches from the innermost scope outward for one opened on the same context. NULL means that
// none is open and the caller reads the plain way.
const VmdbReadBelow *
BelowReadScope::Find(VmdbCtx *ctx)
{
   for (const BelowReadScope *scope = gBelowScope; scope != NULL; scope = scope->outer_) {
      if (scope->below_.ctx == ctx) {
         return &scope->below_;
      }
   }
   return NULL;
}

// Reads through an open scope of this context if there is one, otherwise through the base class.
Value
BelowRead::Get() const
{
   const VmdbReadBelow *below = BelowReadScope::Find(raw_);
   if (below != NULL) {
      /* Room for any path a device node names; a longer value is read
       * again the plain way. */
      char text[16384];
      int ret = Vmdb_ReadBelowGet(below, GetPath().c_str(), text, sizeof text);
      // A value too long for the buffer is not an error here: it falls out of the block to the
      // plain read. Other negative results are thrown.
      if (ret != VMDB_E_BUFFERSMALL) {
         if (ret < 0) {
            throw vmdb::Error(ret);
         }
         return Value(text);
      }
   }
   return vmdb::ProxyContext::Get();
}

DeviceListBase::DeviceListBase(VMEditable *owner)
   : owner_(owner)
{
}

// A limit of 0 does not mean an empty list but asks the host for its maximum for this type.
DeviceListBase::DeviceListBase(VMEditable *owner, int deviceType, int limit)
   : owner_(owner), deviceType_(deviceType)
{
   if (limit == 0) {
      limit = owner->GetHost()->GetMaxDevices(deviceType);
   }
   SetMaxDevices(limit);
}

DeviceListBase::~DeviceListBase()
{
   for (Device *device : devices_) {
      delete device;
   }
}

bool
DeviceListBase::AcceptsNode(const vmdb::RefPtr<vmdb::Context> &, const std::string &)
{
   return true;
}

// The class written to the node is by default the device's own key. A controller answers with its
// bus class instead, such as "ideDev", and the device's key goes into subclass/.
std::string
DeviceListBase::GetDeviceClass(Device *device)
{
   return device->GetClassKey();
}

// A negative limit counts as 0, which leaves no slot to add to. The map starts over with every
// slot free.
void
DeviceListBase::SetMaxDevices(int n)
{
   limit_ = std::max(n, 0);
   slots_.assign(limit_, false);
}

bool
DeviceListBase::HasFreeSlot() const
{
   return std::find(slots_.begin(), slots_.end(), false) != slots_.end();
}

/* A device can hold an index outside the map once SetMaxDevices shrank
 * it: such an index has no entry to change. */
void
DeviceListBase::MarkSlot(int index, bool used)
{
   if (index >= 0 && index < static_cast<int>(slots_.size())) {
      slots_[index] = used;
   }
}

// Searches depth first: a device that is itself a list, as a controller is, has its own devices
// searched before the next one here. Returns NULL when no key matches.
Device *
DeviceListBase::FindDevice(const std::string &key) const
{
   for (Device *device : devices_) {
      if (device->GetKey() == key) {
         return device;
      }
      DeviceListBase *attached = dynamic_cast<DeviceListBase *>(device);
      if (attached != NULL) {
         Device *found = attached->FindDevice(key);
         if (found != NULL) {
            return found;
         }
      }
   }
   return NULL;
}

void
DeviceListBase::Load(const vmdb::RefPtr<vmdb::Context> &ctx, VM *vm)
{
   VMEditableVMDB *cfg = dynamic_cast<VMEditableVMDB *>(owner_);
   // The table already read serves only if it belongs to the very VM asked for; otherwise the
   // nodes are listed afresh.
   const VM::DeviceTable *read = cfg != NULL && cfg->GetVM() == vm ? cfg->GetLoadingDevices()
                                                                     : NULL;
   if (read == NULL) {
      LoadNodes(ctx, vm->ListDevices(deviceType_));
      return;
   }
   Clear();
   // Resets the cached node facts on every way out, also when a device throws while loading.
   Loading loading(this);
   for (const VM::DeviceNode *node : VM::FindDevices(deviceType_, *read)) {
      loadingNode_ = node->elem;
      loadingClass_ = node->cls;
      // The cached subclass and controller index are used for these two classes only; for others
      // both are read from the tree.
      loadingBelow_ = node->cls == "ideDev" || node->cls == "scsiDev";
      loadingSubclass_ = node->subclass;
      loadingCtlrIx_ = node->ctlrIx;
      LoadListed(ctx, node->elem, node->cls);
   }
   // Sent once after the last device, so listeners see the complete list.
   changed.emit();
}

namespace {

/* A relative listed path "<node>class/<class>/" of plain components
 * (none empty, "." or ".."): its node and class, as the database would
 * give them relative to any current path. */
bool
SplitListed(const std::string &listed, std::string *node, std::string *cls)
{
   // The closing slash required here guarantees that each search for a slash in the loop below
   // finds one.
   if (listed.empty() || listed[0] == '/' || listed.back() != '/') {
      return false;
   }
   for (size_t at = 0; at < listed.size();) {
      size_t end = listed.find('/', at);
      size_t len = end - at;
      if (len == 0 || (len == 1 && listed[at] == '.') ||
          (len == 2 && listed.compare(at, 2, "..") == 0)) {
         return false;
      }
      at = end + 1;
   }
   // The slash before the last component. For "dev/#0/class/floppy/" it is at 12, so "class/" must
   // start at 7; the node is then "dev/#0/" and the class "floppy".
   size_t last = listed.rfind('/', listed.size() - 2);
   static const char kClass[] = "class/";
   const size_t n = sizeof kClass - 1;
   // The length test comes before the subtraction, which would wrap around in an unsigned type.
   // The last test wants "class" to be a whole component: "dev/subclass/x/" is refused because a
   // "b" stands before it.
   if (last == std::string::npos || last + 1 < n ||
       listed.compare(last + 1 - n, n, kClass) != 0 ||
       (last + 1 > n && listed[last - n] != '/')) {
      return false;
   }
   *node = listed.substr(0, last + 1 - n);
   *cls = listed.substr(last + 1, listed.size() - last - 2);
   return true;
}

} // namespace

// The cached subclass and controller index may stay, since they are consulted only while
// loadingBelow_ is set.
DeviceListBase::Loading::~Loading()
{
   self->loadingNode_.clear();
   self->loadingClass_.clear();
   self->loadingBelow_ = false;
}

// Answers from the cache only for the node being loaded; any other path is read from the tree.
std::string
DeviceListBase::NodeClass(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &nodePath)
{
   if (!loadingClass_.empty() && nodePath == loadingNode_) {
      return loadingClass_;
   }
   return Node(ctx, nodePath + "class/");
}

std::string
DeviceListBase::NodeSubclass(const vmdb::RefPtr<vmdb::Context> &ctx,
                             const std::string &nodePath)
{
   if (loadingBelow_ && nodePath == loadingNode_) {
      return loadingSubclass_;
   }
   return Node(ctx, nodePath + "class/" + NodeClass(ctx, nodePath) + "/subclass/");
}

std::string
DeviceListBase::NodeCtlrIx(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &nodePath)
{
   if (loadingBelow_ && nodePath == loadingNode_) {
      return loadingCtlrIx_;
   }
   return Node(ctx, nodePath + "class/" + NodeClass(ctx, nodePath) + "/ctlrIx/");
}

void
DeviceListBase::LoadNodes(const vmdb::RefPtr<vmdb::Context> &ctx,
                          const std::list<std::string> &classPaths)
{
   Clear();
   Loading loading(this);
   for (const std::string &listed : classPaths) {
      std::string node, classText;
      // A bare path brings no subclass or controller index, so these must be read from the tree
      // for each node.
      loadingBelow_ = false;
      if (!SplitListed(listed, &node, &classText)) {
         /* Through the database, so that the node is relative to ctx
          * whatever form the listed path has. */
         node = ctx->GetParent(ctx->GetParent(listed));
         // Makes NodeClass read the class from the tree instead of returning the previous node's.
         loadingClass_.clear();
         classText = NodeClass(ctx, node);
      }
      loadingNode_ = node;
      loadingClass_ = classText;
      LoadListed(ctx, node, classText);
   }
   changed.emit();
}

void
DeviceListBase::LoadListed(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &node,
                           const std::string &classText)
{
   if (!AcceptsNode(ctx, node)) {
      return;
   }
   std::string classPath = node + "class/" + classText + "/";
   // Held here until the list takes it, so a device that is skipped or throws while loading is
   // freed.
   std::unique_ptr<Device> device(CreateDevice(ctx, node));
   device->SetNew(false);
   device->SetPath(node);
   device->SetKey(Node(ctx, node + "key/"));
   // A list for a single device does not read ix/ but uses slot 0.
   int index = AllowsMultiple() ? static_cast<int>(Node(ctx, classPath + "ix/")) : 0;
   if (index < 0 || index >= limit_) {
      /* It would hold no slot, and every later addition would meet a
       * number nobody counts. */
      Warning("Device list: skipping the device at %s, whose index %d lies outside 0 to "
              "%d\n", node.c_str(), index, limit_ - 1);
      return;
   }
   device->SetIndex(index);
   RemovableDevice *removable = dynamic_cast<RemovableDevice *>(device.get());
   bool startConnectedRead = false;
   if (removable != NULL && ctx[node + "media/"] == "removable") {
      removable->SetStartConnected(Node(ctx, node + "media/removable/startConnected/"));
      startConnectedRead = true;
   }
   device->listRead_ = Device::ListRead{AllowsMultiple(), startConnectedRead};
   // Runs after the path, key and index are set, so the device can rely on them. The listRead_
   // value around it holds for this call only.
   device->Load(ctx, classPath);
   device->listRead_ = Device::ListRead();
   device->UpdateLabel();
   // Cleared after the setters have run, so that Save does not rewrite a device that was merely
   // loaded.
   device->SetModified(false);
   MarkSlot(index, true);
   devices_.push_back(device.release());
}

// Takes ownership of the device once it is in the list; when the limit is reached it throws first
// and the caller still holds it.
void
DeviceListBase::AddDevice(Device *device)
{
   std::vector<bool>::iterator free = std::find(slots_.begin(), slots_.end(), false);
   if (free == slots_.end()) {
      throw Error(Localize("@&!*@*@(msg.cui.vmDevice.deviceList.maxDevicesReached)"
                           "The maximum number of devices of this type has been reached"));
   }
   bool isNew;
   if (!removed_.empty()) {
      /* The last removed stored device's node and number: the save
       * rewrites that node instead of making one. */
      device->SetPath(removed_.front().path);
      device->SetIndex(removed_.front().index);
      removed_.pop_front();
      isNew = false;
   } else {
      // The lowest free index: with slots 0 and 2 taken the device becomes 1.
      device->SetIndex(static_cast<int>(free - slots_.begin()));
      isNew = true;
   }
   device->SetNew(isNew);
   MarkSlot(device->GetIndex(), true);
   device->UpdateLabel();
   devices_.push_back(device);
   changed.emit();
}

Device *
DeviceListBase::AddNewDevice()
{
   Device *device = CreateDevice(vmdb::RefPtr<vmdb::Context>(), "");
   try {
      AddDevice(device);
   } catch (...) {
      /* Refused: nobody else holds it. Taken but a listener threw: the
       * list owns it. */
      if (std::find(devices_.begin(), devices_.end(), device) == devices_.end()) {
         delete device;
      }
      throw;
   }
   return device;
}

// Deletes the device, so the caller's pointer is dead afterwards. A refusal because of the power
// state leaves the list unchanged.
void
DeviceListBase::RemoveDevice(Device *device)
{
   if (owner_->GetPowerState() != VM::POWERED_OFF) {
      throw Error(Localize("@&!*@*@(msg.cui.vmDevice.deviceList.vmOffToRemoveDevice)"
                           "The virtual machine must be powered off to remove a device from it"));
   }
   std::vector<Device *>::iterator at = std::find(devices_.begin(), devices_.end(), device);
   if (at == devices_.end()) {
      CUI_DEVICE_NOT_REACHED(kDeviceListBaseSource, 209);
   }
   // A device never saved has no node to mark absent or to reuse. Stored ones go to the front,
   // where AddDevice takes the latest first.
   if (!device->IsNew()) {
      removed_.push_front(RemovedNode{device->GetPath(), device->GetIndex()});
   }
   devices_.erase(at);
   // The device lives until the function returns, so its index can still be read below and it
   // still exists while listeners hear of the change.
   std::unique_ptr<Device> gone(device);
   MarkSlot(device->GetIndex(), false);
   changed.emit();
}

// Pending removals are forgotten too, so a later Save will not mark those nodes absent. No signal
// is sent; the loading methods do that when they finish.
void
DeviceListBase::Clear()
{
   for (Device *device : devices_) {
      delete device;
   }
   devices_.clear();
   slots_.assign(limit_, false);
   removed_.clear();
}

void
DeviceListBase::Save(const vmdb::RefPtr<vmdb::Context> &ctx)
{
   // Nodes are marked absent, not deleted. They stay in the list after the save, so a later
   // AddDevice can still reuse them; one already reused has left it.
   for (const RemovedNode &removed : removed_) {
      ctx[removed.path + "present/"] = Value(false);
   }
   for (Device *device : devices_) {
      if (!device->IsNew() && !device->IsModified()) {
         continue;
      }
      std::string classPath;
      if (device->IsRemovable()) {
         // A new device gets its node only now. Clearing the flag makes the next save write to the
         // same node instead of creating another.
         if (device->IsNew()) {
            device->SetPath(ctx->NewArrayIndex("dev/#/"));
            device->SetNew(false);
         }
         const std::string &node = device->GetPath();
         std::string classText = GetDeviceClass(device);
         classPath = node + "class/" + classText + "/";
         // Needed for a reused node as well, which an earlier save may have marked absent.
         ctx[node + "present/"] = Value(true);
         ctx[node + "class/"] = Value(classText);
         RemovableDevice *removable = dynamic_cast<RemovableDevice *>(device);
         if (removable != NULL) {
            ctx[node + "media/"] = Value("removable");
            ctx[node + "media/removable/startConnected/"] = Value(removable->GetStartConnected());
         } else {
            ctx[node + "media/"] = Value("fixed");
         }
         // Matches LoadListed, which reads ix/ under the same condition.
         if (AllowsMultiple()) {
            ctx[classPath + "ix/"] = Value(device->GetIndex());
         }
      }
      // For a controller this leads back into this method for its own devices. The class path is
      // empty for a device whose IsRemovable is false.
      device->Save(ctx, classPath);
   }
}

} // namespace vmdevice
} // namespace cui
