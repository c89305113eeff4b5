/* physMem.h --
 *    Opening the physical-memory device: root is raised for the open call
 *    alone, so readers of firmware tables share one privileged step.
 */
#ifndef PHYS_MEM_H
#define PHYS_MEM_H

#include "vm_basic_types.h"

/* Opens path read-only with the effective user raised to root for the
 * open, then back to root when it was root at entry, otherwise to the
 * real user, whether the open worked or not. The descriptor or -1. */
int PhysMem_OpenPrivileged(const char *path);

#endif
