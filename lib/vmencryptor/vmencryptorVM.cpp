/* vmencryptorVM.cpp --
 *    Operations on a whole virtual machine: moving it to another crypto
 *    state, fresh data keys, the users its configuration is sealed for,
 *    and its passphrase. Disks are re-encrypted in two phases (every copy
 *    first, then the commits, each recorded in the configuration at
 *    once); the ancillary files are all copied before any is committed.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "crypto.h"
#include "cryptoKey.h"
#include "diskEncryption.h"
#include "diskLib.h"
#include "diskLibCreate.h"
#include "dictionary.h"
#include "encFile.h"
#include "file.h"
#include "keyFile.h"
#include "keyLocator.h"
#include "keySafe.h"
#include "log.h"
#include "obfuskey.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"
#include "vmencryptor.h"

namespace {

struct VMEncryptorDiskInfo {
   Bool inConfig = FALSE;
   Bool inSavedConfig = FALSE;
   char name[64] = "";
   std::string mode;
   char *redoPath = NULL;
   char *diskPath = NULL;
   std::string deviceType;
   KeySafeUserRing *oldRing = NULL;
   Bool isHardDisk = FALSE;
   Bool undoable = FALSE;
   KeySafeUserRing *newRing = NULL;
   CryptoKey *newKey = NULL;
   Bool newKeys = FALSE;
   DiskLibReencryptHandle *diskHandle = NULL;
   DiskLibReencryptHandle *redoHandle = NULL;

   ~VMEncryptorDiskInfo() {
      free(redoPath);
      free(diskPath);
      KeySafeUserRing_Destroy(oldRing);
      KeySafeUserRing_Destroy(newRing);
      CryptoKey_Free(newKey);
   }
};

struct VMEncryptorDiskList {
   std::vector<VMEncryptorDiskInfo *> disks;
   VMEncryptorProgressFn progress = NULL;
   void *clientData = NULL;
};

/* The VM's configuration and, when it exists, its saved one. */
struct VMDicts {
   Dictionary *config = NULL;
   const char *configPath = NULL;
   Dictionary *saved = NULL;
   std::string savedPath;

   ~VMDicts() {
      if (config != NULL) {
         Dictionary_Free(config);
      }
      if (saved != NULL) {
         Dictionary_Free(saved);
      }
   }
};


void
VMEncryptorFreeDiskList(VMEncryptorDiskList *list)
{
   if (list == NULL) {
      return;
   }
   for (VMEncryptorDiskInfo *d : list->disks) {
      DiskLib_ReencryptAbort(d->redoHandle);
      DiskLib_ReencryptAbort(d->diskHandle);
      delete d;
   }
   delete list;
}


Bool
VMEncryptorIsHardDisk(const std::string &type)
{
   return strcasecmp(type.c_str(), "ata-hardDisk") == 0 ||
          strcasecmp(type.c_str(), "scsi-hardDisk") == 0 ||
          strcasecmp(type.c_str(), "plainDisk") == 0;
}


Bool
VMEncryptorReencryptProgress(void *data, uint64 done, uint64 total)
{
   VMEncryptorDiskList *list = static_cast<VMEncryptorDiskList *>(data);
   if (list->progress == NULL) {
      return TRUE;
   }
   int percent = total == 0 ? 100 : (int)((double)done / (double)total * 100);
   return list->progress(list->clientData, percent);
}


void
VMEncryptorEnumDisk(VMEncryptorDiskList *list, Dictionary *dict,
                    const char *configPath, const char *name, Bool ide,
                    Bool saved)
{
   if (!Dict_GetBool(dict, FALSE, "%s.present", name)) {
      return;
   }
   char *diskPath = Dictionary_DeriveFileName(dict, configPath, name,
                                              "fileName");
   if (diskPath == NULL) {
      Log("VMEncryptorEnumDisk: %s is present without a file name; "
          "skipped.\n", name);
      return;
   }
   VMEncryptorDiskInfo *d = new VMEncryptorDiskInfo();
   d->inConfig = !saved;
   d->inSavedConfig = saved;
   Str_Strcpy(d->name, name, sizeof d->name);
   char *v = Dict_GetString(dict, "persistent", "%s.mode", name);
   d->mode = v != NULL ? v : "persistent";
   free(v);
   char *redo = Dict_GetString(dict, NULL, "%s.redo", name);
   if (redo != NULL && redo[0] != '\0') {
      d->redoPath = Dictionary_DeriveFileName(dict, configPath, name, "redo");
   }
   free(redo);
   d->diskPath = diskPath;
   v = Dict_GetString(dict, ide ? "ata-hardDisk" : "scsi-hardDisk",
                      "%s.deviceType", name);
   d->deviceType = v != NULL ? v : "";
   free(v);
   d->isHardDisk = VMEncryptorIsHardDisk(d->deviceType);
   VMEncryptorError err = VMEncryptor_GetDataFileKey(dict, name, NULL,
                                                     &d->oldRing);
   if (err != VMENCRYPTOR_SUCCESS) {
      Log("VMEncryptorEnumDisk: VMEncryptor_GetDataFileKey failed: %s\n",
          VMEncryptor_ErrorToString(err));
      delete d;
      return;
   }
   for (VMEncryptorDiskInfo *e : list->disks) {
      if (strcasecmp(e->diskPath, d->diskPath) == 0) {
         e->inConfig = e->inConfig || d->inConfig;
         e->inSavedConfig = e->inSavedConfig || d->inSavedConfig;
         delete d;
         return;
      }
   }
   list->disks.push_back(d);
}


