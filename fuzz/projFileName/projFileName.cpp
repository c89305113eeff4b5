/* A file name as a project file or a client gives it, any bytes, next
 * to a project in a directory with links that point inside and outside
 * it: a name that is taken resolves to a canonical path strictly below
 * the project's directory, and looking at it makes nothing. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "vmhsProj.h"

namespace {

std::string gProjDir;
std::string gProjFile;

std::string gOuter;

void
Cleanup()
{
   for (const char *link : {"/sub/root", "/in", "/out", "/team.hvtm"}) {
      unlink((gProjDir + link).c_str());
   }
   rmdir((gProjDir + "/sub").c_str());
   rmdir(gProjDir.c_str());
   rmdir(gOuter.c_str());
}

void
Setup()
{
   char tmpl[] = "/tmp/tw-projfuzz-XXXXXX";
   if (mkdtemp(tmpl) == NULL) {
      abort();
   }
   char canonical[PATH_MAX];
   if (realpath(tmpl, canonical) == NULL) {
      abort();
   }
   std::string outer = canonical;
   gOuter = outer;
   gProjDir = outer + "/proj";
   gProjFile = gProjDir + "/team.hvtm";
   if (mkdir(gProjDir.c_str(), 0755) != 0 ||
       mkdir((gProjDir + "/sub").c_str(), 0755) != 0 ||
       symlink(outer.c_str(), (gProjDir + "/out").c_str()) != 0 ||
       symlink("sub", (gProjDir + "/in").c_str()) != 0 ||
       symlink("/", (gProjDir + "/sub/root").c_str()) != 0) {
      abort();
   }
   FILE *f = fopen(gProjFile.c_str(), "w");
   if (f == NULL) {
      abort();
   }
   fclose(f);
   atexit(Cleanup);
}

/* Every existing prefix of path is its own canonical form. */
bool
Canonical(const std::string &path)
{
   for (size_t at = path.find('/', 1); ; at = path.find('/', at + 1)) {
      std::string prefix = at == std::string::npos ? path : path.substr(0, at);
      char buf[PATH_MAX];
      if (realpath(prefix.c_str(), buf) != NULL && prefix != buf) {
         return false;
      }
      if (at == std::string::npos) {
         return true;
      }
   }
}

time_t
DirTime(const std::string &dir)
{
   struct stat st;
   return stat(dir.c_str(), &st) == 0 ? st.st_mtime + st.st_ctime : 0;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (gProjDir.empty()) {
      Setup();
   }
   std::string name(reinterpret_cast<const char *>(data), size);
   name = name.substr(0, name.find('\0'));
   time_t before = DirTime(gProjDir) + DirTime(gProjDir + "/sub");
   std::string out;
   if (VMHSProjFileInDir(gProjFile.c_str(), name.c_str(), &out) == 0) {
      std::string prefix = gProjDir + "/";
      if (out.size() <= prefix.size() || out.compare(0, prefix.size(), prefix) != 0) {
         abort();
      }
      if (out.find("/./") != std::string::npos ||
          out.find("/../") != std::string::npos ||
          out.find("//") != std::string::npos || out.back() == '/' ||
          !Canonical(out)) {
         abort();
      }
   }
   if (before != DirTime(gProjDir) + DirTime(gProjDir + "/sub")) {
      abort();
   }
   return 0;
}
