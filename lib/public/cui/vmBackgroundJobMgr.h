/* vmBackgroundJobMgr.h --
 *    cui::VMBackgroundJobMgr: folds the background jobs a VM process
 *    lists under "vmx/backgroundJob/" into one progress value and one
 *    text, and signals when either changes. Main thread only.
 */
#ifndef CUI_VM_BACKGROUND_JOB_MGR_H
#define CUI_VM_BACKGROUND_JOB_MGR_H

#include <string>

#include <sigc++/sigc++.h>

#include "vmdbLayout/Context.h"

namespace cui {

class VM;

class VMBackgroundJobMgr : public virtual sigc::trackable {
public:
   /* Watches vm's jobs on a context of its own; vm is not kept. */
   explicit VMBackgroundJobMgr(VM *vm);
   virtual ~VMBackgroundJobMgr();

   /* The integer mean of the jobs' progress that is not negative; -1
    * when no job shows progress. */
   int GetProgress() const { return progress_; }
   /* The texts of those jobs, one a line. */
   const std::string &GetText() const { return text_; }

   /* Emitted after the progress or the text took a new value. */
   sigc::signal<void> changed;

protected:
   /* Reads the jobs again; a value that does not read throws
    * vmdb::Error. */
   void Update();

private:
   VMBackgroundJobMgr(const VMBackgroundJobMgr &) = delete;
   VMBackgroundJobMgr &operator=(const VMBackgroundJobMgr &) = delete;

   vmdb::RefPtr<vmdb::Context> ctx_;
   int progress_;
   std::string text_;
};

} // namespace cui

#endif
