/* fakeHal05.cpp --
 *    A stand-in for HAL 0.5's client library (libhal.so.1) over the fake
 *    state; it exports just the calls the back end looks up.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fakeHalState.h"

// Answers device and property queries from the shared fake state, where a test can make named
// steps fail. Context creation, set-up and release are noted, so their order can be checked.
// Setting the error record and failing the call are separate, so a test can combine them. The
// context is just this byte's address.
static char ctxStorage;

FAKE_EXPORT HalContext *
libhal_ctx_new(void)
{
   fakehal_note("libhal_ctx_new");
   return (HalContext *)&ctxStorage;
}

FAKE_EXPORT HalBool
libhal_ctx_free(HalContext *)
{
   fakehal_note("libhal_ctx_free");
   // Drops the registered callbacks together with the context.
   fakehal_set_05_callbacks(NULL, NULL, NULL);
   return 1;
}

FAKE_EXPORT HalBool
libhal_ctx_init(HalContext *, HalBusError *err)
{
   fakehal_note("libhal_ctx_init");
   fakehal_set_error(err, "libhal_ctx_init error");
   return !fakehal_failing("libhal_ctx_init");
}

FAKE_EXPORT HalBool
libhal_ctx_shutdown(HalContext *, HalBusError *)
{
   fakehal_note("libhal_ctx_shutdown");
   return 1;
}

FAKE_EXPORT HalBool
libhal_ctx_set_dbus_connection(HalContext *, HalBusConnection *conn)
{
   fakehal_note("libhal_ctx_set_dbus_connection %s", conn ? "conn" : "none");
   return 1;
}

FAKE_EXPORT HalBool
libhal_ctx_set_device_added(HalContext *ctx, Hal05DeviceFn fn)
{
   fakehal_note("libhal_ctx_set_device_added");
   fakehal_set_05_callbacks(ctx, fn, NULL);
   return 1;
}

FAKE_EXPORT HalBool
libhal_ctx_set_device_removed(HalContext *ctx, Hal05DeviceFn fn)
{
   fakehal_note("libhal_ctx_set_device_removed");
   fakehal_set_05_callbacks(ctx, NULL, fn);
   return 1;
}

FAKE_EXPORT HalBool
libhal_ctx_set_cache(HalContext *, HalBool on)
{
   fakehal_note("libhal_ctx_set_cache %u", on);
   return 1;
}

FAKE_EXPORT char **
libhal_get_all_devices(HalContext *, int *count, HalBusError *err)
{
   fakehal_set_error(err, "libhal_get_all_devices error");
   // Three step names give three kinds of result. This one returns NULL without writing the count,
   // "empty" gives a count of 0 with a real array, and the plain function name gives a count of 0
   // with NULL.
   if (fakehal_failing("libhal_get_all_devices error")) {
      return NULL;
   }
   if (fakehal_failing("empty")) {
      *count = 0;
      // A single NULL entry, so libhal_free_string_array stops at once and frees the array.
      return (char **)calloc(1, sizeof(char *));
   }
   if (fakehal_failing("libhal_get_all_devices")) {
      *count = 0;
      return NULL;
   }
   return fakehal_all_devices(count);
}

FAKE_EXPORT HalBool
libhal_device_property_exists(HalContext *, const char *udi, const char *key,
                              HalBusError *err)
{
   // The step name holds the device and the key, so an error can be aimed at one property of one
   // device.
   std::string step = std::string("exists ") + udi + " " + key;
   fakehal_set_error(err, step.c_str());
   return fakehal_get(udi, key) != NULL;
}

FAKE_EXPORT char *
libhal_device_get_property_string(HalContext *, const char *udi,
                                  const char *key, HalBusError *err)
{
   std::string step = std::string("get ") + udi + " " + key;
   // An error does not hold back the value: both can come from the same call.
   fakehal_set_error(err, step.c_str());
   const char *value = fakehal_get(udi, key);
   return value != NULL ? strdup(value) : NULL;
}

FAKE_EXPORT void
libhal_free_string_array(char **array)
{
   for (char **p = array; *p != NULL; p++) {
      free(*p);
   }
   free(array);
}

#ifndef FAKEHAL_WITHOUT_FREE_STRING
// Can be left out of the build, giving a library in which a lookup of this name finds nothing.
FAKE_EXPORT void
libhal_free_string(char *text)
{
   free(text);
}
#endif
