/* vmxGuest.cpp --
 *    What the guest side of the VM process stand-in answers: the
 *    "OpenUrl" command of the test-automation array (logged, and done
 *    only while the guest says it can open URLs), guest tools install
 *    requests (the value taken at once, unless scripted), and every Ctrl+Alt+Del event
 *    logged for tests to read.
 */
#include "vmx.h"

#include "log.h"
#include "standinControl.h"

using standin::Db;
using standin::Outcome;
using standin::Parent;

namespace {

/* Ends a command element: done, or an error with its code and text. */
void
EndCmd(Db *db, const std::string &elem, int code)
{
   int r = db->Begin();
   if (code == 0) {
      if (r == 0) r = db->Set(elem + "status", "done");
   } else {
      if (r == 0) r = db->Set(elem + "status", "error");
      if (r == 0) r = db->Set(elem + "status/error/errCode", std::to_string(code));
      if (r == 0) r = db->Set(elem + "status/error/errMsg", Vmdb_GetErrorText(code));
   }
   if (r == 0) {
      r = db->Commit();
   } else {
      Vmdb_EndTransaction(db->ctx(), FALSE);
   }
   if (r != 0) {
      Log("standin: cannot answer %s: %s\n", elem.c_str(), Vmdb_GetErrorText(r));
   }
}


void
OnGuestOp(Db *db, const VmdbUpdate *change)
{
   if (change == nullptr || change->action != VMDB_ACTION_SET) {
      return;
   }
   std::string op = db->Get(change->path);
   std::string elem = Parent(change->path);
   if (op.empty() || !db->Get(elem + "status").empty()) {
      return;
   }
   if (op != "OpenUrl") {
      Log("standin: guest command %s not served\n", op.c_str());
      EndCmd(db, elem, VMDB_E_NOTIMPL);
      return;
   }
   std::string in = elem + "op/OpenUrl/in/";
   bool can = db->Get("guest/caps/openUrl") == "1";
   Log("standin: OpenUrl %s windowState=%s%s\n", db->Get(in + "url").c_str(),
       db->Get(in + "windowState").c_str(), can ? "" : " refused");
   EndCmd(db, elem, can ? 0 : VMDB_E_BADSTATE);
}


/* A tools install request as scripted, or granted: its value becomes
 * the state's, done, "new" unset. */
void
ServeTools(Db *db, const std::string &req, const Outcome &o)
{
   const std::string state = "vmx/guestTools/installState/";
   if (o.kind == Outcome::Hold || o.kind == Outcome::Progress) {
      db->script->Hold("tools", [db, req] { ServeTools(db, req, Outcome()); });
      return;
   }
   bool grant = o.kind != Outcome::Error && o.kind != Outcome::Cancelled;
   std::string val = db->Get(req + "val");
   standin::EndItem(db, req, o, [=](Db *d) {
      int w = grant ? d->Set(state + "val", val) : 0;
      return w == 0 ? d->Unset(state + "new") : w;
   });
}


void
OnToolsNew(Db *db, const VmdbUpdate *change)
{
   if (change == nullptr || change->action != VMDB_ACTION_SET) {
      return;
   }
   std::string req = standin::LinkedRequest(db, "vmx/guestTools/installState/new");
   if (req.empty()) {
      return;
   }
   std::string val = db->Get(req + "val");
   Log("standin: tools install %s\n", val.c_str());
   ServeTools(db, req, standin::TakeOutcome(db, "tools", val, req));
}


void
OnCtrlAltDel(Db *db, const VmdbUpdate *change)
{
   if (change == nullptr || change->path == nullptr) {
      return;
   }
   Log("standin: mks/ctrlAltDelEvent %s\n",
       change->action == VMDB_ACTION_SET ? db->Get(change->path).c_str() : "unset");
}

} // namespace


int
Vmx_StartGuest(VmxState *vmx)
{
   Db *db = vmx->db;
   int r = db->Watch("vmx/testAutomation/cmd/##/op", VMDB_CBMASK_LIST, OnGuestOp);
   if (r == 0) {
      r = db->Watch("vmx/guestTools/installState/new", VMDB_CBMASK_LIST, OnToolsNew);
   }
   if (r == 0) {
      r = db->Watch("mks/ctrlAltDelEvent", VMDB_CBMASK_LIST, OnCtrlAltDel);
   }
   if (r == 0) {
      r = standin::StartRemovableDevices(db);
   }
   return r;
}
