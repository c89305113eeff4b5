/* vm.h --
 *    cui::VM: the model of one open virtual machine over its subtree of
 *    the VM database (an element of /vm/). It caches what the user
 *    interface asks for often, turns database changes into argument-less
 *    signals, and turns user actions into commands, state requests and
 *    jobs on the subtree. It deletes itself when its configuration
 *    version node or its host's node goes, or when its host is
 *    destroyed; closing is emitted first. Main thread only.
 */
#ifndef CUI_VM_H
#define CUI_VM_H

#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sigc++/sigc++.h>

#include "cui/AnvaraLinks.h"
#include "cui/CmdProgressMgr.h"
#include "cui/Confirm.h"
#include "cui/Dlg.h"
#include "cui/MsgMgr.h"
#include "cui/cui.h"
#include "vmdbLayout/Context.h"
#include "vmdbLayout/rpc.h"

namespace cui {

class Host;
class Movie;
class SnapshotTree;
struct GuestOSInfo;
namespace vmdevice { class RemovableDevice; }

/* One USB device offered to the VM; port 0 means disconnected. */
struct USBDeviceInfo {
   std::string path;   /* absolute, ending in "/" */
   std::string name;
   unsigned int port;
};

class VM : public virtual sigc::trackable {
public:
   typedef sigc::slot<void> DoneSlot;
   /* (user name, address) */
   typedef std::pair<std::string, std::string> User;
   typedef sigc::slot<void, const std::list<vmdevice::RemovableDevice *> &> RemoteDevicesSlot;
   typedef sigc::slot<void, const std::string &> ScreenshotSlot;

   /* Power states (GetPowerState). */
   enum { POWERED_ON = 0, POWERED_OFF = 1, SUSPENDED = 2 };
   /* Power operations (PowerOp). */
   enum { OP_POWER_ON = 0, OP_POWER_OFF = 1, OP_SUSPEND = 2, OP_RESUME = 3, OP_RESET = 4 };
   /* Power action states (GetPowerOnState and its two siblings). */
   enum { ACTION_UNAVAILABLE = 0, ACTION_AVAILABLE = 1, ACTION_PENDING = 2, ACTION_CURRENT = 3 };
   /* Busy reasons, the bits of IsBusy's mask. */
   enum { BUSY_STATUS = 1, BUSY_HOST = 2, BUSY_POWER = 4, BUSY_LOCAL = 8 };

   /* A model of the VM at vmPath (absolute, ending with "/") over a clone
    * of ctx. Throws vmdb::Error when cfgPath/ cannot be read, or when
    * vmx/cfgVersion/ or the host's node holds no value; nothing stays
    * registered then. dlgMgr and host are not owned. */
   VM(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &vmPath, DlgMgr *dlgMgr,
      Host *host);
   /* Emits closing first. */
   virtual ~VM();

   /* The context holds a database handle and the configuration path is
    * known. */
   virtual bool IsValid();
   /* Asks whether to enter full screen and how to leave it. */
   virtual void ConfirmFullScreen();

   /* The change signals, in this order (listeners ask the accessors). */
   sigc::signal<void> nameChanged;
   sigc::signal<void> spareSignal;   /* never emitted */
   sigc::signal<void> annotationChanged;
   sigc::signal<void> cfgVersionChanged;
   sigc::signal<void> cfgVersionUpdated;
   sigc::signal<void> powerTypeChanged;
   sigc::signal<void> powerStateChanged;
   sigc::signal<void> stoppedWithCause;
   sigc::signal<void> guestOSChanged;
   sigc::signal<void> teamMembershipChanged;
   sigc::signal<void> connectedUsersChanged;
   sigc::signal<void> usbDevicesChanged;
   sigc::signal<void> actionsChanged;
   sigc::signal<void> canOpenUrlChanged;
   sigc::signal<void> canFitGuestChanged;
   sigc::signal<void> runningChanged;
   sigc::signal<void> busyStarted;
   sigc::signal<void> closing;
   sigc::signal<void> devicesChanged;
   sigc::signal<void> remoteDevicesChanged;
   /* A power request was made or ended (vmx/execState/new/); the power
    * action states follow it first. */
   sigc::signal<void> powerRequestChanged;

