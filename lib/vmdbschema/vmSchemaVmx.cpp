/* vmSchemaVmx.cpp --
 *    The VM process subtree vmx/: identity, versions, capabilities, the
 *    checkpoint, configuration and execution states with their requests,
 *    guest tools, and the devices, jobs, migration, test commands and
 *    drag and drop that the VM process publishes. Each piece is a table
 *    of declaration steps.
 */
#include "vmSchema.h"
#include "vmdbSchema.h"
#include "vmdbSchemaSteps.h"

namespace {

const uint32 OPEN = VMDB_PROT_READ | VMDB_PROT_WRITE | VMDB_PROT_UNSET;
const uint32 READ = VMDB_PROT_READ;

#define DND_EFFECTS "none|copy|move|link"
#define MIGRATE_PRIORITIES "high|low|none"

/* A request's command element: the command the request runs for. */
#define CMD_PATH STR("cmdPath")

/* remDev/: one element per removable device of the running machine. */
const VmdbDeclStep kRemDev[] = {
   NODE("#"),
   DOWN,
      STR("key"),
      NODE("connectState"),
      DOWN,
         ENUM("val", "disconnected|connected", "disconnected"),
         CALL(VmdbSchema_DeclareStateReq),
      UP,
      ENUM("status", "present|recoverableError|unrecoverableError",
           "present"),
   UP,
};

const VmdbDeclStep kUsbDev[] = {
   NODE("#"),
   DOWN,
      INT("id", "0"),
      STR("name"),
      BOOL("present", "1"),
      NODE("connectState"),
      DOWN,
         ONEOF("val"),
         DOWN,
            NODE("disconnected"),
            NODE("connected"),
            DOWN,
               INT("port", "0"),
            UP,
         UP,
         CALL(VmdbSchema_DeclareStateReq),
      UP,
   UP,
};

const VmdbDeclStep kUpgradeJob[] = {
   LEVEL_FLAGS(OPEN),
   NODE("#"),
   DOWN,
      BOOL("run", "0"),
      CALL(VmdbSchema_DeclareJob),
   UP,
};

const VmdbDeclStep kMstat[] = {
   NODE("#"),
   DOWN,
      NODE("#"),
      DOWN,
         INT("value", "0"),
      UP,
   UP,
};

const VmdbDeclStep kPlm[] = {
   NODE("#"),
   DOWN,
      NODE("#"),
      DOWN,
         NODE("meta"),
         DOWN,
            NODE("#"),
            DOWN,
               INT("snum", "0"),
               STR("desc"),
            UP,
         UP,
         NODE("values"),
         DOWN,
            INT("count", "0"),
            DECL("valarray", VMDB_TYPE_BINARY, NULL),
         UP,
      UP,
   UP,
};

/* The inputs of both migration directions. */
const VmdbDeclStep kMigrateIn[] = {
   NODE("in"),
   DOWN,
      STR("srcIp"),
      STR("dstIp"),
      STR("uuid"),
      STR("id"),
      ENUM("priority", MIGRATE_PRIORITIES, "none"),
   UP,
};

void
DeclareMigrateIn(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kMigrateIn);
}

/* The progress of one migration direction; states: its phases. */
#define MIGRATE_STATUS(dir, states) \
   NODE(dir),                       \
   DOWN,                            \
      STR("uuid"),                  \
      ENUM("state", states, "none"), \
      INT("id", "-1"),              \
      INT("percentDone", "-1"),     \
   UP

