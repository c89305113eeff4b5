/* vmhsHostSchema.cpp --
 *    The host element's subtrees that describe the host: its information
 *    and configuration, the configuration limits, the host devices, the
 *    virtual machines it knows and its remote capabilities; as tables of
 *    declaration steps.
 */
#include "vmhsSchema.h"
#include "vmdbSchema.h"
#include "vmdbSchemaSteps.h"

namespace {

/* The firmware's text when it names no maker or model, quotes included. */
#define UNKNOWN_QUOTED "\"Unknown\""

const VmdbDeclStep kHostInfo[] = {
   STR("hostname"),
   STR("domainname"),
   NODE("os"),
   DOWN,
      ENUM("type", "unknown|win32|linux", "unknown"),
      STR("name"),
      NODE("version"),
      DOWN,
         STR("string"),
         INT("major", "0"),
         INT("minor", "0"),
         INT("build", "0"),
      UP,
      STR("servicePack"),
   UP,
   NODE("memory"),
   DOWN,
      INT("sizeHardwareMb", "0"),
      INT("sizeMb", "0"),
      INT("sizeAvailMb", "0"),
      NODE("maxVMSupport"),
      DOWN,
         NODE("#"),
         DOWN,
            INT("vcpu", "0"),
            INT("sizeMb", "0"),
         UP,
      UP,
   UP,
   NODE("nic"),
   DOWN,
      INT("nicHardwareCount", "0"),
      INT("nicDedicatedCount", "0"),
   UP,
   INT("cpuNum", "0"),
   INT("logCpuNum", "-1"),
   INT("physCpuNum", "-1"),
   NODE("cpu"),
   DOWN,
      NODE("#"),
      DOWN,
         INT("id", "0"),
         INT("mhz", "0"),
         STR("desc"),
         INT("family", "0"),
         INT("model", "0"),
         INT("stepping", "0"),
         INT("type", "0"),
         ONEOF("vendor"),
         DOWN,
            NODE("intel"),
            NODE("amd"),
            NODE("unknown"),
         UP,
         INT("features", "0"),
         INT("extfeatures", "0"),
      UP,
   UP,
   NODE("system"),
   DOWN,
      STR_D("vendor", UNKNOWN_QUOTED),
      STR_D("model", UNKNOWN_QUOTED),
      STR("uuid"),
   UP,
};

/* Networks and switches share their first and last fields. */
const VmdbDeclStep kHostConfig[] = {
   INT("datastoreChangeEvent", "0"),
   NODE("datastore"),
   DOWN,
      NODE("#"),
      DOWN,
         STR("uuid"),
         STR("name"),
         STR("localpath"),
         STR("localpathAlias"),
         STR("fstype"),
         STR("defaultVmDir"),
         STR("description"),
         INT("capacityMB", "0"),
      UP,
   UP,
   NODE("cdromDev"),
   DOWN,
      NODE("#"),
      DOWN,
         STR("path"),
      UP,
   UP,
   NODE("floppyDev"),
   DOWN,
      NODE("#"),
      DOWN,
         STR("path"),
      UP,
   UP,
   NODE("networkSwitch"),
   DOWN,
      NODE("#"),
      DOWN,
         STR("network"),
         STR("device"),
         STR("type"),
         /* A server host's bonding tree; never declared here. */
         XREF("adapters", "/devazeri/config/net/bond/#/slaves"),
         NODE("portGroup"),
         DOWN,
            NODE("#"),
            DOWN,
               STR("name"),
               INT("id", "0"),
            UP,
         UP,
         STR("name"),
         STR("virtualnet"),
         STR("virtualdev"),
      UP,
   UP,
   NODE("network"),
   DOWN,
      NODE("#"),
      DOWN,
         STR("network"),
         STR("device"),
         INT("id", "0"),
         STR("name"),
         STR("virtualnet"),
         STR("virtualdev"),
      UP,
   UP,
};

#define DEV_LIMIT(cls, field, d) NODE(cls), DOWN, INT(field, d), UP
#define CTLR_LIMIT(cls, ctlr, per) \
   NODE(cls), DOWN, INT("maxCtlr", ctlr), INT("maxPerCtlr", per), UP

/* The fields a guest has both in the flat list and in its family. */
#define GUEST_MEMORY                \
   NODE("memory"),                  \
   DOWN,                            \
      INT("minHostMb", "0"),        \
      INT("minMb", "0"),            \
      INT("maxMb", "0"),            \
      INT("defaultMb", "0"),        \
      BOOL("warning", "0"),         \
   UP

const VmdbDeclStep kCfgLimits[] = {
   NODE("allVMMemoryLimit"),
   DOWN,
      INT("minMb", "0"),
      INT("maxMb", "0"),
      INT("defaultMb", "0"),
      INT("overheadMb", "0"),
      INT("hostLimitMb", "-1"),
   UP,
   NODE("perVMMemoryLimit"),
   DOWN,
      INT("vmLimitMb", "-1"),
   UP,
   NODE("dev"),
   DOWN,
      DEV_LIMIT("audio", "max", "1"),
      DEV_LIMIT("floppy", "max", "2"),
      CTLR_LIMIT("ideDev", "2", "2"),
      DEV_LIMIT("nic", "max", "3"),
      DEV_LIMIT("parallel", "max", "3"),
      CTLR_LIMIT("scsiDev", "1", "7"),
      DEV_LIMIT("serial", "max", "4"),
      DEV_LIMIT("usbCtlr", "max", "1"),
   UP,
   NODE("guest"),
   DOWN,
      NODE("#"),
      DOWN,
         STR("family"),
         STR("key"),
         STR("name"),
         BOOL("supported", "0"),
         BOOL("defaultScsiDisk", "0"),
         BOOL("defaultLsiAdapter", "0"),
         BOOL("defaultUsb", "0"),
         INT("defaultDiskSize", "0"),
         INT("defaultColorDepth", "0"),
         INT("maxVcpuNum", "0"),
         GUEST_MEMORY,
      UP,
   UP,
   NODE("gosinfos"),
   DOWN,
      NODE("#"),
      DOWN,
         STR("defaultFamily"),
         NODE("families"),
         DOWN,
            NODE("#"),
            DOWN,
               STR("key"),
               STR("name"),
               STR("defaultGuest"),
               NODE("guests"),
               DOWN,
                  NODE("#"),
                  DOWN,
                     STR("family"),
                     STR("key"),
                     STR("rawKey"),
                     STR("name"),
                     BOOL("supported", "0"),
                     BOOL("defaultScsiDisk", "0"),
                     BOOL("defaultLsiAdapter", "0"),
                     BOOL("defaultUsb", "0"),
                     BOOL("defaultAudio", "0"),
                     BOOL("is64Bit", "0"),
                     INT("defaultDiskSize", "0"),
                     INT("defaultColorDepth", "0"),
                     INT("maxVcpuNum", "0"),
                     GUEST_MEMORY,
                  UP,
               UP,
            UP,
         UP,
      UP,
   UP,
};

const VmdbDeclStep kHostDev[] = {
   STR("name"),
   STR("path"),
   ONEOF("class"),
   DOWN,
      NODE("ideDev"),
      DOWN,
         ONEOF("subclass"),
         DOWN,
            NODE("disk"),
            NODE("cdrom"),
         UP,
      UP,
      NODE("scsiDev"),
      DOWN,
         ONEOF("subclass"),
         DOWN,
            NODE("disk"),
            NODE("cdrom"),
            NODE("generic"),
            DOWN,
               STR("longName"),
            UP,
         UP,
      UP,
      NODE("floppy"),
      NODE("nic"),
      NODE("serial"),
      NODE("parallel"),
      NODE("audio"),
   UP,
};

const VmdbDeclStep kVms[] = {
   NODE("list"),
   DOWN,
      NODE("#"),
      DOWN,
         STR("canonicalCfgPath"),
         STR("cfgPath"),
         XREF("vm", "/vm/#"),
         STR("name"),
         ENUM("execState", "poweredOff|poweredOn|suspended", "poweredOff"),
         XREF("registeredvm", "../../../registeredvms/#/"),
         NODE("ref"),
         DOWN,
            STR("#"),
         UP,
      UP,
   UP,
   NODE("registeredvms"),
   DOWN,
      XREF("#", "../../list/#/"),
   UP,
   NODE("runningvms"),
   DOWN,
      NODE("#"),
      DOWN,
         STR("cfgPath"),
         XREF("vm", "/vm/#"),
      UP,
   UP,
   NODE("cmd"),
   DOWN,
      LEVEL_FLAGS(7),
      NODE("##"),
      DOWN,
         ONEOF("op"),
         DOWN,
            NODE("register"),
            DOWN,
               NODE("in"),
               DOWN,
                  STR("cfgPath"),
                  BOOL("inVmList", "1"),
                  STR("desc"),
               UP,
               NODE("out"),
               DOWN,
                  STR("cfgHash"),
               UP,
            UP,
            NODE("registerBatch"),
            DOWN,
               NODE("in"),
               DOWN,
                  NODE("#"),
                  DOWN,
                     STR("cfgPath"),
                     STR("desc"),
                  UP,
               UP,
               NODE("out"),
               DOWN,
                  NODE("#"),
                  DOWN,
                     STR("cfgHash"),
                     INT("vmerr", "0"),
                     STR("err"),
                  UP,
               UP,
            UP,
            NODE("unregister"),
            DOWN,
               NODE("in"),
               DOWN,
                  STR("cfgPath"),
                  BOOL("inVmList", "1"),
               UP,
            UP,
         UP,
         CALL(VmdbSchema_DeclareCmdStatus),
      UP,
   UP,
};

const VmdbDeclStep kRemoteCaps[] = {
   BOOL("editSettings", "0"),
   BOOL("newVM", "0"),
   BOOL("registerVM", "0"),
   BOOL("unregisterVM", "0"),
   BOOL("deleteVM", "0"),
   BOOL("snapshot", "0"),
   BOOL("remoteCDROM", "0"),
   BOOL("defaultCDROMRaw", "0"),
   BOOL("editVMPrivateAccess", "0"),
   BOOL("preBV4Disks", "0"),
   BOOL("editVMRunAsUser", "0"),
   BOOL("editVMStartupShutdown", "0"),
   BOOL("networkName", "0"),
};

} // namespace

void
VmhsSchema_DeclareHostInfo(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kHostInfo);
}

void
VmhsSchema_DeclareHostConfig(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kHostConfig);
}

void
VmhsSchema_DeclareCfgLimits(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kCfgLimits);
}

void
VmhsSchema_DeclareHostDev(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kHostDev);
}

void
VmhsSchema_DeclareVms(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kVms);
}

void
VmhsSchema_DeclareRemoteCaps(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kRemoteCaps);
}
