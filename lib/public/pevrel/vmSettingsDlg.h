/* vmSettingsDlg.h --
 *    pevrel::VMSettingsDlg: the memory-allocation dialog of the open
 *    virtual machine. It shows the memory page over an editable copy of
 *    the configuration; "Ok" writes the copy back as one configuration
 *    change, refused when somebody changed the configuration since the
 *    dialog read it; "Cancel" writes nothing; "Help" opens its page.
 *    Errors keep it open and usable. Hand it to a dialog manager, which
 *    shows it; it deletes itself once saved or cancelled. Should its
 *    machine close first, it can no longer save (Ok goes insensitive) and
 *    only closes. Main thread only.
 */
#ifndef PEVREL_VMSETTINGSDLG_H
#define PEVREL_VMSETTINGSDLG_H

#include "cui/vmEditableVM.h"
#include "lui/DlgChoice.h"
#include "lui/vmSettingsMemory.h"

namespace pevrel {

class VM;

class VMSettingsDlg : public lui::DlgChoice {
public:
   explicit VMSettingsDlg(VM *vm);
   ~VMSettingsDlg() override;

   /* Ok saves (1: insensitive while it runs), Cancel closes (2), Help
    * keeps it open (0); any other choice is a fatal stop. */
   int OnResponse();
   /* The save's ends: done deletes the dialog; an error that is not a
    * cancellation opens an error dialog over this one, which is usable
    * again either way. */
   void OnSaveDone();
   void OnSaveError(bool cancelled, const cui::Error &error);

   lui::vmSettings::Memory &GetPage() { return *memory_; }

private:
   void OnVMClosing();

   cui::VMEditableVM cfg_;
   lui::vmSettings::Memory *memory_;
   bool vmGone_ = false;
};

} // namespace pevrel

#endif
