/* undopoint.h --
 *    Undo points of a virtual machine: the single-level snapshot whose
 *    disks run undoable while the small files are backed up. The record,
 *    its configuration keys, the names of its files, the disk list with
 *    the redo-log search, and the queries on them.
 */
#ifndef UNDOPOINT_H
#define UNDOPOINT_H

#include "vm_basic_types.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sets whether Undopoint_Init loads the VM configuration dictionary
 * (off until set). Any thread; takes effect for later records. */
void Undopoint_SetLoadConfig(Bool load);
/* The switch as last set. */
Bool Undopoint_GetLoadConfig(void);

struct Dictionary;
struct KeySafeUserRing;

#define UNDOPOINT_MAX_DISKS 100
/* Highest sequence number a configuration may claim. */
#define UNDOPOINT_MAX_UNDOPOINTS 100000

typedef enum UndopointDiskMode {
   UNDOPOINT_DISK_PERSISTENT = 1,
   UNDOPOINT_DISK_NONPERSISTENT = 2,
   UNDOPOINT_DISK_UNDOABLE = 3,
   UNDOPOINT_DISK_INDEPENDENT_PERSISTENT = 4,
   UNDOPOINT_DISK_INDEPENDENT_NONPERSISTENT = 5,
} UndopointDiskMode;

typedef struct UndopointDisk {
   char *deviceName;              /* such as ide0:1 */
   char *fileName;                /* as configured, may be relative */
   char *redoLog;                 /* absolute; NULL when none exists */
   struct KeySafeUserRing *ring;  /* of the disk's data key; NULL: plain */
   UndopointDiskMode mode;
} UndopointDisk;

#define UNDOPOINT_FLAG_AUTOREVERT 0x2
#define UNDOPOINT_FLAG_PROTECTED  0x4

typedef struct UndopointInfo {
   char *configPath;
   char *vmDir;                   /* of the configuration's absolute path */
   char *workingDir;
   struct Dictionary *dict;       /* with the load switch on, else NULL */
   int32 seqNum;
   uint32 flags;
   UndopointDisk disks[UNDOPOINT_MAX_DISKS];
   uint32 numDisks;
   struct KeySafeUserRing *userRing;   /* borrowed */
} UndopointInfo;

/* Bits of UndopointQuery.mask. */
#define UNDOPOINT_QUERY_CHECKPOINT_STATE   0x01
#define UNDOPOINT_QUERY_HAS_UNDO_FILES     0x02
#define UNDOPOINT_QUERY_REDO_LOGS_COMPLETE 0x04
#define UNDOPOINT_QUERY_HAS_INDEPENDENT    0x08
#define UNDOPOINT_QUERY_AUTOREVERT         0x10
#define UNDOPOINT_QUERY_BACKUP_TIME        0x20

typedef struct UndopointQuery {
   uint32 mask;
   uint32 checkpointState;   /* 1 suspended, 2 checkpoint to restore, 0 */
   uint8 hasUndoFiles;
   uint8 redoLogsComplete;
   uint8 hasIndependentDisks;
   uint8 autoRevert;
   char suspendBackupTime[256];
} UndopointQuery;

/* The files of an undo point, absolute. */
typedef enum UndopointFileKind {
   UNDOPOINT_FILE_CHECKPOINT,           /* .hvsn */
   UNDOPOINT_FILE_OUTDATED_CHECKPOINT,  /* .cpt */
   UNDOPOINT_FILE_SUSPEND,              /* .hvss */
   UNDOPOINT_FILE_SCREENSHOT,           /* .png */
   UNDOPOINT_FILE_NVRAM,
   UNDOPOINT_FILE_CONFIG_BACKUP,        /* <config>.sav */
   UNDOPOINT_FILE_NVRAM_BACKUP,
   UNDOPOINT_FILE_SCREENSHOT_BACKUP,
} UndopointFileKind;

/* A new record for configPath (copied) or NULL after a warning;
 * userRing (borrowed) opens an encrypted configuration. */
UndopointInfo *Undopoint_Init(const char *configPath,
                              struct KeySafeUserRing *userRing);
void Undopoint_Free(UndopointInfo *info);
/* A new string: the record's working directory, else an existing
 * workingDir, else an existing redoLogDir, else ".". */
