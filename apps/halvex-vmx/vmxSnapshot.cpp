/* vmxSnapshot.cpp --
 *    Snapshot commands the host hands to the VM process stand-in while
 *    the guest runs: take and fork give a new uid, stun and unstun flip
 *    "vmx/snapshot/stunned", consolidate reports progress and ends
 *    unless it is cancelled first.
 */
#include "vmx.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <glib.h>

#include "log.h"

using standin::Db;
using standin::Parent;

namespace {

int gNextUid = 1000;

struct Pending {
   Db *db;
   std::string elem;   /* ".../vmx/snapshot/cmd/##n/" */
};

/* Ends the element with done, or with an error when code is negative. */
void
Finish(Db *db, const std::string &elem, int code, const char *text,
       const std::string &outPath = "", const std::string &outValue = "")
{
   int r = db->Begin();
   if (r == 0 && !outPath.empty()) r = db->Set(outPath, outValue);
   if (code < 0) {
      if (r == 0) r = db->Set(elem + "status", "error");
      if (r == 0) r = db->Set(elem + "status/error/errCode", std::to_string(code));
      if (r == 0) r = db->Set(elem + "status/error/errMsg", text);
   } else if (r == 0) {
      r = db->Set(elem + "status", "done");
   }
   if (r == 0) {
      db->Commit();
   } else {
      Log("standin: cannot answer %s: %s\n", elem.c_str(), Vmdb_GetErrorText(r));
      Vmdb_EndTransaction(db->ctx(), FALSE);
   }
}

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
      Finish(p->db, p->elem, 0, NULL);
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
      Finish(db, elem, VMDB_E_CANCELLED, Vmdb_GetErrorText(VMDB_E_CANCELLED));
   }
}

void
OnSnapshotOp(Db *db, const VmdbUpdate *change)
{
   if (change == nullptr || change->action != VMDB_ACTION_SET) {
      return;
   }
   VmxState *vmx = static_cast<VmxState *>(db->owner);
   std::string op = db->Get(change->path);
   std::string elem = Parent(change->path);
   if (op.empty() || !db->Get(elem + "status").empty()) {
      return;
   }
   Log("standin: snapshot %s\n", op.c_str());
   const char *how = getenv("HALVEX_STANDIN_SNAPSHOT");
   if (op == "take" && how != NULL && strcmp(how, "exit-on-take") == 0) {
      /* The process goes before it answers, as one that crashed. */
      Log("standin: snapshot take: ending instead\n");
      raise(SIGTERM);
      return;
   }
   if (op == "take" || op == "fork") {
      int uid = ++gNextUid;
      Finish(db, elem, 0, NULL, elem + "op/" + op + "/out/snapshotUID",
             std::to_string(uid));
   } else if (op == "stun" || op == "unstun") {
      Finish(db, elem, 0, NULL, "vmx/snapshot/stunned", op == "stun" ? "1" : "0");
   } else if (op == "consolidate") {
      int r = db->Begin();
      if (r == 0) r = db->Set(elem + "status", "inProgress");
      if (r == 0) r = db->Set(elem + "status/inProgress/percentDone", "50");
      if (r == 0) {
         db->Commit();
      } else {
         Vmdb_EndTransaction(db->ctx(), FALSE);
      }
      g_timeout_add(vmx->jobDelayMs > 0 ? vmx->jobDelayMs : 200, FinishConsolidate,
                    new Pending{db, elem});
   } else {
      Finish(db, elem, VMDB_E_NOTIMPL, Vmdb_GetErrorText(VMDB_E_NOTIMPL));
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
   return r;
}
