/* vmhsKeyLocator.cpp --
 *    Key locators of the host services: the resolver of their key-locator
 *    states, a VM's cache of unlocked keys kept in its node, and the key
 *    of a VM's disk found from the VM's configuration.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "file.h"
#include "keySafe.h"
#include "log.h"
#include "obfuskey.h"
#include "util.h"
#include "vmdbVmCfgUtil.h"
#include "vmhsInt.h"

namespace {

// Loading and saving both join this name to the VM's path, so a cache saved for a VM is found
// again by the next load.
const char kCacheNode[] = "keyLocatorCache";

// Overwrites the text before freeing it, so that key material does not linger in freed memory. The
// text must be NUL-terminated, because strlen gives the size to wipe; NULL is accepted.
void
FreeSecret(char *text)
{
   if (text != NULL) {
      Crypto_Zero(text, strlen(text));
      free(text);
   }
}


/* The obfuscation key of this host as a raw-key locator text. */
Bool
ObfuscationKeyText(uint8 **buffer, size_t *length)
{
   // The key is wrapped in a raw-key locator and exported as text. On success the caller owns that
   // text, and the length leaves out the terminator; on failure the outputs are untouched, so the
   // resolver's NULL and 0 stand.
   CryptoKey *key = NULL;
   if (!Obfuskey_GetObfuscationKey(NULL, &key)) {
      return FALSE;
   }
   KeyLocator *raw = NULL;
   KeyLocatorError err = KeyLocator_CreateRawKey(key, &raw);
   CryptoKey_Free(key);
   char *text = NULL;
   if (err == KEYLOCATOR_SUCCESS) {
      err = KeyLocator_Export(raw, &text);
   }
   KeyLocator_Destroy(raw);
   if (err != KEYLOCATOR_SUCCESS) {
      return FALSE;
   }
   *buffer = (uint8 *)text;
   *length = strlen(text);
   return TRUE;
}

} // namespace


/* resolverData, when set, is a char ** that receives the kind of input a
 * declined locator needs. */
Bool
VMHSKeyLocatorCallback(KeyLocatorState *state, void *resolverData,
                       const KeyLocatorIndirect *indirect, uint8 **buffer,
                       size_t *length)
{
   (void)state;
   *buffer = NULL;
   *length = 0;
   // Stays NULL until a locator kind is recognized as one that needs input from elsewhere. Such
   // kinds are declined with FALSE, and the reason tells the owner of the state what to ask for.
   const char *reason = NULL;
   switch (indirect->type) {
   case KEYLOCATOR_TYPE_PHRASE:
      reason = "passphrase";
      break;
   case KEYLOCATOR_TYPE_LDAP:
      reason = "ldap";
      break;
   case KEYLOCATOR_TYPE_SCRIPT:
      reason = "script";
      break;
   case KEYLOCATOR_TYPE_ROLE:
      // An unsupported role returns before the slot is touched, so an earlier reason in it
      // survives. The same holds for an unknown locator type.
      if (indirect->u.role.role != KEYLOCATOR_ROLE_OBFUSCATION) {
         Log("VMHSKeyLocatorCallback: Unsupported role %d seen\n",
             (int)indirect->u.role.role);
         return FALSE;
      }
      if (ObfuscationKeyText(buffer, length)) {
         return TRUE;
      }
      reason = "role";
      break;
   default:
      Log("VMHSKeyLocatorCallback: Unsupported key type %d seen\n",
          (int)indirect->type);
      return FALSE;
   }
   char **slot = (char **)resolverData;
   if (slot != NULL) {
      // The slot must hold NULL or a malloc'ed string, since the old reason is freed here. When
      // several locators are declined in turn, the last reason remains.
      free(*slot);
      *slot = strdup(reason);
   }
   return FALSE;
}


