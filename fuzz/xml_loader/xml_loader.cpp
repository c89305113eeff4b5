/* xml_loader.cpp --
 *    The XML loader in its strict and lenient modes (the first byte
 *    chooses): any text loads or throws a class-library exception; what
 *    loads is written, loads again, and a further round changes nothing.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fuzzCheck.h"
#include "vma/Exceptions.h"
#include "vma/IOLib.h"
#include "vma/Node.h"
#include "vma/NodeType.h"
#include "vma/StringMap.h"
#include "vma/XMLParse.h"

namespace {

using vma::NodeLib::Node;

struct TreeDeleter {
   void operator()(Node *node) const
   {
      if (node != nullptr) {
         node->DeleteTree();
      }
   }
};
using Tree = std::unique_ptr<Node, TreeDeleter>;

// A null Chars() becomes an empty string, since std::string must not be built from a null pointer.
// The explicit length keeps NUL bytes inside the text.
std::string
Str(const vma::StringRef &ref)
{
   return ref.Chars() != nullptr ? std::string(ref.Chars(), ref.Length())
                                 : std::string();
}

/* The document, or none when the loader threw. */
Tree
Load(const std::string &text, bool strict, bool keepLineBreaks)
{
   using namespace vma::XMLParseLib;
   // Declaration order matters: the loader holds raw pointers to the reader and the factory, and
   // locals are destroyed in reverse, so the loader goes first.
   std::unique_ptr<vma::IO::Reader> reader(
      vma::IO::NewStringReader(text.data(), (int)text.size()));
   std::unique_ptr<Evaluator> factory(NewNodeFactory());
   std::unique_ptr<Loader> loader(NewLoader(reader.get(), factory.get()));
   loader->SetStrict(strict);
   loader->SetKeepLineBreaks(keepLineBreaks);
   Tree doc;
   try {
      doc.reset(loader->Load());
   } catch (vma::Throwable *e) {
      delete e;
      loader->DiscardPending();
   }
   return doc;
}

std::string
Write(Node *node)
{
   std::unique_ptr<vma::IO::StringWriter> writer(vma::IO::NewStringWriter());
   vma::NodeLib::WriteNode(*writer, node, false);
   vma::StringRef text;
   writer->GetString(vma::StringRef::COPY, text);
   // Str copies the characters before the writer is destroyed on return.
   return Str(text);
}

/* The tree in one line: type, names, text, sorted attributes, children. */
std::string
Describe(Node *node)
{
   // The result has the form type:prefix:name"text"{key=value...}[children...], with byte 1 after
   // each attribute and byte 2 after each child. A missing prefix or name is left out together
   // with its colon.
   std::string out = Str(node->GetType()->GetName());
   if (node->GetPrefix() != nullptr) {
      out += std::string(":") + node->GetPrefix();
   }
   if (node->GetName() != nullptr) {
      out += std::string(":") + node->GetName();
   }
   vma::StringRef text;
   node->GetText(text);
   out += "\"" + Str(text) + "\"";
   vma::StringLib::_StringMapIterator *raw = nullptr;
   if (node->GetAttributes(raw)) {
      // The iterator belongs to this function once GetAttributes answers true.
      std::unique_ptr<vma::StringLib::_StringMapIterator> it(raw);
      std::vector<std::string> pairs;
      vma::StringRef key;
      char *value;
      while (it->Next(key, &value)) {
         pairs.push_back(Str(key) + "=" + value);
      }
      // Sorting makes the order in which the map yields its attributes irrelevant to the
      // comparison. Children are not sorted, so their order counts.
      std::sort(pairs.begin(), pairs.end());
      out += "{";
      for (const std::string &p : pairs) {
         out += p + "\x01";
      }
      out += "}";
   }
   out += "[";
   for (Node *c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      out += Describe(c) + "\x02";
   }
   return out + "]";
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzInput in = FuzzSplit(data, size);
   // Bit 0 selects strict and bit 1 keeps line breaks, so a selector of 2 means lenient with line
   // breaks kept. All three loads use the same modes.
   bool strict = (in.selector & 1) != 0;
   bool keepLineBreaks = (in.selector & 2) != 0;
   Tree first = Load(std::string(in.text, in.size), strict, keepLineBreaks);
   if (!first) {
      return 0;
   }
   std::string written = Write(first.get());
   Tree second = Load(written, strict, keepLineBreaks);
   FUZZ_CHECK(second != nullptr);
   Tree third = Load(Write(second.get()), strict, keepLineBreaks);
   FUZZ_CHECK(third != nullptr);
   // The first tree is not compared, since one write and load may still normalise the document.
   // From the second tree on, the description must stay the same.
   FUZZ_CHECK(Describe(second.get()) == Describe(third.get()));
   return 0;
}
