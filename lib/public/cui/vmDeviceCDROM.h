/* vmDeviceCDROM.h --
 *    cui::vmdevice::CDROM: a CD-ROM drive on a controller, backed by a
 *    host drive (plain, raw or exclusive, possibly the client's drive or
 *    detected by the machine) or by an image file. Its nodes lie below
 *    subclass/cdrom/ of its class path; only the nodes of the backing in
 *    use are read and written, the other's settings stay in memory.
 */
#ifndef CUI_VM_DEVICE_CDROM_H
#define CUI_VM_DEVICE_CDROM_H

#include "cui/vmDevice.h"

namespace cui {
namespace vmdevice {

class CDROM : public ControlledDevice, public RemovableDevice {
public:
   /* Host-drive modes (GetHostDeviceMode). */
   enum { MODE_PLAIN = 0, MODE_RAW = 1, MODE_EXCLUSIVE = 2 };

   /* On controller, with its owner. */
   explicit CDROM(Controller *controller);
   ~CDROM() override;

   void UpdateLabel() override;
   /* A hostif/ other than "device" or "image" is a fatal stop. */
   void Load(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) override;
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
   int GetHostDeviceMode() const { return hostDeviceMode_; }
   void SetHostDeviceMode(int mode) { Store(hostDeviceMode_, mode); }
   bool IsClientDevice() const { return clientDevice_; }
   void SetClientDevice(bool flag) { Store(clientDevice_, flag); }

private:
   bool useHostDevice_ = true;
   std::string imagePath_;
   std::string hostDevice_;
   int hostDeviceMode_ = MODE_PLAIN;
   bool clientDevice_ = false;
};

} // namespace vmdevice
} // namespace cui

#endif