void
VMEncryptorEnumDisks(VMEncryptorDiskList *list, VMDicts *v)
{
   for (int pass = 0; pass < 2; pass++) {
      Dictionary *dict = pass == 0 ? v->config : v->saved;
      if (dict == NULL) {
         continue;
      }
      char name[64];
      for (int bus = 0; bus < 2; bus++) {
         for (int unit = 0; unit < 2; unit++) {
            Str_Sprintf(name, sizeof name, "ide%d:%d", bus, unit);
            VMEncryptorEnumDisk(list, dict, v->configPath, name, TRUE,
                                pass == 1);
         }
      }
      for (int bus = 0; bus < 4; bus++) {
         for (int unit = 0; unit < 16; unit++) {
            Str_Sprintf(name, sizeof name, "scsi%d:%d", bus, unit);
            VMEncryptorEnumDisk(list, dict, v->configPath, name, FALSE,
                                pass == 1);
         }
      }
   }
}


VMEncryptorError
VMEncryptorReencryptDisksStart(Bool encrypt, Bool newKeys, VMDicts *v,
                               VMEncryptorProgressFn progress,
                               void *clientData, VMEncryptorDiskList **out)
{
   *out = NULL;
   if (encrypt && !newKeys) {
      return VMENCRYPTOR_BAD_PARAM;
   }
   VMEncryptorDiskList *list = new VMEncryptorDiskList();
   list->progress = progress;
   list->clientData = clientData;
   const CryptoCipher *cipher = NULL;
   if (CryptoCipher_FromString(DiskLib_GetOptions()->defaultCipherName, &cipher) !=
       CRYPTO_ERROR_SUCCESS) {
      VMEncryptorFreeDiskList(list);
      return VMENCRYPTOR_CRYPTO_ERROR;
   }
   VMEncryptorEnumDisks(list, v);
   VMEncryptorError result = VMENCRYPTOR_SUCCESS;
   for (VMEncryptorDiskInfo *d : list->disks) {
      if (!d->isHardDisk) {
         continue;
      }
      d->undoable = strcasecmp(d->mode.c_str(), "undoable") == 0;
      d->newKeys = newKeys;
      if (encrypt || newKeys) {
         result = VMEncryptor_GenerateDataKey(&d->newKey, &d->newRing);
         if (result != VMENCRYPTOR_SUCCESS) {
            break;
         }
      }
      if (d->oldRing == NULL && !encrypt) {
         continue;
      }
      DiskLibEncryptionParams *params = NULL;
      if (encrypt) {
         params = DiskLib_AllocEncryptionParams(TRUE);
         if (params == NULL) {
            result = VMENCRYPTOR_NO_MEM;
            break;
         }
         DiskLib_SetEncryptionKeySafe(params, d->newRing);
      }
      DiskLibError err = DISKLIBERR_SUCCESS;
      if (d->undoable && d->redoPath != NULL) {
         err = DiskLib_Reencrypt(d->redoPath, d->oldRing, params,
                                 VMEncryptorReencryptProgress, list,
                                 &d->redoHandle);
      }
      if (DISKLIB_SUCCEEDED(err)) {
         err = DiskLib_Reencrypt(d->diskPath, d->oldRing, params,
                                 VMEncryptorReencryptProgress, list,
                                 &d->diskHandle);
      }
      DiskLib_FreeEncryptionParams(params);
      if (DISKLIB_FAILED(err)) {
         result = (err & 0xFF) == DISKLIBERR_CANCELLED ? VMENCRYPTOR_CANCELLED
                                                       : VMENCRYPTOR_DISKLIB_ERROR;
         break;
      }
   }
   if (result != VMENCRYPTOR_SUCCESS) {
      VMEncryptorFreeDiskList(list);
      return result;
   }
   *out = list;
   return VMENCRYPTOR_SUCCESS;
}


