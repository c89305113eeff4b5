/* vmDeviceParallel.h --
 *    cui::vmdevice::Parallel: a parallel port of a configuration. It has no
 *    settings of its own here: its list writes the node-level entries, and
 *    the host side (device, file) is not modelled.
 */
#ifndef CUI_VM_DEVICE_PARALLEL_H
#define CUI_VM_DEVICE_PARALLEL_H

#include "cui/vmDevice.h"

namespace cui {
namespace vmdevice {

class Parallel : public RemovableDevice {
public:
   explicit Parallel(VMEditable *owner);
   ~Parallel() override;

   void UpdateLabel() override;
   void Load(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) override;
   void Save(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) override;
   int GetType() const override;
   std::string GetClassKey() const override;
};

} // namespace vmdevice
} // namespace cui

#endif
