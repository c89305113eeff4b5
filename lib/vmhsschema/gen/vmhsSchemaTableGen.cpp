/* vmhsSchemaTableGen.cpp --
 *    Run by the build: records the declaration runs of vmhsSchemaTable.h
 *    and writes their tables as C++ source.
 *
 *    vmhsSchemaTableGen <output.cpp>
 */
#include <stdio.h>

#include <string>

#include "vmhostsvcs.h"
#include "vmSchema.h"
#include "vmdbSchemaImage.h"

namespace {

void
Declare(VmdbDeclSchemaState *st, void *data)
{
   VMHSDeclareSchemaTrees(st, *static_cast<const uint32 *>(data));
}

void
DeclareVm(VmdbDeclSchemaState *st, void *)
{
   VmSchema_Declare(st);
}

} // namespace

int
main(int argc, char **argv)
{
   if (argc != 2) {
      fprintf(stderr, "usage: %s <output.cpp>\n", argv[0]);
      return 2;
   }
   uint32 all = 0, noProj = VMHS_OPTION_NO_PROJ;
   const VmdbSchemaImageRun runs[] = {
      {"kVmhsSchemaAllTrees", NULL, 1, Declare, &all},
      {"kVmhsSchemaNoProj", NULL, 1, Declare, &noProj},
      {"kVmSchemaAtRoot", "/", VMDB_PROT_READ, DeclareVm, NULL},
   };
   /* Written beside and then renamed, so a failed run leaves no table
    * that a later build would take as made. */
   std::string tmp = std::string(argv[1]) + ".tmp";
   FILE *out = fopen(tmp.c_str(), "w");
   if (out == NULL) {
      perror(tmp.c_str());
      return 1;
   }
   int ret = VmdbSchemaImage_WriteTables(out, runs, sizeof runs / sizeof runs[0]);
   if (fclose(out) != 0 || ret != 0 || rename(tmp.c_str(), argv[1]) != 0) {
      fprintf(stderr, "%s: cannot write %s (%d)\n", argv[0], argv[1], ret);
      remove(tmp.c_str());
      return 1;
   }
   return 0;
}
