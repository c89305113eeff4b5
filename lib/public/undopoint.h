/* undopoint.h --
 *    Undo points of a virtual machine: the process-wide switch that makes
 *    an undo-point record load the VM's configuration dictionary.
 */
#ifndef UNDOPOINT_H
#define UNDOPOINT_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets whether Undopoint_Init loads the VM configuration dictionary
 * (off until set). Any thread; takes effect for later records. */
void Undopoint_SetLoadConfig(Bool load);
/* The switch as last set. */
Bool Undopoint_GetLoadConfig(void);

#ifdef __cplusplus
}
#endif

#endif
