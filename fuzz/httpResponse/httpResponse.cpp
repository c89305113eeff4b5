/* httpResponse.cpp --
 *    The HTTP client's readers of outside text: addresses (a redirect's
 *    too) through the address and request rules, header text through the
 *    status and redirect rules, streams read up to the end of headers,
 *    and the log's view of outside text.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzzCheck.h"
#include "http.h"
#include "httpInt.h"

namespace {

void
Address(const std::string &url, bool viaProxy)
{
   char *scheme = NULL, *host = NULL, *path = NULL;
   int port = 0;
   if (HttpParseUrl(url.c_str(), &scheme, &host, &port, &path)) {
      FUZZ_CHECK(scheme != NULL && host != NULL && path != NULL);
      FUZZ_CHECK(port >= 1 && port <= 65535);
      FUZZ_CHECK(host[0] != '\0' && strpbrk(host, ":/") == NULL);
      FUZZ_CHECK(path[0] == '/');
   }
   free(scheme);
   free(host);
   free(path);

   if (viaProxy) {
      setenv("http_proxy", "http://127.0.0.1:3128/", 1);
   } else {
      unsetenv("http_proxy");
   }
   char *request = NULL;
   host = NULL;
   if (HttpBuildRequest(url.c_str(), &host, &port, &request)) {
      /* The request is the one line and its end, nothing added. */
      FUZZ_CHECK(request == "GET " + url + " HTTP/1.0\r\n\r\n");
      FUZZ_CHECK(strpbrk(url.c_str(), "\r\n") == NULL);
      FUZZ_CHECK(!viaProxy || (strcmp(host, "127.0.0.1") == 0 && port == 3128));
   }
   free(host);
   free(request);
}

void
Headers(const std::string &text)
{
   int status = -1;
   bool ok = HttpParseResponse(text.c_str(), &status);
   FUZZ_CHECK(status >= 0 && status <= 999);
   FUZZ_CHECK(!ok || status < 400);
   char *next = HttpFindRedirect(text.data(), text.size(), status);
   if (next != NULL) {
      FUZZ_CHECK(status >= 300 && status <= 399);
      FUZZ_CHECK(strchr(next, '\r') == NULL);
      Address(next, false);
      free(next);
   }
}

void
Stream(const char *data, size_t size)
{
   FILE *f = fmemopen(const_cast<char *>(data), size, "r");
   if (f == NULL) {
      return;
   }
   char *buffer = NULL;
   bool found = HttpReadUntil(f, "\r\n\r\n", &buffer);
   FUZZ_CHECK(buffer != NULL);
   FUZZ_CHECK(!found || size >= 4);
   fclose(f);
   free(buffer);
}

void
Shown(const char *data, size_t size)
{
   std::string shown = HttpLogSafe(data, size);
   FUZZ_CHECK(shown.size() <= 512 * 3 + 3);
   for (unsigned char c : shown) {
      FUZZ_CHECK(c >= 0x20 && c != 0x7f);
   }
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
   FuzzInput in = FuzzSplit(data, size);
   std::string text(in.text, in.size);
   switch (in.selector % 4) {
   case 0:
      Address(text.c_str(), false);
      break;
   case 1:
      Address(text.c_str(), true);
      break;
   case 2:
      Headers(text.c_str());
      break;
   default:
      Stream(in.text, in.size);
      Shown(in.text, in.size);
      break;
   }
   return 0;
}
