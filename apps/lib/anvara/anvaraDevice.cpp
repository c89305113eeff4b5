/* anvaraDevice.cpp --
 *    Device handles of a VM: configuration entries mapped to typed
 *    handles with unique ids, kept in line with the record, queried by
 *    adapter, controller and type; their connected state, connect
 *    requests, and network adapters on LAN segments.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "anvaraDeviceInt.h"
#include "vm_assert.h"
#include "vmdb.h"
#include "vmdbPath.h"

namespace {

// Turns the device entries of a VM's configuration in the database into typed device handles and
// answers queries on them. Sync walks the entries, has MapEntry classify each one, updates or
// creates its handle, and drops the handles whose entry is no longer present. A handle keeps the
// path of its class node, from which its unique id is computed and by which a later pass knows it
// again. The database context has a single current path that the helpers move, so relative reads
// depend on the step before them. The walks over entries and the queries run under the VM's lock.
const char DEV_ARRAY[] = "vmx/cfgState/val/dev/#";
// Marks where the part of a path that names the device entry begins; EntryPart cuts there, so two
// paths can be compared whatever comes before it.
const char VAL_DEV[] = "/val/dev/#_";
const size_t TEXT_SIZE = 257;

struct ClassRow {
   const char *name;
   int type;   /* 0: no device of its own */
};

// Looked up by the name MapEntry settles on: the subclass for IDE and SCSI entries, "audio" joined
// with the emulation for sound, the class itself otherwise. A name with no row ends like a row of
// type 0, as ANVARA_FAIL.
const ClassRow classTable[] = {
   { "disk", ANVARA_HANDLETYPE_DISK },
   { "cdrom", ANVARA_HANDLETYPE_CDROM },
   { "passthru", ANVARA_HANDLETYPE_SCSI_GENERIC },
   { "floppy", ANVARA_HANDLETYPE_FLOPPY },
   { "nic", ANVARA_HANDLETYPE_NIC },
   { "serial", ANVARA_HANDLETYPE_SERIAL_PORT },
   { "parallel", ANVARA_HANDLETYPE_PARALLEL_PORT },
   { "usbCtlr", ANVARA_HANDLETYPE_USB_CONTROLLER },
   { "audiosb16", ANVARA_HANDLETYPE_SOUND_SB16 },
   { "audioes1371", ANVARA_HANDLETYPE_SOUND_ES1371 },
   { "scsiCtlr", ANVARA_HANDLETYPE_SCSI_CONTROLLER },
   { "memory", 0 }, { "vcpu", 0 }, { "RTC", 0 }, { "video", 0 }, { "mouse", 0 },
};

/* What an entry maps to. */
struct EntryMap {
   int type;
   int32 adapter;
   int32 controller;
   int32 unit;
   // The node MapEntry went down to, not the entry itself, such as "<entry>/class/nic" or
   // "<entry>/class/scsiDev/subclass/disk". Relative paths used later count their levels from
   // here.
   char path[VMDB_PATH_BUF_SIZE];
};


bool
Is(const char *a, const char *b)
{
   return strcasecmp(a, b) == 0;
}


/*
 * MapEntry --
 *    The device type, adapter type, database path and indexes of the
 *    entry at path (absolute). 1 for a class without device, 3 an
 *    unknown sound emulation, 4 a failed database step.
 */
