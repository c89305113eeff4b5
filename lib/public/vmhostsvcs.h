/* vmhostsvcs.h --
 *    The host services: the schema they declare on the database they
 *    serve.
 */
#ifndef VMHOSTSVCS_H
#define VMHOSTSVCS_H

#include "vmdbDeclSchema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Option word bit: neither the project nor the hot-fix tree is declared
 * (nor the user's configuration directory made). */
#define VMHS_OPTION_NO_PROJ 4

/* One declaration run from root (NULL for "/") at protection 1: the user
 * and host trees, the access and VM trees, the project and hot-fix trees
 * unless flags holds VMHS_OPTION_NO_PROJ, and the access and VM trees
 * again below appdata/Halvex/vmhs/. Returns 0, or the first negative
 * result (-1 when the run does not end where it began). */
int VMHSDeclareSchema(VmdbDb *db, const char *root, uint32 flags);
/* The same trees into a run already begun; no depth check. */
void VMHSDeclareSchemaTrees(VmdbDeclSchemaState *st, uint32 flags);

#ifdef __cplusplus
}
#endif

#endif
