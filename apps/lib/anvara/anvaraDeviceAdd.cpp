/* anvaraDeviceAdd.cpp --
 *    Adding and removing devices of a VM working copy: device records
 *    written into the input of its configuration command, with the
 *    limits, index and slot choices of each kind of device.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "anvaraDeviceInt.h"
#include "diskLib.h"
#include "vm_assert.h"
#include "vmdb.h"
#include "vmdbPath.h"

namespace {

// Formatted relative paths must stay shorter than this: both OpenRecord and
// AnvaraVMCreateInputRecord compare snprintf's result with it and fail with a VMDB error, so a
// long class or index is refused rather than cut to a different node name.
const size_t VMDB_PATH_SIZE = 254;

// Leaves the enclosing function, or the enclosing lambda, on the first error. Anything acquired
// before a STEP has to be released before it, which is why the device loops below release their
// handle first and only then hand the saved error to STEP.
#define STEP(call)                                                         \
   do {                                                                    \
      AnvaraError err_ = (call);                                           \
      if (err_ != ANVARA_OK) {                                             \
         return err_;                                                      \
      }                                                                    \
   } while (0)

/* The caller's property list (null: empty) with typed reads. */
struct Props {
   AnvaraPropertyList *list;

   // A null list and a missing property look the same to callers: both give null. The result
   // points into the list's own entry, so it is only good while the list stays locked and
   // unchanged.
   const AnvaraPropertyValue *Get(int32 id) const {
      AnvaraPropertyEntry *e = nullptr;
      if (list == nullptr || AnvaraPropertyListFind(list, id, 0, 0, FALSE, &e) != ANVARA_OK) {
         return nullptr;
      }
      return &e->value;
   }
   // On false, out is left untouched, so callers preset it with their default, as ChooseSlot does
   // with -1 for an automatic slot. Both integer types are accepted; a value of another type
   // counts as absent.
   bool Int(int32 id, int32 *out) const {
      const AnvaraPropertyValue *v = Get(id);
      if (v == nullptr || (v->type != ANVARA_PROPTYPE_INT && v->type != ANVARA_PROPTYPE_INT64)) {
         return false;
      }
      *out = v->type == ANVARA_PROPTYPE_INT ? v->u.i : (int32)v->u.i64;
      return true;
   }
   // The string still belongs to the list; nothing is copied here. AnvaraVM_AddDevice keeps the
   // list locked while these pointers are in use.
   const char *Text(int32 id) const {
      const AnvaraPropertyValue *v = Get(id);
      return v != nullptr && v->type == ANVARA_PROPTYPE_STRING ? v->u.s : nullptr;
   }
   bool Flag(int32 id, Bool def) const {
      const AnvaraPropertyValue *v = Get(id);
      return v != nullptr && v->type == ANVARA_PROPTYPE_BOOL ? v->u.b != FALSE : def != FALSE;
   }
   // Tells "not given" apart from "given as false", which Flag hides behind its default.
   // WriteRecord uses it to leave optional keys unset when the caller said nothing.
   bool HasFlag(int32 id) const {
      const AnvaraPropertyValue *v = Get(id);
      return v != nullptr && v->type == ANVARA_PROPTYPE_BOOL;
   }
};


/* The most devices of a kind and whether an index is chosen. */
struct Limit {
   int32 adapter;     /* counted with */
   int32 controller;
   int32 type;
   // Serves twice: a count that has reached it refuses the device, and the index search runs from
   // 0 to one below it.
   int32 limit;
   bool chooseIndex;
};


bool
IsBusDevice(int type)
{
   return type == ANVARA_HANDLETYPE_DISK || type == ANVARA_HANDLETYPE_CDROM ||
          type == ANVARA_HANDLETYPE_SCSI_GENERIC;
}


/* The adapter types a type takes. */
bool
TakesAdapter(int type, int32 adapter)
{
   // Disks and CD-ROMs go on either bus, generic SCSI devices only on SCSI, and every other type
   // must come with ANVARA_ADAPTER_NONE. A mismatch makes CheckIndex return ANVARA_INVALID_ARG.
   if (type == ANVARA_HANDLETYPE_DISK || type == ANVARA_HANDLETYPE_CDROM) {
      return adapter == ANVARA_ADAPTER_SCSI || adapter == ANVARA_ADAPTER_IDE;
   }
   if (type == ANVARA_HANDLETYPE_SCSI_GENERIC) {
      return adapter == ANVARA_ADAPTER_SCSI;
   }
   return adapter == ANVARA_ADAPTER_NONE;
}


Limit
LimitOf(int type, int32 adapter, int32 controller)
{
   switch (type) {
   case ANVARA_HANDLETYPE_SCSI_CONTROLLER: return { 4, 0, type, 4, false };
   case ANVARA_HANDLETYPE_USB_CONTROLLER: return { 4, 0, type, 1, false };
   case ANVARA_HANDLETYPE_DISK:
   case ANVARA_HANDLETYPE_CDROM:
   case ANVARA_HANDLETYPE_SCSI_GENERIC:
      // Bus devices share one limit per controller whatever their type, hence ANY_DEVICE. Ten
      // disks and five CD-ROMs on one SCSI controller make 15 and fill it; an IDE controller is
      // full with two.
      return { adapter, controller, ANVARA_HANDLETYPE_ANY_DEVICE,
               adapter == ANVARA_ADAPTER_IDE ? 2 : 15, false };
   case ANVARA_HANDLETYPE_FLOPPY: return { 4, 0, type, 2, true };
   // Kinds with chooseIndex set are numbered by CheckIndex, so their callers must pass a real
   // index pointer; the others may pass null.
   case ANVARA_HANDLETYPE_NIC:
   case ANVARA_HANDLETYPE_SERIAL_PORT: return { 4, 0, type, 4, true };
   case ANVARA_HANDLETYPE_PARALLEL_PORT: return { 4, 0, type, 3, true };
   default: return { 4, 0, type, 1, false };
   }
}


