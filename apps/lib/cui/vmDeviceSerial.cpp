/* vmDeviceSerial.cpp --
 *    A serial port: numbered by its slot; no nodes of its own (its list
 *    writes presence, class, media and index).
 */
#include "cui/vmDeviceSerial.h"

#include "vmDevicePrivate.h"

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
   SetName(NumberedName("Serial Port", GetIndex()));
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
