/* vmDeviceFloppy.cpp --
 *    The floppy drive: its backing below the class path, and at node
 *    level its removable media with the start-connected flag.
 */
#include "cui/vmDeviceFloppy.h"

#include "cui/cui.h"
#include "vmDevicePrivate.h"

namespace cui {
namespace vmdevice {

// Carries a floppy drive's settings between the configuration tree and the object, backed by a
// host device or an image file as hostif/ says. Load reads below the class path only, since the
// list has already read the start-connected flag from the node. Save writes both places.
const char kDeviceFloppySource[] = "apps/lib/cui/vmDeviceFloppy";

Floppy::Floppy(VMEditable *owner)
   : Device(owner), RemovableDevice(owner)
{
   // The default for a newly added drive. For a stored one with removable media the list replaces
   // it by the node's flag before calling Load.
   SetStartConnected(true);
}

Floppy::~Floppy()
{
}

void
Floppy::UpdateLabel()
{
   SetName(NumberedName("Floppy", GetIndex()));
}

void
Floppy::Load(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath)
{
   std::string hostif = Node(ctx, classPath + "hostif/");
   if (hostif == "device") {
      SetUseHostDevice(true);
      SetHostDevice(Node(ctx, classPath + "hostif/device/hostdev/"));
      SetAutodetect(Node(ctx, classPath + "hostif/device/autodetect/"));
   } else if (hostif == "image") {
      SetUseHostDevice(false);
      SetImagePath(Node(ctx, classPath + "hostif/image/filePath/"));
   } else {
      CUI_DEVICE_NOT_IMPLEMENTED(kDeviceFloppySource, 121);
   }
}

void
Floppy::Save(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath)
{
   // The branch of the backing not in use keeps its stored values.
   if (useHostDevice_) {
      ctx[classPath + "hostif/"] = Value("device");
      ctx[classPath + "hostif/device/hostdev/"] = Value(hostDevice_);
      ctx[classPath + "hostif/device/autodetect/"] = Value(GetAutodetect());
   } else {
      ctx[classPath + "hostif/"] = Value("image");
      ctx[classPath + "hostif/image/filePath/"] = Value(imagePath_);
   }
   // The media settings sit beside class/ and not below it, so they need the node's path, which
   // must be set before the save.
   const std::string &node = GetPath();
   ctx[node + "media/"] = Value("removable");
   ctx[node + "media/removable/startConnected/"] = Value(GetStartConnected());
}

int
Floppy::GetType() const
{
   return TYPE_FLOPPY;
}

std::string
Floppy::GetClassKey() const
{
   return "floppy";
}

} // namespace vmdevice
} // namespace cui
