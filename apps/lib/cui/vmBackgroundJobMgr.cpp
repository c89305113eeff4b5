/* vmBackgroundJobMgr.cpp --
 *    The VM's background jobs as one progress value and one text.
 */
#include "cui/vmBackgroundJobMgr.h"

#include "cui/Guarded.h"
#include "cui/cui.h"
#include "cui/vm.h"

namespace cui {

VMBackgroundJobMgr::VMBackgroundJobMgr(VM *vm)
   : ctx_(NewContext()),
     progress_(-1)
{
   ctx_->SetCurrentPath(vm->GetPath());
   ctx_->RegisterCallback("vmx/backgroundJob/",
                          vmdb::Context::Slot(Guarded("cui::VMBackgroundJobMgr::Update",
                                                      sigc::mem_fun(*this,
                                                                    &VMBackgroundJobMgr::Update))),
                          true);
   /* A VM process that lists a job it cannot describe costs a warning,
    * not the VM's view. */
   RunGuarded("cui::VMBackgroundJobMgr::Update", [this] { Update(); });
}


VMBackgroundJobMgr::~VMBackgroundJobMgr()
{
   ctx_->UnregisterCallback("vmx/backgroundJob/");
}


void
VMBackgroundJobMgr::Update()
{
   long long sum = 0;
   int count = 0;
   std::string text;
   for (vmdb::ChildIterator it = ctx_["vmx/backgroundJob/#/"].Iterate(); it.IsValid();
        it.Next()) {
      std::string elem = it.GetPath();
      int progress = ctx_[elem + "progress/"];
      if (progress < 0) {
         continue;
      }
      sum += progress;
      count++;
      if (!text.empty()) {
         text += "\n";
      }
      text += static_cast<std::string>(ctx_[elem + "text/"]);
   }
   int mean = count > 0 ? static_cast<int>(sum / count) : -1;
   if (mean == progress_ && text == text_) {
      return;
   }
   progress_ = mean;
   text_ = text;
   changed.emit();
}

} // namespace cui
