/* undopointInfo.cpp --
 *    The undo-point record: configuration reads and writes, file names,
 *    the disk list with its redo-log search, and the queries.
 */
#include "undopoint.h"
#include "undopointInt.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "dictionary.h"
#include "diskLib.h"
#include "file.h"
#include "keySafe.h"
#include "log.h"
#include "msg.h"
#include "processConfig.h"
#include "str.h"
#include "vmencryptor.h"

namespace {

// Undopoint_GetDiskInfo casts the index plus one to UndopointDiskMode, so the order must follow
// that enum; "undoable", at index 2, gives 3. Zero is left for a name that matches none.
const char *const modeNames[] = {
   "persistent",
   "nonpersistent",
   "undoable",
   "independent-persistent",
   "independent-nonpersistent",
};

std::string
Format(const char *fmt, ...) PRINTF_DECL(1, 2);

std::string
Format(const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   char *s = Str_Vasprintf(NULL, fmt, ap);
   va_end(ap);
   std::string out(s != NULL ? s : "");
   free(s);
   return out;
}

} // namespace


/* ---- Configuration access: the record's dictionary or the process's ---- */

std::string
UndopointGetString(UndopointInfo *info, const char *name, const char *def,
                   bool *present)
{
   // The record's dictionary answers when there is one, otherwise the process's configuration
   // does. With a NULL def, present is how a caller tells a missing entry from an empty one, since
   // the result is an empty string for both.
   const char *value;
   std::string out;

   if (info != NULL && info->dict != NULL) {
      value = *static_cast<char **>(Dictionary_Get(info->dict, &def,
                                                   DICT_STRING, name));
      if (present != NULL) {
         *present = value != NULL;
      }
      return value != NULL ? value : "";
   }
   char *v = ProcessConfig_GetString(def, name);
   if (present != NULL) {
      *present = v != NULL;
   }
   if (v != NULL) {
      out = v;
      free(v);
   }
   return out;
}


Bool
UndopointGetBool(UndopointInfo *info, const char *name, Bool def)
{
   if (info != NULL && info->dict != NULL) {
      return *static_cast<Bool *>(Dictionary_Get(info->dict, &def, DICT_BOOL,
                                                 name));
   }
   return ProcessConfig_GetBool(def, name);
}


int32
UndopointGetInt(UndopointInfo *info, const char *name, int32 def)
{
   if (info != NULL && info->dict != NULL) {
      return *static_cast<int32 *>(Dictionary_Get(info->dict, &def, DICT_LONG,
                                                  name));
   }
   return ProcessConfig_GetInt(def, name);
}


void
UndopointSetString(UndopointInfo *info, const char *name, const char *value)
{
   if (info != NULL && info->dict != NULL) {
      Dictionary_Set(info->dict, &value, DICT_STRING, name);
   } else {
      ProcessConfig_SetString(value, name);
   }
}


void
UndopointSetBool(UndopointInfo *info, const char *name, Bool value)
{
   if (info != NULL && info->dict != NULL) {
      Dictionary_Set(info->dict, &value, DICT_BOOL, name);
   } else {
      ProcessConfig_SetBool(value, name);
   }
}


void
UndopointSetInt(UndopointInfo *info, const char *name, int32 value)
{
   if (info != NULL && info->dict != NULL) {
      Dictionary_Set(info->dict, &value, DICT_LONG, name);
   } else {
      ProcessConfig_SetInt(value, name);
   }
}


/* ---- File names ---- */

char *
Undopoint_MakeAbsolute(const UndopointInfo *info, const char *path)
{
   // Returns an allocated string in both cases. An absolute path is copied unchanged, and so is a
   // relative one when there is no directory to join it to. With vmDir "/vm", "d0.hvdk" becomes
   // "/vm/d0.hvdk"; ".." parts are not resolved.
   if (path[0] == '/' || info == NULL || info->vmDir == NULL) {
      return strdup(path);
   }
   return Str_Asprintf(NULL, "%s/%s", info->vmDir, path);
}


Bool
Undopoint_IsLegacy(UndopointInfo *info)
{
   // A missing version reads as 1 and text without a leading number as 0, so both count as legacy;
   // "8" does not.
   std::string version = UndopointGetString(info, "config.version", "1", NULL);
   return atoi(version.c_str()) < 7;
}


