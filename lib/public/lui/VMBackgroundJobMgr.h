/* VMBackgroundJobMgr.h --
 *    lui::VMBackgroundJobMgr: an event box with a progress bar that shows
 *    the mean progress of a VM's background jobs, their texts as its
 *    tooltip, and nothing while no job shows progress.
 */
#ifndef LUI_VM_BACKGROUND_JOB_MGR_H
#define LUI_VM_BACKGROUND_JOB_MGR_H

#include <gtkmm/eventbox.h>
#include <gtkmm/progressbar.h>

#include "cui/vmBackgroundJobMgr.h"

namespace lui {

class VMBackgroundJobMgr : public cui::VMBackgroundJobMgr, public Gtk::EventBox {
public:
   explicit VMBackgroundJobMgr(cui::VM *vm);
   ~VMBackgroundJobMgr() override;

   Gtk::ProgressBar &GetProgressBar() { return bar_; }

private:
   void OnChanged();

   Gtk::ProgressBar bar_;
};

} // namespace lui

#endif
