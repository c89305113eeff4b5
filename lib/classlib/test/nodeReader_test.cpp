/* nodeReader_test.cpp --
 *    The node reader: the leaf texts of a subtree in document order.
 */
#include <string>
#include <vector>

#include "vma/Node.h"
#include "vma/NodeReader.h"
#include "vma/NodeType.h"
#include "vma/Tokenizer.h"
#include "xmlTestUtil.h"

using namespace vma;
using namespace vma::NodeLib;
using vmatest::LoadResult;
using vmatest::LoadText;
using vmatest::Str;
using vmatest::Tree;

namespace {

Node *
Text(const char *text)
{
   return NewStringNode(TextNodeType, text);
}


Node *
El(const char *name, std::initializer_list<Node *> children = {})
{
   Node *node = NewNamedElement(name, false);
   for (Node *c : children) {
      node->AppendChild(c);
   }
   return node;
}


/* Everything the reader yields, count bytes at a time, and the results
 * of each Read up to the first -1. */
std::string
ReadAll(IO::Reader *reader, int count, std::vector<int> *results = nullptr)
{
   std::string out;
   std::vector<char> buffer(count);
   for (int guard = 0; guard < 10000; guard++) {
      int n = reader->Read(buffer.data(), count);
      if (results != nullptr) {
         results->push_back(n);
      }
      EXPECT_NE(n, 0);
      if (n <= 0) {
         break;
      }
      out.append(buffer.data(), n);
   }
   return out;
}

} // namespace


TEST(VmaNodeReader, ReadsLeafTextsInDocumentOrder)
{
   Tree a(El("a", { Text("x"), El("b", { Text("y") }), Text("z") }));
   std::unique_ptr<IO::Reader> reader(NewNodeReader("tree", a.get()));
   EXPECT_STREQ(reader->GetName(), "tree");
   StringRef id;
   reader->ToString(id);
   EXPECT_EQ(Str(id).rfind("NodeReader@", 0), 0u);
   EXPECT_EQ(ReadAll(reader.get(), 100), "xyz");
   char c;
   EXPECT_EQ(reader->Read(&c, 1), -1);
   EXPECT_EQ(reader->Close(), 0);
}


TEST(VmaNodeReader, ReadsInPiecesOfTheCountAsked)
{
   Tree leaf(Text("hello"));
   std::unique_ptr<IO::Reader> reader(NewNodeReader("leaf", leaf.get()));
   std::vector<int> results;
   EXPECT_EQ(ReadAll(reader.get(), 2, &results), "hello");
   EXPECT_EQ(results, (std::vector<int>{ 2, 2, 1, -1 }));

   /* Pieces never span two leaves. */
   Tree two(El("r", { Text("abc"), Text("de") }));
   std::unique_ptr<IO::Reader> second(NewNodeReader("two", two.get()));
   results.clear();
   EXPECT_EQ(ReadAll(second.get(), 4, &results), "abcde");
   EXPECT_EQ(results, (std::vector<int>{ 3, 2, -1 }));
}


TEST(VmaNodeReader, OnlyLeavesOfTheSubtreeCount)
{
   /* A childless root reads its own text; its siblings are never read. */
   Tree parent(El("p", { NewTextElement(TextNodeType, "own"), Text("sibling") }));
   std::unique_ptr<IO::Reader> alone(NewNodeReader("alone", parent->GetFirstChild()));
   EXPECT_EQ(ReadAll(alone.get(), 10), "own");

   /* A node with children reads only through them, even with a text of
    * its own. */
   Node *withText = NewTextElement(TextNodeType, "ignored");
   withText->AppendChild(NewTextElement(StaticTextNodeType, "child"));
   Tree holder(El("h", { withText }));
   std::unique_ptr<IO::Reader> inner(NewNodeReader("inner", withText));
   EXPECT_EQ(ReadAll(inner.get(), 10), "child");

   /* Empty leaves give nothing; a subtree of them ends at once. */
   Tree empty(El("e", { El("f"), Text(""), El("g", { El("h") }) }));
   std::unique_ptr<IO::Reader> none(NewNodeReader("none", empty.get()));
   char c;
   EXPECT_EQ(none->Read(&c, 1), -1);
   EXPECT_EQ(none->Read(&c, 1), -1);

   std::unique_ptr<IO::Reader> null(NewNodeReader(nullptr, nullptr));
   EXPECT_EQ(null->Read(&c, 1), -1);
}


TEST(VmaNodeReader, ReadsALoadedDocumentWithoutMarkup)
{
   LoadResult r = LoadText("<?xml version='1.0'?>\n<a x='attr'>one <b>two</b><!--three-->"
                           "<![CDATA[<four>]]>&amp;&#65;<c/>five</a>");
   ASSERT_EQ(r.error, nullptr);
   std::unique_ptr<IO::Reader> reader(NewNodeReader("doc", r.document.get()));
   /* The declaration's leaf text is its target; the entity reference
    * reads as its name and the character reference as its character. */
   EXPECT_EQ(ReadAll(reader.get(), 3), "xml\none twothree<four>ampAfive");

   /* A node reader feeds anything that reads: here the tokenizer. */
   Tree words(El("w", { Text("alpha be"), Text("ta gamma") }));
   std::unique_ptr<IO::Reader> source(NewNodeReader("words", words.get()));
   std::unique_ptr<TokenLib::Tokenizer> t(TokenLib::NewTokenizer());
   t->SetWhitespace(" ");
   t->SetIdentifierChars("abcdefghijklmnopqrstuvwxyz", nullptr);
   t->SetInput(source.get());
   StringRef word;
   std::vector<std::string> seen;
   while (t->HasMore()) {
      t->SkipWhitespace();
      t->ReadIdentifier(word);
      seen.push_back(Str(word));
   }
   EXPECT_EQ(seen, (std::vector<std::string>{ "alpha", "beta", "gamma" }));
   EXPECT_STREQ(t->GetSourceName(), "words");
}