static std::string
VMName(const UndopointInfo *info)
{
   char *base = NULL;
   File_GetPathName(info->configPath, NULL, &base);
   std::string name(base != NULL ? base : "");
   free(base);
   // One extension is removed at most: "a.hvx.cfg" gives "a.hvx", because the loop stops after its
   // first match. The comparison is case-sensitive, so "a.HVX" keeps its ending.
   for (const char *ext : { ".cfg", ".hvx" }) {
      size_t n = strlen(ext);
      if (name.size() >= n && name.compare(name.size() - n, n, ext) == 0) {
         name.erase(name.size() - n);
         break;
      }
   }
   return name;
}


// Builds the path for one kind of file; the caller frees it. Checkpoint, suspend and screenshot
// names lie in the working directory, the NVRAM name comes from the configuration, and the
// configuration backup's from configPath. For "a.hvx" with working directory "." the checkpoint is
// "./a.hvsn" under vmDir. Whether the result stays inside the VM's directory is tested in
// UndopointName, not here.
char *
Undopoint_GetFileName(UndopointInfo *info, UndopointFileKind kind)
{
   std::string rel;

   switch (kind) {
   case UNDOPOINT_FILE_CHECKPOINT:
   case UNDOPOINT_FILE_OUTDATED_CHECKPOINT:
   case UNDOPOINT_FILE_SUSPEND:
   case UNDOPOINT_FILE_SCREENSHOT:
   case UNDOPOINT_FILE_SCREENSHOT_BACKUP: {
      std::string name = VMName(info);
      const char *ext = kind == UNDOPOINT_FILE_CHECKPOINT ? ".hvsn"
                      : kind == UNDOPOINT_FILE_OUTDATED_CHECKPOINT ? ".cpt"
                      : kind == UNDOPOINT_FILE_SUSPEND ? ".hvss" : ".png";
      // The default "HVSN" means no override, so the VM's own name stays. Another value replaces
      // the name but not the extension: "foo" gives "foo.hvss".
      if (kind == UNDOPOINT_FILE_SUSPEND) {
         std::string cpt = UndopointGetString(info, "checkpoint.cptConfigName",
                                              "HVSN", NULL);
         if (cpt != "HVSN") {
            /* The value names a file we may later delete: keep it a base
             * name inside the working directory. */
            if (cpt.empty() || cpt.find('/') != std::string::npos ||
                cpt.find("..") != std::string::npos) {
               Log("Undo: Ignoring checkpoint.cptConfigName '%s'.\n",
                   cpt.c_str());
            } else {
               name = cpt;
            }
         }
      }
      char *wd = Undopoint_GetWorkingDir(info);
      rel = Format("%s%s%s%s", wd, "/", name.c_str(), ext);
      free(wd);
      if (kind == UNDOPOINT_FILE_SCREENSHOT_BACKUP) {
         rel += ".sav";
      }
      break;
   }
   case UNDOPOINT_FILE_NVRAM:
   case UNDOPOINT_FILE_NVRAM_BACKUP:
      rel = UndopointGetString(info, "nvram", "nvram", NULL);
      if (kind == UNDOPOINT_FILE_NVRAM_BACKUP) {
         rel += ".sav";
      }
      break;
   case UNDOPOINT_FILE_CONFIG_BACKUP:
      rel = Format("%s%s", info->configPath, ".sav");
      break;
   }
   return Undopoint_MakeAbsolute(info, rel.c_str());
}


// Puts a number of at least two digits before the base name: "/vm/a.hvx" with 3 gives
// "/vm/03_a.hvx", with 100 "/vm/100_a.hvx". Zero stands for the live file and returns a copy of
// the path. The caller frees the result.
char *
Undopoint_NumberedName(const char *path, int32 n)
{
   char *volume = NULL;
   char *dir = NULL;
   char *base = NULL;
   char *out;

   if (n == 0) {
      return strdup(path);
   }
   File_SplitName(path, &volume, &dir, &base);
   out = Str_Asprintf(NULL, "%s%s%2.2d_%s", volume, dir, n, base);
   free(volume);
   free(dir);
   free(base);
   return out;
}


