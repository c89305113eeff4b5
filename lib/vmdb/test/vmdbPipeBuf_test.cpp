/* vmdbPipeBuf_test.cpp --
 *    Wire tokens and pipe buffers: the bytes of tokens and messages, the
 *    size classes, taking tokens out of received bytes however they were
 *    chunked, hostile lengths, and the compressed mode.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vmdbPipe.h"
#include "vmdbPipeBufInt.h"
#include "vmdbTestUtil.h"

namespace {

// Frees through VmdbPipeBuf_Free rather than delete, so a buffer goes away on every way out of a
// test, including the early return of a failed ASSERT.
struct BufDeleter {
   void operator()(VmdbPipeBuf *b) const { VmdbPipeBuf_Free(b); }
};
typedef std::unique_ptr<VmdbPipeBuf, BufDeleter> BufPtr;

// TRUE picks the writing side, and the flag picks the compressed mode. Several tests also call
// Receive on a writer, to append raw bytes without token framing.
BufPtr
Writer(bool compress = false)
{
   return BufPtr(VmdbPipeBuf_Alloc(TRUE, compress));
}

BufPtr
Reader(bool compress = false)
{
   return BufPtr(VmdbPipeBuf_Alloc(FALSE, compress));
}

// The bytes not yet taken. The explicit length matters: messages end in a NUL, and a plain C
// string would lose it and everything after it.
std::string
Held(const VmdbPipeBuf *b)
{
   return std::string(b->data + b->readPos, b->length - b->readPos);
}

/* One message of tokens as a writer frames it. */
std::string
Frame(const std::vector<const char *> &tokens)
{
   BufPtr w = Writer();
   for (const char *t : tokens) {
      // EXPECT and not ASSERT, because gtest's fatal checks return without a value and this
      // function returns a string.
      EXPECT_EQ(0, VmdbPipeBuf_WriteStr(w.get(), t));
   }
   EXPECT_EQ(0, VmdbPipeBuf_WriteEnd(w.get()));
   return Held(w.get());
}

// Passes on the result of Receive: 0 when these bytes completed a message, 1 when they did not,
// negative on failure. The size is given, so NULs inside the bytes arrive too.
int
Feed(VmdbPipeBuf *r, const std::string &bytes)
{
   return VmdbPipeBuf_Receive(r, bytes.data(), bytes.size());
}

// Reads one token and checks the result code. 0 means another token can be read at once, from this
// message or the next; 1 means no whole message is left. Tokens must stay under 512 bytes.
std::string
Take(VmdbPipeBuf *r, int expect)
{
   char dest[512];
   EXPECT_EQ(expect, VmdbPipeBuf_ReadStr(r, dest, sizeof dest));
   return dest;
}

TEST(VmdbPipeBufWire, GoldenTokensAndMessages)
{
   std::string t255(255, 'x');
   const struct {
      std::vector<const char *> tokens;
      // A token is its length in hex, a space and its bytes, with nothing between tokens; one NUL
      // ends the message. 255 is thus "ff", and "1" followed by "2" becomes "1 11 2". Lengths are
      // spelled out to keep the NUL: the last row is 8 + 9 + 3 + 3 + 1 = 24.
      std::string bytes;
   } cases[] = {
      {{"SUBSCRIBE"}, std::string("9 SUBSCRIBE\0", 12)},
      {{""}, std::string("0 \0", 3)},
      {{NULL}, std::string("0 \0", 3)},
      {{"\n"}, std::string("1 \n\0", 4)},
      {{t255.c_str()}, "ff " + t255 + std::string(1, '\0')},
      {{"TUPLES", "/vm/#1/", "1", "2"},
       std::string("6 TUPLES7 /vm/#1/1 11 2\0", 24)},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.bytes, Frame(c.tokens));
   }
}

