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

namespace {

const size_t kLogPiece = 2048;

void
OnGuestOp(Db *db, const VmdbUpdate *change)
{
   std::string elem, op;
   if (!standin::NewCommand(db, change, &elem, &op)) {
      return;
   }
   if (op != "OpenUrl") {
      Log("standin: guest command %s not served\n", op.c_str());
      standin::AnswerCommand(db, elem, VMDB_E_NOTIMPL, Vmdb_GetErrorText(VMDB_E_NOTIMPL));
      return;
   }
   std::string in = elem + "op/OpenUrl/in/";
   bool can = db->Get("guest/caps/openUrl") == "1";
   /* One line, written in pieces: the log cuts a longer text. */
   std::string url = db->Get(in + "url");
   Log("standin: OpenUrl ");
   for (size_t at = 0; at < url.size(); at += kLogPiece) {
      Log("%s", url.substr(at, kLogPiece).c_str());
   }
   Log(" windowState=%s%s\n", db->Get(in + "windowState").c_str(), can ? "" : " refused");
   standin::AnswerCommand(db, elem, can ? 0 : VMDB_E_BADSTATE,
                          Vmdb_GetErrorText(VMDB_E_BADSTATE));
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
   standin::LogNodeChange(db, change, "mks/ctrlAltDelEvent");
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
