/* NodeTypes.cpp --
 *    The registry of node types, their XML output per kind and the
 *    paths of nodes.
 */
#include <string.h>

#include <memory>

#include "NodeInt.h"
#include "vma/Convert.h"
#include "vma/IOLib.h"
#include "vma/Node.h"
#include "vma/NodeType.h"
#include "vma/StringWriter.h"
#include "vma/ThreadLib.h"

namespace vma {
namespace NodeLib {

namespace {

// Defines how kinds of nodes are written as XML and how a node's path is built. The registry holds
// one shared type object per kind, and the exported pointers refer into it. A type's Write emits
// the markup around a node, while nested nodes go through WriteChildren, which picks the Write of
// each child's own type. ComputePaths takes the calling thread's pair of writers, and WritePath
// recurses up through the parents to append the steps to both.
void
Put(IO::Writer &writer, const char *literal)
{
   writer.Write(literal, (int)strlen(literal));
}


void
PutIf(bool pretty, IO::Writer &writer, const char *literal)
{
   if (pretty) {
      Put(writer, literal);
   }
}


/* The name node goes by through its type; null when it has none. */
const char *
NodeName(Node *node)
{
   NodeType *type = node->GetType();
   return type != nullptr ? type->GetNodeName(node) : nullptr;
}


// The caller passes the length so that it is measured once for a whole run of siblings. A node
// without a name matches nothing.
bool
HasName(Node *node, const char *name, size_t length)
{
   const char *other = NodeName(node);
   return other != nullptr && strlen(other) == length &&
          memcmp(other, name, length) == 0;
}

} // namespace


// The name is borrowed, so typeName must outlive the type; the registry passes string literals.
SimpleNodeType::SimpleNodeType(const char *typeName)
   : name(StringRef::BORROWED, typeName, StrLen(typeName))
{
}


SimpleNodeType::~SimpleNodeType()
{
}


void
SimpleNodeType::ToString(StringRef &out) const
{
   IdentityString(dynamic_cast<const void *>(this), "SimpleNodeType", out);
}


bool
SimpleNodeType::WritesTypeAttribute() const
{
   return false;
}


const char *
SimpleNodeType::GetNodeName(Node *node) const
{
   return node->GetName();
}


// Plain content without markup; the text, static text and external types use this as it is.
void
SimpleNodeType::Write(IO::Writer &writer, Node *node, bool pretty) const
{
   node->WriteContent(writer, pretty);
}


// Recurses before writing its own step, so the steps come out from the topmost ancestor down. The
// result tells whether this node wrote a step, and a slash follows only a parent that did. With a
// named "a", a nameless child and a named "c" below that, the nameless level leaves "a/" and
// returns false, so "c" adds no second slash and the path is "a/c".
bool
SimpleNodeType::WritePath(NodePathWriters &writers, Node *node) const
{
   Node *parent = node->GetParent();
   if (parent != nullptr && parent->GetType() != nullptr &&
       parent->GetType()->WritePath(writers, parent)) {
      writers.first->Write("/", 1);
      // The second path can still be empty when the steps above were skipped there, and it must
      // not start with a slash.
      if (writers.second->GetLength() != 0) {
         writers.second->Write("/", 1);
      }
   }
   return WritePathStep(writers, node);
}


Node *
SimpleNodeType::NewNode() const
{
   ElementNode *node = new ElementNode();
   node->Init(const_cast<SimpleNodeType *>(this), false);
   return node;
}


Node *
SimpleNodeType::NewStringNode(const StringRef &text) const
{
   return NodeLib::NewStringNode(const_cast<SimpleNodeType *>(this), text);
}


// Appends the name and, inside a run of adjacent siblings with the same name, a zero-based index.
// Siblings item, item, note give "item[0]", "item[1]" and "note". Returns false and writes nothing
// for a nameless node.
bool
SimpleNodeType::WritePathStep(NodePathWriters &writers, Node *node) const
{
   const char *stepName = GetNodeName(node);
   if (stepName == nullptr) {
      return false;
   }
   bool skip = SkipsSecondPath(*writers.second, node);
   size_t length = strlen(stepName);

   /* The index counts the run of same-named siblings just before. */
   int count = 0;
   for (Node *sibling = node->GetPreviousSibling();
        sibling != nullptr && HasName(sibling, stepName, length);
        sibling = sibling->GetPreviousSibling()) {
      count++;
   }
   Node *next = node->GetNextSibling();
   // The following sibling is checked too, since the first of a run has a count of 0 and would
   // otherwise lack its "[0]".
   bool inRun = count > 0 || (next != nullptr && HasName(next, stepName, length));

   StringRef index;
   if (inRun) {
      IntToString(count, index);
   }
   IO::Writer *targets[2] = { writers.first, nullptr };
   if (!skip) {
      targets[1] = writers.second;
   }
   for (IO::Writer *target : targets) {
      if (target == nullptr) {
         continue;
      }
      target->Write(stepName, (int)length);
      if (inRun) {
         target->Write("[", 1);
         target->Write(index.Chars(), index.Length());
         target->Write("]", 1);
      }
   }
   return true;
}


// Hook for derived types: returning true keeps this node's step out of the second path, while the
// first still gets it.
bool
SimpleNodeType::SkipsSecondPath(IO::Writer &, Node *) const
{
   return false;
}


void
SimpleNodeType::SetName(const char *newName)
{
   name.Set(StringRef::BORROWED, newName, StrLen(newName));
}


// Only the characters are borrowed, so the string behind newName must stay alive and unchanged as
// long as this type uses the name.
void
SimpleNodeType::SetName(const StringRef &newName)
{
   name.Set(StringRef::BORROWED, newName.Chars(), newName.Length());
}


class CDataType : public SimpleNodeType {
public:
   using SimpleNodeType::SimpleNodeType;
   void Write(IO::Writer &writer, Node *node, bool) const override
   {
      Put(writer, "<![CDATA[");
      node->WriteText(writer);
      Put(writer, "]]>");
   }
};


// Content "65" comes out as "&#65;".
class CharRefType : public SimpleNodeType {
public:
   using SimpleNodeType::SimpleNodeType;
   void Write(IO::Writer &writer, Node *node, bool pretty) const override
   {
      Put(writer, "&#");
      node->WriteContent(writer, pretty);
      Put(writer, ";");
   }
};


// The line breaks of the pretty form fall inside the comment delimiters and so become part of the
// comment's text.
class CommentType : public SimpleNodeType {
public:
   using SimpleNodeType::SimpleNodeType;
   void Write(IO::Writer &writer, Node *node, bool pretty) const override
   {
      Put(writer, "<!--");
      PutIf(pretty, writer, "\n");
      node->WriteText(writer);
      PutIf(pretty, writer, "\n");
      Put(writer, "-->");
   }
};


// A name "note" with an empty public and a system identifier "note.dtd" gives <!DOCTYPE note
// SYSTEM "note.dtd">. A public identifier that is not empty selects the PUBLIC form, which carries
// both identifiers.
class DeclarationType : public SimpleNodeType {
public:
   using SimpleNodeType::SimpleNodeType;
   void Write(IO::Writer &writer, Node *node, bool pretty) const override
   {
      /* Children: the name, the public and the system identifier; a
       * missing one counts as empty. */
      Node *nameNode = node->GetFirstChild();
      Node *publicNode = nameNode != nullptr ? nameNode->GetNextSibling() : nullptr;
      Node *systemNode = publicNode != nullptr ? publicNode->GetNextSibling() : nullptr;
      StringRef publicId;
      StringRef systemId;

      Put(writer, "<!DOCTYPE ");
      if (nameNode != nullptr) {
         nameNode->WriteContent(writer, pretty);
      }
      if (publicNode != nullptr) {
         publicNode->GetText(publicId);
      }
      if (systemNode != nullptr) {
         systemNode->GetText(systemId);
      }
      // The string has null characters if it was never set, as when the system node is missing;
      // the output then has an empty quoted identifier.
      const char *systemText = systemId.Chars() != nullptr ? systemId.Chars() : "";
      if (!publicId.IsEmpty()) {
         Put(writer, " PUBLIC");
         PutIf(pretty, writer, "\n");
         Put(writer, "    ");
         WriteQuoted(writer, publicId.Chars());
         PutIf(pretty, writer, "\n");
         Put(writer, "    ");
         WriteQuoted(writer, systemText);
      } else {
         Put(writer, " SYSTEM ");
         WriteQuoted(writer, systemText);
      }
      PutIf(pretty, writer, "\n");
      Put(writer, ">");
   }
};


class DocumentType : public SimpleNodeType {
public:
   using SimpleNodeType::SimpleNodeType;
   void Write(IO::Writer &writer, Node *node, bool pretty) const override
   {
      WriteChildren(writer, node, pretty);
   }
};


class ElementType : public SimpleNodeType {
public:
   using SimpleNodeType::SimpleNodeType;
   void Write(IO::Writer &writer, Node *node, bool pretty) const override
   {
      const char *prefix = node->GetPrefix();
      const char *tag = GetNodeName(node);

      // An element without a name is transparent: its children are written, but no tags and no
      // attributes.
      if (tag == nullptr) {
         WriteChildren(writer, node, pretty);
         return;
      }
      Put(writer, "<");
      if (prefix != nullptr) {
         Put(writer, prefix);
         Put(writer, ":");
      }
      Put(writer, tag);
      // Off unless a derived type overrides WritesTypeAttribute; the value is the name of the
      // type, not of the node.
      if (WritesTypeAttribute()) {
         Put(writer, " xsi:type=\"");
         writer.Write(GetName().Chars(), GetName().Length());
         Put(writer, "\"");
      }
      WriteAttributes(writer, node);
      if (node->GetFirstChild() != nullptr) {
         // The break goes inside the tag, before ">", where XML allows white space. Put after it,
         // the break would become text content of the element. The end tag does the same.
         PutIf(pretty, writer, "\n");
         Put(writer, ">");
         WriteChildren(writer, node, pretty);
         Put(writer, "</");
         if (prefix != nullptr) {
            Put(writer, prefix);
            Put(writer, ":");
         }
         Put(writer, tag);
         PutIf(pretty, writer, "\n");
         Put(writer, ">");
      } else {
         Put(writer, "/>");
      }
   }
};


class EntityRefType : public SimpleNodeType {
public:
   using SimpleNodeType::SimpleNodeType;
   void Write(IO::Writer &writer, Node *node, bool pretty) const override
   {
      Put(writer, "&");
      node->WriteContent(writer, pretty);
      Put(writer, ";");
   }
};


// Content "xml" with an attribute version of 1.0 gives <?xml version="1.0" ?>.
class ProcessingInstType : public SimpleNodeType {
public:
   using SimpleNodeType::SimpleNodeType;
   void Write(IO::Writer &writer, Node *node, bool pretty) const override
   {
      Put(writer, "<?");
      node->WriteContent(writer, pretty);
      WriteAttributes(writer, node);
      Put(writer, " ?>");
   }
};


namespace {

/*
 * Made once before main, in this order, and destroyed at exit in the
 * reverse order.
 */
struct Registry {
   // Declared first and so destroyed last, after all the type objects.
   std::unique_ptr<ThreadLib::_ThreadLocal> pathWritersSlot{ThreadLib::NewThreadLocal()};
   CDataType cdata{"CDataNode"};
   CharRefType charRef{"CharRefNode"};
   CommentType comment{"CommentNode"};
   DeclarationType declaration{"Declaration"};
   DocumentType document{"Document"};
   ElementType element{"Element"};
   SimpleNodeType external{"External"};
   EntityRefType entityRef{"EntityRefNode"};
   ProcessingInstType processingInst{"ProcessingInstruction"};
   SimpleNodeType staticText{"StaticTextNode"};
   SimpleNodeType text{"TextNode"};
   std::unique_ptr<ThreadLib::_ThreadLocal> notifierSlot{ThreadLib::NewThreadLocal()};
};

Registry registry;


/* Frees a thread's path writers when the thread ends. */
struct PathWritersReaper {
   // Stays null on a thread that has never called ComputePaths.
   NodePathWriters *writers = nullptr;

