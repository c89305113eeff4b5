/* vmDeviceFloppy.h --
 *    cui::vmdevice::Floppy: a floppy drive of a configuration, backed by a
 *    host drive (possibly detected by the machine) or an image file, read
 *    and written directly below its class path. Only the nodes of the
 *    backing in use are read and written.
 */
#ifndef CUI_VM_DEVICE_FLOPPY_H
#define CUI_VM_DEVICE_FLOPPY_H

#include "cui/vmDevice.h"

namespace cui {
namespace vmdevice {

class Floppy : public RemovableDevice {
public:
   explicit Floppy(VMEditable *owner);
   ~Floppy() override;

   void UpdateLabel() override;
   /* A hostif/ other than "device" or "image" is a fatal stop. */
   void Load(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) override;
   /* The backing, then the node's media/ and start-connected flag. */
   void Save(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) override;
   int GetType() const override;
   bool CanAutodetect() const override { return true; }
   std::string GetClassKey() const override;

   /* A host drive (true) or an image file. */
   bool UsesHostDevice() const { return useHostDevice_; }
   void SetUseHostDevice(bool flag) { Store(useHostDevice_, flag); }
   const std::string &GetImagePath() const { return imagePath_; }
   void SetImagePath(const std::string &path) { Store(imagePath_, path); }
   const std::string &GetHostDevice() const { return hostDevice_; }
   void SetHostDevice(const std::string &device) { Store(hostDevice_, device); }

private:
   bool useHostDevice_ = true;
   std::string imagePath_;
   std::string hostDevice_;
};

} // namespace vmdevice
} // namespace cui

#endif
