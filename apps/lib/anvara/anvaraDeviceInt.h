/* anvaraDeviceInt.h --
 *    Inside the API: the objects of device and backing handles and the
 *    calls the device, backing and device-record code share.
 */
#ifndef ANVARA_DEVICE_INT_H
#define ANVARA_DEVICE_INT_H

#include "anvaraDevice.h"
#include "anvaraHandleInt.h"
#include "anvaraVMInt.h"

struct AnvaraDevice {
   AnvaraHandleRecord *record;
   int32 uniqueId;
   int32 controller;
   int32 unit;
   int32 adapter;
   AnvaraHandle backing;   /* one reference, or 0 */
};

struct AnvaraBacking {
   AnvaraHandleRecord *record;
};

extern const AnvaraTypeOps anvaraDeviceOps;
extern const AnvaraTypeOps anvaraBackingOps;

static inline AnvaraDevice *
AnvaraDeviceOf(AnvaraHandleRecord *rec)
{
   return static_cast<AnvaraDevice *>(rec->object);
}

/* A new device object with the adapter type and no backing. */
AnvaraDevice *AnvaraDeviceNew(AnvaraHandleRecord *rec, int32 adapter);
/* TRUE for the types that carry a backing. */
Bool AnvaraDeviceHasBacking(int type);
/* Computes the unique id from the object's adapter type, the record's
 * type and controller index, reading "ix" through the record's context
 * where it counts. 3 for combinations it does not cover, 4 on a failed
 * read. */
AnvaraError AnvaraDeviceComputeUniqueId(AnvaraHandleRecord *rec, AnvaraDevice *dev);
/* Appends a handle to the VM's device array (the array's reference is
 * taken from the caller). */
void AnvaraVMAppendDevice(AnvaraVMRecord *vm, AnvaraHandle device);
/* Takes the i-th handle out (the last one moves into its place). */
void AnvaraVMDropDeviceAt(AnvaraVMRecord *vm, int32 i);

/* Backings: built from the database for a device that is not a working
 * copy; TRUE in *changed when the entry now shows another kind (3 for a
 * device that has no backing); deleted and released; a new one for a
 * device working copy, written into the command input. */
AnvaraError AnvaraBacking_LoadFromVmdb(AnvaraHandle device);
AnvaraError AnvaraDevice_BackingChanged(AnvaraHandle device, Bool *changed);
AnvaraError AnvaraDevice_ReleaseBacking(AnvaraHandle device);
AnvaraError AnvaraBacking_Create(AnvaraHandle device, int32 kind, AnvaraHandle properties,
                                 AnvaraHandle *backing);
/* The backing kind the device's entry shows (31: none). */
AnvaraError AnvaraDeviceReadBackingKind(AnvaraHandleRecord *rec, int32 *kind);

/* Turns every network adapter of the VM on a LAN segment back to
 * bridged. */
AnvaraError AnvaraVM_BridgePvnNICs(AnvaraHandleRecord *vm);

/* Device records in the command input: a new record (its class node
 * made current; *path a new string), its subclass node (the path
 * replaced), and the removal mark of a device. */
AnvaraError AnvaraVMCreateInputRecord(AnvaraHandleRecord *vm, const char *cls,
                                      const char *index, char **path);
AnvaraError AnvaraVMEnterSubclass(AnvaraHandleRecord *vm, const char *subclass,
                                  char **path);
AnvaraError AnvaraVMMarkDeviceRemoved(AnvaraHandleRecord *vm, const char *devicePath);

#endif
