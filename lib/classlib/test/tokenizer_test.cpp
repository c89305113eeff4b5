/* tokenizer_test.cpp --
 *    The tokenizer: buffered input, line and column, the character-level
 *    reads of the XML loader and the token scanner.
 */
#include <string>
#include <vector>

#include "vma/Exceptions.h"
#include "vma/IOLib.h"
#include "vma/Node.h"
#include "vma/StringBuffer.h"
#include "vma/Tokenizer.h"
#include "xmlTestUtil.h"

using namespace vma;
using namespace vma::TokenLib;
using vmatest::Catch;
using vmatest::ScriptedReader;
using vmatest::Str;
using vmatest::TrickleReader;

namespace {

/* Collects appended characters. */
class Collector : public StringLib::StringBuffer {
public:
   void ToString(StringRef &out) const override { IdentityString(this, "Collector", out); }
   void AppendChar(char c) override { text += c; }
   std::string text;
};


/* The configuration the XML loader uses. */
void
ConfigureLikeLoader(Tokenizer &t)
{
   t.SetWhitespace(" \t\n\r");
   // Successive calls add up: the letters set here stay when later calls name other characters.
   // The first list holds characters that may begin a name, the second those that may only
   // continue one.
   t.SetIdentifierChars("abcdefghijklmnopqrstuvwxyz", nullptr);
   t.SetIdentifierChars("ABCDEFGHIJKLMNOPQRSTUVWXYZ", nullptr);
   // Here "-", ":" and "%" can begin a name as well as continue it, while a digit needs something
   // before it: "x1" is one name, "1x" is not.
   t.SetIdentifierChars("_%:-", "0123456789");
   t.SetQuoteChars("'", "\"");
   t.SetNumberChars("0123456789", "0123456789abcdefABCDEF");
}


// Declared ahead because the constructor of Scanner calls it, while its body needs the token types
// listed further down.
void ConfigureTokens(Tokenizer &t);


/* A tokenizer over a text of its own, configured as the loader's or for
 * the token scanner tests. */
class Scanner {
public:
   // The length is handed over explicitly, so an input with NUL bytes inside reaches the tokenizer
   // whole.
   explicit Scanner(const std::string &input, bool forTokens = false)
      : text(input), reader(IO::NewStringReader(text.data(), (int)text.size())),
        tokenizer(NewTokenizer())
   {
      if (forTokens) {
         ConfigureTokens(*tokenizer);
      } else {
         ConfigureLikeLoader(*tokenizer);
      }
      tokenizer->SetInput(reader.get());
   }
   Tokenizer *operator->() { return tokenizer.get(); }
   Tokenizer &operator*() { return *tokenizer; }

private:
   // The order of these members matters. The reader is made from the bytes of text, so text must
   // be built first and must not change afterwards. The tokenizer gets only a bare pointer to the
   // reader. Destruction runs in reverse, so neither the reader nor the tokenizer outlives what it
   // points to.
   std::string text;
   std::unique_ptr<IO::Reader> reader;
   std::unique_ptr<Tokenizer> tokenizer;
};


/* Token types of the scanner tests: 100 + kind, keywords and symbols
 * from 50 on. */
enum {
   // Kind 0 is the end of input and kind 1 an identifier, so they become 100 and 101; 102 is
   // assigned too but has no name here. Keywords and symbols stay below 100 and so cannot be
   // mistaken for a kind.
   T_EOF = 100, T_IDENT = 101, T_INT = 103, T_LONG = 104, T_FLOAT = 105,
   T_REAL = 106, T_STR1 = 107, T_STR2 = 108,
   T_IF = 50, T_LT = 60, T_LE = 61, T_SHL_ASSIGN = 62, T_EQ = 63, T_EQEQ = 64,
   T_ARROW = 65, T_DOT = 66,
};


/* Unlike the loader's, "-" is no identifier character here. */
void
ConfigureTokens(Tokenizer &t)
{
   t.SetWhitespace(" \t\n\r");
   t.SetIdentifierChars("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", nullptr);
   // Leaving "-" out keeps it free to begin the symbol "->".
   t.SetIdentifierChars("_", "0123456789");
   t.SetQuoteChars("'", "\"");
   t.SetNumberChars("0123456789", "0123456789abcdefABCDEF");
   for (int kind = 0; kind <= 8; kind++) {
      t.SetTokenType(kind, 100 + kind);
   }
   t.AddKeyword("if", T_IF);
   // The symbols share prefixes on purpose, so that the scanner must look for the longest match.
   // "<<" is not a symbol of its own, and "." is left out; tests below depend on both gaps.
   t.AddSymbol("<", T_LT);
   t.AddSymbol("<=", T_LE);
   t.AddSymbol("<<=", T_SHL_ASSIGN);
   t.AddSymbol("=", T_EQ);
   t.AddSymbol("==", T_EQEQ);
   t.AddSymbol("->", T_ARROW);
   // Has to come after the AddSymbol calls: a symbol that was added but not built is still
   // reported as a bad character.
   t.BuildSymbols();
}


struct Scanned {
   int type;
   std::string text;
};


/* Every token up to the end of the input. */
std::vector<Scanned>
ScanAll(Tokenizer &t)
{
   std::vector<Scanned> out;
   Token token;
   // Ends only at a token of type T_EOF or by an exception, so the tokenizer must have been
   // through ConfigureTokens. An exception passes to the caller and the tokens gathered so far are
   // lost.
   for (;;) {
      t.NextToken(token);
      if (token.type == T_EOF) {
         EXPECT_EQ(token.length, 0);
         return out;
      }
      // The same token is filled again on the next round, so its text is copied out now. Using the
      // length rather than a terminator keeps NUL bytes.
      out.push_back({ token.type, std::string(token.text, token.length) });
   }
}

} // namespace


