/* vmdbVmCfgInt.h --
 *    Inside the configuration-file modules: a test's stand-ins for the
 *    fixed system files, and the loader, saver and deleter behind the
 *    public entry points.
 */
#ifndef VMDB_VMCFG_INT_H
#define VMDB_VMCFG_INT_H

#include "vm_basic_types.h"
#include "vmdbReadBelow.h"
#include "vmdbVmCfg.h"
#include "vmdbVmCfgUtil.h"

#ifdef __cplusplus
/* While one lives, this thread's typed node reads of its context go
 * below its current path without resolving each path again (the
 * comparing reads before a set). Scopes nest; the innermost serves. */
class VmdbVmCfgReadScope {
public:
   explicit VmdbVmCfgReadScope(VmdbCtx *ctx);
   ~VmdbVmCfgReadScope();
   VmdbVmCfgReadScope(const VmdbVmCfgReadScope &) = delete;
   VmdbVmCfgReadScope &operator=(const VmdbVmCfgReadScope &) = delete;

   VmdbReadBelow below;

private:
   VmdbVmCfgReadScope *outer_;
};

/* TRUE when the innermost read scope of ctx reads below path (absolute)
 * directly: no cross-reference at, above or below it, so a path below it
 * is where it seems to be. */
bool VmdbVmCfgReadsBelow(VmdbCtx *ctx, const char *path);
#endif

/* VmdbVmCfgInitAccessor for a dictionary just loaded whose recorded
 * defaults nobody reads: a getter leaves no entry for an absent name. */
void VmdbVmCfgInitLoadAccessor(VmdbVmCfgAccessor *acc, Dictionary *dict);

/* Replaces the default file of kind 2, 5 or 6 (NULL restores it). */
void VmdbVmCfgSetSystemFileForTest(int kind, const char *path);

/* How many times a save read a machine's file, for the tests. */
unsigned VmdbVmCfgVmFileReadsForTest(void);

/* Loads file (the kind's default when NULL) through the kind's mapping. */
int VmdbVmCfgLoadFile(struct VmdbCtx *ctx, int kind, const char *file,
                      struct KeyLocatorState *klState,
                      struct KeySafeUserRing *userRing, const char *cfgSubtree,
                      const char *rawSubtree, uint32 *cfgVersion,
                      uint32 *hwVersion, char **msg);
/* Writes the kind's mapping back into file when it reports a change. */
int VmdbVmCfg_UpdateFile(struct VmdbCtx *ctx, int kind, const char *file,
                         Bool mustExist, struct KeyLocatorState *klState,
                         struct KeySafeUserRing *userRing,
                         const char *cfgSubtree, const char *rawSubtree,
                         uint32 cfgVersion, uint32 hwVersion, char **msg,
                         Bool raw);
/* Removes file under its write lock and unsets subtree (optional). */
int VmdbVmCfgDeleteFileInt(struct VmdbCtx *ctx, int kind, const char *file,
                           const char *subtree);

#endif
