/* httpPosix.cpp --
 *    The HTTP/1.0 client of the update check: address and proxy rules,
 *    the request, the status and redirect rules of our own, and libcurl
 *    as the transport that connects, sends those bytes and reads.
 */
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <curl/curl.h>

#include "escape.h"
#include "http.h"
#include "httpInt.h"
#include "log.h"
#include "panic.h"
#include "str.h"
#include "strutil.h"

#define HTTP_SOURCE_PATH "lib/http/httpPosix"
#define HTTP_LOG_TEXT_MAX 512

namespace {

std::atomic<int> connectLimitMs(HTTP_CONNECT_LIMIT_MS);
std::atomic<int> silenceLimitS(HTTP_SILENCE_LIMIT_S);
std::atomic<HttpLookupFunc> lookupFunc(nullptr);

char *
CopyOf(const char *text, size_t length, int line)
{
   char *copy = (char *)malloc(length + 1);
   if (copy == NULL) {
      Panic("MEM_ALLOC %s:%d\n", HTTP_SOURCE_PATH, line);
   }
   memcpy(copy, text, length);
   copy[length] = '\0';
   return copy;
}

#define COPY_OF(text, length) CopyOf((text), (length), __LINE__)

std::string
Format(const char *fmt, ...) PRINTF_DECL(1, 2);

std::string
Format(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   char *text = Str_Vasprintf(NULL, fmt, args);
   va_end(args);
   if (text == NULL) {
      Panic("MEM_ALLOC %s:%d\n", HTTP_SOURCE_PATH, __LINE__);
   }
   std::string result(text);
   free(text);
   return result;
}

std::string
LogSafe(const std::string &text)
{
   return HttpLogSafe(text.data(), text.size());
}

/* The request as the log shows it. */
std::string
RequestForLog(const char *url)
{
   return "GET " + HttpLogSafe(url, strlen(url)) + " HTTP/1.0\r\n\r\n";
}

bool
HasControlByte(const char *text)
{
   for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
      if (*p < 0x20 || *p == 0x7f) {
         return true;
      }
   }
   return false;
}

/*
 * Hosts under the reserved top-level names can never answer, so they
 * are not looked up (no name query leaves the machine for them).
 */
bool
IsReservedHost(const char *host)
{
   std::string name(host);
   if (!name.empty() && name.back() == '.') {
      name.pop_back();
   }
   for (const char *tld : {"example", "invalid", "test"}) {
      size_t n = strlen(tld);
      if (name.size() < n || strcasecmp(name.c_str() + name.size() - n, tld) != 0) {
         continue;
      }
      if (name.size() == n || name[name.size() - n - 1] == '.') {
         return true;
      }
   }
   return false;
}

/*
 * The status line's code: the text after the first blank up to the next
 * one, which must start with exactly three digits. *why gets the reason
 * when there is none.
 */
bool
ReadStatus(const char *headers, int *status, std::string *why)
{
   *status = 0;
   const char *blank = strchr(headers, ' ');
   if (blank == NULL) {
      *why = "can't find ' '";
      return false;
   }
   const char *code = blank + 1;
   const char *end = strchr(code, ' ');
   if (end == NULL) {
      *why = "can't find ' ' in '" + LogSafe(code) + "'";
      return false;
   }
   size_t length = (size_t)(end - code);
   bool digits = length >= 3;
   for (size_t i = 0; digits && i < 3; i++) {
      digits = code[i] >= '0' && code[i] <= '9';
   }
   if (!digits || (length > 3 && code[3] != '\r' && code[3] != '\n')) {
      *why = "no status code in '" + LogSafe(std::string(code, length)) + "'";
      return false;
   }
   *status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
   return true;
}

/* One fetch's state as libcurl's callbacks see it. */
struct Exchange {
   enum Phase { HEADERS, BODY, DONE };
   enum Verdict { GO_ON, REDIRECT, FAIL };

