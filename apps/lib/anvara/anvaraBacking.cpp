/* anvaraBacking.cpp --
 *    Backings of devices: the kind a device's entry shows, the table that
 *    gives each (device type, kind) its property rows, backings built
 *    from the database, and new backings of device working copies
 *    written into the configuration command's input.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>

#include "anvaraDeviceInt.h"
#include "vm_assert.h"
#include "vmdb.h"

namespace {

// Keeps the backing handle of a device (dev->backing) in step with the database, from two sides.
// For a device that is no working copy, the kind is derived from its database entry and a matching
// record is built; for a working copy, a property list is checked against the rows of its (device
// type, kind) pair, written as configuration input, and only then given a record. The functions
// that touch dev->backing do so under the device's handle lock, and a replacement is built before
// the old backing is dropped. Reader and writer share the same keys, so a new kind needs a row in
// the table, a case in WriteBacking and a case in AnvaraDeviceReadBackingKind.
const size_t HOSTIF_SIZE = 81;

// One permitted pairing. The table number is an index for AnvaraBackingTable, and 0 means that the
// pair is valid but has no properties.
struct BackingRow {
   int device;
   int kind;
   int table;   /* 0: none */
};

// A pair without a row is refused, both when a backing is loaded and when one is created: a
// parallel port with a pipe backing, for example, matches nothing here. Each pair occurs once, so
// the order of the rows has no effect.
const BackingRow backingTable[] = {
   { ANVARA_HANDLETYPE_SCSI_CONTROLLER, ANVARA_BACKING_NONE, 0 },
   { ANVARA_HANDLETYPE_USB_CONTROLLER, ANVARA_BACKING_NONE, 0 },
   { ANVARA_HANDLETYPE_DISK, ANVARA_HANDLETYPE_DEVICE_BACKING, 1 },
   { ANVARA_HANDLETYPE_DISK, ANVARA_HANDLETYPE_FILE_BACKING, 2 },
   { ANVARA_HANDLETYPE_CDROM, ANVARA_HANDLETYPE_DEVICE_BACKING, 3 },
   { ANVARA_HANDLETYPE_CDROM, ANVARA_HANDLETYPE_REMOTE_DEVICE_BACKING, 4 },
   { ANVARA_HANDLETYPE_CDROM, ANVARA_HANDLETYPE_FILE_BACKING, 5 },
   { ANVARA_HANDLETYPE_SCSI_GENERIC, ANVARA_HANDLETYPE_DEVICE_BACKING, 6 },
   { ANVARA_HANDLETYPE_FLOPPY, ANVARA_HANDLETYPE_DEVICE_BACKING, 7 },
   { ANVARA_HANDLETYPE_FLOPPY, ANVARA_HANDLETYPE_REMOTE_DEVICE_BACKING, 8 },
   { ANVARA_HANDLETYPE_FLOPPY, ANVARA_HANDLETYPE_FILE_BACKING, 9 },
   { ANVARA_HANDLETYPE_NIC, ANVARA_HANDLETYPE_SWITCH_BACKING, 10 },
   { ANVARA_HANDLETYPE_NIC, ANVARA_HANDLETYPE_LEGACY_SWITCH_BACKING, 11 },
   { ANVARA_HANDLETYPE_SERIAL_PORT, ANVARA_HANDLETYPE_FILE_BACKING, 13 },
   { ANVARA_HANDLETYPE_SERIAL_PORT, ANVARA_HANDLETYPE_DEVICE_BACKING, 12 },
   { ANVARA_HANDLETYPE_SERIAL_PORT, ANVARA_HANDLETYPE_PIPE_BACKING, 14 },
   { ANVARA_HANDLETYPE_PARALLEL_PORT, ANVARA_HANDLETYPE_FILE_BACKING, 16 },
   { ANVARA_HANDLETYPE_PARALLEL_PORT, ANVARA_HANDLETYPE_DEVICE_BACKING, 15 },
   { ANVARA_HANDLETYPE_SOUND_ES1371, ANVARA_HANDLETYPE_DEVICE_BACKING, 17 },
   { ANVARA_HANDLETYPE_SOUND_SB16, ANVARA_HANDLETYPE_DEVICE_BACKING, 18 },
};


/* The property rows of (device type, kind); 3 when no row names the
 * pair (*rows null for a row without table). */
