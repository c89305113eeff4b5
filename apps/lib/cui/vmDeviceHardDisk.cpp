/* vmDeviceHardDisk.cpp --
 *    The hard disk: its file, backing, disk mode and write caching below
 *    subclass/disk/. Split and write caching are stored negated.
 */
#include "cui/vmDeviceHardDisk.h"

#include "cui/cui.h"
#include "cui/vmDeviceController.h"
#include "vmDevicePrivate.h"

namespace cui {
namespace vmdevice {

// Carries a hard disk's settings between the configuration tree and the object. The file path,
// mode and write caching are common to both backings, while flat, split and size belong to a file
// backing alone. Load and Save mirror each other, including the two negated flags, so a change to
// one side needs its counterpart.
const char kDeviceHardDiskSource[] = "apps/lib/cui/vmDeviceHardDisk";

namespace {

// A mode's number is its position here: 1 is stored as "undoable". Reordering the entries would
// change the meaning of the mode numbers.
const char *const kModes[] = {
   "persistent", "undoable",           "nonpersistent", "append",
   "independent-persistent", "independent-nonpersistent",
};

} // namespace


HardDisk::HardDisk(Controller *controller)
   : Device(OwnerOf(controller)), ControlledDevice(controller)
{
}

HardDisk::~HardDisk()
{
}

void
HardDisk::UpdateLabel()
{
   SetName(NumberedName("Hard Disk", GetIndex()));
}

void
HardDisk::Load(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath)
{
   const std::string s = classPath + "subclass/disk/";
   std::string hostif = Node(ctx, s + "hostif/");
   SetFilePath(Node(ctx, s + "file/"));
   if (hostif == "device") {
      SetUseHostDevice(true);
   } else if (hostif == "file") {
      SetUseHostDevice(false);
      SetFlat(Node(ctx, s + "hostif/file/flat/"));
      // The tree stores mono, the opposite: a stored true loads as split false, and Save turns it
      // back to true.
      SetSplit(!static_cast<bool>(Node(ctx, s + "hostif/file/mono/")));
      SetSize(static_cast<int64>(Node(ctx, s + "hostif/file/size/")));
   }
   // The text is looked up in the table; a negative index means that it matches no entry, and no
   // mode is assumed for it.
   int mode = TextIndex(kModes, Node(ctx, s + "mode/"));
   if (mode < 0) {
      CUI_DEVICE_NOT_REACHED(kDeviceHardDiskSource, 147);
   }
   SetMode(mode);
   SetWriteCaching(!static_cast<bool>(Node(ctx, s + "writethru/")));
}

void
HardDisk::Save(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath)
{
   const std::string s = classPath + "subclass/disk/";
   // The index by which the controller recognizes its disks on the next load.
   ctx[classPath + "ctlrIx/"] = Value(GetController()->GetIndex());
   ctx[classPath + "subclass/"] = Value(GetClassKey());
   ctx[s + "file/"] = Value(filePath_);
   if (useHostDevice_) {
      ctx[s + "hostif/"] = Value("device");
   } else {
      ctx[s + "hostif/"] = Value("file");
      ctx[s + "hostif/file/flat/"] = Value(flat_);
      ctx[s + "hostif/file/mono/"] = Value(!split_);
      ctx[s + "hostif/file/size/"] = Value(size_);
   }
   // The range is checked before the mode serves as an index into the table.
   if (!InTable(kModes, mode_)) {
      CUI_DEVICE_NOT_REACHED(kDeviceHardDiskSource, 219);
   }
   ctx[s + "mode/"] = Value(kModes[mode_]);
   ctx[s + "writethru/"] = Value(!writeCaching_);
}

int
HardDisk::GetType() const
{
   return TYPE_HARD_DISK;
}

std::string
HardDisk::GetClassKey() const
{
   return "disk";
}

} // namespace vmdevice
} // namespace cui
