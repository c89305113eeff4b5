/* cnxAuthdTransport.cpp --
 *    The line transport of halvex-authd: opening the stream (TCP, an HTTP
 *    CONNECT tunnel, or a spawned local daemon), the greeting, CR LF
 *    lines read a byte at a time, and numbered multi-line replies.
 */
#include <ctype.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "cnxInt.h"
#include "err.h"
#include "hostinfo.h"
#include "log.h"
#include "str.h"
#include "vm_assert.h"

namespace {

const char kGreetingPrefix[] = "220 Halvex Authentication Daemon Version ";
const unsigned kClientMajor = 1;
const unsigned kClientMinor = 10;
const int64 kDefaultIdleLimitMs = 600 * 1000;

std::atomic<int64> idleLimitMs(kDefaultIdleLimitMs);

/* Sets the error and closes the working descriptor. */
void
CnxFailf(CnxConnection *connection, int code, const char *fmt, ...)
   PRINTF_DECL(3, 4);

void
CnxFailf(CnxConnection *connection, int code, const char *fmt, ...)
{
   char text[CNX_LINE_SIZE];
   va_list args;

   va_start(args, fmt);
   Str_Vsnprintf(text, sizeof text, fmt, args);
   va_end(args);
   CnxFail(connection, 0, NULL);
   CnxSetError(connection, code, "%s", text);
}

/* Reads an unsigned decimal number at *p (digits only, no sign, no
 * overflow); advances *p. FALSE when there is none. */
Bool
CnxParseUnsigned(const char **p, unsigned *value)
{
   const char *s = *p;
   unsigned long v = 0;

   if (!isdigit((unsigned char)*s)) {
      return FALSE;
   }
   while (isdigit((unsigned char)*s)) {
      v = v * 10 + (unsigned long)(*s - '0');
      if (v > 0xFFFFFFFFUL) {
         return FALSE;
      }
      s++;
   }
   *p = s;
   *value = (unsigned)v;
   return TRUE;
}

/* The direct path needs a login unless the service asks for none. */
Bool
CnxNeedsLogin(const CnxParams *params, CnxConnection *connection)
{
   if (params->userName == NULL &&
       params->serviceKind != CNX_SERVICE_NO_COMMAND &&
       params->loginKind != CNX_LOGIN_PROXY) {
      CnxSetError(connection, CNX_ERR_NO_LOGIN,
                  "Must specify username and password");
      return TRUE;
   }
   return FALSE;
}

} // namespace


/*
 * CnxSetIdleLimitMs --
 *    ms: how long the reader waits for the next byte (0: 600 s).
 */
void
CnxSetIdleLimitMs(int64 ms)
{
   idleLimitMs.store(ms > 0 ? ms : kDefaultIdleLimitMs);
}


/*
 * CnxAuthdOpen --
 *    params, connection: the stream, then (unless the service is raw)
 *    the greeting. TRUE when open and accepted.
 */
Bool
CnxAuthdOpen(CnxParams *params, CnxConnection *connection)
{
   char greeting[CNX_LINE_SIZE];

   switch (params->hostKind) {
   case CNX_HOST_TCP:
      if (CnxUseProxy(params)) {
         /* A tunnel without a login would reach the login step unset. */
         if (CnxNeedsLogin(params, connection) ||
             !CnxProxyTunnel(params, connection)) {
            return FALSE;
         }
      } else if (!CnxAuthdDirectConnect(params, connection)) {
         return FALSE;
      }
      break;
   case CNX_HOST_AUTHD:
      if (!CnxStartLocalAuthd(params, connection)) {
         return FALSE;
      }
      break;
   default:
      CnxSetError(connection, CNX_ERR_NOT_CONNECTED, NULL);
      return FALSE;
   }

   if (params->serviceKind == CNX_SERVICE_RAW ||
       params->serviceKind == CNX_SERVICE_RAW_ALT) {
      return TRUE;
   }
   if (!CnxAuthdCreateSock(connection)) {
      CnxSetError(connection, CNX_ERR_INTERNAL, NULL);
      CnxFail(connection, 0, NULL);
      return FALSE;
   }
   if (CnxAuthdReadReply(connection, greeting, sizeof greeting) == 0) {
      return FALSE;
   }
   if (!CnxAuthdCheckGreeting(connection, greeting)) {
      CnxFail(connection, 0, NULL);
      return FALSE;
   }
   if (strstr(greeting, "SSL") != NULL) {
      /*
       * This build has no TLS handshake. Going on in the clear would hand
       * the login to whoever asked for encryption, so stop here, before
       * anything is sent.
       */
      connection->sslRequired = TRUE;
      CnxFail(connection, CNX_ERR_TCP,
              "SSL required by halvex-authd but not supported");
      return FALSE;
   }
   connection->mksDisplayProtocols = CnxParseMKSDisplayProtocol(greeting);
   connection->serverdSOAP = CnxIsServerDaemonSOAP(greeting);
   return TRUE;
}


