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
#include "util.h"

#include <string>
#include <vector>

#define SNAPSHOT_KEY_MAX 1024

#ifndef SNAPSHOT_STRDUP
#define SNAPSHOT_STRDUP(s) Util_StrdupOrPanic(-1, (s), __FILE__, __LINE__)
#endif

/* The size of a file that is not there (SnapshotReadFile) or is to be
 * deleted (SnapshotWriteFile). */
#define SNAPSHOT_NO_FILE (~(uint64)0)

static inline const char *
SnapshotOrNull(const char *s)
{
   return s == NULL ? "(null)" : s;
}

/* Visits a node, then its next siblings' chain, then its children, of
 * any tree whose nodes have child and next links; without recursion, as
 * a tree read from files can be as deep as it has records. Stops at the
 * first failure of fn and returns it. */
template <class Node, class Fn>
SnapshotError
SnapshotWalkChain(Node *chain, Fn fn)
{
   std::vector<Node *> stack;

   if (chain != NULL) {
      stack.push_back(chain);
   }
   while (!stack.empty()) {
      Node *node = stack.back();
      stack.pop_back();
      /* Read the links first: fn may free the node. */
      Node *child = node->child;
      Node *next = node->next;
      SnapshotError err = fn(node);
      if (SNAPSHOT_FAILED(err)) {
         return err;
      }
      if (child != NULL) {
         stack.push_back(child);
      }
      if (next != NULL) {
         stack.push_back(next);
      }
   }
   return Snapshot_MakeError(SSTERR_SUCCESS, 0);
}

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
   Bool hvsdMade;       /* the lock's open made it: removed when left empty */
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
   /* A clone being made: its new disks are created under this prefix
    * and get their own names only when the clone is put in place. */
   char *newDiskPrefix;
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
/* Exact comparison; Remove unlinks and frees the first equal entry. */
Bool SnapshotStringListContains(const SnapshotConfigList *list, const char *str);
Bool SnapshotStringListRemove(SnapshotConfigList **list, const char *str);
/* Whether the ';'-separated list holds element exactly. */
Bool SnapshotSearchPathContains(const char *list, const char *element);
/* Every relative element of searchPath made absolute against dir ("."
 * is dir itself); a new string. */
char *SnapshotAbsoluteSearchPath(const char *searchPath, const char *dir);

/* ---- File names ---- */

/* Cuts a last ".cfg" or ".hvx" off name, in place. */
void SnapshotStripConfigExtension(char *name);
/* Cuts name at its first ".hvdk"; where it cut, or NULL. */
char *SnapshotStripDiskExtension(char *name);
/* The full path of fileName in the working directory (absolute, or
 * relative to vmDir) or, without one (NULL, "" or "."), in vmDir. */
char *SnapshotMakeFilePath(const char *workingDir, const char *vmDir,
                           const char *fileName);
/* The memory file of a checkpoint: ".hvsn"/".hvss" becomes ".hmem". */
char *SnapshotGetMemoryFileName(const char *checkpointName);

/* ---- Whole files ---- */

/* The file in a new buffer (NUL-terminated beyond *size); a missing file
 * gives NOTFOUND, *size SNAPSHOT_NO_FILE and no buffer. */
SnapshotError SnapshotReadFile(const char *path, uint8 **buffer, uint64 *size);
/* Replaces the file whole (through a synced temporary file renamed over
 * it); size SNAPSHOT_NO_FILE deletes it. */
SnapshotError SnapshotWriteFile(const char *path, const uint8 *buffer,
                                uint64 size);
/* Makes the new content of path in a temporary file beside it (fill
 * writes it through fd or by its path), syncs it and renames it over
 * path; on failure the temporary file goes and path stays as it was. */
typedef SnapshotError (*SnapshotFillFunc)(const char *tmpPath,
                                          FileIOHandle *fd, void *data);
SnapshotError SnapshotReplaceFile(const char *path, SnapshotFillFunc fill,
                                  void *data);

/* ---- Clones of disks ---- */

struct DiskLibCreateParam;
/* The request for a clone of source at destination (not copied): the
 * source's capacity in the create type a clone of its type gets. */
