/* vmxfer_test.cpp --
 *    Message declarations and marshalling: signature splits, payload
 *    bytes of every item kind, decoding and its refusals, handler calls,
 *    and the sender's own fatal mistakes.
 */
#include <sys/socket.h>

#include "ipcTestUtil.h"

namespace {

typedef std::vector<uint8> Bytes;

// Encode and Decode run the marshaller on bare byte vectors, so signatures are checked without a
// peer or a handler.
class VMXferTest : public IPCFixture {
protected:
   // Returns the payload made from the words and, through used, how many words the signature
   // consumed.
   Bytes Encode(const char *sig, const std::vector<uintptr_t> &words, int *used = NULL)
   {
      IPCPacket *p = IPCPacket_Alloc(0);
      int n = 0;
      // The packet is passed by address, so the marshaller may replace it. Read p again after the
      // call and copy the payload out before freeing it.
      VMXferMarshal(sig, &p, words.data(), &n);
      Bytes b(p->payload, p->payload + p->header.length);
      IPCPacket_Free(p);
      if (used != NULL) {
         *used = n;
      }
      return b;
   }

   // For '>' items words is filled in; for '<' items it must already hold the addresses to store
   // to. Decoded inputs may point into b, so b has to outlive any use of them.
   bool Decode(const char *sig, const Bytes &b, uintptr_t *words, int *count = NULL)
   {
      int n = 0;
      bool ok = VMXferUnmarshal(sig, b.data(), (uint32)b.size(), words, &n, &scratch);
      if (count != NULL) {
         *count = n;
      }
      return ok;
   }

   // The scratch outlives single Decode calls, so pointers from several decodes in one test stay
   // usable until here. The base TearDown must still run, as it shuts the message layer and the
   // transport down.
   void TearDown() override
   {
      VMXferScratchFree(&scratch);
      IPCFixture::TearDown();
   }