TEST(VmdbPipeBufWire, TokensReadBackWithBothReaders)
{
   std::string t255(255, 'x');
   BufPtr r = Reader();
   std::string msg = Frame({"", "abc", t255.c_str()});
   ASSERT_EQ(0, Feed(r.get(), msg));

   EXPECT_EQ("", Take(r.get(), 0));

   VmdbCountingAllocator a;
   char *out = reinterpret_cast<char *>(1);
   ASSERT_EQ(0, VmdbPipeBuf_AllocReadStr(r.get(), &a.allocator, &out));
   ASSERT_NE(nullptr, out);
   EXPECT_STREQ("abc", out);
   // The string belongs to the counting allocator and must go back to it, or the check of a.live
   // at the end fails.
   a.allocator.free(&a.allocator, out);

   EXPECT_EQ(t255, Take(r.get(), 1));
   // Taking the last token also drops the message from the buffer, so length returns to 0 and does
   // not just equal readPos.
   EXPECT_EQ(0u, r->length);

   /* An empty token through AllocReadStr is NULL with nothing allocated. */
   ASSERT_EQ(0, Feed(r.get(), Frame({""})));
   long calls = a.calls;
   // A value that is neither NULL nor a real string, so the check below proves that the call
   // itself stored NULL.
   out = reinterpret_cast<char *>(1);
   EXPECT_EQ(1, VmdbPipeBuf_AllocReadStr(r.get(), &a.allocator, &out));
   EXPECT_EQ(nullptr, out);
   EXPECT_EQ(calls, a.calls);
   EXPECT_EQ(0, a.live);
}

TEST(VmdbPipeBufSize, ClassesGrowAndResetShrinks)
{
   // Each capacity is the smallest power of two from 1024 up that holds the bytes: 1024 still
   // fits, 1025 takes 2048. Above 65536 the rows fit whole steps of 65536 just as well (200000
   // needs four, 262144), so they do not prove doubling.
   const struct {
      size_t append;
      uint32 capacity;
   } cases[] = {
      {1, 1024},        {1024, 1024},      {1025, 2048},    {1500, 2048},
      {4097, 8192},     {65535, 65536},    {65536, 65536},  {65537, 131072},
      {70000, 131072},  {200000, 262144},
   };
   for (const auto &c : cases) {
      BufPtr w = Writer();
      EXPECT_EQ(1024u, w->capacity);
      EXPECT_TRUE(VmdbPipeBuf_IsEmpty(w.get()));
      /* Ended by a NUL, so Receive adds no spare byte of its own. */
      std::string s = std::string(c.append - 1, 'a') + std::string(1, '\0');
      ASSERT_EQ(0, VmdbPipeBuf_Receive(w.get(), s.data(), s.size()));
      EXPECT_EQ(c.capacity, w->capacity) << c.append;
      EXPECT_FALSE(VmdbPipeBuf_IsEmpty(w.get()));

      /* A sender takes everything, then the buffer empties. */
      VmdbPipeBuf_Consume(w.get(), VmdbPipeBuf_GetReadLen(w.get()));
      EXPECT_EQ(0u, VmdbPipeBuf_GetReadLen(w.get()));
      ASSERT_TRUE(VmdbPipeBuf_Reset(w.get(), 0, 0));
      EXPECT_TRUE(VmdbPipeBuf_IsEmpty(w.get()));
      EXPECT_EQ(1024u, w->capacity);
   }

   /* A direct Grow may shrink, but never below what is held. */
   BufPtr w = Writer();
   ASSERT_TRUE(VmdbPipeBuf_Grow(w.get(), 3000));
   EXPECT_EQ(4096u, w->capacity);
   // Holds 2004 bytes: "7d0 " and the 2000 letters. Grow to 10 must therefore fail and change
   // nothing, while 2100 is allowed but still needs the 4096 class, being over 2048.
   ASSERT_EQ(0, VmdbPipeBuf_WriteStr(w.get(), std::string(2000, 'b').c_str()));
   EXPECT_FALSE(VmdbPipeBuf_Grow(w.get(), 10));
   EXPECT_EQ(4096u, w->capacity);
   EXPECT_TRUE(VmdbPipeBuf_Grow(w.get(), 2100));
   EXPECT_EQ(4096u, w->capacity);
   EXPECT_FALSE(VmdbPipeBuf_Reset(w.get(), 10, 5));
}

