/* standinConsoleCmd.cpp --
 *    Commands on the console's "mks/cmd/##/": scaling is logged and
 *    done, a recording is started and stopped below "mks/recordings/"
 *    (no movie file is written); and the hooked-key list the user
 *    interface sends is logged.
 */
#include "standin.h"

#include <ctype.h>

#include "log.h"
#include "standinControl.h"

namespace standin {

namespace {

int gRecordings = 0;

/* A recording's index as this console hands them out: "#" and digits. */
bool
IsRecordingIndex(const std::string &index)
{
   if (index.size() < 2 || index.size() > 12 || index[0] != '#') {
      return false;
   }
   for (size_t i = 1; i < index.size(); i++) {
      if (!isdigit(static_cast<unsigned char>(index[i]))) {
         return false;
      }
   }
   return true;
}

/* The usual answer to one command. */
void
Serve(Db *db, const std::string &elem, const std::string &op)
{
   std::string in = elem + "op/" + op + "/in/";
   if (op == "setScale") {
      std::string mode = db->Get(in + "mode");
      Log("standin: setScale %s %s\n", mode.c_str(),
          db->Get(in + "mode/" + mode + "/value").c_str());
      AnswerCommand(db, elem, 0, "");
   } else if (op == "beginRecording") {
      Log("standin: beginRecording %s %s %s\n", db->Get(in + "filename").c_str(),
          db->Get(in + "quality").c_str(), db->Get(in + "encodeEmptyFrames").c_str());
      std::string index = "#" + std::to_string(++gRecordings);
      AnswerCommand(db, elem, 0, "",
             {{"mks/recordings/" + index + "/status", "recording"},
              {elem + "op/" + op + "/out/index", index}});
   } else if (op == "endRecording") {
      std::string index = db->Get(in + "index");
      Log("standin: endRecording %s\n", index.c_str());
      std::string status = "mks/recordings/" + index + "/status";
      if (IsRecordingIndex(index) && db->Get(status) == "recording") {
         AnswerCommand(db, elem, 0, "", {{status, "stopped"}});
      } else {
         AnswerCommand(db, elem, VMDB_E_INVALIDARG, Vmdb_GetErrorText(VMDB_E_INVALIDARG));
      }
   } else {
      AnswerCommand(db, elem, VMDB_E_NOTIMPL, Vmdb_GetErrorText(VMDB_E_NOTIMPL));
   }
}

/* A command as scripted over the control channel, or the usual way. */
void
ServeScripted(Db *db, const std::string &elem, const std::string &op, const Outcome &o)
{
   switch (o.kind) {
   case Outcome::Hold:
   case Outcome::Progress:
      if (o.kind == Outcome::Progress) {
         ReportCommandProgress(db, elem, o.percent);
      }
      db->script->Hold("console", [db, elem, op] { Serve(db, elem, op); });
      return;
   case Outcome::Error:
      AnswerCommand(db, elem, o.code, o.text.empty() ? Vmdb_GetErrorText(o.code) : o.text);
      return;
   case Outcome::Cancelled:
      AnswerCommand(db, elem, VMDB_E_CANCELLED, Vmdb_GetErrorText(VMDB_E_CANCELLED));
      return;
   case Outcome::Done: {
      std::vector<std::pair<std::string, std::string>> outputs;
      for (const auto &out : o.outputs) {
         outputs.emplace_back(elem + out.first, out.second);
      }
      AnswerCommand(db, elem, 0, "", outputs);
      return;
   }
   default:
      Serve(db, elem, op);
   }
}

void
OnConsoleOp(Db *db, const VmdbUpdate *change)
{
   std::string elem, op;
   if (!NewCommand(db, change, &elem, &op)) {
      return;
   }
   ServeScripted(db, elem, op, TakeOutcome(db, "console", op, elem));
}

void
OnKeyList(Db *db, const VmdbUpdate *change)
{
   LogNodeChange(db, change, "mks/uiHookedKeys/keylist");
}

} // namespace


int
StartConsoleCommands(Db *db)
{
   int r = db->Watch("mks/cmd/##/op", VMDB_CBMASK_LIST, OnConsoleOp);
   if (r == 0) {
      r = db->Watch("mks/uiHookedKeys/keylist", VMDB_CBMASK_LIST, OnKeyList);
   }
   return r;
}

} // namespace standin