AnvaraError
PickTable(int device, int kind, const AnvaraPropertyDesc **rows)
{
   for (const BackingRow &row : backingTable) {
      // Both fields must match. A SCSI controller with ANVARA_BACKING_NONE succeeds with null
      // rows, so callers have to go by the return code, not by the pointer, to tell a valid pair.
      if (row.device == device && row.kind == kind) {
         *rows = row.table != 0 ? AnvaraBackingTable(row.table) : nullptr;
         return ANVARA_OK;
      }
   }
   // *rows is not written on this path, which is why the callers start it at null.
   return ANVARA_INVALID_ARG;
}


/*
 * NewBacking --
 *    A backing record of kind owned by the device, with the device's
 *    context and paths.
 */
AnvaraError
NewBacking(int kind, AnvaraHandleRecord *device, AnvaraHandleRecord **out)
{
   const AnvaraTypeDesc *desc = AnvaraType_GetDesc(kind);
   // Kinds come from database text or from the caller, so a type that has no description or cannot
   // be instantiated is turned away before a handle is used up.
   if (desc == nullptr || (desc->flags & ANVARA_TYPEFLAG_INSTANTIABLE) == 0) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraHandleRecord *rec = AnvaraHandle_Create(kind, device->file, device, nullptr);
   if (rec == nullptr) {
      return ANVARA_TOO_MANY_HANDLES;
   }
   AnvaraBacking *backing = static_cast<AnvaraBacking *>(calloc(1, sizeof *backing));
   if (backing == nullptr) {
      PANIC_MEM_FAILURE();
   }
   // Record and object are linked in both directions before the table is picked, so the release on
   // the failure path acts on a record that already has its object.
   backing->record = rec;
   rec->object = backing;
   const AnvaraPropertyDesc *rows = nullptr;
   // The pair is checked here as well as in AnvaraBacking_Create, because the load path arrives
   // with a kind read from the database. A disk whose "hostif" says "pipe" gets as far as this and
   // ends with ANVARA_INVALID_ARG.
   if (PickTable((int)device->type, kind, &rows) != ANVARA_OK) {
      AnvaraHandle_Release(rec->handle);
      return ANVARA_INVALID_ARG;
   }
   rec->properties = rows;
   rec->ctx = device->ctx;
   // The strings are duplicated because each record has paths of its own: BackingBeginEdit frees
   // and replaces requestPath in a copy without touching the device's.
   rec->dbPath = AnvaraVMStrdup(device->dbPath);
   rec->requestPath = AnvaraVMStrdup(device->requestPath);
   *out = rec;
   // The new handle's reference passes to the caller, which stores it in dev->backing, hands it
   // out or releases it.
   return ANVARA_OK;
}


/* Deletes and releases the backing a device holds. */
void
DropBacking(AnvaraDevice *dev)
{
   AnvaraHandle old = dev->backing;
   // The field is cleared first, so nothing reached from the delete or the release can find the
   // old handle through the device. A device without a backing makes this a no-op.
   dev->backing = 0;
   if (old != 0) {
      AnvaraHandle_Delete(old);
      // The delete does not stand in for this: the release gives up the reference that
      // dev->backing held.
      AnvaraHandle_Release(old);
   }
}


/* Whether a list entry has a row of the table (an int64 size matches the
 * int row: property lists give 18007 as int64). */
bool
EntryFits(const AnvaraPropertyEntry *e, const AnvaraPropertyDesc *rows)
{
   // The row with id 0 ends the table. Null rows match nothing, so for a pair without a table only
   // an empty property list passes.
   for (const AnvaraPropertyDesc *row = rows; row != nullptr && row->id != 0; row++) {
      if (row->id != e->id) {
         continue;
      }
      // A row with the right id but another type does not end the search; a later row with the
      // same id may still accept the entry.
      if (row->valueType == e->value.type ||
          (e->id == ANVARA_PROP_BACKING_SIZE && row->valueType == ANVARA_PROPTYPE_INT &&
           e->value.type == ANVARA_PROPTYPE_INT64)) {
         return true;
      }
   }
   return false;
}


/* Writes list values at keys relative to the current path. */
class InputWriter {
public:
   InputWriter(VmdbCtx *ctx, AnvaraPropertyList *list) : ctx_(ctx), list_(list) {}

