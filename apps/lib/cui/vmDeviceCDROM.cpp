/* vmDeviceCDROM.cpp --
 *    The CD-ROM drive: its backing below subclass/cdrom/; raw wins over
 *    exclusive when both are set, and a save writes both.
 */
#include "cui/vmDeviceCDROM.h"

#include "cui/cui.h"
#include "cui/vmDeviceController.h"
#include "vmDevicePrivate.h"

namespace cui {
namespace vmdevice {

// Carries a CD-ROM drive's settings between the configuration tree and the object, in one of two
// shapes named by hostif/: a host device or an image file. Load goes through the setters and Save
// writes the fields back under the same paths, so a path changed in one must change in the other.
// The list that holds the drive sets its index before either runs.
const char kDeviceCDROMSource[] = "apps/lib/cui/vmDeviceCDROM";

CDROM::CDROM(Controller *controller)
   : Device(OwnerOf(controller)), ControlledDevice(controller), RemovableDevice(OwnerOf(controller))
{
}

CDROM::~CDROM()
{
}

// The name contains the index, so this has to run again after the index changes.
void
CDROM::UpdateLabel()
{
   SetName(NumberedName("CD-ROM", GetIndex()));
}

void
CDROM::Load(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath)
{
   const std::string s = classPath + "subclass/cdrom/";
   std::string hostif = Node(ctx, s + "hostif/");
   if (hostif == "device") {
      SetUseHostDevice(true);
      bool raw = Node(ctx, s + "hostif/device/raw/");
      bool exclusive = Node(ctx, s + "hostif/device/exclusive/");
      // Two stored flags become one mode. With raw and exclusive both true the mode is MODE_RAW,
      // and a later save writes raw true and exclusive false.
      SetHostDeviceMode(raw ? MODE_RAW : exclusive ? MODE_EXCLUSIVE : MODE_PLAIN);
      SetHostDevice(Node(ctx, s + "hostif/device/hostdev/"));
      SetClientDevice(Node(ctx, s + "hostif/device/clientDevice/"));
      SetAutodetect(Node(ctx, s + "hostif/device/autodetect/"));
   } else if (hostif == "image") {
      SetUseHostDevice(false);
      SetImagePath(Node(ctx, s + "hostif/image/filePath/"));
   } else {
      CUI_DEVICE_NOT_IMPLEMENTED(kDeviceCDROMSource, 132);
   }
}

void
CDROM::Save(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath)
{
   const std::string s = classPath + "subclass/cdrom/";
   // Controller::AcceptsNode compares this number with its own index on the next load; it is what
   // ties the drive to its controller.
   ctx[classPath + "ctlrIx/"] = Value(GetController()->GetIndex());
   ctx[classPath + "subclass/"] = Value(GetClassKey());
   // Only the chosen backing's branch is written; values stored under the other one stay as they
   // were.
   if (useHostDevice_) {
      ctx[s + "hostif/"] = Value("device");
      ctx[s + "hostif/device/raw/"] = Value(hostDeviceMode_ == MODE_RAW);
      ctx[s + "hostif/device/exclusive/"] = Value(hostDeviceMode_ == MODE_EXCLUSIVE);
      ctx[s + "hostif/device/hostdev/"] = Value(hostDevice_);
      ctx[s + "hostif/device/clientDevice/"] = Value(clientDevice_);
      ctx[s + "hostif/device/autodetect/"] = Value(GetAutodetect());
   } else {
      ctx[s + "hostif/"] = Value("image");
      ctx[s + "hostif/image/filePath/"] = Value(imagePath_);
   }
}

int
CDROM::GetType() const
{
   return TYPE_CDROM;
}

std::string
CDROM::GetClassKey() const
{
   return "cdrom";
}

} // namespace vmdevice
} // namespace cui
