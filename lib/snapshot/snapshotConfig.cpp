/* snapshotConfig.cpp --
 *    A VM's snapshot configuration: reading its .hvsd and the snapshot
 *    keys of its configuration file into a record, with the locks that
 *    keep snapshot operations apart, expanding file names, and writing
 *    the record back.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file.h"
#include "log.h"
#include "snapshotInt.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"


namespace {

Bool useProcessConfigSwitch = FALSE;

const char *const kDiskTypes[] = {
   "disk", "scsi-hardDisk", "ata-hardDisk", "plaindisk", "rawdisk",
};

SnapshotError
Success()
{
   return Snapshot_MakeError(SSTERR_SUCCESS, 0);
}

void
ReplaceString(char **field, char *value)
{
   free(*field);
   *field = value;
}

void
CountEntry(const char *, const char *, int, void *)
{
}

/* The lines a dictionary was loaded with (recorded defaults left out). */
int32
EntryCount(Dictionary *dict)
{
   return Dictionary_Iterate(dict, CountEntry, NULL,
                             FALSE);
}

SnapshotError
AddCurrentDisk(const char *device, const char *fileName, void *data)
{
   SnapshotConfigInfo *info = (SnapshotConfigInfo *)data;
   SnapshotConfigNode *cur = info->currentState;
   char *modeText = SnapshotConfigGetString(&info->cfgDict, "persistent",
                                            "%s.mode", device);
   int32 mode;

   if (strcasecmp(modeText, "persistent") == 0) {
      mode = SNAPSHOT_DISK_PERSISTENT;
   } else if (strcasecmp(modeText, "independent-persistent") == 0) {
      mode = SNAPSHOT_DISK_IND_PERSISTENT;
   } else if (strcasecmp(modeText, "independent-nonpersistent") == 0) {
      mode = SNAPSHOT_DISK_IND_NONPERSISTENT;
   } else {
      Log("SNAPSHOT: Illegal mode for '%s': %s.\n", fileName, modeText);
      free(modeText);
      return Snapshot_MakeError(SSTERR_CONFIG, 0);
   }
   free(modeText);

   cur->disks = (SnapshotConfigDisk *)realloc(
      cur->disks, (cur->numDisks + 1) * sizeof *cur->disks);
   ASSERT_MEM_ALLOC(cur->disks);
   SnapshotConfigDisk *disk = &cur->disks[cur->numDisks++];
   disk->node = SNAPSHOT_STRDUP(device);
   disk->fileName = SNAPSHOT_STRDUP(fileName);
   disk->mode = mode;
   disk->work = NULL;
   return Success();
}

/* Reads one snapshot record (index i) into a new child of the node its
 * parent key names, or of the root when it names none read so far. */
void
ReadSnapshot(SnapshotConfigInfo *info, int32 i)
{
   SnapshotConfigDict *h = &info->hvsdDict;
   int32 parentUid = SnapshotConfigGetInt(h, 0, "snapshot%d.parent", i);
   SnapshotConfigNode *parent = SnapshotConfigNodeFind(info->root, parentUid);
   SnapshotConfigNode *node;
   char itemKey[64];
   char countKey[64];
   char *filename = SnapshotConfigGetString(h, NULL, "snapshot%d.filename", i);

   /* Only the root goes without a checkpoint file; such a record would
    * vanish from the tree's copies and from the next write anyway. */
   if (filename == NULL) {
      Log("SNAPSHOT: Snapshot %d has no file name; skipped.\n", i);
      return;
   }
   if (parent == NULL) {
      Log("SNAPSHOT: Snapshot %d names no parent %d; placed below the root.\n",
          i, parentUid);
      parent = info->root;
   }
   node = SnapshotConfigNodeAddChild(parent);
   node->uid = SnapshotConfigGetInt(h, 0, "snapshot%d.uid", i);
   node->filename = filename;
   node->displayName =
      SnapshotConfigGetString(h, NULL, "snapshot%d.displayName", i);
   node->description =
      SnapshotConfigGetString(h, NULL, "snapshot%d.description", i);
   node->createTimeHigh =
      (uint32)SnapshotConfigGetInt(h, 0, "snapshot%d.createTimeHigh", i);
   node->createTimeLow =
      (uint32)SnapshotConfigGetInt(h, 0, "snapshot%d.createTimeLow", i);
   node->type = (uint32)SnapshotConfigGetInt(h, 0, "snapshot%d.type", i);
   snprintf(countKey, sizeof countKey, "snapshot%d.numClones", i);
   snprintf(itemKey, sizeof itemKey, "snapshot%d.clone", i);
   node->clones = SnapshotConfigGetList(h, countKey, itemKey, TRUE);

   int32 numDisks =
      SnapshotConfigGetNestedCount(h, 0, "snapshot%d.numDisks", i);
   if (numDisks > 0) {
      node->disks = (SnapshotConfigDisk *)calloc(numDisks, sizeof *node->disks);
      ASSERT_MEM_ALLOC(node->disks);
      node->numDisks = numDisks;
      for (int32 j = 0; j < numDisks; j++) {
         SnapshotConfigDisk *disk = &node->disks[j];
         disk->fileName = SnapshotConfigGetString(
            h, NULL, "snapshot%d.disk%d.fileName", i, j);
         disk->node =
            SnapshotConfigGetString(h, NULL, "snapshot%d.disk%d.node", i, j);
         disk->mode = SnapshotConfigGetInt(h, 0, "snapshot%d.disk%d.mode", i, j);
      }
   }
}

