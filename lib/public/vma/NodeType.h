/* vma/NodeType.h --
 *    The shared type objects that tell node kinds apart, the writing of
 *    a node and its subtree as XML text, and node paths.
 *
 *    The eleven types are static objects made at program start and
 *    shared by every tree and thread; nodes never own them.
 */
#ifndef VMA_NODETYPE_H
#define VMA_NODETYPE_H

#include "vma/Interface.h"
#include "vma/StringRef.h"

namespace vma {

namespace IO {
class StringWriter;
class Writer;
}

namespace NodeLib {

class Node;

/* The two writers a node path is written into. */
struct NodePathWriters {
   IO::StringWriter *first;
   IO::StringWriter *second;
};

class NodeType : public virtual Interface {
public:
   /* The registered name, such as "Element". */
   virtual const StringRef &GetName() const = 0;
   /* Whether elements of this type write an xsi:type attribute. */
   virtual bool WritesTypeAttribute() const = 0;
   /* The name a node of this type goes by (in paths and tags); null for
    * unnamed nodes. */
   virtual const char *GetNodeName(Node *node) const = 0;
   /* Writes node (and, by kind, its subtree) as XML text. Writer
    * exceptions (IO::IOException*) pass through. */
   virtual void Write(IO::Writer &writer, Node *node, bool pretty) const = 0;
   /* Writes the path of node, named ancestors first; true when node added
    * a step of its own. */
   virtual bool WritePath(NodePathWriters &writers, Node *node) const = 0;
   /* A new detached node of this type; the caller owns it. */
   virtual Node *NewNode() const = 0;
   /* A new detached text node of this type holding a copy of text. */
   virtual Node *NewStringNode(const StringRef &text) const = 0;
   /* Writes node's own step ("name" or "name[i]"); false for an unnamed
    * node. */
   virtual bool WritePathStep(NodePathWriters &writers, Node *node) const = 0;
   /* Whether node's step is left out of the second path. */
   virtual bool SkipsSecondPath(IO::Writer &second, Node *node) const = 0;
};

/* The type behind every registered type; its subclasses change only
 * Write. */
class SimpleNodeType : public virtual NodeType {
public:
   /* name is borrowed: a literal that outlives the type. */
   explicit SimpleNodeType(const char *name);
   ~SimpleNodeType() override;

   void ToString(StringRef &out) const override;   /* "SimpleNodeType@..." */
   const StringRef &GetName() const override { return name; }
   bool WritesTypeAttribute() const override;
   const char *GetNodeName(Node *node) const override;
   void Write(IO::Writer &writer, Node *node, bool pretty) const override;
   bool WritePath(NodePathWriters &writers, Node *node) const override;
   Node *NewNode() const override;
   Node *NewStringNode(const StringRef &text) const override;
   bool WritePathStep(NodePathWriters &writers, Node *node) const override;
   bool SkipsSecondPath(IO::Writer &second, Node *node) const override;

   /* The name borrows the given text. */
   void SetName(const char *newName);
   void SetName(const StringRef &newName);

private:
   StringRef name;
};

/* The registered types, by registered name. */
extern NodeType *const CDataNodeType;            /* "CDataNode" */
extern NodeType *const CharRefNodeType;          /* "CharRefNode" */
extern NodeType *const CommentNodeType;          /* "CommentNode" */
extern NodeType *const DeclarationNodeType;      /* "Declaration" */
extern NodeType *const DocumentNodeType;         /* "Document" */
extern NodeType *const ElementNodeType;          /* "Element" */
extern NodeType *const ExternalNodeType;         /* "External" */
extern NodeType *const EntityRefNodeType;        /* "EntityRefNode" */
extern NodeType *const ProcessingInstNodeType;   /* "ProcessingInstruction" */
extern NodeType *const StaticTextNodeType;       /* "StaticTextNode" */
extern NodeType *const TextNodeType;             /* "TextNode" */

/* Writes node and its subtree as XML text through its type. With pretty,
 * line breaks go inside the tags, before their closing ">". Writer
 * exceptions pass through, leaving partial output. */
void WriteNode(IO::Writer &writer, Node *node, bool pretty);
/* WriteNode of each child in order. */
void WriteChildren(IO::Writer &writer, Node *node, bool pretty);
/* Each attribute as a blank, the name, "=" and the quoted value (see
 * WriteAttributeValue), in the attribute map's order. */
void WriteAttributes(IO::Writer &writer, Node *node);
/* text between double quotes, or single quotes when it holds a double
 * quote; the text itself unchanged. */
void WriteQuoted(IO::Writer &writer, const char *text);
/* An attribute value quoted as WriteQuoted chooses, with "&", "<" and the
 * chosen quote written as entities so that any value stays well formed. */
void WriteAttributeValue(IO::Writer &writer, const char *text);
/* out owns node written as XML text on one line; on a writer exception,
 * out owns a copy of its message instead. */
void NodeToString(Node *node, StringRef &out);
/* Writes node (pretty) and a line break to the console writer. */
void DumpNode(Node *node);
/* When a logger is installed and admits info messages: one info message
 * of a line break, node written on one line and a line break. */
void LogNode(Node *node);
/*
 * out[0] and out[1] own the node's two paths: the names of its named
 * ancestors and its own, joined by "/", each with "[i]" when it stands
 * in a run of adjacent same-named siblings. An unnamed node has its
 * parent's path. Uses per-thread writers.
 */
void ComputePaths(Node *node, StringRef out[2]);

} // namespace NodeLib
} // namespace vma

#endif
