/* err.cpp --
 *    The system's texts for errno values.
 */
#include <errno.h>
#include <string.h>

#include "err.h"

/* Each thread keeps its last text, so callers need not free it. */
static thread_local char errText[256];


const char *
Err_ErrnoText(int errorNumber)
{
   int saved = errno;
   const char *text = strerror_r(errorNumber, errText, sizeof errText);

   errno = saved;
   return text;
}


const char *
Err_LastErrnoText(void)
{
   return Err_ErrnoText(errno);
}
