/* undopointOps.cpp --
 *    Taking an undo point (undoable disks, backups of the small files),
 *    the legacy disk modes and their migration.
 */
#include "undopoint.h"
#include "undopointInt.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "file.h"
#include "log.h"
#include "msg.h"
#include "str.h"

namespace {

// Builds the configuration key holding a disk's mode, so device "scsi0:0" gives "scsi0:0.mode".
// SetUndoable and the migration callback both go through it and so agree on the key.
std::string
ModeKey(const char *device)
{
   return std::string(device) + ".mode";
}

// Matches either independent mode whatever its letter case. SetUndoable leaves such disks alone,
// which keeps them out of the undo point.
bool
IsIndependent(const std::string &mode)
{
   return strcasecmp(mode.c_str(), "independent-nonpersistent") == 0 ||
          strcasecmp(mode.c_str(), "independent-persistent") == 0;
}

// Disk iteration callback; data is the UndopointInfo. A disk with no mode entry counts as
// "persistent" and so becomes undoable too.
Bool
SetUndoable(const char *device, const char *, void *data)
{
   UndopointInfo *info = static_cast<UndopointInfo *>(data);
   std::string key = ModeKey(device);
   if (!IsIndependent(UndopointGetString(info, key.c_str(), "persistent",
                                         NULL))) {
      UndopointSetString(info, key.c_str(), "undoable");
   }
   return TRUE;
}

} // namespace


// Copies the live configuration, NVRAM and screenshot to their backup names, overwriting older
// backups. The configuration goes first, and if its copy fails the other two are not attempted.
// Failures are only logged, as the caller gets no result. The revert later copies these backups
// over the live files.
void
CreateBackupFiles(UndopointInfo *info)
{
   std::string cfgSav = UndopointName(info, UNDOPOINT_FILE_CONFIG_BACKUP);
   if (!File_CopyFromNameToName(info->configPath, cfgSav.c_str(),
                                FILE_CREATE_OVERWRITE)) {
      Warning("Undo: CreateBackupFiles: failed to copy from %s to %s.\n",
              info->configPath, cfgSav.c_str());
      return;
   }
   std::string nvram = UndopointName(info, UNDOPOINT_FILE_NVRAM);
   std::string nvramSav = UndopointName(info, UNDOPOINT_FILE_NVRAM_BACKUP);
   // A VM may have no NVRAM file yet, which is no error; the same goes for the screenshot below.
   if (File_Exists(nvram.c_str()) &&
       !File_CopyFromNameToName(nvram.c_str(), nvramSav.c_str(),
                                FILE_CREATE_OVERWRITE)) {
      Warning("Undo: CreateBackupFiles: failed to copy from %s to %s\n",
              nvram.c_str(), nvramSav.c_str());
   }
   std::string png = UndopointName(info, UNDOPOINT_FILE_SCREENSHOT);
   std::string pngSav = UndopointName(info, UNDOPOINT_FILE_SCREENSHOT_BACKUP);
   if (File_Exists(png.c_str()) &&
       !File_CopyFromNameToName(png.c_str(), pngSav.c_str(),
                                FILE_CREATE_OVERWRITE)) {
      Warning("Undo: CreateBackupFiles: failed to copy from %s to %s: %d\n",
              png.c_str(), pngSav.c_str(), errno);
   }
}


// Removes the three backups. A missing one is skipped, and one that cannot be deleted does not
// stop the rest.
void
DeleteBackupFiles(UndopointInfo *info)
{
   for (UndopointFileKind kind :
        { UNDOPOINT_FILE_CONFIG_BACKUP, UNDOPOINT_FILE_NVRAM_BACKUP,
          UNDOPOINT_FILE_SCREENSHOT_BACKUP }) {
      std::string sav = UndopointName(info, kind);
      if (File_Exists(sav.c_str()) && File_Unlink(sav.c_str()) != 0) {
         Warning("Undo: DeleteBackupFiles: failed to delete %s\n", sav.c_str());
      }
   }
}


