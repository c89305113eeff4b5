/* xmlLoader_test.cpp --
 *    The XML loader and the node factory: what each construct becomes,
 *    strict and lenient mode, every error, and the stack left after one.
 */
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "vma/Exceptions.h"
#include "vma/FileIO.h"
#include "vma/IOLib.h"
#include "vma/Node.h"
#include "vma/NodeType.h"
#include "vma/XMLParse.h"
#include "xmlTestUtil.h"
#include "test/twTempDir.h"

using namespace vma;
using namespace vma::XMLParseLib;
using vmatest::Catch;
using vmatest::Describe;
using vmatest::LoadResult;
using vmatest::LoadText;
using vmatest::Str;
using vmatest::Tree;
using vmatest::WriteText;

namespace {

/* The description of the document's children, or "error: " and the
 * message. */
std::string
Parse(const std::string &text, bool strict = true, bool keepLineBreaks = true)
{
   LoadResult r = LoadText(text, strict, keepLineBreaks);
   if (r.error) {
      const char *m = r.error->GetMessage();
      // A null message must be replaced here, because adding a null char pointer to a std::string
      // is undefined.
      return std::string("error: ") + (m != nullptr ? m : "(none)");
   }
   std::string out;
   // Starting at the children keeps the "Document[...]" wrapper out of the expected strings; an
   // empty document gives "".
   for (NodeLib::Node *c = r.document->GetFirstChild(); c != nullptr;
        c = c->GetNextSibling()) {
      out += (out.empty() ? "" : ",") + Describe(c);
   }
   return out;
}


/* The exception a load throws, which must be an E. */
template <typename E>
std::unique_ptr<E>
LoadError(const std::string &text, bool strict = true)
{
   LoadResult r = LoadText(text, strict);
   // The cast gives null both for a load that succeeded and for an exception of another type; in
   // the second case r.error still owns the exception and frees it.
   E *e = dynamic_cast<E *>(r.error.get());
   // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
   // callers therefore check the result for null before using it.
   EXPECT_NE(e, nullptr) << "input: " << text;
   if (e != nullptr) {
      // Ownership moves to the returned pointer; without the release the exception would be
      // deleted twice.
      r.error.release();
   }
   return std::unique_ptr<E>(e);
}

} // namespace


TEST(VmaXmlLoader, DeclarationLineBreakAndElement)
{
   LoadResult r = LoadText("<?xml version=\"1.0\" encoding='UTF-8'?>\n"
                           "<doc a=\"1\">text<inner>more</inner>tail</doc>");
   ASSERT_EQ(r.error, nullptr);
   NodeLib::Node *doc = r.document.get();
   EXPECT_EQ(doc->GetType(), NodeLib::DocumentNodeType);
   EXPECT_EQ(doc->GetParent(), nullptr);

   NodeLib::Node *pi = doc->GetFirstChild();
   ASSERT_NE(pi, nullptr);
   EXPECT_EQ(pi->GetType(), NodeLib::ProcessingInstNodeType);
   // Describe sorts attributes by name, so encoding comes before version here although the input
   // has them the other way round.
   EXPECT_EQ(Describe(pi), "ProcessingInstruction\"xml\"{encoding=UTF-8,version=1.0}");
   NodeLib::Node *lf = pi->GetNextSibling();
   EXPECT_EQ(Describe(lf), "TextNode\"\\0a\"");
   NodeLib::Node *root = lf->GetNextSibling();
   EXPECT_EQ(root->GetNextSibling(), nullptr);
   EXPECT_EQ(root->GetParent(), doc);
   EXPECT_EQ(doc->GetLastChild(), root);
   EXPECT_EQ(Describe(root), "Element:doc{a=1}[TextNode\"text\",Element:inner"
                             "[TextNode\"more\"],TextNode\"tail\"]");
   EXPECT_EQ(root->GetFirstChild()->GetNextSibling()->GetParent(), root);
   EXPECT_NE(root->AsElement(), nullptr);
   EXPECT_NE(root->GetFirstChild()->AsEditableString(), nullptr);

   // The text differs from the input in form only: the encoding is now in double quotes and there
   // is a blank before "?>". The newline comes from the kept text node.
   EXPECT_EQ(WriteText(doc), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
                             "<doc a=\"1\">text<inner>more</inner>tail</doc>");
}


