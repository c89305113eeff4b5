/* NodeReader.cpp --
 *    A reader over the leaf texts of a document subtree.
 */
#include "vma/NodeReader.h"

#include <utility>

#include "vma/Convert.h"
#include "vma/IOLib.h"
#include "vma/Node.h"

namespace vma {
namespace NodeLib {

// Streams the text of a subtree, leaf by leaf in document order. Read drains a string reader over
// one leaf's text, then walks on from current, which holds the subtree to enter next and is null
// once no leaf is left.
NodeReader::NodeReader(const char *readerName, Node *root)
   : root(root), current(root), textReader(nullptr)
{
   name.Set(StringRef::COPY, readerName, StrLen(readerName));
}


NodeReader::~NodeReader()
{
   delete textReader;
}


void
NodeReader::ToString(StringRef &out) const
{
   IdentityString(dynamic_cast<const void *>(this), "NodeReader", out);
}


// Returns -1 at the end and on later calls. Leaves with empty text are passed over, so the end is
// never reported early.
int
NodeReader::Read(void *buffer, int count)
{
   if (count < 1) {
      return 0;
   }
   for (;;) {
      if (textReader != nullptr) {
         int n = textReader->Read(buffer, count);
         if (n > 0) {
            return n;
         }
      }
      if (current == nullptr) {
         return -1;
      }

      Node *leaf = current;
      while (leaf->GetFirstChild() != nullptr) {
         leaf = leaf->GetFirstChild();
      }

      /* A text node hands out a copy: it lives here while it is read. */
      StringRef leafText;
      leaf->GetText(leafText);
      if (!leafText.IsEmpty()) {
         // The old reader was made from text, so it goes before text is replaced.
         delete textReader;
         textReader = nullptr;
         text = std::move(leafText);
         textReader = IO::NewStringReader(text);
      }

      // Root is itself a leaf here; its siblings lie outside the subtree.
      if (leaf == root) {
         current = nullptr;
         continue;
      }
      Node *node = leaf;
      for (;;) {
         if (node->GetNextSibling() != nullptr) {
            current = node->GetNextSibling();
            break;
         }
         node = node->GetParent();
         if (node == nullptr || node == root) {
            current = nullptr;
            break;
         }
      }
   }
}


int
NodeReader::Close()
{
   return 0;
}


IO::Reader *
NewNodeReader(const char *name, Node *root)
{
   return new NodeReader(name, root);
}

} // namespace NodeLib
} // namespace vma