/* ---- Working directory ---- */

char *
Undopoint_GetWorkingDir(UndopointInfo *info)
{
   // Once Undopoint_Init has stored the directory, later changes to the configuration do not move
   // it for this record.
   if (info != NULL && info->workingDir != NULL) {
      return strdup(info->workingDir);
   }
   // workingDir is preferred to redoLogDir, and an entry that names no existing directory is
   // passed over. The test uses the absolute path, but the entry is returned as written, so
   // callers must still make it absolute.
   for (const char *key : { "workingDir", "redoLogDir" }) {
      bool present = false;
      std::string dir = UndopointGetString(info, key, NULL, &present);
      if (!present || dir.empty()) {
         continue;
      }
      char *abs = Undopoint_MakeAbsolute(info, dir.c_str());
      Bool isDir = File_IsDirectory(abs);
      free(abs);
      if (isDir) {
         return strdup(dir.c_str());
      }
   }
   return strdup(".");
}


/* ---- Disks ---- */

static bool
IsDiskType(const std::string &type, const char *hardDisk)
{
   for (const char *t : { "disk", "plainDisk", "rawDisk", hardDisk }) {
      if (strcasecmp(type.c_str(), t) == 0) {
         return true;
      }
   }
   return false;
}


/* Calls fn for device when it is a disk with a file; FALSE stops. */
static Bool
VisitDevice(UndopointInfo *info, const std::string &device,
            const char *hardDisk, UndopointDiskFn fn, void *data)
{
   // A device without a type counts as a disk. TRUE for a non-disk or a device without a file name
   // means skip it, not stop; the walk ends when fn itself returns FALSE.
   std::string type = UndopointGetString(info, (device + ".deviceType").c_str(),
                                         "disk", NULL);
   if (!IsDiskType(type, hardDisk)) {
      return TRUE;
   }
   bool present = false;
   std::string file = UndopointGetString(info, (device + ".fileName").c_str(),
                                         NULL, &present);
   if (!present) {
      return TRUE;
   }
   return fn(device.c_str(), file.c_str(), data);
}


// Visits IDE devices first, then SCSI, by controller and unit; this order becomes the order of
// info->disks. A SCSI controller must itself be present before its 16 units are looked at, whereas
// an IDE device needs just its own entry. FALSE from fn ends the whole walk, not just the current
// controller.
void
UndopointIterateDisks(UndopointInfo *info, UndopointDiskFn fn, void *data)
{
   for (int c = 0; c < 2; c++) {
      for (int u = 0; u < 2; u++) {
         std::string dev = Format("ide%d:%d", c, u);
         if (UndopointGetBool(info, (dev + ".present").c_str(), FALSE) &&
             !VisitDevice(info, dev, "ata-hardDisk", fn, data)) {
            return;
         }
      }
   }
   for (int c = 0; c < 4; c++) {
      if (!UndopointGetBool(info, Format("scsi%d.present", c).c_str(), FALSE)) {
         continue;
      }
      for (int u = 0; u < 16; u++) {
         std::string dev = Format("scsi%d:%d", c, u);
         if (UndopointGetBool(info, (dev + ".present").c_str(), FALSE) &&
             !VisitDevice(info, dev, "scsi-hardDisk", fn, data)) {
            return;
         }
      }
   }
}


/* The content id of path opened for information, or FALSE. With
 * parent, the id of its parent instead. */
static Bool
ContentId(const char *path, const KeySafeUserRing *ring, bool parent,
          uint32 *cid)
{
   DiskHandle *h = NULL;
   DiskLibInfo *di = NULL;
   Bool ok = FALSE;

   if (DiskLib_Open(path, DISKLIB_FLAG_INFO_ONLY | DISKLIB_FLAG_READ_ONLY,
                    ring, &h) != 0) {
      return FALSE;
   }
   if (DiskLib_GetInfo(h, &di) == 0) {
      *cid = parent ? di->parentCID : di->CID;
      ok = TRUE;
      DiskLib_FreeInfo(di);
   }
   DiskLib_Close(h);
   return ok;
}


