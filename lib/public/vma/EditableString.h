/* vma/EditableString.h --
 *    A text that is edited in place: the interface of the document
 *    model's text nodes (Node::AsEditableString).
 */
#ifndef VMA_EDITABLESTRING_H
#define VMA_EDITABLESTRING_H

#include "vma/Interface.h"

namespace vma {

class StringRef;

namespace NodeLib {

/*
 * Positions and counts are the caller's to keep in range: an insertion
 * lies between 0 and Length(), a deletion stays within the text. Each
 * edit is reported to the node's listeners.
 */
class EditableString : public virtual Interface {
public:
   virtual int Length() const = 0;
   /* The character at index (below Length()). */
   virtual char CharAt(int index) const = 0;
   virtual void Insert(int position, const char *chars, int count) = 0;
   virtual void Delete(int position, int count) = 0;
   /* Deletes deleteCount characters at position, then inserts count. */
   virtual void Replace(int position, const char *chars, int count,
                        int deleteCount) = 0;
   /* Replaces the whole text. */
   virtual void SetText(const char *chars, int count) = 0;
   /* Empties the text; the storage stays. */
   virtual void Clear() = 0;
   /* out owns a new NUL-terminated copy of the text. */
   virtual void GetText(StringRef &out) const = 0;
};

} // namespace NodeLib
} // namespace vma

#endif
