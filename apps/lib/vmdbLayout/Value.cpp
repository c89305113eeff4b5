/* Value.cpp --
 *    Text values and their conversions, through the standard streams so
 *    that white space and range rules are those of formatted input.
 */
#include "vmdbLayout/Value.h"

#include <sstream>

#include "vmdbLayout/Error.h"

namespace {

template <class T>
std::string
Write(T number)
{
   std::ostringstream out;
   out << number;
   return out.str();
}

template <class T>
T
Read(const std::string &text, const char *name)
{
   std::istringstream in(text);
   T number;
   in >> number;
   if (in.fail() || in.bad()) {
      throw vmdb::Error(std::string("Value::operator ") + name +
                        "(): unable to convert value '" + text + "' to " +
                        name);
   }
   return number;
}

} // namespace

Value::Value(int number) : text_(Write(number))
{
}

Value::Value(int64 number) : text_(Write(number))
{
}

Value::operator int() const
{
   return Read<int>(text_, "int");
}

Value::operator unsigned int() const
{
   return Read<unsigned int>(text_, "unsigned int");
}

Value::operator int64() const
{
   return Read<int64>(text_, "int64");
}

Value::operator bool() const
{
   return operator int() != 0;
}
