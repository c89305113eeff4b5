/* StringNode.cpp --
 *    The editable text node: a gap buffer with edits reported to
 *    listeners, and its creation.
 */
#include "NodeInt.h"

#include <string.h>

#include "vma/Convert.h"
#include "vma/Exceptions.h"
#include "vma/NodeType.h"
#include "vma/Writer.h"

namespace vma {
namespace NodeLib {

// Holds editable text in a gap buffer: the characters before the gap lie at the start of the
// buffer, the rest at its very end, and the unused room is between them. InsertChars and
// RemoveChars change the text by moving the gap, and report nothing. Insert, Delete, Replace,
// SetText and Clear compute the node's paths first, make the edit and then pass it to
// NotifyEdited, so an edit that throws is not reported. Code that reads the whole text must take
// the two parts in order, as CopyOut does.
StringNode::StringNode()
   : buffer(new char[INITIAL_CAPACITY]), capacity(INITIAL_CAPACITY),
     length(0), gap(0)
{
}


StringNode::~StringNode()
{
   delete[] buffer;
}


void
StringNode::ToString(StringRef &out) const
{
   IdentityString(dynamic_cast<const void *>(this), "StringNode", out);
}


/* The text in order into target (length bytes). */
void
StringNode::CopyOut(char *target) const
{
   memcpy(target, buffer, gap);
   // The length - gap characters behind the gap end exactly at capacity: with capacity 10, length
   // 6 and gap 4 they are at 8 and 9.
   memcpy(target + gap, buffer + capacity - (length - gap), length - gap);
}


Node *
StringNode::Copy() const
{
   StringNode *copy = new StringNode();
   try {
      copy->CopyFrom(*this);
      if (length >= 1) {
         char *chars = new char[length];
         CopyOut(chars);
         copy->InsertChars(0, chars, length);
         delete[] chars;
      }
   } catch (...) {
      delete copy;
      throw;
   }
   return copy;
}


void
StringNode::WriteText(IO::Writer &writer) const
{
   writer.Write(buffer, gap);
   writer.Write(buffer + capacity - (length - gap), length - gap);
}


void
StringNode::WriteContent(IO::Writer &writer, bool) const
{
   // Escaping works on one piece of text, so the two parts are joined first.
   StringRef content;
   GetText(content);
   EscapeText(&writer, content);
}


void
StringNode::GetText(StringRef &out) const
{
   char *chars = new char[length + 1];
   CopyOut(chars);
   chars[length] = '\0';
   out.SetCopy(StringRef::OWNED, chars, length);
}


char
StringNode::CharAt(int index) const
{
   if (index < 0 || index >= length) {
      throw new IndexOutOfBoundsException();
   }
   return index < gap ? buffer[index] : buffer[index + capacity - length];
}


// Moves only the characters between the old and the new gap position. With capacity 10, length 6
// and gap 4, a move to 2 shifts the two characters at 2 and 3 to 6 and 7. Source and target may
// overlap, hence memmove.
void
StringNode::MoveGap(int position)
{
   int gapSize = capacity - length;
   if (position < gap) {
      memmove(buffer + position + gapSize, buffer + position, gap - position);
   } else if (position > gap) {
      memmove(buffer + gap, buffer + gap + gapSize, position - gap);
   }
   gap = position;
}


// chars must not point into this node's buffer, which is shifted or replaced before chars is read.
void
StringNode::InsertChars(int position, const char *chars, int count)
{
   if (position < 0 || position > length || count < 0) {
      throw new IndexOutOfBoundsException();
   }
   if (count == 0) {
      return;
   }
   int needed = length + count;
   if (needed <= capacity) {
      MoveGap(position);
   } else {
      // Room for 10 more characters or a tenth more, whichever is larger: needed 50 gives 60,
      // needed 200 gives 220.
      int grown = needed + 10;
      if ((int)(needed * 1.1) > grown) {
         grown = (int)(needed * 1.1);
      }
      /* Allocate first: a failure leaves the text as it was. */
      char *newBuffer = new char[grown];
      int after = length - position;
      /* Characters before position may lie on both sides of the gap. */
      int head = position < gap ? position : gap;
      memcpy(newBuffer, buffer, head);
      if (position > gap) {
         memcpy(newBuffer + gap, buffer + capacity - (length - gap), position - gap);
      }
      // The characters from position up to the old gap now belong behind the new gap, ahead of the
      // old tail.
      if (position < gap) {
         memcpy(newBuffer + grown - after, buffer + position, gap - position);
         memcpy(newBuffer + grown - (length - gap), buffer + capacity - (length - gap),
                length - gap);
      } else {
         memcpy(newBuffer + grown - after, buffer + capacity - after, after);
      }
      delete[] buffer;
      buffer = newBuffer;
      capacity = grown;
      gap = position;
   }
   memcpy(buffer + position, chars, count);
   gap = position + count;
   length += count;
}


void
StringNode::RemoveChars(int position, int count)
{
   if (position < 0 || count < 0 || count > length - position) {
      throw new IndexOutOfBoundsException();
   }
   if (count == 0) {
      return;
   }
   MoveGap(position);
   // With the gap at position, shortening length is enough: the tail start, capacity - (length -
   // gap), moves up by count and the removed characters fall into the gap.
   length -= count;
}


void
StringNode::AppendChar(char c)
{
   InsertChars(length, &c, 1);
}


void
StringNode::Insert(int position, const char *chars, int count)
{
   StringRef paths[2];
   ComputePaths(this, paths);
   InsertChars(position, chars, count);
   NotifyEdited(paths, position, count, 0);
}


void
StringNode::Delete(int position, int count)
{
   StringRef paths[2];
   ComputePaths(this, paths);
   RemoveChars(position, count);
   NotifyEdited(paths, position, 0, count);
}


void
StringNode::Replace(int position, const char *chars, int count, int deleteCount)
{
   StringRef paths[2];
   ComputePaths(this, paths);
   /* Check both steps first, so a bad request changes nothing. */
   if (position < 0 || deleteCount < 0 || count < 0 ||
       deleteCount > length - position) {
      throw new IndexOutOfBoundsException();
   }
   if (deleteCount > 0) {
      RemoveChars(position, deleteCount);
   }
   InsertChars(position, chars, count);
   NotifyEdited(paths, position, count, deleteCount);
}


void
StringNode::SetText(const char *chars, int count)
{
   StringRef paths[2];
   ComputePaths(this, paths);
   // Checked before the old text is removed, so a negative count leaves it in place.
   if (count < 0) {
      throw new IndexOutOfBoundsException();
   }
   int former = length;
   if (length > 0) {
      RemoveChars(0, length);
   }
   InsertChars(0, chars, count);
   NotifyEdited(paths, 0, count, former);
}


void
StringNode::Clear()
{
   StringRef paths[2];
   ComputePaths(this, paths);
   int former = length;
   gap = 0;
   length = 0;
   NotifyEdited(paths, 0, 0, former);
}


Node *
NewStringNode(NodeType *type)
{
   StringNode *node = new StringNode();
   node->Init(type, false);
   return node;
}


Node *
NewStringNode(NodeType *type, const StringRef &text)
{
   StringNode *node = new StringNode();
   node->Init(type, false);
   if (text.Chars() != nullptr && text.Length() > 0) {
      try {
         node->InsertChars(0, text.Chars(), text.Length());
      } catch (...) {
         delete node;
         throw;
      }
   }
   return node;
}


Node *
NewStringNode(NodeType *type, const char *text)
{
   // A null text has length 0 here and gives an empty node.
   return NewStringNode(type, StringRef(StringRef::BORROWED, text, StrLen(text)));
}

} // namespace NodeLib
} // namespace vma
