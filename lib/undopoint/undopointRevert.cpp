/* undopointRevert.cpp --
 *    Reverting a VM to its undo point: the backups go back over the
 *    configuration, NVRAM and screenshot, the suspended state and the
 *    redo logs are dropped. Copies land through a temporary file renamed
 *    over the target, so a killed revert leaves each file old or new.
 */
#include "undopoint.h"
#include "undopointInt.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dictionary.h"
#include "diskLib.h"
#include "file.h"
#include "log.h"
#include "msg.h"

namespace {

std::string
Numbered(const std::string &path, int32 n)
{
   if (path.empty()) {
      return path;     /* a name refused as outside stays none */
   }
   char *s = Undopoint_NumberedName(path.c_str(), n);
   std::string out(s);
   free(s);
   return out;
}


/* Removes the name itself (a link goes as a link); a missing one is
 * fine. */
bool
RemoveName(const std::string &path)
{
   return path.empty() || unlink(path.c_str()) == 0 || errno == ENOENT;
}


bool
WriteAll(int fd, const char *buf, size_t len)
{
   while (len > 0) {
      ssize_t n = write(fd, buf, len);
      if (n < 0) {
         if (errno == EINTR) {
            continue;
         }
         return false;
      }
      buf += n;
      len -= (size_t)n;
   }
   return true;
}


void
SyncDirectory(const std::string &dir)
{
   int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
   if (fd >= 0) {
      fsync(fd);
      close(fd);
   }
}



/* Copies source over target: a synced temporary file beside target,
 * renamed over it. target keeps its mode; a new one takes source's. A
 * temporary file a killed copy left is replaced. */
bool
CopyOver(const char *source, const char *target)
{
   if (source[0] == '\0' || target[0] == '\0') {
      errno = ENOENT;
      return false;
   }
   std::string tmp = std::string(target) + ".undoTmp";
   char *dirPart = NULL;
   File_GetPathName(target, &dirPart, NULL);
   std::string dir = dirPart != NULL && dirPart[0] != '\0' ? dirPart : ".";
   free(dirPart);

   int in = open(source, O_RDONLY);
   if (in < 0) {
      return false;
   }
   struct stat st;
   mode_t mode = 0644;
   if (stat(target, &st) == 0 || fstat(in, &st) == 0) {
      mode = st.st_mode & 07777;
   }
   unlink(tmp.c_str());
   int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
   if (out < 0) {
      int err = errno;
      close(in);
      errno = err;
      return false;
   }
   bool ok = true;
   char buf[65536];
   for (;;) {
      ssize_t n = read(in, buf, sizeof buf);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         ok = n == 0;
         break;
      }
      if (!WriteAll(out, buf, (size_t)n)) {
         ok = false;
         break;
      }
   }
   close(in);
   ok = ok && fchmod(out, mode) == 0 && fsync(out) == 0;
   ok = close(out) == 0 && ok;
   UndopointStopPoint("copy.tempWritten");
   ok = ok && rename(tmp.c_str(), target) == 0;
   if (!ok) {
      int err = errno;
      unlink(tmp.c_str());
      errno = err;
   } else {
      SyncDirectory(dir);
   }
   return ok;
}

} // namespace


/* Carries the live settings the user may have changed since the undo
 * point into its configuration backup. */
