/* vmxJobs.cpp --
 *    Work of the VM process stand-in that the host hands over once it has
 *    started it: upgrade jobs (reported in progress, then done) and an
 *    incoming migration, which here completes at once with the VM
 *    powered on.
 */
#include "vmx.h"

#include <glib.h>

#include "log.h"
#include "standinControl.h"

using standin::Db;
using standin::Outcome;
using standin::Parent;

namespace {

// Allocated by OnJobRun and passed on by pointer: the timer, the held callback or the direct call
// that ends the job also deletes it.
struct Job {
   Db *db;
   std::string path;   /* ".../vmx/upgradeJob/#n/" */
};


// Ends a job from a GLib timer, a release over the control channel or straight from ServeJob. It
// frees the job, so no caller may use the pointer afterwards; returning FALSE keeps a timer from
// firing again.
gboolean
FinishJob(gpointer data)
{
   Job *job = static_cast<Job *>(data);
   Db *db = job->db;
   int r = db->Begin();
   if (r == 0) r = db->Set(job->path + "status", "done");
   // In the same transaction as "done", so neither is committed without the other. Removing "run"
   // starts no new job, since OnJobRun takes only a set to "1".
   if (r == 0) r = db->Unset(job->path + "run");
   if (r == 0) {
      r = db->Commit();
   } else {
      Vmdb_EndTransaction(db->ctx(), FALSE);
   }
   Log("standin: upgrade job %s %s\n", job->path.c_str(),
       r == 0 ? "done" : Vmdb_GetErrorText(r));
   delete job;
   return FALSE;
}


// A held job comes back here with a default Outcome and then runs unscripted. With a scripted
// Progress of 30, "status/progress" becomes 30 and the job waits for its release; jobDelayMs plays
// no part.
void
ServeJob(Job *job, const Outcome &o)
{
   Db *db = job->db;
   VmxState *vmx = static_cast<VmxState *>(db->owner);
   if (o.kind == Outcome::Hold) {
      db->script->Hold("upgrade", [job] { ServeJob(job, Outcome()); });
      return;
   }
   if (o.kind == Outcome::Error || o.kind == Outcome::Cancelled) {
      std::string path = job->path;
      standin::EndItem(db, path, o, [path](Db *d) { return d->Unset(path + "run"); });
      Log("standin: upgrade job %s ended as scripted\n", path.c_str());
      delete job;
      return;
   }
   // Committed apart from the end, so "progress" is written before "done" even when no delay is
   // set.
   db->Begin();
   db->Set(job->path + "status", "progress");
   if (o.kind == Outcome::Progress) {
      db->Set(job->path + "status/progress", std::to_string(o.percent));
   }
   for (const auto &out : o.outputs) {
      db->Set(job->path + out.first, out.second);
   }
   db->Commit();
   if (o.kind == Outcome::Progress) {
      db->script->Hold("upgrade", [job] { FinishJob(job); });
   } else if (vmx->jobDelayMs > 0) {
      g_timeout_add(vmx->jobDelayMs, FinishJob, job);
   } else {
      FinishJob(job);
   }
}


void
OnJobRun(Db *db, const VmdbUpdate *change)
{
   if (change == nullptr || change->action != VMDB_ACTION_SET ||
       db->Get(change->path) != "1") {
      return;
   }
   Job *job = new Job{db, Parent(change->path)};
   Log("standin: upgrade job %s\n", job->path.c_str());
   ServeJob(job, standin::TakeOutcome(db, "upgrade", "", job->path));
}


void
OnMigrateOp(Db *db, const VmdbUpdate *change)
{
   if (change == nullptr || change->action != VMDB_ACTION_SET) {
      return;
   }
   std::string op = db->Get(change->path);
   std::string elem = Parent(change->path);
   if (op.empty()) {
      return;
   }
   if (op != "from") {
      Log("standin: migrate %s not served\n", op.c_str());
      standin::AnswerCommand(db, elem, VMDB_E_NOTIMPL, Vmdb_GetErrorText(VMDB_E_NOTIMPL));
      return;
   }
   std::string in = elem + "op/from/in/";
   Log("standin: migrate from srcIp=%s dstIp=%s uuid=%s id=%s\n",
       db->Get(in + "srcIp").c_str(), db->Get(in + "dstIp").c_str(),
       db->Get(in + "uuid").c_str(), db->Get(in + "id").c_str());
   /* The guest arrives at once and runs. */
   int r = db->Begin();
   // The power state and the command's "done" share one transaction: if either write fails, both
   // are dropped and the error is only logged.
   if (r == 0) r = standin::WritePowerState(db, "poweredOn");
   if (r == 0) r = db->Set(elem + "status", "done");
   if (r == 0) {
      db->Commit();
   } else {
      Log("standin: cannot answer %s: %s\n", elem.c_str(), Vmdb_GetErrorText(r));
      Vmdb_EndTransaction(db->ctx(), FALSE);
   }
}

} // namespace


// ServeJob reads the VmxState from db->owner, which Vmx_Start sets, so that must have happened
// before a job arrives.
int
Vmx_StartJobs(VmxState *vmx)
{
   Db *db = vmx->db;
   int r = db->Watch("vmx/upgradeJob/#/run", VMDB_CBMASK_LIST, OnJobRun);
   if (r == 0) {
      r = db->Watch("vmx/migrateState/cmd/##/op", VMDB_CBMASK_LIST, OnMigrateOp);
   }
   return r;
}
