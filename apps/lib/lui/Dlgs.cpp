/* Dlgs.cpp --
 *    The dialogs of the GTK dialog factory: messages, questions, hints,
 *    tips, progress and password.
 */
#include "dlgsInt.h"

#include <algorithm>

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/table.h>

#include "cui/cui.h"

namespace lui {

namespace {

// The underscore marks the access key, so the check box must be built with mnemonics turned on.
const char kDoNotShow[] = "_Do not show this message again";
const std::vector<std::string> kOk = {"OK"};

} // namespace


// Lays out an icon beside a wrapped, selectable text, with an optional check box beneath. The
// widgets are managed and belong to the container that takes top, so a MsgBody may itself be
// short-lived. box stays null unless withBox is set.
MsgBody::MsgBody(Gtk::BuiltinStockID icon, const std::string &text, bool withBox)
   : box(NULL)
{
   Gtk::HBox *row = Gtk::manage(new Gtk::HBox(false, 12));
   Gtk::Image *image = Gtk::manage(new Gtk::Image(Gtk::StockID(icon), Gtk::ICON_SIZE_DIALOG));
   // Keeps the icon level with the first line when the text runs to several.
   image->set_alignment(0.5, 0.0);
   row->pack_start(*image, false, false);
   Gtk::VBox *column = Gtk::manage(new Gtk::VBox(false, 12));
   label = Gtk::manage(new Gtk::Label(text));
   label->set_line_wrap(true);
   label->set_selectable(true);
   label->set_alignment(0.0, 0.0);
   column->pack_start(*label, true, true);
   if (withBox) {
      box = Gtk::manage(new Gtk::CheckButton(kDoNotShow, true));
      column->pack_start(*box, false, false);
   }
   row->pack_start(*column, true, true);
   top = row;
}


DlgInfo::DlgInfo(const std::string &text, const std::string &title)
   : Dlg(title.empty() ? "Information" : title)
{
   // The MsgBody is a temporary; the widgets outlive it because the window takes them over through
   // top.
   SetContents(*MsgBody(Gtk::Stock::DIALOG_INFO, text, false).top, 0);
   // OK is both the cancel and the default button, so Escape and closing the window answer just as
   // OK does.
   SetButtons(kOk, 0, 0);
}


DlgWarning::DlgWarning(const std::string &text, const std::string &title)
   : Dlg(title.empty() ? "Warning" : title)
{
   SetContents(*MsgBody(Gtk::Stock::DIALOG_WARNING, text, false).top, 0);
   SetButtons(kOk, 0, 0);
}


// Takes no title, so every error dialog is headed "Error".
DlgError::DlgError(const std::string &text)
   : Dlg("Error")
{
   SetContents(*MsgBody(Gtk::Stock::DIALOG_ERROR, text, false).top, 0);
   SetButtons(kOk, 0, 0);
}


// body_ is kept as a member, unlike in DlgInfo, because the check box is read and set after
// construction.
DlgHint::DlgHint(const std::string &text, const std::string &title)
   : Dlg(title.empty() ? "Hint" : title),
     body_(Gtk::Stock::DIALOG_INFO, text, true)
{
   SetContents(*body_.top, 0);
   SetButtons(kOk, 0, 0);
}


// box is not null here, since the constructor builds body_ with its check box.
void DlgHint::SetSuppressed(bool suppressed) { body_.box->set_active(suppressed); }
bool DlgHint::GetSuppressed() { return body_.box->get_active(); }


// The caller supplies the buttons; the body is not kept, as nothing in it changes later.
DlgQuestion::DlgQuestion(const std::string &text,
                         const std::vector<std::string> &choices,
                         int32 cancelIndex, int32 defaultIndex,
                         const std::string &title)
   : DlgChoice(title.empty() ? "Question" : title)
{
   SetContents(*MsgBody(Gtk::Stock::DIALOG_QUESTION, text, false).top, 0);
   SetButtons(choices, cancelIndex, defaultIndex);
}


// Differs from DlgQuestion in the check box, for which body_ has to be kept.
DlgSQuestion::DlgSQuestion(const std::string &text,
                           const std::vector<std::string> &choices,
                           int32 cancelIndex, int32 defaultIndex,
                           const std::string &title)
   : DlgChoice(title.empty() ? "Question" : title),
     body_(Gtk::Stock::DIALOG_QUESTION, text, true)
{
   SetContents(*body_.top, 0);
   SetButtons(choices, cancelIndex, defaultIndex);
}


void DlgSQuestion::SetSuppressed(bool suppressed) { body_.box->set_active(suppressed); }
bool DlgSQuestion::GetSuppressed() { return body_.box->get_active(); }


// Keeps body_ for both the check box and the label, whose text SetText can replace while the
// dialog is open.
DlgTip::DlgTip(const std::string &text, const std::vector<std::string> &choices,
               int32 cancelIndex, int32 defaultIndex, const std::string &title)
   : DlgChoice(title.empty() ? "Tip" : title),
     body_(Gtk::Stock::DIALOG_INFO, text, true)
{
   SetContents(*body_.top, 0);
   SetButtons(choices, cancelIndex, defaultIndex);
}


void DlgTip::SetSuppressed(bool suppressed) { body_.box->set_active(suppressed); }
bool DlgTip::GetSuppressed() { return body_.box->get_active(); }
void DlgTip::SetText(const std::string &text) { body_.label->set_text(text); }


DlgProgress::DlgProgress(const std::string &text)
   : Dlg("")
{
   // The text serves as title and label at first; SetText later changes the label alone.
   GetWindow().set_title(text);
   Gtk::VBox *column = Gtk::manage(new Gtk::VBox(false, 12));
   label_ = Gtk::manage(new Gtk::Label(text));
   label_->set_alignment(0.0, 0.5);
   column->pack_start(*label_, false, false);
   bar_ = Gtk::manage(new Gtk::ProgressBar);
   column->pack_start(*bar_, false, false);
   SetContents(*column, 0);
   // A fixed starting width of 360 keeps the bar from shrinking to a short text; -1 leaves the
   // height to the contents.
   GetWindow().set_default_size(360, -1);
   // Cancel is button 0 and takes Escape, but -1 means that no button is made the default.
   SetButtons({"Cancel"}, 0, -1);
}


// Turning the button off also disables Escape and the window's close, because PressCancel ignores
// an insensitive button. Button 0 exists from the constructor on.
void
DlgProgress::SetCancelable(bool cancelable)
{
   GetButton(0)->set_sensitive(cancelable);
}


void
DlgProgress::SetText(const std::string &text)
{
   label_->set_text(text);
}


void
DlgProgress::SetPercent(unsigned percent)
{
   // set_fraction takes 0 to 1, so 45 becomes 0.45 and anything over 100 fills the bar. Dividing
   // by 100.0 avoids integer division.
   bar_->set_fraction(std::min(percent, 100u) / 100.0);
   bar_->set_text(cui::Format("%u%%", percent));
}


// Builds two hidden-text entries in a table, one row each. Whether they agree is not checked here;
// GetPassword and GetConfirmation just return what was typed.
DlgPassword::DlgPassword(const std::string &text)
   : Dlg("Password")
{
   Gtk::VBox *column = Gtk::manage(new Gtk::VBox(false, 12));
   Gtk::Label *label = Gtk::manage(new Gtk::Label(text));
   label->set_line_wrap(true);
   label->set_alignment(0.0, 0.5);
   column->pack_start(*label, false, false);
   Gtk::Table *table = Gtk::manage(new Gtk::Table(2, 2));
   table->set_row_spacings(6);
   table->set_col_spacings(12);
   const char *const names[] = {"_Password:", "_Confirm:"};
   // Same order as names, so the loop stores row 0 in password_ and row 1 in confirmation_.
   Gtk::Entry **entries[] = {&password_, &confirmation_};
   for (int i = 0; i < 2; i++) {
      Gtk::Entry *entry = Gtk::manage(new Gtk::Entry);
      entry->set_visibility(false);
      // Enter in either entry presses the default button, which is OK.
      entry->set_activates_default(true);
      Gtk::Label *name = Gtk::manage(new Gtk::Label(names[i], true));
      name->set_alignment(0.0, 0.5);
      // Gives the label's access key a target, so that pressing it moves the focus to this entry.
      name->set_mnemonic_widget(*entry);
      table->attach(*name, 0, 1, i, i + 1, Gtk::FILL, Gtk::FILL);
      table->attach(*entry, 1, 2, i, i + 1);
      *entries[i] = entry;
   }
   column->pack_start(*table, false, false);
   SetContents(*column, 0);
   // The indexes make Cancel, at 1, the cancel button and OK, at 0, the default.
   SetButtons({"OK", "Cancel"}, 1, 0);
   // Must follow SetButtons, which gives the focus to the default button.
   password_->grab_focus();
}


// The entries still exist at this point, because the window that holds them is destroyed later, in
// ~Dlg.
DlgPassword::~DlgPassword()
{
   /* Leave no secret in the entries' buffers. */
   password_->set_text("");
   confirmation_->set_text("");
}


std::string DlgPassword::GetPassword() { return password_->get_text(); }
std::string DlgPassword::GetConfirmation() { return confirmation_->get_text(); }


// The index follows the order given to SetButtons: 0 is OK and 1 is Cancel. Escape and the
// window's close arrive as 1 through PressCancel.
void
DlgPassword::OnButton(int32 index)
{
   if (index == 1) {
      // The destructor emits the destroyed signal, by which DlgMgr drops the dialog. No member may
      // be used after this, hence the immediate return.
      delete this;   /* gone without an answer: cancelled */
      return;
   }
   // OK takes the usual path, which records the button and calls Run.
   Dlg::OnButton(index);
}

} // namespace lui