const VmdbDeclStep kMigrateState[] = {
   NODE("cmd"),
   DOWN,
      LEVEL_FLAGS(OPEN),
      NODE("##"),
      DOWN,
         ONEOF("op"),
         DOWN,
            NODE("to"),
            DOWN,
               CALL(DeclareMigrateIn),
            UP,
            NODE("from"),
            DOWN,
               CALL(DeclareMigrateIn),
            UP,
            NODE("start"),
            DOWN,
               NODE("in"),
               DOWN,
                  INT("wid", "0"),
                  STR("id"),
               UP,
            UP,
         UP,
         CALL(VmdbSchema_DeclareCmdStatus),
      UP,
   UP,
   INT("cancel", "0"),
   ONEOF("status"),
   DOWN,
      MIGRATE_STATUS("to", "none|ready|precopy|checkpt"),
      MIGRATE_STATUS("from", "none|init|waiting|precopy|checkpt"),
   UP,
   NODE("lastStatus"),
   DOWN,
      ENUM("type", "none|to|from", "none"),
      STR("uuid"),
      INT("id", "-1"),
      CALL(VmdbSchema_DeclareCmdStatus),
   UP,
};

/* The inputs of adding and removing a device while the machine runs. */
const VmdbDeclStep kHotPlugIn[] = {
   NODE("in"),
   DOWN,
      STR("type"),
      INT("adapter", "0"),
      INT("target", "0"),
      STR("name"),
   UP,
};

void
DeclareHotPlugIn(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kHotPlugIn);
}

const VmdbDeclStep kTestOnly[] = {
   NODE("cmd"),
   DOWN,
      LEVEL_FLAGS(OPEN),
      NODE("##"),
      DOWN,
         ONEOF("op"),
         DOWN,
            NODE("hotAdd"),
            DOWN,
               CALL(DeclareHotPlugIn),
            UP,
            NODE("hotRemove"),
            DOWN,
               CALL(DeclareHotPlugIn),
            UP,
         UP,
         CALL(VmdbSchema_DeclareCmdStatus),
      UP,
   UP,
};

/* The results of a command carried out in the guest. */
const VmdbDeclStep kGuestCmdOut[] = {
   NODE("out"),
   DOWN,
      INT("error", "0"),
      INT("additionalError", "0"),
   UP,
};

void
DeclareGuestCmdOut(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kGuestCmdOut);
}

/* op is declared again before the second operation; the identical
 * declaration is accepted and the run goes on. */
const VmdbDeclStep kTestAutomation[] = {
   LEVEL_FLAGS(OPEN),
   NODE("cmd"),
   DOWN,
      NODE("##"),
      DOWN,
         ONEOF("op"),
         DOWN,
            NODE("SetGuestPrinter"),
            DOWN,
               NODE("in"),
               DOWN,
                  STR("printerName"),
                  BOOL("setDefault", "0"),
               UP,
               CALL(DeclareGuestCmdOut),
            UP,
         UP,
         ONEOF("op"),
         DOWN,
            NODE("OpenUrl"),
            DOWN,
               NODE("in"),
               DOWN,
                  STR("url"),
                  STR("windowState"),
               UP,
               CALL(DeclareGuestCmdOut),
            UP,
         UP,
         CALL(VmdbSchema_DeclareCmdStatus),
      UP,
   UP,
};

/* formatData/#/: the dragged data, one element per format. */
const VmdbDeclStep kFormatData[] = {
   NODE("formatData"),
   DOWN,
      NODE("#"),
      DOWN,
         STR("format"),
         STR("data"),
         INT("dataSize", "0"),
      UP,
   UP,
};

void
DeclareFormatData(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kFormatData);
}