// Shared by normal creation and migration. It settles the suspend and checkpoint files first, then
// changes the settings, writes the configuration and finally takes the backups. online means the
// VM is running; migrating drops a suspend file instead of keeping it as the checkpoint, and
// records the redo logs the disks already have.
static Bool
UndopointCreateState(UndopointInfo *info, Bool online, Bool migrating)
{
   Bool restore = FALSE;

   if (online) {
      restore = TRUE;
   } else {
      std::string cpt = UndopointName(info, UNDOPOINT_FILE_CHECKPOINT);
      std::string suspend = UndopointName(info, UNDOPOINT_FILE_SUSPEND);
      // A leftover checkpoint has to go before the rename below, or it could be taken for this
      // undo point's state when there is no suspend file.
      if (File_Exists(cpt.c_str())) {
         Log("Undo: Deleting unexpected file : '%s'.\n", cpt.c_str());
         File_Unlink(cpt.c_str());
      }
      if (File_Exists(suspend.c_str())) {
         if (migrating) {
            Log("Undo: Deleting unexpected file: '%s'\n", suspend.c_str());
            // With the suspend file gone restore stays FALSE, so a migrated undo point has no
            // checkpoint to restore from.
            File_Unlink(suspend.c_str());
         } else if (File_Rename(suspend.c_str(), cpt.c_str())) {
            restore = TRUE;
         } else {
            /* The suspend file stays: the VM resumes from it as before. */
            Warning("Undo: Unable to rename %s -> %s: %s\n", suspend.c_str(),
                    cpt.c_str(), strerror(errno));
            return FALSE;
         }
      }
   }
   UndopointSetBool(info, "undopoint.restoreFromCheckpoint", restore);
   UndopointSetBool(info, "undopoint.checkpointedOnline", online);
   UndopointIterateDisks(info, SetUndoable, info);
   // Keeps redo logs that exist already attached to their disks by naming them in the
   // configuration, for example under "scsi0:0.redo". Disks without one get no entry.
   if (migrating) {
      for (uint32 i = 0; i < info->numDisks; i++) {
         if (info->disks[i].redoLog != NULL) {
            UndopointSetString(info, (std::string(info->disks[i].deviceName) +
                                      ".redo").c_str(),
                               info->disks[i].redoLog);
         }
      }
   }
   UndopointSetInt(info, "undopoints.seqNum", 0);
   // The record must agree with the setting just stored: Undopoint_IsValid takes seqNum + 1 as the
   // highest number, so 0 leaves 1 as the only valid undo point.
   info->seqNum = 0;
   if (!WriteConfigForUndopoint(info, 0)) {
      return FALSE;
   }
   // Must follow the write, so that the configuration backup already holds the undoable modes and
   // the restore settings. A revert copies that backup over the live configuration.
   CreateBackupFiles(info);
   return TRUE;
}


static Bool
UndopointCreate(UndopointInfo *info, Bool online, UndopointProgressFn progress,
                void *progressData)
{
   // Checked before the commit below, so a refusal leaves the disks and settings untouched.
   // Without it UndopointCreateState would rename the suspend file to the checkpoint name.
   if (Undopoint_IsLegacy(info) &&
       File_Exists(UndopointName(info, UNDOPOINT_FILE_SUSPEND).c_str())) {
      Warning("Snapshot failed because an unexpected suspend file is found. "
              "In legacy compatibility mode, a snapshot cannot be set when the "
              "VM is suspended. First power off the virtual machine, or remove "
              "the suspend file if you are sure the virtual machine was not "
              "previously suspended.\n");
      return FALSE;
   }
   // Earlier undo state is combined into the disks before a new undo point starts. If that fails,
   // no new state is created.
   if (Undopoint_HasLegacyUndoState(info) &&
       !UndopointCommit(info, online, progress, progressData)) {
      Msg_Post(MSG_ERROR, UNDOPOINT_DELETE_FAILED);
      return FALSE;
   }
   return UndopointCreateState(info, online, FALSE);
}


