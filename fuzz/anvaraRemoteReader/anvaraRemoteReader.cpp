/* anvaraRemoteReader.cpp --
 *    Fuzz target: bytes from a remote host agent fed to the reader of
 *    15-byte common headers exactly as the socket would hand them over.
 *    Every message handed out has a valid magic and version, a header
 *    length of 15 to 43 and exactly its header's total length, at most
 *    1 MiB; a drop ends the connection and a new one starts afresh.
 */
#include <stdint.h>
#include <string.h>

#include "anvaraRemoteInt.h"
#include "fuzzCheck.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   AnvaraRemoteReader r;
   AnvaraRemoteReader_Init(&r);
   size_t pos = 0;
   for (;;) {
      uint8 *buf = nullptr;
      uint32 len = 0;
      AnvaraRemoteReader_Next(&r, &buf, &len);
      FUZZ_CHECK(len >= 1 && len <= ANVARA_REMOTE_MAX_TOTAL);
      if (size - pos < len) {
         break;
      }
      memcpy(buf, data + pos, len);
      pos += len;
      const uint8 *msg = nullptr;
      uint32 n = 0;
      int got = AnvaraRemoteReader_Received(&r, &msg, &n);
      if (got == ANVARA_REMOTE_READ_DROP) {
         AnvaraRemoteReader_Clear(&r);
         AnvaraRemoteReader_Init(&r);
      } else if (got == ANVARA_REMOTE_READ_MESSAGE) {
         FUZZ_CHECK(AnvaraMsg_ValidateHeader(msg, n) == 0);
         uint32 headerLen = AnvaraMsg_Get32(msg, ANVARA_MSG_OFF_HEADER_LEN);
         FUZZ_CHECK(headerLen >= ANVARA_MSG_COMMON_LEN && headerLen <= ANVARA_REMOTE_MAX_HEADER);
         FUZZ_CHECK(n == headerLen + AnvaraMsg_Get32(msg, ANVARA_MSG_OFF_BODY_LEN));
         FUZZ_CHECK(n <= ANVARA_REMOTE_MAX_TOTAL);
         /* What a reply's reader would look at. */
         uint32 word = 0;
         AnvaraMsg_ReadBodyWord(msg, n, 0, &word);
         AnvaraMsg_ValidateReply(msg, n);
         AnvaraMsg_ValidateRequest(msg, n);
         volatile uint8 sum = 0;
         for (uint32 i = 0; i < n; i++) {
            sum = (uint8)(sum + msg[i]);
         }
         AnvaraRemoteReader_Clear(&r);
      }
   }
   AnvaraRemoteReader_Clear(&r);
   return 0;
}
