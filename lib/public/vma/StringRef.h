/* vma/StringRef.h --
 *    The counted string reference of the class library and the helpers on
 *    NUL-terminated texts that go with it.
 */
#ifndef VMA_STRINGREF_H
#define VMA_STRINGREF_H

#include <stddef.h>

namespace vma {

/*
 * A counted text that either borrows someone else's characters or owns a
 * new[] buffer of its own. A borrowed text need not end in a NUL; an owned
 * buffer always holds length characters and a NUL.
 *
 * Modes: OWNED (1) and BORROWED (2) are stored; COPY (3) is only a request
 * to the setting operations ("copy now") and is never stored.
 *
 * Not copyable (an owned buffer has exactly one owner); moving takes the
 * other reference's contents over and leaves it empty.
 */
class StringRef {
public:
   enum {
      OWNED = 1,
      BORROWED = 2,
      COPY = 3,
   };

   /* The empty reference: borrows a static empty text of length 0. */
   StringRef();
   /* Set(mode, text, length). */
   StringRef(int mode, const char *text, int length);
   /* Borrows a NUL-terminated text (null borrows nothing). */
   explicit StringRef(const char *text);
   StringRef(StringRef &&other);
   StringRef &operator=(StringRef &&other);
   StringRef(const StringRef &) = delete;
   StringRef &operator=(const StringRef &) = delete;
   /* Release. */
   ~StringRef();

   /* Frees the owned buffer, if any, and becomes the empty reference. */
   void Release();

   /*
    * Setting. Every form releases the old contents first.
    *
    * Set: BORROWED borrows text (a null text borrows nothing, length as
    *    given); any other mode copies length bytes into a new owned buffer
    *    with a NUL (copying a null text gives a null text of length 0).
    * SetCopy: COPY copies as above; OWNED adopts text, which must be a
    *    new[] buffer holding length bytes and a NUL; BORROWED borrows.
    * SetFrom: BORROWED borrows other's characters; otherwise an empty other
    *    gives the empty reference; OWNED with an other that owns its buffer
    *    takes the buffer over (other is left borrowing the same
    *    characters); anything else copies.
    * SetCopyOf: as SetFrom but never takes a buffer over.
    */
   void Set(int mode, const char *text, int length);
   void SetCopy(int mode, const char *text, int length);
   void SetFrom(int mode, StringRef &other);
   void SetCopyOf(int mode, const StringRef &other);
   void Clear();

   /* The assign forms: release, then the matching set form. */
   void Assign(int mode, const char *text, int length) { Set(mode, text, length); }
   void AssignCopy(int mode, const char *text, int length) { SetCopy(mode, text, length); }
   void AssignFrom(int mode, StringRef &other) { SetFrom(mode, other); }
   void AssignCopyOf(int mode, const StringRef &other) { SetCopyOf(mode, other); }

   /* Accessors. Chars may be null for a reference set to nothing. */
   const char *Chars() const { return chars; }
   int Length() const { return length; }
   int Mode() const { return mode; }
   bool IsOwned() const { return mode == OWNED && buffer != nullptr; }
   bool IsEmpty() const { return length == 0; }

   /*
    * A new[] NUL-terminated text the caller owns (free with DeleteChars):
    * an owning reference hands its buffer over and is left borrowing it;
    * a borrowing one returns a copy (null when its text is null).
    */
   char *Detach();
   /* A new[] NUL-terminated copy (null when the text is null). */
   char *Dup() const;

   /*
    * out becomes characters start..end (inclusive) of source; BORROWED
    * borrows them, any other mode copies. Throws IndexOutOfBoundsException*
    * with start in decimal when start < 0 or start > end, with end when
    * end >= source's length; out is unchanged then. out may be source.
    */
   static void Substring(StringRef &out, int mode, const StringRef &source,
                         int start, int end);
   /* Throws IndexOutOfBoundsException* (no message) unless 0 <= index <= length. */
   void CheckIndex(int index) const;

   /* Unsigned byte comparison; a shorter text equal to the other's prefix
    * is smaller (-1 or 1). */
   static int Compare(const StringRef &a, const StringRef &b);
   /* Whether the n bytes at offset equal text's first n bytes (stopping at
    * a NUL); false when offset < 0 or offset + n > length. */
   bool RegionMatches(int offset, const char *text, int n) const;
   /* Bounded comparison over at most n bytes; a reference ends at its
    * length as a text ends at its NUL. */
   static int CompareN(const StringRef &a, const StringRef &b, int n);
   static int CompareN(const StringRef &a, const char *b, int n);

   /* out owns a new text: a followed by b (a null text counts as empty). */
   static void Concat(const StringRef &a, const StringRef &b, StringRef &out);
   static void Concat(const StringRef &a, const char *b, StringRef &out);
   static void Concat(const char *a, const StringRef &b, StringRef &out);
   static void Concat(const char *a, const char *b, StringRef &out);

   /* Index of c at or after start; -1 when none or start >= length. */
   int IndexOf(char c, int start = 0) const;
   /* First occurrence of sub; an empty sub is found at 0; -1 when none. */
   int Find(const StringRef &sub) const;
   int Find(const char *sub) const;
   /* First character that occurs in set; -1 when none. */
   int FindAny(const StringRef &set) const;
   int FindAny(const char *set) const;
   /* Last occurrence of c; -1 when none. */
   int LastIndexOf(char c) const;
   /* Last occurrence of sub; an empty sub is found at the length. */
   int FindLast(const StringRef &sub) const;
   int FindLast(const char *sub) const;

   /*
    * Splits one step off a path such as "a/b[3]/c": name (borrowed) is the
    * step's name, index its bracketed decimal index (0 without brackets),
    * rest (borrowed) what follows. An empty path (or only slashes) gives
    * an empty name and rest and leaves index alone. A "[" without "]"
    * throws NumberRangeException*; a bad index NumberFormatException*.
    * name and rest may be path itself only while path borrows its text.
    */
   static void NextPathStep(const StringRef &path, StringRef &name, int &index,
                            StringRef &rest);
   /* The name of the path's last step (borrowed from path). */
   static void LastPathStep(const StringRef &path, StringRef &name);
   /* out owns a, "/", b. */
   static void JoinPath(const StringRef &a, const StringRef &b, StringRef &out);

private:
   int mode;
   const char *chars;
   char *buffer;
   int length;
};

/* The static empty text the empty reference borrows. */
extern const char EmptyText[1];

/*
 * Helpers on NUL-terminated texts. New[] results belong to the caller and
 * are freed with DeleteChars. A null text counts as empty where a length
 * or a comparison is asked for.
 */
int StrLen(const char *text);
bool StrEquals(const char *a, const char *b);
int StrCompare(const char *a, const char *b);
char *StrDup(const char *text);                       /* null for null */
char *CopyChars(const char *text, int n);             /* null for null */
char *CopyRange(const char *text, int offset, int n);
char *StrConcat(const char *a, const char *b);
int StrIndexOf(const char *text, char c);    /* NUL finds the end */
int StrFind(const char *text, const char *sub);
int StrLastIndexOf(const char *text, char c);
int StrFindLast(const char *text, const char *sub);
char *NewChars(int n);
char *NewZeroedChars(int n);
void DeleteChars(char *chars);               /* ignores null */
void *Malloc(size_t size);
void Free(void *p);
/* h = h * 31 + (signed char)byte over the bytes, top bit cleared. */
int StrHash(const char *chars, int length);

} // namespace vma

#endif
