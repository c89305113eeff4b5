/* sslProbe.cpp --
 *    Runs SSLLayer_Init once in a fresh process and reports where the two
 *    libraries came from, for the SSL layer's load tests.
 *    Usage: ssl_probe <log file> <library directory or "-"> [fn]
 *    With "fn" the directory comes through a directory function.
 */
#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "ssl.h"
#include "msg.h"

namespace {

int
ReportLoaded(struct dl_phdr_info *info, size_t, void *)
{
   const char *name = info->dlpi_name;
   const char *base = strrchr(name, '/');
   base = base != NULL ? base + 1 : name;
   if (strcmp(base, SSL_LIBCRYPTO_NAME) == 0) {
      printf("crypto=%s\n", name);
   } else if (strcmp(base, SSL_LIBSSL_NAME) == 0) {
      printf("ssl=%s\n", name);
   }
   return 0;
}

char *
DirFromArg(const char *defaultDir, const char *arg)
{
   printf("dirFn(%s,%s)\n", defaultDir, arg);
   return strdup(arg);
}

} // namespace

int
main(int argc, char **argv)
{
   /* A test peer: no message waits for Enter. */
   Msg_SetWaitForEnter(FALSE);
   if (argc < 3) {
      fprintf(stderr, "usage: %s logfile libdir [fn]\n", argv[0]);
      return 2;
   }
   Log_InitEx(argv[1], NULL, NULL, "sslProbe", "1", TRUE, FALSE, 0, 0xFFFFFFFFu,
              0xFFFFFFFFu, TRUE, 0);

   const char *dir = strcmp(argv[2], "-") == 0 ? NULL : argv[2];
   if (argc > 3 && strcmp(argv[3], "fn") == 0) {
      SSLLayer_Init(DirFromArg, "/nonexistent-default", dir);
   } else {
      SSLLayer_Init(NULL, dir, NULL);
   }
   SSLLayer_Init(NULL, "/second-call-is-ignored", NULL);

   dl_iterate_phdr(ReportLoaded, NULL);
   int *init = (int *)dlsym(RTLD_DEFAULT, "sslStubLibraryInitCalls");
   int *strings = (int *)dlsym(RTLD_DEFAULT, "sslStubErrorStringsCalls");
   if (init != NULL && strings != NULL) {
      printf("init=%d strings=%d\n", *init, *strings);
   }
   SSLLayer_Exit();
   Log_Exit();
   return 0;
}
