/* vmDeviceSerial.cpp --
 *    A serial port: numbered by its slot; no nodes of its own (its list
 *    writes presence, class, media and index).
 */
#include "cui/vmDeviceSerial.h"

#include "cui/cui.h"

namespace cui {
namespace vmdevice {

Serial::Serial(VMEditable *owner)
   : Device(owner), RemovableDevice(owner)
{
}

Serial::~Serial()
{
}

void
Serial::UpdateLabel()
{
   SetName(Format("Serial Port %d", GetIndex() + 1));
}

void
Serial::Load(const vmdb::RefPtr<vmdb::Context> &, const std::string &)
{
}

void
Serial::Save(const vmdb::RefPtr<vmdb::Context> &, const std::string &)
{
}

int
Serial::GetType() const
{
   return TYPE_SERIAL;
}

std::string
Serial::GetClassKey() const
{
   return "serial";
}

} // namespace vmdevice
} // namespace cui