/*
 * CheckIndex --
 *    Whether one more device of type fits (12002 when not) and, where
 *    the kind numbers its devices, the lowest free "ix".
 */
AnvaraError
CheckIndex(AnvaraHandleRecord *vm, int32 adapter, int32 controller, int type, int32 *index)
{
   // The range test relies on the numeric order of the handle types: each creatable device type
   // has to lie between SCSI_CONTROLLER and SOUND_SB16.
   if (controller < 0 || type < ANVARA_HANDLETYPE_SCSI_CONTROLLER ||
       type > ANVARA_HANDLETYPE_SOUND_SB16 || !TakesAdapter(type, adapter)) {
      return ANVARA_INVALID_ARG;
   }
   Limit l = LimitOf(type, adapter, controller);
   int32 count = 0;
   STEP(AnvaraVM_GetNumDevices(vm->handle, l.adapter, l.controller, l.type, &count));
   if (count >= l.limit) {
      return ANVARA_DEVICE_NO_ROOM;
   }
   if (!l.chooseIndex) {
      return ANVARA_OK;
   }
   // Tries each index against all devices of the kind. With NICs at "ix" 0 and 2, 0 is taken and 1
   // is returned, so gaps left by removed devices are filled again. As count is below the limit
   // here, the devices cannot occupy every index.
   for (int32 ix = 0; ix < l.limit; ix++) {
      bool used = false;
      for (int32 i = 0; i < count && !used; i++) {
         AnvaraHandle h = 0;
         STEP(AnvaraVM_GetDevice(vm->handle, l.adapter, l.controller, l.type, i, &h));
         AnvaraHandleRecord *rec = AnvaraHandleLookup(h, ANVARA_HANDLETYPE_DEVICE, nullptr);
         // No candidate is ever negative, so a device whose read leaves this at -1 blocks no
         // index.
         int32 other = -1;
         AnvaraError err = ANVARA_OK;
         // The error is kept in err instead of returned at once, because h must be released on
         // every way out. The read also moves the current path of the device's context, which is
         // why OpenRecord sets the path anew afterwards.
         if (rec == nullptr) {
            err = ANVARA_INVALID_HANDLE;
         } else if (rec->ctx == nullptr || rec->dbPath == nullptr ||
                    Vmdb_SetCurrentPath(rec->ctx, rec->dbPath) < 0 ||
                    Vmdb_GetInt(rec->ctx, "ix", &other) < 0) {
            err = ANVARA_VMDB_ERROR;
         }
         AnvaraHandle_Release(h);
         STEP(err);
         used = other == ix;
      }
      if (!used) {
         *index = ix;
         return ANVARA_OK;
      }
   }
   return ANVARA_DEVICE_NO_ROOM;
}


/*
 * ChooseSlot --
 *    The requested slot (504, -1 automatic) when free, else the lowest
 *    free one (never 7 on a SCSI bus); written back as 504.
 */
AnvaraError
ChooseSlot(AnvaraHandleRecord *vm, int32 adapter, int32 controller, Props &props, int32 *slot)
{
   // A SCSI bus has 16 slot numbers but room for 15 devices, since slot 7 is left out of the
   // automatic choice. For IDE the two figures are both 2, and for devices without a bus both 50.
   int32 most = adapter == ANVARA_ADAPTER_SCSI ? 15 : adapter == ANVARA_ADAPTER_IDE ? 2 : 50;
   int32 range = adapter == ANVARA_ADAPTER_SCSI ? 16 : adapter == ANVARA_ADAPTER_IDE ? 2 : 50;
   int32 count = 0;
   STEP(AnvaraVM_GetNumDevices(vm->handle, adapter, controller, ANVARA_HANDLETYPE_ANY_DEVICE,
                               &count));
   if (count >= most) {
      return ANVARA_DEVICE_NO_ROOM;
   }
   // Stays -1, meaning automatic, when the property is missing or not an integer.
   int32 wanted = -1;
   props.Int(ANVARA_PROP_DEVICE_SLOT, &wanted);
   // Accepts -1 plus 0 to 15 on SCSI, 0 to 1 on IDE and 0 to 49 elsewhere.
   if (wanted < -1 || wanted >= range) {
      return ANVARA_INVALID_ARG;
   }
   // Asks every device on this adapter and controller, whatever its type, because slots are shared
   // between kinds. Its own return value is the error; the answer goes through used. The cast on
   // the last return is needed because all returns of a lambda without a declared type must have
   // the same type.
   auto inUse = [&](int32 s, bool *used) {
      *used = false;
      for (int32 i = 0; i < count && !*used; i++) {
         AnvaraHandle h = 0;
         STEP(AnvaraVM_GetDevice(vm->handle, adapter, controller, ANVARA_HANDLETYPE_ANY_DEVICE,
                                 i, &h));
         AnvaraHandleRecord *rec = AnvaraHandleLookup(h, ANVARA_HANDLETYPE_DEVICE, nullptr);
         int32 other = -1;
         AnvaraError err = rec == nullptr ? (AnvaraError)ANVARA_INVALID_HANDLE
                                          : AnvaraHandleGetInt(rec, ANVARA_PROP_DEVICE_SLOT, &other);
         AnvaraHandle_Release(h);
         // Must come before the STEP below, otherwise a single device without the slot property
         // would make every later add fail.
         if (err == ANVARA_UNRECOGNIZED_PROPERTY) {
            continue;   /* a kind without slots */
         }
         STEP(err);
         *used = other == s;
      }
      return (AnvaraError)ANVARA_OK;
   };
   bool used = false;
   // A requested slot is taken or refused, never replaced by another one.
   if (wanted != -1) {
      STEP(inUse(wanted, &used));
      if (used) {
         return ANVARA_DEVICE_NO_ROOM;
      }
      *slot = wanted;
   } else {
      *slot = -1;
      // With slots 0 to 6 taken on a SCSI bus, 7 is passed over and 8 is chosen; without a bus,
      // the same situation gives 7.
      for (int32 s = 0; s < range && *slot < 0; s++) {
         if (s == 7 && adapter == ANVARA_ADAPTER_SCSI) {
            continue;
         }
         STEP(inUse(s, &used));
         if (!used) {
            *slot = s;
         }
      }
      if (*slot < 0) {
         return ANVARA_DEVICE_NO_ROOM;
      }
   }
   // Changes the caller's own list, so the caller can read the chosen slot from it. Passing the
   // same list to another add then asks for exactly this slot instead of an automatic one.
   if (props.list != nullptr) {
      AnvaraPropertyValue v = {};
      v.type = ANVARA_PROPTYPE_INT;
      v.u.i = *slot;
      AnvaraPropertyListSet(props.list, ANVARA_PROP_DEVICE_SLOT, &v);
   }
   return ANVARA_OK;
}


