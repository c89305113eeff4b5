/* programBusyGrab_test.cpp --
 *    The busy panel of a slow power-on and the console's hold on the
 *    pointer (programBusyGrabCases.h), without a window manager.
 */
#include "programBusyGrabCases.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

INSTANTIATE_TEST_SUITE_P(PowerOn, BusyCase, ::testing::ValuesIn(kBusyStarts), BusyName);
INSTANTIATE_TEST_SUITE_P(Plain, GrabCase, ::testing::Values("plain"));
INSTANTIATE_TEST_SUITE_P(FullScreen, GrabFullScreenCase, ::testing::ValuesIn(kFullScreenStarts),
                         FullScreenName);

} // namespace
