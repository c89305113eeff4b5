/* programUserWm_test.cpp --
 *    What a user does with the built tarnwick and a running VM, under a
 *    window manager (openbox; programUserCases.h).
 */
#include "programUserCases.h"
#include "testDisplays.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment(tarnwick::WithWindowManager()));

INSTANTIATE_TEST_SUITE_P(UnderOpenbox, UserCase, ::testing::Values("openbox"));

} // namespace
