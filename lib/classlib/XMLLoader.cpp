/* XMLLoader.cpp --
 *    The XML loader: a push-down parser over the tokenizer that hands
 *    every construct to an evaluator.
 */
#include <string.h>

#include "vma/Convert.h"
#include "vma/Exceptions.h"
#include "vma/Reader.h"
#include "vma/StringBuffer.h"
#include "vma/Tokenizer.h"
#include "vma/XMLParse.h"

namespace vma {
namespace XMLParseLib {

using NodeLib::Node;
using TokenLib::Tokenizer;

class LoaderImpl : public virtual Loader {
public:
   enum {
      MARKER = 0,
      TEXT = 1,
      NODE = 2,
   };
   enum { INITIAL_CAPACITY = 200 };

   LoaderImpl();
   ~LoaderImpl() override;

   void ToString(StringRef &out) const override;
   void SetEvaluator(Evaluator *newEvaluator) override { evaluator = newEvaluator; }
   Evaluator *GetEvaluator() const override { return evaluator; }
   void SetReader(IO::Reader *reader) override { tokenizer->SetInput(reader); }
   IO::Reader *GetReader() const override { return tokenizer->GetReader(); }
   void ClearReader() override { tokenizer->ClearInput(); }
   void SetStrict(bool value) override { strict = value; }
   bool IsStrict() const override { return strict; }
   void SetKeepLineBreaks(bool keep) override { keepLineBreaks = keep; }
   bool KeepsLineBreaks() const override { return keepLineBreaks; }
   Node *Load() override;
   void DiscardPending() override;

private:
   [[noreturn]] void ThrowInput(const char *message);
   void Push(int kind, void *value);
   void PushText(StringRef &text);
   void PushNode(Node *node);
   int FindMarker(int from) const;
   void ParseItem();
   void ParseStartTag();
   void ReadAttributes();
   void ParseEndTag();
   void ParseProcessingInstruction();
   void ParseComment();
   void ParseCData();
   void ParseDoctype();
   void ParseEntityRef();
   void ParseCharRef();
   void ParseText();

   bool strict;
   bool keepLineBreaks;
   Tokenizer *tokenizer;
   Evaluator *evaluator;
   int *kinds;
   void **values;
   int capacity;
   int depth;
   void *marker;
};


namespace {

/* Hands characters on to the evaluator's buffer and remembers enough of
 * them to recognise a text that is only a line break. */
class TextProbe : public StringLib::StringBuffer {
public:
   explicit TextProbe(StringLib::StringBuffer *target) : target(target) {}

