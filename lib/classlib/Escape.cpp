/* Escape.cpp --
 *    XML escaping of texts to a writer or into a new string.
 */
#include "vma/Convert.h"

#include "vma/IOLib.h"
#include "vma/StringWriter.h"

namespace vma {

void
EscapeText(IO::Writer *writer, const StringRef &text)
{
   static const char hexDigits[] = "0123456789abcdef";
   const char *chars = text.Chars();
   int length = chars != nullptr ? text.Length() : 0;
   int runStart = 0;

   /* Bytes that pass unchanged go out in runs; the rest one by one. */
   for (int i = 0; i < length; i++) {
      unsigned char c = (unsigned char)chars[i];
      const char *entity = nullptr;
      int entityLen = 0;
      char percent[3];

      switch (c) {
      case '<':  entity = "&lt;";   entityLen = 4; break;
      case '>':  entity = "&gt;";   entityLen = 4; break;
      case '&':  entity = "&amp;";  entityLen = 5; break;
      case '\'': entity = "&apos;"; entityLen = 6; break;
      case '"':  entity = "&quot;"; entityLen = 6; break;
      default:
         if (c >= 32 || c == '\t' || c == '\n' || c == '\r') {
            continue;
         }
         percent[0] = '%';
         percent[1] = hexDigits[c >> 4];
         percent[2] = hexDigits[c & 0xf];
         entity = percent;
         entityLen = 3;
         break;
      }
      if (i > runStart) {
         writer->Write(chars + runStart, i - runStart);
      }
      writer->Write(entity, entityLen);
      runStart = i + 1;
   }
   if (length > runStart) {
      writer->Write(chars + runStart, length - runStart);
   }
}


void
EscapeString(const StringRef &text, StringRef &out)
{
   IO::StringWriter *writer = IO::NewStringWriter((int)(text.Length() * 1.2));
   try {
      EscapeText(writer, text);
      writer->GetString(StringRef::OWNED, out);
   } catch (...) {
      delete writer;
      throw;
   }
   delete writer;
}

} // namespace vma
