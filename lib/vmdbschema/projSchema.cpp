/* projSchema.cpp --
 *    The project and hot-fix trees and the policy sets they carry, each
 *    a table of declaration steps.
 */
#include "projSchema.h"
#include "vmhsSchema.h"
#include "vmdbSchema.h"
#include "vmdbSchemaSteps.h"

namespace {

// Declares the project and hot-fix trees, with one step table and one small routine for each
// record. ProjSchema_Declare and ProjSchema_DeclareHotFix lay down the two trees, and their tables
// reach the inner records through CALL steps, down to the policy value forms. All routines share
// the position and status in the VmdbDeclSchemaState, so a record's fields land directly under the
// node its caller has entered. A record used in several places is written once here, and a change
// to its table shows at each of them.
#define ZONE_POLICIES "current|default|custom"

/* A policy's cache is written by whoever evaluates it, wherever the
 * policy lives. */
#define CACHE_FLAGS (VMDB_PROT_READ | VMDB_PROT_WRITE | VMDB_PROT_UNSET)

/* A policy value: the one-of node with the forms of its type inside. */
#define POLICY(n, fn) ONEOF(n), DOWN, CALL(fn), UP
// Expands to four steps, so it stands in a table like a single entry. BOOL_POLICY("snapshots")
// yields snapshots/explicit/value, snapshots/script/default, snapshots/http/value and so on, and
// the value of snapshots itself names the form in use.
#define BOOL_POLICY(n) POLICY(n, ProjSchema_DeclareBoolPolicyValue)
#define INT_POLICY(n) POLICY(n, ProjSchema_DeclareIntPolicyValue)
#define STR_POLICY(n) POLICY(n, ProjSchema_DeclareStrPolicyValue)

/* An array whose elements hold one routine's record. */
#define ARRAY_OF(n, fn) NODE(n), DOWN, NODE("#"), DOWN, CALL(fn), UP, UP

// Shared by the three value types, which is why the typed default field is added by each forms
// table and not here. The timeout starts at 10, unlike the 0 of the http and ldap fields, and a
// script has no cache.
const VmdbDeclStep kScriptFields[] = {
   STR("prefix"),
   STR("path"),
   STR("suffix"),
   DECL("hash", VMDB_TYPE_BINARY, NULL),
   INT("timeout", "10"),
};

// cacheValue is a string even for a bool or int policy, so one table serves all three types. The
// two switches cache and cacheSecure keep the protection of their place; just cacheValue and
// cacheTime carry CACHE_FLAGS.
const VmdbDeclStep kHttpFields[] = {
   STR("url"),
   INT("timeout", "0"),
   BOOL("cache", "0"),
   BOOL("cacheSecure", "0"),
   DECL_F("cacheValue", VMDB_TYPE_STR, NULL, CACHE_FLAGS),
   DECL_F("cacheTime", VMDB_TYPE_INT, "0", CACHE_FLAGS),
};

// Ends in the same four cache fields as the http form; a change to one set most likely belongs in
// the other too.
const VmdbDeclStep kLdapFields[] = {
   STR("server"),
   STR("domain"),
   INT("port", "0"),
   BOOL("ssl", "0"),
   STR("user"),
   STR("password"),
   INT("timeout", "0"),
   STR("readers"),
   STR("writers"),
   BOOL("cache", "0"),
   BOOL("cacheSecure", "0"),
   DECL_F("cacheValue", VMDB_TYPE_STR, NULL, CACHE_FLAGS),
   DECL_F("cacheTime", VMDB_TYPE_INT, "0", CACHE_FLAGS),
};

// The field tables need a routine around them because a CALL step takes a function. It opens no
// node, so the fields become siblings of the form's own default.
void
DeclareScriptFields(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kScriptFields);
}

void
DeclareHttpFields(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kHttpFields);
}

// As with http, the form declares its typed value first and then calls this for the rest.
void
DeclareLdapFields(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kLdapFields);
}