   /* A request to the VM process has been out for longer than the
    * answer bound (Vmdb_AnswerBoundMs) without its answer: the process
    * is not responding, until that request is answered. */
   sigc::signal<void> respondingChanged;
   bool IsNotResponding() const { return !lateAnswers_.empty(); }
   /* The answer wait of one request to the VM process (what names it in
    * the log): EndAnswerWait with the id once it is answered, whichever
    * way; unanswered for the bound, it makes the VM not responding. */
   unsigned BeginAnswerWait(const std::string &what);
   void EndAnswerWait(unsigned id);
   /* Ends the wait when the call completes, whichever way. */
   template <class Call>
   void BoundCall(Call &call, const std::string &what) {
      unsigned id = BeginAnswerWait(what);
      call->completed.connect(
         sigc::hide(sigc::bind(sigc::mem_fun(*this, &VM::EndAnswerWait), id)));
   }
   /* The link to the VM process broke while it ran (it ended or was
    * ended without being asked). */
   bool HasLostProcess();

   /* The object itself. */
   void StartMonitoring();
   void SetDlgMgr(DlgMgr *dlgMgr);
   /* +1 while a dialog opens, -1 when it closes: the console's release
    * event is true exactly while the count is not 0. */
   void HoldMKSRelease(int delta);

   std::string GetPath() const { return path_; }
   std::string GetCfgPath() const { return cfgPath_; }
   std::string GetCfgBaseName() const;
   Host *GetHost() const { return host_; }
   SnapshotTree *GetSnapshotTree() const { return snapshotTree_; }
   DlgMgr *GetDlgMgr() const { return dlgMgr_; }
   CmdProgressMgr *GetCmdProgressMgr() { return &cmdProgressMgr_; }
   Movie *GetMovie() const { return movie_; }
   bool CanOpenUrl() const { return canOpenUrl_; }
   bool CanFitGuestToWindow() const { return canFitGuest_; }
   bool IsMKSReady() const { return mksReady_; }
   bool CanReset() const { return canReset_; }
   bool CanCaptureMovie() const { return movieFlag_; }
   bool IsMKSPresent() const { return mksFlag_; }
   bool IsPoweredOnSteady() const { return poweredOnA_; }
   bool IsPoweredOnReady() const { return poweredOnB_; }
   int GetPowerOnState() const { return powerOnState_; }
   int GetPowerOffState() const { return powerOffState_; }
   int GetSuspendState() const { return suspendState_; }
   bool IsRunning() const { return running_; }
   int GetUseCount() const { return useCount_; }
   void IncUseCount() { useCount_++; }
   void DecUseCount() { useCount_--; }
   void BeginLocalBusy() { localBusy_++; }
   void EndLocalBusy() { localBusy_--; }
   int GetOptionValue() const { return optionValue_; }
   void SetOptionValue(int value) { optionValue_ = value; }
   bool GetOptionFlag() const { return optionFlag_; }
   void SetOptionFlag(bool flag) { optionFlag_ = flag; }

   /* Derived tests, read at each call. */
   bool CanEnterFullScreen();
   bool CanStartMovie();
   bool CanStopMovie();
   bool IsPoweredOnAndIdle();
   bool CanChangeConfig();
   bool IsIdle();
   bool CanDelete();

   /* Busy state: true when a reason of the mask holds. */
   bool IsBusy(unsigned mask);

   /* Power. */
   void PowerOp(int op, int softMode, const AbortSlot &onAbort, const DoneSlot &onDone);
   int GetPowerState();
   bool IsSoftPowerOp(int op);
   std::list<User> GetConnectedUsers();
   void ClearStartupOptions(const AbortSlot &onAbort, const DoneSlot &onDone);
   /* The question PowerOp asks first for OP_POWER_OFF or OP_RESET, and
    * its hint id ("" when it cannot be switched off). */
   struct PowerQuestion {
      std::string hintId;
      std::string text;
   };
   PowerQuestion GetPowerQuestion(int op);

