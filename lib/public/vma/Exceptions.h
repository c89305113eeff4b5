/* vma/Exceptions.h --
 *    The exception family of the class library. Every class takes the
 *    message creations of Throwable (see vma/Throwable.h).
 */
#ifndef VMA_EXCEPTIONS_H
#define VMA_EXCEPTIONS_H

#include "vma/Throwable.h"

#define VMA_DECLARE_EXCEPTION(Name, Base)        \
   class Name : public Base {                    \
   public:                                       \
      using Base::Base;                          \
      Name() {}                                  \
   }

namespace vma {

VMA_DECLARE_EXCEPTION(Exception, Throwable);

class RuntimeException : public Exception {
public:
   using Exception::Exception;
   RuntimeException() {}
   /* The message is a copy of other's message. */
   explicit RuntimeException(const Throwable *other);
   /* The message is prefix, ": ", then text. */
   RuntimeException(const StringRef &prefix, const char *text);
};

VMA_DECLARE_EXCEPTION(IllegalArgumentException, RuntimeException);
VMA_DECLARE_EXCEPTION(UnimplementedException, RuntimeException);
VMA_DECLARE_EXCEPTION(NumberFormatException, Exception);
VMA_DECLARE_EXCEPTION(NumberRangeException, NumberFormatException);
VMA_DECLARE_EXCEPTION(IndexOutOfBoundsException, Exception);

namespace IO {
VMA_DECLARE_EXCEPTION(IOException, Exception);
/* Not an IOException: an I/O handler does not catch it. */
VMA_DECLARE_EXCEPTION(EOFException, Exception);
VMA_DECLARE_EXCEPTION(TimeoutException, Exception);
} // namespace IO

namespace TokenLib {

/*
 * A syntax error at a position of the tokenizer's input. source points at
 * the tokenizer's copy of the input's name and is not owned.
 */
class InputException : public IO::IOException {
public:
   InputException(const char *source, int line, int column, const char *message);

   const char *GetSource() const { return source; }
   int GetLine() const { return line; }
   int GetColumn() const { return column; }

private:
   const char *source;
   int line;
   int column;
};

/* Always the message "Bad character". */
class BadCharException : public InputException {
public:
   BadCharException(const char *source, int line, int column, char c);

   signed char GetChar() const { return (signed char)c; }

private:
   char c;
};

} // namespace TokenLib

namespace XMLParseLib {
#define VMA_DECLARE_INPUT_EXCEPTION(Name)                                    \
   class Name : public TokenLib::InputException {                           \
   public:                                                                  \
      using TokenLib::InputException::InputException;                       \
   }
VMA_DECLARE_INPUT_EXCEPTION(OpenTagException);
VMA_DECLARE_INPUT_EXCEPTION(CloseTagException);
VMA_DECLARE_INPUT_EXCEPTION(AttributeException);
#undef VMA_DECLARE_INPUT_EXCEPTION
} // namespace XMLParseLib

namespace DLoadLib {

/* A library that would not load; the message is the dynamic linker's
 * text, libraryName the name that was asked for. */
class DynamicLibraryException : public Exception {
public:
   using Exception::Exception;
   DynamicLibraryException() {}
   DynamicLibraryException(const char *message, const char *libraryName);

   const StringRef &GetLibraryName() const { return libraryName; }

private:
   StringRef libraryName;   /* owned copy; empty when not given */
};

/* A symbol the library does not have (or whose value is null). */
class SymbolNotFoundException : public DynamicLibraryException {
public:
   using DynamicLibraryException::DynamicLibraryException;
   SymbolNotFoundException() {}
   SymbolNotFoundException(const char *message, const char *libraryName,
                           const char *symbolName);

   const StringRef &GetSymbolName() const { return symbolName; }

private:
   StringRef symbolName;    /* owned copy; empty when not given */
};

} // namespace DLoadLib

} // namespace vma

#undef VMA_DECLARE_EXCEPTION

#endif
