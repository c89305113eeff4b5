/* vmhsDeclare.cpp --
 *    The host services' declaration run of the whole schema.
 */
#include "vmhostsvcs.h"

#include "vmdbDeclSchema.h"
#include "vmdbSchemaImage.h"
#include "vmhsSchemaTable.h"

int
VMHSDeclareSchema(VmdbDb *db, const char *root, uint32 flags)
{
   /* Every client and test database gets the same trees. The build
    * recorded the run from "/" into a new database, so that run is a
    * copy from the first one in a process on; another run of each kind
    * declares node by node. */
   static VmdbSchemaImage *images[2] = {
      VmdbSchemaImage_FromTable(&kVmhsSchemaAllTrees),
      VmdbSchemaImage_FromTable(&kVmhsSchemaNoProj),
   };
   const uint32 kind = flags & VMHS_OPTION_NO_PROJ;
   return VmdbSchemaImage_Declare(
      &images[kind != 0], db, root, 1,
      [](VmdbDeclSchemaState *st, void *data) {
         VMHSDeclareSchemaTrees(st, *static_cast<const uint32 *>(data));
      },
      const_cast<uint32 *>(&kind), __FILE__, __LINE__);
}
