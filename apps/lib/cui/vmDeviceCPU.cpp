/* vmDeviceCPU.cpp --
 *    The virtual processors: the number of CPUs below the class path.
 */
#include "cui/vmDeviceCPU.h"

#include "vmDevicePrivate.h"

namespace cui {
namespace vmdevice {

CPU::CPU(VMEditable *owner)
   : Device(owner)
{
}

CPU::~CPU()
{
}

void
CPU::UpdateLabel()
{
   SetName("CPUs");
}

void
CPU::Load(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath)
{
   SetNum(Node(ctx, classPath + "num/"));
}

void
CPU::Save(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath)
{
   ctx[classPath + "num/"] = Value(num_);
}

int
CPU::GetType() const
{
   return TYPE_CPU;
}

std::string
CPU::GetClassKey() const
{
   return "vcpu";
}

} // namespace vmdevice
} // namespace cui