/* The redo log of disk in dir: a "<base>.REDO..." entry whose parent is
 * the disk. "" when none; FALSE when dir cannot be read. */
static Bool
UndopointSearchRedoLog(const char *disk, const char *dir,
                       const KeySafeUserRing *ring, std::string *found)
{
   uint32 diskCid = 0;
   char **names = NULL;
   char *base = NULL;
   int n;

   found->clear();
   if (!ContentId(disk, ring, false, &diskCid)) {
      return FALSE;
   }
   n = File_ListDirectory(dir, &names);
   if (n < 0) {
      Msg_Append("@&!*@*@(msg.disk.badredodir)Cannot open redo log directory "
                 "\"%s\": %s.\n", dir, strerror(errno));
      return FALSE;
   }
   File_GetPathName(disk, NULL, &base);
   std::string prefix = Format("%s.REDO", base);
   free(base);
   for (int i = 0; i < n; i++) {
      uint32 parentCid = 0;
      // The name picks the candidates and the parent id decides. For "d0.hvdk" the prefix is
      // "d0.hvdk.REDO", so "d0.hvdk.REDO_a1" is opened and "d1.hvdk.REDO_a1" is not. The first
      // match in listing order wins; after it the loop runs on just to free the remaining names.
      if (found->empty() &&
          strncmp(names[i], prefix.c_str(), prefix.size()) == 0) {
         std::string path = Format("%s/%s", dir, names[i]);
         if (ContentId(path.c_str(), ring, true, &parentCid) &&
             parentCid == diskCid) {
            *found = path;
         }
      }
      free(names[i]);
   }
   free(names);
   return TRUE;
}


static std::string
UndopointFindRedoLog(UndopointInfo *info, const char *disk,
                     const KeySafeUserRing *ring)
{
   bool legacy = Undopoint_IsLegacy(info) != FALSE;
   std::string found;

   bool present = false;
   std::string redoDir = UndopointGetString(info, "redoLogDir", NULL, &present);
   // A legacy VM without redoLogDir has one candidate, the disk's path plus ".REDO", which is
   // accepted because it exists, with no look at content ids.
   if (legacy && (!present || redoDir.empty())) {
      std::string path = Format("%s.%s", disk, "REDO");
      return File_Exists(path.c_str()) ? path : "";
   }
   std::string dir;
   if (legacy) {
      dir = redoDir;
   } else {
      char *wd = Undopoint_GetWorkingDir(info);
      dir = wd;
      free(wd);
   }
   char *abs = Undopoint_MakeAbsolute(info, dir.c_str());
   // The result code is dropped: a directory that cannot be read leaves found empty, which then
   // counts as no redo log.
   UndopointSearchRedoLog(disk, abs, ring, &found);
   free(abs);
   return found;
}


