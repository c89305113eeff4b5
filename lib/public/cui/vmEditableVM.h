/* vmEditableVM.h --
 *    cui::VMEditableVM: the editable configuration of a virtual machine
 *    open in this program. The load remembers the configuration's
 *    generation number; the save is one "setCfgState" command carrying
 *    it, which the host services refuse when somebody changed the
 *    configuration since. Main thread only.
 */
#ifndef CUI_VM_EDITABLE_VM_H
#define CUI_VM_EDITABLE_VM_H

#include <sigc++/sigc++.h>

#include "cui/vmEditableVMDB.h"

namespace cui {

class VM;

class VMEditableVM : public VMEditableVMDB {
public:
   /* vm is not owned; its host is the configuration's host. */
   explicit VMEditableVM(VM *vm);
   /* A submitted save carries on without the object. */
   ~VMEditableVM() override;

   /* The load of the mapping, then the generation number. */
   void Load() override;
   /*
    * Submits every value as one "setCfgState" command with the
    * remembered generation number (-1, no check, when never loaded) and
    * returns. onDone or onAbort follows on the main loop; they belong to
    * the caller and outlive this object. A failure while the inputs are
    * written passes as an exception before anything is submitted.
    */
   void Save(const AbortSlot &onAbort, const sigc::slot<void> &onDone) override;
   /* The machine's generation number moved since the load; a number
    * that cannot be read is a fatal stop. */
   bool IsOutdated() override;
   bool HasChanged() { return IsOutdated(); }

   int GetGenerationNo() const { return generationNo_; }

private:
   int generationNo_ = -1;
};

} // namespace cui

#endif
