/* vmhsHostInfo.h --
 *    Internal: host information under "info/" of the host path, the
 *    virtual-network and adapter state under "ketlanState/val/", and the
 *    seams tests use to point the readers at fixtures.
 */
#ifndef VMHS_HOST_INFO_H
#define VMHS_HOST_INFO_H

#include <sys/utsname.h>

#include "hostinfoCpu.h"
#include "vmhsInt.h"

struct VMHostServices;

/* Publishes host information; the context's current path is the host
 * path and is restored. 0 or the first negative VMDB code. */
int VmhsHostInfo_Populate(VmdbCtx *ctx);
int VmhsHostInfoPopulateHostname(VmdbCtx *ctx);
int VmhsHostInfoPopulateSystem(VmdbCtx *ctx);
int VmhsHostInfoPopulateOS(VmdbCtx *ctx);
/* 0, 1 when no memory information file opens (nothing written), or a
 * VMDB code. */
int VmhsHostInfoPopulateMemory(VmdbCtx *ctx);
int VmhsHostInfoRegisterNicCount(VmdbCtx *ctx);
void VmhsHostInfoPopulateHardwareNicCB(void *hs, VmdbUpdate *changes);

/* The host's total and free memory in MiB from the memory information
 * file; FALSE (both 0) when it cannot be opened. */
Bool VmhsHostInfo_GetMemoryMb(uint32 *sizeMb, uint32 *availMb);
/* The clock in MHz and the model name (owned, NULL when none) of core
 * index from the CPU information file. */
uint32 VmhsHostInfoGetCpuMhz(uint32 index);
char *VmhsHostInfoGetCpuDesc(uint32 index);

/* The virtual networks and the physical adapters. */
int VmhsHostDevPopulateKetlanState(VmdbCtx *ctx, const char *hostPath);
int VmhsHostDevPopulateKetlanStateKetlan(VmdbCtx *ctx, const char *hostPath);
int VmhsHostDevPopulateKetlanStateNic(VmdbCtx *ctx, const char *hostPath);

/* Tests: the files read (NULL: the /proc file). */
void VmhsHostInfoSetMeminfoPath(const char *path);
void VmhsHostInfoSetCpuinfoPath(const char *path);
void VmhsHostDevSetNetDevPath(const char *path);
/* Tests: the system calls behind the values (NULL: the real one). */
typedef int (*VmhsUnameFn)(struct utsname *name);
typedef const char *(*VmhsResolveFn)(const char *nodeName);
typedef Bool (*VmhsCpuCountsFn)(HostinfoCpuCounts *counts);
void VmhsHostInfoSetUname(VmhsUnameFn fn);
void VmhsHostInfoSetResolver(VmhsResolveFn fn);
void VmhsHostInfoSetCpuCounts(VmhsCpuCountsFn fn);

#endif