// Reads one device's settings into the requested outputs. They are written after the last failure
// exit, so FALSE leaves them as they were. The caller frees the strings and destroys the ring. A
// NULL output is skipped, and a NULL redoLogOut also saves the search for the log.
Bool
Undopoint_GetDiskInfo(UndopointInfo *info, const char *device,
                      char **fileNameOut, char **redoLogOut,
                      UndopointDiskMode *modeOut, KeySafeUserRing **ringOut)
{
   std::string dev(device);
   bool present = false;
   std::string file = UndopointGetString(info, (dev + ".fileName").c_str(),
                                         NULL, &present);
   if (!present) {
      return FALSE;
   }
   std::string modeText = UndopointGetString(info, (dev + ".mode").c_str(),
                                             "persistent", NULL);
   int mode = 0;
   for (int i = 0; i < (int)ARRAYSIZE(modeNames); i++) {
      if (strcasecmp(modeText.c_str(), modeNames[i]) == 0) {
         mode = i + 1;
         break;
      }
   }
   if (mode == 0) {
      Warning("Undo: Got invalid disk mode '%s' for '%s'\n", modeText.c_str(),
              device);
      return FALSE;
   }

   KeySafeUserRing *ring = NULL;
   if (info != NULL && info->dict != NULL) {
      if (VMEncryptor_GetDataFileKey(info->dict, device, NULL, &ring) !=
          VMENCRYPTOR_SUCCESS) {
         return FALSE;   /* a key that does not import: not a plain disk */
      }
   } else {
      ProcessConfig_GetDataFileKey(device, &ring);
   }

   char *abs = Undopoint_MakeAbsolute(info, file.c_str());
   std::string redo;
   if (redoLogOut != NULL) {
      bool set = false;
      std::string explicitRedo =
         UndopointGetString(info, (dev + ".redo").c_str(), NULL, &set);
      char *absRedo = set && !explicitRedo.empty()
                         ? Undopoint_MakeAbsolute(info, explicitRedo.c_str())
                         : NULL;
      // A configured redo log wins when its file exists; otherwise the search runs. Whether the
      // configured file is really a child of this disk is not tested here;
      // Undopoint_RedoLogBelongs does that for the commit.
      if (absRedo != NULL && File_Exists(absRedo)) {
         redo = absRedo;
      } else {
         redo = UndopointFindRedoLog(info, abs, ring);
      }
      free(absRedo);
   }
   free(abs);

   if (fileNameOut != NULL) {
      *fileNameOut = strdup(file.c_str());
   }
   if (redoLogOut != NULL) {
      *redoLogOut = redo.empty() ? NULL : strdup(redo.c_str());
   }
   if (modeOut != NULL) {
      *modeOut = (UndopointDiskMode)mode;
   }
   if (ringOut != NULL) {
      *ringOut = ring;
   } else {
      KeySafeUserRing_Destroy(ring);
   }
   return TRUE;
}


/* ---- The record ---- */

namespace {

struct ListData {
   UndopointInfo *info;
   Bool ok;
};

Bool
AddDisk(const char *device, const char *, void *data)
{
   ListData *ld = static_cast<ListData *>(data);
   UndopointInfo *info = ld->info;

   // Keeps the fill inside info->disks. A full array ends the walk with ok still TRUE, so
   // Undopoint_Init goes on with the disks gathered so far.
   if (info->numDisks >= UNDOPOINT_MAX_DISKS) {
      return FALSE;
   }
   UndopointDisk *d = &info->disks[info->numDisks];
   if (!Undopoint_GetDiskInfo(info, device, &d->fileName, &d->redoLog,
                              &d->mode, &d->ring)) {
      ld->ok = FALSE;
      return FALSE;
   }
   d->deviceName = strdup(device);
   // The count goes up after the slot is filled, so Undopoint_Free does not meet a half-filled
   // one.
   info->numDisks++;
   return TRUE;
}

struct AllNonpersistent {
   UndopointInfo *info;
   bool all;
};

Bool
CheckNonpersistent(const char *device, const char *, void *data)
{
   AllNonpersistent *an = static_cast<AllNonpersistent *>(data);
   std::string mode = UndopointGetString(
      an->info, Format("%s.mode", device).c_str(), "persistent", NULL);
   // The walk stops at the first disk of another mode, so the last value written holds for all
   // disks. With no disks, the field keeps its initial true.
   an->all = strcasecmp(mode.c_str(), "nonpersistent") == 0;
   return an->all;
}

} // namespace


