/* vma/Print.h --
 *    Printing of typed values, date-time texts and call frames to any
 *    writer.
 */
#ifndef VMA_PRINT_H
#define VMA_PRINT_H

#include <stdint.h>
#include "vma/TimeLib.h"
#include "vma/Writer.h"

namespace vma {

class StringRef;
struct TraceFrame;

namespace IO {

/*
 * A printable value: a printer and the value it prints. The printer is
 * called with the writer, the address of the value and 0, and writes the
 * value's text with one Write. Texts, references, objects and records are
 * borrowed: print them before they go away.
 */
struct Printable {
   typedef void (*Printer)(Writer *writer, const void *value, int flags);
   Printer printer;
   union {
      bool b;
      int i;
      uint32_t u32;
      int64_t i64;
      uint64_t u64;
      const void *p;
   } value;
};

Printable PrintBool(bool value);                 /* "true" / "false" */
Printable PrintInt(int value);                   /* "%d" */
Printable PrintInt64(int64_t value);             /* "%lld" */
Printable PrintText(const char *text);           /* the text; "(null)" */
Printable PrintRef(const StringRef *ref);        /* its characters */
Printable PrintObject(const Interface *object);  /* ToString; "(null)" */
Printable PrintPointer(const void *address);     /* "%8p"; "(null)" */
Printable PrintHex(uint32_t value);              /* "%08x" */
Printable PrintHex64(uint64_t value);            /* "%016llx" */
/* HH:MM:SS.mmm of a count of milliseconds (hours modulo 100; a negative
 * count prints as 0). */
Printable PrintDuration(int64_t milliseconds);
/* The date-time text of the local time of milliseconds since the epoch. */
Printable PrintTime(int64_t milliseconds);
/* The date-time text of a record: CCYY-MM-DD HH:MM:SS. */
Printable PrintDateTime(const TimeLib::DateTime *record);

/* Calls each value's printer in order (1 to 9 values). */
inline void Print(Writer *) {}
template <typename... Rest>
inline void Print(Writer *writer, const Printable &first, const Rest &...rest)
{
   static_assert(sizeof...(Rest) <= 8, "Print takes 1 to 9 values");
   first.printer(writer, &first.value, 0);
   Print(writer, rest...);
}

/* The date-time text of record as an owned copy in out. */
void FormatDateTime(const TimeLib::DateTime &record, StringRef &out);

/* Writes the chain from first to its end, one "   at ..." line per frame;
 * nothing for null. */
void WriteFrames(Writer *writer, const TraceFrame *first);

} // namespace IO
} // namespace vma

#endif
