/* ssl.cpp --
 *    SSL sockets over plain descriptors and the run-time binding to the
 *    old SSL libraries (loaded by name from the system or the library
 *    directory; only their initialisation is ever called).
 */
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "hostinfo.h"
#include "log.h"
#include "ssl.h"
#include "sslWrite.h"
#include "vm_assert.h"

struct SSLSockStruct {
   int fd;
   Bool closeOnShutdown;
};

namespace {

typedef unsigned long (*SSLeayFn)(void);
typedef int (*SSLLibraryInitFn)(void);
typedef void (*SSLLoadErrorStringsFn)(void);

struct Binding {
   const char *name;
   void *fn;
};

/* Resolved in this order; every one must exist. */
Binding sslBindings[] = {
   {"ERR_error_string", NULL},
   {"ERR_get_error", NULL},
   {"SSL_get_current_cipher", NULL},
   {"SSL_CIPHER_get_bits", NULL},
   {"SSL_get_error", NULL},
   {"SSL_library_init", NULL},
   {"SSL_load_error_strings", NULL},
   {"SSLv3_method", NULL},
   {"SSL_CTX_new", NULL},
   {"SSL_CTX_ctrl", NULL},
   {"SSL_CTX_set_quiet_shutdown", NULL},
   {"SSL_CTX_free", NULL},
   {"SSL_CTX_use_certificate_file", NULL},
   {"SSL_CTX_use_PrivateKey_file", NULL},
   {"SSL_CTX_check_private_key", NULL},
   {"SSL_new", NULL},
   {"SSL_set_connect_state", NULL},
   {"SSL_set_fd", NULL},
   {"SSL_connect", NULL},
   {"SSL_set_accept_state", NULL},
   {"SSL_accept", NULL},
   {"SSL_read", NULL},
   {"SSL_write", NULL},
   {"SSL_shutdown", NULL},
   {"SSL_free", NULL},
   {"SSL_pending", NULL},
   {"SSL_CTX_set_cipher_list", NULL},
   {"SSL_CIPHER_get_name", NULL},
};

Binding cryptoBindings[] = {
   {"BIO_free", NULL},
   {"BIO_new_mem_buf", NULL},
   {"BIO_s_mem", NULL},
   {"BIO_f_md", NULL},
   {"BIO_new", NULL},
   {"BIO_new_file", NULL},
   {"BIO_push", NULL},
   {"BIO_read", NULL},
   {"BIO_ctrl", NULL},
   {"RSA_free", NULL},
   {"RSA_size", NULL},
   {"RSA_public_encrypt", NULL},
   {"RSA_private_decrypt", NULL},
   {"RSA_generate_key", NULL},
   {"RSA_sign", NULL},
   {"RSA_verify", NULL},
   {"RAND_set_rand_method", NULL},
   {"EVP_sha", NULL},
   {"EVP_PKEY_new", NULL},
   {"EVP_PKEY_free", NULL},
   {"EVP_PKEY_size", NULL},
   {"EVP_PKEY_set1_RSA", NULL},
   {"EVP_VerifyFinal", NULL},
   {"PEM_read_bio_RSAPrivateKey", NULL},
   {"PEM_read_bio_RSAPublicKey", NULL},
   {"PEM_read_bio_PUBKEY", NULL},
   {"PEM_write_bio_RSAPublicKey", NULL},
   {"PEM_write_bio_PKCS8PrivateKey", NULL},
   {"EVP_aes_128_cbc", NULL},
   {"OpenSSL_add_all_ciphers", NULL},
};

struct SSLState {
   Bool initialized;
   char *certFile;
   char *keyFile;
   void *cryptoLib;
   void *sslLib;
} sslState;

void *
Bound(const Binding *table, size_t n, const char *name)
{
   for (size_t i = 0; i < n; i++) {
      if (strcmp(table[i].name, name) == 0) {
         return table[i].fn;
      }
   }
   NOT_REACHED();
}

void
Resolve(void *lib, Binding *table, size_t n)
{
   for (size_t i = 0; i < n; i++) {
      dlerror();
      table[i].fn = dlsym(lib, table[i].name);
      if (table[i].fn == NULL) {
         const char *err = dlerror();
         Panic("SSLInitFnPtr: Failed to resolve %s: %s\n", table[i].name,
               err != NULL ? err : "");
      }
   }
}

char *
CopyString(const char *s)
{
   char *copy = strdup(s);
   ASSERT_MEM_ALLOC(copy);
   return copy;
}

/*
 * TryOpen --
 *    dlopen with the binding the layer uses everywhere.
 */
void *
TryOpen(const char *path)
{
   return dlopen(path, RTLD_LAZY | RTLD_GLOBAL);
}

} // namespace


SSLSock
SSLSock_New(int fd, Bool closeOnShutdown)
{
   SSLSock sock = (SSLSock)calloc(1, sizeof *sock);
   ASSERT_MEM_ALLOC(sock);
   sock->fd = fd;
   sock->closeOnShutdown = closeOnShutdown;
   return sock;
}


ssize_t
SSLSock_Read(SSLSock sock, void *buf, size_t len)
{
   return read(sock->fd, buf, len);
}