/*
 * CnxAuthdDirectConnect --
 *    params, connection: TCP to the parameters' host and port.
 */
Bool
CnxAuthdDirectConnect(CnxParams *params, CnxConnection *connection)
{
   if (CnxNeedsLogin(params, connection)) {
      return FALSE;
   }
   return CnxAuthdTCPConnect(connection, params->hostName, params->port);
}


/*
 * CnxAuthdTCPConnect --
 *    connection, host, port: connects to the host's first IPv4 address.
 *    TRUE with the working descriptor set; code 2 otherwise.
 */
Bool
CnxAuthdTCPConnect(CnxConnection *connection, const char *host, int32 port)
{
   struct protoent proto;
   struct protoent *protoResult = NULL;
   struct hostent he;
   struct hostent *heResult = NULL;
   char protoBuf[1024];
   char heBuf[8192];
   struct sockaddr_in addr;
   int herr = 0;
   int fd;
   int rc;

   rc = getprotobyname_r("TCP", &proto, protoBuf, sizeof protoBuf,
                         &protoResult);
   if (rc != 0 || protoResult == NULL) {
      CnxSetError(connection, CNX_ERR_TCP, "Cannot find TCP protocol: %s",
                  Err_ErrnoText(rc != 0 ? rc : ENOENT));
      return FALSE;
   }
   fd = socket(AF_INET, SOCK_STREAM, proto.p_proto);
   if (fd < 0) {
      CnxSetError(connection, CNX_ERR_TCP, "Cannot open TCP socket: %s",
                  Err_LastErrnoText());
      return FALSE;
   }
   if (host == NULL) {
      host = "";
   }
   rc = gethostbyname_r(host, &he, heBuf, sizeof heBuf, &heResult, &herr);
   if (rc != 0 || heResult == NULL || he.h_addrtype != AF_INET ||
       he.h_addr_list[0] == NULL) {
      close(fd);
      CnxSetError(connection, CNX_ERR_TCP,
                  "Host address lookup for server %s failed: %s", host,
                  hstrerror(herr != 0 ? herr : HOST_NOT_FOUND));
      return FALSE;
   }
   if (port <= 0 || port > 65535) {
      /* htons would quietly pick another port. */
      close(fd);
      CnxSetError(connection, CNX_ERR_TCP, "Cannot connect to host %s: %s",
                  host, Err_ErrnoText(EINVAL));
      return FALSE;
   }

   memset(&addr, 0, sizeof addr);
   addr.sin_family = AF_INET;
   addr.sin_port = htons((uint16)port);
   memcpy(&addr.sin_addr, he.h_addr_list[0], sizeof addr.sin_addr);
   do {
      rc = connect(fd, (struct sockaddr *)&addr, sizeof addr);
   } while (rc != 0 && errno == EINTR);
   if (rc != 0) {
      CnxSetError(connection, CNX_ERR_TCP, "Cannot connect to host %s: %s",
                  host, Err_LastErrnoText());
      close(fd);
      return FALSE;
   }
   connection->workFd = fd;
   return TRUE;
}


/*
 * CnxUseProxy --
 *    params: TRUE when the proxy is set and the host is not on the
 *    no-proxy list (suffixes, compared without case).
 */
