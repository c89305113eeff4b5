/* vmDeviceNIC.cpp --
 *    The network adapter: connection type and model below the class
 *    path, start-connected at node level, and while the machine runs its
 *    connected state through the remote-device lists.
 */
#include "cui/vmDeviceNIC.h"

#include "cui/cui.h"
#include "cui/vm.h"
#include "cui/vmEditable.h"
#include "vmDevicePrivate.h"

namespace cui {
namespace vmdevice {

// Translates between the adapter's fields and its database nodes. Load turns stored texts into
// positions in the two tables below and Save turns those positions back into texts, so both depend
// on the table order. A text or number outside its table ends in a fatal stop. While the machine
// is powered on, both also move the context's current path for a moment to reach the remote
// devices.
const char kDeviceNICSource[] = "apps/lib/cui/vmDeviceNIC";

namespace {

// The position is the number Load stores and Save indexes with, so "custom" and "pvn" must stay at
// the positions of CONNECTION_CUSTOM and CONNECTION_PVN.
const char *const kConnectionTypes[] = {
   "bridged", "nat", "hostOnly", "custom", "monitor_dev", "devazeri", "pvn",
};
const char *const kEmulations[] = {"vlance", "e1000", "hvxnet"};

} // namespace


NIC::NIC(VMEditable *owner)
   : Device(owner), RemovableDevice(owner)
{
   SetStartConnected(true);
   SetConnected(false);
}

NIC::~NIC()
{
}

void
NIC::UpdateLabel()
{
   SetName(NumberedName("Ethernet", GetIndex()));
}

void
NIC::Load(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath)
{
   // The index is read here only when the list has not read it already; startConnected below
   // follows the same rule.
   if (!GetListRead().index) {
      SetIndex(Node(ctx, classPath + "ix/"));
   }
   bool startConnected =
      GetListRead().startConnected
         ? GetStartConnected()
         : static_cast<bool>(Node(ctx, GetPath() + "media/removable/startConnected/"));

   // Unless the machine is powered on there is no live state to look up, so connected follows
   // startConnected.
   bool connected = startConnected;
   if (GetOwner()->GetPowerState() == VM::POWERED_ON) {
      /* From the configuration tree, the machine's own remote devices. */
      CurrentPathGuard guard(ctx);
      // The guard puts the path back at the end of this block; the hostif/ and emulation/ reads
      // further down are relative to the old path.
      ctx->SetCurrentPath("../../");
      // With no remote device of this key the adapter counts as disconnected, even if
      // startConnected is true.
      connected = false;
      for (vmdb::ChildIterator it(ctx, "remDev/#/"); it.IsValid(); it.Next()) {
         const std::string element = it.GetPath();
         if (ctx[element + "key/"] == GetKey()) {
            connected = ctx[element + "connectState/val/"] == "connected";
         }
      }
   }

   int type = TextIndex(kConnectionTypes, Node(ctx, classPath + "hostif/"));
   if (type < 0) {
      CUI_DEVICE_NOT_IMPLEMENTED(kDeviceNICSource, 163);
   }
   SetConnectionType(type);
   if (type == CONNECTION_CUSTOM) {
      SetCustomNetwork(Node(ctx, classPath + "hostif/custom/ketlan/"));
   } else if (type == CONNECTION_PVN) {
      SetPvnID(Node(ctx, classPath + "hostif/pvn/pvnID/"));
   }

   int emulation = TextIndex(kEmulations, Node(ctx, classPath + "emulation/"));
   if (emulation < 0) {
      CUI_DEVICE_NOT_IMPLEMENTED(kDeviceNICSource, 176);
   }
   SetEmulation(emulation);

   SetConnected(connected);
   SetStartConnected(startConnected);
}

void
NIC::Save(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath)
{
   if (GetOwner()->GetPowerState() == VM::POWERED_ON) {
      /* From the change's configuration tree, the change's own remote
       * devices, which the running machine applies. */
      CurrentPathGuard guard(ctx);
      ctx->SetCurrentPath("../");
      // The entry is made once and its path kept in remDev_, so a later Save writes to the same
      // entry.
      if (remDev_.empty()) {
         remDev_ = ctx->NewArrayIndex("remDev/#/");
      }
      ctx[remDev_ + "key/"] = Value(GetKey());
      ctx[remDev_ + "connected/"] = Value(IsConnected());
   }

   const std::string &node = GetPath();
   ctx[node + "media/"] = Value("removable");
   ctx[node + "media/removable/startConnected/"] = Value(GetStartConnected());

   // Tested before the table is indexed: with seven entries, 0 to 6 pass, while -1 or 7 stops
   // here.
   if (!InTable(kConnectionTypes, connectionType_)) {
      CUI_DEVICE_NOT_IMPLEMENTED(kDeviceNICSource, 255);
   }
   ctx[classPath + "hostif/"] = Value(kConnectionTypes[connectionType_]);
   if (connectionType_ == CONNECTION_CUSTOM) {
      ctx[classPath + "hostif/custom/ketlan/"] = Value(customNetwork_);
   } else if (connectionType_ == CONNECTION_PVN) {
      ctx[classPath + "hostif/pvn/pvnID/"] = Value(pvnID_);
   }

   if (!InTable(kEmulations, emulation_)) {
      CUI_DEVICE_NOT_IMPLEMENTED(kDeviceNICSource, 274);
   }
   ctx[classPath + "emulation/"] = Value(kEmulations[emulation_]);
}

int
NIC::GetType() const
{
   return TYPE_NIC;
}

std::string
NIC::GetClassKey() const
{
   return "nic";
}

} // namespace vmdevice
} // namespace cui
