/* An object file of any bytes: an open either fails or gives a file whose
 * elements can be read, edited and saved, and the saved file opens again
 * with the same values. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "anvaraFile.h"
#include "anvaraFuzzFile.h"
#include "vma/Node.h"

namespace {

/* The string values of the root's first children, in order. */
std::string
Values(AnvaraObjectFile *file)
{
   std::string all;
   AnvaraFileNode *root = AnvaraFile_GetRootGroup(file);
   for (AnvaraFileNode *child = root->GetFirstChild(); child != nullptr;
        child = child->GetNextSibling()) {
      const char *name = child->GetName();
      if (name == nullptr) {
         continue;
      }
      char *text = nullptr;
      if (AnvaraFile_GetString(file, nullptr, name, 0, &text) == 0) {
         all += text;
         all += '\0';
         free(text);
      }
      int value;
      AnvaraFile_GetInteger(file, nullptr, name, nullptr, 0, &value);
      AnvaraFileNode *group;
      if (AnvaraFile_GetGroup(file, nullptr, name, 0, &group) == 0) {
         AnvaraFile_CountElements(file, group, "x");
      }
   }
   return all;
}

} // namespace


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static AnvaraFuzzFile fixture("f.hvxf");
   if (!fixture.Write(data, size)) {
      return 0;
   }

   AnvaraObjectFile *file = nullptr;
   if (AnvaraFile_Open(nullptr, fixture.path.c_str(), &file, nullptr) != 0) {
      if (file != nullptr) {
         abort();
      }
      return 0;
   }
   std::string before = Values(file);
   if (AnvaraFile_SetString(file, nullptr, "Fuzz", -1, "<&>\x01") != 0 ||
       AnvaraFile_Save(file) != 0) {
      abort();
   }
   AnvaraFile_RemoveElement(file, nullptr, "Fuzz", 0);
   AnvaraFile_Release(file);

   if (AnvaraFile_Open(nullptr, fixture.path.c_str(), &file, nullptr) != 0) {
      abort();
   }
   AnvaraFile_RemoveAllElements(file, nullptr, "Fuzz");
   if (Values(file) != before) {
      abort();
   }
   AnvaraFile_Release(file);
   return 0;
}