TEST(VmaXmlLoader, ConstructsBecomeTheirNodes)
{
   // The cases run in strict mode with line breaks kept, hence the error for the blanks around
   // "=". A character reference keeps its digits as written, while its child holds a single byte:
   // 321 gives "A", which is 65, or 321 less 256. The numbers 0 and none at all give an empty
   // child. A DOCTYPE has a child each for name, public id and system id, with an empty one for an
   // id that is absent.
   struct Case {
      const char *input;
      const char *tree;
   } cases[] = {
      { "<a/>", "Element:a" },
      { "<a b='x' />", "Element:a{b=x}" },
      { "<a></a>", "Element:a" },
      { "<a >x</a >", "Element:a[TextNode\"x\"]" },
      { "<a\n\tb = 'x'\n/>", "error: b" },
      { "<x:a y:b=\"1\"></x:a>", "Element:x:a{y:b=1}" },
      { "<a-1 _b%c=\"\"/>", "Element:a-1{_b%c=}" },
      { "<a><b/><c><d/></c></a>", "Element:a[Element:b,Element:c[Element:d]]" },
      { "text only", "TextNode\"text only\"" },
      { "<a>x &amp; y</a>",
        "Element:a[TextNode\"x \",EntityRefNode\"amp\",TextNode\" y\"]" },
      { "&lt;&gt;&quot;&apos;&nbsp;",
        "EntityRefNode\"lt\",EntityRefNode\"gt\",EntityRefNode\"quot\","
        "EntityRefNode\"apos\",EntityRefNode\"nbsp\"" },
      { "&#65;&#x41;&#321;&#0;&#;&#x;",
        "CharRefNode\"65\"[StaticTextNode\"A\"],CharRefNode\"x41\"[StaticTextNode\"A\"],"
        "CharRefNode\"321\"[StaticTextNode\"A\"],CharRefNode\"0\"[StaticTextNode],"
        "CharRefNode[StaticTextNode],CharRefNode\"x\"[StaticTextNode]" },
      { "<!--a--b-->", "CommentNode\"a--b\"" },
      { "<!---->", "CommentNode" },
      { "<![CDATA[x]]y]]>", "CDataNode\"x]]y\"" },
      { "<![CDATA[<a>&amp;]]>", "CDataNode\"<a>&amp;\"" },
      { "<?target?>", "ProcessingInstruction\"target\"" },
      { "<?pi a='1' b=\"2\" ?>", "ProcessingInstruction\"pi\"{a=1,b=2}" },
      { "<!DOCTYPE html>", "Declaration[StaticTextNode\"html\",StaticTextNode,StaticTextNode]" },
      { "<!DOCTYPE a SYSTEM \"a.dtd\" >",
        "Declaration[StaticTextNode\"a\",StaticTextNode,StaticTextNode\"a.dtd\"]" },
      { "<!DOCTYPE a PUBLIC '-//P//EN'\n 'p.dtd'>",
        "Declaration[StaticTextNode\"a\",StaticTextNode\"-//P//EN\",StaticTextNode\"p.dtd\"]" },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(Parse(c.input), c.tree) << "input: " << c.input;
   }
}


TEST(VmaXmlLoader, AttributeValuesDecodeReferences)
{
   // In attribute values numbers become UTF-8: xe9 is split into 3 and x29, giving the bytes c3
   // a9, and x20AC takes three bytes. This differs from references in content, whose child text is
   // one byte.
   EXPECT_EQ(Parse("<a v=\"&lt;&amp;&gt;&quot;&apos;\" w='&#65;&#x42;&#xe9;&#x20AC;'/>"),
             "Element:a{v=<&>\"',w=AB\\c3\\a9\\e2\\82\\ac}");
   /* What is no reference we know stays as written. */
   EXPECT_EQ(Parse("<a v='&unknown; & &amp &#xZZ; &#0; &#x110000; &;'/>"),
             "Element:a{v=&unknown; & &amp &#xZZ; &#0; &#x110000; &;}");

   /* Values the writer escaped read back unchanged. */
   const char *value = "both \" and ' < & > &amp;";
   // The value has both kinds of quote, so no choice of delimiter saves the writer from escaping,
   // and a literal "&amp;" that would come back as a bare "&" if its ampersand were written as is.
   Tree element(NodeLib::NewNamedElement("e", false));
   StringRef v(StringRef::COPY, value, (int)strlen(value));
   element->SetAttribute(StringRef("k"), v);
   std::string written = WriteText(element.get());
   LoadResult r = LoadText(written);
   ASSERT_EQ(r.error, nullptr) << written;
   StringRef back;
   ASSERT_TRUE(r.document->GetFirstChild()->GetAttribute(StringRef("k"), back));
   EXPECT_EQ(Str(back), value);
}