   // Gives a pointer into the list itself, not a copy, so it is good only while the list stays
   // locked and unchanged. AnvaraBacking_Create holds that lock for the writer's whole life.
   const AnvaraPropertyValue *Get(int32 id) const {
      AnvaraPropertyEntry *e = nullptr;
      if (list_ == nullptr || AnvaraPropertyListFind(list_, id, 0, 0, FALSE, &e) != ANVARA_OK) {
         return nullptr;
      }
      return &e->value;
   }
   bool Has(int32 id) const { return Get(id) != nullptr; }

   AnvaraError Text(const char *key, const char *value) {
      return Vmdb_Set(ctx_, key, value) < 0 ? (AnvaraError)ANVARA_VMDB_ERROR
                                            : (AnvaraError)ANVARA_OK;
   }
   AnvaraError Flag(const char *key, Bool value) {
      return Vmdb_SetBool(ctx_, key, value) < 0 ? (AnvaraError)ANVARA_VMDB_ERROR
                                                : (AnvaraError)ANVARA_OK;
   }
   AnvaraError Number(const char *key, int32 value) {
      return Vmdb_SetInt(ctx_, key, value) < 0 ? (AnvaraError)ANVARA_VMDB_ERROR
                                               : (AnvaraError)ANVARA_OK;
   }
   /* The value of id, when the list has it, as it is. */
   AnvaraError Value(const char *key, int32 id) {
      const AnvaraPropertyValue *v = Get(id);
      if (v == nullptr) {
         return ANVARA_OK;
      }
      switch (v->type) {
      case ANVARA_PROPTYPE_STRING: return Text(key, v->u.s);
      case ANVARA_PROPTYPE_BOOL: return Flag(key, v->u.b);
      case ANVARA_PROPTYPE_INT: return Number(key, v->u.i);
      // Vmdb_SetInt takes 32 bits, so only the low half is stored: 2048 goes in unchanged, while
      // 4294967298 (2^32 + 2) goes in as 2.
      case ANVARA_PROPTYPE_INT64: return Number(key, (int32)(uint32)(uint64)v->u.i64);
      default: return ANVARA_TYPE_MISMATCH;
      }
   }
   /* Each id of ids must be in the list. */
   AnvaraError Require(std::initializer_list<int32> ids) const {
      // Only presence is tested. Types were compared with the table's rows before the writer was
      // made.
      for (int32 id : ids) {
         if (!Has(id)) {
            return ANVARA_MISSING_REQUIRED_PROPERTY;
         }
      }
      return ANVARA_OK;
   }

private:
   VmdbCtx *ctx_;
   AnvaraPropertyList *list_;
};


// Returns from the enclosing function at the first error, so the order of the steps is also the
// order in which errors are reported. Keys set by earlier steps are not taken back.
#define STEP(call)                                                         \
   do {                                                                    \
      AnvaraError err_ = (call);                                           \
      if (err_ != ANVARA_OK) {                                             \
         return err_;                                                      \
      }                                                                    \
   } while (0)


/* A host device or a remote client's device of a CD-ROM or floppy. */
AnvaraError
WriteHostDevice(InputWriter &w, int type, int kind)
{
   // The check comes before the first write, so a list without the host device leaves the input
   // untouched.
   STEP(w.Require({ ANVARA_PROP_BACKING_HOST_DEVICE }));
   STEP(w.Text("hostif", "device"));
   STEP(w.Value("hostif/device/hostdev", ANVARA_PROP_BACKING_HOST_DEVICE));
   if (type == ANVARA_HANDLETYPE_CDROM) {
      // Both values are optional and apply to CD-ROMs only; a floppy skips them.
      STEP(w.Value("hostif/device/raw", ANVARA_PROP_BACKING_RAW));
      STEP(w.Value("hostif/device/exclusive", ANVARA_PROP_BACKING_EXCLUSIVE));
   }
   // Written for both kinds, FALSE as well as TRUE, because this flag is all that separates a host
   // device from a remote one when the kind is read back: both have "hostif" set to "device".
   return w.Flag("hostif/device/clientDevice",
                 kind == ANVARA_HANDLETYPE_REMOTE_DEVICE_BACKING);
}