AnvaraError
MapEntry(VmdbCtx *ctx, const char *path, EntryMap *map)
{
   char cls[TEXT_SIZE];
   char name[TEXT_SIZE];
   // The class name is read before moving, since the next node down is named after it. At the end
   // the current path is "<entry>/class/<cls>".
   if (Vmdb_SetCurrentPath(ctx, path) < 0 || Vmdb_Get(ctx, "class", cls, sizeof cls) < 0 ||
       Vmdb_SetCurrentPath(ctx, "class") < 0 || Vmdb_SetCurrentPath(ctx, cls) < 0) {
      return ANVARA_VMDB_ERROR;
   }
   bool bus = Is(cls, "ideDev") || Is(cls, "scsiDev");
   map->adapter = ANVARA_ADAPTER_NONE;
   map->controller = -1;
   map->unit = -1;
   // Both indexes are read before going down to the subclass, as they are relative to the class
   // node that is current now.
   if (bus) {
      /* The indexes sit in the class node. */
      if (Vmdb_GetInt(ctx, "ctlrIx", &map->controller) < 0 ||
          Vmdb_GetInt(ctx, "ix", &map->unit) < 0) {
         return ANVARA_VMDB_ERROR;
      }
      if (Vmdb_Get(ctx, "subclass", name, sizeof name) < 0 ||
          Vmdb_SetCurrentPath(ctx, "subclass") < 0 || Vmdb_SetCurrentPath(ctx, name) < 0) {
         return ANVARA_VMDB_ERROR;
      }
      map->adapter = Is(cls, "ideDev") ? ANVARA_ADAPTER_IDE : ANVARA_ADAPTER_SCSI;
   } else if (Is(cls, "audio")) {
      char emulation[TEXT_SIZE];
      if (Vmdb_Get(ctx, "emulation", emulation, sizeof emulation) < 0) {
         return ANVARA_VMDB_ERROR;
      }
      // The table has a row for each emulation, so the name is put together here; "es1371" becomes
      // "audioes1371".
      if (Is(emulation, "sb16")) {
         snprintf(name, sizeof name, "audiosb16");
      } else if (Is(emulation, "es1371")) {
         snprintf(name, sizeof name, "audioes1371");
      } else {
         return ANVARA_INVALID_ARG;
      }
   } else {
      snprintf(name, sizeof name, "%s", cls);
   }
   map->type = 0;
   for (const ClassRow &row : classTable) {
      if (Is(row.name, name)) {
         map->type = row.type;
         break;
      }
   }
   if (map->type == 0) {
      return ANVARA_FAIL;
   }
   // Taken once the path has settled: on the subclass node for IDE and SCSI entries, on the class
   // node for the others.
   if (Vmdb_GetCurrentPath(ctx, map->path) < 0) {
      return ANVARA_VMDB_ERROR;
   }
   if (!bus) {
      /* Entries that name no controller sit on controller 0. */
      map->controller = 0;
      bool indexed = Is(cls, "floppy") || Is(cls, "serial") || Is(cls, "parallel") ||
                     Is(cls, "nic") || Is(cls, "scsiCtlr");
      // "ix" lies in the class node. Sound and USB entries have their slotNum read instead, from
      // the entry itself: two levels up from "<entry>/class/usbCtlr".
      if (Vmdb_GetInt(ctx, indexed ? "ix" : "../../slotNum", &map->unit) < 0) {
         return ANVARA_VMDB_ERROR;
      }
   }
   return ANVARA_OK;
}


/* The part of a path from "/val/dev/#_" on, or null. */
const char *
EntryPart(const char *path)
{
   return path != nullptr ? strstr(path, VAL_DEV) : nullptr;
}


/*
 * CreateFromEntry --
 *    A new device handle for the entry, with its backing, appended to
 *    the VM's devices.
 */
AnvaraError
CreateFromEntry(AnvaraHandleRecord *vmRec, AnvaraVMRecord *vm, const char *entry)
{
   // A working copy gets no new devices from the database; its list is not the one to be kept in
   // line.
   if (vm == nullptr || vmRec->isWorkingCopy) {
      return ANVARA_INVALID_ARG;
   }
   EntryMap map;
   AnvaraError err = MapEntry(vmRec->ctx, entry, &map);
   if (err != ANVARA_OK) {
      return err;
   }
   AnvaraHandleRecord *rec = AnvaraHandle_Create(map.type, vmRec->file, vmRec, nullptr);
   if (rec == nullptr) {
      return ANVARA_TOO_MANY_HANDLES;
   }
   // AnvaraDeviceNew hangs the device on the record and panics when memory is short, so dev is
   // never null here.
   AnvaraDevice *dev = AnvaraDeviceNew(rec, map.adapter);
   // Context, path, controller and unit must be set before the unique id is computed, because it
   // reads the index through the first two and adds in the controller.
   rec->ctx = vmRec->ctx;
   rec->dbPath = AnvaraVMStrdup(map.path);
   dev->controller = map.controller;
   dev->unit = map.unit;
   err = AnvaraDeviceComputeUniqueId(rec, dev);
   if (err == ANVARA_OK && AnvaraDeviceHasBacking(map.type)) {
      err = AnvaraBacking_LoadFromVmdb(rec->handle);
   }
   // The device joins the VM's list only when it is complete, so a failure just releases the new
   // handle and leaves the list as it was.
   if (err != ANVARA_OK) {
      AnvaraHandle_Release(rec->handle);
      return err;
   }
   // The list takes over the reference from the creation; Sync gives it back when the device goes.
   AnvaraVMAppendDevice(vm, rec->handle);
   return ANVARA_OK;
}


/* A device found again: its indexes, unique id and backing kind. */
AnvaraError
Update(AnvaraHandleRecord *rec, AnvaraDevice *dev, const char *entry)
{
   EntryMap map;
   AnvaraError err = MapEntry(rec->ctx, entry, &map);
   if (err != ANVARA_OK) {
      return err;
   }
   // The indexes go first, as the unique id is made from them.
   dev->controller = map.controller;
   dev->unit = map.unit;
   err = AnvaraDeviceComputeUniqueId(rec, dev);
   if (err != ANVARA_OK || !AnvaraDeviceHasBacking((int)rec->type)) {
      return err;
   }
   int32 kind = ANVARA_BACKING_NONE;
   err = AnvaraDeviceReadBackingKind(rec, &kind);
   if (err != ANVARA_OK) {
      return err;
   }
   /* A device without backing is built again once its entry names one. */
   int have = dev->backing != 0 ? AnvaraHandle_GetType(dev->backing) : ANVARA_BACKING_NONE;
   // The backing is loaded again only when its kind has changed, so a backing handle that still
   // fits its entry stays valid for those who hold it.
   if (kind != have) {
      err = AnvaraBacking_LoadFromVmdb(rec->handle);
   }
   return err;
}