/* Rewrites the descriptor of the disk at path for ring (NULL: clear). */
VMEncryptorError
ReencryptDescriptorOf(const char *path, KeySafeUserRing *openRing,
                      const KeySafeUserRing *ring)
{
   DiskHandle *h = NULL;
   DiskLibError err = DiskLib_Open(path, 0, openRing, &h);
   if (DISKLIB_SUCCEEDED(err)) {
      err = DiskLib_ReencryptDescriptor(h, ring);
      DiskLib_Close(h);
   }
   return DISKLIB_FAILED(err) ? VMENCRYPTOR_DISKLIB_ERROR : VMENCRYPTOR_SUCCESS;
}


Bool
WriteBoth(VMDicts *v)
{
   return Dictionary_Write(v->config, v->configPath) &&
          (v->saved == NULL || Dictionary_Write(v->saved, v->savedPath.c_str()));
}


VMEncryptorError
VMEncryptorReencryptDisksCommit(VMEncryptorDiskList *list, VMDicts *v)
{
   VMEncryptorError result = VMENCRYPTOR_SUCCESS;
   for (VMEncryptorDiskInfo *d : list->disks) {
      if (!d->isHardDisk) {
         continue;
      }
      if (result != VMENCRYPTOR_SUCCESS) {
         DiskLib_ReencryptAbort(d->redoHandle);
         DiskLib_ReencryptAbort(d->diskHandle);
         d->redoHandle = d->diskHandle = NULL;
         continue;
      }
      DiskLibError err = DISKLIBERR_SUCCESS;
      if (d->redoHandle != NULL) {
         err = DiskLib_ReencryptCommit(d->redoHandle);
         d->redoHandle = NULL;
      }
      if (d->diskHandle != NULL) {
         if (DISKLIB_SUCCEEDED(err)) {
            err = DiskLib_ReencryptCommit(d->diskHandle);
         } else {
            DiskLib_ReencryptAbort(d->diskHandle);
         }
         d->diskHandle = NULL;
      }
      if (DISKLIB_FAILED(err)) {
         result = VMENCRYPTOR_DISKLIB_ERROR;
         continue;
      }
      for (int which = 0; which < 2 && result == VMENCRYPTOR_SUCCESS;
           which++) {
         Dictionary *dict = which == 0 ? (d->inConfig ? v->config : NULL)
                                       : (d->inSavedConfig ? v->saved : NULL);
         if (dict == NULL) {
            continue;
         }
         result = d->newKey != NULL
                     ? VMEncryptorSetDataFileKey(dict, d->name, d->newKey)
                     : VMEncryptorRemoveDataFileKey(dict, d->name);
      }
      if (result == VMENCRYPTOR_SUCCESS && !WriteBoth(v)) {
         result = VMENCRYPTOR_DICT_ERROR;
      }
      if (result != VMENCRYPTOR_SUCCESS) {
         continue;
      }
      if (d->newKey != NULL) {
         if ((d->oldRing == NULL &&
              KeySafeUserRing_Create(&d->oldRing) != KEYSAFE_SUCCESS) ||
             KeySafeUserRing_AddKey(d->oldRing, d->newKey) != KEYSAFE_SUCCESS) {
            result = VMENCRYPTOR_KEYSAFE_ERROR;
            continue;
         }
      }
      const KeySafeUserRing *target = d->newKeys ? d->newRing : NULL;
      if (d->undoable && d->redoPath != NULL) {
         result = ReencryptDescriptorOf(d->redoPath, d->oldRing, target);
      }
      if (result == VMENCRYPTOR_SUCCESS) {
         result = ReencryptDescriptorOf(d->diskPath, d->oldRing, target);
      }
   }
   VMEncryptorFreeDiskList(list);
   return result;
}


struct AncillaryCopy {
   std::string path;
   EncFileReencryptedCopy *copy;
};

