/* vmhsSecPolicy.cpp --
 *    The access policy of the host services' database, installed at
 *    start-up from the policy file that host setup published.
 */
#include <stdio.h>
#include <stdlib.h>

#include "log.h"
#include "panic.h"
#include "vmdbStdSecPolicy.h"
#include "vmdbStdSecPolicySELinux.h"
#include "vmhsInt.h"

static const char kRulesPath[] = "/access/";


int
VMHSInitSecPolicy(VMHostServices *hs)
{
   VmdbDb *db = Vmdb_GetDb(hs->ctx);
   VmdbCtx *ctx = NULL;
   char *fileName = NULL;
   VmdbSecPolicy *policy = NULL;
   int ret = Vmdb_AllocCtxWithUser(db, hs->userName, &ctx);
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, hs->hostPath);
   }
   if (ret >= 0) {
      ret = Vmdb_AllocGet(ctx, NULL, "setup/secpolicyPath", &fileName);
   }
   if (ret >= 0 && (fileName == NULL || fileName[0] == '\0')) {
      if (hs->flags & VMHS_FLAG_SELINUX) {
         Panic("VMHSInitSecPolicy FAIL we need a security file on SELinux.\n"
               "This file is use by the SELinux policy to set VMDB path "
               "access permission.\n");
      }
      free(fileName);
      Vmdb_FreeCtx(ctx);
      return 1;
   }

   if (ret >= 0) {
      policy = VmdbStdSecPolicy_Create(db, hs->userName);
      if (policy == NULL) {
         ret = VMDB_E_NOMEM;
      } else {
         policy->AddRef(policy);
      }
   }
   if (ret >= 0) {
      ret = VmdbStdSecPolicy_AddSubPolicy(policy, kRulesPath);
   }
   if (ret >= 0) {
      ret = VmdbStdSecPolicy_AddPath(policy, kRulesPath, "/", "/");
   }
   if (ret >= 0) {
      ret = VmdbDb_SetSecPolicy(db, policy);
   }
   if (ret >= 0) {
      ret = VmdbStdSecPolicy_PollRegister(policy, hs->poll);
   }
   if (ret >= 0) {
      Warning("VMHSInitSecPolicy: open and parse security policy '%s'\n",
              fileName);
      FILE *file = fopen(fileName, "r");
      if (file == NULL) {
         Warning("VMHSInitSecPolicy: could not open security policy file: "
                 "%s\n", fileName);
         ret = VMDB_E_FAIL;
      } else {
         ret = Vmdb_BeginTransaction(ctx);
         if (ret >= 0) {
            ret = (hs->flags & VMHS_FLAG_SELINUX)
                     ? VmdbStdSecPolicySELinux_ParseSecPolicy(ctx, file,
                                                              kRulesPath)
                     : VmdbStdSecPolicyFile_ParseSecPolicyFile(ctx, file,
                                                               kRulesPath);
            int end = Vmdb_EndTransaction(ctx, ret >= 0);
            if (ret >= 0) {
               ret = end;
            }
         }
         fclose(file);
      }
   }
   if (ret < 0) {
      Log("VMHSInitSecPolicy failed: ret = %s\n", Vmdb_GetErrorText(ret));
   }
   if (policy != NULL) {
      policy->Release(policy);
   }
   free(fileName);
   Vmdb_FreeCtx(ctx);
   return ret < 0 ? ret : 0;
}
