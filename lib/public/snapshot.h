/* snapshot.h --
 *    The snapshot library: its result value and messages, the progress
 *    mapping of long operations, and the flat snapshot tree of a virtual
 *    machine with its small queries and edits.
 */
#ifndef SNAPSHOT_H
#define SNAPSHOT_H

#include <stddef.h>

#include "diskLib.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Results ---- */

typedef enum SnapshotErrorType {
   SSTERR_SUCCESS = 0,
   SSTERR_INVAL = 1,
   SSTERR_MEM = 2,
   SSTERR_FILEIO = 3,         /* detail: the FileIOResult */
   SSTERR_DUMPER = 4,
   SSTERR_DISKLIB = 5,        /* detail: the DiskLibError */
   SSTERR_DICTIONARY = 6,
   SSTERR_NOTFOUND = 7,
   SSTERR_EXISTS = 8,
   SSTERR_VERSION = 9,
   SSTERR_NOPERM = 10,
   SSTERR_CONFIG = 11,
   SSTERR_NOCHANGE = 12,
   SSTERR_CHECKPOINT = 13,
   SSTERR_LOCKED = 14,
   SSTERR_INCONSISTENT = 15,
   SSTERR_NAMETOOLONG = 16,
   SSTERR_NOTPATH = 17,
   SSTERR_ANVARAFILE = 18,
   SSTERR_TEMPLATE = 19,
   SSTERR_DISKLOCKED = 20,
   SSTERR_DUPLICATEDISK = 21,
   SSTERR_MAX = 22,           /* first invalid type */
} SnapshotErrorType;

/* Returned by value; success exactly when type is 0. */
typedef struct SnapshotError {
   uint32 type;
   uint32 detail;
} SnapshotError;

/* {DISKLIB, d} with a successful d is {SUCCESS, 0}; FILEIO keeps its
 * detail; every other type drops it. */
SnapshotError Snapshot_MakeError(uint32 type, uint32 detail);
/* TRUE exactly for {DISKLIB, 33} and {FILEIO, 1}. */
Bool Snapshot_IsCancelled(SnapshotError err);
/* The message with its id; the disk library's or the file layer's own
 * message for their types. Never freed by the caller. */
const char *Snapshot_ErrorMessage(SnapshotError err);
/* Snapshot_ErrorMessage without the id, for log lines. */
const char *Snapshot_ErrorText(SnapshotError err);

#define SNAPSHOT_SUCCEEDED(e) ((e).type == SSTERR_SUCCESS)
#define SNAPSHOT_FAILED(e)    ((e).type != SSTERR_SUCCESS)

/* ---- Progress ---- */

/* (data, percent 0..100) -> TRUE to go on, FALSE to cancel. */
typedef Bool (*SnapshotProgressFunc)(void *data, uint32 percent);

typedef struct SnapshotProgressInfo {
   SnapshotProgressFunc progressFunc;
   void *progressData;
   int32 count;   /* disk operations of the whole job */
   int32 index;   /* the one running, from 0 */
} SnapshotProgressInfo;

/* The disk library's progress function: maps sectors done of the running
 * disk operation to a percentage of the whole job and returns the
 * caller's answer. data is a SnapshotProgressInfo. */
Bool SnapshotProgress(void *data, uint64 done, uint64 total);

/* ---- Lists ---- */

/* A singly linked list of owned strings; an entry may hold NULL. */
typedef struct SnapshotConfigList {
   char *str;
   struct SnapshotConfigList *next;
} SnapshotConfigList;

/* Frees every entry and its string. NULL is allowed. */
void SnapshotStringListFree(SnapshotConfigList *list);

/* ---- The flat snapshot tree ---- */

typedef struct SnapshotTreeEntry {
   int32 uid;
   char *filename;
   char *displayName;          /* or NULL */
   char *description;          /* or NULL */
   SnapshotConfigList *clones;
   uint32 type;
   uint32 createTimeLow;
   uint32 createTimeHigh;
   Bool hasIndependentDisks;
   int32 parent;               /* entry index; -1 below the root */
   int32 nextSibling;          /* -1 for the last */
   int32 firstChild;           /* -1 for a leaf */
} SnapshotTreeEntry;

/* One allocation: the header, then numSnapshots entries in depth-first
 * pre-order (a parent's index is smaller than its children's). */
typedef struct SnapshotTreeInfo {
   Bool hasVMState;
   Bool hasIndependentDisks;
   SnapshotConfigList *cloneOf;
   int32 currentIndex;         /* -1: the root is current */
   int32 mruCount;
   int32 *mru;                 /* mruCount uids; the unknown ones removed,
                                  the rest filled with 0 */
   int32 numSnapshots;
   SnapshotTreeEntry snapshots[];
} SnapshotTreeInfo;

/* The tree of the VM whose configuration file is cfgPath (shared lock;
 * disks are not looked up). On failure *tree is left as it was. */
