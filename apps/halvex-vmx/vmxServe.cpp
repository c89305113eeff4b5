/* vmxServe.cpp --
 *    Execution state requests of the VM process stand-in: power-on,
 *    power-off, reset (which keeps it on) and suspend are reported in
 *    progress and then done with the new state; and the question it
 *    posts after a power-on, whose answer it logs. A power-on that is
 *    still running after a second says so in status/, as a VM process
 *    does for its long operations: the user interface shows it busy.
 */
#include "vmx.h"

#include <stdlib.h>
#include <string.h>

#include <glib.h>

#include <memory>

#include "log.h"
#include "standinControl.h"
#include "standinPicture.h"
#include "vmdbPath.h"
#include "vmdbVmCfg.h"

using standin::Db;
using standin::Mode;
using standin::Outcome;
using standin::Parent;

namespace {

const char kSuspendWriteFailed[] = "Cannot write the suspended state";
const char kPoweringOn[] = "Powering on the virtual machine.";
/* A shorter power-on shows nothing, so no panel flashes. */
const unsigned kBusyAfterMs = 1000;

VmxState *
State(Db *db)
{
   return static_cast<VmxState *>(db->owner);
}

void
Discard(Db *db)
{
   Vmdb_EndTransaction(db->ctx(), FALSE);
}

/* One question under msg/event/#, in the message pattern. */
void
Ask(VmxState *vmx)
{
   Db *db = vmx->db;
   char rel[VMDB_PATH_BUF_SIZE];
   if (db->Begin() != 0) {
      return;
   }
   if (Vmdb_NewArrayIndex(db->ctx(), "msg/event/#", rel) < 0) {
      Discard(db);
      return;
   }
   std::string e = db->Abs(rel);
   if (e.back() != '/') {
      e += '/';
   }
   int r = db->Set(e + "id", "msg.standin.question");
   if (r == 0) r = db->Set(e + "type", "question");
   if (r == 0) r = db->Set(e + "text", vmx->question);
   if (r == 0) r = db->Set(e + "choiceType", "custom");
   for (size_t i = 0; i < vmx->choices.size() && r == 0; i++) {
      std::string c = e + "choiceType/custom/choice/#" + std::to_string(i) +
                      "/";
      r = db->Set(c + "id", std::to_string(i));
      if (r == 0) r = db->Set(c + "text", vmx->choices[i]);
   }
   if (r == 0) r = db->Set(e + "defaultChoice", "0");
   if (r != 0) {
      Log("standin: cannot post the question: %s\n", Vmdb_GetErrorText(r));
      Discard(db);
      return;
   }
   if (db->Commit() == 0) {
      vmx->asked = true;
      Log("standin: asked %s\n", e.c_str());
   }
}

/* The state a request asks for, and whether it is a reset. */
const char *
Target(Db *db, const std::string &req, bool *reset)
{
   std::string val = db->Get(req + "val");
   *reset = db->Get(req + "param/reset") == "1";
   if (val == "poweredOn") {
      return "poweredOn";
   }
   if (val == "poweredOff") {
      /* A reset goes through off and ends on. */
      return *reset ? "poweredOn" : "poweredOff";
   }
   if (val == "suspended") {
      return "suspended";
   }
   return nullptr;
}

/* The host devices chosen for the autodetect devices, as they stand. */
void
LogAutodetect(Db *db)
{
   char elem[VMDB_PATH_BUF_SIZE] = "vmx/autodetect/#";
   while (Vmdb_GetNextSibling(db->ctx(), elem, elem) == 0) {
      std::string e = elem;
      if (e.back() != '/') {
         e += '/';
      }
      Log("standin: autodetect %s = %s\n", e.c_str(),
          db->Get(e + "hostdev").c_str());
   }
}

struct BusyArm {
   VmxState *vmx;
   std::string req;
};

gboolean
OnBusyDue(gpointer data)
{
   BusyArm *arm = static_cast<BusyArm *>(data);
   VmxState *vmx = arm->vmx;
   Db *db = vmx->db;
   vmx->busyTimer = 0;
   std::string status = db->Get("status");
   db->Begin();
   int r = db->Set("status", "busy");
   if (r == 0) r = db->Set("status/busy/op", db->Abs(arm->req));
   if (r == 0) r = db->Set("status/busy/text", kPoweringOn);
   if (r == 0) r = db->Set("status/busy/progress", "50");
   if (r == 0) r = db->Set("status/busy/allowCancel", "0");
   if (r == 0 && db->Commit() == 0) {
      vmx->busy = true;
      vmx->statusBefore = status;
      Log("standin: busy %s\n", kPoweringOn);
   } else if (r != 0) {
      Discard(db);
   }
   return FALSE;
}

void
ArmBusy(VmxState *vmx, const std::string &req)
{
   if (vmx->busyTimer == 0 && !vmx->busy) {
      vmx->busyTimer = g_timeout_add_full(G_PRIORITY_DEFAULT, kBusyAfterMs, OnBusyDue,
                                          new BusyArm{vmx, req},
                                          [](gpointer d) { delete static_cast<BusyArm *>(d); });
   }
}

/* Inside the transaction that answers the request: the busy report
 * ends with it; a power-on that failed gives back the status it found
 * (one that succeeded writes its own). */
int
EndBusy(VmxState *vmx)
{
   if (vmx->busyTimer != 0) {
      g_source_remove(vmx->busyTimer);
      vmx->busyTimer = 0;
   }
   if (!vmx->busy) {
      return 0;
   }
   vmx->busy = false;
   Log("standin: busy over\n");
   Db *db = vmx->db;
   if (db->Get("status") != "busy") {
      return 0;
   }
   return db->Set("status", vmx->statusBefore.empty() ? "stopped" : vmx->statusBefore);
}

/* A request held for the power delay; a release over the control
 * channel may answer it first, and then the timer does nothing. */
struct Pending {
   VmxState *vmx;
   std::string req;
   std::shared_ptr<bool> answered;
};

void Answer(VmxState *vmx, const std::string &req, const Outcome &o);
gboolean Finish(gpointer data);

void
AnswerOnce(const Pending &p)
{
   if (!*p.answered) {
      *p.answered = true;
      Answer(p.vmx, p.req, Outcome());
   }
}

/* A request as scripted: held, in progress until released, ended as
 * scripted, or served the usual way. */
void
Serve(VmxState *vmx, const std::string &req, const Outcome &o)
{
   Db *db = vmx->db;
   if (o.kind == Outcome::Hold) {
      db->script->Hold("exec", [vmx, req] { Serve(vmx, req, Outcome()); });
      return;
   }
   if (o.kind == Outcome::Error || o.kind == Outcome::Cancelled) {
      standin::EndItem(db, req, o, [vmx](Db *d) {
         int r = EndBusy(vmx);
         return r == 0 ? d->Unset("vmx/execState/new") : r;
      });
      return;
   }
   db->Begin();
   db->Set(req + "status", "progress");
   db->Set(req + "status/progress",
           std::to_string(o.kind == Outcome::Progress ? o.percent : 50));
   db->Commit();
   if (o.kind == Outcome::Progress) {
      db->script->Hold("exec", [vmx, req] { Answer(vmx, req, Outcome()); });
   } else if (vmx->delayMs > 0) {
      Pending *p = new Pending{vmx, req, std::make_shared<bool>(false)};
      if (db->script != nullptr) {
         Pending held = *p;
         db->script->Hold("exec", [held] { AnswerOnce(held); });
      }
      g_timeout_add(vmx->delayMs, Finish, p);
   } else {
      Answer(vmx, req, o);
      return;
   }
   /* After the answer's timer: when both are due at once, the answer
    * runs first and the busy report never shows. */
   if (db->Get(req + "val") == "poweredOn") {
      ArmBusy(vmx, req);
   }
}

void
OnExecNew(Db *db, const VmdbUpdate *change)
{
   VmxState *vmx = State(db);
   if (change == nullptr || change->action != VMDB_ACTION_SET) {
      return;
   }
   std::string req = standin::LinkedRequest(db, "vmx/execState/new");
   if (req.empty()) {
      return;
   }
   bool reset = db->Get(req + "param/reset") == "1";
   Log("standin: execution state request %s for %s%s\n", req.c_str(),
       db->Get(req + "val").c_str(), reset ? " (reset)" : "");
   std::string option = db->Get(req + "param/softOption");
   if (!option.empty()) {
      Log("standin: softOption %s\n", option.c_str());
   }
   LogAutodetect(db);
   if (db->answerNothing) {
      return;
   }
   Serve(vmx, req,
         standin::TakeOutcome(db, "exec", reset ? "reset" : db->Get(req + "val"), req));
}

gboolean
Finish(gpointer data)
{
   Pending *p = static_cast<Pending *>(data);
   AnswerOnce(*p);
   delete p;
   return FALSE;
}

/* The end of a request: the new state and "done", or the error. */
void
Answer(VmxState *vmx, const std::string &req, const Outcome &o)
{
   Db *db = vmx->db;
   bool reset = false;
   const char *target = Target(db, req, &reset);
   /* What a suspend leaves is on disk before the host hears of it; a
    * state that cannot be written is the request's error and the VM
    * runs on. */
   bool saveFailed = false;
   if (target != nullptr && strcmp(target, "suspended") == 0) {
      saveFailed = !standin::SaveSuspendState(vmx->cfgPath);
      if (!saveFailed && db->picture != nullptr) {
         db->picture->Suspend();
      }
   }
   if (db->Begin() != 0) {
      return;
   }
   int r = EndBusy(vmx);
   if (r != 0) {
      /* logged and dropped below */
   } else if (saveFailed) {
      r = db->Set(req + "status", "error");
      if (r == 0) r = db->Set(req + "status/error/id", std::to_string(VMDB_E_FAIL));
      if (r == 0) r = db->Set(req + "status/error/text", kSuspendWriteFailed);
   } else if (target == nullptr) {
      r = db->Set(req + "status", "error");
      if (r == 0) r = db->Set(req + "status/error/id", "-6");
      if (r == 0) r = db->Set(req + "status/error/text",
                              Vmdb_GetErrorText(VMDB_E_INVALIDARG));
   } else if (vmx->mode == Mode::FailPowerOn &&
              db->Get(req + "val") == "poweredOn") {
      Log("standin: refusing the power-on: %s %s\n", vmx->errId.c_str(),
          vmx->errText.c_str());
      r = db->Set(req + "status", "error");
      if (r == 0) r = db->Set(req + "status/error/id", vmx->errId);
      if (r == 0) r = db->Set(req + "status/error/text", vmx->errText);
   } else {
      if (reset) {
         Log("standin: reset\n");
         if (db->picture != nullptr) {
            db->picture->Reset();
         }
      }
      r = standin::WritePowerState(db, target);
      for (const auto &out : o.outputs) {
         if (r == 0) r = db->Set(req + out.first, out.second);
      }
      if (r == 0) r = db->Set(req + "status", "done");
   }
   if (r == 0) r = db->Unset("vmx/execState/new");
   if (r != 0) {
      Log("standin: cannot answer %s: %s\n", req.c_str(),
          Vmdb_GetErrorText(r));
      Discard(db);
      return;
   }
   if (db->Commit() == 0 && target != nullptr &&
       strcmp(target, "poweredOn") == 0 && !vmx->question.empty() &&
       !vmx->asked) {
      Ask(vmx);
   }
}

/* Every change of the console's release event, for tests to read. */
void
OnReleaseEvent(Db *db, const VmdbUpdate *change)
{
   standin::LogNodeChange(db, change, "mks/releaseEvent");
}

/* The user interface asks the busy operation to stop: it ends at once. */
void
OnBusyCancel(Db *db, const VmdbUpdate *change)
{
   if (change == nullptr || change->action != VMDB_ACTION_SET ||
       db->Get(change->path) != "1") {
      return;
   }
   Log("standin: status/busy/cancel 1\n");
   if (db->Get("status") == "busy") {
      db->Set("status", "stopped");
   }
}

void
OnAnswer(Db *db, const VmdbUpdate *change)
{
   if (change == nullptr || change->action != VMDB_ACTION_SET) {
      return;
   }
   std::string choice = db->Get(change->path);
   if (choice.empty()) {
      return;
   }
   /* .../msg/event/#n/input/choice/ -> .../msg/event/#n/ */
   std::string event = Parent(Parent(change->path));
   /* Hints and suppressible questions also say whether to ask again. */
   std::string type = db->Get(event + "type");
   if (type == "hint" || type == "hintQuestion") {
      Log("standin: answer=%s suppress=%s\n", choice.c_str(),
          db->Get(event + "input/suppress").c_str());
   } else {
      Log("standin: answer=%s\n", choice.c_str());
   }
   db->Unset(event);
}

} // namespace