TEST(VmaTokenizer, ReadIdentifierTakesNameCharactersOnly)
{
   Scanner s("a-b_c:d%e.f");
   StringRef name;
   s->ReadIdentifier(name);
   EXPECT_EQ(Str(name), "a-b_c:d%e");
   EXPECT_TRUE(name.IsOwned());
   EXPECT_EQ(s->Peek(), '.');
   // Columns count from 1, so after nine characters the next one is in column 10.
   EXPECT_EQ(s->GetColumn(), 10);

   s->Skip();
   // The first call takes "f"; the second finds the input at its end and reports a missing
   // identifier.
   auto e = Catch<InputException>([&] { s->ReadIdentifier(name); s->ReadIdentifier(name); });
   ASSERT_NE(e, nullptr);
   EXPECT_STREQ(e->GetMessage(), "Missing identifier");
}


TEST(VmaTokenizer, ReadQuotedStopsAtTheFirstClosingQuote)
{
   // A doubled quote is no escape for this read: it returns "it", consumes the second quote and
   // leaves the third as the next byte. A quote of the other sort, as in the next input, is plain
   // text.
   Scanner s("'it''s'");
   StringRef text;
   s->ReadQuoted(text);
   EXPECT_EQ(Str(text), "it");
   EXPECT_EQ(s->Peek(), '\'');

   Scanner d("\"a'b\" x");
   d->ReadQuoted(text);
   EXPECT_EQ(Str(text), "a'b");

   Scanner bad("x'");
   auto e = Catch<InputException>([&] { bad->ReadQuoted(text); });
   ASSERT_NE(e, nullptr);
   EXPECT_STREQ(e->GetMessage(), "Expected quote for string literal");

   Scanner open("'abc");
   EXPECT_NE(Catch<IO::EOFException>([&] { open->ReadQuoted(text); }), nullptr);
}


