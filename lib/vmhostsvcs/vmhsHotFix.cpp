/* vmhsHotFix.cpp --
 *    Hot fixes: loading a managed hot fix's metadata (or marking it
 *    locked when its file needs a key), and unlocking it on a state
 *    request, which writes its metadata and policy files and reads them
 *    back with the user preferences.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "crypto.h"
#include "cryptoKey.h"
#include "keyLocator.h"
#include "keySafe.h"
#include "log.h"
#include "vmdbVmCfg.h"
#include "vmdbVmCfgUtil.h"
#include "vmhsInt.h"
#include "vmhsProj.h"
#include "vmhsUtil.h"

namespace {

/* The keys of one unlock: the record's key behind a link to the
 * obfuscation role, in a ring of its own. */
struct UnlockKeys {
   CryptoKey *key = NULL;
   KeyLocator *locator = NULL;
   KeySafeUserRing *ring = NULL;

   ~UnlockKeys() {
      KeySafeUserRing_Destroy(ring);
      KeyLocator_Destroy(locator);
      CryptoKey_Free(key);
   }
   int Make(const char *keyText) {
      CryptoError cerr = CryptoKey_Import(keyText, strlen(keyText), NULL, &key);
      if (cerr != CRYPTO_ERROR_SUCCESS) {
         Log("VMHS_UnlockHotFix: CryptoKey_Import failed, error code = %x.\n",
             cerr);
         return VMDB_E_FAIL;
      }
      KeyLocatorError lerr =
         KeyLocator_CreateLinkToRole(KEYLOCATOR_ROLE_OBFUSCATION, &locator);
      if (lerr != 0) {
         Log("VMHS_UnlockHotFix: KeyLocator_CreateLinkToRole failed, "
             "error code = %x.\n", lerr);
         return VMDB_E_FAIL;
      }
      KeySafeError serr = KeySafeUserRing_Create(&ring);
      if (serr != KEYSAFE_SUCCESS) {
         Log("VMHS_UnlockHotFix: KeySafeUserRing_Create failed, "
             "error code = %x.\n", serr);
         return VMDB_E_FAIL;
      }
      serr = KeySafeUserRing_AddLocator(ring, locator, key);
      if (serr != KEYSAFE_SUCCESS) {
         Log("VMHS_UnlockHotFix: KeySafeUserRing_AddLocator failed, "
             "error code = %x.\n", serr);
         return VMDB_E_FAIL;
      }
      return 0;
   }
};


int
FileOf(VmdbCtx *ctx, const std::string &node, std::string *file)
{
   char *value = NULL;
   int ret = Vmdb_AllocGet(ctx, NULL, node.c_str(), &value);
   file->assign(value != NULL ? value : "");
   free(value);
   return ret < 0 ? ret : 0;
}


/* Steps 4 and 5 of an unlock at the request element req. */
int
UnlockFiles(VmdbCtx *ctx, const std::string &req, KeySafeUserRing *ring,
            char **text)
{
   static const char *const kParts[] = {"metaData", "vmPolicy", "appPolicy"};
   std::string files[3];
   int ret = 0;
   for (int i = 0; i < 3 && ret >= 0; i++) {
      const std::string part = req + "val/" + kParts[i] + "/";
      ret = FileOf(ctx, part + "file", &files[i]);
      if (ret >= 0 && i == 2) {
         /* The application policy may carry the configuration key. */
         ret = VMHSProjCreatePrivateFile(files[i].c_str());
      }
      if (ret >= 0) {
         /* The metadata stays readable without the key. */
         ret = VmdbVmCfgUtil_WriteFile(ctx, (part + "val/").c_str(),
                                       files[i].c_str(), FALSE, NULL,
                                       i == 0 ? NULL : ring, FALSE, NULL);
      }
   }
   if (ret < 0) {
      return ret;
   }
   char val[VMDB_PATH_BUF_SIZE];
   ret = VmdbPath_Join(req.c_str(), "../../val/", val);
   if (ret < 0) {
      return ret;
   }
   const std::string state = val;
   ret = Vmdb_BeginTransaction(ctx);
   if (ret < 0) {
      return ret;
   }
   for (int i = 0; i < 3 && ret >= 0; i++) {
      ret = VmdbVmCfgUtil_ReadFile(ctx, (state + kParts[i] + "/val/").c_str(),
                                   files[i].c_str(), NULL, ring, FALSE);
   }
   if (ret >= 0) {
      ret = VmdbVmCfg_LoadDict(ctx, (state + "appPrefs/val").c_str(), NULL,
                               ring, VMDBVMCFG_PREFS, NULL, text);
   }
   int end = Vmdb_EndTransaction(ctx, ret >= 0);
   return ret < 0 ? ret : end;
}

} // namespace