int
Vmx_Start(VmxState *vmx)
{
   Db *db = vmx->db;
   db->owner = vmx;
   db->answerNothing = vmx->mode == Mode::IgnoreRequests;
   /* The devices are the configuration's, as a VM process has them. */
   char *msg = NULL;
   int r = VmdbVmCfg_LoadVm(db->ctx(), db->vmPath().c_str(),
                            vmx->cfgPath.c_str(), NULL, NULL, &msg);
   if (r < 0) {
      Log("standin: configuration not loaded: %s %s\n", Vmdb_GetErrorText(r),
          msg != NULL ? msg : "");
   }
   free(msg);
   standin::ResumeSuspendState(vmx->cfgPath);
   r = db->Begin();
   if (r == 0) r = standin::WritePowerState(db, "poweredOff");
   if (r == 0) r = db->Set("led/cpu/#0/id", "0");
   if (r == 0) r = db->Set("led/cpu/#0/mhz", "1000");
   if (r == 0) {
      r = db->Commit();
   } else {
      Discard(db);
   }
   if (r == 0) r = db->Watch("vmx/execState/new", VMDB_CBMASK_LIST, OnExecNew);
   if (r == 0) r = db->Watch("msg/event/#/input/choice", VMDB_CBMASK_LIST,
                             OnAnswer);
   if (r == 0) r = db->Watch("mks/releaseEvent", VMDB_CBMASK_LIST, OnReleaseEvent);
   if (r == 0) r = db->Watch("status/busy/cancel", VMDB_CBMASK_LIST, OnBusyCancel);
   return r;
}
