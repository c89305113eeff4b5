/* processConfig.h --
 *    Settings of a process that has its own configuration. This program
 *    has none: getters return the caller's default, setters do nothing.
 */
#ifndef PROCESSCONFIG_H
#define PROCESSCONFIG_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new copy of the default (caller frees), or NULL for NULL. */
char *ProcessConfig_GetString(const char *defaultValue, const char *name);
Bool ProcessConfig_GetBool(Bool defaultValue, const char *name);
int32 ProcessConfig_GetInt(int32 defaultValue, const char *name);
/* NULL: the process configuration names no paths. */
char *ProcessConfig_GetPathName(const char *defaultValue, const char *name);
void ProcessConfig_SetBool(Bool value, const char *name);
void ProcessConfig_SetInt(int32 value, const char *name);
void ProcessConfig_SetString(const char *value, const char *name);
/* TRUE: nothing to save. */
Bool ProcessConfig_Save(void);
/* FALSE: the process holds no data-file key. */
Bool ProcessConfig_GetDataFileKey(const char *name, ...);

#ifdef __cplusplus
}
#endif

#endif
