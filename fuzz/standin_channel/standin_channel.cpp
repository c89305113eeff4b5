/* What a client sends on the stand-in's test-automation channel: the
 * connection texts and a stream of requests. A request taken is never
 * longer than the input, and its bytes start the input. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "standinChannel.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::vector<std::string> texts;
   int n = standin::ParseChannelData(data, size, &texts);
   if (n > 0 && ((size_t)n > size || texts.size() != 5)) {
      __builtin_trap();
   }
   size_t at = 0;
   while (at < size) {
      standin::ChannelRequest req;
      long len = standin::ParseChannelRequest(data + at, size - at, &req);
      if (len <= 0) {
         break;
      }
      if ((size_t)len > size - at || req.bytes.size() != (size_t)len ||
          memcmp(req.bytes.data(), data + at, (size_t)len) != 0) {
         __builtin_trap();
      }
      (void)standin::Hex(req.bytes.data(), req.bytes.size());
      std::string name, description;
      if (standin::ParseSnapshotRequest(req, &name, &description) &&
          name.size() + description.size() > req.bytes.size()) {
         __builtin_trap();
      }
      at += (size_t)len;
   }
   return 0;
}
