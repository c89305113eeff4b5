/* ManageableDlg.h --
 *    The view's side of every dialog a dialog manager keeps: its window
 *    and the answer path that applies a model's response code.
 */
#ifndef LUI_MANAGEABLEDLG_H
#define LUI_MANAGEABLEDLG_H

#include <gtkmm/window.h>

#include "cui/Dlg.h"

namespace lui {

class ManageableDlg : public virtual cui::Dlg {
public:
   /* Emits the model's destroyed signal (once). */
   ~ManageableDlg() override;

   virtual Gtk::Window &GetWindow() = 0;

   /* The user answered: the window goes insensitive, the model responds,
    * and its code is applied: 0 sensitive again, 1 left insensitive, 2
    * the dialog deleted; any other code stops the program. A dialog
    * deleted while the model responds is not touched again. */
   void Run();
};

} // namespace lui

#endif