   VMXferScratch scratch = {NULL, 0, 0};
};

uintptr_t
W(const void *p)
{
   return (uintptr_t)p;
}

/* The two 32-bit words of an 8-byte value. */
std::vector<uintptr_t>
Split(uint64 v)
{
   // Low half first: 0x3ff0000000000000 becomes {0, 0x3ff00000}. Each half takes a whole word,
   // even where uintptr_t has 64 bits.
   return {(uint32)v, (uint32)(v >> 32)};
}

TEST_F(VMXferTest, SignatureSplitAndOutputWords)
{
   // The split falls at the first output item or '|'. The words column counts the pointers a
   // caller passes for outputs: one per item, two for a block (data and length), none for 'v'. So
   // "<d<d<d<d<b<s" gives 4 + 2 + 1 = 7.
   struct {
      const char *sig;
      const char *in;
      const char *out;   /* NULL: none */
      int32 words;
   } cases[] = {
      {">s<d<d<d<d<b<s", ">s", "<d<d<d<d<b<s", 7},
      {"&l<d&s<d&d<d<v", "", "&l<d&s<d&d<d<v", 6},
      {"<s<s<s<d<v", "", "<s<s<s<d<v", 4},
      {"*f>d*a>d>b<d<l<s<f", "*f>d*a>d>b", "<d<l<s<f", 4},
      {">d>s", ">d>s", NULL, 0},
      {"", "", NULL, 0},
      {">d|d$s<d", ">d", "|d$s<d", 3},
   };
   int32 number = 120;
   for (auto &c : cases) {
      VMXfer_Declare(number, "T_Split", VMXFER_SAFE_CALL, 0xffffffffu, c.sig, 0, TRUE);
      VMXferMsgDecl *d = VMXferGetDecl(number);
      EXPECT_STREQ(d->inSig, c.in) << c.sig;
      if (c.out == NULL) {
         EXPECT_EQ(d->outSig, nullptr) << c.sig;
      } else {
         EXPECT_STREQ(d->outSig, c.out) << c.sig;
      }
      EXPECT_EQ(VMXfer_GetOutputWordCount(number), c.words) << c.sig;
      // Compares addresses, not text: a signature string must live as long as its declaration.
      EXPECT_EQ(d->signature, c.sig);   /* kept by reference */
   }
   // In the fast style the child is a plain fork that inherits this process's state, and whatever
   // the dying statement changes is lost with the child.
   GTEST_FLAG_SET(death_test_style, "fast");
   EXPECT_DEATH(VMXfer_Declare(121, "T_Bad", VMXFER_POST, 1, ">d<q", 0, TRUE),
                "NOT_REACHED lib/ipc/vmxfer.cpp:");
}

/* Redeclaring keeps the handler and the remembered destination. */
TEST_F(VMXferTest, RedeclareKeepsHandler)
{
   // The handler goes in before this test declares 122, so the declaration below has something to
   // preserve.
   VMXfer_SetHandlerInt32(122, 0, [](VMXferArgs *) { return 1; });
   VMXferGetDecl(122)->rememberedDest = own;
   VMXfer_Declare(122, "T_Again", VMXFER_POST, 5, ">d", 6, FALSE);
   EXPECT_NE(VMXferGetDecl(122)->handlerInt32, nullptr);
   EXPECT_EQ(VMXferGetDecl(122)->rememberedDest, own);
   EXPECT_EQ(VMXferGetDecl(122)->destType, 6u);
   VMXfer_SetHandler(122, 8, [](VMXferArgs *) {});
   // Installing a plain handler drops the int32 one, so a number has one kind of handler in force
   // at a time.
   EXPECT_EQ(VMXferGetDecl(122)->handlerInt32, nullptr);
   EXPECT_EQ(VMXferGetDecl(122)->destType, 8u);
   VMXferGetDecl(122)->rememberedDest = NULL;
}

TEST_F(VMXferTest, PayloadBytes)
{
   static const uint8 block[3] = {1, 2, 3};
   static const int8 bytes[5] = {1, 2, 3, 4, 5};
   static const char *strs[2] = {"ab", ""};
   static const int32 ints[2] = {7, 8};
   static const uintptr_t nested[2] = {7, W("x")};
   std::vector<uintptr_t> f1 = Split(0x3ff0000000000000ull);
   std::vector<uintptr_t> l1 = Split(0x0102030405060708ull);
   // Strings carry a length that counts the NUL, so "" has length 1 and NULL has length 0. An
   // array's count goes first on the wire although its word comes second. Byte arrays are padded
   // to a multiple of 4, and string arrays have a zero 4-byte slot per element before the strings.
   // In the nested case the inner data is 4 bytes for 7, 4 for the length and 2 for "x", hence 10.
   struct {
      const char *sig;
      std::vector<uintptr_t> words;
      Bytes bytes;
   } cases[] = {
      {">s", {0}, {0, 0, 0, 0}},
      {">s", {W("ab")}, {3, 0, 0, 0, 'a', 'b', 0}},
      {">a", {(uint32)-1}, {0xff, 0xff, 0xff, 0xff}},
      {">a", {'x'}, {'x', 0, 0, 0}},
      {">d>s>d", {5, W("x"), 6}, {5, 0, 0, 0, 2, 0, 0, 0, 'x', 0, 6, 0, 0, 0}},
      {">f", f1, {0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
      {">l", l1, {8, 7, 6, 5, 4, 3, 2, 1}},
      {">b", {W(block), 3}, {3, 0, 0, 0, 1, 2, 3}},
      {">b", {0, 0}, {0, 0, 0, 0}},
      {"*a>d", {W(bytes), 5}, {5, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0}},
      {"*s>d", {W(strs), 2}, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 0, 1, 0, 0, 0, 0}},
      {"*d>d", {W(ints), 2}, {2, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0}},
      {"*d>d", {0, 0}, {0, 0, 0, 0}},
      {">v>d", {9}, {9, 0, 0, 0}},
      {">.", {W(">d>s"), W(nested)},
       {5, 0, 0, 0, '>', 'd', '>', 's', 0, 10, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 'x', 0}},
   };
   for (auto &c : cases) {
      int used = 0;
      EXPECT_EQ(Encode(c.sig, c.words, &used), c.bytes) << c.sig;
      EXPECT_EQ(used, (int)c.words.size()) << c.sig;

      /* Decoding gives the values back. */
      uintptr_t words[VMXFER_MAX_WORDS] = {0};
      int count = 0;
      ASSERT_TRUE(Decode(c.sig, c.bytes, words, &count)) << c.sig;
      // Compares the number of words only, since decoded pointers differ from the addresses that
      // were encoded.
      EXPECT_EQ(count, (int)c.words.size()) << c.sig;
   }
}

TEST_F(VMXferTest, DecodedInputs)
{
   uintptr_t w[VMXFER_MAX_WORDS] = {0};
   VMXferArgs *args = (VMXferArgs *)w;

   ASSERT_TRUE(Decode(">s>a>a", {0, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff, 'q', 0, 0, 0}, w));
   EXPECT_EQ(w[0], 0u);                        /* NULL string */
   EXPECT_EQ(VMXferArg_Byte(args, 1), -2);     /* the first byte, sign-extended */
   EXPECT_EQ((intptr_t)w[1], -2);
   EXPECT_EQ(VMXferArg_Byte(args, 2), 'q');

   ASSERT_TRUE(Decode(">f>l", {0, 0, 0, 0, 0, 0, 0xf8, 0x3f, 8, 7, 6, 5, 4, 3, 2, 1}, w));
   EXPECT_EQ(VMXferArg_Double(args, 0), 1.5);
   // Arguments are indexed by word, not by item: the double fills words 0 and 1, so the int64
   // starts at 2.
   EXPECT_EQ(VMXferArg_Int64(args, 2), 0x0102030405060708ll);

   /* String arrays: a table of pointers into the request. */
   Bytes strs = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 0, 0, 0, 0, 0};
   // The words come back in signature order, table first and count second. The second string has
   // length 0 and so decodes to NULL, not to "".
   ASSERT_TRUE(Decode("*s>d", strs, w));
   EXPECT_EQ(VMXferArg_Int32(args, 1), 2);
   const char *const *table = (const char *const *)VMXferArg_Ptr(args, 0);
   EXPECT_STREQ(table[0], "ab");
   EXPECT_EQ(table[1], nullptr);

   /* A 5-byte array is padded to 8; the count stays 5. */
   Bytes padded = {5, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0};   /* inputs point into it */
   ASSERT_TRUE(Decode("*a>d", padded, w));
   EXPECT_EQ(VMXferArg_Int32(args, 1), 5);
   EXPECT_EQ(((const int8 *)VMXferArg_Ptr(args, 0))[4], 5);

   /* Numbers after an odd-length string come out aligned. */
   ASSERT_TRUE(Decode(">s*d>d", {2, 0, 0, 0, 'x', 0, 1, 0, 0, 0, 9, 0, 0, 0}, w));
   // The length takes bytes 0-3, "x" with its NUL 4-5 and the count 6-9, so the element sits at
   // offset 10. A pointer straight into the request would be misaligned for int32.
   EXPECT_EQ(((const int32 *)VMXferArg_Ptr(args, 1))[0], 9);

   /* A nested record: its signature and its own words. */
   Bytes nest = {5, 0, 0, 0, '>', 'd', '>', 's', 0, 10, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 'x', 0};
   ASSERT_TRUE(Decode(">.", nest, w));
   EXPECT_STREQ((const char *)w[0], ">d>s");
   // The second word points to a separate word array laid out by the inner signature.
   const uintptr_t *inner = (const uintptr_t *)w[1];
   EXPECT_EQ(inner[0], 7u);
   EXPECT_STREQ((const char *)inner[1], "x");
}

/* Every refusal returns FALSE; nothing is stored and nothing stops. */
TEST_F(VMXferTest, DecodeRefusals)
{
   /* Nested records inside nested records: a few decode, more than the
    * 16 words allow are refused. */
   auto nest = [](int levels) {
      Bytes deep = {3, 0, 0, 0, '>', 'd', 0, 4, 0, 0, 0, 1, 0, 0, 0};
      for (int level = 0; level < levels; level++) {
         Bytes outer = {3, 0, 0, 0, '>', '.', 0};
         uint32 n = (uint32)deep.size();
         // Appends the length in host byte order, which matches the tables' byte layout on a
         // little-endian machine.
         outer.insert(outer.end(), (uint8 *)&n, (uint8 *)&n + 4);
         outer.insert(outer.end(), deep.begin(), deep.end());
         deep = outer;
      }
      return deep;
   };
   Bytes deep = nest(12);
   uintptr_t ok[VMXFER_MAX_WORDS] = {0};
   // The encoded bytes are a temporary that is gone after this statement, so the words in ok must
   // not be followed afterwards.
   EXPECT_TRUE(Decode(">.", nest(2), ok));
   // Each row breaks one rule. The count 0x7fffffff is positive, but at 4 bytes an element its
   // size no longer fits in 32 bits, so the bounds check must not wrap.
   struct {
      const char *sig;
      Bytes bytes;
   } cases[] = {
      {">s", {3, 0, 0, 0, 'a', 'b', 'c'}},           /* no NUL */
      {">s", {9, 0, 0, 0, 'a', 0}},                   /* shortfall */
      {">d", {1, 0, 0, 0, 0}},                        /* one byte too many */
      {">d", {1, 0, 0}},
      {">f", {1, 2, 3, 4, 5, 6, 7}},
      {">b", {4, 0, 0, 0, 1, 2}},
      {"*d>d", {0xff, 0xff, 0xff, 0x7f}},             /* a huge count, no data */
      {"*d>d", {0xff, 0xff, 0xff, 0xff}},             /* negative */
      {"*l>d", {1, 0, 0, 0, 1, 2, 3, 4}},
      {"*s>d", {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 'a', 'b'}},
      {"*a>d", {5, 0, 0, 0, 1, 2, 3, 4, 5}},          /* padding missing */
      {">.", {0, 0, 0, 0, 0, 0, 0, 0}},                /* empty signature */
      {">.", {2, 0, 0, 0, '>', 'd', 4, 0, 0, 0, 1, 0, 0, 0}},   /* no NUL */
      {">.", {3, 0, 0, 0, '>', 'd', 0, 8, 0, 0, 0, 1, 0, 0, 0}}, /* data short */
      {">.", {3, 0, 0, 0, '>', 'd', 0, 5, 0, 0, 0, 1, 0, 0, 0, 0}}, /* data long */
      {">.", {3, 0, 0, 0, '<', 'd', 0, 4, 0, 0, 0, 1, 0, 0, 0}},   /* an output */
      {">.", {3, 0, 0, 0, '>', 'q', 0, 4, 0, 0, 0, 1, 0, 0, 0}},   /* unknown type */
      {">.", {3, 0, 0, 0, '*', 'd', 0, 4, 0, 0, 0, 0, 0, 0, 0}},   /* array, no count */
      {">.", deep},
   };
   for (auto &c : cases) {
      uintptr_t w[VMXFER_MAX_WORDS] = {0};
      // The rows share one scratch, so a refusal must leave it fit for the next decode.
      EXPECT_FALSE(Decode(c.sig, c.bytes, w)) << c.sig << " " << c.bytes.size();
   }

   /* Outputs are left alone when the reply does not decode. */
   int32 d = -7;
   char *s = (char *)"keep";
   uintptr_t outs[2] = {W(&d), W(&s)};
   // The int 5 is well formed and comes first, yet d must stay -7 because the string after it
   // lacks its NUL. Outputs are therefore stored only once the whole reply has been checked.
   EXPECT_FALSE(Decode("<d<s", {5, 0, 0, 0, 2, 0, 0, 0, 'x', 'y'}, outs));
   EXPECT_EQ(d, -7);
   EXPECT_STREQ(s, "keep");
}

TEST_F(VMXferTest, DecodedOutputs)
{
   int32 d = 0;
   char a = 0;
   double f = 0;
   int64 l = 0;
   char *s = NULL;
   // Starts non-NULL, and blen at -1, so the test can tell a stored NULL and 0 from outputs left
   // untouched.
   void *b = (void *)"x";
   int32 blen = -1;
   uintptr_t outs[7] = {W(&d), W(&a), W(&f), W(&l), W(&s), W(&b), W(&blen)};
   // The char takes 4 bytes on the wire, but only the first may reach a. The filler 0x11 0x22 0x33
   // must be dropped, since a has room for one byte.
   Bytes reply = {4, 0, 0, 0, 'z', 0x11, 0x22, 0x33, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f,
                  8, 7, 6, 5, 4, 3, 2, 1, 3, 0, 0, 0, 'h', 'i', 0, 0, 0, 0, 0};
   ASSERT_TRUE(Decode("<d<a<f<l<s<b", reply, outs));
   EXPECT_EQ(d, 4);
   EXPECT_EQ(a, 'z');
   EXPECT_EQ(f, 1.0);
   EXPECT_EQ(l, 0x0102030405060708ll);
   EXPECT_STREQ(s, "hi");
   EXPECT_EQ(b, nullptr);   /* length 0 */
   EXPECT_EQ(blen, 0);
   // Decoded output strings are heap copies that belong to the caller.
   free(s);

   /* "&l<d&s<d&d<d<v": new arrays; a count of 0 gives NULL. */
   int64 *ls = NULL;
   char **ss = NULL;
   // Points at d so that the NULL for an empty array shows up as a change.
   int32 *ds = (int32 *)&d;
   int32 nl = -1, ns = -1, nd = -1;
   uintptr_t arrs[6] = {W(&ls), W(&nl), W(&ss), W(&ns), W(&ds), W(&nd)};
   Bytes arrays = {1, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1,
                   2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 'q', 0, 0, 0, 0, 0,
                   0, 0, 0, 0};
   ASSERT_TRUE(Decode("&l<d&s<d&d<d<v", arrays, arrs));
   ASSERT_EQ(nl, 1);
   EXPECT_EQ(ls[0], 0x0102030405060708ll);
   ASSERT_EQ(ns, 2);
   EXPECT_STREQ(ss[0], "q");
   EXPECT_EQ(ss[1], nullptr);
   EXPECT_EQ(nd, 0);
   EXPECT_EQ(ds, nullptr);
   // The caller frees each array and each string in it separately. ss[1] and ds are NULL and need
   // nothing.
   free(ls);
   free(ss[0]);
   free(ss);
}

int32
ReturnSeven(VMXferArgs *)
{
   return 7;
}

// The double spans words 0 and 1 of the arguments; 3.0 in gives 1.5 back.
double
HalfOf(VMXferArgs *args)
{
   return VMXferArg_Double(args, 0) / 2;
}

// For 1 the result is 0x200000000, whose low half is zero, so a reply cut to 32 bits would show.
int64
Widen(VMXferArgs *args)
{
   return (int64)VMXferArg_Int32(args, 0) << 33;
}

// Word 1, after the one input word, holds the address of the output string. The string stored is a
// literal, so the code building the reply may copy it but must not free it.
void
Greet(VMXferArgs *args)
{
   *(const char **)VMXferArg_Ptr(args, 1) = VMXferArg_Int32(args, 0) ? "hello" : NULL;
}

TEST_F(VMXferTest, HandlerResultsFillTheReply)
{
   // The setters take no captures, so they convert to plain function pointers and each row can
   // pick its kind of handler.
   struct {
      int32 number;
      const char *sig;
      void (*set)(int32);
      std::vector<uintptr_t> in;
      Bytes reply;   /* empty with noReply */
      bool noReply;
   } cases[] = {
      {120, ">d<d", [](int32 n) { VMXfer_SetHandlerInt32(n, 0, ReturnSeven); }, {1},
       {7, 0, 0, 0}, false},
      {121, ">f<f", [](int32 n) { VMXfer_SetHandlerDouble(n, 0, HalfOf); },
       Split(0x4008000000000000ull) /* 3.0 */, {0, 0, 0, 0, 0, 0, 0xf8, 0x3f}, false},
      {122, ">d<l", [](int32 n) { VMXfer_SetHandlerInt64(n, 0, Widen); }, {1},
       {0, 0, 0, 0, 2, 0, 0, 0}, false},
      {123, ">d<s", [](int32 n) { VMXfer_SetHandler(n, 0, Greet); }, {1},
       {6, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 0}, false},
      {124, ">d<s", [](int32 n) { VMXfer_SetHandler(n, 0, Greet); }, {0}, {0, 0, 0, 0}, false},
      {125, ">d<v", [](int32 n) { VMXfer_SetHandler(n, 0, [](VMXferArgs *) {}); }, {0}, {},
       false},
      {119, ">d", [](int32 n) { VMXfer_SetHandlerInt32(n, 0, ReturnSeven); }, {0}, {}, true},
   };
   for (auto &c : cases) {
      VMXfer_Declare(c.number, "T_Handler", VMXFER_SAFE_CALL, 0xffffffffu, c.sig, 0, TRUE);
      c.set(c.number);
      // Only input words are passed, yet Greet finds an output address in word 1: the call
      // supplies the storage for outputs itself.
      IPCPacket *reply = VMXferCallHandler(c.number, c.in.data(), (int)c.in.size());
      // With no output part there is no reply packet, even though the handler returns 7. "<v"
      // differs: it yields a packet with an empty payload.
      if (c.noReply) {
         EXPECT_EQ(reply, nullptr) << c.sig;
         continue;
      }
      ASSERT_NE(reply, nullptr) << c.sig;
      EXPECT_EQ(Bytes(reply->payload, reply->payload + reply->header.length), c.reply)
         << c.sig;
      IPCPacket_Free(reply);
   }

   GTEST_FLAG_SET(death_test_style, "fast");
   VMXfer_Declare(118, "T_NoHandler", VMXFER_SAFE_CALL, 0xffffffffu, ">d<d", 0, TRUE);
   uintptr_t one = 1;
   EXPECT_DEATH(VMXferCallHandler(118, &one, 1), "NOT_REACHED lib/ipc/vmxfer.cpp:[0-9]+ bugNr=6041");
}

/* Warnings to stderr, where a death test reads them. */
void
Loud(void)
{
   Log_SetQuiet(FALSE);
}

// Runs just the step that gathers variadic arguments into words; nothing is sent. The va_list goes
// by address so the collector can advance it.
Bool
SendVariadic(int32 number, IPCThread *dest, ...)
{
   va_list ap;
   uintptr_t words[VMXFER_MAX_WORDS];
   int n;
   va_start(ap, dest);
   VMXferCollectInputs(VMXferGetDecl(number)->inSig, &ap, words, &n);
   va_end(ap);
   return TRUE;
}

/* Mistakes of the sending process stop it. */
TEST_F(VMXferTest, SenderMistakesAreFatal)
{
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
   DisconnectRecord rec;
   // The peer has type 2: the wrong type for messages bound to 4, and the one that 126 looks for
   // below. The reference follows the watched slot.
   IPCThread *&peer = Connect(sv[0], &rec, "UI", 2, 0x20000);
   // 2 << 20 is 2,097,152 bytes, a size the send of 124 refuses. Being static keeps it off the
   // stack.
   static uint8 big[2 << 20];

   // The last two arguments decide what a NULL destination does. With FALSE a thread of the given
   // type is looked up, and type 0 leaves nothing to look for; with TRUE the caller has to name
   // the thread.
   VMXfer_Declare(120, "T_Typed", VMXFER_POST, 0xffffffffu, ">d", 4, FALSE);
   VMXfer_Declare(121, "T_Must", VMXFER_POST, 0xffffffffu, ">d", 4, TRUE);
   VMXfer_Declare(122, "T_NoType", VMXFER_POST, 0xffffffffu, ">d", 0, FALSE);
   // Fourteen one-word ints and a two-word int64 come to 16 words, at which the collector stops.
   VMXfer_Declare(123, "T_Wide", VMXFER_POST, 0xffffffffu,
                  ">d>d>d>d>d>d>d>d>d>d>d>d>d>d>l", 0, TRUE);
   VMXfer_Declare(124, "T_Big", VMXFER_POST, 0xffffffffu, ">b", 0, TRUE);
   VMXfer_Declare(125, "T_Unsafe", VMXFER_UNSAFE_CALL, 0xffffffffu, ">d", 0, TRUE);

   GTEST_FLAG_SET(death_test_style, "fast");
   EXPECT_DEATH(VMXfer_Send(120, peer, 1), "ASSERT .*bugNr=5519");
   // Loud runs inside the child, so the parent's log stays quiet.
   EXPECT_DEATH((Loud(), VMXfer_Send(121, NULL, 1)), "Must specify destination thread for message "
                                           "'T_Must'.\n.*PANIC lib/ipc/vmxferDeliver.cpp:");
   EXPECT_DEATH(VMXfer_Send(122, NULL, 1), "ASSERT .*bugNr=5569");
   EXPECT_DEATH((Loud(), VMXfer_Send(120, NULL, 1)), "Cannot find a thread of type 4 for msg 'T_Typed'\n"
                                           ".*ASSERT .*bugNr=5647");
   EXPECT_DEATH(VMXfer_Send(T_POST, own, 1), "NOT_IMPLEMENTED .*bugNr=8797");
   // The cast on the last value matters: the collector reads an int64 for 'l', and a plain int
   // there would be undefined behaviour.
   EXPECT_DEATH(SendVariadic(123, peer, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                             (int64)15),
                "NOT_IMPLEMENTED lib/ipc/vmxfer.cpp:");
   EXPECT_DEATH(VMXfer_Send(124, peer, big, (int32)sizeof big), "ASSERT .*bugNr=8122");
   // The state is altered in the child only, so the later checks do not run with a safe call
   // pending.
   EXPECT_DEATH(
      {
         VMXferGetState()->currentSafeCall = T_SAFE;
         VMXfer_Send(125, peer, 1);
      },
      "VMXFER: Attempt to send message T_Unsafe while processing safe call T_Safe\n");
   EXPECT_DEATH(
      {
         VMXferGetState()->noPollCounter = 1;
         VMXfer_Poll(FALSE);
      },
      "ASSERT .*bugNr=12937");

   /* A remembered implicit destination that was replaced is fatal. */
   VMXfer_Declare(126, "T_Implicit", VMXFER_POST, 0xffffffffu, ">d", 2, FALSE);
   // This send runs in the parent on purpose: the remembered destination must be there when the
   // next death test forks.
   ASSERT_TRUE(VMXfer_Send(126, NULL, 1));
   EXPECT_EQ(VMXferGetDecl(126)->rememberedDest, peer);
   // Takes away the thread that 126 remembers. The next implicit send must stop rather than
   // quietly choose another receiver.
   IPC_UndeclareThread(peer);
   EXPECT_DEATH((Loud(), VMXfer_Send(126, NULL, 1)),
                "Previous thread which received implicit messages has been freed.\n"
                ".*ASSERT .*bugNr=6041");
   // Only the far end is closed here; sv[0] was handed to the connection.
   close(sv[1]);
}

// Initialises the transport and shuts it again, so the send meets a transport that is no longer
// up. No fixture has run in this process, hence the check for the common state.
void
SendWithoutTransport(void)
{
   if (CommonState_Get() == NULL) {
      CommonState_Create();
   }
   IPC_Init(NULL);
   IPC_exit();
   VMXfer_Send(T_POST, NULL, 1);
}

// 120 is declared with FALSE, which elsewhere allows a lookup by type. The TRUE in the init
// parameters overrides that for the whole module, so the NULL destination is refused before any
// search for type 4.
void
SendImplicitInStrictModule(void)
{
   IPCInitParams params = {NULL, TRUE};

   Loud();
   if (CommonState_Get() == NULL) {
      CommonState_Create();
   }
   IPC_Init(&params);
   VMXfer_Declare(120, "T_Typed", VMXFER_POST, 0xffffffffu, ">d", 4, FALSE);
   VMXfer_Send(120, NULL, 1);
}

// A plain TEST, because IPCFixture would bring the transport up first.
TEST(VMXferNoTransport, SendNeedsTheTransport)
{
   // The threadsafe style starts the test program afresh for each death test, so no transport
   // state from earlier tests reaches the helpers.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_DEATH(SendWithoutTransport(), "ASSERT .*bugNr=5788");
   EXPECT_DEATH(SendImplicitInStrictModule(),
                "Must specify destination thread for this module ''.\n.*ASSERT .*bugNr=6041");
}

} // namespace
