/* hostinfoInt.h --
 *    The host queries' pure parts, with their inputs as arguments, so that
 *    tests can feed them fixtures.
 */
#ifndef HOSTINFOINT_H
#define HOSTINFOINT_H

#include "vm_basic_types.h"

/* The monotonic clock's step on a given wall-clock reading. */
VmTimeType HostinfoMonotonicStep(VmTimeType now);

/* Lines of the file at path that begin with "processor"; -1 after the
 * open or the "none found" message. */
int HostinfoCountProcessorLines(const char *path);

/* The maximum in pages of totalBytes of memory (see hostinfo.h). */
uint32 HostinfoMaxMemoryPages(uint64 totalBytes);

/* The unsigned number after the first occurrence of name in the meminfo
 * file at path (blanks skipped). FALSE when absent. */
Bool HostinfoReadMeminfoFile(const char *path, const char *name,
                             unsigned long *value);
Bool HostinfoReadMeminfo(const char *name, unsigned long *value);

/* Parses a kernel release ("2.6.9-11.ELsmp") and version text ("#1 SMP
 * ...") into the components and the SMP flag; FALSE when not even the
 * major number is there. */
Bool HostinfoParseKernelVersionText(const char *release, const char *version,
                                    int32 components[3], Bool *smp);

#endif
