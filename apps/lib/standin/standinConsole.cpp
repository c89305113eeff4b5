/* standinConsole.cpp --
 *    The console of the stand-ins' VM: window and grab state requests
 *    are granted, screen captures and guest resolution jobs end done.
 */
#include "standin.h"

#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "standinControl.h"
#include "standinPicture.h"

namespace standin {

namespace {

const char *const kStates[] = {"mks/windowState", "mks/grabState"};

/* A job's end: "done", or "error" with an id and a text. */
void
EndJob(Db *db, const std::string &job, const char *id, const char *text)
{
   if (id == nullptr) {
      db->Set(job + "status", "done");
   } else {
      db->Set(job + "status", "error");
      db->Set(job + "status/error/id", id);
      db->Set(job + "status/error/text", text);
   }
}

/* The job of a change to its "run", when run was set TRUE. */
std::string
RunJob(Db *db, const VmdbUpdate *change)
{
   if (change == nullptr || change->action != VMDB_ACTION_SET ||
       db->Get(change->path) != "1") {
      return "";
   }
   return Parent(change->path);
}

} // namespace


int
PublishWindowSize(Db *db)
{
   int r = db->Set("mks/windowSize/width", db->Get("mks/virtualScreen/width"));
   return r == 0 ? db->Set("mks/windowSize/height", db->Get("mks/virtualScreen/height")) : r;
}


int
Console::Start(Db *db)
{
   int r = db->Begin();
   if (r == 0) r = db->Set("mks/present", "0");
   if (r == 0) r = db->Set("mks/windowState/val", "windowed");
   if (r == 0) r = db->Set("mks/grabState/val", "ungrabbedHard");
   if (r == 0) r = db->Set("mks/virtualScreen/width", "640");
   if (r == 0) r = db->Set("mks/virtualScreen/height", "480");
   /* A guest that cannot change its resolution, for the tests of what
    * the programs do without the fit. */
   const char *resolutionSet = getenv("HALVEX_STANDIN_RESOLUTION_SET");
   bool canSet = resolutionSet == NULL || strcmp(resolutionSet, "0") != 0;
   if (r == 0) r = db->Set("guest/caps/resolutionSet", canSet ? "1" : "0");
   if (r == 0) {
      r = db->Commit();
   } else {
      Vmdb_EndTransaction(db->ctx(), FALSE);
   }
   for (const char *s : kStates) {
      if (r == 0) r = db->Watch(std::string(s) + "/new", VMDB_CBMASK_LIST,
                                OnStateNew);
   }
   if (r == 0) r = db->Watch("mks/captureScreenJob/#/run", VMDB_CBMASK_LIST,
                             OnCaptureRun);
   if (r == 0) r = db->Watch("guest/resolutionSetJob/#/run",
                             VMDB_CBMASK_LIST, OnResolutionRun);
   if (r == 0) r = StartConsoleCommands(db);
   return r;
}


namespace {

/* "mks/windowState/" -> "window". */
std::string
StateKind(const std::string &state)
{
   return state.find("windowState") != std::string::npos ? "window" : "grab";
}

/* A state request as scripted, or granted: its value becomes the
 * state's, done, "new" unset. */
void
ServeState(Db *db, const std::string &state, const std::string &req, const Outcome &o)
{
   std::string kind = StateKind(state);
   if (o.kind == Outcome::Hold || o.kind == Outcome::Progress) {
      if (o.kind == Outcome::Progress) {
         db->Begin();
         db->Set(req + "status", "progress");
         db->Set(req + "status/progress", std::to_string(o.percent));
         db->Commit();
      }
      db->script->Hold(kind, [db, state, req] { ServeState(db, state, req, Outcome()); });
      return;
   }
   if (o.kind == Outcome::Error || o.kind == Outcome::Cancelled) {
      EndItem(db, req, o, [state](Db *d) { return d->Unset(state + "new"); });
      return;
   }
   std::string val = db->Get(req + "val");
   int r = EndItem(db, req, o, [&](Db *d) {
      int w = d->Set(state + "val", val);
      return w == 0 ? d->Unset(state + "new") : w;
   });
   if (r != 0) {
      /* A value the state does not take is refused, not lost. */
      db->Begin();
      EndJob(db, req, std::to_string(r).c_str(), Vmdb_GetErrorText(r));
      db->Unset(state + "new");
      db->Commit();
   }
   /* Our own writes do not come back to our watches: the picture takes
    * or lets go of the grab now. */
   if (kind == "grab" && db->picture != nullptr) {
      db->picture->Schedule();
   }
}

/* A job as scripted; false when it goes the usual way. */
bool
Scripted(Db *db, const std::string &kind, const std::string &job,
         const std::function<void()> &usual)
{
   Outcome o = TakeOutcome(db, kind, "", job);
   switch (o.kind) {
   case Outcome::None:
      return false;
   case Outcome::Hold:
   case Outcome::Progress:
      if (o.kind == Outcome::Progress) {
         db->Begin();
         db->Set(job + "status", "progress");
         db->Set(job + "status/progress", std::to_string(o.percent));
         db->Commit();
      }
      db->script->Hold(kind, usual);
      return true;
   default:
      EndItem(db, job, o);
      return true;
   }
}

} // namespace


void
Console::OnStateNew(Db *db, const VmdbUpdate *change)
{
   if (change == nullptr || change->action != VMDB_ACTION_SET) {
      return;
   }
   std::string state = Parent(change->path);
   std::string req = LinkedRequest(db, state + "new");
   if (req.empty()) {
      return;
   }
   std::string val = db->Get(req + "val");
   Log("standin: %s request %s\n", state.c_str(), val.c_str());
   if (db->answerNothing) {
      return;
   }
   ServeState(db, state, req, TakeOutcome(db, StateKind(state), val, req));
}


void
Console::OnCaptureRun(Db *db, const VmdbUpdate *change)
{
   std::string job = RunJob(db, change);
   if (job.empty()) {
      return;
   }
   Log("standin: screen capture %s\n", job.c_str());
   if (Scripted(db, "capture", job, [db, job] {
          db->Begin();
          EndJob(db, job, nullptr, nullptr);
          db->Commit();
       })) {
      return;
   }
   db->Begin();
   EndJob(db, job, nullptr, nullptr);
   db->Commit();
}


void
Console::OnResolutionRun(Db *db, const VmdbUpdate *change)
{
   std::string job = RunJob(db, change);
   if (job.empty()) {
      return;
   }
   std::string w = db->Get(job + "in/width");
   std::string h = db->Get(job + "in/height");
   Log("standin: resolution %sx%s\n", w.c_str(), h.c_str());
   auto usual = [db, job, w, h] {
      db->Begin();
      if (atoi(w.c_str()) > 0 && atoi(h.c_str()) > 0) {
         db->Set("mks/virtualScreen/width", w);
         db->Set("mks/virtualScreen/height", h);
         PublishWindowSize(db);
         EndJob(db, job, nullptr, nullptr);
      } else {
         EndJob(db, job, "-6", Vmdb_GetErrorText(VMDB_E_INVALIDARG));
      }
      db->Commit();
      if (db->picture != nullptr) {
         db->picture->Schedule();
      }
   };
   if (!Scripted(db, "resolution", job, usual)) {
      usual();
   }
}


} // namespace standin
