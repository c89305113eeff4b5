/* vmhsSnapshotTree.cpp --
 *    Copies a VM's snapshot tree and its most-recently-used list from the
 *    snapshot configuration into the VM's "snapshot/" subtree, for the
 *    user interfaces to show.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "log.h"
#include "snapshot.h"
#include "vmhsInt.h"

namespace {

// Each publishing step runs while ret is not negative, so the first failure skips the rest and
// falls through to the cleanup. VMHSVMLoadSnapshot checks the configuration version and calls
// VMHSSnapshotPublishTree, which reads the tree, clears the old subtree, names all elements, fills
// them and then hands the list of recent snapshots to VMHSSnapshotPublishMRU. BeginIfNone and
// EndIfOpened let that last function work both alone and inside the tree's transaction. Both
// publishers move the context's current path and put the saved one back at the end.
const char *
TypeName(uint32 type)
{
   switch (type) {
   case 0:
      return "poweredOff";
   case 1:
      return "poweredOn";
   case 2:
      return "suspended";
   default:
      return "undefined";
   }
}

/* Opens a transaction unless one is open; *opened tells which. */
int
BeginIfNone(VmdbCtx *ctx, bool *opened)
{
   *opened = false;
   // With a transaction already open, *opened stays false, so the matching EndIfOpened leaves the
   // outer transaction to its owner.
   if (!Vmdb_NotInTransaction(ctx)) {
      return 0;
   }
   int ret = Vmdb_BeginTransaction(ctx);
   *opened = ret >= 0;
   return ret;
}

/* Commits or discards what was opened here; the first failure wins. */
int
EndIfOpened(VmdbCtx *ctx, bool opened, int ret)
{
   if (opened) {
      int end = Vmdb_EndTransaction(ctx, ret >= 0);
      // A commit error is reported only when the work before it succeeded; otherwise it would hide
      // the original cause.
      if (ret >= 0) {
         ret = end;
      }
   }
   return ret;
}

/* A new element of arrayPath as an absolute path with a trailing '/'. */
int
NewElement(VmdbCtx *ctx, const char *arrayPath, std::string *abs)
{
   char rel[VMDB_PATH_BUF_SIZE], buf[VMDB_PATH_BUF_SIZE];
   int ret = Vmdb_NewArrayIndex(ctx, arrayPath, rel);
   if (ret < 0) {
      return ret;
   }
   // The absolute form stays usable after the caller moves the current path, which
   // VMHSSnapshotPublishTree does for each entry.
   ret = Vmdb_GetAbsPath(ctx, rel, buf);
   if (ret < 0) {
      return ret;
   }
   *abs = buf;
   // Callers append a field name directly, as in elem + "cfgFile", so the slash has to be there.
   if (abs->empty() || abs->back() != '/') {
      *abs += '/';
   }
   return 0;
}

/* One cfgFile element per string of list below arrayPath ("…/#"). */
int
PublishCfgFiles(VmdbCtx *ctx, const char *arrayPath, const SnapshotConfigList *list)
{
   int ret = 0;
   // An empty list writes nothing and returns 0; a failure ends the walk and leaves its code in
   // ret.
   for (; ret >= 0 && list != NULL; list = list->next) {
      std::string elem;
      ret = NewElement(ctx, arrayPath, &elem);
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, (elem + "cfgFile").c_str(),
                        list->str != NULL ? list->str : "");
      }
   }
   return ret;
}

} // namespace