VMEncryptorError
VMEncryptorReencryptAncillaryFiles(Bool newKeys, VMDicts *v)
{
   CryptoKey *oldKey = NULL;
   CryptoKey *newKey = NULL;
   VMEncryptorError err = VMEncryptor_GetDataFileKey(
      v->config, VMENCRYPTOR_ANCILLARY_FILES, &oldKey, NULL);
   if (err != VMENCRYPTOR_SUCCESS) {
      Log("RADF: no anc files key: %s\n", VMEncryptor_ErrorToString(err));
      return err;
   }
   if (newKeys) {
      err = VMEncryptor_GenerateDataKey(&newKey, NULL);
      if (err != VMENCRYPTOR_SUCCESS) {
         Log("RADF: fail create: %s\n", VMEncryptor_ErrorToString(err));
         CryptoKey_Free(oldKey);
         return err;
      }
   }

   std::vector<std::string> files;
   for (const char *ext : {"png.sav", "png", "hvsn", "hvss"}) {
      char *f = Util_DeriveFileName(v->configPath, NULL, ext);
      if (f != NULL) {
         files.push_back(f);
      }
      free(f);
   }
   char *nvramName = Dict_GetString(v->config, "nvram", "nvram");
   char *nvram = Util_DeriveFileName(v->configPath, nvramName, NULL);
   free(nvramName);
   if (nvram != NULL) {
      files.push_back(std::string(nvram) + ".sav");
      files.push_back(nvram);
   }
   free(nvram);

   /* Every copy is made before any is committed: a file that cannot be
    * copied leaves every file under the key the configuration records. */
   std::vector<AncillaryCopy> copies;
   for (const std::string &f : files) {
      if (!File_Exists(f.c_str())) {
         continue;
      }
      EncFileReencryptedCopy *copy = NULL;
      if (EncFile_CreateReencryptedCopy(f.c_str(), oldKey, newKey, &copy) !=
          0) {
         Log("RADF: fail encrypt(1) %s\n", f.c_str());
         err = VMENCRYPTOR_FILEIO_ERROR;
         break;
      }
      copies.push_back({f, copy});
   }
   if (err == VMENCRYPTOR_SUCCESS && newKey != NULL) {
      err = VMEncryptorSetDataFileKey(v->config, VMENCRYPTOR_ANCILLARY_FILES,
                                      newKey);
      if (err != VMENCRYPTOR_SUCCESS) {
         Log("RADF: fail set in config: %s\n", VMEncryptor_ErrorToString(err));
      } else if (v->saved != NULL) {
         err = VMEncryptorSetDataFileKey(v->saved, VMENCRYPTOR_ANCILLARY_FILES,
                                         newKey);
         if (err != VMENCRYPTOR_SUCCESS) {
            Log("RADF: fail set in saved config: %s\n",
                VMEncryptor_ErrorToString(err));
         }
      }
   }
   if (err != VMENCRYPTOR_SUCCESS) {
      for (AncillaryCopy &c : copies) {
         EncFile_AbortReencryptedCopy(c.copy);
      }
      /* The old key stays where it was recorded. */
      if (oldKey != NULL) {
         (void)VMEncryptorSetDataFileKey(v->config,
                                         VMENCRYPTOR_ANCILLARY_FILES, oldKey);
         if (v->saved != NULL) {
            (void)VMEncryptorSetDataFileKey(v->saved,
                                            VMENCRYPTOR_ANCILLARY_FILES,
                                            oldKey);
         }
      }
   } else {
      for (AncillaryCopy &c : copies) {
         if (EncFile_CommitReencryptedCopy(c.copy) != 0) {
            Log("RADF: fail encrypt(2) %s\n", c.path.c_str());
            err = VMENCRYPTOR_FILEIO_ERROR;
         }
      }
      if (newKey == NULL) {
         (void)VMEncryptorRemoveDataFileKey(v->config,
                                            VMENCRYPTOR_ANCILLARY_FILES);
         if (v->saved != NULL) {
            (void)VMEncryptorRemoveDataFileKey(v->saved,
                                               VMENCRYPTOR_ANCILLARY_FILES);
         }
      }
   }
   CryptoKey_Free(oldKey);
   CryptoKey_Free(newKey);
   return err;
}


/* Loads and unlocks the configuration into v; FALSE when it does not
 * open. */
Bool
LoadConfig(VMDicts *v, const char *configPath, KeyLocatorState *state,
           KeySafeUserRing *ring)
{
   v->configPath = configPath;
   v->config = Dictionary_Create();
   ASSERT_MEM_ALLOC(v->config);
   return configPath != NULL &&
          Dictionary_LoadAndUnlock(v->config, configPath, ring, state,
                                   DICT_LEVEL_TAG_DEFAULT);
}


/* Loads (and unlocks with the credentials) the saved configuration when
 * it exists. */
Bool
LoadSaved(VMDicts *v, KeyLocatorState *state, KeySafeUserRing *ring)
{
   v->savedPath = std::string(v->configPath) + ".sav";
   if (!VMEncryptorHasSavedConfig(v->configPath)) {
      return TRUE;
   }
   v->saved = Dictionary_Create();
   ASSERT_MEM_ALLOC(v->saved);
   return Dictionary_LoadAndUnlock(v->saved, v->savedPath.c_str(), ring,
                                   state, DICT_LEVEL_TAG_DEFAULT);
}