static void
UndopointUpdateSavedConfig(UndopointInfo *info)
{
   std::string sav = UndopointName(info, UNDOPOINT_FILE_CONFIG_BACKUP);
   Dictionary *d = Dictionary_Create();
   bool changed = false;

   if (!Dictionary_LoadAndUnlock(d, sav.c_str(), info->userRing, NULL,
                                 DICT_LEVEL_TAG_DEFAULT)) {
      Log("Undo: Could not open config file %s: %s\n", sav.c_str(),
          Msg_GetMessagesAndReset());
      Dictionary_Free(d);
      return;
   }

   bool present = false;
   std::string action =
      UndopointGetString(info, "undopoint.action", NULL, &present);
   if (present && strcasecmp(action.c_str(), "default") != 0) {
      const char *none = NULL;
      const char *old =
         *static_cast<char **>(Dictionary_Get(d, &none, DICT_STRING,
                                              "undopoint.action"));
      if (old == NULL || action != old) {
         const char *v = action.c_str();
         Dictionary_Set(d, &v, DICT_STRING, "undopoint.action");
         changed = true;
      }
   }
   for (const char *key : { "undopoint.protected", "gui.restricted" }) {
      Bool live = UndopointGetBool(info, key, FALSE);
      Bool def = FALSE;
      Bool old = *static_cast<Bool *>(Dictionary_Get(d, &def, DICT_BOOL, key));
      if ((live != FALSE) != (old != FALSE)) {
         Dictionary_Set(d, &live, DICT_BOOL, key);
         changed = true;
      }
   }
   if (changed && !Dictionary_Write(d, sav.c_str())) {
      Warning("Undo: Could not write %s: %s\n", sav.c_str(),
              Msg_GetMessagesAndReset());
   }
   Dictionary_Free(d);
}


/* Puts the undo point's files back and drops what came after it. FALSE
 * when the configuration could not be restored (nothing else is touched
 * then); *redoLeft tells whether a redo log stayed behind. */
static bool
CleanCurrentUndopoint(UndopointInfo *info, bool *redoLeft)
{
   std::string sav = UndopointName(info, UNDOPOINT_FILE_CONFIG_BACKUP);

   *redoLeft = false;

   if (File_Exists(sav.c_str())) {
      bool copied = CopyOver(sav.c_str(), info->configPath);
      Log("Undo: Copy %s -> %s %s.\n", sav.c_str(), info->configPath,
          copied ? "succeeded" : "failed");
      if (!copied) {
         /* The live disks and files still belong to the live
          * configuration: dropping them now would lose the VM's state
          * without taking it back. */
         return false;
      }
   } else if (!Undopoint_IsLegacy(info)) {
      Log("Undo: Missing %s\n", sav.c_str());
   }
   UndopointStopPoint("revert.configCopied");

   std::string suspend = UndopointName(info, UNDOPOINT_FILE_SUSPEND);
   if (!RemoveName(suspend)) {
      Warning("Undo: Unable to delete %s: %s\n", suspend.c_str(),
              strerror(errno));
   }
   UndopointStopPoint("revert.suspendDeleted");

   std::string nvram = UndopointName(info, UNDOPOINT_FILE_NVRAM);
   std::string nvramSav = UndopointName(info, UNDOPOINT_FILE_NVRAM_BACKUP);
   if (File_Exists(nvramSav.c_str()) &&
       !CopyOver(nvramSav.c_str(), nvram.c_str())) {
      Warning("Undo: CleanCurrentUndopoint: failed to copy from  %s to %s\n",
              nvramSav.c_str(), nvram.c_str());
   }
   UndopointStopPoint("revert.nvramCopied");

   std::string png = UndopointName(info, UNDOPOINT_FILE_SCREENSHOT);
   std::string pngSav = UndopointName(info, UNDOPOINT_FILE_SCREENSHOT_BACKUP);
   if (File_Exists(pngSav.c_str())) {
      if (!CopyOver(pngSav.c_str(), png.c_str())) {
         Warning("Undo: CleanCurrentUndopont: failed to copy from %s to %s: "
                 "%d\n", pngSav.c_str(), png.c_str(), errno);
      }
   } else {
      RemoveName(png);
   }
   UndopointStopPoint("revert.screenshotCopied");

   for (uint32 i = 0; i < info->numDisks; i++) {
      const UndopointDisk *d = &info->disks[i];
      if (d->redoLog == NULL || !File_Exists(d->redoLog) ||
          !Undopoint_RedoLogBelongs(info, d)) {
         continue;
      }
      DiskLibError err = DiskLib_Unlink(d->redoLog, d->ring);
      if (err != DISKLIBERR_SUCCESS) {
         Warning("Undopoint delete file: '%s' failed.\n", d->redoLog);
         *redoLeft = true;
         break;
      }
      UndopointStopPoint("revert.redoLogDeleted");
   }
   return true;
}


/* The disk files of undo point n, absolute. */
static std::string
DiskOf(UndopointInfo *info, const UndopointDisk *d, int32 n)
{
   return Numbered(UndopointDiskPath(info, d), n);
}


