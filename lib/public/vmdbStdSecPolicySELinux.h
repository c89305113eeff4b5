/* vmdbStdSecPolicySELinux.h --
 *    The SELinux variant of the standard security policy: it fills the
 *    rules subtree from a policy file whose lines name groups of database
 *    paths, asking the kernel's security policy which subject types may
 *    read or write each group (the path group's context is
 *    "system_u:object_r:<group>"). It also gives the enforcement switch
 *    that the standard policy consults after a refusal when it runs as
 *    this variant.
 *
 *    The kernel is reached through a small table of SID-based calls, so
 *    that tests can put a fake in its place.
 */
#ifndef VMDB_STD_SEC_POLICY_SELINUX_H
#define VMDB_STD_SEC_POLICY_SELINUX_H

#include <stdio.h>

#include "vmdb.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32 VmdbSELinuxSid;

/* Security class and permission bits of the decisions: file, read,
 * write. */
#define VMDB_SELINUX_CLASS_FILE 6
#define VMDB_SELINUX_AV_READ    2
#define VMDB_SELINUX_AV_WRITE   4

/*
 * The kernel calls. Failures return -1 with errno set.
 *    getSids: the SIDs of the subjects to ask about; with sids NULL or
 *       *count too small -1 with errno ENOSPC and *count the number.
 *    contextToSid: the SID of context (length counts the final NUL).
 *    sidToContext: the context of sid into buffer (*length bytes); with
 *       buffer NULL or too small -1 with errno ENOSPC and *length the
 *       size needed (NUL included).
 *    computeAv: *allowed := the permissions (VMDB_SELINUX_AV_*) that
 *       subject has on object in class tclass.
 *    getEnforce: 1 enforcing, 0 permissive, -1 no SELinux.
 */
typedef struct VmdbSELinuxOps {
   int (*getSids)(VmdbSELinuxSid *sids, uint32 *count);
   int (*contextToSid)(const char *context, uint32 length,
                       VmdbSELinuxSid *sid);
   int (*sidToContext)(VmdbSELinuxSid sid, char *buffer, uint32 *length);
   int (*computeAv)(VmdbSELinuxSid subject, VmdbSELinuxSid object,
                    uint16 tclass, uint32 requested, uint32 *allowed);
   int (*getEnforce)(void);
} VmdbSELinuxOps;

/* Puts ops in use (NULL: the calls of the host's libselinux) and returns
 * the table used before. */
const VmdbSELinuxOps *VmdbStdSecPolicySELinux_SetOps(const VmdbSELinuxOps *ops);

/* Reads file (opened by the caller) and writes, below root ("/access/"),
 * a secgroups element per path group it names (lines named "allow",
 * lines whose value begins with "U:" and names that are empty or hold
 * "/" are skipped) and, for every subject allowed to read or write the
 * group, a user group "U:<type>" and a rule for the subject's type. Call
 * it inside a transaction of ctx. Returns 0 or the last non-negative
 * status, -1 when the subject list cannot be had, or the first negative
 * database code. */
int VmdbStdSecPolicySELinux_ParseSecPolicy(VmdbCtx *ctx, FILE *file,
                                           const char *root);

/* Adds the secgroups element (name, rule) below root unless an element
 * with that rule exists. 0 when it exists, the writer's result when
 * added, or a database code of the walk. */
int VmdbSPSELinuxAddSecGroup(VmdbCtx *ctx, const char *name,
                             const char *rule, const char *root);

/* Writes the rule of subject on the path group name (object: its SID)
 * when the kernel allows read or write. 0 when there is nothing to
 * write or the decision cannot be had, else the writer's result. */
int VmdbSPSELinuxCheckAccessRule(VmdbCtx *ctx, VmdbSELinuxSid subject,
                                 VmdbSELinuxSid object, const char *name,
                                 const char *root);

/* A new copy (free with free()) of sid's context. Failures stop the
 * process. */
char *SidToContext(VmdbSELinuxSid sid);

/* TRUE unless the enforcing-mode query answers exactly 0 (permissive);
 * a host without SELinux answers TRUE. */
Bool VmdbStdSecPolicySELinux_IsEnforcing(void);

#ifdef __cplusplus
}
#endif

#endif