   FILE *stream;
   std::string request;     // as logged
   std::string headers;     // the current header block
   size_t headerBytes = 0;  // every header byte received
   size_t bodyBytes = 0;
   Phase phase = HEADERS;
   bool redirect = false;
   std::string location;
   std::string error;       // set when the exchange was stopped

   /* The header rules once the headers are complete or can grow no more. */
   Verdict Judge(bool endFound) {
      int status;
      phase = DONE;
      if (!HttpParseResponse(headers.c_str(), &status)) {
         error = Format("bad HTTP response %d to request\n%s", status,
                        request.c_str());
         return FAIL;
      }
      if (headers.find("\r\n") == std::string::npos) {
         error = "unable to find \\r\\n in headers:\n" + LogSafe(headers) + "\n";
         return FAIL;
      }
      char *next = HttpFindRedirect(headers.data(), headers.size(), status);
      if (next != NULL) {
         location = next;
         free(next);
         redirect = true;
         return REDIRECT;
      }
      if (!endFound) {
         error = "couldn't find end to headers";
         return FAIL;
      }
      phase = BODY;
      return GO_ON;
   }
};

size_t
OnHeader(char *data, size_t size, size_t count, void *opaque)
{
   Exchange *x = (Exchange *)opaque;
   size_t n = size * count;

   x->headerBytes += n;
   if (x->headerBytes > HTTP_MAX_HEADER_BYTES) {
      x->error = Format("headers larger than %d bytes", HTTP_MAX_HEADER_BYTES);
      return 0;
   }
   if (x->phase != Exchange::HEADERS) {
      return n;
   }
   x->headers.append(data, n);
   size_t len = x->headers.size();
   if (len < 4 || x->headers.compare(len - 4, 4, "\r\n\r\n") != 0) {
      return n;
   }
   /* An interim answer (1xx): the real one follows. */
   int status;
   std::string why;
   if (ReadStatus(x->headers.c_str(), &status, &why) && status >= 100 &&
       status < 200) {
      x->headers.clear();
      return n;
   }
   return x->Judge(true) == Exchange::GO_ON ? n : 0;
}

size_t
OnBody(char *data, size_t size, size_t count, void *opaque)
{
   Exchange *x = (Exchange *)opaque;
   size_t n = size * count;

   /* The library saw an end of headers that was not "\r\n\r\n". */
   if (x->phase == Exchange::HEADERS && x->Judge(false) != Exchange::GO_ON) {
      return 0;
   }
   if (x->bodyBytes + n > HTTP_MAX_BODY_BYTES) {
      x->error = Format("body larger than %d bytes", HTTP_MAX_BODY_BYTES);
      return 0;
   }
   if (fwrite(data, 1, n, x->stream) != n) {
      x->error = "fputs(" + HttpLogSafe(data, n) + ", stream) failed";
      return 0;
   }
   x->bodyBytes += n;
   return n;
}

/* The client library, loaded when the first request goes out rather
 * than at the program's start: it brings some twenty libraries of its
 * own that a start would map and bind for nothing. */
struct CurlApi {
   CURLcode (*global_init)(long flags);
   CURL *(*easy_init)(void);
   CURLcode (*easy_setopt)(CURL *c, CURLoption option, ...);
   CURLcode (*easy_perform)(CURL *c);
   CURLcode (*easy_getinfo)(CURL *c, CURLINFO info, ...);
   const char *(*easy_strerror)(CURLcode code);
   void (*easy_cleanup)(CURL *c);
   curl_slist *(*slist_append)(curl_slist *list, const char *text);
   void (*slist_free_all)(curl_slist *list);
};

CurlApi curlApi;
const char kCurlLibrary[] = HTTP_CURL_LIBRARY;

template <typename Fn>
bool
Bind(void *lib, const char *name, Fn *fn)
{
   *fn = reinterpret_cast<Fn>(dlsym(lib, name));
   return *fn != NULL;
}

/* The library once, initialised; NULL (logged once) when it cannot be
 * loaded. */