/* What the record writer found out for the handle. */
struct NewRecord {
   // Starts null and is replaced by AnvaraVMCreateInputRecord and AnvaraVMEnterSubclass, which
   // free the previous value. AnvaraVM_AddDevice frees the last one, on success as well as
   // failure.
   char *path = nullptr;     /* the device's node, owned */
   // Absolute, so that a failed add can unset it wherever the context's current path stands by
   // then.
   std::string entry;        /* the entry in the input, absolute */
   bool created = false;     /* the entry did not exist before */
   int32 controller = 0;
   int32 adapter = ANVARA_ADAPTER_NONE;
   // The slot, not the "ix" of the device. It stays -1 for a USB controller, which gets no slot.
   int32 unit = -1;
};


// Only negative results are failures. The casts in this and the next two helpers give both arms of
// the conditional the type AnvaraError.
AnvaraError
Set(VmdbCtx *ctx, const char *key, const char *value)
{
   return Vmdb_Set(ctx, key, value) < 0 ? (AnvaraError)ANVARA_VMDB_ERROR : (AnvaraError)ANVARA_OK;
}


AnvaraError
SetInt(VmdbCtx *ctx, const char *key, int32 value)
{
   return Vmdb_SetInt(ctx, key, value) < 0 ? (AnvaraError)ANVARA_VMDB_ERROR
                                           : (AnvaraError)ANVARA_OK;
}


AnvaraError
SetFlag(VmdbCtx *ctx, const char *key, bool value)
{
   return Vmdb_SetBool(ctx, key, value ? TRUE : FALSE) < 0 ? (AnvaraError)ANVARA_VMDB_ERROR
                                                            : (AnvaraError)ANVARA_OK;
}


/* Makes the input record and its common keys; the class node is the
 * current path afterwards. */
AnvaraError
OpenRecord(AnvaraHandleRecord *vm, int type, const char *cls, const char *index,
           Props &props, NewRecord *out)
{
   char entry[VMDB_PATH_BUF_SIZE];
   int n = snprintf(entry, sizeof entry, "in/val/dev/#_%s%s", cls, index);
   if (n < 0 || (size_t)n >= VMDB_PATH_SIZE || vm->ctx == nullptr ||
       vm->requestPath == nullptr || Vmdb_SetCurrentPath(vm->ctx, vm->requestPath) < 0) {
      // Reached for an overlong path, a VM without context or request path, or a request path that
      // cannot be entered. Nothing has been written at this point.
      return ANVARA_VMDB_ERROR;
   }
   char abs[VMDB_PATH_BUF_SIZE];
   if (Vmdb_GetAbsPath(vm->ctx, entry, abs) < 0) {
      return ANVARA_VMDB_ERROR;
   }
   out->entry = abs;
   // Has to be asked before the record is made and its first key written; afterwards the entry
   // would look as if it had been there all along, and a failed add could not tell its own entry
   // from an older one.
   out->created = Vmdb_IsUnset(vm->ctx, abs) == 1;
   STEP(AnvaraVMCreateInputRecord(vm, cls, index, &out->path));
   VmdbCtx *ctx = vm->ctx;
   // The current path is now the class node, so "../.." climbs back to the entry. From
   // in/val/dev/#_nic0/class/nic, "../../present" is in/val/dev/#_nic0/present.
   STEP(SetFlag(ctx, "../../present", true));
   STEP(Set(ctx, "../../class", cls));
   // Fixed devices end here, so the start-connected and guest-control properties have no effect on
   // them. For removable ones both default to true.
   if (type == ANVARA_HANDLETYPE_SCSI_CONTROLLER || type == ANVARA_HANDLETYPE_USB_CONTROLLER ||
       type == ANVARA_HANDLETYPE_DISK) {
      return Set(ctx, "../../media", "fixed");
   }
   STEP(Set(ctx, "../../media", "removable"));
   STEP(SetFlag(ctx, "../../media/removable/startConnected",
                props.Flag(ANVARA_PROP_DEVICE_START_CONNECTED, TRUE)));
   return SetFlag(ctx, "../../media/removable/allowGuestConnectionControl",
                  props.Flag(ANVARA_PROP_DEVICE_GUEST_CONTROL, TRUE));
}


