/* vmdbNav.h --
 *    The navigation steps on absolute paths, for the database's own walks
 *    (unsetting a subtree, the dumps). They take the context's lock
 *    themselves, so they may be called with it held or not.
 */
#ifndef VMDB_NAV_H
#define VMDB_NAV_H

#include "vmdb.h"

/* The first declared child of path (absolute) into out (absolute,
 * VMDB_PATH_BUF_SIZE bytes; an array child gives its pattern "x/#/").
 * 0, 1 when there is none, -16. */
int VmdbNavFirstChild(VmdbCtx *ctx, const char *path, char *out);

/* The next sibling of path (absolute; out may be path's buffer): for an
 * element or pattern the next existing element (pending sets listed,
 * elements unset in the open transaction hidden, a linked array merged
 * with its source), else the next declared sibling. 0, 1 at the end,
 * -16. */
int VmdbNavNextSibling(VmdbCtx *ctx, const char *path, char *out);

#endif
