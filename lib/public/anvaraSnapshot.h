/* anvaraSnapshot.h --
 *    Snapshots of VM handles: Snapshot handles (type 11) that read the
 *    VM's snapshot tree afresh on every read, lookups by name or path,
 *    taking, removing, reverting to and consolidating snapshots (through
 *    the snapshot library, or as messages to the running VM process), and
 *    clones of a VM from one of its snapshots.
 *
 *    The callback-based calls report one result set with the VM handle
 *    (63001) and the error (63000); their argument errors are signalled
 *    at once.
 */
#ifndef ANVARA_SNAPSHOT_H
#define ANVARA_SNAPSHOT_H

#include "anvaraHandle.h"
#include "snapshot.h"

/* Snapshot properties (read-only). */
#define ANVARA_PROP_SNAPSHOT_NAME 66000
#define ANVARA_PROP_SNAPSHOT_DESCRIPTION 66001
#define ANVARA_PROP_SNAPSHOT_UID 66002
#define ANVARA_PROP_SNAPSHOT_PARENT 66003       /* index in the tree; -1 a root */
#define ANVARA_PROP_SNAPSHOT_CREATE_TIME 66004  /* int64 */
#define ANVARA_PROP_SNAPSHOT_POWER_STATE 66005  /* 0x8 on, 0x2 off, 0x20 suspended */
#define ANVARA_PROP_SNAPSHOT_IS_CURRENT 66006   /* bool */

/* Result property of AnvaraVM_ListSnapshotNames, one entry per name. */
#define ANVARA_PROP_SNAPSHOT_NAMES 63035

/* Options. */
#define ANVARA_SNAPSHOT_REMOVE_CHILDREN 0x1
#define ANVARA_SNAPSHOT_REVERT_STAY_OFF 0x4

#ifdef __cplusplus
extern "C" {
#endif

/* The number of snapshots without a parent. 3 null out or invalid VM,
 * snapshot-library errors (13000 range). */
AnvaraError AnvaraVM_GetNumRootSnapshots(AnvaraHandle vm, int32 *count);
/* A new handle of the index-th root in tree order; an index beyond the
 * roots gives 0 and *snapshot 0. */
AnvaraError AnvaraVM_GetRootSnapshot(AnvaraHandle vm, int32 index, AnvaraHandle *snapshot);
/* The snapshot whose display name is the whole text (ignoring case) when
 * exactly one is, else the path of display names from a root, split at
 * "/" and "\" (runs count as one, leading ones are skipped, the walk
 * stops at a trailing one). 13003 none, 13017 more than one at a step,
 * 3 null text or out pointer. */
AnvaraError AnvaraVM_GetNamedSnapshot(AnvaraHandle vm, const char *name,
                                      AnvaraHandle *snapshot);
/* One result set with every display name as 63035, in tree order. */
AnvaraError AnvaraVM_ListSnapshotNames(AnvaraHandle vm, AnvaraHandle callback);

/* Takes a snapshot: as message 38 to the VM process when its channel is
 * connected, else through the snapshot library. */
AnvaraError AnvaraVM_CreateSnapshot(AnvaraHandle vm, const char *name,
                                    const char *description, uint32 options,
                                    AnvaraHandle callback);
/* Removes the snapshot (with 0x1 its children too), then consolidates:
 * as message 39 when the channel is connected, else here. */
AnvaraError AnvaraVM_RemoveSnapshot(AnvaraHandle vm, AnvaraHandle snapshot, uint32 options,
                                    AnvaraHandle callback);
/* Reverts to the snapshot; a powered-on VM is powered off first and, for
 * a snapshot taken powered on, on again unless 0x4. Other power
 * operations do not cut it short. */
AnvaraError AnvaraVM_RevertToSnapshot(AnvaraHandle vm, AnvaraHandle snapshot, uint32 options,
                                      AnvaraHandle callback);
/* Consolidates the VM's disks: as message 39 with a channel (3006 when it
 * is gone), else here. */
AnvaraError AnvaraVM_ConsolidateSnapshots(AnvaraHandle vm, uint32 options,
                                          AnvaraHandle callback);
/* Completes at once with success and no handle (63001 and 63009 0); 3
 * without a path or a callback. */
AnvaraError AnvaraVM_SnapshotPathRequest(AnvaraHandle vm, int32 word, uint32 options,
                                         const char *path, AnvaraHandle callback);

/* Clones the VM of cfgPath from snapshot uid (0: the current state) into
 * newCfgPath, then gives the clone an object file of its own: 0; 1 when
 * the snapshot library failed (its error in *err, may be NULL); or the
 * fix-up's error (the clone is removed then): 6 a configuration missing,
 * 4002 one unreadable, 4000 or 13 the object file, 9 a write. */
int AnvaraVM_Clone(const char *cfgPath, int32 uid, Bool linked, const char *newCfgPath,
                   const char *displayName, SnapshotProgressFunc progress,
                   void *progressData, SnapshotError *err);

/* Deletes the snapshot (and its children when asked). */
AnvaraError AnvaraSnapshot_Delete(AnvaraHandle snapshot, Bool removeChildren);
/* Reverts to the snapshot; 3007 while the VM is powered on. */
AnvaraError AnvaraSnapshot_Revert(AnvaraHandle snapshot);
AnvaraError AnvaraSnapshot_GetNumChildren(AnvaraHandle snapshot, int32 *count);
/* Disks of the snapshot: deviceType must be 100 (3 otherwise). The
 * file and node names are new copies, NULL past the end. */
AnvaraError AnvaraSnapshot_GetNumDevices(AnvaraHandle snapshot, int32 deviceType,
                                         int32 *count);
AnvaraError AnvaraSnapshot_GetDevice(AnvaraHandle snapshot, int32 deviceType, int32 index,
                                     char **fileName, char **nodeName);
/* The snapshot's files as a new array of *count new strings. 1000 when
 * the snapshot or its VM is invalid, 3 when the VM has no configuration
 * path. */
AnvaraError AnvaraSnapshot_GetFiles(AnvaraHandle snapshot, char ***files, int32 *count);

#ifdef __cplusplus
}
#endif

#endif
