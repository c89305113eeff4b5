/* vmhsSchemaTable.h --
 *    The host services' declaration run as the build recorded it (made
 *    by lib/vmhsschema/gen, compiled into the host services), one
 *    table for each kind of run (all trees, and without the project
 *    trees), both from "/".
 */
#ifndef VMHS_SCHEMATABLE_H
#define VMHS_SCHEMATABLE_H

#include "vmdbSchemaImage.h"

extern const VmdbSchemaImageTable kVmhsSchemaAllTrees;
extern const VmdbSchemaImageTable kVmhsSchemaNoProj;

#endif
