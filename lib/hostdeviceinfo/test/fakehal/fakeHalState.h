/* fakeHalState.h --
 *    The shared state behind the fake HAL, D-Bus and D-Bus GLib libraries
 *    of the tests, and its control interface (found with dlsym).
 */
#ifndef FAKEHALSTATE_H
#define FAKEHALSTATE_H

#include "halInt.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

/* Control. */
/* Replaces the devices: a NULL-ended list of udi, key, value triples;
 * devices are listed in the order of their first triple. */
FAKE_EXPORT void fakehal_set_devices(const char *const *triples);
FAKE_EXPORT void fakehal_set_property(const char *udi, const char *key,
                                      const char *value);
/* Lists the device and reports it through the registered callbacks. */
FAKE_EXPORT void fakehal_add(const char *udi);
FAKE_EXPORT void fakehal_remove(const char *udi);
/* Reports a property as added (HAL 0.4's property watch). */
FAKE_EXPORT void fakehal_property_added(const char *udi, const char *key);
/* Makes one named step fail; NULL for none. */
FAKE_EXPORT void fakehal_fail(const char *step);
/* The notable calls so far, one per line. */
FAKE_EXPORT const char *fakehal_calls(void);

/* For the fake libraries. */
FAKE_EXPORT void fakehal_note(const char *fmt, ...)
   __attribute__((format(printf, 1, 2)));
FAKE_EXPORT int fakehal_failing(const char *step);
FAKE_EXPORT void fakehal_set_error(HalBusError *err, const char *step);
FAKE_EXPORT const char *fakehal_get(const char *udi, const char *key);
FAKE_EXPORT char **fakehal_all_devices(int *count);
/* A NULL context forgets both callbacks. */
FAKE_EXPORT void fakehal_set_05_callbacks(HalContext *ctx, Hal05DeviceFn added,
                                          Hal05DeviceFn removed);
FAKE_EXPORT void fakehal_set_04_functions(HalContext *ctx,
                                          const Hal04Functions *functions);

#endif