TEST(VmaXmlLoader, CharacterReferencesWriteBackAsWritten)
{
   const char *input = "<a>&#65;&#x41;&#x00e9;&#1000;</a>";
   LoadResult r = LoadText(input);
   ASSERT_EQ(r.error, nullptr);
   // This holds because the node keeps the digits and not the number: the leading zeros of "x00e9"
   // and the choice of decimal or hexadecimal would otherwise be lost.
   EXPECT_EQ(WriteText(r.document.get()), input);

   // Neither number fits in 32 bits: the first is above 4294967295 and the second is 36 one bits.
   EXPECT_NE(LoadError<NumberRangeException>("&#99999999999;"), nullptr);
   EXPECT_NE(LoadError<NumberRangeException>("&#xFFFFFFFFF;"), nullptr);
   // The trailing blank matters: a reference cut off by the end of the input, such as "&#12",
   // gives an EOFException instead.
   auto e = LoadError<TokenLib::InputException>("&#65 ");
   ASSERT_NE(e, nullptr);
   EXPECT_STREQ(e->GetMessage(), "Missing ';' delimiter for reference");
   e = LoadError<TokenLib::InputException>("&amp ");
   ASSERT_NE(e, nullptr);
   EXPECT_STREQ(e->GetMessage(), "Missing ';' delimiter for reference");
   e = LoadError<TokenLib::InputException>("& x");
   ASSERT_NE(e, nullptr);
   EXPECT_STREQ(e->GetMessage(), "Missing identifier");
}


TEST(VmaXmlLoader, EndTagsStrictAndLenient)
{
   /* Strict: the innermost open element must be closed first. */
   auto close = LoadError<CloseTagException>("<p>a<br>b</p>");
   ASSERT_NE(close, nullptr);
   // The message names the element still open, not the end tag that was met, "</p>".
   EXPECT_STREQ(close->GetMessage(), "br");
   close = LoadError<CloseTagException>("<x:a></a>");
   ASSERT_NE(close, nullptr);
   // The prefix counts in the match, so "</a>" does not close x:a.
   EXPECT_STREQ(close->GetMessage(), "x:a");

   /* Lenient: the unclosed element ends empty; what followed it becomes
    * its following siblings. */
   EXPECT_EQ(Parse("<p>a<br>b<img>c</p>", false),
             "Element:p[TextNode\"a\",Element:br,TextNode\"b\",Element:img,TextNode\"c\"]");
   // Only the unclosed br is emptied; i has its own end tag and keeps its text, but becomes a
   // sibling of br instead of its child.
   EXPECT_EQ(Parse("<r><p>a<br><i>x</i></p></r>", false),
             "Element:r[Element:p[TextNode\"a\",Element:br,Element:i[TextNode\"x\"]]]");
   // Two elements are open when "</r>" arrives. Both end empty, so b, which was opened inside a,
   // ends up beside it.
   EXPECT_EQ(Parse("<r><a><b></r>", false), "Element:r[Element:a,Element:b]");

   /* Blanks before ">" are fine; between "</" and the name they are not. */
   EXPECT_EQ(Parse("<a></a \n\t>"), "Element:a");
   auto missing = LoadError<TokenLib::InputException>("<a></ a>");
   ASSERT_NE(missing, nullptr);
   EXPECT_STREQ(missing->GetMessage(), "Missing identifier");

   auto junk = LoadError<CloseTagException>("<a></a x>");
   ASSERT_NE(junk, nullptr);
   // The name matches the open element, yet anything but blanks after it is still a close tag
   // error, here with the name a.
   EXPECT_STREQ(junk->GetMessage(), "a");

   // Lenient mode makes up for missing end tags only; an end tag with nothing left to close fails
   // in both modes.
   for (bool strict : { true, false }) {
      auto open = LoadError<OpenTagException>("<a></a></b>", strict);
      ASSERT_NE(open, nullptr);
      EXPECT_STREQ(open->GetMessage(), "b");
   }
}


TEST(VmaXmlLoader, AttributesStrictAndLenient)
{
   // Four ways to break the strict form: no quotes, no "=", a blank before "=", and nothing after
   // it. All of them report the attribute's name.
   for (const char *input : { "<a b=c/>", "<a b/>", "<a b =\"c\"/>", "<a b=/>" }) {
      auto e = LoadError<AttributeException>(input, true);
      ASSERT_NE(e, nullptr);
      EXPECT_STREQ(e->GetMessage(), "b");
   }
   // A name without "=" and a name with nothing after "=" both get an empty value, and references
   // are still decoded.
   EXPECT_EQ(Parse("<a b=c d = \"e f\" g h='&lt;' i=/>", false),
             "Element:a{b=c,d=e f,g=,h=<,i=}");
   /* Only one blank on either side of "=". */
   EXPECT_EQ(Parse("<a b  =c/>", false), "error: a");
}


