/* anvaraTeamRepair.cpp --
 *    A team's part of checking and repairing: members whose VM is gone
 *    or no longer belongs to the team, and the members' own problems.
 *    The handle's repair cursor is the member the check has reached.
 */
#include <stdlib.h>

#include "anvaraCallback.h"
#include "anvaraTeamInt.h"
#include "anvaraVMInt.h"
#include "fileIO.h"

namespace {

/* Forgets the member's VM handle. */
void
LoseVM(AnvaraHandleRecord *rec, AnvaraTeamMember *m)
{
   if (m->vm != 0) {
      AnvaraVMTeamUnwatchMember(rec, m->vm);
      AnvaraHandle_Release(m->vm);
      m->vm = 0;
   }
}


/* Whether vm confirms that it belongs to the team as member m. */
bool
Belongs(AnvaraHandleRecord *rec, AnvaraTeamMember *m, AnvaraHandle vm)
{
   const char *path = AnvaraVMTeamPath(rec);
   char *teamId = AnvaraVMTeamId(rec);
   Bool matched = FALSE;
   AnvaraError err = path != nullptr && teamId != nullptr
                        ? AnvaraVM_SetParentTeamPath(vm, path, teamId, m->vmId, &matched)
                        : (AnvaraError)ANVARA_FAIL;
   free(teamId);
   return err == ANVARA_OK && matched;
}


/* Opens the VM of the missing member at path; it must belong. */
AnvaraError
FindMember(AnvaraHandleRecord *rec, AnvaraTeamRecord *team, AnvaraTeamMember *m,
           const char *path)
{
   AnvaraHandle vm = AnvaraVMTeamOpenVM(team->host, path, ANVARA_VMOPEN_FINISH_AT_ONCE);
   if (vm == 0 || !Belongs(rec, m, vm)) {
      AnvaraHandle_Release(vm);
      return ANVARA_NEED_DIFFERENT_REPAIR;
   }
   LoseVM(rec, m);
   m->vm = vm;
   AnvaraVMTeamWatchMember(rec, vm);
   free(m->path);
   m->path = AnvaraVMStrdup(path);
   return AnvaraVMTeamWriteVMList(rec);
}

} // namespace


int32
AnvaraVMTeam_CheckForProblems(AnvaraHandleRecord *rec, int32 reserved, char **path,
                              int32 *index)
{
   AnvaraTeamRecord *team = AnvaraTeamOf(rec);
   if (team == nullptr) {
      return ANVARA_PROBLEM_NONE;
   }
   if (rec->repairCursor < 0) {
      rec->repairCursor = 0;
   }
   for (; rec->repairCursor < team->memberCount; rec->repairCursor++) {
      int32 i = rec->repairCursor;
      AnvaraTeamMember *m = team->members[i];
      int32 problem = ANVARA_PROBLEM_NONE;
      char *where = nullptr;
      if (m->vm == 0) {
         problem = ANVARA_PROBLEM_MEMBER_MISSING;
      } else if (!Belongs(rec, m, m->vm)) {
         LoseVM(rec, m);
         problem = ANVARA_PROBLEM_NOT_A_MEMBER;
      } else {
         AnvaraHandleRecord *vmRec = AnvaraHandleLookup(m->vm, ANVARA_HANDLETYPE_VM, nullptr);
         if (vmRec != nullptr) {
            AnvaraHandleLock(vmRec);
            vmRec->repairCursor = 0;
            problem = AnvaraVM_CheckForProblems(vmRec, reserved, &where, nullptr);
            AnvaraHandleUnlock(vmRec);
         }
      }
      if (problem != ANVARA_PROBLEM_NONE) {
         if (where == nullptr) {
            where = AnvaraVMStrdup(m->path);
         }
         if (index != nullptr) {
            *index = i;
         }
         if (path != nullptr) {
            *path = where;
         } else {
            free(where);
         }
         return problem;
      }
   }
   return ANVARA_PROBLEM_NONE;
}


AnvaraError
AnvaraVMTeam_Repair(AnvaraHandleRecord *rec, int32 kind, uint32 options, const char *path,
                    AnvaraHandle callback)
{
   AnvaraTeamRecord *team = AnvaraTeamOf(rec);
   int32 i = rec->repairCursor;
   AnvaraError err = ANVARA_OK;
   if (team == nullptr || i < 0 || i >= team->memberCount) {
      err = ANVARA_NEED_DIFFERENT_REPAIR;
   } else if (kind == ANVARA_REPAIR_FIND_MEMBER) {
      err = path == nullptr ? (AnvaraError)ANVARA_NEED_DIFFERENT_REPAIR
                            : FindMember(rec, team, team->members[i], path);
   } else if (kind == ANVARA_REPAIR_DROP_MEMBER) {
      AnvaraVMTeamDropMember(rec, i);
      err = AnvaraVMTeamWriteVMList(rec);
   } else if (kind == ANVARA_REPAIR_CONFIG_PATH && team->members[i]->vm != 0) {
      AnvaraHandleRecord *vmRec =
         AnvaraHandleLookup(team->members[i]->vm, ANVARA_HANDLETYPE_VM, nullptr);
      if (path == nullptr || FileIO_Access(path, FILEIO_ACCESS_EXISTS) != FILEIO_SUCCESS ||
          vmRec == nullptr) {
         err = ANVARA_NEED_DIFFERENT_REPAIR;
      } else {
         err = AnvaraVM_Repair(vmRec, kind, options | ANVARA_REPAIR_NO_SIGNAL, path, 0);
      }
   } else {
      err = ANVARA_NEED_DIFFERENT_REPAIR;
   }
   if (err == ANVARA_OK) {
      Anvara_FinishRepair(rec, ANVARA_OK, callback);
   } else {
      AnvaraCallback_Signal(callback, 0, err);
   }
   return err;
}
