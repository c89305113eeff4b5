/* vma/Tokenizer.h --
 *    A character scanner over a reader: configurable character classes,
 *    line and column keeping, character-level reads for hand-written
 *    parsers and a table-driven token scanner.
 */
#ifndef VMA_TOKENIZER_H
#define VMA_TOKENIZER_H

#include "vma/StringRef.h"

namespace vma {

namespace IO {
class Reader;
}
namespace StringLib {
class StringBuffer;
class _StringMap;
}

namespace TokenLib {

/* One scanned token. text is a new[] buffer owned by the token (freed by
 * its destructor and by Tokenizer::InitToken); source borrows the
 * tokenizer's source name. */
struct Token {
   Token() {}
   ~Token();
   Token(const Token &) = delete;
   Token &operator=(const Token &) = delete;

   int type = 0;
   char *text = nullptr;     /* NUL-terminated after NextToken */
   int textSize = 0;
   int length = 0;
   const char *source = nullptr;
   int line = 0;
   int column = 0;
};

/*
 * Bytes are indexes 0..255 into the class table. A class lives in the
 * low four bits, flags in bits 4 to 7.
 *
 * The reader is borrowed: it must outlive its use and is never deleted
 * here. Errors are thrown by pointer: InputException* and
 * BadCharException* carry the source name, line and column where the
 * error was found; operations documented "EOF" throw IO::EOFException*
 * (no message) when the input is exhausted.
 */
class Tokenizer {
public:
   enum {
      CLASS_NONE = 0,
      CLASS_BLANK = 1,
      CLASS_IDENT_START = 2,
      CLASS_DIGIT = 3,
      CLASS_POINT = 4,
      CLASS_QUOTE1 = 5,
      CLASS_QUOTE2 = 6,
   };
   enum {
      FLAG_IDENT_PART = 0x10,
      FLAG_DECIMAL = 0x20,
      FLAG_HEX = 0x40,
   };
   enum {
      KIND_EOF = 0,
      KIND_IDENTIFIER = 1,
      KIND_POINT_NUMBER = 2,
      KIND_INTEGER = 3,
      KIND_LONG = 4,
      KIND_FLOAT = 5,
      KIND_REAL = 6,
      KIND_STRING1 = 7,
      KIND_STRING2 = 8,
   };
   enum { BUFFER_SIZE = 8192 };

   Tokenizer();
   /* Frees every table and buffer; the reader is not deleted. */
   ~Tokenizer();
   Tokenizer(const Tokenizer &) = delete;
   Tokenizer &operator=(const Tokenizer &) = delete;

   /* Input. Both reset the buffers, line and column to a fresh start. */
   void SetInput(IO::Reader *reader);
   void ClearInput();
   IO::Reader *GetReader() const { return reader; }
   /* The copy of the reader's name; empty (never null) without one. */
   const char *GetSourceName() const;
   int GetLine() const { return line; }
   int GetColumn() const { return column; }

   /* Configuration; every text is NUL-terminated, a null text is
    * ignored. */
   void SetClass(const char *bytes, int cls);
   void AddFlags(const char *bytes, int flags);
   void SetWhitespace(const char *bytes);
   void SetIdentifierChars(const char *startBytes, const char *partBytes);
   void SetNumberChars(const char *digits, const char *hexDigits);
   void SetQuoteChars(const char *first, const char *second);
   void AddKeyword(const char *text, int type);
   /* Registers a symbol (text borrowed: it must outlive the tokenizer);
    * returns the number of symbols. */
   int AddSymbol(const char *text, int type);
   void SetTokenType(int kind, int type);
   /* Builds the recogniser of the registered symbols; call after the last
    * AddSymbol and before NextToken. */
   void BuildSymbols();
   /* Frees the token's text and zeroes type, text, size and length. */
   void InitToken(Token &token);

   /* Character level. */
   /* Whether another byte can be read. */
   bool HasMore();
   /* The current byte, not consumed (EOF). */
   char Peek();
   /* The current byte, consumed (EOF). */
   char ReadChar();
   /* Consumes the current byte, returns the next one unconsumed (EOF). */
   char AdvancePeek();
   /* Consumes the current byte (EOF). */
   void Skip();
   /* Consumes blanks (EOF when the input ends). */
   void SkipWhitespace();
   /* Consumes the run of bytes having any of flags; returns its length.
    * The second form assigns an owned copy of the run to out (the empty
    * reference for an empty run). Stops quietly at the end. */
   int ReadWhile(int flags);
   int ReadWhile(int flags, StringRef &out);
   /* A run of identifier bytes into out (owned); InputException*
    * "Missing identifier" when there is none. */
   void ReadIdentifier(StringRef &out);
   /* Consumes through stop; out owns the bytes before it (EOF). */
   void ReadUntil(char stop, StringRef &out);
   /* A text in single or double quotes into out (owned); InputException*
    * "Expected quote for string literal" without an opening quote (EOF). */
   void ReadQuoted(StringRef &out);
   /* Reads the bytes of text; BadCharException* with the first byte that
    * differs (EOF). */
   void Expect(const char *text);
   /* Appends to buffer up to the next "<" or "&" or the end. */
   void ReadText(StringLib::StringBuffer &buffer);
   /* Appends to buffer everything before the delimiter and consumes the
    * delimiter (EOF). */
   void ScanUntil(StringLib::StringBuffer &buffer, const char *delimiter);

   /* Token level: scans the next token into token. */
   void NextToken(Token &token);
   /* Not supported: throws RuntimeException* "pushBack not implemented". */
   void PushBack();

private:
   int ClassOf(unsigned char c) const { return classes[c] & 0x0f; }
   int FlagsOf(unsigned char c) const { return classes[c] & 0xf0; }
   void ResetInput();
   bool Refill();
   [[noreturn]] void ThrowEOF();
   [[noreturn]] void ThrowInput(const char *message);
   void Count(char c);
   void GrowScratch(int needed);
   void GrowSymbols();
   void ScanNumber(Token &token, int kind);
   void ScanString(Token &token, char quote);
   void ScanSymbol(Token &token, char first);
   int NewSymbolRow(int &rows);
   void AppendToken(Token &token, char c);

   int classes[256];
   int symbolIndex[256];
   int kindOfClass[7];
   int typeOfKind[9];
   StringRef sourceName;
   IO::Reader *reader;
   bool open;
   char *buffer;
   int bufferSize;
   int position;
   int count;
   int line;
   int column;
   char *tokenText;
   int tokenTextSize;
   const char **symbolTexts;
   int *symbolTypes;
   int *symbolLengths;
   int symbolCapacity;
   int symbolCount;
   int nextSymbolIndex;
   StringLib::_StringMap *keywords;
   int *symbolTable;
   int symbolTableSize;
};

/* A new tokenizer with empty tables and no input; the caller deletes
 * it. */
Tokenizer *NewTokenizer();

} // namespace TokenLib
} // namespace vma

#endif