Bool
RekeyBoth(VMDicts *v, KeySafeUserRing *ring, Bool *savedFailed)
{
   *savedFailed = FALSE;
   if (!Dictionary_Rekey(v->config, ring)) {
      return FALSE;
   }
   if (v->saved != NULL && !Dictionary_Rekey(v->saved, ring)) {
      *savedFailed = TRUE;
      return FALSE;
   }
   return TRUE;
}


/* Seals both for ring and writes them; the log texts name op. */
VMEncryptorError
SealAndWrite(VMDicts *v, KeySafeUserRing *ring, const char *op,
             bool pathInRekey)
{
   Bool savedFailed;
   if (!RekeyBoth(v, ring, &savedFailed)) {
      if (pathInRekey) {
         Log("%s: Rekey of %sconfig file \"%s\" failed\n", op,
             savedFailed ? "saved " : "",
             savedFailed ? v->savedPath.c_str() : v->configPath);
      } else {
         Log("%s: Rekey of %sconfig file failed\n", op,
             savedFailed ? "saved " : "");
      }
      return VMENCRYPTOR_DICT_ERROR;
   }
   if (!Dictionary_Write(v->config, v->configPath)) {
      Log("%s: Write of config file \"%s\" failed\n", op, v->configPath);
      return VMENCRYPTOR_DICT_ERROR;
   }
   if (v->saved != NULL && !Dictionary_Write(v->saved, v->savedPath.c_str())) {
      Log("%s: Write of saved config file \"%s\" failed\n", op,
          v->savedPath.c_str());
      return VMENCRYPTOR_DICT_ERROR;
   }
   return VMENCRYPTOR_SUCCESS;
}


/* Both disk phases and the ancillary files; op names the log texts. */
VMEncryptorError
ReencryptAll(VMDicts *v, Bool encrypt, Bool newKeys, const char *op,
             VMEncryptorProgressFn progress, void *clientData)
{
   VMEncryptorDiskList *list = NULL;
   VMEncryptorError err = VMEncryptorReencryptDisksStart(
      encrypt, newKeys, v, progress, clientData, &list);
   if (err != VMENCRYPTOR_SUCCESS) {
      Log("%s: VRDS failed: %s\n", op, VMEncryptor_ErrorToString(err));
      return err;
   }
   err = VMEncryptorReencryptDisksCommit(list, v);
   if (err != VMENCRYPTOR_SUCCESS) {
      Log("%s: VRDC failed: %s\n", op, VMEncryptor_ErrorToString(err));
      return err;
   }
   err = VMEncryptorReencryptAncillaryFiles(newKeys, v);
   if (err != VMENCRYPTOR_SUCCESS) {
      Log("%s: VRADC failed: %s\n", op, VMEncryptor_ErrorToString(err));
   }
   return err;
}

} // namespace


VMEncryptorError
VMEncryptor_SetVMCryptoState(const char *configPath, VMCryptoState state,
                             KeyLocatorState *locatorState,
                             KeySafeUserRing *ring,
                             const KeySafeUserRing *newRing,
                             VMEncryptorProgressFn progress, void *clientData)
{
   static const char op[] = "VMEncryptor_SetVMCryptoState";
   Bool encrypt = state == VMCRYPTOSTATE_ENCRYPTED ||
                  state == VMCRYPTOSTATE_ENCRYPTED_OBFUSCATED;
   Bool obfuscate = state == VMCRYPTOSTATE_OBFUSCATED ||
                    state == VMCRYPTOSTATE_ENCRYPTED_OBFUSCATED;
   if ((encrypt && !obfuscate && newRing == NULL) || configPath == NULL ||
       state > VMCRYPTOSTATE_ENCRYPTED_OBFUSCATED) {
      Log("%s: Bad parameter\n", op);
      return VMENCRYPTOR_BAD_PARAM;
   }
   VMDicts v;
   v.configPath = configPath;
   v.config = Dictionary_Create();
   ASSERT_MEM_ALLOC(v.config);
   if (!Dictionary_Load(v.config, configPath, DICT_LEVEL_TAG_DEFAULT)) {
      Log("%s: Dictionary_Load failed, path \"%s\"\n", op, configPath);
      return VMENCRYPTOR_DICT_ERROR;
   }
   if (!Dictionary_Unlock(v.config, ring, locatorState,
                          DICT_LEVEL_TAG_DEFAULT)) {
      Log("%s: Dictionary_Unlock failed, path \"%s\"\n", op, configPath);
      return VMENCRYPTOR_UNLOCK_FAILED;
   }
   if (VMEncryptorGetCryptoState(v.config) == state) {
      return VMENCRYPTOR_SUCCESS;
   }
   if (!LoadSaved(&v, locatorState, ring)) {
      Log("%s: DLAU failed, path \"%s\"\n", op, v.savedPath.c_str());
      return VMENCRYPTOR_DICT_ERROR;
   }
   KeySafeUserRing *target = NULL;
   if (newRing != NULL) {
      KeySafeError kerr = KeySafeUserRing_Clone(newRing, &target);
      if (kerr != KEYSAFE_SUCCESS) {
         Log("%s: KSURClone failed: %s.\n", op, KeySafeError_ToString(kerr));
         return VMENCRYPTOR_KEYSAFE_ERROR;
      }
   } else if (obfuscate &&
              !Obfuskey_CreateObfuscationRing(NULL, &target)) {
      Log("%s: Obfuskey_COR failed\n", op);
      return VMENCRYPTOR_CRYPTO_ERROR;
   }
   /* Keys go only into a sealed file. */
   Bool savedFailed;
   if (target != NULL && !Dictionary_IsEncrypted(v.config) &&
       !RekeyBoth(&v, target, &savedFailed)) {
      Log("%s: Rekey of %sconfig file failed\n", op,
          savedFailed ? "saved " : "");
      KeySafeUserRing_Destroy(target);
      return VMENCRYPTOR_DICT_ERROR;
   }
   VMEncryptorError err = ReencryptAll(&v, encrypt, encrypt || obfuscate, op,
                                       progress, clientData);
   if (err == VMENCRYPTOR_SUCCESS) {
      VMEncryptorStoreCryptoState(v.config, state);
      if (v.saved != NULL) {
         VMEncryptorStoreCryptoState(v.saved, state);
      }
      err = SealAndWrite(&v, target, op, false);
   }
   KeySafeUserRing_Destroy(target);
   return err;
}


