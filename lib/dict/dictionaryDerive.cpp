/* dictionaryDerive.cpp --
 *    File names kept in a dictionary relative to the file it came from.
 */
#include <stdlib.h>

#include "dictionary.h"
#include "log.h"
#include "str.h"
#include "util.h"


/*
 * Dictionary_DeriveFileName --
 *    dict, baseFile, name, suffix. The string entry "name.suffix" resolved
 *    against baseFile's directory; a new path or NULL after a warning.
 */
char *
Dictionary_DeriveFileName(Dictionary *dict, const char *baseFile,
                          const char *name, const char *suffix)
{
   char *key = Str_Asprintf(NULL, "%s.%s", name, suffix);
   const char *none = NULL;
   const char *value;
   char *path;

   if (key == NULL) {
      Warning("Dictionary_DeriveFileName couldn't alloc dict name\n");
      return NULL;
   }
   value = *static_cast<char **>(Dictionary_Get(dict, &none, DICT_STRING, key));
   free(key);
   if (value == NULL || value[0] == '\0') {
      Warning("Dictionary_DeriveFileName couldn't get filename\n");
      return NULL;
   }
   path = Util_DeriveFileName(baseFile, value, NULL);
   if (path == NULL) {
      Warning("Dictionary_DeriveFileName couldn't get filename\n");
   }
   return path;
}
