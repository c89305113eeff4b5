/* anvaraTeam.h --
 *    Teams (type 5): VMs kept together in one object file (".hvtm") with
 *    their start order and the private LAN segments (type 6) they share;
 *    the VM side of the link (join, leave, parent team path); and the
 *    check and repair of those links when files were moved or removed.
 *
 *    Membership, start settings and LAN segments change only on a
 *    working copy of the team (7004 otherwise); its commit writes the
 *    team file and commits the member VMs' own working copies.
 */
#ifndef ANVARA_TEAM_H
#define ANVARA_TEAM_H

#include "anvaraHandle.h"

/* Team properties. */
#define ANVARA_PROP_TEAM_URL 61000         /* the team file's path */
#define ANVARA_PROP_TEAM_NAME 61001
#define ANVARA_PROP_TEAM_ID 61002
#define ANVARA_PROP_TEAM_POWER_STATE 61003 /* the members' state bits or'd */

/* LAN-segment properties. */
#define ANVARA_PROP_LAN_BANDWIDTH 62000
#define ANVARA_PROP_LAN_PACKET_LOSS 62001
#define ANVARA_PROP_LAN_NAME 62002
#define ANVARA_PROP_LAN_ID 62003

/* VM properties of the link. */
#define ANVARA_PROP_VM_PARENT_TEAM_PATH 60005
#define ANVARA_PROP_VM_TEAM_ID 60026
#define ANVARA_PROP_VM_IN_TEAM 60028

/* Events of a team: its member list changed; a member was removed on a
 * working copy. (Event 4 relays the members' state events.) */
enum {
   ANVARA_EVENT_TEAM_MEMBERS = 5,
   ANVARA_EVENT_TEAM_MEMBER_REMOVED = 6,
};

/* Option of AnvaraVMTeam_Open: wait for every member's open. */
#define ANVARA_TEAMOPEN_WAIT 0x200
/* Option of AnvaraVMTeam_Delete and AnvaraVMTeam_RemoveVM: the member VM
 * is deleted from the API, not only taken out of the team. */
#define ANVARA_TEAM_DELETE_VMS 0x1

/* Problems reported by Anvara_CheckRepair. */
enum {
   ANVARA_PROBLEM_NONE = 0,
   ANVARA_PROBLEM_MEMBER_MISSING = 3,   /* team: a member VM is not there */
   ANVARA_PROBLEM_NOT_A_MEMBER = 4,     /* team: a member does not belong */
   ANVARA_PROBLEM_UNREADABLE = 5,
   ANVARA_PROBLEM_TEAM_LINK = 6,        /* VM: its team is gone or another */
   ANVARA_PROBLEM_CONFIG_MISSING = 7,   /* VM: its configuration is gone */
   ANVARA_PROBLEM_NOT_LISTED = 9,       /* VM: its team does not list it */
};

/* Kinds of Anvara_Repair. */
enum {
   ANVARA_REPAIR_FIND_MEMBER = 1,   /* team: the missing member is at path */
   ANVARA_REPAIR_TEAM_PATH = 2,     /* VM: its team is at path */
   ANVARA_REPAIR_CONFIG_PATH = 3,   /* VM (or a team's member): config at path */
   ANVARA_REPAIR_DROP_MEMBER = 4,   /* team: forget the member */
   ANVARA_REPAIR_LEAVE_TEAM = 5,    /* VM: take it out of its team */
};
/* Flag of Anvara_Repair: the caller reports the outcome itself. */
#define ANVARA_REPAIR_NO_SIGNAL 0x1

/* Modes of AnvaraVM_CheckTeamEligibility (combinable). */
enum {
   ANVARA_TEAM_JOIN = 1,
   ANVARA_TEAM_LEAVE = 2,
   ANVARA_TEAM_FILES = 4,
};

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Checking and repairing (VM and team handles).
 */

/* The handle's problem (see above); *path (a new string or null) and
 * *index (-1 when none) say where. Without keepPrevious the check starts
 * afresh; with it a VM that checked clean is not read again. Other types
 * and invalid handles give 0. */
int32 Anvara_CheckRepair(AnvaraHandle handle, Bool keepPrevious, int32 reserved,
                         char **path, int32 *index);
