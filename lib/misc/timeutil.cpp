/* timeutil.cpp --
 *    Time values as text. time_t is 64-bit here, so times after 2038
 *    convert too.
 */
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "timeutil.h"
#include "vm_assert.h"


/*
 * TimeUtil_TimeToString --
 *    seconds. Returns the ctime text without its line feed, or NULL.
 */
char *
TimeUtil_TimeToString(int64 seconds)
{
   char buf[64];
   time_t t = (time_t)seconds;
   char *text;
   size_t len;

   if (ctime_r(&t, buf) == NULL) {
      return NULL;
   }
   text = strdup(buf);
   if (text == NULL) {
      PANIC_MEM_FAILURE();
   }
   len = strlen(text);
   if (len > 0) {
      text[len - 1] = '\0';
   }
   return text;
}