/* Deletes the files of undo point n (0: the live ones) when its
 * configuration exists. */
static void
DeleteUndopointFiles(UndopointInfo *info, int32 n)
{
   std::string cfg = Numbered(info->configPath, n);
   if (!File_Exists(cfg.c_str())) {
      return;
   }
   for (uint32 i = 0; i < info->numDisks; i++) {
      std::string disk = DiskOf(info, &info->disks[i], n);
      if (File_Exists(disk.c_str()) &&
          DiskLib_Unlink(disk.c_str(), info->disks[i].ring) !=
             DISKLIBERR_SUCCESS) {
         Warning("Undopoint delete file: '%s' failed.\n", disk.c_str());
      }
   }
   for (UndopointFileKind kind :
        { UNDOPOINT_FILE_CHECKPOINT, UNDOPOINT_FILE_SUSPEND }) {
      std::string f = Numbered(UndopointName(info, kind), n);
      if (!RemoveName(f)) {
         Warning("Undopoint delete file: '%s' failed.\n", f.c_str());
      }
   }
   if (!RemoveName(cfg)) {
      Warning("Undopoint delete file: '%s' failed.\n", cfg.c_str());
   }
}


/* Gives the files of undo point n the live names. */
static bool
RenameUndopointFiles(UndopointInfo *info, int32 n)
{
   bool ok = true;

   for (uint32 i = 0; i < info->numDisks; i++) {
      std::string from = DiskOf(info, &info->disks[i], n);
      std::string to = DiskOf(info, &info->disks[i], 0);
      DiskLibError err = DiskLib_Rename(from.c_str(), to.c_str(),
                                        info->disks[i].ring);
      if (err != DISKLIBERR_SUCCESS) {
         Warning("Undo: Unable to rename %s -> %s: %s\n", from.c_str(),
                 to.c_str(), DiskLib_ErrorText(err));
         ok = false;
      }
   }
   std::string cpt = UndopointName(info, UNDOPOINT_FILE_CHECKPOINT);
   std::string cfg(info->configPath);
   for (const std::string *live : { &cpt, &cfg }) {
      std::string from = Numbered(*live, n);
      if (!File_Exists(from.c_str())) {
         continue;
      }
      if (rename(from.c_str(), live->c_str()) != 0) {
         Warning("Undo: Unable to rename %s -> %s: %s\n", from.c_str(),
                 live->c_str(), strerror(errno));
         ok = false;
      }
   }
   return ok;
}


Bool
Undopoint_IsValid(UndopointInfo *info, int32 n)
{
   if (info == NULL || n < 1) {
      Log("Undo: Undopoint number %d is not valid.\n", n);
      return FALSE;
   }
   if (info->seqNum < 0 || info->seqNum > UNDOPOINT_MAX_UNDOPOINTS) {
      Warning("Exceeded maximum of %d undopoints\n", UNDOPOINT_MAX_UNDOPOINTS);
      return FALSE;
   }
   int32 top = info->seqNum + 1;
   if (n > top) {
      Warning("Undopoint number out of bounds: %d \n", n);
      return FALSE;
   }

   /* An older undo point is complete when its configuration and a copy
    * of every disk are there: the live disks go before they come back. */
   bool complete = File_Exists(Numbered(info->configPath, n == top ? 0 : n)
                                  .c_str());
   for (uint32 i = 0; complete && n < top && i < info->numDisks; i++) {
      complete = File_Exists(DiskOf(info, &info->disks[i], n).c_str());
   }
   if (!complete) {
      Warning("Undopoint number %d does not exist or is incomplete.\n", n);
      return FALSE;
   }

   UndopointUpdateSavedConfig(info);
   bool redoLeft = false;
   if (!CleanCurrentUndopoint(info, &redoLeft)) {
      return FALSE;
   }
   for (int32 k = top; k > n; k--) {
      DeleteUndopointFiles(info, k == top ? 0 : k);
   }
   bool renamed = n == top || RenameUndopointFiles(info, n);
   /* A redo log left behind would still be read by the VM. */
   return renamed && !redoLeft;
}
