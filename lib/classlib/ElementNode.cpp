/* ElementNode.cpp --
 *    The element node (every node kind but editable text), the document
 *    node and the functions that create them.
 */
#include "NodeInt.h"

#include "vma/Convert.h"
#include "vma/NodeType.h"
#include "vma/StringMap.h"
#include "vma/ThreadLib.h"
#include "vma/Writer.h"

namespace vma {
namespace NodeLib {

namespace {

/* Attribute values are owned char* texts stored by value in the map. */
StringLib::_StringMap *
NewAttributeMap()
{
   return StringLib::NewStringMap((int)sizeof(char *), 20, 0.75f);
}

} // namespace


ElementNode::ElementNode()
   : type(nullptr), prefix(nullptr), name(nullptr), text(nullptr),
     textLength(0), attributes(nullptr), listenerLock(nullptr),
     listeners(nullptr)
{
}


ElementNode::~ElementNode()
{
   FreeContents();
}


void
ElementNode::FreeContents()
{
   DeleteChars(prefix);
   prefix = nullptr;
   DeleteChars(name);
   name = nullptr;
   DeleteChars(text);
   text = nullptr;
   textLength = 0;
   if (attributes != nullptr) {
      StringLib::_StringMapIterator *it = attributes->NewIterator();
      StringRef key;
      char *value;
      while (it->Next(key, &value)) {
         DeleteChars(value);
      }
      delete it;
      delete attributes;
      attributes = nullptr;
   }
   delete listenerLock;
   listenerLock = nullptr;
   if (listeners != nullptr) {
      if (listeners->entries != listeners->inlineEntries) {
         delete[] listeners->entries;
      }
      delete listeners;
      listeners = nullptr;
   }
}


void
ElementNode::ToString(StringRef &out) const
{
   IdentityString(dynamic_cast<const void *>(this), "ElementNode", out);
}


void
ElementNode::Init(NodeType *newType, bool withListeners)
{
   FreeContents();
   firstChild = lastChild = nextSibling = previousSibling = parent = nullptr;
   type = newType;
   if (withListeners) {
      listenerLock = ThreadLib::NewMutex();
      listeners = new ListenerArray();
   }
}


void
ElementNode::SetName(char *newPrefix, char *newName)
{
   if (prefix != newPrefix) {
      DeleteChars(prefix);
      prefix = newPrefix;
   }
   if (name != newName) {
      DeleteChars(name);
      name = newName;
   }
}


Node *
ElementNode::Copy() const
{
   ElementNode *copy = new ElementNode();
   try {
      copy->CopyFrom(*this);
   } catch (...) {
      delete copy;
      throw;
   }
   return copy;
}


void
ElementNode::CopyFrom(const ElementNode &other)
{
   Init(other.type, other.listeners != nullptr);
   prefix = StrDup(other.prefix);
   name = StrDup(other.name);
   text = CopyChars(other.text, other.textLength);
   textLength = other.textLength;

   if (other.attributes != nullptr) {
      if (attributes == nullptr) {
         attributes = NewAttributeMap();
      }
      StringLib::_StringMapIterator *it = other.attributes->NewIterator();
      StringRef key;
      char *value;
      while (it->Next(key, &value)) {
         char *copy = StrDup(value);
         char *old = nullptr;
         if (attributes->Put(key, &copy, &old)) {
            DeleteChars(old);
         }
      }
      delete it;
   }
}


void
ElementNode::WriteText(IO::Writer &writer) const
{
   if (text != nullptr) {
      writer.Write(text, textLength);
   }
}


/* Stored texts are escaped like those of text nodes, so that a text
 * holding "<" or "&" cannot turn into markup. */
void
ElementNode::WriteContent(IO::Writer &writer, bool) const
{
   if (text != nullptr) {
      EscapeText(&writer, StringRef(StringRef::BORROWED, text, textLength));
   }
}


void
ElementNode::GetText(StringRef &out) const
{
   if (text != nullptr) {
      out.Set(StringRef::BORROWED, text, StrLen(text));
   } else {
      out.Clear();
   }
}


bool
ElementNode::SetAttribute(const StringRef &key, StringRef &value)
{
   if (attributes == nullptr) {
      attributes = NewAttributeMap();
   }
   char *stored = value.Detach();
   if (stored == nullptr) {
      stored = StrDup("");
   }
   char *old = nullptr;
   if (attributes->Put(key, &stored, &old)) {
      DeleteChars(old);
      return true;
   }
   return false;
}


bool
ElementNode::GetAttribute(const StringRef &key, StringRef &out) const
{
   char *value;
   if (attributes == nullptr || !attributes->Get(key, &value)) {
      return false;
   }
   out.Set(StringRef::BORROWED, value, StrLen(value));
   return true;
}


bool
ElementNode::GetAttributes(StringLib::_StringMapIterator *&out) const
{
   if (attributes == nullptr) {
      return false;
   }
   out = attributes->NewIterator();
   return true;
}


DocumentImpl::~DocumentImpl()
{
}


void
DocumentImpl::ToString(StringRef &out) const
{
   IdentityString(dynamic_cast<const void *>(this), "DocumentImpl", out);
}


namespace {

/* An element node of type with copies of prefix, name and text. */
ElementNode *
MakeElement(NodeType *type, bool withListeners, const char *prefix,
            const char *name)
{
   ElementNode *node = new ElementNode();
   node->Init(type, withListeners);
   node->SetName(StrDup(prefix), StrDup(name));
   return node;
}

} // namespace


Node *
NewElement(NodeType *type)
{
   return MakeElement(type, false, nullptr, nullptr);
}


Node *
NewNamedElement(const char *name, bool withListeners)
{
   return MakeElement(ElementNodeType, withListeners, nullptr, name);
}


Node *
NewQualifiedElement(const char *prefix, const char *name, NodeType *type)
{
   return MakeElement(type, false, prefix, name);
}


Node *
NewTextElement(NodeType *type, const StringRef &text)
{
   int length = text.Chars() != nullptr ? text.Length() : 0;
   ElementNode *node = new ElementNode();
   node->Init(type, false);
   node->text = CopyChars(text.Chars() != nullptr ? text.Chars() : "", length);
   node->textLength = length;
   return node;
}


Node *
NewTextElement(NodeType *type, const char *text)
{
   return NewTextElement(type, StringRef(StringRef::BORROWED, text, StrLen(text)));
}


Node *
NewDocument(NodeType *type)
{
   DocumentImpl *document = new DocumentImpl();
   document->Init(type, true);
   return document;
}

} // namespace NodeLib
} // namespace vma
