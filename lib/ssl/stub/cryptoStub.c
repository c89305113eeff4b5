/* cryptoStub.c --
 *    Stand-in for libcrypto.so.0.9.7: answers the version query and
 *    exports the names the SSL layer binds. Nothing else of it is ever
 *    called; each such function reports and aborts.
 */
#include "stubCommon.h"

#define LIB "libcrypto.so.0.9.7 stand-in"

#ifndef STUB_SSLEAY_VERSION
#define STUB_SSLEAY_VERSION 0x0090703FUL
#endif

#ifndef STUB_NO_SSLEAY
unsigned long SSLeay(void);
unsigned long
SSLeay(void)
{
   return STUB_SSLEAY_VERSION;
}
#endif

STUB_ABORT(LIB, ERR_error_string)
STUB_ABORT(LIB, ERR_get_error)
STUB_ABORT(LIB, BIO_free)
STUB_ABORT(LIB, BIO_new_mem_buf)
STUB_ABORT(LIB, BIO_s_mem)
STUB_ABORT(LIB, BIO_f_md)
STUB_ABORT(LIB, BIO_new)
STUB_ABORT(LIB, BIO_new_file)
STUB_ABORT(LIB, BIO_push)
STUB_ABORT(LIB, BIO_read)
STUB_ABORT(LIB, BIO_ctrl)
STUB_ABORT(LIB, RSA_free)
STUB_ABORT(LIB, RSA_size)
STUB_ABORT(LIB, RSA_public_encrypt)
STUB_ABORT(LIB, RSA_private_decrypt)
STUB_ABORT(LIB, RSA_generate_key)
STUB_ABORT(LIB, RSA_sign)
STUB_ABORT(LIB, RSA_verify)
STUB_ABORT(LIB, RAND_set_rand_method)
STUB_ABORT(LIB, EVP_sha)
STUB_ABORT(LIB, EVP_PKEY_new)
STUB_ABORT(LIB, EVP_PKEY_free)
STUB_ABORT(LIB, EVP_PKEY_size)
STUB_ABORT(LIB, EVP_PKEY_set1_RSA)
STUB_ABORT(LIB, EVP_VerifyFinal)
STUB_ABORT(LIB, PEM_read_bio_RSAPrivateKey)
STUB_ABORT(LIB, PEM_read_bio_RSAPublicKey)
STUB_ABORT(LIB, PEM_read_bio_PUBKEY)
STUB_ABORT(LIB, PEM_write_bio_RSAPublicKey)
STUB_ABORT(LIB, PEM_write_bio_PKCS8PrivateKey)
STUB_ABORT(LIB, EVP_aes_128_cbc)
STUB_ABORT(LIB, OpenSSL_add_all_ciphers)