TEST(VmaTokenizer, ScanUntilAppendsExactlyWhatPrecedesTheDelimiter)
{
   // Several rows begin a match that fails partway. In "abababc!" the scan has matched "abab" when
   // an "a" comes instead of "c"; only the first "ab" may be given out, since the second one
   // starts the real match. "--->" likewise gives out one "-" and then finishes. "aabaab!" holds
   // the delimiter twice, and the scan must stop after the first.
   struct Case {
      const char *input;
      const char *delimiter;
      const char *appended;
      char next;   /* byte after the delimiter, 0 at the end */
   } cases[] = {
      { "x]]y]]>r", "]]>", "x]]y", 'r' },
      { "a--b-->", "-->", "a--b", 0 },
      { "--->", "-->", "-", 0 },
      { "]]]>", "]]>", "]", 0 },
      { "x]]]]>z", "]]>", "x]]", 'z' },
      { "abababc!", "ababc", "ab", '!' },
      { "aabaab!", "aab", "", 'a' },
      { "-->", "-->", "", 0 },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.input);
      Scanner s(c.input);
      Collector out;
      s->ScanUntil(out, c.delimiter);
      EXPECT_EQ(out.text, c.appended);
      if (c.next == 0) {
         EXPECT_FALSE(s->HasMore());
      } else {
         EXPECT_EQ(s->Peek(), c.next);
      }
   }

   // Text is handed on before the delimiter is found, so the collector already holds "abc" when
   // the exception arrives. The trailing "--" was still a possible start of the delimiter and is
   // not appended.
   Scanner unterminated("abc--");
   Collector out;
   EXPECT_NE(Catch<IO::EOFException>([&] { unterminated->ScanUntil(out, "-->"); }),
             nullptr);
   EXPECT_EQ(out.text, "abc");
}


TEST(VmaTokenizer, ReadTextStopsAtMarkupOrEnd)
{
   Scanner s("ab\ncd<e&f");
   Collector out;
   s->ReadText(out);
   EXPECT_EQ(out.text, "ab\ncd");
   EXPECT_EQ(s->Peek(), '<');
   EXPECT_EQ(s->GetLine(), 2);
   EXPECT_EQ(s->GetColumn(), 3);
   s->Skip();
   Collector second;
   s->ReadText(second);
   EXPECT_EQ(second.text, "e");
   EXPECT_EQ(s->ReadChar(), '&');
   Collector last;
   // Running into the end of the input simply ends the text here, whereas ReadQuoted and ScanUntil
   // throw.
   s->ReadText(last);
   EXPECT_EQ(last.text, "f");
   EXPECT_FALSE(s->HasMore());
}


TEST(VmaTokenizer, ReaderZeroResultsAreRetriedAndEndIsFinal)
{
   ScriptedReader reader({ { "", 0 }, { "", 0 }, { "ab", 0 }, { "", 0 }, { "c", 0 },
                           { "", -1 }, { "late", 0 } },
                         "scripted");
   std::unique_ptr<Tokenizer> t(NewTokenizer());
   ConfigureLikeLoader(*t);
   t->SetInput(&reader);
   EXPECT_STREQ(t->GetSourceName(), "scripted");

   EXPECT_TRUE(t->HasMore());
   // Two empty reads and then "ab": HasMore keeps asking until it has a byte or the end.
   EXPECT_EQ(reader.calls, 3);
   StringRef run;
   // The run goes on across the empty read between "ab" and "c" and stops at the -1 without an
   // exception.
   EXPECT_EQ(t->ReadWhile(Tokenizer::FLAG_IDENT_PART, run), 3);
   EXPECT_EQ(Str(run), "abc");
   EXPECT_FALSE(t->HasMore());
   EXPECT_FALSE(t->HasMore());
   // The script still holds "late", so one more read after the end would both raise this count and
   // bring new bytes.
   int calls = reader.calls;
   EXPECT_NE(Catch<IO::EOFException>([&] { t->Peek(); }), nullptr);
   EXPECT_NE(Catch<IO::EOFException>([&] { t->ReadChar(); }), nullptr);
   EXPECT_NE(Catch<IO::EOFException>([&] { t->Skip(); }), nullptr);
   EXPECT_NE(Catch<IO::EOFException>([&] { t->SkipWhitespace(); }), nullptr);
   EXPECT_EQ(reader.calls, calls) << "the end stays the end until a reset";
   // A run at the end is empty rather than an error, unlike the four calls above.
   EXPECT_EQ(t->ReadWhile(Tokenizer::FLAG_IDENT_PART, run), 0);
   EXPECT_TRUE(run.IsEmpty());

   /* A new input starts over. */
   t->SetInput(&reader);
   // The reader is the same one and its script goes on with "late". SetInput has cleared the
   // remembered end, so the tokenizer reads again.
   EXPECT_TRUE(t->HasMore());
   EXPECT_EQ(t->ReadChar(), 'l');

   t->ClearInput();
   EXPECT_EQ(t->GetReader(), nullptr);
   EXPECT_STREQ(t->GetSourceName(), "");
   EXPECT_FALSE(t->HasMore());
   EXPECT_EQ(t->GetLine(), 1);
   EXPECT_EQ(t->GetColumn(), 1);
}


