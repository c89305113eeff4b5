/* rwPrefInt.h --
 *    The groups and lists of the user preference mapping.
 */
#ifndef RW_PREF_INT_H
#define RW_PREF_INT_H

#include "vmdbVmCfgUtil.h"

int VmdbVmCfgReadMksPrefs(VmdbCtx *ctx, VmdbVmCfgAccessor *acc);
int VmdbVmCfgWriteMksPrefs(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed);
int VmdbVmCfgReadUIPrefs(VmdbCtx *ctx, VmdbVmCfgAccessor *acc);
int VmdbVmCfgWriteUIPrefs(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed);

int VmdbVmCfgReadEula(VmdbCtx *ctx, VmdbVmCfgAccessor *acc);
int VmdbVmCfgWriteEula(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed);
int VmdbVmCfgReadVMPos(VmdbCtx *ctx, VmdbVmCfgAccessor *acc);
int VmdbVmCfgWriteVMPos(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed);
int VmdbVmCfgReadMRUDest(VmdbCtx *ctx, VmdbVmCfgAccessor *acc);
int VmdbVmCfgWriteMRUDest(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed);
int VmdbVmCfgReadOpenedObjs(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, const char *prefix);
int VmdbVmCfgWriteOpenedObjs(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed,
                             const char *prefix);
int VmdbVmCfgReadToolbarPosition(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, const char *name);
int VmdbVmCfgWriteToolbarPosition(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed,
                                  const char *name);
int VmdbVmCfgReadToolbarItems(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, const char *name);
int VmdbVmCfgWriteToolbarItems(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed,
                               const char *name);

/* The most slots a list count read from a file makes the readers visit. */
#define VMDBVMCFG_MAX_PREF_SLOTS 1024

#endif
