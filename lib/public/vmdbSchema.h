/* vmdbSchema.h --
 *    The schema library's shared pieces: the command, state-request, job
 *    and message patterns, the shared command inputs and the statistics
 *    records.
 *
 *    Each routine declares below the run's current path with the
 *    protection in force there and returns at the path and depth where
 *    it started; the outcome is the run's status. Nothing is declared
 *    once the status is negative.
 */
#ifndef VMDB_SCHEMA_H
#define VMDB_SCHEMA_H

#include "vmdbDeclSchema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Protection of command inputs that carry a secret: a peer may set and
 * unset them but never read them back. */
#define VMDB_SCHEMA_SECRET_INPUT (VMDB_PROT_WRITE | VMDB_PROT_UNSET)

/* In a command element (cmd/##/), after its op subtree: cancel and user
 * with the element's protection, then the level's protection becomes 1
 * (and stays so) for allowCancel and status. */
void VmdbSchema_DeclareCmdStatus(VmdbDeclSchemaState *st);
/* At a state node whose val/ is declared: the level's protection becomes
 * 7 (and stays so); req/#/ with a copy of val at 7 and the job pattern,
 * then new, a cross-reference to ../req/#. */
void VmdbSchema_DeclareStateReq(VmdbDeclSchemaState *st);
/* In a request or job element: allowCancel, status, answer, cancel. */
void VmdbSchema_DeclareJob(VmdbDeclSchemaState *st);
/* At a message node: event/#/ with the fields of one message. */
void VmdbSchema_DeclareMsgEvents(VmdbDeclSchemaState *st);
/* In one event element: its fields; the element's level protection
 * becomes 7 for input/. */
void VmdbSchema_DeclareMsg(VmdbDeclSchemaState *st);

/* Shared command inputs, declared inside a command's in/ node. */
void VmdbSchema_DeclareCreateDiskIn(VmdbDeclSchemaState *st);
void VmdbSchema_DeclareCreateVmIn(VmdbDeclSchemaState *st);
void VmdbSchema_DeclareForkIn(VmdbDeclSchemaState *st);

/* Counters of a resource pool and of a virtual machine. */
void VmdbSchema_DeclareResourceStats(VmdbDeclSchemaState *st);
void VmdbSchema_DeclareVmStats(VmdbDeclSchemaState *st);

#ifdef __cplusplus
}
#endif

#endif
