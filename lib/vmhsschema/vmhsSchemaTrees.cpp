/* vmhsSchemaTrees.cpp --
 *    The trees of the host services' declaration run, in a library of
 *    their own so that the build can record the run before the host
 *    services are built.
 */
#include "vmhostsvcs.h"

#include "projSchema.h"
#include "vmSchema.h"
#include "vmhsSchema.h"
#include "vmdbDeclSchema.h"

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