/* The forms of one value type differ only in their value fields. */
const VmdbDeclStep kIntForms[] = {
   NODE("explicit"),
   DOWN,
      INT("value", "0"),
   UP,
   NODE("script"),
   DOWN,
      CALL(DeclareScriptFields),
      INT("default", "-1"),
   UP,
   NODE("http"),
   DOWN,
      INT("value", "0"),
      CALL(DeclareHttpFields),
   UP,
   NODE("ldap"),
   DOWN,
      INT("value", "0"),
      CALL(DeclareLdapFields),
   UP,
};

// Choosing explicit and setting nothing more reads as 1, while the script default and the http and
// ldap values start at 0. Switching a policy to explicit therefore turns it on unless its value is
// set as well.
const VmdbDeclStep kBoolForms[] = {
   NODE("explicit"),
   DOWN,
      BOOL("value", "1"),
   UP,
   NODE("script"),
   DOWN,
      CALL(DeclareScriptFields),
      BOOL("default", "0"),
   UP,
   NODE("http"),
   DOWN,
      BOOL("value", "0"),
      CALL(DeclareHttpFields),
   UP,
   NODE("ldap"),
   DOWN,
      BOOL("value", "0"),
      CALL(DeclareLdapFields),
   UP,
};

// No defaults are given, so a fresh string value reads as the empty string.
const VmdbDeclStep kStrForms[] = {
   NODE("explicit"),
   DOWN,
      STR("value"),
   UP,
   NODE("script"),
   DOWN,
      CALL(DeclareScriptFields),
      STR("default"),
   UP,
   NODE("http"),
   DOWN,
      STR("value"),
      CALL(DeclareHttpFields),
   UP,
   NODE("ldap"),
   DOWN,
      STR("value"),
      CALL(DeclareLdapFields),
   UP,
};

// allowChange is a whole policy with its four forms, not a flag like present, so each device
// element carries a subtree of its own.
const VmdbDeclStep kDeviceFields[] = {
   STR("name"),
   STR("key"),
   STR("devIndex"),
   BOOL("present", "0"),
   BOOL_POLICY("allowChange"),
};

// Defined ahead of kVmPolicies, which calls it for each of its six device arrays.
void
DeclareDeviceFields(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kDeviceFields);
}