Bool
CnxUseProxy(const CnxParams *params)
{
   const char *rest;
   char *element;
   Bool use = TRUE;

   if (!params->proxy) {
      return FALSE;
   }
   if (params->noProxy == NULL) {
      return TRUE;
   }
   if (params->hostName == NULL) {
      NOT_IMPLEMENTED();
   }
   size_t hostLen = strlen(params->hostName);
   rest = params->noProxy;
   while (use && (element = EnumStrings(rest, ',', &rest)) != NULL) {
      size_t len = strlen(element);
      if (len > 0 && len <= hostLen &&
          strcasecmp(params->hostName + hostLen - len, element) == 0) {
         use = FALSE;
      }
      free(element);
   }
   return use;
}


/*
 * CnxProxyTunnel --
 *    params, connection: an HTTP CONNECT tunnel to the host and port.
 *    Every failure is code 14.
 */
Bool
CnxProxyTunnel(CnxParams *params, CnxConnection *connection)
{
   char line[CNX_PROXY_LINE_SIZE];
   char *version = NULL;
   char *reason = NULL;
   char *parseError = NULL;
   int code = 0;

   if (params->proxyHost == NULL) {
      CnxSetError(connection, CNX_ERR_PROXY, "Proxy host not specified.");
      return FALSE;
   }
   if (params->proxyPort == 0) {
      CnxSetError(connection, CNX_ERR_PROXY, "Proxy port not specified.");
      return FALSE;
   }
   if (!CnxAuthdTCPConnect(connection, params->proxyHost, params->proxyPort)) {
      CnxSetError(connection, CNX_ERR_PROXY,
                  "Could not establish a connection to the proxy.");
      return FALSE;
   }
   if (!CnxAuthdCreateSock(connection) ||
       !CnxAuthdSendCommand(connection, "CONNECT %s:%d HTTP/1.1%sHost: %s%s",
                            params->hostName, params->port, "\r\n",
                            params->hostName, "\r\n")) {
      CnxFail(connection, CNX_ERR_PROXY,
              "Could not establish a tunnel through proxy.");
      return FALSE;
   }
   if (!CnxAuthdReadLine(connection, line, sizeof line)) {
      CnxFail(connection, CNX_ERR_PROXY,
              "Invalid response from proxy while requesting tunnel.");
      return FALSE;
   }
   int rc = CnxParseStatusLine(line, &version, &code, &reason, &parseError);
   if (rc != 0) {
      CnxFail(connection, CNX_ERR_PROXY,
              parseError != NULL ? parseError : "Out of memory.");
      free(parseError);
      return FALSE;
   }
   if (code < 200 || code > 299) {
      CnxFailf(connection, CNX_ERR_PROXY,
               "Failed to connect to proxy %s:%d.  Error %d: %s.",
               params->proxyHost, params->proxyPort, code, reason);
      free(version);
      free(reason);
      return FALSE;
   }
   free(version);
   free(reason);

   do {
      if (!CnxAuthdReadLine(connection, line, sizeof line)) {
         CnxFail(connection, CNX_ERR_PROXY,
                 "Tunnel connection was closed unexpectedly.");
         return FALSE;
      }
   } while (line[0] != '\0');

   CnxFinish(connection, TRUE);
   return connection->workFd >= 0;
}


/*
 * CnxParseStatusLine --
 *    line, version, code, reason, errorText (outs). See cnxInt.h.
 */