/*
 * WriteRecord --
 *    Reads the type's values, checks and chooses index and slot, and
 *    writes the device's input record.
 */
AnvaraError
WriteRecord(AnvaraHandleRecord *vm, int type, Props &props, NewRecord *out)
{
   const AnvaraTypeDesc *desc = AnvaraType_GetDesc(type);
   // Abstract types and types that are not devices are refused here, before the switch.
   if (desc == nullptr || (desc->flags & ANVARA_TYPEFLAG_INSTANTIABLE) == 0 ||
       !AnvaraType_IsA(type, ANVARA_HANDLETYPE_DEVICE)) {
      return ANVARA_DEVICE_NOT_CREATABLE;
   }
   // Every case below keeps the same order: read the required properties, check the limit, choose
   // the slot, then open the record. A refused device therefore writes nothing, and the lookups,
   // which can move the current path, are over before the relative keys are written.
   VmdbCtx *ctx = vm->ctx;
   char index[32] = "";
   int32 slot = -1;
   int32 ix = -1;
   switch (type) {
   case ANVARA_HANDLETYPE_SCSI_CONTROLLER: {
      const char *shared = props.Text(ANVARA_PROP_SCSI_CTLR_SHARED_BUS);
      const char *virtualDev = props.Text(ANVARA_PROP_SCSI_CTLR_VIRTUAL_DEV);
      // The controller number must come from the caller, and an explicit -1 counts as missing.
      // CheckIndex is called only for the limit of four and gets no index pointer.
      if (!props.Int(ANVARA_PROP_SCSI_CTLR_IX, &ix) || ix == -1 || shared == nullptr ||
          virtualDev == nullptr) {
         return ANVARA_MISSING_REQUIRED_PROPERTY;
      }
      STEP(CheckIndex(vm, ANVARA_ADAPTER_NONE, 0, type, nullptr));
      STEP(ChooseSlot(vm, ANVARA_ADAPTER_NONE, 0, props, &slot));
      snprintf(index, sizeof index, "%d", ix);
      STEP(OpenRecord(vm, type, "scsiCtlr", index, props, out));
      // Slot and number are separate values: a controller with "ix" 1 may sit in slot 3, and its
      // entry is #_scsiCtlr1. Disks refer to the "ix", as CheckController shows.
      STEP(SetInt(ctx, "../../slotNum", slot));
      STEP(SetInt(ctx, "ix", ix));
      STEP(Set(ctx, "virtualDev", virtualDev));
      STEP(Set(ctx, "sharedBus", shared));
      out->unit = slot;
      return ANVARA_OK;
   }
   case ANVARA_HANDLETYPE_USB_CONTROLLER:
      STEP(CheckIndex(vm, ANVARA_ADAPTER_NONE, 0, type, nullptr));
      STEP(OpenRecord(vm, type, "usbCtlr", "", props, out));
      // Without the property the key is not written at all, rather than written with a default.
      if (props.HasFlag(ANVARA_PROP_USB_AUTOCONNECT)) {
         STEP(SetFlag(ctx, "autoconnectDevices", props.Flag(ANVARA_PROP_USB_AUTOCONNECT, TRUE)));
      }
      return ANVARA_OK;
   case ANVARA_HANDLETYPE_DISK:
   case ANVARA_HANDLETYPE_CDROM:
   case ANVARA_HANDLETYPE_SCSI_GENERIC: {
      int32 controller = 0;
      int32 adapter = 0;
      if (!props.Int(ANVARA_PROP_DEVICE_CONTROLLER, &controller) ||
          !props.Int(ANVARA_PROP_DEVICE_ADAPTER, &adapter)) {
         return ANVARA_MISSING_REQUIRED_PROPERTY;
      }
      // CheckIndex would also refuse this adapter, but as an invalid argument; testing here
      // reports the property value as the cause.
      if (type == ANVARA_HANDLETYPE_SCSI_GENERIC && adapter != ANVARA_ADAPTER_SCSI) {
         return ANVARA_INVALID_PROPERTY_VALUE;
      }
      STEP(CheckIndex(vm, adapter, controller, type, nullptr));
      STEP(ChooseSlot(vm, adapter, controller, props, &slot));
      // A disk on SCSI controller 0 with slots 0 and 1 taken gets slot 2, index "0:2" and the
      // entry #_scsiDev0:2. Disks, CD-ROMs and generic devices share this naming; the subclass
      // tells them apart.
      snprintf(index, sizeof index, "%d:%d", controller, slot);
      STEP(OpenRecord(vm, type, adapter == ANVARA_ADAPTER_SCSI ? "scsiDev" : "ideDev", index,
                      props, out));
      // These keys are written before the subclass is entered. From
      // .../class/scsiDev/subclass/disk, "../../slotNum" would land under class/scsiDev instead of
      // in the entry.
      STEP(SetInt(ctx, "ix", slot));
      STEP(SetInt(ctx, "../../slotNum", slot));
      STEP(SetInt(ctx, "ctlrIx", controller));
      const char *sub = type == ANVARA_HANDLETYPE_DISK    ? "disk"
                        : type == ANVARA_HANDLETYPE_CDROM ? "cdrom"
                                                          : "passthru";
      AnvaraVMEnterSubclass(vm, sub, &out->path);
      if (type == ANVARA_HANDLETYPE_DISK && props.HasFlag(ANVARA_PROP_DISK_WRITETHRU) &&
          (Vmdb_SetCurrentPath(ctx, out->path) < 0 ||
           SetFlag(ctx, "writethru", props.Flag(ANVARA_PROP_DISK_WRITETHRU, FALSE)) !=
              ANVARA_OK)) {
         return ANVARA_VMDB_ERROR;
      }
      out->controller = controller;
      out->adapter = adapter;
      out->unit = slot;
      return ANVARA_OK;
   }
   case ANVARA_HANDLETYPE_FLOPPY:
   case ANVARA_HANDLETYPE_NIC:
   case ANVARA_HANDLETYPE_SERIAL_PORT:
   case ANVARA_HANDLETYPE_PARALLEL_PORT: {
      const char *emulation = "vlance";
      const char *addressType = "generated";
      const char *address = nullptr;
      if (type == ANVARA_HANDLETYPE_NIC) {
         if (props.Text(ANVARA_PROP_NIC_EMULATION) != nullptr) {
            emulation = props.Text(ANVARA_PROP_NIC_EMULATION);
         }
         if (props.Text(ANVARA_PROP_NIC_ADDRESS_TYPE) != nullptr) {
            addressType = props.Text(ANVARA_PROP_NIC_ADDRESS_TYPE);
         }
         address = props.Text(ANVARA_PROP_NIC_ADDRESS);
         // Compared without regard to case. Only a static address is required; an address given
         // with another type is still written below. The test stands before any write, so its
         // failure leaves no record behind.
         if (strcasecmp(addressType, "static") == 0 && address == nullptr) {
            return ANVARA_MISSING_REQUIRED_PROPERTY;
         }
      }
      // The index counts within the kind, the slot across all devices without a bus. The first NIC
      // of a VM whose slots 0 and 1 are taken gets "ix" 0, slot 2 and the entry #_nic0.
      STEP(CheckIndex(vm, ANVARA_ADAPTER_NONE, 0, type, &ix));
      STEP(ChooseSlot(vm, ANVARA_ADAPTER_NONE, 0, props, &slot));
      const char *cls = type == ANVARA_HANDLETYPE_FLOPPY ? "floppy"
                        : type == ANVARA_HANDLETYPE_NIC  ? "nic"
                        : type == ANVARA_HANDLETYPE_SERIAL_PORT ? "serial"
                                                                : "parallel";
      snprintf(index, sizeof index, "%d", ix);
      STEP(OpenRecord(vm, type, cls, index, props, out));
      STEP(SetInt(ctx, "ix", ix));
      STEP(SetInt(ctx, "../../slotNum", slot));
      if (type == ANVARA_HANDLETYPE_NIC) {
         STEP(Set(ctx, "emulation", emulation));
         STEP(Set(ctx, "addressType", addressType));
         if (address != nullptr) {
            STEP(Set(ctx, "address", address));
         }
      } else if (type == ANVARA_HANDLETYPE_SERIAL_PORT &&
                 props.HasFlag(ANVARA_PROP_SERIAL_YIELD)) {
         STEP(SetFlag(ctx, "yieldCpuOnPoll", props.Flag(ANVARA_PROP_SERIAL_YIELD, FALSE)));
      }
      out->unit = slot;
      return ANVARA_OK;
   }
   case ANVARA_HANDLETYPE_SOUND_ES1371:
   case ANVARA_HANDLETYPE_SOUND_SB16: {
      const char *hostdev = props.Text(ANVARA_PROP_BACKING_HOST_DEVICE);
      bool es = type == ANVARA_HANDLETYPE_SOUND_ES1371;
      STEP(CheckIndex(vm, ANVARA_ADAPTER_NONE, 0, type, nullptr));
      STEP(ChooseSlot(vm, ANVARA_ADAPTER_NONE, 0, props, &slot));
      STEP(OpenRecord(vm, type, "audio", "", props, out));
      STEP(SetInt(ctx, "../../slotNum", slot));
      // Both sound types share the class "audio", so this key is what tells them apart, and it
      // also selects the branch that takes the host device.
      STEP(Set(ctx, "emulation", es ? "es1371" : "sb16"));
      /* Without a host device the emulation picks its own. */
      if (hostdev != nullptr) {
         STEP(Set(ctx, es ? "emulation/es1371/hostdev" : "emulation/sb16/hostdev", hostdev));
      }
      out->unit = slot;
      return ANVARA_OK;
   }
   // For types that pass the checks at the top but have no record layout here.
   default:
      return ANVARA_FAIL;
   }
}


