/* fakeBrowser.h --
 *    The dialogs' tests' browser: a script that writes its arguments, one
 *    a line, to the file named by HALVEX_TEST_BROWSER_LOG, first on PATH
 *    under the name the program looks for first. One per process (the
 *    program picks its browser once).
 */
#ifndef TARNWICK_FAKE_BROWSER_H
#define TARNWICK_FAKE_BROWSER_H

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "guiKit.h"

namespace tarnwick {

inline const std::string &
FakeBrowserDir()
{
   static guikit::TempDir dir;
   static bool made = false;
   if (!made) {
      std::string script = dir / "xdg-open";
      std::ofstream(script) << "#!/bin/sh\n"
                               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done "
                               ">> \"$HALVEX_TEST_BROWSER_LOG\"\n";
      chmod(script.c_str(), 0755);
      made = true;
   }
   return dir.Path();
}

/* The fake first on PATH, logging to log. */
inline void
UseFakeBrowser(const std::string &log)
{
   std::string path = FakeBrowserDir() + ":" + getenv("PATH");
   setenv("PATH", path.c_str(), 1);
   setenv("HALVEX_TEST_BROWSER_LOG", log.c_str(), 1);
}

} // namespace tarnwick

#endif