TEST(VmaXmlLoader, MalformedTagsAndDeclarations)
{
   struct Case {
      const char *input;
      const char *message;
   } inputErrors[] = {
      { "<!-x-->", "Unrecognized comment" },
      { "<!ELEMENT a>", "Unknown element" },
      { "<!DOCTYPE a FOO 'x'>", "Unexpected external id" },
      { "<!DOCTYPE a SYSTEM 'x' y>", "Missing '>' for DOCTYPE" },
      { "<!DOCTYPE a SYSTEM x>", "Expected quote for string literal" },
      { "< a/>", "Missing identifier" },
      { "<? x?>", "Missing identifier" },
      { "<a>", "Premature EOF" },
      { "<?xml version='1.0'?>\n<!-- c --><a><b/>text", "Premature EOF" },
      { "<a><b></b>", "Premature EOF" },
   };
   for (const Case &c : inputErrors) {
      // The last three inputs stop between constructs with elements still open, which is an
      // InputException; stopping in the middle of a construct is an EOFException, tested at the
      // end.
      auto e = LoadError<TokenLib::InputException>(c.input);
      ASSERT_NE(e, nullptr);
      EXPECT_STREQ(e->GetMessage(), c.message) << c.input;
   }

   auto tag = LoadError<CloseTagException>("<x:a b='1'?>");
   ASSERT_NE(tag, nullptr);
   // An error inside the start tag gives the name without its prefix, unlike the "x:a" reported
   // for a mismatched end tag.
   EXPECT_STREQ(tag->GetMessage(), "a");
   EXPECT_NE(LoadError<CloseTagException>("<a/x>"), nullptr);

   auto bad = LoadError<TokenLib::BadCharException>("<![CDATE[x]]>");
   ASSERT_NE(bad, nullptr);
   // E is the first character that departs from the expected "CDATA[".
   EXPECT_EQ(bad->GetChar(), 'E');
   EXPECT_NE(LoadError<TokenLib::BadCharException>("<?pi a='1'?x"), nullptr);

   auto subset = LoadError<UnimplementedException>("<!DOCTYPE a [<!ENTITY x 'y'>]>");
   ASSERT_NE(subset, nullptr);
   EXPECT_STREQ(subset->GetMessage(), "DOCTYPE External Subset");
   auto section = LoadError<UnimplementedException>("<![ INCLUDE[x]]>");
   ASSERT_NE(section, nullptr);
   // The blank before the section's keyword is not part of the message.
   EXPECT_STREQ(section->GetMessage(), "INCLUDE");

   /* Input ending inside markup is an EOFException, which an I/O
    * handler does not catch. */
   for (const char *input : { "<", "<a", "<a b='1", "<a b", "<a></a", "<!--x-", "<![CDATA[x]",
                              "<!DOCTYPE a", "<?pi", "&", "&#12", "<!", "<a/" }) {
      LoadResult r = LoadText(input);
      ASSERT_NE(r.error, nullptr) << input;
      EXPECT_NE(dynamic_cast<IO::EOFException *>(r.error.get()), nullptr) << input;
      EXPECT_EQ(dynamic_cast<IO::IOException *>(r.error.get()), nullptr) << input;
   }
}


TEST(VmaXmlLoader, ErrorsCarryThePositionAndTheSourceName)
{
   std::string dirText = twtest::TempRoot() + "/xmlLoaderXXXXXX";
   // mkdtemp replaces the X characters in place, so dir points into dirText, which must stay
   // unchanged until RemoveTree, and path can be built only after the call.
   char *dir = &dirText[0];
   ASSERT_NE(mkdtemp(dir), nullptr);
   std::string path = std::string(dir) + "/bad.xml";
   // The temporary stream is destroyed at the end of this statement, which writes out and closes
   // the file before the reader opens it.
   std::ofstream(path) << "<a>\n  <b x=1/>\n</a>";

   IO::Reader *reader = IO::OpenFileReader(path.c_str());
   // The factory is declared before the loader so that it is destroyed after it, since the loader
   // keeps a pointer to it.
   std::unique_ptr<Evaluator> factory(NewNodeFactory());
   std::unique_ptr<Loader> loader(NewLoader(reader, factory.get()));
   auto e = Catch<AttributeException>([&] { loader->Load(); });
   ASSERT_NE(e, nullptr);
   EXPECT_STREQ(e->GetMessage(), "x");
   EXPECT_EQ(e->GetSource(), path);
   EXPECT_EQ(e->GetLine(), 2);
   // Counting from 1, x is the sixth character of the second line, after two blanks, "<", "b" and
   // one more blank. The error points at the attribute, not at the start of its tag.
   EXPECT_EQ(e->GetColumn(), 6);
   loader->DiscardPending();
   reader->Close();
   delete reader;
   unlink(path.c_str());
   twtest::RemoveTree(dir);
}