SnapshotError
ReadRecord(const char *cfgPath, Bool useProcessConfig,
           SnapshotConfigLockMode lockMode, SnapshotConfigInfo *info)
{
   SnapshotConfigDict *c = &info->cfgDict;
   SnapshotConfigDict *h = &info->hvsdDict;

   if (!File_Exists(cfgPath)) {
      Log("SNAPSHOT:ConfigInfoRead: File %s doesn't exist.\n", cfgPath);
      return Snapshot_MakeError(SSTERR_NOTFOUND, 0);
   }
   if (lockMode == SNAPSHOT_LOCK_EXCLUSIVE &&
       FileIO_Open(&info->cfgHandle, cfgPath, FILEIO_OPEN_ACCESS_WRITE,
                   FILEIO_OPEN) != FILEIO_SUCCESS) {
      Log("SNAPSHOT:ConfigInfoRead: No write access to `%s'.\n", cfgPath);
      return Snapshot_MakeError(SSTERR_NOPERM, 0);
   }
   if (useProcessConfig) {
      if (!useProcessConfigSwitch) {
         NOT_IMPLEMENTED();
      }
   } else {
      c->dict = Dictionary_Create();
      ASSERT_MEM_ALLOC(c->dict);
      if (!Dictionary_Load(c->dict, cfgPath, DICT_LEVEL_TAG_DEFAULT)) {
         Warning("SNAPSHOT: Unable to load dict from '%s'.\n", cfgPath);
         return Snapshot_MakeError(SSTERR_DICTIONARY, 0);
      }
      c->entries = c->budget = EntryCount(c->dict);
   }

   char *version = SnapshotConfigGetString(c, "1", "config.version");
   Bool versionOk = strcasecmp(version, "8") == 0 ||
                    SnapshotConfigGetInt(c, 1, "snapshot.version") >= 2;
   if (!versionOk) {
      Log("Snapshot failed due to version error: %s\n", version);
      free(version);
      return Snapshot_MakeError(SSTERR_VERSION, 0);
   }
   free(version);

   info->cfgFilename = File_FullPath(cfgPath);
   ASSERT_MEM_ALLOC(info->cfgFilename);
   File_GetPathName(info->cfgFilename, &info->vmPath, &info->vmName);
   ASSERT_MEM_ALLOC(info->vmPath);
   ASSERT_MEM_ALLOC(info->vmName);
   char *dot = strrchr(info->vmName, '.');
   if (dot != NULL && (strcmp(dot, ".hvx") == 0 || strcmp(dot, ".cfg") == 0)) {
      *dot = '\0';
   }
   info->hvsdFilename =
      Str_Asprintf(NULL, "%s/%s.%s", info->vmPath, info->vmName, "hvsd");
   ASSERT_MEM_ALLOC(info->hvsdFilename);
   h->dict = Dictionary_Create();
   ASSERT_MEM_ALLOC(h->dict);

   if (lockMode != SNAPSHOT_LOCK_NONE) {
      uint32 access = FILEIO_OPEN_LOCKED | FILEIO_OPEN_ACCESS_READ |
                      (lockMode == SNAPSHOT_LOCK_EXCLUSIVE
                          ? FILEIO_OPEN_ACCESS_WRITE : 0);
      /* A reader's lock that makes the file takes it away again (a
       * writer's file is the new machine's, kept even empty). */
      info->hvsdMade = lockMode == SNAPSHOT_LOCK_SHARED && !File_Exists(info->hvsdFilename);
      FileIOResult res = FileIO_Open(&info->hvsdHandle, info->hvsdFilename,
                                     access, FILEIO_OPEN_CREATE);
      if (res != FILEIO_SUCCESS) {
         Log("SNAPSHOT: Unable to open and lock file '%s'.\n",
             info->hvsdFilename);
         return res == FILEIO_ERROR ? Snapshot_MakeError(SSTERR_NOPERM, 0)
                                    : Snapshot_MakeError(SSTERR_FILEIO, res);
      }
   }
   if (File_Exists(info->hvsdFilename)) {
      if (!Dictionary_Load(h->dict, info->hvsdFilename,
                           DICT_LEVEL_TAG_DEFAULT)) {
         Warning("SNAPSHOT: Unable to load dict from '%s'.\n",
                 info->hvsdFilename);
         return Snapshot_MakeError(SSTERR_DICTIONARY, 0);
      }
      h->entries = h->budget = EntryCount(h->dict);
   }

   info->lastUID = SnapshotConfigGetInt(h, 0, "snapshot.lastUID");
   info->workingDir = SnapshotConfigGetString(c, NULL, "workingDir");
   info->vmStateReadOnly =
      SnapshotConfigGetBool(c, FALSE, "checkpoint.vmState.readOnly");
   info->fileSearchPath = SnapshotConfigGetString(c, ".", "fileSearchPath");
   info->nvram = SnapshotConfigGetString(c, "nvram", "nvram");
   info->templateVM = SnapshotConfigGetBool(c, FALSE, "templateVM");
   info->cloneOf = SnapshotConfigGetList(c, "numCloneOf", "cloneOf", FALSE);
   info->sentinels =
      SnapshotConfigGetList(h, "numSentinels", "sentinel", FALSE);
   info->displayName = SnapshotConfigGetString(c, "", "displayName");
   info->mruCount = SnapshotConfigGetCount(h, 4, "snapshot.mru.maxNum");
   if (info->mruCount != 0) {
      info->mru = (int32 *)calloc(info->mruCount, sizeof *info->mru);
      ASSERT_MEM_ALLOC(info->mru);
      for (int32 i = 0; i < info->mruCount; i++) {
         info->mru[i] = SnapshotConfigGetInt(h, 0, "snapshot.mru%d.uid", i);
      }
   }
   if (info->workingDir != NULL) {
      ReplaceString(&info->fileSearchPath,
                    SnapshotSearchPathPrepend(info->fileSearchPath,
                                              info->workingDir));
   }

   info->vmState = SnapshotConfigGetString(c, NULL, "checkpoint.vmState");
   info->root = SnapshotConfigNodeAlloc();
   info->currentState = SnapshotConfigNodeAlloc();
   info->currentState->filename = SNAPSHOT_STRDUP("currentState");

   int32 numSnapshots = SnapshotConfigGetCount(h, 0, "snapshot.numSnapshots");
   for (int32 i = 0; i < numSnapshots; i++) {
      ReadSnapshot(info, i);
   }

   int32 current = SnapshotConfigGetInt(h, 0, "snapshot.current");
   info->currentSnapshot = SnapshotConfigNodeFind(info->root, current);
   if (info->currentSnapshot == NULL) {
      Log("SNAPSHOT: Current snapshot %d does not exist.\n", current);
      info->currentSnapshot = info->root;
   }

   return SnapshotConfigIterateDisks(info, AddCurrentDisk, info);
}

