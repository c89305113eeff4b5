/* team.h --
 *    cui::Team: a team of virtual machines over its management-API
 *    handle: the locked team file, its members opened through the VM
 *    inventory, its LAN segments and the power actions its combined
 *    power state allows.
 */
#ifndef CUI_TEAM_H
#define CUI_TEAM_H

#include <memory>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "cui/AnvaraLinks.h"
#include "cui/cui.h"
#include "cui/teamNet.h"

namespace cui {

class DlgChoice;
class DlgFileBrowser;
class DlgMgr;
class Host;
class VM;

/* 0 unavailable, 1 available, 2 in progress, 3 complete. */
typedef int TeamActionState;

class Team : public virtual sigc::trackable {
public:
   /* Opens the team file at path, or with create makes a new team there
    * (an empty path: in memory until SaveAs). Throws anvara::Error. */
   Team(const std::string &path, DlgMgr *dlgMgr, bool create);
   /* Adopts one reference of an open team handle; members count as
    * loaded. Throws anvara::Error when the file cannot be locked. */
   Team(AnvaraHandle handle, const std::string &path, DlgMgr *dlgMgr);
   virtual ~Team();

   sigc::signal<void> changed;
   sigc::signal<void> second;
   sigc::signal<void> third;
   sigc::signal<void> actionStates;
   sigc::signal<void> stateEvent;
   sigc::signal<void> destroyed;

   void LoadVMs(const AbortSlot &onAbort, const sigc::slot<void> &onDone);
   void LoadVMsInternal(const AbortSlot &onAbort, const sigc::slot<void> &onDone);

   std::vector<VM *> GetVMs();
   int GetCurrentVMIndex();
   void SetCurrentVMIndex(int index);
   void SetCurrentVM(VM *vm);
   /* In VM::GetPowerState's coding. */
   int GetMembersPowerState();
   void GetVMStartOptions(VM *vm, int *group, int *completion, int *delay);
   /* A new reference; 0 when vm is no member. */
   AnvaraHandle FindMemberHandle(VM *vm);

   std::vector<vmdb::RefPtr<TeamNet>> GetNets();
   std::string NewNetName();
   bool IsNetNameUnique(const std::string &name);
   bool ValidateNet(const std::string &name, const std::string &bandwidth,
                    const std::string &packetLoss, std::string *message);

   std::string GetPath() const { return path_; }
   std::string GetFileName() const;
   std::string GetName();
   std::string GetTeamId();
   std::string GetNotes();
   void SaveAs(const std::string &path);
   AnvaraHandle GetHandle() const { return handle_; }
   Host *GetHost() const { return host_; }
   DlgMgr *GetDlgMgr() const { return dlgMgr_; }
   void SetDlgMgr(DlgMgr *dlgMgr) { dlgMgr_ = dlgMgr; }
   virtual bool IsValid() const { return handle_ != 0; }

   TeamActionState GetPowerOnState() const { return powerOnState_; }
   TeamActionState GetPowerOffState() const { return powerOffState_; }
   /* The suspend state: 2 and 3 make a power-on a resume. */
   TeamActionState GetPowerState() const { return suspendState_; }
   TeamActionState GetResetState() const { return resetState_; }
   bool IsIdle() const;
   bool IsEditable();
   bool CanRemoveVM(VM *vm);
   bool CanRemoveCurrentVM();
   void UpdatePowerStates();

   static void OnPropertiesEvent(AnvaraHandle handle, int32 event, AnvaraHandle data,
                                 void *team);
   static void OnStateEvent(AnvaraHandle handle, int32 event, AnvaraHandle data, void *team);

   /* Power operations: 0 power on, 1 power off, 2 suspend, 3 resume,
    * 4 reset; modes 0 hard, 1 soft, 2 as each member's configuration
    * says, 3 default. At most one of the handlers is called. */
   void PowerOp(int op, int mode, const AbortSlot &onAbort, const sigc::slot<void> &onDone);
   void PowerOff(int mode, bool confirm, const AbortSlot &onAbort,
                 const sigc::slot<void> &onDone);
   /* The API operation, without a question. */
   void DoPowerOp(int op, int mode, const AbortSlot &onAbort, const sigc::slot<void> &onDone);
   void OnPowerOpError(const anvara::Error &error, const AbortSlot &onAbort);
   /* Clears the members' start-up options from the last to the first,
    * then runs next. */
   void ClearStartupOptions(std::vector<VM *> vms, const AbortSlot &onAbort,
                            const sigc::slot<void> &next);
   bool HasMovieCapture();
   /* Each capturing member's name followed by "\n". */
   std::string GetMovieVMNames();
   /* Ends every member's recording; then runs cont, once. */
   void StopMovies(const sigc::slot<void> &cont);
   /* Runs cont when no member records any more. */
   void OnMovieStateChanged(const sigc::slot<void> &cont);
   /* Sends the team's LAN settings to the member vm. */
   void PowerOnVM(VM *vm, const AbortSlot &onAbort, const sigc::slot<void> &onDone);

   /* Deletes the team file after asking the user: the host's DeleteTeam
    * of this team's path, with no done or close handler. */
   void Delete(const AbortSlot &onAbort);

   /* Checks the team file's members and asks the user to repair each
    * problem; onDone once none is left. */
   void CheckForProblems(const AbortSlot &onAbort, const sigc::slot<void> &onDone);
   /* vmMissing: the member's VM is missing, else its configuration. */
   void AskMissingVM(const std::string &path, bool vmMissing, const AbortSlot &onAbort,
                     const sigc::slot<void> &onDone);
   int OnMissingVMResponse(DlgChoice *question, const std::string &path, bool vmMissing,
                           const AbortSlot &onAbort, const sigc::slot<void> &onDone);
   int OnBrowseResponse(DlgFileBrowser *browser, const std::string &path, bool vmMissing,
                        const AbortSlot &onAbort, const sigc::slot<void> &onDone);
   void OnRepairFailure(bool cancelled, const Error &error, const std::string &path,
                        bool vmMissing, const AbortSlot &onAbort,
                        const sigc::slot<void> &onDone);

private:
   Team(const Team &) = delete;
   Team &operator=(const Team &) = delete;

   struct MovieStop;

   void Lock();
   void AddHandlers();
   std::string GetStringProperty(int32 id);
   void AskPowerChange(const std::string &hintId, const std::string &text,
                       const sigc::slot<void> &onYes, const AbortSlot &onAbort);
   void RunOnce(std::shared_ptr<MovieStop> stop);
   void StartRepair(int32 kind, uint32 options, const std::string &file,
                    const std::string &path, bool vmMissing, const AbortSlot &onAbort,
                    const sigc::slot<void> &onDone);

   DlgMgr *dlgMgr_;
   std::string path_;
   Host *host_;
   bool membersLoaded_ = false;
   AnvaraHandle handle_ = 0;
   int currentVM_ = -1;
   TeamActionState powerOnState_ = 0;
   TeamActionState powerOffState_ = 0;
   TeamActionState suspendState_ = 0;
   TeamActionState resetState_ = 0;
};

/* The four action states a combined power state allows, in the order
 * power on, power off, suspend, reset. */
struct TeamActionStates {
   TeamActionState powerOn, powerOff, suspend, reset;
};
TeamActionStates GetTeamActionStates(uint32 powerBits);

/* "Resume this team" while the team is being suspended or is suspended,
 * else "Power on this team". */
std::string GetTeamPowerOnTooltip(Team *team);

} // namespace cui

#endif