TEST(VmaTokenizer, RunsCrossBufferRefillsAndGrowTheScratchBuffer)
{
   /* One byte per read: every byte is a refill. */
   std::string name(10000, 'n');
   // Both runs are longer than the 8192-byte input buffer, so their text has to be gathered
   // elsewhere while the buffer is refilled.
   TrickleReader trickle(name + "=" + std::string(9000, 'v') + ">", 1);
   std::unique_ptr<Tokenizer> t(NewTokenizer());
   ConfigureLikeLoader(*t);
   t->SetInput(&trickle);
   StringRef out;
   t->ReadIdentifier(out);
   EXPECT_EQ(Str(out), name);
   EXPECT_EQ(t->ReadChar(), '=');
   t->ReadUntil('>', out);
   EXPECT_EQ(Str(out), std::string(9000, 'v'));
   // ReadUntil consumes the ">" though it leaves it out of the result, so nothing remains.
   EXPECT_FALSE(t->HasMore());

   /* Large chunks: the 8192-byte buffer refills in the middle of a run. */
   std::string big = std::string(20000, 'x') + " ";
   // The chunk limit is far above the buffer size, so the buffer sets the pace: 20000 bytes need
   // at least three fills.
   TrickleReader chunks(big, 1 << 20);
   t->SetInput(&chunks);
   // This form only counts. The classes set before still hold for the new input, while the column
   // started again at 1, which gives 20001 afterwards. The final blank ends the run.
   EXPECT_EQ(t->ReadWhile(Tokenizer::FLAG_IDENT_PART), 20000);
   EXPECT_EQ(t->GetColumn(), 20001);
}


TEST(VmaTokenizer, LineAndColumnCountOnlyScanningOperations)
{
   Scanner s("  \n x <y\nz>ok");
   s->SkipWhitespace();
   EXPECT_EQ(s->GetLine(), 2);
   // The newline sets the column back to 1 and the blank after it makes 2.
   EXPECT_EQ(s->GetColumn(), 2);
   EXPECT_EQ(s->ReadChar(), 'x');          /* not counted */
   EXPECT_EQ(s->GetColumn(), 2);
   s->SkipWhitespace();
   // The blank is counted but the "x" before it was not, so the column is now one behind the true
   // place in the line. The gap lasts until the next newline starts the count afresh.
   EXPECT_EQ(s->GetColumn(), 3);
   s->Skip();                              /* "<", not counted */
   StringRef text;
   s->ReadUntil('>', text);                /* counts "y\nz>" */
   EXPECT_EQ(Str(text), "y\nz");
   EXPECT_EQ(s->GetLine(), 3);
   EXPECT_EQ(s->GetColumn(), 3);
   s->Expect("ok");
   EXPECT_EQ(s->GetColumn(), 5);
}


TEST(VmaTokenizer, ExpectReportsTheFirstDifferingByte)
{
   Scanner s("DATA(x");
   // Four bytes match and are counted, so the error names column 5, where "(" stands. That byte
   // has been consumed by then, and the next one is "x".
   auto e = Catch<BadCharException>([&] { s->Expect("DATA["); });
   ASSERT_NE(e, nullptr);
   EXPECT_STREQ(e->GetMessage(), "Bad character");
   EXPECT_EQ(e->GetChar(), '(');
   EXPECT_STREQ(e->GetSource(), "<string>");
   EXPECT_EQ(e->GetLine(), 1);
   EXPECT_EQ(e->GetColumn(), 5);
   EXPECT_EQ(s->Peek(), 'x');

   Scanner shortInput("DA");
   EXPECT_NE(Catch<IO::EOFException>([&] { shortInput->Expect("DATA["); }), nullptr);
}


