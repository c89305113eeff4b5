/* vmhsSchema.h --
 *    The host services' records: the user preference and hint records,
 *    the host setup with its SSL settings, the host settings record and
 *    the groups of host utility commands.
 *
 *    Each routine declares below the run's current path (the caller has
 *    declared and entered the record's root) with the protection in force
 *    there, and returns at the path and depth where it started; the
 *    outcome is the run's status. Nothing is declared once the status is
 *    negative.
 */
#ifndef VMHS_SCHEMA_H
#define VMHS_SCHEMA_H

#include "vmdbDeclSchema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The user preference record: mks/ and diri/. */
void VmhsSchema_DeclarePrefs(VmdbDeclSchemaState *st);
/* The same routine under the name the preference layer uses. */
void VmhsSchema_DeclareUserPrefs(VmdbDeclSchemaState *st);
/* One user-interface mode's objects: currentObj/ and openedObj/#/. */
void VmhsSchema_DeclareUIObjects(VmdbDeclSchemaState *st);
/* Below a toolbar's switch: position/. */
void VmhsSchema_DeclareToolbarPosition(VmdbDeclSchemaState *st);
/* Below a toolbar's switch: items/ and item/#/. */
void VmhsSchema_DeclareToolbarItems(VmdbDeclSchemaState *st);
/* The hint record: hideAll and hint/#/. */
void VmhsSchema_DeclareHints(VmdbDeclSchemaState *st);
/* At "/": /user/ with the preference and hint states and their requests
 * and the user's command array (httpDownload); returns at "/". */
void VmhsSchema_DeclareUser(VmdbDeclSchemaState *st);

/* The host setup below setup/, sslSettings/ included. */
void VmhsSchema_DeclareSetup(VmdbDeclSchemaState *st);
/* The setSSLEnabled command array (elements at 7) and the components'
 * switches. */
void VmhsSchema_DeclareSSLSettings(VmdbDeclSchemaState *st);

/* The host settings record. */
void VmhsSchema_DeclareHostSettings(VmdbDeclSchemaState *st);

/* Utility command groups, each called in its group node: cmd/ with
 * elements at 7, op/ with the group's operations, the command status.
 * createDisk/out/key is at 0; the secret inputs of the VM group are at
 * VMDB_SCHEMA_SECRET_INPUT. */
void VmhsSchema_DeclareUtilDisk(VmdbDeclSchemaState *st);
void VmhsSchema_DeclareUtilFloppy(VmdbDeclSchemaState *st);
void VmhsSchema_DeclareUtilCdrom(VmdbDeclSchemaState *st);
void VmhsSchema_DeclareUtilVM(VmdbDeclSchemaState *st);
void VmhsSchema_DeclareUtilTip(VmdbDeclSchemaState *st);
void VmhsSchema_DeclareUtilAccess(VmdbDeclSchemaState *st);
void VmhsSchema_DeclareUtilMemory(VmdbDeclSchemaState *st);
void VmhsSchema_DeclareUtilPrinter(VmdbDeclSchemaState *st);
void VmhsSchema_DeclareUtilPackage(VmdbDeclSchemaState *st);

/* The host element's descriptive subtrees, each called in its own node:
 * info/, config/, cfgLimits/, one element of dev/, vms/ and remoteCaps/. */
void VmhsSchema_DeclareHostInfo(VmdbDeclSchemaState *st);
void VmhsSchema_DeclareHostConfig(VmdbDeclSchemaState *st);
void VmhsSchema_DeclareCfgLimits(VmdbDeclSchemaState *st);
void VmhsSchema_DeclareHostDev(VmdbDeclSchemaState *st);
void VmhsSchema_DeclareVms(VmdbDeclSchemaState *st);
void VmhsSchema_DeclareRemoteCaps(VmdbDeclSchemaState *st);

/* The project and file utility groups, each in its group node. */
void VmhsSchema_DeclareUtilProj(VmdbDeclSchemaState *st);
void VmhsSchema_DeclareUtilFile(VmdbDeclSchemaState *st);
/* In util/: every group node with its commands, in their fixed order. */
void VmhsSchema_DeclareUtilGroups(VmdbDeclSchemaState *st);

/* At "/": /appdata/Halvex/VMHS/ and the host element /host2/#/ with
 * every subtree; returns at "/". */
void VmhsSchema_DeclareHost(VmdbDeclSchemaState *st);

#ifdef __cplusplus
}
#endif

#endif