int
VMHSLoadKeyLocatorCache(VmdbCtx *ctx, const char *vmPath,
                        KeyLocatorState **state)
{
   *state = NULL;
   KeyLocatorState *st = NULL;
   // With NULL as resolver data, locators declined through this state leave no reason behind.
   if (!KeyLocator_CreateState(VMHSKeyLocatorCallback, NULL, &st)) {
      return VMDB_E_NOMEM;
   }
   KeyLocator_EnableCache(st);
   char path[VMDB_PATH_BUF_SIZE];
   char *text = NULL;
   int ret = VmdbPath_Join(vmPath, kCacheNode, path);
   if (ret >= 0) {
      ret = Vmdb_AllocGet(ctx, NULL, path, &text);
   }
   // A missing or empty cache text is normal and gives a state with nothing imported; only text
   // that fails to import is an error.
   if (ret >= 0 && text != NULL && text[0] != '\0' &&
       KeyLocator_ImportCache(st, text, strlen(text)) != KEYLOCATOR_SUCCESS) {
      ret = VMDB_E_FAIL;
   }
   FreeSecret(text);
   // On failure the state is destroyed here and *state is still NULL; on success the caller takes
   // it over and must destroy it.
   if (ret < 0) {
      KeyLocator_DestroyState(st);
      return ret;
   }
   *state = st;
   return 0;
}


int
VMHSSaveKeyLocatorCache(VmdbCtx *ctx, VMHSVM *vm)
{
   char *text = NULL;
   size_t length = 0;
   if (KeyLocator_ExportCache(vm->klState, &text, &length) !=
       KEYLOCATOR_SUCCESS) {
      return VMDB_E_FAIL;
   }
   char path[VMDB_PATH_BUF_SIZE];
   int ret = VmdbPath_Join(vm->vmPath, kCacheNode, path);
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, path, text);
   }
   // The exported cache is wiped whether or not the write to the database worked.
   FreeSecret(text);
   return ret;
}


// Turns exported key text into a key, a ring holding that key, or both. Either output may be NULL,
// and what was not asked for is released here. Outputs are cleared first and filled only when
// every step succeeded, so FALSE leaves them NULL.
Bool
VMHSImportDiskKey(const char *keyText, CryptoKey **key,
                  KeySafeUserRing **ring)
{
   if (key != NULL) {
      *key = NULL;
   }
   if (ring != NULL) {
      *ring = NULL;
   }
   CryptoKey *k = NULL;
   if (CryptoKey_Import(keyText, strlen(keyText), NULL, &k) !=
       CRYPTO_ERROR_SUCCESS) {
      return FALSE;
   }
   KeySafeUserRing *r = NULL;
   if (KeySafeUserRing_Create(&r) != KEYSAFE_SUCCESS ||
       KeySafeUserRing_AddKey(r, k) != KEYSAFE_SUCCESS) {
      KeySafeUserRing_Destroy(r);
      CryptoKey_Free(k);
      return FALSE;
   }
   if (key != NULL) {
      *key = k;
   } else {
      CryptoKey_Free(k);
   }
   if (ring != NULL) {
      *ring = r;
   } else {
      KeySafeUserRing_Destroy(r);
   }
   return TRUE;
}