TEST(VmaTokenizer, ControlAndHighBytesAreTableIndexesLikeAnyOther)
{
   /* NUL, control and high bytes pass through the scanning reads. */
   std::string input = std::string("a\x01\0\xff\x80>", 6) + "<" + std::string("\x7f\xfe", 2);
   Scanner s(input);
   StringRef text;
   s->ReadUntil('>', text);
   EXPECT_EQ(Str(text), std::string("a\x01\0\xff\x80", 5));
   EXPECT_EQ(s->GetColumn(), 7);
   EXPECT_EQ(s->ReadChar(), '<');
   Collector rest;
   s->ReadText(rest);
   EXPECT_EQ(rest.text, "\x7f\xfe");

   /* High bytes can be given classes and flags. */
   std::unique_ptr<Tokenizer> t(NewTokenizer());
   // The byte 0xc3 may begin a name and also continue it, so the second one in the word below is
   // taken too; 0xa9 and 0x01 may only continue.
   t->SetIdentifierChars("\xc3", "\xa9\x01");
   t->SetWhitespace("\x02");
   std::string word = "\x02\x02\xc3\xa9\x01\xc3!";
   std::unique_ptr<IO::Reader> r(IO::NewStringReader(word.data(), (int)word.size()));
   t->SetInput(r.get());
   t->SkipWhitespace();
   t->ReadIdentifier(text);
   EXPECT_EQ(Str(text), "\xc3\xa9\x01\xc3");

   /* A byte of no class and no symbol is a bad character, reported as
    * the byte it is. */
   Scanner high("\x80", true);
   Token token;
   auto e = Catch<BadCharException>([&] { high->NextToken(token); });
   ASSERT_NE(e, nullptr);
   // Where char is signed, 0x80 would compare as -128 without the cast.
   EXPECT_EQ((unsigned char)e->GetChar(), 0x80);

   Scanner quoted(std::string("'\x01\0\x9f'", 5), true);
   quoted->NextToken(token);
   EXPECT_EQ(token.type, T_STR1);
   EXPECT_EQ(std::string(token.text, token.length), std::string("\x01\0\x9f", 3));
}


TEST(VmaTokenizer, ClassesFlagsAndSymbolsConfigure)
{
   std::unique_ptr<Tokenizer> t(NewTokenizer());
   t->SetIdentifierChars("ab", "9");
   // The class and the flags of a character are separate. ReadWhile goes by the flags, so "a9b" is
   // still one run of three after two of its characters changed class.
   t->SetClass("a9", Tokenizer::CLASS_DIGIT);   /* flags stay */
   t->SetClass(nullptr, Tokenizer::CLASS_BLANK);
   t->AddFlags(nullptr, Tokenizer::FLAG_HEX);
   std::string input = "a9b!";
   std::unique_ptr<IO::Reader> r(IO::NewStringReader(input.data(), (int)input.size()));
   t->SetInput(r.get());
   EXPECT_EQ(t->ReadWhile(Tokenizer::FLAG_IDENT_PART), 3);

   /* Symbol arrays grow past their first ten entries. */
   static const char *const symbols[] = { "!", "@", "#", "$", "^", "&", "*", "(",
                                          ")", "[", "]", "{", "}", "~~~" };
   int n = 0;
   for (const char *sym : symbols) {
      // AddSymbol returns the number of symbols held after the call. A null symbol adds nothing
      // and returns the count as it stands.
      EXPECT_EQ(t->AddSymbol(sym, 200 + n), n + 1);
      n++;
   }
   EXPECT_EQ(t->AddSymbol(nullptr, 1), n);
   t->BuildSymbols();
   for (int kind = 0; kind <= 8; kind++) {
      t->SetTokenType(kind, 100 + kind);
   }
   std::string all = "!@#$^&*()[]{}~~~";
   std::unique_ptr<IO::Reader> r2(IO::NewStringReader(all.data(), (int)all.size()));
   t->SetInput(r2.get());
   Token token;
   // The input has no blanks between the symbols, so each match must end exactly where the next
   // symbol begins.
   for (int i = 0; i < n; i++) {
      t->NextToken(token);
      EXPECT_EQ(token.type, 200 + i) << symbols[i];
      EXPECT_EQ(std::string(token.text, token.length), symbols[i]);
   }
   t->NextToken(token);
   EXPECT_EQ(token.type, T_EOF);
   t->InitToken(token);
   EXPECT_EQ(token.text, nullptr);
   EXPECT_EQ(token.textSize, 0);
}