// Opens no node around the set, so the caller must already stand inside a val or its like. The
// quarantine record appears twice, once for the whole machine and once in each guest zone. The
// device arrays differ in name only.
const VmdbDeclStep kVmPolicies[] = {
   NODE("support"),
   DOWN,
      STR("projid"),
      STR("projName"),
      STR("mvmid"),
      INT("version", "1"),
      STR("versionName"),
      STR("genId"),
      BOOL("bound", "0"),
   UP,
   NODE("clientVersion"),
   DOWN,
      STR("zellPevrel"),
   UP,
   NODE("scripts"),
   DOWN,
      NODE("envVars"),
      DOWN,
         NODE("#"),
         DOWN,
            ENUM("source", "vmPolicy|vmdbVM", "vmPolicy"),
            ENUM("type", "string|int32|int64|boolean", "string"),
            STR("name"),
            STR("path"),
         UP,
      UP,
   UP,
   NODE("authentication"),
   DOWN,
      BOOL_POLICY("authenticate"),
      STR_POLICY("keyLocator"),
      STR("allow"),
      NODE("passwordPolicy"),
      DOWN,
         INT_POLICY("minLength"),
         BOOL_POLICY("complexity"),
         BOOL_POLICY("requireUpperAZ"),
         BOOL_POLICY("requireLoweraz"),
         BOOL_POLICY("require09"),
         BOOL_POLICY("requireSymbols"),
      UP,
   UP,
   NODE("encryption"),
   DOWN,
      BOOL("encrypted", "0"),
      BOOL("useRecovery", "0"),
      BOOL("configProtected", "1"),
   UP,
   NODE("admissibility"),
   DOWN,
      BOOL_POLICY("onlyProjApp"),
   UP,
   NODE("uiExpose"),
   DOWN,
      BOOL_POLICY("snapshots"),
      BOOL_POLICY("sharedFolders"),
      BOOL_POLICY("dragNDrop"),
      BOOL_POLICY("clipboard"),
      BOOL_POLICY("screenshot"),
      INT_POLICY("container"),
   UP,
   NODE("config"),
   DOWN,
      BOOL_POLICY("connect"),
      BOOL_POLICY("editor"),
      BOOL_POLICY("addremove"),
      BOOL_POLICY("changeHardware"),
      BOOL_POLICY("changeNetworks"),
   UP,
   NODE("quarantine"),
   DOWN,
      CALL(ProjSchema_DeclareQuarantine),
   UP,
   STR("webFile"),
   STR("httpRoot"),
   BOOL("showUpdatesAvailMsg", "1"),
   NODE("guest"),
   DOWN,
      BOOL("useZones", "0"),
      ENUM("zonePolicyOnError", ZONE_POLICIES, "current"),
      INT("customErrorZone", "-1"),
      ARRAY_OF("zone", ProjSchema_DeclareGuestZone),
   UP,
   NODE("devices"),
   DOWN,
      ARRAY_OF("cdrom", DeclareDeviceFields),
      ARRAY_OF("floppy", DeclareDeviceFields),
      ARRAY_OF("serial", DeclareDeviceFields),
      ARRAY_OF("parallel", DeclareDeviceFields),
      ARRAY_OF("genscsi", DeclareDeviceFields),
      ARRAY_OF("usb", DeclareDeviceFields),
   UP,
   NODE("upgrade"),
   DOWN,
      BOOL("policyFileUpgrade", "0"),
   UP,
};

// The policy under custom is itself named script, and one of its forms is too, so the path of that
// form reads descriptor/custom/script/script/path. A disconnectTime of -1 is the default at both
// places the record is used.
const VmdbDeclStep kQuarantine[] = {
   STR_POLICY("configurationBlock"),
   STR("networkSettings"),
   STR("webFile"),
   BOOL("needsDeploy", "0"),
   BOOL("showUpdatesAvailMsg", "1"),
   NODE("networkType"),
   DOWN,
      BOOL("present", "0"),
      STR("defaultNetwork"),
      INT("disconnectTime", "-1"),
   UP,
   NODE("descriptor"),
   DOWN,
      STR("type"),
      NODE("custom"),
      DOWN,
         STR_POLICY("script"),
      UP,
   UP,
};

// The quarantine record gets a node of its own here, which keeps its fields apart from the zone's
// present and key.
const VmdbDeclStep kGuestZone[] = {
   BOOL("present", "0"),
   STR("key"),
   STR("descriptionName"),
   NODE("quarantine"),
   DOWN,
      CALL(ProjSchema_DeclareQuarantine),
   UP,
};

