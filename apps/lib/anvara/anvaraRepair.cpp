/* anvaraRepair.cpp --
 *    Checking and repairing handles, and the VM side of a team link: the
 *    team a VM names, joining and leaving on a working copy, whether a
 *    VM may join or leave, and its parent team path.
 */
#include <stdlib.h>
#include <string.h>

#include <utility>

#include "anvara.h"
#include "anvaraCallback.h"
#include "anvaraDeviceInt.h"
#include "anvaraInitInt.h"
#include "anvaraTeamInt.h"
#include "anvaraVMInt.h"
#include "fileIO.h"
#include "vmdb.h"

namespace {

// The same element name serves both sides of a team link: CheckTeamFile reads it from the team
// file, and AnvaraVM_SetTeamMembership writes it to the VM's own element. The link holds only
// while the two values are equal.
const char TEAM_ID_KEY[] = "VMTeamId";
const char PARENT_KEY[] = "ParentVMTeamPathName";
// Stored as the VM's team id when AnvaraVM_SetTeamMembership takes it out of a team. The
// leave-team repair removes the element instead, so both forms can occur.
const char NO_TEAM[] = "NONE";


// A null or empty path counts as missing, so callers can pass a property value or an argument
// straight in without testing it first.
bool
Exists(const char *path)
{
   return path != nullptr && path[0] != '\0' &&
          FileIO_Access(path, FILEIO_ACCESS_EXISTS) == FILEIO_SUCCESS;
}


/* A string property, or null when it cannot be read or is empty. */
char *
ReadText(AnvaraHandleRecord *rec, int32 id, AnvaraError *err = nullptr)
{
   char *value = nullptr;
   AnvaraError e = AnvaraHandleGetString(rec, id, &value);
   // The error goes out apart from the text so that a caller can tell a failed read (null, error
   // set) from an empty value (null, ANVARA_OK). AnvaraVM_GetParentTeam depends on that
   // difference. The returned text belongs to the caller, who frees it.
   if (err != nullptr) {
      *err = e;
   }
   if (e != ANVARA_OK || value == nullptr || value[0] == '\0') {
      free(value);
      return nullptr;
   }
   return value;
}


// Two nulls are not the same: an id that is missing on either side must never pass as a match.
bool
Same(const char *a, const char *b)
{
   return a != nullptr && b != nullptr && strcmp(a, b) == 0;
}


/*
 * CheckTeamFile --
 *    Opens the team file at path and says whether its VMTeamId is the
 *    VM's and whether its VM list holds the VM's VMId. 6 for a missing
 *    file, 13 for one that is no team, read errors.
 */
AnvaraError
CheckTeamFile(AnvaraHandleRecord *rec, const char *path, bool *idMatches, bool *listed)
{
   *idMatches = false;
   *listed = false;
   AnvaraHandleLock(rec);
   AnvaraObjectFile *file = nullptr;
   // Each step below runs only while err is ANVARA_OK, so the first failure falls through to the
   // one cleanup at the end. A differing id or an absent list entry is no error: the call returns
   // ANVARA_OK and the two flags carry the answer.
   AnvaraError err = AnvaraFile_OpenOfType(nullptr, path, ANVARA_FILE_TYPE_TEAM, &file);
   char *teamId = nullptr;
   char *vmTeamId = nullptr;
   char *vmId = nullptr;
   AnvaraFileNode *team = nullptr;
   AnvaraFileNode *list = nullptr;
   if (err == ANVARA_OK) {
      err = AnvaraFile_GetGroup(file, nullptr, "VMTeam", 0, &team);
   }
   if (err == ANVARA_OK) {
      err = AnvaraFile_GetString(file, team, TEAM_ID_KEY, 0, &teamId);
   }
   if (err == ANVARA_OK) {
      err = AnvaraHandleGetString(rec, ANVARA_PROP_VM_TEAM_ID, &vmTeamId);
   }
   if (err == ANVARA_OK) {
      *idMatches = Same(teamId, vmTeamId);
      err = AnvaraHandleGetString(rec, ANVARA_PROP_VM_ID, &vmId);
   }
   if (err == ANVARA_OK) {
      err = AnvaraFile_GetGroup(file, team, "VMList", 0, &list);
   }
   // The count is 0 after an earlier failure, so the loop does not run without a valid list group.
   int32 count = err == ANVARA_OK ? AnvaraFile_CountElements(file, list, "VM") : 0;
   // The search ends at the first match or the first error. With three entries and the VM in the
   // second, i = 0 gives no match, i = 1 sets *listed, and the third is never read. An entry that
   // cannot be read ends the search with its error.
   for (int32 i = 0; i < count && err == ANVARA_OK && !*listed; i++) {
      AnvaraFileNode *group = nullptr;
      char *id = nullptr;
      err = AnvaraFile_GetGroup(file, list, "VM", i, &group);
      if (err == ANVARA_OK) {
         err = AnvaraFile_GetString(file, group, "VMId", 0, &id);
      }
      *listed = err == ANVARA_OK && Same(id, vmId);
      free(id);
   }
   free(teamId);
   free(vmTeamId);
   free(vmId);
   AnvaraFile_Release(file);
   AnvaraHandleUnlock(rec);
   return err;
}


/* Saves the object file; used by the VM's repairs. */
AnvaraError
SaveFile(AnvaraHandleRecord *rec)
{
   return AnvaraFile_Save(rec->file);
}


/* Reports a repair's error (the caller reports it with flag 0x1). */
AnvaraError
FailRepair(AnvaraError err, uint32 flags, AnvaraHandle callback)
{
   // With the no-signal flag the caller learns of the failure from the return value alone.
   if ((flags & ANVARA_REPAIR_NO_SIGNAL) == 0) {
      AnvaraCallback_Signal(callback, 0, err);
   }
   return err;
}

} // namespace