int
CnxParseStatusLine(const char *line, char **version, int *code,
                   char **reason, char **errorText)
{
   static const char http[] = "HTTP/";
   const char *err = NULL;
   const char *space;
   const char *p;

   *version = NULL;
   *reason = NULL;
   *errorText = NULL;
   *code = 0;

   if (strncmp(line, http, sizeof http - 1) != 0) {
      char *text = Str_Asprintf(NULL,
                                "Response status line did not begin with "
                                "'%s'.", http);
      if (text == NULL) {
         return 1;
      }
      *errorText = text;
      return 11;
   }
   space = strchr(line, ' ');
   if (space == NULL) {
      err = "Premature end of status line while getting version number.";
   } else {
      p = space + 1;
      if (strlen(p) < 4) {
         err = "Premature end of status line while getting status code.";
      } else if (!isdigit((unsigned char)p[0]) ||
                 !isdigit((unsigned char)p[1]) ||
                 !isdigit((unsigned char)p[2]) || p[3] != ' ') {
         err = "Invalid data read while getting status code.";
      }
   }
   if (err != NULL) {
      *errorText = strdup(err);
      return *errorText != NULL ? 11 : 1;
   }

   *version = strndup(line, (size_t)(space - line));
   *reason = strdup(p + 4);
   if (*version == NULL || *reason == NULL) {
      free(*version);
      free(*reason);
      *version = NULL;
      *reason = NULL;
      return 1;
   }
   size_t len = strlen(*reason);
   while (len > 0 && ((*reason)[len - 1] == '\r' || (*reason)[len - 1] == '\n')) {
      (*reason)[--len] = '\0';
   }
   *code = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
   return 0;
}


/*
 * CnxAuthdCreateSock --
 *    connection: wraps the working descriptor (not owned).
 */
Bool
CnxAuthdCreateSock(CnxConnection *connection)
{
   if (connection->sock != NULL) {
      SSLSock_Shutdown(connection->sock);
   }
   connection->sock = SSLSock_New(connection->workFd, FALSE);
   return connection->sock != NULL;
}


/*
 * CnxAuthdReadLine --
 *    connection, buf, size: one line without CR LF. Reads a byte at a
 *    time so that nothing past the line is taken from the stream.
 */
Bool
CnxAuthdReadLine(CnxConnection *connection, char *buf, size_t size)
{
   size_t n = 0;
   VmTimeType lastByte = Hostinfo_GetMonotonicTimeUS();

   if (connection->sock == NULL) {
      if (connection->workFd < 0) {
         CnxSetError(connection, CNX_ERR_NOT_CONNECTED, NULL);
         return FALSE;
      }
      CnxAuthdCreateSock(connection);
   }
   for (;;) {
      char c;
      ssize_t got;
      int64 limit = idleLimitMs.load();
      int64 waited = (int64)(Hostinfo_GetMonotonicTimeUS() - lastByte) / 1000;

      if (waited >= limit) {
         CnxFail(connection, CNX_ERR_IO, "Connection terminated by server");
         return FALSE;
      }
      if (SSLSock_Pending(connection->sock) == 0) {
         struct pollfd pfd;
         pfd.fd = SSLSock_GetFd(connection->sock);
         pfd.events = POLLIN;
         pfd.revents = 0;
         int64 left = limit - waited;
         int rc = poll(&pfd, 1, left > 0x7FFFFFFF ? 0x7FFFFFFF : (int)left);
         if (rc == 0 || (rc < 0 && errno == EINTR)) {
            continue;
         }
      }

      got = SSLSock_Read(connection->sock, &c, 1);
      if (got < 0) {
         if (errno == EINTR || errno == EAGAIN) {
            continue;
         }
         CnxFailf(connection, CNX_ERR_IO,
                  "Error reading from halvex-authd socket. Reason: %s",
                  Err_LastErrnoText());
         return FALSE;
      }
      if (got == 0) {
         CnxFail(connection, CNX_ERR_IO, "Connection terminated by server");
         return FALSE;
      }
      lastByte = Hostinfo_GetMonotonicTimeUS();

      if (n + 1 >= size) {
         CnxFail(connection, CNX_ERR_MALFORMED,
                 "Buffer overrun while reading from network connection");
         return FALSE;
      }
      buf[n++] = c;
      if (c == '\n') {
         if (n >= 2 && buf[n - 2] == '\r') {
            buf[n - 2] = '\0';
            CnxSetError(connection, CNX_ERR_NONE, NULL);
            return TRUE;
         }
         CnxFail(connection, CNX_ERR_MALFORMED,
                 "Malformed response from server");
         return FALSE;
      }
   }
}


/*
 * CnxAuthdWriteLine --
 *    connection, buf (the line; CR LF is appended within size), size.
 */
