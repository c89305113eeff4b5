/* vmRepair.cpp --
 *    The VM's problem check: whether the management metadata of the VM
 *    (its configuration path, the team it belongs to) went stale, and its
 *    repair, by itself where the fix is clear and with the user's help
 *    where it is not. Every successful repair checks again. Also the
 *    path of the VM's parent team, read through the API.
 */
#include "cui/vm.h"

#include <stdlib.h>

#include "anvara.h"
#include "anvaraCallback.h"
#include "anvaraTeam.h"
#include "anvaraVM.h"
#include "anvaraxx/Callback.h"
#include "anvaraxx/Host.h"
#include "cui/FileFilter.h"
#include "cui/Guarded.h"
#include "log.h"
#include "vmPrivate.h"

namespace cui {

namespace {

/* Open options: file only, bound to the given database path, finished
 * when the call returns. */
const uint32 kOpenOptions = ANVARA_VMOPEN_FILE_ONLY | ANVARA_VMOPEN_FINISH_AT_ONCE;

/* Owns a string the API returned. */
struct ApiText {
   char *text = nullptr;
   ~ApiText() { free(text); }
   std::string Get() const { return text != nullptr ? text : ""; }
};


/* What an open of the VM in the API is given. */
struct OpenArgs {
   std::string objectPath;
   std::string cfgPath;
   std::string dbPath;
   explicit OpenArgs(VM *vm)
      : objectPath(vm->GetExtendedConfigPath()), cfgPath(vm->GetCfgPath()),
        dbPath(vm->GetPath()) {}
};


/*
 * Opens the VM in the API on the process-wide host, its end reported
 * through the Callback handle cb. *handle gets the VM handle the open
 * produced (a reference the caller owns, 0 when none). Returns the API
 * code of the first failing step; ANVARA_ERROR_BAD_VM_INDEX when the
 * open has not finished yet (it records a new object file in the
 * configuration first).
 */
AnvaraError
OpenInApi(const OpenArgs &args, AnvaraHandle cb, AnvaraHandle *handle)
{
   *handle = 0;
   /* Without an extended configuration the API picks the file beside
    * the configuration. */
   AnvaraVM_Open(anvara::GetHostHandle(),
                 args.objectPath.empty() ? nullptr : args.objectPath.c_str(),
                 args.cfgPath.c_str(), kOpenOptions, args.dbPath.c_str(), cb);
   int32 result = 0;
   AnvaraHandle produced = 0;
   AnvaraError err = AnvaraHandle_GetProperties(cb, ANVARA_PROP_RESULT_ERROR, &result,
                                                ANVARA_PROP_VM_HANDLE, &produced, 0);
   if (err == 0) {
      err = static_cast<AnvaraError>(result);
   }
   if (err != 0) {
      /* A handle of a failed open is of no use. */
      AnvaraHandle_Release(produced);
      return err;
   }
   *handle = produced;
   return 0;
}


void
Fail(const AbortSlot &onAbort, AnvaraError code)
{
   CallIfSet(onAbort, code == ANVARA_ERROR_CANCELLED, anvara::Error(code));
}


/*
 * Starts repair kind of handle (arg: none when empty). next runs on
 * success, onFail hears the failure; a wrapper that cannot be made is
 * such a failure, not an exception out of a signal handler.
 */
void
StartRepair(AnvaraHandle handle, int32 kind, const std::string &arg,
            const sigc::slot<void> &next, const AbortSlot &onFail)
{
   anvara::Callback *cb = nullptr;
   try {
      cb = new anvara::Callback();
   } catch (const anvara::Error &e) {
      CallIfSet(onFail, e.GetCode() == ANVARA_ERROR_CANCELLED, e);
      return;
   }
   cb->error.connect(AdaptAnvaraError(onFail));
   cb->done.connect(sigc::hide(next));
   Anvara_Repair(handle, kind, 0, arg.empty() ? nullptr : arg.c_str(), cb->GetHandle());
}

} // namespace


void
VM::CheckForProblems(const AbortSlot &onAbort, const DoneSlot &onDone)
{
   RunGuarded("cui::VM::CheckForProblems", [&] {
      const DoneSlot next = sigc::bind(sigc::mem_fun(*this, &VM::CheckForProblems), onAbort,
                                       onDone);
      if (anvaraHandle_.Get() == 0) {
         const OpenArgs args(this);
         anvara::Callback *wrapper = nullptr;
         try {
            wrapper = new anvara::Callback();
         } catch (const anvara::Error &e) {
            Fail(onAbort, e.GetCode());
            return;
         }
         /* The wrapper goes once the open is reported. */
         const AnvaraHandle cb = wrapper->GetHandle();
         AnvaraHandle_AddRef(cb);
         AnvaraHandle handle = 0;
         AnvaraError err = OpenInApi(args, cb, &handle);
         AnvaraHandle_Release(cb);
         if (err == ANVARA_ERROR_BAD_VM_INDEX) {
            /* A new object file is recorded in the configuration first:
             * the check starts again when the open is done, and finds
             * the VM open. */
            wrapper->done.connect(sigc::hide(next));
            wrapper->error.connect(AdaptAnvaraError(onAbort));
            return;
         }
         /* Kept for later checks even when the attach fails. */
         anvaraHandle_.Adopt(handle);
         if (err == 0) {
            err = AnvaraVM_AttachToVmdb(handle, path_.c_str());
         }
         if (err != 0) {
            Fail(onAbort, err);
            return;
         }
      }
      ApiText text;
      int32 index = -1;
      const int32 result = Anvara_CheckRepair(anvaraHandle_.Get(), TRUE, 0, &text.text, &index);
      const AbortSlot onFixFailure = sigc::bind(sigc::mem_fun(*this, &VM::OnHvxfFixFailure),
                                                onAbort);
      switch (result) {
      case ANVARA_PROBLEM_NONE:
         CallIfSet(onDone);
         break;
      case ANVARA_PROBLEM_TEAM_LINK:
         /* A member that names no team is asked about with an empty name. */
         AskMissingTeam(text.Get(), onAbort, onDone);
         break;
      case ANVARA_PROBLEM_CONFIG_MISSING:
         StartRepair(anvaraHandle_.Get(), ANVARA_REPAIR_CONFIG_PATH, GetCfgPath(), next,
                     onFixFailure);
         break;
      case ANVARA_PROBLEM_NOT_LISTED:
         StartRepair(anvaraHandle_.Get(), ANVARA_REPAIR_LEAVE_TEAM, "", next, onFixFailure);
         break;
      default:
         /* Nothing here repairs it (unreadable team records): the check
          * ends rather than waiting for ever. */
         Warning("cui::VM::CheckForProblems: Unhandled repair issue: %d\n", result);
         Fail(onAbort, static_cast<AnvaraError>(result));
         break;
      }
   }, onAbort);
}


void
VM::AskMissingTeam(const std::string &teamPath, const AbortSlot &onAbort,
                   const DoneSlot &onDone)
{
   RunGuarded("cui::VM::AskMissingTeam", [&] {
      const std::vector<std::string> choices = {
         Localize("@&!*@*@(button.browse)Browse..."),
         Localize("@&!*@*@(button.reset)Reset"),
         "Cancel",
      };
      DlgQuestion *question = dlgMgr_->CreateQuestionDlg(
         Format(Localize("@&!*@*@(msg.cui.vm.checkForProblems.missingTeam)The virtual machine "
                         "\"%s\" claims to be a member of the team \"%s\", but the team cannot "
                         "be found or opened. To open this virtual machine you must either "
                         "locate the team or reset the virtual machine to no longer consider "
                         "itself a member of the team.").c_str(),
                GetName().c_str(), teamPath.c_str()),
         choices, 2, 0, "");
      question->response.connect(sigc::bind(sigc::mem_fun(*this, &VM::OnMissingTeamAnswer),
                                            question, teamPath, onAbort, onDone));
   }, onAbort);
}


int
VM::OnMissingTeamAnswer(DlgQuestion *question, const std::string &teamPath,
                        const AbortSlot &onAbort, const DoneSlot &onDone)
{
   switch (question->GetChoice()) {
   case 0: {
      std::string folder, file;
      SplitPath(teamPath, &folder, &file);
      if (teamPath.empty()) {
         /* No team named: look beside the VM. */
         folder = GetDirName(cfgPath_);
      }
      DlgFileBrowser *browser = dlgMgr_->CreateFileBrowserDlg(
         Localize("@&!*@*@(msg.team.browseForTeam.title)Browse for missing team"), folder, file,
         {filter::Teams}, 0);
      browser->response.connect(sigc::bind(sigc::mem_fun(*this, &VM::OnTeamBrowsed), browser,
                                           teamPath, onAbort, onDone));
      break;
   }
   case 1:
      StartRepair(anvaraHandle_.Get(), ANVARA_REPAIR_LEAVE_TEAM, "",
                  sigc::bind(sigc::mem_fun(*this, &VM::CheckForProblems), onAbort, onDone),
                  sigc::bind(sigc::mem_fun(*this, &VM::OnRepairFailure), teamPath, onAbort,
                             onDone));
      break;
   case 2:
      Fail(onAbort, ANVARA_ERROR_CANCELLED);
      break;
   default:
      CUI_NOT_IMPLEMENTED(kVmSource);
   }
   return 2;
}


int
VM::OnTeamBrowsed(DlgFileBrowser *browser, const std::string &teamPath,
                  const AbortSlot &onAbort, const DoneSlot &onDone)
{
   if (browser->IsCancelled()) {
      AskMissingTeam(teamPath, onAbort, onDone);
      return 2;
   }
   /* The failure step keeps the path the API reported. */
   StartRepair(anvaraHandle_.Get(), ANVARA_REPAIR_TEAM_PATH, browser->GetFileName(),
               sigc::bind(sigc::mem_fun(*this, &VM::CheckForProblems), onAbort, onDone),
               sigc::bind(sigc::mem_fun(*this, &VM::OnRepairFailure), teamPath, onAbort,
                          onDone));
   return 2;
}


void
VM::OnRepairFailure(bool cancelled, const Error &error, const std::string &teamPath,
                    const AbortSlot &onAbort, const DoneSlot &onDone)
{
   AskMissingTeam(teamPath, onAbort, onDone);
   std::string reason = error.what();
   const anvara::Error *api = dynamic_cast<const anvara::Error *>(&error);
   if (api != nullptr && api->GetCode() == ANVARA_NEED_DIFFERENT_REPAIR) {
      reason = Localize("@&!*@*@(msg.cui.vm.needDifferentRepair)The virtual machine cannot be "
                        "repaired this way");
   }
   if (!cancelled) {
      dlgMgr_->CreateErrorDlg(Format(Localize("@&!*@*@(msg.cui.vm.onRepairFailure)Error while "
                                              "attempting to repair virtual machine: %s.")
                                        .c_str(),
                                     reason.c_str()),
                              "");
   }
}


void
VM::OnHvxfFixFailure(bool cancelled, const Error &error, const AbortSlot &onAbort)
{
   RunGuarded("cui::VM::OnHvxfFixFailure", [&] {
      const std::string text = Format(
         Localize("@&!*@*@(msg.cui.vm.checkForProblems.hvxfFixFailure)Error while attempting "
                  "to repair \"%s\": %s").c_str(),
         GetExtendedConfigPath().c_str(), error.what());
      CallIfSet(onAbort, cancelled, Error(text));
   }, onAbort);
}


std::string
GetParentTeamPath(VM *vm)
{
   const OpenArgs args(vm);
   AnvaraHandle cb = 0;
   AnvaraError err = Anvara_CreateHandle(ANVARA_HANDLETYPE_CALLBACK, &cb);
   if (err != 0) {
      throw anvara::Error(err);
   }
   AnvaraHandle handle = 0;
   err = OpenInApi(args, cb, &handle);
   AnvaraHandle_Release(cb);
   anvara::Handle holder(handle);
   if (err != 0) {
      throw anvara::Error(err);
   }
   ApiText path;
   err = AnvaraHandle_GetProperties(holder.Get(), ANVARA_PROP_VM_PARENT_TEAM_PATH, &path.text,
                                    0);
   if (err != 0) {
      throw anvara::Error(err);
   }
   return path.Get();
}

} // namespace cui