// Ends a repair: saves the file if the repair went well, clears needsRepair and signals the
// callback. A failed save replaces the success that is reported. needsRepair is cleared on errors
// too, so code that wants to allow another attempt must not come through here; AnvaraVM_Repair
// uses FailRepair for that.
void
Anvara_FinishRepair(AnvaraHandleRecord *rec, AnvaraError error, AnvaraHandle callback)
{
   if (error == ANVARA_OK && rec->file != nullptr) {
      error = AnvaraFile_Save(rec->file);
   }
   rec->needsRepair = 0;
   AnvaraCallback_Signal(callback, 0, error);
}


int32
Anvara_CheckRepair(AnvaraHandle handle, Bool keepPrevious, int32 reserved, char **path,
                   int32 *index)
{
   // The outputs are set before the handle is looked up, so an unknown handle still leaves a null
   // path and index -1.
   if (path != nullptr) {
      *path = nullptr;
   }
   if (index != nullptr) {
      *index = -1;
   }
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_NONE, nullptr);
   if (rec == nullptr) {
      return ANVARA_PROBLEM_NONE;
   }
   AnvaraHandleLock(rec);
   // Without keepPrevious everything learned from earlier checks is dropped. The zeroed cursor is
   // what forces AnvaraVM_CheckForProblems to look at the files again; with keepPrevious, a cursor
   // of 1 or more lets it answer at once.
   if (!keepPrevious) {
      rec->needsRepair = 0;
      AnvaraHandle repair = rec->repairHandle;
      // The field is zeroed before the release so the record never names a handle whose reference
      // it has already given up.
      rec->repairHandle = 0;
      AnvaraHandle_Release(repair);
      rec->repairCursor = 0;
   }
   int32 problem = ANVARA_PROBLEM_NONE;
   if (rec->object != nullptr && rec->type == ANVARA_HANDLETYPE_VM) {
      problem = AnvaraVM_CheckForProblems(rec, reserved, path, index);
   } else if (rec->object != nullptr && rec->type == ANVARA_HANDLETYPE_VMTEAM) {
      problem = AnvaraVMTeam_CheckForProblems(rec, reserved, path, index);
   }
   // Anvara_Repair refuses to work unless this flag is set, so a check that finds a problem has to
   // come before a repair.
   rec->needsRepair = problem != ANVARA_PROBLEM_NONE ? 1 : 0;
   AnvaraHandleUnlock(rec);
   return problem;
}


