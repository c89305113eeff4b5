/* anvaraTeamSnapshot.cpp --
 *    Snapshot operations of a team: each one started on every member
 *    that is open, with the same arguments, and collected as one group
 *    on the caller's callback; the root snapshots are the first
 *    member's.
 */
#include <vector>

#include "anvaraCallback.h"
#include "anvaraSnapshot.h"
#include "anvaraTeamInt.h"

namespace {

/* The VM handles of the open members (one reference each), or false for
 * a handle that is no team. */
bool
MemberVMs(AnvaraHandle handle, std::vector<AnvaraHandle> *vms, bool firstOnly)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_VMTEAM, nullptr);
   if (rec == nullptr) {
      return false;
   }
   AnvaraHandleLock(rec);
   AnvaraTeamRecord *team = AnvaraTeamOf(rec);
   bool ok = team != nullptr;
   for (int32 i = 0; ok && i < team->memberCount; i++) {
      AnvaraHandle vm = team->members[i]->vm;
      if (firstOnly && i > 0) {
         break;
      }
      if (vm != 0) {
         AnvaraHandle_AddRef(vm);
         vms->push_back(vm);
      }
   }
   AnvaraHandleUnlock(rec);
   return ok;
}


/* Starts op on every open member, one expected signal each. The VM
 * operations run without the team's lock: they take their VM's. */
template <typename Op>
AnvaraError
FanOut(AnvaraHandle handle, AnvaraHandle callback, Op op)
{
   AnvaraCallback_ResetIfComplete(callback);
   std::vector<AnvaraHandle> vms;
   if (!MemberVMs(handle, &vms, false)) {
      AnvaraCallback_Signal(callback, 0, ANVARA_INVALID_ARG);
      return ANVARA_INVALID_ARG;
   }
   AnvaraCallback_BeginGroup(callback);
   for (AnvaraHandle vm : vms) {
      AnvaraCallback_AddExpected(callback);
      op(vm);
      AnvaraHandle_Release(vm);
   }
   return AnvaraCallback_EndGroup(callback);
}


/* The first member's VM (a reference), 0 when it has none; false for a
 * handle that is no team. */
bool
FirstVM(AnvaraHandle handle, AnvaraHandle *vm)
{
   std::vector<AnvaraHandle> vms;
   *vm = 0;
   if (!MemberVMs(handle, &vms, true)) {
      return false;
   }
   if (!vms.empty()) {
      *vm = vms[0];
   }
   return true;
}

} // namespace


AnvaraError
AnvaraVMTeam_CreateSnapshot(AnvaraHandle team, const char *name, const char *description,
                            uint32 options, AnvaraHandle callback)
{
   return FanOut(team, callback, [&](AnvaraHandle vm) {
      AnvaraVM_CreateSnapshot(vm, name, description, options, callback);
   });
}


AnvaraError
AnvaraVMTeam_RevertToSnapshot(AnvaraHandle team, AnvaraHandle snapshot, uint32 options,
                              AnvaraHandle callback)
{
   return FanOut(team, callback, [&](AnvaraHandle vm) {
      AnvaraVM_RevertToSnapshot(vm, snapshot, options, callback);
   });
}


AnvaraError
AnvaraVMTeam_RemoveSnapshot(AnvaraHandle team, AnvaraHandle snapshot, uint32 options,
                            AnvaraHandle callback)
{
   return FanOut(team, callback, [&](AnvaraHandle vm) {
      AnvaraVM_RemoveSnapshot(vm, snapshot, options, callback);
   });
}


AnvaraError
AnvaraVMTeam_ConsolidateSnapshots(AnvaraHandle team, uint32 options, AnvaraHandle callback)
{
   return FanOut(team, callback, [&](AnvaraHandle vm) {
      AnvaraVM_ConsolidateSnapshots(vm, options, callback);
   });
}


AnvaraError
AnvaraVMTeam_GetNumRootSnapshots(AnvaraHandle team, int32 *count)
{
   AnvaraHandle vm = 0;
   if (count == nullptr || !FirstVM(team, &vm)) {
      return ANVARA_INVALID_ARG;
   }
   *count = 0;
   AnvaraError err = vm != 0 ? AnvaraVM_GetNumRootSnapshots(vm, count) : (AnvaraError)ANVARA_OK;
   AnvaraHandle_Release(vm);
   return err;
}


AnvaraError
AnvaraVMTeam_GetRootSnapshot(AnvaraHandle team, int32 index, AnvaraHandle *snapshot)
{
   AnvaraHandle vm = 0;
   if (snapshot == nullptr || !FirstVM(team, &vm)) {
      return ANVARA_INVALID_ARG;
   }
   *snapshot = 0;
   AnvaraError err =
      vm != 0 ? AnvaraVM_GetRootSnapshot(vm, index, snapshot) : (AnvaraError)ANVARA_OK;
   AnvaraHandle_Release(vm);
   return err;
}
