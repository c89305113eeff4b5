/* ipc_unmarshal.cpp --
 *    Message payloads from a peer against the input signatures messages
 *    use (the first byte chooses one): any payload decodes or is refused;
 *    a decoded one encodes to bytes that decode and encode to the same
 *    bytes again.
 */
#include <string.h>

#include <string>

#include "fuzzCheck.h"
#include "ipcInt.h"

namespace {

const char *const signatures[] = {
   ">s", ">d>s>d", ">f>l", ">b", "*a>d", "*s>d", "*d>d", ">v>d", ">.",
   ">s*d>d", ">a>a", ">.>s", ">b>.>d", "*f>d", "*l>d", "",
};

std::string
Encode(const char *sig, const uintptr_t *words)
{
   IPCPacket *p = IPCPacket_Alloc(0);
   FUZZ_CHECK(p != NULL);
   int n = 0;
   VMXferMarshal(sig, &p, words, &n);
   std::string bytes((const char *)p->payload, p->header.length);
   IPCPacket_Free(p);
   return bytes;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzInput in = FuzzSplit(data, size);
   const char *sig = signatures[in.selector % (sizeof signatures / sizeof signatures[0])];
   VMXferScratch scratch = {NULL, 0, 0};
   uintptr_t words[VMXFER_MAX_WORDS] = {0};
   int count = 0;
   /* The decoder may point into its input: keep a copy of our own. */
   std::string payload(in.text, in.size);
   if (VMXferUnmarshal(sig, (const uint8 *)payload.data(), (uint32)payload.size(),
                       words, &count, &scratch)) {
      FUZZ_CHECK(count >= 0 && count <= VMXFER_MAX_WORDS);
      std::string second = Encode(sig, words);
      VMXferScratch scratch2 = {NULL, 0, 0};
      uintptr_t again[VMXFER_MAX_WORDS] = {0};
      int count2 = 0;
      FUZZ_CHECK(VMXferUnmarshal(sig, (const uint8 *)second.data(),
                                 (uint32)second.size(), again, &count2, &scratch2));
      FUZZ_CHECK(count2 == count);
      FUZZ_CHECK(Encode(sig, again) == second);
      VMXferScratchFree(&scratch2);
   }
   VMXferScratchFree(&scratch);
   return 0;
}