AnvaraError
Anvara_Repair(AnvaraHandle handle, int32 kind, uint32 flags, const char *path,
              AnvaraHandle callback)
{
   AnvaraCallback_ResetIfComplete(callback);
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_NONE, nullptr);
   if (rec == nullptr) {
      AnvaraCallback_Signal(callback, 0, ANVARA_INVALID_ARG);
      return ANVARA_INVALID_ARG;
   }
   AnvaraHandleLock(rec);
   AnvaraError err = ANVARA_OK;
   // The error goes through Anvara_FinishRepair, which saves nothing for a value other than
   // ANVARA_OK but still signals, so a waiting caller gets its answer.
   if (!rec->needsRepair) {
      err = ANVARA_NOTHING_TO_REPAIR;
      Anvara_FinishRepair(rec, err, callback);
   } else if (rec->type == ANVARA_HANDLETYPE_VM) {
      err = AnvaraVM_Repair(rec, kind, flags, path, callback);
   } else if (rec->type == ANVARA_HANDLETYPE_VMTEAM) {
      err = AnvaraVMTeam_Repair(rec, kind, flags, path, callback);
   } else {
      Anvara_FinishRepair(rec, ANVARA_OK, callback);
   }
   AnvaraHandleUnlock(rec);
   return err;
}


/*
 * AnvaraVM_CheckForProblems --
 *    The configuration must be there; a VM whose configuration says it
 *    is in a team needs a parent team file that carries its team id and
 *    lists it. A clean check is not repeated while the cursor counts.
 */
int32
AnvaraVM_CheckForProblems(AnvaraHandleRecord *rec, int32, char **path, int32 *)
{
   // Anvara_CheckRepair already holds this lock when it calls here, so the handle lock must be one
   // that a thread can take again. The same holds for AnvaraVM_Repair and CheckTeamFile.
   AnvaraHandleLock(rec);
   // The first check without a problem moves the cursor from 0 to 1; later calls only count on to
   // 2, 3 and so forth without reading a file. The cursor returns to 0 when a problem is found or
   // when Anvara_CheckRepair is called without keepPrevious.
   if (rec->repairCursor >= 1) {
      rec->repairCursor++;
      AnvaraHandleUnlock(rec);
      return ANVARA_PROBLEM_NONE;
   }
   int32 problem = ANVARA_PROBLEM_NONE;
   char *report = nullptr;
   char *config = nullptr;
   AnvaraError err = AnvaraHandle_GetFilePathProperty(rec->handle, ANVARA_PROP_VM_CONFIG_PATH,
                                                      &config);
   Bool inTeam = FALSE;
   bool teamKnown = false;
   if (err != ANVARA_OK) {
      problem = ANVARA_PROBLEM_UNREADABLE;
   } else if (!Exists(config)) {
      problem = ANVARA_PROBLEM_CONFIG_MISSING;
      // The missing path becomes the report. config is nulled so that the free below does not
      // release the text the caller will receive.
      report = config;
      config = nullptr;
   } else if (rec->ctx != nullptr) {
      err = AnvaraHandleGetBool(rec, ANVARA_PROP_VM_IN_TEAM, &inTeam);
      if (err == ANVARA_OK) {
         // When the property is not found, teamKnown stays false: the team check is skipped and no
         // problem is raised.
         teamKnown = true;
      } else if (err != ANVARA_NOT_FOUND) {
         problem = ANVARA_PROBLEM_UNREADABLE;
      }
   } else {
      // Without a ctx the in-team property is not read, and the parent team path alone decides
      // whether there is a link to check.
      teamKnown = true;
   }
   free(config);
   if (problem == ANVARA_PROBLEM_NONE && teamKnown) {
      char *team = ReadText(rec, ANVARA_PROP_VM_PARENT_TEAM_PATH);
      if (team == nullptr) {
         // The VM says it is in a team but names no team file. There is no path to report, so the
         // report stays null.
         if (rec->ctx != nullptr && inTeam) {
            problem = ANVARA_PROBLEM_TEAM_LINK;
         }
      } else {
         bool idMatches = false;
         bool listed = false;
         err = CheckTeamFile(rec, team, &idMatches, &listed);
         // A missing team file and a team with another id are both a broken link. Whether the VM
         // is listed is asked only once the id is right, since the list of some other team would
         // say nothing.
         if (err == ANVARA_FILE_NOT_FOUND || (err == ANVARA_OK && !idMatches)) {
            problem = ANVARA_PROBLEM_TEAM_LINK;
         } else if (err != ANVARA_OK) {
            problem = ANVARA_PROBLEM_UNREADABLE;
         } else if (!listed) {
            problem = ANVARA_PROBLEM_NOT_LISTED;
         }
         // Only these two problems hand the team path to the caller. For an unreadable team file
         // the path is freed and the report stays null.
         if (problem == ANVARA_PROBLEM_TEAM_LINK || problem == ANVARA_PROBLEM_NOT_LISTED) {
            report = team;
            team = nullptr;
         }
         free(team);
      }
   }
   if (problem != ANVARA_PROBLEM_NONE) {
      // With the cursor at 0 the next call checks in full even when it keeps previous results.
      rec->repairCursor = 0;
      rec->needsRepair = 1;
   } else {
      rec->repairCursor++;
      rec->needsRepair = 0;
   }
   // The caller owns the reported path and frees it. Without an output pointer it has to be freed
   // here.
   if (path != nullptr) {
      *path = report;
   } else {
      free(report);
   }
   AnvaraHandleUnlock(rec);
   return problem;
}


