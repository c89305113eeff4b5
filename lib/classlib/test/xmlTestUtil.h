/* xmlTestUtil.h --
 *    Helpers of the tokenizer, loader and node reader tests: scripted
 *    readers, loading a text into a tree and describing trees.
 */
#ifndef VMA_XML_TEST_UTIL_H
#define VMA_XML_TEST_UTIL_H

#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vma/IOLib.h"
#include "vma/Node.h"
#include "vma/NodeType.h"
#include "vma/StringMap.h"
#include "vma/XMLParse.h"
#include "vmaTestUtil.h"

namespace vmatest {

/*
 * A reader that plays a script: each step is a chunk of bytes, or a bare
 * result (0 or -1) when the chunk is empty. After the script it reports
 * the end.
 */
class ScriptedReader : public vma::IO::Reader {
public:
   struct Step {
      std::string bytes;
      int result;   /* used when bytes is empty */
   };

   explicit ScriptedReader(std::vector<Step> steps, const char *name = "script")
      : steps(std::move(steps)), name(name)
   {
   }
   void ToString(vma::StringRef &out) const override
   {
      vma::IdentityString(this, "ScriptedReader", out);
   }
   const char *GetName() const override { return name; }
   int Read(void *buffer, int max) override
   {
      calls++;
      if (next >= steps.size()) {
         return -1;
      }
      Step &step = steps[next];
      if (step.bytes.empty()) {
         next++;
         return step.result;
      }
      int n = std::min<int>(max, (int)step.bytes.size());
      memcpy(buffer, step.bytes.data(), n);
      step.bytes.erase(0, n);
      if (step.bytes.empty()) {
         next++;
      }
      return n;
   }
   int Close() override { return 0; }

   int calls = 0;

private:
   std::vector<Step> steps;
   size_t next = 0;
   const char *name;
};


/* A reader handing out its text a few bytes at a time. */
class TrickleReader : public vma::IO::Reader {
public:
   TrickleReader(std::string text, int chunk) : text(std::move(text)), chunk(chunk) {}
   void ToString(vma::StringRef &out) const override
   {
      vma::IdentityString(this, "TrickleReader", out);
   }
   const char *GetName() const override { return "trickle"; }
   int Read(void *buffer, int max) override
   {
      if (position >= text.size()) {
         return -1;
      }
      int n = std::min<int>({ max, chunk, (int)(text.size() - position) });
      memcpy(buffer, text.data() + position, n);
      position += n;
      return n;
   }
   int Close() override { return 0; }

private:
   std::string text;
   int chunk;
   size_t position = 0;
};


struct TreeDeleter {
   void operator()(vma::NodeLib::Node *node) const
   {
      if (node != nullptr) {
         node->DeleteTree();
      }
   }
};
using Tree = std::unique_ptr<vma::NodeLib::Node, TreeDeleter>;


/* The outcome of one load: the document, or the exception it threw. */
struct LoadResult {
   Tree document;
   std::unique_ptr<vma::Throwable> error;
};


/* Loads text through a loader and a node factory of its own; every
 * object made here is freed before it returns. */
inline LoadResult
LoadWith(vma::IO::Reader *reader, bool strict = true, bool keepLineBreaks = true)
{
   using namespace vma::XMLParseLib;
   LoadResult result;
   std::unique_ptr<Evaluator> factory(NewNodeFactory());
   std::unique_ptr<Loader> loader(NewLoader(reader, factory.get()));
   loader->SetStrict(strict);
   loader->SetKeepLineBreaks(keepLineBreaks);
   try {
      result.document.reset(loader->Load());
   } catch (vma::Throwable *e) {
      result.error.reset(e);
      loader->DiscardPending();
   }
   return result;
}


inline LoadResult
LoadText(const std::string &text, bool strict = true, bool keepLineBreaks = true)
{
   std::unique_ptr<vma::IO::Reader> reader(
      vma::IO::NewStringReader(text.data(), (int)text.size()));
   return LoadWith(reader.get(), strict, keepLineBreaks);
}


/* The node and its subtree written as XML text on one line. */
inline std::string
WriteText(vma::NodeLib::Node *node)
{
   std::unique_ptr<vma::IO::StringWriter> writer(vma::IO::NewStringWriter());
   vma::NodeLib::WriteNode(*writer, node, false);
   vma::StringRef text;
   writer->GetString(vma::StringRef::COPY, text);
   return Str(text);
}


/* Makes control bytes visible in descriptions. */
inline std::string
Visible(const std::string &s)
{
   std::string out;
   for (unsigned char c : s) {
      if (c < 32 || c == '\\' || c >= 127) {
         char hex[8];
         snprintf(hex, sizeof hex, "\\%02x", c);
         out += hex;
      } else {
         out += (char)c;
      }
   }
   return out;
}


/*
 * A one-line description of a tree: Type:prefix:name or Type"text",
 * attributes sorted as {k=v,...}, children in [...].
 */
inline std::string
Describe(vma::NodeLib::Node *node)
{
   std::string out = Str(node->GetType()->GetName());
   if (node->GetPrefix() != nullptr) {
      out += std::string(":") + node->GetPrefix();
   }
   if (node->GetName() != nullptr) {
      out += std::string(":") + node->GetName();
   }
   vma::StringRef text;
   node->GetText(text);
   if (!text.IsEmpty()) {
      out += "\"" + Visible(Str(text)) + "\"";
   }
   vma::StringLib::_StringMapIterator *raw = nullptr;
   if (node->GetAttributes(raw)) {
      std::unique_ptr<vma::StringLib::_StringMapIterator> it(raw);
      std::vector<std::string> pairs;
      vma::StringRef key;
      char *value;
      while (it->Next(key, &value)) {
         pairs.push_back(Str(key) + "=" + Visible(value));
      }
      std::sort(pairs.begin(), pairs.end());
      out += "{";
      for (size_t i = 0; i < pairs.size(); i++) {
         out += (i ? "," : "") + pairs[i];
      }
      out += "}";
   }
   if (node->GetFirstChild() != nullptr) {
      out += "[";
      for (vma::NodeLib::Node *c = node->GetFirstChild(); c != nullptr;
           c = c->GetNextSibling()) {
         out += Describe(c);
         if (c->GetNextSibling() != nullptr) {
            out += ",";
         }
      }
      out += "]";
   }
   return out;
}

} // namespace vmatest

#endif