SnapshotError Snapshot_GetTree(const char *cfgPath, SnapshotTreeInfo **tree);
/* Frees the tree with its strings and lists. NULL is allowed. */
void Snapshot_FreeTree(SnapshotTreeInfo *tree);
/* Replaces a snapshot's display name and description (NULL removes). */
SnapshotError Snapshot_SetInfo(const char *cfgPath, int32 uid,
                               const char *displayName,
                               const char *description);
/* Stores the MRU list; uids is compacted in place (unknown uids go, the
 * rest of its count slots become 0). */
SnapshotError Snapshot_SetMRU(const char *cfgPath, int32 count, int32 *uids);
/* Prepends each disk of the snapshot to *devices and its full path to
 * *files (so both come out in reverse disk order). The caller passes
 * empty lists and frees them; on failure they stay empty. */
SnapshotError Snapshot_GetDisks(const char *cfgPath, int32 uid,
                                SnapshotConfigList **devices,
                                SnapshotConfigList **files);
/* The full paths of the current disks in disk order: a new array of new
 * strings (caller frees both) and its count. */
SnapshotError Snapshot_GetCurrentDisks(const char *cfgPath, char ***files,
                                       int32 *count);
/* Whether some snapshot or the current state uses the disk file, whether
 * the last user is the current state, and the number of snapshots plus
 * one. */
SnapshotError Snapshot_IsDiskUsed(const char *cfgPath, const char *diskPath,
                                  Bool *used, Bool *usedByCurrent,
                                  int32 *count);
/* Writes the whole snapshot configuration to the log. */
SnapshotError Snapshot_PrintInfo(const char *cfgPath);

/* ---- Cloning ---- */

/*
 * Makes a new VM at newPath from the current state (uid 0) or from a
 * snapshot: a full clone copies every disk, a linked clone (only from a
 * snapshot) gets child disks of the snapshot's disks and enters its
 * clone list. progressFunc is required; a failure leaves none of the new
 * VM's files behind.
 */
SnapshotError Snapshot_Clone(const char *cfgPath, int32 uid, Bool linked,
                             const char *newPath, const char *displayName,
                             SnapshotProgressFunc progressFunc,
                             void *progressData);

/* ---- A VM's files ---- */

/* Lists of existing files as full paths, the last found first, and
 * their count; the caller frees the list (SnapshotStringListFree). */
/* The NVRAM file and the .hvsd. */
SnapshotError Snapshot_GetConfigFiles(const char *cfgPath,
                                      SnapshotConfigList **files,
                                      int32 *count);
/* The log file and its kept older copies. */
SnapshotError Snapshot_GetLogFiles(const char *cfgPath,
                                   SnapshotConfigList **files, int32 *count);
/* The suspended-state file and its memory file (NOTFOUND when only the
 * first is there). */
SnapshotError Snapshot_GetSuspendFiles(const char *cfgPath,
                                       SnapshotConfigList **files,
                                       int32 *count);
/* The snapshot's checkpoint, its memory file when there is one, and the
 * snapshot's disk files (listed whether they exist or not). */
SnapshotError Snapshot_GetSnapshotFiles(const char *cfgPath, int32 uid,
                                        SnapshotConfigList **files,
                                        int32 *count);

/* ---- Taking, reverting, deleting and consolidating snapshots ---- */

/* Takes a snapshot of the powered-off or suspended VM below the current
 * snapshot; its uid goes to *uid (may be NULL). */
SnapshotError Snapshot_Create(const char *cfgPath, const char *displayName,
                              const char *description, int32 *uid);
/* Puts the VM back to the snapshot; *type is its type (non-zero: the VM
 * resumes from the snapshot's memory state). */
SnapshotError Snapshot_RevertToSnapshot(const char *cfgPath, int32 uid,
                                        uint32 *type);
/* Deletes the snapshots (with removeChildren their descendants too). */
SnapshotError Snapshot_Delete(const char *cfgPath, const int32 *uids,
                              int32 count, Bool removeChildren,
                              Bool poweredOn);
/* Combines every run of disks no snapshot uses into the disk below it;
 * progressFunc may be NULL. */
SnapshotError Snapshot_Consolidate(const char *cfgPath,
                                   SnapshotProgressFunc progressFunc,
                                   void *progressData);

/* The first consolidation the VM process does itself: the chain's file
 * names, child-most first, and where the end lies in the VM's disk. */
typedef struct SnapshotConsolidateWorkItem {
   char *cfgPath;
   Bool workPresent;
   SnapshotConfigList *fileNames;
   uint32 linkCount;
   Bool currentDisk;
   uint32 endIndex;
   char *deviceName;
} SnapshotConsolidateWorkItem;

SnapshotError Snapshot_GetConsolidateList(const char *cfgPath,
                                          SnapshotConsolidateWorkItem **item);