   /* Configuration state. */
   std::string GetName();
   std::string GetAnnotation();
   std::string GetRedoLogDir();
   std::string GetLogFileName();
   std::string GetCfgStatus();
   bool IsTemplate();
   bool IsReadOnlyCfg();
   bool IsUndoPointDisabled();
   bool GetRunWithDebugInfo();
   bool GetDisableAcceleration();
   bool GetLogVmSample();
   bool IsGuiRestricted();
   bool GetPowerOnAtStartup();
   bool GetFullScreenAtPowerOn();
   bool GetExitAtPowerOff();
   bool GetLegacyRepeatableResume();
   bool IsInVMTeam();
   int GetMemTrimRate();
   int GetHwVersion();
   /* -1 until a version was seen. */
   int GetCfgVersion() const { return cfgVersion_; }
   bool IsLegacyCfgVersion() const { return cfgVersion_ < 8; }
   int GetUndoPointAction();
   int GetAutoStartStop(int which);
   std::string GetGuestOS();
   GuestOSInfo GetGuestOSRecord();
   std::string GetGuestOSName();
   std::string GetExtendedConfigPath();
   bool IsClone();
   bool HasSnapshotClones();
   void SetName(const std::string &name, const AbortSlot &onAbort, const DoneSlot &onDone);
   void SetAnnotation(const std::string &annotation, const AbortSlot &onAbort,
                      const DoneSlot &onDone);
   void SetGuestOS(const std::string &key, const AbortSlot &onAbort, const DoneSlot &onDone);
   void SetGuestOS(const GuestOSInfo &record, const AbortSlot &onAbort, const DoneSlot &onDone);
   void ClearInVMTeam(const AbortSlot &onAbort, const DoneSlot &onDone);

   /* Devices. */
   std::list<std::string> ListDevices(int deviceType);
   /* One read of the configuration's present devices, in element order,
    * for a caller that lists several types at once: each element with
    * its class and, for IDE and SCSI devices, the texts of its subclass
    * and its controller number (ctlrIx/). */
   struct DeviceNode {
      std::string elem;
      std::string cls;
      std::string subclass;
      std::string ctlrIx;
   };
   typedef std::vector<DeviceNode> DeviceTable;
   DeviceTable ReadDevices();
   /* ListDevices(deviceType) as of the read of table. */
   static std::list<std::string> ListDevices(int deviceType, const DeviceTable &table);
   /* The same, as the table's nodes. */
   static std::vector<const DeviceNode *> FindDevices(int deviceType, const DeviceTable &table);
   bool HasRawDisk();
   bool HasIndependentDisk();
   bool HasSuspendedDisk();
   std::vector<USBDeviceInfo> GetUSBDevices(unsigned int &connected);
   void ToggleUSBDevice(const std::string &devicePath);
   /* The same, under the name the program's USB menu binds. */
   void SetUSBDeviceConnected(const std::string &devicePath);
   void DetachForeignPvnNics(std::vector<std::string> &allowedPvnIds, const AbortSlot &onAbort,
                             const DoneSlot &onDone);
   std::string FindRemoteDevicePath(const std::string &key);
   void GetRemoteDevices(const RemoteDevicesSlot &consumer);

   /* Guest interaction. */
   void ToggleToolsInstall();
   void UpgradeHardware(const AbortSlot &onAbort, const DoneSlot &onDone);
   bool CanUpgradeHardware();
   void OpenUrlInGuest(const std::string &url, const AbortSlot &onAbort, const DoneSlot &onDone);
   void FitGuestToWindow(int width, int height, const AbortSlot &onAbort,
                         const DoneSlot &onDone);
   void SendCtrlAltDel();
   void Delete(const AbortSlot &onAbort);

