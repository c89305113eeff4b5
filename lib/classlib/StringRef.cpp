/* StringRef.cpp --
 *    The counted string reference and the helpers on NUL-terminated texts.
 */
#include "vma/StringRef.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

#include "vma/Convert.h"
#include "vma/Exceptions.h"

namespace vma {

// Handles text as a pointer and a length, either borrowed from elsewhere or owned in a new[]
// buffer, with search, compare, concatenation and path helpers around it. The mode decides who
// frees: Release and the destructor delete the buffer only when it is OWNED. Set copies or
// borrows, SetCopy can also adopt a buffer, and SetFrom can take one over from another reference.
// A default or released reference points at EmptyText, not at null. The plain functions for
// NUL-terminated texts share the same search and copy code.
const char EmptyText[1] = "";

namespace {

/* A new[] copy of n bytes and a NUL. */
char *
CopyBytes(const char *text, int n)
{
   char *copy = new char[n + 1];
   if (n > 0) {
      memcpy(copy, text, n);
   }
   copy[n] = '\0';
   return copy;
}

/* Bytes of a text compared as unsigned over n bytes, stopping after a
 * position where both end. A reference ends at its length. */
int
BoundedCompare(const char *a, int aLen, const char *b, int bLen, int n)
{
   for (int i = 0; i < n; i++) {
      // Past its end a text reads as 0, so a prefix sorts first: ab against abc gives 0 - 99 at
      // the third byte.
      int ca = i < aLen ? (unsigned char)a[i] : 0;
      int cb = i < bLen ? (unsigned char)b[i] : 0;
      if (ca != cb) {
         return ca - cb;
      }
      if (ca == 0) {
         return 0;
      }
   }
   return 0;
}

int
FindIn(const char *text, int length, const char *sub, int subLen)
{
   // The empty text is found at 0 even in a null text, so this test comes before the null test.
   if (subLen == 0) {
      return 0;
   }
   if (text == nullptr || subLen > length) {
      return -1;
   }
   for (int i = 0; i + subLen <= length; i++) {
      if (memcmp(text + i, sub, subLen) == 0) {
         return i;
      }
   }
   return -1;
}

int
FindLastIn(const char *text, int length, const char *sub, int subLen)
{
   // The empty text is found last at the end, not at the last character.
   if (subLen == 0) {
      return length;
   }
   if (text == nullptr || subLen > length) {
      return -1;
   }
   for (int i = length - subLen; i >= 0; i--) {
      if (memcmp(text + i, sub, subLen) == 0) {
         return i;
      }
   }
   return -1;
}

int
FindAnyIn(const char *text, int length, const char *set, int setLen)
{
   if (text == nullptr || set == nullptr) {
      return -1;
   }
   for (int i = 0; i < length; i++) {
      if (memchr(set, text[i], setLen) != nullptr) {
         return i;
      }
   }
   return -1;
}

void
ConcatInto(const char *a, int aLen, const char *b, int bLen, StringRef &out)
{
   // Built before out is touched, so out may also be one of the inputs.
   char *text = new char[aLen + bLen + 1];
   if (aLen > 0) {
      memcpy(text, a, aLen);
   }
   if (bLen > 0) {
      memcpy(text + aLen, b, bLen);
   }
   text[aLen + bLen] = '\0';
   out.SetCopy(StringRef::OWNED, text, aLen + bLen);
}

} // namespace


StringRef::StringRef()
   : mode(BORROWED), chars(EmptyText), buffer(nullptr), length(0)
{
}


StringRef::StringRef(int mode, const char *text, int length)
   : StringRef()
{
   Set(mode, text, length);
}


StringRef::StringRef(const char *text)
   : StringRef()
{
   Set(BORROWED, text, StrLen(text));
}


StringRef::StringRef(StringRef &&other)
   : mode(other.mode), chars(other.chars), buffer(other.buffer),
     length(other.length)
{
   // other must let go of the buffer, or both destructors would delete it.
   other.mode = BORROWED;
   other.chars = EmptyText;
   other.buffer = nullptr;
   other.length = 0;
}


StringRef &
StringRef::operator=(StringRef &&other)
{
   // Without this test a self-assignment would release the buffer it is about to take.
   if (this != &other) {
      Release();
      mode = other.mode;
      chars = other.chars;
      buffer = other.buffer;
      length = other.length;
      other.mode = BORROWED;
      other.chars = EmptyText;
      other.buffer = nullptr;
      other.length = 0;
   }
   return *this;
}


StringRef::~StringRef()
{
   if (mode == OWNED && buffer != nullptr) {
      delete[] buffer;
   }
}


void
StringRef::Release()
{
   if (mode == OWNED && buffer != nullptr) {
      delete[] buffer;
   }
   mode = BORROWED;
   chars = EmptyText;
   buffer = nullptr;
   length = 0;
}


// Any mode other than BORROWED makes a copy here, OWNED included; adopting a buffer is left to
// SetCopy. In the copying case a null text leaves chars null and length 0.
void
StringRef::Set(int newMode, const char *text, int newLength)
{
   /* text may point into our own buffer: copy before releasing. */
   if (newMode == BORROWED) {
      Release();
      chars = text;
      length = newLength;
      return;
   }
   char *copy = text != nullptr ? CopyBytes(text, newLength) : nullptr;
   Release();
   mode = OWNED;
   buffer = copy;
   chars = copy;
   length = copy != nullptr ? newLength : 0;
}


// In mode OWNED this adopts text without copying, so it must come from new[] and the caller must
// not delete it.
void
StringRef::SetCopy(int newMode, const char *text, int newLength)
{
   if (newMode == OWNED) {
      // Release would free the very buffer being adopted, so only the length is changed.
      if (text == buffer && mode == OWNED) {
         length = newLength;     /* re-adopting our own buffer */
         return;
      }
      Release();
      mode = OWNED;
      buffer = const_cast<char *>(text);
      chars = text;
      length = text != nullptr ? newLength : 0;
      return;
   }
   /* COPY copies; BORROWED borrows. */
   Set(newMode == COPY ? COPY : BORROWED, text, newLength);
}


// With OWNED and an owned source the buffer changes hands without a copy. other keeps chars and
// length but now only borrows them, so it is usable only as long as this reference keeps the
// buffer.
void
StringRef::SetFrom(int newMode, StringRef &other)
{
   if (&other == this) {
      return;
   }
   if (newMode == BORROWED) {
      Set(BORROWED, other.chars, other.length);
   } else if (other.length == 0) {
      Release();
   } else if (newMode == OWNED && other.IsOwned()) {
      Release();
      mode = OWNED;
      buffer = other.buffer;
      chars = other.chars;
      length = other.length;
      other.mode = BORROWED;
      other.buffer = nullptr;
   } else {
      Set(COPY, other.chars, other.length);
   }
}


// other is const and cannot give up its buffer, so OWNED makes a copy here too.
void
StringRef::SetCopyOf(int newMode, const StringRef &other)
{
   if (&other == this) {
      return;
   }
   if (newMode == BORROWED) {
      Set(BORROWED, other.chars, other.length);
   } else if (other.length == 0) {
      Release();
   } else {
      Set(COPY, other.chars, other.length);
   }
}


void
StringRef::Clear()
{
   Release();
}


// Gives the caller an array to free with DeleteChars. If the buffer was owned, the reference goes
// on viewing it without owning it; otherwise the caller gets a fresh copy, or null for null chars.
char *
StringRef::Detach()
{
   if (IsOwned()) {
      char *text = buffer;
      mode = BORROWED;
      buffer = nullptr;
      return text;
   }
   return Dup();
}


char *
StringRef::Dup() const
{
   return chars != nullptr ? CopyBytes(chars, length) : nullptr;
}


// start and end are both inclusive: 1 and 3 in hello give ell, with length 3 - 1 + 1 = 3. An empty
// result cannot be asked for, as start > end throws.
void
StringRef::Substring(StringRef &out, int newMode, const StringRef &source,
                     int start, int end)
{
   StringRef index;

   if (start < 0 || start > end) {
      IntToString(start, index);
      throw new IndexOutOfBoundsException(index);
   }
   if (end >= source.length) {
      IntToString(end, index);
      throw new IndexOutOfBoundsException(index);
   }
   /* out may be source: build the result before touching out. */
   StringRef result(newMode == BORROWED ? BORROWED : COPY,
                    source.chars + start, end - start + 1);
   if (newMode == BORROWED && &out == &source && source.IsOwned()) {
      /* Borrowing from the buffer we are about to drop: keep a copy. */
      result.Set(COPY, source.chars + start, end - start + 1);
   }
   out = std::move(result);
}


void
StringRef::CheckIndex(int index) const
{
   // index == length is allowed: it is the place just behind the last character.
   if (index < 0 || index > length) {
      throw new IndexOutOfBoundsException();
   }
}


int
StringRef::Compare(const StringRef &a, const StringRef &b)
{
   int shorter = a.length < b.length ? a.length : b.length;
   int cmp = shorter > 0 ? memcmp(a.chars, b.chars, shorter) : 0;

   if (cmp != 0 || a.length == b.length) {
      return cmp;
   }
   return a.length < b.length ? -1 : 1;
}


bool
StringRef::RegionMatches(int offset, const char *text, int n) const
{
   if (offset < 0 || n < 0 || offset + n > length) {
      return false;
   }
   if (n == 0) {
      return true;
   }
   if (text == nullptr) {
      text = EmptyText;
   }
   // A text that ends before n bytes does not match: at offset 2 of abcdef, cd matches with n 2
   // but not with n 3, where e meets the NUL.
   return BoundedCompare(chars + offset, n, text, StrLen(text) + 1, n) == 0;
}


int
StringRef::CompareN(const StringRef &a, const StringRef &b, int n)
{
   return BoundedCompare(a.chars, a.length, b.chars, b.length, n);
}


int
StringRef::CompareN(const StringRef &a, const char *b, int n)
{
   return BoundedCompare(a.chars, a.length, b, StrLen(b), n);
}


void
StringRef::Concat(const StringRef &a, const StringRef &b, StringRef &out)
{
   ConcatInto(a.chars, a.length, b.chars, b.length, out);
}


void
StringRef::Concat(const StringRef &a, const char *b, StringRef &out)
{
   ConcatInto(a.chars, a.length, b, StrLen(b), out);
}


void
StringRef::Concat(const char *a, const StringRef &b, StringRef &out)
{
   ConcatInto(a, StrLen(a), b.chars, b.length, out);
}


void
StringRef::Concat(const char *a, const char *b, StringRef &out)
{
   ConcatInto(a, StrLen(a), b, StrLen(b), out);
}


int
StringRef::IndexOf(char c, int start) const
{
   if (start < 0) {
      start = 0;
   }
   for (int i = start; i < length; i++) {
      if (chars[i] == c) {
         return i;
      }
   }
   return -1;
}


int
StringRef::Find(const StringRef &sub) const
{
   return FindIn(chars, length, sub.chars, sub.length);
}


int
StringRef::Find(const char *sub) const
{
   return FindIn(chars, length, sub, StrLen(sub));
}


int
StringRef::FindAny(const StringRef &set) const
{
   return FindAnyIn(chars, length, set.chars, set.length);
}


int
StringRef::FindAny(const char *set) const
{
   return FindAnyIn(chars, length, set, StrLen(set));
}


int
StringRef::LastIndexOf(char c) const
{
   for (int i = length - 1; i >= 0; i--) {
      if (chars[i] == c) {
         return i;
      }
   }
   return -1;
}


int
StringRef::FindLast(const StringRef &sub) const
{
   return FindLastIn(chars, length, sub.chars, sub.length);
}


int
StringRef::FindLast(const char *sub) const
{
   return FindLastIn(chars, length, sub, StrLen(sub));
}


// Splits off the first step of a path. For /item[3]/name it gives name item, index 3 and rest
// name; without brackets index is 0. The slashes around the step are skipped. A path of slashes
// alone clears name and rest and leaves index unchanged, and a bracket that is not closed throws.
void
StringRef::NextPathStep(const StringRef &path, StringRef &name, int &index,
                        StringRef &rest)
{
   const char *p = path.chars;
   int len = path.length;
   int i = 0;

   while (i < len && p[i] == '/') {
      i++;
   }
   if (i == len) {
      name.Clear();
      rest.Clear();
      return;
   }

   int nameStart = i;
   while (i < len && p[i] != '/' && p[i] != '[') {
      i++;
   }
   int nameEnd = i;
   int stepIndex = 0;

   if (i < len && p[i] == '[') {
      int open = i + 1;
      int close = open;
      while (close < len && p[close] != ']') {
         close++;
      }
      if (close == len) {
         throw new NumberRangeException();
      }
      stepIndex = ParseInt(p + open, close - open);
      i = close + 1;
   }
   while (i < len && p[i] == '/') {
      i++;
   }

   /* name and rest may be path itself: read everything first. */
   const char *nameChars = p + nameStart;
   const char *restChars = p + i;
   int restLen = len - i;
   name.Set(BORROWED, nameChars, nameEnd - nameStart);
   index = stepIndex;
   if (restLen == 0) {
      rest.Clear();
   } else {
      rest.Set(BORROWED, restChars, restLen);
   }
}


void
StringRef::LastPathStep(const StringRef &path, StringRef &name)
{
   StringRef rest(BORROWED, path.chars, path.length);
   StringRef step;
   int index = 0;

   name.Clear();
   while (rest.length > 0) {
      StringRef next;
      NextPathStep(rest, step, index, next);
      // Steps without a name are passed over, and trailing slashes do not change the result: a/b/
      // gives b.
      if (step.length > 0) {
         name.Set(BORROWED, step.chars, step.length);
      }
      rest.Set(BORROWED, next.chars, next.length);
   }
}


// The slash is written even if one side is empty, so an empty a and x give /x.
void
StringRef::JoinPath(const StringRef &a, const StringRef &b, StringRef &out)
{
   int total = a.length + 1 + b.length;
   char *text = new char[total + 1];
   if (a.length > 0) {
      memcpy(text, a.chars, a.length);
   }
   text[a.length] = '/';
   if (b.length > 0) {
      memcpy(text + a.length + 1, b.chars, b.length);
   }
   text[total] = '\0';
   out.SetCopy(OWNED, text, total);
}


/* Helpers on NUL-terminated texts. */

int
StrLen(const char *text)
{
   return text != nullptr ? (int)strlen(text) : 0;
}


bool
StrEquals(const char *a, const char *b)
{
   // Null equals only null, not an empty text; StrCompare below treats the two as the same.
   if (a == nullptr || b == nullptr) {
      return a == b;
   }
   return strcmp(a, b) == 0;
}


int
StrCompare(const char *a, const char *b)
{
   return strcmp(a != nullptr ? a : "", b != nullptr ? b : "");
}


char *
StrDup(const char *text)
{
   return text != nullptr ? CopyBytes(text, (int)strlen(text)) : nullptr;
}


char *
CopyChars(const char *text, int n)
{
   return text != nullptr ? CopyBytes(text, n) : nullptr;
}


char *
CopyRange(const char *text, int offset, int n)
{
   return CopyBytes(text + offset, n);
}


char *
StrConcat(const char *a, const char *b)
{
   int aLen = StrLen(a);
   int bLen = StrLen(b);
   char *text = new char[aLen + bLen + 1];
   if (aLen > 0) {
      memcpy(text, a, aLen);
   }
   if (bLen > 0) {
      memcpy(text + aLen, b, bLen);
   }
   text[aLen + bLen] = '\0';
   return text;
}


int
StrIndexOf(const char *text, char c)
{
   if (text == nullptr) {
      return -1;
   }
   // strchr also matches the terminating NUL, so c == 0 gives the length.
   const char *hit = strchr(text, c);
   return hit != nullptr ? (int)(hit - text) : -1;
}


int
StrFind(const char *text, const char *sub)
{
   return FindIn(text, StrLen(text), sub, StrLen(sub));
}


int
StrLastIndexOf(const char *text, char c)
{
   if (text == nullptr) {
      return -1;
   }
   const char *hit = strrchr(text, c);
   return hit != nullptr ? (int)(hit - text) : -1;
}


int
StrFindLast(const char *text, const char *sub)
{
   return FindLastIn(text, StrLen(text), sub, StrLen(sub));
}


// The contents are not set; NewZeroedChars fills them with zeros. Both are freed with DeleteChars.
char *
NewChars(int n)
{
   return new char[n];
}


char *
NewZeroedChars(int n)
{
   return new char[n]();
}


void
DeleteChars(char *chars)
{
   if (chars != nullptr) {
      delete[] chars;
   }
}


void *
Malloc(size_t size)
{
   return malloc(size);
}


void
Free(void *p)
{
   free(p);
}


// Polynomial hash with factor 31: ab gives 97 * 31 + 98 = 3105. The sum wraps in unsigned
// arithmetic, and the mask clears the top bit so that the result is never negative and can be used
// for a bucket index.
int
StrHash(const char *chars, int length)
{
   uint32_t h = 0;

   for (int i = 0; i < length; i++) {
      // The cast through signed char gives bytes from 0x80 up the same value whether plain char is
      // signed or not.
      h = h * 31 + (uint32_t)(int32_t)(signed char)chars[i];
   }
   return (int)(h & 0x7fffffff);
}

} // namespace vma
