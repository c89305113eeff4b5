/* nodeWrite_test.cpp --
 *    The node types, XML text output of every kind (checked with
 *    xmllint as well as golden texts) and node paths.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "NodeInt.h"
#include "vma/IOLib.h"
#include "vma/Node.h"
#include "vma/NodeType.h"
#include "vmaTestUtil.h"
#include "test/twTempDir.h"

using namespace vma;
using namespace vma::NodeLib;
using vmatest::Catch;
using vmatest::RecordingWriter;
using vmatest::Str;

namespace {

// Builds small node trees by hand, writes them out and compares the result with exact strings. El,
// Attr and With hand back the node they worked on, so a whole tree nests in one expression;
// Written and Path then turn a node into the string to compare. A document written in plain and
// pretty form also goes through a temporary file to an xmllint child process, which reads the
// values back. Nodes belong to the test that made them: DeleteTree frees a node with what hangs
// below it, Release frees a single one.
Node *
El(const char *name)
{
   return NewNamedElement(name, false);
}


// Sets one attribute and returns node, so calls nest for several attributes. The value goes in
// through a named reference because SetAttribute may change its argument: an owned one comes back
// no longer owning its buffer.
Node *
Attr(Node *node, const char *key, const char *value)
{
   StringRef v(StringRef::BORROWED, value, (int)strlen(value));
   node->SetAttribute(StringRef(key), v);
   return node;
}


// Appends children in list order. From then on they hang below parent, so deleting the parent's
// tree frees them too.
Node *
With(Node *parent, std::initializer_list<Node *> children)
{
   for (Node *c : children) {
      parent->AppendChild(c);
   }
   return parent;
}


// The three parts are told apart by position alone, so an empty public identifier still needs its
// child. With "html", "" and "x.dtd" the output takes the SYSTEM form; with "-//P" in the middle
// it takes the PUBLIC form.
Node *
Declaration(const char *name, const char *publicId, const char *systemId)
{
   return With(DeclarationNodeType->NewNode(),
               { NewTextElement(StaticTextNodeType, name),
                 NewTextElement(StaticTextNodeType, publicId),
                 NewTextElement(StaticTextNodeType, systemId) });
}


std::string
Written(Node *node, bool pretty)
{
   RecordingWriter w;
   WriteNode(w, node, pretty);
   return w.data;
}


// ComputePaths fills two references, which are expected to be equal for the nodes used here, so
// which picks between equal strings.
std::string
Path(Node *node, int which = 0)
{
   StringRef paths[2];
   ComputePaths(node, paths);
   EXPECT_EQ(Str(paths[0]), Str(paths[1]));
   return Str(paths[which]);
}


/* A temporary directory removed with what it holds. */
class TempDir {
public:
   TempDir()
   {
      // mkdtemp replaces the X characters in place, so the template must be a writable buffer and
      // not a literal. The check is an EXPECT because a gtest ASSERT returns from the function,
      // which a constructor does not allow.
      std::string nameText = twtest::TempRoot() + "/vmaNodeWrite.XXXXXX";
      char *name = &nameText[0];
      EXPECT_NE(mkdtemp(name), nullptr);
      path = name;
   }
   ~TempDir()
   {
      for (const std::string &f : files) {
         unlink(f.c_str());
      }
      twtest::RemoveTree(path);
   }
   std::string File(const std::string &name, const std::string &contents)
   {
      std::string full = path + "/" + name;
      // The stream is a temporary, destroyed at the end of this statement. The contents are
      // therefore flushed and closed before the path is returned and another process opens the
      // file. Binary mode keeps the bytes as written.
      std::ofstream(full, std::ios::binary) << contents;
      files.push_back(full);
      return full;
   }

   std::string path;
   std::vector<std::string> files;
};


