/* dict_file.cpp --
 *    Dictionary files: any file loads, and what is written reloads into a
 *    dictionary that writes the same bytes again.
 */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "dictionary.h"
#include "fuzzCheck.h"
#include "msg.h"

namespace {

std::string dir;

void
WriteFile(const std::string &path, const char *data, size_t size)
{
   std::ofstream out(path, std::ios::binary | std::ios::trunc);
   out.write(data, (std::streamsize)size);
}

std::string
ReadFile(const std::string &path)
{
   std::ifstream in(path, std::ios::binary);
   std::stringstream s;
   s << in.rdbuf();
   return s.str();
}

/* Loads path and writes it to out; the written bytes. */
std::string
LoadAndWrite(const std::string &path, const std::string &out)
{
   Dictionary *d = Dictionary_Create();
   Dictionary_Load(d, path.c_str(), DICT_LEVEL_TAG_DEFAULT);
   FUZZ_CHECK(Dictionary_Write(d, out.c_str()));
   Dictionary_Free(d);
   Msg_Reset(FALSE);
   return ReadFile(out);
}

} // namespace

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   std::string tmpl = ScratchBase() + "/fuzz_dict.XXXXXX";
   FUZZ_CHECK(mkdtemp(&tmpl[0]) != NULL);
   dir = tmpl.c_str();
   atexit([] {
      for (const char *f : {"/in.cfg", "/a.cfg", "/b.cfg"}) {
         unlink((dir + f).c_str());
      }
      rmdir(dir.c_str());
   });
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::string in = dir + "/in.cfg", a = dir + "/a.cfg", b = dir + "/b.cfg";
   WriteFile(in, (const char *)data, size);
   std::string first = LoadAndWrite(in, a);
   std::string second = LoadAndWrite(a, b);
   FUZZ_CHECK(first == second);
   return 0;
}
