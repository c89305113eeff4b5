/* anvaraSnapshotInt.h --
 *    Inside the API: snapshot handles and the clone fix-up.
 */
#ifndef ANVARA_SNAPSHOT_INT_H
#define ANVARA_SNAPSHOT_INT_H

#include "anvaraHandleInt.h"
#include "anvaraSnapshot.h"

/* The operations of type 11. */
extern const AnvaraTypeOps anvaraSnapshotOps;

/* A new snapshot handle naming uid of the VM of vmRec: 0, or 1002. */
AnvaraError AnvaraSnapshot_CreateHandle(AnvaraHandleRecord *vmRec, int32 uid,
                                        AnvaraHandle *handle);

/* The VM state bits of a snapshot's power state (0 off, 1 on, 2
 * suspended); 0 for another value. */
int32 AnvaraSnapshotStateBits(uint32 powerState);

/* The path lookup of AnvaraVM_GetNamedSnapshot over a tree: 0 and the
 * entry's index, 13003 or 13017. */
AnvaraError AnvaraSnapshotFindNamed(const SnapshotTreeInfo *tree, const char *name,
                                    int32 *index);

/* Gives the clone at cloneCfg an object file of its own made from the
 * source's: 0 (also when the source has none, or its object file cannot
 * be copied) or an API error. */
AnvaraError AnvaraVMFixClone(const char *sourceCfg, const char *cloneCfg);

#endif
