/* vmhsFileList.h --
 *    Inside the host services: the list of a virtual machine's files on
 *    the host with what each one is, the collectors that fill it from a
 *    VM's configuration in the database or from a configuration file
 *    alone, the walk over the disks and side files a configuration file
 *    names, and the deletion of listed files.
 */
#ifndef VMHS_FILELIST_H
#define VMHS_FILELIST_H

#include "vm_basic_types.h"
#include "vmdb.h"

struct KeySafeUserRing;
struct KeyLocatorState;

/* Flags of a listed file. */
#define VMHS_FILE_PARENT     0x01  /* a parent disk of a disk */
#define VMHS_FILE_KEEP       0x02  /* deletion leaves it alone */
#define VMHS_FILE_REMOVABLE  0x04  /* a CD-ROM or floppy image */
#define VMHS_FILE_HOSTDEV    0x08  /* a host device or a named pipe */
#define VMHS_FILE_DISK       0x10  /* a disk as the configuration names it */
#define VMHS_FILE_DISKFILE   0x20  /* a file of a disk */
#define VMHS_FILE_DEVICE     0x40  /* serial, parallel, floppy, audio; parents */

typedef struct VMHSFileListEntry {
   char *path;
   uint32 flags;
   char *setting;   /* below vmx/cfgState/val/, or NULL */
} VMHSFileListEntry;

/* Zero-initialise; VMHSFileList_Free empties it again. */
typedef struct VMHSFileList {
   int32 count;
   VMHSFileListEntry *entries;
} VMHSFileList;

/* Append a copy of path (and setting); running out of memory stops the
 * program. */
void VMHSFileList_Add(const char *path, uint32 flags, VMHSFileList *list);
void VMHSFileList_AddPlain(const char *path, VMHSFileList *list);
void VMHSFileList_AddWithSetting(const char *path, uint32 flags,
                                 const char *setting, VMHSFileList *list);
/* Index of the first entry whose path equals path ignoring case, or -1. */
int VMHSFileList_Find(const char *path, const VMHSFileList *list);
/* Every entry to the log at warning level. */
void VMHSFileList_Dump(const VMHSFileList *list);
void VMHSFileList_Free(VMHSFileList *list);

/* A disk (flags 0x10, with setting) and every file of it (0x20): 0, -6
 * for a NULL path, -1 when the disk library cannot list it. */
int VMHSEnumDisk(const char *path, const char *setting, VMHSFileList *list);

/* A value of a setting as the absolute path of a file of the VM whose
 * configuration is cfgPath (new string): kept when it holds ':' or
 * begins with '/', else below the configuration's directory. */
char *VMHSVmFilePath(const char *cfgPath, const char *value);
/* path with the text after its last '.' replaced by ext (ext appended
 * after a '.' when there is none); NULL beyond 4095 characters. */
char *VMHSReplaceExtension(const char *path, const char *ext);

/* Collectors over the VM at vmPath (its vmx/cfgState/val/) whose
 * configuration file is cfgPath; 0 or a database code. */
int VMHSEnumVmDiskFiles(VmdbCtx *ctx, const char *vmPath, const char *cfgPath,
                        VMHSFileList *list);
int VMHSEnumVmDeviceFiles(VmdbCtx *ctx, const char *vmPath,
                          const char *cfgPath, VMHSFileList *list);
/* The log (logFileName, default "halvex.log") and its numbered copies
 * 0 to 999 that exist. */
int VMHSEnumVmLogFiles(VmdbCtx *ctx, const char *vmPath, const char *cfgPath,
                       VMHSFileList *list);
/* The nvram file and its ".sav"; the migration host log. */
int VMHSEnumVmNvramFiles(VmdbCtx *ctx, const char *vmPath, const char *cfgPath,
                         VMHSFileList *list);
int VMHSEnumVmMigrateHostlog(VmdbCtx *ctx, const char *vmPath,
                             const char *cfgPath, VMHSFileList *list);
/* Files in the VM's directory: the core files that exist, the profiling
 * files whether they exist or not. */
void VMHSEnumCoreFiles(const char *vmDir, VMHSFileList *list);
void VMHSEnumProfilingFiles(const char *vmDir, VMHSFileList *list);
/* From a state base path: base.png and base.png.sav; base.hvsn and
 * base.hvss. */
void VMHSEnumScreenshotFiles(const char *base, VMHSFileList *list);
void VMHSEnumStateFiles(const char *base, VMHSFileList *list);

/* The existing host files of the VM loaded at vmPath; *list is emptied
 * first. 0 or the first failing collector's code. */
int EnumVmFilesOnHost(VmdbCtx *ctx, const char *vmPath, VMHSFileList *list);
/* The same for a configuration file loaded nowhere, with every file of
 * its snapshots' disks: 0 or -1. */
int VMHS_EnumVmFilesForCfgFile(const char *cfgPath, VMHSFileList *list);

/* A private database with the VM schema, the configuration cfgPath
 * loaded into /vm/#1/ (cfgState and cfgPath) inside an open transaction
 * of *ctx. 0 or the load's code (*db and *ctx NULL then). */
int VMHSLoadPrivateVm(const char *cfgPath, VmdbDb **db, VmdbCtx **ctx);
/* Discards the transaction and frees both. */
void VMHSFreePrivateVm(VmdbDb *db, VmdbCtx *ctx);

/* The largest "toolsVersion" of the VM's base disks, 0 when none. */
int32 VMHSGetMaxToolsVersion(VmdbCtx *ctx, const char *vmPath);

/* Deletes every entry without 0x02. With text the first failure stops
 * the walk and is returned (text: "Could not delete file '%s'", caller
 * frees); without it every entry is tried and the result is 0. */
int VMHSFileList_DeleteFiles(const VMHSFileList *list, char **text);
/* A missing path or a directory is left alone (0); -1 when it cannot be
 * deleted. */
int VMHSDeleteFile(const char *path, char **text);

/* file found as the VM at vmPath finds it: itself, then along its
 * opt/fileSearchPath ("." is the configuration's directory). 0 with
 * *out (caller frees), -55 when not found, or a database code. */
int VMHSResolveVmFile(VmdbCtx *ctx, const char *file, const char *vmPath,
                      char **out);


/* The host files a configuration file names. The callback gets (data,
 * path, is-parent, and 1, 0 for files reported directly or the disk
 * library's two values for a disk's files). */
typedef void (*VMHSEnumHostFilesFn)(void *data, const char *path,
                                    Bool isParent, uint32 count, uint32 index);

/* Adds each reported file to the VMHSFileList data, merging repeats. */
void CallbackForEachHostDiskFile(void *list, const char *path, Bool isParent,
                                 uint32 count, uint32 index);

/* Reports the configuration file, the disks of its IDE and SCSI devices
 * with their parents, extents and legacy redo logs, and its side files.
 * FALSE only when some disk could not be walked completely. ring and
 * klState unlock an encrypted configuration (both may be NULL). */
Bool VMHSEnumHostFilesForVm(const char *cfgPath, struct KeySafeUserRing *ring,
                            struct KeyLocatorState *klState,
                            VMHSEnumHostFilesFn callback, void *data);
/* A disk, its parents first and each with its files. */
Bool VMHSEnumHostFilesForHvdkFile(const char *diskPath, Bool isParent,
                                  VMHSEnumHostFilesFn callback, void *data);

#endif