/* Runs xmllint with args; returns its exit status and what it printed. */
int
Xmllint(const std::vector<std::string> &args, std::string &output)
{
   int fds[2];
   if (pipe(fds) != 0) {
      return -1;
   }
   pid_t pid = fork();
   if (pid == 0) {
      // Standard output and standard error share the one pipe, so error messages end up in output
      // and can be shown when a check fails.
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      close(fds[0]);
      close(fds[1]);
      // The pointers borrow the strings of args, which stay alive until execvp replaces the
      // process image. The list must end with a null pointer.
      std::vector<char *> argv;
      argv.push_back(const_cast<char *>("xmllint"));
      for (const std::string &a : args) {
         argv.push_back(const_cast<char *>(a.c_str()));
      }
      argv.push_back(nullptr);
      execvp("xmllint", argv.data());
      // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers inherited
      // from the parent, which would otherwise run or be flushed twice. The status 127 then fails
      // the callers' comparison with 0.
      _exit(127);
   }
   // The parent has to close its own write end, or read would never see the end of the data and
   // the loop below would hang after the child has exited.
   close(fds[1]);
   char buf[4096];
   ssize_t n;
   output.clear();
   // Drain the pipe before waiting. A child with more output than the pipe holds blocks in write,
   // and waiting for it first would never end.
   while ((n = read(fds[0], buf, sizeof buf)) > 0) {
      output.append(buf, n);
   }
   close(fds[0]);
   int status = 0;
   waitpid(pid, &status, 0);
   // A child ended by a signal has no exit status and gives -1, the same result as a failed pipe.
   return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}


// Lets two writes through and throws on the third. The test comes before the call to the base
// class, so data holds exactly what the first two writes delivered. The exception is thrown as a
// pointer.
class ThrowingWriter : public RecordingWriter {
public:
   int Write(const void *bytes, int count) override
   {
      if (writes.size() == 2) {
         throw new IO::IOException("disk full");
      }
      return RecordingWriter::Write(bytes, count);
   }
};

} // namespace


TEST(VmaNodeTypes, RegistryNamesAndMakesNodes)
{
   struct Case {
      NodeType *type;
      const char *name;
   } cases[] = {
      { CDataNodeType, "CDataNode" },
      { CharRefNodeType, "CharRefNode" },
      { CommentNodeType, "CommentNode" },
      { DeclarationNodeType, "Declaration" },
      { DocumentNodeType, "Document" },
      { ElementNodeType, "Element" },
      { ExternalNodeType, "External" },
      { EntityRefNodeType, "EntityRefNode" },
      { ProcessingInstNodeType, "ProcessingInstruction" },
      { StaticTextNodeType, "StaticTextNode" },
      { TextNodeType, "TextNode" },
   };
   for (const Case &c : cases) {
      ASSERT_NE(c.type, nullptr) << c.name;
      EXPECT_EQ(Str(c.type->GetName()), c.name);
      StringRef id;
      c.type->ToString(id);
      // rfind with position 0 can match only at the start, so this checks the prefix and ignores
      // what follows the @.
      EXPECT_EQ(Str(id).rfind("SimpleNodeType@", 0), 0u) << c.name;
      EXPECT_FALSE(c.type->WritesTypeAttribute()) << c.name;

      Node *node = c.type->NewNode();
      EXPECT_EQ(node->GetType(), c.type) << c.name;
      EXPECT_FALSE(node->AsElement()->HasListenerSupport()) << c.name;
      EXPECT_EQ(node->AsEditableString(), nullptr) << c.name;
      // A new node has no name until SetName gives it one; the name is passed as a StrDup copy,
      // not as the literal.
      EXPECT_EQ(c.type->GetNodeName(node), nullptr) << c.name;
      node->SetName(nullptr, StrDup("n"));
      EXPECT_STREQ(c.type->GetNodeName(node), "n") << c.name;
      node->Release();

      Node *text = c.type->NewStringNode(StringRef("abc"));
      EXPECT_EQ(text->GetType(), c.type) << c.name;
      ASSERT_NE(text->AsEditableString(), nullptr) << c.name;
      StringRef t;
      text->GetText(t);
      EXPECT_EQ(Str(t), "abc") << c.name;
      text->Release();
   }

   SimpleNodeType custom("first");
   custom.SetName("second");
   EXPECT_EQ(Str(custom.GetName()), "second");
   // The length 5 cuts off the X, so the name must follow the reference's length and not the
   // terminator. The equal Chars pointers show that SetName keeps a borrowed text without copying
   // it: the text has to outlive the type's use of it.
   StringRef third(StringRef::BORROWED, "thirdX", 5);
   custom.SetName(third);
   EXPECT_EQ(custom.GetName().Chars(), third.Chars());
   EXPECT_EQ(Str(custom.GetName()), "third");
}


