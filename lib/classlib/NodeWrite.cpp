/* NodeWrite.cpp --
 *    Writing nodes and subtrees as XML text: attributes, quoting, and
 *    the string and console forms.
 */
#include <string.h>

#include <memory>

#include "vma/Exceptions.h"
#include "vma/IOLib.h"
#include "vma/Node.h"
#include "vma/NodeType.h"
#include "vma/StringMap.h"
#include "vma/StringWriter.h"
#include "vma/SystemEventLib.h"

namespace vma {
namespace NodeLib {

namespace {

// Turns nodes into XML text. WriteNode hands a node to its type, whose Write may call back into
// WriteChildren and WriteAttributes, so a subtree is written by mutual recursion. NodeToString,
// DumpNode and LogNode start that walk on a string, the console and the log. Quoted values use
// double quotes unless the text contains one, which selects single quotes.
char
QuoteFor(const char *text)
{
   return strchr(text, '"') != nullptr ? '\'' : '"';
}

} // namespace


// A null node or one without a type writes nothing.
void
WriteNode(IO::Writer &writer, Node *node, bool pretty)
{
   if (node != nullptr && node->GetType() != nullptr) {
      node->GetType()->Write(writer, node, pretty);
   }
}


void
WriteChildren(IO::Writer &writer, Node *node, bool pretty)
{
   for (Node *child = node->GetFirstChild(); child != nullptr;
        child = child->GetNextSibling()) {
      WriteNode(writer, child, pretty);
   }
}


void
WriteAttributes(IO::Writer &writer, Node *node)
{
   StringLib::_StringMapIterator *raw = nullptr;
   if (!node->GetAttributes(raw)) {
      return;
   }
   // The iterator belongs to this function and is freed even if a write throws.
   std::unique_ptr<StringLib::_StringMapIterator> it(raw);
   StringRef key;
   char *value;
   while (it->Next(key, &value)) {
      writer.Write(" ", 1);
      writer.Write(key.Chars(), key.Length());
      writer.Write("=", 1);
      WriteAttributeValue(writer, value);
   }
}


void
WriteQuoted(IO::Writer &writer, const char *text)
{
   if (text == nullptr) {
      text = "";
   }
   char quote = QuoteFor(text);
   writer.Write(&quote, 1);
   writer.Write(text, (int)strlen(text));
   writer.Write(&quote, 1);
}


// Characters that need no escape are collected into a run and written in one call. For a<b that
// means "a", then "&lt;", then "b", between the quotes.
void
WriteAttributeValue(IO::Writer &writer, const char *text)
{
   if (text == nullptr) {
      text = "";
   }
   char quote = QuoteFor(text);
   const char *quoteEntity = quote == '"' ? "&quot;" : "&apos;";
   const char *run = text;
   const char *p;

   writer.Write(&quote, 1);
   for (p = text; *p != '\0'; p++) {
      const char *entity;
      if (*p == '&') {
         entity = "&amp;";
      } else if (*p == '<') {
         // Only the quote in use needs escaping. A value with both kinds is put in single quotes,
         // so its double quotes stay and its apostrophes become &apos;.
         entity = "&lt;";
      } else if (*p == quote) {
         entity = quoteEntity;
      } else if (*p == '\t') {
         /* Readers turn raw tab, LF and CR in values into spaces. */
         entity = "&#9;";
      } else if (*p == '\n') {
         entity = "&#10;";
      } else if (*p == '\r') {
         entity = "&#13;";
      } else {
         continue;
      }
      if (p > run) {
         writer.Write(run, (int)(p - run));
      }
      writer.Write(entity, (int)strlen(entity));
      run = p + 1;
   }
   // Writes what follows the last entity; nothing is left for an empty value or one that ends in
   // an entity.
   if (p > run) {
      writer.Write(run, (int)(p - run));
   }
   writer.Write(&quote, 1);
}


// If writing fails, out receives the error message in place of the XML, and no IOException leaves
// this function.
void
NodeToString(Node *node, StringRef &out)
{
   std::unique_ptr<IO::StringWriter> writer(IO::NewStringWriter());
   try {
      WriteNode(*writer, node, false);
      writer->GetString(StringRef::OWNED, out);
   } catch (IO::IOException *e) {
      const char *message = e->GetMessage();
      // Copied because the exception holding the message is deleted next.
      out.Set(StringRef::COPY, message, StrLen(message));
      delete e;
   }
}


void
DumpNode(Node *node)
{
   IO::Writer *console = IO::GetConsoleWriter();
   if (console == nullptr) {
      return;
   }
   WriteNode(*console, node, true);
   console->Write("\n", 1);
   console->Flush();
}


void
LogNode(Node *node)
{
   using namespace SystemEventLib;
   Logger *logger = GetLogger();
   if (logger == nullptr || logger->GetLevel() < LEVEL_INFO) {
      return;
   }
   logger->BeginMessage(LEVEL_INFO);
   try {
      logger->Write("\n", 1);
      WriteNode(*logger, node, false);
      logger->Write("\n", 1);
   } catch (...) {
      // A message once begun must be ended or abandoned, so a failed write drops it before the
      // exception goes on.
      logger->AbandonMessage();
      throw;
   }
   logger->EndMessage();
}

} // namespace NodeLib
} // namespace vma
