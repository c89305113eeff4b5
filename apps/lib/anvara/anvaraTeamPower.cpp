/* anvaraTeamPower.cpp --
 *    Team power operations: the members walked start group by start
 *    group (ascending to power on or reset, descending to power off or
 *    suspend), each member's report held for its LAN settings and its
 *    start delay, and the LAN settings sent to members that run.
 */
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "anvara.h"
#include "anvaraCallback.h"
#include "anvaraTeamInt.h"
#include "anvaraVMInt.h"
#include "anvaraVMRequest.h"
#include "anvaraVMRequestInt.h"
#include "pollGtk.h"
#include "vm_assert.h"

struct AnvaraTeamDelayTimer {
   AnvaraHandle team;
   AnvaraHandle vm;
   AnvaraTeamDelayTimer *next;
};

struct AnvaraTeamPowerOp {
   int32 kind;
   AnvaraHandle caller;        /* a reference held */
   AnvaraHandle internal;      /* collects the members' completions */
   uint32 onOptions;
   uint32 offOptions;
   uint32 extra;
   uint32 launchType;
   int32 group;                /* the start group running; INT_MIN none */
   AnvaraTeamRecord *team;
   AnvaraTeamDelayTimer *timers; /* start delays still pending */
};

namespace {

enum { KIND_ON = 0, KIND_OFF = 1, KIND_RESET = 2, KIND_SUSPEND = 3 };
enum { EVENT_DONE = 0, EVENT_DELAY = 1, EVENT_LAN = 2 };

const PollFlags TIMER_FLAGS = POLL_FLAG_RTIME;
const int32 MICROSECONDS = 1000000;

/* The team's own state bit while an operation of kind runs. */
const uint32 kindBit[] = { ANVARA_VMSTATE_ON_PENDING, ANVARA_VMSTATE_OFF_PENDING,
                           ANVARA_VMSTATE_RESET_PENDING, ANVARA_VMSTATE_SUSPEND_PENDING };


bool
Starts(int32 kind)
{
   return kind == KIND_ON || kind == KIND_RESET;
}


uint32
MemberState(const AnvaraTeamMember *m)
{
   int32 flags = 0;
   if (m->vm == 0 ||
       AnvaraHandle_GetProperties(m->vm, ANVARA_PROP_VM_STATE, &flags, 0) != ANVARA_OK) {
      return 0;
   }
   return (uint32)flags;
}


/* Whether the member's power state lets it take part in kind. */
bool
TakesPart(const AnvaraTeamMember *m, int32 kind)
{
   if (m->vm == 0 || m->started) {
      return false;
   }
   uint32 s = MemberState(m);
   switch (kind) {
   case KIND_ON: return (s & (ANVARA_VMSTATE_ON_PENDING | ANVARA_VMSTATE_ON)) == 0;
   case KIND_RESET: return (s & ANVARA_VMSTATE_ON) != 0;
   default:
      return (s & ANVARA_VMSTATE_ON) != 0 &&
             (s & (ANVARA_VMSTATE_OFF | ANVARA_VMSTATE_SUSPENDED)) == 0;
   }
}


bool
DelayApplies(const AnvaraTeamMember *m)
{
   return m->startDelay > 0 && m->startCompletion == 1;
}


AnvaraTeamMember *
MemberOfVM(AnvaraTeamRecord *team, AnvaraHandle vm)
{
   for (int32 i = 0; vm != 0 && i < team->memberCount; i++) {
      if (team->members[i]->vm == vm) {
         return team->members[i];
      }
   }
   return nullptr;
}


/* Sends body to vm as the LAN settings message with request flags; the
 * callback hears (vm, error), also when the send fails. */
AnvaraError
SendLanMessage(AnvaraHandle vm, uint32 flags, const std::string &body, AnvaraHandle callback)
{
   AnvaraError err = AnvaraVM_SendMessage(vm, body.data(), (uint32)body.size(), flags, callback);
   if (err != ANVARA_OK) {
      AnvaraCallback_Signal(callback, vm, err);
   }
   return err;
}


void RemoveTimers(AnvaraTeamPowerOp *op);
void PowerStep(AnvaraHandleRecord *rec, AnvaraTeamRecord *team);
void OnDelay(void *data);


/* Frees the record: its timers go first, so none fires on a freed
 * member or team. */
void
FreeOp(AnvaraTeamPowerOp *op)
{
   RemoveTimers(op);
   AnvaraHandle_Release(op->internal);
   AnvaraHandle_Release(op->caller);
   free(op);
}


/* Ends the running operation: the caller's callback completes. */
void
EndOp(AnvaraHandleRecord *rec, AnvaraTeamRecord *team, bool signalAll)
{
   AnvaraTeamPowerOp *op = team->powerOp;
   if (op == nullptr) {
      return;
   }
   team->powerOp = nullptr;
   RemoveTimers(op);
   if (signalAll) {
      AnvaraCallback_SignalAll(op->caller);
   } else {
      AnvaraCallback_EndGroup(op->caller);
   }
   AnvaraHandleFireEvent(rec, ANVARA_EVENT_VM_STATE, 0);
   FreeOp(op);
}


/*
 * Member events.
 */

bool
GroupFinished(AnvaraTeamRecord *team, int32 group)
{
   for (int32 i = 0; i < team->memberCount; i++) {
      const AnvaraTeamMember *m = team->members[i];
      if (m->startGroup == group && m->started && !m->reported) {
         return false;
      }
   }
   return true;
}


/*
 * OnMemberEvent --
 *    A member's VM operation completed, its start delay elapsed or its
 *    LAN settings were answered. Its result goes to the caller once all
 *    that applies has happened (at once after an error); a start group
 *    whose members have all reported lets the next one start.
 */
void
OnMemberEvent(AnvaraHandleRecord *rec, AnvaraTeamRecord *team, AnvaraTeamMember *m,
              int32 event, AnvaraError error)
{
   AnvaraTeamPowerOp *op = team->powerOp;
   if (op == nullptr || m->reported || !m->started) {
      return;
   }
   if (error != ANVARA_OK && m->error == ANVARA_OK) {
      m->error = error;
   }
   if (event == EVENT_DELAY) {
      m->delayElapsed = TRUE;
   } else if (event == EVENT_LAN) {
      m->lanDone = TRUE;
   } else if (!m->completed) {
      m->completed = TRUE;
      m->delayElapsed = TRUE;
      /* A start delay follows a start, not a stop. */
      if (m->error == ANVARA_OK && Starts(op->kind) && DelayApplies(m)) {
         m->delayElapsed = FALSE;
         AnvaraTeamDelayTimer *t =
            static_cast<AnvaraTeamDelayTimer *>(calloc(1, sizeof *t));
         if (t == nullptr) {
            PANIC_MEM_FAILURE();
         }
         t->team = rec->handle;
         t->vm = m->vm;
         t->next = op->timers;
         op->timers = t;
         Poll_AddCallback(POLL_CS_MAIN, TIMER_FLAGS, OnDelay, t, POLL_REALTIME,
                          m->startDelay * MICROSECONDS);
      }
      if (m->error == ANVARA_OK && Starts(op->kind)) {
         AnvaraVMTeamSendNetworkToMember(rec, m);
         if (team->powerOp != op || m->reported) {
            return;
         }
      } else {
         m->lanDone = TRUE;
      }
   }
   bool ready = m->completed &&
                (m->error != ANVARA_OK || (m->lanDone && m->delayElapsed));
   if (!ready) {
      return;
   }
   m->reported = TRUE;
   AnvaraCallback_AddExpected(op->caller);
   AnvaraCallback_Signal(op->caller, m->vm, m->error);
   if (team->powerOp == op && m->startGroup == op->group &&
       GroupFinished(team, op->group)) {
      op->group = INT_MIN;
      PowerStep(rec, team);
   }
}


/* The team record of a handle, locked; null when it is gone. */
AnvaraHandleRecord *
LockTeam(AnvaraHandle handle, AnvaraTeamRecord **team)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_VMTEAM, nullptr);
   if (rec == nullptr) {
      return nullptr;
   }
   AnvaraHandleLock(rec);
   *team = AnvaraTeamOf(rec);
   if (*team == nullptr) {
      AnvaraHandleUnlock(rec);
      return nullptr;
   }
   return rec;
}


