/* fakeDbus.cpp --
 *    A stand-in for the D-Bus library: the newer calls (libdbus-1.so.3)
 *    or, with FAKEDBUS_OLD, the three of libdbus-1.so.0.
 */
#include <stdlib.h>
#include <string.h>

#include "fakeHalState.h"

// Notes connection calls in the shared fake state and does no bus work. One source gives two
// libraries, and the build flag decides which calls exist besides the first two.
FAKE_EXPORT void
dbus_connection_set_exit_on_disconnect(HalBusConnection *, HalBool exit)
{
   fakehal_note("dbus_connection_set_exit_on_disconnect %u", exit);
}

FAKE_EXPORT void
dbus_connection_unref(HalBusConnection *)
{
   fakehal_note("dbus_connection_unref");
}

#ifdef FAKEDBUS_OLD
FAKE_EXPORT void
dbus_connection_disconnect(HalBusConnection *)
{
   fakehal_note("dbus_connection_disconnect");
}
#else
// Only its address matters, as a non-null connection; nothing is allocated, so nothing is freed on
// close or unref.
static char connStorage;

FAKE_EXPORT HalBusConnection *
dbus_bus_get(int type, HalBusError *err)
{
   fakehal_note("dbus_bus_get %d", type);
   fakehal_set_error(err, "dbus_bus_get");
   return fakehal_failing("dbus_bus_get") ? NULL
                                          : (HalBusConnection *)&connStorage;
}

FAKE_EXPORT void
dbus_connection_close(HalBusConnection *)
{
   fakehal_note("dbus_connection_close");
}

FAKE_EXPORT void
dbus_error_init(HalBusError *err)
{
   memset(err, 0, sizeof *err);
}

FAKE_EXPORT void
dbus_error_free(HalBusError *err)
{
   // The message must be heap memory or NULL. Clearing the record afterwards makes
   // dbus_error_is_set answer no and a second call harmless.
   free((char *)err->message);
   memset(err, 0, sizeof *err);
}

FAKE_EXPORT HalBool
dbus_error_is_set(const HalBusError *err)
{
   return err->name != NULL;
}
#endif
