/* vmdbArraySetInt.h --
 *    What the ways of setting an array's rows share: a value's path, the
 *    rows in the order of their paths, the leaves' schema nodes and the
 *    log of a value that failed.
 */
#ifndef VMDB_ARRAY_SET_INT_H
#define VMDB_ARRAY_SET_INT_H

#include <stddef.h>

#include <vector>

#include "vmdbArraySet.h"
#include "vmdbInt.h"

/* The absolute path of leaf of element into path (VMDB_PATH_BUF_SIZE);
 * -16 for an element that is not one or a path too long. */
/* The same in two steps, for many leaves of one element: the element's
 * path with its "/" into path, its length returned (or -16 as above);
 * then a leaf after it, elementLen the first step's result (its error
 * given back). */
int VmdbArraySetElementPath(const VmdbArraySet *set, const char *element, char *path);
int VmdbArraySetLeafPath(const VmdbArraySet *set, int leaf, char *path, int elementLen);
int VmdbArraySetFormPath(const VmdbArraySet *set, const char *element, int leaf,
                         char *path);

/* TRUE when name a (an element or a leaf; NULL is "") comes before b in
 * the paths it starts: a name ends where its "/" comes. */
bool VmdbArraySetBefore(const char *a, const char *b);

/* The indexes of rows in the order of their elements' paths; equal
 * elements keep their order. */
void VmdbArraySetOrder(const VmdbArraySetRow *rows, size_t count, std::vector<size_t> *order);

/* The leaves' schema nodes and their lookups' results (lock held; they
 * hold while it is). */
void VmdbArraySetLeafNodes(VmdbArraySet *set, VmdbSchemaNode **nodes, int *nodeRet);

/* Logs the failure of setting path to value as Vmdb_Set does. */
void VmdbArraySetFailed(VmdbCtx *ctx, const char *path, const char *value, int ret);

#endif