Bool
CnxAuthdWriteLine(CnxConnection *connection, char *buf, size_t size)
{
   size_t done = 0;
   size_t len;

   if (connection->sock == NULL) {
      if (connection->workFd < 0) {
         CnxSetError(connection, CNX_ERR_NOT_CONNECTED, NULL);
         return FALSE;
      }
      CnxAuthdCreateSock(connection);
   }
   Str_Strcat(buf, "\r\n", size);
   len = strlen(buf);
   while (done < len) {
      ssize_t n = SSLSock_Write(connection->sock, buf + done, len - done);
      if (n < 0) {
         if (errno == EINTR) {
            continue;
         }
         if (errno == EAGAIN || errno == EWOULDBLOCK) {
            NOT_IMPLEMENTED();   // the daemon's socket is blocking
         }
         CnxFailf(connection, CNX_ERR_IO,
                  "Error writing to halvex-authd socket. Reason: %s",
                  Err_LastErrnoText());
         return FALSE;
      }
      done += (size_t)n;
   }
   CnxSetError(connection, CNX_ERR_NONE, NULL);
   return TRUE;
}


/*
 * CnxAuthdSendCommand --
 *    connection, fmt, arguments: one command line, cut at 1015
 *    characters. The line may carry a password: it is cleared after use
 *    and never logged.
 */
Bool
CnxAuthdSendCommand(CnxConnection *connection, const char *fmt, ...)
{
   char line[CNX_LINE_SIZE];
   va_list args;
   Bool ok;

   if (connection->workFd < 0 && connection->fd < 0) {
      CnxSetError(connection, CNX_ERR_NOT_CONNECTED, NULL);
      return FALSE;
   }
   va_start(args, fmt);
   Str_Vsnprintf(line, CNX_MAX_COMMAND + 1, fmt, args);
   va_end(args);
   ok = CnxAuthdWriteLine(connection, line, sizeof line);
   explicit_bzero(line, sizeof line);
   return ok;
}


/*
 * CnxAuthdReadReply --
 *    connection, buf, size: reads a numbered reply (continued lines
 *    joined with "\n", codes kept) into buf. Returns the code, or 0 with
 *    the error set.
 */
int
CnxAuthdReadReply(CnxConnection *connection, char *buf, size_t size)
{
   char line[CNX_LINE_SIZE];
   Bool first = TRUE;
   Bool more = TRUE;
   Bool full = FALSE;
   size_t used = 0;
   unsigned code = 0;

   if (connection->workFd < 0) {
      /* Replies come over the working descriptor only. */
      CnxSetError(connection, CNX_ERR_NOT_CONNECTED, NULL);
      return 0;
   }
   if (size > 0) {
      buf[0] = '\0';
   }

   while (more) {
      if (!CnxAuthdReadLine(connection, line, sizeof line)) {
         return 0;
      }
      if (strlen(line) < 4) {
         CnxFailf(connection, CNX_ERR_MALFORMED,
                  "Badly formed response from halvex-authd: '%s'", line);
         return 0;
      }
      if (!first && strncmp(line, "    ", 4) == 0) {
         more = TRUE;
      } else {
         const char *p = line;
         unsigned lineCode;
         if (!CnxParseUnsigned(&p, &lineCode) || (*p != ' ' && *p != '-')) {
            CnxFailf(connection, CNX_ERR_MALFORMED,
                     "Badly formed response from halvex-authd: '%s'", line);
            return 0;
         }
         if (first) {
            code = lineCode;
         } else if (lineCode != code) {
            CnxFailf(connection, CNX_ERR_MALFORMED,
                     "Error code mismatch in multi-line halvex-authd "
                     "response. First line error code %d, next line %d.",
                     (int)code, (int)lineCode);
            return 0;
         }
         more = *p == '-';
      }
      first = FALSE;

      size_t len = strlen(line);
      if (!full && used + len + (more ? 1 : 0) < size) {
         memcpy(buf + used, line, len);
         used += len;
         if (more) {
            buf[used++] = '\n';
         }
         buf[used] = '\0';
      } else if (!full) {
         full = TRUE;
         Warning("Buffer full, discarding the rest of the data\n");
         Warning("buffer: %s\n", buf);
      } else {
         Warning("discarded: %s\n", line);
      }
   }
   return (int)code;
}


