/* vmxSnapshot.cpp --
 *    Snapshot commands the host hands to the VM process stand-in while
 *    the guest runs: take and fork give a new uid, stun and unstun flip
 *    "vmx/snapshot/stunned", consolidate reports progress and ends
 *    unless it is cancelled first; and the checkpoint-state requests of
 *    a legacy VM.
 */
#include "vmx.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <glib.h>

#include <string>
#include <vector>

#include "log.h"
#include "standinControl.h"
#include "vmdbArrayElements.h"
#include "vmdbPath.h"

using standin::Db;
using standin::Outcome;
using standin::Parent;

namespace {

int gNextUid = 1000;

struct Pending {
   Db *db;
   std::string elem;   /* ".../vmx/snapshot/cmd/##n/" */
};

bool
Ended(Db *db, const std::string &elem)
{
   std::string s = db->Get(elem + "status");
   return s == "done" || s == "error" || db->Get(elem + "op").empty();
}

gboolean
FinishConsolidate(gpointer data)
{
   Pending *p = static_cast<Pending *>(data);
   if (!Ended(p->db, p->elem)) {
      Log("standin: snapshot consolidate done\n");
      standin::AnswerCommand(p->db, p->elem, 0, "");
   }
   delete p;
   return FALSE;
}

void
OnCancel(Db *db, const VmdbUpdate *change)
{
   if (change == nullptr || change->action != VMDB_ACTION_SET ||
       db->Get(change->path) != "1") {
      return;
   }
   std::string elem = Parent(change->path);
   if (db->Get(elem + "op") == "consolidate" && !Ended(db, elem)) {
      Log("standin: snapshot consolidate cancelled\n");
      standin::AnswerCommand(db, elem, VMDB_E_CANCELLED, Vmdb_GetErrorText(VMDB_E_CANCELLED));
   }
}

void ServeOp(Db *db, const std::string &elem, const std::string &op, const Outcome &o);

void
OnSnapshotOp(Db *db, const VmdbUpdate *change)
{
   std::string elem, op;
   if (!standin::NewCommand(db, change, &elem, &op)) {
      return;
   }
   Log("standin: snapshot %s\n", op.c_str());
   ServeOp(db, elem, op, standin::TakeOutcome(db, "snapshot", op, elem));
}

void
ServeOp(Db *db, const std::string &elem, const std::string &op, const Outcome &o)
{
   VmxState *vmx = static_cast<VmxState *>(db->owner);
   switch (o.kind) {
   case Outcome::Hold:
      db->script->Hold("snapshot", [db, elem, op] { ServeOp(db, elem, op, Outcome()); });
      return;
   case Outcome::Progress:
      standin::ReportCommandProgress(db, elem, o.percent);
      db->script->Hold("snapshot", [db, elem, op] { ServeOp(db, elem, op, Outcome()); });
      return;
   case Outcome::Error:
      standin::AnswerCommand(db, elem, o.code,
                             o.text.empty() ? Vmdb_GetErrorText(o.code) : o.text);
      return;
   case Outcome::Cancelled:
      standin::AnswerCommand(db, elem, VMDB_E_CANCELLED, Vmdb_GetErrorText(VMDB_E_CANCELLED));
      return;
   case Outcome::Done: {
      std::vector<std::pair<std::string, std::string>> outputs;
      for (const auto &out : o.outputs) {
         outputs.emplace_back(elem + out.first, out.second);
      }
      standin::AnswerCommand(db, elem, 0, "", outputs);
      return;
   }
   default:
      break;
   }
   const char *how = getenv("HALVEX_STANDIN_SNAPSHOT");
   if (op == "take" && how != NULL && strcmp(how, "exit-on-take") == 0) {
      /* The process goes before it answers, as one that crashed. */
      Log("standin: snapshot take: ending instead\n");
      raise(SIGTERM);
      return;
   }
   if (op == "take" || op == "fork") {
      int uid = ++gNextUid;
      standin::AnswerCommand(db, elem, 0, "",
                             {{elem + "op/" + op + "/out/snapshotUID", std::to_string(uid)}});
   } else if (op == "stun" || op == "unstun") {
      standin::AnswerCommand(db, elem, 0, "", {{"vmx/snapshot/stunned", op == "stun" ? "1" : "0"}});
   } else if (op == "consolidate") {
      standin::ReportCommandProgress(db, elem, 50);
      g_timeout_add(vmx->jobDelayMs > 0 ? vmx->jobDelayMs : 200, FinishConsolidate,
                    new Pending{db, elem});
   } else {
      standin::AnswerCommand(db, elem, VMDB_E_NOTIMPL, Vmdb_GetErrorText(VMDB_E_NOTIMPL));
   }
}

/* A checkpoint-state request of a legacy VM: one undo point at most,
 * number 1; made, dropped or reverted to at once. */
void
OnChkptNew(Db *db, const VmdbUpdate *change)
{
   if (change == nullptr || change->action != VMDB_ACTION_SET) {
      return;
   }
   std::string req = db->Get(change->path);
   if (req.empty()) {
      return;
   }
   if (req.back() != '/') {
      req += '/';
   }
   std::string revert = db->Get(req + "param/revertToChkptIx");
   bool create = false, drop = false;
   for (const std::string &item : VmdbArrayElements(db->ctx(), req + "val/item/#")) {
      std::string ix = db->Get(item + "ix");
      bool present = db->Get(item + "present") != "0";
      create = create || (ix == "-1" && present);
      drop = drop || (ix != "-1" && !present);
   }
   const bool reverting = !revert.empty() && revert != "-1";
   Log("standin: chkpt %s\n", reverting ? "revert" : create ? "create" : drop ? "delete"
                                                                        : "nothing");
   int r = db->Begin();
   if (r == 0 && !reverting && (create || drop)) {
      r = db->Unset("vmx/chkptState/val/item");
      if (r == 0 && create) {
         r = db->Set("vmx/chkptState/val/item/#00000001/ix", "1");
      }
   }
   if (r == 0) r = db->Set(req + "status", "done");
   if (r == 0) r = db->Unset("vmx/chkptState/new");
   if (r == 0) r = db->Commit();
   if (r != 0) {
      Log("standin: cannot answer %s: %s\n", req.c_str(), Vmdb_GetErrorText(r));
   }
}

} // namespace


int
Vmx_StartSnapshot(VmxState *vmx)
{
   Db *db = vmx->db;
   int r = db->Watch("vmx/snapshot/cmd/##/op", VMDB_CBMASK_LIST, OnSnapshotOp);
   if (r == 0) {
      r = db->Watch("vmx/snapshot/cmd/##/cancel", VMDB_CBMASK_LIST, OnCancel);
   }
   if (r == 0) {
      r = db->Watch("vmx/chkptState/new", VMDB_CBMASK_LIST, OnChkptNew);
   }
   return r;
}
