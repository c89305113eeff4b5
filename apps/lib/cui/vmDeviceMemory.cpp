/* vmDeviceMemory.cpp --
 *    The memory: its size in MB below the class path.
 */
#include "cui/vmDeviceMemory.h"

#include "vmDevicePrivate.h"

namespace cui {
namespace vmdevice {

Memory::Memory(VMEditable *owner)
   : Device(owner)
{
}

Memory::~Memory()
{
}

void
Memory::UpdateLabel()
{
   SetName("Memory");
}

void
Memory::Load(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath)
{
   SetSizeMb(static_cast<unsigned int>(Node(ctx, classPath + "sizeMb/")));
}

void
Memory::Save(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath)
{
   ctx[classPath + "sizeMb/"] = Value(static_cast<int64>(sizeMb_));
}

int
Memory::GetType() const
{
   return TYPE_MEMORY;
}

std::string
Memory::GetClassKey() const
{
   return "memory";
}

} // namespace vmdevice
} // namespace cui
