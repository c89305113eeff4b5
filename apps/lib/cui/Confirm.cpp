/* Confirm.cpp --
 *    Confirmations: the question dialog, the answer signals, and the
 *    suppression stored through a request on the user's hint state.
 */
#include "cui/Confirm.h"

#include "cui/cui.h"
#include "vm_assert.h"
#include "vmdbLayout/rpc.h"

namespace cui {

namespace {

const char kHints[] = "/user/hintsState/";
const char kHideAll[] = "/user/hintsState/val/hideAll/";
const char kHintArray[] = "/user/hintsState/val/hint/#/";
const char kReqArray[] = "/user/hintsState/req/#/";

} // namespace

const std::vector<std::string> YesNoChoices = {"Yes", "No"};
const std::vector<std::string> OkCancelChoices = {"OK", "Cancel"};


std::vector<std::string>
MakeChoices(const std::string &first, const std::string &second)
{
   return {first, second};
}


Confirm::Confirm(const std::string &hintId, DlgMgr *dlgMgr,
                 const std::string &text,
                 const std::vector<std::string> &choices, int32 defaultChoice)
   : ctx_(NewContext()), dlgMgr_(dlgMgr), hintId_(hintId), text_(text),
     choices_(choices), defaultChoice_(defaultChoice), answered_(false),
     dlg_(NULL)
{
}


Confirm::~Confirm()
{
   destroyed.emit();
   destroyed.clear();
}


std::string
Confirm::FindHint(const std::string &hintId)
{
   for (vmdb::ChildIterator it(ctx_, kHintArray); it.IsValid(); it.Next()) {
      std::string path = ctx_->GetAbsPath(it.GetPath());
      if (ctx_->Get(path + "id/").Text() == hintId) {
         return path;
      }
   }
   return std::string();
}


bool
Confirm::IsHintSuppressed()
{
   if (bool(ctx_->Get(kHideAll))) {
      return true;
   }
   std::string hint = FindHint(hintId_);
   return !hint.empty() && !bool(ctx_->Get(hint + "enabled/"));
}


void
Confirm::Ask()
{
   if (!hintId_.empty() && IsHintSuppressed()) {
      yes.emit();
      Unref();
      return;
   }
   Dlg *dlg;
   if (hintId_.empty()) {
      DlgQuestion *q = dlgMgr_->CreateQuestionDlg(text_, choices_, 1,
                                                  defaultChoice_, "");
      dlg_ = q;
      dlg = q;
      dlg->response.connect(sigc::mem_fun(*this, &Confirm::OnResponse));
   } else {
      DlgSQuestion *q = dlgMgr_->CreateSQuestionDlg(text_, choices_, 1,
                                                    defaultChoice_, "");
      dlg_ = q;
      dlg = static_cast<DlgChoice *>(q);
      dlg->response.connect(sigc::mem_fun(*this, &Confirm::OnHintResponse));
   }
   /* From here the creator's reference belongs to the dialog. */
   dlg->destroyed.connect(sigc::mem_fun(*this, &Confirm::OnDlgDestroyed));
}


void
Confirm::CloseDlg()
{
   if (dlg_ != NULL) {
      delete dlg_;   /* its destroyed handler clears the pointer */
   }
}


void
Confirm::Answer(int32 choice)
{
   answered_ = true;
   if (choice == 0) {
      yes.emit();
   } else if (choice == 1) {
      no.emit();
   } else {
      NOT_REACHED();
   }
}


int
Confirm::OnResponse()
{
   /* A listener may withdraw the dialog, and with it our reference. */
   Ref();
   vmdb::RefPtr<Confirm> self(this);
   Answer(dlg_->GetChoice());
   return 2;
}


int
Confirm::OnHintResponse()
{
   Ref();
   vmdb::RefPtr<Confirm> self(this);
   int32 choice = dlg_->GetChoice();
   /* Read now: the yes handler may close the dialog. */
   bool suppressed = choice == 0 && dynamic_cast<DlgSuppress *>(dlg_)->GetSuppressed();
   Answer(choice);
   if (suppressed) {
      StoreSuppression();
   }
   return 2;
}


void
Confirm::StoreSuppression()
{
   /* The request outlives the dialog; it holds this reference. */
   Ref();
   try {
      vmdbLayout::rpc::Req req = GetRpcMgr()->NewReq(kReqArray);
      std::string hint = FindHint(hintId_);
      std::string element;
      if (hint.empty()) {
         element = req["val/hint/#/"].NewArrayIndex();
         req[element + "id/"] = Value(hintId_);
      } else {
         element = hint.substr(sizeof kHints - 1);
      }
      req[element + "enabled/"] = Value(false);
      req->done.connect(sigc::mem_fun(*this, &Confirm::OnReqEnd));
      req->error.connect(sigc::hide(sigc::mem_fun(*this, &Confirm::OnReqEnd)));
      req->Submit();
   } catch (const vmdb::Error &) {
      /* Only the preference is lost; the answer went out already. */
      Unref();
   }
}


void
Confirm::OnReqEnd()
{
   Unref();
}


void
Confirm::OnDlgDestroyed()
{
   dlg_ = NULL;
   if (!answered_) {
      answered_ = true;
      no.emit();
   }
   Unref();
}

} // namespace cui