DiskLibError SnapshotCloneCreateParam(DiskHandle *source,
                                      const char *destination,
                                      struct DiskLibCreateParam *param);
/* Whether the file system of path takes files over 2 GB; tests answer
 * for the host with a query (NULL restores the host's answer). */
Bool SnapshotSupportsLargeFiles(const char *path);
void SnapshotSetLargeFileQuery(Bool (*query)(const char *path));

/* ---- The per-disk tree ---- */

typedef struct SnapshotDiskNode {
   struct SnapshotDiskNode *parent;
   struct SnapshotDiskNode *next;
   struct SnapshotDiskNode *child;    /* children in the order added */
   char *fileName;                    /* NULL only for the root */
   SnapshotConfigNode *snapshot;      /* the owner, or NULL */
} SnapshotDiskNode;

typedef struct SnapshotDiskTreeOptions {
   Bool skipIndependent;   /* only persistent disks */
   Bool skipSentinels;     /* sentinel files get no parent */
   Bool checkWrite;        /* current persistent disks must be writable */
   Bool ignoreErrors;      /* log and skip what cannot be added */
   SnapshotMissingFile *missing;   /* optional: the first unusable file */
} SnapshotDiskTreeOptions;

/* The tree of every disk of the current state and the snapshots with
 * their parents (the caller frees it). */
SnapshotError SnapshotDiskTreeBuild(SnapshotConfigInfo *info,
                                    const SnapshotDiskTreeOptions *opts,
                                    SnapshotDiskNode **tree);
/* Skips independent disks and sentinels, nothing else. */
SnapshotError SnapshotDiskTreeBuildDefault(SnapshotConfigInfo *info,
                                           SnapshotDiskNode **tree);
void SnapshotDiskTreeFree(SnapshotDiskNode *tree);
/* The node of that name or of the same file, or NULL. */
SnapshotDiskNode *SnapshotDiskTreeFind(SnapshotDiskNode *tree,
                                       const char *fileName);
typedef SnapshotError (*SnapshotDiskNodeFunc)(SnapshotDiskNode *node,
                                              void *data);
/* A node, its next siblings' chain, then its children; stops at the
 * first failure and returns it. */
SnapshotError SnapshotDiskTreeWalk(SnapshotDiskNode *tree,
                                   SnapshotDiskNodeFunc fn, void *data);
/* Logs the tree as a table. */
void SnapshotDiskTreePrint(SnapshotDiskNode *tree);

/* ---- A powered-off VM's files in its snapshot's checkpoint ---- */

struct Dumper;
struct CryptoKey;

typedef struct SnapshotConfigData {
   uint8 *cfg;
   uint64 cfgLength;
   uint8 *nvram;          /* NULL when the VM has no NVRAM file */
   uint64 nvramLength;    /* SNAPSHOT_NO_FILE then */
} SnapshotConfigData;

void SnapshotConfigDataFree(SnapshotConfigData *data);
/* The key checkpoints are written and read with (NULL: plain files);
 * FALSE when it is wanted and not available. */
Bool SnapshotGetCheckpointKey(struct CryptoKey **key);
/* Reads the configuration file and the NVRAM file (which may be
 * missing) of the record. */
SnapshotError SnapshotConfigDataGet(SnapshotConfigInfo *info,
                                    SnapshotConfigData **data);
/* Saves data into, or restores it from, the "Snapshot" group: of the
 * dumper's current group, or (dumper NULL) of the checkpoint at path. */
SnapshotError SnapshotDumpConfigData(struct Dumper *dumper, const char *path,
                                     SnapshotConfigData *data, Bool save);

/* ---- Branching disks and cloning ---- */

/* The name for a new child (or, with cloneName, a clone) of the open
 * disk: a new full path, or NULL when none is free. */
char *SnapshotNewDiskName(SnapshotConfigInfo *info, SnapshotConfigDisk *disk,
                          DiskHandle *handle, Bool cloneName);
/* The highest number of a child's name (999999; tests lower it, 0
 * restores it). */
