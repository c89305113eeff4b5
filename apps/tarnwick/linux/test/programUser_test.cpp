/* programUser_test.cpp --
 *    What a user does with the built tarnwick and a running VM, on the
 *    kit's display without a window manager (programUserCases.h).
 */
#include "programUserCases.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

INSTANTIATE_TEST_SUITE_P(WithoutWindowManager, UserCase, ::testing::Values("plain"));

} // namespace