/* Steps 3 and 4 of the synchronisation, under the VM's lock. */
AnvaraError
Sync(AnvaraHandleRecord *vmRec, AnvaraVMRecord *vm)
{
   // A VM with no place in the database has nothing to compare with and keeps its devices.
   if (vmRec->ctx == nullptr || vmRec->dbPath == nullptr) {
      return ANVARA_OK;
   }
   VmdbCtx *ctx = vmRec->ctx;
   // Each handle starts out marked and loses the mark when its entry is seen present. What is
   // still marked after the walk is dropped. An error during the walk returns before that, so a
   // list read in part drops no device.
   for (int32 i = 0; i < vm->deviceCount; i++) {
      AnvaraHandle_SetMark(vm->devices[i], TRUE);
   }
   char cur[VMDB_PATH_BUF_SIZE];
   char next[VMDB_PATH_BUF_SIZE];
   if (VmdbPath_Join(vmRec->dbPath, DEV_ARRAY, cur) < 0) {
      return ANVARA_VMDB_ERROR;
   }
   for (;;) {
      // Starts from the "#" of the array and returns 1 after the last entry. Each round puts the
      // entry just found into cur, which is where the next round goes on.
      int ret = Vmdb_GetNextSibling(ctx, cur, next);
      if (ret < 0) {
         return ANVARA_VMDB_ERROR;
      }
      if (ret == 1) {
         break;
      }
      /* next is relative to the path current then. */
      char base[VMDB_PATH_BUF_SIZE];
      Vmdb_GetCurrentPath(ctx, base);
      if (VmdbPath_Join(base, next, cur) < 0) {
         return ANVARA_VMDB_ERROR;
      }
      // These entries have no device. They are skipped by name because MapEntry would answer
      // ANVARA_FAIL for them and end the whole pass.
      if (strstr(cur, "vcpu") != nullptr || strstr(cur, "memory") != nullptr ||
          strstr(cur, "RTC") != nullptr || strstr(cur, "video") != nullptr ||
          strstr(cur, "mouse") != nullptr) {
         continue;
      }
      Bool present = FALSE;
      char entry[VMDB_PATH_BUF_SIZE];
      if (Vmdb_SetCurrentPath(ctx, cur) < 0 || Vmdb_GetBool(ctx, "present", &present) < 0 ||
          Vmdb_GetCurrentPath(ctx, entry) < 0) {
         return ANVARA_VMDB_ERROR;
      }
      const char *part = EntryPart(entry);
      if (part == nullptr) {
         return ANVARA_VMDB_ERROR;
      }
      size_t length = strlen(part);
      AnvaraHandleRecord *found = nullptr;
      AnvaraDevice *dev = nullptr;
      for (int32 i = 0; i < vm->deviceCount && found == nullptr; i++) {
         void *object = nullptr;
         AnvaraHandleRecord *rec =
            AnvaraHandleLookup(vm->devices[i], ANVARA_HANDLETYPE_DEVICE, &object);
         const char *own = rec != nullptr ? EntryPart(rec->dbPath) : nullptr;
         // A listed handle without a usable path cannot be told apart from the others, so the pass
         // stops rather than create a second handle for the same entry.
         if (own == nullptr) {
            return ANVARA_FAIL;
         }
         // Only the length of the entry's part is compared, because the handle's own path goes on
         // below the entry into its class node.
         if (strncasecmp(own, part, length) == 0) {
            found = rec;
            dev = static_cast<AnvaraDevice *>(object);
         }
      }
      AnvaraError err = ANVARA_OK;
      // An entry that is not present but has a handle matches neither branch: the handle keeps its
      // mark and is dropped below. A handle created here joins the list after the marking and is
      // not marked by it.
      if (present && found != nullptr) {
         err = Update(found, dev, entry);
         AnvaraHandle_SetMark(found->handle, FALSE);
      } else if (present) {
         err = CreateFromEntry(vmRec, vm, entry);
      }
      /* An entry that is not present and has no handle is one an earlier
       * pass dropped: nothing to do. */
      if (err != ANVARA_OK) {
         return err;
      }
   }
   // The index stays put after a drop, since the last device moves into the free slot. With
   // handles 10, 11 and 12 and the first one marked, the list becomes 12, 11 and slot 0 is looked
   // at again.
   for (int32 i = 0; i < vm->deviceCount;) {
      AnvaraHandle h = vm->devices[i];
      if (!AnvaraHandle_IsMarked(h)) {
         i++;
         continue;
      }
      // The backing goes while the device is still listed, so if this fails the VM keeps the
      // device. The handle was copied to h because the drop overwrites its slot.
      AnvaraError err = AnvaraDevice_ReleaseBacking(h);
      if (err != ANVARA_OK) {
         return err;
      }
      AnvaraVMDropDeviceAt(vm, i);
      AnvaraHandle_Delete(h);
      AnvaraHandle_Release(h);
   }
   return ANVARA_OK;
}