/* "hostif" = how, then the list value id at path (required). */
AnvaraError
WriteHostif(InputWriter &w, const char *how, const char *path, int32 id)
{
   STEP(w.Require({ id }));
   // The branch name goes in before the value below it, the order that the "custom" case of
   // WriteLegacySwitch depends on.
   STEP(w.Text("hostif", how));
   return w.Value(path, id);
}


AnvaraError
WriteLegacySwitch(InputWriter &w)
{
   STEP(w.Require({ ANVARA_PROP_BACKING_CONNECTION }));
   const AnvaraPropertyValue *v = w.Get(ANVARA_PROP_BACKING_CONNECTION);
   // Require has shown that the entry exists, so v is not null, but the text comparisons below
   // need a string.
   if (v->type != ANVARA_PROPTYPE_STRING) {
      return ANVARA_INVALID_PROPERTY_VALUE;
   }
   const char *how = v->u.s;
   // Names are compared without regard to case but stored as the caller spelled them: "NAT" passes
   // the last test and is written as "NAT".
   if (strcasecmp(how, "monitor_dev") == 0) {
      STEP(w.Require({ ANVARA_PROP_BACKING_KETLAN }));
      // This value lies outside the "hostif" branches, so it can be written before "hostif"
      // itself, which the common return at the end sets.
      STEP(w.Value("devName", ANVARA_PROP_BACKING_KETLAN));
   } else if (strcasecmp(how, "custom") == 0) {
      /* The database takes a value below "hostif/custom" only once
       * "hostif" names that branch. */
      STEP(w.Require({ ANVARA_PROP_BACKING_KETLAN }));
      STEP(w.Text("hostif", how));
      return w.Value("hostif/custom/ketlan", ANVARA_PROP_BACKING_KETLAN);
   } else if (strcasecmp(how, "bridged") != 0 && strcasecmp(how, "hostonly") != 0 &&
              strcasecmp(how, "nat") != 0) {
      return ANVARA_INVALID_PROPERTY_VALUE;
   }
   return w.Text("hostif", how);
}


/*
 * WriteBacking --
 *    The backing's keys, relative to the device's input record.
 */