VMEncryptorError
VMEncryptor_ReencryptVM(const char *configPath, KeyLocatorState *locatorState,
                        KeySafeUserRing *ring, VMEncryptorProgressFn progress,
                        void *clientData)
{
   static const char op[] = "VMEncryptor_ReencryptVM";
   VMDicts v;
   if (!LoadConfig(&v, configPath, locatorState, ring)) {
      Log("VMEncryptor_ReEncryptVM: DLAU failed, path \"%s\"\n",
          configPath != NULL ? configPath : "");
      return VMENCRYPTOR_DICT_ERROR;
   }
   VMCryptoState state = VMEncryptorGetCryptoState(v.config);
   if (!Dictionary_IsEncrypted(v.config) || state == VMCRYPTOSTATE_NONE) {
      return VMENCRYPTOR_SUCCESS;
   }
   if (!LoadSaved(&v, locatorState, ring)) {
      Log("VMEncryptor_ReEncryptVM: Couldn't load saved config file, path "
          "\"%s\"\n", v.savedPath.c_str());
      return VMENCRYPTOR_DICT_ERROR;
   }
   KeySafeUserRing *made = NULL;
   if (ring == NULL) {
      KeySafeError kerr = KeySafeUserRing_CreateFromKeySafe(
         Dictionary_GetKeySafe(v.config), locatorState, &made);
      if (kerr != KEYSAFE_SUCCESS) {
         Log("VMEncryptor_ReEncryptVM: KSRUR failed: %s.\n",
             KeySafeError_ToString(kerr));
         return VMENCRYPTOR_KEYSAFE_ERROR;
      }
   }
   Bool encrypt = state == VMCRYPTOSTATE_ENCRYPTED ||
                  state == VMCRYPTOSTATE_ENCRYPTED_OBFUSCATED;
   VMEncryptorError err = ReencryptAll(&v, encrypt, TRUE, op, progress,
                                       clientData);
   if (err == VMENCRYPTOR_SUCCESS) {
      err = SealAndWrite(&v, ring != NULL ? ring : made, op, true);
   }
   KeySafeUserRing_Destroy(made);
   return err;
}


VMEncryptorError
VMEncryptor_SetAuthenticationKeys(const char *configPath,
                                  KeyLocatorState *locatorState,
                                  KeySafeUserRing *ring,
                                  KeySafeUserRing *authRing)
{
   static const char op[] = "VMEncryptor_SetAuthenticationKeys";
   VMDicts v;
   if (!LoadConfig(&v, configPath, locatorState, ring)) {
      Log("%s: DLAU failed, path \"%s\"\n", op,
          configPath != NULL ? configPath : "");
      return VMENCRYPTOR_DICT_ERROR;
   }
   if (authRing == NULL &&
       VMEncryptorGetCryptoState(v.config) != VMCRYPTOSTATE_NONE) {
      Log("%s: Attempted to remove authentication keys from an encrypted VM. "
          "Bad dog.\n", op);
      return VMENCRYPTOR_NEED_AUTH_KEYS;
   }
   if (!LoadSaved(&v, locatorState, ring)) {
      Log("%s: Couldn't load saved config file, path \"%s\"\n", op,
          v.savedPath.c_str());
      return VMENCRYPTOR_DICT_ERROR;
   }
   return SealAndWrite(&v, authRing, op, true);
}


