/* vmhsHostDev.h --
 *    Inside the host services: the host's device list under "dev/#" of
 *    the host path, its hot-plug registration, and the choice of host
 *    devices for a VM's autodetect devices.
 */
#ifndef VMHS_HOSTDEV_H
#define VMHS_HOSTDEV_H

#include "hostDeviceInfo.h"
#include "vmdb.h"

/* Each kind's list from host device information, written under the
 * host path; a list that cannot be had writes nothing and is no error.
 * 0 or the writer's code (logged). */
int VmhsHostDevPopulateCDROM(VmdbCtx *ctx, const char *hostPath);
int VmhsHostDevPopulateFloppy(VmdbCtx *ctx, const char *hostPath);
int VmhsHostDevPopulateSound(VmdbCtx *ctx, const char *hostPath);
int VmhsHostDevPopulateSerialPort(VmdbCtx *ctx, const char *hostPath);
int VmhsHostDevPopulateParallelPort(VmdbCtx *ctx, const char *hostPath);
int VmhsHostDevPopulateHardDisk(VmdbCtx *ctx, const char *hostPath);
int VmhsHostDevPopulateSCSI(VmdbCtx *ctx, const char *hostPath);

/* One entry per record, all in one transaction (discarded on failure,
 * with the writer's warning). 0 or a code; the list stays the
 * caller's. */
int VmhsHostDevAddCDROMs(VmdbCtx *ctx, const char *hostPath,
                         const HostDeviceInfo *list);
int VmhsHostDevAddFloppies(VmdbCtx *ctx, const char *hostPath,
                           const HostDeviceInfo *list);
int VmhsHostDevAddSerialPorts(VmdbCtx *ctx, const char *hostPath,
                              const HostDeviceInfo *list);
int VmhsHostDevAddDisks(VmdbCtx *ctx, const char *hostPath,
                        const HostDeviceInfo *list);
int VmhsHostDevAddSCSIs(VmdbCtx *ctx, const char *hostPath,
                        const HostDeviceInfo *list);

/* Unsets the first entry whose class and name (any case), subclass
 * (unless NULL) and path (unless NULL) match. 0 also when none does. */
int VmhsHostDevRemoveDevice(VmdbCtx *ctx, const char *hostPath,
                            const char *cls, const char *subclass,
                            const char *name, const char *path);

/* The hot-plug callbacks; clientData is the registration. Each frees
 * the list it is given. */
void VmhsHostDevOnCDROMAdd(void *clientData, HostDeviceInfo *list);
void VmhsHostDevOnCDROMRemove(void *clientData, HostDeviceInfo *list);
void VmhsHostDevOnDiskAdd(void *clientData, HostDeviceInfo *list);
void VmhsHostDevOnDiskRemove(void *clientData, HostDeviceInfo *list);
void VmhsHostDevOnFloppyAdd(void *clientData, HostDeviceInfo *list);
void VmhsHostDevOnFloppyRemove(void *clientData, HostDeviceInfo *list);
void VmhsHostDevOnGenericSCSIAdd(void *clientData, HostDeviceInfo *list);
void VmhsHostDevOnGenericSCSIRemove(void *clientData, HostDeviceInfo *list);
void VmhsHostDevOnSerialPortAdd(void *clientData, HostDeviceInfo *list);
void VmhsHostDevOnSerialPortRemove(void *clientData, HostDeviceInfo *list);

/* Publishes, under vmx/autodetect/#_<key>/hostdev of the VM path, the
 * host device each autodetect device of the VM gets. 0 or a code
 * (logged); results written before a failure stay. The context's
 * current path is kept. */
int VMHSVMResolveAutodetectDeviceBackings(VmdbCtx *ctx, const char *hostPath,
                                          const char *vmPath);

#endif