void SnapshotSetMaxBranchNumber(int32 max);
/* Makes a child of the disk; its file name becomes the child's path. */
SnapshotError SnapshotBranchDisk(SnapshotConfigInfo *info,
                                 SnapshotConfigDisk *disk, Bool linked);
/* Branches every persistent disk of the current state; a failure
 * deletes the children made so far and leaves the record as it was. */
SnapshotError SnapshotBranch(SnapshotConfigInfo *info, Bool linked);
/* The child-disk create of a branch; tests put their own in (NULL
 * restores DiskLib_CreateChild). */
void SnapshotSetCreateChildHook(DiskLibError (*hook)(DiskHandle *parent,
                                                     struct DiskLibCreateParam *param));

/* Bytes a clone of the disk's chain needs. */
SnapshotError SnapshotGetSpaceNeededForDisk(SnapshotConfigDisk *disk,
                                            uint64 *bytes);
/* Clones one disk / every current disk into the record's directory; the
 * disk names become the clones'. */
SnapshotError SnapshotCloneDisk(SnapshotConfigInfo *info,
                                SnapshotConfigDisk *disk,
                                SnapshotProgressInfo *progress);
SnapshotError SnapshotCloneDisks(SnapshotConfigInfo *info,
                                 SnapshotProgressInfo *progress);
SnapshotError SnapshotClone(SnapshotConfigInfo *source, int32 uid, Bool linked,
                            const char *newPath, const char *displayName,
                            SnapshotProgressFunc progressFunc,
                            void *progressData);

/* What the disk library answers for the host and does to copy a disk;
 * tests put their own in, NULL restores the defaults. */
typedef DiskLibError (*SnapshotSpaceForCloneFunc)(DiskHandle *handle,
                                                  uint64 *bytes);
typedef DiskLibError (*SnapshotDiskCloneFunc)(DiskHandle *source,
                                              const struct DiskLibCreateParam *param,
                                              Bool (*progress)(void *data,
                                                               uint64 done,
                                                               uint64 total),
                                              void *progressData);
void SnapshotSetSpaceForCloneFunc(SnapshotSpaceForCloneFunc fn);
void SnapshotSetDiskCloneFunc(SnapshotDiskCloneFunc fn);
void SnapshotSetFreeSpaceQuery(int64 (*query)(const char *path));

/* ---- Taking and reverting ---- */

/* A suspended state given a snapshot's names: the old names stay until
 * the configuration naming the new ones is written. */
typedef struct SnapshotStateMove {
   char *oldState;
   char *oldMem;
   char *newState;   /* NULL: nothing was moved */
   char *newMem;
   Bool moved;       /* renamed, as no hard link could be made */
   Bool memLinked;   /* the memory file got a link of its own */
} SnapshotStateMove;

/* Removes the old names (the configuration names the new ones). */
void SnapshotStateMoveCommit(SnapshotStateMove *move);
/* Leaves the state under its old names only. */
void SnapshotStateMoveUndo(SnapshotStateMove *move);
void SnapshotStateMoveFree(SnapshotStateMove *move);

/* A new last child of the current snapshot holding copies of the
 * current disks; it becomes the current snapshot. */
SnapshotError SnapshotNewNode(SnapshotConfigInfo *info, const char *displayName,
                              const char *description, uint32 type,
                              SnapshotConfigNode **node);
/* The node's checkpoint: the suspended state (through move) or the
 * "Snapshot" group of a powered-off VM. */
SnapshotError SnapshotCreate(SnapshotConfigInfo *info, SnapshotConfigNode *node,
                             SnapshotStateMove *move);
SnapshotError SnapshotCreateDisks(SnapshotConfigInfo *info,
                                  SnapshotConfigNode *node, int32 *uid);
/* Writes the configuration and NVRAM of the snapshot uid (with new
 * child disks) to cfgOut and nvramOut. */
SnapshotError SnapshotExtract(SnapshotConfigInfo *info, int32 uid,
                              const char *cfgOut, const char *nvramOut,
                              uint32 *type);
/* The disks only the old current state used and its own suspended
 * state. */
void SnapshotDeleteCurrentState(SnapshotConfigInfo *info);

