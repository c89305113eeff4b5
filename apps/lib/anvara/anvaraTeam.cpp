/* anvaraTeam.cpp --
 *    Team handles (type 5): creating and opening a team file with its
 *    member VMs and LAN segments, the member entries, the type's edit,
 *    commit, reload, save and destroy operations, and deleting a team.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "anvara.h"
#include "anvaraCallback.h"
#include "anvaraClientMetaDataInt.h"
#include "anvaraTeamInt.h"
#include "anvaraVMInt.h"
#include "file.h"
#include "vm_assert.h"
#include "vmdb.h"

namespace {

// Keeps a team of VMs as a handle record whose object holds the member entries, the LAN segments,
// the scripts and the client metadata, with one team file behind them. Changes go through a
// working copy: beginEdit builds a second team on the copied file with working copies of the open
// member VMs, the add and remove calls insist on that copy, and preCommit writes the VM list and
// commits the members' copies together. State events of member VMs are relayed to the team's own
// handle. Deleting a team runs through an internal callback, whose completion removes the
// segments, scripts and file.
const char TEAM_GROUP[] = "VMTeam";
const char TEAM_ID_KEY[] = "VMTeamId";

/* Start settings of a member added by the API. */
const int32 NEW_START_COMPLETION = 1;
// In seconds, the unit that AnvaraVMTeam_SetVMStartOptions clamps. It applies to a VM joining
// through AnvaraVMTeam_AddVM; a member read from the file keeps the delay stored there.
const int32 NEW_START_DELAY = 10;


// Copies both strings, so a caller may free its own right afterwards, and puts an empty string in
// place of a null one. calloc leaves vm and lanCallback at 0, which means that no VM is open. The
// entry is freed by FreeMember once it has been appended to a team.
AnvaraTeamMember *
NewMember(AnvaraTeamRecord *team, const char *path, const char *vmId, int32 group,
          int32 completion, int32 delay)
{
   AnvaraTeamMember *m = static_cast<AnvaraTeamMember *>(calloc(1, sizeof *m));
   if (m == nullptr) {
      PANIC_MEM_FAILURE();
   }
   m->path = AnvaraVMStrdup(path != nullptr ? path : "");
   m->vmId = AnvaraVMStrdup(vmId != nullptr ? vmId : "");
   m->team = team;
   m->startGroup = group;
   m->startCompletion = completion;
   m->startDelay = delay;
   return m;
}


// Grows the array by one slot per call, so memberCount is also its capacity. realloc may move the
// array: a pointer to an entry stays good across the call, a pointer into team->members does not.
void
AppendMember(AnvaraTeamRecord *team, AnvaraTeamMember *m)
{
   AnvaraTeamMember **grown = static_cast<AnvaraTeamMember **>(
      realloc(team->members, (size_t)(team->memberCount + 1) * sizeof *grown));
   if (grown == nullptr) {
      PANIC_MEM_FAILURE();
   }
   team->members = grown;
   team->members[team->memberCount++] = m;
}


// Takes over the caller's reference to the segment, which ReleaseNetworks gives up later. With a
// null array and a count of 0, realloc simply allocates, so the first segment needs no case of its
// own.
void
AppendNetwork(AnvaraTeamRecord *team, AnvaraHandle segment)
{
   AnvaraHandle *grown = static_cast<AnvaraHandle *>(
      realloc(team->networks, (size_t)(team->networkCount + 1) * sizeof *grown));
   if (grown == nullptr) {
      PANIC_MEM_FAILURE();
   }
   team->networks = grown;
   team->networks[team->networkCount++] = segment;
}


/* Frees an entry: its relay, its VM and LAN-settings callback go. */
void
FreeMember(AnvaraHandleRecord *rec, AnvaraTeamMember *m)
{
   // The relay comes off while the reference is still held, because removing the handler needs the
   // VM handle. An entry with vm 0 has neither relay nor reference.
   if (m->vm != 0) {
      AnvaraVMTeamUnwatchMember(rec, m->vm);
      AnvaraHandle_Release(m->vm);
   }
   AnvaraHandle_Release(m->lanCallback);
   free(m->path);
   free(m->vmId);
   free(m);
}


// Deletes the segment handles and drops the team's references to them. Array and count are reset,
// so a second call, as when DestroyTeam follows EndEdit, finds an empty list, and LoadRecord can
// fill it again from the start.
void
ReleaseNetworks(AnvaraTeamRecord *team)
{
   for (int32 i = 0; i < team->networkCount; i++) {
      AnvaraHandle_Delete(team->networks[i]);
      AnvaraHandle_Release(team->networks[i]);
   }
   free(team->networks);
   team->networks = nullptr;
   team->networkCount = 0;
}


/* The record under a source's or working copy's handle, of type 5. */
AnvaraHandleRecord *
LookupTeam(AnvaraHandle handle)
{
   void *object = nullptr;
   return AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_VMTEAM, &object);
}


/* The team whose power operation decides: the source of a copy. */
AnvaraTeamRecord *
PowerTeam(AnvaraHandleRecord *rec)
{
   AnvaraHandleRecord *source = rec->isWorkingCopy && rec->source != nullptr ? rec->source
                                                                             : rec;
   return AnvaraTeamOf(source);
}


// True while a power operation is recorded on the deciding team. For a working copy that is the
// source, so an edit begun earlier is still refused changes once the team itself starts a power
// operation. A record without a team object counts as not busy.
bool
Busy(AnvaraHandleRecord *rec)
{
   AnvaraTeamRecord *team = PowerTeam(rec);
   return team != nullptr && team->powerOp != nullptr;
}


/* Runs fn(rec, team) under the team's lock: 3 for an invalid team or
 * when ok is false. */
template <typename Fn>
AnvaraError
WithTeam(AnvaraHandle handle, bool ok, Fn fn)
{
   AnvaraHandleRecord *rec = LookupTeam(handle);
   if (rec == nullptr || !ok) {
      return ANVARA_INVALID_ARG;
   }
   // fn runs with the lock held, so it can check an index, read the entry and take a reference
   // without the lists changing in between. The team object is fetched under the lock for the same
   // reason.
   AnvaraHandleLock(rec);
   AnvaraTeamRecord *team = AnvaraTeamOf(rec);
   AnvaraError err = team != nullptr ? fn(rec, team) : (AnvaraError)ANVARA_INVALID_ARG;
   AnvaraHandleUnlock(rec);
   return err;
}


/* The source record of a VM handle (itself when it is one). */
AnvaraHandleRecord *
VMSource(AnvaraHandle vm)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(vm, ANVARA_HANDLETYPE_VM, nullptr);
   // A working copy without a source counts as its own source, so the result is null only when the
   // lookup itself fails.
   if (rec != nullptr && rec->isWorkingCopy && rec->source != nullptr) {
      return rec->source;
   }
   return rec;
}


/* The index of the member whose VM is vm, its working copy or its
 * source; -1 when none. */
int32
FindMember(AnvaraTeamRecord *team, AnvaraHandle vm)
{
   // Comparing sources lets either handle of a VM find the member. A team copy holds VM working
   // copies: if its member is the copy of some VM, asking with that VM's plain handle or with the
   // copy's handle leads to the same source record and so to the same index.
   AnvaraHandleRecord *wanted = VMSource(vm);
   if (wanted == nullptr) {
      return -1;
   }
   for (int32 i = 0; i < team->memberCount; i++) {
      if (team->members[i]->vm != 0 &&
          (team->members[i]->vm == vm || VMSource(team->members[i]->vm) == wanted)) {
         return i;
      }
   }
   return -1;
}


// Passes a member's event on under the team's own handle, with event and argument unchanged. The
// client data is the team's handle value, not a record pointer, so the team is looked up afresh
// for each event and the event is dropped when no team is found.
void
OnMemberState(AnvaraHandle, int32 event, AnvaraHandle argument, void *clientData)
{
   AnvaraHandle handle = (AnvaraHandle)(intptr_t)clientData;
   AnvaraHandleRecord *rec = LookupTeam(handle);
   if (rec != nullptr) {
      AnvaraHandleFireEvent(rec, event, argument);
   }
}


/* Opens the member's VM (a failed open leaves it 0). */
void
OpenMember(AnvaraHandleRecord *rec, AnvaraTeamRecord *team, AnvaraTeamMember *m,
           uint32 options)
{
   // A member whose VM does not open keeps its entry with path and id, so it still counts in the
   // list and AnvaraVMTeamWriteVMList still writes it.
   m->vm = AnvaraVMTeamOpenVM(team->host, m->path, options);
   if (m->vm != 0) {
      AnvaraVMTeamWatchMember(rec, m->vm);
   }
}


/*
 * LoadRecord --
 *    The steps an open, a reload and a working copy share: the team's
 *    group, client metadata (rebound or opened), scripts unless
 *    withScripts is false, both lists and one segment per "Network".
 *    The members are left in *contents for the caller.
 */
