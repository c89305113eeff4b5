/* stringNode_test.cpp --
 *    The editable text node: gap-buffer growth and edits, the values its
 *    edits report, escaped output and copies.
 */
#include <string.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "NodeInt.h"
#include "vma/Node.h"
#include "vma/NodeType.h"
#include "vmaTestUtil.h"

using namespace vma;
using namespace vma::NodeLib;
using vmatest::Catch;
using vmatest::RecordingWriter;
using vmatest::Str;

namespace {

struct Edit {
   std::string path;
   int position, inserted, deleted;
   bool operator==(const Edit &o) const
   {
      return path == o.path && position == o.position && inserted == o.inserted &&
             deleted == o.deleted;
   }
};

std::ostream &
operator<<(std::ostream &os, const Edit &e)
{
   return os << e.path << " " << e.position << "+" << e.inserted << "-" << e.deleted;
}


/* A text node that records the edits it reports. */
class RecordingText : public StringNode {
public:
   explicit RecordingText(const char *text = "")
   {
      Init(TextNodeType, false);
      InsertChars(0, text, (int)strlen(text));
   }

   void NotifyEdited(StringRef paths[2], int position, int inserted,
                     int deleted) override
   {
      edits.push_back({ Str(paths[0]), position, inserted, deleted });
   }

   std::string Text() const
   {
      StringRef t;
      GetText(t);
      return Str(t);
   }

   std::vector<Edit> edits;
};

} // namespace


TEST(VmaStringNode, GrowsByAtLeastTenAndATenth)
{
   RecordingText t;
   EXPECT_EQ(t.GetCapacity(), 10);
   for (int i = 0; i < 10; i++) {
      t.AppendChar((char)('0' + i));
   }
   EXPECT_EQ(t.GetCapacity(), 10);
   t.AppendChar('x');
   EXPECT_EQ(t.GetCapacity(), 21);
   EXPECT_EQ(t.Text(), "0123456789x");

   std::string want = t.Text();
   StringLib::StringBuffer *sink = t.AsStringBuffer();
   for (int i = 0; i < 200; i++) {
      char c = (char)('a' + i % 26);
      sink->AppendChar(c);
      want += c;
   }
   EXPECT_GE(t.GetCapacity(), 211);
   EXPECT_EQ(t.Text(), want);
   EXPECT_TRUE(t.edits.empty());   /* appending reports nothing */

   /* One large insert: (length + count) * 1.1 wins over + 10. */
   RecordingText big;
   std::string many(200, 'h');
   big.Insert(0, many.data(), 200);
   EXPECT_EQ(big.GetCapacity(), 220);
}


TEST(VmaStringNode, EditsMatchAPlainString)
{
   /* A fixed pseudo-random run of edits at moving places, with growth,
    * against std::string. */
   RecordingText t;
   EditableString *e = t.AsEditableString();
   std::string model;
   unsigned seed = 12345;
   auto next = [&](unsigned n) {
      seed = seed * 1103515245u + 12345u;
      return n == 0 ? 0u : (seed >> 8) % n;
   };
   for (int step = 0; step < 400; step++) {
      int length = (int)model.size();
      int pos = (int)next(length + 1);
      std::string chars(next(7), (char)('A' + step % 26));
      switch (next(3)) {
      case 0:
         e->Insert(pos, chars.data(), (int)chars.size());
         model.insert(pos, chars);
         break;
      case 1: {
         int n = (int)next(length - pos + 1);
         e->Delete(pos, n);
         model.erase(pos, n);
         break;
      }
      default: {
         int n = (int)next(length - pos + 1);
         e->Replace(pos, chars.data(), (int)chars.size(), n);
         model.replace(pos, n, chars);
         break;
      }
      }
      ASSERT_EQ(t.Text(), model) << "step " << step;
      ASSERT_EQ(e->Length(), (int)model.size());
      for (int i = 0; i < (int)model.size(); i++) {
         ASSERT_EQ(e->CharAt(i), model[i]) << "step " << step << " index " << i;
      }
   }
   EXPECT_EQ(t.edits.size(), 400u);
}