/* Repairs the problem the last check found: the callback hears the
 * error. 3 invalid handle, 11000 nothing to repair, 11001 a kind or path
 * that does not fit the problem. */
AnvaraError Anvara_Repair(AnvaraHandle handle, int32 kind, uint32 flags,
                          const char *path, AnvaraHandle callback);

/*
 * The VM side of the link.
 */

/* *team gets the VM's parent team, opened (0 and success when the VM
 * names none). 3 null out or invalid handle. */
AnvaraError AnvaraVM_GetParentTeam(AnvaraHandle vm, AnvaraHandle *team);
/* On a working copy of a VM (7004 otherwise): writes "VMTeamId" (teamId
 * when joining, "NONE" when leaving), "ParentVMTeamPathName" (removed
 * without a path) and inVMTeam; leaving puts LAN-segment adapters back
 * on bridged. */
AnvaraError AnvaraVM_SetTeamMembership(AnvaraHandle vmCopy, Bool inTeam,
                                       const char *teamPath, const char *teamId);
/* 0 when the VM may join or leave a team or have its files changed
 * (modes above): 3007 running or asking a question (join, leave), 6 or
 * 17 a missing or read-only configuration or object file, 4001 a
 * hardware version of 3 or less or a configuration version below 8
 * (join), 4 database failures, 3 invalid handle. */
AnvaraError AnvaraVM_CheckTeamEligibility(AnvaraHandle vm, int32 mode);
/* Points the VM at a new team path and saves its object file, when its
 * VMId and VMTeamId equal the given ones (null: not checked); otherwise
 * *matched is FALSE and nothing changes. 3 null out or invalid handle. */
AnvaraError AnvaraVM_SetParentTeamPath(AnvaraHandle vm, const char *teamPath,
                                       const char *teamId, const char *vmId,
                                       Bool *matched);

/*
 * Teams.
 */

/* A new team (path null: not saved yet; a given path must not exist).
 * 3 null out or invalid host, 1002 no handle, object-file errors. */
AnvaraError AnvaraVMTeam_Create(AnvaraHandle host, const char *path, AnvaraHandle *team);
/* Opens a team file with its members and LAN segments; the same handle
 * when it is open already. A member that cannot be opened stays with no
 * VM handle. 3 bad arguments, 13 not a team, 2000 a member without
 * "URL" or "VMId" or a segment without "PVN", 6001 a bad segment id. */
AnvaraError AnvaraVMTeam_Open(AnvaraHandle host, const char *path, uint32 options,
                              AnvaraHandle *team);
AnvaraError AnvaraVMTeam_OpenWithDefaults(AnvaraHandle host, const char *path,
                                          AnvaraHandle *team);
/* Lets every member go (deleted with ANVARA_TEAM_DELETE_VMS, else taken
 * out of the team), then deletes the scripts and the team file and
 * marks the handle deleted; the callback hears the error once. 7005 a
 * working copy, 3007 a power operation runs, 17 the file stays. */
AnvaraError AnvaraVMTeam_Delete(AnvaraHandle team, uint32 options, AnvaraHandle callback);
/* The same for a caller that hears everything through the callback, the
 * refusals too (3 a bad handle, 3007 a power operation runs); bit 0 of
 * flags is ANVARA_TEAM_DELETE_VMS. The team's file goes with its
 * members: nothing else is left of a team whose members all went. */
void AnvaraVMTeam_CloseAllVMs(AnvaraHandle team, int flags, AnvaraHandle callback);

/* Members; *vm and *found get new references. 2000 index out of range. */
AnvaraError AnvaraVMTeam_GetNumVMs(AnvaraHandle team, int32 *count);
AnvaraError AnvaraVMTeam_GetVM(AnvaraHandle team, int32 index, AnvaraHandle *vm);
/* The member's configuration path (new string); 4000 when it is not
 * open. */
AnvaraError AnvaraVMTeam_GetVMPath(AnvaraHandle team, int32 index, char **path);
/* The member whose configuration is the same file as path; 0 and no
 * handle when none, also for a path of 512 characters or more. */
AnvaraError AnvaraVMTeam_FindVMByPath(AnvaraHandle team, const char *path,
                                      AnvaraHandle *found);
/* Start settings; out pointers may be null. 3 null VM, 2000 not a
 * member. */