const CurlApi *
Curl()
{
   static const CurlApi *api = [] () -> const CurlApi * {
      void *lib = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
      CurlApi &a = curlApi;
      if (lib == NULL || !Bind(lib, "curl_global_init", &a.global_init) ||
          !Bind(lib, "curl_easy_init", &a.easy_init) ||
          !Bind(lib, "curl_easy_setopt", &a.easy_setopt) ||
          !Bind(lib, "curl_easy_perform", &a.easy_perform) ||
          !Bind(lib, "curl_easy_getinfo", &a.easy_getinfo) ||
          !Bind(lib, "curl_easy_strerror", &a.easy_strerror) ||
          !Bind(lib, "curl_easy_cleanup", &a.easy_cleanup) ||
          !Bind(lib, "curl_slist_append", &a.slist_append) ||
          !Bind(lib, "curl_slist_free_all", &a.slist_free_all)) {
         const char *why = dlerror();
         Warning("Http: cannot load %s: %s\n", kCurlLibrary, why != NULL ? why : "");
         return NULL;
      }
      a.global_init(CURL_GLOBAL_DEFAULT);
      return &a;
   }();
   return api;
}

struct CurlDeleter {
   void operator()(CURL *c) const { curlApi.easy_cleanup(c); }
};
struct SlistDeleter {
   void operator()(curl_slist *l) const { curlApi.slist_free_all(l); }
};

enum Outcome { FETCHED, REDIRECTED, FAILED };

/*
 * One exchange with the server (or proxy) for url. On REDIRECTED
 * *location is the next address; on FAILED *error and *flag say why.
 */