/* Step 2: a disk on a SCSI bus needs its controller among the VM's
 * devices. */
AnvaraError
CheckController(AnvaraHandleRecord *vm, AnvaraVMRecord *rec, int type, Props &props)
{
   // Other kinds need no controller and pass, even without a property list.
   if (!IsBusDevice(type)) {
      return ANVARA_OK;
   }
   int32 adapter = 0;
   if (!props.Int(ANVARA_PROP_DEVICE_ADAPTER, &adapter)) {
      return ANVARA_MISSING_REQUIRED_PROPERTY;
   }
   // IDE devices are accepted without looking for a controller device; any adapter other than IDE
   // or SCSI has none to offer.
   if (adapter == ANVARA_ADAPTER_IDE) {
      return ANVARA_OK;
   }
   if (adapter != ANVARA_ADAPTER_SCSI) {
      return ANVARA_DEVICE_NO_CONTROLLER;
   }
   int32 controller = 0;
   if (!props.Int(ANVARA_PROP_DEVICE_CONTROLLER, &controller)) {
      return ANVARA_MISSING_REQUIRED_PROPERTY;
   }
   if (controller < 0) {
      return ANVARA_INVALID_ARG;
   }
   (void)vm;
   for (int32 i = 0; i < rec->deviceCount; i++) {
      void *object = nullptr;
      // Gives null for devices that are not SCSI controllers. The object may be used only after d
      // has been tested, which the order of the condition below ensures.
      AnvaraHandleRecord *d =
         AnvaraHandleLookup(rec->devices[i], ANVARA_HANDLETYPE_SCSI_CONTROLLER, &object);
      AnvaraDevice *dev = static_cast<AnvaraDevice *>(object);
      int32 ix = -1;
      // Matches on the controller's "ix" property, not on its position in the list. A controller
      // whose number cannot be read is passed over and the search goes on.
      if (d != nullptr && dev->adapter == ANVARA_ADAPTER_NONE && dev->controller == 0 &&
          AnvaraHandleGetInt(d, ANVARA_PROP_SCSI_CTLR_IX, &ix) == ANVARA_OK &&
          ix == controller) {
         return ANVARA_OK;
      }
   }
   return ANVARA_DEVICE_NO_CONTROLLER;
}


