/* vmhsCfgFiles.cpp --
 *    The configuration files that start-up reads: the merged
 *    configuration dictionary of host setup, and the user's files that
 *    fill the preference, settings and hint subtrees.
 */
#include <stdlib.h>

#include "dictionary.h"
#include "vmdbVmCfg.h"
#include "vmhsInt.h"

static const char kPrefsVal[] = "/user/prefState/val";
static const char kHintsVal[] = "/user/hintsState/val";


int
VMHSGetConfigDictionary(VMHostServices *hs, Dictionary **dict,
                        char **errorText)
{
   return VmdbVmCfg_GetDictionary(hs->klState, dict, errorText);
}


/* In this order: the preferences, the host settings, the user
 * configuration file (with the preferences loaded over it) and the
 * hints. The first failing load's code; its text in *errorText. */
int
VMHSLoadUserFiles(VMHostServices *hs, char **errorText)
{
   *errorText = NULL;
   int ret = VmdbVmCfg_Load(hs->ctx, kPrefsVal, hs->klState, NULL,
                            VMDBVMCFG_PREFS, errorText);
   if (ret >= 0) {
      ret = VmdbVmCfg_LoadSettings(hs->ctx, hs->hostPath, hs->klState, NULL,
                                   errorText);
   }
   if (ret >= 0) {
      ret = VmdbVmCfg_Load(hs->ctx, kPrefsVal, hs->klState, NULL,
                           VMDBVMCFG_USER_CONFIG, errorText);
   }
   if (ret >= 0) {
      ret = VmdbVmCfg_Load(hs->ctx, kHintsVal, hs->klState, NULL,
                           VMDBVMCFG_HINTS, errorText);
   }
   return ret;
}