Outcome
FetchOnce(const char *url, FILE *stream, std::string *location,
          std::string *error, int *flag)
{
   char *host = NULL;
   char *request = NULL;
   int port = 0;

   *flag = 0;
   if (!HttpBuildRequest(url, &host, &port, &request)) {
      *error = "can't create request";
      return FAILED;
   }
   std::unique_ptr<char, decltype(&free)> hostOwner(host, free);
   std::unique_ptr<char, decltype(&free)> requestOwner(request, free);

   struct addrinfo hints;
   memset(&hints, 0, sizeof hints);
   hints.ai_family = AF_INET;
   hints.ai_socktype = SOCK_STREAM;
   struct addrinfo *found = NULL;
   HttpLookupFunc lookup = lookupFunc.load();
   if (IsReservedHost(host) ||
       (lookup != NULL ? lookup(host, &hints, &found)
                       : getaddrinfo(host, NULL, &hints, &found)) != 0 ||
       found == NULL || found->ai_family != AF_INET) {
      if (found != NULL) {
         freeaddrinfo(found);
      }
      *error = Format("error in gethostbyname(%s)", LogSafe(host).c_str());
      return FAILED;
   }
   char address[INET_ADDRSTRLEN] = "";
   inet_ntop(AF_INET, &((struct sockaddr_in *)found->ai_addr)->sin_addr,
             address, sizeof address);
   freeaddrinfo(found);

   const CurlApi *api = Curl();
   if (api == NULL) {
      *error = "error in socket()";
      return FAILED;
   }
   std::unique_ptr<CURL, CurlDeleter> curl(api->easy_init());
   std::unique_ptr<curl_slist, SlistDeleter> noHeaders(
      api->slist_append(NULL, "Host:"));
   if (!curl || !noHeaders ||
       api->slist_append(noHeaders.get(), "Accept:") == NULL) {
      *error = "error in socket()";
      return FAILED;
   }

   Exchange x;
   x.stream = stream;
   x.request = RequestForLog(url);
   char detail[CURL_ERROR_SIZE] = "";
   std::string target = Format("http://%s:%d/", address, port);
   CURL *c = curl.get();

   /* The library parses only our numeric address; the request line is
    * the caller's address as it stands. */
   api->easy_setopt(c, CURLOPT_URL, target.c_str());
   api->easy_setopt(c, CURLOPT_REQUEST_TARGET, url);
   api->easy_setopt(c, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_0);
   api->easy_setopt(c, CURLOPT_HTTPHEADER, noHeaders.get());
   api->easy_setopt(c, CURLOPT_PROXY, "");
   api->easy_setopt(c, CURLOPT_NOPROXY, "*");
   api->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
   api->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
   api->easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http");
   api->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
   api->easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
   /* The body is everything up to the close, as it came. */
   api->easy_setopt(c, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
   api->easy_setopt(c, CURLOPT_HTTP_TRANSFER_DECODING, 0L);
   api->easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, (long)connectLimitMs.load());
   api->easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
   api->easy_setopt(c, CURLOPT_LOW_SPEED_TIME, (long)silenceLimitS.load());
   api->easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
   api->easy_setopt(c, CURLOPT_HEADERDATA, &x);
   api->easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
   api->easy_setopt(c, CURLOPT_WRITEDATA, &x);
   api->easy_setopt(c, CURLOPT_ERRORBUFFER, detail);

   CURLcode rc = api->easy_perform(c);
   long sent = 0;
   api->easy_getinfo(c, CURLINFO_REQUEST_SIZE, &sent);
   if (rc != CURLE_OK && detail[0] != '\0' && x.error.empty() && !x.redirect) {
      Log("Http_GetData: %s\n", HttpLogSafe(detail, strlen(detail)).c_str());
   }

   if (!x.redirect && x.error.empty()) {
      if (rc == CURLE_OK && x.phase == Exchange::BODY) {
         return FETCHED;
      }
      if (x.phase == Exchange::BODY) {
         x.error = Format("error reading body: %s", api->easy_strerror(rc));
      } else if (sent == 0 && x.headerBytes == 0) {
         /* Nothing went out. */
         *error = rc == CURLE_SEND_ERROR ? Format("fputs(%s) failed", x.request.c_str())
                : rc == CURLE_COULDNT_CONNECT || rc == CURLE_OPERATION_TIMEDOUT
                     ? std::string("error in connect()")
                     : std::string("error in socket()");
         return FAILED;
      } else if (rc == CURLE_OPERATION_TIMEDOUT && x.headers.empty()) {
         x.error = "couldn't find end to headers";
      } else if (rc == CURLE_OUT_OF_MEMORY) {
         /* The library's own limit on one header line. */
         x.error = Format("headers larger than %d bytes", HTTP_MAX_HEADER_BYTES);
      } else {
         if (rc == CURLE_OK || rc == CURLE_GOT_NOTHING || rc == CURLE_RECV_ERROR ||
             rc == CURLE_PARTIAL_FILE) {
            Warning("Http_GetData: reached eof before headers end \\r\\n\\r\\n\n");
         }
         x.Judge(false);
      }
   }
   *flag = 1;
   if (x.redirect) {
      *location = x.location;
      return REDIRECTED;
   }
   *error = x.error;
   return FAILED;
}

} // namespace


/*
 * HttpLogSafe --
 *    text, length: bytes from outside (an address, header text).
 *    Returns them masked, cut and escaped for the log.
 */
std::string
HttpLogSafe(const char *text, size_t length)
{
   std::string s(text, length);
   size_t start = s.find("://");
   start = start == std::string::npos ? 0 : start + 3;
   size_t end = s.find('/', start);
   size_t at = s.rfind('@', end == std::string::npos ? std::string::npos : end);
   if (at != std::string::npos && at >= start) {
      s.replace(start, at - start, "***");
   }
   bool cut = s.size() > HTTP_LOG_TEXT_MAX;
   if (cut) {
      s.resize(HTTP_LOG_TEXT_MAX);
   }
   int escape[256] = {0};
   for (int i = 0; i < 0x20; i++) {
      escape[i] = 1;
   }
   escape[0x7f] = 1;
   escape[(unsigned char)'\\'] = 1;
   size_t n = 0;
   char *shown = (char *)Escape_Encode('\\', escape, s.data(), s.size(), &n);
   if (shown == NULL) {
      Panic("MEM_ALLOC %s:%d\n", HTTP_SOURCE_PATH, __LINE__);
   }
   std::string result(shown, n);
   free(shown);
   return cut ? result + "..." : result;
}


