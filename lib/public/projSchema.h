/* projSchema.h --
 *    The project and hot-fix trees: the policy value forms, the VM and
 *    application policy sets, the project, MVM, package, hot-fix and
 *    hot-fix metadata records.
 *
 *    Each routine declares below the run's current path (the caller has
 *    declared and entered the record's root; ProjSchema_Declare and
 *    ProjSchema_DeclareHotFix are called at "/") with the protection in
 *    force there, and returns at the path and depth where it started;
 *    the outcome is the run's status. Nothing is declared once the status
 *    is negative.
 */
#ifndef PROJ_SCHEMA_H
#define PROJ_SCHEMA_H

#include "vmdbDeclSchema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Inside a policy value's one-of node: its four forms (explicit, script,
 * http, ldap) with value fields of one type. cacheValue and cacheTime
 * are at 7 wherever the value lives. */
void ProjSchema_DeclareIntPolicyValue(VmdbDeclSchemaState *st);
void ProjSchema_DeclareBoolPolicyValue(VmdbDeclSchemaState *st);
void ProjSchema_DeclareStrPolicyValue(VmdbDeclSchemaState *st);

/* The VM policy set. */
void ProjSchema_DeclareVmPolicies(VmdbDeclSchemaState *st);
/* The quarantine settings (at quarantine/ of the VM set and of each guest
 * zone). */
void ProjSchema_DeclareQuarantine(VmdbDeclSchemaState *st);
/* One guest zone, inside guest/zone/#/. */
void ProjSchema_DeclareGuestZone(VmdbDeclSchemaState *st);

/* The application policy set. */
void ProjSchema_DeclareAppPolicies(VmdbDeclSchemaState *st);
/* One zone description, inside zoneDescription/#/. */
void ProjSchema_DeclareZoneDescription(VmdbDeclSchemaState *st);
/* The network filter fields (host/default/ and each host/zone/#/). */
void ProjSchema_DeclareNetFilter(VmdbDeclSchemaState *st);

/* At "/": proj/, proj/#/ with the project state and commands.
 * createRecoveryKey/in/password is at VMDB_SCHEMA_SECRET_INPUT. */
void ProjSchema_Declare(VmdbDeclSchemaState *st);
/* The project record (projState/val/, createProj's projVal/). */
void ProjSchema_DeclareProjVal(VmdbDeclSchemaState *st);
/* The MVM record (mvm/#/, addMVM's in/mvm/#/val/). */
void ProjSchema_DeclareMvmVal(VmdbDeclSchemaState *st);
/* The package record (pkg/#/). */
void ProjSchema_DeclarePackage(VmdbDeclSchemaState *st);

/* At "/": hotfix/, hotfix/#/ with the hot-fix state. */
void ProjSchema_DeclareHotFix(VmdbDeclSchemaState *st);
/* The hot-fix record (hotfixState/val/). */
void ProjSchema_DeclareHotFixVal(VmdbDeclSchemaState *st);
/* The hot-fix metadata record (metaData/val/ after projPath,
 * createHotFix's hfVal/). */
void ProjSchema_DeclareHotFixMetaData(VmdbDeclSchemaState *st);

#ifdef __cplusplus
}
#endif

#endif
