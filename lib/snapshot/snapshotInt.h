/* snapshotInt.h --
 *    Inside the snapshot library: a VM's snapshot configuration in memory
 *    (its .hvsd and the snapshot keys of its configuration file), the
 *    typed getters and setters over both files, and the string-list and
 *    search-path helpers.
 */
#ifndef SNAPSHOTINT_H
#define SNAPSHOTINT_H

#include "dictionary.h"
#include "fileIO.h"
#include "snapshot.h"

#define SNAPSHOT_KEY_MAX 1024

/* A dictionary (NULL: the process configuration) and its changed flag.
 * entries is the number of lines it was loaded with: every counted item
 * needs a line of its own, so no count read from the file goes above it.
 * budget is what is left of them for the items of the snapshot records
 * (disks, clones) together. */
typedef struct SnapshotConfigDict {
   Dictionary *dict;
   Bool changed;
   int32 entries;
   int32 budget;
} SnapshotConfigDict;

typedef enum SnapshotConfigLockMode {
   SNAPSHOT_LOCK_NONE = 0,
   SNAPSHOT_LOCK_SHARED = 1,     /* shared lock on the .hvsd */
   SNAPSHOT_LOCK_EXCLUSIVE = 2,  /* exclusive lock, config open for writing */
} SnapshotConfigLockMode;

typedef enum SnapshotDiskMode {
   SNAPSHOT_DISK_PERSISTENT = 0,
   SNAPSHOT_DISK_IND_PERSISTENT = 1,
   SNAPSHOT_DISK_IND_NONPERSISTENT = 2,
} SnapshotDiskMode;

typedef struct SnapshotConfigDisk {
   char *node;       /* device name: ide0:0, scsi1:5 */
   char *fileName;
   int32 mode;       /* SnapshotDiskMode */
   void *work;       /* for the operations that run on the record */
} SnapshotConfigDisk;

typedef struct SnapshotConfigNode {
   struct SnapshotConfigNode *parent;
   struct SnapshotConfigNode *next;
   struct SnapshotConfigNode *child;
   int32 uid;
   char *filename;   /* checkpoint file; NULL only for the root */
   char *displayName;
   char *description;
   uint32 type;
   int32 numDisks;
   SnapshotConfigDisk *disks;
   uint32 createTimeLow;
   uint32 createTimeHigh;
   SnapshotConfigList *clones;
} SnapshotConfigNode;

typedef struct SnapshotConfigInfo {
   char *cfgFilename;
   char *hvsdFilename;
   SnapshotConfigDict cfgDict;
   SnapshotConfigDict hvsdDict;
   SnapshotConfigLockMode lockMode;
   FileIOHandle cfgHandle;
   FileIOHandle hvsdHandle;
   char *vmName;
   char *vmPath;
   SnapshotConfigNode *root;
   SnapshotConfigNode *currentState;
   SnapshotConfigNode *currentSnapshot;
   int32 lastUID;
   int32 mruCount;
   int32 *mru;
   char *workingDir;
   char *fileSearchPath;
   char *vmState;
   char *nvram;
   char *nvramFile;
   Bool vmStateReadOnly;
   Bool templateVM;
   SnapshotConfigList *cloneOf;
   char *displayName;
   SnapshotConfigList *sentinels;
} SnapshotConfigInfo;

/* ---- Getters and setters (key formatted into SNAPSHOT_KEY_MAX) ---- */

int32 SnapshotConfigGetInt(SnapshotConfigDict *d, int32 def,
                           const char *fmt, ...) PRINTF_DECL(3, 4);
Bool SnapshotConfigGetBool(SnapshotConfigDict *d, Bool def,
                           const char *fmt, ...) PRINTF_DECL(3, 4);
/* A new copy; an absent or empty value gives a copy of def (NULL for a
 * NULL or empty def). */
char *SnapshotConfigGetString(SnapshotConfigDict *d, const char *def,
                              const char *fmt, ...) PRINTF_DECL(3, 4);
/* A count: def when absent, else the value taken as 0 when negative and
 * capped at the file's lines (never below def). The nested form also
 * takes what it returns from the records' shared allowance. */
int32 SnapshotConfigGetCount(SnapshotConfigDict *d, int32 def,
                             const char *fmt, ...) PRINTF_DECL(3, 4);
int32 SnapshotConfigGetNestedCount(SnapshotConfigDict *d, int32 def,
                                   const char *fmt, ...) PRINTF_DECL(3, 4);
/* Items 0..count-1 of itemKey followed by the index (a count read as
 * above); NULL when empty. */
SnapshotConfigList *SnapshotConfigGetList(SnapshotConfigDict *d,
                                          const char *countKey,
                                          const char *itemKey, Bool nested);
/* Compare-and-set: nothing happens when the current value (read with
 * def) equals the new one; otherwise the value is stored and the changed
 * flag set. */