SnapshotError
ExpandNodeDisks(SnapshotConfigInfo *info, SnapshotConfigNode *node,
                Bool ignoreMissing, SnapshotMissingFile *missing)
{
   for (int32 i = 0; i < node->numDisks; i++) {
      SnapshotConfigDisk *disk = &node->disks[i];
      char *full = NULL;

      if (disk->fileName != NULL && SnapshotFindFile(info, disk->fileName, &full)) {
         ReplaceString(&disk->fileName, full);
         continue;
      }
      Log("SNAPSHOT:Unable to find file %s\n",
          disk->fileName == NULL ? "(null)" : disk->fileName);
      if (ignoreMissing) {
         return Success();
      }
      if (missing != NULL) {
         missing->kind = 0;
         ReplaceString(&missing->path, SNAPSHOT_STRDUP(disk->fileName));
      }
      return Snapshot_MakeError(SSTERR_NOTFOUND, 0);
   }
   return Success();
}

struct ExpandData {
   SnapshotConfigInfo *info;
   Bool ignoreMissing;
   SnapshotMissingFile *missing;
};

SnapshotError
ExpandWalkFn(SnapshotConfigNode *node, void *data)
{
   ExpandData *d = (ExpandData *)data;
   return ExpandNodeDisks(d->info, node, d->ignoreMissing, d->missing);
}