/* The internal callback completed: every started member of the group
 * has a result set. */
void
OnMembersDone(AnvaraHandle internal, int32, AnvaraHandle, void *clientData)
{
   AnvaraTeamRecord *team = nullptr;
   AnvaraHandleRecord *rec = LockTeam((AnvaraHandle)(intptr_t)clientData, &team);
   if (rec == nullptr) {
      return;
   }
   AnvaraTeamPowerOp *op = team->powerOp;
   int32 count = 0;
   AnvaraCallback_GetNumResults(internal, &count);
   for (int32 i = 0; i < count && team->powerOp == op && op != nullptr &&
                     op->internal == internal;
        i++) {
      int32 error = 0;
      AnvaraHandle vm = 0;
      AnvaraCallback_SelectResult(internal, i);
      AnvaraHandle_GetProperties(internal, ANVARA_PROP_RESULT_ERROR, &error,
                                 ANVARA_PROP_RESULT_HANDLE, &vm, 0);
      AnvaraTeamMember *m = MemberOfVM(team, vm);
      AnvaraHandle_Release(vm);
      if (m != nullptr) {
         OnMemberEvent(rec, team, m, EVENT_DONE, (AnvaraError)error);
      }
   }
   AnvaraHandleUnlock(rec);
}


/* A member's LAN-settings callback completed. */
void
OnLanReply(AnvaraHandle callback, int32, AnvaraHandle, void *clientData)
{
   AnvaraTeamRecord *team = nullptr;
   AnvaraHandleRecord *rec = LockTeam((AnvaraHandle)(intptr_t)clientData, &team);
   if (rec == nullptr) {
      return;
   }
   for (int32 i = 0; i < team->memberCount; i++) {
      if (team->members[i]->lanCallback == callback) {
         OnMemberEvent(rec, team, team->members[i], EVENT_LAN,
                       AnvaraCallback_GetError(callback));
         break;
      }
   }
   AnvaraHandleUnlock(rec);
}


