/* fakeDbusGlib.cpp --
 *    A stand-in for the D-Bus GLib library (libdbus-glib-1.so.2 and .so.0).
 */
#include "fakeHalState.h"

FAKE_EXPORT void
dbus_g_thread_init(void)
{
   fakehal_note("dbus_g_thread_init");
}

FAKE_EXPORT void
dbus_connection_setup_with_g_main(HalBusConnection *, void *context)
{
   fakehal_note("dbus_connection_setup_with_g_main %s",
                context ? "context" : "default");
}
