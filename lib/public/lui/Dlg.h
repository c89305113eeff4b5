/* Dlg.h --
 *    lui::Dlg: a dialog in the program's dialog window, with a contents
 *    area and a row of buttons made from a list of labels. Pressing a
 *    button records its index and answers through ManageableDlg::Run;
 *    Escape and the window's close press the cancel button.
 */
#ifndef LUI_DLG_H
#define LUI_DLG_H

#include <string>
#include <vector>

#include <gtkmm/button.h>
#include <sigc++/trackable.h>

#include "lui/ManageableDlg.h"
#include "lui/VmDlg.h"

namespace lui {

class Dlg : public ManageableDlg, public sigc::trackable {
public:
   ~Dlg() override;

   Gtk::Window &GetWindow() override;

   /* Buttons for labels, in order: well-known labels ("OK", "Cancel",
    * "Yes", "No", "Close", "Help", "Apply", "Retry", "Abort", in any
    * case) get a stock icon and a mnemonic, others are plain; "help" is
    * placed apart from the others. cancelIndex is pressed by Escape and
    * by the window's close; defaultIndex is the default button and has
    * the focus. Either may be -1. Buttons made before are removed. */
   void SetButtons(const std::vector<std::string> &labels, int32 cancelIndex,
                   int32 defaultIndex);
   /* The button for a label's index, or NULL. */
   Gtk::Button *GetButton(int32 index);
   /* The index of the button pressed last; -1 before any. */
   int32 GetPressed() const { return pressed_; }

protected:
   explicit Dlg(const std::string &title);

   /* The contents area's widget (not owned: managed widgets go with the
    * window). */
   void SetContents(Gtk::Widget &widget, guint padding);
   /* A press of the button at index: records it and runs the answer. */
   virtual void OnButton(int32 index);

private:
   bool OnKeyPress(GdkEventKey *event);
   bool OnDelete(GdkEventAny *event);
   void PressCancel();

   GtkWidget *window_;
   std::vector<Gtk::Button *> buttons_;
   int32 cancel_;
   int32 pressed_;
};

} // namespace lui

#endif
