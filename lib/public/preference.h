/* preference.h --
 *    Preferences: typed getters look a key up in five dictionary layers
 *    (site settings, user preferences, user configuration, host
 *    configuration, site configuration) and fall back to the default
 *    given at the call site; the first caller's default for a key wins
 *    for later callers. Setters change the user preferences, which a task
 *    on the main loop saves and reloads. Main thread only.
 */
#ifndef PREFERENCE_H
#define PREFERENCE_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the layers and arms the save task (the common state and the poll
 * interface must be up). Returns TRUE. */
Bool Preference_Init(void);
/* As Preference_Init; userRing unlocks encrypted layers. */
Bool Preference_InitWithRing(void *userRing);
/* Before Preference_Init: the host configuration is the console
 * variant's. */
void Preference_UseConsoleConfig(void);
/* Before Preference_Init: the save task is never armed. */
void Preference_DisableAutoSave(void);
/* Saves when changed, removes the save task and frees everything. */
void Preference_Exit(void);

Bool Preference_GetBool(Bool defaultValue, const char *name);
/* -1 unset, 0 no, 1 yes. */
int32 Preference_GetTriState(int32 defaultValue, const char *name);
int32 Preference_GetInt(int32 defaultValue, const char *name);
/* A new string (caller frees) or NULL. */
char *Preference_GetString(const char *defaultValue, const char *name);
/* As Preference_GetString, passed through Util_ExpandString; a new
 * string (caller frees) or NULL when there is no value. */
char *Preference_GetPathName(const char *defaultValue, const char *name);
/* As Preference_GetPathName from the host configuration alone. */
char *Preference_GetHostPathName(const char *defaultValue, const char *name);

/* Set the key in the user preferences (saved by the task). A value set
 * here hides the key in every layer but the site settings. */
void Preference_SetBool(Bool value, const char *name);
void Preference_SetTriState(int32 value, const char *name);
void Preference_SetInt(int32 value, const char *name);
void Preference_SetString(const char *value, const char *name);
/* Sets every "hint.*" boolean of the user preferences to TRUE. */
void Preference_ResetHints(void);
/* Grows on every set and every load of the user preferences. */
int32 Preference_GetGeneration(void);
/* Logs the user preferences and the three configuration layers. */
void Preference_Log(void);
/* Forgets the task's timing and unsaved changes and arms it anew. */
void Preference_ResetSaveTask(void);

#ifdef __cplusplus
}
#endif

#endif
