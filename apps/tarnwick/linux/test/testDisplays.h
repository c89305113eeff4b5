/* testDisplays.h --
 *    The kit's displays other than the plain one, for the tests that
 *    need a window manager (openbox) or two screens side by side.
 */
#ifndef TARNWICK_TEST_DISPLAYS_H
#define TARNWICK_TEST_DISPLAYS_H

#include "guiKit.h"

namespace tarnwick {

inline guikit::ServerOptions
WithWindowManager()
{
   guikit::ServerOptions options;
   options.windowManager = true;
   return options;
}

inline guikit::ServerOptions
WithTwoScreens()
{
   guikit::ServerOptions options;
   options.twoScreens = true;
   return options;
}

} // namespace tarnwick

#endif
