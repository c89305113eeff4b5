/* Exceptions.cpp --
 *    The exception classes that do more than pass their message on.
 */
#include "vma/Exceptions.h"

#include <string.h>

namespace vma {

namespace {

/* A new[] text of prefix, ": ", then text. */
char *
PrefixedMessage(const StringRef &prefix, const char *text)
{
   int prefixLen = prefix.Chars() != nullptr ? prefix.Length() : 0;
   int textLen = StrLen(text);
   char *message = new char[prefixLen + 2 + textLen + 1];

   if (prefixLen > 0) {
      memcpy(message, prefix.Chars(), prefixLen);
   }
   message[prefixLen] = ':';
   message[prefixLen + 1] = ' ';
   if (textLen > 0) {
      memcpy(message + prefixLen + 2, text, textLen);
   }
   message[prefixLen + 2 + textLen] = '\0';
   return message;
}

} // namespace


RuntimeException::RuntimeException(const Throwable *other)
   : Exception(other != nullptr ? other->GetMessage() : nullptr)
{
}


RuntimeException::RuntimeException(const StringRef &prefix, const char *text)
   : Exception(PrefixedMessage(prefix, text), Adopt)
{
}


namespace TokenLib {

InputException::InputException(const char *source, int line, int column,
                               const char *message)
   : IO::IOException(message), source(source), line(line), column(column)
{
}


BadCharException::BadCharException(const char *source, int line, int column,
                                   char c)
   : InputException(source, line, column, "Bad character"), c(c)
{
}

} // namespace TokenLib
} // namespace vma