AnvaraError
WriteBacking(InputWriter &w, int type, int kind)
{
   // Through AnvaraBacking_Create only pairs found in backingTable arrive here, so the error
   // returns for a wrong kind repeat that check and guard against a table and a switch that have
   // drifted apart.
   const int DEVICE = ANVARA_HANDLETYPE_DEVICE_BACKING;
   const int REMOTE = ANVARA_HANDLETYPE_REMOTE_DEVICE_BACKING;
   const int FILE_ = ANVARA_HANDLETYPE_FILE_BACKING;
   switch (type) {
   case ANVARA_HANDLETYPE_SCSI_CONTROLLER:
   case ANVARA_HANDLETYPE_USB_CONTROLLER:
      return ANVARA_OK;
   case ANVARA_HANDLETYPE_DISK:
      /* The file comes before the kind is looked at. */
      STEP(w.Require({ ANVARA_PROP_BACKING_FILE }));
      STEP(w.Value("file", ANVARA_PROP_BACKING_FILE));
      if (kind == FILE_) {
         STEP(w.Text("hostif", "file"));
         STEP(w.Value("hostif/file/size", ANVARA_PROP_BACKING_SIZE));
         STEP(w.Value("hostif/file/mono", ANVARA_PROP_BACKING_MONO));
         STEP(w.Value("hostif/file/flat", ANVARA_PROP_BACKING_FLAT));
         return w.Value("mode", ANVARA_PROP_DISK_MODE);
      }
      return kind == DEVICE ? w.Text("hostif", "device") : (AnvaraError)ANVARA_INVALID_ARG;
   case ANVARA_HANDLETYPE_CDROM:
   case ANVARA_HANDLETYPE_FLOPPY:
      if (kind == FILE_) {
         return WriteHostif(w, "image", "hostif/image/filePath", ANVARA_PROP_BACKING_FILE);
      }
      if (kind == DEVICE || kind == REMOTE) {
         return WriteHostDevice(w, type, kind);
      }
      // The two types share their cases but differ in the code for an unknown kind.
      return type == ANVARA_HANDLETYPE_FLOPPY ? (AnvaraError)ANVARA_FAIL
                                              : (AnvaraError)ANVARA_INVALID_ARG;
   case ANVARA_HANDLETYPE_SCSI_GENERIC:
      if (kind != DEVICE) {
         return ANVARA_INVALID_ARG;
      }
      STEP(w.Require({ ANVARA_PROP_BACKING_HOST_DEVICE }));
      return w.Value("hostdev", ANVARA_PROP_BACKING_HOST_DEVICE);
   case ANVARA_HANDLETYPE_NIC:
      if (kind == ANVARA_HANDLETYPE_SWITCH_BACKING) {
         // No "hostif" is written for this kind. A non-empty "networkName" is what marks a switch
         // backing when the kind is read back.
         STEP(w.Require({ ANVARA_PROP_BACKING_NETWORK }));
         return w.Value("networkName", ANVARA_PROP_BACKING_NETWORK);
      }
      return kind == ANVARA_HANDLETYPE_LEGACY_SWITCH_BACKING
                ? WriteLegacySwitch(w)
                : (AnvaraError)ANVARA_INVALID_ARG;
   case ANVARA_HANDLETYPE_SERIAL_PORT:
      if (kind == ANVARA_HANDLETYPE_PIPE_BACKING) {
         STEP(w.Require({ ANVARA_PROP_BACKING_PIPE }));
         // The end point and the last flag are optional; only the pipe's path is required.
         STEP(w.Text("hostif", "pipe"));
         STEP(w.Value("hostif/pipe/filePath", ANVARA_PROP_BACKING_PIPE));
         STEP(w.Value("hostif/pipe/endPoint", ANVARA_PROP_BACKING_END_POINT));
         return w.Value("hostif/pipe/tryNoRxLoss", ANVARA_PROP_BACKING_NO_RX_LOSS);
      }
      /* File and device as a parallel port. */
      [[fallthrough]];
   case ANVARA_HANDLETYPE_PARALLEL_PORT:
      if (kind == FILE_) {
         // Serial and parallel ports keep the path at "hostif/file/filePath", whereas a CD-ROM or
         // floppy image uses "hostif/image/filePath". Both read back as a file backing.
         return WriteHostif(w, "file", "hostif/file/filePath", ANVARA_PROP_BACKING_FILE);
      }
      if (kind == DEVICE) {
         return WriteHostif(w, "device", "hostif/device/hostdev",
                            ANVARA_PROP_BACKING_HOST_DEVICE);
      }
      return ANVARA_INVALID_ARG;
   case ANVARA_HANDLETYPE_SOUND_ES1371:
   case ANVARA_HANDLETYPE_SOUND_SB16: {
      if (kind != DEVICE) {
         return ANVARA_INVALID_ARG;
      }
      bool es = type == ANVARA_HANDLETYPE_SOUND_ES1371;
      STEP(w.Require({ ANVARA_PROP_BACKING_HOST_DEVICE }));
      // Here "emulation" names the branch in place of "hostif". An ES1371 gets "emulation" =
      // "es1371" and its device at "emulation/es1371/hostdev".
      STEP(w.Text("emulation", es ? "es1371" : "sb16"));
      return w.Value(es ? "emulation/es1371/hostdev" : "emulation/sb16/hostdev",
                     ANVARA_PROP_BACKING_HOST_DEVICE);
   }
   default:
      return ANVARA_FAIL;
   }
}


// Prepares the working copy of a backing. It gets an object of its own but shares the source's
// property rows, which are never changed through these pointers here.
AnvaraError
BackingBeginEdit(AnvaraHandleRecord *source, AnvaraHandleRecord *copy)
{
   AnvaraBacking *backing = static_cast<AnvaraBacking *>(calloc(1, sizeof *backing));
   if (backing == nullptr) {
      PANIC_MEM_FAILURE();
   }
   backing->record = copy;
   copy->object = backing;
   copy->properties = source->properties;
   // Context and request path come from the copy's owner rather than from the source, so the
   // copied backing works on the same request as the device that owns it. The old path is freed
   // first because the record owns it.
   if (copy->owner != nullptr) {
      copy->ctx = copy->owner->ctx;
      free(copy->requestPath);
      copy->requestPath = AnvaraVMStrdup(copy->owner->requestPath);
   }
   return ANVARA_OK;
}


// Frees the object alone; the record and its path strings are not touched here.
void
BackingDestroy(void *object)
{
   free(object);
}