/*
 * CreateHandle --
 *    The device handle of a new record: a working copy without source,
 *    with its backing, appended to the VM's devices.
 */
AnvaraError
CreateHandle(AnvaraHandleRecord *vm, AnvaraVMRecord *rec, int type, const NewRecord &record,
             int32 kind, AnvaraHandle backingProps, AnvaraHandle *out)
{
   AnvaraHandleRecord *h = AnvaraHandle_Create(type, vm->file, vm, nullptr);
   if (h == nullptr) {
      return ANVARA_TOO_MANY_HANDLES;
   }
   // Unit, controller and paths are filled in before the unique id is computed, since that call
   // receives both h and dev.
   AnvaraDevice *dev = AnvaraDeviceNew(h, record.adapter);
   dev->unit = record.unit;
   dev->controller = record.controller;
   h->ctx = vm->ctx;
   // The handle gets its own copies of the paths, because the record's path is freed at the end of
   // the add. The context, in contrast, is the same pointer the VM uses.
   h->dbPath = AnvaraVMStrdup(record.path);
   h->requestPath = AnvaraVMStrdup(vm->requestPath);
   AnvaraError err = AnvaraDeviceComputeUniqueId(h, dev);
   if (err == ANVARA_OK) {
      err = AnvaraHandle_SetEditCopy(0, h->handle);
   }
   if (err == ANVARA_OK && AnvaraDeviceHasBacking(type)) {
      err = AnvaraBacking_Create(h->handle, kind, backingProps, &dev->backing);
   }
   // Nothing has been appended to the VM yet, so releasing the new handle is all the cleanup
   // needed here; the caller unsets the input record.
   if (err != ANVARA_OK) {
      AnvaraHandle_Release(h->handle);
      return err;
   }
   // Two references are needed from here on: one for the VM's device list and one for the caller
   // of AnvaraVM_AddDevice.
   AnvaraHandle_AddRef(h->handle);
   AnvaraVMAppendDevice(rec, h->handle);
   *out = h->handle;
   return ANVARA_OK;
}


/* The file a backing names, as a path: a bare name lies beside the VM's
 * configuration file. */
std::string
BackingPath(const AnvaraVMRecord *vm, const char *file)
{
   // With the configuration file /vms/a/a.vmx, "d.vmdk" becomes /vms/a/d.vmdk. An absolute name is
   // returned as it is, and so is a bare name when the configuration path is null or has no slash.
   if (file[0] == '/' || vm->configPath == nullptr) {
      return file;
   }
   std::string dir = vm->configPath;
   size_t slash = dir.rfind('/');
   return slash == std::string::npos ? std::string(file) : dir.substr(0, slash + 1) + file;
}


