/* DlgChoice.h --
 *    A dialog answered by choosing one of its buttons: the choice is the
 *    index of the button pressed.
 */
#ifndef LUI_DLGCHOICE_H
#define LUI_DLGCHOICE_H

#include "lui/Dlg.h"

namespace lui {

class DlgChoice : public virtual cui::DlgChoice, public Dlg {
public:
   int32 GetChoice() override { return GetPressed(); }

protected:
   explicit DlgChoice(const std::string &title) : Dlg(title) {}
};

} // namespace lui

#endif