   void ToString(StringRef &out) const override
   {
      IdentityString(this, "TextProbe", out);
   }
   void AppendChar(char c) override
   {
      if (count < 2) {
         head[count] = c;
      }
      count++;
      target->AppendChar(c);
   }
   bool IsLineBreak() const
   {
      return (count == 1 && head[0] == '\n') ||
             (count == 2 && head[0] == '\r' && head[1] == '\n');
   }

private:
   StringLib::StringBuffer *target;
   int count = 0;
   char head[2] = { 0, 0 };
};


/* Appends the UTF-8 form of code; false for a value that is no
 * character. */
bool
PutUtf8(unsigned long code, char *&out)
{
   if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
   }
   if (code < 0x80) {
      *out++ = (char)code;
   } else if (code < 0x800) {
      *out++ = (char)(0xC0 | (code >> 6));
      *out++ = (char)(0x80 | (code & 0x3F));
   } else if (code < 0x10000) {
      *out++ = (char)(0xE0 | (code >> 12));
      *out++ = (char)(0x80 | ((code >> 6) & 0x3F));
      *out++ = (char)(0x80 | (code & 0x3F));
   } else {
      *out++ = (char)(0xF0 | (code >> 18));
      *out++ = (char)(0x80 | ((code >> 12) & 0x3F));
      *out++ = (char)(0x80 | ((code >> 6) & 0x3F));
      *out++ = (char)(0x80 | (code & 0x3F));
   }
   return true;
}


/* Decodes one reference "&name;" of length n (both delimiters
 * included); false when it is not one we know. */
bool
DecodeReference(const char *ref, int n, char *&out)
{
   static const struct {
      const char *name;
      char c;
   } predefined[] = {
      { "&lt;", '<' }, { "&gt;", '>' }, { "&amp;", '&' },
      { "&quot;", '"' }, { "&apos;", '\'' },
   };
   for (const auto &entity : predefined) {
      if ((int)strlen(entity.name) == n && memcmp(entity.name, ref, n) == 0) {
         *out++ = entity.c;
         return true;
      }
   }
   if (n < 4 || ref[1] != '#') {
      return false;
   }
   bool hex = ref[2] == 'x';
   int first = hex ? 3 : 2;
   unsigned long code = 0;
   if (first >= n - 1) {
      return false;
   }
   for (int i = first; i < n - 1; i++) {
      char c = ref[i];
      int digit;
      if (c >= '0' && c <= '9') {
         digit = c - '0';
      } else if (hex && c >= 'a' && c <= 'f') {
         digit = c - 'a' + 10;
      } else if (hex && c >= 'A' && c <= 'F') {
         digit = c - 'A' + 10;
      } else {
         return false;
      }
      code = code * (hex ? 16 : 10) + digit;
      if (code > 0x10FFFF) {
         return false;
      }
   }
   return PutUtf8(code, out);
}


/*
 * An attribute value with its entity and character references decoded,
 * as a new[] text. Output escapes "&", "<" and quotes in values as
 * entities, so this is what makes written values read back the same.
 * A reference we do not know stays as written.
 */
char *
DecodeAttributeValue(const StringRef &value)
{
   const char *in = value.Chars() != nullptr ? value.Chars() : "";
   int length = value.Chars() != nullptr ? value.Length() : 0;
   /* No reference decodes to more bytes than it is written with. */
   char *result = NewChars(length + 1);
   char *out = result;

   for (int i = 0; i < length;) {
      if (in[i] == '&') {
         int end = i + 1;
         while (end < length && end - i < 12 && in[end] != ';' && in[end] != '&') {
            end++;
         }
         if (end < length && in[end] == ';' &&
             DecodeReference(in + i, end - i + 1, out)) {
            i = end + 1;
            continue;
         }
      }
      *out++ = in[i++];
   }
   *out = '\0';
   return result;
}


/* Replaces value by its decoded form. */
void
DecodeInto(StringRef &value)
{
   char *decoded = DecodeAttributeValue(value);
   value.SetCopy(StringRef::OWNED, decoded, StrLen(decoded));
}


/* Deletes a half-built text node when parsing it fails. */
class PendingNode {
public:
   PendingNode(Evaluator *evaluator, Node *node) : evaluator(evaluator), node(node) {}
   ~PendingNode()
   {
      if (node != nullptr) {
         evaluator->DeleteNode(node);
      }
   }
   Node *Release()
   {
      Node *n = node;
      node = nullptr;
      return n;
   }

private:
   Evaluator *evaluator;
   Node *node;
};

} // namespace


LoaderImpl::LoaderImpl()
   : strict(true), keepLineBreaks(true), tokenizer(TokenLib::NewTokenizer()),
     evaluator(nullptr), kinds(new int[INITIAL_CAPACITY]),
     values(new void *[INITIAL_CAPACITY]), capacity(INITIAL_CAPACITY), depth(0),
     marker(this)
{
   tokenizer->SetWhitespace(" \t\n\r");
   tokenizer->SetIdentifierChars("abcdefghijklmnopqrstuvwxyz", nullptr);
   tokenizer->SetIdentifierChars("ABCDEFGHIJKLMNOPQRSTUVWXYZ", nullptr);
   tokenizer->SetIdentifierChars("_%:-", "0123456789");
   tokenizer->SetQuoteChars("'", "\"");
   tokenizer->SetNumberChars("0123456789", "0123456789abcdefABCDEF");
}


LoaderImpl::~LoaderImpl()
{
   DiscardPending();
   delete tokenizer;
   delete[] kinds;
   delete[] values;
}


void
LoaderImpl::ToString(StringRef &out) const
{
   IdentityString(dynamic_cast<const void *>(this), "LoaderImpl", out);
}


void
LoaderImpl::ThrowInput(const char *message)
{
   throw new TokenLib::InputException(tokenizer->GetSourceName(),
                                      tokenizer->GetLine(),
                                      tokenizer->GetColumn(), message);
}


void
LoaderImpl::Push(int kind, void *value)
{
   if (value == nullptr) {
      return;
   }
   if (depth == capacity) {
      int grown = (int)(depth * 1.5);
      int *newKinds = new int[grown];
      void **newValues = new void *[grown];
      memcpy(newKinds, kinds, depth * sizeof *kinds);
      memcpy(newValues, values, depth * sizeof *values);
      delete[] kinds;
      delete[] values;
      kinds = newKinds;
      values = newValues;
      capacity = grown;
   }
   kinds[depth] = kind;
   values[depth] = value;
   depth++;
}


/* Pushes a new[] copy of text (never null: an empty text stays a text). */
void
LoaderImpl::PushText(StringRef &text)
{
   char *chars = text.Chars() != nullptr ? text.Detach() : nullptr;
   if (chars == nullptr) {
      chars = StrDup("");
   }
   try {
      Push(TEXT, chars);
   } catch (...) {
      DeleteChars(chars);
      throw;
   }
}


void
LoaderImpl::PushNode(Node *node)
{
   try {
      Push(NODE, static_cast<void *>(node));
   } catch (...) {
      evaluator->DeleteNode(node);
      throw;
   }
}


/* The topmost marker at or below index from; -1 when none. */
int
LoaderImpl::FindMarker(int from) const
{
   for (int i = from; i >= 0; i--) {
      if (kinds[i] == MARKER) {
         return i;
      }
   }
   return -1;
}


void
LoaderImpl::DiscardPending()
{
   for (int i = 0; i < depth; i++) {
      if (kinds[i] == TEXT) {
         DeleteChars(static_cast<char *>(values[i]));
      } else if (kinds[i] == NODE && evaluator != nullptr) {
         evaluator->DeleteNode(static_cast<Node *>(values[i]));
      }
   }
   depth = 0;
}


Node *
LoaderImpl::Load()
{
   if (evaluator == nullptr) {
      throw new IllegalArgumentException("Load without an evaluator");
   }
   DiscardPending();
   while (tokenizer->HasMore()) {
      ParseItem();
   }
   if (FindMarker(depth - 1) >= 0) {
      ThrowInput("Premature EOF");
   }
   Node *document = evaluator->EndDocument(values, 0, depth);
   depth = 0;
   return document;
}


void
LoaderImpl::ParseItem()
{
   char c = tokenizer->Peek();

   if (c == '<') {
      c = tokenizer->AdvancePeek();
      if (c == '/') {
         tokenizer->Skip();
         ParseEndTag();
      } else if (c == '?') {
         tokenizer->Skip();
         ParseProcessingInstruction();
      } else if (c == '!') {
         c = tokenizer->AdvancePeek();
         if (c == '-') {
            if (tokenizer->AdvancePeek() != '-') {
               ThrowInput("Unrecognized comment");
            }
            tokenizer->Skip();
            ParseComment();
         } else if (c == '[') {
            if (tokenizer->AdvancePeek() == 'C') {
               tokenizer->Skip();
               tokenizer->Expect("DATA[");
               ParseCData();
            } else {
               StringRef name;
               tokenizer->SkipWhitespace();
               tokenizer->ReadIdentifier(name);
               throw new UnimplementedException(name.Chars());
            }
         } else {
            StringRef name;
            tokenizer->ReadIdentifier(name);
            if (!StrEquals(name.Chars(), "DOCTYPE")) {
               ThrowInput("Unknown element");
            }
            ParseDoctype();
         }
      } else {
         ParseStartTag();
      }
   } else if (c == '&') {
      if (tokenizer->AdvancePeek() == '#') {
         tokenizer->Skip();
         ParseCharRef();
      } else {
         ParseEntityRef();
      }
   } else {
      ParseText();
   }
}


void
LoaderImpl::ParseStartTag()
{
   StringRef name;
   tokenizer->ReadIdentifier(name);

   StringRef prefix(StringRef::BORROWED, nullptr, 0);
   StringRef local;
   int colon = name.IndexOf(':');
   if (colon >= 0) {
      prefix.Set(StringRef::COPY, name.Chars(), colon);
      local.Set(StringRef::COPY, name.Chars() + colon + 1, name.Length() - colon - 1);
   } else {
      local.Set(StringRef::COPY, name.Chars(), name.Length());
   }
   /* The message of a malformed tag names the element. */
   StringRef localName(StringRef::COPY, local.Chars(), local.Length());

   int markerAt = depth;
   Push(MARKER, marker);
   PushText(name);
   int attributesAt = depth;
   ReadAttributes();

   Node *element = evaluator->CreateElement(prefix, local, values, attributesAt,
                                            depth - attributesAt);
   depth = attributesAt;
   if (element == nullptr) {
      throw new RuntimeException("evaluator made no element");
   }
   PushNode(element);

   char c = tokenizer->ReadChar();
   if (c == '>') {
      return;
   }
   if (c == '/' && tokenizer->ReadChar() == '>') {
      Node *closed = evaluator->EndElement(element, values, 0, 0);
      DeleteChars(static_cast<char *>(values[markerAt + 1]));
      depth = markerAt;
      PushNode(closed);
      return;
   }
   throw new CloseTagException(tokenizer->GetSourceName(), tokenizer->GetLine(),
                               tokenizer->GetColumn(), localName.Chars());
}


void
LoaderImpl::ReadAttributes()
{
   for (;;) {
      StringRef name;
      StringRef value;

      tokenizer->SkipWhitespace();
      if (tokenizer->ReadWhile(Tokenizer::FLAG_IDENT_PART, name) == 0) {
         return;
      }
      if (strict) {
         char quote = 0;
         if (tokenizer->ReadChar() == '=') {
            quote = tokenizer->ReadChar();
         }
         if (quote != '"' && quote != '\'') {
            throw new AttributeException(tokenizer->GetSourceName(),
                                         tokenizer->GetLine(),
                                         tokenizer->GetColumn(), name.Chars());
         }
         tokenizer->ReadUntil(quote, value);
         DecodeInto(value);
      } else {
         char c = tokenizer->Peek();
         if (c == ' ') {
            c = tokenizer->AdvancePeek();
         }
         if (c == '=') {
            c = tokenizer->AdvancePeek();
            if (c == ' ') {
               c = tokenizer->AdvancePeek();
            }
            if (c == '"' || c == '\'') {
               tokenizer->Skip();
               tokenizer->ReadUntil(c, value);
               DecodeInto(value);
            } else {
               tokenizer->ReadWhile(Tokenizer::FLAG_IDENT_PART, value);
            }
         }
      }
      PushText(name);
      PushText(value);
   }
}


void
LoaderImpl::ParseEndTag()
{
   StringRef name;
   tokenizer->ReadIdentifier(name);

   int from = depth - 1;
   for (;;) {
      int m = FindMarker(from);
      if (m < 0) {
         throw new OpenTagException(tokenizer->GetSourceName(), tokenizer->GetLine(),
                                    tokenizer->GetColumn(), name.Chars());
      }
      char *openName = static_cast<char *>(values[m + 1]);
      Node *element = static_cast<Node *>(values[m + 2]);

      if (StrEquals(openName, name.Chars())) {
         tokenizer->SkipWhitespace();
         if (tokenizer->ReadChar() != '>') {
            throw new CloseTagException(tokenizer->GetSourceName(),
                                        tokenizer->GetLine(),
                                        tokenizer->GetColumn(), name.Chars());
         }
         Node *closed = evaluator->EndElement(element, values, m + 3, depth - (m + 3));
         DeleteChars(openName);
         depth = m;
         PushNode(closed);
         return;
      }
      if (strict) {
         throw new CloseTagException(tokenizer->GetSourceName(), tokenizer->GetLine(),
                                     tokenizer->GetColumn(), openName);
      }

      /* Lenient: the open element ends empty where it began, and what
       * followed it becomes its following siblings. */
      Node *closed = evaluator->EndElement(element, values, 0, 0);
      DeleteChars(openName);
      int moved = depth - (m + 3);
      int at = m;
      if (closed != nullptr) {
         kinds[m] = NODE;
         values[m] = static_cast<void *>(closed);
         at = m + 1;
      }
      memmove(kinds + at, kinds + m + 3, moved * sizeof *kinds);
      memmove(values + at, values + m + 3, moved * sizeof *values);
      depth = at + moved;
      from = m - 1;
   }
}


void
LoaderImpl::ParseProcessingInstruction()
{
   StringRef target;
   tokenizer->ReadIdentifier(target);

   int attributesAt = depth;
   ReadAttributes();
   tokenizer->Expect("?>");
   Node *node = evaluator->CreateProcessingInstruction(target, values, attributesAt,
                                                       depth - attributesAt);
   depth = attributesAt;
   PushNode(node);
}


void
LoaderImpl::ParseComment()
{
   StringLib::StringBuffer *buffer = nullptr;
   Node *node = nullptr;
   evaluator->StartComment(buffer, node);
   PendingNode pending(evaluator, node);
   tokenizer->ScanUntil(*buffer, "-->");
   pending.Release();
   PushNode(evaluator->EndComment(buffer, node));
}


void
LoaderImpl::ParseCData()
{
   StringLib::StringBuffer *buffer = nullptr;
   Node *node = nullptr;
   evaluator->StartCData(buffer, node);
   PendingNode pending(evaluator, node);
   tokenizer->ScanUntil(*buffer, "]]>");
   pending.Release();
   PushNode(evaluator->EndCData(buffer, node));
}


void
LoaderImpl::ParseDoctype()
{
   StringRef name;
   StringRef publicId;
   StringRef systemId;

   tokenizer->SkipWhitespace();
   tokenizer->ReadIdentifier(name);
   tokenizer->SkipWhitespace();
   char c = tokenizer->Peek();
   if (c == '>') {
      tokenizer->Skip();
   } else if (c == '[') {
      throw new UnimplementedException("DOCTYPE External Subset");
   } else {
      StringRef keyword;
      tokenizer->ReadIdentifier(keyword);
      tokenizer->SkipWhitespace();
      if (StrEquals(keyword.Chars(), "SYSTEM")) {
         tokenizer->ReadQuoted(systemId);
      } else if (StrEquals(keyword.Chars(), "PUBLIC")) {
         tokenizer->ReadQuoted(publicId);
         tokenizer->SkipWhitespace();
         tokenizer->ReadQuoted(systemId);
      } else {
         ThrowInput("Unexpected external id");
      }
      tokenizer->SkipWhitespace();
      if (tokenizer->ReadChar() != '>') {
         ThrowInput("Missing '>' for DOCTYPE");
      }
   }
   PushNode(evaluator->CreateDoctype(name, publicId, systemId, nullptr));
}


void
LoaderImpl::ParseEntityRef()
{
   StringRef name;
   tokenizer->ReadIdentifier(name);
   if (tokenizer->ReadChar() != ';') {
      ThrowInput("Missing ';' delimiter for reference");
   }
   PushNode(evaluator->CreateEntityRef(name));
}


/* The node keeps the reference as written ("65" or "x41") so that it
 * is written back the same way. */
void
LoaderImpl::ParseCharRef()
{
   StringRef digits;
   bool hex = tokenizer->Peek() == 'x';
   int value;

   if (hex) {
      tokenizer->Skip();
      tokenizer->ReadWhile(Tokenizer::FLAG_HEX, digits);
      value = ParseHex(digits);
   } else {
      tokenizer->ReadWhile(Tokenizer::FLAG_DECIMAL, digits);
      value = ParseInt(digits);
   }
   if (tokenizer->ReadChar() != ';') {
      ThrowInput("Missing ';' delimiter for reference");
   }
   StringRef written;
   if (hex) {
      StringRef::Concat("x", digits, written);
   } else {
      written.SetFrom(StringRef::BORROWED, digits);
   }
   PushNode(evaluator->CreateCharRef((char)(value & 0xff), written));
}


void
LoaderImpl::ParseText()
{
   StringLib::StringBuffer *buffer = nullptr;
   Node *node = nullptr;
   evaluator->StartText(buffer, node);
   PendingNode pending(evaluator, node);
   TextProbe probe(buffer);
   tokenizer->ReadText(probe);
   if (!keepLineBreaks && probe.IsLineBreak()) {
      return;
   }
   pending.Release();
   PushNode(evaluator->EndText(buffer, node));
}


Loader *
NewLoader(IO::Reader *reader, Evaluator *evaluator)
{
   LoaderImpl *loader = new LoaderImpl();
   loader->SetEvaluator(evaluator);
   loader->SetReader(reader);
   return loader;
}

} // namespace XMLParseLib
} // namespace vma