// Publishes at most size entries and stops early at a zero uid. With size 4 and uids {7, 3, 0, 5},
// index 0 gets 7 and index 1 gets 3; the 5 is not reached, while maxItems is still 4. A NULL uids
// gives an empty list.
int
VMHSSnapshotPublishMRU(VmdbCtx *ctx, const char *vmPath, char **message,
                       int32 size, const int32 *uids)
{
   (void)message;
   char saved[VMDB_PATH_BUF_SIZE] = "";
   bool opened = false;
   int ret = BeginIfNone(ctx, &opened);
   if (ret >= 0) {
      ret = Vmdb_GetCurrentPath(ctx, saved);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, vmPath);
   }
   if (ret >= 0) {
      // Items are appended as new array elements, so without this the entries of the previous list
      // would remain beside the new ones.
      ret = Vmdb_Unset(ctx, "snapshot/mru");
   }
   if (ret >= 0) {
      ret = Vmdb_SetInt(ctx, "snapshot/mru/maxItems", size);
   }
   for (int32 i = 0; ret >= 0 && i < size && uids != NULL && uids[i] != 0; i++) {
      std::string elem;
      ret = NewElement(ctx, "snapshot/mru/item/#", &elem);
      if (ret >= 0) {
         ret = Vmdb_SetInt(ctx, (elem + "index").c_str(), i);
      }
      if (ret >= 0) {
         ret = Vmdb_SetInt(ctx, (elem + "snapshotUID").c_str(), uids[i]);
      }
   }
   ret = EndIfOpened(ctx, opened, ret);
   // saved is still empty if the path could not be read, and then there is nothing to restore. The
   // result is ignored so that ret keeps the outcome of the publishing.
   if (saved[0] != '\0') {
      Vmdb_SetCurrentPath(ctx, saved);
   }
   if (ret < 0) {
      Log("VMHSSnapshotPublishMRU failed: ret = %s\n", Vmdb_GetErrorText(ret));
   }
   return ret;
}


// Rebuilds the whole "snapshot" subtree of the VM at vmPath. *message must be NULL or heap memory,
// because a failed tree read frees it and stores a new string that the caller then owns.
int
VMHSSnapshotPublishTree(VmdbCtx *ctx, const char *vmPath, char **message)
{
   char saved[VMDB_PATH_BUF_SIZE] = "";
   char cfgPath[VMDB_PATH_BUF_SIZE] = "";
   char state[255] = "";
   SnapshotTreeInfo *tree = NULL;
   std::vector<std::string> elems;
   bool opened = false;
   int ret = Vmdb_GetCurrentPath(ctx, saved);
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, vmPath);
   }
   if (ret >= 0) {
      ret = Vmdb_Get(ctx, "cfgPath", cfgPath, sizeof cfgPath);
   }
   // An unreadable power state is no failure: it counts as empty, and therefore as not powered on,
   // below.
   if (ret >= 0 && Vmdb_Get(ctx, "vmx/execState/val/", state, sizeof state) < 0) {
      state[0] = '\0';
   }
   if (ret >= 0) {
      ret = BeginIfNone(ctx, &opened);
   }
   if (ret >= 0) {
      SnapshotError err = Snapshot_GetTree(cfgPath, &tree);
      if (SNAPSHOT_FAILED(err)) {
         if (message != NULL) {
            free(*message);
            *message = strdup(Snapshot_ErrorMessage(err));
         }
         Log("Snapshot_GetTree(%s) failed: %s.\n", cfgPath, Snapshot_ErrorText(err));
         tree = NULL;
         ret = VMDB_E_MESSAGE;
      }
   }
   // The state of a powered-on VM is left alone. For others it follows from the snapshot data:
   // saved VM state means suspended, none means powered off.
   if (ret >= 0 && strcasecmp(state, "poweredOn") != 0) {
      ret = Vmdb_Set(ctx, "vmx/execState/val",
                     tree->hasVMState ? "suspended" : "poweredOff");
      if (ret >= 0) {
         ret = Vmdb_SetBool(ctx, "vmx/caps/hasIndependentDisks",
                            tree->hasIndependentDisks);
      }
   }
   if (ret >= 0) {
      ret = Vmdb_Unset(ctx, "snapshot");
   }
   /* Every element is named first so that a reference to a later entry
    * is known when an earlier one is written. */
   for (int32 i = 0; ret >= 0 && i < tree->numSnapshots; i++) {
      std::string elem;
      ret = NewElement(ctx, "snapshot/tree/#", &elem);
      elems.push_back(elem);
   }
   for (int32 i = 0; ret >= 0 && i < tree->numSnapshots; i++) {
      const SnapshotTreeEntry &e = tree->snapshots[i];
      // The field names below, "clones/#" included, are relative to this element.
      ret = Vmdb_SetCurrentPath(ctx, elems[i].c_str());
      if (ret >= 0) {
         ret = Vmdb_SetInt(ctx, "snapshotUID", e.uid);
      }
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, "displayName", e.displayName != NULL ? e.displayName : "");
      }
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, "description", e.description != NULL ? e.description : "");
      }
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, "type", TypeName(e.type));
      }
      if (ret >= 0) {
         // The high half is widened before the shift, since shifting a 32-bit value by 32 is
         // undefined. High 1 and low 5 give 4294967301.
         ret = Vmdb_SetInt64(ctx, "createTime",
                             (int64)(((uint64)e.createTimeHigh << 32) | e.createTimeLow));
      }
      if (ret >= 0) {
         ret = Vmdb_SetBool(ctx, "hasIndependentDisks", e.hasIndependentDisks);
      }
      const struct {
         const char *name;
         int32 index;
      } refs[] = { { "parent", e.parent },
                   { "sibling", e.nextSibling },
                   { "firstChild", e.firstChild } };
      for (const auto &r : refs) {
         // An index outside the array means no such relative, and the field is left out. With 3
         // entries, 2 refers to elems[2], while -1 or 3 writes nothing.
         if (ret >= 0 && r.index >= 0 && r.index < tree->numSnapshots) {
            ret = Vmdb_Set(ctx, r.name, elems[r.index].c_str());
         }
      }
      if (ret >= 0) {
         ret = PublishCfgFiles(ctx, "clones/#", e.clones);
      }
   }
   if (ret >= 0) {
      // The loop left the current path at the last entry, and the paths below are relative to the
      // VM.
      ret = Vmdb_SetCurrentPath(ctx, vmPath);
   }
   if (ret >= 0 && tree->currentIndex >= 0 && tree->currentIndex < tree->numSnapshots) {
      ret = Vmdb_Set(ctx, "snapshot/current", elems[tree->currentIndex].c_str());
   }
   if (ret >= 0 && tree->numSnapshots > 0) {
      ret = Vmdb_Set(ctx, "snapshot/top", elems[0].c_str());
   }
   if (ret >= 0) {
      ret = PublishCfgFiles(ctx, "snapshot/cloneOf/#", tree->cloneOf);
   }
   if (ret >= 0) {
      ret = VMHSSnapshotPublishMRU(ctx, vmPath, message, tree->mruCount, tree->mru);
   }
   // After a failure the transaction may already be gone, and then there is nothing left to
   // discard.
   if (opened && (ret >= 0 || !Vmdb_NotInTransaction(ctx))) {
      ret = EndIfOpened(ctx, opened, ret);
   }
   Snapshot_FreeTree(tree);
   if (saved[0] != '\0') {
      Vmdb_SetCurrentPath(ctx, saved);
   }
   if (ret < 0) {
      Log("VMHSSnapshotPublishTree failed: ret = %s\n", Vmdb_GetErrorText(ret));
   }
   return ret;
}