/* Step 3 of removing: the backing's file, when it has one. */
AnvaraError
DeleteBackingFile(AnvaraVMRecord *vm, AnvaraHandleRecord *rec, AnvaraDevice *dev)
{
   int type = (int)rec->type;
   // Only these kinds can have a file deleted. For the rest, and for a device without backing or
   // file name, there is nothing to do and the result is success, so the removal goes on.
   if (!AnvaraType_IsA(type, ANVARA_HANDLETYPE_DISK) &&
       !AnvaraType_IsA(type, ANVARA_HANDLETYPE_CDROM) &&
       !AnvaraType_IsA(type, ANVARA_HANDLETYPE_FLOPPY) &&
       !AnvaraType_IsA(type, ANVARA_HANDLETYPE_SERIAL_PORT) &&
       !AnvaraType_IsA(type, ANVARA_HANDLETYPE_PARALLEL_PORT)) {
      return ANVARA_OK;
   }
   AnvaraHandleRecord *backing =
      AnvaraHandleLookup(dev->backing, ANVARA_HANDLETYPE_BACKING, nullptr);
   if (backing == nullptr) {
      return ANVARA_OK;
   }
   char *file = nullptr;
   AnvaraError err = AnvaraHandleGetString(backing, ANVARA_PROP_BACKING_FILE, &file);
   if (err == ANVARA_UNRECOGNIZED_PROPERTY || err == ANVARA_NOT_FOUND) {
      return ANVARA_OK;
   }
   if (err == ANVARA_OK && file[0] != '\0') {
      std::string path = BackingPath(vm, file);
      // A path that is still relative is refused without an unlink, as it would depend on the
      // process's working directory. Either failure stops the removal before the device is marked.
      if (path[0] != '/' || DISKLIB_FAILED(DiskLib_Unlink(path.c_str(), nullptr))) {
         err = ANVARA_FAIL;
      }
   }
   free(file);
   return err;
}

} // namespace


