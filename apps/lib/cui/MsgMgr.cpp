/* MsgMgr.cpp --
 *    Shows the events posted under one message node.
 */
#include "cui/MsgMgr.h"

#include "cui/Msg.h"
#include "log.h"
#include "vmdbLayout/SchemaAdmits.h"

namespace cui {

// Turns the events under one message node into messages on screen. Start registers for type
// changes and walks the events already there; both routes end in OnEvent, which picks the Msg
// class by type, sets its title and presents it. No pointer to a message is kept, since each one
// deletes itself.
MsgMgr::MsgMgr(const vmdb::RefPtr<vmdb::Context> &ctx,
               const std::string &msgPath, DlgMgr *dlgMgr)
   : ctx_(ctx->Clone(9)), dlgMgr_(dlgMgr)
{
   ctx_->SetCurrentPath(msgPath);
}


void
MsgMgr::Start()
{
   // Registered before the walk, so that an event posted meanwhile is not missed.
   ctx_->RegisterCallback(
      "event/#/type/",
      vmdb::Context::ChangeSlot(sigc::mem_fun(*this, &MsgMgr::OnTypeChanged)),
      false);
   for (vmdb::ChildIterator it(ctx_, "event/#/"); it.IsValid(); it.Next()) {
      OnEvent(ctx_->GetAbsPath(it.GetPath()));
   }
}


void
MsgMgr::OnTypeChanged(VmdbChange *changes)
{
   for (VmdbChange *c = changes; c != NULL; c = c->next) {
      if (c->action != VMDB_ACTION_SET) {
         continue;
      }
      std::string path = c->path;
      // Cuts the five characters of "type/" but keeps the slash before them, as OnEvent appends
      // node names directly.
      OnEvent(path.substr(0, path.size() - 5));
   }
}


void
MsgMgr::OnEvent(const std::string &eventPath)
{
   std::string type = ctx_->Get(eventPath + "type/").Text();
   Msg *msg;
   if (type == "info") {
      msg = new MsgInfo(ctx_, eventPath, dlgMgr_);
   } else if (type == "warning") {
      msg = new MsgWarning(ctx_, eventPath, dlgMgr_);
   } else if (type == "error") {
      msg = new MsgError(ctx_, eventPath, dlgMgr_);
   } else if (type == "question") {
      msg = new MsgQuestion(ctx_, eventPath, dlgMgr_);
   } else if (type == "hint") {
      msg = new MsgHint(ctx_, eventPath, dlgMgr_);
   } else if (type == "hintQuestion") {
      msg = new MsgSQuestion(ctx_, eventPath, dlgMgr_);
   } else {
      /* The VM process wrote it: a schema that could never hold it makes
       * this an internal error, any other is only not shown. */
      vmdb::SchemaCheckImpossible(ctx_, eventPath + "type/", type,
                                  "apps/lib/cui/msgMgr", __LINE__);
      Warning("cui::MsgMgr::OnEvent: %s: unknown event type %s\n",
              eventPath.c_str(), type.c_str());
      return;
   }
   /* The message owns itself from here on. */
   try {
      msg->SetTitle(ctx_->Get(GetVMPath(eventPath) + "vmx/cfgState/val/name/"));
   } catch (...) {
      // Not presented yet, so no dialog signal would ever delete it.
      delete msg;
      throw;
   }
   // The message may already be gone when this returns.
   msg->Present();
}


// Keeps the first two components with the closing slash: "/vm/a/vmx/msg/" gives "/vm/a/". A path
// outside /vm/ gives an empty string.
std::string
MsgMgr::GetVMPath(const std::string &eventPath)
{
   if (eventPath.compare(0, 4, "/vm/") != 0) {
      return std::string();
   }
   size_t slash = eventPath.find('/', 4);
   return slash == std::string::npos ? std::string() : eventPath.substr(0, slash + 1);
}

} // namespace cui