char *Undopoint_GetWorkingDir(UndopointInfo *info);
Bool Undopoint_IsCheckpointedOnline(UndopointInfo *info);
Bool Undopoint_IsAutoRevert(const UndopointInfo *info);
Bool Undopoint_IsProtected(const UndopointInfo *info);
/* config.version below 7, or none. */
Bool Undopoint_IsLegacy(UndopointInfo *info);
/* Every out is optional; the caller owns what it gets. */
Bool Undopoint_GetDiskInfo(UndopointInfo *info, const char *device,
                           char **fileName, char **redoLog,
                           UndopointDiskMode *mode,
                           struct KeySafeUserRing **ring);
Bool Undopoint_HasLegacyUndoState(UndopointInfo *info);
/* Whether disk's redo log may be deleted or combined: one the
 * configuration names in "%s.redo" must open as a child of the disk
 * (its parent content id the disk's content id); one the search found
 * matched already. FALSE without a redo log. */
Bool Undopoint_RedoLogBelongs(UndopointInfo *info, const UndopointDisk *disk);
/* The undo points that exist, ascending (free() the array); NULL and 0
 * when there are none. */
Bool Undopoint_GetList(UndopointInfo *info, int32 **list, size_t *count);
void Undopoint_GetInfo(UndopointInfo *info, UndopointQuery *query);
Bool Undopoint_RenameOutdatedFile(UndopointInfo *info);
Bool WriteConfigForUndopoint(UndopointInfo *info, int32 n);

/* A new absolute path of the record's file of that kind. */
char *Undopoint_GetFileName(UndopointInfo *info, UndopointFileKind kind);
/* A new path: path itself for n 0, else "NN_" before its base name. */
char *Undopoint_NumberedName(const char *path, int32 n);
/* A new path: path when absolute, else joined to the VM directory. */
char *Undopoint_MakeAbsolute(const UndopointInfo *info, const char *path);

/* ---- Operations ---- */

/* Progress in percent; FALSE asks to stop. */
typedef Bool (*UndopointProgressFn)(void *data, int percent);

typedef enum UndopointLegacyMode {
   UNDOPOINT_LEGACY_NO_DISKS = 0,
   UNDOPOINT_LEGACY_NONPERSISTENT = 1,
   UNDOPOINT_LEGACY_UNDOABLE = 2,
   UNDOPOINT_LEGACY_PERSISTENT = 3,
   UNDOPOINT_LEGACY_MIXED = 4,
   UNDOPOINT_LEGACY_NONE = 5,      /* not a legacy VM */
   UNDOPOINT_LEGACY_INVALID = 6,
} UndopointLegacyMode;

/* Takes an undo point of a powered-off VM: a suspend file becomes the
 * checkpoint, disks other than independent ones turn undoable, and the
 * configuration, NVRAM and screenshot get ".sav" backups. Undo state the
 * VM still has is committed first. */
Bool Undopoint_Create(UndopointInfo *info, Bool flag,
                      UndopointProgressFn progress, void *progressData);
/* The same for a VM checkpointed while it runs. */
Bool Undopoint_CreateOnline(UndopointInfo *info, UndopointProgressFn progress,
                            void *progressData);
/* Commits undo point n (only 1 exists): the redo logs are combined into
 * their disks, which turn persistent again, and the backups go. */
Bool Undopoint_Delete(UndopointInfo *info, int32 n,
                      UndopointProgressFn progress, void *progressData);
/* Reverts the VM to undo point n when it exists and is complete: the
 * backups go back over the configuration, NVRAM and screenshot, and the
 * suspend file and the redo logs go. FALSE for n below 1, a number past
 * the newest, or a revert that could not restore the configuration or
 * left a redo log. */
Bool Undopoint_IsValid(UndopointInfo *info, int32 n);
void CreateBackupFiles(UndopointInfo *info);
void DeleteBackupFiles(UndopointInfo *info);
UndopointLegacyMode Undopoint_GetLegacyMode(UndopointInfo *info);
/* Only UNDOPOINT_FLAG_AUTOREVERT can be set. */
Bool Undopoint_SetMode(UndopointInfo *info, uint32 bits);
/* Moves a legacy VM's disk modes to the present scheme; the record's
 * configuration is written back when it holds one. */
Bool Undopoint_MigrateLegacy(const char *configPath, Bool *migrate,
                             Bool *changed);
/* Takes the undo point that a migrated undoable VM stands for. */
Bool Undopoint_MigrateCreate(const char *configPath);

/* Calls fn for every disk device of the configuration (the process's
 * with a NULL record) until it returns FALSE. */
typedef Bool (*UndopointDiskFn)(const char *device, const char *fileName,
                                void *data);
void UndopointIterateDisks(UndopointInfo *info, UndopointDiskFn fn,
                           void *data);

#ifdef __cplusplus
}
#endif

#endif