/*
 * AnvaraVM_Repair --
 *    Kind 2 points the VM at a team that carries and lists it, kind 3 at
 *    an existing configuration, kind 5 takes it out of its team (through
 *    a working copy whose commit reports the outcome).
 */
AnvaraError
AnvaraVM_Repair(AnvaraHandleRecord *rec, int32 kind, uint32 flags, const char *path,
                AnvaraHandle callback)
{
   AnvaraHandleLock(rec);
   AnvaraVMRecord *vm = AnvaraVMOf(rec);
   AnvaraError err = ANVARA_OK;
   bool reported = false;
   if (vm == nullptr || rec->file == nullptr) {
      err = ANVARA_INVALID_ARG;
   } else if (kind == ANVARA_REPAIR_TEAM_PATH) {
      bool idMatches = false;
      bool listed = false;
      // The new team must carry the VM's team id and list the VM already. Otherwise nothing is
      // changed and the caller is asked for another repair.
      if (path == nullptr || CheckTeamFile(rec, path, &idMatches, &listed) != ANVARA_OK ||
          !idMatches || !listed) {
         err = ANVARA_NEED_DIFFERENT_REPAIR;
      } else {
         // All earlier elements go before index 0 is written, so exactly one parent path is left.
         AnvaraFile_RemoveAllElements(rec->file, rec->element, PARENT_KEY);
         err = AnvaraFile_SetString(rec->file, rec->element, PARENT_KEY, 0, path);
         if (err == ANVARA_OK) {
            err = SaveFile(rec);
         }
      }
   } else if (kind == ANVARA_REPAIR_CONFIG_PATH) {
      if (!Exists(path)) {
         err = ANVARA_NEED_DIFFERENT_REPAIR;
      } else {
         err = AnvaraFile_SetString(rec->file, rec->element, "vmxPathName", 0, path);
         if (err == ANVARA_OK) {
            // The path in memory is replaced only after the document took the new value, so a
            // failed set leaves both as they were. The memory copy is canonicalized, while the
            // document keeps the path as given.
            free(vm->configPath);
            vm->configPath = AnvaraVMStrdup(path);
            AnvaraPathCanonicalize(vm->configPath);
            err = SaveFile(rec);
         }
      }
   } else if (kind == ANVARA_REPAIR_LEAVE_TEAM) {
      AnvaraFile_RemoveAllElements(rec->file, rec->element, TEAM_ID_KEY);
      AnvaraFile_RemoveAllElements(rec->file, rec->element, PARENT_KEY);
      err = SaveFile(rec);
      AnvaraHandle copy = 0;
      // A record that is itself a working copy is changed directly: copy stays 0 and the property
      // is set on the record's own handle.
      if (err == ANVARA_OK && !rec->isWorkingCopy) {
         err = AnvaraHandle_BeginEdit(rec->handle, 0, &copy);
      }
      if (err == ANVARA_OK) {
         err = AnvaraHandle_SetProperties(copy != 0 ? copy : rec->handle,
                                          ANVARA_PROP_VM_IN_TEAM, FALSE, 0);
         if (err != ANVARA_OK && copy != 0) {
            // A working copy whose change failed must be cancelled before its reference is
            // released below.
            AnvaraHandle_CancelEdit(copy);
         }
      }
      if (err == ANVARA_OK && copy != 0) {
         /* The commit reports the outcome. */
         rec->needsRepair = 0;
         // The callback now belongs to the commit, and reported keeps the code below from
         // signalling a second time. The commit's own result is not in err, so ANVARA_OK from this
         // call does not mean that the commit succeeded.
         AnvaraHandle_CommitEdit(copy, 0, callback);
         reported = true;
      }
      AnvaraHandle_Release(copy);
   } else {
      err = ANVARA_NEED_DIFFERENT_REPAIR;
   }
   if (!reported) {
      // needsRepair stays set after a failure, so the caller can try another kind of repair
      // without a new check.
      if (err != ANVARA_OK) {
         FailRepair(err, flags, callback);
      } else if ((flags & ANVARA_REPAIR_NO_SIGNAL) == 0) {
         Anvara_FinishRepair(rec, ANVARA_OK, callback);
      } else {
         // No signal is wanted and the branches above have saved the file where they changed it,
         // so only the flag is left to clear.
         rec->needsRepair = 0;
      }
   }
   AnvaraHandleUnlock(rec);
   return err;
}


