/* programBusyGrabWm_test.cpp --
 *    The busy panel of a slow power-on (programBusyGrabCases.h), under a
 *    window manager (openbox).
 */
#include "programBusyGrabCases.h"
#include "testDisplays.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment(tarnwick::WithWindowManager()));

INSTANTIATE_TEST_SUITE_P(PowerOnUnderOpenbox, BusyCase, ::testing::ValuesIn(kBusyStarts),
                         BusyName);

} // namespace
