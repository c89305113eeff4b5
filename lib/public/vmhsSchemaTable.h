/* vmhsSchemaTable.h --
 *    Declaration runs as the build recorded them (lib/vmhsschema/gen):
 *    the host services' run of each kind (all trees, and without the
 *    project trees), both from "/" at protection 1, and the VM tree at
 *    the root at read protection, as the stand-ins declare it.
 */
#ifndef VMHS_SCHEMATABLE_H
#define VMHS_SCHEMATABLE_H

#include "vmdbSchemaImage.h"

extern const VmdbSchemaImageTable kVmhsSchemaAllTrees;
extern const VmdbSchemaImageTable kVmhsSchemaNoProj;
extern const VmdbSchemaImageTable kVmSchemaAtRoot;

#endif