/*
 * PowerStep --
 *    Starts the next start group, or ends the operation when no member
 *    is left to take part.
 */
void
PowerStep(AnvaraHandleRecord *rec, AnvaraTeamRecord *team)
{
   AnvaraTeamPowerOp *op = team->powerOp;
   if (op == nullptr) {
      return;
   }
   bool found = false;
   int32 group = 0;
   /* Powering on or resetting, members that run already are walked too:
    * they hear the LAN settings and report like the others. */
   for (int32 i = 0; i < team->memberCount; i++) {
      const AnvaraTeamMember *m = team->members[i];
      if (!TakesPart(m, op->kind) &&
          (!Starts(op->kind) || m->vm == 0 || m->started)) {
         continue;
      }
      if (!found || (Starts(op->kind) ? m->startGroup < group : m->startGroup > group)) {
         group = m->startGroup;
      }
      found = true;
   }
   if (!found) {
      EndOp(rec, team, false);
      return;
   }
   op->group = group;
   /* Everything of the group is marked first, so that an answer that
    * comes at once never sees the group half started. */
   std::vector<char> part((size_t)team->memberCount, 0);
   for (int32 i = 0; i < team->memberCount; i++) {
      AnvaraTeamMember *m = team->members[i];
      if (m->startGroup != group || m->vm == 0) {
         continue;
      }
      part[i] = TakesPart(m, op->kind) ? 1 : 0;
      if (part[i] || Starts(op->kind)) {
         m->started = TRUE;
         part[i] = part[i] ? 1 : 2;
      }
   }
   AnvaraHandle internal = op->internal;
   AnvaraCallback_BeginGroup(internal);
   for (int32 i = 0; i < team->memberCount && team->powerOp == op; i++) {
      AnvaraHandle vm = team->members[i]->vm;
      if (part[i] != 1) {
         continue;
      }
      AnvaraCallback_AddExpected(internal);
      switch (op->kind) {
      case KIND_ON:
         AnvaraVM_PowerOn(vm, op->onOptions, op->extra, op->launchType, nullptr, internal);
         break;
      case KIND_OFF: AnvaraVM_PowerOff(vm, op->offOptions, internal); break;
      case KIND_RESET: AnvaraVM_Reset(vm, op->onOptions, internal); break;
      default: AnvaraVM_Suspend(vm, op->offOptions, internal); break;
      }
   }
   for (int32 i = 0; i < team->memberCount && team->powerOp == op; i++) {
      if (part[i] == 2) {
         OnMemberEvent(rec, team, team->members[i], EVENT_DONE, ANVARA_OK);
      }
   }
   if (team->powerOp == op) {
      AnvaraCallback_EndGroup(internal);
   }
}


