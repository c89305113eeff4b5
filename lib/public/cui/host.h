/* host.h --
 *    cui::Host: the model of one host as its host services publish it in
 *    the VM database, a subtree whose root path names the host (for the
 *    local host, the host-services base path below /host2/). Every
 *    getter reads its node anew at each call through the host's own
 *    context, whose current path is the root; nothing is cached, and a
 *    missing node or a value that does not convert throws vmdb::Error.
 *    The host notifies its listeners when its device list changes.
 *    Main thread only.
 */
#ifndef CUI_HOST_H
#define CUI_HOST_H

#include <list>
#include <map>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "cui/cui.h"
#include "cui/guestOSInfo.h"
#include "vmdbLayout/Context.h"

namespace vmdbLayout { namespace rpc { class Cmd; } }
namespace anvara { class Error; }

namespace cui {

class CmdProgressMgr;
class DlgMgr;
class DlgQuestion;
class Team;
class VM;

class Host : public sigc::trackable {
public:
   /* What GetOSType answers. */
   enum OSType { OS_LINUX = 0, OS_WINDOWS = 1, OS_OTHER = 2 };
   /* What GetProductType answers; an unknown text counts as the first. */
   enum ProductType {
      PRODUCT_BROVANE = 0,
      PRODUCT_QADMI_SERVER = 1,
      PRODUCT_ULVEST_SERVER = 2,
      PRODUCT_QELT = 3,
   };
   /* The bus of a host disk (GetDiskType). */
   enum DiskType { DISK_IDE = 0, DISK_SCSI = 1 };

   /* One entry of the host's device list. */
   struct Device {
      std::string name;
      std::string path;   /* the device file */
   };

   /* What StatFile delivers; the host services report the modification
    * time in all three times. */
   struct FileStat {
      int64 size = 0;
      int64 atime = 0;
      int64 mtime = 0;
      int64 ctime = 0;
      bool isFifo = false;
      bool isDir = false;
      bool isBlk = false;
      bool isChr = false;
      bool isReg = false;
      bool isLnk = false;
      bool isSock = false;
   };

   /* One partition of a host drive. */
   struct PartitionInfo {
      std::string name;   /* "Partition <n>" from a listing, else empty */
      bool accessible = false;
      int64 start = 0;    /* as the host services report it */
      int64 size = 0;     /* bytes */
      std::string type;
   };

   /* Codes of the disk commands. */
   enum DiskAdapter { ADAPTER_IDE = 0, ADAPTER_SCSI = 1 };
   enum ScsiAdapterType { SCSI_BUSLOGIC = 0, SCSI_LSILOGIC = 1 };
   enum DiskAccess { ACCESS_WHOLE_DISK = 0, ACCESS_PARTITIONS = 1 };
   enum DiskKind { DISK_FILE = 0, DISK_DEVICE = 1 };

   /* A disk's description; kind tells which record it is. */
   struct DiskInfo {
      int kind = DISK_FILE;
      int ctlrType = 2;      /* 0 "ide", 1 "scsi", 2 any other */
      bool legacy = false;
      int64 capacity = 0;    /* bytes */
      int toolsVersion = 0;
   };
   struct FileDiskInfo : DiskInfo {
      bool flat = false;
      bool mono = false;
      int64 freeSpace = 0;   /* bytes free where the disk lies */
      int64 spaceUsed = 0;
   };
   struct DeviceDiskInfo : DiskInfo {
      int accessType = ACCESS_WHOLE_DISK;
      std::string hostDevice;
      std::list<PartitionInfo> partitions;   /* names empty */
   };

   /* A model of the host at path (absolute, ending with "/") over a
    * clone of ctx (flags 15); throws vmdb::Error when the path cannot be
    * entered. */
   Host(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &path);
   /* Emits destroyed first, while the host still answers. */
   virtual ~Host();

   /* Emitted whenever the database reports a change below "dev/". */
   sigc::signal<void> devicesChanged;
   /* The configuration path of a virtual machine the host deleted. */
   sigc::signal<void, std::string> vmDeleted;
   /* The path of a team that was deleted. */
   sigc::signal<void, std::string> teamDeleted;
   /* Emitted once by the destructor, before anything is torn down. */
   sigc::signal<void> destroyed;

   std::string GetPath() const { return root_; }
   /* Whether the local host's record names this host. */
   bool IsLocalHost();

