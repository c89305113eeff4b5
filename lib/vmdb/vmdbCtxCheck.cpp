/* vmdbCtxCheck.cpp --
 *    Asking the policy ahead of an access, and a set whose own
 *    transaction commits asynchronously.
 */
#include <stdlib.h>

#include "log.h"
#include "vmdbInt.h"
#include "vmdbPath.h"


int
Vmdb_SetAsync(VmdbCtx *ctx, const char *path, const char *value)
{
   if (!ctx->priv->inTransaction) {
      int ret = Vmdb_BeginTransaction(ctx);
      if (ret != 0) {
         return ret;
      }
      ret = Vmdb_Set(ctx, path, value);
      int end = Vmdb_EndTransactionAsync(ctx, ret >= 0, 0);
      return ret < 0 ? ret : end;
   }
   return Vmdb_Set(ctx, path, value);
}


int
Vmdb_CheckAccess(VmdbCtx *ctx, const char *path, int action)
{
   char abs[VMDB_PATH_BUF_SIZE];
   int ret = Vmdb_GetAbsPath(ctx, path, abs);
   if (ret != 0) {
      return ret;
   }

   /* The value as it stands, unaffected by ctx's own transaction and
    * user. */
   VmdbCtx *fresh = NULL;
   ret = Vmdb_AllocCtx(ctx->db, &fresh);
   if (ret != 0) {
      return ret;
   }
   /* The value only informs the policy; the caller is never shown it. */
   Vmdb_SetCtxParam(fresh, VMDB_CTXPARAM_BYPASS_SECURITY, TRUE);
   char *value = NULL;
   ret = Vmdb_AllocGet(fresh, NULL, abs, &value);
   Vmdb_FreeCtx(fresh);
   if (ret >= 0) {
      ret = VmdbCtxCheckAccess(ctx, NULL, abs, action, value);
   }
   free(value);
   if (ret < 0 && ret != VMDB_E_ACCESS) {
      Warning("Unexpected error while checking access: %d\n", ret);
   }
   return ret;
}
