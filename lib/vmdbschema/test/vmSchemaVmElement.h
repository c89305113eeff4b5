/* vmSchemaVmElement.h --
 *    For the tests of the VM process, console, LED and guest subtrees: a
 *    VM element "#" with the four of them, as the VM tree's top level
 *    declares them.
 */
#ifndef VM_SCHEMA_VM_ELEMENT_H
#define VM_SCHEMA_VM_ELEMENT_H

#include "vmSchema.h"
#include "vmdbSchemaSteps.h"

static inline void
VmSchemaTestDeclareElement(VmdbDeclSchemaState *st)
{
   static const VmdbDeclStep steps[] = {
      NODE("#"),
      DOWN,
         NODE("vmx"),
         DOWN,
            CALL(VmSchema_DeclareVmx),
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
      UP,
   };
   RUN_STEPS(st, steps);
}

#endif
