/* rwCfgInt.h --
 *    The readers of a virtual machine's configuration keys: the group and
 *    device readers behind VmdbVmCfg_CfgRead, for the tests and the
 *    writers that share their tables.
 */
#ifndef RW_CFG_INT_H
#define RW_CFG_INT_H

#include <set>
#include <string>

#include "vmdbVmCfgUtil.h"

/* Relative element paths ("dev/#_vcpu/") written in one read. */
typedef std::set<std::string> VmdbVmCfgDevSet;

int VmdbVmCfgReadMisc(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, const char *cfgPath);
int VmdbVmCfgReadOpt(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint32 cfgVersion);
int VmdbVmCfgReadPriority(VmdbCtx *ctx, VmdbVmCfgAccessor *acc);
int VmdbVmCfgReadSharedFolders(VmdbCtx *ctx, VmdbVmCfgAccessor *acc);
int VmdbVmCfgReadUndopoint(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint32 cfgVersion);
int VmdbVmCfgReadToolScripts(VmdbCtx *ctx, VmdbVmCfgAccessor *acc);
int VmdbVmCfgReadPowerType(VmdbCtx *ctx, VmdbVmCfgAccessor *acc);
int VmdbVmCfgReadIsolation(VmdbCtx *ctx, VmdbVmCfgAccessor *acc);
int VmdbVmCfgReadRawAll(VmdbCtx *ctx, VmdbVmCfgAccessor *acc);

int VmdbVmCfgReadVcpu(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, VmdbVmCfgDevSet *set);
int VmdbVmCfgReadScsiCtlr(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, VmdbVmCfgDevSet *set);
int VmdbVmCfgReadMemory(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, VmdbVmCfgDevSet *set);
int VmdbVmCfgReadScsi(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, VmdbVmCfgDevSet *set,
                      int *disks, int *cdroms);
int VmdbVmCfgReadIde(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, VmdbVmCfgDevSet *set,
                     int *disks, int *cdroms);
int VmdbVmCfgReadFloppy(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, VmdbVmCfgDevSet *set);
int VmdbVmCfgReadNic(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, VmdbVmCfgDevSet *set);
int VmdbVmCfgReadUsbCtlr(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, VmdbVmCfgDevSet *set,
                         uint32 hwVersion);
int VmdbVmCfgReadAudio(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, VmdbVmCfgDevSet *set,
                       uint32 hwVersion);
int VmdbVmCfgReadSerial(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, VmdbVmCfgDevSet *set);
int VmdbVmCfgReadParallel(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, VmdbVmCfgDevSet *set);
int VmdbVmCfgReadMouse(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, VmdbVmCfgDevSet *set);

/* The most slots of "sharedFolder.maxNum" that are looked at. */
#define VMDBVMCFG_MAX_SHARED_FOLDERS 1024

#endif
