/* vmdbVmCfg.h --
 *    The dictionary files that are mapped into the VM database: their
 *    kinds and default paths, the id texts and database roots of virtual
 *    machines, projects, hot fixes and hosts, and the write lock under
 *    which the files are changed.
 */
#ifndef VMDB_VMCFG_H
#define VMDB_VMCFG_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Dictionary;
struct KeyLocatorState;
struct KeySafeUserRing;
struct VmdbCtx;

typedef enum VmdbVmCfgFileKind {
   VMDBVMCFG_VM = 0,            /* the caller always names the file */
   VMDBVMCFG_PREFS = 1,         /* ~/.halvex/preferences */
   VMDBVMCFG_HOST_CONFIG = 2,   /* /etc/halvex/config */
   VMDBVMCFG_USER_CONFIG = 3,   /* ~/.halvex/config */
   VMDBVMCFG_HINTS = 4,         /* the preferences file */
   VMDBVMCFG_LIB_SETTINGS = 5,  /* /usr/lib/halvex/settings */
   VMDBVMCFG_LIB_CONFIG = 6,    /* /usr/lib/halvex/config */
} VmdbVmCfgFileKind;

/* 16 lower-case hex digits: the first 8 bytes, little-endian, of the
 * SHA-1 of first followed by second (either may be NULL). Caller frees. */
char *VmdbVmCfg_HashPath(const char *first, const char *second);
/* The id text of the file's canonical path (the path as given when it
 * cannot be resolved, after a log line) and second; NULL for no path. */
char *VmdbVmCfg_HashConfigFile(const char *path, const char *second);

/* Roots "/vm/#<id>/", "/proj/#<id>/", "/hotfix/#<id>/" of a file, into
 * out (VMDB_PATH_BUF_SIZE bytes): 0, -6 without a path, -7. */
int VmdbVmCfg_GetVmPath(const char *path, const char *second, char *out);
int VmdbVmCfg_GetProjPath(const char *path, const char *second, char *out);
int VmdbVmCfg_GetHotFixPath(const char *path, const char *second, char *out);
/* "/host2/#<id>/" of the host id alone. Always 0. */
int VmdbVmCfg_GetHostPath(const char *hostId, char *out);

/* The kind's default file as a new string ("~" expanded), or NULL for
 * kind 0, an unknown kind or a failed expansion. */
char *VmdbVmCfg_GetFilePath(int kind);

/* Takes the file's lock, retrying for about a second (at most 19
 * attempts); TRUE when locked. */
Bool VmdbVmCfgLockFile(const char *file, Bool readLock);
Bool VmdbVmCfgUnlockFile(const char *file, Bool readLock);

/*
 * Moving whole files between disk and the database. Subtrees are
 * absolute or relative to the context's current path, which every call
 * restores, also on failure. The key-locator state and the user ring (both
 * optional) only open encrypted files. msg (optional) receives a new copy
 * of the user-readable text (the caller frees it) on -44, and on -58 when
 * there is a text; otherwise it is left alone. Kinds are
 * VmdbVmCfgFileKind values; a file of NULL is the kind's default file.
 * Results: 0 or positive on success, else a database code (-6 no file for
 * kind 0, -7, -44 with text, -54 cannot unlock, -55 cannot load for
 * saving, -58 not a virtual machine's file).
 */

/* Loads the kind's file through its mapping into the subtree. A missing
 * or unreadable file of a kind other than 0 loads the defaults. */
int VmdbVmCfg_Load(struct VmdbCtx *ctx, const char *subtree,
                   struct KeyLocatorState *klState,
                   struct KeySafeUserRing *userRing, int kind, char **msg);
int VmdbVmCfg_LoadDict(struct VmdbCtx *ctx, const char *subtree,
                       struct KeyLocatorState *klState,
                       struct KeySafeUserRing *userRing, int kind,
                       const char *file, char **msg);
/* A virtual machine's file into the configuration subtree and, when one is
 * given, the raw subtree; the versions (optional) are 0 on failure. */
int VmdbVmCfg_LoadVmCfg(struct VmdbCtx *ctx, const char *file,
                        struct KeyLocatorState *klState,
                        struct KeySafeUserRing *userRing,
                        const char *cfgSubtree, const char *rawSubtree,
                        uint32 *cfgVersion, uint32 *hwVersion, char **msg);