/* ---- Deleting and consolidating ---- */

/* The files SnapshotDeleteUnusedDisks deletes, in order. */
SnapshotError SnapshotCollectUnusedDisks(SnapshotConfigInfo *info,
                                         SnapshotConfigNode *node,
                                         std::vector<std::string> *files);
SnapshotError SnapshotDeleteUnusedDisks(SnapshotConfigInfo *info,
                                        SnapshotConfigNode *node);
/* Deletes the disk files (logging each). */
void SnapshotDeleteDiskFiles(const std::vector<std::string> &files);
SnapshotError SnapshotDelete(SnapshotConfigNode *node, SnapshotConfigInfo *info,
                             Bool poweredOn);
/* Deletes the snapshots in order (children before their parents) with
 * one write of the configuration: all of them or, on a refusal, none. */
SnapshotError SnapshotDeleteNodes(const std::vector<SnapshotConfigNode *> &nodes,
                                  SnapshotConfigInfo *info, Bool poweredOn);

/* {end, start} of a run to combine. */
typedef struct SnapshotConsolidatePair {
   SnapshotDiskNode *end;
   SnapshotDiskNode *start;
} SnapshotConsolidatePair;

SnapshotError SnapshotConsolidateFillArray(SnapshotConfigInfo *info,
                                           SnapshotDiskNode *disk,
                                           SnapshotDiskNode *start,
                                           std::vector<SnapshotConsolidatePair> *pairs);
SnapshotError SnapshotCombineDisks(SnapshotConfigInfo *info,
                                   SnapshotDiskNode *end,
                                   SnapshotDiskNode *start,
                                   SnapshotProgressInfo *progress);
SnapshotError SnapshotFixDisksAfterCombine(SnapshotConfigInfo *info,
                                           SnapshotDiskNode *end,
                                           SnapshotDiskNode *start);
SnapshotError SnapshotConsolidate(SnapshotConfigInfo *info,
                                  SnapshotProgressFunc progressFunc,
                                  void *progressData);

/* The disk library's keep-content-id combine; tests put their own in,
 * NULL restores it. */
typedef DiskLibError (*SnapshotCombineFunc)(DiskHandle *handle, uint32 first,
                                            uint32 count,
                                            Bool (*progress)(void *data,
                                                             uint64 done,
                                                             uint64 total),
                                            void *progressData);
void SnapshotSetCombineFunc(SnapshotCombineFunc fn);

/* ---- Deleting a VM ---- */

/* Deletes the file when it exists: a relative path is taken in the
 * record's vmPath, and with a record only a file whose real path lies
 * below vmPath is deleted (others are warned about). */
void SnapshotDeleteVMFile(SnapshotConfigInfo *info, const char *path);
/* Whether a file the configuration names may be deleted, renamed or
 * written: it lies inside the VM's directory (a refusal is logged). */
Bool SnapshotMayChange(const SnapshotConfigInfo *info, const char *path);
/* Takes clonePath out of the parent's clone lists; warns on failure. */
void SnapshotRemoveLinkedClone(const char *parentPath, const char *clonePath);
/* The ".xml" and ".hvac" files of the scripts directory, then the
 * directory. */
void SnapshotDeleteScripts(SnapshotConfigInfo *info);

/* ---- Screenshots and stored configurations ---- */

/* The "imageData" block of the checkpoint's "MKSVMX" group (a new
 * buffer); DUMPER when it cannot be read. */
SnapshotError SnapshotReadScreenshot(const char *path, uint8 **data,
                                     uint64 *size);
/* Where Snapshot_SetConfig may be stopped in tests: the copy made, its
 * block rewritten, the copy renamed over the checkpoint. */
typedef enum SnapshotSetConfigStop {
   SNAPSHOT_SETCONFIG_COPIED,
   SNAPSHOT_SETCONFIG_REWRITTEN,
   SNAPSHOT_SETCONFIG_RENAMED,
} SnapshotSetConfigStop;
void SnapshotSetSetConfigStopHook(void (*hook)(SnapshotSetConfigStop stop));

#endif
