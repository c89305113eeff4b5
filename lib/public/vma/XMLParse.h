/* vma/XMLParse.h --
 *    The XML loader (a push-down parser over the tokenizer) and the
 *    evaluator interface it reports to, with the node factory that
 *    builds a document tree.
 */
#ifndef VMA_XMLPARSE_H
#define VMA_XMLPARSE_H

#include "vma/Interface.h"
#include "vma/StringRef.h"

namespace vma {

namespace IO {
class Reader;
}
namespace NodeLib {
class Node;
}
namespace StringLib {
class StringBuffer;
}

namespace XMLParseLib {

/*
 * Builds the result of a parse. "items" is the loader's stack of values
 * from start on, count entries: for the attribute forms, pairs of new[]
 * NUL-terminated texts (name, value) that the evaluator takes over; for
 * the child forms, nodes. Every node returned belongs to the loader
 * until it is handed back as an item or through DeleteNode.
 */
class Evaluator : public virtual Interface {
public:
   ~Evaluator() override {}

   /* The document with the items as its children; the caller owns it and
    * the evaluator forgets it. */
   virtual NodeLib::Node *EndDocument(void *const *items, int start, int count) = 0;
   virtual NodeLib::Node *CreateProcessingInstruction(const StringRef &target,
                                                      void *const *items,
                                                      int start, int count) = 0;
   /* subset may be null. */
   virtual NodeLib::Node *CreateDoctype(const StringRef &name,
                                        const StringRef &publicId,
                                        const StringRef &systemId,
                                        NodeLib::Node *subset) = 0;
   virtual NodeLib::Node *CreateExternalSubset(void *const *items, int start,
                                               int count) = 0;
   /* Takes prefix (null text: none) and localName over. */
   virtual NodeLib::Node *CreateElement(StringRef &prefix, StringRef &localName,
                                        void *const *items, int start,
                                        int count) = 0;
   /* Gives element the items as children; returns it. */
   virtual NodeLib::Node *EndElement(NodeLib::Node *element, void *const *items,
                                     int start, int count) = 0;
   virtual NodeLib::Node *CreateEntityRef(const StringRef &name) = 0;
   /* c is the referenced character's low eight bits; digits as written. */
   virtual NodeLib::Node *CreateCharRef(char c, const StringRef &digits) = 0;
   /* Each Start* makes a text node and the buffer its content is appended
    * to; the matching End* finishes it and returns the node. */
   virtual void StartCData(StringLib::StringBuffer *&buffer, NodeLib::Node *&node) = 0;
   virtual NodeLib::Node *EndCData(StringLib::StringBuffer *buffer, NodeLib::Node *node) = 0;
   virtual void StartComment(StringLib::StringBuffer *&buffer, NodeLib::Node *&node) = 0;
   virtual NodeLib::Node *EndComment(StringLib::StringBuffer *buffer, NodeLib::Node *node) = 0;
   virtual void StartText(StringLib::StringBuffer *&buffer, NodeLib::Node *&node) = 0;
   virtual NodeLib::Node *EndText(StringLib::StringBuffer *buffer, NodeLib::Node *node) = 0;
   /* Drops the document being built and starts a new one. */
   virtual void StartDocument() = 0;
   /* Deletes a node (and its subtree) the loader no longer needs. */
   virtual void DeleteNode(NodeLib::Node *node) = 0;
};

/*
 * Parses one XML text per Load. The reader and the evaluator are
 * borrowed: keep both alive while the loader is used, and delete the
 * loader first. Syntax errors throw (by pointer) TokenLib::InputException
 * and its subclasses (IO::IOException); input ending inside markup throws
 * IO::EOFException; unsupported constructs UnimplementedException; a
 * character reference out of range NumberRangeException.
 */
class Loader : public virtual Interface {
public:
   /* Frees anything still pending (as DiscardPending) and the tokenizer;
    * neither the reader nor the evaluator. */
   ~Loader() override {}

   virtual void SetEvaluator(Evaluator *evaluator) = 0;
   virtual Evaluator *GetEvaluator() const = 0;
   /* Restarts the input at the beginning of reader. */
   virtual void SetReader(IO::Reader *reader) = 0;
   virtual IO::Reader *GetReader() const = 0;
   virtual void ClearReader() = 0;
   /* Strict end tags and attributes (the default), or lenient ones. */
   virtual void SetStrict(bool strict) = 0;
   virtual bool IsStrict() const = 0;
   /* Whether a text that is only a line break is kept (the default). */
   virtual void SetKeepLineBreaks(bool keep) = 0;
   virtual bool KeepsLineBreaks() const = 0;
   /* Parses the whole input; returns the evaluator's document, which the
    * caller owns. */
   virtual NodeLib::Node *Load() = 0;
   /* Frees what a failed Load left on the stack. */
   virtual void DiscardPending() = 0;
};

/* A new loader over reader reporting to evaluator; strict, keeping line
 * breaks. The caller deletes it. */
Loader *NewLoader(IO::Reader *reader, Evaluator *evaluator);

/* A new evaluator that builds a document tree; one document per Load.
 * The caller deletes it; deleting it also deletes a document it has not
 * handed out. */
Evaluator *NewNodeFactory();

} // namespace XMLParseLib
} // namespace vma

#endif
