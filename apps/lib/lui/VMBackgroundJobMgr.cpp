/* VMBackgroundJobMgr.cpp --
 *    The background-job indicator: the model's progress in a bar.
 */
#include "lui/VMBackgroundJobMgr.h"

#include "cui/cui.h"

namespace lui {

VMBackgroundJobMgr::VMBackgroundJobMgr(cui::VM *vm)
   : cui::VMBackgroundJobMgr(vm)
{
   add(bar_);
   changed.connect(sigc::mem_fun(*this, &VMBackgroundJobMgr::OnChanged));
   OnChanged();
}


VMBackgroundJobMgr::~VMBackgroundJobMgr()
{
}


void
VMBackgroundJobMgr::OnChanged()
{
   int progress = GetProgress();
   if (progress < 0) {
      bar_.hide();
      set_has_tooltip(false);
      return;
   }
   /* A job reporting more than done still fills the bar only once. */
   bar_.set_fraction(progress > 100 ? 1.0 : progress / 100.0);
   bar_.set_text(cui::Format("%d%%", progress));
   set_tooltip_text(GetText());
   bar_.show();
}

} // namespace lui
