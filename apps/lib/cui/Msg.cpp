/* Msg.cpp --
 *    Message models: present an event, write the answer in one
 *    transaction, close when the event is answered by anybody.
 */
#include "cui/Msg.h"

#include "cui/cui.h"

namespace cui {

namespace {

// Shows one database event as a dialog and writes the user's answer back under it. Present has the
// subclass build the dialog and connects its signals; a response runs GetAnswer inside a
// transaction, and once the choice is seen in the database the dialog is deleted, whose destroyed
// signal deletes the message. A message must therefore be created with new and not touched after
// Present.
const char kChoice[] = "input/choice/";
const char kSuppress[] = "input/suppress/";

} // namespace


Msg::Msg(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &eventPath,
         DlgMgr *dlgMgr)
   : ctx_(ctx->Clone(9)), dlgMgr_(dlgMgr), dlg_(NULL)
{
   ctx_->SetCurrentPath(eventPath);
}


void
Msg::Present()
{
   // Registered before the check below, so that an answer arriving between the two is still
   // reported.
   ctx_->RegisterCallback(
      kChoice, vmdb::Context::Slot(sigc::mem_fun(*this, &Msg::OnChoiceChanged)),
      false);
   // Already answered: no dialog exists whose destroyed signal could delete the message, so it
   // deletes itself.
   if (ctx_->IsSet(kChoice)) {
      delete this;
      return;
   }
   BuildDlg();
   dlg_->response.connect(sigc::mem_fun(*this, &Msg::OnResponse));
   dlg_->destroyed.connect(sigc::mem_fun(*this, &Msg::OnDlgDestroyed));
}


int
Msg::OnResponse()
{
   // The check for an earlier answer and the write share one transaction; a failure found only at
   // commit comes back through the slot given to EndTransaction.
   ctx_->BeginTransaction();
   if (!ctx_->Get(kChoice).Text().empty()) {
      ctx_->EndTransaction(false);
      OnReplyError(vmdb::Error(VMDB_E_STALE));
      return 1;
   }
   try {
      // GetAnswer may write input/suppress/ itself, so that flag and the choice are committed or
      // dropped together.
      int32 answer = GetAnswer();
      ctx_->Set(kChoice, Value(int(answer)));
   } catch (const vmdb::Error &e) {
      ctx_->EndTransaction(false);
      OnReplyError(e);
      return 1;
   }
   ctx_->EndTransaction(true, sigc::mem_fun(*this, &Msg::OnReplyError),
                        vmdb::Context::Slot());
   return 1;
}


// Reports only: the message and its dialog stay as they are. A stale reply gets a warning,
// anything else an error with its text.
void
Msg::OnReplyError(const vmdb::Error &e)
{
   if (e.GetCode() == VMDB_E_STALE) {
      dlgMgr_->CreateWarningDlg(
         Localize("@&!*@*@(msg.cui.Msg.DlgReplied.otherUser)Another user "
                  "responded to the dialog before you did, and that response "
                  "took precedence over yours. Choose menu item VM > "
                  "Connected Users to see a list of all users who are "
                  "currently interacting with this virtual machine."),
         "");
   } else {
      dlgMgr_->CreateErrorDlg(
         Format(Localize("@&!*@*@(msg.cui.Msg.DlgReplied.failed)Failed to "
                         "reply to the dialog: %s").c_str(),
                e.what()),
         "");
   }
}


/* Answered here or elsewhere; or the message went, answered or taken
 * back, before this was delivered: nothing is left to answer. */
void
Msg::OnChoiceChanged()
{
   if (dlg_ != NULL && (ctx_->IsSet(kChoice) || !ctx_->IsSet("type/"))) {
      Dlg *dlg = dlg_;
      // Taken into a local first, because the delete below ends this object too and no member may
      // be read after it.
      dlg_ = NULL;
      delete dlg;   /* its destroyed signal deletes this message */
   }
}


void
Msg::OnDlgDestroyed()
{
   delete this;
}


void
MsgInfo::BuildDlg()
{
   SetDlg(dlgMgr_->CreateInfoDlg(ctx_->Get("text/"), title_));
}


void
MsgWarning::BuildDlg()
{
   SetDlg(dlgMgr_->CreateWarningDlg(ctx_->Get("text/"), title_));
}


void
MsgError::BuildDlg()
{
   SetDlg(dlgMgr_->CreateErrorDlg(ctx_->Get("text/"), title_));
}


void
MsgHint::BuildDlg()
{
   SetDlg(dlgMgr_->CreateHintDlg(ctx_->Get("text/"), title_));
}


int32
MsgHint::GetAnswer()
{
   DlgHint *hint = dynamic_cast<DlgHint *>(GetDlg());
   ctx_->Set(kSuppress, Value(hint->GetSuppressed()));
   return 0;
}


void
MsgSQuestion::BuildDlg()
{
   // 1 and 0 are indexes into the labels: Cancel is the cancel choice, OK the default.
   SetDlg(dlgMgr_->CreateSQuestionDlg(ctx_->Get("text/"), {"OK", "Cancel"}, 1,
                                      0, title_));
}


int32
MsgSQuestion::GetAnswer()
{
   DlgSQuestion *q = dynamic_cast<DlgSQuestion *>(GetDlg());
   int32 choice = q->GetChoice();
   // Suppression counts only together with OK: answering Cancel (1) writes false whatever the
   // dialog says.
   bool suppressed = choice == 0 && static_cast<DlgSuppress *>(q)->GetSuppressed();
   ctx_->Set(kSuppress, Value(suppressed));
   return choice;
}


std::string
MsgQuestion::FindCustomChoice(uint32 i)
{
   for (vmdb::ChildIterator it(ctx_, "choiceType/custom/choice/#/");
        it.IsValid(); it.Next()) {
      std::string path = ctx_->GetAbsPath(it.GetPath());
      if ((unsigned int)ctx_->Get(path + "id/") == i) {
         return path;
      }
   }
   return std::string();
}


void
MsgQuestion::BuildDlg()
{
   // -1 stands for no such choice and matches no index in the loop below.
   int32 cancel = ctx_->IsSet("cancelChoice/") ? int(ctx_->Get("cancelChoice/")) : -1;
   int32 def = ctx_->IsSet("defaultChoice/") ? int(ctx_->Get("defaultChoice/")) : -1;
   std::string kind = ctx_->Get("choiceType/").Text();
   std::vector<std::string> labels;
   if (kind == "yesNo") {
      labels = {"Yes", "No"};
   } else if (kind == "okCancel") {
      labels = {"OK", "Cancel"};
   } else if (kind == "retryCancel") {
      labels = {"Retry", "Cancel"};
   } else if (kind == "retryAbort") {
      labels = {"Retry", "Abort"};
   } else if (kind == "custom") {
      // Labels are gathered in id order, so the button index GetAnswer returns is the choice's id.
      // A missing id ends the list unless it is the cancel choice: ids 0 and 2 with cancel 1 give
      // three buttons, with cancel -1 just the first.
      for (uint32 i = 0;; i++) {
         std::string path = FindCustomChoice(i);
         if (!path.empty()) {
            labels.push_back(ctx_->Get(path + "text/"));
         } else if ((int32)i == cancel) {
            labels.push_back("Cancel");
         } else {
            break;
         }
      }
   } else {
      /* "ok", or a kind this program does not know: one answer. */
      labels = {"OK"};
   }
   SetDlg(dlgMgr_->CreateQuestionDlg(ctx_->Get("text/"), labels, cancel, def,
                                     title_));
}


int32
MsgQuestion::GetAnswer()
{
   return dynamic_cast<DlgChoice *>(GetDlg())->GetChoice();
}

} // namespace cui
