/* NodeChildren.cpp --
 *    Finding and setting children by name, keyed entries, paths of
 *    named steps and attributes by name prefix.
 */
#include "vma/NodeChildren.h"

#include <string.h>

#include <memory>

#include "vma/Exceptions.h"
#include "vma/NodeType.h"
#include "vma/StringMap.h"

namespace vma {
namespace NodeLib {

namespace {

const char *
NameOf(Node *node)
{
   NodeType *type = node->GetType();
   return type != nullptr ? type->GetNodeName(node) : nullptr;
}

} // namespace


bool
HasName(Node *node, const StringRef &name)
{
   if (node == nullptr) {
      return false;
   }
   const char *own = NameOf(node);
   if (own == nullptr) {
      return false;
   }
   int length = StrLen(own);
   if (length != name.Length()) {
      return false;
   }
   return length == 0 || memcmp(own, name.Chars(), (size_t)length) == 0;
}


Node *
FindSiblingByName(Node *start, const StringRef &name)
{
   for (Node *node = start; node != nullptr; node = node->GetNextSibling()) {
      if (HasName(node, name)) {
         return node;
      }
   }
   return nullptr;
}


Node *
FindChild(Node *parent, const StringRef &name)
{
   return FindSiblingByName(parent->GetFirstChild(), name);
}


Node *
FindNextSibling(Node *node, const StringRef &name)
{
   return FindSiblingByName(node->GetNextSibling(), name);
}


Node *
ReplaceOrAppendByName(Node *parent, Node *child)
{
   const char *name = NameOf(child);
   Node *existing = name != nullptr ? FindChild(parent, StringRef(name)) : nullptr;
   if (existing != nullptr) {
      return parent->ReplaceChild(child, existing);
   }
   parent->AppendChild(child);
   return nullptr;
}


void
GetChildText(Node *parent, const char *tag, StringRef &out)
{
   Node *field = FindChild(parent, StringRef(tag));
   if (field == nullptr) {
      throw new RuntimeException("Tag not found");
   }
   Node *first = field->GetFirstChild();
   if (first == nullptr) {
      throw new RuntimeException("Missing child");
   }
   first->GetText(out);
   if (out.IsEmpty()) {
      throw new RuntimeException("No text node value");
   }
}


void
SetChildText(Node *parent, const char *tag, const StringRef &text)
{
   if (text.IsEmpty()) {
      return;
   }
   std::unique_ptr<Node> value(NewTextElement(StaticTextNodeType, text));
   Node *field = FindChild(parent, StringRef(tag));
   if (field != nullptr) {
      Node *old = field->GetFirstChild();
      if (old != nullptr) {
         field->ReplaceChild(value.release(), old)->DeleteTree();
      } else {
         field->AppendChild(value.release());
      }
      return;
   }
   Node *created = NewNamedElement(tag, true);
   created->AppendChild(value.release());
   parent->AppendChild(created);
}


Node *
FindChildWithKey(Node *parent, const StringRef &name, const StringRef &key)
{
   static const StringRef keyTag("key");

   for (Node *entry = FindChild(parent, name); entry != nullptr;
        entry = FindNextSibling(entry, name)) {
      if (FindChild(entry, keyTag) == nullptr) {
         continue;
      }
      StringRef text;
      GetChildText(entry, "key", text);
      if (text.Length() == key.Length() && StringRef::Compare(text, key) == 0) {
         return entry;
      }
   }
   return nullptr;
}


bool
FindByPath(Node *node, const StringRef &path, bool create, Node *&found,
           Node *&parent)
{
   StringRef name;
   StringRef rest;
   int index = 0;
   StringRef::NextPathStep(path, name, index, rest);

   parent = node;
   found = FindChild(node, name);
   if (found == nullptr) {
      return create && index == 0 && rest.IsEmpty();
   }
   if (index >= 1) {
      int count = 0;
      while (count < index) {
         Node *next = found->GetNextSibling();
         if (next == nullptr || !HasName(next, name)) {
            found = nullptr;
            return create && count == index - 1 && rest.IsEmpty();
         }
         found = next;
         count++;
      }
   }
   if (!rest.IsEmpty()) {
      Node *step = found;
      return FindByPath(step, rest, create, found, parent);
   }
   return true;
}


bool
FindAttribute(Node *node, const char *name, StringRef &key, StringRef &value)
{
   StringLib::_StringMapIterator *raw = nullptr;
   if (!node->GetAttributes(raw)) {
      return false;
   }
   std::unique_ptr<StringLib::_StringMapIterator> it(raw);
   int length = StrLen(name);
   StringRef candidate;
   char *text;
   while (it->Next(candidate, &text)) {
      if (candidate.RegionMatches(0, name, length)) {
         key.SetCopyOf(StringRef::COPY, candidate);
         value.Set(StringRef::COPY, text, StrLen(text));
         return true;
      }
   }
   return false;
}

} // namespace NodeLib
} // namespace vma
