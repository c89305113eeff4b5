/* vmdbSchema.cpp --
 *    The patterns every schema tree repeats (command, state request,
 *    job, message), the shared command inputs and the statistics
 *    records, each a table of declaration steps.
 */
#include "vmSchema.h"
#include "vmdbSchema.h"
#include "vmdbSchemaSteps.h"

namespace {

const VmdbDeclStep kCmdStatus[] = {
   BOOL("cancel", "0"),
   STR("user"),
   LEVEL_FLAGS(VMDB_PROT_READ),
   BOOL("allowCancel", "0"),
   ONEOF("status"),
   DOWN,
      NODE("done"),
      NODE("inProgress"),
      DOWN,
         INT("percentDone", "-1"),
      UP,
      NODE("error"),
      DOWN,
         INT("errCode", "-1"),
         STR("errMsg"),
      UP,
   UP,
};

const VmdbDeclStep kStateReq[] = {
   LEVEL_FLAGS(7),
   NODE("req"),
   DOWN,
      NODE("#"),
      DOWN,
         COPY("val", "../../../val"),
         SUBTREE_FLAGS("val", 7),
         CALL(VmdbSchema_DeclareJob),
      UP,
   UP,
   XREF("new", "../req/#"),
};

const VmdbDeclStep kJob[] = {
   BOOL("allowCancel", "0"),
   ONEOF("status"),
   DOWN,
      INT("progress", "0"),
      NODE("done"),
      NODE("canceled"),
      NODE("error"),
      DOWN,
         STR("id"),
         STR("text"),
         STR("event"),
      UP,
   UP,
   NODE("answer"),
   DOWN,
      NODE("#"),
      DOWN,
         STR("id"),
         INT("choice", "-1"),
         BOOL("suppress", "0"),
      UP,
   UP,
   BOOL("cancel", "0"),
};

const VmdbDeclStep kMsgEvents[] = {
   NODE("event"),
   DOWN,
      NODE("#"),
      DOWN,
         CALL(VmdbSchema_DeclareMsg),
      UP,
   UP,
};

const VmdbDeclStep kMsg[] = {
   STR("id"),
   ENUM("type", "info|warning|error|question|hint|hintQuestion", "info"),
   STR("text"),
   STR("op"),
   INT("seq", "0"),
   BOOL("revoked", "0"),
   BOOL("prompt", "1"),
   ONEOF("choiceType"),
   DOWN,
      NODE("ok"),
      NODE("yesNo"),
      NODE("okCancel"),
      NODE("retryCancel"),
      NODE("retryAbort"),
      NODE("custom"),
      DOWN,
         NODE("choice"),
         DOWN,
            NODE("#"),
            DOWN,
               INT("id", "-1"),
               STR("text"),
            UP,
         UP,
      UP,
   UP,
   INT("defaultChoice", "0"),
   INT("cancelChoice", "-1"),
   LEVEL_FLAGS(7),
   NODE("input"),
   DOWN,
      STR("choice"),
      BOOL("suppress", "0"),
      STR("data"),
      BOOL("password", "0"),
   UP,
};

const VmdbDeclStep kCreateDiskIn[] = {
   STR("file"),
   BOOL("createDir", "1"),
   ENUM("ctlrType", "ide|scsi", "ide"),
   ENUM("scsiAdapterType", "buslogic|lsilogic", "buslogic"),
   BOOL("legacy", "0"),
   BOOL("progress", "0"),
   STR("vmPath"),
   INT("hwVersion", "0"),
   ONEOF("hostif"),
   DOWN,
      NODE("file"),
      DOWN,
         INT("size", "0"),
         BOOL("dorrek", "0"),
         BOOL("flat", "0"),
         BOOL("mono", "0"),
      UP,
      NODE("device"),
      DOWN,
         STR("hostdev"),
         ONEOF("accessType"),
         DOWN,
            NODE("wholeDisk"),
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
         UP,
      UP,
   UP,
};

const VmdbDeclStep kCreateVmIn[] = {
   STR("file"),
   BOOL("createDir", "0"),
   NODE("access"),
   DOWN,
      BOOL("private", "1"),
   UP,
   INT("flags", "0"),
   STR("user"),
   STR("runAsUser"),
   DECL_F("password", VMDB_TYPE_STR, NULL, VMDB_SCHEMA_SECRET_INPUT),
   NODE("cfgVal"),
   DOWN,
      CALL(VmSchema_DeclareCfgState),
   UP,
   NODE("disks"),
   DOWN,
      NODE("#"),
      DOWN,
         CALL(VmdbSchema_DeclareCreateDiskIn),
      UP,
   UP,
};

const VmdbDeclStep kForkIn[] = {
   NODE("clones"),
   DOWN,
      NODE("#"),
      DOWN,
         STR("displayName"),
         STR("cfgFile"),
      UP,
   UP,
   BOOL("disconnectRemovable", "0"),
};

const VmdbDeclStep kResourceStats[] = {
   NODE("cpu"),
   DOWN,
      NODE("#"),
      DOWN,
         INT("msUsage", "-1"),
      UP,
   UP,
   NODE("memory"),
   DOWN,
      INT("kbGranted", "-1"),
      INT("kbActive", "-1"),
      INT("kbUnreserved", "-1"),
      INT("kbSwapUsed", "-1"),
      INT("kbSwapUnreserved", "-1"),
      INT("kbShared", "-1"),
      INT("kbSharedCommon", "-1"),
      INT("kbHeap", "-1"),
      INT("kbHeapFree", "-1"),
      INT("state", "-1"),
   UP,
   NODE("disk"),
   DOWN,
      NODE("#"),
      DOWN,
         INT("numReads", "-1"),
         INT("numWrites", "-1"),
         INT("kbRead", "-1"),
         INT("kbWritten", "-1"),
      UP,
   UP,
   NODE("network"),
   DOWN,
      NODE("#"),
      DOWN,
         INT("packetsRx", "-1"),
         INT("packetsTx", "-1"),
         INT("kbRx", "-1"),
         INT("kbTx", "-1"),
      UP,
   UP,
   NODE("misc"),
   DOWN,
      INT("secUptime", "-1"),
   UP,
};

const VmdbDeclStep kVmStats[] = {
   NODE("guest"),
   DOWN,
      INT("secHeartbeat", "-1"),
      INT("secUptime", "-1"),
   UP,
   NODE("cpu"),
   DOWN,
      NODE("#"),
      DOWN,
         INT("msUsage", "-1"),
         INT("msSystem", "-1"),
         INT("msWait", "-1"),
         INT("msReady", "-1"),
         INT("msExtra", "-1"),
         INT("milGuarantee", "-1"),
      UP,
   UP,
   NODE("memory"),
   DOWN,
      INT("kbGranted", "-1"),
      INT("kbActive", "-1"),
      INT("kbShared", "-1"),
      INT("kbSwapped", "-1"),
      INT("kbSwapTgt", "-1"),
      INT("kbSwapIn", "-1"),
      INT("kbSwapOut", "-1"),
      INT("kbVmmemctl", "-1"),
      INT("kbVmmemctlTgt", "-1"),
      INT("kbOverhead", "-1"),
   UP,
   NODE("disk"),
   DOWN,
      NODE("#"),
      DOWN,
         INT("numReads", "-1"),
         INT("numWrites", "-1"),
         INT("kbRead", "-1"),
         INT("kbWritten", "-1"),
      UP,
   UP,
   NODE("network"),
   DOWN,
      NODE("#"),
      DOWN,
         INT("packetsRx", "-1"),
         INT("packetsTx", "-1"),
         INT("kbRx", "-1"),
         INT("kbTx", "-1"),
      UP,
   UP,
};

} // namespace