Bool
Undopoint_Create(UndopointInfo *info, Bool, UndopointProgressFn progress,
                 void *progressData)
{
   return UndopointCreate(info, FALSE, progress, progressData);
}


Bool
Undopoint_CreateOnline(UndopointInfo *info, UndopointProgressFn progress,
                       void *progressData)
{
   return UndopointCreate(info, TRUE, progress, progressData);
}


// Reduces the modes of all disks to one answer for the VM. A VM that is not legacy gives NONE and
// one without disks NO_DISKS; a disk mode outside the three legacy ones gives INVALID at once,
// whatever the other disks have.
UndopointLegacyMode
Undopoint_GetLegacyMode(UndopointInfo *info)
{
   if (!Undopoint_IsLegacy(info)) {
      return UNDOPOINT_LEGACY_NONE;
   }
   if (info->numDisks == 0) {
      return UNDOPOINT_LEGACY_NO_DISKS;
   }
   UndopointLegacyMode result = UNDOPOINT_LEGACY_PERSISTENT;
   for (uint32 i = 0; i < info->numDisks; i++) {
      UndopointDiskMode m = info->disks[i].mode;
      UndopointLegacyMode mode;
      switch (m) {
      case UNDOPOINT_DISK_PERSISTENT:    mode = UNDOPOINT_LEGACY_PERSISTENT; break;
      case UNDOPOINT_DISK_NONPERSISTENT: mode = UNDOPOINT_LEGACY_NONPERSISTENT; break;
      case UNDOPOINT_DISK_UNDOABLE:      mode = UNDOPOINT_LEGACY_UNDOABLE; break;
      default:
         if (i == 0) {
            Warning("Undo: Undopoint_GetLegacyMode: invalid DiskMode %d\n", m);
         } else {
            Warning("Undo: %s has illegal mode \"%s\" for legacy vm\n",
                    info->disks[i].deviceName, "independent-persistent");
         }
         return UNDOPOINT_LEGACY_INVALID;
      }
      // The first disk sets the result and any later difference makes it MIXED. It then stays
      // MIXED, since no single disk maps to that value: persistent, undoable, undoable turns MIXED
      // at the second disk and remains so at the third.
      if (i == 0) {
         result = mode;
      } else if (mode != result) {
         result = UNDOPOINT_LEGACY_MIXED;
      }
   }
   return result;
}


// Accepts only the autorevert flag; any other bit fails before anything is changed. Passing 0
// succeeds and changes nothing, so it does not clear a flag set earlier.
Bool
Undopoint_SetMode(UndopointInfo *info, uint32 bits)
{
   if ((bits & ~UNDOPOINT_FLAG_AUTOREVERT) != 0) {
      Warning("Undo: Don't know how to set mode %#x\n", bits);
      return FALSE;
   }
   if (bits & UNDOPOINT_FLAG_AUTOREVERT) {
      UndopointSetString(info, "undopoint.action", "autoRevert");
      info->flags |= UNDOPOINT_FLAG_AUTOREVERT;
   }
   return TRUE;
}