   ~PathWritersReaper()
   {
      if (writers != nullptr) {
         // Clears the slot before freeing, so that it never holds a dangling pointer. The registry
         // is still alive here even on the main thread, whose thread-local objects are destroyed
         // before the static ones.
         registry.pathWritersSlot->Set(nullptr);
         delete writers->first;
         delete writers->second;
         delete writers;
      }
   }
};

thread_local PathWritersReaper pathWritersReaper;

} // namespace


// These point at members of the registry, so they must not be deleted.
NodeType *const CDataNodeType = &registry.cdata;
NodeType *const CharRefNodeType = &registry.charRef;
NodeType *const CommentNodeType = &registry.comment;
NodeType *const DeclarationNodeType = &registry.declaration;
NodeType *const DocumentNodeType = &registry.document;
NodeType *const ElementNodeType = &registry.element;
NodeType *const ExternalNodeType = &registry.external;
NodeType *const EntityRefNodeType = &registry.entityRef;
NodeType *const ProcessingInstNodeType = &registry.processingInst;
NodeType *const StaticTextNodeType = &registry.staticText;
NodeType *const TextNodeType = &registry.text;


ThreadLib::_ThreadLocal *
PathWritersSlot()
{
   return registry.pathWritersSlot.get();
}


ThreadLib::_ThreadLocal *
NotifierSlot()
{
   return registry.notifierSlot.get();
}


// Fills out[0] with the first path and out[1] with the second. A nameless node gets the path of
// its parent; if there is no parent with a type either, nothing is written to the writers.
void
ComputePaths(Node *node, StringRef out[2])
{
   ThreadLib::_ThreadLocal *slot = PathWritersSlot();
   NodePathWriters *writers = static_cast<NodePathWriters *>(slot->Get());
   if (writers == nullptr) {
      // Held by unique_ptr so that the first writer is freed if making the second one throws.
      std::unique_ptr<IO::StringWriter> first(IO::NewStringWriter(30));
      std::unique_ptr<IO::StringWriter> second(IO::NewStringWriter(30));
      writers = new NodePathWriters{first.release(), second.release()};
      slot->Set(writers);
      // The slot serves the lookup on later calls; the reaper is what frees the writers when the
      // thread ends.
      pathWritersReaper.writers = writers;
   }
   // The writers are reused by every call on this thread, so the previous path must be dropped
   // first.
   writers->first->Reset();
   writers->second->Reset();

   if (NodeName(node) != nullptr) {
      node->GetType()->WritePath(*writers, node);
   } else if (node->GetParent() != nullptr &&
              node->GetParent()->GetType() != nullptr) {
      node->GetParent()->GetType()->WritePath(*writers, node->GetParent());
   }
   writers->first->GetString(StringRef::OWNED, out[0]);
   writers->second->GetString(StringRef::OWNED, out[1]);
}

} // namespace NodeLib
} // namespace vma