TEST(VmaStringNode, EditsReportPositionAndCounts)
{
   struct Case {
      const char *start;
      std::function<void(EditableString *)> edit;
      const char *want;
      int position, inserted, deleted;
   } cases[] = {
      { "xyz", [](EditableString *e) { e->Insert(0, "ab", 2); }, "abxyz", 0, 2, 0 },
      { "abcd", [](EditableString *e) { e->Replace(1, "Q", 1, 2); }, "aQd", 1, 1, 2 },
      { "abcd", [](EditableString *e) { e->Delete(1, 2); }, "ad", 1, 0, 2 },
      { "abcd", [](EditableString *e) { e->Delete(2, 0); }, "abcd", 2, 0, 0 },
      { "", [](EditableString *e) { e->SetText("new", 3); }, "new", 0, 3, 0 },
      { "old", [](EditableString *e) { e->SetText("n", 1); }, "n", 0, 1, 3 },
      { "abc", [](EditableString *e) { e->Clear(); }, "", 0, 0, 3 },
   };
   for (const Case &c : cases) {
      RecordingText t(c.start);
      c.edit(t.AsEditableString());
      EXPECT_EQ(t.Text(), c.want) << c.start << " -> " << c.want;
      EXPECT_EQ(t.edits, (std::vector<Edit>{ { "", c.position, c.inserted, c.deleted } }))
         << c.start << " -> " << c.want;
   }

   RecordingText t("xyz");
   t.Insert(0, "ab", 2);
   EXPECT_EQ(t.CharAt(2), 'x');

   /* Clear keeps the storage. */
   RecordingText grown("0123456789abc");
   int capacity = grown.GetCapacity();
   grown.Clear();
   EXPECT_EQ(grown.Length(), 0);
   EXPECT_EQ(grown.GetCapacity(), capacity);
}


TEST(VmaStringNode, EditsCarryThePathTakenBefore)
{
   Node *a = NewNamedElement("a", false);
   RecordingText *t = new RecordingText("v");
   a->AppendChild(NewNamedElement("b", false));
   a->GetFirstChild()->AppendChild(t);
   t->Insert(1, "w", 1);
   EXPECT_EQ(t->edits, (std::vector<Edit>{ { "a/b", 1, 1, 0 } }));
   a->DeleteTree();
}


TEST(VmaStringNode, OutOfRangeEditsChangeNothing)
{
   RecordingText t("abc");
   struct Case {
      const char *what;
      std::function<void()> call;
   } cases[] = {
      { "insert before 0", [&] { t.Insert(-1, "x", 1); } },
      { "insert past the end", [&] { t.Insert(4, "x", 1); } },
      { "negative count", [&] { t.Insert(0, "x", -1); } },
      { "delete past the end", [&] { t.Delete(2, 2); } },
      { "replace past the end", [&] { t.Replace(1, "x", 1, 3); } },
      { "char at the end", [&] { t.CharAt(3); } },
      { "char before 0", [&] { t.CharAt(-1); } },
   };
   for (const Case &c : cases) {
      EXPECT_NE(Catch<IndexOutOfBoundsException>(c.call), nullptr) << c.what;
      EXPECT_EQ(t.Text(), "abc") << c.what;
   }
   EXPECT_TRUE(t.edits.empty());
}


TEST(VmaStringNode, WritesRawTextAndEscapedContent)
{
   RecordingText t("a<b\tc&");
   t.Insert(1, "", 0);   /* no change */
   t.Insert(2, "Z", 1);  /* gap now after "a<Z" */

   RecordingWriter raw;
   t.WriteText(raw);
   EXPECT_EQ(raw.data, "a<Zb\tc&");
   EXPECT_EQ(raw.writes, (std::vector<int>{ 3, 4 }));

   RecordingWriter content;
   t.WriteContent(content, false);
   EXPECT_EQ(content.data, "a&lt;Zb\tc&amp;");

   /* Both parts are written even when one is empty. */
   RecordingText empty;
   RecordingWriter none;
   empty.WriteText(none);
   EXPECT_EQ(none.writes, (std::vector<int>{ 0, 0 }));
}


TEST(VmaStringNode, CopyHasTheTextTypeAndAttributes)
{
   Node *parent = NewNamedElement("p", false);
   Node *t = NewStringNode(CommentNodeType, "hello");
   StringRef v(StringRef::BORROWED, "1", 1);
   t->SetAttribute(StringRef("k"), v);
   parent->AppendChild(t);
   t->AsEditableString()->Delete(0, 1);
   t->AsEditableString()->Insert(0, "H", 1);

   Node *copy = t->Copy();
   EXPECT_EQ(copy->GetParent(), nullptr);
   EXPECT_EQ(copy->GetNextSibling(), nullptr);
   EXPECT_EQ(copy->GetType(), CommentNodeType);
   ASSERT_NE(copy->AsEditableString(), nullptr);
   StringRef text;
   copy->GetText(text);
   EXPECT_EQ(Str(text), "Hello");
   EXPECT_TRUE(text.IsOwned());
   StringRef attr;
   ASSERT_TRUE(copy->GetAttribute(StringRef("k"), attr));
   EXPECT_EQ(Str(attr), "1");
   StringRef id;
   copy->ToString(id);
   EXPECT_EQ(Str(id).rfind("StringNode@", 0), 0u);
   copy->DeleteTree();

   Node *fromRef = NewStringNode(TextNodeType, StringRef(StringRef::BORROWED, "xyz", 2));
   fromRef->GetText(text);
   EXPECT_EQ(Str(text), "xy");
   fromRef->Release();
   Node *blank = NewStringNode(TextNodeType);
   EXPECT_EQ(blank->AsEditableString()->Length(), 0);
   blank->Release();
   parent->DeleteTree();
}
