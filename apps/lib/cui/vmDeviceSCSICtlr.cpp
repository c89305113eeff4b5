/* vmDeviceSCSICtlr.cpp --
 *    The SCSI controller: its model in virtualDev/, read before and
 *    written after the devices on it.
 */
#include "cui/vmDeviceSCSICtlr.h"

#include "cui/cui.h"
#include "vmDevicePrivate.h"

namespace cui {
namespace vmdevice {

// Keeps the controller's model as a position in one table of texts and leaves everything else to
// Controller, which is constructed with the controller's own type and the type of the devices on
// it. Load sets the model first and then calls the base; Save calls the base first.
const char kDeviceSCSICtlrSource[] = "apps/lib/cui/vmDeviceSCSICtlr";

namespace {

const char *const kVirtualDevs[] = {"buslogic", "lsilogic", "vmxbuslogic", "vmxlsilogic"};

} // namespace


SCSICtlr::SCSICtlr(VMEditable *owner)
   : Controller(owner, TYPE_SCSI_CTLR, TYPE_SCSI_DEVICE)
{
}

SCSICtlr::~SCSICtlr()
{
}

void
SCSICtlr::UpdateLabel()
{
   SetName(NumberedName("SCSI Controller", GetIndex()));
}

void
SCSICtlr::Load(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath)
{
   // For example, "lsilogic" gives 1, and Save writes entry 1 back as the same text; a text the
   // table lacks gives -1 and stops.
   int virtualDev = TextIndex(kVirtualDevs, Node(ctx, classPath + "virtualDev/"));
   if (virtualDev < 0) {
      CUI_DEVICE_NOT_IMPLEMENTED(kDeviceSCSICtlrSource, 120);
   }
   SetVirtualDev(virtualDev);
   Controller::Load(ctx, classPath);
}

void
SCSICtlr::Save(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath)
{
   Controller::Save(ctx, classPath);
   if (!InTable(kVirtualDevs, virtualDev_)) {
      CUI_DEVICE_NOT_IMPLEMENTED(kDeviceSCSICtlrSource, 171);
   }
   ctx[classPath + "virtualDev/"] = Value(kVirtualDevs[virtualDev_]);
}

int
SCSICtlr::GetType() const
{
   return TYPE_SCSI_CTLR;
}

std::string
SCSICtlr::GetClassKey() const
{
   return "scsiCtlr";
}

} // namespace vmdevice
} // namespace cui
