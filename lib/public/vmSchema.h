/* vmSchema.h --
 *    Pieces of the VM tree's schema: the configuration record, the raw
 *    configuration record, the snapshot commands, the VM's user subtree,
 *    the VM process subtree, the console and the LED and guest subtrees,
 *    the access tree, the VM commands and the whole VM tree.
 *    Same rules as vmdbSchema.h.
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

/* Inside vmx/: the VM process subtree at 1, with localMksOwner,
 * allowHeadless, autodetect/ and snapshot/powerOffActionEnabled at 7 and
 * every request, job and command element at 7. */
void VmSchema_DeclareVmx(VmdbDeclSchemaState *st);
/* Inside mks/: the console subtree, each node at the protection its
 * readers and writers need (1 or 7). */
void VmSchema_DeclareMks(VmdbDeclSchemaState *st);
/* Inside led/: the processors' and devices' lights, at 1. */
void VmSchema_DeclareLed(VmdbDeclSchemaState *st);
/* Inside guest/: guest information and capabilities at 1, resolution
 * jobs at 7. */
void VmSchema_DeclareGuest(VmdbDeclSchemaState *st);

/* Inside access/: secgroups/, rules/ (access R, W or N), legacyPosix/
 * and vmuser/ with its session commands (elements at 7, passwd write
 * only), all else at the level's protection. */
void VmSchema_DeclareAccess(VmdbDeclSchemaState *st);
/* cmd/ with the VM's commands: the elements at 7 with every operation's
 * inputs and outputs, password inputs write only. */
void VmSchema_DeclareVmCmd(VmdbDeclSchemaState *st);
/* Inside one vm/#/ element: its identity and state nodes, the subtrees
 * above, the commands and the user subtree; status/busy/cancel at 7,
 * keyLocatorCache at 0. */
void VmSchema_DeclareVmElement(VmdbDeclSchemaState *st);
/* access/ and then vm/#/ below the current path, at the state's
 * protection; the depth is the same on return. */
void VmSchema_Declare(VmdbDeclSchemaState *st);

#ifdef __cplusplus
}
#endif

#endif