TEST(VmaTokenizer, NextTokenScansEveryKind)
{
   // A hex number loses its "0x" but keeps an "L" suffix, and it takes no fraction, so "0x1F.5"
   // gives two tokens. The prefix needs a single zero at the start: "00x1" is the number "00" and
   // the name "x1". A second point starts a new number, as in "1.2.3". A keyword must be the whole
   // word, so "if2" is a name.
   struct Case {
      const char *input;
      std::vector<Scanned> tokens;
   } cases[] = {
      { "foo if if2 _x1", { { T_IDENT, "foo" }, { T_IF, "if" }, { T_IDENT, "if2" },
                            { T_IDENT, "_x1" } } },
      { "0x1F", { { T_INT, "1F" } } },
      { "0x1F.5", { { T_INT, "1F" }, { T_REAL, ".5" } } },
      { "0xffL 12L 7l", { { T_LONG, "ffL" }, { T_LONG, "12L" }, { T_LONG, "7l" } } },
      { "123 0 00x1", { { T_INT, "123" }, { T_INT, "0" }, { T_INT, "00" },
                        { T_IDENT, "x1" } } },
      { "1.5e-3f", { { T_FLOAT, "1.5e-3f" } } },
      { "1.5 2e10 3e+2 .25 1.F", { { T_REAL, "1.5" }, { T_REAL, "2e10" },
                                   { T_REAL, "3e+2" }, { T_REAL, ".25" },
                                   { T_FLOAT, "1.F" } } },
      { "1E+5", { { T_REAL, "1E" } } },   /* "+" is no symbol here: see below */
      { "1.2.3", { { T_REAL, "1.2" }, { T_REAL, ".3" } } },
      { "'a\\tb' \"q\\\"x\\n\" 'w\\\\'", { { T_STR1, "a\tb" }, { T_STR2, "q\"x\n" },
                                          { T_STR1, "w\\" } } },
      { "'' \"\"", { { T_STR1, "" }, { T_STR2, "" } } },
      { "<<= <= < == = ->", { { T_SHL_ASSIGN, "<<=" }, { T_LE, "<=" }, { T_LT, "<" },
                               { T_EQEQ, "==" }, { T_EQ, "=" }, { T_ARROW, "->" } } },
      { "a<b", { { T_IDENT, "a" }, { T_LT, "<" }, { T_IDENT, "b" } } },
      { "x===", { { T_IDENT, "x" }, { T_EQEQ, "==" }, { T_EQ, "=" } } },
   };
   // String tokens come without their quotes and with escapes resolved; an empty one has length 0
   // like the end token and differs from it by type alone. For symbols the longest match wins:
   // "x===" ends in "==" and then "=".
   for (const Case &c : cases) {
      SCOPED_TRACE(c.input);
      Scanner s(c.input, true);
      std::vector<Scanned> got;
      auto e = Catch<BadCharException>([&] { got = ScanAll(*s); });
      if (std::string(c.input) == "1E+5") {
         /* The "+" after an upper-case E ends the number. */
         ASSERT_NE(e, nullptr);
         EXPECT_EQ(e->GetChar(), '+');
         continue;
      }
      ASSERT_EQ(e, nullptr);
      // Fatal on purpose: the loop indexes both lists by the size of one.
      ASSERT_EQ(got.size(), c.tokens.size());
      for (size_t i = 0; i < got.size(); i++) {
         EXPECT_EQ(got[i].type, c.tokens[i].type) << i;
         EXPECT_EQ(got[i].text, c.tokens[i].text) << i;
      }
   }
}


