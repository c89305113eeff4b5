/* NodeInt.h --
 *    The document node and the editable text node of the document
 *    model, and the per-thread slots of the node library; shared by the
 *    node sources and their tests.
 */
#ifndef VMA_NODEINT_H
#define VMA_NODEINT_H

#include "vma/EditableString.h"
#include "vma/Node.h"
#include "vma/StringBuffer.h"

namespace vma {

namespace ThreadLib {
class _ThreadLocal;
}

namespace NodeLib {

/* The document node: an element node created with listener support. */
class DocumentImpl : public ElementNode {
public:
   ~DocumentImpl() override;
   void ToString(StringRef &out) const override;   /* "DocumentImpl@..." */
};

/*
 * A text node whose text lives in a gap buffer: characters 0..gap-1 at
 * the start of the buffer, gap..length-1 at its end. Runs of edits at
 * one place move nothing. The text is escaped when written as content.
 */
class StringNode : public ElementNode,
                   public virtual EditableString,
                   public virtual StringLib::StringBuffer {
public:
   enum { INITIAL_CAPACITY = 10 };

   /* An empty text in a buffer of INITIAL_CAPACITY; Init gives it its
    * type. */
   StringNode();
   ~StringNode() override;

   void ToString(StringRef &out) const override;   /* "StringNode@..." */
   Node *Copy() const override;
   void WriteText(IO::Writer &writer) const override;
   void WriteContent(IO::Writer &writer, bool pretty) const override;
   void GetText(StringRef &out) const override;
   EditableString *AsEditableString() override { return this; }
   StringLib::StringBuffer *AsStringBuffer() override { return this; }

   int Length() const override { return length; }
   char CharAt(int index) const override;
   /* Appends without paths or event. */
   void AppendChar(char c) override;
   void Insert(int position, const char *chars, int count) override;
   void Delete(int position, int count) override;
   void Replace(int position, const char *chars, int count,
                int deleteCount) override;
   void SetText(const char *chars, int count) override;
   void Clear() override;

   /* Inserts count characters at position without event. */
   void InsertChars(int position, const char *chars, int count);
   int GetCapacity() const { return capacity; }

private:
   void CopyOut(char *target) const;
   void MoveGap(int position);
   void RemoveChars(int position, int count);

   char *buffer;
   int capacity;
   int length;
   int gap;
};

/* The slot of each thread's path writers and of each thread's notifier,
 * made with the type registry. */
ThreadLib::_ThreadLocal *PathWritersSlot();
ThreadLib::_ThreadLocal *NotifierSlot();

} // namespace NodeLib
} // namespace vma

#endif