AnvaraError
LoadRecord(AnvaraHandleRecord *rec, AnvaraTeamRecord *team, bool withScripts,
           AnvaraTeamFileContents *contents)
{
   AnvaraError err = AnvaraTeamFile_Read(rec->file, contents);
   if (err != ANVARA_OK) {
      return err;
   }
   // These node pointers belong to the document now in rec->file. On a reload they replace the
   // ones kept from the former document, and later reads and writes of the id, the networks and
   // the VM list go through them.
   rec->element = contents->team;
   // Metadata that is already there means a reload: the handle that callers may hold is kept and
   // bound to the new group. A fresh record opens one instead.
   err = team->metadata != 0
            ? AnvaraClientMetaData_Rebind(team->metadata, rec->file, contents->team)
            : AnvaraClientMetaData_Open(rec->file, contents->team, rec, &team->metadata);
   // BeginEdit passes false, because it has already copied the source's script list into the new
   // team.
   if (err == ANVARA_OK && withScripts) {
      err = AnvaraScriptList_Load(rec, &team->scripts);
   }
   team->networkList = contents->networkList;
   team->vmList = contents->vmList;
   // The loop stops at the first failure. Segments appended before it stay in team->networks and
   // belong to the team, which lets them go through ReleaseNetworks.
   for (int32 i = 0; i < contents->networkCount && err == ANVARA_OK; i++) {
      AnvaraFileNode *group = nullptr;
      AnvaraHandle segment = 0;
      err = AnvaraFile_GetGroup(rec->file, contents->networkList, "Network", i, &group);
      if (err == ANVARA_OK) {
         err = AnvaraLanSegment_Open(rec, group, &segment);
      }
      if (err == ANVARA_OK) {
         AppendNetwork(team, segment);
      }
   }
   if (err != ANVARA_OK) {
      AnvaraTeamFile_Free(contents);
   }
   return err;
}


// Ties record and team to each other and takes a reference on the host, which DestroyTeam gives
// back. rec->scriptList points into the team object itself, so it must be cleared whenever the
// team is freed.
AnvaraTeamRecord *
NewTeamRecord(AnvaraHandleRecord *rec, AnvaraHandle host)
{
   AnvaraTeamRecord *team = static_cast<AnvaraTeamRecord *>(calloc(1, sizeof *team));
   if (team == nullptr) {
      PANIC_MEM_FAILURE();
   }
   team->record = rec;
   team->host = host;
   AnvaraHandle_AddRef(host);
   rec->object = team;
   rec->scriptList = &team->scripts;
   return team;
}


/*
 * Type operations.
 */

AnvaraError
ReadString(AnvaraHandleRecord *rec, int32 id, char **out)
{
   if (AnvaraTeamOf(rec) == nullptr || id != ANVARA_PROP_TEAM_URL) {
      return ANVARA_INVALID_ARG;
   }
   // A team without a path reads as an empty string, not as an error. The caller gets a copy of
   // its own.
   const char *path = AnvaraVMTeamPath(rec);
   *out = AnvaraVMStrdup(path != nullptr ? path : "");
   return ANVARA_OK;
}


AnvaraError
ReadInt(AnvaraHandleRecord *rec, int32 id, int32 *out)
{
   if (AnvaraTeamOf(rec) == nullptr || id != ANVARA_PROP_TEAM_POWER_STATE) {
      return ANVARA_INVALID_ARG;
   }
   *out = AnvaraVMTeamPowerState(rec);
   return ANVARA_OK;
}