// The dictionary must be loaded before the first lookup, and workingDir is stored before the disks
// are added, so their redo-log searches share one directory. The result is NULL when the path is
// NULL, the configuration cannot be loaded or a disk's settings cannot be read. The caller
// releases the record with Undopoint_Free.
UndopointInfo *
Undopoint_Init(const char *configPath, KeySafeUserRing *userRing)
{
   if (configPath == NULL) {
      Warning("Undo: Unable to init undopoint info: config file is NULL\n");
      return NULL;
   }
   UndopointInfo *info = static_cast<UndopointInfo *>(calloc(1, sizeof *info));
   info->configPath = strdup(configPath);
   // The ring is borrowed: Undopoint_Free does not destroy it.
   info->userRing = userRing;
   // vmDir comes from the full path, so a bare "a.hvx" still yields a directory to join relative
   // names to.
   char *full = File_FullPath(configPath);
   File_GetPathName(full != NULL ? full : configPath, &info->vmDir, NULL);
   free(full);

   if (Undopoint_GetLoadConfig()) {
      info->dict = Dictionary_Create();
      if (!Dictionary_LoadAndUnlock(info->dict, configPath, userRing, NULL,
                                    DICT_LEVEL_TAG_DEFAULT)) {
         Warning("Undo:Could not open config file %s: %s\n", configPath,
                 Msg_GetMessagesAndReset());
         Undopoint_Free(info);
         return NULL;
      }
   }
   info->workingDir = Undopoint_GetWorkingDir(info);
   info->seqNum = UndopointGetInt(info, "undopoints.seqNum", 0);

   ListData ld = { info, TRUE };
   UndopointIterateDisks(info, AddDisk, &ld);
   if (!ld.ok) {
      Undopoint_Free(info);
      return NULL;
   }

   /* A legacy VM whose disks are all nonpersistent behaves as auto-revert
    * and protected. */
   AllNonpersistent an = { info, true };
   if (Undopoint_IsLegacy(info)) {
      UndopointIterateDisks(info, CheckNonpersistent, &an);
   }
   bool legacyAll = Undopoint_IsLegacy(info) && an.all;
   std::string action = UndopointGetString(info, "undopoint.action", NULL, NULL);
   // Without an entry, action is empty and does not match. The flags are settled here; a later
   // change to these entries is not seen by Undopoint_IsAutoRevert or Undopoint_IsProtected on the
   // same record.
   if (strcasecmp(action.c_str(), "autoRevert") == 0 || legacyAll) {
      info->flags |= UNDOPOINT_FLAG_AUTOREVERT;
   }
   if (UndopointGetBool(info, "undopoint.protected", FALSE) || legacyAll) {
      info->flags |= UNDOPOINT_FLAG_PROTECTED;
   }
   return info;
}


void
Undopoint_Free(UndopointInfo *info)
{
   if (info == NULL) {
      return;
   }
   Dictionary_Free(info->dict);
   for (uint32 i = 0; i < info->numDisks; i++) {
      free(info->disks[i].deviceName);
      free(info->disks[i].fileName);
      free(info->disks[i].redoLog);
      KeySafeUserRing_Destroy(info->disks[i].ring);
   }
   free(info->configPath);
   free(info->vmDir);
   free(info->workingDir);
   free(info);
}


Bool
Undopoint_IsCheckpointedOnline(UndopointInfo *info)
{
   return UndopointGetBool(info, "undopoint.checkpointedOnline", FALSE);
}


Bool
Undopoint_IsAutoRevert(const UndopointInfo *info)
{
   return (info->flags & UNDOPOINT_FLAG_AUTOREVERT) != 0;
}


Bool
Undopoint_IsProtected(const UndopointInfo *info)
{
   return (info->flags & UNDOPOINT_FLAG_PROTECTED) != 0;
}


Bool
Undopoint_HasLegacyUndoState(UndopointInfo *info)
{
   // Persistent and independent disks do not count. A configuration backup is enough on its own,
   // so a VM whose commit stopped before the backups were deleted still reports undo state.
   for (uint32 i = 0; i < info->numDisks; i++) {
      if (info->disks[i].mode == UNDOPOINT_DISK_NONPERSISTENT ||
          info->disks[i].mode == UNDOPOINT_DISK_UNDOABLE) {
         return TRUE;
      }
   }
   std::string sav = Format("%s%s", info->configPath, ".sav");
   return File_Exists(sav.c_str());
}