int
VMHSHOTFIXLoadHotFix(VMHSHOTFIX *h)
{
   VmdbCtx *ctx = NULL;
   int ret = Vmdb_AllocCtxWithUser(Vmdb_GetDb(h->hs->ctx), h->userName, &ctx);
   if (ret < 0) {
      return ret;
   }
   ret = Vmdb_BeginTransaction(ctx);
   const bool inTransaction = ret >= 0;
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, h->path);
   }
   if (ret >= 0) {
      ret = Vmdb_SetBool(ctx, "present", TRUE);
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "host", h->hs->hostPath);
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "hotfixPath", h->filePath);
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "status", "ok");
   }
   bool keep = true;
   if (ret >= 0) {
      std::string meta = std::string(h->path) + "hotfixState/val/metaData/val/";
      int read = VmdbVmCfgUtil_ReadFile(ctx, meta.c_str(), h->filePath, NULL,
                                        NULL, FALSE);
      if (read == VMDB_E_NOKEY) {
         /* Only the file's plain lines could have been read. */
         ret = Vmdb_Unset(ctx, meta.c_str());
         if (ret >= 0) {
            ret = Vmdb_Set(ctx, "status", "locked");
         }
      } else if (read < 0) {
         keep = false;
      }
   }
   if (inTransaction) {
      int end = Vmdb_EndTransaction(ctx, ret >= 0 && keep);
      if (ret >= 0 && keep) {
         ret = end;
      }
   }
   if (ret < 0) {
      Warning("VMHSHOTFIXLoadHotFix failed: %s\n", Vmdb_GetErrorText(ret));
   }
   Vmdb_FreeCtx(ctx);
   return ret;
}


void
VMHS_UnlockHotFix(void *data, VmdbUpdate *changes)
{
   VMHSHOTFIX *h = (VMHSHOTFIX *)data;
   for (const VmdbUpdate *u = changes; u != NULL; u = u->next) {
      char req[VMDB_PATH_BUF_SIZE];
      if (!VMHSUtilRequestOf(u, req)) {
         continue;
      }
      std::string reqPath = req;
      if (reqPath[reqPath.size() - 1] != '/') {
         reqPath += "/";
      }
      VmdbCtx *ctx = NULL;
      int ret = Vmdb_CloneCtx(h->ctx,
                              VMDB_CLONE_USER | VMDB_CLONE_CALLBACKS |
                                 VMDB_CLONE_PATH,
                              &ctx);
      char *text = NULL;
      if (ret >= 0 && (h->unlockKey == NULL || h->unlockKey[0] == '\0')) {
         /* Nothing in this program hands out such keys. */
         Log("VMHS_UnlockHotFix: no unlock key for %s.\n", h->path);
         ret = VMDB_E_FAIL;
      }
      UnlockKeys keys;
      if (ret >= 0) {
         ret = keys.Make(h->unlockKey);
      }
      if (ret >= 0) {
         ret = UnlockFiles(ctx, reqPath, keys.ring, &text);
      }
      VMHSReqFinish(ctx != NULL ? ctx : h->ctx, req, ret, text);
      free(text);
      Vmdb_FreeCtx(ctx);
   }
}


int
VMHSHOTFIXCb_RegisterCallbacks(VMHSHOTFIX *h)
{
   int ret = Vmdb_SetCurrentPath(h->ctx, h->path);
   if (ret >= 0) {
      ret = Vmdb_RegisterCallback(h->ctx, "hotfixState/new",
                                  VMDB_CBMASK_LIST | VMDB_CBMASK_HELD,
                                  (VmdbCbFunction)VMHS_UnlockHotFix);
   }
   if (ret < 0) {
      Log("VMHSHOTFIXCb_RegisterCallbacks failed: ret = %s\n",
          Vmdb_GetErrorText(ret));
   }
   return ret;
}


int
VMHSHotFixSetUnlockKey(VMHostServices *hs, const char *hotFixPath,
                       const char *keyText)
{
   SyncRecMutex_Lock(&hs->hotfixLock);
   StrMapNode *node = hotFixPath != NULL ? StrMap_Find(hs->hotfixes, hotFixPath)
                                         : NULL;
   if (node != NULL) {
      VMHSHOTFIX *h = (VMHSHOTFIX *)node->value;
      if (h->unlockKey != NULL) {
         Crypto_Zero(h->unlockKey, strlen(h->unlockKey));
         free(h->unlockKey);
      }
      h->unlockKey = keyText != NULL ? strdup(keyText) : NULL;
   }
   SyncRecMutex_Unlock(&hs->hotfixLock);
   return node != NULL ? 0 : 1;
}
