/* anvaraDevice.h --
 *    The virtual devices of a VM handle: typed device handles kept in
 *    line with the VM's configuration record, their backings (what a
 *    device is attached to on the host), connect requests, and adding and
 *    removing devices through a working copy of the VM.
 *
 *    Entry points return an API error code (0 success). Handles handed
 *    out carry one reference that the caller releases.
 */
#ifndef ANVARA_DEVICE_H
#define ANVARA_DEVICE_H

#include "anvaraHandle.h"

/* Adapter types (property 506). */
enum {
   ANVARA_ADAPTER_SCSI = 0,
   ANVARA_ADAPTER_IDE = 3,
   ANVARA_ADAPTER_NONE = 4,  /* not on an IDE or SCSI bus */
   ANVARA_ADAPTER_ANY = 5,   /* queries only */
};

/* In device queries: any device type. */
#define ANVARA_HANDLETYPE_ANY_DEVICE 71
/* A backing kind that is no handle type: the device has no backing. */
#define ANVARA_BACKING_NONE 31

/* Codes of device changes (reported with the text of ANVARA_FAIL). */
enum {
   ANVARA_DEVICE_NO_CONTROLLER = 12000,
   ANVARA_DEVICE_NOT_FOUND = 12001,
   ANVARA_DEVICE_NO_ROOM = 12002,
   ANVARA_DEVICE_NOT_CREATABLE = 12004,
   ANVARA_BACKING_NOT_REPLACEABLE = 12005,
};

/* Device properties. */
enum {
   ANVARA_PROP_DEVICE_UNIQUE_ID = 500,
   ANVARA_PROP_DEVICE_KEY = 501,
   ANVARA_PROP_DEVICE_NAME = 502,
   ANVARA_PROP_DEVICE_SLOT = 504,
   ANVARA_PROP_DEVICE_CONTROLLER = 505,
   ANVARA_PROP_DEVICE_ADAPTER = 506,
   ANVARA_PROP_DEVICE_START_CONNECTED = 550,
   ANVARA_PROP_DEVICE_GUEST_CONTROL = 551,
   ANVARA_PROP_DEVICE_CONNECTED = 552,
   ANVARA_PROP_SCSI_CTLR_IX = 1000,
   ANVARA_PROP_SCSI_CTLR_SHARED_BUS = 1100,
   ANVARA_PROP_SCSI_CTLR_VIRTUAL_DEV = 1101,
   ANVARA_PROP_USB_AUTOCONNECT = 1200,
   ANVARA_PROP_DISK_WRITETHRU = 1201,
   ANVARA_PROP_DISK_MODE = 1202,
   ANVARA_PROP_DISK_DEVICE_TYPE = 1203,
   ANVARA_PROP_NIC_EMULATION = 2000,
   ANVARA_PROP_NIC_ADDRESS = 2001,
   ANVARA_PROP_NIC_ADDRESS_TYPE = 2002,
   ANVARA_PROP_SERIAL_YIELD = 5100,
   ANVARA_PROP_BACKING_FILE = 15000,
   ANVARA_PROP_BACKING_HOST_DEVICE = 15001,
   ANVARA_PROP_BACKING_PIPE = 15002,
   ANVARA_PROP_BACKING_MONO = 15004,
   ANVARA_PROP_BACKING_FLAT = 15005,
   ANVARA_PROP_BACKING_RAW = 16000,
   ANVARA_PROP_BACKING_EXCLUSIVE = 16001,
   ANVARA_PROP_BACKING_END_POINT = 17000,
   ANVARA_PROP_BACKING_NO_RX_LOSS = 17001,
   ANVARA_PROP_BACKING_NETWORK = 18000,
   ANVARA_PROP_BACKING_CONNECTION = 18002,
   ANVARA_PROP_BACKING_KETLAN = 18003,
   ANVARA_PROP_BACKING_SIZE = 18007,
};

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Devices of a VM. A query names an adapter type, a controller index
 * and a device type (71: any); adapter type 5 with type 71 takes every
 * device. 3 for bad arguments or an invalid VM.
 */
AnvaraError AnvaraVM_GetNumDevices(AnvaraHandle vm, int32 adapter, int32 controller,
                                   int32 type, int32 *count);
/* The index-th device of a query (from 0); 12001 when there is none. */
AnvaraError AnvaraVM_GetDevice(AnvaraHandle vm, int32 adapter, int32 controller,
                               int32 type, int32 index, AnvaraHandle *device);
/* Brings the VM's device handles in line with its configuration record:
 * new entries get handles, gone ones lose theirs. */
AnvaraError AnvaraVM_SyncDevices(AnvaraHandle vm);
/* Asks, through the working copy's pending configuration command, that
 * a device be connected or disconnected. 7004 when vm is no working
 * copy. */
AnvaraError AnvaraVM_ConnectDevice(AnvaraHandle vm, AnvaraHandle device, Bool connect);
/* Whether a network adapter of the VM is on the LAN segment, and its
 * index. */
AnvaraError AnvaraVM_FindPvnNIC(AnvaraHandle vm, const char *segment, Bool *found,
                                int32 *index);

/*
 * Adding and removing, on a working copy of the VM (7004 otherwise).
 * The new device's values come from a PropertyList (0: none), its
 * backing from a kind and a second list. *device (may be null) gets the
 * new handle. 12000 a disk without its controller, 12002 no room, 6003 a
 * required value missing.
 */
AnvaraError AnvaraVM_AddDevice(AnvaraHandle vm, int32 type, AnvaraHandle properties,
                               int32 backingKind, AnvaraHandle backingProperties,
                               AnvaraHandle *device);
/* With deleteFiles the backing's file goes too (a disk's files through
 * the disk library; any other file makes the removal fail with 1).
 * 12001 when the device is not the VM's. */
AnvaraError AnvaraVM_RemoveDevice(AnvaraHandle vm, AnvaraHandle device, Bool deleteFiles);

/*
 * Backings.
 */

/* The device's backing with a new reference (0 when it has none). */
AnvaraError AnvaraDevice_GetBacking(AnvaraHandle device, AnvaraHandle *backing);
/* Replaces the backing of a device working copy by one of kind built
 * from the list. 12005 for a SCSI or USB controller and a disk. */
AnvaraError AnvaraDevice_SetBacking(AnvaraHandle device, int32 kind,
                                    AnvaraHandle properties);
/* The file of a file backing, a new string; 3 for other kinds. */
AnvaraError AnvaraDevice_GetBackingFile(AnvaraHandle device, char **path);

#ifdef __cplusplus
}
#endif

#endif
