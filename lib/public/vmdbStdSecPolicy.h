/* vmdbStdSecPolicy.h --
 *    The standard security policy of the VM database and its policy file.
 *
 *    The policy decides reads, writes and unsets of database paths by the
 *    user of a context from tables it builds out of a rules subtree of the
 *    database itself (the program uses "/access/"): secgroups/#/ elements
 *    put path patterns (beginning with "/") or user names into named
 *    groups, rules/#SUBJECT/#OBJECT/access gives a subject group "R"
 *    (read) or "W" (read, write, unset) on an object group's paths. By
 *    default a group reads and writes its own paths and reads all others.
 *    The policy watches the subtree and rebuilds its tables when the
 *    change callback reaches its context (on its poll loop, or through
 *    VmdbStdSecPolicy_DispatchCallbacks).
 */
#ifndef VMDB_STD_SEC_POLICY_H
#define VMDB_STD_SEC_POLICY_H

#include <stdio.h>

#include "vmdb.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new standard policy on db (reference count 0: the first holder takes
 * a reference with AddRef) with a context of its own bound to user (may
 * be NULL). The context does not keep db alive; db's teardown releases an
 * installed policy. NULL when db is NULL or memory runs out. */
VmdbSecPolicy *VmdbStdSecPolicy_Create(VmdbDb *db, const char *user);

/* The four operations of the policy's table. */
VmdbSecPolicy *VmdbStdSecPolicy_AddRef(VmdbSecPolicy *policy);
/* Drops a reference; the last one frees the policy and its context. */
void VmdbStdSecPolicy_Release(VmdbSecPolicy *policy);
/* on TRUE takes the policy's lock (recursive per thread), on FALSE gives
 * one level back. FALSE when taking the lock failed. */
Bool VmdbStdSecPolicy_Lock(VmdbSecPolicy *policy, Bool on);
/* 0 when user (NULL: no user) may do action (0 read, 1 write, 2 unset) on
 * path; -37 when refused, -2 for a path outside every mapping, -1 when
 * a pattern's group is unknown. userCache and pathCache (may be NULL)
 * hold the groups found last time and are updated. Every failure is
 * logged as a denial line; a refusal also goes to the system log. */
int VmdbStdSecPolicy_CheckAccess(VmdbSecPolicy *policy, const char *user,
                                 const char *path, int action,
                                 const char *value, uintptr_t *userCache,
                                 uintptr_t *pathCache);

/* Adds a sub-policy whose tables come from the subtree at root (absolute,
 * ending in "/", declared) and follows its changes. 0 (also when root is
 * already there), -6 for a NULL policy or root, -7, or the code of the
 * registration or of loading the tables (nothing is added then). */
int VmdbStdSecPolicy_AddSubPolicy(VmdbSecPolicy *policy, const char *root);
/* Drops root's sub-policy and the path mappings that lead to it. 0, -2
 * when there is none, -6. */
int VmdbStdSecPolicy_RemoveSubPolicy(VmdbSecPolicy *policy, const char *root);
/* Decides paths beginning with prefix by root's sub-policy, the prefix
 * rewritten to replacement first (a mapping of the same prefix is
 * replaced). 0, -2 without such a sub-policy, -6, -7. */
int VmdbStdSecPolicy_AddPath(VmdbSecPolicy *policy, const char *root,
                             const char *prefix, const char *replacement);
/* Removes the mapping of prefix to root's sub-policy. 0, -2 when root or
 * the mapping is not there, -6. */
int VmdbStdSecPolicy_RemovePath(VmdbSecPolicy *policy, const char *root,
                                const char *prefix);

/* Attaches the policy's context to poll so that rebuilds run on its
 * loop. 0 or Vmdb_PollRegister's code; -6 for a NULL policy. */
int VmdbStdSecPolicy_PollRegister(VmdbSecPolicy *policy, VmdbPoll *poll);
/* Detaches it. */
void VmdbStdSecPolicy_PollUnregister(VmdbSecPolicy *policy);
/* Delivers the context's pending callbacks (rebuilds) now. 1, 0 when
 * the context is gone, -6 for a NULL policy. */
int VmdbStdSecPolicy_DispatchCallbacks(VmdbSecPolicy *policy);

/* Marks the policy as the SELinux variant's: only then may a permissive
 * SELinux host (VmdbStdSecPolicySELinux_IsEnforcing FALSE) turn a refusal
 * into a grant. Off at creation. 0, or -6 for a NULL policy. */
int VmdbStdSecPolicy_UseSELinux(VmdbSecPolicy *policy, Bool on);

/* Where refusals go besides the log: (priority, text). The default sends
 * the text to syslog(3). Returns the previous function; NULL restores the
 * default. */
typedef void (*VmdbStdSecPolicySyslogFn)(int priority, const char *text);
VmdbStdSecPolicySyslogFn VmdbStdSecPolicy_SetSyslogFn(
   VmdbStdSecPolicySyslogFn fn);


/*
 * The security policy file: dictionary lines. A line named "allow" holds
 * "SUBJECT, OBJECT, ACCESS" (blanks or commas between); any other line
 * puts its value (a path pattern when it begins with "/", else a user
 * name) into the group that the line names.
 */

/* Reads file (opened by the caller) to its end and writes what it says
 * below root (ending in "/"). Lines that fail are skipped. Call it inside
 * a transaction of ctx and commit. Returns 0. */
int VmdbStdSecPolicyFile_ParseSecPolicyFile(VmdbCtx *ctx, FILE *file,
                                            const char *root);

/* Writes one line below root: with group, a new secgroups/#/ element
 * with rule value and that group; without, the "allow" value as
 * rules/#S/group, rules/#S/#O/group and rules/#S/#O/access. Returns the
 * code of the last write (the first failing one ends the line), or 1 when
 * a part is missing, empty or holds "/" (nothing written). */
int VmdbStdSecPolicyFileParseLine(VmdbCtx *ctx, const char *group,
                                  const char *value, const char *root);

#ifdef __cplusplus
}
#endif

#endif