// Builds the class node's path and makes it the current path, which callers depend on for their
// relative keys. Class "nic" with index "0" gives in/val/dev/#_nic0/class/nic below the request
// path. The incoming *path must be null or heap memory, since it is freed; on failure it is left
// alone.
AnvaraError
AnvaraVMCreateInputRecord(AnvaraHandleRecord *vm, const char *cls, const char *index,
                          char **path)
{
   if (cls == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   char rel[VMDB_PATH_SIZE];
   char abs[VMDB_PATH_BUF_SIZE];
   int n = snprintf(rel, sizeof rel, "in/val/dev/#_%s%s/class/%s", cls,
                    index != nullptr ? index : "", cls);
   if (n < 0 || (size_t)n >= sizeof rel || vm->ctx == nullptr || vm->requestPath == nullptr ||
       Vmdb_SetCurrentPath(vm->ctx, vm->requestPath) < 0 ||
       Vmdb_GetAbsPath(vm->ctx, rel, abs) < 0 || Vmdb_SetCurrentPath(vm->ctx, abs) < 0) {
      return ANVARA_VMDB_ERROR;
   }
   free(*path);
   *path = AnvaraVMStrdup(abs);
   return ANVARA_OK;
}


// Names the subclass under the class node, then steps into its own node. From .../class/scsiDev
// with "disk", the key "subclass" is set to "disk" and the new path is
// .../class/scsiDev/subclass/disk. Relative keys written after this call resolve from there, and
// *path is replaced only if every step worked.
AnvaraError
AnvaraVMEnterSubclass(AnvaraHandleRecord *vm, const char *subclass, char **path)
{
   char abs[VMDB_PATH_BUF_SIZE];
   VmdbCtx *ctx = vm->ctx;
   if (ctx == nullptr || *path == nullptr || Vmdb_SetCurrentPath(ctx, *path) < 0 ||
       Vmdb_Set(ctx, "subclass", subclass) < 0 || Vmdb_SetCurrentPath(ctx, "subclass") < 0 ||
       Vmdb_SetCurrentPath(ctx, subclass) < 0 || Vmdb_GetCurrentPath(ctx, abs) < 0) {
      return ANVARA_VMDB_ERROR;
   }
   free(*path);
   *path = AnvaraVMStrdup(abs);
   return ANVARA_OK;
}


AnvaraError
AnvaraVMMarkDeviceRemoved(AnvaraHandleRecord *vm, const char *devicePath)
{
   // Entering the request path matters for the second branch below, whose target is relative to
   // it.
   VmdbCtx *ctx = vm->ctx;
   if (ctx == nullptr || vm->requestPath == nullptr || devicePath == nullptr ||
       Vmdb_SetCurrentPath(ctx, vm->requestPath) < 0) {
      return ANVARA_VMDB_ERROR;
   }
   std::string target;
   size_t reqLength = strlen(vm->requestPath);
   // A path under the request path belongs to a device added in this working copy; any other path
   // is taken to be in the VM's stored configuration.
   if (strncmp(devicePath, vm->requestPath, reqLength) == 0) {
      /* Added in this working copy: its own record says it is gone. */
      const char *cls = strstr(devicePath + reqLength, "/class");
      if (cls == nullptr) {
         return ANVARA_VMDB_ERROR;
      }
      target = std::string(devicePath, (size_t)(cls - devicePath)) + "/present";
   } else {
      char vmPath[VMDB_PATH_BUF_SIZE];
      char base[VMDB_PATH_BUF_SIZE];
      char rel[VMDB_PATH_BUF_SIZE];
      // A stored device is not changed in place; its removal is written to the matching input
      // entry. /vm/#1/vmx/cfgState/val/dev/#_nic0/class/nic shortens to val/dev/#_nic0/class/nic,
      // and the key becomes in/val/dev/#_nic0/present. Cutting at the first "/class" drops a
      // subclass part as well.
      if (VmdbPath_MatchPattern(devicePath, "/vm/#", vmPath) < 0 ||
          VmdbPath_Join(vmPath, "vmx/cfgState/", base) < 0 ||
          VmdbPath_MakeRelative(devicePath, base, rel) < 0) {
         return ANVARA_VMDB_ERROR;
      }
      char *cls = strstr(rel, "/class");
      if (cls == nullptr) {
         return ANVARA_VMDB_ERROR;
      }
      *cls = '\0';
      target = std::string("in/") + rel + "/present";
   }
   return Vmdb_SetBool(ctx, target.c_str(), FALSE) < 0 ? (AnvaraError)ANVARA_VMDB_ERROR
                                                       : (AnvaraError)ANVARA_OK;
}


// Runs controller check, input record and handle creation in that order, each only if the one
// before succeeded, with the VM locked throughout. On success the caller owns one reference to
// *device; on failure *device is 0.
AnvaraError
AnvaraVM_AddDevice(AnvaraHandle vmHandle, int32 type, AnvaraHandle properties,
                   int32 backingKind, AnvaraHandle backingProps, AnvaraHandle *device)
{
   if (device != nullptr) {
      *device = 0;
   }
   void *object = nullptr;
   AnvaraHandleRecord *vm = AnvaraHandleLookup(vmHandle, ANVARA_HANDLETYPE_VM, &object);
   if (vm == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraVMRecord *rec = static_cast<AnvaraVMRecord *>(object);
   AnvaraHandleLock(vm);
   if (!vm->isWorkingCopy) {
      AnvaraHandleUnlock(vm);
      return ANVARA_HANDLE_NOT_WORKING_COPY;
   }
   AnvaraHandleRecord *listRec = nullptr;
   Props props = { nullptr };
   AnvaraError err = ANVARA_OK;
   // A zero handle is allowed and acts as an empty list, while a handle that is not a property
   // list is an error.
   if (properties != 0) {
      void *list = nullptr;
      listRec = AnvaraHandleLookup(properties, ANVARA_HANDLETYPE_PROPERTY_LIST, &list);
      if (listRec == nullptr) {
         err = ANVARA_INVALID_ARG;
      } else {
         // Taken after the VM's lock and held until the handle exists, because the record is
         // written from strings inside the list and ChooseSlot stores the slot in it.
         AnvaraHandleLock(listRec);
         props.list = static_cast<AnvaraPropertyList *>(list);
      }
   }
   NewRecord record;
   if (err == ANVARA_OK) {
      err = CheckController(vm, rec, type, props);
   }
   if (err == ANVARA_OK) {
      err = WriteRecord(vm, type, props, &record);
   }
   AnvaraHandle created = 0;
   if (err == ANVARA_OK) {
      err = CreateHandle(vm, rec, type, record, backingKind, backingProps, &created);
   }
   // An entry that existed before this call is not unset, as it may hold the record of something
   // else.
   if (err != ANVARA_OK && record.created && vm->ctx != nullptr) {
      /* A failed add leaves nothing for the commit to apply. */
      Vmdb_Unset(vm->ctx, record.entry.c_str());
   }
   if (created != 0 && device != nullptr) {
      *device = created;
   } else {
      // A caller that passed no device pointer cannot release its reference, so it is given back
      // here; the one held by the VM's list remains.
      AnvaraHandle_Release(created);
   }
   free(record.path);
   if (listRec != nullptr) {
      AnvaraHandleUnlock(listRec);
   }
   AnvaraHandleUnlock(vm);
   return err;
}


// File deletion, removal mark, backing release and list removal follow one another, and the first
// error ends the sequence. A file that cannot be deleted thus leaves the device in the VM and
// unmarked.
AnvaraError
AnvaraVM_RemoveDevice(AnvaraHandle vmHandle, AnvaraHandle device, Bool deleteFiles)
{
   void *object = nullptr;
   AnvaraHandleRecord *vm = AnvaraHandleLookup(vmHandle, ANVARA_HANDLETYPE_VM, &object);
   if (vm == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraVMRecord *rec = static_cast<AnvaraVMRecord *>(object);
   AnvaraHandleLock(vm);
   AnvaraError err = ANVARA_OK;
   void *devObject = nullptr;
   AnvaraHandleRecord *d = nullptr;
   int32 at = -1;
   if (!vm->isWorkingCopy) {
      err = ANVARA_HANDLE_NOT_WORKING_COPY;
   } else if ((d = AnvaraHandleLookup(device, ANVARA_HANDLETYPE_DEVICE, &devObject)) ==
              nullptr) {
      err = ANVARA_INVALID_ARG;
   } else {
      // A valid device handle is not enough: it must be in this VM's own list, so a device of
      // another VM gives ANVARA_DEVICE_NOT_FOUND.
      for (int32 i = 0; i < rec->deviceCount && at < 0; i++) {
         if (rec->devices[i] == device) {
            at = i;
         }
      }
      if (at < 0) {
         err = ANVARA_DEVICE_NOT_FOUND;
      }
   }
   if (err == ANVARA_OK && deleteFiles) {
      err = DeleteBackingFile(rec, d, static_cast<AnvaraDevice *>(devObject));
   }
   if (err == ANVARA_OK) {
      // Uses the device's own path, so it has to run while d is still alive, before the delete and
      // release below.
      err = AnvaraVMMarkDeviceRemoved(vm, d->dbPath);
   }
   if (err == ANVARA_OK) {
      err = AnvaraDevice_ReleaseBacking(device);
   }
   if (err == ANVARA_OK) {
      // The position found above still holds because the VM has stayed locked since the search.
      // The list lets go of the handle before it is deleted and released, so it keeps no entry for
      // a dead device.
      AnvaraVMDropDeviceAt(rec, at);
      AnvaraHandle_Delete(device);
      AnvaraHandle_Release(device);
   }
   AnvaraHandleUnlock(vm);
   return err;
}
