/* anvaraLegacyVMInt.h --
 *    Inside the API: deleting the files of a VM whose configuration is
 *    older than the snapshot era, for AnvaraVM_Delete.
 */
#ifndef ANVARA_LEGACY_VM_INT_H
#define ANVARA_LEGACY_VM_INT_H

#include "vm_basic_types.h"

struct VmdbCtx;
struct KeySafeUserRing;

/*
 * Deletes the files of the VM at vmPath (its database subtree, such as
 * "/vm/#x/"), read from its cfgPath and vmx/cfgState/val: with
 * deleteDisks its disks and their redo logs first, then its scripts,
 * logs, suspend, memory, screenshot, core, profiling and NVRAM files,
 * the configuration and the emptied directory. Names are removed, never
 * what a link points to; names the configuration gives outside the VM's
 * directory and its undo-point working directory are logged and kept.
 * 0; the negative result of a disk that could not be removed (nothing
 * after it is deleted); -1 when vmPath cannot be made current or its
 * cfgPath cannot be read (nothing is deleted). The context's current
 * path is the same on return.
 */
int AnvaraLegacyVM_Delete(struct VmdbCtx *ctx, const char *vmPath,
                          Bool deleteDisks);
/* Removes one disk's files through the disk library (ring opens an
 * encrypted one). 0 also for a disk that is not there; -1 after a
 * warning; -6 for a NULL path. */
int AnvaraLegacyVMDeleteDisk(const char *path,
                             const struct KeySafeUserRing *ring);

#endif
