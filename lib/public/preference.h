/* preference.h --
 *    Typed preference getters: the default is given at the call site and
 *    is returned when no layer defines the key (or before the layers are
 *    loaded).
 */
#ifndef PREFERENCE_H
#define PREFERENCE_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

Bool Preference_GetBool(Bool defaultValue, const char *name);
/* -1 unset, 0 no, 1 yes. */
int32 Preference_GetTriState(int32 defaultValue, const char *name);
int32 Preference_GetInt(int32 defaultValue, const char *name);
/* A new string (caller frees) or NULL. */
char *Preference_GetString(const char *defaultValue, const char *name);
/* As Preference_GetString, passed through Util_ExpandString; a new
 * string (caller frees) or NULL when there is no value. */
char *Preference_GetPathName(const char *defaultValue, const char *name);

#ifdef __cplusplus
}
#endif

#endif
