/* snapshotBranch.cpp --
 *    Names of new child and clone disks, and branching: a child disk for
 *    every persistent disk of a VM's current state.
 */
#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "diskLibCreate.h"
#include "file.h"
#include "log.h"
#include "snapshotInt.h"
#include "str.h"
#include "vm_assert.h"

namespace {

// Gives each persistent disk of the current state a new child disk and points the record at it.
// SnapshotBranch walks the disks and calls SnapshotBranchDisk, which opens the parent, has
// NewDiskName pick a free name and creates the child there, trying again if the name was taken
// meanwhile. Full clones use just the naming, through SnapshotNewDiskName. The record changes in
// memory only; writing it out is the caller's step.
DiskLibError (*createChildHook)(DiskHandle *parent, DiskLibCreateParam *param);

int32 maxBranchNumber = 999999;
const int kCreateAttempts = 5;

SnapshotError
Success()
{
   return Snapshot_MakeError(SSTERR_SUCCESS, 0);
}

bool
AllDigits(const std::string &s, size_t from)
{
   if (from >= s.size()) {
      return false;
   }
   for (size_t i = from; i < s.size(); i++) {
      if (!isdigit((unsigned char)s[i])) {
         return false;
      }
   }
   return true;
}

/* The disk's name without directory and extension, with the number of a
 * child cut off. */
std::string
BaseName(const char *fileName, DiskHandle *handle)
{
   char *bare = NULL;
   File_GetPathName(fileName, NULL, &bare);
   ASSERT_MEM_ALLOC(bare);
   SnapshotStripDiskExtension(bare);
   std::string base = bare;
   free(bare);

   /* With its chain open the information's parent id is the base's, so
    * a chain of more than one link is a child too. */
   DiskLibInfo *info = NULL;
   // Stays FALSE when the information can't be read, so the name then keeps its digits.
   Bool child = FALSE;
   if (DISKLIB_SUCCEEDED(DiskLib_GetInfo(handle, &info))) {
      child = info->parentCID != 0xFFFFFFFF || info->numLinks > 1;
      DiskLib_FreeInfo(info);
   }
   size_t n = base.size();
   // Cuts a dash and exactly six digits, and only from a child: "vm-000003" becomes "vm". A base
   // disk of that name keeps it, and its first child is "vm-000003-000001".
   if (child && n >= 7 && base[n - 7] == '-' && AllDigits(base, n - 6)) {
      base.resize(n - 7);
   }
   return base;
}

/* The first free name of the form; EXISTS when the numbers run out. */
SnapshotError
NewDiskName(SnapshotConfigInfo *info, SnapshotConfigDisk *disk,
            DiskHandle *handle, Bool cloneName, char **path)
{
   std::string base = BaseName(disk->fileName, handle);
   int64 first = 1;
   int64 last = maxBranchNumber;

   *path = NULL;
   if (cloneName) {
      size_t cl = base.rfind("-cl");
      // Only digits may follow the last "-cl". "vm-cl4" gives base "vm" and starts at 5, while
      // "vm-clone" stays whole and starts at 1.
      if (cl != std::string::npos && AllDigits(base, cl + 3)) {
         const char *digits = base.c_str() + cl + 3;
         // More than ten digits are not converted. The start value then lies above INT_MAX, so the
         // loop below runs no pass and the result is EXISTS. A ten-digit number above the limit
         // ends the same way.
         first = strlen(digits) > 10 ? (int64)INT_MAX + 1
                                     : strtoll(digits, NULL, 10) + 1;
         base.resize(cl);
      }
      last = INT_MAX;
   }
   for (int64 n = first; n <= last; n++) {
      char *name = cloneName
                      ? Str_Asprintf(NULL, "%s-cl%d.%s", base.c_str(), (int)n, "hvdk")
                      : Str_Asprintf(NULL, "%s-%06d.%s", base.c_str(), (int)n, "hvdk");
      ASSERT_MEM_ALLOC(name);
      // The search is for the final name, without the prefix, so a staged disk won't later collide
      // with a file found here.
      if (!SnapshotFindFile(info, name, NULL)) {
         std::string made = info->newDiskPrefix != NULL
                               ? std::string(info->newDiskPrefix) + name
                               : std::string(name);
         char *full = SnapshotMakeFilePath(info->workingDir, info->vmPath, made.c_str());
         /* A disk still under its staged name takes its number too. */
         if (info->newDiskPrefix == NULL || !File_Exists(full)) {
            *path = full;
            free(name);
            return Success();
         }
         free(full);
      }
      free(name);
   }
   Log("SNAPSHOT: No free name for a new disk of '%s'.\n", disk->fileName);
   return Snapshot_MakeError(SSTERR_EXISTS, 0);
}

DiskLibError
CreateChild(DiskHandle *parent, DiskLibCreateParam *param)
{
   return createChildHook != NULL ? createChildHook(parent, param)
                                  : DiskLib_CreateChild(parent, param);
}

} // namespace


void
SnapshotSetCreateChildHook(DiskLibError (*hook)(DiskHandle *parent,
                                                DiskLibCreateParam *param))
{
   createChildHook = hook;
}


void
SnapshotSetMaxBranchNumber(int32 max)
{
   // Zero or a negative value restores the default limit.
   maxBranchNumber = max > 0 ? max : 999999;
}


char *
SnapshotNewDiskName(SnapshotConfigInfo *info, SnapshotConfigDisk *disk,
                    DiskHandle *handle, Bool cloneName)
{
   char *path = NULL;
   // The error is dropped, so NULL stands both for no free number and for no usable path.
   NewDiskName(info, disk, handle, cloneName, &path);
   return path;
}


