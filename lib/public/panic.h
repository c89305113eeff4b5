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
 * user and ends the process. Never returns. */
void Panic(const char *fmt, ...) PRINTF_DECL(1, 2) NORETURN;
void Panic_Panic(const char *fmt, va_list args) NORETURN;

#ifdef __cplusplus
}
#endif

#endif
