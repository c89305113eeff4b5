/* preference.cpp --
 *    Typed preference getters. Until the layers are loaded every getter
 *    answers with the caller's default.
 */
#include <stdlib.h>
#include <string.h>

#include "preference.h"
#include "log.h"
#include "util.h"
#include "vm_assert.h"

typedef enum PreferenceType {
   PREFERENCE_BOOL,
   PREFERENCE_TRISTATE,
   PREFERENCE_INT,
   PREFERENCE_STRING,
} PreferenceType;

/* Set once the layers are loaded. */
static Bool preferenceInitialized;


/*
 * PreferenceGet --
 *    Behind every getter: *value holds the caller's default on entry and
 *    the answer on return. Keys read by the dictionary's own error path
 *    are answered silently, or that path would log about itself.
 */
static void
PreferenceGet(void *value, PreferenceType type, const char *name)
{
   static const char quietPrefix[] = "msg.dictionary.error";

   (void)value;
   (void)type;
   if (!preferenceInitialized) {
      if (strncmp(name, quietPrefix, sizeof quietPrefix - 1) != 0) {
         Log("PREF early PreferenceGet(%s), using default\n", name);
      }
      return;
   }
}


Bool
Preference_GetBool(Bool defaultValue, const char *name)
{
   Bool value = defaultValue;

   PreferenceGet(&value, PREFERENCE_BOOL, name);
   return value;
}


int32
Preference_GetTriState(int32 defaultValue, const char *name)
{
   int32 value = defaultValue;

   PreferenceGet(&value, PREFERENCE_TRISTATE, name);
   return value;
}


int32
Preference_GetInt(int32 defaultValue, const char *name)
{
   int32 value = defaultValue;

   PreferenceGet(&value, PREFERENCE_INT, name);
   return value;
}


char *
Preference_GetString(const char *defaultValue, const char *name)
{
   const char *value = defaultValue;
   char *copy;

   PreferenceGet(&value, PREFERENCE_STRING, name);
   if (value == NULL) {
      return NULL;
   }
   copy = strdup(value);
   if (copy == NULL) {
      PANIC_MEM_FAILURE();
   }
   return copy;
}


char *
Preference_GetPathName(const char *defaultValue, const char *name)
{
   char *value = Preference_GetString(defaultValue, name);
   char *expanded;

   if (value == NULL) {
      return NULL;
   }
   expanded = Util_ExpandString(value);
   free(value);
   return expanded;
}