/* Whether a device matches a query (adapter 5 takes every one). */
bool
Matches(AnvaraHandleRecord *rec, AnvaraDevice *dev, int32 adapter, int32 controller,
        int32 type)
{
   // With this adapter neither controller nor type is looked at, which is why the public queries
   // ask for ANVARA_HANDLETYPE_ANY_DEVICE along with it.
   if (adapter == ANVARA_ADAPTER_ANY) {
      return true;
   }
   // AnvaraType_IsA lets a caller ask for a more general type than the device's own.
   return (type == ANVARA_HANDLETYPE_ANY_DEVICE || AnvaraType_IsA((int)rec->type, type)) &&
          dev->adapter == adapter && dev->controller == controller;
}


/*
 * Query --
 *    Counts the VM's devices that match; with out, stops at the index-th
 *    and hands it out with a new reference.
 */
AnvaraError
Query(AnvaraVMRecord *vm, int32 adapter, int32 controller, int32 type, int32 index,
      int32 *count, AnvaraHandle *out)
{
   int32 n = 0;
   for (int32 i = 0; i < vm->deviceCount; i++) {
      if (vm->devices[i] == 0) {
         continue;   /* left out of a working copy */
      }
      void *object = nullptr;
      AnvaraHandleRecord *rec =
         AnvaraHandleLookup(vm->devices[i], ANVARA_HANDLETYPE_DEVICE, &object);
      if (rec == nullptr) {
         return ANVARA_INVALID_ARG;
      }
      if (!Matches(rec, static_cast<AnvaraDevice *>(object), adapter, controller, type)) {
         continue;
      }
      // The index counts matching devices, not slots. With a NIC, a floppy and a NIC in the list,
      // index 1 of the NICs is the device in slot 2. The caller owns the added reference and has
      // to release it.
      if (out != nullptr && n == index) {
         AnvaraHandle_AddRef(rec->handle);
         *out = rec->handle;
         return ANVARA_OK;
      }
      n++;
   }
   if (count != nullptr) {
      *count = n;
   }
   return out != nullptr ? (AnvaraError)ANVARA_DEVICE_NOT_FOUND : (AnvaraError)ANVARA_OK;
}


bool
HasConnectionState(int type)
{
   // Relies on the numeric order of the handle types from CD-ROM to parallel port; a type inserted
   // between them would count as having a connected state. Unlike AnvaraDeviceHasBacking, the
   // range does not start at the disk type.
   return (type >= ANVARA_HANDLETYPE_CDROM && type <= ANVARA_HANDLETYPE_PARALLEL_PORT) ||
          type == ANVARA_HANDLETYPE_SOUND_ES1371 || type == ANVARA_HANDLETYPE_SOUND_SB16;
}


/* Property 552: the first "vmx/remDev/#" entry with the device's key
 * decides. */
AnvaraError
ReadConnected(AnvaraHandleRecord *rec, Bool *out)
{
   *out = FALSE;
   if (rec->ctx == nullptr) {
      return ANVARA_FAIL;
   }
   char *key = nullptr;
   AnvaraError err = AnvaraHandleGetString(rec, ANVARA_PROP_DEVICE_KEY, &key);
   if (err != ANVARA_OK) {
      return err;
   }
   VmdbCtx *ctx = rec->ctx;
   // The entries lie below the VM, so the path comes from the device's owner; a device without one
   // ends in ANVARA_VMDB_ERROR.
   const char *vmPath = rec->owner != nullptr ? rec->owner->dbPath : nullptr;
   char cur[VMDB_PATH_BUF_SIZE];
   char next[VMDB_PATH_BUF_SIZE];
   // Set to failure ahead of the walk, so each early break reports it. Only two places change it:
   // the end of the list and a matching key. A device with no entry is therefore not connected,
   // without an error.
   err = ANVARA_VMDB_ERROR;
   if (vmPath != nullptr && VmdbPath_Join(vmPath, "vmx/remDev/#", cur) >= 0) {
      for (;;) {
         int ret = Vmdb_GetNextSibling(ctx, cur, next);
         char base[VMDB_PATH_BUF_SIZE];
         char other[TEXT_SIZE];
         if (ret == 1) {
            err = ANVARA_OK;
            break;
         }
         if (ret < 0 || Vmdb_GetCurrentPath(ctx, base) < 0 ||
             VmdbPath_Join(base, next, cur) < 0 || Vmdb_SetCurrentPath(ctx, cur) < 0 ||
             Vmdb_Get(ctx, "key", other, sizeof other) < 0) {
            break;
         }
         if (Is(other, key)) {
            // A state that cannot be read counts as not connected. The key is compared without
            // regard to case, the state exactly.
            char state[TEXT_SIZE];
            *out = Vmdb_Get(ctx, "connectState/val", state, sizeof state) >= 0 &&
                   strcmp(state, "connected") == 0;
            err = ANVARA_OK;
            break;
         }
      }
   }
   free(key);
   return err;
}


