/* dlgsInt.h --
 *    The dialogs the GTK dialog factory makes, one class per kind.
 */
#ifndef LUI_DLGS_INT_H
#define LUI_DLGS_INT_H

#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/stock.h>

#include "lui/DlgChoice.h"

namespace lui {

/* The body of a message: an icon beside the text, and a "do not show
 * again" box below it when asked for. Its widgets go with the window. */
struct MsgBody {
   MsgBody(Gtk::BuiltinStockID icon, const std::string &text, bool withBox);

   Gtk::Widget *top;
   Gtk::Label *label;
   Gtk::CheckButton *box;   /* NULL without one */
};

class DlgInfo : public cui::DlgInfo, public Dlg {
public:
   DlgInfo(const std::string &text, const std::string &title);
};

class DlgWarning : public cui::DlgWarning, public Dlg {
public:
   DlgWarning(const std::string &text, const std::string &title);
};

class DlgError : public cui::DlgError, public Dlg {
public:
   explicit DlgError(const std::string &text);
};

class DlgHint : public cui::DlgHint, public Dlg {
public:
   DlgHint(const std::string &text, const std::string &title);
   void SetSuppressed(bool suppressed) override;
   bool GetSuppressed() override;

private:
   MsgBody body_;
};

class DlgQuestion : public cui::DlgQuestion, public DlgChoice {
public:
   DlgQuestion(const std::string &text, const std::vector<std::string> &choices,
               int32 cancelIndex, int32 defaultIndex, const std::string &title);
};

class DlgSQuestion : public cui::DlgSQuestion, public DlgChoice {
public:
   DlgSQuestion(const std::string &text, const std::vector<std::string> &choices,
                int32 cancelIndex, int32 defaultIndex, const std::string &title);
   void SetSuppressed(bool suppressed) override;
   bool GetSuppressed() override;

private:
   MsgBody body_;
};

class DlgTip : public cui::DlgTip, public DlgChoice {
public:
   DlgTip(const std::string &text, const std::vector<std::string> &choices,
          int32 cancelIndex, int32 defaultIndex, const std::string &title);
   void SetSuppressed(bool suppressed) override;
   bool GetSuppressed() override;
   void SetText(const std::string &text) override;

private:
   MsgBody body_;
};

/* The operation's text over a bar with the percentage, and Cancel. */
class DlgProgress : public cui::DlgProgress, public Dlg {
public:
   explicit DlgProgress(const std::string &text);
   void SetCancelable(bool cancelable) override;
   void SetText(const std::string &text) override;
   void SetPercent(unsigned percent) override;

private:
   Gtk::Label *label_;
   Gtk::ProgressBar *bar_;
};

/* Two masked entries, the password and its confirmation. */
class DlgPassword : public cui::DlgPassword, public Dlg {
public:
   explicit DlgPassword(const std::string &text);
   ~DlgPassword() override;
   std::string GetPassword() override;
   std::string GetConfirmation() override;

protected:
   void OnButton(int32 index) override;

private:
   Gtk::Entry *password_;
   Gtk::Entry *confirmation_;
};

} // namespace lui

#endif