   /* Missing files. */
   void CheckMissingFiles(const std::string &reason, bool disksRW, const AbortSlot &onAbort,
                          const DoneSlot &onDone);

   /* Problem check and repair. */
   void CheckForProblems(const AbortSlot &onAbort, const DoneSlot &onDone);

   /* Screenshots and movies. */
   void GetScreenshot(const AbortSlot &onAbort, const ScreenshotSlot &onScreenshot);
   void NewMovie(const std::string &fileName, int quality, bool encodeEmptyFrames);
   void SetMovie(Movie *movie);
   std::string GetMovieDir() const { return movieDir_; }
   void SetMovieDir(const std::string &dir) { movieDir_ = dir; }
   /* The first free movie name; "" when none is free. */
   std::string GetNewMovieName();

   /* Snapshot and clone capabilities, clones. */
   static std::string GetErrorText(int code);
   std::vector<std::string> GetCloneOf();
   bool CanTakeSnapshot(int *code);
   bool CanClone(int snapshotUID, int kind, int *code);
   void Clone(int snapshotUID, int kind, const std::string &displayName,
              const std::string &cfgFilename, const AbortSlot &onAbort, const DoneSlot &onDone,
              const DoneSlot &onSnapshotTaken);

protected:
   /* Watch handlers and the steps of the operations. */
   void OnHostDestroyed();
   void DestroyIfRemoved();
   void OnCfgVersionChanged();
   void OnExecStateChanged();
   void OnOpenUrlCapChanged();
   void OnResolutionSetCapChanged();
   void OnMKSPresentChanged();
   void UpdatePowerActions();
   void OnPowerRequestChanged();
   void OnStatusChanged();
   int OnBusyDlgResponse();
   void OnBusyCancelError(const vmdb::Error &error);
   void OnBusyDlgDestroyed();

   void ConfirmPowerOff(int softMode, const AbortSlot &onAbort, const DoneSlot &onDone);
   void ConfirmConnectedUsers(int op, int softMode, const AbortSlot &onAbort,
                              const DoneSlot &onDone);
   void DoPowerOp(int op, int softMode, bool checkMissingFiles, const AbortSlot &onAbort,
                  const DoneSlot &onDone);
   void AskConfirm(Confirm *confirm);
   void EndMovieThen(const DoneSlot &next);

   void OnToggleUSBDeviceError(bool cancelled, const Error &error);

   void OnToggleToolsInstallError(bool cancelled, const Error &error);
   void OnFullScreenConfirmed();
   void RequestFullScreen();
   void OnFullScreenError(bool cancelled, const Error &error);
   void OnUpgradeError(bool cancelled, const Error &error);

   void OnMissingFilesChecked(vmdbLayout::rpc::Cmd cmd, const std::string &reason,
                              bool disksRW, const AbortSlot &onAbort, const DoneSlot &onDone);
   void BrowseForMissingFile(const std::string &filename, const std::string &fileType,
                             const std::string &reason, bool disksRW, const AbortSlot &onAbort,
                             const DoneSlot &onDone);
   int OnMissingFileBrowsed(DlgFileBrowser *browser, const std::string &filename,
                            const std::string &fileType, const std::string &reason,
                            bool disksRW, const AbortSlot &onAbort, const DoneSlot &onDone);

   void AskMissingTeam(const std::string &teamPath, const AbortSlot &onAbort,
                       const DoneSlot &onDone);
   int OnMissingTeamAnswer(DlgQuestion *question, const std::string &teamPath,
                           const AbortSlot &onAbort, const DoneSlot &onDone);
   int OnTeamBrowsed(DlgFileBrowser *browser, const std::string &teamPath,
                     const AbortSlot &onAbort, const DoneSlot &onDone);
   void OnRepairFailure(bool cancelled, const Error &error, const std::string &teamPath,
                        const AbortSlot &onAbort, const DoneSlot &onDone);
   void OnHvxfFixFailure(bool cancelled, const Error &error, const AbortSlot &onAbort);

