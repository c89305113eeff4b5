/* standinCommand.cpp --
 *    The answer to a command element, shared by every command array the
 *    stand-ins serve (console, snapshot, guest, migration).
 */
#include "standin.h"

#include "log.h"

namespace standin {

bool
NewCommand(Db *db, const VmdbUpdate *change, std::string *elem, std::string *op)
{
   if (change == nullptr || change->action != VMDB_ACTION_SET) {
      return false;
   }
   *op = db->Get(change->path);
   *elem = Parent(change->path);
   return !op->empty() && db->Get(*elem + "status").empty();
}


void
ReportCommandProgress(Db *db, const std::string &elem, int percent)
{
   int r = db->Begin();
   if (r == 0) r = db->Set(elem + "status", "inProgress");
   if (r == 0) r = db->Set(elem + "status/inProgress/percentDone", std::to_string(percent));
   if (r == 0) {
      db->Commit();
   } else {
      Vmdb_EndTransaction(db->ctx(), FALSE);
   }
}


int
AnswerCommand(Db *db, const std::string &elem, int code, const std::string &text,
              const std::vector<std::pair<std::string, std::string>> &more)
{
   int r = db->Begin();
   for (const auto &w : more) {
      if (r == 0) r = db->Set(w.first, w.second);
   }
   if (code < 0) {
      if (r == 0) r = db->Set(elem + "status", "error");
      if (r == 0) r = db->Set(elem + "status/error/errCode", std::to_string(code));
      if (r == 0) r = db->Set(elem + "status/error/errMsg", text);
   } else if (r == 0) {
      r = db->Set(elem + "status", "done");
   }
   if (r != 0) {
      Vmdb_EndTransaction(db->ctx(), FALSE);
   } else {
      r = db->Commit();
   }
   if (r != 0) {
      Log("standin: cannot answer %s: %s\n", elem.c_str(), Vmdb_GetErrorText(r));
   }
   return r;
}

} // namespace standin
