/* rwCfgInt.h --
 *    The readers and writers of a virtual machine's configuration keys:
 *    the group and device functions behind VmdbVmCfg_CfgRead and
 *    VmdbVmCfg_CfgWrite, the key tables and value maps they share, and
 *    their small helpers.
 */
#ifndef RW_CFG_INT_H
#define RW_CFG_INT_H

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <set>
#include <string>

#include "log.h"
#include "vmdbPath.h"
#include "vmdbVmCfgUtil.h"

namespace rwcfg {

/* While one lives, the device writes of this thread find their elements
 * in one reading of the device list (the write must leave the list as it
 * is). Scopes nest; the outermost reads the list. */
class DevIndexScope {
public:
   explicit DevIndexScope(VmdbCtx *ctx);
   ~DevIndexScope();
   DevIndexScope(const DevIndexScope &) = delete;
   DevIndexScope &operator=(const DevIndexScope &) = delete;

private:
   void *index_;
};

#define CHECK(expr)        \
   do {                    \
      int r_ = (expr);     \
      if (r_ < 0) {        \
         return r_;        \
      }                    \
   } while (0)

enum KeyKind { K_TEXT, K_INT, K_BOOL, K_MAPPED };

/* One key: the file's key, the node, how it is read and the default. */
struct KeyRow {
   const char *key;
   const char *node;
   KeyKind kind;
   const char *defText;   /* text and mapped keys */
   int32 defNum;          /* integer and boolean keys */
   const VmdbVmCfgValueMap *map;
};


/* Logs fmt with the error's text on failure; returns ret. */
inline int
Failed(const char *fmt, int ret)
{
   if (ret < 0) {
      Log(fmt, Vmdb_GetErrorText(ret));
   }
   return ret;
}

inline std::string Fmt(const char *fmt, ...) PRINTF_DECL(1, 2);

inline std::string
Fmt(const char *fmt, ...)
{
   char buf[256];
   va_list args;
   va_start(args, fmt);
   vsnprintf(buf, sizeof buf, fmt, args);
   va_end(args);
   return buf;
}

inline bool
Is(const std::string &a, const char *b)
{
   return strcasecmp(a.c_str(), b) == 0;
}

/* The text of a node compared by a writer, in a 256-byte buffer: -23
 * when it is longer. */
inline int
ShortText(VmdbCtx *ctx, const std::string &path, std::string *out)
{
   char buf[256];
   int ret = Vmdb_Get(ctx, path.c_str(), buf, sizeof buf);
   if (ret < 0) {
      return ret;
   }
   *out = buf;
   return 0;
}

/* One key from the dictionary into its node, and back. */
inline int
ReadRow(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, const KeyRow &r)
{
   switch (r.kind) {
   case K_TEXT:
      return VmdbVmCfgUtil_ReadString(ctx, r.node, acc, r.key, r.defText);
   case K_INT:
      return VmdbVmCfgUtil_ReadInt(ctx, r.node, acc, r.key, r.defNum);
   case K_BOOL:
      return VmdbVmCfgUtil_ReadBool(ctx, r.node, acc, r.key, r.defNum != 0);
   case K_MAPPED:
      return VmdbVmCfgUtil_ReadMapped(ctx, r.node, acc, r.key, r.defText, r.map);
   }
   return VMDB_E_INVALIDARG;
}

template <size_t N>
int
ReadRows(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, const KeyRow (&rows)[N])
{
   for (const KeyRow &r : rows) {
      CHECK(ReadRow(ctx, acc, r));
   }
   return 0;
}

inline int
WriteRow(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, const KeyRow &r, uint8 *changed)
{
   switch (r.kind) {
   case K_TEXT:
      return VmdbVmCfgUtil_WriteString(ctx, r.node, acc, r.key, r.defText, changed);
   case K_INT:
      return VmdbVmCfgUtil_WriteInt(ctx, r.node, acc, r.key, r.defNum, changed);
   case K_BOOL:
      return VmdbVmCfgUtil_WriteBool(ctx, r.node, acc, r.key, r.defNum != 0, changed);
   case K_MAPPED:
      return VmdbVmCfgUtil_WriteMapped(ctx, r.node, acc, r.key, r.defText, r.map,
                                       changed);
   }
   return VMDB_E_INVALIDARG;
}

/* The rows in order, but those whose key is in skip. */
template <size_t N>
int
WriteRows(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, const KeyRow (&rows)[N],
          uint8 *changed, const char *const *skip = NULL)
{
   for (const KeyRow &r : rows) {
      bool skipped = false;
      for (const char *const *s = skip; s != NULL && *s != NULL; s++) {
         skipped = skipped || strcmp(*s, r.key) == 0;
      }
      if (!skipped) {
         CHECK(WriteRow(ctx, acc, r, changed));
      }
   }
   return 0;
}

/* Each element of the array pattern ("x/#") in turn, by absolute path;
 * stops at fn's first nonzero result, which it returns. */
template <typename Fn>
int
EachElement(VmdbCtx *ctx, const std::string &array, Fn fn)
{
   char cur[VMDB_PATH_BUF_SIZE], next[VMDB_PATH_BUF_SIZE], abs[VMDB_PATH_BUF_SIZE];
   snprintf(cur, sizeof cur, "%s", array.c_str());
   for (;;) {
      int ret = Vmdb_GetNextSibling(ctx, cur, next);
      if (ret == 1) {
         return 0;
      }
      CHECK(ret);
      CHECK(Vmdb_GetAbsPath(ctx, next, abs));
      if ((ret = fn(std::string(abs))) != 0) {
         return ret;
      }
      snprintf(cur, sizeof cur, "%s", next);
   }
}

/* TRUE when name reads back from a file as one entry name: no blank,
 * "#", "=" or control character (a newline would start a line of its
 * own). */
inline bool
IsKeyName(const char *name)
{
   if (name == NULL || *name == '\0') {
      return false;
   }
   for (const unsigned char *p = (const unsigned char *)name; *p != '\0'; p++) {
      if (*p < 0x20 || *p == 0x7F || *p == ' ' || *p == '#' || *p == '=') {
         return false;
      }
   }
   return true;
}

/* Restores a context's current path when it goes. */
struct SavedPath {
   explicit SavedPath(VmdbCtx *c) : ctx(c) { Vmdb_GetCurrentPath(ctx, path); }
   /* Set again only where it moved: the path kept is resolved, and
    * resolving it again gives it back. */
   ~SavedPath() {
      char cur[VMDB_PATH_BUF_SIZE];
      Vmdb_GetCurrentPath(ctx, cur);
      if (strcmp(cur, path) != 0) {
         Vmdb_SetCurrentPath(ctx, path);
      }
   }
   VmdbCtx *ctx;
   char path[VMDB_PATH_BUF_SIZE];
};

/*
 * The keys of the groups and their value maps, shared by reading and
 * writing (the writers skip the few keys they never write).
 */

inline const VmdbVmCfgValueMap kAutostartMap[] = {
   {"poweron", "poweron"}, {"true", "poweron"}, {"resume", "poweron"},
   {"none", "none"}, {"softpoweron", "softpoweron"}, {NULL, "none"}, {NULL, NULL},
};
inline const VmdbVmCfgValueMap kAutostopMap[] = {
   {"poweroff", "poweroff"}, {"softpoweroff", "softpoweroff"},
   {"suspend", "suspend"}, {"softsuspend", "softsuspend"}, {NULL, "poweroff"},
   {NULL, NULL},
};
inline const VmdbVmCfgValueMap kPriorityMap[] = {
   {"high", "high"}, {"normal", "normal"}, {"idle", "low"}, {NULL, "default"},
   {NULL, NULL},
};
inline const VmdbVmCfgValueMap kActionMap[] = {
   {"keep", "keep"}, {"autoRevert", "autoRevert"}, {"autoCommit", "autoCommit"},
   {"prompt", "prompt"}, {NULL, "default"}, {NULL, NULL},
};
inline const VmdbVmCfgValueMap kPowerTypeMap[] = {
   {"hard", "hard"}, {"soft", "soft"}, {NULL, "default"}, {NULL, NULL},
};
inline const VmdbVmCfgValueMap kExpirationMap[] = {
   {"never", "never"}, {"session", "session"}, {NULL, "never"}, {NULL, NULL},
};

/* Identity and miscellany, after displayName and before
 * extendedConfigFile (both read in code). */
inline const KeyRow kMiscRows[] = {
   {"annotation", "annotation/", K_TEXT, NULL, 0, NULL},
   {"uuid.location", "uuid/location/", K_TEXT, NULL, 0, NULL},
   {"uuid.bios", "uuid/bios/", K_TEXT, NULL, 0, NULL},
   {"log.fileName", "logFileName/", K_TEXT, NULL, 0, NULL},
   {"nvram", "nvramFileName/", K_TEXT, "nvram", 0, NULL},
   {"migrate.hostlog", "migrateHostlog/", K_TEXT, NULL, 0, NULL},
   {"autostart", "autostart/", K_MAPPED, "none", 0, kAutostartMap},
   {"autostop", "autostop/", K_MAPPED, "poweroff", 0, kAutostopMap},
   {"autostart.order", "autostartOrder/", K_INT, NULL, 0, NULL},
   {"autostop.order", "autostopOrder/", K_INT, NULL, 0, NULL},
   {"autostart.delay", "autostartDelay/", K_INT, NULL, -1, NULL},
   {"autostop.delay", "autostopDelay/", K_INT, NULL, -1, NULL},
   {"autostartContinueWhenToolsRun", "autostartContinueWhenToolsRun/", K_BOOL, NULL, 1, NULL},
   {"net.toe", "useToe/", K_BOOL, NULL, 0, NULL},
};
inline const KeyRow kMiscTailRows[] = {
   {"inVMTeam", "inVMTeam/", K_BOOL, NULL, 0, NULL},
   {"cryptoState", "cryptoState/", K_TEXT, NULL, 0, NULL},
   {"ancillaryFiles.key", "ancillaryFilesKey/", K_TEXT, NULL, 0, NULL},
};

/* Options after the redo-log directory, whose key depends on the
 * configuration version. */
inline const KeyRow kOptRows[] = {
   {"fileSearchPath", "opt/fileSearchPath/", K_TEXT, ".", 0, NULL},
   {"templateVM", "opt/templateVM/", K_BOOL, NULL, 0, NULL},
   {"gui.exitAtPowerOff", "opt/exitAtPowerOff/", K_BOOL, NULL, 0, NULL},
   {"gui.fullScreenAtPowerOn", "opt/fullScreenAtPowerOn/", K_BOOL, NULL, 0, NULL},
   {"gui.powerOnAtStartup", "opt/powerOnAtStartup/", K_BOOL, NULL, 0, NULL},
   {"gui.exitOnCLIHLT", "opt/exitOnCliHlt/", K_BOOL, NULL, 0, NULL},
   {"logging", "opt/enableLogging/", K_BOOL, NULL, 1, NULL},
   {"debug", "opt/runWithDebugInfo/", K_BOOL, NULL, 0, NULL},
   {"hard-disk.enableIBR", "opt/hideTypeOfReadOnlyPartitions/", K_BOOL, NULL, 0, NULL},
   {"disable_acceleration", "opt/disableAcceleration/", K_BOOL, NULL, 0, NULL},
   {"monitor_control.log_vmsample", "opt/logVmSample/", K_BOOL, NULL, 0, NULL},
   {"suspend.Directory", "opt/suspendDirectory/", K_TEXT, ".", 0, NULL},
   {"checkpoint.cptConfigName", "opt/checkpointCptConfigName/", K_TEXT, "HVSN", 0, NULL},
   {"gui.restricted", "opt/guiRestricted/", K_BOOL, NULL, 0, NULL},
   {"resume.repeatable", "opt/legacyRepeatableResume/", K_BOOL, NULL, 0, NULL},
   {"fullScreenSwitch.directKey", "opt/kvmDirectKey/", K_TEXT, NULL, 0, NULL},
   {"MemTrimRate", "opt/memTrimRate/", K_INT, NULL, 30, NULL},
};

inline const KeyRow kPriorityRows[] = {
   {"priority.grabbed", "priority/grabbed/", K_MAPPED, NULL, 0, kPriorityMap},
   {"priority.ungrabbed", "priority/ungrabbed/", K_MAPPED, NULL, 0, kPriorityMap},
};

/* Undo points: the keys of configuration version 8 and later, then
 * those of older files. */
inline const KeyRow kUndopointRows8[] = {
   {"snapshot.protected", "undopoint/protected/", K_BOOL, NULL, 0, NULL},
   {"snapshot.disabled", "undopoint/disabled/", K_BOOL, NULL, 0, NULL},
   {"snapshot.action", "undopoint/action/", K_MAPPED, NULL, 0, kActionMap},
};
inline const KeyRow kUndopointRows7[] = {
   {"undopoint.protected", "undopoint/protected/", K_BOOL, NULL, 0, NULL},
   {"undopoint.disableSnapshots", "undopoint/disabled/", K_BOOL, NULL, 0, NULL},
   {"undopoint.action", "undopoint/action/", K_MAPPED, NULL, 0, kActionMap},
};

inline const KeyRow kToolScriptRows[] = {
   {"toolScripts.afterPowerOn", "toolScripts/afterPowerOn/", K_BOOL, NULL, 0, NULL},
   {"toolScripts.afterResume", "toolScripts/afterResume/", K_BOOL, NULL, 0, NULL},
   {"toolScripts.beforeSuspend", "toolScripts/beforeSuspend/", K_BOOL, NULL, 0, NULL},
   {"toolScripts.beforePowerOff", "toolScripts/beforePowerOff/", K_BOOL, NULL, 0, NULL},
};

inline const KeyRow kPowerTypeRows[] = {
   {"powerType.powerOff", "powerType/powerOff/", K_MAPPED, "hard", 0, kPowerTypeMap},
   {"powerType.powerOn", "powerType/powerOn/", K_MAPPED, "hard", 0, kPowerTypeMap},
   {"powerType.suspend", "powerType/suspend/", K_MAPPED, "hard", 0, kPowerTypeMap},
   {"powerType.reset", "powerType/reset/", K_MAPPED, "hard", 0, kPowerTypeMap},
};

/* isolation.tools.N.disable feeds guestIsolation/NDisable. */
inline const char *const kIsolationNames[] = {
   "dnd", "hvfs", "getMhz", "apmFunction", "getDiskGeo", "getPtrLocation",
   "setPtrLocation", "copy", "paste", "getVersion", "getGuiOptions",
   "setGuiOptions", "getScreenSize", "osNotFound", "getUUId", "getMemSize",
   "hostCopy", "getOS2IntCursor", "getTime", "stopCatchup", "initScsiIoprom",
   "Int13", "message", "rsvd0", "rsvd1", "rsvd2", "ACPI", "diskWiper",
   "diskShrink", "removeImage", "log", "getMachineId", "haltReboot",
   "haltRebootStatus", "setVersion", "updateTools", "autoConnect", "getInfo",
   "setInfo", "unifiedLoop", "setOption", "osStateChangeStatus",
   "osStateChange", "vmdbpipeSend",
};
inline const KeyRow kIsolationTailRows[] = {
   {"isolation.monitor.control.disable", "guestIsolation/monitorControlDisable/", K_BOOL, NULL, 1, NULL},
   {"isolation.device.edit.disable", "guestIsolation/deviceEditDisable/", K_BOOL, NULL, 0, NULL},
};


inline const VmdbVmCfgValueMap kDiskModeMap[] = {
   {"persistent", "persistent"}, {"nonpersistent", "nonpersistent"},
   {"undoable", "undoable"}, {"append", "append"},
   {"independent-persistent", "independent-persistent"},
   {"independent-nonpersistent", "independent-nonpersistent"},
   {NULL, "persistent"}, {NULL, NULL},
};
inline const VmdbVmCfgValueMap kEndPointMap[] = {
   {"client", "client"}, {"server", "server"}, {NULL, "server"}, {NULL, NULL},
};
inline const VmdbVmCfgValueMap kMouseMap[] = {
   {"autodetect", "autodetect"},
   {"ps2", "ps2"}, {"PS/2", "ps2"},
   {"mouseman", "mouseman"}, {"MouseMan serial", "mouseman"},
   {"mss", "mss"}, {"Microsoft serial", "mss"}, {"microsoft", "mss"},
   {"imps2", "imps2"}, {"Intellimouse PS/2", "imps2"}, {"imps/2", "imps2"},
   {"intellimouseps2", "imps2"}, {"intellimouseps/2", "imps2"},
   {"mousesystems", "msc"}, {"Mouse Systems", "msc"},
   {"mousemanplusps/2", "mmanplusps2"}, {"Logitech MouseMan+ PS/2", "mmanplusps2"},
   {"explorerps/2", "explorerps2"}, {"Intellimouse Explorer PS/2", "explorerps2"},
   {NULL, NULL},
};


} // namespace rwcfg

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
/* drain: the dictionary's entries are freed as they are read (it ends
 * empty), for a load whose dictionary has no other reader after this. */