/* The name to store for a disk: bare when the search path finds it. */
const char *
StoredDiskName(SnapshotConfigInfo *info, const char *fileName, char **bare)
{
   *bare = NULL;
   if (fileName == NULL) {
      return NULL;
   }
   File_GetPathName(fileName, NULL, bare);
   if (*bare != NULL && SnapshotFindFile(info, *bare, NULL)) {
      return *bare;
   }
   return fileName;
}

void
WriteSnapshots(SnapshotConfigInfo *info)
{
   SnapshotConfigDict *h = &info->hvsdDict;
   std::vector<SnapshotConfigNode *> stack;
   int32 n = 0;

   stack.push_back(info->root);
   while (!stack.empty()) {
      SnapshotConfigNode *node = stack.back();
      stack.pop_back();
      if (node->child != NULL) {
         stack.push_back(node->child);
      }
      if (node->next != NULL) {
         stack.push_back(node->next);
      }
      if (node->filename == NULL) {
         continue;
      }

      char itemKey[64];
      char countKey[64];
      SnapshotConfigSetInt(node->uid, h, 0, "snapshot%d.uid", n);
      SnapshotConfigSetString(node->filename, h, NULL, "snapshot%d.filename", n);
      SnapshotConfigSetInt(node->parent == NULL ? 0 : node->parent->uid, h, 0,
                           "snapshot%d.parent", n);
      SnapshotConfigSetString(node->displayName, h, NULL,
                              "snapshot%d.displayName", n);
      SnapshotConfigSetString(node->description, h, NULL,
                              "snapshot%d.description", n);
      SnapshotConfigSetInt((int32)node->type, h, 0, "snapshot%d.type", n);
      SnapshotConfigSetInt((int32)node->createTimeHigh, h, 0,
                           "snapshot%d.createTimeHigh", n);
      SnapshotConfigSetInt((int32)node->createTimeLow, h, 0,
                           "snapshot%d.createTimeLow", n);
      snprintf(countKey, sizeof countKey, "snapshot%d.numClones", n);
      snprintf(itemKey, sizeof itemKey, "snapshot%d.clone", n);
      SnapshotConfigSetList(node->clones, h, countKey, itemKey);
      SnapshotConfigSetInt(node->numDisks, h, 0, "snapshot%d.numDisks", n);
      for (int32 j = 0; j < node->numDisks; j++) {
         SnapshotConfigDisk *disk = &node->disks[j];
         char *bare;
         SnapshotConfigSetString(StoredDiskName(info, disk->fileName, &bare), h,
                                 NULL, "snapshot%d.disk%d.fileName", n, j);
         free(bare);
         SnapshotConfigSetString(disk->node, h, NULL, "snapshot%d.disk%d.node",
                                 n, j);
         SnapshotConfigSetInt(disk->mode, h, 0, "snapshot%d.disk%d.mode", n, j);
      }
      n++;
   }
   SnapshotConfigSetInt(n, h, 0, "snapshot.numSnapshots");
}

} // namespace


void
SnapshotConfigSetUseProcessConfig(Bool use)
{
   useProcessConfigSwitch = use;
}


Bool
SnapshotConfigUseProcessConfig(void)
{
   return useProcessConfigSwitch;
}


SnapshotError
SnapshotConfigInfoRead(const char *cfgPath, Bool useProcessConfig,
                       SnapshotConfigLockMode lockMode,
                       SnapshotConfigInfo **out)
{
   SnapshotConfigInfo *info = (SnapshotConfigInfo *)calloc(1, sizeof *info);
   SnapshotError err;

   ASSERT_MEM_ALLOC(info);
   FileIO_Invalidate(&info->cfgHandle);
   FileIO_Invalidate(&info->hvsdHandle);
   info->lockMode = lockMode;
   *out = NULL;

   err = ReadRecord(cfgPath, useProcessConfig, lockMode, info);
   if (SNAPSHOT_FAILED(err)) {
      Log("SNAPSHOT:SnapshotConfigInfoRead: Error %d\n", err.type);
      SnapshotConfigInfoFree(info);
      return err;
   }
   *out = info;
   return err;
}


