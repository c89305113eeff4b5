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

#ifdef __cplusplus
}
#endif

#endif