int VmdbVmCfgReadRawAll(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, Bool drain);
int VmdbVmCfgReadSettings(VmdbCtx *ctx, VmdbVmCfgAccessor *acc);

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

int VmdbVmCfgWriteMisc(VmdbCtx *ctx, const char *cfgPath, VmdbVmCfgAccessor *acc,
                       uint8 *changed);
int VmdbVmCfgWriteGuestOS(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed);
int VmdbVmCfgWriteOpt(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint32 cfgVersion,
                      uint8 *changed);
int VmdbVmCfgWritePriority(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed);
int VmdbVmCfgWriteSharedFolders(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed);
int VmdbVmCfgWriteUndopoint(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint32 cfgVersion,
                            uint8 *changed);
int VmdbVmCfgWriteToolScripts(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed);
int VmdbVmCfgWritePowerType(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed);
int VmdbVmCfgWriteIsolation(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed);
int VmdbVmCfgWriteRawAll(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed);
int VmdbVmCfgWriteSettings(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed);

int VmdbVmCfgWriteVcpu(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed);
int VmdbVmCfgWriteScsiCtlr(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed);
int VmdbVmCfgWriteMemory(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed);
int VmdbVmCfgWriteScsi(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint32 cfgVersion,
                       uint8 *changed);
int VmdbVmCfgWriteIde(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint32 cfgVersion,
                      uint8 *changed);
int VmdbVmCfgWriteFloppy(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed);
int VmdbVmCfgWriteNic(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed);
int VmdbVmCfgWriteUsbCtlr(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint32 hwVersion,
                          uint8 *changed);
int VmdbVmCfgWriteAudio(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed);
int VmdbVmCfgWriteSerial(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed);
int VmdbVmCfgWriteParallel(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed);
int VmdbVmCfgWriteMouse(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed);

/* The most slots of "sharedFolder.maxNum" that are looked at. */
#define VMDBVMCFG_MAX_SHARED_FOLDERS 1024

#endif
