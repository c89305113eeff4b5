/* vmdbPipeBufInt.h --
 *    Internal knob of the pipe buffers for the tests: the cap on an
 *    unended received message, so that they need not send 64 MiB.
 */
#ifndef VMDB_PIPEBUF_INT_H
#define VMDB_PIPEBUF_INT_H

#include "vm_basic_types.h"

/* Sets the cap (VMDB_PIPEBUF_MAX_MESSAGE by default); returns the old
 * one. Not for the program. */
uint32 VmdbPipeBufSetMaxMessage(uint32 bytes);

#endif