SnapshotError
SnapshotConfigInfoExpandVMState(SnapshotConfigInfo *info)
{
   if (info->vmState != NULL) {
      char *full = NULL;
      if (SnapshotFindFile(info, info->vmState, &full)) {
         ReplaceString(&info->vmState, full);
      } else {
         Log("Unable to find %s.  Setting vmState to NULL.\n", info->vmState);
         ReplaceString(&info->vmState, NULL);
      }
   }
   ReplaceString(&info->nvramFile,
                 Str_Asprintf(NULL, "%s/%s", info->vmPath, info->nvram));
   ASSERT_MEM_ALLOC(info->nvramFile);
   return Success();
}


SnapshotError
SnapshotConfigInfoExpandDisks(SnapshotConfigInfo *info, Bool ignoreMissing,
                              SnapshotMissingFile *missing)
{
   ExpandData data = {info, ignoreMissing, missing};
   SnapshotError err =
      ExpandNodeDisks(info, info->currentState, ignoreMissing, missing);

   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotConfigNodeWalk(info->root, ExpandWalkFn, &data);
   }
   if (SNAPSHOT_FAILED(err)) {
      Log("SNAPSHOT:SnapshotConfigInfoExpandDisks: Error %d\n", err.type);
   }
   return err;
}


SnapshotError
SnapshotConfigInfoExpand(SnapshotConfigInfo *info)
{
   SnapshotError err = SnapshotConfigInfoExpandVMState(info);

   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotConfigInfoExpandDisks(info, FALSE, NULL);
   }
   if (SNAPSHOT_FAILED(err)) {
      Log("SNAPSHOT:SnapshotConfigInfoExpand: Error %d\n", err.type);
   }
   return err;
}


SnapshotError
SnapshotConfigInfoReadAndExpand(const char *cfgPath, Bool useProcessConfig,
                                SnapshotConfigLockMode lockMode,
                                SnapshotConfigInfo **out)
{
   SnapshotError err =
      SnapshotConfigInfoRead(cfgPath, useProcessConfig, lockMode, out);

   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotConfigInfoExpand(*out);
      if (SNAPSHOT_FAILED(err)) {
         SnapshotConfigInfoFree(*out);
         *out = NULL;
      }
   }
   return err;
}


SnapshotError
SnapshotConfigInfoGet(const char *cfgPath, SnapshotConfigLockMode lockMode,
                      SnapshotConfigInfo **out)
{
   return SnapshotConfigInfoReadAndExpand(cfgPath, useProcessConfigSwitch,
                                          lockMode, out);
}


SnapshotError
SnapshotConfigInfoWrite(SnapshotConfigInfo *info)
{
   SnapshotConfigDict *c = &info->cfgDict;
   SnapshotConfigDict *h = &info->hvsdDict;
   char *version = SnapshotConfigGetString(c, "1", "config.version");

   if (atoi(version) < 8) {
      SnapshotConfigSetString("8", c, "1", "config.version");
   }
   free(version);

   SnapshotConfigSetInt(info->lastUID, h, 0, "snapshot.lastUID");
   SnapshotConfigSetString(info->workingDir, c, NULL, "workingDir");
   SnapshotConfigSetInt(info->currentSnapshot == NULL
                           ? 0 : info->currentSnapshot->uid,
                        h, 0, "snapshot.current");
   SnapshotConfigSetBool(info->vmStateReadOnly, c, FALSE,
                         "checkpoint.vmState.readOnly");
   SnapshotConfigSetString(info->fileSearchPath, c, ".", "fileSearchPath");

   SnapshotConfigSetInt(info->mruCount, h, 4, "snapshot.mru.maxNum");
   for (int32 i = 0; i < info->mruCount; i++) {
      SnapshotConfigSetInt(info->mru[i], h, 0, "snapshot.mru%d.uid", i);
   }

   WriteSnapshots(info);

   char *vmStateBare = NULL;
   if (info->vmState != NULL) {
      File_GetPathName(info->vmState, NULL, &vmStateBare);
   }
   SnapshotConfigSetString(vmStateBare, c, NULL, "checkpoint.vmState");
   free(vmStateBare);
   SnapshotConfigSetString(info->nvram, c, "nvram", "nvram");
   SnapshotConfigSetBool(info->templateVM, c, FALSE, "templateVM");
   SnapshotConfigSetList(info->cloneOf, c, "numCloneOf", "cloneOf");
   SnapshotConfigSetList(info->sentinels, h, "numSentinels", "sentinel");
   SnapshotConfigSetString(info->displayName, c, "", "displayName");

   SnapshotConfigNode *cur = info->currentState;
   for (int32 i = 0; i < cur->numDisks; i++) {
      char *bare;
      SnapshotConfigSetString(StoredDiskName(info, cur->disks[i].fileName, &bare),
                              c, NULL, "%s.fileName", cur->disks[i].node);
      free(bare);
   }

   return SnapshotConfigFlush(info);
}