AnvaraError
DeviceReadInt(AnvaraHandleRecord *rec, int32 id, int32 *out)
{
   AnvaraDevice *dev = AnvaraDeviceOf(rec);
   if (dev == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   switch (id) {
   case ANVARA_PROP_DEVICE_ADAPTER: *out = dev->adapter; return ANVARA_OK;
   // The unique id can be read but not written: DeviceWriteInt takes the adapter alone.
   case ANVARA_PROP_DEVICE_UNIQUE_ID: *out = dev->uniqueId; return ANVARA_OK;
   default: return ANVARA_UNRECOGNIZED_PROPERTY;
   }
}


AnvaraError
DeviceWriteInt(AnvaraHandleRecord *rec, int32 id, int32 value)
{
   AnvaraDevice *dev = AnvaraDeviceOf(rec);
   if (dev == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   if (id != ANVARA_PROP_DEVICE_ADAPTER) {
      return ANVARA_UNRECOGNIZED_PROPERTY;
   }
   dev->adapter = value;
   return ANVARA_OK;
}


AnvaraError
DeviceReadBool(AnvaraHandleRecord *rec, int32 id, Bool *out)
{
   if (id != ANVARA_PROP_DEVICE_CONNECTED) {
      return ANVARA_UNRECOGNIZED_PROPERTY;
   }
   // A device type without a connected state is an error, not FALSE, so a caller can tell it from
   // a device that is disconnected.
   if (!HasConnectionState((int)rec->type)) {
      return ANVARA_INVALID_HANDLE;
   }
   return ReadConnected(rec, out);
}


AnvaraError
DeviceBeginEdit(AnvaraHandleRecord *source, AnvaraHandleRecord *copy)
{
   AnvaraDevice *src = AnvaraDeviceOf(source);
   AnvaraHandleRecord *owner = copy->owner;
   // A device is edited only as part of its VM: the copy must already belong to a working copy of
   // the VM, whose context and request path it takes over.
   if (src == nullptr || owner == nullptr || owner->type != ANVARA_HANDLETYPE_VM ||
       !owner->isWorkingCopy) {
      return ANVARA_INVALID_ARG;
   }
   // AnvaraDeviceNew sets the id and indexes to -1, so they are copied from the source here and
   // not computed again from the database.
   AnvaraDevice *dev = AnvaraDeviceNew(copy, src->adapter);
   dev->uniqueId = src->uniqueId;
   dev->controller = src->controller;
   dev->unit = src->unit;
   copy->ctx = owner->ctx;
   free(copy->requestPath);
   // A string of the copy's own; the record frees its previous one just before, so it must not
   // share the owner's.
   copy->requestPath = AnvaraVMStrdup(owner->requestPath);
   /* A device that shows no backing is edited without one. */
   if (AnvaraDeviceHasBacking((int)source->type) && src->backing != 0) {
      // The backing gets a working copy of its own. The device copy holds that handle until
      // DeviceEndEdit cancels and releases it.
      return AnvaraHandle_BeginEdit(src->backing, 0, &dev->backing);
   }
   return ANVARA_OK;
}


void
DeviceEndEdit(AnvaraHandleRecord *copy)
{
   AnvaraDevice *dev = AnvaraDeviceOf(copy);
   if (dev == nullptr || dev->backing == 0) {
      return;
   }
   AnvaraHandle backing = dev->backing;
   // Cleared before the handle is given up, so that DeviceDestroy, which tests this field, does
   // not release it a second time.
   dev->backing = 0;
   AnvaraHandle_CancelEdit(backing);
   AnvaraHandle_Release(backing);
}


void
DeviceDestroy(void *object)
{
   AnvaraDevice *dev = static_cast<AnvaraDevice *>(object);
   if (dev->backing != 0) {
      AnvaraHandle backing = dev->backing;
      dev->backing = 0;
      // A backing still held when the device goes is deleted and released with it. After
      // DeviceEndEdit the field is 0 and only the memory is left to free.
      AnvaraHandle_Delete(backing);
      AnvaraHandle_Release(backing);
   }
   free(dev);
}


/* Walks the present network adapters of the VM on a LAN segment; fn
 * gets the entry's absolute path and returns TRUE to stop. */
template <typename Fn>
AnvaraError
ForEachPvnNIC(VmdbCtx *ctx, const char *vmPath, Fn fn)
{
   // While fn runs the current path is the entry, which lets it use paths such as "class/nic/ix".
   // The walk ends when fn sets *stop or returns an error, and that value goes to the caller.
   char cur[VMDB_PATH_BUF_SIZE];
   char next[VMDB_PATH_BUF_SIZE];
   if (VmdbPath_Join(vmPath, DEV_ARRAY, cur) < 0) {
      return ANVARA_VMDB_ERROR;
   }
   for (;;) {
      int ret = Vmdb_GetNextSibling(ctx, cur, next);
      if (ret == 1) {
         return ANVARA_OK;
      }
      char base[VMDB_PATH_BUF_SIZE];
      Bool present = FALSE;
      char cls[TEXT_SIZE];
      // Turns the relative result into an absolute path and makes it current before reading, in
      // this order, because base has to be the path that next is relative to.
      if (ret < 0 || Vmdb_GetCurrentPath(ctx, base) < 0 ||
          VmdbPath_Join(base, next, cur) < 0 || Vmdb_SetCurrentPath(ctx, cur) < 0 ||
          Vmdb_GetBool(ctx, "present", &present) < 0 ||
          Vmdb_Get(ctx, "class", cls, sizeof cls) < 0) {
         return ANVARA_VMDB_ERROR;
      }
      if (!present || !Is(cls, "nic")) {
         continue;
      }
      char hostif[TEXT_SIZE];
      // The value of the hostif node names the kind of network, and the details of a kind lie in a
      // child node of that name; the segment's id, for one, is in "hostif/pvn/pvnID".
      if (Vmdb_Get(ctx, "class/nic/hostif", hostif, sizeof hostif) < 0) {
         return ANVARA_VMDB_ERROR;
      }
      if (!Is(hostif, "pvn")) {
         continue;
      }
      bool stop = false;
      AnvaraError err = fn(cur, &stop);
      if (err != ANVARA_OK || stop) {
         return err;
      }
   }
}

} // namespace


// Filled by position, so the entries must follow the order of the fields in AnvaraTypeOps. A field
// added or moved there needs the same change here.
const AnvaraTypeOps anvaraDeviceOps = {
   nullptr, nullptr, DeviceReadInt, DeviceWriteInt, DeviceReadBool, nullptr,
   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
   nullptr, DeviceBeginEdit, DeviceEndEdit, nullptr, DeviceDestroy,
   nullptr, nullptr, nullptr,
};


AnvaraDevice *
AnvaraDeviceNew(AnvaraHandleRecord *rec, int32 adapter)
{
   // Zeroed memory means backing 0, that is none. The device belongs to the record from here on
   // and is freed by DeviceDestroy.
   AnvaraDevice *dev = static_cast<AnvaraDevice *>(calloc(1, sizeof *dev));
   if (dev == nullptr) {
      PANIC_MEM_FAILURE();
   }
   dev->record = rec;
   // -1 says not yet known. The controller has to be set before the unique id is computed, or it
   // would pull the id below its range: 2000 - 16 for the first SCSI unit.
   dev->uniqueId = -1;
   dev->controller = -1;
   dev->unit = -1;
   dev->adapter = adapter;
   rec->object = dev;
   return dev;
}


Bool
AnvaraDeviceHasBacking(int type)
{
   // Depends on the numeric order of the handle types from disk to parallel port. Controllers and
   // network adapters have to stay outside this range unless they are to get a backing.
   return (type >= ANVARA_HANDLETYPE_DISK && type <= ANVARA_HANDLETYPE_PARALLEL_PORT) ||
          type == ANVARA_HANDLETYPE_SOUND_ES1371 || type == ANVARA_HANDLETYPE_SOUND_SB16;
}


AnvaraError
AnvaraDeviceComputeUniqueId(AnvaraHandleRecord *rec, AnvaraDevice *dev)
{
   int type = (int)rec->type;
   // Stays -1 for a pair of adapter and type not listed below, which then gives ANVARA_INVALID_ARG
   // and leaves the old unique id in place.
   int32 base = -1;
   int32 factor = 0;
   const char *ix = nullptr;
   switch (dev->adapter) {
   case ANVARA_ADAPTER_IDE:
      if (type == ANVARA_HANDLETYPE_DISK || type == ANVARA_HANDLETYPE_CDROM) {
         // The device's path ends in "class/ideDev/subclass/disk", so two levels up is the class
         // node that holds the index. Controller 1 with unit 0 gives 3000 + 2 * 1 + 0 = 3002.
         base = 3000, factor = 2, ix = "../../ix";
      }
      break;
   case ANVARA_ADAPTER_SCSI:
      if (type == ANVARA_HANDLETYPE_DISK || type == ANVARA_HANDLETYPE_CDROM ||
          type == ANVARA_HANDLETYPE_SCSI_GENERIC) {
         // Sixteen ids for each controller: unit 3 on controller 1 gets 2000 + 16 * 1 + 3 = 2019.
         base = 2000, factor = 16, ix = "../../ix";
      }
      break;
   case ANVARA_ADAPTER_NONE:
      // Here the path ends in the class node itself, so "ix" is read directly. MapEntry puts these
      // devices on controller 0, so the third network adapter, with index 2, gets 4000 + 0 + 2 =
      // 4002.
      factor = 50;
      ix = "ix";
      switch (type) {
      case ANVARA_HANDLETYPE_SCSI_CONTROLLER: base = 1000; break;
      case ANVARA_HANDLETYPE_FLOPPY: base = 8000; break;
      case ANVARA_HANDLETYPE_NIC: base = 4000; break;
      case ANVARA_HANDLETYPE_SERIAL_PORT: base = 9000; break;
      case ANVARA_HANDLETYPE_PARALLEL_PORT: base = 10000; break;
      // With no index to read, each USB controller on controller 0 gets 7000; both sound types
      // likewise share 5000.
      case ANVARA_HANDLETYPE_USB_CONTROLLER: base = 7000, ix = nullptr; break;
      case ANVARA_HANDLETYPE_SOUND_ES1371:
      case ANVARA_HANDLETYPE_SOUND_SB16: base = 5000, ix = nullptr; break;
      default: break;
      }
      break;
   default:
      break;
   }
   if (base < 0) {
      return ANVARA_INVALID_ARG;
   }
   int32 last = 0;
   // Context and path are needed only when there is an index to read. The path is made current
   // first because ix is relative to it.
   if (ix != nullptr && (rec->ctx == nullptr || rec->dbPath == nullptr ||
                         Vmdb_SetCurrentPath(rec->ctx, rec->dbPath) < 0 ||
                         Vmdb_GetInt(rec->ctx, ix, &last) < 0)) {
      return ANVARA_VMDB_ERROR;
   }
   dev->uniqueId = base + factor * dev->controller + last;
   return ANVARA_OK;
}


void
AnvaraVMAppendDevice(AnvaraVMRecord *vm, AnvaraHandle device)
{
   // Grows by one slot for each device. The reference held by the caller passes to the list; none
   // is added.
   AnvaraHandle *grown = static_cast<AnvaraHandle *>(
      realloc(vm->devices, ((size_t)vm->deviceCount + 1) * sizeof *grown));
   if (grown == nullptr) {
      PANIC_MEM_FAILURE();
   }
   grown[vm->deviceCount] = device;
   vm->devices = grown;
   vm->deviceCount++;
}


void
AnvaraVMDropDeviceAt(AnvaraVMRecord *vm, int32 i)
{
   // Fills the gap with the last device, so the order of the list changes and a loop that drops
   // has to look at slot i again. The caller still has the reference to release, and i must be a
   // valid slot.
   vm->devices[i] = vm->devices[vm->deviceCount - 1];
   vm->deviceCount--;
}


AnvaraError
AnvaraVM_SyncDevices(AnvaraHandle handle)
{
   void *object = nullptr;
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_VM, &object);
   if (rec == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   // Held for the whole pass, so no query sees the list between a drop and the entries that
   // follow.
   AnvaraHandleLock(rec);
   AnvaraError err = Sync(rec, static_cast<AnvaraVMRecord *>(object));
   AnvaraHandleUnlock(rec);
   return err;
}


AnvaraError
AnvaraVM_GetNumDevices(AnvaraHandle handle, int32 adapter, int32 controller, int32 type,
                       int32 *count)
{
   if (count == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *count = 0;
   void *object = nullptr;
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_VM, &object);
   if (rec == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   // For ANVARA_ADAPTER_ANY the type must be the general one and the controller is not looked at;
   // for a given adapter the controller must not be negative.
   if (adapter == ANVARA_ADAPTER_ANY ? type != ANVARA_HANDLETYPE_ANY_DEVICE
                                     : controller < 0) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraHandleLock(rec);
   int32 n = 0;
   AnvaraError err = Query(static_cast<AnvaraVMRecord *>(object), adapter, controller, type,
                           0, &n, nullptr);
   AnvaraHandleUnlock(rec);
   // On an error the caller keeps the 0 set at the start, not a count that was cut short.
   if (err == ANVARA_OK) {
      *count = n;
   }
   return err;
}


AnvaraError
AnvaraVM_GetDevice(AnvaraHandle handle, int32 adapter, int32 controller, int32 type,
                   int32 index, AnvaraHandle *device)
{
   if (device == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *device = 0;
   void *object = nullptr;
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_VM, &object);
   if (rec == nullptr ||
       (adapter == ANVARA_ADAPTER_ANY && type != ANVARA_HANDLETYPE_ANY_DEVICE)) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraVMRecord *vm = static_cast<AnvaraVMRecord *>(object);
   AnvaraHandleLock(rec);
   AnvaraError err = ANVARA_INVALID_ARG;
   // No index beyond the list can match, so it is an invalid argument. One inside the list but
   // past the matches is ANVARA_DEVICE_NOT_FOUND: with five devices of which two match, index 2
   // gives the latter and index 5 the former.
   if (index >= 0 && index < vm->deviceCount) {
      err = Query(vm, adapter, controller, type, index, nullptr, device);
   }
   AnvaraHandleUnlock(rec);
   return err;
}


AnvaraError
AnvaraVM_ConnectDevice(AnvaraHandle vmHandle, AnvaraHandle device, Bool connect)
{
   AnvaraHandleRecord *vm = AnvaraHandleLookup(vmHandle, ANVARA_HANDLETYPE_VM, nullptr);
   if (vm == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   // The call only adds a request to the working copy's request path. ReadConnected takes its
   // answer from another place, the VM's "vmx/remDev", so the two need not agree right after this.
   if (!vm->isWorkingCopy) {
      return ANVARA_HANDLE_NOT_WORKING_COPY;
   }
   AnvaraHandleLock(vm);
   AnvaraError err = ANVARA_OK;
   char *key = nullptr;
   AnvaraHandleRecord *rec = AnvaraHandleLookup(device, ANVARA_HANDLETYPE_DEVICE, nullptr);
   if (rec == nullptr) {
      err = ANVARA_INVALID_ARG;
   } else if (rec->ctx == nullptr) {
      err = ANVARA_FAIL;
   } else {
      err = AnvaraHandleGetString(rec, ANVARA_PROP_DEVICE_KEY, &key);
   }
   if (err == ANVARA_OK) {
      VmdbCtx *ctx = vm->ctx;
      char element[VMDB_PATH_BUF_SIZE];
      // The VM's own path is made current first, so that a relative request path resolves below
      // it. Each step works from the path the one before has set, and the first failure skips the
      // rest.
      if (ctx == nullptr || vm->requestPath == nullptr ||
          (vm->dbPath != nullptr && Vmdb_SetCurrentPath(ctx, vm->dbPath) < 0) ||
          Vmdb_SetCurrentPath(ctx, vm->requestPath) < 0 ||
          Vmdb_NewArrayIndex(ctx, "in/remDev/#", element) < 0 ||
          Vmdb_SetCurrentPath(ctx, element) < 0 || Vmdb_Set(ctx, "key", key) < 0 ||
          Vmdb_SetBool(ctx, "connected", connect) < 0) {
         err = ANVARA_VMDB_ERROR;
      }
   }
   // Still null when the device was turned down, which free accepts.
   free(key);
   AnvaraHandleUnlock(vm);
   return err;
}


AnvaraError
AnvaraVM_FindPvnNIC(AnvaraHandle vmHandle, const char *segment, Bool *found, int32 *index)
{
   // Cleared before the other arguments are checked, so a caller that looks only at found sees
   // FALSE after an error too.
   if (found != nullptr) {
      *found = FALSE;
   }
   AnvaraHandleRecord *vm = AnvaraHandleLookup(vmHandle, ANVARA_HANDLETYPE_VM, nullptr);
   if (vm == nullptr || found == nullptr || index == nullptr || segment == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraHandleLock(vm);
   AnvaraError err = ANVARA_OK;
   // A VM that is not in the database has no such adapter: the result is ANVARA_OK with found
   // FALSE.
   if (vm->ctx != nullptr && vm->dbPath != nullptr) {
      VmdbCtx *ctx = vm->ctx;
      err = ForEachPvnNIC(ctx, vm->dbPath, [&](const char *, bool *stop) {
         char id[TEXT_SIZE];
         if (Vmdb_Get(ctx, "class/nic/hostif/pvn/pvnID", id, sizeof id) < 0) {
            return (AnvaraError)ANVARA_VMDB_ERROR;
         }
         if (!Is(id, segment)) {
            return (AnvaraError)ANVARA_OK;
         }
         *stop = true;
         // index has a meaning only when found is TRUE, which is set last, once the read has
         // worked. With several adapters on the segment the first one in the walk is taken.
         if (Vmdb_GetInt(ctx, "class/nic/ix", index) < 0) {
            return (AnvaraError)ANVARA_VMDB_ERROR;
         }
         *found = TRUE;
         return (AnvaraError)ANVARA_OK;
      });
   }
   AnvaraHandleUnlock(vm);
   return err;
}


AnvaraError
AnvaraVM_BridgePvnNICs(AnvaraHandleRecord *vm)
{
   AnvaraHandleLock(vm);
   AnvaraError err = ANVARA_OK;
   if (vm->ctx != nullptr && vm->dbPath != nullptr) {
      VmdbCtx *ctx = vm->ctx;
      // Does not set stop, so the walk goes on to the last adapter. Those changed before an error
      // stay bridged; as their hostif is no longer "pvn", a second call passes over them and takes
      // up the rest.
      err = ForEachPvnNIC(ctx, vm->dbPath, [&](const char *, bool *) {
         return Vmdb_Set(ctx, "class/nic/hostif", "bridged") < 0
                   ? (AnvaraError)ANVARA_VMDB_ERROR
                   : (AnvaraError)ANVARA_OK;
      });
   }
   AnvaraHandleUnlock(vm);
   return err;
}
