/* vmDeviceAudio.h --
 *    cui::vmdevice::Audio: the sound adapter of a configuration: its sound
 *    model in emulation/ below the class path, and below the model's own
 *    branch the auto-detect flag and the host sound device. With
 *    auto-detect on, the host device is kept in memory but not written.
 */
#ifndef CUI_VM_DEVICE_AUDIO_H
#define CUI_VM_DEVICE_AUDIO_H

#include "cui/vmDevice.h"

namespace cui {
namespace vmdevice {

class Audio : public RemovableDevice {
public:
   /* Sound models (GetEmulation). */
   enum { EMULATION_SB16 = 0, EMULATION_ES1371 = 1 };

   explicit Audio(VMEditable *owner);
   ~Audio() override;

   void UpdateLabel() override;
   /* An emulation/ other than "sb16" or "es1371" is a fatal stop. */
   void Load(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) override;
   /* A model other than the two is a fatal stop. */
   void Save(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) override;
   int GetType() const override;
   bool CanAutodetect() const override { return true; }
   std::string GetClassKey() const override;

   int GetEmulation() const { return emulation_; }
   void SetEmulation(int emulation) { Store(emulation_, emulation); }
   const std::string &GetHostDevice() const { return hostDevice_; }
   void SetHostDevice(const std::string &device) { Store(hostDevice_, device); }

private:
   int emulation_ = EMULATION_ES1371;
   std::string hostDevice_;
};

} // namespace vmdevice
} // namespace cui

#endif
