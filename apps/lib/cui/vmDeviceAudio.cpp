/* vmDeviceAudio.cpp --
 *    The sound adapter: the sound model, and below the model's branch the
 *    auto-detect flag and the host sound device. The branch of the other
 *    model is never touched.
 */
#include "cui/vmDeviceAudio.h"

#include "vmDevicePrivate.h"

namespace cui {
namespace vmdevice {

const char kDeviceAudioSource[] = "apps/lib/cui/vmDeviceAudio";

namespace {

const char *const kEmulations[] = {"sb16", "es1371"};

} // namespace


Audio::Audio(VMEditable *owner)
   : Device(owner), RemovableDevice(owner)
{
}

Audio::~Audio()
{
}

void
Audio::UpdateLabel()
{
   SetName("Sound Adapter");
}

void
Audio::Load(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath)
{
   std::string text = Node(ctx, classPath + "emulation/");
   int emulation;
   if (text == kEmulations[EMULATION_SB16]) {
      emulation = EMULATION_SB16;
   } else if (text == kEmulations[EMULATION_ES1371]) {
      emulation = EMULATION_ES1371;
   } else {
      CUI_DEVICE_NOT_IMPLEMENTED(kDeviceAudioSource, 117);
   }
   SetEmulation(emulation);
   std::string branch = classPath + "emulation/" + text + "/";
   SetAutodetect(Node(ctx, branch + "autodetect/"));
   SetHostDevice(Node(ctx, branch + "hostdev/"));
}

void
Audio::Save(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath)
{
   if (emulation_ != EMULATION_SB16 && emulation_ != EMULATION_ES1371) {
      CUI_DEVICE_NOT_IMPLEMENTED(kDeviceAudioSource, 159);
   }
   std::string text = kEmulations[emulation_];
   ctx[classPath + "emulation/"] = Value(text);
   std::string branch = classPath + "emulation/" + text + "/";
   ctx[branch + "autodetect/"] = Value(GetAutodetect());
   if (!GetAutodetect()) {
      ctx[branch + "hostdev/"] = Value(hostDevice_);
   }
}

int
Audio::GetType() const
{
   return TYPE_AUDIO;
}

std::string
Audio::GetClassKey() const
{
   return "audio";
}

} // namespace vmdevice
} // namespace cui
