/* vmDeviceCPU.h --
 *    cui::vmdevice::CPU: the virtual processors of a configuration: how
 *    many CPUs the machine has (1 for a new device), in num/ below the
 *    class path.
 */
#ifndef CUI_VM_DEVICE_CPU_H
#define CUI_VM_DEVICE_CPU_H

#include "cui/vmDevice.h"

namespace cui {
namespace vmdevice {

class CPU : public Device {
public:
   explicit CPU(VMEditable *owner);
   ~CPU() override;

   void UpdateLabel() override;
   void Load(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) override;
   void Save(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) override;
   int GetType() const override;
   std::string GetClassKey() const override;

   int GetNum() const { return num_; }
   void SetNum(int num) { Store(num_, num); }

private:
   int num_ = 1;
};

} // namespace vmdevice
} // namespace cui

#endif