void SnapshotConfigSetInt(int32 value, SnapshotConfigDict *d, int32 def,
                          const char *fmt, ...) PRINTF_DECL(4, 5);
void SnapshotConfigSetBool(Bool value, SnapshotConfigDict *d, Bool def,
                           const char *fmt, ...) PRINTF_DECL(4, 5);
void SnapshotConfigSetString(const char *value, SnapshotConfigDict *d,
                             const char *def, const char *fmt, ...)
   PRINTF_DECL(4, 5);
void SnapshotConfigSetList(SnapshotConfigList *list, SnapshotConfigDict *d,
                           const char *countKey, const char *itemKey);
/* Writes the changed files, the VM configuration first; DICTIONARY when
 * a write fails (that file keeps its changed flag). */
SnapshotError SnapshotConfigFlush(SnapshotConfigInfo *info);

/* ---- The record ---- */

/* The process-wide switch that lets readers use the process
 * configuration instead of the VM configuration file. */
void SnapshotConfigSetUseProcessConfig(Bool use);
Bool SnapshotConfigUseProcessConfig(void);

SnapshotError SnapshotConfigInfoRead(const char *cfgPath, Bool useProcessConfig,
                                     SnapshotConfigLockMode lockMode,
                                     SnapshotConfigInfo **info);
SnapshotError SnapshotConfigInfoExpandVMState(SnapshotConfigInfo *info);
/* Kind and path of the first file an operation could not find. */
typedef struct SnapshotMissingFile {
   uint32 kind;      /* 0: a disk file */
   char *path;
} SnapshotMissingFile;
SnapshotError SnapshotConfigInfoExpandDisks(SnapshotConfigInfo *info,
                                            Bool ignoreMissing,
                                            SnapshotMissingFile *missing);
SnapshotError SnapshotConfigInfoExpand(SnapshotConfigInfo *info);
SnapshotError SnapshotConfigInfoReadAndExpand(const char *cfgPath,
                                              Bool useProcessConfig,
                                              SnapshotConfigLockMode lockMode,
                                              SnapshotConfigInfo **info);
SnapshotError SnapshotConfigInfoGet(const char *cfgPath,
                                    SnapshotConfigLockMode lockMode,
                                    SnapshotConfigInfo **info);
/* Writes the record into both files (only what differs) and returns the
 * result of the writes. */
SnapshotError SnapshotConfigInfoWrite(SnapshotConfigInfo *info);
/* Frees everything and releases the locks. NULL is allowed. */
void SnapshotConfigInfoFree(SnapshotConfigInfo *info);
SnapshotError SnapshotConfigCopySettings(SnapshotConfigInfo *from,
                                         SnapshotConfigInfo *to);

/* ---- The tree ---- */

SnapshotConfigNode *SnapshotConfigNodeAlloc(void);
/* The first node with uid in walk order, or NULL. */
SnapshotConfigNode *SnapshotConfigNodeFind(SnapshotConfigNode *tree, int32 uid);
/* A new zeroed node appended as parent's last child. */
SnapshotConfigNode *SnapshotConfigNodeAddChild(SnapshotConfigNode *parent);
/* Unlinks node (not freed); its children take its place, in order. */
void SnapshotConfigNodeRemove(SnapshotConfigNode *node);
typedef SnapshotError (*SnapshotConfigNodeFunc)(SnapshotConfigNode *node,
                                                void *data);
/* Visits a node, its next siblings' chain, then its children; stops at
 * the first failure and returns it. */
SnapshotError SnapshotConfigNodeWalk(SnapshotConfigNode *chain,
                                     SnapshotConfigNodeFunc fn, void *data);
/* Frees the chain, its siblings and everything below. */
void SnapshotConfigNodeFreeTree(SnapshotConfigNode *chain);
void SnapshotConfigNodeFree(SnapshotConfigNode *node);
void SnapshotConfigDiskFree(SnapshotConfigDisk *disk);

typedef SnapshotError (*SnapshotConfigDiskFunc)(const char *device,
                                                const char *fileName,
                                                void *data);
/* The configured disks of the VM in device order; stops at a failure. */
SnapshotError SnapshotConfigIterateDisks(SnapshotConfigInfo *info,
                                         SnapshotConfigDiskFunc fn,
                                         void *data);

/* ---- Strings and search paths ---- */

void SnapshotStringListPrepend(SnapshotConfigList **list, const char *str);
/* The ';'-separated list with element in front and its first later
 * occurrence removed (a new string). */
char *SnapshotSearchPathPrepend(const char *list, const char *element);
/* TRUE with the full path (optional, caller frees) when name is found
 * along the record's search path ("." is vmPath). */
Bool SnapshotFindFile(SnapshotConfigInfo *info, const char *name,
                      char **fullPath);

#endif