namespace {

/* ctx at vmx/cfgState/val: the disk at bus and unit of the class when it
 * is diskPath (absolute): 0 with its key (none when it has none), -1 when
 * it is not, or a code. */
int
VMHSFindDiskKeyForDevice(VmdbCtx *ctx, const char *cfgPath,
                         const char *diskPath, Bool scsi, int32 bus,
                         int32 unit, CryptoKey **key, KeySafeUserRing **ring)
{
   const char *cls = scsi ? "scsiDev" : "ideDev";
   char dev[VMDB_PATH_BUF_SIZE];
   int ret = VmdbVmCfg_FindDevice(ctx, cls, bus, unit, dev);
   // A positive result is turned into a failure, because the scan in VMHSFindDiskKey would take
   // any value that is not negative as a found disk.
   if (ret != 0) {
      return ret < 0 ? ret : VMDB_E_FAIL;
   }
   // From here on the context's current path moves down into the device and then its disk node,
   // for example "class/scsiDev/subclass/disk/". It is not put back, so the caller must set it
   // anew before each probe.
   if ((ret = Vmdb_SetCurrentPath(ctx, dev)) < 0) {
      return ret;
   }
   Bool present = FALSE;
   if ((ret = Vmdb_GetBool(ctx, "present", &present)) < 0) {
      return ret;
   }
   if (!present) {
      return VMDB_E_FAIL;
   }
   char disk[VMDB_PATH_BUF_SIZE];
   snprintf(disk, sizeof disk, "class/%s/subclass/disk/", cls);
   if ((ret = Vmdb_SetCurrentPath(ctx, disk)) < 0) {
      return ret;
   }
   char *file = NULL;
   if ((ret = Vmdb_AllocGet(ctx, NULL, "file", &file)) < 0) {
      return ret;
   }
   if (file == NULL || file[0] == '\0') {
      free(file);
      return VMDB_E_FAIL;
   }
   // The configured name is resolved with the help of the configuration file's path and then made
   // full, because diskPath is a full path too. The comparison ignores case.
   char *derived = Util_DeriveFileName(cfgPath, file, NULL);
   free(file);
   char *full = derived != NULL ? File_FullPath(derived) : NULL;
   free(derived);
   Bool same = full != NULL && strcasecmp(full, diskPath) == 0;
   free(full);
   if (!same) {
      return VMDB_E_FAIL;
   }
   char *keyText = NULL;
   if ((ret = Vmdb_AllocGet(ctx, NULL, "key", &keyText)) < 0) {
      return ret;
   }
   // A matching disk without a key is a success with both outputs still NULL; callers tell it from
   // a disk that was not found by the return code.
   if (keyText == NULL || keyText[0] == '\0') {
      free(keyText);
      return 0;
   }
   Bool ok = VMHSImportDiskKey(keyText, key, ring);
   FreeSecret(keyText);
   return ok ? 0 : VMDB_E_FAIL;
}

} // namespace


int
VMHSFindDiskKey(VmdbCtx *ctx, const char *diskPath, const char *vmPath,
                CryptoKey **key, KeySafeUserRing **ring)
{
   if (key != NULL) {
      *key = NULL;
   }
   if (ring != NULL) {
      *ring = NULL;
   }
   char *full = File_FullPath(diskPath);
   if (full == NULL) {
      return VMDB_E_FILENOTFOUND;
   }
   // The current path is saved before the first move and restored at the single exit below, so the
   // probes leave the caller's position unchanged.
   char saved[VMDB_PATH_BUF_SIZE];
   Vmdb_GetCurrentPath(ctx, saved);
   char *cfgPath = NULL;
   int ret = Vmdb_SetCurrentPath(ctx, vmPath);
   if (ret >= 0) {
      ret = Vmdb_AllocGet(ctx, NULL, "cfgPath", &cfgPath);
   }
   if (ret >= 0 && (cfgPath == NULL || cfgPath[0] == '\0')) {
      ret = VMDB_E_FAIL;
   }
   if (ret >= 0) {
      // A negative ret means "not found yet" and keeps all three loops running; the first 0 stops
      // them. Up to 4 * 16 * 2 = 128 places are probed, IDE before SCSI at each bus and unit. An
      // error in one probe does not end the search, and without a match the last probe's code is
      // returned.
      ret = VMDB_E_FAIL;
      for (int32 bus = 0; bus < 4 && ret < 0; bus++) {
         for (int32 unit = 0; unit < 16 && ret < 0; unit++) {
            for (int scsi = 0; scsi < 2 && ret < 0; scsi++) {
               // Each probe starts again from the VM's path, since the previous one left the
               // context somewhere below a device.
               if (Vmdb_SetCurrentPath(ctx, vmPath) < 0 ||
                   Vmdb_SetCurrentPath(ctx, "vmx/cfgState/val") < 0) {
                  continue;
               }
               ret = VMHSFindDiskKeyForDevice(ctx, cfgPath, full, scsi != 0,
                                              bus, unit, key, ring);
            }
         }
      }
   }
   free(cfgPath);
   free(full);
   Vmdb_SetCurrentPath(ctx, saved);
   return ret;
}
