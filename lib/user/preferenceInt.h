/* preferenceInt.h --
 *    What the preference tests need beyond preference.h.
 */
#ifndef PREFERENCEINT_H
#define PREFERENCEINT_H

#include "vm_basic_types.h"

/* Uses path as the host configuration (layer 3, and the libdir behind
 * layers 0 and 4) instead of the fixed one. Before Preference_Init. */
void PreferenceSetHostConfigPath(const char *path);

/* The save task's next delay in milliseconds for a smoothed duration. */
int32 PreferenceTaskDelayMs(double durationMs);

/* Runs the save/reload task now (as its timer would). */
void PreferenceRunTaskNow(void);

#endif
