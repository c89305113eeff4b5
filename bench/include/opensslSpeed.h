/* opensslSpeed.h --
 *    The reference of the crypto benchmarks: `openssl speed` for one
 *    algorithm and size, run from the benchmark itself so that both
 *    figures come from the same machine at the same time.
 */
#ifndef OPENSSLSPEED_H
#define OPENSSLSPEED_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>

namespace {

enum Op { CBC_ENCRYPT, CBC_DECRYPT, CTR, SHA1, HMAC_SHA1 };

/* OPENSSL_ia32cap masks: none; AES-NI, PCLMULQDQ and SHA off; and with
 * SSSE3, AVX, AVX2 and BMI off too, which leaves OpenSSL's scalar code. */
const char *const maskNone = "";
const char *const maskCrypto = "~0x200000200000000:~0x20000000";
const char *const maskScalar = "~0x1200020200000000:~0x20000128";

/*
 * RunSpeed --
 *    Runs one `openssl speed` command line. Returns its figure in bytes
 *    per second, 0 when it fails or prints no figure.
 */
inline double
RunSpeed(const std::string &cmd)
{
   FILE *p = popen(cmd.c_str(), "r");
   if (p == NULL) {
      return 0;
   }
   /* The figure is the last word of the last line, in 1000s of bytes. */
   char line[512];
   std::string last;
   while (fgets(line, sizeof line, p) != NULL) {
      if (strspn(line, " \t\r\n") != strlen(line)) {
         last = line;
      }
   }
   if (pclose(p) != 0) {
      return 0;
   }
   size_t end = last.find_last_not_of(" \t\r\n");
   size_t start = last.find_last_of(" \t", end);
   if (end == std::string::npos || start == std::string::npos ||
       last[end] != 'k') {
      return 0;
   }
   return atof(last.substr(start + 1, end - start - 1).c_str()) * 1000;
}

/*
 * OpensslSpeed --
 *    `openssl speed` for one algorithm and size under a capability mask:
 *    the best of three runs, as for our own figure, since the machine may
 *    be shared. Returns bytes per second (wall clock), 0 on any failure.
 */
inline double
OpensslSpeed(Op op, const char *cipher, size_t size, const char *mask)
{
   std::string alg;
   if (op == SHA1) {
      alg = "-evp sha1";
   } else if (op == HMAC_SHA1) {
      alg = "-hmac sha1";
   } else {
      alg = std::string("-evp aes-") + (strcmp(cipher, "AES-128") == 0 ?
                                        "128" : "256") +
            (op == CTR ? "-ctr" : "-cbc");
      if (op == CBC_DECRYPT) {
         alg += " -decrypt";
      }
   }
   /* An empty OPENSSL_ia32cap would mean "no capabilities": unset it. */
   std::string env = mask[0] == '\0' ?
      std::string("env -u OPENSSL_ia32cap") :
      std::string("env OPENSSL_ia32cap='") + mask + "'";
   std::string cmd = env + " openssl speed -elapsed -seconds 1 -bytes " +
                     std::to_string(size) + " " + alg + " 2>/dev/null";

   /* Google Benchmark calls a case more than once: measure once. */
   static std::map<std::string, double> cache;
   auto it = cache.find(cmd);
   if (it != cache.end()) {
      return it->second;
   }
   double best = 0;
   for (int run = 0; run < 3; run++) {
      double v = RunSpeed(cmd);
      if (v <= 0) {
         return 0;
      }
      best = std::max(best, v);
   }
   cache[cmd] = best;
   return best;
}

} // namespace

#endif
