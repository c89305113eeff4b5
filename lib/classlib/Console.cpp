/* Console.cpp --
 *    The process-wide console reader and writer, made at program start.
 */
#include <stdlib.h>

#include "vma/FileIO.h"
#include "vma/IOLib.h"

namespace vma {
namespace IO {

namespace {

Reader *consoleReader = nullptr;
Writer *consoleWriter = nullptr;

/* The library's static set-up: the console pair lives for the whole
 * program. */
struct ConsoleSetUp {
   ConsoleSetUp()
   {
      InitConsole();
      atexit(ExitConsole);
   }
} consoleSetUp;

} // namespace


void
InitConsole()
{
   if (consoleReader == nullptr) {
      consoleReader = NewStandardReader();
   }
   if (consoleWriter == nullptr) {
      consoleWriter = NewStandardWriter();
   }
}


void
ExitConsole()
{
   delete consoleReader;
   consoleReader = nullptr;
   delete consoleWriter;
   consoleWriter = nullptr;
}


Reader *
GetConsoleReader()
{
   return consoleReader;
}


Writer *
GetConsoleWriter()
{
   return consoleWriter;
}

} // namespace IO
} // namespace vma
