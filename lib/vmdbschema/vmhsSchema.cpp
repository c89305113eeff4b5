/* vmhsSchema.cpp --
 *    The host services' records (user preferences, hints, setup and SSL
 *    settings, host settings) and their groups of utility commands, each
 *    a table of declaration steps.
 */
#include "vmhsSchema.h"
#include "vmSchema.h"
#include "vmdbSchema.h"
#include "vmdbSchemaSteps.h"

namespace {

#define HOTKEY_STATES "down|up|unused"
#define UI_OBJECT_TYPES "home|vm|proj|mvm|app|hotfix|team"
#define PRIORITIES "high|normal|low|default"

/* A secret a client only hands over. */
#define SECRET(n) DECL_F(n, VMDB_TYPE_STR, NULL, VMDB_SCHEMA_SECRET_INPUT)

const VmdbDeclStep kUserPrefs[] = {
   NODE("mks"),
   DOWN,
      NODE("hotkey"),
      DOWN,
         ENUM("ctrl", HOTKEY_STATES, "down"),
         ENUM("shift", HOTKEY_STATES, "up"),
         ENUM("alt", HOTKEY_STATES, "down"),
      UP,
      BOOL("grabOnKeyPress", "0"),
      BOOL("grabOnMouseClick", "1"),
      BOOL("grabOnMouseEnter", "1"),
      BOOL("ungrabOnMouseLeave", "1"),
      BOOL("hideCursorOnUngrab", "1"),
      BOOL("enableCopyPaste", "1"),
      BOOL("forceRemoteMks", "0"),
   UP,
   NODE("diri"),
   DOWN,
      BOOL("brovaneMode", "0"),
      ONEOF("defaultVMPath"),
      DOWN,
         STR("default"),
         STR("path"),
      UP,
      ONEOF("defaultProjPath"),
      DOWN,
         STR("default"),
         STR("path"),
      UP,
      BOOL("autoFitWindowToGuest", "1"),
      BOOL("autoFitGuestToKVM", "0"),
      BOOL("autoFitGuestToWindow", "0"),
      ENUM("autoFitFullScreen", "none|fitHostToGuest|fitGuestToHost",
           "fitHostToGuest"),
      BOOL("kvm", "0"),
      INT("kvmMenuDelay", "400"),
      BOOL("noChrome", "0"),
      BOOL("virtDeskOnly", "1"),
      BOOL("allowInsanePkgs", "0"),
      NODE("view"),
      DOWN,
         BOOL("statusBar", "1"),
         BOOL("navBar", "1"),
         DOWN,
            ONEOF("type"),
            DOWN,
               STR("favorites"),
               STR("registered"),
            UP,
            INT("width", "200"),
         UP,
         BOOL("tabs", "1"),
         NODE("toolbars"),
         DOWN,
            ENUM("style", "icons|text|both|selectiveText|default", "default"),
            BOOL("text", "1"),
            BOOL("menu", "1"),
            DOWN,
               CALL(VmhsSchema_DeclareToolbarPosition),
            UP,
            BOOL("power", "1"),
            DOWN,
               CALL(VmhsSchema_DeclareToolbarPosition),
               CALL(VmhsSchema_DeclareToolbarItems),
            UP,
            BOOL("snapshot", "1"),
            DOWN,
               CALL(VmhsSchema_DeclareToolbarPosition),
               CALL(VmhsSchema_DeclareToolbarItems),
            UP,
            BOOL("proj", "1"),
            DOWN,
               CALL(VmhsSchema_DeclareToolbarPosition),
               CALL(VmhsSchema_DeclareToolbarItems),
            UP,
            BOOL("view", "1"),
            DOWN,
               CALL(VmhsSchema_DeclareToolbarPosition),
               CALL(VmhsSchema_DeclareToolbarItems),
            UP,
         UP,
         BOOL("homepage", "1"),
      UP,
      NODE("tarnwick"),
      DOWN,
         BOOL("confirmOnExit", "0"),
         NODE("exit"),
         DOWN,
            ENUM("vmAction", "suspend|poweroff", "suspend"),
            ENUM("snapshotAction", "autoRevert|autoKeep|autoCommit|prompt",
                 "autoKeep"),
         UP,
         BOOL("deviceBarToplevel", "1"),
         BOOL("autohideFSBar", "0"),
         BOOL("showStatusBar", "1"),
         INT("maxVMPos", "8"),
         NODE("vmPos"),
         DOWN,
            NODE("#"),
            DOWN,
               INT("index", "-1"),
               STR("vmPath"),
               STR("geometry"),
               BOOL("fullscreen", "0"),
            UP,
         UP,
         BOOL("webUpdateOnStartup", "1"),
      UP,
      STR("webBrowser"),
      BOOL("allowScreenCapture", "1"),
      BOOL("allowMovieCapture", "1"),
      BOOL("saveOpenedObjs", "1"),
      NODE("console"),
      DOWN,
         CALL(VmhsSchema_DeclareUIObjects),
      UP,
      NODE("admin"),
      DOWN,
         CALL(VmhsSchema_DeclareUIObjects),
      UP,
      NODE("client"),
      DOWN,
         CALL(VmhsSchema_DeclareUIObjects),
      UP,
      NODE("bv"),
      DOWN,
         CALL(VmhsSchema_DeclareUIObjects),
      UP,
      ENUM("cnxType", "local|remote", "local"),
      BOOL("saveDest", "1"),
      BOOL("saveDestUser", "1"),
      NODE("mruDest"),
      DOWN,
         INT("maxItems", "8"),
         NODE("item"),
         DOWN,
            NODE("#"),
            DOWN,
               BOOL("present", "0"),
               INT("index", "0"),
               STR("destString"),
               STR("user"),
            UP,
         UP,
      UP,
      NODE("placement"),
      DOWN,
         INT("left", "0"),
         INT("top", "0"),
         INT("right", "0"),
         INT("bottom", "0"),
      UP,
      NODE("snapshotManager"),
      DOWN,
         INT("left", "0"),
         INT("top", "0"),
         INT("right", "0"),
         INT("bottom", "0"),
         INT("splitterY", "0"),
      UP,
      NODE("tip"),
      DOWN,
         BOOL("startup", "1"),
         INT("index", "0"),
      UP,
      BOOL("ignoreSigInt", "0"),
      NODE("webUpdate"),
      DOWN,
         ONEOF("checkPeriod"),
         DOWN,
            NODE("monthly"),
            NODE("weekly"),
            NODE("daily"),
            NODE("custom"),
            NODE("manual"),
         UP,
         INT("checkValue", "1"),
         NODE("lastCheck"),
         DOWN,
            STR("time"),
            ONEOF("status"),
            DOWN,
               NODE("done_none"),
               NODE("done_updates"),
               NODE("err_general"),
               NODE("err_connect"),
            UP,
         UP,
      UP,
      NODE("eula"),
      DOWN,
         NODE("#"),
         DOWN,
            BOOL("present", "0"),
            STR("appName"),
            INT("buildNumber", "0"),
         UP,
      UP,
   UP,
};

const VmdbDeclStep kUIObjects[] = {
   NODE("currentObj"),
   DOWN,
      ENUM("type", UI_OBJECT_TYPES, "home"),
      STR("path"),
   UP,
   NODE("openedObj"),
   DOWN,
      NODE("#"),
      DOWN,
         BOOL("present", "1"),
         ENUM("type", UI_OBJECT_TYPES, "home"),
         STR("path"),
         STR("file"),
         STR("name"),
         STR("dest"),
         STR("user"),
      UP,
   UP,
};

const VmdbDeclStep kToolbarPosition[] = {
   NODE("position"),
   DOWN,
      INT("ix", "-1"),
      BOOL("newLine", "0"),
      INT("length", "0"),
   UP,
};

const VmdbDeclStep kToolbarItems[] = {
   NODE("items"),
   DOWN,
      INT("count", "-1"),
   UP,
   NODE("item"),
   DOWN,
      NODE("#"),
      DOWN,
         STR("id"),
      UP,
   UP,
};

const VmdbDeclStep kHints[] = {
   BOOL("hideAll", "0"),
   NODE("hint"),
   DOWN,
      NODE("#"),
      DOWN,
         STR("id"),
         BOOL("enabled", "1"),
      UP,
   UP,
};

const VmdbDeclStep kSetup[] = {
   NODE("vmxFilePath"),
   DOWN,
      STR("debug"),
      STR("release"),
   UP,
   STR("libdirPath"),
   STR("vmxLoaderPath"),
   BOOL("useSELinux", "0"),
   STR("secpolicyPath"),
   NODE("migration"),
   DOWN,
      BOOL("livemove", "0"),
   UP,
   NODE("product"),
   DOWN,
      STR("type"),
      STR("name"),
      STR("versionString"),
      STR("versionDotted"),
      INT("buildNum", "0"),
      INT("uiVersion", "0"),
   UP,
   NODE("help"),
   DOWN,
      NODE("url"),
      DOWN,
         NODE("#"),
         DOWN,
            STR("name"),
            INT("id", "0"),
            STR("address"),
         UP,
      UP,
   UP,
   NODE("sslSettings"),
   DOWN,
      CALL(VmhsSchema_DeclareSSLSettings),
   UP,
};

/*
 * Every command array: cmd/ at the caller's protection, its elements at
 * 7, the operation choice, then (after the group's operations) the
 * command status in the element.
 */
const VmdbDeclStep kCmdOpen[] = {
   NODE("cmd"),
   DOWN,
      LEVEL_FLAGS(VMDB_PROT_READ | VMDB_PROT_WRITE | VMDB_PROT_UNSET),
      NODE("##"),
      DOWN,
         ONEOF("op"),
         DOWN,
};

const VmdbDeclStep kCmdClose[] = {
         UP,
         CALL(VmdbSchema_DeclareCmdStatus),
      UP,
   UP,
};

void
DeclareCmdArray(VmdbDeclSchemaState *st, const VmdbDeclStep *ops,
                size_t count)
{
   if (st->status < 0) {
      return;
   }
   RUN_STEPS(st, kCmdOpen);
   VmdbDeclSchema_Run(st, ops, count);
   RUN_STEPS(st, kCmdClose);
}

#define RUN_CMD_ARRAY(st, ops) \
   DeclareCmdArray((st), (ops), sizeof(ops) / sizeof((ops)[0]))

const VmdbDeclStep kSSLOps[] = {
   NODE("setSSLEnabled"),
   DOWN,
      NODE("in"),
      DOWN,
         ENUM("component", "authd|webMgmt", "authd"),
         BOOL("enabled", "1"),
      UP,
   UP,
};

const VmdbDeclStep kSSLComponents[] = {
   NODE("authd"),
   DOWN,
      BOOL("enabled", "1"),
   UP,
   NODE("webMgmt"),
   DOWN,
      BOOL("enabled", "1"),
   UP,
};

const VmdbDeclStep kHostSettings[] = {
   INT("generationNo", "0"),
   ONEOF("allVMMemoryLimit"),
   DOWN,
      NODE("useDefault"),
      INT("sizeMb", "32"),
   UP,
   INT("minVmMemPct", "50"),
   BOOL("lockoutEnabled", "0"),
   BOOL("lockoutCreateVM", "0"),
   BOOL("lockoutEditVM", "0"),
   BOOL("lockoutManageNetworks", "0"),
   BOOL("lockoutPasswordHashed", "0"),
   STR("lockoutPassword"),
   BOOL("autoStartEnabled", "0"),
   INT("autoStartDefaultStartDelay", "0"),
   INT("autoStartDefaultStopDelay", "0"),
   BOOL("autoStartDefaultContinueWhenToolsRun", "1"),
   STR("defaultVMPath"),
   NODE("vmx"),
   DOWN,
      NODE("priority"),
      DOWN,
         ENUM("grabbed", PRIORITIES, "default"),
         ENUM("ungrabbed", PRIORITIES, "default"),
      UP,
      NODE("snapshot"),
      DOWN,
         BOOL("lazySave", "1"),
         BOOL("lazyRestore", "1"),
      UP,
   UP,
};

/* A host disk's partitions, below the current node. */
const VmdbDeclStep kPartitions[] = {
   NODE("partition"),
   DOWN,
      NODE("#"),
      DOWN,
         BOOL("accessible", "0"),
         INT("start", "0"),
         INT("size", "0"),
         STR("type"),
      UP,
   UP,
};

void
DeclarePartitions(VmdbDeclSchemaState *st)
{
   RUN_STEPS(st, kPartitions);
}

const VmdbDeclStep kDiskOps[] = {
   NODE("getDiskInfo"),
   DOWN,
      NODE("in"),
      DOWN,
         STR("file"),
         STR("vmPath"),
      UP,
      NODE("out"),
      DOWN,
         INT("hwVersion", "-1"),
         BOOL("legacy", "0"),
         ENUM("ctlrType", "ide|scsi|other", "other"),
         INT("capacity", "0"),
         INT("toolsVersion", "0"),
         ONEOF("hostif"),
         DOWN,
            NODE("file"),
            DOWN,
               BOOL("flat", "0"),
               BOOL("mono", "0"),
               INT("freeSpace", "0"),
               INT("spaceUsed", "0"),
            UP,
            NODE("device"),
            DOWN,
               STR("hostdev"),
               ONEOF("accessType"),
               DOWN,
                  NODE("wholeDisk"),
                  CALL(DeclarePartitions),
               UP,
            UP,
            INT("other", "0"),
         UP,
      UP,
   UP,
   NODE("createDisk"),
   DOWN,
      NODE("in"),
      DOWN,
         CALL(VmdbSchema_DeclareCreateDiskIn),
      UP,
      NODE("out"),
      DOWN,
         LEVEL_FLAGS(0),
         STR("key"),
      UP,
   UP,
   NODE("getDiskPartitions"),
   DOWN,
      NODE("in"),
      DOWN,
         STR("hostdev"),
      UP,
      NODE("out"),
      DOWN,
         CALL(DeclarePartitions),
      UP,
   UP,
   NODE("defragmentDisk"),
   DOWN,
      NODE("in"),
      DOWN,
         STR("file"),
         STR("node"),
         STR("cfgFile"),
         STR("vmPath"),
         BOOL("progress", "0"),
         INT("threshold", "0"),
      UP,
   UP,
   NODE("reparentDisk"),
   DOWN,
      NODE("in"),
      DOWN,
         STR("child"),
         STR("parent"),
      UP,
   UP,
};

const VmdbDeclStep kFloppyOps[] = {
   NODE("createFloppy"),
   DOWN,
      NODE("in"),
      DOWN,
         STR("file"),
      UP,
   UP,
};

const VmdbDeclStep kCdromOps[] = {
   NODE("getRawSupport"),
   DOWN,
      NODE("in"),
      DOWN,
         STR("device"),
      UP,
      NODE("out"),
      DOWN,
         BOOL("rawSupport", "1"),
      UP,
   UP,
};

const VmdbDeclStep kVmOps[] = {
   NODE("checkVmFileAvailability"),
   DOWN,
      NODE("in"),
      DOWN,
         STR("operationType"),
         BOOL("onlyCheck", "0"),
         BOOL("isFlat", "0"),
         STR("subBasename"),
         INT("appendNum", "0"),
         STR("cfgDatastore"),
         STR("cfgFileName"),
         NODE("datastore"),
         DOWN,
            NODE("#"),
            DOWN,
               STR("name"),
            UP,
         UP,
         NODE("disk"),
         DOWN,
            NODE("#"),
            DOWN,
               STR("hostIndepPath"),
               INT("diskSize", "0"),
            UP,
         UP,
      UP,
      NODE("out"),
      DOWN,
         INT("appendNum", "0"),
         NODE("datastore"),
         DOWN,
            NODE("#"),
            DOWN,
               STR("rootPath"),
            UP,
         UP,
         STR("cfgPath"),
      UP,
   UP,
   NODE("createVMCfg"),
   DOWN,
      NODE("in"),
      DOWN,
         STR("file"),
         BOOL("createDir", "1"),
         NODE("access"),
         DOWN,
            BOOL("private", "1"),
         UP,
         ONEOF("account"),
         DOWN,
            NODE("interactive"),
            NODE("system"),
            NODE("user"),
            DOWN,
               STR("name"),
               SECRET("pass"),
            UP,
         UP,
         NODE("cfgVal"),
         DOWN,
            CALL(VmSchema_DeclareCfgState),
         UP,
      UP,
   UP,
   NODE("createVM"),
   DOWN,
      NODE("in"),
      DOWN,
         CALL(VmdbSchema_DeclareCreateVmIn),
      UP,
      NODE("out"),
      DOWN,
         STR("cfgHash"),
      UP,
   UP,
   NODE("deleteVM"),
   DOWN,
      NODE("in"),
      DOWN,
         STR("cfgPath"),
         INT("flags", "0"),
      UP,
   UP,
   NODE("deployVM"),
   DOWN,
      NODE("in"),
      DOWN,
         STR("vmName"),
         STR("directory"),
         STR("cfgFile"),
         INT("flags", "0"),
         NODE("files"),
         DOWN,
            NODE("#"),
            DOWN,
               STR("name"),
               ENUM("type", "unknown|text|hvdk", "unknown"),
            UP,
         UP,
         NODE("nfcParams"),
         DOWN,
            SECRET("clientSecret"),
            SECRET("serverSecret"),
         UP,
      UP,
      NODE("out"),
      DOWN,
         NODE("nfcParams"),
         DOWN,
            INT("portnum", "-1"),
         UP,
         STR("cfgHash"),
      UP,
   UP,
};

const VmdbDeclStep kTipOps[] = {
   NODE("getNextTip"),
   DOWN,
      NODE("in"),
      DOWN,
         INT("index", "0"),
         STR("locale"),
      UP,
      NODE("out"),
      DOWN,
         STR("text"),
         INT("index", "0"),
      UP,
   UP,
};

const VmdbDeclStep kAccessOps[] = {
   NODE("getVmAccess"),
   DOWN,
      NODE("in"),
      DOWN,
         STR("cfgPath"),
      UP,
      NODE("out"),
      DOWN,
         NODE("access"),
         DOWN,
            BOOL("private", "0"),
         UP,
      UP,
   UP,
   NODE("setVmAccess"),
   DOWN,
      NODE("in"),
      DOWN,
         STR("cfgPath"),
         NODE("access"),
         DOWN,
            BOOL("private", "0"),
         UP,
      UP,
   UP,
   NODE("hasAdminPriv"),
   DOWN,
      NODE("out"),
      DOWN,
         BOOL("admin", "0"),
      UP,
   UP,
};

const VmdbDeclStep kMemoryOps[] = {
   NODE("getVmMaxMb"),
   DOWN,
      NODE("in"),
      DOWN,
         INT("hostMemForVms", "0"),
         INT("minVmMemPct", "0"),
      UP,
      NODE("out"),
      DOWN,
         INT("vmMaxMb", "0"),
      UP,
   UP,
};

const VmdbDeclStep kPrinterOps[] = {
   NODE("enumPrinters"),
   DOWN,
      NODE("in"),
      DOWN,
         BOOL("enumLocal", "0"),
         BOOL("enumNetwork", "0"),
      UP,
      NODE("out"),
      DOWN,
         NODE("#"),
         DOWN,
            STR("printerName"),
            BOOL("isLocal", "0"),
            BOOL("isShared", "0"),
            STR("shareName"),
         UP,
      UP,
   UP,
   NODE("getDefaultPrinter"),
   DOWN,
      NODE("out"),
      DOWN,
         STR("printerName"),
      UP,
   UP,
   NODE("sharePrinter"),
   DOWN,
      NODE("in"),
      DOWN,
         STR("printerName"),
         STR("shareName"),
      UP,
   UP,
};

const VmdbDeclStep kPackageOps[] = {
   NODE("createPackage"),
   DOWN,
      NODE("in"),
      DOWN,
         BOOL("isAppPolicyPackaged", "0"),
         NODE("appPolicy"),
         DOWN,
            NODE("#"),
            DOWN,
               STR("file"),
            UP,
         UP,
         NODE("appPref"),
         DOWN,
            STR("file"),
         UP,
         NODE("mvmList"),
         DOWN,
            NODE("#"),
            DOWN,
               NODE("mvm"),
               DOWN,
                  STR("id"),
                  BOOL("isConfigFilePackaged", "0"),
                  STR("cfgPath"),
                  BOOL("isVMPolicyFilePackaged", "0"),
                  STR("policyFile"),
                  STR("displayName"),
                  BOOL("obfuscate", "0"),
                  BOOL("encrypt", "0"),
                  NODE("fileList"),
                  DOWN,
                     NODE("#"),
                     DOWN,
                        STR("file"),
                     UP,
                  UP,
               UP,
            UP,
         UP,
         NODE("dataFiles"),
         DOWN,
            NODE("#"),
            DOWN,
               STR("file"),
            UP,
         UP,
         STR("projectGUID"),
         STR("productName"),
         STR("displayName"),
         STR("outputDir"),
         STR("notes"),
         INT("app", "0"),
         BOOL("compress", "1"),
         INT("mediaType", "0"),
         INT("mediaSize", "0"),
         STR("diskLabel"),
      UP,
      NODE("out"),
      DOWN,
         INT("numDisks", "0"),
         INT("compressedSize", "0"),
      UP,
   UP,
   NODE("queryPackage"),
};

} // namespace


