/* anvaraSnapshot.cpp --
 *    Snapshots of VM handles: Snapshot handles over the VM's snapshot
 *    tree, lookups by name and path, and the operations that take,
 *    remove, revert to and consolidate snapshots, in this process or as
 *    messages to the running VM process.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "anvaraCallback.h"
#include "anvaraMsg.h"
#include "anvaraSnapshotInt.h"
#include "anvaraVMInt.h"
#include "pollGtk.h"
#include "vm_assert.h"

namespace {

/* Opcodes of the snapshot operations. */
enum {
   OP_TAKE = 14,
   OP_REMOVE = 15,
   OP_REVERT = 16,
   OP_PATH_REQUEST = 17,
   OP_CONSOLIDATE = 24,
   // The two opcodes from here on go with a request message that QueueMessage hands to the VM's
   // channel; the ones above start a function in this process.
   OP_TAKE_IN_VMX = 38,
   OP_CONSOLIDATE_IN_VMX = 39,
};

/* Where the operations keep their arguments. */
enum { WORD_OPTIONS = 0, WORD_REVERTED = 1, WORD_PATH_WORD = 2, WORD_WAITS = 3 };
// This enum and the next index the same op->strings slots: operation 14 keeps a name and a
// description there, operation 17 a configuration path and the requested path. The opcode decides
// which reading holds.
enum { STRING_NAME = 0, STRING_DESCRIPTION = 1 };
enum { STRING_CONFIG = 0, STRING_PATH = 1 };

// The fixed part ends at byte 49, where the texts begin, and two more bytes hold their
// terminators. The text lengths, counted without terminators, are added to this.
const uint32 TAKE_MSG_BASE = 51;
const uint32 CONSOLIDATE_MSG_LEN = 43;
const int32 PROP_VM_HANDLE = 63009;
/* How long a revert waits for the old VM process to go: 600 x 50 ms. */
const uintptr_t MAX_WAITS = 600;
// 600 rounds of 50,000 microseconds come to about 30 seconds. When they are used up,
// ContinueRevert goes on to the power-on even if the old process still answers.
const int32 WAIT_US = 50000;

/* The object of a snapshot handle. */
struct SnapshotRec {
   // A bare handle value, resolved again through AnvaraVMLockHandle on each use, so that a VM that
   // has gone is noticed instead of reached through a stale pointer.
   AnvaraHandle vm;
   // The uid and not the position in the tree: the tree is loaded anew for each query, and
   // positions may differ once snapshots were added or removed.
   int32 uid;
};


char *
Dup(const char *s)
{
   return AnvaraVMStrdup(s);
}


AnvaraError
FromSnapshot(SnapshotError err)
{
   return SNAPSHOT_SUCCEEDED(err) ? (AnvaraError)ANVARA_OK
                                  : AnvaraErrorFromSnapshot((int)err.type);
}


/* The tree of a VM's configuration; freed with the object. */
struct Tree {
   SnapshotTreeInfo *info = nullptr;
   // Runs on each way out of the scope, early error returns included. A Tree must not be copied,
   // because both copies would free the same info.
   ~Tree() { Snapshot_FreeTree(info); }
   // Position of the uid in this load of the tree, or -1. The result must not be kept for use with
   // a later load.
   int32 Find(int32 uid) const {
      for (int32 i = 0; info != nullptr && i < info->numSnapshots; i++) {
         if (info->snapshots[i].uid == uid) {
            return i;
         }
      }
      return -1;
   }
};


// The caller holds the VM's lock, since configPath is read here. A VM without a path has no tree
// to load and gives an invalid argument; tree->info then stays null.
AnvaraError
LoadTree(AnvaraVMRecord *vm, Tree *tree)
{
   if (vm->configPath == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   return FromSnapshot(Snapshot_GetTree(vm->configPath, &tree->info));
}


/* The VM and uid a snapshot handle names; false for no snapshot handle. */
bool
NameOf(AnvaraHandle snapshot, SnapshotRec *out)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(snapshot, ANVARA_HANDLETYPE_SNAPSHOT, nullptr);
   // The reference keeps the record alive while its lock is held. A record that no longer grants
   // one counts as no snapshot.
   if (rec == nullptr || !AnvaraHandleTryAddRef(rec)) {
      return false;
   }
   AnvaraHandleLock(rec);
   SnapshotRec *s = static_cast<SnapshotRec *>(rec->object);
   // AnvaraSnapshot_CreateHandle makes the handle first and attaches the object afterwards, so a
   // lookup in between can meet a null object.
   bool found = s != nullptr;
   if (found) {
      *out = *s;
   }
   // Unlock before the release: giving back the last reference may destroy the record, and its
   // lock with it.
   AnvaraHandleUnlock(rec);
   AnvaraHandle_Release(snapshot);
   return found;
}


/*
 * WithSnapshot --
 *    Runs body(vm record, VM, uid) under the VM's lock: 3 when the handle
 *    names no snapshot or its VM is gone (missing instead, when given).
 */
template <typename Body>
AnvaraError
WithSnapshot(AnvaraHandle snapshot, Body body, AnvaraError missing = ANVARA_INVALID_ARG)
{
   SnapshotRec s;
   AnvaraVMRecord *vm = nullptr;
   AnvaraHandleRecord *vmRec = nullptr;
   // The order of the two tests matters: s is filled only when NameOf succeeds, and the VM is
   // locked only then. NameOf has given back the lock it took by this time, which keeps the order
   // snapshot first, VM second.
   if (!NameOf(snapshot, &s) || (vmRec = AnvaraVMLockHandle(s.vm, &vm)) == nullptr) {
      return missing;
   }
   AnvaraError err = body(vmRec, vm, s.uid);
   AnvaraVMUnlockHandle(vmRec);
   return err;
}


/* The same with the VM's tree and the snapshot's entry (3 when it is
 * gone). */
