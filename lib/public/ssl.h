/* ssl.h --
 *    The SSL layer: the socket type that may carry TLS (SSLSock) and the
 *    run-time binding to the old SSL libraries. This build loads and
 *    initialises the libraries but never runs a TLS connection: an
 *    SSLSock reads and writes its plain descriptor.
 */
#ifndef SSL_H
#define SSL_H

#include <sys/types.h>

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SSLSockStruct *SSLSock;

/* A socket over descriptor fd; with closeOnShutdown the socket owns the
 * descriptor. Free with SSLSock_Shutdown. Allocation failure panics. */
SSLSock SSLSock_New(int fd, Bool closeOnShutdown);

/* read/write on the descriptor; the system call's result. */
ssize_t SSLSock_Read(SSLSock sock, void *buf, size_t len);
ssize_t SSLSock_Write(SSLSock sock, const void *buf, size_t len);

/* Bytes buffered inside the layer: always 0 without TLS. */
int SSLSock_Pending(SSLSock sock);

int SSLSock_GetFd(SSLSock sock);
/* TRUE when SSLSock_Shutdown closes the descriptor (closeOnShutdown). */
Bool SSLSock_OwnsFd(SSLSock sock);

/* Frees the socket; closes the descriptor when the socket owns it.
 * Returns 0, or close's result. */
int SSLSock_Shutdown(SSLSock sock);

/* The TLS client handshake is not part of this build: warns and panics. */
Bool SSLSock_Connect(SSLSock sock) NORETURN;

/* Returns a new string (the layer frees it): the library directory for
 * (defaultDir, arg), e.g. a preference lookup. */
typedef char *(*SSLLibDirFn)(const char *defaultDir, const char *arg);

/* Once per process (until SSLLayer_Exit): loads libcrypto and libssl
 * 0.9.7 from the system or from the library directory (dirFn's answer
 * for (defaultDir, arg), else defaultDir), resolves their functions,
 * initialises the library and its error strings and sets the default
 * certificate and key paths. Missing libraries or functions end the
 * program. Returns TRUE. */
Bool SSLLayer_Init(SSLLibDirFn dirFn, const char *defaultDir, const char *arg);

/* Replaces the certificate and key paths with copies. */
void SSLLayer_SetCertificatePaths(const char *certFile, const char *keyFile);

/* Marks the layer uninitialised and frees the paths; the libraries stay
 * loaded. */
void SSLLayer_Exit(void);

/* Loads both libraries (libcrypto with its version check) from the system
 * or from directory and resolves every function the layer binds; a
 * missing one ends the program. A NULL directory panics. */
void SSLInitFnPtr(const char *directory);

/* Opens fileName: the system copy while *useSystem (with checkVersion,
 * only when its SSLeay() is at least SSL_MIN_VERSION; *useSystem turns
 * FALSE when the system copy is not taken), else the first of
 * "<dir>/lib/<file>/<file>", "<dir>/lib/<file>" and the file beside the
 * running program that opens. Ends the program when none opens. */
void *SSLLoadSharedLibrary(const char *directory, const char *fileName,
                           Bool checkVersion, Bool *useSystem);

#define SSL_MIN_VERSION 0x0090703FUL
#define SSL_LIBCRYPTO_NAME "libcrypto.so.0.9.7"
#define SSL_LIBSSL_NAME "libssl.so.0.9.7"

#ifdef __cplusplus
}
#endif

#endif
