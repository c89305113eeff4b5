/* vmDeviceVideo.h --
 *    cui::vmdevice::Video: the display of a configuration: its colour
 *    depth, read from depth/ below the class path and written to depth/ and
 *    bpp/. A device that was never loaded has depth 0.
 */
#ifndef CUI_VM_DEVICE_VIDEO_H
#define CUI_VM_DEVICE_VIDEO_H

#include "cui/vmDevice.h"

namespace cui {
namespace vmdevice {

class Video : public Device {
public:
   explicit Video(VMEditable *owner);
   ~Video() override;

   void UpdateLabel() override;
   void Load(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) override;
   void Save(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) override;
   int GetType() const override;
   std::string GetClassKey() const override;

   int GetDepth() const { return depth_; }
   void SetDepth(int depth) { Store(depth_, depth); }

private:
   int depth_ = 0;
};

} // namespace vmdevice
} // namespace cui

#endif
