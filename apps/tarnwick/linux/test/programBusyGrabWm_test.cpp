/* programBusyGrabWm_test.cpp --
 *    The busy panel of a slow power-on and the console's hold on the
 *    pointer (programBusyGrabCases.h), under a window manager (openbox).
 */
#include "programBusyGrabCases.h"
#include "testDisplays.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment(tarnwick::WithWindowManager()));

INSTANTIATE_TEST_SUITE_P(PowerOnUnderOpenbox, BusyCase, ::testing::ValuesIn(kBusyStarts),
                         BusyName);
INSTANTIATE_TEST_SUITE_P(UnderOpenbox, GrabCase, ::testing::Values("openbox"));
INSTANTIATE_TEST_SUITE_P(FullScreenUnderOpenbox, GrabFullScreenCase, ::testing::ValuesIn(kFullScreenStarts),
                         FullScreenName);

} // namespace