void
VmhsSchema_DeclarePrefs(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kUserPrefs);
}


void
VmhsSchema_DeclareUserPrefs(VmdbDeclSchemaState *st)
{
   VmhsSchema_DeclarePrefs(st);
}


void
VmhsSchema_DeclareUIObjects(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kUIObjects);
}


void
VmhsSchema_DeclareToolbarPosition(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kToolbarPosition);
}


void
VmhsSchema_DeclareToolbarItems(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kToolbarItems);
}


void
VmhsSchema_DeclareHints(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kHints);
}


/* The user tree: the preference and hint states with their requests
 * (the hint request's parameter after the pattern, so it is no part of
 * req/#/val/), and the user's command array. */
static const VmdbDeclStep kUser[] = {
   NODE("user"),
   DOWN,
      NODE("prefState"),
      DOWN,
         NODE("val"),
         DOWN,
            CALL(VmhsSchema_DeclarePrefs),
         UP,
         CALL(VmdbSchema_DeclareStateReq),
      UP,
      NODE("hintsState"),
      DOWN,
         NODE("val"),
         DOWN,
            CALL(VmhsSchema_DeclareHints),
         UP,
         CALL(VmdbSchema_DeclareStateReq),
         LEVEL_FLAGS(7),
         MOVE("req/#"),
         NODE("param"),
         DOWN,
            BOOL("reset", "0"),
         UP,
         MOVE("../.."),
      UP,
      NODE("cmd"),
      DOWN,
         LEVEL_FLAGS(7),
         NODE("##"),
         DOWN,
            ONEOF("op"),
            DOWN,
               NODE("httpDownload"),
               DOWN,
                  NODE("in"),
                  DOWN,
                     STR("url"),
                     STR("filePath"),
                     STR("file"),
                  UP,
               UP,
            UP,
            CALL(VmdbSchema_DeclareCmdStatus),
         UP,
      UP,
   UP,
};