/* The device of a handle, locked; null (nothing locked) when invalid. */
AnvaraHandleRecord *
LockDevice(AnvaraHandle handle, AnvaraDevice **dev)
{
   // The lookup accepts the general device type, while the record keeps its concrete one (disk,
   // NIC and so on), which the callers switch on. Each caller has to unlock on every return after
   // a success.
   void *object = nullptr;
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_DEVICE, &object);
   if (rec != nullptr) {
      *dev = static_cast<AnvaraDevice *>(object);
      AnvaraHandleLock(rec);
   }
   return rec;
}

} // namespace


// The entries are positional: the edit hook is the 14th and the destroy hook the 17th. They must
// follow the member order of AnvaraTypeOps, so a member inserted there shifts them.
const AnvaraTypeOps anvaraBackingOps = {
   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
   nullptr, BackingBeginEdit, nullptr, nullptr, BackingDestroy,
   nullptr, nullptr, nullptr,
};


// Takes no lock itself; the callers in this file hold the device's lock. It also moves the
// context's current path to the device's entry, so a caller cannot rely on an earlier path
// afterwards.
AnvaraError
AnvaraDeviceReadBackingKind(AnvaraHandleRecord *rec, int32 *kind)
{
   *kind = ANVARA_BACKING_NONE;
   int type = (int)rec->type;
   VmdbCtx *ctx = rec->ctx;
   bool hostif = type == ANVARA_HANDLETYPE_DISK || type == ANVARA_HANDLETYPE_CDROM ||
                 type == ANVARA_HANDLETYPE_FLOPPY || type == ANVARA_HANDLETYPE_SERIAL_PORT ||
                 type == ANVARA_HANDLETYPE_PARALLEL_PORT;
   // These types have a single possible kind, so the database is not asked and the call succeeds
   // even without a context.
   if (type == ANVARA_HANDLETYPE_SCSI_GENERIC || type == ANVARA_HANDLETYPE_SOUND_ES1371 ||
       type == ANVARA_HANDLETYPE_SOUND_SB16) {
      *kind = ANVARA_HANDLETYPE_DEVICE_BACKING;
      return ANVARA_OK;
   }
   // Other types, controllers among them, report ANVARA_BACKING_NONE with success: having no
   // backing is not an error.
   if (!hostif && type != ANVARA_HANDLETYPE_NIC) {
      return ANVARA_OK;
   }
   char text[HOSTIF_SIZE];
   if (ctx == nullptr || rec->dbPath == nullptr ||
       Vmdb_SetCurrentPath(ctx, rec->dbPath) < 0 ||
       Vmdb_Get(ctx, hostif ? "hostif" : "networkName", text, sizeof text) < 0) {
      return ANVARA_VMDB_ERROR;
   }
   // A NIC is told apart by its network name alone: "VM Network" gives a switch backing, an empty
   // name a legacy one.
   if (!hostif) {
      *kind = text[0] != '\0' ? ANVARA_HANDLETYPE_SWITCH_BACKING
                              : ANVARA_HANDLETYPE_LEGACY_SWITCH_BACKING;
   } else if (strcasecmp(text, "device") == 0) {
      *kind = ANVARA_HANDLETYPE_DEVICE_BACKING;
      if (type == ANVARA_HANDLETYPE_CDROM || type == ANVARA_HANDLETYPE_FLOPPY) {
         // Local and remote devices both say "device", so a second key decides. It is read only
         // for the two types that have a remote kind in the table.
         Bool client = FALSE;
         if (Vmdb_GetBool(ctx, "hostif/device/clientDevice", &client) < 0) {
            return ANVARA_VMDB_ERROR;
         }
         if (client) {
            *kind = ANVARA_HANDLETYPE_REMOTE_DEVICE_BACKING;
         }
      }
   } else if (strcasecmp(text, "file") == 0 || strcasecmp(text, "image") == 0) {
      *kind = ANVARA_HANDLETYPE_FILE_BACKING;
   } else if (strcasecmp(text, "pipe") == 0) {
      *kind = ANVARA_HANDLETYPE_PIPE_BACKING;
   }
   // Text that matches no name leaves the kind at ANVARA_BACKING_NONE and still succeeds. Whether
   // a recognised kind suits the device type is left to PickTable.
   return ANVARA_OK;
}