/* Records the VM process's combine of the item. */
SnapshotError Snapshot_ConsolidateWorkItemDone(SnapshotConsolidateWorkItem *item);
void Snapshot_FreeConsolidateWorkItem(SnapshotConsolidateWorkItem *item);

/* ---- Inside the VM process ---- */

struct Dumper;
typedef struct SnapshotOnlineHandle SnapshotOnlineHandle;

/* Lets the record be read from the process configuration; the online
 * entry points give INVAL without it. */
void Snapshot_SetUseProcessConfig(Bool use);
/* A new snapshot record held with the VM's lock: the VM writes its
 * checkpoint to *checkpointPath (caller frees), then ends the handle. */
SnapshotError Snapshot_CreateOnlineBegin(const char *cfgPath,
                                         const char *displayName,
                                         const char *description, uint32 type,
                                         char **checkpointPath,
                                         SnapshotOnlineHandle **handle);
/* With success branches the disks and writes the record (a failure keeps
 * the handle for a call without success); otherwise drops the record. */
SnapshotError Snapshot_CreateOnlineEnd(SnapshotOnlineHandle *handle,
                                       Bool success, int32 *uid);
/* The configuration and NVRAM into the dumper's current group. */
SnapshotError Snapshot_SaveConfigData(const char *cfgPath, struct Dumper *dumper);
/* Child disks for every persistent disk of the current state. */
SnapshotError Snapshot_BranchDisks(const char *cfgPath);
SnapshotError Snapshot_SetVMState(const char *cfgPath, const char *statePath,
                                  Bool readOnly);
/* The suspended state as a full path (caller frees; NULL for none). */
SnapshotError Snapshot_GetVMState(const char *cfgPath, char **statePath,
                                  Bool *readOnly);

/* The 16 bytes of the key checkpoints are written with when
 * "snapshots.encrypt" is on (FALSE for another length); a built-in
 * default until set. The key made from them is cleared at exit, or by
 * Snapshot_ClearCheckpointKey. */
Bool Snapshot_SetCheckpointKeyMaterial(const uint8 *bytes, size_t length);
void Snapshot_ClearCheckpointKey(void);

/* ---- A whole VM ---- */

/* Deletes the VM with its snapshots, suspended state, disks in its
 * directory, logs, scripts and own files. *parentPath must be NULL; a
 * linked clone gets a copy of its parent's configuration path there (the
 * caller frees it). Refusals come before anything is deleted; once
 * deletion has begun, a file that cannot be deleted is only warned
 * about. */
SnapshotError Snapshot_DeleteVM(const char *cfgPath, char **parentPath);

/* The first file the VM's snapshots need that is not there. */
typedef enum SnapshotMissingFileKind {
   SNAPSHOT_MISSING_DISK = 0,
   SNAPSHOT_MISSING_SNAPSHOT = 1,   /* a snapshot's checkpoint */
   SNAPSHOT_MISSING_CONFIG = 2,     /* the configuration of a clone's parent */
} SnapshotMissingFileKind;

typedef struct SnapshotMissingFile {
   uint32 kind;      /* SnapshotMissingFileKind */
   char *path;
} SnapshotMissingFile;

/* SUCCESS with *missing NULL when every file is there; otherwise the
 * error and, for a file that is missing or cannot be used, its record
 * (freed with Snapshot_FreeMissingFile). */
SnapshotError Snapshot_CheckMissingFiles(const char *cfgPath, Bool checkWrite,
                                         SnapshotMissingFile **missing);
void Snapshot_FreeMissingFile(SnapshotMissingFile *missing);
/* Tells the VM where a missing file now lies (an existing absolute
 * path): its directory goes first in the search path. */
SnapshotError Snapshot_SupplyFile(const char *cfgPath,
                                  const SnapshotMissingFile *missing,
                                  const char *newPath);

/* Defragments the current disk of device and its parents whose
 * fragmentation is above threshold percent, the current disk first. */
SnapshotError Snapshot_Defragment(const char *cfgPath, const char *device,
                                  uint32 threshold,
                                  SnapshotProgressFunc progressFunc,
                                  void *progressData);

/* The screenshot saved with a snapshot or with the suspended state: a
 * new buffer, or NULL with size 0 when there is none. */
SnapshotError Snapshot_GetSnapshotScreenshot(const char *cfgPath, int32 uid,
                                             uint8 **data, uint64 *size);
SnapshotError Snapshot_GetSuspendedScreenshot(const char *cfgPath,
                                              uint8 **data, uint64 *size);

/* The configuration stored in a snapshot (a new string), and its
 * replacement in place (no longer than the saved one plus 8192 bytes). */
SnapshotError Snapshot_GetConfig(const char *cfgPath, int32 uid, char **text);
SnapshotError Snapshot_SetConfig(const char *cfgPath, int32 uid,
                                 const char *text);

#ifdef __cplusplus
}
#endif

#endif
