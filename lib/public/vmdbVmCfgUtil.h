/* vmdbVmCfgUtil.h --
 *    Moving values between an open dictionary and database nodes: the
 *    accessor of a dictionary, value maps, the typed key functions (which
 *    change their target only on a real difference, so that reloading a
 *    file notifies only what changed and saving an unchanged subtree
 *    leaves the file alone), and the schema-driven reading and writing of
 *    whole files, whose keys are node paths below a root with "/" written
 *    as "." and the array markers dropped.
 */
#ifndef VMDB_VMCFG_UTIL_H
#define VMDB_VMCFG_UTIL_H

#include "dictionary.h"
#include "vmdb.h"

#ifdef __cplusplus
extern "C" {
#endif

struct KeySafeUserRing;
struct KeyLocatorState;

/* Every mapping reaches its dictionary through these, names passed as
 * "%s". A getter leaves a default entry for an absent name (not written
 * to the file). */
typedef struct VmdbVmCfgAccessor {
   Dictionary *dict;
   char *(*getString)(Dictionary *dict, const char *def, const char *name);
   void (*setString)(Dictionary *dict, const char *value, const char *name);
   int32 (*getInt)(Dictionary *dict, int32 def, const char *name);
   void (*setInt)(Dictionary *dict, int32 value, const char *name);
   Bool (*getBool)(Dictionary *dict, Bool def, const char *name);
   void (*setBool)(Dictionary *dict, Bool value, const char *name);
   void (*setUntyped)(Dictionary *dict, const char *value, const char *name);
   Bool (*notSet)(Dictionary *dict, const char *name);
   int (*iterate)(Dictionary *dict, DictionaryIterateFn fn, void *data,
                  Bool includeDefaults);
} VmdbVmCfgAccessor;

/* Clears the record and fills it for dict. */
void VmdbVmCfgInitAccessor(VmdbVmCfgAccessor *acc, Dictionary *dict);

/* (file text, node text) rows: file texts compare without case, node
 * texts with it; a NULL file text is the catch-all row, a NULL node text
 * ends the table. */
typedef struct VmdbVmCfgValueMap {
   const char *fileText;
   const char *nodeText;
} VmdbVmCfgValueMap;

/* NULL and "" are equal; otherwise byte for byte. */
Bool VmdbVmCfgUtilStrEqual(const char *a, const char *b);

/* Set the node unless it already holds that value (integer and boolean
 * nodes are set once so that they hold an explicit value). */
int VmdbVmCfgUtil_SetString(VmdbCtx *ctx, const char *path, const char *text);
int VmdbVmCfgUtil_SetInt(VmdbCtx *ctx, const char *path, int32 value);
int VmdbVmCfgUtil_SetBool(VmdbCtx *ctx, const char *path, Bool value);

/* Set the entry unless the file gives that value (the default when the
 * file lacks the key, whatever a getter left there); raise *changed
 * (never clear it) when they do. Return 0. */
int VmdbVmCfgUtil_PutString(VmdbVmCfgAccessor *acc, const char *key,
                            const char *def, const char *text, uint8 *changed);
int VmdbVmCfgUtil_PutBool(VmdbVmCfgAccessor *acc, const char *key, Bool def,
                          Bool value, uint8 *changed);
int VmdbVmCfgUtil_PutInt(VmdbVmCfgAccessor *acc, const char *key, int32 def,
                         int32 value, uint8 *changed);

/* Dictionary key to node. */
int VmdbVmCfgUtil_ReadString(VmdbCtx *ctx, const char *path,
                             VmdbVmCfgAccessor *acc, const char *key,
                             const char *def);
int VmdbVmCfgUtil_ReadBool(VmdbCtx *ctx, const char *path,
                           VmdbVmCfgAccessor *acc, const char *key, Bool def);
int VmdbVmCfgUtil_ReadInt(VmdbCtx *ctx, const char *path,
                          VmdbVmCfgAccessor *acc, const char *key, int32 def);
/* A file text no row knows takes the default's row, then the catch-all;
 * reaching the end row leaves the node alone. */
int VmdbVmCfgUtil_ReadMapped(VmdbCtx *ctx, const char *path,
                             VmdbVmCfgAccessor *acc, const char *key,
                             const char *def, const VmdbVmCfgValueMap *map);

/* Node to dictionary key. */
int VmdbVmCfgUtil_WriteString(VmdbCtx *ctx, const char *path,
                              VmdbVmCfgAccessor *acc, const char *key,
                              const char *def, uint8 *changed);
int VmdbVmCfgUtil_WriteBool(VmdbCtx *ctx, const char *path,
                            VmdbVmCfgAccessor *acc, const char *key, Bool def,
                            uint8 *changed);
int VmdbVmCfgUtil_WriteInt(VmdbCtx *ctx, const char *path,
                           VmdbVmCfgAccessor *acc, const char *key, int32 def,
                           uint8 *changed);
/* -2 when no row's node text is the node's text. */
int VmdbVmCfgUtil_WriteMapped(VmdbCtx *ctx, const char *path,
                              VmdbVmCfgAccessor *acc, const char *key,
                              const char *def, const VmdbVmCfgValueMap *map,
                              uint8 *changed);

/* The key of a path relative to a root (out: VMDB_PATH_BUF_SIZE bytes). */
void VmdbVmCfgUtilPathToKey(const char *relPath, char *key);

/* Reads every entry of the file into the subtree at root (absolute);
 * keys the schema does not know are skipped with a warning. The last
 * entry's status; -6, -7, -55 (cannot load), -54 (cannot unlock). */
int VmdbVmCfgUtil_ReadFile(VmdbCtx *ctx, const char *root, const char *file,
                           struct KeyLocatorState *klState,
                           struct KeySafeUserRing *userRing, Bool unsetFirst);
/* Rewrites the file from the subtree alone (an encrypted file stays
 * encrypted); skip: schema paths relative to the root, NULL-terminated,
 * or NULL. -6, -7, -55 (mustExist), -54, -44 (messages pending) or -1
 * when the lock or the write failed. */
int VmdbVmCfgUtil_WriteFile(VmdbCtx *ctx, const char *root, const char *file,
                            Bool mustExist, struct KeyLocatorState *klState,
                            struct KeySafeUserRing *userRing, Bool lock,
                            const char *const *skip);

/*
 * A virtual machine's configuration file and its record. The context's
 * current path is the subtree to fill (for a VM vmx/cfgState/val/, or
 * vmx/rawCfgState/val/ for the raw record) and is restored.
 */

/* Devices, then the other groups, then removes device elements that no
 * reader wrote. cfgPath (may be NULL) names the VM when the file has no
 * display name. */
int VmdbVmCfg_CfgRead(VmdbCtx *ctx, const char *cfgPath,
                      VmdbVmCfgAccessor *acc, uint32 cfgVersion,
                      uint32 hwVersion);
/* Every entry of the file as all/#_<name>/ with key and value. */
int VmdbVmCfg_CfgReadRaw(VmdbCtx *ctx, VmdbVmCfgAccessor *acc);

/* The user preference record (mks/ and diri/) below the current path
 * from the preference dictionary, and a request's values back into it;
 * keys are changed only on a real difference, raising *changed. */
int VmdbVmCfg_PrefRead(VmdbCtx *ctx, VmdbVmCfgAccessor *acc);
int VmdbVmCfg_PrefWrite(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed);

/* The host settings record below the current path (settingsState/val/ of
 * a host or project, or a request's val/) from the host configuration
 * dictionary; reading raises generationNo by one. Writing first checks
 * the values' generationNo against the record's current one (-20 when it
 * differs, -6 outside a host or project record) and always raises
 * *changed. */
int VmdbVmCfg_SettingsRead(VmdbCtx *ctx, VmdbVmCfgAccessor *acc);
int VmdbVmCfg_SettingsWrite(VmdbCtx *ctx, VmdbVmCfgAccessor *acc,
                            uint8 *changed);

/* The hint record below the current path: hideAll from "hints.hideAll"
 * and one hint/# element per "hint.<id>" entry, in file order. Writing
 * sets "hint.<id>" for every element and raises *changed for each;
 * returns 1 after the last element. */
int VmdbVmCfgReadHints(VmdbCtx *ctx, Dictionary *dict);
int VmdbVmCfgWriteHints(VmdbCtx *ctx, Dictionary *dict, uint8 *changed);

/* Brings the dictionary in line with the record: a key is set only when
 * the file's value (or the default) differs, and none is removed.
 * *changed (cleared by the caller) rises with every real change. cfgPath
 * is not used. On failure what was set stays in the dictionary and the
 * file must not be written. */
int VmdbVmCfg_CfgWrite(VmdbCtx *ctx, const char *cfgPath,
                       VmdbVmCfgAccessor *acc, uint32 cfgVersion,
                       uint32 hwVersion, uint8 *changed);
/* Every element of all/ as a raw entry; always reports a change. */
int VmdbVmCfg_CfgWriteRaw(VmdbCtx *ctx, VmdbVmCfgAccessor *acc,
                          uint8 *changed);
/* The element of dev/ of the class with class/<cls>/ix devIx and
 * class/<cls>/ctlrIx ctlrIx (-1: any), a present one before one that is
 * not (the last of those): 0 with its path relative to the current path
 * in path (VMDB_PATH_BUF_SIZE bytes), 1 when there is none, or a code. */
int VmdbVmCfg_FindDevice(VmdbCtx *ctx, const char *cls, int32 ctlrIx,
                         int32 devIx, char *path);

#ifdef __cplusplus
}
#endif

#endif
