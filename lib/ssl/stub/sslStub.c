/* sslStub.c --
 *    Stand-in for libssl.so.0.9.7 (needs the libcrypto stand-in, which
 *    holds the ERR_* names). The library and its error strings need no
 *    setting up, as no TLS connection is ever made; every other function
 *    reports and aborts if called.
 */
#include "stubCommon.h"

#define LIB "libssl.so.0.9.7 stand-in"

#ifdef STUB_RECORD_INIT
/* Test builds count the two calls the layer makes. */
int sslStubLibraryInitCalls;
int sslStubErrorStringsCalls;
#define RECORD(counter) ((counter)++)
#else
#define RECORD(counter) ((void)0)
#endif

int SSL_library_init(void);
int
SSL_library_init(void)
{
   RECORD(sslStubLibraryInitCalls);
   return 1;
}

void SSL_load_error_strings(void);
void
SSL_load_error_strings(void)
{
   RECORD(sslStubErrorStringsCalls);
}

STUB_ABORT(LIB, SSL_get_current_cipher)
STUB_ABORT(LIB, SSL_CIPHER_get_bits)
STUB_ABORT(LIB, SSL_get_error)
STUB_ABORT(LIB, SSLv3_method)
STUB_ABORT(LIB, SSL_CTX_new)
STUB_ABORT(LIB, SSL_CTX_ctrl)
STUB_ABORT(LIB, SSL_CTX_set_quiet_shutdown)
STUB_ABORT(LIB, SSL_CTX_free)
STUB_ABORT(LIB, SSL_CTX_use_certificate_file)
STUB_ABORT(LIB, SSL_CTX_use_PrivateKey_file)
STUB_ABORT(LIB, SSL_CTX_check_private_key)
STUB_ABORT(LIB, SSL_new)
STUB_ABORT(LIB, SSL_set_connect_state)
STUB_ABORT(LIB, SSL_set_fd)
STUB_ABORT(LIB, SSL_connect)
STUB_ABORT(LIB, SSL_set_accept_state)
STUB_ABORT(LIB, SSL_accept)
STUB_ABORT(LIB, SSL_read)
STUB_ABORT(LIB, SSL_write)
STUB_ABORT(LIB, SSL_shutdown)
STUB_ABORT(LIB, SSL_free)
STUB_ABORT(LIB, SSL_pending)
STUB_ABORT(LIB, SSL_CTX_set_cipher_list)
#ifndef STUB_OMIT_CIPHER_GET_NAME
STUB_ABORT(LIB, SSL_CIPHER_get_name)
#endif