TEST(VmaNodeWrite, EveryKindAsGoldenText)
{
   // Each row makes a fresh tree and gives its plain and pretty output. An attribute value with a
   // double quote is put in single quotes: a"b'c<d&e> becomes 'a"b&apos;c&lt;d&amp;e>', where >
   // stays, while in text > becomes &gt;. Pretty output breaks the line inside a tag, before its
   // closing >, so no white space is added to the element's content.
   struct Case {
      const char *what;
      std::function<Node *()> make;
      const char *plain;
      const char *pretty;
   } cases[] = {
      { "empty element", [] { return El("a"); }, "<a/>", "<a/>" },
      { "prefixed", [] { return NewQualifiedElement("p", "a", ElementNodeType); },
        "<p:a/>", "<p:a/>" },
      { "attribute and text",
        [] { return With(Attr(El("a"), "x", "1"), { NewTextElement(TextNodeType, "hi") }); },
        "<a x=\"1\">hi</a>", "<a x=\"1\"\n>hi</a\n>" },
      { "prefixed with child",
        [] { return With(NewQualifiedElement("p", "a", ElementNodeType), { El("b") }); },
        "<p:a><b/></p:a>", "<p:a\n><b/></p:a\n>" },
      { "double quote in value", [] { return Attr(El("a"), "v", "say \"hi\""); },
        "<a v='say \"hi\"'/>", "<a v='say \"hi\"'/>" },
      { "both quotes, < and &", [] { return Attr(El("a"), "v", "a\"b'c<d&e>"); },
        "<a v='a\"b&apos;c&lt;d&amp;e>'/>", nullptr },
      { "< and & in double quotes", [] { return Attr(El("a"), "v", "x<y&z'"); },
        "<a v=\"x&lt;y&amp;z'\"/>", nullptr },
      { "tab, LF and CR as character references",
        [] { return Attr(El("a"), "v", "a\tb\nc\rd"); },
        "<a v=\"a&#9;b&#10;c&#13;d\"/>", nullptr },
      { "unnamed element",
        [] { return With(NewElement(ElementNodeType), { El("b"), NewTextElement(TextNodeType, "t") }); },
        "<b/>t", "<b/>t" },
      { "document",
        [] { return With(NewDocument(DocumentNodeType), { El("r") }); }, "<r/>", "<r/>" },
      { "text element is escaped", [] { return NewTextElement(TextNodeType, "a<b&c>\"'"); },
        "a&lt;b&amp;c&gt;&quot;&apos;", nullptr },
      { "static text is escaped", [] { return NewTextElement(StaticTextNodeType, "<"); },
        "&lt;", nullptr },
      { "text node", [] { return NewStringNode(TextNodeType, "1 < 2"); }, "1 &lt; 2", nullptr },
      { "comment", [] { return NewStringNode(CommentNodeType, " c "); },
        "<!-- c -->", "<!--\n c \n-->" },
      { "comment children are not written",
        [] { return With(NewTextElement(CommentNodeType, "x"), { El("b") }); }, "<!--x-->", nullptr },
      { "cdata is raw", [] { return NewStringNode(CDataNodeType, "x<y&"); },
        "<![CDATA[x<y&]]>", "<![CDATA[x<y&]]>" },
      { "character reference",
        [] { return With(NewTextElement(CharRefNodeType, "65"), { NewTextElement(StaticTextNodeType, "A") }); },
        "&#65;", "&#65;" },
      { "entity reference", [] { return NewTextElement(EntityRefNodeType, "amp"); }, "&amp;", "&amp;" },
      { "processing instruction",
        [] { return Attr(NewTextElement(ProcessingInstNodeType, "xml"), "version", "1.0"); },
        "<?xml version=\"1.0\" ?>", "<?xml version=\"1.0\" ?>" },
      { "doctype system", [] { return Declaration("html", "", "x.dtd"); },
        "<!DOCTYPE html SYSTEM \"x.dtd\">", "<!DOCTYPE html SYSTEM \"x.dtd\"\n>" },
      { "doctype public", [] { return Declaration("html", "-//P", "x.dtd"); },
        "<!DOCTYPE html PUBLIC    \"-//P\"    \"x.dtd\">",
        "<!DOCTYPE html PUBLIC\n    \"-//P\"\n    \"x.dtd\"\n>" },
      { "doctype quotes each identifier", [] { return Declaration("d", "a\"b", "c"); },
        "<!DOCTYPE d PUBLIC    'a\"b'    \"c\">", nullptr },
      { "doctype without parts", [] { return DeclarationNodeType->NewNode(); },
        "<!DOCTYPE  SYSTEM \"\">", nullptr },
      { "external", [] { return NewTextElement(ExternalNodeType, "e"); }, "e", "e" },
   };
   for (const Case &c : cases) {
      Node *node = c.make();
      EXPECT_EQ(Written(node, false), c.plain) << c.what;
      // A null pretty text means that only the plain form is checked for this row.
      if (c.pretty != nullptr) {
         EXPECT_EQ(Written(node, true), c.pretty) << c.what;
      }
      StringRef text;
      NodeToString(node, text);
      EXPECT_EQ(Str(text), c.plain) << c.what;
      node->DeleteTree();
   }
}


