/* standinMksArgs.cpp --
 *    The console helper stand-in's command line.
 */
#include "standin.h"

#include <ctype.h>
#include <string.h>

namespace standin {

namespace {

/* A descriptor number in decimal: 0..65535, nothing else. */
bool
ParseFd(const std::string &s, int *out)
{
   if (s.empty() || s.size() > 5) {
      return false;
   }
   int v = 0;
   for (char c : s) {
      if (!isdigit((unsigned char)c)) {
         return false;
      }
      v = v * 10 + (c - '0');
   }
   if (v > 65535) {
      return false;
   }
   *out = v;
   return true;
}

bool
Fail(std::string *error, const std::string &why)
{
   *error = why;
   return false;
}

} // namespace


bool
ParseMksArgs(int argc, const char *const *argv, MksArgs *out,
             std::string *error)
{
   *out = MksArgs();
   if (argc != 10) {
      return Fail(error, "expected 9 arguments, got " +
                            std::to_string(argc > 0 ? argc - 1 : 0));
   }
   if (strcmp(argv[1], "-@") != 0 || strcmp(argv[3], "-H") != 0 ||
       strcmp(argv[5], "-R") != 0 || strcmp(argv[8], "-P") != 0) {
      return Fail(error, "arguments out of order");
   }
   if (strcmp(argv[6], "-I") != 0 && argv[6][0] != '\0') {
      return Fail(error, "seventh argument is neither -I nor empty");
   }
   if (strcmp(argv[7], "-M") != 0 && argv[7][0] != '\0') {
      return Fail(error, "eighth argument is neither -M nor empty");
   }
   std::map<std::string, std::string> f;
   if (!ParseFields(argv[2], &f) || f.size() != 3 || f.count("vmdbPipeHandle") == 0 ||
       f.count("vm") == 0 || f["gui"] != "true") {
      return Fail(error, "malformed pipe argument");
   }
   if (!ParseFd(f["vmdbPipeHandle"], &out->pipeFd)) {
      return Fail(error, "bad pipe descriptor");
   }
   const std::string &id = f["vm"];
   if (id.empty() || id.size() > 16 ||
       strspn(id.c_str(), "0123456789abcdefABCDEF") != id.size()) {
      return Fail(error, "bad VM id");
   }
   if (!ParseFd(argv[4], &out->passFd)) {
      return Fail(error, "bad -H descriptor");
   }
   int bits = 0;
   if (!ParseFd(argv[9], &bits) || bits > 3) {
      return Fail(error, "bad protocol bits");
   }
   out->vmId = id;
   out->insecure = argv[6][0] != '\0';
   out->wantM = argv[7][0] != '\0';
   out->protocols = bits;
   return true;
}

} // namespace standin