/*
 * CnxAuthdCheckGreeting --
 *    connection, greeting: TRUE for the daemon's prefix and a version
 *    1.0 to 1.10; code 6 otherwise.
 */
Bool
CnxAuthdCheckGreeting(CnxConnection *connection, const char *greeting)
{
   const char *version = strstr(greeting, "Version ");
   const char *p;
   unsigned major;
   unsigned minor;

   version = version != NULL ? version + strlen("Version ") : NULL;
   p = version;
   if (CnxStartsWith(greeting, kGreetingPrefix) && p != NULL &&
       CnxParseUnsigned(&p, &major) && *p++ == '.' &&
       CnxParseUnsigned(&p, &minor) &&
       major == kClientMajor && minor <= kClientMinor) {
      CnxSetError(connection, CNX_ERR_NONE, NULL);
      return TRUE;
   }
   CnxSetError(connection, CNX_ERR_VERSION,
               "halvex-authd version (%s) does not match that of client "
               "(%u.%u)", version != NULL ? version : "", kClientMajor,
               kClientMinor);
   return FALSE;
}


/*
 * CnxStripReplyCodes --
 *    text: changed in place.
 */
void
CnxStripReplyCodes(char *text)
{
   char *in = text;
   char *out = text;

   for (;;) {
      char *nl = strchr(in, '\n');
      size_t len = nl != NULL ? (size_t)(nl - in) : strlen(in);
      if (len < 4) {
         memmove(out, in, strlen(in) + 1);
         return;
      }
      memmove(out, in + 4, len - 4);
      out += len - 4;
      if (nl == NULL) {
         *out = '\0';
         return;
      }
      *out++ = '\n';
      in = nl + 1;
   }
}


Bool
CnxStartsWith(const char *text, const char *prefix)
{
   return strncmp(text, prefix, strlen(prefix)) == 0;
}


/*
 * EnumStrings --
 *    text, sep, rest (out). See cnxInt.h.
 */
char *
EnumStrings(const char *text, char sep, const char **rest)
{
   const char *end;
   const char *start;
   char *element;

   if (text == NULL || *text == '\0') {
      *rest = NULL;
      return NULL;
   }
   end = strchr(text, sep);
   *rest = end != NULL ? end + 1 : NULL;
   if (end == NULL) {
      end = text + strlen(text);
   }
   start = text;
   while (start < end && isspace((unsigned char)*start)) {
      start++;
   }
   while (end > start && isspace((unsigned char)end[-1])) {
      end--;
   }
   element = strndup(start, (size_t)(end - start));
   if (element == NULL) {
      Warning("EnumStrings: Out of memory while enumerating string.\n");
   }
   return element;
}


/*
 * CnxParseMKSDisplayProtocol --
 *    greeting: CNX_MKS_DISPLAY_* bits; IPC when nothing is announced.
 */
int
CnxParseMKSDisplayProtocol(const char *greeting)
{
   const char *p = strstr(greeting, "MKSDisplayProtocol:");
   int bits = 0;

   if (p == NULL) {
      return CNX_MKS_DISPLAY_IPC;
   }
   if (strstr(p, "IPC") != NULL) {
      bits |= CNX_MKS_DISPLAY_IPC;
   }
   if (strstr(p, "VNC") != NULL) {
      bits |= CNX_MKS_DISPLAY_VNC;
   }
   return bits != 0 ? bits : CNX_MKS_DISPLAY_IPC;
}


/*
 * CnxFormatMKSDisplayProtocol --
 *    bits, buf, size: "MKSDisplayProtocol:" with "IPC " and "VNC ".
 */
void
CnxFormatMKSDisplayProtocol(int bits, char *buf, size_t size)
{
   Str_Strcpy(buf, "MKSDisplayProtocol:", size);
   if (bits & CNX_MKS_DISPLAY_IPC) {
      Str_Strcat(buf, "IPC ", size);
   }
   if (bits & CNX_MKS_DISPLAY_VNC) {
      Str_Strcat(buf, "VNC ", size);
   }
}


Bool
CnxIsServerDaemonSOAP(const char *greeting)
{
   return strstr(greeting, "ServerDaemonProtocol:SOAP") != NULL;
}
