/* vmhsDeclare.cpp --
 *    The host services' declaration run of the whole schema.
 */
#include "vmhostsvcs.h"

#include "projSchema.h"
#include "vmSchema.h"
#include "vmhsSchema.h"
#include "vmdbDeclSchema.h"
#include "vmdbSchemaImage.h"

namespace {

void
DeclareProjTrees(VmdbDeclSchemaState *st)
{
   ProjSchema_Declare(st);
   ProjSchema_DeclareHotFix(st);
}

/* The host services keep copies of a VM's subtrees here, at the same
 * paths relative to vmhs/. */
#define NODE(n) VMDB_STEP_NODE_F(n, VMDB_TYPE_NONE, NULL, VMDB_DECL_LEVEL)

const VmdbDeclStep kCopies[] = {
   NODE("appdata"),
   VMDB_STEP_DESCEND(),
   NODE("Halvex"),
   VMDB_STEP_DESCEND(),
   NODE("vmhs"),
   VMDB_STEP_DESCEND(),
   VMDB_STEP_CALL(VmSchema_Declare),
   VMDB_STEP_CLIMB(),
   VMDB_STEP_CLIMB(),
   VMDB_STEP_CLIMB(),
};

} // namespace

void
VMHSDeclareSchemaTrees(VmdbDeclSchemaState *st, uint32 flags)
{
   VmhsSchema_DeclareUser(st);
   VmhsSchema_DeclareHost(st);
   VmSchema_Declare(st);
   if ((flags & VMHS_OPTION_NO_PROJ) == 0) {
      DeclareProjTrees(st);
   }
   if (st->status >= 0) {
      VmdbDeclSchema_Run(st, kCopies, sizeof kCopies / sizeof kCopies[0]);
   }
}


int
VMHSDeclareSchema(VmdbDb *db, const char *root, uint32 flags)
{
   /* Every client and test database gets the same trees: the first run
    * of each kind is recorded and copied into the next new database. */
   static VmdbSchemaImage *images[2];
   const uint32 kind = flags & VMHS_OPTION_NO_PROJ;
   return VmdbSchemaImage_Declare(
      &images[kind != 0], db, root, 1,
      [](VmdbDeclSchemaState *st, void *data) {
         VMHSDeclareSchemaTrees(st, *static_cast<const uint32 *>(data));
      },
      const_cast<uint32 *>(&kind), __FILE__, __LINE__);
}