TEST(VmaXmlLoader, LineBreakTextsAreDroppedOnlyWhenAsked)
{
   const char *input = "<a>\n<b/>\r\n<c/>\n\n<d/> \n</a>";
   // Only a text that is exactly one line break, "\n" or "\r\n", is dropped. Two breaks in a row,
   // or a blank before the break, are kept whole.
   EXPECT_EQ(Parse(input, true, false),
             "Element:a[Element:b,Element:c,TextNode\"\\0a\\0a\",Element:d,TextNode\" \\0a\"]");
   EXPECT_EQ(Parse(input, true, true),
             "Element:a[TextNode\"\\0a\",Element:b,TextNode\"\\0d\\0a\",Element:c,"
             "TextNode\"\\0a\\0a\",Element:d,TextNode\" \\0a\"]");
}


TEST(VmaXmlLoader, LoaderStateAndIdentity)
{
   std::string text = "<a/>";
   std::unique_ptr<IO::Reader> reader(IO::NewStringReader(text.data(), (int)text.size()));
   std::unique_ptr<Evaluator> factory(NewNodeFactory());
   std::unique_ptr<Loader> loader(NewLoader(reader.get(), factory.get()));

   StringRef id;
   loader->ToString(id);
   // rfind with position 0 tests only for the prefix; the part after "@" identifies the object and
   // differs between runs.
   EXPECT_EQ(Str(id).rfind("LoaderImpl@", 0), 0u);
   factory->ToString(id);
   EXPECT_EQ(Str(id).rfind("NodeFactory@", 0), 0u);
   EXPECT_TRUE(loader->IsStrict());
   EXPECT_TRUE(loader->KeepsLineBreaks());
   EXPECT_EQ(loader->GetReader(), reader.get());
   EXPECT_EQ(loader->GetEvaluator(), factory.get());

   // Load hands the document to its caller, so it goes straight into a Tree, which deletes it.
   Tree first(loader->Load());
   EXPECT_EQ(Describe(first.get()), "Document[Element:a]");
   /* The input is used up: another Load gives an empty document. */
   Tree second(loader->Load());
   EXPECT_EQ(second->GetFirstChild(), nullptr);
   EXPECT_NE(first.get(), second.get());

   loader->ClearReader();
   EXPECT_EQ(loader->GetReader(), nullptr);
   loader->SetEvaluator(nullptr);
   EXPECT_NE(Catch<IllegalArgumentException>([&] { loader->Load(); }), nullptr);
}


TEST(VmaXmlLoader, AFailedLoadLeavesItsStackForDiscardOrTheNextLoad)
{
   std::unique_ptr<Evaluator> factory(NewNodeFactory());
   // The input breaks off inside an attribute value, with two elements open and text, a comment, a
   // finished element and references already read, so the abandoned stack holds many kinds of
   // entry.
   std::string bad = "<a x='1' y='2'><b>text<!--c--><c/>&amp;&#65;<d e='f";
   std::string good = "<ok/>";
   std::unique_ptr<IO::Reader> r1(IO::NewStringReader(bad.data(), (int)bad.size()));
   std::unique_ptr<IO::Reader> r2(IO::NewStringReader(good.data(), (int)good.size()));
   std::unique_ptr<Loader> loader(NewLoader(r1.get(), factory.get()));

   EXPECT_NE(Catch<IO::EOFException>([&] { loader->Load(); }), nullptr);
   /* No DiscardPending: the next Load clears the stack itself. */
   loader->SetReader(r2.get());
   Tree doc(loader->Load());
   // Nothing of a or b may show up here; a stale entry would appear as an extra child.
   EXPECT_EQ(Describe(doc.get()), "Document[Element:ok]");

   /* Nor before deleting the loader (the sanitizer sees any leak). */
   std::unique_ptr<IO::Reader> r3(IO::NewStringReader(bad.data(), (int)bad.size()));
   loader->SetReader(r3.get());
   EXPECT_NE(Catch<IO::EOFException>([&] { loader->Load(); }), nullptr);
   // r3 was declared after loader and would be destroyed before it at the end of the scope; the
   // reset deletes the loader while its reader still exists.
   loader.reset();
}


