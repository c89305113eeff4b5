/* processConfig.cpp --
 *    The process configuration of this program, which is empty: getters
 *    give the caller's default, setters do nothing.
 */
#include <stdlib.h>
#include <string.h>

#include "processConfig.h"
#include "vm_assert.h"


char *
ProcessConfig_GetString(const char *defaultValue, const char *name)
{
   char *copy;

   (void)name;
   if (defaultValue == NULL) {
      return NULL;
   }
   copy = strdup(defaultValue);
   if (copy == NULL) {
      PANIC_MEM_FAILURE();
   }
   return copy;
}


Bool
ProcessConfig_GetBool(Bool defaultValue, const char *name)
{
   (void)name;
   return defaultValue;
}


int32
ProcessConfig_GetInt(int32 defaultValue, const char *name)
{
   (void)name;
   return defaultValue;
}


char *
ProcessConfig_GetPathName(const char *defaultValue, const char *name)
{
   (void)defaultValue;
   (void)name;
   return NULL;
}


void
ProcessConfig_SetBool(Bool value, const char *name)
{
   (void)value;
   (void)name;
}


void
ProcessConfig_SetInt(int32 value, const char *name)
{
   (void)value;
   (void)name;
}


void
ProcessConfig_SetString(const char *value, const char *name)
{
   (void)value;
   (void)name;
}


Bool
ProcessConfig_Save(void)
{
   return TRUE;
}


Bool
ProcessConfig_GetDataFileKey(const char *name, ...)
{
   (void)name;
   return FALSE;
}
