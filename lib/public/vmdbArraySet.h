/* vmdbArraySet.h --
 *    Setting many values in the elements of one array: the array's path,
 *    its cross-references, the one-of rule and the leaves' schema nodes
 *    are resolved once, and each value's path is the array's with the
 *    element and leaf appended. Where that shortcut does not hold (a
 *    cross-reference or a one-of node at or below the array, no open
 *    transaction) every value goes through Vmdb_Set, with its results.
 */
#ifndef VMDB_ARRAY_SET_H
#define VMDB_ARRAY_SET_H

#include "vmdb.h"
#include "vmdbPath.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VMDB_ARRAY_SET_MAX_LEAVES 4

/* On the caller's stack; filled by Vmdb_ArraySetInit. */
typedef struct VmdbArraySet {
   VmdbCtx *ctx;
   char base[VMDB_PATH_BUF_SIZE];      /* the array, absolute, "/" last */
   size_t baseLen;
   int leafCount;
   const char *leaves[VMDB_ARRAY_SET_MAX_LEAVES];
   char schema[VMDB_ARRAY_SET_MAX_LEAVES][VMDB_PATH_BUF_SIZE];
   Bool direct;                        /* the shortcut holds */
} VmdbArraySet;

/* array: the array's path ("x/all/"), relative to the current path or
 * absolute; leaves: count (1 to VMDB_ARRAY_SET_MAX_LEAVES) names of the
 * values of an element ("key", "value"), kept by pointer. 0, or -16 for
 * a path that cannot be formed, -6 for a bad count. */
int Vmdb_ArraySetInit(VmdbCtx *ctx, const char *array, const char *const *leaves,
                      int count, VmdbArraySet *set);

/* Sets leaf number leaf of element ("#_name": one component starting
 * with one "#") to value. Vmdb_Set's results; -16 for an element that
 * is not one. */
int Vmdb_ArraySetValue(VmdbArraySet *set, const char *element, int leaf,
                       const char *value);

/* One element's values, one per leaf (NULL: the empty text). */
typedef struct VmdbArraySetRow {
   const char *element;
   const char *values[VMDB_ARRAY_SET_MAX_LEAVES];
} VmdbArraySetRow;

/* Every leaf of each row's element, as Vmdb_ArraySetValue sets them, in
 * one hold of the lock: in a transaction the values go in the order of
 * their paths (rows of one element in their order). A leaf that fails
 * leaves its row's later leaves alone. 0, or the failure of the first
 * row (in the rows' order) that failed. */
int Vmdb_ArraySetRows(VmdbArraySet *set, const VmdbArraySetRow *rows, size_t count);

/* Vmdb_ArraySetRows in a transaction of its own, committed: *rowsRet
 * gets the rows' result; returns the commit's (Vmdb_EndTransaction's),
 * -21 when a transaction is open. Where the commit would apply here at
 * once (synchronous, no subscription, no policy) the values go straight
 * into their tuples under one hold of the lock, with the numbers and
 * callbacks that commit gives. */
int Vmdb_ArraySetRowsCommit(VmdbArraySet *set, const VmdbArraySetRow *rows, size_t count,
                            int *rowsRet);

#ifdef __cplusplus
}
#endif

#endif
