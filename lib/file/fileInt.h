/* fileInt.h --
 *    Helpers shared by the file module's sources and its tests.
 */
#ifndef FILEINT_H
#define FILEINT_H

#include <sys/types.h>

#include "vm_basic_types.h"

/* TRUE when gid is among the process's supplementary groups. */
Bool FileIsGroupMember(gid_t gid);

/* Copies of a string and formatted strings that stop the process when
 * memory runs out. */
char *FileStrdup(const char *s);
char *FileAsprintf(const char *fmt, ...) PRINTF_DECL(1, 2);

#endif
