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
   /* The largest entry of each table in either copy: the tables that
    * may name a grain past a new end. */
   std::vector<uint32> tableMax;
};

/* One place the legacy directory or a table references. */
typedef struct LegacyBackMapEntry {
   uint32 sector;
   uint16 gdIndex;
   uint16 gtIndex;          /* LEGACY_BACKMAP_TABLE: a grain table */
   uint8 flagged;           /* took part in a reported overlap */
   uint8 fixed;             /* the repair cleared the reference */
   uint8 invalid;           /* failed its bounds test */
   uint8 zero;
} LegacyBackMapEntry;

#define LEGACY_BACKMAP_TABLE 0xFFFF

/* A repair of a legacy extent. */
struct LegacyCheckPlan {
   std::vector<uint32> gd;                   /* the directory, as mended */
   uint32 gdSectors;
   uint32 gtSectors;
   uint64 fileSectors;
   std::vector<LegacyBackMapEntry> valid;
   std::vector<LegacyBackMapEntry> invalid;
   uint8 headerCorrupt;
   uint32 unambiguous;
   uint32 ambiguous;
   uint64 trailingHole;                      /* sectors */
   uint32 holes;
};

#endif
