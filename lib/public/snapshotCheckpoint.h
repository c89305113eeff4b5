/* snapshotCheckpoint.h --
 *    The snapshot library's items in a checkpoint file: whole buffers as
 *    blocks without indices, a block's data replaced in place, and 32-bit
 *    values. The state file of a powered-off VM's snapshot holds one group
 *    of such blocks.
 */
#ifndef SNAPSHOTCHECKPOINT_H
#define SNAPSHOTCHECKPOINT_H

#include "dumper.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The group of a powered-off VM's snapshot state file and its blocks:
 * the configuration text followed by spare zeros (room to rewrite it in
 * place), and the NVRAM file when the VM has one. */
#define SNAPSHOT_CHECKPOINT_GROUP     "Snapshot"
#define SNAPSHOT_CHECKPOINT_CFG       "cfgFile"
#define SNAPSHOT_CHECKPOINT_NVRAM     "nvramFile"
#define SNAPSHOT_CHECKPOINT_CFG_SPARE 8192

/* Saving: writes a block of *length + extra bytes, the buffer then extra
 * zeros. Restoring: reads the whole block into a new buffer in *buffer
 * (the caller frees it) and its length into *length; on failure *buffer
 * is NULL. TRUE when every byte was transferred. */
Bool SnapshotDumpBlockItem(Dumper *d, Bool save, const char *name,
                           uint8 **buffer, uint64 *length, uint64 extra);
/* Writes buffer over the start of the plain block's data and zeros over
 * the rest. FALSE (nothing written) when the block is missing, compressed
 * or shorter than length. The restore must be writable. */
Bool SnapshotRewriteBlockItem(Dumper *d, const char *name,
                              const uint8 *buffer, uint64 length);
/* Writes or reads a 4-byte small item without indices. */
Bool SnapshotDumpIntItem(Dumper *d, Bool save, const char *name,
                         int32 *value);

#ifdef __cplusplus
}
#endif

#endif
