/* impersonate.h --
 *    Doing work with the identity of another user. This platform does not
 *    switch identities: every call answers at once.
 */
#ifndef IMPERSONATE_H
#define IMPERSONATE_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Takes on the user of a connection. TRUE. */
Bool Impersonate_AsConnectionUser(void *connection, uintptr_t arg1,
                                  uintptr_t arg2);
/* Takes on the owner of path. */
void Impersonate_ForPath(const char *path);
/* Takes on the named user. TRUE. */
Bool Impersonate_AsUser(const char *user, uintptr_t token);
/* Goes back to the process's own identity. TRUE. */
Bool Impersonate_Undo(void);

#ifdef __cplusplus
}
#endif

#endif
