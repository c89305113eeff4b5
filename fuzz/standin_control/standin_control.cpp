/* Any bytes as one control line: the parser accepts only what it can
 * stand behind (paths that stay inside the VM's tree, known kinds). */
#include <stdlib.h>

#include <string>

#include "standinControl.h"

namespace {

bool
LeavesTree(const std::string &path)
{
   std::string p = "/" + path + "/";
   return path.empty() || path[0] == '/' || p.find("/../") != std::string::npos ||
          p.find("/./") != std::string::npos || p.find("//") != std::string::npos;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::string line((const char *)data, size);
   standin::ControlLine l;
   std::string why;
   if (!standin::ParseControlLine(line, &l, &why)) {
      if (why.empty()) {
         abort();
      }
      return 0;
   }
   if ((l.op == standin::ControlLine::Set || l.op == standin::ControlLine::Unset) &&
       LeavesTree(l.path.back() == '/' ? l.path.substr(0, l.path.size() - 1) : l.path)) {
      abort();
   }
   if ((l.op == standin::ControlLine::Next || l.op == standin::ControlLine::Release) &&
       !standin::IsControlKind(l.kind)) {
      abort();
   }
   return 0;
}
