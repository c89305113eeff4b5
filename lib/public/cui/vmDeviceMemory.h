/* vmDeviceMemory.h --
 *    cui::vmdevice::Memory: the memory of a configuration: its size in MB
 *    (0 for a new device), in sizeMb/ below the class path.
 */
#ifndef CUI_VM_DEVICE_MEMORY_H
#define CUI_VM_DEVICE_MEMORY_H

#include "cui/vmDevice.h"

namespace cui {
namespace vmdevice {

class Memory : public Device {
public:
   explicit Memory(VMEditable *owner);
   ~Memory() override;

   void UpdateLabel() override;
   void Load(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) override;
   void Save(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) override;
   int GetType() const override;
   std::string GetClassKey() const override;

   unsigned int GetSizeMb() const { return sizeMb_; }
   void SetSizeMb(unsigned int sizeMb) { Store(sizeMb_, sizeMb); }

private:
   unsigned int sizeMb_ = 0;
};

} // namespace vmdevice
} // namespace cui

#endif
