/* vmdbSubtreeImage.h --
 *    The set values of a subtree as one flat string, so that a caller can
 *    keep what a subtree held and later tell with one comparison whether
 *    another subtree holds the same.
 */
#ifndef VMDB_SUBTREE_IMAGE_H
#define VMDB_SUBTREE_IMAGE_H

#include <string>

#include "vmdb.h"

/* *image := for each set node of path's subtree (path against the current
 * path), in path order, its path relative to the subtree, a NUL, its value
 * and a NUL. Two subtrees hold the same set values exactly when their
 * images are equal. Outside a transaction only: -21 otherwise. 0, -6 (NULL
 * argument) or a path's code. */
int Vmdb_GetSubtreeImage(VmdbCtx *ctx, const char *path, std::string *image);

#endif