// vmPath must end in '/', as the rest is appended directly. A missing or unreadable version counts
// as the old format.
Bool
VMHSSnapshotIsNewFormat(VmdbCtx *ctx, const char *vmPath)
{
   char path[VMDB_PATH_BUF_SIZE];
   int32 version = 0;
   snprintf(path, sizeof path, "%svmx/cfgVersion", vmPath);
   return Vmdb_GetInt(ctx, path, &version) >= 0 && version >= 8;
}


// VMHSSnapshotPublishTree writes this node only when the tree's current index is in range, so a
// missing or empty value means there is no current snapshot.
Bool
VMHSSnapshotHasCurrent(VmdbCtx *ctx, const char *vmPath)
{
   char path[VMDB_PATH_BUF_SIZE], buf[VMDB_PATH_BUF_SIZE];
   snprintf(path, sizeof path, "%ssnapshot/current", vmPath);
   return Vmdb_Get(ctx, path, buf, sizeof buf) >= 0 && buf[0] != '\0';
}


// A VM in the old format returns 0 with nothing published, so success does not prove that a
// "snapshot" subtree exists.
int
VMHSVMLoadSnapshot(VmdbCtx *ctx, VMHSVM *vm, char **message)
{
   if (!VMHSSnapshotIsNewFormat(ctx, vm->vmPath)) {
      return 0;
   }
   int ret = VMHSSnapshotPublishTree(ctx, vm->vmPath, message);
   if (ret < 0) {
      Warning("VMHSVMLoadSnapshot failed: %s\n", Vmdb_GetErrorText(ret));
   }
   return ret;
}