AnvaraError
AnvaraVM_GetParentTeam(AnvaraHandle vm, AnvaraHandle *team)
{
   if (team == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *team = 0;
   AnvaraHandleRecord *rec = AnvaraHandleLookup(vm, ANVARA_HANDLETYPE_VM, nullptr);
   if (rec == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraHandleLock(rec);
   AnvaraError err = ANVARA_OK;
   char *path = ReadText(rec, ANVARA_PROP_VM_PARENT_TEAM_PATH, &err);
   AnvaraHandleUnlock(rec);
   // A VM without a parent team is a normal case: the call succeeds and *team stays 0. On success
   // with a nonzero *team the caller holds the opened team's handle.
   if (err == ANVARA_NOT_FOUND || (err == ANVARA_OK && path == nullptr)) {
      return ANVARA_OK;
   }
   // The VM's lock is already released here. The path is a private copy, so the team can be opened
   // without holding the VM.
   if (err == ANVARA_OK) {
      AnvaraLibraryState *lib = AnvaraLibrary_GetState();
      err = lib != nullptr ? AnvaraVMTeam_OpenWithDefaults(lib->host, path, team)
                           : (AnvaraError)ANVARA_INVALID_ARG;
   }
   free(path);
   return err;
}


AnvaraError
AnvaraVM_SetTeamMembership(AnvaraHandle handle, Bool inTeam, const char *teamPath,
                           const char *teamId)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_VM, nullptr);
   // A team id is needed only for joining; leaving writes NO_TEAM and ignores teamId.
   if (rec == nullptr || (inTeam && teamId == nullptr)) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraHandleLock(rec);
   AnvaraError err = ANVARA_OK;
   // Membership changes only on a working copy. Nothing is saved here, so the original sees the
   // change when the copy is committed.
   if (!rec->isWorkingCopy) {
      err = ANVARA_HANDLE_NOT_WORKING_COPY;
   } else {
      err = AnvaraFile_SetString(rec->file, rec->element, TEAM_ID_KEY, 0,
                                 inTeam ? teamId : NO_TEAM);
   }
   if (err == ANVARA_OK) {
      if (teamPath != nullptr) {
         err = AnvaraFile_SetString(rec->file, rec->element, PARENT_KEY, 0, teamPath);
      } else {
         err = AnvaraFile_RemoveAllElements(rec->file, rec->element, PARENT_KEY);
         // With no path given, an element that was never there is already the wanted state.
         if (err == ANVARA_NOT_FOUND) {
            err = ANVARA_OK;
         }
      }
   }
   if (err == ANVARA_OK) {
      err = AnvaraHandleSetBool(rec, nullptr, ANVARA_PROP_VM_IN_TEAM, inTeam);
   }
   // This comes last, so the network adapters are touched only when the membership itself was
   // changed without error.
   if (err == ANVARA_OK && !inTeam) {
      err = AnvaraVM_BridgePvnNICs(rec);
   }
   AnvaraHandleUnlock(rec);
   return err;
}