TEST(VmdbPipeBufRead, ShortDestinationLeavesTheToken)
{
   BufPtr r = Reader();
   ASSERT_EQ(0, Feed(r.get(), Frame({"hello", "x"})));
   // One byte short: "hello" needs six with its NUL. The failed read must not move readPos, so
   // that the caller can retry with more room.
   char small[5];
   EXPECT_EQ(VMDB_E_BUFFERSMALL, VmdbPipeBuf_ReadStr(r.get(), small, 5));
   EXPECT_EQ(0u, r->readPos);
   char big[6];
   EXPECT_EQ(0, VmdbPipeBuf_ReadStr(r.get(), big, 6));
   EXPECT_STREQ("hello", big);
   EXPECT_EQ("x", Take(r.get(), 1));
}

TEST(VmdbPipeBufRead, TwoMessagesInOneReceive)
{
   BufPtr r = Reader();
   ASSERT_EQ(0, Feed(r.get(), Frame({"a", "b"}) + Frame({"c"})));
   EXPECT_EQ("a", Take(r.get(), 0));
   EXPECT_EQ("b", Take(r.get(), 0));    /* the second is whole already */
   // The NUL of the first message went together with "b", so what is left starts exactly at the
   // next length.
   EXPECT_EQ(std::string("1 c\0", 4), Held(r.get()));
   EXPECT_EQ("c", Take(r.get(), 1));
   EXPECT_EQ(0u, r->length);
}

TEST(VmdbPipeBufRead, AnyChunkingGivesTheSameTokens)
{
   std::string big(3000, 'q');
   std::string stream = Frame({"PUBLISH", "/vm/#1/", big.c_str(), ""}) +
                        Frame({"END", "/vm/"});
   // One byte at a time splits even the length "bb8" of the big token. The stream is 3037 bytes,
   // so 4096 delivers both messages in one receive.
   for (size_t chunk : {1u, 2u, 3u, 7u, 100u, 4096u}) {
      BufPtr r = Reader();
      std::vector<std::string> got;
      int last;
      for (size_t off = 0; off < stream.size(); off += chunk) {
         std::string piece = stream.substr(off, chunk);
         int rc = Feed(r.get(), piece);
         /* Only a receive that brings a NUL completes a message. */
         ASSERT_EQ(piece.find('\0') != std::string::npos ? 0 : 1, rc);
         if (rc == 0) {
            char dest[4000];
            // Stops at 1, which does not mean an empty buffer: with chunks of 7 the piece that
            // ends the first message already brings the start of "END", which has to wait for its
            // own NUL.
            do {
               last = VmdbPipeBuf_ReadStr(r.get(), dest, sizeof dest);
               ASSERT_GE(last, 0) << chunk;
               got.push_back(dest);
            } while (last == 0);
         }
      }
      std::vector<std::string> want = {"PUBLISH", "/vm/#1/", big, "", "END",
                                       "/vm/"};
      EXPECT_EQ(want, got) << chunk;
      EXPECT_EQ(0u, r->length);
   }
}

TEST(VmdbPipeBufRead, GarbageFailsWithOneLogLine)
{
   // In turn: no hex digit, junk after the digits, a leading space, a sign, no space after the
   // length, nine digits, and 2^31, one more than a signed 32-bit number holds.
   const char *cases[] = {"x 1\0", "5x abcde\0", " 1 a\0", "-1 a\0",
                          "1a\0", "123456789 a\0", "80000000 a\0"};
   for (const char *c : cases) {
      BufPtr r = Reader();
      // Includes the NUL, so Receive reports a whole message and the failure has to come from
      // parsing the length.
      std::string bytes(c, strlen(c) + 1);
      ASSERT_EQ(0, Feed(r.get(), bytes));
      VmdbLogMark mark;
      char dest[64];
      EXPECT_EQ(VMDB_E_PIPE_READFAILED,
                VmdbPipeBuf_ReadStr(r.get(), dest, sizeof dest)) << c;
      EXPECT_EQ(0u, r->readPos);
      std::string text = mark.Text();
      const std::string line = "VmdbPipeBuf_ReadStr: Couldn't parse the string\n";
      ASSERT_NE(std::string::npos, text.find(line)) << c;
      // First and last match are the same place, so the line was logged once.
      EXPECT_EQ(text.find(line), text.rfind(line)) << c;

      VmdbLogMark mark2;
      VmdbCountingAllocator a;
      char *out = NULL;
      // The failed read left the bytes where they were, so this second reader meets the same bad
      // length. It must refuse before it asks for memory.
      EXPECT_EQ(VMDB_E_PIPE_READFAILED,
                VmdbPipeBuf_AllocReadStr(r.get(), &a.allocator, &out));
      EXPECT_TRUE(mark2.Has(
         "VmdbPipeBuf_AllocReadStr: Couldn't parse the string\n"));
      EXPECT_EQ(0, a.calls);
   }
   /* Upper-case digits are accepted. */
   BufPtr r = Reader();
   // "A" is ten, the number of digits that follow.
   ASSERT_EQ(0, Feed(r.get(), std::string("A 0123456789\0", 13)));
   EXPECT_EQ("0123456789", Take(r.get(), 1));
}