/*
 * HttpFindRedirect --
 *    headers, length: the header text; status: its status code.
 *    Returns the next address (caller frees) or NULL.
 */
char *
HttpFindRedirect(const char *headers, size_t length, int status)
{
   static const char prefix[] = "Location: ";
   const size_t prefixLen = sizeof prefix - 1;

   if (status < 300 || status > 399) {
      return NULL;
   }
   std::string text(headers, length);
   size_t lineEnd = text.find("\r\n");
   size_t end = text.find("\r\n\r\n");
   if (end == std::string::npos) {
      end = text.size();
   }
   if (lineEnd == std::string::npos || lineEnd >= end) {
      return NULL;
   }
   for (size_t line = lineEnd + 2; line < end;) {
      size_t next = text.find("\r\n", line);
      if (next == std::string::npos || next > end) {
         next = end;
      }
      if (next - line >= prefixLen &&
          strncasecmp(text.c_str() + line, prefix, prefixLen) == 0) {
         size_t value = line + prefixLen;
         size_t cr = text.find('\r', value);
         if (cr == std::string::npos) {
            cr = text.size();
         }
         return COPY_OF(text.data() + value, cr - value);
      }
      line = next + 2;
   }
   return NULL;
}


/*
 * HttpParseUrl --
 *    url: the address; scheme, host, port, path: outputs or NULL.
 *    Returns true when the address fits "[scheme://]host[:port][/path]".
 */
bool
HttpParseUrl(const char *url, char **scheme, char **host, int *port,
             char **path)
{
   const char *sep = strstr(url, "://");
   unsigned int index = sep != NULL ? (unsigned int)(sep - url) + 3 : 0;
   std::string schemeText = sep != NULL ? std::string(url, sep - url) : "http";

   char *hostText = StrUtil_GetNextToken(&index, url, ":/");
   if (hostText == NULL) {
      return false;
   }
   std::unique_ptr<char, decltype(&free)> hostOwner(hostText, free);

   int portValue = 80;
   if (url[index] == ':') {
      index++;
      Bool valid = FALSE;
      if (url[index] != '/') {
         portValue = StrUtil_GetNextIntToken(&valid, &index, url, "/");
      }
      if (!valid || portValue < 1 || portValue > 65535) {
         return false;
      }
   } else if (schemeText != "http") {
      return false;
   }
   const char *pathText = strchr(url + index, '/');
   if (pathText == NULL) {
      pathText = "/";
   }

   if (scheme != NULL) {
      *scheme = COPY_OF(schemeText.data(), schemeText.size());
   }
   if (host != NULL) {
      *host = hostOwner.release();
   }
   if (port != NULL) {
      *port = portValue;
   }
   if (path != NULL) {
      *path = COPY_OF(pathText, strlen(pathText));
   }
   return true;
}


/*
 * HttpBuildRequest --
 *    url: the address; host, port: where to connect; request: the text.
 *    Returns true when the address (or the proxy value) is accepted.
 */
