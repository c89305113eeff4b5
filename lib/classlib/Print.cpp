/* Print.cpp --
 *    Printing of typed values, date-time texts and call frames.
 */
#include "vma/Print.h"

#include "str.h"
#include "vma/Convert.h"
#include "vma/StringRef.h"
#include "vma/Throwable.h"

namespace vma {
namespace IO {

namespace {

// Turns typed values into text on a Writer. Each Print function packs a value into a Printable
// together with the printer that can read it; a printer expects the address of such a value,
// converts it and writes the result. Null pointers come out as nullText. Date-time texts share one
// fixed 19-character layout, used by the printers and by FormatDateTime, and WriteFrames prints a
// linked list of call frames, one line per frame.
const char nullText[] = "(null)";

void
WriteText(Writer *writer, const char *text)
{
   writer->Write(text, StrLen(text));
}

void
WriteRef(Writer *writer, const StringRef &ref)
{
   if (ref.Chars() != nullptr && ref.Length() > 0) {
      writer->Write(ref.Chars(), ref.Length());
   }
}

/* Two digits of v (tens, then units). */
void
PutTwo(char *at, int v)
{
   // Without this a negative field would give characters below '0'; -5 prints as 05.
   if (v < 0) {
      v = -v;
   }
   // Digits above the tens are dropped: 123 gives 12 % 10 = 2 and then 3, so 23.
   at[0] = (char)('0' + v / 10 % 10);
   at[1] = (char)('0' + v % 10);
}

/* The 19 characters CCYY-MM-DD HH:MM:SS and a NUL. */
void
DateTimeText(const TimeLib::DateTime &r, char text[20])
{
   PutTwo(text, r.century);
   PutTwo(text + 2, r.year);
   text[4] = '-';
   PutTwo(text + 5, r.month);
   text[7] = '-';
   PutTwo(text + 8, r.day);
   text[10] = ' ';
   PutTwo(text + 11, r.hour);
   text[13] = ':';
   PutTwo(text + 14, r.minute);
   text[16] = ':';
   PutTwo(text + 17, r.second);
   text[19] = '\0';
}

void
PrinterBool(Writer *writer, const void *value, int)
{
   WriteText(writer, *(const bool *)value ? "true" : "false");
}

void
PrinterInt(Writer *writer, const void *value, int)
{
   StringRef text;
   IntToString(*(const int *)value, text);
   WriteRef(writer, text);
}

void
PrinterInt64(Writer *writer, const void *value, int)
{
   StringRef text;
   Int64ToString(*(const int64_t *)value, text);
   WriteRef(writer, text);
}

void
PrinterText(Writer *writer, const void *value, int)
{
   // value is the address of the stored pointer, not the pointer itself, hence the extra level of
   // indirection here and in the other pointer printers.
   const char *text = *(const char *const *)value;
   WriteText(writer, text != nullptr ? text : nullText);
}

void
PrinterRef(Writer *writer, const void *value, int)
{
   const StringRef *ref = *(const StringRef *const *)value;
   // A null reference prints as nullText, while an empty one prints nothing.
   if (ref == nullptr) {
      WriteText(writer, nullText);
   } else {
      WriteRef(writer, *ref);
   }
}

void
PrinterObject(Writer *writer, const void *value, int)
{
   const Interface *object = *(const Interface *const *)value;
   if (object == nullptr) {
      WriteText(writer, nullText);
      return;
   }
   StringRef text;
   object->ToString(text);
   WriteRef(writer, text);
}

void
PrinterPointer(Writer *writer, const void *value, int)
{
   const void *address = *(const void *const *)value;
   if (address == nullptr) {
      WriteText(writer, nullText);
      return;
   }
   StringRef text;
   PointerToString(address, text);
   WriteRef(writer, text);
}

void
PrinterHex(Writer *writer, const void *value, int)
{
   StringRef text;
   HexToString(*(const uint32_t *)value, text);
   WriteRef(writer, text);
}

void
PrinterHex64(Writer *writer, const void *value, int)
{
   StringRef text;
   Hex64ToString(*(const uint64_t *)value, text);
   WriteRef(writer, text);
}

// Milliseconds as HH:MM:SS.mmm. For 3723004 the hours are 1, the remainder 123004 gives 2 minutes,
// its remainder 3004 gives 3 seconds, and 4 is left: 01:02:03.004. Negative input counts as zero,
// and hours are taken modulo 100 to keep the width fixed.
void
PrinterDuration(Writer *writer, const void *value, int)
{
   int64_t ms = *(const int64_t *)value;
   if (ms < 0) {
      ms = 0;
   }
   // Exactly the 12 characters written below; there is no NUL, so the length must be passed.
   char text[12];
   PutTwo(text, (int)(ms / 3600000 % 100));
   text[2] = ':';
   PutTwo(text + 3, (int)(ms % 3600000 / 60000));
   text[5] = ':';
   PutTwo(text + 6, (int)(ms % 60000 / 1000));
   text[8] = '.';
   int millis = (int)(ms % 1000);
   text[9] = (char)('0' + millis / 100);
   text[10] = (char)('0' + millis / 10 % 10);
   text[11] = (char)('0' + millis % 10);
   writer->Write(text, 12);
}

void
PrinterTime(Writer *writer, const void *value, int)
{
   TimeLib::DateTime record;
   char text[20];
   TimeLib::ToLocalTime(*(const int64_t *)value / 1000, record);
   DateTimeText(record, text);
   writer->Write(text, 19);
}

void
PrinterDateTime(Writer *writer, const void *value, int)
{
   const TimeLib::DateTime *record = *(const TimeLib::DateTime *const *)value;
   if (record == nullptr) {
      WriteText(writer, nullText);
      return;
   }
   char text[20];
   DateTimeText(*record, text);
   writer->Write(text, 19);
}

Printable
Make(Printable::Printer printer)
{
   Printable p;
   p.printer = printer;
   // Clears the whole 64-bit slot first, since the caller may then set only a narrower member.
   p.value.u64 = 0;
   return p;
}

} // namespace


// In each of these functions the printer and the union member must agree: PrinterInt reads an int,
// so PrintInt must fill value.i.
Printable PrintBool(bool v)          { Printable p = Make(PrinterBool); p.value.b = v; return p; }
Printable PrintInt(int v)            { Printable p = Make(PrinterInt); p.value.i = v; return p; }
Printable PrintInt64(int64_t v)      { Printable p = Make(PrinterInt64); p.value.i64 = v; return p; }
// Only the pointer is kept, here and in the other functions that take one, so what it points to
// must live until the value has been printed.
Printable PrintText(const char *v)   { Printable p = Make(PrinterText); p.value.p = v; return p; }
Printable PrintRef(const StringRef *v) { Printable p = Make(PrinterRef); p.value.p = v; return p; }
Printable PrintPointer(const void *v) { Printable p = Make(PrinterPointer); p.value.p = v; return p; }
Printable PrintHex(uint32_t v)       { Printable p = Make(PrinterHex); p.value.u32 = v; return p; }
Printable PrintHex64(uint64_t v)     { Printable p = Make(PrinterHex64); p.value.u64 = v; return p; }
Printable PrintDuration(int64_t v)   { Printable p = Make(PrinterDuration); p.value.i64 = v; return p; }
Printable PrintTime(int64_t v)       { Printable p = Make(PrinterTime); p.value.i64 = v; return p; }

Printable
PrintObject(const Interface *v)
{
   Printable p = Make(PrinterObject);
   p.value.p = v;
   return p;
}

Printable
PrintDateTime(const TimeLib::DateTime *v)
{
   Printable p = Make(PrinterDateTime);
   p.value.p = v;
   return p;
}


void
FormatDateTime(const TimeLib::DateTime &record, StringRef &out)
{
   char text[20];
   DateTimeText(record, text);
   out.Set(StringRef::COPY, text, 19);
}


// Picks the most exact form a frame allows: function with file and line, as f(a.c:12); function
// with offset, as f+0000001c for 28; module with offset; or the bare address. A null frame writes
// nothing.
void
WriteFrames(Writer *writer, const TraceFrame *frame)
{
   for (; frame != nullptr; frame = frame->next) {
      // Only the formatted number goes through this buffer; names of any length are written
      // directly.
      char number[32];
      WriteText(writer, "   at ");
      if (frame->function.Length() > 0) {
         WriteRef(writer, frame->function);
         if (frame->sourceFile.Length() > 0) {
            WriteText(writer, "(");
            WriteRef(writer, frame->sourceFile);
            Str_Sprintf(number, sizeof number, ":%d)", frame->line);
         } else {
            Str_Sprintf(number, sizeof number, "+%08x", frame->offset);
         }
      } else if (frame->module.Length() > 0) {
         WriteRef(writer, frame->module);
         Str_Sprintf(number, sizeof number, "+%08x", frame->offset);
      } else {
         Str_Sprintf(number, sizeof number, "%8p", (const void *)frame->address);
      }
      WriteText(writer, number);
      WriteText(writer, "\n");
   }
}

} // namespace IO
} // namespace vma