TEST(VmaNodeWrite, WriterFailuresPassThroughWithPartialOutput)
{
   Node *a = With(El("a"), { El("b"), El("c") });
   ThrowingWriter w;
   auto e = Catch<IO::IOException>([&] { WriteNode(w, a, false); });
   ASSERT_NE(e, nullptr);
   EXPECT_STREQ(e->GetMessage(), "disk full");
   // The two writes that got through add up to "<a". What was written before the failure stays
   // written, and the tree is still intact and is deleted as usual.
   EXPECT_EQ(w.data, "<a");
   a->DeleteTree();
}


TEST(VmaNodeWrite, DumpNodeWritesPrettyToTheConsole)
{
   TempDir dir;
   std::string file = dir.File("dump.txt", "");
   Node *a = With(El("a"), { El("b") });

   // Flush first, or text still buffered by stdio could be written to the file once descriptor 1
   // points there.
   fflush(stdout);
   int saved = dup(1);
   int fd = open(file.c_str(), O_WRONLY | O_TRUNC);
   ASSERT_GE(fd, 0);
   dup2(fd, 1);
   close(fd);
   DumpNode(a);
   // The old descriptor is put back before any check below, so failure messages reach the real
   // output. DumpNode's text must have left its buffers by now to land in the file.
   dup2(saved, 1);
   close(saved);

   std::ifstream in(file, std::ios::binary);
   std::stringstream got;
   got << in.rdbuf();
   // The pretty text of the tree plus one newline at the end, which WriteNode itself does not add.
   EXPECT_EQ(got.str(), "<a\n><b/></a\n>\n");
   a->DeleteTree();
}


TEST(VmaNodeWrite, XmllintAcceptsAndReadsBackTheOutput)
{
   const char *value = "a\"b'c<d&e>f";
   const char *text = "x < y & z \"q\" 'a'";
   Node *doc = NewDocument(DocumentNodeType);
   // An XML parser turns a raw tab or line break in an attribute into a space. These characters
   // survive the round trip only because they are written as character references such as &#9;.
   const char *spaces = "a\tb\nc\r\nd";
   Node *root = Attr(Attr(Attr(El("r"), "v", value), "plain", "p"), "ws", spaces);
   // The order matters to the parser: the XML declaration has to be the very first thing in the
   // file, and the doctype has to come before the root element.
   With(doc, { Attr(NewTextElement(ProcessingInstNodeType, "xml"), "version", "1.0"),
               NewTextElement(TextNodeType, "\n"),
               Declaration("r", "", "r.dtd"),
               NewStringNode(CommentNodeType, " c "),
               root });
   With(root, { NewTextElement(TextNodeType, text),
                NewStringNode(TextNodeType, "<&>"),
                NewStringNode(CDataNodeType, "raw <b> & ]"),
                NewTextElement(EntityRefNodeType, "amp"),
                NewTextElement(CharRefNodeType, "65"),
                With(Attr(El("e"), "only", "'"), { El("f") }) });

   TempDir dir;
   for (bool pretty : { false, true }) {
      RecordingWriter w;
      WriteNode(w, doc, pretty);
      std::string file = dir.File(pretty ? "pretty.xml" : "plain.xml", w.data);
      std::string out;
      EXPECT_EQ(Xmllint({ "--noout", file }, out), 0) << out << "\n" << w.data;
      EXPECT_EQ(Xmllint({ "--xpath", "string(/r/@v)", file }, out), 0) << out;
      // Trailing newlines are cut because xmllint ends its output with one. None of the expected
      // values ends in a newline, so nothing of theirs is lost.
      EXPECT_EQ(out.substr(0, out.find_last_not_of('\n') + 1), value);
      EXPECT_EQ(Xmllint({ "--xpath", "string(/r/@ws)", file }, out), 0) << out;
      EXPECT_EQ(out.substr(0, out.find_last_not_of('\n') + 1), spaces);
      EXPECT_EQ(Xmllint({ "--xpath", "string(/r/e/@only)", file }, out), 0) << out;
      EXPECT_EQ(out.substr(0, out.find_last_not_of('\n') + 1), "'");
      EXPECT_EQ(Xmllint({ "--xpath", "string(/r)", file }, out), 0) << out;
      // string(/r) joins the texts below r in document order: the entity reference gives & and the
      // character reference 65 gives A, hence the final "&A". The elements e and f hold no text
      // and add nothing.
      EXPECT_EQ(out.substr(0, out.find_last_not_of('\n') + 1),
                std::string(text) + "<&>raw <b> & ]&A");
   }
   doc->DeleteTree();
}