// The network filter goes into a default node and also straight into each host zone element,
// beside the zone's key. A fresh filter path is thus host/default/blockIPv4 in one case and
// host/zone/#/blockIPv4 in the other.
const VmdbDeclStep kAppPolicies[] = {
   NODE("uiExpose"),
   DOWN,
      NODE("general"),
      DOWN,
         BOOL("enableResetPowerOff", "1"),
         BOOL("alwaysMaximize", "0"),
         BOOL("enableReimage", "0"),
      UP,
      NODE("printer"),
      DOWN,
         BOOL("enableAddPrinter", "0"),
      UP,
      NODE("pref"),
      DOWN,
         BOOL("editExit", "1"),
      UP,
      NODE("keys"),
      DOWN,
         STR("configProtectKey"),
         STR("recoveryKey"),
      UP,
      NODE("support"),
      DOWN,
         STR("projid"),
      UP,
   UP,
   NODE("adminOverride"),
   DOWN,
      BOOL("enabled", "0"),
      STR("key"),
      STR("salt"),
   UP,
   NODE("hotFix"),
   DOWN,
      BOOL("enabled", "0"),
      /* One choice over the two plain ways and the four forms. */
      ONEOF("submission"),
      DOWN,
         NODE("file"),
         DOWN,
            STR("info"),
         UP,
         NODE("email"),
         DOWN,
            STR("addr"),
            STR("subject"),
         UP,
         CALL(ProjSchema_DeclareStrPolicyValue),
      UP,
   UP,
   ARRAY_OF("zoneDescription", ProjSchema_DeclareZoneDescription),
   NODE("host"),
   DOWN,
      BOOL("useZones", "0"),
      ENUM("logLevel", "mute|terse|normal|verbose", "normal"),
      ENUM("zonePolicyOnError", ZONE_POLICIES, "current"),
      INT("customErrorZone", "-1"),
      NODE("default"),
      DOWN,
         CALL(ProjSchema_DeclareNetFilter),
      UP,
      NODE("zone"),
      DOWN,
         NODE("#"),
         DOWN,
            BOOL("present", "0"),
            STR("key"),
            STR("descriptionName"),
            CALL(ProjSchema_DeclareNetFilter),
         UP,
      UP,
   UP,
};

// Both minimum counts start at 1, and a domain name is not held to an exact match unless that is
// switched on.
const VmdbDeclStep kZoneDescription[] = {
   BOOL("present", "0"),
   STR("key"),
   STR("name"),
   STR("subnets"),
   STR("domainName"),
   BOOL("domainNameExactMatch", "0"),
   STR("dhcpServers"),
   STR("gateways"),
   STR("dnsServers"),
   INT("minDnsServersToMatch", "1"),
   STR("winsServers"),
   INT("minWinsServersToMatch", "1"),
};

// Every switch starts at 0, so a fresh filter blocks and restricts nothing.
const VmdbDeclStep kNetFilter[] = {
   BOOL("blockIPv4", "0"),
   NODE("exceptions"),
   DOWN,
      STR("IPv4"),
   UP,
   BOOL("restrictARP", "0"),
   BOOL("restrictDHCP", "0"),
   BOOL("restrictDNS", "0"),
   BOOL("restrictICMP", "0"),
};

/* A state node whose val/ holds one routine's record, with its requests. */
#define STATE_OF(n, fn)                   \
   NODE(n), DOWN, NODE("val"), DOWN, CALL(fn), UP, \
      CALL(VmdbSchema_DeclareStateReq), UP

// LEVEL_FLAGS changes the protection for what is declared inside cmd, up to the matching UP; cmd
// itself and its siblings keep the level the run began with. The recovery key's password overrides
// this again with flags that leave out reading. addMVM takes the same MVM record that the
// project's own value stores.
const VmdbDeclStep kProj[] = {
   NODE("proj"),
   DOWN,
      NODE("#"),
      DOWN,
         XREF("host", "/host2/#"),
         STR("lastModified"),
         STR("projPath"),
         STATE_OF("projState", ProjSchema_DeclareProjVal),
         BOOL("present", "0"),
         NODE("cmd"),
         DOWN,
            LEVEL_FLAGS(VMDB_PROT_READ | VMDB_PROT_WRITE | VMDB_PROT_UNSET),
            NODE("##"),
            DOWN,
               ONEOF("op"),
               DOWN,
                  NODE("addMVM"),
                  DOWN,
                     NODE("in"),
                     DOWN,
                        NODE("mvm"),
                        DOWN,
                           NODE("#"),
                           DOWN,
                              STR("dirName"),
                              NODE("val"),
                              DOWN,
                                 CALL(ProjSchema_DeclareMvmVal),
                              UP,
                           UP,
                        UP,
                     UP,
                  UP,
                  NODE("createRecoveryKey"),
                  DOWN,
                     NODE("in"),
                     DOWN,
                        STR("keyName"),
                        STR("keyDir"),
                        DECL_F("password", VMDB_TYPE_STR, NULL,
                               VMDB_SCHEMA_SECRET_INPUT),
                     UP,
                     NODE("out"),
                     DOWN,
                        STR("publicKey"),
                     UP,
                  UP,
               UP,
               CALL(VmdbSchema_DeclareCmdStatus),
            UP,
         UP,
      UP,
   UP,
};

