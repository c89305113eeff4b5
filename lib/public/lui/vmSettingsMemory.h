/* vmSettingsMemory.h --
 *    lui::vmSettings::Memory: the memory page of a virtual machine's
 *    settings over its editable configuration. The control stays
 *    insensitive until the host services answer the largest memory one
 *    virtual machine may have; then it offers 4 MB up to that size
 *    (lowered to the host's limits when they are set), shows the
 *    configuration guest's recommendations and the memory device's size,
 *    and from then on writes every change into that device. Main thread
 *    only.
 */
#ifndef LUI_VM_SETTINGS_MEMORY_H
#define LUI_VM_SETTINGS_MEMORY_H

#include <gtkmm/box.h>
#include <sigc++/sigc++.h>

#include "cui/cui.h"
#include "cui/vmEditable.h"
#include "lui/MemCtl.h"

namespace lui {
namespace vmSettings {

class Memory : public Gtk::VBox {
public:
   /* cfg is loaded and outlives the page; it is not loaded again while
    * the page lives. Asks the host at once. */
   explicit Memory(cui::VMEditable *cfg);
   ~Memory() override;

   /* The memory device changed. */
   sigc::signal<void> changed;

   MemCtl &GetControl() { return control_; }
   /* The host answered and the control follows the device. */
   bool IsReady() const { return device_ != NULL; }

private:
   void OnVmMaxMemory(int vmMaxMb);
   void OnVmMaxMemoryError(bool cancelled, const cui::Error &error);
   void OnControlChanged(int mb);
   void OnDeviceChanged();

   cui::VMEditable *cfg_;
   cui::vmdevice::Memory *device_ = NULL;
   MemCtl control_;
};

} // namespace vmSettings
} // namespace lui

#endif