namespace {

// What Undopoint_MigrateLegacy passes through the disk iteration. changed points at its caller's
// output, and ok starts TRUE and is cleared when a disk's mode cannot be read.
struct MigrateData {
   UndopointInfo *info;
   UndopointLegacyMode legacy;
   Bool *changed;
   Bool ok;
};

// Translates one disk's legacy mode. In a MIXED VM, persistent and nonpersistent disks become
// independent so that each keeps its own behaviour, while undoable ones become plain persistent.
// In a uniform VM every disk becomes persistent, and for nonpersistent the caller adds autorevert.
Bool
MigrateDiskOnIterateDisk(const char *device, const char *, void *data)
{
   MigrateData *md = static_cast<MigrateData *>(data);
   UndopointDiskMode mode;
   const char *to;
   bool mixed = md->legacy == UNDOPOINT_LEGACY_MIXED;

   if (!Undopoint_GetDiskInfo(md->info, device, NULL, NULL, &mode, NULL)) {
      Warning("Undo: MigrateDiskOnIterateDisk: GetDiskParameters failed.\n");
      // The failure travels through md because the caller does not look at the iteration's result.
      md->ok = FALSE;
      return FALSE;
   }
   switch (mode) {
   case UNDOPOINT_DISK_PERSISTENT:
      to = mixed ? "independent-persistent" : "persistent";
      break;
   case UNDOPOINT_DISK_NONPERSISTENT:
      to = mixed ? "independent-nonpersistent" : "persistent";
      break;
   case UNDOPOINT_DISK_UNDOABLE:
      to = "persistent";
      *md->changed = TRUE;
      break;
   default:
      Warning("Undo: Cannot migrate disk %s with unexpected mode %d.  Ignoring "
              "it and continuing on with life.\n", device, mode);
      return TRUE;
   }
   UndopointSetString(md->info, ModeKey(device).c_str(), to);
   return TRUE;
}

} // namespace


// Rewrites a legacy VM's disk modes according to its overall mode. A VM without disks succeeds
// with *migrate FALSE and nothing written. On failure *migrate may still be TRUE, while *changed
// is always FALSE.
Bool
Undopoint_MigrateLegacy(const char *configPath, Bool *migrate, Bool *changed)
{
   UndopointInfo *info = Undopoint_Init(configPath, NULL);
   Bool ok = TRUE;

   *migrate = FALSE;
   *changed = FALSE;
   if (info == NULL) {
      return FALSE;
   }
   UndopointLegacyMode legacy = Undopoint_GetLegacyMode(info);
   MigrateData md = { info, legacy, changed, TRUE };
   switch (legacy) {
   case UNDOPOINT_LEGACY_NO_DISKS:
      break;
   case UNDOPOINT_LEGACY_NONPERSISTENT:
      *migrate = TRUE;
      *changed = TRUE;
      UndopointIterateDisks(info, MigrateDiskOnIterateDisk, &md);
      // Autorevert stands in for the nonpersistent mode the disks have just lost; it is not set if
      // a disk failed.
      ok = md.ok && Undopoint_SetMode(info, UNDOPOINT_FLAG_AUTOREVERT);
      break;
   case UNDOPOINT_LEGACY_UNDOABLE:
      *migrate = TRUE;
      *changed = TRUE;
      UndopointIterateDisks(info, MigrateDiskOnIterateDisk, &md);
      ok = md.ok;
      break;
   // *changed is not set here: the callback sets it on meeting an undoable disk, which only a
   // MIXED VM can have.
   case UNDOPOINT_LEGACY_PERSISTENT:
   case UNDOPOINT_LEGACY_MIXED:
      *migrate = TRUE;
      UndopointIterateDisks(info, MigrateDiskOnIterateDisk, &md);
      ok = md.ok;
      break;
   case UNDOPOINT_LEGACY_NONE:
      *migrate = TRUE;
      ok = FALSE;
      break;
   case UNDOPOINT_LEGACY_INVALID:
      *migrate = TRUE;
      Warning("Undo: Cannot migrate: invalid legacy mode.\n");
      ok = FALSE;
      break;
   }
   /* A record holding the configuration writes the new modes back. */
   if (ok && *migrate && info->dict != NULL) {
      ok = WriteConfigForUndopoint(info, 0);
   }
   if (!ok) {
      *changed = FALSE;
   }
   Undopoint_Free(info);
   return ok;
}


// Takes the undo point for a VM being migrated. It calls UndopointCreateState directly, so neither
// the legacy suspend check nor the commit in UndopointCreate runs, and existing redo logs are kept
// as the new undo point's.
Bool
Undopoint_MigrateCreate(const char *configPath)
{
   UndopointInfo *info = Undopoint_Init(configPath, NULL);
   if (info == NULL) {
      return FALSE;
   }
   Bool ok = UndopointCreateState(info, FALSE, TRUE);
   Undopoint_Free(info);
   return ok;
}