   /* Host information. */
   std::string GetHostName();
   std::string GetOSVersionString();
   int GetMemorySize();   /* MiB */
   OSType GetOSType();
   std::string GetProductName();
   /* The product name, a blank and the full or the dotted version. */
   std::string GetProductVersion(bool full);
   ProductType GetProductType();
   bool IsLegacyUI();
   /* "Legacy virtual machine" or "Current virtual machine". */
   std::string GetUIVersionLabel();
   std::string GetLibDir();
   bool IsAutoStartEnabled();
   std::string GetCurrentConnection();
   bool IsConsoleMode();

   /* Capabilities the host grants (its "remoteCaps/"). */
   bool CanEditSettings();
   bool CanNewVM();
   bool CanUnregisterVM();
   bool CanRegisterVM();
   bool CanDeleteVM();
   bool CanNewSN();
   bool CanSnapshot();
   bool CanRemoteCDROM();
   bool CanDefaultCDROMRaw();
   bool CanEditVMPrivateAccess();
   bool CanEditVMRunAsUser();
   bool CanEditVMStartupShutdown();
   bool CanPreBV4Disks();
   bool CanNetworkNames();

   /* Memory limits in MiB; a NULL output is skipped. The all-VM limit is
    * the user's size when the setting chooses one, else the configured
    * default. */
   void GetMemoryLimits(int *hostMem, int *allVMLimit, int *minVMMemPct,
                        int *hostLimit, int *perVMLimit);
   /* The first guest of the configuration limits with this key; the
    * maximum is the all-VM limit less 100, never below the minimum.
    * Throws cui::Error, outputs untouched, for an unknown key. */
   void GetGuestMemoryLimits(const std::string &guestOSKey, int *minMem,
                             int *maxMem, int *defaultMem);
   /* Asks the host services for the largest memory of one virtual
    * machine; returns at once and answers through onDone (MiB) or
    * onAbort, never both. */
   void GetVmMaxMemory(const sigc::slot<void, int> &onDone, const AbortSlot &onAbort);

   /* Device limits by device type number: for 5 (IDE) and 6 (SCSI) the
    * controllers and the devices on one controller. A type outside the
    * table is a fatal stop. */
   int GetMaxDevices(int deviceType);
   int GetMaxDevicesPerController(int deviceType);

   /* The host's devices of a type (0 to 16) in the order of the list;
    * for 14 (mouse) the four usual mouse files. */
   std::vector<Device> GetDevices(int deviceType);
   /* The list decides, then the Linux device name; IDE when neither. */
   DiskType GetDiskType(const std::string &devicePath);

   /* Paths of the host's file system. */
   std::string GetPathSeparator();   /* "\" on Windows, else "/" */
   /* The separator that follows a directory in the paths the VM writes
    * for this host (its movies, snapshot files): the same character. */
   std::string GetRootPath();
   std::string GetRootDirectory();   /* "C:\" on Windows, else "/" */
   bool IsAbsolutePath(const std::string &path);
   /* first and second with one separator between them. */
   virtual std::string JoinPath(const std::string &first, const std::string &second);
   /* Every part folded through JoinPath, starting from the empty text. */
   std::string JoinPaths(const std::list<std::string> &parts);
   /* The path up to and with its last separator; a path without one
    * whole. */
   std::string GetDirectory(const std::string &path);
   /* path against base (a folder when it ends with the separator, else
    * a file whose folder counts); an absolute path unchanged. */
   std::string ResolvePath(const std::string &base, const std::string &path);
   /* The inverse: an absolute path below base's folder loses that
    * prefix; any other path comes back unchanged. */
   std::string MakeRelativePath(const std::string &base, const std::string &path);
   /* The folder proposed for new virtual machines; the root directory
    * when none is set. */
   std::string GetDefaultVMPath();