TEST(VmdbPipeBufRead, LengthBeyondTheBufferedBytes)
{
   /* The peer claims more than it sent: nothing is allocated or taken. */
   const char *cases[] = {"ffffffff ab", "7fffffff ab", "5 abcd", "3 ab"};
   for (const char *c : cases) {
      BufPtr r = Reader();
      std::string bytes(c, strlen(c) + 1);
      ASSERT_EQ(0, Feed(r.get(), bytes));
      VmdbCountingAllocator a;
      char *out = NULL;
      EXPECT_EQ(VMDB_E_PIPE_READFAILED,
                VmdbPipeBuf_AllocReadStr(r.get(), &a.allocator, &out)) << c;
      EXPECT_EQ(0, a.calls) << c;
      EXPECT_EQ(0u, r->readPos);
   }
   /* ReadStr checks the destination first, as before. */
   BufPtr r = Reader();
   ASSERT_EQ(0, Feed(r.get(), std::string("ffffffff ab\0", 12)));
   char dest[8];
   EXPECT_EQ(VMDB_E_PIPE_READFAILED, VmdbPipeBuf_ReadStr(r.get(), dest, 8));
   BufPtr r2 = Reader();
   // Hex 20 is 32 bytes. With 8 bytes of room the destination is what fails; with 64 the same
   // token, still in place, fails for its missing bytes.
   ASSERT_EQ(0, Feed(r2.get(), std::string("20 ab\0", 6)));
   EXPECT_EQ(VMDB_E_BUFFERSMALL, VmdbPipeBuf_ReadStr(r2.get(), dest, 8));
   char big[64];
   EXPECT_EQ(VMDB_E_PIPE_READFAILED, VmdbPipeBuf_ReadStr(r2.get(), big, 64));
}

TEST(VmdbPipeBufRead, AllocatorFailureTakesNothing)
{
   BufPtr r = Reader();
   ASSERT_EQ(0, Feed(r.get(), Frame({"value"})));
   VmdbCountingAllocator a;
   // Refuses the next allocation. The token must survive that, since the second call below reads
   // it again.
   a.FailAfter(1);
   char *out = NULL;
   EXPECT_EQ(VMDB_E_NOMEM,
             VmdbPipeBuf_AllocReadStr(r.get(), &a.allocator, &out));
   EXPECT_EQ(0u, r->readPos);
   ASSERT_EQ(1, VmdbPipeBuf_AllocReadStr(r.get(), &a.allocator, &out));
   EXPECT_STREQ("value", out);
   a.allocator.free(&a.allocator, out);
   EXPECT_EQ(0, a.live);
}

