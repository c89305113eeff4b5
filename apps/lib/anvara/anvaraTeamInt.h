/* anvaraTeamInt.h --
 *    Inside the API: the objects of team and LAN-segment handles, the
 *    member entries, and what the team, repair and LAN-segment code
 *    share.
 */
#ifndef ANVARA_TEAM_INT_H
#define ANVARA_TEAM_INT_H

#include <string>

#include "anvaraHandleInt.h"
#include "anvaraScriptInt.h"
#include "anvaraTeam.h"
#include "uuid.h"

struct AnvaraTeamRecord;
struct AnvaraTeamPowerOp;

/* Start settings a member gets without them in the file. */
enum {
   ANVARA_TEAM_FILE_START_GROUP = 1,
   ANVARA_TEAM_FILE_START_COMPLETION = 1,
   ANVARA_TEAM_FILE_START_DELAY = 0,
   ANVARA_TEAM_MAX_START_DELAY = 2147,
};

struct AnvaraTeamMember {
   char *path;                 /* "URL", owned */
   char *vmId;                 /* "VMId", owned */
   AnvaraHandle vm;            /* a reference held; 0 when not open */
   AnvaraTeamRecord *team;
   int32 startGroup;
   int32 startCompletion;
   int32 startDelay;           /* seconds, 0 to 2147 */
   AnvaraHandle lanCallback;   /* a reference held */
   Bool delayElapsed;
   Bool lanDone;
   Bool started;
   Bool reported;
   Bool completed;             /* its VM operation has completed */
   AnvaraError error;
   Bool matched;
};

struct AnvaraTeamRemoval {
   AnvaraHandle vm;            /* the VM's working copy, a reference held */
   uint32 options;
};

struct AnvaraTeamRecord {
   AnvaraHandleRecord *record;
   AnvaraHandle host;          /* a reference held */
   int32 networkCount;
   AnvaraHandle *networks;     /* one reference each, in "Network" order */
   AnvaraFileNode *networkList;
   AnvaraFileNode *vmList;
   AnvaraHandle metadata;      /* a reference held */
   AnvaraScriptList scripts;
   int32 memberCount;
   AnvaraTeamMember **members; /* in "VM" order */
   int32 removalCount;
   AnvaraTeamRemoval *removals;
   AnvaraTeamPowerOp *powerOp; /* the running power operation, or null */
};

struct AnvaraLanSegmentRecord {
   AnvaraHandleRecord *team;   /* the team handle record it belongs to */
   AnvaraHandle metadata;      /* a reference held */
   uint8 id[UUID_SIZE];
};

extern const AnvaraTypeOps anvaraTeamOps;
extern const AnvaraTypeOps anvaraLanSegmentOps;

static inline AnvaraTeamRecord *
AnvaraTeamOf(AnvaraHandleRecord *rec)
{
   return static_cast<AnvaraTeamRecord *>(rec->object);
}


/*
 * What a team file holds, read without opening anything: the parser of
 * the file's tree, shared by the team's load and its fuzz target.
 */

struct AnvaraTeamFileMember {
   char *path;
   char *vmId;
   int32 startGroup;
   int32 startCompletion;
   int32 startDelay;
};

struct AnvaraTeamFileContents {
   AnvaraFileNode *team;        /* "VMTeam" */
   AnvaraFileNode *networkList;
   AnvaraFileNode *vmList;
   int32 networkCount;          /* "Network" groups */
   int32 memberCount;
   AnvaraTeamFileMember *members;
};

/* Reads file's team tree: 2000 without "VMTeam", "NetworkList",
 * "VMList", or a "VM" without "URL" or "VMId"; file errors. On failure
 * *out holds nothing to free. */
AnvaraError AnvaraTeamFile_Read(AnvaraObjectFile *file, AnvaraTeamFileContents *out);
void AnvaraTeamFile_Free(AnvaraTeamFileContents *contents);


/*
 * LAN segments.
 */

/* A new segment on group (a "Network" of team's file): client metadata
 * and a new random "PVN". 1002 no handle, 6001 the id does not parse.
 * The new handle is released on failure. */
AnvaraError AnvaraLanSegment_Create(AnvaraHandleRecord *team, AnvaraFileNode *group,
                                    AnvaraHandle *segment);
/* The segment of an existing group: 2000 without "PVN", 6001 an id that
 * is not 16 hexadecimal bytes of at most 255 with "-" after the eighth. */