AnvaraError
AnvaraBacking_LoadFromVmdb(AnvaraHandle device)
{
   AnvaraDevice *dev = nullptr;
   AnvaraHandleRecord *rec = LockDevice(device, &dev);
   if (rec == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   int32 kind = ANVARA_BACKING_NONE;
   AnvaraHandleRecord *backing = nullptr;
   // Working copies are refused because their backings come from a property list through
   // AnvaraBacking_Create.
   AnvaraError err = rec->isWorkingCopy ? (AnvaraError)ANVARA_INVALID_ARG
                                        : AnvaraDeviceReadBackingKind(rec, &kind);
   // The new record is made before the old one goes, so a failure leaves the device with the
   // backing it had. A kind of ANVARA_BACKING_NONE also keeps it and returns success.
   if (err == ANVARA_OK && kind != ANVARA_BACKING_NONE &&
       (err = NewBacking(kind, rec, &backing)) == ANVARA_OK) {
      DropBacking(dev);
      dev->backing = backing->handle;
   }
   AnvaraHandleUnlock(rec);
   return err;
}


AnvaraError
AnvaraDevice_BackingChanged(AnvaraHandle device, Bool *changed)
{
   if (changed == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *changed = FALSE;
   AnvaraDevice *dev = nullptr;
   AnvaraHandleRecord *rec = LockDevice(device, &dev);
   if (rec == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraError err = ANVARA_OK;
   // Device types without backings report "not changed" and succeed.
   if (AnvaraDeviceHasBacking((int)rec->type)) {
      int32 kind = ANVARA_BACKING_NONE;
      err = AnvaraDeviceReadBackingKind(rec, &kind);
      AnvaraHandleRecord *backing =
         AnvaraHandleLookup(dev->backing, ANVARA_HANDLETYPE_BACKING, nullptr);
      // With no backing held there is nothing to compare, which is an error and not a change.
      if (err == ANVARA_OK && backing == nullptr) {
         err = ANVARA_INVALID_ARG;
      } else if (err == ANVARA_OK) {
         *changed = kind != (int32)backing->type;
      }
   }
   AnvaraHandleUnlock(rec);
   return err;
}


AnvaraError
AnvaraDevice_ReleaseBacking(AnvaraHandle device)
{
   AnvaraDevice *dev = nullptr;
   AnvaraHandleRecord *rec = LockDevice(device, &dev);
   if (rec == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   DropBacking(dev);
   AnvaraHandleUnlock(rec);
   return ANVARA_OK;
}


AnvaraError
AnvaraBacking_Create(AnvaraHandle device, int32 kind, AnvaraHandle properties,
                     AnvaraHandle *out)
{
   if (out != nullptr) {
      *out = 0;
   }
   AnvaraDevice *dev = nullptr;
   // AnvaraDevice_SetBacking calls this with the device already locked, so the handle lock must
   // allow the same thread to take it twice.
   AnvaraHandleRecord *rec = LockDevice(device, &dev);
   if (rec == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   if (!rec->isWorkingCopy || out == nullptr) {
      AnvaraHandleUnlock(rec);
      return ANVARA_INVALID_ARG;
   }
   if (!AnvaraDeviceHasBacking((int)rec->type)) {
      AnvaraHandleUnlock(rec);
      // Success with *out still 0: a caller must be ready for a device type that takes no backing.
      return ANVARA_OK;
   }
   void *object = nullptr;
   AnvaraHandleRecord *listRec =
      AnvaraHandleLookup(properties, ANVARA_HANDLETYPE_PROPERTY_LIST, &object);
   if (listRec == nullptr) {
      AnvaraHandleUnlock(rec);
      return ANVARA_INVALID_ARG;
   }
   // The list is locked after the device and unlocked before it; other code that takes both needs
   // the same order.
   AnvaraHandleLock(listRec);
   AnvaraPropertyList *list = static_cast<AnvaraPropertyList *>(object);
   const AnvaraPropertyDesc *rows = nullptr;
   AnvaraError err = PickTable((int)rec->type, kind, &rows);
   // The whole list is checked before anything is written, so one unknown or wrongly typed
   // property rejects the request with the input unchanged.
   for (AnvaraPropertyEntry *e = list->head; err == ANVARA_OK && e != nullptr; e = e->next) {
      if (!EntryFits(e, rows)) {
         err = ANVARA_UNRECOGNIZED_PROPERTY;
      }
   }
   if (err == ANVARA_OK) {
      if (rec->ctx == nullptr || rec->requestPath == nullptr ||
          Vmdb_SetCurrentPath(rec->ctx, rec->requestPath) < 0) {
         err = ANVARA_VMDB_ERROR;
      } else {
         // WriteBacking uses relative keys, so the current path has to be settled by these two
         // calls before the writer runs.
         err = AnvaraDevice_SelectInputPath(rec, 0);
      }
   }
   if (err == ANVARA_OK) {
      InputWriter w(rec->ctx, list);
      err = WriteBacking(w, (int)rec->type, kind);
   }
   AnvaraHandleRecord *backing = nullptr;
   // The record is made only once the input is written, so a handle given out has its values in
   // the request.
   if (err == ANVARA_OK && (err = NewBacking(kind, rec, &backing)) == ANVARA_OK) {
      err = AnvaraHandle_SetEditCopy(0, backing->handle);
      if (err != ANVARA_OK) {
         // On this failure the handle goes no further: its reference is dropped and *out stays 0.
         AnvaraHandle_Release(backing->handle);
      } else {
         *out = backing->handle;
      }
   }
   AnvaraHandleUnlock(listRec);
   AnvaraHandleUnlock(rec);
   return err;
}


AnvaraError
AnvaraDevice_GetBacking(AnvaraHandle device, AnvaraHandle *backing)
{
   if (backing == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *backing = 0;
   AnvaraDevice *dev = nullptr;
   AnvaraHandleRecord *rec = LockDevice(device, &dev);
   if (rec == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   // The reference is taken under the lock, so another thread cannot drop the backing between the
   // read and the hand-over. The caller releases it; a device without a backing yields 0 and
   // success.
   AnvaraHandle_AddRef(dev->backing);
   *backing = dev->backing;
   AnvaraHandleUnlock(rec);
   return ANVARA_OK;
}


AnvaraError
AnvaraDevice_SetBacking(AnvaraHandle device, int32 kind, AnvaraHandle properties)
{
   AnvaraDevice *dev = nullptr;
   AnvaraHandleRecord *rec = LockDevice(device, &dev);
   if (rec == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   int type = (int)rec->type;
   AnvaraError err = ANVARA_OK;
   AnvaraHandle fresh = 0;
   if (kind == ANVARA_BACKING_NONE) {
      err = ANVARA_INVALID_ARG;
   } else if (type == ANVARA_HANDLETYPE_SCSI_CONTROLLER ||
              type == ANVARA_HANDLETYPE_USB_CONTROLLER || type == ANVARA_HANDLETYPE_DISK) {
      err = ANVARA_BACKING_NOT_REPLACEABLE;
   } else if (!AnvaraDeviceHasBacking(type)) {
      err = ANVARA_INVALID_ARG;
   } else if ((err = AnvaraBacking_Create(device, kind, properties, &fresh)) == ANVARA_OK) {
      DropBacking(dev);
      dev->backing = fresh;
   }
   AnvaraHandleUnlock(rec);
   return err;
}


AnvaraError
AnvaraDevice_GetBackingFile(AnvaraHandle device, char **path)
{
   if (path == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *path = nullptr;
   AnvaraDevice *dev = nullptr;
   AnvaraHandleRecord *rec = LockDevice(device, &dev);
   if (rec == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   int32 kind = ANVARA_BACKING_NONE;
   AnvaraError err = rec->isWorkingCopy ? (AnvaraError)ANVARA_INVALID_ARG
                                        : AnvaraDeviceReadBackingKind(rec, &kind);
   AnvaraHandleRecord *backing =
      AnvaraHandleLookup(dev->backing, ANVARA_HANDLETYPE_BACKING, nullptr);
   // The kind comes from the database and not from the record's type, so a device whose entry has
   // since moved to another kind is refused even if it still holds a file backing.
   if (err == ANVARA_OK && (kind != ANVARA_HANDLETYPE_FILE_BACKING || backing == nullptr)) {
      err = ANVARA_INVALID_ARG;
   }
   if (err == ANVARA_OK) {
      err = AnvaraHandleGetString(backing, ANVARA_PROP_BACKING_FILE, path);
   }
   AnvaraHandleUnlock(rec);
   return err;
}