TEST(VmdbPipeBufRead, UnendedMessageIsCapped)
{
   /* The cap itself; one byte more is refused before it is copied. */
   BufPtr r = Reader();
   std::string cap(VMDB_PIPEBUF_MAX_MESSAGE, 'z');
   // Exactly at the cap is accepted, with 1 because no NUL has come. The refused byte after it
   // leaves length unchanged.
   EXPECT_EQ(1, Feed(r.get(), cap));
   EXPECT_EQ(VMDB_E_PIPE_READFAILED, Feed(r.get(), "z"));
   EXPECT_EQ(VMDB_PIPEBUF_MAX_MESSAGE, r->length);
   BufPtr r0 = Reader();
   cap += 'z';
   EXPECT_EQ(VMDB_E_PIPE_READFAILED, Feed(r0.get(), cap));
   EXPECT_EQ(0u, r0->length);
   cap.clear();
   cap.shrink_to_fit();

   /* Whole messages before the unended one do not count. */
   uint32 old = VmdbPipeBufSetMaxMessage(100);
   BufPtr r2 = Reader();
   std::string msg = "5a " + std::string(90, 'y') + std::string(1, '\0');
   // Two whole messages of 94 bytes and a tail of 99. The 287 bytes together are far over the
   // limit of 100, but only the tail counts.
   ASSERT_EQ(0, Feed(r2.get(), msg + msg + "5a " + std::string(96, 'w')));
   EXPECT_EQ(1, Feed(r2.get(), "w"));      /* the tail is 100 bytes */
   EXPECT_EQ(VMDB_E_PIPE_READFAILED, Feed(r2.get(), "w"));
   // The refusal did not harm the whole messages in front; both can still be taken, and the 100
   // bytes of the tail remain.
   EXPECT_EQ(std::string(90, 'y'), Take(r2.get(), 0));
   EXPECT_EQ(std::string(90, 'y'), Take(r2.get(), 1));
   EXPECT_EQ(100u, r2->length);
   EXPECT_EQ(VMDB_E_PIPE_READFAILED, Feed(r2.get(), "w"));
   // A NUL is accepted even at the cap, because it ends the message instead of making the tail
   // longer.
   EXPECT_EQ(0, Feed(r2.get(), std::string(1, '\0')));
   VmdbPipeBufSetMaxMessage(old);
}

/* Writes tokens through a compressing writer, feeds the deflated bytes
 * to an inflating reader in pieces and reads the tokens back. */
TEST(VmdbPipeBufZlib, RoundTripUnderAnyChunking)
{
   std::string big;
   for (int i = 0; i < 20000; i++) {
      // 7919 leaves 15 modulo 26, so the letters run through all 26 and then repeat. That makes
      // the text easy to deflate, which the size check below relies on.
      big += static_cast<char>('a' + (i * 7919) % 26);
   }
   std::vector<std::vector<std::string>> messages = {
      {"VERSION", "1", "2"},
      {"TUPLES", "/vm/#1/", big, ""},
      {"END", "/vm/"},
   };
   BufPtr w = Writer(true);
   for (const auto &m : messages) {
      for (const auto &t : m) {
         ASSERT_EQ(0, VmdbPipeBuf_WriteStr(w.get(), t.c_str()));
      }
      ASSERT_EQ(0, VmdbPipeBuf_WriteEnd(w.get()));
   }
   std::string wire = Held(w.get());
   EXPECT_LT(wire.size(), big.size());
   EXPECT_EQ(std::string::npos, wire.find("TUPLES"));
   /* A zlib header for a 512-byte window at the fastest level. */
   EXPECT_EQ("\x18\x19", wire.substr(0, 2));

   /* The end byte flushes: the first message alone reads back whole. */
   {
      BufPtr w1 = Writer(true);
      BufPtr r = Reader(true);
      ASSERT_EQ(0, VmdbPipeBuf_WriteStr(w1.get(), "VERSION"));
      ASSERT_EQ(0, VmdbPipeBuf_WriteEnd(w1.get()));
      ASSERT_EQ(0, Feed(r.get(), Held(w1.get())));
      EXPECT_EQ("VERSION", Take(r.get(), 1));
   }

   for (size_t chunk : {1u, 5u, 64u, 1000u, 100000u}) {
      BufPtr r = Reader(true);
      // Starts with one open, empty message. Each message end opens another, so one empty entry is
      // left over and is popped before comparing.
      std::vector<std::vector<std::string>> got(1);
      for (size_t off = 0; off < wire.size(); off += chunk) {
         int rc = Feed(r.get(), wire.substr(off, chunk));
         ASSERT_GE(rc, 0) << chunk;
         /* 0: at least one whole message; take tokens until none is. */
         int last = rc == 0 ? 0 : 1;
         while (last == 0) {
            char dest[30000];
            last = VmdbPipeBuf_ReadStr(r.get(), dest, sizeof dest);
            ASSERT_GE(last, 0);
            got.back().push_back(dest);
            // The result code cannot mark this boundary, as it is also 0 when another whole
            // message follows. A finished message is dropped from the front, which puts readPos
            // back to 0.
            if (r->readPos == 0) {   /* the message ended */
               got.emplace_back();
            }
         }
      }
      got.pop_back();
      EXPECT_EQ(messages, got) << chunk;
   }

   /* The writer empties and starts over at 1024 bytes. */
   VmdbPipeBuf_Consume(w.get(), VmdbPipeBuf_GetReadLen(w.get()));
   ASSERT_TRUE(VmdbPipeBuf_Reset(w.get(), 0, 0));
   EXPECT_TRUE(VmdbPipeBuf_IsEmpty(w.get()));
   EXPECT_EQ(1024u, w->capacity);
   // The writer must remain usable after Reset, its compression included.
   ASSERT_EQ(0, VmdbPipeBuf_WriteStr(w.get(), "again"));
   ASSERT_EQ(0, VmdbPipeBuf_WriteEnd(w.get()));
   EXPECT_GT(w->length, 0u);
}