/*
 * StartPowerOp --
 *    Ends an earlier operation of the team, then walks the members.
 */
AnvaraError
StartPowerOp(AnvaraHandle handle, int32 kind, uint32 options, uint32 extra,
             uint32 launchType, AnvaraHandle callback)
{
   AnvaraCallback_ResetIfComplete(callback);
   AnvaraCallback_BeginGroup(callback);
   AnvaraTeamRecord *team = nullptr;
   AnvaraHandleRecord *rec = LockTeam(handle, &team);
   if (rec == nullptr) {
      AnvaraCallback_Signal(callback, 0, ANVARA_INVALID_ARG);
      AnvaraCallback_EndGroup(callback);
      return ANVARA_INVALID_ARG;
   }
   EndOp(rec, team, true);
   AnvaraTeamPowerOp *op = static_cast<AnvaraTeamPowerOp *>(calloc(1, sizeof *op));
   if (op == nullptr) {
      PANIC_MEM_FAILURE();
   }
   op->kind = kind;
   op->caller = callback;
   AnvaraHandle_AddRef(callback);
   op->onOptions = options;
   op->offOptions = options;
   op->extra = extra;
   op->launchType = launchType;
   op->group = INT_MIN;
   op->team = team;
   AnvaraError err = AnvaraCallback_Create(&op->internal);
   if (err != ANVARA_OK) {
      AnvaraCallback_AddExpected(callback);
      AnvaraCallback_Signal(callback, 0, err);
      AnvaraCallback_EndGroup(callback);
      FreeOp(op);
      AnvaraHandleUnlock(rec);
      return err;
   }
   AnvaraHandle_AddEventHandler(op->internal, ANVARA_EVENT_CALLBACK_DONE, OnMembersDone,
                                (void *)(intptr_t)rec->handle);
   for (int32 i = 0; i < team->memberCount; i++) {
      AnvaraTeamMember *m = team->members[i];
      m->delayElapsed = m->lanDone = m->started = m->reported = m->completed = FALSE;
      m->error = ANVARA_OK;
   }
   team->powerOp = op;
   AnvaraHandleFireEvent(rec, ANVARA_EVENT_VM_STATE, 0);
   PowerStep(rec, team);
   AnvaraHandleUnlock(rec);
   return ANVARA_OK;
}


void
RemoveTimers(AnvaraTeamPowerOp *op)
{
   while (op->timers != nullptr) {
      AnvaraTeamDelayTimer *t = op->timers;
      op->timers = t->next;
      Poll_RemoveCallback(POLL_CS_MAIN, TIMER_FLAGS, OnDelay, t);
      free(t);
   }
}