   /* Host lookups. */
   /* 0 or less counts back from the newest version (8); below 7 gives 7;
    * there is no upper bound. */
   static int NormalizeHwVersion(int version);
   /* "cfgLimits/gosinfos/#<version>/", relative to the root. */
   static std::string GetGuestOSInfoPath(int hwVersion);
   /* The remote console helper in the folder of the VM program. */
   std::string GetRemoteMKSPath();
   /* The processor test of the API layer. */
   static bool Supports64BitGuests();
   /* More than one logical processor. */
   bool HasMultipleCPUs();
   /* The first element of basePath's "dev/#" through ctx whose class is
    * cls (and whose subclass below that class is subclass): true and its
    * path as ctx's iteration gives it (relative to ctx's current path) in
    * devicePath; false with devicePath untouched when none. */
   static bool FindDeviceByClass(const vmdb::RefPtr<vmdb::Context> &ctx,
                                 const std::string &basePath, const std::string &cls,
                                 std::string &devicePath);
   static bool FindDeviceBySubclass(const vmdb::RefPtr<vmdb::Context> &ctx,
                                    const std::string &basePath, const std::string &cls,
                                    const std::string &subclass, std::string &devicePath);

   /* The guest operating system tables of a hardware version (first
    * normalized), walked in the order of the child iteration; a lookup
    * by key or name first tries the guest where the last walk found it,
    * while its node still holds the text. Keys and names match byte for
    * byte. A lookup that finds nothing throws cui::Error; a failed read
    * throws vmdb::Error. */
   GuestOSInfo GetGuestOSInfo(const std::string &key, int hwVersion);
   GuestOSInfo GetGuestOSInfoByName(const std::string &name, int hwVersion);
   /* Every guest of every family; with onlySupported only the supported. */
   std::vector<GuestOSInfo> GetGuestOSList(bool onlySupported, int hwVersion);
   /* The guests of every family with that key; none for an unknown key. */
   std::vector<GuestOSInfo> GetFamilyGuestOSList(const std::string &familyKey,
                                                 bool onlySupported, int hwVersion);
   GuestOSFamilyInfo GetGuestOSFamily(const std::string &familyKey, int hwVersion);
   GuestOSFamilyInfo GetGuestOSFamilyByName(const std::string &name, int hwVersion);
   std::vector<GuestOSFamilyInfo> GetGuestOSFamilies(int hwVersion);
   /* The key of the default family. */
   std::string GetDefaultGuestOSFamily(int hwVersion);

   /*
    * Host utility commands: each sends one command to the host services
    * and returns at once; exactly one of the slots is called later on the
    * main loop. A result reader is bound to this host: once the host is
    * destroyed it is dropped, while the caller's error handler is still
    * called. A reader that cannot read its outputs calls the error handler
    * (cancelled false). Failures while the command is built or submitted
    * are thrown as vmdb::Error (GetDiskInfo passes them to its handler).
    * Mind the parameter orders: they differ between the operations.
    */
   typedef sigc::slot<void> DoneSlot;
   /* writable, existing path, remaining path. */
   typedef sigc::slot<void, bool, std::string, std::string> WritablePathSlot;
   typedef sigc::slot<void, std::list<std::string> > ListSlot;
   typedef sigc::slot<void, const vmdb::Error &> VmdbErrorSlot;
   typedef sigc::slot<void, FileStat> StatSlot;
   /* directory name, base name, suffix. */
   typedef sigc::slot<void, std::string, std::string, std::string> ParseSlot;
   /* free bytes, large files supported. */
   typedef sigc::slot<void, int64, bool> FreeSpaceSlot;
   typedef sigc::slot<void, bool> FlagSlot;
   typedef sigc::slot<void, std::string> NameSlot;
   /* none found, message. */
   typedef sigc::slot<void, bool, std::string> ExistingSlot;
   typedef sigc::slot<void, std::list<PartitionInfo> > PartitionsSlot;
   /* The record lives only for the call. */
   typedef sigc::slot<void, const DiskInfo &> DiskInfoSlot;