const VmdbDeclStep kDndHostToGuest[] = {
   LEVEL_FLAGS(OPEN),
   NODE("mousePos"),
   DOWN,
      INT("x", "-1"),
      INT("y", "-1"),
   UP,
   LEVEL_FLAGS(READ),
   ENUM("feedback", DND_EFFECTS, "none"),
   NODE("cmd"),
   DOWN,
      LEVEL_FLAGS(OPEN),
      NODE("##"),
      DOWN,
         ONEOF("op"),
         DOWN,
            NODE("dragStart"),
            DOWN,
               NODE("in"),
               DOWN,
                  CALL(DeclareFormatData),
               UP,
            UP,
            NODE("drop"),
            DOWN,
               NODE("in"),
               DOWN,
                  NODE("dropPos"),
                  DOWN,
                     INT("x", "0"),
                     INT("y", "0"),
                  UP,
                  CALL(DeclareFormatData),
               UP,
               NODE("out"),
               DOWN,
                  ENUM("dropEffect", DND_EFFECTS, "none"),
               UP,
            UP,
            NODE("sendFiles"),
            DOWN,
               BOOL("cancelEvent", "0"),
               NODE("in"),
               DOWN,
                  STR("localFiles"),
                  INT("localSize", "0"),
                  STR("remoteFiles"),
                  INT("remoteSize", "0"),
               UP,
            UP,
            NODE("cancelDnD"),
         UP,
         CALL(VmdbSchema_DeclareCmdStatus),
      UP,
   UP,
};

void
DeclareDndHostToGuest(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kDndHostToGuest);
}

const VmdbDeclStep kDndGuestToHost[] = {
   NODE("cmd"),
   DOWN,
      LEVEL_FLAGS(OPEN),
      NODE("##"),
      DOWN,
         ONEOF("op"),
         DOWN,
            NODE("acceptDrag"),
            DOWN,
               NODE("out"),
               DOWN,
                  CALL(DeclareFormatData),
               UP,
            UP,
            NODE("getData"),
            DOWN,
               NODE("in"),
               DOWN,
                  STR("hostStagingDir"),
               UP,
            UP,
            NODE("finish"),
            DOWN,
               NODE("in"),
               DOWN,
                  INT("effect", "-1"),
               UP,
            UP,
            NODE("cancel"),
         UP,
         CALL(VmdbSchema_DeclareCmdStatus),
      UP,
   UP,
};

void
DeclareDndGuestToHost(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kDndGuestToHost);
}

const VmdbDeclStep kDnd[] = {
   NODE("cap"),
   DOWN,
      BOOL("hostCapable", "0"),
      BOOL("guestCapable", "0"),
      BOOL("dndEnable", "1"),
   UP,
   STR("guestRoot"),
   NODE("hg"),
   DOWN,
      CALL(DeclareDndHostToGuest),
   UP,
   NODE("gh"),
   DOWN,
      CALL(DeclareDndGuestToHost),
   UP,
};

const VmdbDeclStep kBackgroundJob[] = {
   NODE("#"),
   DOWN,
      INT("progress", "-1"),
      STR("text"),
   UP,
};

/* Declare_kTable runs kTable. */
#define PIECE(table) \
   void Declare_##table(VmdbDeclSchemaState *st) { RUN_ROUTINE(st, table); }

PIECE(kRemDev)
PIECE(kUsbDev)
PIECE(kUpgradeJob)
PIECE(kMstat)
PIECE(kPlm)
PIECE(kMigrateState)
PIECE(kTestOnly)
PIECE(kTestAutomation)
PIECE(kDnd)
PIECE(kBackgroundJob)

/* A child of vmx/ whose content is one of the pieces above. */
#define SUBTREE(name, table) NODE(name), DOWN, CALL(Declare_##table), UP