TEST(VmaNodePaths, NamedAncestorsWithRunIndexes)
{
   Node *doc = NewDocument(DocumentNodeType);
   Node *a = El("A");
   doc->AppendChild(a);
   Node *b0 = El("B");
   Node *b1 = El("B");
   Node *c = El("C");
   Node *b2 = El("B");
   // An index counts only within a run of neighbours of the same name. b0 and b1 form a run of two
   // and get [0] and [1]; b2 stands alone after C and gets none, so its path is plain A/B.
   With(a, { b0, b1, c, b2 });
   Node *text = NewTextElement(TextNodeType, "t");
   b1->AppendChild(text);
   Node *unnamed = NewElement(ElementNodeType);
   c->AppendChild(unnamed);
   Node *deep = El("D");
   unnamed->AppendChild(deep);

   EXPECT_EQ(Path(a), "A");
   EXPECT_EQ(Path(b0), "A/B[0]");
   EXPECT_EQ(Path(b1), "A/B[1]");
   EXPECT_EQ(Path(c), "A/C");
   EXPECT_EQ(Path(b2), "A/B");
   // A node without a name adds no step: the text reads as its parent's path, and deep skips the
   // unnamed element between C and D. With no named node on the way up, as for doc, the path is
   // empty.
   EXPECT_EQ(Path(text), "A/B[1]");
   EXPECT_EQ(Path(unnamed), "A/C");
   EXPECT_EQ(Path(deep), "A/C/D");
   EXPECT_EQ(Path(doc), "");
   StringRef empty[2];
   ComputePaths(doc, empty);
   EXPECT_TRUE(empty[0].IsEmpty());

   Node *loose = NewTextElement(TextNodeType, "x");
   EXPECT_EQ(Path(loose), "");
   loose->Release();
   doc->DeleteTree();
}


TEST(VmaNodePaths, EachThreadHasItsOwnWriters)
{
   std::vector<std::thread> threads;
   // One counter per thread, with the vector sized before any thread starts. Each thread touches
   // only its own element, so no lock is needed.
   std::vector<int> mismatches(4, 0);
   for (int t = 0; t < 4; t++) {
      // t is captured by value because the loop goes on changing it; mismatches can be captured by
      // reference because the threads are joined before it goes away.
      threads.emplace_back([t, &mismatches] {
         std::string name = "T" + std::to_string(t);
         Node *root = El(name.c_str());
         Node *x = El("x");
         With(root, { El("x"), x });
         // The root's name differs per thread, so a path built in a buffer shared between threads
         // would show up as a mismatch. x is the second of two equal neighbours, hence [1].
         std::string want = name + "/x[1]";
         for (int i = 0; i < 300; i++) {
            StringRef paths[2];
            ComputePaths(x, paths);
            if (Str(paths[0]) != want || Str(paths[1]) != want) {
               mismatches[t]++;
            }
         }
         root->DeleteTree();
      });
   }
   // Joining comes before the counters are read, and destroying a thread that was not joined would
   // end the program.
   for (std::thread &t : threads) {
      t.join();
   }
   EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}