VMEncryptorError
VMEncryptorChangePasswordOnDict(const char *dictPath,
                                KeyLocatorState *locatorState,
                                KeySafeUserRing *ring,
                                const char *newPassphrase,
                                Bool requireExisting)
{
   static const char op[] = "VMEncryptorChangePasswordOnDict";
   Dictionary *dict = Dictionary_Create();
   ASSERT_MEM_ALLOC(dict);
   VMEncryptorError result = VMENCRYPTOR_SUCCESS;
   KeySafeUserRing *phrase = NULL;
   KeySafe *safe = NULL;
   Bool seen = FALSE;
   KeySafeError kerr;
   if (!Dictionary_Load(dict, dictPath, DICT_LEVEL_TAG_DEFAULT)) {
      Log("%s: Dictionary load failed, path \"%s\"\n", op, dictPath);
      result = VMENCRYPTOR_DICT_ERROR;
      goto done;
   }
   if (!Dictionary_IsEncrypted(dict)) {
      result = VMENCRYPTOR_NEED_AUTH_KEYS;
      goto done;
   }
   if (!Dictionary_Unlock(dict, ring, locatorState, DICT_LEVEL_TAG_DEFAULT)) {
      Log("%s: Dictionary unlock failed, path \"%s\"\n", op, dictPath);
      result = VMENCRYPTOR_DICT_ERROR;
      goto done;
   }
   safe = Dictionary_GetKeySafe(dict);
   {
      KeyLocator *list = KeySafe_GetLocator(safe);
      KeyLocator *m = KeyLocator_ListFirst(list);
      while (m != NULL) {
         KeyLocatorPair *pair = KeyLocator_GetPair(m);
         if (pair != NULL && pair->lockingLocator != NULL &&
             KeyLocator_GetType(pair->lockingLocator) ==
                KEYLOCATOR_TYPE_PHRASE) {
            KeyLocator_ListRemove(list, m);
            KeyLocator_Destroy(m);
            seen = TRUE;
            m = KeyLocator_ListFirst(list);
         } else {
            m = KeyLocator_ListNext(list, m);
         }
      }
   }
   if (!seen && requireExisting) {
      Log("%s: Trying to change existing password but no existing password "
          "seen on dictionary file \"%s\"\n", op, dictPath);
      result = VMENCRYPTOR_NOT_PASSWORD_PROTECTED;
      goto done;
   }
   kerr = KeySafeUserRing_Create(&phrase);
   if (kerr != KEYSAFE_SUCCESS) {
      Log("%s: KSURC failed: %s.\n", op, KeySafeError_ToString(kerr));
      result = VMENCRYPTOR_KEYSAFE_ERROR;
      goto done;
   }
   kerr = KeySafeUserRing_AddPassphrase(phrase, newPassphrase, locatorState);
   if (kerr != KEYSAFE_SUCCESS) {
      Log("%s: KSURAPWC failed: %s.\n", op, KeySafeError_ToString(kerr));
      result = VMENCRYPTOR_KEYSAFE_ERROR;
      goto done;
   }
   kerr = KeySafe_AddUserRing(safe, phrase);
   if (kerr != KEYSAFE_SUCCESS) {
      Log("%s: KSAL failed: %s.\n", op, KeySafeError_ToString(kerr));
      result = VMENCRYPTOR_KEYSAFE_ERROR;
      goto done;
   }
   if (!Dictionary_Write(dict, dictPath)) {
      Log("%s: Write of dictionary file \"%s\" failed\n", op, dictPath);
      result = VMENCRYPTOR_DICT_ERROR;
   }
done:
   KeySafeUserRing_Destroy(phrase);
   Dictionary_Free(dict);
   return result;
}