/* Launches the main UI program on the team file. */
AnvaraError
LaunchUI(AnvaraHandle handle, AnvaraHandle callback)
{
   AnvaraCallback_ResetIfComplete(callback);
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_VMTEAM, nullptr);
   AnvaraError err = ANVARA_OK;
   char *program = AnvaraVM_GetUIProgramPath();
   std::string path;
   if (rec == nullptr) {
      err = ANVARA_INVALID_ARG;
   } else {
      AnvaraHandleLock(rec);
      const char *p = AnvaraVMTeamPath(rec);
      path = p != nullptr ? p : "";
      AnvaraHandleUnlock(rec);
   }
   if (err == ANVARA_OK && (program == nullptr || path.empty())) {
      err = ANVARA_ERROR_CANNOT_CONNECT_TO_VM;
   }
   if (err == ANVARA_OK) {
      char q[] = "-q";
      char x[] = "-x";
      char *argv[] = { program, q, x, &path[0], nullptr };
      if (!AnvaraSpawnProgram(program, argv, FALSE, TRUE)) {
         err = ANVARA_FAIL;
      }
   }
   free(program);
   AnvaraCallback_Signal(callback, 0, err);
   return err;
}

/* A member's start delay elapsed (on the poll loop). */
void
OnDelay(void *data)
{
   AnvaraTeamDelayTimer *t = static_cast<AnvaraTeamDelayTimer *>(data);
   AnvaraTeamRecord *team = nullptr;
   AnvaraHandleRecord *rec = LockTeam(t->team, &team);
   if (rec == nullptr) {
      return;
   }
   AnvaraTeamPowerOp *op = team->powerOp;
   /* Only a timer the running operation still holds is ours. */
   AnvaraTeamDelayTimer **link = op != nullptr ? &op->timers : nullptr;
   while (link != nullptr && *link != nullptr && *link != t) {
      link = &(*link)->next;
   }
   if (link != nullptr && *link == t) {
      *link = t->next;
      AnvaraHandle vm = t->vm;
      free(t);
      AnvaraTeamMember *m = MemberOfVM(team, vm);
      if (m != nullptr) {
         OnMemberEvent(rec, team, m, EVENT_DELAY, ANVARA_OK);
      }
   }
   AnvaraHandleUnlock(rec);
}


} // namespace


void
AnvaraVMTeamFreePowerOp(AnvaraTeamPowerOp *op)
{
   if (op != nullptr) {
      AnvaraCallback_SignalAll(op->caller);
      FreeOp(op);
   }
}


int32
AnvaraVMTeamPowerState(AnvaraHandleRecord *rec)
{
   AnvaraTeamRecord *team = AnvaraTeamOf(rec);
   if (team == nullptr) {
      return 0;
   }
   uint32 state = team->powerOp != nullptr ? kindBit[team->powerOp->kind] : 0;
   for (int32 i = 0; i < team->memberCount; i++) {
      state |= MemberState(team->members[i]);
   }
   return (int32)state;
}


AnvaraError
AnvaraVMTeamSendNetworkToMember(AnvaraHandleRecord *rec, AnvaraTeamMember *m)
{
   m->lanDone = TRUE;
   if (m->vm == 0) {
      return ANVARA_OK;
   }
   if (m->lanCallback == 0) {
      if (AnvaraCallback_Create(&m->lanCallback) != ANVARA_OK) {
         return ANVARA_TOO_MANY_HANDLES;
      }
      AnvaraHandle_AddEventHandler(m->lanCallback, ANVARA_EVENT_CALLBACK_DONE, OnLanReply,
                                   (void *)(intptr_t)rec->handle);
   }
   AnvaraCallback_Reset(m->lanCallback);
   std::string body;
   AnvaraError err = AnvaraVMTeamBuildNetworkSettings(rec, &body);
   if (err == ANVARA_OK) {
      m->lanDone = FALSE;
      err = SendLanMessage(m->vm, 1, body, m->lanCallback);
   } else {
      AnvaraCallback_Signal(m->lanCallback, m->vm, err);
   }
   return err;
}


