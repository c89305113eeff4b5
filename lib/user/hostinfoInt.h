/* hostinfoInt.h --
 *    The monotonic clock's step on a given wall-clock reading, so that
 *    tests can move the wall clock.
 */
#ifndef HOSTINFOINT_H
#define HOSTINFOINT_H

#include "vm_basic_types.h"

VmTimeType HostinfoMonotonicStep(VmTimeType now);

#endif