   void OnMovieStopped();
   void OnScreenshotDone(vmdbLayout::rpc::Cmd cmd, const ScreenshotSlot &onScreenshot);

   void DoClone(int snapshotUID, int kind, const std::string &displayName,
                const std::string &cfgFilename, const AbortSlot &onAbort, const DoneSlot &onDone,
                const DoneSlot &onSnapshotTaken);
   void OnCloneSnapshotTaken(int newSnapshotUID, int kind, const std::string &displayName,
                             const std::string &cfgFilename, const AbortSlot &onAbort,
                             const DoneSlot &onDone, const DoneSlot &onSnapshotTaken);
   void OnCloneError(bool cancelled, const Error &error, const AbortSlot &onAbort,
                     int snapshotUID);

private:
   VM(const VM &) = delete;
   VM &operator=(const VM &) = delete;

   /* A confirmation being asked; its destroyed signal clears the
    * pointer through this holder, not through the VM. */
   struct ConfirmHolder : public sigc::trackable {
      Confirm *confirm = NULL;
      sigc::connection destroyedCnx;
      void Set(Confirm *c);
      void Clear();
      ~ConfirmHolder() { destroyedCnx.disconnect(); }
   };

   struct AnswerWait;
   static int OnAnswerLate(void *data);
   /* A console value written for the VM process to take; its commit's
    * answer ends the wait of what. */
   void SetOnProcess(const char *path, bool value, const std::string &what);
   static void OnProcessCommitted(void *data, VmdbCbFunction fn, uint32 token, int32 status);

   /* The row handlers that only emit a signal. */
   void Emit(sigc::signal<void> *signal);
   /* Registers a watch whose handler the guard runs. */
   /* The handler's functor goes into the registration's one slot. */
   template <class F>
   void WatchFunctor(const std::string &path, bool subtree, const F &handler, const char *where);
   void Watch(const std::string &path, bool subtree, const sigc::slot<void> &handler,
              const char *where);
   void RegisterWatches();

   std::string path_;
   DlgMgr *dlgMgr_;
   Host *host_;
   SnapshotTree *snapshotTree_;
   DlgProgress *busyDlg_;
   int useCount_;
   anvara::Handle anvaraHandle_;
   vmdb::RefPtr<vmdb::Context> ctx_;
   std::string cfgPath_;
   int mksHoldCount_;
   bool canOpenUrl_;
   bool canFitGuest_;
   bool mksReady_;
   bool canReset_;
   bool movieFlag_;
   bool fullScreenFlag_;
   bool mksFlag_;
   bool poweredOnA_;
   bool poweredOnB_;
   int powerOnState_;
   int powerOffState_;
   int suspendState_;
   MsgMgr msgMgr_;
   MsgMgr mksMsgMgr_;
   vmdb::RefPtr<vmdb::Context> statusCtx_;
   Movie *movie_;
   std::string movieDir_;
   int optionValue_;
   bool optionFlag_;
   CmdProgressMgr cmdProgressMgr_;
   bool running_;
   int cfgVersion_;
   int localBusy_;
   /* While the first runs of a build go, the power state they read
    * (-1 until read); -2 otherwise. */
   int firstRunsPowerState_ = -2;
   ConfirmHolder currentConfirm_;
   std::string guestOSKey_;
   ConfirmHolder fullScreenConfirm_;
   unsigned lastAnswerWait_ = 0;
   std::map<unsigned, unsigned> answerWaits_;   /* id -> timer source (0: fired) */
   std::set<unsigned> lateAnswers_;
   VmdbCtx *commitCtx_ = NULL;                  /* SetOnProcess's, with its completions */
   uint32 lastCommitToken_ = 0;
   std::map<uint32, unsigned> commitWaits_;     /* token -> answer wait */
   std::map<std::string, bool> lastWritten_;    /* SetOnProcess's paths */
   std::set<std::string> registered_;           /* their completion watches */
};

} // namespace cui

#endif