void
SnapshotConfigInfoFree(SnapshotConfigInfo *info)
{
   if (info == NULL) {
      return;
   }
   if (FileIO_IsValid(&info->cfgHandle)) {
      FileIO_Close(&info->cfgHandle);
   }
   if (FileIO_IsValid(&info->hvsdHandle)) {
      FileIO_Close(&info->hvsdHandle);
      /* Only the lock made it and nothing was written since: a refused
       * or only read configuration leaves no new file beside it. */
      struct stat st;
      if (info->hvsdMade && stat(info->hvsdFilename, &st) == 0 &&
          S_ISREG(st.st_mode) && st.st_size == 0) {
         unlink(info->hvsdFilename);
      }
   }
   Dictionary_Free(info->cfgDict.dict);
   Dictionary_Free(info->hvsdDict.dict);
   SnapshotConfigNodeFreeTree(info->root);
   SnapshotConfigNodeFreeTree(info->currentState);
   free(info->cfgFilename);
   free(info->hvsdFilename);
   free(info->vmName);
   free(info->vmPath);
   free(info->mru);
   free(info->workingDir);
   free(info->fileSearchPath);
   free(info->vmState);
   free(info->nvram);
   free(info->nvramFile);
   SnapshotStringListFree(info->cloneOf);
   free(info->displayName);
   SnapshotStringListFree(info->sentinels);
   free(info->newDiskPrefix);
   free(info);
}


SnapshotError
SnapshotConfigCopySettings(SnapshotConfigInfo *from, SnapshotConfigInfo *to)
{
   static const char *const strings[] = {
      "snapshot.action", "priority.grabbed", "priority.ungrabbed",
      "anvaraFile", "extendedConfigFile", "uuid.bios", "uuid.location",
      "uuid.action",
   };
   static const struct {
      const char *key;
      Bool def;
   } bools[] = {
      {"inVMTeam", FALSE}, {"mainMem.partialLazySave", TRUE},
      {"mainMem.partialLazyRestore", TRUE}, {"mainMem.pageFileSave", FALSE},
      {"mainMem.traceSave", TRUE},
   };
   static const struct {
      const char *key;
      int32 def;
   } ints[] = {
      {"mainMem.ioBlockPages", 32}, {"mainMem.ioWait", 25},
      {"mainMem.prefetchMB", -1},
   };

   for (const char *key : strings) {
      char *value = SnapshotConfigGetString(&from->cfgDict, NULL, "%s", key);
      SnapshotConfigSetString(value, &to->cfgDict, NULL, "%s", key);
      free(value);
   }
   for (const auto &b : bools) {
      SnapshotConfigSetBool(SnapshotConfigGetBool(&from->cfgDict, b.def, "%s", b.key),
                            &to->cfgDict, b.def, "%s", b.key);
   }
   for (const auto &i : ints) {
      SnapshotConfigSetInt(SnapshotConfigGetInt(&from->cfgDict, i.def, "%s", i.key),
                           &to->cfgDict, i.def, "%s", i.key);
   }
   return Success();
}


