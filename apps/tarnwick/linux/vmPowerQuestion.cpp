/* vmPowerQuestion.cpp --
 *    Power Off and Quit and Reset ask first. The model asks its own
 *    questions as suppressible ones, which the main window answers
 *    itself with OK: so they are asked here, with the model's text, as
 *    plain questions of the window. Once answered OK the model's question
 *    answers itself, and the user is asked once.
 */
#include "cui/Confirm.h"
#include "cui/Guarded.h"
#include "pevrel/vm.h"

namespace pevrel {

namespace {

/* The model asks about a restart of the guest; this reset is hard. */
const char kHardReset[] = "Are you sure that you want to reset the virtual machine at once, "
                          "without shutting down its guest operating system?";

} // namespace


void
VM::OnPowerAction(int op)
{
   cui::RunGuarded("pevrel::VM::OnPowerAction", [&] {
      cui::VM::PowerQuestion question = GetPowerQuestion(op);
      if (question.hintId.empty()) {
         /* The model shows this one itself, always. */
         DoPowerAction(op);
         return;
      }
      ClosePowerQuestion();
      cui::Confirm *confirm = new cui::Confirm("", GetDlgMgr(),
                                               op == OP_RESET ? kHardReset : question.text,
                                               cui::OkCancelChoices, 0);
      powerQuestion_ = confirm;
      /* Withdrawn when the power state changes, as the model's are. */
      sigc::connection withdraw =
         powerStateChanged.connect(sigc::mem_fun(*this, &VM::ClosePowerQuestion));
      confirm->destroyed.connect([this, confirm, withdraw]() mutable {
         withdraw.disconnect();
         if (powerQuestion_ == confirm) {
            powerQuestion_ = NULL;
         }
      });
      confirm->yes.connect(sigc::bind(sigc::mem_fun(*this, &VM::DoPowerAction), op));
      confirm->Ask();
   }, powerError_);
}


void
VM::DoPowerAction(int op)
{
   PowerOp(op, 0, powerError_, sigc::slot<void>());
}


/* An open question goes unanswered: nothing is sent. */
void
VM::ClosePowerQuestion()
{
   if (powerQuestion_ != NULL) {
      powerQuestion_->CloseDlg();
   }
}

} // namespace pevrel
