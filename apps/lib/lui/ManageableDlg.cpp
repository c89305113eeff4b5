/* ManageableDlg.cpp --
 *    The answer path of a managed dialog.
 */
#include "lui/ManageableDlg.h"

#include "panic.h"

namespace lui {

ManageableDlg::~ManageableDlg()
{
   EmitDestroyed();
}


void
ManageableDlg::Run()
{
   Gtk::Window &window = GetWindow();
   window.set_sensitive(false);
   bool gone = false;
   sigc::connection watch = destroyed.connect([&gone] { gone = true; });
   int code = Respond();
   if (gone) {
      return;   /* deleted by a handler: nothing of it is left */
   }
   watch.disconnect();
   switch (code) {
   case 0:
      window.set_sensitive(true);
      break;
   case 1:
      break;
   case 2:
      delete this;
      break;
   default:
      Panic("lui::ManageableDlg::Run: response code %d\n", code);
   }
}

} // namespace lui