bool
HttpBuildRequest(const char *url, char **host, int *port, char **request)
{
   const char *proxy = getenv("http_proxy");
   char *scheme = NULL;
   char *path = NULL;
   char *where = NULL;
   int wherePort = 0;

   /* A control byte would let the address add lines to the request. */
   bool ok = !HasControlByte(url) &&
             HttpParseUrl(proxy != NULL ? proxy : url, &scheme, &where,
                          &wherePort, &path) &&
             strcmp(scheme, "http") == 0 &&
             (proxy == NULL || strcmp(path, "/") == 0);
   free(scheme);
   free(path);
   if (!ok) {
      free(where);
      const char *shown = proxy != NULL && !HasControlByte(url) ? proxy : url;
      Log("Unrecognized %sURL \"%s\".\n",
          shown == proxy ? "HTTP proxy " : "",
          HttpLogSafe(shown, strlen(shown)).c_str());
      return false;
   }
   *request = Str_Asprintf(NULL, "GET %s HTTP/1.0\r\n\r\n", url);
   if (*request == NULL) {
      Panic("MEM_ALLOC %s:%d\n", HTTP_SOURCE_PATH, __LINE__);
   }
   *host = where;
   *port = wherePort;
   return true;
}


/*
 * HttpParseResponse --
 *    headers: the header text; status: out code (0 when none).
 *    Returns true for a code below 400.
 */
bool
HttpParseResponse(const char *headers, int *status)
{
   std::string why;
   if (!ReadStatus(headers, status, &why)) {
      Warning("HttpParseResponse: %s\n", why.c_str());
      return false;
   }
   if (*status < 400) {
      return true;
   }
   why = Format("%s error: %d", *status < 500 ? "client" : "server", *status);
   Warning("HttpParseResponse: %s\n", why.c_str());
   return false;
}


/*
 * HttpReadUntil --
 *    stream: read from; text: what ends the reading; buffer: out, all
 *    that was read (caller frees).
 *    Returns true once text was read.
 */
bool
HttpReadUntil(FILE *stream, const char *text, char **buffer)
{
   size_t textLen = strlen(text);
   size_t size = 0;
   size_t used = 0;
   char *buf = NULL;

   do {
      char *grown = (char *)realloc(buf, size + 1024);
      if (grown == NULL) {
         Panic("MEM_ALLOC %s:%d\n", HTTP_SOURCE_PATH, __LINE__);
      }
      buf = grown;
      size += 1024;
      used += fread(buf + used, 1, 1023, stream);
      buf[used] = '\0';
      if (memmem(buf, used, text, textLen) != NULL) {
         *buffer = buf;
         return true;
      }
   } while (!feof(stream) && !ferror(stream) && used < HTTP_MAX_HEADER_BYTES);

   if (used >= HTTP_MAX_HEADER_BYTES) {
      Log("HttpReadUntil: no end within %d bytes\n", HTTP_MAX_HEADER_BYTES);
   }
   *buffer = buf;
   return false;
}


/*
 * Http_GetData --
 *    url: the address; stream: where the body goes; errorFlag: out, or
 *    NULL.
 *    Returns true when the body was written and the stream rewound.
 */
bool
Http_GetData(const char *url, FILE *stream, int *errorFlag)
{
   std::string current(url);
   std::string error;
   int flag = 0;

   for (int redirects = 0;; redirects++) {
      std::string next;
      Outcome outcome = FetchOnce(current.c_str(), stream, &next, &error, &flag);
      if (outcome == FETCHED) {
         rewind(stream);
         return true;
      }
      if (outcome == FAILED) {
         break;
      }
      if (redirects == HTTP_MAX_REDIRECTS) {
         error = Format("more than %d redirects", HTTP_MAX_REDIRECTS);
         break;
      }
      Log("Http_GetData: redirected to %s\n", LogSafe(next).c_str());
      current = next;
   }
   Warning("Http_GetData: failed to get data for url %s: %s\n",
           LogSafe(current).c_str(), error.c_str());
   if (errorFlag != NULL) {
      *errorFlag = flag;
   }
   return false;
}


void
Http_SetLimits(int connectMs, int silenceS)
{
   connectLimitMs = connectMs > 0 ? connectMs : HTTP_CONNECT_LIMIT_MS;
   silenceLimitS = silenceS > 0 ? silenceS : HTTP_SILENCE_LIMIT_S;
}


void
Http_SetLookup(HttpLookupFunc lookup)
{
   lookupFunc = lookup;
}