// Lists the numbers in rising order: those from 1 to seqNum whose numbered configuration exists,
// then seqNum + 1 for the current undo point. With seqNum 3 and just "02_a.hvx" there, the list is
// 2, 4; with seqNum 0 and an undoable disk it is 1. The caller frees the list; no undo points
// gives TRUE with NULL and 0.
Bool
Undopoint_GetList(UndopointInfo *info, int32 **list, size_t *count)
{
   *list = NULL;
   *count = 0;
   if (info == NULL || !File_Exists(info->configPath)) {
      Warning("Invalid undopoint info.\n");
      return FALSE;
   }
   /* The number comes from the file: bound the walk before any stat. */
   if (info->seqNum < 0 || info->seqNum > UNDOPOINT_MAX_UNDOPOINTS) {
      Warning("Exceeded maximum of %d undopoints\n", UNDOPOINT_MAX_UNDOPOINTS);
      return FALSE;
   }
   std::basic_string<int32> found;
   for (int32 n = 1; n <= info->seqNum; n++) {
      char *cfg = Undopoint_NumberedName(info->configPath, n);
      Bool exists = File_Exists(cfg);
      free(cfg);
      if (exists) {
         if (found.size() >= UNDOPOINT_MAX_UNDOPOINTS) {
            Warning("Exceeded maximum of %d undopoints\n",
                    UNDOPOINT_MAX_UNDOPOINTS);
            return FALSE;
         }
         found.push_back(n);
      }
   }
   if (!found.empty() || Undopoint_HasLegacyUndoState(info)) {
      found.push_back(info->seqNum + 1);
   }
   if (found.empty()) {
      return TRUE;
   }
   *list = static_cast<int32 *>(malloc(found.size() * sizeof(int32)));
   memcpy(*list, found.data(), found.size() * sizeof(int32));
   *count = found.size();
   return TRUE;
}


// Fills the fields that q->mask asks for and leaves the others untouched, so a caller must not
// read a field it did not request.
void
Undopoint_GetInfo(UndopointInfo *info, UndopointQuery *q)
{
   if (q->mask & UNDOPOINT_QUERY_CHECKPOINT_STATE) {
      char *suspend = Undopoint_GetFileName(info, UNDOPOINT_FILE_SUSPEND);
      char *cpt = Undopoint_GetFileName(info, UNDOPOINT_FILE_CHECKPOINT);
      // The suspend file takes precedence: 1 when it exists, 2 for a checkpoint marked for
      // restoring, 0 otherwise. A checkpoint without that mark counts as 0.
      q->checkpointState =
         File_Exists(suspend) ? 1
         : File_Exists(cpt) &&
              UndopointGetBool(info, "undopoint.restoreFromCheckpoint", FALSE)
              ? 2 : 0;
      free(suspend);
      free(cpt);
   }
   if (q->mask & UNDOPOINT_QUERY_HAS_UNDO_FILES) {
      char *suspend = Undopoint_GetFileName(info, UNDOPOINT_FILE_SUSPEND);
      q->hasUndoFiles = File_Exists(suspend);
      free(suspend);
      for (uint32 i = 0; i < info->numDisks && !q->hasUndoFiles; i++) {
         q->hasUndoFiles = info->disks[i].redoLog != NULL &&
                           File_Exists(info->disks[i].redoLog);
      }
   }
   if (q->mask & UNDOPOINT_QUERY_REDO_LOGS_COMPLETE) {
      // Starts TRUE, so a VM without undoable disks counts as complete. Existence is the whole
      // test here; HasRedoLog in the commit also asks whether the log belongs to the disk.
      q->redoLogsComplete = TRUE;
      for (uint32 i = 0; i < info->numDisks; i++) {
         const UndopointDisk *d = &info->disks[i];
         if (d->mode == UNDOPOINT_DISK_UNDOABLE &&
             (d->redoLog == NULL || !File_Exists(d->redoLog))) {
            q->redoLogsComplete = FALSE;
         }
      }
   }
   if (q->mask & UNDOPOINT_QUERY_HAS_INDEPENDENT) {
      q->hasIndependentDisks = FALSE;
      for (uint32 i = 0; i < info->numDisks; i++) {
         if (info->disks[i].mode == UNDOPOINT_DISK_INDEPENDENT_PERSISTENT ||
             info->disks[i].mode == UNDOPOINT_DISK_INDEPENDENT_NONPERSISTENT) {
            q->hasIndependentDisks = TRUE;
         }
      }
   }
   if (q->mask & UNDOPOINT_QUERY_AUTOREVERT) {
      q->autoRevert = Undopoint_IsAutoRevert(info);
   }
   if (q->mask & UNDOPOINT_QUERY_BACKUP_TIME) {
      std::string sav = Format("%s%s", info->configPath, ".sav");
      // Despite the field's name, the time is that of the configuration backup; it is empty when
      // there is none.
      char *t = File_Exists(sav.c_str()) ? File_GetModTimeString(sav.c_str())
                                         : NULL;
      Str_Strcpy(q->suspendBackupTime, t != NULL ? t : "",
                 sizeof q->suspendBackupTime);
      free(t);
   }
}