TEST(VmaTokenizer, NextTokenRecordsPositionAndSource)
{
   Scanner s("  a\n  42 'x'", true);
   Token token;
   s->NextToken(token);
   EXPECT_EQ(token.line, 1);
   EXPECT_EQ(token.column, 3);
   EXPECT_STREQ(token.source, "<string>");
   // This is the room in the text buffer, not the length of the token, which is 1 here.
   EXPECT_GE(token.textSize, 50);
   s->NextToken(token);
   EXPECT_EQ(token.type, T_INT);
   EXPECT_EQ(token.line, 2);
   EXPECT_EQ(token.column, 3);
   s->NextToken(token);
   // The position recorded is that of the opening quote, column 6. The tokenizer itself has moved
   // past all three characters to column 9.
   EXPECT_EQ(token.column, 6);
   EXPECT_EQ(s->GetColumn(), 9);
   s->NextToken(token);
   EXPECT_EQ(token.type, T_EOF);
   EXPECT_EQ(token.length, 0);
}


TEST(VmaTokenizer, NextTokenErrors)
{
   Token token;
   {
      Scanner s("x 'ab\ncd'", true);
      s->NextToken(token);
      auto e = Catch<InputException>([&] { s->NextToken(token); });
      ASSERT_NE(e, nullptr);
      EXPECT_STREQ(e->GetMessage(), "Newline in string literal");
      // The newline is counted before the error is raised, so the error names the line after the
      // one where the string began.
      EXPECT_EQ(e->GetLine(), 2);
      EXPECT_EQ(s->GetLine(), 2);
   }
   {
      // The input ends right after a backslash. NextToken reports this with a message of its own,
      // where ReadQuoted throws an EOFException.
      Scanner s("\"abc\\", true);
      auto e = Catch<InputException>([&] { s->NextToken(token); });
      ASSERT_NE(e, nullptr);
      EXPECT_STREQ(e->GetMessage(), "EOF in string literal");
   }
   {
      Scanner s("  #", true);
      auto e = Catch<BadCharException>([&] { s->NextToken(token); });
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->GetChar(), '#');
      EXPECT_EQ(e->GetColumn(), 3);
   }
   {
      /* "-" starts "->" only: alone it is no symbol. */
      Scanner s("-x", true);
      auto e = Catch<BadCharException>([&] { s->NextToken(token); });
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->GetChar(), '-');
   }
   {
      /* "<<" walks into "<<=" and falls back to "<", which would need
       * the second "<" pushed back. */
      Scanner s("<<x", true);
      auto e = Catch<RuntimeException>([&] { s->NextToken(token); });
      ASSERT_NE(e, nullptr);
      EXPECT_STREQ(e->GetMessage(), "pushBack not implemented");
   }
   {
      /* A lone "." is matched as a symbol. */
      Scanner s(". x", true);
      EXPECT_NE(Catch<BadCharException>([&] { s->NextToken(token); }), nullptr);
      Scanner withDot(".x", true);
      withDot->AddSymbol(".", T_DOT);
      // The constructor has built the symbols once already; building again takes in the new one.
      // With "." known, a point before a letter is a symbol, while ".25" remains a number.
      withDot->BuildSymbols();
      withDot->NextToken(token);
      EXPECT_EQ(token.type, T_DOT);
      EXPECT_EQ(std::string(token.text, token.length), ".");
   }
   {
      /* Symbols before BuildSymbols are unknown. */
      Scanner s("=");
      ConfigureLikeLoader(*s);
      s->AddSymbol("=", T_EQ);
      EXPECT_NE(Catch<BadCharException>([&] { s->NextToken(token); }), nullptr);
   }
}
