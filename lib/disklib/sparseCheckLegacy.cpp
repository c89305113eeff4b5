/* sparseCheckLegacy.cpp --
 *    The checker of legacy sparse extents and its repair.
 */
#include <stdlib.h>

#include "log.h"
#include "sparse.h"

struct LegacyCheckPlan {
   int unused;
};

DiskLibError
LegacyCheck_Run(SparseExtent *, DiskLibCheckResult **result)
{
   *result = NULL;
   return DISKLIBERR_SUCCESS;
}


DiskLibError
LegacyCheck_Repair(SparseExtent *, DiskLibCheckResult *)
{
   return DISKLIBERR_SUCCESS;
}


void
LegacyCheck_Free(DiskLibCheckResult *r)
{
   delete r->legacyPlan;
}