const VmdbDeclStep kVmx[] = {
   INT("cfgVersion", "1"),
   INT("hwVersion", "1"),
   STR("logFilename"),
   BOOL("readOnlyCfg", "0"),
   LEVEL_FLAGS(OPEN),
   STR("localMksOwner"),
   LEVEL_FLAGS(READ),
   ENUM("type", "unknown|bv|qadmi|ulvest", "unknown"),
   NODE("caps"),
   DOWN,
      BOOL("softExecStateChange", "0"),
      BOOL("forceAutoRevert", "0"),
      BOOL("hasIndependentDisks", "0"),
      BOOL("runningDiskState", "0"),
      BOOL("hasSuspendedDisk", "0"),
   UP,
   NODE("connections"),
   DOWN,
      NODE("#"),
      DOWN,
         STR("username"),
         STR("ipAddress"),
         STR("connectedTime"),
      UP,
   UP,
   LEVEL_FLAGS(OPEN),
   BOOL("allowHeadless", "0"),
   NODE("autodetect"),
   DOWN,
      NODE("#"),
      DOWN,
         STR("hostdev"),
      UP,
   UP,
   LEVEL_FLAGS(READ),
   NODE("chkptState"),
   DOWN,
      NODE("val"),
      DOWN,
         STR("lastSnapshotTime"),
         NODE("item"),
         DOWN,
            NODE("#"),
            DOWN,
               BOOL("present", "1"),
               INT("ix", "-1"),
            UP,
         UP,
      UP,
      CALL(VmdbSchema_DeclareStateReq),
      MOVE("req/#"),
      NODE("param"),
      DOWN,
         INT("revertToChkptIx", "-1"),
         CMD_PATH,
      UP,
      MOVE("../.."),
   UP,
   NODE("rawCfgState"),
   DOWN,
      NODE("val"),
      DOWN,
         CALL(VmSchema_DeclareRawCfgState),
      UP,
      CALL(VmdbSchema_DeclareStateReq),
      MOVE("req/#"),
      NODE("param"),
      DOWN,
         BOOL("updateChkpt", "0"),
         CMD_PATH,
      UP,
      MOVE("../.."),
   UP,
   NODE("cfgState"),
   DOWN,
      NODE("val"),
      DOWN,
         CALL(VmSchema_DeclareCfgState),
      UP,
      CALL(VmdbSchema_DeclareStateReq),
      MOVE("req/#"),
      NODE("param"),
      DOWN,
         NODE("remDev"),
         DOWN,
            NODE("#"),
            DOWN,
               STR("key"),
               BOOL("connected", "0"),
            UP,
         UP,
         BOOL("updateChkpt", "0"),
         CMD_PATH,
      UP,
      MOVE("../.."),
   UP,
   NODE("execState"),
   DOWN,
      ENUM("val", "poweredOff|poweredOn|suspended", "poweredOff"),
      CALL(VmdbSchema_DeclareStateReq),
      MOVE("req/#"),
      NODE("param"),
      DOWN,
         BOOL("reset", "0"),
         ENUM("softOption", "default|hard|soft", "default"),
         BOOL("lockOut", "0"),
         CMD_PATH,
      UP,
      MOVE("../.."),
   UP,
   SUBTREE("remDev", kRemDev),
   SUBTREE("usbDev", kUsbDev),
   NODE("guestTools"),
   DOWN,
      NODE("installState"),
      DOWN,
         ENUM("val", "none|initiated", "none"),
         CALL(VmdbSchema_DeclareStateReq),
      UP,
      ENUM("runningStatus", "notRunning|running|scriptExecuting|unknown",
           "notRunning"),
      ENUM("versionStatus", "noTools|oldTools|ok|notAvailable|unknown",
           "unknown"),
   UP,
   SUBTREE("upgradeJob", kUpgradeJob),
   SUBTREE("mstat", kMstat),
   SUBTREE("plm", kPlm),
   INT("id", "-1"),
   INT("pid", "-1"),
   BOOL("usbDevEvent", "0"),
   SUBTREE("migrateState", kMigrateState),
   NODE("snapshot"),
   DOWN,
      CALL(VmSchema_DeclareSnapshotCmds),
      LEVEL_FLAGS(OPEN),
      BOOL("powerOffActionEnabled", "0"),
   UP,
   SUBTREE("testOnly", kTestOnly),
   SUBTREE("testAutomation", kTestAutomation),
   SUBTREE("dnd", kDnd),
   SUBTREE("backgroundJob", kBackgroundJob),
};

} // namespace


void
VmSchema_DeclareVmx(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kVmx);
}