AnvaraError
GetClientMetadata(AnvaraHandleRecord *rec, AnvaraHandle *out)
{
   AnvaraTeamRecord *team = AnvaraTeamOf(rec);
   if (team == nullptr || out == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *out = team->metadata;
   // The reference is the caller's to release; the team keeps its own.
   AnvaraHandle_AddRef(*out);
   return ANVARA_OK;
}


/*
 * Reload --
 *    Slot 12 of the source, once the copy's document is in: the
 *    segments are made again, members found again by path keep their
 *    VM (reloaded), new ones are opened, the others go.
 */
AnvaraError
Reload(AnvaraHandleRecord *rec, AnvaraHandle *out)
{
   if (out != nullptr) {
      *out = 0;
   }
   AnvaraTeamRecord *team = AnvaraTeamOf(rec);
   if (team == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   // Taken before the member list changes. The state is worked out again at the end, and
   // ANVARA_EVENT_VM_STATE is fired only if the two differ.
   int32 stateBefore = AnvaraVMTeamPowerState(rec);
   ReleaseNetworks(team);
   AnvaraTeamFileContents contents;
   AnvaraError err = LoadRecord(rec, team, true, &contents);
   if (err != ANVARA_OK) {
      return err;
   }
   // The old entries are set aside rather than freed, because they are searched by path below.
   // With a null array and a count of 0, AppendMember builds the new list from nothing.
   AnvaraTeamMember **old = team->members;
   int32 oldCount = team->memberCount;
   team->members = nullptr;
   team->memberCount = 0;
   for (int32 i = 0; i < oldCount; i++) {
      old[i]->matched = FALSE;
   }
   bool gained = false;
   AnvaraHandle last = 0;
   for (int32 i = 0; i < contents.memberCount; i++) {
      const AnvaraTeamFileMember &f = contents.members[i];
      AnvaraTeamMember *m = NewMember(team, f.path, f.vmId, f.startGroup,
                                      f.startCompletion, f.startDelay);
      AnvaraTeamMember *prior = nullptr;
      for (int32 j = 0; j < oldCount && prior == nullptr; j++) {
         // An old entry can be used once. If the file lists one path twice and the team had it
         // once, the first occurrence takes over the open VM and the second is opened as a new
         // member. Upper and lower case count as equal here.
         if (!old[j]->matched && strcasecmp(old[j]->path, f.path) == 0) {
            prior = old[j];
         }
      }
      if (prior != nullptr) {
         prior->matched = TRUE;
         m->vm = prior->vm;
         m->lanCallback = prior->lanCallback;
         // VM and callback have moved to the new entry. Clearing them here keeps FreeMember from
         // removing the relay and releasing references that the new entry now holds. The relay
         // itself is tied to the team's handle, so it goes on working for the new entry.
         prior->vm = 0;
         prior->lanCallback = 0;
         AnvaraHandleRecord *vmRec =
            m->vm != 0 ? AnvaraHandleLookup(m->vm, ANVARA_HANDLETYPE_VM, nullptr) : nullptr;
         if (vmRec != nullptr) {
            AnvaraHandleLock(vmRec);
            AnvaraVM_Reload(vmRec, nullptr);
            AnvaraHandleUnlock(vmRec);
         }
      } else {
         gained = true;
         OpenMember(rec, team, m, ANVARA_VMOPEN_FINISH_AT_ONCE);
         if (m->vm != 0) {
            last = m->vm;
         }
      }
      AppendMember(team, m);
   }
   // Matched entries have only their strings left to free. An unmatched one still holds its VM, so
   // this is the point where a member that is no longer in the file loses its relay and its
   // reference.
   for (int32 i = 0; i < oldCount; i++) {
      FreeMember(rec, old[i]);
   }
   free(old);
   AnvaraTeamFile_Free(&contents);
   // The events are fired after the new list is complete, so a handler that asks the team about
   // its members does not meet a half-built list.
   if (AnvaraVMTeamPowerState(rec) != stateBefore) {
      AnvaraHandleFireEvent(rec, ANVARA_EVENT_VM_STATE, 0);
   }
   if (gained) {
      AnvaraHandleFireEvent(rec, ANVARA_EVENT_TEAM_MEMBERS, 0);
   }
   // The caller receives the last VM opened as a new member, or 0 when there was none. The extra
   // reference is the caller's, beside the one the member entry holds.
   if (out != nullptr && last != 0) {
      AnvaraHandle_AddRef(last);
      *out = last;
   }
   return ANVARA_OK;
}


/*
 * BeginEdit --
 *    Slot 13: the copy's record on the copied file, its metadata the
 *    working copy of the source's, the scripts copied, every member with
 *    a working copy of its VM, and the segments marked as copies.
 */
AnvaraError
BeginEdit(AnvaraHandleRecord *source, AnvaraHandleRecord *copy)
{
   AnvaraTeamRecord *src = AnvaraTeamOf(source);
   if (src == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   if (src->powerOp != nullptr) {
      return ANVARA_VMTEAM_IS_IN_POWER_OP;
   }
   // The new team is attached to the copy's record before the steps that can fail, so what they
   // build hangs on that record even when one of them returns an error.
   AnvaraTeamRecord *team = NewTeamRecord(copy, src->host);
   AnvaraError err = AnvaraScriptList_Copy(&src->scripts, &team->scripts);
   AnvaraTeamFileContents contents = {};
   if (err == ANVARA_OK) {
      err = LoadRecord(copy, team, false, &contents);
      AnvaraTeamFile_Free(&contents);
   }
   if (err == ANVARA_OK && src->metadata != 0) {
      err = AnvaraHandle_SetEditCopy(src->metadata, team->metadata);
   }
   if (err != ANVARA_OK) {
      return err;
   }
   // The entries come from the source's live list and not from the file contents just read,
   // because each one is paired with the VM that the source has open.
   for (int32 i = 0; i < src->memberCount; i++) {
      const AnvaraTeamMember *s = src->members[i];
      AnvaraTeamMember *m = NewMember(team, s->path, s->vmId, s->startGroup,
                                      s->startCompletion, s->startDelay);
      // A VM whose edit cannot begin does not stop the team's edit. Its entry stays with vm 0 and
      // is written back with the path and id it had.
      if (s->vm != 0 && AnvaraHandle_BeginEdit(s->vm, 0, &m->vm) != ANVARA_OK) {
         m->vm = 0;
      }
      if (m->vm != 0) {
         AnvaraVMTeamWatchMember(copy, m->vm);
      }
      AppendMember(team, m);
   }
   // The metadata copy was paired with the source's handle, but the segments are marked with 0 in
   // that place. The source does not take them over one by one: Reload makes its segments again
   // from the file.
   for (int32 i = 0; i < team->networkCount; i++) {
      AnvaraHandle_SetEditCopy(0, team->networks[i]);
   }
   return ANVARA_OK;
}


/* Cancels a VM working copy that is still being edited. */
void
CancelVMCopy(AnvaraHandle vm)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(vm, ANVARA_HANDLETYPE_VM, nullptr);
   if (rec == nullptr) {
      return;
   }
   AnvaraHandleLock(rec);
   // A plain VM handle, an edit that has ended and a copy whose commit is under way are all left
   // alone, so callers need not test the handle first. The cancel itself is called after the lock
   // has been released.
   bool editing = rec->isWorkingCopy && rec->editState == 1 &&
                  (rec->state & ANVARA_HSTATE_COMMITTING) == 0;
   AnvaraHandleUnlock(rec);
   if (editing) {
      AnvaraHandle_CancelEdit(vm);
   }
}


/* Slot 14: what the copy holds of its edit is dropped. */
void
EndEdit(AnvaraHandleRecord *copy)
{
   AnvaraTeamRecord *team = AnvaraTeamOf(copy);
   if (team == nullptr) {
      return;
   }
   // The entries stay in the list with vm 0 and are freed by DestroyTeam, which passes over the VM
   // work for them because of that 0.
   for (int32 i = 0; i < team->memberCount; i++) {
      AnvaraTeamMember *m = team->members[i];
      if (m->vm != 0) {
         // The relay goes before the cancel, so that state events from the dropped copy are not
         // passed on under the team's handle.
         AnvaraVMTeamUnwatchMember(copy, m->vm);
         CancelVMCopy(m->vm);
         AnvaraHandle_Release(m->vm);
         m->vm = 0;
      }
   }
   ReleaseNetworks(team);
   // PreCommit takes this list off the team when it hands the VMs on, so a removal found here was
   // never carried out and its VM edit is simply cancelled.
   for (int32 i = 0; i < team->removalCount; i++) {
      CancelVMCopy(team->removals[i].vm);
      AnvaraHandle_Release(team->removals[i].vm);
   }
   free(team->removals);
   team->removals = nullptr;
   team->removalCount = 0;
   AnvaraScriptList_CloseAll(&team->scripts);
   if (team->metadata != 0) {
      // The field is cleared before the cancel, so code reached from there finds no metadata on
      // the team, and DestroyTeam does not release the handle again.
      AnvaraHandle md = team->metadata;
      team->metadata = 0;
      AnvaraHandle_CancelEdit(md);
      AnvaraHandle_Release(md);
   }
}


/* Slot 15: the members follow the team file to its new path. */
void
BeforeSave(AnvaraHandleRecord *rec)
{
   AnvaraTeamRecord *team = AnvaraTeamOf(rec);
   const char *path = AnvaraFile_GetPath(rec->file);
   if (team == nullptr || path == nullptr) {
      return;
   }
   for (int32 i = 0; i < team->memberCount; i++) {
      Bool matched = TRUE;
      if (team->members[i]->vm != 0) {
         AnvaraVM_SetParentTeamPath(team->members[i]->vm, path, nullptr, nullptr, &matched);
      }
   }
   // Loads the scripts only when the list has no directory yet, so a list that is already loaded
   // is not replaced by a save.
   if (team->scripts.directory == nullptr) {
      AnvaraScriptList_Load(rec, &team->scripts);
   }
}


// Works with or without an EndEdit before it: the members' VMs, the segments, the removals and the
// metadata that EndEdit let go are zeroed there and skipped here. The record is reached through
// team->record, since only the object is passed in.
void
DestroyTeam(void *object)
{
   AnvaraTeamRecord *team = static_cast<AnvaraTeamRecord *>(object);
   AnvaraHandleRecord *rec = team->record;
   ReleaseNetworks(team);
   for (int32 i = 0; i < team->memberCount; i++) {
      /* A copy dropped without a cancel leaves no VM edit behind. */
      if (rec->isWorkingCopy && team->members[i]->vm != 0) {
         CancelVMCopy(team->members[i]->vm);
      }
      FreeMember(rec, team->members[i]);
   }
   free(team->members);
   for (int32 i = 0; i < team->removalCount; i++) {
      CancelVMCopy(team->removals[i].vm);
      AnvaraHandle_Release(team->removals[i].vm);
   }
   free(team->removals);
   AnvaraVMTeamFreePowerOp(team->powerOp);
   team->powerOp = nullptr;
   AnvaraHandle_Release(team->host);
   if (team->metadata != 0) {
      AnvaraHandle_Delete(team->metadata);
      AnvaraHandle_Release(team->metadata);
   }
   AnvaraScriptList_Free(&team->scripts);
   // The pointer leads into the block freed on the next line, so it has to be cleared first.
   rec->scriptList = nullptr;
   free(team);
}


/* The member entries of the copy that the source lacks (VMs joined in
 * this edit) are added to the source, so its reload keeps their VMs. */
void
AddGainedMembers(AnvaraHandleRecord *copy, AnvaraTeamRecord *team)
{
   AnvaraHandleRecord *source = copy->source;
   AnvaraTeamRecord *src = source != nullptr ? AnvaraTeamOf(source) : nullptr;
   if (src == nullptr) {
      return;
   }
   // PreCommit already holds the copy's lock, so the order is the team's working copy first and
   // then its source.
   AnvaraHandleLock(source);
   int32 stateBefore = AnvaraVMTeamPowerState(source);
   bool gained = false;
   for (int32 i = 0; i < team->memberCount; i++) {
      AnvaraTeamMember *m = team->members[i];
      AnvaraHandleRecord *vmCopy =
         m->vm != 0 ? AnvaraHandleLookup(m->vm, ANVARA_HANDLETYPE_VM, nullptr) : nullptr;
      // Passed over are members without an open VM, those whose handle is not a working copy with
      // a source, and those the source team already lists. What remains are the VMs that joined
      // during this edit.
      if (vmCopy == nullptr || !vmCopy->isWorkingCopy || vmCopy->source == nullptr ||
          FindMember(src, vmCopy->source->handle) >= 0) {
         continue;
      }
      // The default start options do not last. The entry is there to hold the open VM until Reload
      // matches it by path and builds a new entry with the values written to the file.
      AnvaraTeamMember *added = NewMember(src, m->path, m->vmId, ANVARA_TEAM_FILE_START_GROUP,
                                          ANVARA_TEAM_FILE_START_COMPLETION,
                                          ANVARA_TEAM_FILE_START_DELAY);
      // The source team holds the VM itself, while the copy holds the VM's working copy. The
      // reference taken here belongs to the new entry.
      added->vm = vmCopy->source->handle;
      AnvaraHandle_AddRef(added->vm);
      AnvaraVMTeamWatchMember(source, added->vm);
      AppendMember(src, added);
      gained = true;
   }
   if (gained) {
      AnvaraHandleFireEvent(source, ANVARA_EVENT_TEAM_MEMBERS, 0);
      if (AnvaraVMTeamPowerState(source) != stateBefore) {
         AnvaraHandleFireEvent(source, ANVARA_EVENT_VM_STATE, 0);
      }
   }
   AnvaraHandleUnlock(source);
}


/*
 * PreCommit --
 *    Slot 17: the VM list written whole, the scripts saved, the gained
 *    members given to the source; then the member VMs' copies committed
 *    and the removed members deleted or committed, as one group.
 */
AnvaraError
PreCommit(AnvaraHandleRecord *copy, int32 commit, Bool *async)
{
   AnvaraHandleLock(copy);
   AnvaraTeamRecord *team = AnvaraTeamOf(copy);
   AnvaraError err = team == nullptr ? (AnvaraError)ANVARA_INVALID_ARG
                                     : AnvaraVMTeamWriteVMList(copy);
   // The source team is touched only after the VM list and the scripts have been written without
   // error.
   if (err == ANVARA_OK) {
      err = AnvaraScriptList_SaveAll(&team->scripts);
   }
   if (err == ANVARA_OK) {
      AddGainedMembers(copy, team);
   }
   AnvaraHandle callback = 0;
   if (err == ANVARA_OK && commit) {
      callback = AnvaraHandleWatchCommit(copy);
      if (callback == 0) {
         err = ANVARA_TOO_MANY_HANDLES;
      }
   }
   // With commit 0 the call ends after the preparation: the lists are written and the gained
   // members added, but no VM is committed or deleted and *async is left as it was.
   if (err != ANVARA_OK || !commit) {
      AnvaraHandleUnlock(copy);
      return err;
   }
   // The group stays open while operations are added. Without it, a first VM that finished before
   // the second was added could complete the callback too early.
   AnvaraCallback_BeginGroup(callback);
   for (int32 i = 0; i < team->memberCount; i++) {
      AnvaraHandle vm = team->members[i]->vm;
      AnvaraHandleRecord *vmRec =
         vm != 0 ? AnvaraHandleLookup(vm, ANVARA_HANDLETYPE_VM, nullptr) : nullptr;
      // The expected count grows just for commits that are started here. Counting a member without
      // an open edit would make the callback wait for an answer that never comes.
      if (vmRec != nullptr && vmRec->isWorkingCopy && vmRec->editState == 1) {
         AnvaraCallback_AddExpected(callback);
         AnvaraHandle_CommitEdit(vm, 0, callback);
      }
   }
   // The list is taken off the team before the work begins, so that EndEdit and DestroyTeam do not
   // cancel or release the same copies again. This function now owns the array and its references.
   AnvaraTeamRemoval *removals = team->removals;
   int32 removalCount = team->removalCount;
   team->removals = nullptr;
   team->removalCount = 0;
   for (int32 i = 0; i < removalCount; i++) {
      AnvaraHandle vm = removals[i].vm;
      AnvaraCallback_AddExpected(callback);
      // RemoveVM stored the options with the removal. With ANVARA_TEAM_DELETE_VMS the VM itself is
      // deleted; otherwise its copy is committed, which carries out the cleared team membership.
      // Either way the reference that RemoveVM took is dropped afterwards.
      if ((removals[i].options & ANVARA_TEAM_DELETE_VMS) != 0) {
         /* A VM is deleted through its source; the copy's edit goes. */
         AnvaraHandle source = AnvaraHandle_GetParent(vm);
         CancelVMCopy(vm);
         AnvaraVM_Delete(source != 0 ? source : vm, removals[i].options, callback);
         AnvaraHandle_Release(source);
      } else {
         AnvaraHandle_CommitEdit(vm, 0, callback);
      }
      AnvaraHandle_Release(vm);
   }
   free(removals);
   *async = TRUE;
   // The lock is released before the group ends, because ending it can complete the callback and
   // set off the handlers that wait for it.
   AnvaraHandleUnlock(copy);
   AnvaraCallback_EndGroup(callback);
   return ANVARA_OK;
}


/* Slot 18: the running members hear the LAN settings. */
AnvaraError
Commit(AnvaraHandleRecord *copy)
{
   AnvaraHandle callback = AnvaraHandleWatchCommit(copy);
   if (callback == 0) {
      return ANVARA_TOO_MANY_HANDLES;
   }
   // The source's members are the VMs themselves, while the copy's members are their working
   // copies, so the settings are sent by way of the source. A record without a source stands for
   // itself.
   AnvaraHandleRecord *source = copy->source != nullptr ? copy->source : copy;
   return AnvaraVMTeamSendNetworkToRunning(source, callback);
}


/*
 * Deleting a team.
 */

struct DeleteRun {
   AnvaraHandle team;       /* a reference held */
   AnvaraHandle callback;   /* the caller's, a reference held */
};


/* Every member has gone: the segments, scripts and file follow. */
void
OnMembersGone(AnvaraHandle internal, int32, AnvaraHandle, void *clientData)
{
   DeleteRun *run = static_cast<DeleteRun *>(clientData);
   AnvaraError err = ANVARA_OK;
   AnvaraHandleRecord *rec = LookupTeam(run->team);
   // A team that can no longer be found counts as already gone. The caller is still signalled,
   // with ANVARA_OK, and the references are still dropped.
   if (rec != nullptr) {
      AnvaraHandleLock(rec);
      AnvaraTeamRecord *team = AnvaraTeamOf(rec);
      if (team != nullptr) {
         ReleaseNetworks(team);
         AnvaraScriptList_DeleteAll(&team->scripts);
      }
      const char *path = AnvaraFile_GetPath(rec->file);
      std::string directory;
      if (path != nullptr) {
         const char *slash = strrchr(path, '/');
         // Copied out before the file is deleted, since path belongs to it. For /vms/lab/team the
         // result is /vms/lab; a path without a slash gives an empty string, and then no directory
         // is removed.
         directory = slash != nullptr ? std::string(path, (size_t)(slash - path)) : "";
         if (AnvaraFile_Delete(rec->file) != ANVARA_OK) {
            err = ANVARA_FILE_ACCESS_ERROR;
         }
      }
      AnvaraHandleUnlock(rec);
      /* Only an empty directory goes. */
      if (err == ANVARA_OK && !directory.empty()) {
         // rmdir fails by itself on a directory that still holds something, so no test for
         // emptiness is needed. Its result does not reach the caller.
         rmdir(directory.c_str());
      }
      AnvaraHandle_Delete(run->team);
   }
   // The error reported is that of deleting the team's file. The signal comes before the releases,
   // because the reference in run is what keeps the caller's callback alive until here.
   AnvaraCallback_Signal(run->callback, 0, err);
   AnvaraHandle_Release(run->callback);
   AnvaraHandle_Release(run->team);
   // Drops the reference with which AnvaraVMTeam_Delete created the internal callback; that
   // function returns without releasing it.
   AnvaraHandle_Release(internal);
   delete run;
}

} // namespace


// The table starts out zeroed, so a slot that is not named here stays null.
const AnvaraTypeOps anvaraTeamOps = [] {
   AnvaraTypeOps ops = {};
   ops.readString = ReadString;
   ops.readInt = ReadInt;
   ops.beforeCopyBack = Reload;
   ops.beginEdit = BeginEdit;
   ops.endEdit = EndEdit;
   ops.beforeSave = BeforeSave;
   ops.destroyObject = DestroyTeam;
   ops.preCommit = PreCommit;
   ops.commit = Commit;
   ops.getClientMetadata = GetClientMetadata;
   return ops;
}();


// Gives a handle that the caller must release, or 0 when the open fails. The open reports through
// a callback, so the VM is read from the callback's properties once that is complete. With
// ANVARA_TEAMOPEN_WAIT the call blocks until then.
AnvaraHandle
AnvaraVMTeamOpenVM(AnvaraHandle host, const char *path, uint32 options)
{
   AnvaraHandle callback = 0;
   if (AnvaraCallback_Create(&callback) != ANVARA_OK) {
      return 0;
   }
   AnvaraHandle vm = 0;
   if (AnvaraVM_Open(host, nullptr, path, options, nullptr, callback) == ANVARA_OK) {
      Bool complete = FALSE;
      AnvaraCallback_IsComplete(callback, &complete);
      if ((options & ANVARA_TEAMOPEN_WAIT) != 0 && !complete) {
         AnvaraCallback_Wait(callback);
         complete = TRUE;
      }
      int32 err = -1;
      if (complete) {
         if (AnvaraHandle_GetProperties(callback, ANVARA_PROP_RESULT_ERROR, &err,
                                        ANVARA_PROP_VM_HANDLE, &vm, 0) != ANVARA_OK ||
             err != ANVARA_OK) {
            // The properties may have filled in a VM although the result is an error, so that
            // handle is released before 0 is returned.
            AnvaraHandle_Release(vm);
            vm = 0;
         }
      } else {
         /* The handle exists already; its open goes on without us. */
         char *canonical = AnvaraVMStrdup(path);
         // Canonicalizing changes the text in place, so it is done on a copy; path is the caller's
         // and const.
         AnvaraPathCanonicalize(canonical);
         AnvaraHandle_FindByPath(canonical, 2, ANVARA_HANDLETYPE_VM, &vm);
         free(canonical);
      }
   }
   AnvaraHandle_Release(callback);
   return vm;
}


const char *
AnvaraVMTeamPath(AnvaraHandleRecord *rec)
{
   return AnvaraHandleGetFilePath(rec);
}


// The caller frees the result and must be ready for null when the id cannot be read;
// AnvaraVMTeam_AddVM passes an empty string in that case.
char *
AnvaraVMTeamId(AnvaraHandleRecord *rec)
{
   char *id = nullptr;
   if (AnvaraFile_GetString(rec->file, rec->element, TEAM_ID_KEY, 0, &id) != ANVARA_OK) {
      free(id);
      return nullptr;
   }
   return id;
}


// The list is part of the team object, so the pointer is good only while the team lives and must
// not be freed.
AnvaraScriptList *
AnvaraVMTeam_GetScriptList(AnvaraHandleRecord *rec)
{
   AnvaraTeamRecord *team = rec != nullptr ? AnvaraTeamOf(rec) : nullptr;
   return team != nullptr ? &team->scripts : nullptr;
}


// Every watch needs a matching AnvaraVMTeamUnwatchMember on the same record: event, function and
// client data together name the relay, and the client data is that record's handle.
void
AnvaraVMTeamWatchMember(AnvaraHandleRecord *rec, AnvaraHandle vm)
{
   AnvaraHandle_AddEventHandler(vm, ANVARA_EVENT_VM_STATE, OnMemberState,
                                (void *)(intptr_t)rec->handle);
}


void
AnvaraVMTeamUnwatchMember(AnvaraHandleRecord *rec, AnvaraHandle vm)
{
   AnvaraHandle_RemoveEventHandler(vm, ANVARA_EVENT_VM_STATE, OnMemberState,
                                   (void *)(intptr_t)rec->handle);
}


// Releases the entry's VM as well, so a caller that still needs the VM must take a reference
// first, as RemoveVM does. The order of the others is kept: with 4 members and index 1, two
// pointers move down and the count becomes 3. Any index above the dropped one is stale afterwards.
void
AnvaraVMTeamDropMember(AnvaraHandleRecord *rec, int32 index)
{
   AnvaraTeamRecord *team = AnvaraTeamOf(rec);
   if (team == nullptr || index < 0 || index >= team->memberCount) {
      return;
   }
   FreeMember(rec, team->members[index]);
   memmove(&team->members[index], &team->members[index + 1],
           (size_t)(team->memberCount - index - 1) * sizeof *team->members);
   team->memberCount--;
}


// Rebuilds the list from team->members: the old "VM" groups are removed and one is added per
// entry, in array order. No save is made here. After an error the list may hold just the entries
// written so far.
AnvaraError
AnvaraVMTeamWriteVMList(AnvaraHandleRecord *rec)
{
   AnvaraTeamRecord *team = AnvaraTeamOf(rec);
   if (team == nullptr || team->vmList == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraError err = AnvaraFile_RemoveAllElements(rec->file, team->vmList, "VM");
   // A list that has no "VM" group yet has nothing to remove, so this answer is no failure.
   if (err == ANVARA_NOT_FOUND) {
      err = ANVARA_OK;
   }
   for (int32 i = 0; i < team->memberCount && err == ANVARA_OK; i++) {
      const AnvaraTeamMember *m = team->members[i];
      /* A member that is not open keeps the id the file gave it, so a
       * later repair can still recognise its VM. */
      char *vmId = nullptr;
      if (m->vm == 0 ||
          AnvaraHandle_GetProperties(m->vm, ANVARA_PROP_VM_ID, &vmId, 0) != ANVARA_OK) {
         free(vmId);
         vmId = AnvaraVMStrdup(m->vmId);
      }
      AnvaraFileNode *group = nullptr;
      // A delay read from the file never passed through AnvaraVMTeam_SetVMStartOptions, so the
      // upper limit is applied here too: 5000 seconds is written as 2147. The entry in memory
      // keeps its value.
      int32 delay = m->startDelay > ANVARA_TEAM_MAX_START_DELAY ? ANVARA_TEAM_MAX_START_DELAY
                                                                : m->startDelay;
      err = AnvaraFile_AddGroup(rec->file, team->vmList, "VM", -1, &group);
      if (err == ANVARA_OK) {
         err = AnvaraFile_SetString(rec->file, group, "VMId", -1, vmId != nullptr ? vmId : "");
      }
      if (err == ANVARA_OK) {
         err = AnvaraFile_SetString(rec->file, group, "URL", -1, m->path);
      }
      if (err == ANVARA_OK) {
         err = AnvaraFile_SetInteger(rec->file, group, "StartGroup", nullptr, -1,
                                     m->startGroup);
      }
      if (err == ANVARA_OK) {
         err = AnvaraFile_SetInteger(rec->file, group, "StartCompletion", nullptr, -1,
                                     m->startCompletion);
      }
      if (err == ANVARA_OK) {
         err = AnvaraFile_SetInteger(rec->file, group, "StartDelay", nullptr, -1, delay);
      }
      free(vmId);
   }
   return err;
}


/*
 * Public calls.
 */

AnvaraError
AnvaraVMTeam_Create(AnvaraHandle host, const char *path, AnvaraHandle *out)
{
   if (out == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *out = 0;
   if (AnvaraHandleLookup(host, ANVARA_HANDLETYPE_HOST, nullptr) == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraObjectFile *file = nullptr;
   AnvaraError err = AnvaraFile_Create(nullptr, path, ANVARA_FILE_TYPE_TEAM, &file);
   if (err != ANVARA_OK) {
      return err;
   }
   AnvaraHandleRecord *rec =
      AnvaraHandle_Create(ANVARA_HANDLETYPE_VMTEAM, file, nullptr, nullptr);
   // The record has its own hold on the file from here on, so the local one is dropped whether or
   // not the record was made.
   AnvaraFile_Release(file);
   if (rec == nullptr) {
      // Without a record there is no rec->file to delete through, so the new file is removed by
      // its path.
      if (path != nullptr) {
         unlink(path);
      }
      return ANVARA_TOO_MANY_HANDLES;
   }
   AnvaraHandleLock(rec);
   AnvaraTeamRecord *team = NewTeamRecord(rec, host);
   AnvaraFileNode *group = nullptr;
   err = AnvaraFile_AddGroup(rec->file, nullptr, TEAM_GROUP, -1, &group);
   if (err == ANVARA_OK) {
      rec->element = group;
      char *id = UUID_CreateRandom();
      if (id == nullptr) {
         PANIC_MEM_FAILURE();
      }
      err = AnvaraFile_SetString(rec->file, group, TEAM_ID_KEY, -1, id);
      free(id);
   }
   if (err == ANVARA_OK) {
      err = AnvaraClientMetaData_Create(rec->file, group, rec, &team->metadata);
   }
   if (err == ANVARA_OK) {
      err = AnvaraScriptList_Load(rec, &team->scripts);
   }
   if (err == ANVARA_OK) {
      // Both lists are created while still empty, because AnvaraVMTeam_AddNetwork and
      // AnvaraVMTeamWriteVMList refuse a team that lacks them.
      err = AnvaraFile_AddGroup(rec->file, group, "NetworkList", -1, &team->networkList);
   }
   if (err == ANVARA_OK) {
      err = AnvaraFile_AddGroup(rec->file, group, "VMList", -1, &team->vmList);
   }
   if (err == ANVARA_OK) {
      err = AnvaraFile_Save(rec->file);
   }
   if (err != ANVARA_OK && path != nullptr) {
      AnvaraScriptList_DeleteAll(&team->scripts);
      AnvaraFile_Delete(rec->file);
   }
   AnvaraHandleUnlock(rec);
   if (err != ANVARA_OK) {
      // Released only after the unlock: this may be the last reference, and the record must not go
      // while its lock is held.
      AnvaraHandle_Release(rec->handle);
      return err;
   }
   *out = rec->handle;
   return ANVARA_OK;
}


AnvaraError
AnvaraVMTeam_Open(AnvaraHandle host, const char *path, uint32 options, AnvaraHandle *out)
{
   if (out != nullptr) {
      *out = 0;
   }
   if (path == nullptr || out == nullptr ||
       AnvaraHandleLookup(host, ANVARA_HANDLETYPE_HOST, nullptr) == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   // A team that is already open under this path is shared. The options are not looked at then, so
   // its members stay as they are.
   if (AnvaraHandle_FindByPath(path, 0, ANVARA_HANDLETYPE_VMTEAM, out)) {
      return ANVARA_OK;
   }
   AnvaraObjectFile *file = nullptr;
   AnvaraError err = AnvaraFile_OpenOfType(nullptr, path, ANVARA_FILE_TYPE_TEAM, &file);
   if (err != ANVARA_OK) {
      return err;
   }
   AnvaraHandleRecord *rec =
      AnvaraHandle_Create(ANVARA_HANDLETYPE_VMTEAM, file, nullptr, nullptr);
   AnvaraFile_Release(file);
   if (rec == nullptr) {
      return ANVARA_TOO_MANY_HANDLES;
   }
   AnvaraHandleLock(rec);
   AnvaraTeamRecord *team = NewTeamRecord(rec, host);
   AnvaraTeamFileContents contents;
   err = LoadRecord(rec, team, true, &contents);
   if (err == ANVARA_OK) {
      // Without ANVARA_TEAMOPEN_WAIT the members are opened with ANVARA_VMOPEN_FINISH_AT_ONCE
      // added, as Reload does for new members, so at least one of the two flags is in force.
      uint32 memberOptions = (options & ANVARA_TEAMOPEN_WAIT) != 0
                                ? options
                                : options | ANVARA_VMOPEN_FINISH_AT_ONCE;
      for (int32 i = 0; i < contents.memberCount; i++) {
         const AnvaraTeamFileMember &f = contents.members[i];
         AnvaraTeamMember *m = NewMember(team, f.path, f.vmId, f.startGroup,
                                         f.startCompletion, f.startDelay);
         // The entry is in the list before its VM is opened, so whoever asks the team during the
         // open already finds it. A member that fails to open does not fail the team.
         AppendMember(team, m);
         OpenMember(rec, team, m, memberOptions);
      }
      AnvaraTeamFile_Free(&contents);
   }
   AnvaraHandleUnlock(rec);
   if (err != ANVARA_OK) {
      AnvaraHandle_Release(rec->handle);
      return err;
   }
   *out = rec->handle;
   return ANVARA_OK;
}


AnvaraError
AnvaraVMTeam_OpenWithDefaults(AnvaraHandle host, const char *path, AnvaraHandle *team)
{
   return AnvaraVMTeam_Open(host, path, 0, team);
}


// Does more than close: it hands over to AnvaraVMTeam_Delete, so the team and its file go, and
// with ANVARA_TEAM_DELETE_VMS in flags the VMs are deleted too. The return value is dropped, which
// leaves the callback as the caller's way to learn the outcome.
void
AnvaraVMTeam_CloseAllVMs(AnvaraHandle team, int flags, AnvaraHandle callback)
{
   AnvaraVMTeam_Delete(team, static_cast<uint32>(flags), callback);
}


// ANVARA_OK means that the deletion has been started; its result arrives through the callback,
// signalled by OnMembersGone. An error found before the start is both signalled and returned. A
// working copy cannot be deleted, and neither can a team during a power operation.
AnvaraError
AnvaraVMTeam_Delete(AnvaraHandle handle, uint32 options, AnvaraHandle callback)
{
   AnvaraCallback_ResetIfComplete(callback);
   AnvaraHandleRecord *rec = LookupTeam(handle);
   AnvaraError err = ANVARA_OK;
   if (rec == nullptr) {
      err = ANVARA_INVALID_ARG;
   } else if (rec->isWorkingCopy) {
      err = ANVARA_HANDLE_IS_WORKING_COPY;
   } else if (Busy(rec)) {
      err = ANVARA_VM_IS_RUNNING;
   }
   AnvaraHandle internal = 0;
   if (err == ANVARA_OK) {
      err = AnvaraCallback_Create(&internal);
   }
   if (err != ANVARA_OK) {
      AnvaraCallback_Signal(callback, 0, err);
      return err;
   }
   DeleteRun *run = new DeleteRun{ handle, callback };
   AnvaraHandle_AddRef(handle);
   AnvaraHandle_AddRef(callback);
   // The handler is in place before the first VM operation starts, so a completion cannot slip by
   // unseen. From here on run belongs to OnMembersGone, which deletes it.
   AnvaraHandle_AddEventHandler(internal, ANVARA_EVENT_CALLBACK_DONE, OnMembersGone, run);
   AnvaraCallback_BeginGroup(internal);

   AnvaraHandleLock(rec);
   AnvaraTeamRecord *team = AnvaraTeamOf(rec);
   int32 count = team != nullptr ? team->memberCount : 0;
   AnvaraHandle *vms = count > 0 ? static_cast<AnvaraHandle *>(calloc((size_t)count,
                                                                       sizeof *vms))
                                 : nullptr;
   for (int32 i = 0; i < count; i++) {
      // The handles are copied with references of their own, so the VM calls below run without the
      // team's lock and do not depend on the list staying as it is.
      vms[i] = team->members[i]->vm;
      AnvaraHandle_AddRef(vms[i]);
   }
   AnvaraHandleUnlock(rec);

   for (int32 i = 0; i < count; i++) {
      AnvaraHandle vm = vms[i];
      if (vm == 0) {
         continue;
      }
      if ((options & ANVARA_TEAM_DELETE_VMS) != 0) {
         AnvaraCallback_AddExpected(internal);
         AnvaraVM_Delete(vm, options, internal);
      } else {
         // A VM that is kept must stop naming this team, and that change goes through a working
         // copy and its commit. If the edit cannot begin, the VM is passed over and nothing is
         // added to the expected count, so the team's deletion does not wait for it.
         AnvaraHandle copy = 0;
         if (AnvaraHandle_BeginEdit(vm, 0, &copy) == ANVARA_OK) {
            AnvaraCallback_AddExpected(internal);
            AnvaraVM_SetTeamMembership(copy, FALSE, nullptr, nullptr);
            AnvaraHandle_CommitEdit(copy, 0, internal);
            AnvaraHandle_Release(copy);
         }
      }
      AnvaraHandle_Release(vm);
   }
   free(vms);
   // Has to come last: from here the internal callback can complete, and OnMembersGone then
   // removes the team and frees run.
   AnvaraCallback_EndGroup(internal);
   return ANVARA_OK;
}


AnvaraError
AnvaraVMTeam_GetNumVMs(AnvaraHandle handle, int32 *count)
{
   // Members whose VM is not open are counted as well, so an index below the count can still yield
   // VM 0 from AnvaraVMTeam_GetVM.
   return WithTeam(handle, count != nullptr, [&](AnvaraHandleRecord *, AnvaraTeamRecord *team) {
      *count = team->memberCount;
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
AnvaraVMTeam_GetVM(AnvaraHandle handle, int32 index, AnvaraHandle *vm)
{
   if (vm != nullptr) {
      *vm = 0;
   }
   return WithTeam(handle, vm != nullptr, [&](AnvaraHandleRecord *, AnvaraTeamRecord *team) {
      // An index out of range gives ANVARA_NOT_FOUND here, while AnvaraVMTeam_GetNetwork answers
      // ANVARA_INVALID_ARG in the same case.
      if (index < 0 || index >= team->memberCount) {
         return (AnvaraError)ANVARA_NOT_FOUND;
      }
      *vm = team->members[index]->vm;
      AnvaraHandle_AddRef(*vm);
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
AnvaraVMTeam_GetVMPath(AnvaraHandle handle, int32 index, char **path)
{
   if (path != nullptr) {
      *path = nullptr;
   }
   return WithTeam(handle, path != nullptr, [&](AnvaraHandleRecord *, AnvaraTeamRecord *team) {
      if (index < 0 || index >= team->memberCount) {
         return (AnvaraError)ANVARA_NOT_FOUND;
      }
      AnvaraHandle vm = team->members[index]->vm;
      // The path is asked of the open VM and not taken from the member entry, so a member that is
      // not open gives ANVARA_VM_NOT_FOUND although its stored path is known.
      return vm == 0 ? (AnvaraError)ANVARA_VM_NOT_FOUND
                     : AnvaraHandle_GetFilePathProperty(vm, ANVARA_PROP_VM_CONFIG_PATH, path);
   });
}


AnvaraError
AnvaraVMTeam_FindVMByPath(AnvaraHandle handle, const char *path, AnvaraHandle *found)
{
   AnvaraHandleRecord *rec = LookupTeam(handle);
   if (rec == nullptr || path == nullptr || found == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *found = 0;
   /* Longer paths do not fit the lookup: nothing is found. */
   char wanted[512];
   // The array needs room for the terminator: 511 characters still fit, 512 do not. The strcpy
   // below relies on this test.
   if (strlen(path) >= sizeof wanted) {
      return ANVARA_OK;
   }
   strcpy(wanted, path);
   AnvaraPathCanonicalize(wanted);
   AnvaraHandleLock(rec);
   AnvaraTeamRecord *team = AnvaraTeamOf(rec);
   for (int32 i = 0; team != nullptr && i < team->memberCount; i++) {
      // The stored path is compared, so a member that is not open can match too. *found is then 0
      // with ANVARA_OK, which looks the same to the caller as no match.
      if (File_IsSameFile(team->members[i]->path, wanted)) {
         *found = team->members[i]->vm;
         AnvaraHandle_AddRef(*found);
         break;
      }
   }
   AnvaraHandleUnlock(rec);
   return ANVARA_OK;
}


AnvaraError
AnvaraVMTeam_GetVMStartOptions(AnvaraHandle handle, AnvaraHandle vm, int32 *group,
                               int32 *completion, int32 *delay)
{
   AnvaraHandleRecord *rec = LookupTeam(handle);
   if (rec == nullptr || vm == 0) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraHandleLock(rec);
   AnvaraTeamRecord *team = AnvaraTeamOf(rec);
   int32 i = team != nullptr ? FindMember(team, vm) : -1;
   // Each of the three results is optional. When the VM is no member, none of them is written.
   if (i >= 0) {
      if (group != nullptr) {
         *group = team->members[i]->startGroup;
      }
      if (completion != nullptr) {
         *completion = team->members[i]->startCompletion;
      }
      if (delay != nullptr) {
         *delay = team->members[i]->startDelay;
      }
   }
   AnvaraHandleUnlock(rec);
   return i >= 0 ? (AnvaraError)ANVARA_OK : (AnvaraError)ANVARA_NOT_FOUND;
}


AnvaraError
AnvaraVMTeam_SetVMStartOptions(AnvaraHandle handle, AnvaraHandle vm, int32 group,
                               int32 completion, int32 delay)
{
   AnvaraHandleRecord *rec = LookupTeam(handle);
   if (rec == nullptr || vm == 0) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraHandleLock(rec);
   AnvaraTeamRecord *team = AnvaraTeamOf(rec);
   AnvaraError err = ANVARA_OK;
   int32 i = -1;
   if (!rec->isWorkingCopy) {
      err = ANVARA_HANDLE_NOT_WORKING_COPY;
   } else if (team == nullptr || (i = FindMember(team, vm)) < 0) {
      err = ANVARA_NOT_FOUND;
   } else {
      AnvaraTeamMember *m = team->members[i];
      // Group and completion are stored as given and only the delay is limited: 5000 becomes 2147
      // and -3 becomes 0. The values reach the file when PreCommit writes the VM list.
      m->startGroup = group;
      m->startCompletion = completion;
      /* The delay becomes a timer's microseconds: 0 to 2147 seconds. */
      m->startDelay = delay > ANVARA_TEAM_MAX_START_DELAY ? ANVARA_TEAM_MAX_START_DELAY
                      : delay < 0                          ? 0
                                                           : delay;
   }
   AnvaraHandleUnlock(rec);
   return err;
}


/*
 * AnvaraVMTeam_AddVM --
 *    A VM that may join (not running, files writable, recent enough, no
 *    template, in no other team) joins through its working copy.
 */
AnvaraError
AnvaraVMTeam_AddVM(AnvaraHandle handle, AnvaraHandle vm)
{
   AnvaraHandleRecord *rec = LookupTeam(handle);
   AnvaraHandleRecord *vmRec = AnvaraHandleLookup(vm, ANVARA_HANDLETYPE_VM, nullptr);
   if (rec == nullptr || vmRec == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraHandleLock(rec);
   AnvaraTeamRecord *team = AnvaraTeamOf(rec);
   AnvaraError err = ANVARA_OK;
   if (!rec->isWorkingCopy) {
      err = ANVARA_HANDLE_NOT_WORKING_COPY;
   } else if (team == nullptr) {
      err = ANVARA_INVALID_ARG;
   } else if (Busy(rec)) {
      err = ANVARA_VM_IS_RUNNING;
   } else if (FindMember(team, vm) >= 0) {
      err = ANVARA_VM_IS_IN_VMTEAM;
   }
   if (err != ANVARA_OK) {
      AnvaraHandleUnlock(rec);
      return err;
   }
   // The team is locked before the VM, and RemoveVM keeps the same order; taking them the other
   // way round could deadlock against it.
   AnvaraHandleLock(vmRec);
   AnvaraHandleRecord *vmSource = VMSource(vm);
   err = AnvaraVM_CheckTeamEligibility(vm, ANVARA_TEAM_JOIN);
   Bool isTemplate = FALSE;
   Bool inTeam = FALSE;
   if (err == ANVARA_OK) {
      // Both flags are read from the VM's source record. A read that fails refuses the join
      // instead of being taken for "no".
      VmdbCtx *ctx = vmSource->ctx;
      if (ctx == nullptr || vmSource->dbPath == nullptr ||
          Vmdb_SetCurrentPath(ctx, vmSource->dbPath) < 0 ||
          Vmdb_GetBool(ctx, "vmx/cfgState/val/opt/templateVM", &isTemplate) < 0 ||
          Vmdb_GetBool(ctx, "vmx/cfgState/val/inVMTeam", &inTeam) < 0) {
         err = ANVARA_VMDB_ERROR;
      } else if (isTemplate) {
         err = ANVARA_TEMPLATE_VM;
      }
   }
   AnvaraTeamRecord *src = rec->source != nullptr ? AnvaraTeamOf(rec->source) : nullptr;
   // A VM removed earlier in this same edit still says that it is in a team, since its removal is
   // not committed yet. If the team's source lists it, the team it names is this one, so it may
   // come back.
   bool rejoining = src != nullptr && FindMember(src, vm) >= 0;
   if (err == ANVARA_OK && inTeam && !rejoining) {
      err = ANVARA_VM_IS_IN_VMTEAM;
   }
   /* The working copy the member uses: the given one, the one a removal
    * in this edit keeps, or a new one. */
   AnvaraHandle copy = 0;
   if (err == ANVARA_OK) {
      // Each branch that succeeds leaves copy with one reference, which the new member entry takes
      // over below.
      if (vmRec->isWorkingCopy) {
         copy = vm;
         AnvaraHandle_AddRef(copy);
      } else if (vmSource->workingCopy != nullptr) {
         copy = vmSource->workingCopy->handle;
         AnvaraHandle_AddRef(copy);
      } else {
         err = AnvaraHandle_BeginEdit(vm, 0, &copy);
      }
   }
   if (err == ANVARA_OK) {
      // A VM that was removed and is now added again loses its pending removal; otherwise
      // PreCommit would still treat it as leaving, or even delete it. The release gives up the
      // removal's reference, and the one taken above stays for the member.
      for (int32 i = 0; i < team->removalCount; i++) {
         if (team->removals[i].vm == copy) {
            AnvaraHandle_Release(copy);
            memmove(&team->removals[i], &team->removals[i + 1],
                    (size_t)(team->removalCount - i - 1) * sizeof *team->removals);
            team->removalCount--;
            break;
         }
      }
      int32 stateBefore = AnvaraVMTeamPowerState(rec);
      // The new member starts after all the others, in a group of its own: with groups 0, 0 and 2
      // it gets 3, and in an empty team it gets 0.
      int32 group = 0;
      for (int32 i = 0; i < team->memberCount; i++) {
         if (team->members[i]->startGroup + 1 > group) {
            group = team->members[i]->startGroup + 1;
         }
      }
      char *path = nullptr;
      char *vmId = nullptr;
      // The results of these two reads are not checked; a string that is still null becomes an
      // empty one in NewMember.
      AnvaraHandle_GetFilePathProperty(copy, ANVARA_PROP_VM_CONFIG_PATH, &path);
      AnvaraHandle_GetProperties(copy, ANVARA_PROP_VM_ID, &vmId, 0);
      AnvaraTeamMember *m =
         NewMember(team, path, vmId, group, NEW_START_COMPLETION, NEW_START_DELAY);
      free(path);
      free(vmId);
      m->vm = copy;
      AnvaraVMTeamWatchMember(rec, copy);
      AppendMember(team, m);
      char *teamId = AnvaraVMTeamId(rec);
      // The membership is set on the VM's working copy, so it takes effect with the commit that
      // PreCommit starts for that copy.
      err = AnvaraVM_SetTeamMembership(copy, TRUE, AnvaraVMTeamPath(rec),
                                       teamId != nullptr ? teamId : "");
      free(teamId);
      AnvaraHandleFireEvent(rec, ANVARA_EVENT_TEAM_MEMBERS, 0);
      if (AnvaraVMTeamPowerState(rec) != stateBefore) {
         AnvaraHandleFireEvent(rec, ANVARA_EVENT_VM_STATE, 0);
      }
   }
   AnvaraHandleUnlock(vmRec);
   AnvaraHandleUnlock(rec);
   return err;
}


/*
 * AnvaraVMTeam_RemoveVM --
 *    The member leaves through its working copy, which waits among the
 *    pending removals for the commit; a VM added in this same edit just
 *    has its copy cancelled.
 */
AnvaraError
AnvaraVMTeam_RemoveVM(AnvaraHandle handle, AnvaraHandle vm, uint32 options)
{
   AnvaraHandleRecord *rec = LookupTeam(handle);
   AnvaraHandleRecord *vmRec = AnvaraHandleLookup(vm, ANVARA_HANDLETYPE_VM, nullptr);
   if (rec == nullptr || vmRec == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraHandleLock(rec);
   AnvaraTeamRecord *team = AnvaraTeamOf(rec);
   AnvaraError err = ANVARA_OK;
   if (!rec->isWorkingCopy) {
      err = ANVARA_HANDLE_NOT_WORKING_COPY;
   } else if (team == nullptr) {
      err = ANVARA_INVALID_ARG;
   } else if (Busy(rec)) {
      err = ANVARA_VM_IS_RUNNING;
   }
   if (err != ANVARA_OK) {
      AnvaraHandleUnlock(rec);
      return err;
   }
   AnvaraHandleRecord *source = VMSource(vm);
   AnvaraHandleLock(source);
   // The change needs a working copy of the VM: the one given, or the one its source has at the
   // moment. Without either, the VM is not part of this edit and the answer is ANVARA_NOT_FOUND.
   AnvaraHandleRecord *copyRec = vmRec->isWorkingCopy ? vmRec : source->workingCopy;
   AnvaraTeamRecord *src = rec->source != nullptr ? AnvaraTeamOf(rec->source) : nullptr;
   // Tells a member the team had before this edit from one added during it. The state check below
   // applies just to the former, and it also decides whether the copy is kept for the commit or
   // cancelled.
   bool inSource = src != nullptr && FindMember(src, source->handle) >= 0;
   AnvaraVMRecord *vmObject = AnvaraVMOf(source);
   const uint32 busy = ANVARA_VMSTATE_OFF_PENDING | ANVARA_VMSTATE_ON_PENDING |
                       ANVARA_VMSTATE_ON | ANVARA_VMSTATE_SUSPEND_PENDING |
                       ANVARA_VMSTATE_SUSPENDED | ANVARA_VMSTATE_RESET_PENDING;
   int32 index = -1;
   // The first refusal ends the chain. The empty branch is a refusal too: its condition has
   // already stored the error in err.
   if (copyRec == nullptr) {
      err = ANVARA_NOT_FOUND;
   } else if (inSource && vmObject != nullptr && (vmObject->state & busy) != 0) {
      err = ANVARA_VM_IS_RUNNING;
   } else if ((err = AnvaraVM_CheckTeamEligibility(source->handle, ANVARA_TEAM_LEAVE)) !=
              ANVARA_OK) {
   } else if ((index = FindMember(team, vm)) < 0) {
      err = ANVARA_NOT_FOUND;
   }
   if (err == ANVARA_OK) {
      int32 stateBefore = AnvaraVMTeamPowerState(rec);
      AnvaraHandle copy = copyRec->handle;
      // AnvaraVMTeamDropMember releases the entry's reference, so one is taken beforehand. It
      // passes to the pending removal or is released after the cancel.
      AnvaraHandle_AddRef(copy);
      AnvaraVMTeamDropMember(rec, index);
      err = AnvaraVM_SetTeamMembership(copy, FALSE, nullptr, nullptr);
      AnvaraHandleFireEvent(rec, ANVARA_EVENT_TEAM_MEMBER_REMOVED, copy);
      if (inSource) {
         // The options are kept beside the copy, because the choice between deleting the VM and
         // committing its cleared membership is made in PreCommit.
         AnvaraTeamRemoval *grown = static_cast<AnvaraTeamRemoval *>(realloc(
            team->removals, (size_t)(team->removalCount + 1) * sizeof *grown));
         if (grown == nullptr) {
            PANIC_MEM_FAILURE();
         }
         team->removals = grown;
         team->removals[team->removalCount++] = { copy, options };
      } else {
         /* Added in this same edit: nothing of it reaches the files. */
         AnvaraHandle_CancelEdit(copy);
         AnvaraHandle_Release(copy);
      }
      if (AnvaraVMTeamPowerState(rec) != stateBefore) {
         AnvaraHandleFireEvent(rec, ANVARA_EVENT_VM_STATE, 0);
      }
   }
   AnvaraHandleUnlock(source);
   AnvaraHandleUnlock(rec);
   return err;
}


AnvaraError
AnvaraVMTeam_GetNumNetworks(AnvaraHandle handle, int32 *count)
{
   return WithTeam(handle, count != nullptr, [&](AnvaraHandleRecord *, AnvaraTeamRecord *team) {
      *count = team->networkCount;
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
AnvaraVMTeam_GetNetwork(AnvaraHandle handle, int32 index, AnvaraHandle *segment)
{
   if (segment != nullptr) {
      *segment = 0;
   }
   return WithTeam(handle, segment != nullptr,
                   [&](AnvaraHandleRecord *, AnvaraTeamRecord *team) {
      if (index < 0 || index >= team->networkCount) {
         return (AnvaraError)ANVARA_INVALID_ARG;
      }
      *segment = team->networks[index];
      AnvaraHandle_AddRef(*segment);
      return (AnvaraError)ANVARA_OK;
   });
}


/* The index of the segment whose id is the text, or -1; a read error
 * goes to *err. */
int32
FindNetwork(AnvaraTeamRecord *team, const char *id, AnvaraError *err)
{
   *err = ANVARA_OK;
   for (int32 i = 0; i < team->networkCount; i++) {
      char *text = nullptr;
      *err = AnvaraHandle_GetProperties(team->networks[i], ANVARA_PROP_LAN_ID, &text, 0);
      // The outcome is kept in same because the text is freed before it is used. A segment without
      // an id text never matches.
      bool same = *err == ANVARA_OK && text != nullptr && strcmp(text, id) == 0;
      free(text);
      if (*err != ANVARA_OK) {
         return -1;
      }
      if (same) {
         return i;
      }
   }
   return -1;
}


AnvaraError
AnvaraVMTeam_FindNetworkByPvn(AnvaraHandle handle, const char *id, AnvaraHandle *segment)
{
   AnvaraHandleRecord *rec = LookupTeam(handle);
   if (rec == nullptr || id == nullptr || segment == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *segment = 0;
   AnvaraHandleLock(rec);
   AnvaraTeamRecord *team = AnvaraTeamOf(rec);
   AnvaraError err = ANVARA_OK;
   // No match is not an error: the caller gets ANVARA_OK with *segment at 0 and has to test the
   // segment. An error comes back only when the id of some segment could not be read.
   int32 i = team != nullptr ? FindNetwork(team, id, &err) : -1;
   if (i >= 0) {
      *segment = team->networks[i];
      AnvaraHandle_AddRef(*segment);
   }
   AnvaraHandleUnlock(rec);
   return err;
}


AnvaraError
AnvaraVMTeam_AddNetwork(AnvaraHandle handle, AnvaraHandle *segment)
{
   AnvaraHandleRecord *rec = LookupTeam(handle);
   if (rec == nullptr || segment == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *segment = 0;
   AnvaraHandleLock(rec);
   AnvaraTeamRecord *team = AnvaraTeamOf(rec);
   AnvaraError err = ANVARA_OK;
   AnvaraFileNode *group = nullptr;
   AnvaraHandle made = 0;
   if (!rec->isWorkingCopy) {
      err = ANVARA_HANDLE_NOT_WORKING_COPY;
   } else if (team == nullptr || team->networkList == nullptr) {
      err = ANVARA_INVALID_ARG;
   } else if (Busy(rec)) {
      err = ANVARA_VM_IS_RUNNING;
   } else if ((err = AnvaraFile_AddGroup(rec->file, team->networkList, "Network", -1,
                                         &group)) == ANVARA_OK &&
              (err = AnvaraLanSegment_Create(rec, group, &made)) != ANVARA_OK) {
      // Takes back the group just added when its segment cannot be made. The new group is the last
      // one: with 3 "Network" groups now in the list, index 2 is removed.
      int32 n = AnvaraFile_CountElements(rec->file, team->networkList, "Network");
      AnvaraFile_RemoveElement(rec->file, team->networkList, "Network", n - 1);
   }
   if (err == ANVARA_OK) {
      // Marked as BeginEdit marks the segments it loads, so a new one counts as part of the edit
      // like the rest.
      AnvaraHandle_SetEditCopy(0, made);
      AppendNetwork(team, made);
      // The reference from the creation stays with team->networks; this second one is the
      // caller's.
      AnvaraHandle_AddRef(made);
      *segment = made;
   }
   AnvaraHandleUnlock(rec);
   return err;
}


AnvaraError
AnvaraVMTeam_RemoveNetwork(AnvaraHandle handle, AnvaraHandle segment)
{
   AnvaraHandleRecord *rec = LookupTeam(handle);
   if (rec == nullptr || segment == 0) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraHandleLock(rec);
   AnvaraTeamRecord *team = AnvaraTeamOf(rec);
   AnvaraError err = ANVARA_OK;
   char *id = nullptr;
   if (!rec->isWorkingCopy) {
      err = ANVARA_HANDLE_NOT_WORKING_COPY;
   } else if (team == nullptr) {
      err = ANVARA_INVALID_ARG;
   } else if (Busy(rec)) {
      err = ANVARA_VM_IS_RUNNING;
   } else {
      // The segment is identified by its id and not by its handle, so a different handle that
      // carries the same id, such as the source team's, names the copy's segment just as well.
      err = AnvaraHandle_GetProperties(segment, ANVARA_PROP_LAN_ID, &id, 0);
   }
   const uint32 running =
      ANVARA_VMSTATE_ON | ANVARA_VMSTATE_SUSPEND_PENDING | ANVARA_VMSTATE_SUSPENDED;
   // Looks for a member that is on or suspended and has a NIC on this segment; one is enough to
   // refuse the removal. The state is read from the VM's source, since it is the VM itself that
   // runs and not its working copy. Members without an open VM are passed over.
   for (int32 i = 0; err == ANVARA_OK && i < team->memberCount; i++) {
      AnvaraHandle vm = team->members[i]->vm;
      if (vm == 0) {
         continue;
      }
      Bool found = FALSE;
      int32 nic = -1;
      if (AnvaraVM_FindPvnNIC(vm, id, &found, &nic) != ANVARA_OK || !found) {
         continue;
      }
      int32 state = 0;
      AnvaraHandleRecord *source = VMSource(vm);
      if (source == nullptr) {
         err = ANVARA_VM_NOT_FOUND;
      } else if (AnvaraHandle_GetProperties(source->handle, ANVARA_PROP_VM_STATE, &state,
                                            0) == ANVARA_OK &&
                 ((uint32)state & running) != 0) {
         err = ANVARA_REMOVE_NETWORK_IN_USE;
      }
   }
   int32 index = -1;
   if (err == ANVARA_OK) {
      index = FindNetwork(team, id, &err);
      if (err == ANVARA_OK && index < 0) {
         err = ANVARA_NOT_FOUND;
      }
   }
   if (err == ANVARA_OK) {
      AnvaraHandle gone = team->networks[index];
      // One index serves both lists, so the file's "Network" groups and team->networks must keep
      // the same order. LoadRecord and AnvaraVMTeam_AddNetwork append to both at the end, and the
      // removal has to take the same position out of both.
      AnvaraFile_RemoveElement(rec->file, team->networkList, "Network", index);
      memmove(&team->networks[index], &team->networks[index + 1],
              (size_t)(team->networkCount - index - 1) * sizeof *team->networks);
      team->networkCount--;
      // The segment is deleted once it is out of the array, so a handle that is going away can no
      // longer be reached through the team.
      AnvaraHandle_Delete(gone);
      AnvaraHandle_Release(gone);
   }
   free(id);
   AnvaraHandleUnlock(rec);
   return err;
}
