/* vmDeviceParallel.cpp --
 *    A parallel port: numbered by its slot; no nodes of its own (its list
 *    writes presence, class, media and index).
 */
#include "cui/vmDeviceParallel.h"

#include "vmDevicePrivate.h"

namespace cui {
namespace vmdevice {

Parallel::Parallel(VMEditable *owner)
   : Device(owner), RemovableDevice(owner)
{
}

Parallel::~Parallel()
{
}

void
Parallel::UpdateLabel()
{
   SetName(NumberedName("Parallel Port", GetIndex()));
}

void
Parallel::Load(const vmdb::RefPtr<vmdb::Context> &, const std::string &)
{
}

void
Parallel::Save(const vmdb::RefPtr<vmdb::Context> &, const std::string &)
{
}

int
Parallel::GetType() const
{
   return TYPE_PARALLEL;
}

std::string
Parallel::GetClassKey() const
{
   return "parallel";
}

} // namespace vmdevice
} // namespace cui
