/* xmlCorpus_test.cpp --
 *    Round trips through the loader and the writer, judged by xmllint's
 *    canonical form: hand-made files, the same files as xmllint --format
 *    writes them, and documents the library wrote itself.
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vma/FileIO.h"
#include "vma/IOLib.h"
#include "vma/Node.h"
#include "vma/NodeType.h"
#include "vma/XMLParse.h"
#include "xmlTestUtil.h"
#include "test/twTempDir.h"

using namespace vma;
using namespace vma::NodeLib;
using vmatest::Describe;
using vmatest::LoadResult;
using vmatest::LoadText;
using vmatest::Tree;
using vmatest::WriteText;

namespace {

/* Runs xmllint with args; stdout goes to output, stderr is dropped.
 * Returns the exit status. */
int
Xmllint(const std::vector<std::string> &args, std::string &output)
{
   int fds[2];
   if (pipe(fds) != 0) {
      return -1;
   }
   pid_t pid = fork();
   if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      // Descriptor 1 now refers to the pipe, so the original ends can be closed without losing the
      // output.
      dup2(fds[1], 1);
      dup2(null, 2);
      close(fds[0]);
      close(fds[1]);
      std::vector<char *> argv;
      argv.push_back(const_cast<char *>("xmllint"));
      for (const std::string &a : args) {
         argv.push_back(const_cast<char *>(a.c_str()));
      }
      argv.push_back(nullptr);
      execvp("xmllint", argv.data());
      // Reached only when the program cannot be started, which the caller sees as status 127.
      // _exit leaves the exit handlers and unwritten stdio buffers inherited from the test process
      // alone.
      _exit(127);
   }
   // The parent must drop its own write end, or the read loop below would never see the end of the
   // output.
   close(fds[1]);
   output.clear();
   char buf[4096];
   ssize_t n;
   // The output is drained before waiting: a child that fills the pipe would block, and waitpid
   // would then never return.
   while ((n = read(fds[0], buf, sizeof buf)) > 0) {
      output.append(buf, n);
   }
   close(fds[0]);
   int status = 0;
   waitpid(pid, &status, 0);
   return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}


/*
 * The canonical form of the file. The writer ends a processing
 * instruction with " ?>", which the canonical form keeps as part of its
 * data; blanks before "?>" are dropped on both sides of a comparison.
 */
std::string
Canonical(const std::string &path)
{
   std::string out;
   int rc = Xmllint({ "--nonet", "--c14n", path }, out);
   EXPECT_EQ(rc, 0) << "xmllint --c14n " << path;
   size_t at;
   // Each pass removes one blank, so a longer run before "?>" shrinks until none is left.
   while ((at = out.find(" ?>")) != std::string::npos) {
      out.erase(at, 1);
   }
   return out;
}


void
WriteFile(const std::string &path, const std::string &data)
{
   // The stream is a temporary, so it is flushed and closed at the end of this statement, before
   // anything opens the file again. Binary mode keeps the bytes unchanged.
   std::ofstream(path, std::ios::binary) << data;
}


/* Loads path through a file reader, as the API layer does. */
LoadResult
LoadFile(const std::string &path)
{
   IO::Reader *reader = IO::OpenFileReader(path.c_str());
   LoadResult r = vmatest::LoadWith(reader);
   reader->Close();
   delete reader;
   return r;
}


class XmlCorpus : public ::testing::Test {
protected:
   void SetUp() override
   {
      // mkdtemp writes the final name over the X's, so it needs a writable buffer and not a
      // literal.
      std::string tmplText = twtest::TempRoot() + "/xmlCorpusXXXXXX";
      char *tmpl = &tmplText[0];
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
      const char *source = getenv("TW_SOURCE_DIR");
      ASSERT_NE(source, nullptr);
      corpus = std::string(source) + "/lib/classlib/test/xmlCorpus";
   }

   void TearDown() override
   {
      for (const std::string &f : made) {
         unlink(f.c_str());
      }
      twtest::RemoveTree(dir);
   }

   std::string Temp(const std::string &name)
   {
      // Only makes up the name and notes it for TearDown; creating the file is left to the caller.
      std::string path = dir + "/" + name;
      made.push_back(path);
      return path;
   }

   std::vector<std::string> CorpusFiles()
   {
      std::vector<std::string> files;
      DIR *d = opendir(corpus.c_str());
      // The fatal form is not allowed in a function that returns a value, hence the separate test
      // and return.
      EXPECT_NE(d, nullptr) << corpus;
      if (d == nullptr) {
         return files;
      }
      while (struct dirent *e = readdir(d)) {
         std::string name = e->d_name;
         if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0) {
            files.push_back(name);
         }
      }
      closedir(d);
      // readdir gives the names in no particular order; sorting keeps runs comparable.
      std::sort(files.begin(), files.end());
      return files;
   }

   /* Loads path, writes the tree to a new file and checks both have the
    * same canonical form; returns what was written. */
   std::string RoundTrip(const std::string &path, const std::string &name)
   {
      SCOPED_TRACE(path);
      LoadResult r = LoadFile(path);
      if (r.error != nullptr) {
         ADD_FAILURE() << "load failed: " << r.error->GetMessage();
         return "";
      }
      std::string written = WriteText(r.document.get());
      std::string out = Temp(name);
      WriteFile(out, written);
      std::string expected = Canonical(path);
      // If xmllint failed on both files, two empty results would compare equal; this makes sure
      // there is something to compare.
      EXPECT_NE(expected.find('<'), std::string::npos);
      EXPECT_EQ(Canonical(out), expected) << "written:\n" << written;
      return written;
   }

   std::string dir;
   std::string corpus;
   std::vector<std::string> made;
};

} // namespace