TEST(VmdbPipeBufZlib, InflatedBytesAreCappedToo)
{
   /* A small deflated input that expands past the cap with no NUL. */
   const uint32 cap = 1024 * 1024;
   BufPtr w = Writer(true);
   std::string many(4 * cap, 'k');
   ASSERT_GE(VmdbPipeBuf_Receive(w.get(), many.data(), many.size()), 0);
   ASSERT_EQ(0, VmdbPipeBuf_WriteEnd(w.get()));
   std::string wire = Held(w.get());
   // The deflated input is far below the cap, so the refusal below can only come from counting
   // inflated bytes.
   ASSERT_LT(wire.size(), cap / 8);

   uint32 old = VmdbPipeBufSetMaxMessage(cap);
   BufPtr r = Reader(true);
   VmdbLogMark mark;
   EXPECT_EQ(VMDB_E_PIPE_READFAILED, Feed(r.get(), wire));
   EXPECT_TRUE(mark.Has("VmdbPipeBuf_Receive: message longer than"));
   /* It stops within one growth step of the cap. */
   EXPECT_LE(r->length, cap + wire.size() + 65536);
   VmdbPipeBufSetMaxMessage(old);

   /* Bytes that are not a zlib stream. */
   BufPtr bad = Reader(true);
   // Broken deflate data gives a different code from the cap, which is VMDB_E_PIPE_READFAILED.
   EXPECT_EQ(VMDB_E_PIPE_WRITEFAILED, Feed(bad.get(), "not zlib at all"));

   /* A stream the peer ended, with bytes after it: refused, not looped
    * on. */
   z_stream zs;
   // Zeroed zalloc, zfree and opaque make zlib use its own allocator; deflateInit2 reads them.
   memset(&zs, 0, sizeof zs);
   ASSERT_EQ(Z_OK, deflateInit2(&zs, 1, Z_DEFLATED, 9, 1, Z_DEFAULT_STRATEGY));
   std::string msg = Frame({"last"});
   unsigned char out[256];
   zs.next_in = reinterpret_cast<Bytef *>(&msg[0]);
   zs.avail_in = (uInt)msg.size();
   zs.next_out = out;
   zs.avail_out = sizeof out;
   // Z_FINISH closes the stream, and Z_STREAM_END confirms that all of it fitted into out.
   ASSERT_EQ(Z_STREAM_END, deflate(&zs, Z_FINISH));
   std::string ended(reinterpret_cast<char *>(out), sizeof out - zs.avail_out);
   deflateEnd(&zs);
   BufPtr r2 = Reader(true);
   EXPECT_EQ(0, Feed(r2.get(), ended));
   EXPECT_EQ("last", Take(r2.get(), 1));
   // A fresh reader, because r2 has already inflated this stream to its end.
   BufPtr r3 = Reader(true);
   EXPECT_EQ(VMDB_E_PIPE_WRITEFAILED, Feed(r3.get(), ended + "junk"));
}

} // namespace
