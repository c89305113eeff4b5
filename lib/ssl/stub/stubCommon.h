/* stubCommon.h --
 *    Shared by the stand-in SSL libraries: a function that must never be
 *    called says so on stderr and aborts.
 */
#ifndef STUBCOMMON_H
#define STUBCOMMON_H

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void
StubNotAvailable(const char *lib, const char *name)
{
   static const char tail[] = " is not available in this build\n";
   ssize_t ignored;

   ignored = write(2, lib, strlen(lib));
   ignored = write(2, ": ", 2);
   ignored = write(2, name, strlen(name));
   ignored = write(2, tail, sizeof tail - 1);
   (void)ignored;
   abort();
}

/* Parameters are left unspecified: whatever the caller passes is
 * ignored, as the function never returns. */
#define STUB_ABORT(lib, name) \
   void *name(); \
   void *name() { StubNotAvailable(lib, #name); return NULL; }

#endif