AnvaraError AnvaraLanSegment_Open(AnvaraHandleRecord *team, AnvaraFileNode *group,
                                  AnvaraHandle *segment);
/* TRUE when text is a segment id, with its bytes in id. */
Bool AnvaraLanSegment_ParseId(const char *text, uint8 id[UUID_SIZE]);


/*
 * The repair interface's shared steps.
 */

/* Saves the record's object file when error is 0 (its result becomes
 * the error), clears needs repair and signals callback. */
void Anvara_FinishRepair(AnvaraHandleRecord *rec, AnvaraError error, AnvaraHandle callback);
/* A VM's check (problem code); the caller holds the lock or not. */
int32 AnvaraVM_CheckForProblems(AnvaraHandleRecord *rec, int32 reserved, char **path,
                                int32 *index);
AnvaraError AnvaraVM_Repair(AnvaraHandleRecord *rec, int32 kind, uint32 flags,
                            const char *path, AnvaraHandle callback);
int32 AnvaraVMTeam_CheckForProblems(AnvaraHandleRecord *rec, int32 reserved, char **path,
                                    int32 *index);
AnvaraError AnvaraVMTeam_Repair(AnvaraHandleRecord *rec, int32 kind, uint32 options,
                                const char *path, AnvaraHandle callback);

/*
 * The team's own steps the repair code uses.
 */

/* Opens the VM of a configuration path on host: its handle (a new
 * reference), or 0 when the open failed. With ANVARA_TEAMOPEN_WAIT it
 * waits for the open's end; otherwise an open still under way is taken
 * as it stands. */
AnvaraHandle AnvaraVMTeamOpenVM(AnvaraHandle host, const char *path, uint32 options);
/* The team file's path (the source's for a working copy), or null. */
const char *AnvaraVMTeamPath(AnvaraHandleRecord *rec);
/* A copy of "VMTeamId", or null. */
char *AnvaraVMTeamId(AnvaraHandleRecord *rec);
/* Rewrites "VMList" from the member entries. The caller holds the lock. */
AnvaraError AnvaraVMTeamWriteVMList(AnvaraHandleRecord *rec);
/* Adds and removes the team's state-event relay on a member VM. */
void AnvaraVMTeamWatchMember(AnvaraHandleRecord *rec, AnvaraHandle vm);
void AnvaraVMTeamUnwatchMember(AnvaraHandleRecord *rec, AnvaraHandle vm);
/* Frees entry i and closes the gap. */
void AnvaraVMTeamDropMember(AnvaraHandleRecord *rec, int32 index);
/* The team's script list, or null. */
AnvaraScriptList *AnvaraVMTeam_GetScriptList(AnvaraHandleRecord *rec);

/* The size of one segment's record in the LAN settings message. */
#define ANVARA_LAN_SETTINGS_SIZE 117

/* One segment's record: kind 1, length 117, a zero byte, 0xFFFFFFFF,
 * the id text (at most 63 bytes, NUL-filled to 64), the bandwidth three
 * times, 1, the packet loss, 1, 1 and twelve zero bytes. */
void AnvaraLanSegmentSettings_Write(const char *id, int32 bandwidth, int32 loss,
                                    uint8 record[ANVARA_LAN_SETTINGS_SIZE]);
/* The body of the LAN settings message: a record per segment that reads
 * (an id of 64 bytes or more does not); the last segment's reads are the
 * result. The caller holds the team's lock. */
AnvaraError AnvaraVMTeamBuildNetworkSettings(AnvaraHandleRecord *rec, std::string *body);

/* Sends the team's LAN settings with request flags 0 to every member
 * that is on or powering on, one expected signal each, as a group on
 * callback. The caller holds the team's lock. */
AnvaraError AnvaraVMTeamSendNetworkToRunning(AnvaraHandleRecord *rec, AnvaraHandle callback);
/* The same to one member during a power operation, on its own
 * LAN-settings callback (made at the first send). */
AnvaraError AnvaraVMTeamSendNetworkToMember(AnvaraHandleRecord *rec, AnvaraTeamMember *m);
/* The team power state: the running operation's bit with the members'
 * state bits. */
int32 AnvaraVMTeamPowerState(AnvaraHandleRecord *rec);
/* Ends a power operation's record with its team: the caller's callback
 * completes and its start-delay timers are removed. */
void AnvaraVMTeamFreePowerOp(AnvaraTeamPowerOp *op);

#endif
