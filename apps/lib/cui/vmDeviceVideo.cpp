/* vmDeviceVideo.cpp --
 *    The display: its colour depth, read from depth/ and written to both
 *    depth/ and bpp/.
 */
#include "cui/vmDeviceVideo.h"

#include "vmDevicePrivate.h"

namespace cui {
namespace vmdevice {

Video::Video(VMEditable *owner)
   : Device(owner)
{
}

Video::~Video()
{
}

void
Video::UpdateLabel()
{
   SetName("Video");
}

void
Video::Load(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath)
{
   SetDepth(Node(ctx, classPath + "depth/"));
}

void
Video::Save(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath)
{
   ctx[classPath + "depth/"] = Value(depth_);
   ctx[classPath + "bpp/"] = Value(depth_);
}

int
Video::GetType() const
{
   return TYPE_VIDEO;
}

std::string
Video::GetClassKey() const
{
   return "video";
}

} // namespace vmdevice
} // namespace cui
