/* sparseCheck.h --
 *    What the checkers of sparse extents found and a repair would do.
 */
#ifndef SPARSECHECK_H
#define SPARSECHECK_H

#include <deque>
#include <vector>

#include "sparse.h"

typedef struct SparseResolution {
   uint32 table;
   uint32 entry;
   uint32 value;
} SparseResolution;

/* A repair of a current-format extent. */
struct SparseCheckPlan {
   uint64 excessBytes;
   uint8 badGrain, badDescriptor, badGTEs, badRGD, badGD, textMode;
   uint8 rewriteDirectories;
   uint8 clearRedundant;
   std::deque<SparseResolution> resolutions;  /* applied from the front */
   uint32 orphanCount;
   std::deque<uint32> orphans;                /* grain indices, ascending */
   uint32 toClear;                            /* entries no step mends */
};

#endif