// For "a.hvx" this moves "a.cpt" to "a.hvsn" in the working directory. No old file is success;
// FALSE means one is there but could not be moved, including when the new name came back empty.
Bool
Undopoint_RenameOutdatedFile(UndopointInfo *info)
{
   std::string old = UndopointName(info, UNDOPOINT_FILE_OUTDATED_CHECKPOINT);
   std::string cpt = UndopointName(info, UNDOPOINT_FILE_CHECKPOINT);
   Bool ok = TRUE;

   if (!old.empty() && File_Exists(old.c_str())) {
      if (!cpt.empty() && File_Rename(old.c_str(), cpt.c_str())) {
         Log("Undo: Renamed outdated %s to %s.\n", old.c_str(), cpt.c_str());
      } else {
         Log("Undo: Failed to renamed outdated %s to %s.\n", old.c_str(),
             cpt.c_str());
         ok = FALSE;
      }
   }
   return ok;
}


Bool
WriteConfigForUndopoint(UndopointInfo *info, int32 n)
{
   // The warning does not stop the write: with a dictionary, a nonzero n writes the numbered file,
   // say "02_a.hvx" for 2. Without one, n has no effect on where the configuration is saved.
   if (n != 0) {
      Warning("WriteConfigForUndopoint number %d. Should only happen if doing "
              "mid-chain removal.\n", n);
   }
   if (info->dict == NULL) {
      return ProcessConfig_Save();
   }
   char *path = Undopoint_NumberedName(info->configPath, n);
   Bool ok = Dictionary_Write(info->dict, path);
   free(path);
   return ok;
}


std::string
UndopointName(UndopointInfo *info, UndopointFileKind kind)
{
   // An empty result means the name was refused, so a caller that acts on the name has to allow
   // for it, as Undopoint_RenameOutdatedFile does before renaming.
   char *s = Undopoint_GetFileName(info, kind);
   std::string out(s);
   free(s);
   /* Every caller reads, writes, renames or deletes the file: a name the
    * configuration sends outside the VM's directory is none. */
   if (!File_IsInsideDirectory(info->vmDir, out.c_str())) {
      Warning("Undo: Not using %s because it's outside %s.\n", out.c_str(),
              info->vmDir);
      out.clear();
   }
   return out;
}


std::string
UndopointDiskPath(UndopointInfo *info, const UndopointDisk *disk)
{
   // fileName is kept as the configuration has it, so it goes through here before the disk is
   // opened; a bare relative name would be looked up in the process's current directory.
   char *abs = Undopoint_MakeAbsolute(info, disk->fileName);
   std::string out(abs);
   free(abs);
   return out;
}


Bool
Undopoint_RedoLogBelongs(UndopointInfo *info, const UndopointDisk *disk)
{
   if (disk->redoLog == NULL) {
      return FALSE;
   }
   bool set = false;
   std::string entry = UndopointGetString(
      info, Format("%s.redo", disk->deviceName).c_str(), NULL, &set);
   if (!set || entry.empty()) {
      return TRUE;
   }
   char *abs = Undopoint_MakeAbsolute(info, entry.c_str());
   // A configured log was stored as this same absolute form of the entry, so a plain comparison
   // finds it. A difference means the configured file was missing at that time and the search
   // supplied the log.
   bool named = strcmp(abs, disk->redoLog) == 0;
   free(abs);
   if (!named) {
      return TRUE;   /* found by the search, which matched the ids */
   }
   std::string path = UndopointDiskPath(info, disk);
   uint32 diskCid = 0;
   uint32 parentCid = 0;
   // An id that cannot be read counts as a mismatch, so a text file or an unrelated disk named by
   // the ".redo" entry ends in FALSE.
   if (ContentId(path.c_str(), disk->ring, false, &diskCid) &&
       ContentId(disk->redoLog, disk->ring, true, &parentCid) &&
       parentCid == diskCid) {
      return TRUE;
   }
   Log("Undo: '%s' is not a redo log of '%s'; leaving it.\n", disk->redoLog,
       path.c_str());
   return FALSE;
}
