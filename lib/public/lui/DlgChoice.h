/* DlgChoice.h --
 *    A dialog answered by choosing one of its buttons: the choice is the
 *    index of the button pressed. It is a dialog manager too: what it
 *    creates is transient for it and goes when it is deleted.
 */
#ifndef LUI_DLGCHOICE_H
#define LUI_DLGCHOICE_H

#include "lui/Dlg.h"
#include "lui/DlgMgr.h"

namespace lui {

class DlgChoice : public virtual cui::DlgChoice, public Dlg, public DlgMgr {
public:
   int32 GetChoice() override { return GetPressed(); }
   Gtk::Widget *GetParentWidget() override { return &GetWindow(); }

protected:
   explicit DlgChoice(const std::string &title) : Dlg(title) {}
};

} // namespace lui

#endif