void
VmdbSchema_DeclareCmdStatus(VmdbDeclSchemaState *st)
{
   RUN_STEPS(st, kCmdStatus);
}


void
VmdbSchema_DeclareStateReq(VmdbDeclSchemaState *st)
{
   RUN_STEPS(st, kStateReq);
}


void
VmdbSchema_DeclareJob(VmdbDeclSchemaState *st)
{
   RUN_STEPS(st, kJob);
}


void
VmdbSchema_DeclareMsgEvents(VmdbDeclSchemaState *st)
{
   RUN_STEPS(st, kMsgEvents);
}


void
VmdbSchema_DeclareMsg(VmdbDeclSchemaState *st)
{
   RUN_STEPS(st, kMsg);
}


void
VmdbSchema_DeclareCreateDiskIn(VmdbDeclSchemaState *st)
{
   RUN_STEPS(st, kCreateDiskIn);
}


void
VmdbSchema_DeclareCreateVmIn(VmdbDeclSchemaState *st)
{
   RUN_STEPS(st, kCreateVmIn);
}


void
VmdbSchema_DeclareForkIn(VmdbDeclSchemaState *st)
{
   RUN_STEPS(st, kForkIn);
}


void
VmdbSchema_DeclareResourceStats(VmdbDeclSchemaState *st)
{
   RUN_STEPS(st, kResourceStats);
}


void
VmdbSchema_DeclareVmStats(VmdbDeclSchemaState *st)
{
   RUN_STEPS(st, kVmStats);
}