AnvaraError
AnvaraVM_CheckTeamEligibility(AnvaraHandle handle, int32 mode)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_VM, nullptr);
   if (rec == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraHandleLock(rec);
   AnvaraVMRecord *vm = AnvaraVMOf(rec);
   AnvaraError err = vm == nullptr ? (AnvaraError)ANVARA_INVALID_ARG : (AnvaraError)ANVARA_OK;
   // Pending power changes and an open question count as running, because the state could change
   // while the VM is being moved.
   const uint32 busy = ANVARA_VMSTATE_OFF_PENDING | ANVARA_VMSTATE_ON_PENDING |
                       ANVARA_VMSTATE_ON | ANVARA_VMSTATE_QUESTION;
   // A query for ANVARA_TEAM_FILES alone skips the power test and checks only the files.
   if (err == ANVARA_OK && (mode & (ANVARA_TEAM_JOIN | ANVARA_TEAM_LEAVE)) != 0 &&
       (vm->state & busy) != 0) {
      err = ANVARA_VM_IS_RUNNING;
   }
   if (err == ANVARA_OK &&
       (mode & (ANVARA_TEAM_JOIN | ANVARA_TEAM_LEAVE | ANVARA_TEAM_FILES)) != 0) {
      /* The configuration must be there; the object file when it has a
       * path. */
      const char *paths[] = { vm->configPath, AnvaraHandleGetFilePath(rec) };
      for (size_t i = 0; i < 2 && err == ANVARA_OK; i++) {
         if (paths[i] == nullptr) {
            // Entry 0 is the configuration, which must have a path. Entry 1 is the object file,
            // and a VM that has none passes.
            err = i == 0 ? (AnvaraError)ANVARA_FILE_NOT_FOUND : (AnvaraError)ANVARA_OK;
         } else if (!Exists(paths[i])) {
            err = ANVARA_FILE_NOT_FOUND;
         } else if (!AnvaraFile_CanAccess(paths[i], 2)) {
            err = ANVARA_FILE_ACCESS_ERROR;
         }
      }
   }
   if (err == ANVARA_OK && (mode & ANVARA_TEAM_JOIN) != 0) {
      int32 cfgVersion = 0;
      int32 hwVersion = 0;
      // The two version names are relative, so the current path has to be set to this VM's dbPath
      // before they are read.
      if (rec->ctx == nullptr || rec->dbPath == nullptr ||
          Vmdb_SetCurrentPath(rec->ctx, rec->dbPath) < 0 ||
          Vmdb_GetInt(rec->ctx, "vmx/cfgVersion", &cfgVersion) < 0 ||
          Vmdb_GetInt(rec->ctx, "vmx/hwVersion", &hwVersion) < 0) {
         // Joining needs a hardware version above 3 and a configuration version of at least 8.
         // Versions 4 and 8 pass; 3 with 8 and 4 with 7 are both refused.
         err = ANVARA_VMDB_ERROR;
      } else if (hwVersion <= 3 || cfgVersion < 8) {
         err = ANVARA_NOT_SUPPORTED_FOR_VM_VERSION;
      }
   }
   AnvaraHandleUnlock(rec);
   return err;
}


AnvaraError
AnvaraVM_SetParentTeamPath(AnvaraHandle handle, const char *teamPath, const char *teamId,
                           const char *vmId, Bool *matched)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_VM, nullptr);
   if (rec == nullptr || matched == nullptr || teamPath == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *matched = TRUE;
   AnvaraHandleLock(rec);
   // An open working copy gets the new path in place of the original. The original is locked first
   // and the copy second, and they are unlocked in reverse.
   AnvaraHandleRecord *target = rec->workingCopy != nullptr ? rec->workingCopy : rec;
   if (target != rec) {
      AnvaraHandleLock(target);
   }
   AnvaraError err = ANVARA_OK;
   // A null id from the caller skips that comparison, and a first mismatch skips the second. A
   // value that cannot be read counts as a mismatch. A mismatch is not an error: the call returns
   // ANVARA_OK with *matched FALSE and writes nothing.
   for (auto check : { std::make_pair(ANVARA_PROP_VM_ID, vmId),
                       std::make_pair(ANVARA_PROP_VM_TEAM_ID, teamId) }) {
      if (check.second == nullptr || !*matched) {
         continue;
      }
      char *value = ReadText(target, check.first);
      *matched = Same(value, check.second);
      free(value);
   }
   if (*matched) {
      char *current = ReadText(target, ANVARA_PROP_VM_PARENT_TEAM_PATH);
      // When the path is already right the file is not written at all.
      if (!Same(current, teamPath)) {
         AnvaraFile_RemoveAllElements(target->file, target->element, PARENT_KEY);
         err = AnvaraFile_SetString(target->file, target->element, PARENT_KEY, 0, teamPath);
         if (err == ANVARA_OK) {
            err = AnvaraFile_Save(target->file);
         }
      }
      free(current);
   }
   if (target != rec) {
      AnvaraHandleUnlock(target);
   }
   AnvaraHandleUnlock(rec);
   return err;
}
