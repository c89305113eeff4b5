/* httpInt.h --
 *    What the HTTP client's tests and fuzz target reach beyond the
 *    public header.
 */
#ifndef HTTPINT_H
#define HTTPINT_H

#include <stddef.h>

#include <string>

/*
 * The redirect rule: for a status of 300 to 399 whose first line end
 * lies before the end of the headers (the first "\r\n\r\n", else the end
 * of the text), the text after the first following header line that
 * begins with "Location: " (any case), up to the next carriage return.
 * Returns a new string the caller frees, or NULL.
 */
char *HttpFindRedirect(const char *headers, size_t length, int status);

/* Text from outside as it may appear in the log: a user name or password
 * in an address written "***", at most 512 bytes, control characters and
 * backslashes as "\XX". */
std::string HttpLogSafe(const char *text, size_t length);

#endif
