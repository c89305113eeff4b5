/* vmdbArrayElements.h --
 *    For C++ callers: the elements of an array node as absolute paths.
 */
#ifndef VMDB_ARRAY_ELEMENTS_H
#define VMDB_ARRAY_ELEMENTS_H

#include <string>
#include <vector>

#include "vmdb.h"
#include "vmdbPath.h"

/* The elements of array ("x/#", absolute) as absolute paths ending in
 * '/', in order; none when the array is absent. */
inline std::vector<std::string>
VmdbArrayElements(VmdbCtx *ctx, const std::string &array)
{
   std::vector<std::string> elems;
   char rel[VMDB_PATH_BUF_SIZE], abs[VMDB_PATH_BUF_SIZE];
   std::string at = array;
   while (Vmdb_GetNextSibling(ctx, at.c_str(), rel) == 0 &&
          Vmdb_GetAbsPath(ctx, rel, abs) >= 0) {
      at = abs;
      while (!at.empty() && at.back() == '/') {
         at.pop_back();
      }
      elems.push_back(at + "/");
   }
   return elems;
}

#endif
