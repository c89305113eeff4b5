/* vmSchema.h --
 *    Pieces of the VM tree's schema: the configuration record, the raw
 *    configuration record, the snapshot commands and the VM's user
 *    subtree. Same rules as vmdbSchema.h.
 */
#ifndef VM_SCHEMA_H
#define VM_SCHEMA_H

#include "vmdbDeclSchema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The VM configuration record below the current node (cfgState/val/ or
 * a command's input). Nine nodes keep their own protection: inVMTeam,
 * extendedConfigFile, the three isolation switches dndDisable,
 * hvfsDisable, nqSetDisable and the SCSI disk's hwVersion 7;
 * ancillaryFilesKey and both disk keys 0. */
void VmSchema_DeclareCfgState(VmdbDeclSchemaState *st);
/* all/#/ with key and value. */
void VmSchema_DeclareRawCfgState(VmdbDeclSchemaState *st);
/* cmd/ (elements at 7) with take, consolidate, stun, unstun and fork,
 * then stunned. */
void VmSchema_DeclareSnapshotCmds(VmdbDeclSchemaState *st);
/* cmd/ (elements at 7) with set, unset and check, then username. */
void VmSchema_DeclareVmUser(VmdbDeclSchemaState *st);

#ifdef __cplusplus
}
#endif

#endif