TEST(VmaXmlLoader, DeepNestingAndLongTextsGrowTheStack)
{
   std::string input;
   const int depth = 1000;
   for (int i = 0; i < depth; i++) {
      input += "<e a=\"" + std::to_string(i) + "\">";
   }
   input += std::string(20000, 't');
   for (int i = 0; i < depth; i++) {
      input += "</e>";
   }
   LoadResult r = LoadText(input);
   ASSERT_EQ(r.error, nullptr);
   NodeLib::Node *n = r.document->GetFirstChild();
   int levels = 0;
   // The walk ends on the text node, which has no child. Each step down adds one, so "<e><e>t"
   // would give 2, the number of elements.
   while (n->GetFirstChild() != nullptr && n->GetType() == NodeLib::ElementNodeType) {
      n = n->GetFirstChild();
      levels++;
   }
   EXPECT_EQ(levels, depth);
   StringRef text;
   n->GetText(text);
   EXPECT_EQ(text.Length(), 20000);
   // An exact match is possible because the input already uses the writer's own form, with double
   // quotes and no spare blanks.
   EXPECT_EQ(WriteText(r.document.get()), input);

   /* Many siblings at one level. */
   std::string flat = "<r>";
   for (int i = 0; i < 1000; i++) {
      flat += "<i/>";
   }
   flat += "</r>";
   // The assignment frees the first tree, so n must not be used after it.
   r = LoadText(flat);
   ASSERT_EQ(r.error, nullptr);
   EXPECT_EQ(WriteText(r.document.get()), flat);
}


TEST(VmaXmlLoader, NodeFactoryBuildsWhatTheLoaderAsksFor)
{
   std::unique_ptr<Evaluator> factory(NewNodeFactory());

   Tree external(factory->CreateExternalSubset(nullptr, 0, 0));
   EXPECT_EQ(external->GetType(), NodeLib::ExternalNodeType);
   // A bare pointer, because the declaration takes the subset in as its fourth child and deletes
   // it with the rest of the tree; a Tree here would delete it a second time.
   NodeLib::Node *subset = factory->CreateExternalSubset(nullptr, 0, 0);
   Tree doctype(factory->CreateDoctype(StringRef("n"), StringRef("p"), StringRef("s"),
                                       subset));
   EXPECT_EQ(Describe(doctype.get()),
             "Declaration[StaticTextNode\"n\",StaticTextNode\"p\",StaticTextNode\"s\","
             "External]");
   EXPECT_EQ(WriteText(doctype.get()).rfind("<!DOCTYPE n PUBLIC", 0), 0u);

   /* A document in progress is dropped by StartDocument and by deleting
    * the factory; one handed out is the caller's. */
   factory->StartDocument();
   Tree doc(factory->EndDocument(nullptr, 0, 0));
   EXPECT_EQ(doc->GetType(), NodeLib::DocumentNodeType);
   // No StartDocument came before this call, and EndDocument still gives a new document instead of
   // null or the one already handed out.
   Tree again(factory->EndDocument(nullptr, 0, 0));
   EXPECT_NE(again.get(), nullptr);
   EXPECT_NE(again.get(), doc.get());
}


TEST(VmaXmlLoader, DeeplyNestedMalformedInputIsFreedWithoutRecursion)
{
   /* The closed elements form one chain as deep as the input allows;
    * freeing it after the error must not use the call stack per level. */
   const int depth = 200000;
   std::string input = "<r>";
   // Each level takes 7 bytes, 3 for "<a>" and 4 for "</a>", and "<r>" adds 3, which makes 1400003
   // in all.
   input.reserve(depth * 7 + 3);
   for (int i = 0; i < depth; i++) {
      input += "<a>";
   }
   for (int i = 0; i < depth; i++) {
      input += "</a>";
   }
   // r is left open on purpose: the load fails only at the end of the input, once the whole chain
   // has been built and closed and has to be freed.
   auto e = LoadError<TokenLib::InputException>(input);
   ASSERT_NE(e, nullptr);
   EXPECT_STREQ(e->GetMessage(), "Premature EOF");
}
