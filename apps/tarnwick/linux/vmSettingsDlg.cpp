/* vmSettingsDlg.cpp --
 *    The memory-allocation dialog: the memory page, the note that a
 *    change waits for the next reset, and the checked save.
 */
#include "pevrel/vmSettingsDlg.h"

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/stock.h>

#include "lui/DlgMgr.h"
#include "lui/help.h"
#include "panic.h"
#include "pevrel/vm.h"
#include "view/WrapLabel.h"

namespace pevrel {

namespace {

// Loads an editable copy of the VM's configuration, lets the memory page work on it and writes it
// back on Ok. The outcome of a save arrives through two slots: success deletes the dialog, failure
// shows the reason and leaves it open for another try. The VM's closing signal turns saving off
// for good, since the dialog can outlive the VM.
const char kSource[] = "apps/tarnwick/linux/vmSettingsDlg";
const char kHelpPage[] = "help/pevrel/pevrel_memory.htm";
const char kNote[] = "<b>Changes in memory allocation will not take effect until the virtual "
                     "machine is reset.</b>";
const char kChanged[] = "The state of the virtual machine has changed. In order to ensure "
                        "consistency, the new memory allocation will not be saved.";
const char kErrorFormat[] = "Error saving memory allocation: %s.";

// The values are the positions in the SetButtons list, so the two must be reordered together.
enum { CHOICE_OK = 0, CHOICE_CANCEL = 1, CHOICE_HELP = 2 };

} // namespace


VMSettingsDlg::VMSettingsDlg(VM *vm)
   : lui::DlgChoice("Change Memory Allocation"),
     cfg_(vm),
     memory_(NULL)
{
   // Loaded before the memory page is built on it. A failure leaves the constructor as an
   // exception, which VM::ShowMemorySettings catches.
   cfg_.Load();

   Gtk::VBox *contents = Gtk::manage(new Gtk::VBox(false, 10));
   memory_ = Gtk::manage(new lui::vmSettings::Memory(&cfg_));
   memory_->show();
   contents->pack_start(*memory_, false, false, 0);

   Gtk::HBox *note = Gtk::manage(new Gtk::HBox(false, 10));
   Gtk::Image *info = Gtk::manage(new Gtk::Image(Gtk::Stock::DIALOG_INFO,
                                                 Gtk::ICON_SIZE_LARGE_TOOLBAR));
   info->set_alignment(0, 0);
   note->pack_start(*info, false, false, 0);
   view::WrapLabel *text = Gtk::manage(new view::WrapLabel(kNote, true));
   text->set_alignment(0, 0.5);
   note->pack_start(*text, true, true, 0);
   contents->pack_start(*note, false, false, 0);
   SetContents(*contents, 10);

   SetButtons({"Ok", "Cancel", "Help"}, CHOICE_CANCEL, CHOICE_OK);
   response.connect(sigc::mem_fun(*this, &VMSettingsDlg::OnResponse));
   vm->closing.connect(sigc::mem_fun(*this, &VMSettingsDlg::OnVMClosing));
}


VMSettingsDlg::~VMSettingsDlg()
{
}


int
VMSettingsDlg::OnResponse()
{
   switch (GetChoice()) {
   case CHOICE_OK:
      // Tested ahead of cfg_, which works through the VM.
      if (vmGone_) {
         return 0;   /* nothing left to save into */
      }
      // Refuses to overwrite a state that has moved on, and reports it the same way as a failed
      // save.
      if (cfg_.HasChanged()) {
         OnSaveError(false, cui::Error(kChanged));
         return 1;
      }
      try {
         // Failure has two routes, a throw from the call itself or a report to the slot; both end
         // in OnSaveError.
         cfg_.Save(sigc::mem_fun(*this, &VMSettingsDlg::OnSaveError),
                   sigc::mem_fun(*this, &VMSettingsDlg::OnSaveDone));
      } catch (const std::exception &e) {
         /* Nothing was submitted. */
         OnSaveError(false, cui::Error(e.what()));
      }
      return 1;
   case CHOICE_CANCEL:
      return 2;
   case CHOICE_HELP:
      lui::ShowHelp(&GetWindow(), kHelpPage, true);
      return 0;
   default:
      Panic("NOT_IMPLEMENTED %s:%d\n", kSource, __LINE__);
   }
}


void
VMSettingsDlg::OnSaveDone()
{
   // Needs an object made with new, as ShowMemorySettings does. No member may be touched after
   // this line.
   delete this;
}


void
VMSettingsDlg::OnSaveError(bool cancelled, const cui::Error &error)
{
   if (!cancelled) {
      CreateErrorDlg(lui::FormatReason(kErrorFormat, error.what()), "");
   }
   // Done for a cancelled save too, which shows no message but must still give the user a usable
   // window.
   GetWindow().set_sensitive(true);
}


/* The editable copy reads and saves through its machine: once that is
 * gone, Ok has nothing to work on. */
void
VMSettingsDlg::OnVMClosing()
{
   // The flag stops OnResponse even if an Ok still arrives; the greyed button and page only show
   // it. Cancel and Help keep working.
   vmGone_ = true;
   if (Gtk::Button *ok = GetButton(CHOICE_OK)) {
      ok->set_sensitive(false);
   }
   memory_->set_sensitive(false);
}

} // namespace pevrel
