/* programBusyGrab_test.cpp --
 *    The busy panel of a slow power-on (programBusyGrabCases.h), without
 *    a window manager.
 */
#include "programBusyGrabCases.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

INSTANTIATE_TEST_SUITE_P(PowerOn, BusyCase, ::testing::ValuesIn(kBusyStarts), BusyName);

} // namespace