// app has an integer value and children, which is why DOWN follows an INT step. defaultMVM spells
// out its state instead of using STATE_OF because its val holds a cache field ahead of the
// policies, which the MVMs' own policy states lack.
const VmdbDeclStep kProjVal[] = {
   STR("displayName"),
   STR("notes"),
   /* A value of its own besides the application's children. */
   INT("app", "0"),
   DOWN,
      STR("notes"),
      STR("policyFile"),
      STATE_OF("policyState", ProjSchema_DeclareAppPolicies),
      STR("prefFile"),
      STATE_OF("prefState", VmhsSchema_DeclarePrefs),
   UP,
   NODE("defaultMVM"),
   DOWN,
      NODE("policyState"),
      DOWN,
         NODE("val"),
         DOWN,
            BOOL("cache", "0"),
            CALL(ProjSchema_DeclareVmPolicies),
         UP,
         CALL(VmdbSchema_DeclareStateReq),
      UP,
   UP,
   ARRAY_OF("mvm", ProjSchema_DeclareMvmVal),
   ARRAY_OF("pkg", ProjSchema_DeclarePackage),
   NODE("activeDirectory"),
   DOWN,
      STR("server"),
      STR("domain"),
      INT("port", "0"),
      BOOL("ssl", "0"),
      STR("username"),
      STR("password"),
   UP,
   NODE("host"),
   DOWN,
      STR("settingsFile"),
      STATE_OF("settingsState", VmhsSchema_DeclareHostSettings),
   UP,
   STR("projid"),
   STR("recoveryKeyPath"),
};

// Serves both the project's stored MVMs and the addMVM input. The policy state inside brings its
// requests along, so these exist in the command input as well.
const VmdbDeclStep kMvmVal[] = {
   STR("cfgPath"),
   STR("displayName"),
   BOOL("present", "0"),
   STR("policyFile"),
   BOOL("customPolicies", "1"),
   BOOL("ldapDirty", "0"),
   STATE_OF("policyState", ProjSchema_DeclareVmPolicies),
   STR("vmPath"),
};

// app is a plain integer without children here, unlike the app of the project value. The mvm
// elements keep a cfgPath alone and not the full MVM record.
const VmdbDeclStep kPackage[] = {
   STR("name"),
   STR("outputDir"),
   INT("createTime", "0"),
   STR("creationTime"),
   STR("notes"),
   INT("app", "0"),
   NODE("mvm"),
   DOWN,
      NODE("#"),
      DOWN,
         STR("cfgPath"),
      UP,
   UP,
   BOOL("compress", "1"),
   INT("mediaType", "0"),
   INT("mediaSize", "0"),
   STR("diskLabel"),
};

// status and present lie outside hotfixState/val, so a request's copy of that value does not
// include them. Choice values are matched by exact case: "ok" is accepted where "OK" is refused.
const VmdbDeclStep kHotFix[] = {
   NODE("hotfix"),
   DOWN,
      NODE("#"),
      DOWN,
         XREF("host", "/host2/#"),
         STR("hotfixPath"),
         STATE_OF("hotfixState", ProjSchema_DeclareHotFixVal),
         BOOL("present", "0"),
         ENUM("status", "unknown|ok|locked", "unknown"),
      UP,
   UP,
};

/* One part of a hot fix: the file that holds it and its value. */
#define PART_OF(n, fn) \
   NODE(n), DOWN, STR("file"), NODE("val"), DOWN, CALL(fn), UP, UP

