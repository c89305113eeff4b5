/* vmdb_wire.cpp --
 *    Database wire tokens and messages, plain or compressed (the first
 *    byte chooses, and how the bytes arrive in pieces): the reader takes
 *    any bytes, and the tokens it gives, written again as one message
 *    and read back, come out the same.
 */
#include <string.h>

#include <string>
#include <vector>

#include "fuzzCheck.h"
#include "vmdbError.h"
#include "vmdbPipe.h"

namespace {

typedef std::vector<std::vector<std::string>> Messages;

/* Feeds bytes in pieces of `piece` and reads every whole message. */
Messages
ReadAll(Bool compress, const char *bytes, size_t size, size_t piece)
{
   Messages got;
   VmdbPipeBuf *in = VmdbPipeBuf_Alloc(FALSE, compress);
   FUZZ_CHECK(in != NULL);
   std::vector<std::string> current;
   size_t off = 0;
   while (off < size) {
      size_t n = size - off < piece ? size - off : piece;
      int r = VmdbPipeBuf_Receive(in, bytes + off, n);
      off += n;
      if (r < 0) {
         break;
      }
      if (r == 1) {
         continue;
      }
      for (;;) {
         char token[4096];
         int t = VmdbPipeBuf_ReadStr(in, token, sizeof token);
         if (t < 0) {
            break;
         }
         current.push_back(token);
         if (t == 1) {
            break;
         }
      }
   }
   if (!current.empty()) {
      got.push_back(current);
   }
   VmdbPipeBuf_Free(in);
   return got;
}

std::string
WriteAll(Bool compress, const Messages &messages)
{
   VmdbPipeBuf *out = VmdbPipeBuf_Alloc(TRUE, compress);
   FUZZ_CHECK(out != NULL);
   for (const auto &m : messages) {
      for (const std::string &t : m) {
         FUZZ_CHECK(VmdbPipeBuf_WriteStr(out, t.c_str()) == 0);
      }
      FUZZ_CHECK(VmdbPipeBuf_WriteEnd(out) == 0);
   }
   std::string bytes(VmdbPipeBuf_GetReadPtr(out), VmdbPipeBuf_GetReadLen(out));
   VmdbPipeBuf_Free(out);
   return bytes;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzInput in = FuzzSplit(data, size);
   Bool compress = (in.selector & 1) != 0;
   size_t piece = 1 + (in.selector >> 1) * 37;
   Messages first = ReadAll(compress, in.text, in.size, piece);
   /* Only tokens that a writer can write (no NUL inside) round-trip. */
   if (first.empty()) {
      return 0;
   }
   std::string again = WriteAll(compress, first);
   Messages second = ReadAll(compress, again.data(), again.size(), 4096);
   FUZZ_CHECK(first == second);
   return 0;
}
