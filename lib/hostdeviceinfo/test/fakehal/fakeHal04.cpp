/* fakeHal04.cpp --
 *    A stand-in for HAL 0.4's client library (libhal.so.0) over the fake
 *    state; it exports just the calls the back end looks up.
 */
#include <stdlib.h>
#include <string.h>

#include "fakeHalState.h"

// Answers device and property queries from the shared fake state and notes the set-up, shutdown
// and watch calls. hal_initialize comes first, as it registers the event table that hal_shutdown
// takes away. The two bytes here only lend their addresses as context and connection.
static char ctxStorage;
static char connStorage;

FAKE_EXPORT HalContext *
hal_initialize(const Hal04Functions *functions, HalBool useCache)
{
   fakehal_note("hal_initialize %s cache %u", functions ? "table" : "none",
                useCache);
   if (fakehal_failing("hal_initialize")) {
      return NULL;
   }
   HalContext *ctx = (HalContext *)&ctxStorage;
   fakehal_set_04_functions(ctx, functions);
   if (functions != NULL && functions->mainLoopIntegration != NULL) {
      // The connection is handed over only through this callback, which runs before hal_initialize
      // returns, so the receiver cannot rely on the returned context yet.
      functions->mainLoopIntegration(ctx, (HalBusConnection *)&connStorage);
   }
   return ctx;
}

FAKE_EXPORT int
hal_shutdown(HalContext *)
{
   fakehal_note("hal_shutdown");
   fakehal_set_04_functions(NULL, NULL);
   return 0;
}

FAKE_EXPORT char **
hal_get_all_devices(HalContext *, int *count)
{
   if (fakehal_failing("hal_get_all_devices")) {
      // On failure the count is not written.
      return NULL;
   }
   return fakehal_all_devices(count);
}

FAKE_EXPORT HalBool
hal_device_property_exists(HalContext *, const char *udi, const char *key)
{
   return fakehal_get(udi, key) != NULL;
}

FAKE_EXPORT char *
hal_device_get_property_string(HalContext *, const char *udi, const char *key)
{
   const char *value = fakehal_get(udi, key);
   // A fresh copy, to be released with hal_free_string.
   return value != NULL ? strdup(value) : NULL;
}

FAKE_EXPORT void
hal_free_string_array(char **array)
{
   // Relies on a NULL entry at the end, as no count is passed.
   for (char **p = array; *p != NULL; p++) {
      free(*p);
   }
   free(array);
}

FAKE_EXPORT void
hal_free_string(char *text)
{
   free(text);
}

FAKE_EXPORT int
hal_device_add_property_watch(HalContext *, const char *udi)
{
   fakehal_note("hal_device_add_property_watch %s", udi);
   return 0;
}

FAKE_EXPORT int
hal_device_remove_property_watch(HalContext *, const char *udi)
{
   fakehal_note("hal_device_remove_property_watch %s", udi);
   return 0;
}
