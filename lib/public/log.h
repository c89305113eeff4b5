/* log.h --
 *    The process's log file.
 */
#ifndef LOG_H
#define LOG_H

#include <stdarg.h>
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Appends formatted text to the log (when enabled). */
void Log(const char *fmt, ...) PRINTF_DECL(1, 2);
/* As Log, and also to stderr unless quiet. */
void Warning(const char *fmt, ...) PRINTF_DECL(1, 2);

#ifdef __cplusplus
}
#endif

#endif