ssize_t
SSLSock_Write(SSLSock sock, const void *buf, size_t len)
{
   return SSLWriteNoSignal(sock->fd, buf, len);
}


int
SSLSock_Pending(SSLSock)
{
   return 0;
}


int
SSLSock_GetFd(SSLSock sock)
{
   return sock->fd;
}


Bool
SSLSock_OwnsFd(SSLSock sock)
{
   return sock->closeOnShutdown;
}


int
SSLSock_Shutdown(SSLSock sock)
{
   int ret = 0;
   if (sock->closeOnShutdown) {
      ret = close(sock->fd);
   }
   free(sock);
   return ret;
}


Bool
SSLSock_Connect(SSLSock)
{
   Warning("SSLSock_Connect: this build has no SSL support, but the peer asked "
           "for an SSL connection. The two sides come from mismatched product "
           "builds.\n");
   NOT_IMPLEMENTED();
}


void *
SSLLoadSharedLibrary(const char *directory, const char *fileName, Bool checkVersion,
                     Bool *useSystem)
{
   void *lib;
   char path[4096 + 256];
   char *self;
   const char *slash;

   if (*useSystem) {
      lib = TryOpen(fileName);
      if (lib != NULL && !checkVersion) {
         return lib;
      }
      if (lib != NULL) {
         SSLeayFn version = (SSLeayFn)dlsym(lib, "SSLeay");
         /* A missing SSLeay prints as -1 in 32 bits, as it always did. */
         unsigned long v = version != NULL ? version() : 0xFFFFFFFFUL;

         if (version != NULL && v >= SSL_MIN_VERSION) {
            Log("Using system libcrypto, version %lX\n", v);
            return lib;
         }
         Log("System %s library is older than our library (%lX < %lX)\n", fileName,
             v, SSL_MIN_VERSION);
         dlclose(lib);
      }
      /* libssl follows libcrypto's choice. */
      *useSystem = FALSE;
   }

   snprintf(path, sizeof path, "%s/lib/%s/%s", directory, fileName, fileName);
   lib = TryOpen(path);
   if (lib != NULL) {
      return lib;
   }
   snprintf(path, sizeof path, "%s/lib/%s", directory, fileName);
   lib = TryOpen(path);
   if (lib != NULL) {
      return lib;
   }

   self = Hostinfo_GetModulePath();
   if (self == NULL) {
      NOT_IMPLEMENTED();
   }
   slash = strrchr(self, '/');
   if (slash != NULL) {
      int len = (int)(slash - self);
      snprintf(path, sizeof path, "%*.*s/%s", len, len, self, fileName);
   } else {
      snprintf(path, sizeof path, "%s", fileName);
   }
   free(self);
   lib = TryOpen(path);
   if (lib == NULL) {
      const char *err = dlerror();
      Panic("SSLLoadSharedLibrary: Failed to load library %s:%s\n", path,
            err != NULL ? err : "");
   }
   return lib;
}


void
SSLInitFnPtr(const char *directory)
{
   Bool useSystem = TRUE;

   if (directory == NULL) {
      NOT_IMPLEMENTED();
   }
   sslState.cryptoLib = SSLLoadSharedLibrary(directory, SSL_LIBCRYPTO_NAME, TRUE,
                                             &useSystem);
   sslState.sslLib = SSLLoadSharedLibrary(directory, SSL_LIBSSL_NAME, FALSE,
                                          &useSystem);
   Resolve(sslState.sslLib, sslBindings, ARRAYSIZE(sslBindings));
   Resolve(sslState.cryptoLib, cryptoBindings, ARRAYSIZE(cryptoBindings));
}


Bool
SSLLayer_Init(SSLLibDirFn dirFn, const char *defaultDir, const char *arg)
{
   char *libDir;

   if (sslState.initialized) {
      return TRUE;
   }
   if (dirFn != NULL) {
      libDir = dirFn(defaultDir, arg);
   } else {
      libDir = defaultDir != NULL ? CopyString(defaultDir) : NULL;
   }

   SSLInitFnPtr(libDir);
   free(libDir);

   ((SSLLibraryInitFn)Bound(sslBindings, ARRAYSIZE(sslBindings), "SSL_library_init"))();
   ((SSLLoadErrorStringsFn)Bound(sslBindings, ARRAYSIZE(sslBindings),
                                 "SSL_load_error_strings"))();

   sslState.initialized = TRUE;
   free(sslState.certFile);
   free(sslState.keyFile);
   sslState.certFile = CopyString("/etc/halvex/ssl/rui.crt");
   sslState.keyFile = CopyString("/etc/halvex/ssl/rui.key");
   return TRUE;
}


void
SSLLayer_SetCertificatePaths(const char *certFile, const char *keyFile)
{
   free(sslState.certFile);
   free(sslState.keyFile);
   sslState.certFile = CopyString(certFile);
   sslState.keyFile = CopyString(keyFile);
}


void
SSLLayer_Exit(void)
{
   if (!sslState.initialized) {
      return;
   }
   sslState.initialized = FALSE;
   free(sslState.certFile);
   free(sslState.keyFile);
   sslState.certFile = NULL;
   sslState.keyFile = NULL;
}
