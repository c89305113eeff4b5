/* Value.cpp --
 *    Text values and their conversions, with the white space and range
 *    rules of formatted input from the standard streams.
 */
#include "vmdbLayout/Value.h"

#include <charconv>
#include <sstream>
#include <type_traits>

#include "vmdbLayout/Error.h"

namespace {

/* The text a stream writes in the classic locale, without its set-up. */
template <class T>
std::string
Write(T number)
{
   char buf[24];
   std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, number);
   return std::string(buf, r.ptr);
}

/* The plain decimal texts that cannot overflow T, read without a stream
 * (whose set-up costs more than most reads); the stream takes the rest. */
template <class T>
bool
ReadPlain(const std::string &text, T *number)
{
   const size_t maxDigits = sizeof(T) >= 8 ? 18 : 9;
   size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
   size_t digits = text.size() - i;
   if (digits == 0 || digits > maxDigits) {
      return false;
   }
   T v = 0;
   for (; i < text.size(); i++) {
      char c = text[i];
      if (c < '0' || c > '9') {
         return false;
      }
      v = v * 10 + (c - '0');
   }
   *number = text[0] == '-' ? -v : v;
   return true;
}

template <class T>
T
Read(const std::string &text, const char *name)
{
   T plain;
   if (std::is_signed<T>::value && ReadPlain(text, &plain)) {
      return plain;
   }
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