TEST_F(XmlCorpus, HandMadeFilesRoundTrip)
{
   std::vector<std::string> files = CorpusFiles();
   // An empty or wrong directory would otherwise pass without testing a single file.
   ASSERT_GE(files.size(), 10u);
   for (const std::string &name : files) {
      std::string written = RoundTrip(corpus + "/" + name, "out-" + name);

      /* From the first write on, writing and reading change nothing. */
      LoadResult again = LoadText(written);
      ASSERT_EQ(again.error, nullptr) << name;
      LoadResult third = LoadText(WriteText(again.document.get()));
      ASSERT_EQ(third.error, nullptr) << name;
      EXPECT_EQ(Describe(third.document.get()), Describe(again.document.get())) << name;
   }
}


TEST_F(XmlCorpus, XmllintFormattedFilesRoundTrip)
{
   for (const std::string &name : CorpusFiles()) {
      std::string formatted;
      ASSERT_EQ(Xmllint({ "--nonet", "--format", corpus + "/" + name }, formatted), 0)
         << name;
      std::string path = Temp("fmt-" + name);
      WriteFile(path, formatted);
      RoundTrip(path, "fmt-out-" + name);
   }
}


TEST_F(XmlCorpus, LibraryWrittenDocumentsRoundTrip)
{
   Tree doc(NewDocument(DocumentNodeType));
   Node *decl = NewTextElement(ProcessingInstNodeType, "xml");
   StringRef version(StringRef::COPY, "1.0", 3);
   decl->SetAttribute(StringRef("version"), version);
   doc->AppendChild(decl);
   // This makes the root element the third child of the document, which the walk at the end of the
   // test relies on.
   doc->AppendChild(NewStringNode(TextNodeType, "\n"));

   Node *root = NewQualifiedElement("v", "objects", ElementNodeType);
   StringRef ns(StringRef::COPY, "urn:example:v", 13);
   root->SetAttribute(StringRef("xmlns:v"), ns);
   // Holds both sorts of quote, so no choice of delimiter avoids escaping; the value after it has
   // single quotes only.
   const char *tricky = "a<b & \"c\" 'd' >e";
   StringRef value(StringRef::COPY, tricky, (int)strlen(tricky));
   root->SetAttribute(StringRef("note"), value);
   StringRef quotes(StringRef::COPY, "only 'single'", 13);
   root->SetAttribute(StringRef("other"), quotes);
   doc->AppendChild(root);

   Node *vm = NewNamedElement("vm", false);
   vm->AppendChild(NewStringNode(TextNodeType, "name <with> & \"quotes\" 'too'"));
   vm->AppendChild(NewTextElement(TextNodeType, "element text a<b&c"));
   root->AppendChild(vm);
   root->AppendChild(NewStringNode(CommentNodeType, " a comment "));
   // "]]" without a following ">" does not end a CDATA section and has to survive as it is.
   root->AppendChild(NewStringNode(CDataNodeType, "raw <x> & ]] data"));
   Node *empty = NewNamedElement("empty", false);
   StringRef blank(StringRef::COPY, "", 0);
   // An empty value, under the prefix that the root element binds.
   empty->SetAttribute(StringRef("v:attr"), blank);
   root->AppendChild(empty);
   Node *pi = NewTextElement(ProcessingInstNodeType, "app");
   StringRef mode(StringRef::COPY, "on", 2);
   pi->SetAttribute(StringRef("mode"), mode);
   root->AppendChild(pi);
   // Hexadecimal 41 is "A", so the reference and the text below it agree.
   Node *ref = NewTextElement(CharRefNodeType, "x41");
   ref->AppendChild(NewTextElement(StaticTextNodeType, "A"));
   root->AppendChild(ref);
   root->AppendChild(NewTextElement(EntityRefNodeType, "amp"));

   // The pretty form may add white space, so each form is compared with its own first output, not
   // with the other.
   for (bool pretty : { false, true }) {
      SCOPED_TRACE(pretty ? "pretty" : "plain");
      std::unique_ptr<IO::StringWriter> writer(IO::NewStringWriter());
      WriteNode(*writer, doc.get(), pretty);
      StringRef text;
      writer->GetString(StringRef::COPY, text);
      std::string path = Temp(pretty ? "lib-pretty.xml" : "lib.xml");
      WriteFile(path, vmatest::Str(text));

      std::string written = RoundTrip(path, pretty ? "lib-pretty-out.xml" : "lib-out.xml");
      LoadResult reread = LoadText(written);
      ASSERT_EQ(reread.error, nullptr);
      Node *back = reread.document->GetFirstChild()->GetNextSibling()->GetNextSibling();
      StringRef note;
      ASSERT_TRUE(back->GetAttribute(StringRef("note"), note));
      EXPECT_EQ(vmatest::Str(note), tricky);
   }
}