VMEncryptorError
VMEncryptorChangePasswordInt(const char *configPath,
                             KeyLocatorState *locatorState,
                             KeySafeUserRing *ring, const char *newPassphrase,
                             Bool requireExisting)
{
   static const char op[] = "VMEncryptorChangePasswordInt";
   Dictionary *dict = Dictionary_Create();
   ASSERT_MEM_ALLOC(dict);
   Bool ok = configPath != NULL &&
             Dictionary_LoadAndUnlock(dict, configPath, ring, locatorState,
                                      DICT_LEVEL_TAG_DEFAULT);
   Dictionary_Free(dict);
   if (!ok) {
      Log("%s: Config load failed, path \"%s\"\n", op,
          configPath != NULL ? configPath : "");
      return VMENCRYPTOR_DICT_ERROR;
   }
   VMEncryptorError err = VMEncryptorChangePasswordOnDict(
      configPath, locatorState, ring, newPassphrase, requireExisting);
   if (err != VMENCRYPTOR_SUCCESS) {
      Log("%s: Change password on config file \"%s\" failed: %s\n", op,
          configPath, VMEncryptor_ErrorToString(err));
      return err;
   }
   if (VMEncryptorHasSavedConfig(configPath)) {
      std::string saved = std::string(configPath) + ".sav";
      err = VMEncryptorChangePasswordOnDict(saved.c_str(), locatorState, ring,
                                            newPassphrase, requireExisting);
      if (err != VMENCRYPTOR_SUCCESS) {
         Log("%s: Change password on saved config file \"%s\" failed: %s\n",
             op, saved.c_str(), VMEncryptor_ErrorToString(err));
      }
   }
   return err;
}


VMEncryptorError
VMEncryptor_ResetPassword(const char *configPath, const char *keyFile,
                          const char *keyFilePassword,
                          const char *newPassphrase)
{
   static const char op[] = "VMEncryptor_ResetPassword";
   CryptoKey *key = NULL;
   CryptoError cerr = KeyFile_Read(keyFile, keyFilePassword, &key);
   if (cerr != CRYPTO_ERROR_SUCCESS) {
      Log("%s: Failed to import key from file '%s': %s.\n", op,
          keyFile != NULL ? keyFile : "", Crypto_ErrorText(cerr));
      return VMENCRYPTOR_UNRECOVERABLE;
   }
   if (!CryptoKey_HasPrivateKey(key)) {
      Log("%s: Imported key is not a private key.\n", op);
      CryptoKey_Free(key);
      return VMENCRYPTOR_NOT_PRIVATE_KEY;
   }
   KeySafeUserRing *ring = NULL;
   KeySafeError kerr = KeySafeUserRing_Create(&ring);
   if (kerr != KEYSAFE_SUCCESS) {
      Log("%s: Failed to create private key ring: %s.\n", op,
          KeySafeError_ToString(kerr));
      CryptoKey_Free(key);
      return VMENCRYPTOR_KEYSAFE_ERROR;
   }
   kerr = KeySafeUserRing_AddKey(ring, key);
   CryptoKey_Free(key);
   if (kerr != KEYSAFE_SUCCESS) {
      Log("%s: Failed to add key to the user ring: %s.\n", op,
          KeySafeError_ToString(kerr));
      KeySafeUserRing_Destroy(ring);
      return VMENCRYPTOR_KEYSAFE_ERROR;
   }
   VMEncryptorError err = VMEncryptorChangePasswordInt(configPath, NULL, ring,
                                                       newPassphrase, FALSE);
   KeySafeUserRing_Destroy(ring);
   return err;
}


VMEncryptorError
VMEncryptorRekeyObfuscatedConfig(const char *configPath, CryptoKey *roleKey,
                                 Bool reseal)
{
   KeyLocator *role = NULL;
   if (KeyLocator_CreateLinkToRole(KEYLOCATOR_ROLE_OBFUSCATION, &role) != 0) {
      return VMENCRYPTOR_KEYLOCATOR_ERROR;
   }
   KeySafeUserRing *ring = NULL;
   if (KeySafeUserRing_Create(&ring) != KEYSAFE_SUCCESS ||
       KeySafeUserRing_AddLocator(ring, role, roleKey) != KEYSAFE_SUCCESS) {
      KeyLocator_Destroy(role);
      KeySafeUserRing_Destroy(ring);
      return VMENCRYPTOR_KEYSAFE_ERROR;
   }
   KeyLocator_Destroy(role);
   Dictionary *dict = Dictionary_Create();
   ASSERT_MEM_ALLOC(dict);
   VMEncryptorError err = VMENCRYPTOR_SUCCESS;
   if (configPath == NULL ||
       !Dictionary_LoadAndUnlock(dict, configPath, ring, NULL,
                                 DICT_LEVEL_TAG_DEFAULT) ||
       !Dictionary_Rekey(dict, reseal ? ring : NULL) ||
       !Dictionary_Write(dict, configPath)) {
      err = VMENCRYPTOR_DICT_ERROR;
   }
   Dictionary_Free(dict);
   KeySafeUserRing_Destroy(ring);
   return err;
}