AnvaraError
AnvaraVMTeamSendNetworkToRunning(AnvaraHandleRecord *rec, AnvaraHandle callback)
{
   AnvaraCallback_ResetIfComplete(callback);
   AnvaraCallback_BeginGroup(callback);
   AnvaraTeamRecord *team = AnvaraTeamOf(rec);
   std::string body;
   for (int32 i = 0; team != nullptr && i < team->memberCount; i++) {
      AnvaraTeamMember *m = team->members[i];
      if ((MemberState(m) & (ANVARA_VMSTATE_ON_PENDING | ANVARA_VMSTATE_ON)) == 0) {
         continue;
      }
      AnvaraCallback_AddExpected(callback);
      AnvaraError err = body.empty() ? AnvaraVMTeamBuildNetworkSettings(rec, &body)
                                     : (AnvaraError)ANVARA_OK;
      if (err == ANVARA_OK) {
         SendLanMessage(m->vm, 0, body, callback);
      } else {
         AnvaraCallback_Signal(callback, m->vm, err);
      }
   }
   return AnvaraCallback_EndGroup(callback);
}


AnvaraError
AnvaraVMTeam_PowerOn(AnvaraHandle team, uint32 options, uint32 extra, uint32 launchType,
                     AnvaraHandle callback)
{
   if (launchType == ANVARA_LAUNCH_UI) {
      return LaunchUI(team, callback);
   }
   return StartPowerOp(team, KIND_ON, options, extra, launchType, callback);
}


AnvaraError
AnvaraVMTeam_PowerOff(AnvaraHandle team, uint32 options, AnvaraHandle callback)
{
   return StartPowerOp(team, KIND_OFF, options, 0, 0, callback);
}


AnvaraError
AnvaraVMTeam_Reset(AnvaraHandle team, uint32 options, AnvaraHandle callback)
{
   return StartPowerOp(team, KIND_RESET, options, 0, 0, callback);
}


AnvaraError
AnvaraVMTeam_Suspend(AnvaraHandle team, uint32 options, AnvaraHandle callback)
{
   return StartPowerOp(team, KIND_SUSPEND, options, 0, 0, callback);
}


AnvaraError
AnvaraVMTeam_SendNetworkSettings(AnvaraHandle handle, AnvaraHandle vm, AnvaraHandle callback)
{
   AnvaraCallback_ResetIfComplete(callback);
   AnvaraTeamRecord *team = nullptr;
   AnvaraHandleRecord *rec = vm != 0 ? LockTeam(handle, &team) : nullptr;
   if (rec == nullptr) {
      AnvaraCallback_Signal(callback, vm, ANVARA_INVALID_ARG);
      return ANVARA_INVALID_ARG;
   }
   AnvaraTeamMember *m = MemberOfVM(team, vm);
   AnvaraError err = ANVARA_OK;
   std::string body;
   if (m == nullptr) {
      err = ANVARA_NOT_FOUND;
   } else if ((MemberState(m) & ANVARA_VMSTATE_ON) == 0 && !AnvaraVMMayRun(vm)) {
      /* Nothing to send to a VM that does not run. Host services may have
       * published a start the record has not heard of yet. */
      AnvaraCallback_Signal(callback, vm, ANVARA_OK);
   } else if ((err = AnvaraVMTeamBuildNetworkSettings(rec, &body)) == ANVARA_OK) {
      /* The send signals the callback, also when it fails. */
      err = SendLanMessage(vm, 1, body, callback);
      AnvaraHandleUnlock(rec);
      return err;
   }
   if (err != ANVARA_OK) {
      AnvaraCallback_Signal(callback, vm, err);
   }
   AnvaraHandleUnlock(rec);
   return err;
}