SnapshotError
SnapshotConfigIterateDisks(SnapshotConfigInfo *info, SnapshotConfigDiskFunc fn,
                           void *data)
{
   static const char *const ide[] = {"ide0:0", "ide0:1", "ide1:0", "ide1:1"};
   SnapshotConfigDict *c = &info->cfgDict;
   std::vector<std::string> devices(ide, ide + 4);

   for (int ctlr = 0; ctlr < 4; ctlr++) {
      if (!SnapshotConfigGetBool(c, FALSE, "scsi%d.present", ctlr)) {
         continue;
      }
      for (int unit = 0; unit < 16; unit++) {
         devices.push_back("scsi" + std::to_string(ctlr) + ":" +
                           std::to_string(unit));
      }
   }

   for (const std::string &dev : devices) {
      const char *name = dev.c_str();
      if (!SnapshotConfigGetBool(c, FALSE, "%s.present", name)) {
         continue;
      }
      char *type = SnapshotConfigGetString(c, "disk", "%s.deviceType", name);
      Bool isDisk = FALSE;
      for (const char *t : kDiskTypes) {
         isDisk = isDisk || strcasecmp(type, t) == 0;
      }
      free(type);
      char *fileName = SnapshotConfigGetString(c, NULL, "%s.fileName", name);
      if (isDisk && fileName != NULL) {
         SnapshotError err = fn(name, fileName, data);
         if (SNAPSHOT_FAILED(err)) {
            free(fileName);
            return err;
         }
      }
      free(fileName);
   }
   return Success();
}


/* ---- The tree ---- */

SnapshotConfigNode *
SnapshotConfigNodeAlloc(void)
{
   SnapshotConfigNode *node = (SnapshotConfigNode *)calloc(1, sizeof *node);

   ASSERT_MEM_ALLOC(node);
   return node;
}


/* Iterative, like every walk here: a damaged file can make the tree as
 * deep as it has records. */
SnapshotConfigNode *
SnapshotConfigNodeFind(SnapshotConfigNode *tree, int32 uid)
{
   std::vector<SnapshotConfigNode *> stack;

   if (tree != NULL) {
      stack.push_back(tree);
   }
   while (!stack.empty()) {
      SnapshotConfigNode *node = stack.back();
      stack.pop_back();
      if (node->uid == uid) {
         return node;
      }
      if (node->child != NULL) {
         stack.push_back(node->child);
      }
      if (node->next != NULL) {
         stack.push_back(node->next);
      }
   }
   return NULL;
}


SnapshotConfigNode *
SnapshotConfigNodeAddChild(SnapshotConfigNode *parent)
{
   SnapshotConfigNode *node = SnapshotConfigNodeAlloc();
   SnapshotConfigNode **link = &parent->child;

   while (*link != NULL) {
      link = &(*link)->next;
   }
   *link = node;
   node->parent = parent;
   return node;
}


void
SnapshotConfigNodeRemove(SnapshotConfigNode *node)
{
   SnapshotConfigNode *parent = node->parent;
   SnapshotConfigNode **link;

   if (parent == NULL) {
      return;
   }
   for (link = &parent->child; *link != NULL && *link != node;
        link = &(*link)->next) {
   }
   if (*link == NULL) {
      return;
   }
   if (node->child != NULL) {
      SnapshotConfigNode *last = node->child;
      for (SnapshotConfigNode *c = node->child; c != NULL; c = c->next) {
         c->parent = parent;
         last = c;
      }
      *link = node->child;
      last->next = node->next;
   } else {
      *link = node->next;
   }
   node->parent = NULL;
   node->next = NULL;
   node->child = NULL;
}


SnapshotError
SnapshotConfigNodeWalk(SnapshotConfigNode *chain, SnapshotConfigNodeFunc fn,
                       void *data)
{
   return SnapshotWalkChain(chain, [&](SnapshotConfigNode *node) {
      return fn(node, data);
   });
}


void
SnapshotConfigDiskFree(SnapshotConfigDisk *disk)
{
   free(disk->node);
   free(disk->fileName);
   disk->node = NULL;
   disk->fileName = NULL;
}


void
SnapshotConfigNodeFree(SnapshotConfigNode *node)
{
   for (int32 i = 0; i < node->numDisks; i++) {
      SnapshotConfigDiskFree(&node->disks[i]);
   }
   free(node->disks);
   free(node->filename);
   free(node->displayName);
   free(node->description);
   SnapshotStringListFree(node->clones);
   free(node);
}


static SnapshotError
FreeWalkFn(SnapshotConfigNode *node, void *)
{
   SnapshotConfigNodeFree(node);
   return Snapshot_MakeError(SSTERR_SUCCESS, 0);
}


void
SnapshotConfigNodeFreeTree(SnapshotConfigNode *chain)
{
   SnapshotConfigNodeWalk(chain, FreeWalkFn, NULL);
}