void
VmhsSchema_DeclareUser(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kUser);
}


void
VmhsSchema_DeclareSetup(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kSetup);
}


void
VmhsSchema_DeclareSSLSettings(VmdbDeclSchemaState *st)
{
   if (st->status < 0) {
      return;
   }
   RUN_CMD_ARRAY(st, kSSLOps);
   RUN_STEPS(st, kSSLComponents);
}


void
VmhsSchema_DeclareHostSettings(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kHostSettings);
}


void
VmhsSchema_DeclareUtilDisk(VmdbDeclSchemaState *st)
{
   RUN_CMD_ARRAY(st, kDiskOps);
}


void
VmhsSchema_DeclareUtilFloppy(VmdbDeclSchemaState *st)
{
   RUN_CMD_ARRAY(st, kFloppyOps);
}


void
VmhsSchema_DeclareUtilCdrom(VmdbDeclSchemaState *st)
{
   RUN_CMD_ARRAY(st, kCdromOps);
}


void
VmhsSchema_DeclareUtilVM(VmdbDeclSchemaState *st)
{
   RUN_CMD_ARRAY(st, kVmOps);
}


void
VmhsSchema_DeclareUtilTip(VmdbDeclSchemaState *st)
{
   RUN_CMD_ARRAY(st, kTipOps);
}


void
VmhsSchema_DeclareUtilAccess(VmdbDeclSchemaState *st)
{
   RUN_CMD_ARRAY(st, kAccessOps);
}


void
VmhsSchema_DeclareUtilMemory(VmdbDeclSchemaState *st)
{
   RUN_CMD_ARRAY(st, kMemoryOps);
}


void
VmhsSchema_DeclareUtilPrinter(VmdbDeclSchemaState *st)
{
   RUN_CMD_ARRAY(st, kPrinterOps);
}


void
VmhsSchema_DeclareUtilPackage(VmdbDeclSchemaState *st)
{
   RUN_CMD_ARRAY(st, kPackageOps);
}
