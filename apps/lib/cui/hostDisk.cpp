/* hostDisk.cpp --
 *    The disk utility commands: disks created as files (preallocated ones
 *    after a free-space check) or on host drives, the partitions of a host
 *    drive, a disk's description, and a CD-ROM drive's raw support.
 */
#include "cui/host.h"

#include "cui/CmdProgressMgr.h"
#include "cui/Guarded.h"
#include "cui/vm.h"
#include "hostInt.h"
#include "panic.h"

namespace cui {

namespace {

// Builds commands for the disk and CD-ROM utilities, submits them and passes the outcome to the
// caller's slots. A request method gets a command from NewUtilCmd, fills its In nodes and connects
// the done and abort slots before Submit, so that a reply finds its receiver. Requests with
// results connect an On... method, which reads the Out nodes in DeliverReply's read step and calls
// the caller in the deliver step. A flat file disk takes a detour: its finished command waits,
// bound into a slot, until the free-space answer decides whether it is submitted.
const char kDiskArray[] = "util/disk/cmd/##/";
/* The CD-ROM command names its array without the closing "/". */
const char kCdromArray[] = "util/cdrom/cmd/##";

const char kCreatingDisk[] = "@&!*@*@(msg.cui.Host.CreatDiskProgress)Creating Disk...";

// Any value but the two adapters ends in Panic, so a caller gets a static literal to write into
// the command and has no failure to handle.
const char *
AdapterText(int adapter)
{
   switch (adapter) {
   case Host::ADAPTER_IDE: return "ide";
   case Host::ADAPTER_SCSI: return "scsi";
   default: Panic("NOT_REACHED %s:%d\n", kHostSource, __LINE__);
   }
}

const char *
ScsiAdapterText(int type)
{
   switch (type) {
   case Host::SCSI_BUSLOGIC: return "buslogic";
   case Host::SCSI_LSILOGIC: return "lsilogic";
   default: Panic("NOT_REACHED %s:%d\n", kHostSource, __LINE__);
   }
}

const char *
AccessText(int access)
{
   // "partition" is also the text OnGetDiskInfoDone compares with when it reads a disk back, so
   // the two must stay the same.
   switch (access) {
   case Host::ACCESS_WHOLE_DISK: return "wholeDisk";
   case Host::ACCESS_PARTITIONS: return "partition";
   default: Panic("NOT_REACHED %s:%d\n", kHostSource, __LINE__);
   }
}

// Turns the reply's controller text into a number: "ide" gives 0, "scsi" gives 1, and any other
// text, an empty one included, gives 2. Unlike AdapterText, an unknown value is no reason to stop
// here.
int
ControllerType(const std::string &text)
{
   if (text == "ide") {
      return 0;
   }
   return text == "scsi" ? 1 : 2;
}

/* The elements of a partition array as records with the given names. */
template <class Name>
std::list<Host::PartitionInfo>
ReadPartitions(vmdbLayout::rpc::Cmd &cmd, const std::string &array, Name name)
{
   std::list<Host::PartitionInfo> list;
   // Counts from 1 for the name callback: the first element gets name(1), the second name(2). An
   // empty array yields an empty list.
   int n = 1;
   for (vmdb::ChildIterator it = cmd.Out(array).Iterate(); it.IsValid(); it.Next(), n++) {
      std::string e = it.GetPath();
      Host::PartitionInfo p;
      p.name = name(n);
      p.accessible = cmd.Out(e + "accessible/");
      p.start = cmd.Out(e + "start/");
      p.size = cmd.Out(e + "size/");
      // The string conversion is spelled out because the node converts to several types, and
      // std::string's assignment accepts more than one of them.
      p.type = cmd.Out(e + "type/").operator std::string();
      list.push_back(p);
   }
   return list;
}

} // namespace


void
Host::WriteAdapter(vmdbLayout::rpc::Cmd &cmd, int adapter, int scsiAdapterType)
{
   const char *ctlr = AdapterText(adapter);
   // For an IDE disk scsiAdapterType is neither written nor checked, so it may hold any value; for
   // SCSI an unknown one panics.
   if (adapter == ADAPTER_SCSI) {
      cmd.In("scsiAdapterType/") = ScsiAdapterText(scsiAdapterType);
   }
   cmd.In("ctlrType/") = ctlr;
}


void
Host::CreateFileDisk(const std::string &file, int adapter, int scsiAdapterType, int64 size,
                     bool flat, bool mono, int hwVersion, const DoneSlot &onDone,
                     const AbortSlot &onAbort, CmdProgressMgr *tracker)
{
   vmdbLayout::rpc::Cmd cmd = NewUtilCmd(kDiskArray, "createDisk");
   cmd.In("file/") = file;
   cmd.In("hwVersion/") = hwVersion;
   cmd.In("hostif/") = "file";
   cmd.In("hostif/file/size/") = size;
   cmd.In("hostif/file/flat/") = flat;
   cmd.In("hostif/file/mono/") = mono;
   cmd.In("progress/") = true;
   WriteAdapter(cmd, adapter, scsiAdapterType);
   // Both slots are connected before the paths part, so the growable disk submitted below and the
   // flat one submitted later report alike.
   ConnectDone(cmd, "cui::Host::CreateFileDisk", onDone);
   ConnectAbort(cmd, "cui::Host::CreateFileDisk", onAbort);
   if (!flat) {
      /* A growable disk takes its room as it grows: no check, and
       * nothing worth a progress dialog. */
      cmd->Submit();
      return;
   }
   /* Unsubmitted until the answer; dropped with its transaction when
    * the disk does not fit or the query fails. */
   GetFreeSpace(GetDirName(file), onAbort,
                sigc::bind(sigc::mem_fun(*this, &Host::OnFreeSpaceForDisk), size, cmd, tracker,
                           onAbort));
}


// GetFreeSpace supplies the first two arguments, of which the flag is ignored; CreateFileDisk
// bound the rest. The command is held by value in the slot, while tracker is a plain pointer and
// must still be valid when the answer comes.
void
Host::OnFreeSpaceForDisk(int64 freeBytes, bool, int64 size, vmdbLayout::rpc::Cmd cmd,
                         CmdProgressMgr *tracker, const AbortSlot &onAbort)
{
   // An exact fit passes: with 4096 bytes free a size of 4096 goes on, while 4097 is refused. The
   // false tells onAbort that this is a failure and not a cancel, and the casts give both numbers
   // the width that %Ld reads.
   if (size > freeBytes) {
      onAbort(false, Error(Format(Localize("@&!*@*@(msg.cui.Host.InsufficientSpace)"
                                           "Not enough free disk space. %Ld bytes are "
                                           "needed, but only %Ld bytes are available")
                                     .c_str(),
                                  static_cast<long long>(size),
                                  static_cast<long long>(freeBytes))));
      return;
   }
   // Tracking starts only after the space check, so a refused disk shows no progress, and before
   // Submit, so the command is followed from its start. A NULL tracker just means no progress
   // display.
   if (tracker != NULL) {
      tracker->Track(cmd, Localize(kCreatingDisk));
   }
   cmd->Submit();
}


void
Host::CreateDeviceDisk(const std::string &file, int adapter, int scsiAdapterType,
                       const std::string &hostDevice, int access, int hwVersion,
                       const std::list<PartitionInfo> &partitions, const DoneSlot &onDone,
                       const AbortSlot &onAbort, CmdProgressMgr *tracker)
{
   // Translated before the command exists, so a bad access value panics with nothing created yet.
   const char *accessText = AccessText(access);
   vmdbLayout::rpc::Cmd cmd = NewUtilCmd(kDiskArray, "createDisk");
   cmd.In("file/") = file;
   cmd.In("hwVersion/") = hwVersion;
   cmd.In("hostif/") = "device";
   cmd.In("hostif/device/hostdev/") = hostDevice;
   cmd.In("hostif/device/accessType/") = accessText;
   // For a whole disk the partitions argument is ignored, whatever it holds.
   if (access == ACCESS_PARTITIONS) {
      for (const PartitionInfo &p : partitions) {
         std::string e = cmd.In("hostif/device/accessType/partition/#/").NewArrayIndex();
         // The element path serves as a prefix, so it must end in "/": without it, "#0" and
         // "start/" would join to "#0start/". The empty test comes first because back() on an
         // empty string is undefined.
         if (e.empty() || e.back() != '/') {
            e += "/";
         }
         cmd.In(e + "accessible/") = p.accessible;
         cmd.In(e + "start/") = p.start;
         cmd.In(e + "size/") = p.size;
         cmd.In(e + "type/") = p.type;
      }
   }
   WriteAdapter(cmd, adapter, scsiAdapterType);
   ConnectDone(cmd, "cui::Host::CreateDeviceDisk", onDone);
   ConnectAbort(cmd, "cui::Host::CreateDeviceDisk", onAbort);
   // No free-space query comes first here, as the data lies on the host device; the command goes
   // out at once.
   if (tracker != NULL) {
      tracker->Track(cmd, Localize(kCreatingDisk));
   }
   cmd->Submit();
}


void
Host::GetDiskPartitions(const std::string &hostDevice, const PartitionsSlot &onDone,
                        const AbortSlot &onAbort)
{
   vmdbLayout::rpc::Cmd cmd = NewUtilCmd(kDiskArray, "getDiskPartitions");
   cmd.In("hostdev/") = hostDevice;
   // onAbort is wired twice: bound here for a reply that can't be read, and connected below for a
   // command that fails.
   cmd->done.connect(sigc::bind(sigc::mem_fun(*this, &Host::OnDiskPartitions), onDone, onAbort));
   ConnectAbort(cmd, "cui::Host::GetDiskPartitions", onAbort);
   cmd->Submit();
}


void
Host::OnDiskPartitions(vmdbLayout::rpc::Cmd cmd, const PartitionsSlot &onDone,
                       const AbortSlot &onAbort)
{
   // Lives outside the two steps because the read step fills it and the deliver step hands it on.
   // Its names, "Partition 1", "Partition 2" and so on, are made from the position and not read
   // from the reply.
   std::list<PartitionInfo> list;
   DeliverReply("cui::Host::GetDiskPartitions", onAbort, [&] {
      list = ReadPartitions(cmd, "partition/#/", [](int n) { return Format("Partition %d", n); });
   }, [&] { onDone(list); });
}


void
Host::GetDiskInfo(const std::string &file, const AbortSlot &onAbort, const DiskInfoSlot &onDone)
{
   // A NULL VM leaves vmPath/ unset in the command.
   GetDiskInfo(file, NULL, onAbort, onDone);
}


void
Host::GetDiskInfo(const std::string &file, VM *vm, const AbortSlot &onAbort,
                  const DiskInfoSlot &onDone)
{
   /* Failures of its own steps go to the handler as well. */
   try {
      vmdbLayout::rpc::Cmd cmd = NewUtilCmd(kDiskArray, "getDiskInfo");
      cmd.In("file/") = file;
      if (vm != NULL) {
         cmd.In("vmPath/") = vm->GetPath();
      }
      cmd->done.connect(
         sigc::bind(sigc::mem_fun(*this, &Host::OnGetDiskInfoDone), onDone, onAbort));
      ConnectAbort(cmd, "cui::Host::GetDiskInfo", onAbort);
      cmd->Submit();
   } catch (const vmdb::Error &e) {
      // Only vmdb::Error and types derived from it become an onAbort call; any other exception
      // leaves the method.
      RunGuarded("cui::Host::GetDiskInfo", [&] { onAbort(false, e); });
   }
}


void
Host::OnGetDiskInfoDone(vmdbLayout::rpc::Cmd cmd, const DiskInfoSlot &onDone,
                        const AbortSlot &onAbort)
{
   // One record for each kind of disk, with info pointing to the one the reply calls for. Both
   // must outlive the deliver step, which dereferences info. That is sound because the read step
   // either sets info or throws, and after a throw nothing is delivered.
   FileDiskInfo fileInfo;
   DeviceDiskInfo deviceInfo;
   DiskInfo *info = NULL;
   DeliverReply("cui::Host::GetDiskInfo", onAbort, [&] {
      std::string hostif = cmd.Out("hostif/");
      if (hostif == "file") {
         // The kind lets a receiver that is handed only the base record tell which of the two it
         // has.
         fileInfo.kind = DISK_FILE;
         fileInfo.flat = cmd.Out("hostif/file/flat/");
         fileInfo.mono = cmd.Out("hostif/file/mono/");
         fileInfo.freeSpace = cmd.Out("hostif/file/freeSpace/");
         fileInfo.spaceUsed = cmd.Out("hostif/file/spaceUsed/");
         info = &fileInfo;
      } else if (hostif == "device") {
         deviceInfo.kind = DISK_DEVICE;
         deviceInfo.hostDevice = cmd.Out("hostif/device/hostdev/").operator std::string();
         // Any text other than "partition" counts as whole disk access. The partitions read here
         // get empty names, unlike those of GetDiskPartitions.
         if (cmd.Out("hostif/device/accessType/") == "partition") {
            deviceInfo.accessType = ACCESS_PARTITIONS;
            deviceInfo.partitions = ReadPartitions(cmd, "hostif/device/accessType/partition/#/",
                                                   [](int) { return std::string(); });
         } else {
            deviceInfo.accessType = ACCESS_WHOLE_DISK;
         }
         info = &deviceInfo;
      } else {
         // Thrown inside the read step, so it reaches the caller through onAbort.
         throw Error(Format("Unknown disk interface '%s'", hostif.c_str()));
      }
      // The fields common to both kinds are filled once, through the base pointer.
      info->ctlrType = ControllerType(cmd.Out("ctlrType/"));
      int hwVersion = cmd.Out("hwVersion/");
      // Version 3 or lower is legacy even when the flag says no; from version 4 on the flag alone
      // decides.
      info->legacy = static_cast<bool>(cmd.Out("legacy/")) || hwVersion <= 3;
      info->capacity = cmd.Out("capacity/");
      info->toolsVersion = cmd.Out("toolsVersion/");
   }, [&] { onDone(*info); });
}


void
Host::GetRawSupport(const std::string &device, const FlagSlot &onDone, const AbortSlot &onAbort)
{
   vmdbLayout::rpc::Cmd cmd = NewUtilCmd(kCdromArray, "getRawSupport");
   cmd.In("device/") = device;
   cmd->done.connect(sigc::bind(sigc::mem_fun(*this, &Host::OnRawSupport), onDone, onAbort));
   ConnectAbort(cmd, "cui::Host::GetRawSupport", onAbort);
   cmd->Submit();
}


void
Host::OnRawSupport(vmdbLayout::rpc::Cmd cmd, const FlagSlot &onDone, const AbortSlot &onAbort)
{
   // The starting value never reaches the caller: onDone runs only after the read step has
   // replaced it.
   bool raw = false;
   DeliverReply("cui::Host::GetRawSupport", onAbort, [&] { raw = cmd.Out("rawSupport/"); },
                [&] { onDone(raw); });
}

} // namespace cui
