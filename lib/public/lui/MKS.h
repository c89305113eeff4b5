/* MKS.h --
 *    lui::MKS: the console view of one VM: the console model, the
 *    scrolled guest-screen widget the window packs, and an overlay
 *    (an empty container). Deleting it detaches the console; a view
 *    made again on the same VM publishes a new window. Main thread only.
 */
#ifndef LUI_MKS_H
#define LUI_MKS_H

#include <string>

#include <gtkmm/fixed.h>

#include "cui/mks.h"
#include "lui/ScrolledMks.h"

namespace lui {

class VM;

class MKS : public cui::MKS {
public:
   /* client and vm are not owned; a lui::VM learns the view's size from
    * the guest-screen widget while this view lives. */
   MKS(VMClient *client, cui::VM *vm);
   virtual ~MKS();

   ScrolledMks &GetScrolledMks() { return scrolledMks_; }
   /* The hooked-key list text of the full-screen hot key. */
   static const std::string &GetFullscreenHotKey();

private:
   void OnVMClosing();

   ScrolledMks scrolledMks_;
   Gtk::Fixed overlay_;
   VM *view_;   /* the VM when it is a lui::VM, else NULL */
   bool vmGone_;
   sigc::connection closingCnx_;
};

} // namespace lui

#endif