   void GetWritablePath(const std::string &path, const AbortSlot &onAbort,
                        const WritablePathSlot &onDone);
   /* The names (not paths) of the folder's entries matching the shell
    * pattern filter, without "." and ".."; the empty filter matches every
    * name. */
   void ListDirectory(const std::string &folder, const std::string &filter,
                      const ListSlot &onDone, const VmdbErrorSlot &onError);
   /* With every missing folder above it. */
   void MakeDirectory(const std::string &folder, const DoneSlot &onDone,
                      const AbortSlot &onAbort);
   void MoveFile(const std::string &src, const std::string &dst, const DoneSlot &onDone,
                 const AbortSlot &onAbort);
   void StatFile(const std::string &path, const StatSlot &onDone, const AbortSlot &onAbort);
   void ParseFileName(const std::string &fileName, const ParseSlot &onDone,
                      const AbortSlot &onAbort);
   void GetFreeSpace(const std::string &folder, const AbortSlot &onAbort,
                     const FreeSpaceSlot &onDone);
   /* Whether the VM of that configuration is private to one user. */
   void GetVmAccess(const std::string &cfgPath, const AbortSlot &onAbort,
                    const FlagSlot &onDone);
   void SetVmAccess(const std::string &cfgPath, bool isPrivate, const AbortSlot &onAbort,
                    const DoneSlot &onDone);
   /* baseName when the folder has no such entry, else format (one integer
    * conversion) filled with first, first + 1, ...: the first name the
    * folder lacks. Gives up, through onAbort, after one candidate more
    * than the folder has names, or at once for a first number outside
    * 0 to 2147483646. */
   void FindAvailableName(const std::string &folder, const std::string &baseName,
                          const std::string &format, const NameSlot &onDone,
                          const AbortSlot &onAbort, int first);
   /* false and "Existing .hvx files were found" (or .hvdk) when the folder
    * holds virtual machine files; true and "" otherwise, also when it
    * cannot be listed. */
   void CheckExistingFiles(const std::string &folder, const ExistingSlot &onDone);

   /* Disks. An adapter, SCSI adapter type or access outside its enum is
    * a fatal stop. A flat (preallocated) disk is created only when the
    * folder has room for size bytes, else onAbort gets InsufficientSpace;
    * only then does tracker (may be NULL) show its progress. */
   void CreateFileDisk(const std::string &file, int adapter, int scsiAdapterType, int64 size,
                       bool flat, bool mono, int hwVersion, const DoneSlot &onDone,
                       const AbortSlot &onAbort, CmdProgressMgr *tracker);
   /* A disk on the host drive hostDevice: the whole drive or the listed
    * partitions; tracker (may be NULL) shows its progress. */
   void CreateDeviceDisk(const std::string &file, int adapter, int scsiAdapterType,
                         const std::string &hostDevice, int access, int hwVersion,
                         const std::list<PartitionInfo> &partitions, const DoneSlot &onDone,
                         const AbortSlot &onAbort, CmdProgressMgr *tracker);
   void GetDiskPartitions(const std::string &hostDevice, const PartitionsSlot &onDone,
                          const AbortSlot &onAbort);
   void GetDiskInfo(const std::string &file, const AbortSlot &onAbort,
                    const DiskInfoSlot &onDone);
   /* With vm (may be NULL) a relative file is found through that
    * machine's folder and file search path. */
   void GetDiskInfo(const std::string &file, VM *vm, const AbortSlot &onAbort,
                    const DiskInfoSlot &onDone);
   /* Whether the host's CD-ROM drive at device supports raw access. */
   void GetRawSupport(const std::string &device, const FlagSlot &onDone,
                      const AbortSlot &onAbort);

   /*
    * Deleting for good, after the user confirms; neither question can be
    * suppressed. The machine or team must be open (in the VM inventory or
    * the team inventory): it is closed in this program first, through
    * onClose when given, else by giving it back to its inventory. Then
    * the host services delete the machine's files, or the team API the
    * team (alone, or with its members). Success: for a machine vmDeleted
    * and then onDone, for a team onDone and then teamDeleted. A refusal
    * or failure goes to onAbort; declining the VM question is cancelled,
    * cancelling the team question reports nothing.
    */
   typedef sigc::slot<void, VM *> CloseVMSlot;
   typedef sigc::slot<void, Team *> CloseTeamSlot;
   /* Returns at once; never throws. */
   void DeleteVM(const std::string &cfgPath, DlgMgr *dlgMgr, const AbortSlot &onAbort,
                 const DoneSlot &onDone, const CloseVMSlot &onClose);
   /* Returns after asking or refusing; errors of the team model while it
    * prepares the question are thrown. */
   void DeleteTeam(const std::string &teamPath, DlgMgr *dlgMgr, const AbortSlot &onAbort,
                   const DoneSlot &onDone, const CloseTeamSlot &onClose);

protected:
   /* The host's context: relative paths resolve below the root. */
   vmdb::RefPtr<vmdb::Context> ctx_;
   std::string root_;

private:
   Host(const Host &) = delete;
   Host &operator=(const Host &) = delete;

   void OnDevicesChanged();
   std::string BaseFolder(const std::string &base);

