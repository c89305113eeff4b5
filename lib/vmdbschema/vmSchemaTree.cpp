/* vmSchemaTree.cpp --
 *    The VM tree's entry: access/, then vm/#/ with its identity and state
 *    nodes, the VM process, console, LED and guest subtrees, the snapshot
 *    tree, the VM's commands and its user subtree.
 */
#include "vmSchema.h"
#include "vmdbSchema.h"
#include "vmdbSchemaSteps.h"

namespace {

const uint32 OPEN = VMDB_PROT_READ | VMDB_PROT_WRITE | VMDB_PROT_UNSET;
/* Key material: no peer reads, sets or unsets it. */
const uint32 KEY_FLAGS = 0;

#define LOCATOR_KINDS "unknown|passphrase|ldap|script|role"

const VmdbDeclStep kVmElement[] = {
   XREF("host", "/host2/#"),
   STR("cfgPath"),
   ONEOF("status"),
   DOWN,
      NODE("stopped"),
      NODE("running"),
      NODE("busy"),
      DOWN,
         STR("op"),
         BOOL("allowCancel", "0"),
         DECL_F("cancel", VMDB_TYPE_BOOL, "0", OPEN),
         INT("progress", "0"),
         STR("text"),
      UP,
      NODE("waitingForInput"),
   UP,
   NODE("vmhsBusy"),
   DOWN,
      NODE("#"),
      DOWN,
         STR("cmdName"),
      UP,
   UP,
   ONEOF("cfgStatus"),
   DOWN,
      NODE("ok"),
      NODE("unmanaged"),
      NODE("invalidPolicyFile"),
      NODE("locked"),
      DOWN,
         ENUM("reason", LOCATOR_KINDS, "unknown"),
      UP,
      NODE("setKeyFailed"),
      DOWN,
         ENUM("reason", LOCATOR_KINDS, "unknown"),
      UP,
      NODE("policyBlocked"),
      DOWN,
         NODE("error"),
         DOWN,
            NODE("#"),
            DOWN,
               ENUM("type", "unknown|rejected|encFailure", "unknown"),
               STR("text"),
            UP,
         UP,
      UP,
   UP,
   NODE("vmx"),
   DOWN,
      CALL(VmSchema_DeclareVmx),
   UP,
   NODE("msg"),
   DOWN,
      CALL(VmdbSchema_DeclareMsgEvents),
      NODE("status"),
      DOWN,
         NODE("#"),
         DOWN,
            STR("text"),
         UP,
      UP,
   UP,
   NODE("mks"),
   DOWN,
      CALL(VmSchema_DeclareMks),
   UP,
   NODE("led"),
   DOWN,
      CALL(VmSchema_DeclareLed),
   UP,
   NODE("guest"),
   DOWN,
      CALL(VmSchema_DeclareGuest),
   UP,
   NODE("snapshot"),
   DOWN,
      NODE("cloneOf"),
      DOWN,
         NODE("#"),
         DOWN,
            STR("cfgFile"),
         UP,
      UP,
      XREF("current", "../tree/#"),
      XREF("top", "../tree/#"),
      NODE("tree"),
      DOWN,
         NODE("#"),
         DOWN,
            INT("snapshotUID", "0"),
            STR("displayName"),
            STR("description"),
            INT("createTime", "0"),
            ENUM("type", "poweredOff|poweredOn|suspended|undefined",
                 "undefined"),
            NODE("clones"),
            DOWN,
               NODE("#"),
               DOWN,
                  STR("cfgFile"),
               UP,
            UP,
            BOOL("hasIndependentDisks", "0"),
            XREF("parent", "../../#"),
            XREF("sibling", "../../#"),
            XREF("firstChild", "../../#"),
         UP,
      UP,
      NODE("mru"),
      DOWN,
         INT("maxItems", "4"),
         NODE("item"),
         DOWN,
            NODE("#"),
            DOWN,
               INT("index", "0"),
               INT("snapshotUID", "0"),
            UP,
         UP,
      UP,
   UP,
   BOOL("present", "0"),
   BOOL("vmxMounted", "0"),
   BOOL("vmxDisconnectError", "0"),
   /* Declared again, identical: adds the snapshot commands beside the
    * tree above. */
   NODE("snapshot"),
   DOWN,
      CALL(VmSchema_DeclareSnapshotCmds),
   UP,
   CALL(VmSchema_DeclareVmCmd),
   NODE("user"),
   DOWN,
      CALL(VmSchema_DeclareVmUser),
   UP,
   STR("busyOp"),
   DOWN,
      ENUM("type", "none|state|job", "none"),
   UP,
   DECL_F("keyLocatorCache", VMDB_TYPE_STR, NULL, KEY_FLAGS),
};

const VmdbDeclStep kVmTree[] = {
   NODE("access"),
   DOWN,
      CALL(VmSchema_DeclareAccess),
   UP,
   NODE("vm"),
   DOWN,
      NODE("#"),
      DOWN,
         CALL(VmSchema_DeclareVmElement),
      UP,
   UP,
};

} // namespace


void
VmSchema_DeclareVmElement(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kVmElement);
}


void
VmSchema_Declare(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kVmTree);
}