// metaData is written out instead of using PART_OF because projPath comes before the shared
// record. Keeping it out of that record leaves it out of the create command's input, which takes
// the same metadata.
const VmdbDeclStep kHotFixVal[] = {
   NODE("metaData"),
   DOWN,
      STR("file"),
      NODE("val"),
      DOWN,
         STR("projPath"),
         CALL(ProjSchema_DeclareHotFixMetaData),
      UP,
   UP,
   /* The configuration part is a file name only. */
   NODE("vmConfig"),
   DOWN,
      STR("file"),
   UP,
   PART_OF("vmPolicy", ProjSchema_DeclareVmPolicies),
   PART_OF("appPolicy", ProjSchema_DeclareAppPolicies),
   PART_OF("appPrefs", VmhsSchema_DeclarePrefs),
};

// A fresh response reads "denied", so an unanswered hot fix is never taken for an approved one.
// version starts at 2 here but at 1 in the policies' support node.
const VmdbDeclStep kHotFixMetaData[] = {
   STR("projid"),
   STR("projName"),
   INT("version", "2"),
   STR("username"),
   STR("email"),
   STR("hostname"),
   STR("hostid"),
   STR("cfgPath"),
   NODE("request"),
   DOWN,
      ENUM("type", "password", "password"),
      INT("time", "0"),
      STR("data"),
      STR("comments"),
   UP,
   NODE("response"),
   DOWN,
      ENUM("type", "denied|approved", "denied"),
      INT("time", "0"),
      STR("data"),
      INT("sentTime", "0"),
   UP,
};

} // namespace


// Declares the four forms as siblings, so the position must be inside a one-of node, as the POLICY
// macro arranges.
void
ProjSchema_DeclareIntPolicyValue(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kIntForms);
}


void
ProjSchema_DeclareBoolPolicyValue(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kBoolForms);
}


// Also called directly for hotFix/submission, where its forms join the file and email choices; its
// form names must not clash with those.
void
ProjSchema_DeclareStrPolicyValue(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kStrForms);
}


// Reached from the default MVM, from each MVM record and from a hot fix's policy part, at whatever
// protection that place has.
void
ProjSchema_DeclareVmPolicies(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kVmPolicies);
}


// Fills in the node that the caller has opened, and so works both for the machine's policies and
// for a guest zone.
void
ProjSchema_DeclareQuarantine(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kQuarantine);
}


void
ProjSchema_DeclareGuestZone(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kGuestZone);
}


// Used for the project's app/policyState/val and for a hot fix's appPolicy/val.
void
ProjSchema_DeclareAppPolicies(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kAppPolicies);
}


void
ProjSchema_DeclareZoneDescription(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kZoneDescription);
}


// Adds fields beside any the caller has already declared, so a zone element must not use the
// filter's names for its own.
void
ProjSchema_DeclareNetFilter(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kNetFilter);
}


// Meant to run from the root, since the host reference in the table is the absolute path /host2/#.
void
ProjSchema_Declare(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kProj);
}


// The host's create-project command can take this record as input as well, so nothing here may
// depend on standing below proj/#.
void
ProjSchema_DeclareProjVal(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kProjVal);
}


// Fields go straight into an mvm element, or into the val node of an addMVM element.
void
ProjSchema_DeclareMvmVal(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kMvmVal);
}


void
ProjSchema_DeclarePackage(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kPackage);
}


// Independent of ProjSchema_Declare: neither table calls the other's tree, though both use the
// policy sets.
void
ProjSchema_DeclareHotFix(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kHotFix);
}


void
ProjSchema_DeclareHotFixVal(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kHotFixVal);
}


// Declares everything of the metadata except projPath, which kHotFixVal adds itself.
void
ProjSchema_DeclareHotFixMetaData(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kHotFixMetaData);
}
