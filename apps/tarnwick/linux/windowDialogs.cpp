/* windowDialogs.cpp --
 *    The main window as dialog manager: progress as a panel in place of
 *    the guest screen, hints and suppressible questions answered by the
 *    window itself, and the managed dialogs' count held on the VM's
 *    console release.
 */
#include "pevrel/windowDialogs.h"

#include <glibmm/main.h>

#include "cui/Guarded.h"
#include "cui/cui.h"
#include "pevrel/dlgProgress.h"
#include "pevrel/vm.h"
#include "pevrel/window.h"

namespace pevrel {

namespace {

/* The answer, as a managed dialog applies it: a model that answers "close"
 * (a confirmation) leaves the dialog to the view; a message deletes its
 * dialog itself once its answer is in. */
bool
Answer(cui::Dlg *dlg)
{
   bool gone = false;
   sigc::connection watch = dlg->destroyed.connect([&gone] { gone = true; });
   int code = dlg->Respond();
   if (!gone) {
      watch.disconnect();
      if (code == 2) {
         delete dlg;
      }
   }
   return false;
}


/* Once, on the next turn of the main loop; not after dlg went. */
void
AnswerOnNextTurn(cui::Dlg *dlg)
{
   sigc::connection timeout =
      Glib::signal_timeout().connect(sigc::bind(sigc::ptr_fun(&Answer), dlg), 0);
   dlg->destroyed.connect([timeout]() mutable { timeout.disconnect(); });
}

} // namespace


DlgHint::DlgHint()
{
   AnswerOnNextTurn(this);
}


DlgSQuestion::DlgSQuestion(uint32 defaultChoice)
   : defaultChoice_(defaultChoice)
{
   AnswerOnNextTurn(this);
}


cui::DlgProgress *
Window::CreateProgressDlg(const std::string &text)
{
   DlgProgress *panel = new DlgProgress(text);
   panel->show();
   content.pack_start(*panel, false, true, 0);
   panel->set_border_width(10);
   panel->percent.connect(sigc::mem_fun(*this, &Window::OnProgressPercent));
   panel->destroyed.connect(sigc::mem_fun(*this, &Window::OnProgressDestroyed));
   if (mks) {
      mks->GetScrolledMks().hide();
   }
   splash->show();
   return panel;
}


cui::DlgHint *
Window::CreateHintDlg(const std::string &, const std::string &)
{
   return new DlgHint;
}


cui::DlgSQuestion *
Window::CreateSQuestionDlg(const std::string &, const std::vector<std::string> &, int32,
                           int32 defaultChoice, const std::string &)
{
   return new DlgSQuestion(static_cast<uint32>(defaultChoice));
}


void
Window::OnDlgCountChanged(int32 delta)
{
   if (vm != NULL) {
      /* Called from dialogs' factories and destructors: nothing may
       * escape into them. */
      cui::RunGuarded("pevrel::Window::OnDlgCountChanged", [&] { vm->HoldMKSRelease(delta); });
   }
   lui::DlgMgr::OnDlgCountChanged(delta);
   if (deiconifyOnDialog && delta > 0) {
      deiconify();
      deiconifyOnDialog = false;
   }
}


void
Window::SetNotice(const std::string &text)
{
   const char context[] = "notice";
   guint id = statusBar.get_context_id(context);
   statusBar.pop(id);
   if (!text.empty()) {
      statusBar.push(text, id);
   }
}


void
Window::SetDeiconifyOnDialog()
{
   deiconifyOnDialog = true;
}


void
Window::OnProgressPercent(unsigned percent)
{
   if (vm != NULL) {
      set_title(cui::Format("%u%% - %s", percent, vm->GetName().c_str()));
   }
}

} // namespace pevrel
