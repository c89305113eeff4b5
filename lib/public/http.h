/* http.h --
 *    A small blocking HTTP/1.0 client: one GET of one address into an
 *    open stdio stream, through the proxy named by "http_proxy" when it is
 *    set, following "Location" redirects. Plain HTTP only. No state is
 *    kept between calls; every call may run on its own thread.
 */
#ifndef HTTP_H
#define HTTP_H

#include <stdio.h>

struct addrinfo;

#ifdef __cplusplus
extern "C" {
#endif

/* What a server may send before the fetch fails (flag 1). */
#define HTTP_MAX_HEADER_BYTES   (16 * 1024)
#define HTTP_MAX_BODY_BYTES     (1024 * 1024)
/* Redirects followed before the fetch fails (flag 1). */
#define HTTP_MAX_REDIRECTS      5
/* Default limits on connecting and on silence while reading. */
#define HTTP_CONNECT_LIMIT_MS   30000
#define HTTP_SILENCE_LIMIT_S    60

/*
 * Fetches url and writes the response body, byte for byte, to stream,
 * which is rewound to its start on success. On failure *errorFlag (when
 * given) is set to 0 when no response was read (address, proxy, lookup,
 * connection or sending) and to 1 when the server answered (bad status,
 * headers without an end, body too large or not written); it is left
 * alone on success. Every failure is logged.
 */
bool Http_GetData(const char *url, FILE *stream, int *errorFlag);

/*
 * Reads the status code of a response from its header text into *status
 * (0 when none can be read). Returns true for a code of three digits
 * below 400; logs the reason otherwise.
 */
bool HttpParseResponse(const char *headers, int *status);

/*
 * Chooses where to connect (the proxy of "http_proxy" when set, else the
 * address itself) and builds the request "GET <url> HTTP/1.0\r\n\r\n".
 * *host and *request are new strings the caller frees. Returns false,
 * with an "Unrecognized ... URL" log line, for an address or proxy value
 * that is not accepted.
 */
bool HttpBuildRequest(const char *url, char **host, int *port,
                      char **request);

/*
 * Splits "[scheme://]host[:port][/path]". The port's base follows its
 * prefix (0x hexadecimal, 0 octal); without a port the scheme must be
 * "http" and the port is 80; the path is "/" when there is none. Each
 * output is a new string the caller frees; a null pointer skips it.
 * Returns false, with nothing stored, for an address that does not fit.
 */
bool HttpParseUrl(const char *url, char **scheme, char **host, int *port,
                  char **path);

/*
 * Reads stream in pieces of up to 1023 bytes until text has appeared in
 * what was read. *buffer gets everything read, NUL-terminated (the
 * caller frees it). Returns false at the end of the stream, on a read
 * error, or when HTTP_MAX_HEADER_BYTES were read without the text.
 */
bool HttpReadUntil(FILE *stream, const char *text, char **buffer);

/* For tests: shorter limits on connecting (milliseconds) and on silence
 * (seconds); 0 restores a default. */
void Http_SetLimits(int connectMs, int silenceS);

/* For tests: the host lookup (getaddrinfo's shape without a service);
 * NULL restores getaddrinfo. Results are freed with freeaddrinfo. */
typedef int (*HttpLookupFunc)(const char *host, const struct addrinfo *hints,
                              struct addrinfo **result);
void Http_SetLookup(HttpLookupFunc lookup);

#ifdef __cplusplus
}
#endif

#endif