/* Into vmx/cfgState/val and vmx/rawCfgState/val under the VM root, then
 * vmx/cfgVersion and vmx/hwVersion. */
int VmdbVmCfg_LoadVm(struct VmdbCtx *ctx, const char *vmRoot, const char *file,
                     struct KeyLocatorState *klState,
                     struct KeySafeUserRing *userRing, char **msg);
/* The host configuration file into settingsState/val under the host root;
 * raises settingsState/val/generationNo. */
int VmdbVmCfg_LoadSettings(struct VmdbCtx *ctx, const char *hostRoot,
                           struct KeyLocatorState *klState,
                           struct KeySafeUserRing *userRing, char **msg);

/* Each save starts from the file on disk, so comments, the order of the
 * lines and the keys no mapping owns survive; the file is written only
 * when an entry changed. A file that exists but does not load is left
 * alone (-55). Preferences and hints (kinds 1 and 4) save the pending
 * request of a state whose val/ is the subtree: 1 when none is pending. */
int VmdbVmCfg_Save(struct VmdbCtx *ctx, const char *subtree,
                   struct KeyLocatorState *klState,
                   struct KeySafeUserRing *userRing, int kind, char **msg);
int VmdbVmCfg_SaveDict(struct VmdbCtx *ctx, const char *subtree,
                       struct KeyLocatorState *klState,
                       struct KeySafeUserRing *userRing, int kind,
                       const char *file, char **msg);
/* Kind 2: from "val" under the current path (the subtree is not used;
 * a settings command makes its in/ current). Kind 0 would write from the
 * raw subtree, but names no file: -6. Other kinds: -6. */
int VmdbVmCfg_SaveRaw(struct VmdbCtx *ctx, const char *subtree,
                      struct KeyLocatorState *klState,
                      struct KeySafeUserRing *userRing, int kind, char **msg);
/* settingsState/new/val under the host root into the host configuration
 * file; -20 when the request's generationNo is not the current one. */
int VmdbVmCfg_SaveSettings(struct VmdbCtx *ctx, const char *hostRoot,
                           struct KeyLocatorState *klState,
                           struct KeySafeUserRing *userRing, char **msg);
/* A virtual machine's file from the raw subtree when given, else from the
 * configuration subtree; a version of 0 is not written. Without mustExist
 * a missing file is created. */
int VmdbVmCfg_SaveVmCfg(struct VmdbCtx *ctx, const char *file, Bool mustExist,
                        struct KeyLocatorState *klState,
                        struct KeySafeUserRing *userRing,
                        const char *cfgSubtree, const char *rawSubtree,
                        uint32 cfgVersion, uint32 hwVersion, char **msg);
/* A configuration change request of the VM at vmRoot: from
 * vmx/cfgState/new/val when changedPath (absolute) continues the root
 * with "vmx/cfgState/new", else from the raw request
 * vmx/rawCfgState/new/val. */
int VmdbVmCfg_SaveVm(struct VmdbCtx *ctx, const char *vmRoot, const char *file,
                     Bool mustExist, struct KeyLocatorState *klState,
                     struct KeySafeUserRing *userRing, const char *changedPath,
                     char **msg);

/* Removes a virtual machine's file under its write lock (and then unsets
 * the subtree): 0, or -1 when the lock cannot be had or the file cannot
 * be removed (the file and the subtree stay). */
int VmdbVmCfg_DeleteFile(struct VmdbCtx *ctx, const char *file);
int VmdbVmCfg_DeleteFileAndUnset(struct VmdbCtx *ctx, const char *file,
                                 const char *subtree);
/* Only kind 0 can be deleted and it has no default file: -6. */
int VmdbVmCfg_DeleteKind(struct VmdbCtx *ctx, int kind);

/* The library configuration, host configuration, user configuration,
 * user preferences and library settings files merged in this order (a
 * later file's entry wins), those that exist: 0 with a new dictionary
 * (free it with Dictionary_Free), or -44 with *dict NULL when one cannot
 * be loaded or unlocked. *msg is cleared first. */
int VmdbVmCfg_GetDictionary(struct KeyLocatorState *klState,
                            struct Dictionary **dict, char **msg);

#ifdef __cplusplus
}
#endif

#endif