template <typename Body>
AnvaraError
WithEntry(AnvaraHandle snapshot, Body body)
{
   return WithSnapshot(snapshot, [&](AnvaraHandleRecord *, AnvaraVMRecord *vm, int32 uid) {
      // The tree lives in this lambda and is freed when it returns. A body must copy the strings
      // it wants to hand out and must not keep pointers to entries.
      Tree tree;
      AnvaraError err = LoadTree(vm, &tree);
      if (err != ANVARA_OK) {
         return err;
      }
      int32 index = tree.Find(uid);
      // The handle can outlive its snapshot, for example after AnvaraSnapshot_Delete, so a uid
      // that is missing from a fresh tree is an ordinary case.
      if (index < 0) {
         return (AnvaraError)ANVARA_INVALID_ARG;
      }
      return body(tree.info, index, vm);
   });
}


/*
 * Type operations: every read loads the tree afresh.
 */

AnvaraError
ReadString(AnvaraHandleRecord *rec, int32 id, char **out)
{
   // Unknown properties are refused before the tree is read, which spares the load and leaves *out
   // untouched.
   if (id != ANVARA_PROP_SNAPSHOT_NAME && id != ANVARA_PROP_SNAPSHOT_DESCRIPTION) {
      return ANVARA_INVALID_ARG;
   }
   return WithEntry(rec->handle, [&](const SnapshotTreeInfo *t, int32 i, AnvaraVMRecord *) {
      const SnapshotTreeEntry &e = t->snapshots[i];
      *out = Dup(id == ANVARA_PROP_SNAPSHOT_NAME ? e.displayName : e.description);
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
ReadInt(AnvaraHandleRecord *rec, int32 id, int32 *out)
{
   if (id != ANVARA_PROP_SNAPSHOT_UID && id != ANVARA_PROP_SNAPSHOT_PARENT &&
       id != ANVARA_PROP_SNAPSHOT_POWER_STATE) {
      return ANVARA_INVALID_ARG;
   }
   return WithEntry(rec->handle, [&](const SnapshotTreeInfo *t, int32 i, AnvaraVMRecord *) {
      // The parent is an index into the tree of this very read, not a uid, and is negative for a
      // root. To name the parent lastingly, its uid has to be taken from the same tree.
      const SnapshotTreeEntry &e = t->snapshots[i];
      *out = id == ANVARA_PROP_SNAPSHOT_UID      ? e.uid
             : id == ANVARA_PROP_SNAPSHOT_PARENT ? e.parent
                                                 : AnvaraSnapshotStateBits(e.type);
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
ReadInt64(AnvaraHandleRecord *rec, int32 id, int64 *out)
{
   if (id != ANVARA_PROP_SNAPSHOT_CREATE_TIME) {
      return ANVARA_INVALID_ARG;
   }
   return WithEntry(rec->handle, [&](const SnapshotTreeInfo *t, int32 i, AnvaraVMRecord *) {
      // The high half is widened to 64 bits before the shift, because shifting a 32-bit value by
      // 32 is undefined. A high half of 1 and a low half of 5 give 4294967301.
      const SnapshotTreeEntry &e = t->snapshots[i];
      *out = (int64)((uint64)e.createTimeHigh << 32 | e.createTimeLow);
      return (AnvaraError)ANVARA_OK;
   });
}


/* Whether this is the current snapshot: the tree's current entry is
 * compared, so a snapshot that is gone reads false. */
AnvaraError
ReadBool(AnvaraHandleRecord *rec, int32 id, Bool *out)
{
   if (id != ANVARA_PROP_SNAPSHOT_IS_CURRENT) {
      return ANVARA_INVALID_ARG;
   }
   // WithSnapshot and not WithEntry, which would turn a snapshot missing from the tree into an
   // error. A failed load still returns its error, with *out unchanged.
   return WithSnapshot(rec->handle, [&](AnvaraHandleRecord *, AnvaraVMRecord *vm, int32 uid) {
      Tree tree;
      AnvaraError err = LoadTree(vm, &tree);
      if (err == ANVARA_OK) {
         // An index outside the array means that the tree has no current snapshot; the range test
         // comes first so that no entry beyond the array is read.
         int32 cur = tree.info->currentIndex;
         *out = cur >= 0 && cur < tree.info->numSnapshots &&
                tree.info->snapshots[cur].uid == uid;
      }
      return err;
   });
}


void
DestroySnapshot(void *object)
{
   // The object holds plain values and no references, so freeing its memory is enough. It pairs
   // with the malloc in AnvaraSnapshot_CreateHandle.
   free(object);
}

} // namespace


// The entries are matched to AnvaraTypeOps by position, so a change to that struct's order must be
// repeated here. A const at namespace scope is private to its file in C++ unless declared extern,
// hence the keyword on a definition.
extern const AnvaraTypeOps anvaraSnapshotOps = {
   ReadString, nullptr, ReadInt, nullptr, ReadBool, nullptr, nullptr, nullptr,
   ReadInt64, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
   DestroySnapshot, nullptr, nullptr, nullptr,
};


int32
AnvaraSnapshotStateBits(uint32 powerState)
{
   // Turns the type of a tree entry into the state bits used for VMs: 1 becomes ANVARA_VMSTATE_ON,
   // which WantsPowerOn compares for equality. An unlisted value gives 0, so it matches none of
   // the states.
   switch (powerState) {
   case 0: return ANVARA_VMSTATE_OFF;
   case 1: return ANVARA_VMSTATE_ON;
   case 2: return ANVARA_VMSTATE_SUSPENDED;
   default: return 0;
   }
}


/*
 * AnvaraSnapshot_CreateHandle --
 *    The handle keeps a lock of its own and no reference on the VM: a
 *    VM released before its snapshot handles leaves them reading 3, not
 *    a lock that went with the VM.
 */
AnvaraError
AnvaraSnapshot_CreateHandle(AnvaraHandleRecord *vmRec, int32 uid, AnvaraHandle *handle)
{
   AnvaraHandle h = 0;
   AnvaraHandleRecord *rec = AnvaraHandle_Create(ANVARA_HANDLETYPE_SNAPSHOT, nullptr,
                                                 nullptr, &h);
   if (rec == nullptr) {
      *handle = 0;
      return ANVARA_TOO_MANY_HANDLES;
   }
   SnapshotRec *s = static_cast<SnapshotRec *>(malloc(sizeof *s));
   if (s == nullptr) {
      PANIC_MEM_FAILURE();
   }
   s->vm = vmRec->handle;
   s->uid = uid;
   // Both fields are set before the object is attached, and the caller learns the handle only
   // afterwards, so a reader never finds a half-filled object.
   rec->object = s;
   *handle = h;
   return ANVARA_OK;
}


namespace {

/* The components of a path: runs of "/" and "\" separate, leading ones
 * are skipped, and the walk stops at the first empty component. */
std::vector<std::pair<const char *, size_t>>
Components(const char *text)
{
   // The parts point into text and are not terminated, so text must outlive the result and the
   // length must go along with each pointer. "/web//db/" gives "web" and "db"; "" and "/" give an
   // empty vector.
   std::vector<std::pair<const char *, size_t>> parts;
   const char *p = text;
   while (*p == '/' || *p == '\\') {
      p++;
   }
   while (*p != '\0') {
      // Separators have been skipped at this point, so n is at least 1 and each round moves p
      // forward.
      size_t n = strcspn(p, "/\\");
      parts.emplace_back(p, n);
      p += n;
      while (*p == '/' || *p == '\\') {
         p++;
      }
   }
   return parts;
}


bool
NameIs(const char *name, const char *text, size_t len)
{
   // The length is compared first because text runs on past len. Without that test the component
   // "web" would also match a snapshot called "webserver". A snapshot without a name matches
   // nothing.
   return name != nullptr && strlen(name) == len && strncasecmp(name, text, len) == 0;
}

} // namespace


// Two attempts: the whole text as one display name anywhere in the tree, then as a path from the
// roots. The first lets a name that itself contains a separator be found. *index is written only
// on success, and name must not be null.
AnvaraError
AnvaraSnapshotFindNamed(const SnapshotTreeInfo *tree, const char *name, int32 *index)
{
   int32 n = tree != nullptr ? tree->numSnapshots : 0;
   if (n == 0) {
      return ANVARA_SNAPSHOT_NOTFOUND;
   }
   int32 whole = -1, wholeCount = 0;
   for (int32 i = 0; i < n; i++) {
      const char *dn = tree->snapshots[i].displayName;
      if (dn != nullptr && strcasecmp(dn, name) == 0) {
         whole = i;
         wholeCount++;
      }
   }
   // Several matches are not an error yet. With a root "base" that has a child "base", the whole
   // name counts 2, and the path walk then settles on the root; "base/base" reaches the child.
   if (wholeCount == 1) {
      *index = whole;
      return ANVARA_OK;
   }
   auto parts = Components(name);
   if (parts.empty()) {
      return ANVARA_SNAPSHOT_NOTFOUND;
   }
   // -1 is the parent value of a root, so the first component is looked up among the roots. With
   // entry 0 "base" (parent -1) and entry 1 "web" (parent 0), the path "base/web" takes match from
   // -1 to 0 and then to 1.
   int32 match = -1;
   for (const auto &part : parts) {
      int32 next = -1, count = 0;
      for (int32 i = 0; i < n; i++) {
         if (tree->snapshots[i].parent == match &&
             NameIs(tree->snapshots[i].displayName, part.first, part.second)) {
            next = i;
            count++;
         }
      }
      if (count == 0) {
         return ANVARA_SNAPSHOT_NOTFOUND;
      }
      // Two siblings of the same name end the walk at once, even if just one of them has the rest
      // of the path below it. Case is ignored, so "Web" and "web" count as the same name.
      if (count > 1) {
         return ANVARA_SNAPSHOT_NONUNIQUE_NAME;
      }
      match = next;
   }
   *index = match;
   return ANVARA_OK;
}


/*
 * Queries of a VM's tree.
 */

namespace {

// The counterpart of WithEntry for callers that start from the VM handle. The body runs under the
// VM's lock and gets the locked record, which AnvaraSnapshot_CreateHandle needs; the tree is freed
// on return.
template <typename Body>
AnvaraError
WithTree(AnvaraHandle handle, Body body)
{
   AnvaraVMRecord *vm = nullptr;
   AnvaraHandleRecord *rec = AnvaraVMLockHandle(handle, &vm);
   if (rec == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   Tree tree;
   AnvaraError err = LoadTree(vm, &tree);
   if (err == ANVARA_OK) {
      err = body(rec, tree.info);
   }
   AnvaraVMUnlockHandle(rec);
   return err;
}

} // namespace


AnvaraError
AnvaraVM_GetNumRootSnapshots(AnvaraHandle handle, int32 *count)
{
   if (count == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   return WithTree(handle, [&](AnvaraHandleRecord *, const SnapshotTreeInfo *t) {
      int32 roots = 0;
      for (int32 i = 0; i < t->numSnapshots; i++) {
         roots += t->snapshots[i].parent < 0;
      }
      *count = roots;
      return (AnvaraError)ANVARA_OK;
   });
}


// The index counts roots only, in tree order. An index that no root has is not an error: the
// result is ANVARA_OK with *snapshot 0, so callers can step upwards until they get 0.
AnvaraError
AnvaraVM_GetRootSnapshot(AnvaraHandle handle, int32 index, AnvaraHandle *snapshot)
{
   if (snapshot == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *snapshot = 0;
   return WithTree(handle, [&](AnvaraHandleRecord *rec, const SnapshotTreeInfo *t) {
      int32 seen = 0;
      for (int32 i = 0; i < t->numSnapshots; i++) {
         // The && keeps seen from moving on at entries that are not roots. With parents -1, 0, -1,
         // index 1 passes over entry 1 and picks entry 2.
         if (t->snapshots[i].parent < 0 && seen++ == index) {
            return AnvaraSnapshot_CreateHandle(rec, t->snapshots[i].uid, snapshot);
         }
      }
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
AnvaraVM_GetNamedSnapshot(AnvaraHandle handle, const char *name, AnvaraHandle *snapshot)
{
   if (name == nullptr || snapshot == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *snapshot = 0;
   return WithTree(handle, [&](AnvaraHandleRecord *rec, const SnapshotTreeInfo *t) {
      int32 index = -1;
      AnvaraError err = AnvaraSnapshotFindNamed(t, name, &index);
      return err != ANVARA_OK ? err
                              : AnvaraSnapshot_CreateHandle(rec, t->snapshots[index].uid,
                                                            snapshot);
   });
}


AnvaraError
AnvaraVM_ListSnapshotNames(AnvaraHandle handle, AnvaraHandle callback)
{
   AnvaraCallback_ResetIfComplete(callback);
   // The names are copied while the tree exists, so the callback can be served after the lock and
   // the tree are gone.
   std::vector<std::string> names;
   AnvaraError err = WithTree(handle, [&](AnvaraHandleRecord *, const SnapshotTreeInfo *t) {
      for (int32 i = 0; i < t->numSnapshots; i++) {
         const char *dn = t->snapshots[i].displayName;
         names.push_back(dn != nullptr ? dn : "");
      }
      return (AnvaraError)ANVARA_OK;
   });
   // The error goes in first, then one string for each snapshot in tree order, and the signal
   // last, when the results are complete. After a failure names is empty and only the error is
   // delivered. All of this happens before the function returns.
   AnvaraCallback_AddResult(callback, handle, err);
   for (const std::string &n : names) {
      AnvaraCallback_AddResultString(callback, ANVARA_PROP_SNAPSHOT_NAMES, n.c_str());
   }
   AnvaraCallback_SignalOne(callback);
   return err;
}


/*
 * Snapshot handles.
 */

namespace {

/* Deletes snapshot uid of the VM; the caller holds the VM's lock. */
AnvaraError
DeleteUid(AnvaraVMRecord *vm, int32 uid, Bool removeChildren)
{
   if (vm->configPath == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   // The library takes an array of uids; the address of the parameter with a count of 1 serves as
   // one. The last argument is whether the VM is powered on, which is why the caller must hold the
   // lock.
   return FromSnapshot(Snapshot_Delete(vm->configPath, &uid, 1, removeChildren,
                                       (vm->state & ANVARA_VMSTATE_ON) != 0));
}

} // namespace


// Deletes at once in the calling thread and leaves the disks unconsolidated; operation 15 is the
// variant that goes on to consolidate them.
AnvaraError
AnvaraSnapshot_Delete(AnvaraHandle snapshot, Bool removeChildren)
{
   return WithSnapshot(snapshot, [&](AnvaraHandleRecord *, AnvaraVMRecord *vm, int32 uid) {
      return DeleteUid(vm, uid, removeChildren);
   });
}


AnvaraError
AnvaraSnapshot_Revert(AnvaraHandle snapshot)
{
   return WithSnapshot(snapshot, [&](AnvaraHandleRecord *, AnvaraVMRecord *vm, int32 uid) {
      // A running VM is refused here. Operation 16 therefore powers it off first and calls this
      // function once that is done.
      if ((vm->state & ANVARA_VMSTATE_ON) != 0) {
         return (AnvaraError)ANVARA_VM_IS_RUNNING;
      }
      if (vm->configPath == nullptr) {
         return (AnvaraError)ANVARA_INVALID_ARG;
      }
      // The call wants a place for the type, but it is not passed on: WantsPowerOn reads the
      // snapshot's power state from the tree.
      uint32 type = 0;
      return FromSnapshot(Snapshot_RevertToSnapshot(vm->configPath, uid, &type));
   });
}


AnvaraError
AnvaraSnapshot_GetNumChildren(AnvaraHandle snapshot, int32 *count)
{
   if (count == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   return WithEntry(snapshot, [&](const SnapshotTreeInfo *t, int32 self, AnvaraVMRecord *) {
      int32 n = 0;
      for (int32 i = 0; i < t->numSnapshots; i++) {
         int32 p = t->snapshots[i].parent;
         // Counts direct children, not deeper descendants: with parents -1, 0, 0, 1 the first
         // entry has 2. The parent index is checked against the array before it is used to fetch a
         // uid.
         n += p >= 0 && p < t->numSnapshots && t->snapshots[p].uid == t->snapshots[self].uid;
      }
      *count = n;
      return (AnvaraError)ANVARA_OK;
   });
}


namespace {

/* The snapshot's disks in disk order (the library lists them last
 * first): file names and node names. */
AnvaraError
Disks(AnvaraHandle snapshot, std::vector<std::string> *files, std::vector<std::string> *nodes)
{
   return WithEntry(snapshot, [&](const SnapshotTreeInfo *t, int32 self, AnvaraVMRecord *vm) {
      SnapshotConfigList *devices = nullptr, *paths = nullptr;
      // WithEntry has loaded the tree by now, so configPath is known not to be null.
      AnvaraError err = FromSnapshot(Snapshot_GetDisks(vm->configPath, t->snapshots[self].uid,
                                                       &devices, &paths));
      // Inserting at the front turns the order round: a list of c, b, a ends up as a, b, c. Both
      // lists are reversed alike, so equal positions keep belonging together.
      for (SnapshotConfigList *l = paths; l != nullptr; l = l->next) {
         files->insert(files->begin(), l->str != nullptr ? l->str : "");
      }
      for (SnapshotConfigList *l = devices; l != nullptr; l = l->next) {
         nodes->insert(nodes->begin(), l->str != nullptr ? l->str : "");
      }
      // Freed whatever the outcome. The vectors may have been filled even on an error, so callers
      // look at the result before they use them.
      SnapshotStringListFree(devices);
      SnapshotStringListFree(paths);
      return err;
   });
}

} // namespace


AnvaraError
AnvaraSnapshot_GetNumDevices(AnvaraHandle snapshot, int32 deviceType, int32 *count)
{
   if (count == nullptr || deviceType != ANVARA_HANDLETYPE_DISK) {
      return ANVARA_INVALID_ARG;
   }
   std::vector<std::string> files, nodes;
   AnvaraError err = Disks(snapshot, &files, &nodes);
   if (err == ANVARA_OK) {
      *count = (int32)files.size();
   }
   return err;
}


AnvaraError
AnvaraSnapshot_GetDevice(AnvaraHandle snapshot, int32 deviceType, int32 index,
                         char **fileName, char **nodeName)
{
   if (deviceType != ANVARA_HANDLETYPE_DISK || fileName == nullptr || nodeName == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *fileName = nullptr;
   *nodeName = nullptr;
   std::vector<std::string> files, nodes;
   AnvaraError err = Disks(snapshot, &files, &nodes);
   // An index out of range is no error: the names stay null and the result is ANVARA_OK. Each list
   // is checked against its own size, as nothing here ensures that they are equally long. The
   // caller gets copies.
   if (err == ANVARA_OK && index >= 0) {
      if ((size_t)index < files.size()) {
         *fileName = Dup(files[index].c_str());
      }
      if ((size_t)index < nodes.size()) {
         *nodeName = Dup(nodes[index].c_str());
      }
   }
   return err;
}


AnvaraError
AnvaraSnapshot_GetFiles(AnvaraHandle snapshot, char ***files, int32 *count)
{
   if (files == nullptr || count == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *files = nullptr;
   *count = 0;
   return WithSnapshot(
      snapshot,
      [&](AnvaraHandleRecord *, AnvaraVMRecord *vm, int32 uid) {
         if (vm->configPath == nullptr) {
            return (AnvaraError)ANVARA_INVALID_ARG;
         }
         SnapshotConfigList *list = nullptr;
         int32 n = 0;
         AnvaraError err = FromSnapshot(Snapshot_GetSnapshotFiles(vm->configPath, uid, &list, &n));
         if (err == ANVARA_OK) {
            int32 len = 0;
            for (SnapshotConfigList *l = list; l != nullptr; l = l->next) {
               len++;
            }
            // One slot more than there are files, zeroed by calloc, so the array ends in a null
            // pointer: two files take three slots. With no files the caller still gets an array,
            // holding just that null.
            char **out = static_cast<char **>(calloc((size_t)len + 1, sizeof *out));
            if (out == nullptr) {
               PANIC_MEM_FAILURE();
            }
            int32 i = 0;
            for (SnapshotConfigList *l = list; l != nullptr; l = l->next) {
               out[i++] = Dup(l->str != nullptr ? l->str : "");
            }
            *files = out;
            *count = len;
         }
         SnapshotStringListFree(list);
         return err;
      },
      ANVARA_INVALID_HANDLE);
}


/*
 * Operations.
 */

namespace {

// Comparing with op->vm catches a handle that by now names a different VM object. No lock or
// reference is taken, so callers lock the record before they read the VM. *vm can be set although
// the result is null; test the result.
AnvaraHandleRecord *
RecordOf(AnvaraAsyncOp *op, AnvaraVMRecord **vm)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(op->vmHandle, ANVARA_HANDLETYPE_VM, nullptr);
   *vm = rec != nullptr ? AnvaraVMOf(rec) : nullptr;
   return rec != nullptr && *vm != nullptr && *vm == op->vm ? rec : nullptr;
}


/* An error found before anything was queued. */
AnvaraError
SignalNow(AnvaraHandle callback, AnvaraHandle vm, AnvaraError error)
{
   // The error travels both ways, as the completion of the callback and as the return value, so
   // that a caller waiting on the callback is not left hanging.
   AnvaraCallback_Signal(callback, vm, error);
   return error;
}


/* Runs body(record, VM) under the VM's lock with the callback reset; an
 * invalid VM signals 3 at once. */
template <typename Body>
AnvaraError
WithVM(AnvaraHandle handle, AnvaraHandle callback, Body body)
{
   // Reset before anything can fail, so that a completion left from an earlier use is not taken
   // for this one's.
   AnvaraCallback_ResetIfComplete(callback);
   AnvaraVMRecord *vm = nullptr;
   AnvaraHandleRecord *rec = AnvaraVMLockHandle(handle, &vm);
   if (rec == nullptr) {
      return SignalNow(callback, handle, ANVARA_INVALID_ARG);
   }
   AnvaraError err = body(rec, vm);
   AnvaraVMUnlockHandle(rec);
   return err;
}


/* Queues a request message for the VM's channel. */
void
QueueMessage(AnvaraHandleRecord *rec, int32 opcode, uint8 *msg, AnvaraHandle callback)
{
   AnvaraAsyncOp *op = AnvaraAsyncOp_Alloc(opcode, AnvaraVMSendRequest,
                                           AnvaraAsyncOp_SignalCallback, rec, callback);
   AnvaraAsyncOp_WaitsOnVM(op);
   // The serial exists only once the operation has been allocated, so the message is built without
   // it and completed here, before it is queued.
   AnvaraMsg_Put32(msg, ANVARA_MSG_OFF_IDENTITY, op->serial);
   // From here on the message belongs to the operation; callers must not free it after
   // QueueMessage.
   op->pendingMessage = msg;
   AnvaraAsyncOp_Queue(op);
}


/* Message 39: consolidate in the VM process. */
uint8 *
ConsolidateMessage(uint32 options)
{
   // Null when the allocation fails, which both callers report as out of memory. Otherwise the
   // message is the caller's until QueueMessage takes it.
   uint8 *msg = AnvaraMsg_AllocRequest(CONSOLIDATE_MSG_LEN, OP_CONSOLIDATE_IN_VMX, 0, 0);
   if (msg != nullptr) {
      AnvaraMsg_Put32(msg, ANVARA_MSG_REQUEST_LEN, options);
   }
   return msg;
}


/* A copy of the configuration path of the operation's VM; null when
 * the VM is gone. */
char *
ConfigOf(AnvaraAsyncOp *op)
{
   AnvaraVMRecord *vm = nullptr;
   AnvaraHandleRecord *rec = RecordOf(op, &vm);
   if (rec == nullptr) {
      return nullptr;
   }
   AnvaraHandleLock(rec);
   // Copying the path lets the caller do its disk work without holding the VM's lock. The caller
   // frees the copy.
   char *cfg = Dup(vm->configPath);
   AnvaraHandleUnlock(rec);
   return cfg;
}


/* Ends the operation with work(configuration path); 3 when the VM is
 * gone. */
template <typename Work>
void
FinishWithConfig(AnvaraAsyncOp *op, Work work)
{
   char *cfg = ConfigOf(op);
   // The work runs before AnvaraAsyncOp_Finish because it may read the operation, as Take does
   // with its strings. The operation is not touched after that call.
   AnvaraError err = cfg == nullptr ? (AnvaraError)ANVARA_INVALID_ARG : work(cfg);
   free(cfg);
   AnvaraAsyncOp_Finish(err, op);
}


/* Start of operation 14. */
void
Take(AnvaraAsyncOp *op)
{
   FinishWithConfig(op, [op](const char *cfg) {
      return FromSnapshot(Snapshot_Create(cfg, op->strings[STRING_NAME],
                                          op->strings[STRING_DESCRIPTION], nullptr));
   });
}


/* Start of operation 24. */
void
Consolidate(AnvaraAsyncOp *op)
{
   FinishWithConfig(op, [](const char *cfg) {
      return FromSnapshot(Snapshot_Consolidate(cfg, nullptr, nullptr));
   });
}


/*
 * Remove --
 *    Start of operation 15: the snapshot goes, then the disks are
 *    consolidated. With a channel, operation 39 takes the callback over
 *    and this operation ends without one.
 */
void
Remove(AnvaraAsyncOp *op)
{
   AnvaraVMRecord *vm = nullptr;
   AnvaraHandleRecord *rec = RecordOf(op, &vm);
   if (rec == nullptr) {
      AnvaraAsyncOp_Finish(ANVARA_INVALID_ARG, op);
      return;
   }
   /* The snapshot is looked up before the VM's lock is taken: a
    * snapshot's own lock always comes first. */
   SnapshotRec s;
   uint32 options = (uint32)op->words[WORD_OPTIONS];
   Bool children = (options & ANVARA_SNAPSHOT_REMOVE_CHILDREN) != 0;
   // A snapshot of this operation's VM is deleted further down under the lock taken here. For any
   // other handle AnvaraSnapshot_Delete does the work now, since it locks the VM that the snapshot
   // names; doing so later would mean holding two VM locks. An invalid handle comes back from it
   // as 3.
   bool ours = NameOf(op->argHandle, &s) && s.vm == op->vmHandle;
   AnvaraError err = ours ? (AnvaraError)ANVARA_OK : AnvaraSnapshot_Delete(op->argHandle, children);
   AnvaraHandleLock(rec);
   if (ours) {
      err = DeleteUid(vm, s.uid, children);
   }
   if (err == ANVARA_OK && vm->channel != nullptr) {
      uint8 *msg = ConsolidateMessage(0);
      if (msg == nullptr) {
         // The snapshot is gone already at this point. The callback has not been handed over, so
         // the finish below reports the error through it.
         err = ANVARA_OUT_OF_MEMORY;
      } else {
         AnvaraHandle callback = op->callback;
         // Cleared so that the finish below signals nobody; the callback completes when operation
         // 39 does. The reference held here is given back only after QueueMessage has passed the
         // callback on.
         op->callback = 0;
         QueueMessage(rec, OP_CONSOLIDATE_IN_VMX, msg, callback);
         AnvaraHandle_Release(callback);
      }
   } else if (err == ANVARA_OK) {
      err = vm->configPath == nullptr
               ? (AnvaraError)ANVARA_INVALID_ARG
               : FromSnapshot(Snapshot_Consolidate(vm->configPath, nullptr, nullptr));
   }
   // Unlocked first, so that the finish function does not run under the lock taken above.
   AnvaraHandleUnlock(rec);
   AnvaraAsyncOp_Finish(err, op);
}


/*
 * Revert: a powered-on VM goes off first; the internal callback's
 * completions drive the rest (revert, then the power-on of a snapshot
 * taken powered on).
 */

/* Whether the snapshot reverted to was taken powered on and the VM goes
 * on again (0x4 clear). */
bool
WantsPowerOn(AnvaraAsyncOp *op)
{
   int32 state = 0;
   // The option is tested first, which saves loading the tree when the VM is to stay off. If the
   // state cannot be read the answer is false, and the operation ends with the revert's own
   // result.
   return (op->words[WORD_OPTIONS] & ANVARA_SNAPSHOT_REVERT_STAY_OFF) == 0 &&
          AnvaraHandle_GetProperties(op->argHandle, ANVARA_PROP_SNAPSHOT_POWER_STATE, &state,
                                     0) == ANVARA_OK &&
          state == ANVARA_VMSTATE_ON;
}


/* Whether the VM process that was powered off still answers. */
bool
StillRunning(AnvaraAsyncOp *op)
{
   char *cfg = ConfigOf(op);
   // A VM that has gone has no path and counts as not running, which ends the waiting.
   bool running = cfg != nullptr && AnvaraVMDiscovery_IsRunning(cfg);
   free(cfg);
   return running;
}


/* The power-on whose completion ends the operation. */
void
PowerOnAgain(AnvaraAsyncOp *op)
{
   AnvaraVMRecord *vm = nullptr;
   AnvaraHandleRecord *rec = RecordOf(op, &vm);
   uint32 powerOptions = 0;
   if (rec != nullptr) {
      AnvaraHandleLock(rec);
      powerOptions = vm->powerOptions;
      // The options are read under the lock, which is given back before the power-on is requested.
      // The request goes out even when the VM was not found, since from here only a completion of
      // extraHandle ends the operation.
      AnvaraHandleUnlock(rec);
   }
   AnvaraVM_PowerOn(op->vmHandle, powerOptions, 0, ANVARA_LAUNCH_VMDB, nullptr,
                    op->extraHandle);
}


/*
 * ContinueRevert --
 *    After the power-off, from the loop: once the reply that ended it has
 *    been handled (the channel is closed then), the revert; then, for a
 *    snapshot taken powered on, the power-on, as soon as the old VM
 *    process has gone (host services start no second one before).
 */
void
ContinueRevert(void *data)
{
   // The poll data is the serial and not a pointer, so an operation that ended in the meantime is
   // simply not found.
   AnvaraAsyncOp *op = AnvaraAsyncOps_FindSerial((uint32)(uintptr_t)data);
   if (op == nullptr) {
      return;
   }
   if (op->words[WORD_REVERTED] == 0) {
      // Set before the revert, and it does two jobs: later rounds of waiting do not revert again,
      // and OnRevertStep knows that the next completion belongs to the power-on.
      op->words[WORD_REVERTED] = 1;
      AnvaraError err = AnvaraSnapshot_Revert(op->argHandle);
      if (err != ANVARA_OK || !WantsPowerOn(op)) {
         AnvaraAsyncOp_Finish(err, op);
         return;
      }
   }
   if (op->words[WORD_WAITS] < MAX_WAITS && StillRunning(op)) {
      op->words[WORD_WAITS]++;
      // Each round registers the next one instead of sleeping, so the loop stays free for other
      // work meanwhile.
      Poll_AddCallback(POLL_CS_VMAPI, 0, ContinueRevert, data, POLL_REALTIME, WAIT_US);
      return;
   }
   PowerOnAgain(op);
}


/* The internal callback completed: the power-off (go on from the loop),
 * or the power-on (the end). */
void
OnRevertStep(AnvaraHandle callback, int32, AnvaraHandle, void *data)
{
   AnvaraAsyncOp *op = AnvaraAsyncOps_FindSerial((uint32)(uintptr_t)data);
   if (op == nullptr || op->extraHandle != callback) {
      return;
   }
   AnvaraError err = AnvaraCallback_GetError(callback);
   // Only a successful power-off goes on. A failed power-off ends the operation with nothing
   // reverted, and once the revert is done any completion, good or bad, comes from the power-on
   // and is the final result.
   if (err == ANVARA_OK && op->words[WORD_REVERTED] == 0) {
      Poll_AddCallback(POLL_CS_VMAPI, 0, ContinueRevert, data, POLL_MAIN_LOOP, 0);
      return;
   }
   AnvaraAsyncOp_Finish(err, op);
}


void
Revert(AnvaraAsyncOp *op)
{
   AnvaraVMRecord *vm = nullptr;
   AnvaraHandleRecord *rec = RecordOf(op, &vm);
   if (rec == nullptr) {
      AnvaraAsyncOp_Finish(ANVARA_INVALID_ARG, op);
      return;
   }
   AnvaraHandleLock(rec);
   bool on = (vm->state & ANVARA_VMSTATE_ON) != 0;
   // The lock covers just the reading of the state; AnvaraSnapshot_Revert takes the VM's lock
   // itself.
   AnvaraHandleUnlock(rec);
   if (!on) {
      // A VM that is off needs no internal callback. It also stays off, even when the snapshot was
      // taken powered on.
      AnvaraAsyncOp_Finish(AnvaraSnapshot_Revert(op->argHandle), op);
      return;
   }
   AnvaraHandle cb = 0;
   AnvaraError err = AnvaraCallback_Create(&cb);
   if (err == ANVARA_OK) {
      err = AnvaraHandle_AddEventHandler(cb, ANVARA_EVENT_CALLBACK_DONE, OnRevertStep,
                                         (void *)(uintptr_t)op->serial);
   }
   if (err != ANVARA_OK) {
      AnvaraHandle_Release(cb);
      AnvaraAsyncOp_Finish(err, op);
      return;
   }
   /* The operation keeps the callback until it is freed. */
   op->extraHandle = cb;
   // Comes last: the handler has to be registered and extraHandle set before the power-off can
   // complete, because OnRevertStep ignores a callback that the operation does not hold.
   AnvaraVM_PowerOff(op->vmHandle, 0, cb);
}


/* Finish of operation 17: no handle at all. */
void
PathRequestDone(AnvaraError error, AnvaraAsyncOp *, AnvaraHandle callback)
{
   AnvaraCallback_SignalHandle(callback, 0, error, PROP_VM_HANDLE, 0);
}


void
PathRequest(AnvaraAsyncOp *op)
{
   AnvaraAsyncOp_Finish(ANVARA_OK, op);
}

} // namespace


AnvaraError
AnvaraVM_CreateSnapshot(AnvaraHandle handle, const char *name, const char *description,
                        uint32 options, AnvaraHandle callback)
{
   return WithVM(handle, callback, [&](AnvaraHandleRecord *rec, AnvaraVMRecord *vm) {
      // Without a channel the snapshot is taken in this process by operation 14; with one, the
      // running VM process is asked through message 38.
      if (vm->channel == nullptr) {
         AnvaraAsyncOp *op = AnvaraAsyncOp_Alloc(OP_TAKE, Take, AnvaraAsyncOp_SignalCallback,
                                                 rec, callback);
         op->strings[STRING_NAME] = Dup(name);
         op->strings[STRING_DESCRIPTION] = Dup(description);
         op->words[WORD_OPTIONS] = options;
         AnvaraAsyncOp_Queue(op);
         return (AnvaraError)ANVARA_OK;
      }
      uint32 nameLen = name != nullptr ? (uint32)strlen(name) : 0;
      uint32 descLen = description != nullptr ? (uint32)strlen(description) : 0;
      uint8 *msg = AnvaraMsg_AllocRequest(TAKE_MSG_BASE + nameLen + descLen, OP_TAKE_IN_VMX,
                                          0, 0);
      if (msg == nullptr) {
         return SignalNow(callback, handle, ANVARA_OUT_OF_MEMORY);
      }
      AnvaraMsg_Put32(msg, 35, options);
      msg[39] = 0;
      msg[40] = 1;
      AnvaraMsg_Put32(msg, 41, nameLen);
      AnvaraMsg_Put32(msg, 45, descLen);
      // Each text is followed by its terminator, which the lengths leave out. Name "ab" and
      // description "xyz" give 51 + 2 + 3 = 56 bytes: the name fills 49 to 51, the description 52
      // to 55. Without a name the description starts at 49.
      uint32 at = 49;
      if (name != nullptr) {
         memcpy(msg + at, name, nameLen + 1);
         at += nameLen + 1;
      }
      if (description != nullptr) {
         memcpy(msg + at, description, descLen + 1);
      }
      QueueMessage(rec, OP_TAKE_IN_VMX, msg, callback);
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
AnvaraVM_RemoveSnapshot(AnvaraHandle handle, AnvaraHandle snapshot, uint32 options,
                        AnvaraHandle callback)
{
   return WithVM(handle, callback, [&](AnvaraHandleRecord *rec, AnvaraVMRecord *) {
      AnvaraAsyncOp *op = AnvaraAsyncOp_Alloc(OP_REMOVE, Remove, AnvaraAsyncOp_SignalCallback,
                                              rec, callback);
      op->argHandle = snapshot;
      // The reference lets the caller release its own handle as soon as this call returns. The
      // handle is not checked here; a bad one shows up as the operation's error.
      AnvaraHandle_AddRef(snapshot);
      op->words[WORD_OPTIONS] = options;
      AnvaraAsyncOp_Queue(op);
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
AnvaraVM_RevertToSnapshot(AnvaraHandle handle, AnvaraHandle snapshot, uint32 options,
                          AnvaraHandle callback)
{
   return WithVM(handle, callback, [&](AnvaraHandleRecord *rec, AnvaraVMRecord *) {
      AnvaraAsyncOp *op = AnvaraAsyncOp_Alloc(OP_REVERT, Revert, AnvaraAsyncOp_SignalCallback,
                                              rec, callback);
      // Between its steps the VM is powered off and perhaps not yet reverted, a state that an
      // abort would leave behind. The flag is set before the operation is queued.
      op->flags |= ANVARA_OPFLAG_NOT_ABORTABLE;
      op->argHandle = snapshot;
      AnvaraHandle_AddRef(snapshot);
      op->words[WORD_OPTIONS] = options;
      AnvaraAsyncOp_Queue(op);
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
AnvaraVM_ConsolidateSnapshots(AnvaraHandle handle, uint32 options, AnvaraHandle callback)
{
   return WithVM(handle, callback, [&](AnvaraHandleRecord *rec, AnvaraVMRecord *vm) {
      // The same choice as for taking a snapshot: in this process without a channel, otherwise by
      // message 39, which carries the options.
      if (vm->channel == nullptr) {
         AnvaraAsyncOp *op = AnvaraAsyncOp_Alloc(OP_CONSOLIDATE, Consolidate,
                                                 AnvaraAsyncOp_SignalCallback, rec, callback);
         op->words[WORD_OPTIONS] = options;
         AnvaraAsyncOp_Queue(op);
         return (AnvaraError)ANVARA_OK;
      }
      uint8 *msg = ConsolidateMessage(options);
      if (msg == nullptr) {
         return SignalNow(callback, handle, ANVARA_OUT_OF_MEMORY);
      }
      QueueMessage(rec, OP_CONSOLIDATE_IN_VMX, msg, callback);
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
AnvaraVM_SnapshotPathRequest(AnvaraHandle handle, int32 word, uint32 options,
                             const char *path, AnvaraHandle callback)
{
   if (path == nullptr || callback == 0) {
      // WithVM is not reached on this path, so the reset it would do is done here before
      // signalling.
      AnvaraCallback_ResetIfComplete(callback);
      return SignalNow(callback, handle, ANVARA_INVALID_ARG);
   }
   return WithVM(handle, callback, [&](AnvaraHandleRecord *rec, AnvaraVMRecord *vm) {
      AnvaraAsyncOp *op = AnvaraAsyncOp_Alloc(OP_PATH_REQUEST, PathRequest, PathRequestDone,
                                              rec, callback);
      op->strings[STRING_CONFIG] = Dup(vm->configPath);
      op->strings[STRING_PATH] = Dup(path);
      op->words[WORD_OPTIONS] = options;
      // The cast by way of uint32 prevents sign extension where uintptr_t has 64 bits: -1 is
      // stored as 0xFFFFFFFF, with the upper half zero.
      op->words[WORD_PATH_WORD] = (uintptr_t)(uint32)word;
      AnvaraAsyncOp_Queue(op);
      return (AnvaraError)ANVARA_OK;
   });
}
