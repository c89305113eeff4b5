/* vmdbVmCfgInt.h --
 *    Inside the configuration-file modules: a test's stand-ins for the
 *    fixed system files, and the lock's sleep.
 */
#ifndef VMDB_VMCFG_INT_H
#define VMDB_VMCFG_INT_H

#include "vm_basic_types.h"

/* Replaces the default file of kind 2, 5 or 6 (NULL restores it). */
void VmdbVmCfgSetSystemFileForTest(int kind, const char *path);

#endif
