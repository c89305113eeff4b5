/* vmhsDisk.h --
 *    Inside the host services: making a virtual disk from a disk
 *    description in the database, and the disk utility commands.
 */
#ifndef VMHS_DISK_H
#define VMHS_DISK_H

#include "diskLibCreate.h"
#include "vmdb.h"
#include "vmhostsvcs.h"

struct CryptoKey;
struct KeySafeUserRing;

/*
 * Creates the disk the subtree at specPath describes; the new disk's key
 * goes to "../out/key" for an encrypted disk. 0, -1 for a disk-library
 * or crypto failure (*diskErr holds the library's error, success when
 * the failure was not the library's), -3 for a layout that cannot be
 * legacy, -6 for an invalid description, or a database code. progress
 * is used only when the description or forceProgress asks for it. The
 * current path is restored.
 */
int VMHSCreateDiskFromSpec(VmdbCtx *ctx, const char *specPath,
                           DiskLibCreateProgressFunc progress,
                           void *progressData, Bool forceProgress,
                           DiskLibError *diskErr);

/*
 * The encryption a new disk of the VM at vmPath gets: whether its data
 * and whether its descriptors are encrypted, and for either the request,
 * a new data key and the user ring holding it (all NULL otherwise). A VM
 * without a crypto state gets none. The current path is restored.
 */
int VMHSGetNewDiskEncryption(VmdbCtx *ctx, const char *vmPath,
                             Bool *encrypted, Bool *encryptedOrObfuscated,
                             DiskLibEncryptionParams **params,
                             struct CryptoKey **key,
                             struct KeySafeUserRing **ring);

/* The disk commands below util/disk/cmd/##/op/; createDisk and
 * defragmentDisk run on workers. */
void VMHSCbUtilDiskGetDiskInfo(VmdbCtx *ctx, const char *cmdPath);
void VMHSCbUtilDiskCreateDisk(VmdbCtx *ctx, const char *cmdPath);
void VMHSCbUtilDiskGetDiskPartitions(VmdbCtx *ctx, const char *cmdPath);
void VMHSCbUtilDiskDefragmentDisk(VmdbCtx *ctx, const char *cmdPath);
void VMHSCbUtilDiskReparentDisk(VmdbCtx *ctx, const char *cmdPath);

/* Deletes every file of the disk at path (option: every caller gives
 * 0). 0 also when there is no such disk; -6 for NULL; -1 otherwise. */
int VMHS_DeleteDisk(const char *path, int option);

/* Writes the configuration file in/file from in/cfgVal below path (the
 * command path); for -44 *text (may be NULL) gets the message. */
int VMHSCreateVMCfg(VmdbCtx *ctx, const char *path, char **text);
void VMHSCbUtilVMCreateVMCfg(VmdbCtx *ctx, const char *cmdPath);
/* Whether a configuration path's encoding (every byte but a letter or
 * digit as "%xx") stays within the VM process's limit of 226. */
Bool VMHSCreateVMPathFits(const char *path);
/* The disk library's progress of VMHS_CreateVM's disks: data is a
 * VMHSCreateVMProgressState; the caller's function (may be NULL) gets
 * the percent across every disk. Never cancels. */
typedef struct VMHSCreateVMProgressState {
   uint32 disks;
   uint32 index;                /* of the disk being made */
   VMHSCreateVMProgressFn fn;
   void *data;
} VMHSCreateVMProgressState;
Bool VMHSCreateVMProgressFunc(void *data, uint64 done, uint64 total);

/* The deleteVM command below util/vm/cmd/##/op/ (arg: the host
 * services). */
void VMHSCbUtilVMDeleteVM(VmdbCtx *ctx, const char *cmdPath, void *arg);
/* Deletes the files of the older-format VM loaded at vmPath, its disks
 * too with deleteDisks, and its directory once empty; the current path
 * is restored. 0, -1 when a disk cannot be deleted, -1 with *text
 * (caller frees) when the configuration file cannot be, or a code. */
int VMHSDeleteVMFiles(VmdbCtx *ctx, const char *vmPath, Bool deleteDisks,
                      char **text);
/* The present disks of the VM at vmPath with their redo logs and state
 * files: 0, -1 at the first disk that cannot be deleted, or a code. */
int VMHSDeleteVMDisks(VmdbCtx *ctx, const char *vmPath);

#endif
