/* webUpdateReply.cpp --
 *    The update check's reader of the server's reply document, fed from a
 *    stream left at any position, with or without the reply's end.
 */
#include <stdio.h>

#include "cui/webUpdate.h"
#include "fuzzCheck.h"

extern "C" int
LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
   FuzzInput in = FuzzSplit(data, size);
   /* fmemopen cannot open an empty buffer for reading. */
   static char empty[1];
   FILE *f = fmemopen(in.size > 0 ? const_cast<char *>(in.text) : empty, in.size, "r");
   if (f == NULL) {
      return 0;
   }
   /* The reader starts from the beginning wherever the stream was. */
   if (in.size > 0) {
      fseek(f, (long)(in.selector % in.size), SEEK_SET);
   }
   WebUpdateReply reply;
   reply.info = "stale";
   WebUpdateParseReply(f, 5, &reply);
   fclose(f);

   FUZZ_CHECK(reply.info.size() <= WEBUPDATE_MAX_LINE_BYTES);
   FUZZ_CHECK(reply.message.size() <= WEBUPDATE_MAX_LINE_BYTES);
   FUZZ_CHECK(reply.info.size() + reply.message.size() <= in.size);
   FUZZ_CHECK(reply.update == !reply.url.empty());
   FUZZ_CHECK(reply.hasPeriod || reply.periodDays == 0);
   FUZZ_CHECK(!reply.update || in.size > 0);
   return 0;
}
