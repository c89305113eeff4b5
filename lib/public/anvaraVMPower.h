/* anvaraVMPower.h --
 *    Power operations of VM handles (power-on through host services or
 *    the main UI program, power-off, reset and suspend as messages to the
 *    running VM process), the running-VM discovery through the VM
 *    processes' test-automation channels, and VM creation through host
 *    services.
 *
 *    The power calls report through a Callback handle: one result set with
 *    the VM handle (63001), the error (63000) and, when the operation has
 *    an error text, 63002 with it.
 */
#ifndef ANVARA_VM_POWER_H
#define ANVARA_VM_POWER_H

#include "anvaraHandle.h"

/* Event fired on a VM handle when its power state changed or a power
 * operation started. */
#define ANVARA_EVENT_VM_STATE 4

/* The error text of a failed operation. */
#define ANVARA_PROP_RESULT_ERROR_TEXT 63002

/* Power-on options. */
enum {
   ANVARA_POWERON_SOFT = 0x1,
   ANVARA_POWERON_HARD = 0x2,
   ANVARA_POWERON_NOT_CONFIGURED = 0x10,
   ANVARA_POWERON_CONFIGURED = 0x20,   /* without 0x10: the configured type */
   ANVARA_POWERON_ALLOW_HEADLESS = 0x80,
   ANVARA_POWERON_IF_RUNNING = 0x100,  /* nothing is started */
};

/* Launch types. */
enum {
   ANVARA_LAUNCH_VMDB = 0,
   ANVARA_LAUNCH_UI = 1,
   ANVARA_LAUNCH_VMDB_PLAIN = 2,
};

/* Options of power-off, reset and suspend. */
enum {
   ANVARA_POWEROP_SOFT = 0x1,
   ANVARA_POWEROP_HARD = 0x2,
   ANVARA_POWEROP_SOFT_ONLY = 0x4,
   ANVARA_POWEROP_KEEP_STATE = 0x8,
   ANVARA_POWEROP_TOOL_SCRIPT = 0x10,
   ANVARA_POWEROP_POWER_TYPE = 0x20,
};

#ifdef __cplusplus
extern "C" {
#endif

/* Powers the VM on: at once when its channel is connected; else with
 * launch type 0 or 2 through a powerOn command to host services, with
 * type 1 by starting the main UI program on the configuration. Errors: 3
 * invalid handle, launch type 3, or type 2 with an extra argument; 3005
 * read-only VM; 3006 option 0x100 without a channel; 4 database failure;
 * 1 the UI program did not start, or a failed command (its text in
 * 63002), refined to 3010, 3011 or 3013; 3008 the channel could not be
 * connected. */
AnvaraError AnvaraVM_PowerOn(AnvaraHandle vm, uint32 options, uint32 extra,
                             uint32 launchType, const char *extraArg,
                             AnvaraHandle callback);
AnvaraError AnvaraVM_PowerOnEx(AnvaraHandle vm, uint32 options, uint32 extra,
                               uint32 launchType, const char *extraArg,
                               AnvaraHandle callback);
/* Power requests to the running VM process. Power-off of a VM that is
 * off succeeds at once; reset and suspend need it on (3006). 3008 when
 * the request cannot be sent or the channel fails; operations cut short
 * by another power operation or a lost channel get 3006 (a running
 * power-off or suspend then succeeds). */
AnvaraError AnvaraVM_PowerOff(AnvaraHandle vm, uint32 options, AnvaraHandle callback);
AnvaraError AnvaraVM_Reset(AnvaraHandle vm, uint32 options, AnvaraHandle callback);
AnvaraError AnvaraVM_Suspend(AnvaraHandle vm, uint32 options, AnvaraHandle callback);

/* The main UI program (a new string, caller frees): "halvex" in the
 * directory part of HALVEX_BINDIR, else of the working directory
 * (Anvara_SetWorkingDirectory), else of VMINSTALL; NULL when none is set
 * or the result is not an absolute path. */
char *AnvaraVM_GetUIProgramPath(void);

/* TRUE when a VM process answers on the channel of the configuration
 * path (the second form first reads its process id). */
Bool AnvaraVMDiscovery_IsRunning(const char *configPath);
Bool AnvaraVMDiscovery_IsRunningWithPid(const char *configPath);
/* The running VMs found through the rendezvous links, numbered from 0 in
 * directory order: with last -1 all of them, else those numbered first
 * to last. *paths (may be NULL) receives a new array of *count new
 * strings (free each and the array; NULL for none). 3 without count. */
AnvaraError AnvaraVMDiscovery_ListRunning(int32 reserved, int32 first, int32 last,
                                          char ***paths, int32 *count);
AnvaraError AnvaraVMDiscovery_GetNumRunning(int32 reserved, int32 *count);

/* Creates a VM through host services' createVM command (property 60003
 * the configuration path, 60011 and 60012 the versions, 8 and 4 by
 * default), then opens it with options | 0x100; the callback hears the
 * open, or the error with property 63009 0: 6003 no path, 3 or 4 the
 * creation failed. */
AnvaraError AnvaraVM_CreateWithHostAgent(AnvaraHandle host, AnvaraHandle properties,
                                         uint32 options, AnvaraHandle callback);
AnvaraError AnvaraHostAgent_CreateVM(const char *configPath, int32 cfgVersion,
                                     int32 hwVersion);
/* A new copy of the host's default directory for new VMs; 4 when it
 * cannot be read. */
AnvaraError AnvaraHostAgent_GetDefaultVMPath(char **path);

#ifdef __cplusplus
}
#endif

#endif
