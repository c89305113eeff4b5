/* vma/NodeReader.h --
 *    A reader over the character data of a document subtree: the texts
 *    of its leaves in document order, without markup.
 */
#ifndef VMA_NODEREADER_H
#define VMA_NODEREADER_H

#include "vma/ReaderImpl.h"

namespace vma {
namespace NodeLib {

class Node;

/*
 * Reads every leaf of the subtree under root (root itself when it has no
 * children) once, in document order; nodes with children contribute only
 * through their leaves. The tree is borrowed and must stay alive and
 * unchanged while it is read. Read never returns 0 for a count of at
 * least 1; it returns -1 once everything has been read.
 */
class NodeReader : public IO::ReaderImpl {
public:
   NodeReader(const char *name, Node *root);
   ~NodeReader() override;

   void ToString(StringRef &out) const override;   /* "NodeReader@..." */
   int Read(void *buffer, int count) override;
   /* Does nothing; returns 0. */
   int Close() override;

private:
   Node *root;
   Node *current;
   IO::Reader *textReader;
   StringRef text;   /* the leaf text textReader reads */
};

/* A new reader named with a copy of name over the subtree of root (a
 * null root reads -1 at once); the caller owns it. */
IO::Reader *NewNodeReader(const char *name, Node *root);

} // namespace NodeLib
} // namespace vma

#endif
