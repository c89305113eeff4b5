/* anvaraVM.h --
 *    VM handles (type 4): a virtual machine named by its configuration
 *    file, tied to its object file (".hvxf"), to its subtree of the VM
 *    database and, later, to its VM process.
 *
 *    Results of the asynchronous calls arrive through a Callback handle:
 *    one result set with the error (63000), the VM handle (63001) and,
 *    for an open, the VM handle again as property 63009.
 */
#ifndef ANVARA_VM_H
#define ANVARA_VM_H

#include "anvaraHandle.h"

/* Result property of an open: the VM handle (0 when none was made). */
#define ANVARA_PROP_VM_HANDLE 63009

/* VM properties the type computes. */
#define ANVARA_PROP_VM_URL 60000
#define ANVARA_PROP_VM_CONFIG_PATH 60003
#define ANVARA_PROP_VM_ID 60025
#define ANVARA_PROP_VM_EXTENDED_CONFIG 60027
#define ANVARA_PROP_VM_STATE 60029
#define ANVARA_PROP_VM_UPGRADE_MSG_ID 60030
#define ANVARA_PROP_VM_UPGRADE_MSG_TEXT 60031

/* Options of AnvaraVM_Open. */
enum {
   ANVARA_VMOPEN_FILE_ONLY = 0x1,       /* host services do not manage it */
   ANVARA_VMOPEN_MANAGE_FLAG = 0x2,     /* host services' flag 0x80000000 */
   ANVARA_VMOPEN_ANY_VERSION = 0x4,     /* no configuration-version check */
   ANVARA_VMOPEN_AUTO_UPGRADE = 0x8,
   ANVARA_VMOPEN_LINK_VMX_DB = 0x10,
   ANVARA_VMOPEN_FINISH_AT_ONCE = 0x20,
   ANVARA_VMOPEN_NEW_FILE = 0x40,       /* set by the open itself */
   ANVARA_VMOPEN_EXCLUSIVE = 0x80,      /* 4005 when already open */
   ANVARA_VMOPEN_NO_PROBE = 0x100,
};

/* State bits (property 60029). */
enum {
   ANVARA_VMSTATE_OFF_PENDING = 0x1,
   ANVARA_VMSTATE_OFF = 0x2,
   ANVARA_VMSTATE_ON_PENDING = 0x4,
   ANVARA_VMSTATE_ON = 0x8,
   ANVARA_VMSTATE_SUSPEND_PENDING = 0x10,
   ANVARA_VMSTATE_SUSPENDED = 0x20,
   ANVARA_VMSTATE_TOOLS = 0x40,
   ANVARA_VMSTATE_RESET_PENDING = 0x80,
   ANVARA_VMSTATE_QUESTION = 0x100,
};

/* Options of AnvaraVM_Delete: also the VM's own files (configuration,
 * disks and the rest). */
#define ANVARA_VMDELETE_FILES 0x2

/* The error of an open of a file that is already open with
 * ANVARA_VMOPEN_EXCLUSIVE (it has no text of its own). */
#define ANVARA_VM_ALREADY_OPEN 4005

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the VM of a configuration path and/or object-file path (one may
 * be NULL). The object file is the configuration's "extendedConfigFile"
 * in the configuration's directory, else objectPath, else the
 * configuration path with ".hvxf" for its extension; it is made when
 * missing (with a new VMId) and its name is then written into the
 * configuration. Unless ANVARA_VMOPEN_FILE_ONLY host services manage
 * the VM and the handle follows its database subtree; with it and a
 * database path the handle is attached to that path.
 * Errors (through the callback, and returned when found at once): 3 bad
 * arguments, an invalid host, or a configuration path of 512 characters
 * or more; 4000 no configuration file; 4001 a configuration version of
 * 7 or less (the new object file is removed again); 4002 an unreadable
 * configuration; 13 not a VM object file; 20 the configuration is locked
 * by another process; 4005 already open with ANVARA_VMOPEN_EXCLUSIVE;
 * 1 without host services; 4 database failures. A second open of the
 * same object file gives the same handle. */
AnvaraError AnvaraVM_Open(AnvaraHandle host, const char *objectPath,
                          const char *configPath, uint32 options,
                          const char *dbPath, AnvaraHandle callback);
/* AnvaraVM_Open with options 0 and no database path. */
AnvaraError AnvaraVM_OpenWithDefaults(AnvaraHandle host, const char *objectPath,
                                      const char *configPath, AnvaraHandle callback);
/* Binds the handle to a database path now and registers its watches;
 * 3 for an invalid handle, 4 database failures. */
AnvaraError AnvaraVM_AttachToVmdb(AnvaraHandle vm, const char *dbPath);
/* Removes the VM from the API: host services drop it, then its object
 * file and its scripts are deleted (with ANVARA_VMDELETE_FILES its own
 * files too) and the handle is deleted. The callback hears the VM handle
 * and the error: 3 invalid handle, 3007 powered on or a power operation
 * pending, 1 configuration unreadable or object file not removable, 3 or
 * 4 the deletion of the VM's own files failed. */
AnvaraError AnvaraVM_Delete(AnvaraHandle vm, uint32 options, AnvaraHandle callback);

#ifdef __cplusplus
}
#endif

#endif