AnvaraError AnvaraVMTeam_GetVMStartOptions(AnvaraHandle team, AnvaraHandle vm,
                                           int32 *group, int32 *completion,
                                           int32 *delay);
/* Working copy; a delay above 2147 seconds is stored as 2147. */
AnvaraError AnvaraVMTeam_SetVMStartOptions(AnvaraHandle team, AnvaraHandle vm,
                                           int32 group, int32 completion,
                                           int32 delay);
/* Working copy, no power operation running (3007). Adding: 5000 in
 * another team, 4003 a template, the eligibility errors. Removing: 2000
 * not a member. */
AnvaraError AnvaraVMTeam_AddVM(AnvaraHandle team, AnvaraHandle vm);
AnvaraError AnvaraVMTeam_RemoveVM(AnvaraHandle team, AnvaraHandle vm, uint32 options);

/* LAN segments; *segment gets a new reference (3 index out of range). */
AnvaraError AnvaraVMTeam_GetNumNetworks(AnvaraHandle team, int32 *count);
AnvaraError AnvaraVMTeam_GetNetwork(AnvaraHandle team, int32 index,
                                    AnvaraHandle *segment);
/* The segment whose id is the text exactly; 0 and no handle when none. */
AnvaraError AnvaraVMTeam_FindNetworkByPvn(AnvaraHandle team, const char *id,
                                          AnvaraHandle *segment);
/* Working copy, idle: a new segment with a new random id. */
AnvaraError AnvaraVMTeam_AddNetwork(AnvaraHandle team, AnvaraHandle *segment);
/* Working copy, idle: 5004 while a powered-on or suspended member has an
 * adapter on it, 4000 such a member is not open, 2000 not a segment of
 * the team. */
AnvaraError AnvaraVMTeam_RemoveNetwork(AnvaraHandle team, AnvaraHandle segment);

/*
 * Power: the members walked start group by start group, lowest first to
 * power on or reset, highest first to power off or suspend. The callback
 * hears one result set per member that takes part (its VM and error) and
 * completes when the walk ends; a new operation ends a running one.
 * Launch type 1 starts the UI program on the team file instead (3008
 * when its path is unknown). Options and launch types as for VMs.
 */
AnvaraError AnvaraVMTeam_PowerOn(AnvaraHandle team, uint32 options, uint32 extra,
                                 uint32 launchType, AnvaraHandle callback);
AnvaraError AnvaraVMTeam_PowerOff(AnvaraHandle team, uint32 options, AnvaraHandle callback);
AnvaraError AnvaraVMTeam_Reset(AnvaraHandle team, uint32 options, AnvaraHandle callback);
AnvaraError AnvaraVMTeam_Suspend(AnvaraHandle team, uint32 options, AnvaraHandle callback);
/* Sends the team's LAN settings to a member that is powered on; one that
 * is not hears success and nothing is sent. 3 null VM or invalid team,
 * 2000 not a member. */
AnvaraError AnvaraVMTeam_SendNetworkSettings(AnvaraHandle team, AnvaraHandle vm,
                                             AnvaraHandle callback);

/*
 * Snapshots: each operation is started on every member that is open,
 * with the same arguments, and the callback hears one result set per
 * member as one group (3 for a handle that is no team). The root
 * snapshots are the first member's: 0 and nothing when the team has no
 * members or its first is not open.
 */
AnvaraError AnvaraVMTeam_CreateSnapshot(AnvaraHandle team, const char *name,
                                        const char *description, uint32 options,
                                        AnvaraHandle callback);
AnvaraError AnvaraVMTeam_RevertToSnapshot(AnvaraHandle team, AnvaraHandle snapshot,
                                          uint32 options, AnvaraHandle callback);
AnvaraError AnvaraVMTeam_RemoveSnapshot(AnvaraHandle team, AnvaraHandle snapshot,
                                        uint32 options, AnvaraHandle callback);
AnvaraError AnvaraVMTeam_ConsolidateSnapshots(AnvaraHandle team, uint32 options,
                                              AnvaraHandle callback);
AnvaraError AnvaraVMTeam_GetNumRootSnapshots(AnvaraHandle team, int32 *count);
AnvaraError AnvaraVMTeam_GetRootSnapshot(AnvaraHandle team, int32 index,
                                         AnvaraHandle *snapshot);

#ifdef __cplusplus
}
#endif

#endif