   /* The table's family array of a hardware version (normalized here). */
   std::string GuestFamilies(int hwVersion);
   void AppendGuests(const std::string &family, bool onlySupported,
                     std::vector<GuestOSInfo> &list);
   /* The first guest whose node matches text, into info. */
   bool FindGuest(const char *node, const std::string &text, int hwVersion, GuestOSInfo &info);
   /* Where FindGuest found each text of a table's node (the table's
    * family array and the node, joined) at its last walk: the family and
    * the guest. A place is taken only while its node still holds the
    * text; else the table is walked again. */
   struct GuestPlace {
      std::string family;
      std::string guest;
   };
   std::map<std::string, std::map<std::string, GuestPlace>> guestPlaces_;
   GuestOSFamilyInfo ReadFamily(const std::string &family);
   GuestOSFamilyInfo FindFamily(const char *node, const std::string &text, int hwVersion);

   /* A new command of op on the utility's array below the root. */
   vmdbLayout::rpc::Cmd NewUtilCmd(const char *array, const char *op);
   /* Result readers of the utility commands. */
   void OnWritablePath(vmdbLayout::rpc::Cmd cmd, const WritablePathSlot &onDone,
                       const AbortSlot &onAbort);
   void OnListDirectory(vmdbLayout::rpc::Cmd cmd, const ListSlot &onDone,
                        const VmdbErrorSlot &onError);
   void OnStatFile(vmdbLayout::rpc::Cmd cmd, const StatSlot &onDone, const AbortSlot &onAbort);
   void OnParseFileName(vmdbLayout::rpc::Cmd cmd, const ParseSlot &onDone,
                        const AbortSlot &onAbort);
   void OnFreeSpace(vmdbLayout::rpc::Cmd cmd, const FreeSpaceSlot &onDone,
                    const AbortSlot &onAbort);
   void OnVmAccess(vmdbLayout::rpc::Cmd cmd, const FlagSlot &onDone, const AbortSlot &onAbort);
   void OnFindAvailableList(std::list<std::string> names, std::string baseName,
                            std::string format, int first, const NameSlot &onDone,
                            const AbortSlot &onAbort);
   void OnCheckExistingList(std::list<std::string> names, const ExistingSlot &onDone);
   void OnFreeSpaceForDisk(int64 freeBytes, bool largeFiles, int64 size,
                           vmdbLayout::rpc::Cmd cmd, CmdProgressMgr *tracker,
                           const AbortSlot &onAbort);
   void OnDiskPartitions(vmdbLayout::rpc::Cmd cmd, const PartitionsSlot &onDone,
                         const AbortSlot &onAbort);
   void OnGetDiskInfoDone(vmdbLayout::rpc::Cmd cmd, const DiskInfoSlot &onDone,
                          const AbortSlot &onAbort);
   void OnRawSupport(vmdbLayout::rpc::Cmd cmd, const FlagSlot &onDone,
                     const AbortSlot &onAbort);
   /* The inputs both disk creations share after their own. */
   void WriteAdapter(vmdbLayout::rpc::Cmd &cmd, int adapter, int scsiAdapterType);

   /* One team deletion, from its start to the team API's answer. */
   struct TeamDeletion;
   void OnDeleteVMConfirmed(const std::string &cfgPath, const AbortSlot &onAbort,
                            const DoneSlot &onDone, const CloseVMSlot &onClose);
   /* The machine's object is gone. */
   void SendDeleteVMCommand(const std::string &cfgPath, const AbortSlot &onAbort,
                            const DoneSlot &onDone);
   /* 0 keeps the question open, 2 closes it. */
   int OnDeleteTeamAnswer(DlgQuestion *question, const std::string &teamPath,
                          const AbortSlot &onAbort, const DoneSlot &onDone,
                          const CloseTeamSlot &onClose);
   void StartTeamDeletion(const std::string &teamPath, bool deleteMembers,
                          const AbortSlot &onAbort, const DoneSlot &onDone,
                          const CloseTeamSlot &onClose);
   void OnTeamMemberClosed(TeamDeletion *deletion);
   void OnTeamDeletionDone(TeamDeletion *deletion);
   void OnTeamDeletionFailed(const anvara::Error &error, TeamDeletion *deletion,
                             const AbortSlot &onAbort);
};

} // namespace cui

#endif
