/* main.cpp --
 *    tarnwick: the application object around the GTK main loop.
 */
#include <stdio.h>

#include "pevrel/pevrel.h"

int
main(int argc, char **argv)
{
   pevrel::Pevrel app(argc, argv);
   fprintf(stderr, "UI: Wrapper: Entering event loop\n");
   Gtk::Main::run();
   return app.GetExitStatus();
}
