/* vmhsCfgFiles.cpp --
 *    The configuration files that start-up reads: the merged
 *    configuration dictionary of host setup, and the user's files that
 *    fill the preference, settings and hint subtrees.
 */
#include <stdlib.h>

#include "dictionary.h"
#include "vmhsInt.h"


int
VMHSGetConfigDictionary(VMHostServices *hs, Dictionary **dict,
                        char **errorText)
{
   (void)hs;
   *errorText = NULL;
   *dict = Dictionary_Create();
   return *dict != NULL ? 0 : VMDB_E_NOMEM;
}


int
VMHSLoadUserFiles(VMHostServices *hs, char **errorText)
{
   (void)hs;
   *errorText = NULL;
   return 0;
}