SnapshotError
SnapshotBranchDisk(SnapshotConfigInfo *info, SnapshotConfigDisk *disk,
                   Bool linked)
{
   DiskHandle *handle = NULL;
   DiskLibError derr = DiskLib_Open(disk->fileName,
                                    DISKLIB_FLAG_INFO_ONLY | DISKLIB_FLAG_READ_ONLY,
                                    NULL, &handle);
   if (DISKLIB_FAILED(derr)) {
      Log("SNAPSHOT: Failed to open disk '%s' : %s (%d).\n", disk->fileName,
          DiskLib_ErrorText(derr), derr);
      return Snapshot_MakeError(SSTERR_DISKLIB, derr);
   }

   SnapshotError err = Success();
   // Another process can take the name between the search and the creation. Each attempt therefore
   // searches again, and after the fifth the FILEEXISTS error stands.
   for (int attempt = 1; attempt <= kCreateAttempts; attempt++) {
      char *name = NULL;
      err = NewDiskName(info, disk, handle, linked, &name);
      if (SNAPSHOT_FAILED(err)) {
         break;
      }
      if (name == NULL) {
         err = Snapshot_MakeError(SSTERR_NAMETOOLONG, 0);
         break;
      }

      DiskLibCreateParam param;
      derr = DiskLib_GetChildCreateParam(handle, name, &param);
      if (DISKLIB_FAILED(derr)) {
         Log("SNAPSHOT: Failed to get createParam for '%s' : %s (%d).", name,
             DiskLib_ErrorText(derr), derr);
         free(name);
         err = Snapshot_MakeError(SSTERR_DISKLIB, derr);
         break;
      }
      // The child gets encryption parameters only if the parent has a cipher. They are freed right
      // after the creation, whatever its result.
      param.encryption = DiskLib_GetCipher(handle) != NULL
                            ? DiskLib_AllocEncryptionParams(FALSE) : NULL;
      derr = CreateChild(handle, &param);
      DiskLib_FreeEncryptionParams(param.encryption);
      if (DISKLIB_SUCCEEDED(derr)) {
         // The record takes ownership of name here. On every failure path disk->fileName is left
         // as it was, and SnapshotBranch relies on that.
         free(disk->fileName);
         disk->fileName = name;
         err = Success();
         break;
      }
      free(name);
      err = Snapshot_MakeError(SSTERR_DISKLIB, derr);
      if (derr != DISKLIBERR_FILEEXISTS) {
         break;
      }
   }

   if (SNAPSHOT_FAILED(err)) {
      Log("SNAPSHOT:SnapshotBranchDisk failed %s.\n",
          err.type == SSTERR_DISKLIB ? DiskLib_ErrorText(err.detail)
                                     : Snapshot_ErrorText(err));
   }
   DiskLib_Close(handle);
   return err;
}


SnapshotError
SnapshotBranch(SnapshotConfigInfo *info, Bool linked)
{
   SnapshotConfigNode *cur = info->currentState;
   // One entry per child created by this call. oldName is an owned copy, which goes back into the
   // record on failure and is freed on success.
   struct Made {
      int32 index;
      char *oldName;
   };
   std::vector<Made> made;
   SnapshotError err = Success();

   for (int32 i = 0; i < cur->numDisks && SNAPSHOT_SUCCEEDED(err); i++) {
      SnapshotConfigDisk *disk = &cur->disks[i];

      switch (disk->mode) {
      case SNAPSHOT_DISK_PERSISTENT: {
         // Copied first because SnapshotBranchDisk frees the old string when it succeeds.
         char *oldName = SNAPSHOT_STRDUP(disk->fileName);
         err = SnapshotBranchDisk(info, disk, linked);
         if (SNAPSHOT_FAILED(err)) {
            free(oldName);
            break;
         }
         made.push_back({i, oldName});
         if (linked) {
            char *bare = NULL;
            File_GetPathName(disk->fileName, NULL, &bare);
            ASSERT_MEM_ALLOC(bare);
            // Sentinels hold bare file names without a directory. PublishDisks in the clone code
            // later swaps the staged name for the final one.
            SnapshotStringListPrepend(&info->sentinels, bare);
            free(bare);
         }
         break;
      }
      case SNAPSHOT_DISK_IND_PERSISTENT:
      case SNAPSHOT_DISK_IND_NONPERSISTENT:
         // A plain branch leaves independent disks on their present files. A linked one fails
         // here, and children already made for earlier disks are undone below.
         if (linked) {
            Log("SNAPSHOT:SnapshotBranch: No linked clone of VMs with "
                "independent disks\n");
            err = Snapshot_MakeError(SSTERR_INVAL, 0);
         }
         break;
      default:
         break;
      }
   }

   if (SNAPSHOT_FAILED(err)) {
      /* Only the children this call made go; the record gets its disks
       * and sentinels back. */
      for (auto it = made.rbegin(); it != made.rend(); ++it) {
         SnapshotConfigDisk *disk = &cur->disks[it->index];
         Log("SNAPSHOT:SnapshotBranch: Unlinking '%s'.\n", disk->fileName);
         // The unlink and the sentinel removal both need the child's name, so they come before
         // fileName is freed.
         DiskLib_Unlink(disk->fileName, NULL);
         if (linked) {
            char *bare = NULL;
            File_GetPathName(disk->fileName, NULL, &bare);
            SnapshotStringListRemove(&info->sentinels, bare);
            free(bare);
         }
         free(disk->fileName);
         // Ownership of the old name moves back to the record, so it must not be freed here as
         // well.
         disk->fileName = it->oldName;
      }
      Log("SNAPSHOT:SnapshotBranch failed: %s (%d).\n", Snapshot_ErrorText(err),
          err.type);
   } else {
      for (Made &m : made) {
         free(m.oldName);
      }
   }
   return err;
}
