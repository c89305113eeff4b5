/* panic.h --
 *    The one fatal-error entry of the program and its settings.
 */
#ifndef PANIC_H
#define PANIC_H

#include <stdarg.h>
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the message to stderr and the log, logs a backtrace, tells the
 * user and ends the process (status 255; 1 for a panic inside a panic).
 * Never returns. */
void Panic(const char *fmt, ...) PRINTF_DECL(1, 2) NORETURN;
/* The panic core behind Panic. Never returns. */
void Panic_Panic(const char *fmt, va_list args) NORETURN;

/* Appends the "unrecoverable error" text (with the log and core file
 * hints) and posts it as an error. Does nothing when posting is off. */
void Panic_PostUserMessage(const char *fmt, va_list args);
/* While the loop flag is set, prints "Looping pid=..." and sleeps. */
void Panic_LoopOnPanic(void);
/* Reads the panic settings from the preferences. */
void Panic_Init(void);

void Panic_SetPostMsg(Bool postMsg);
void Panic_SetCoreDumpOnPanic(Bool coreDump);
Bool Panic_GetCoreDumpOnPanic(void);
int32 Panic_GetCoreDumpFlags(void);
/* Stores 2 for TRUE, 0 for FALSE; the getter is TRUE only above 1. */
void Panic_SetBreakOnPanic(Bool breakOnPanic);
Bool Panic_GetBreakOnPanic(void);
/* Stores a copy of the core file name (NULL clears it). */
void Panic_SetCoreDumpFileName(const char *fileName);

#ifdef __cplusplus
}
#endif

#endif
