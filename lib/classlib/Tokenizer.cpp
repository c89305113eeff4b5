/* Tokenizer.cpp --
 *    Buffered character input with line and column, the character-level
 *    reads of the XML loader and the table-driven token scanner.
 */
#include "vma/Tokenizer.h"

#include <limits.h>
#include <string.h>

#include "vma/Exceptions.h"
#include "vma/Reader.h"
#include "vma/StringBuffer.h"
#include "vma/StringMap.h"

namespace vma {
namespace TokenLib {

namespace {

const int INITIAL_SCRATCH = 20;
const int INITIAL_SYMBOLS = 10;
const int MIN_TOKEN_TEXT = 50;

/* size × 1.5, truncated, at least needed; kept within int. */
int
GrownSize(int size, int needed)
{
   long long grown = (long long)size * 3 / 2;
   if (grown < needed) {
      grown = needed;
   }
   return grown > INT_MAX ? INT_MAX : (int)grown;
}

} // namespace


Token::~Token()
{
   delete[] text;
}


Tokenizer::Tokenizer()
   : reader(nullptr), open(false), buffer(nullptr), bufferSize(0),
     position(0), count(0), line(1), column(1), tokenText(nullptr),
     tokenTextSize(0), symbolTexts(new const char *[INITIAL_SYMBOLS]),
     symbolTypes(new int[INITIAL_SYMBOLS]),
     symbolLengths(new int[INITIAL_SYMBOLS]), symbolCapacity(INITIAL_SYMBOLS),
     symbolCount(0), nextSymbolIndex(1),
     keywords(StringLib::NewStringMap((int)sizeof(int), 20, 0.75f)),
     symbolTable(nullptr), symbolTableSize(0)
{
   static const int kinds[7] = { KIND_EOF, KIND_EOF, KIND_IDENTIFIER,
                                 KIND_INTEGER, KIND_POINT_NUMBER,
                                 KIND_STRING1, KIND_STRING2 };
   memset(classes, 0, sizeof classes);
   memset(symbolIndex, 0, sizeof symbolIndex);
   memcpy(kindOfClass, kinds, sizeof kindOfClass);
   for (int &type : typeOfKind) {
      type = -1;
   }
}


Tokenizer::~Tokenizer()
{
   delete[] buffer;
   delete[] tokenText;
   delete[] symbolTexts;
   delete[] symbolTypes;
   delete[] symbolLengths;
   delete[] symbolTable;
   delete keywords;
}


Tokenizer *
NewTokenizer()
{
   return new Tokenizer();
}


void
Tokenizer::ResetInput()
{
   delete[] buffer;
   buffer = nullptr;
   delete[] tokenText;
   tokenText = nullptr;
   open = true;
   buffer = new char[BUFFER_SIZE];
   bufferSize = BUFFER_SIZE;
   position = 0;
   count = 0;
   line = 1;
   column = 1;
   tokenText = new char[INITIAL_SCRATCH];
   tokenTextSize = INITIAL_SCRATCH;
}


void
Tokenizer::SetInput(IO::Reader *newReader)
{
   const char *name = newReader != nullptr ? newReader->GetName() : nullptr;
   sourceName.Set(StringRef::COPY, name != nullptr ? name : "", StrLen(name));
   reader = newReader;
   ResetInput();
}


void
Tokenizer::ClearInput()
{
   sourceName.Release();
   reader = nullptr;
   ResetInput();
}


const char *
Tokenizer::GetSourceName() const
{
   return sourceName.Chars() != nullptr ? sourceName.Chars() : EmptyText;
}


/* Configuration. */

void
Tokenizer::SetClass(const char *bytes, int cls)
{
   if (bytes == nullptr) {
      return;
   }
   for (const unsigned char *p = (const unsigned char *)bytes; *p != 0; p++) {
      classes[*p] = (classes[*p] & 0xf0) | (cls & 0x0f);
   }
}


void
Tokenizer::AddFlags(const char *bytes, int flags)
{
   if (bytes == nullptr) {
      return;
   }
   for (const unsigned char *p = (const unsigned char *)bytes; *p != 0; p++) {
      classes[*p] |= flags & 0xf0;
   }
}


void
Tokenizer::SetWhitespace(const char *bytes)
{
   SetClass(bytes, CLASS_BLANK);
}


void
Tokenizer::SetIdentifierChars(const char *startBytes, const char *partBytes)
{
   SetClass(startBytes, CLASS_IDENT_START);
   AddFlags(startBytes, FLAG_IDENT_PART);
   AddFlags(partBytes, FLAG_IDENT_PART);
}


void
Tokenizer::SetNumberChars(const char *digits, const char *hexDigits)
{
   SetClass(".", CLASS_POINT);
   SetClass(digits, CLASS_DIGIT);
   AddFlags(digits, FLAG_DECIMAL);
   AddFlags(hexDigits, FLAG_HEX);
}


void
Tokenizer::SetQuoteChars(const char *first, const char *second)
{
   SetClass(first, CLASS_QUOTE1);
   SetClass(second, CLASS_QUOTE2);
}


void
Tokenizer::AddKeyword(const char *text, int type)
{
   if (text == nullptr) {
      return;
   }
   keywords->Put(StringRef(text), &type, nullptr);
}


void
Tokenizer::GrowSymbols()
{
   int capacity = (int)(symbolCount * 1.5) + 5;
   const char **texts = new const char *[capacity];
   int *types = new int[capacity];
   int *lengths = new int[capacity];
   memcpy(texts, symbolTexts, symbolCount * sizeof *texts);
   memcpy(types, symbolTypes, symbolCount * sizeof *types);
   memcpy(lengths, symbolLengths, symbolCount * sizeof *lengths);
   delete[] symbolTexts;
   delete[] symbolTypes;
   delete[] symbolLengths;
   symbolTexts = texts;
   symbolTypes = types;
   symbolLengths = lengths;
   symbolCapacity = capacity;
}


int
Tokenizer::AddSymbol(const char *text, int type)
{
   if (text == nullptr) {
      return symbolCount;
   }
   for (const unsigned char *p = (const unsigned char *)text; *p != 0; p++) {
      if (symbolIndex[*p] == 0) {
         symbolIndex[*p] = nextSymbolIndex++;
      }
   }
   if (symbolCount == symbolCapacity) {
      GrowSymbols();
   }
   symbolTexts[symbolCount] = text;
   symbolTypes[symbolCount] = type;
   symbolLengths[symbolCount] = StrLen(text);
   return ++symbolCount;
}


void
Tokenizer::SetTokenType(int kind, int type)
{
   if (kind >= 0 && kind < (int)(sizeof typeOfKind / sizeof typeOfKind[0])) {
      typeOfKind[kind] = type;
   }
}


/* Appends a zeroed row to the symbol table; returns its index. */
int
Tokenizer::NewSymbolRow(int &rows)
{
   int width = nextSymbolIndex;
   int needed = (rows + 1) * width;
   if (needed > symbolTableSize) {
      int size = (int)(needed * 1.5) + 5;
      int *table = new int[size];
      memset(table, 0, size * sizeof *table);
      if (symbolTable != nullptr) {
         memcpy(table, symbolTable, rows * width * sizeof *table);
      }
      delete[] symbolTable;
      symbolTable = table;
      symbolTableSize = size;
   }
   return rows++;
}


/*
 * Rows are nextSymbolIndex cells wide. Cell 0 of a row holds the
 * acceptance code (-(i + 1) for symbol i) of the prefix leading to it;
 * another cell holds 0 (no transition), a row index (> 0) or the
 * acceptance code of a symbol that ends there.
 */
void
Tokenizer::BuildSymbols()
{
   int width = nextSymbolIndex;
   int rows = 0;

   delete[] symbolTable;
   symbolTable = nullptr;
   symbolTableSize = 0;
   NewSymbolRow(rows);

   /* parentOf[r] is the row whose transition leads to row r. */
   int parentCapacity = 16;
   int *parentOf = new int[parentCapacity];
   parentOf[0] = 0;

   for (int i = 0; i < symbolCount; i++) {
      const unsigned char *text = (const unsigned char *)symbolTexts[i];
      int length = symbolLengths[i];
      int code = -(i + 1);
      int row = 0;
      if (length == 0) {
         continue;
      }
      for (int j = 0; j < length - 1; j++) {
         int cell = row * width + symbolIndex[text[j]];
         if (symbolTable[cell] > 0) {
            row = symbolTable[cell];
            continue;
         }
         int held = symbolTable[cell];
         int next = NewSymbolRow(rows);
         if (next >= parentCapacity) {
            int capacity = parentCapacity * 2;
            int *grown = new int[capacity];
            memcpy(grown, parentOf, parentCapacity * sizeof *grown);
            delete[] parentOf;
            parentOf = grown;
            parentCapacity = capacity;
         }
         parentOf[next] = row;
         symbolTable[next * width] = held;
         symbolTable[row * width + symbolIndex[text[j]]] = next;
         row = next;
      }
      int cell = row * width + symbolIndex[text[length - 1]];
      if (symbolTable[cell] > 0) {
         symbolTable[symbolTable[cell] * width] = code;
      } else {
         symbolTable[cell] = code;
      }
   }

   /* Rows are made after the rows leading to them, so one pass in order
    * carries the longest shorter symbol down every chain. */
   for (int r = 1; r < rows; r++) {
      if (symbolTable[r * width] == 0) {
         symbolTable[r * width] = symbolTable[parentOf[r] * width];
      }
   }
   delete[] parentOf;
}


void
Tokenizer::InitToken(Token &token)
{
   delete[] token.text;
   token.type = 0;
   token.text = nullptr;
   token.textSize = 0;
   token.length = 0;
}


/* Input. */

void
Tokenizer::ThrowEOF()
{
   throw new IO::EOFException((const char *)nullptr);
}


void
Tokenizer::ThrowInput(const char *message)
{
   throw new InputException(GetSourceName(), line, column, message);
}


void
Tokenizer::Count(char c)
{
   if (c == '\n') {
      line++;
      column = 1;
   } else {
      column++;
   }
}


/* Makes a byte available; false at the end or without input. */
bool
Tokenizer::Refill()
{
   if (position < count) {
      return true;
   }
   if (!open || reader == nullptr || buffer == nullptr) {
      return false;
   }
   for (;;) {
      int n = reader->Read(buffer, bufferSize);
      if (n == 0) {
         continue;
      }
      if (n < 0) {
         open = false;
         position = 0;
         count = 0;
         return false;
      }
      /* A reader cannot store more than it was offered. */
      count = n > bufferSize ? bufferSize : n;
      position = 0;
      return true;
   }
}


bool
Tokenizer::HasMore()
{
   return Refill();
}


char
Tokenizer::Peek()
{
   if (!Refill()) {
      ThrowEOF();
   }
   return buffer[position];
}


char
Tokenizer::ReadChar()
{
   if (!Refill()) {
      ThrowEOF();
   }
   return buffer[position++];
}


char
Tokenizer::AdvancePeek()
{
   Skip();
   return Peek();
}


void
Tokenizer::Skip()
{
   if (!Refill()) {
      ThrowEOF();
   }
   position++;
}


void
Tokenizer::SkipWhitespace()
{
   for (;;) {
      char c = Peek();
      if (ClassOf((unsigned char)c) != CLASS_BLANK) {
         return;
      }
      position++;
      Count(c);
   }
}


void
Tokenizer::GrowScratch(int needed)
{
   if (needed <= tokenTextSize) {
      return;
   }
   int size = GrownSize(tokenTextSize, needed);
   char *grown = new char[size];
   if (tokenText != nullptr) {
      memcpy(grown, tokenText, tokenTextSize);
   }
   delete[] tokenText;
   tokenText = grown;
   tokenTextSize = size;
}


int
Tokenizer::ReadWhile(int flags)
{
   int length = 0;
   while (Refill()) {
      char c = buffer[position];
      if ((FlagsOf((unsigned char)c) & flags) == 0) {
         break;
      }
      GrowScratch(length + 1);
      tokenText[length++] = c;
      position++;
   }
   column += length;
   return length;
}


int
Tokenizer::ReadWhile(int flags, StringRef &out)
{
   int length = ReadWhile(flags);
   if (length == 0) {
      out.Release();
   } else {
      out.Set(StringRef::COPY, tokenText, length);
   }
   return length;
}


void
Tokenizer::ReadIdentifier(StringRef &out)
{
   int length = ReadWhile(FLAG_IDENT_PART);
   if (length == 0) {
      ThrowInput("Missing identifier");
   }
   out.Set(StringRef::COPY, tokenText, length);
}


void
Tokenizer::ReadUntil(char stop, StringRef &out)
{
   int length = 0;
   for (;;) {
      char c = ReadChar();
      Count(c);
      if (c == stop) {
         break;
      }
      GrowScratch(length + 1);
      tokenText[length++] = c;
   }
   out.Set(StringRef::COPY, tokenText, length);
}


void
Tokenizer::ReadQuoted(StringRef &out)
{
   char quote = ReadChar();
   if (quote != '"' && quote != '\'') {
      ThrowInput("Expected quote for string literal");
   }
   ReadUntil(quote, out);
}


void
Tokenizer::Expect(const char *text)
{
   if (text == nullptr) {
      return;
   }
   for (const char *p = text; *p != '\0'; p++) {
      char c = ReadChar();
      if (c != *p) {
         throw new BadCharException(GetSourceName(), line, column, c);
      }
      Count(c);
   }
}


void
Tokenizer::ReadText(StringLib::StringBuffer &target)
{
   while (Refill()) {
      char c = buffer[position];
      if (c == '<' || c == '&') {
         return;
      }
      position++;
      Count(c);
      target.AppendChar(c);
   }
}


/*
 * Keeps matched = the longest suffix of what was read that is a prefix
 * of the delimiter. On a mismatch the bytes that can no longer begin a
 * match are released in input order, so the buffer receives exactly the
 * input before the delimiter.
 */
void
Tokenizer::ScanUntil(StringLib::StringBuffer &target, const char *delimiter)
{
   int length = StrLen(delimiter);
   int matched = 0;

   if (length == 0) {
      return;
   }
   for (;;) {
      char c = ReadChar();
      Count(c);
      if (c == delimiter[matched]) {
         if (++matched == length) {
            return;
         }
         continue;
      }
      /* Candidate text: delimiter[0..matched-1] followed by c. Drop its
       * first bytes until the rest is a prefix of the delimiter. */
      int total = matched + 1;
      int drop = 1;
      for (; drop <= total; drop++) {
         int keep = total - drop;
         if (keep == 0) {
            break;
         }
         if (memcmp(delimiter + drop, delimiter, keep - 1) == 0 &&
             delimiter[keep - 1] == c) {
            break;
         }
      }
      for (int i = 0; i < drop; i++) {
         target.AppendChar(i < matched ? delimiter[i] : c);
      }
      matched = total - drop;
   }
}


void
Tokenizer::PushBack()
{
   throw new RuntimeException("pushBack not implemented");
}


/* Token scanner. */

void
Tokenizer::AppendToken(Token &token, char c)
{
   if (token.length + 2 > token.textSize) {
      int size = GrownSize(token.textSize, token.length + 2);
      char *grown = new char[size];
      if (token.text != nullptr) {
         memcpy(grown, token.text, token.length);
      }
      delete[] token.text;
      token.text = grown;
      token.textSize = size;
   }
   token.text[token.length++] = c;
   token.text[token.length] = '\0';
}


void
Tokenizer::NextToken(Token &token)
{
   if (token.textSize < MIN_TOKEN_TEXT) {
      delete[] token.text;
      token.text = new char[MIN_TOKEN_TEXT];
      token.textSize = MIN_TOKEN_TEXT;
   }
   token.length = 0;
   token.text[0] = '\0';
   token.source = GetSourceName();

   while (Refill() && ClassOf((unsigned char)buffer[position]) == CLASS_BLANK) {
      Count(buffer[position++]);
   }
   token.line = line;
   token.column = column;
   if (!Refill()) {
      token.type = typeOfKind[KIND_EOF];
      return;
   }

   char first = buffer[position++];
   int cls = ClassOf((unsigned char)first);
   int kind = cls < 7 ? kindOfClass[cls] : KIND_EOF;
   Count(first);
   AppendToken(token, first);
   token.type = typeOfKind[kind];

   switch (cls) {
   case CLASS_IDENT_START: {
      while (Refill() &&
             (FlagsOf((unsigned char)buffer[position]) & FLAG_IDENT_PART) != 0) {
         char c = buffer[position++];
         Count(c);
         AppendToken(token, c);
      }
      int keywordType;
      if (keywords->Get(StringRef(StringRef::BORROWED, token.text, token.length),
                        &keywordType)) {
         token.type = keywordType;
      }
      break;
   }
   case CLASS_DIGIT:
   case CLASS_POINT:
      ScanNumber(token, kind);
      break;
   case CLASS_QUOTE1:
   case CLASS_QUOTE2:
      ScanString(token, first);
      break;
   default:
      ScanSymbol(token, first);
      break;
   }
}


/* The first byte (a digit or ".") is in the token already. */
void
Tokenizer::ScanNumber(Token &token, int kind)
{
   bool hex = false;
   bool exponent = false;
   int mask = FLAG_DECIMAL;

   if (kind == KIND_POINT_NUMBER) {
      if (!Refill() ||
          (FlagsOf((unsigned char)buffer[position]) & FLAG_DECIMAL) == 0) {
         /* A lone "." is no number: it can only be a symbol. */
         token.length = 0;
         token.text[0] = '\0';
         AppendToken(token, '.');
         ScanSymbol(token, '.');
         return;
      }
      kind = KIND_REAL;
   }

   while (Refill()) {
      char c = buffer[position];
      bool take = true;
      bool last = false;

      if ((FlagsOf((unsigned char)c) & mask) != 0) {
         /* a digit of the current base */
      } else if (kind == KIND_INTEGER && !hex && c == 'x' &&
                 token.length == 1 && token.text[0] == '0') {
         hex = true;
         mask = FLAG_HEX;
         position++;
         Count(c);
         token.length = 0;
         token.text[0] = '\0';
         continue;
      } else if (kind == KIND_INTEGER && c == '.') {
         if (hex) {
            break;
         }
         kind = KIND_REAL;
      } else if (kind == KIND_INTEGER && !hex && (c == 'e' || c == 'E')) {
         kind = KIND_REAL;
         exponent = true;
      } else if (kind == KIND_INTEGER && (c == 'l' || c == 'L')) {
         kind = KIND_LONG;
         last = true;
      } else if (kind == KIND_REAL && (c == 'f' || c == 'F')) {
         kind = KIND_FLOAT;
         last = true;
      } else if (kind == KIND_REAL && (c == '+' || c == '-') && exponent &&
                 token.text[token.length - 1] == 'e') {
         /* the sign of the exponent */
      } else if (kind == KIND_REAL && !exponent && (c == 'e' || c == 'E')) {
         exponent = true;
      } else {
         take = false;
      }
      if (!take) {
         break;
      }
      position++;
      Count(c);
      AppendToken(token, c);
      if (last) {
         break;
      }
   }
   token.type = typeOfKind[kind];
}


/* The opening quote was read; it is not kept. */
void
Tokenizer::ScanString(Token &token, char quote)
{
   token.length = 0;
   token.text[0] = '\0';
   for (;;) {
      if (!Refill()) {
         ThrowInput("EOF in string literal");
      }
      char c = buffer[position++];
      Count(c);
      if (c == quote) {
         return;
      }
      if (c == '\n') {
         ThrowInput("Newline in string literal");
      }
      if (c == '\\') {
         if (!Refill()) {
            ThrowInput("EOF in string literal");
         }
         c = buffer[position++];
         Count(c);
         if (c == 'n') {
            c = '\n';
         } else if (c == 'r') {
            c = '\r';
         } else if (c == 't') {
            c = '\t';
         }
      }
      AppendToken(token, c);
   }
}


/* The first byte was read and is in the token. Longest match through
 * the table BuildSymbols made. */
void
Tokenizer::ScanSymbol(Token &token, char first)
{
   int width = nextSymbolIndex;
   int column0 = symbolIndex[(unsigned char)first];
   int next = 0;

   if (column0 != 0 && symbolTable != nullptr) {
      next = symbolTable[column0];
   }
   if (next == 0) {
      throw new BadCharException(GetSourceName(), token.line, token.column, first);
   }

   int consumed = 1;
   int accepted = next;
   while (next > 0) {
      int row = next;
      accepted = symbolTable[row * width];
      if (!Refill()) {
         break;
      }
      char c = buffer[position];
      int col = symbolIndex[(unsigned char)c];
      if (col == 0 || symbolTable[row * width + col] == 0) {
         break;
      }
      next = symbolTable[row * width + col];
      position++;
      Count(c);
      AppendToken(token, c);
      consumed++;
      if (next < 0) {
         accepted = next;
      }
   }
   if (accepted >= 0) {
      throw new BadCharException(GetSourceName(), token.line, token.column, first);
   }
   int symbol = -accepted - 1;
   token.type = symbolTypes[symbol];
   if (symbolLengths[symbol] < consumed) {
      PushBack();
   }
}

} // namespace TokenLib
} // namespace vma
