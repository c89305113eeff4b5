/* snapshotConfigData.cpp --
 *    The configuration and NVRAM files of a powered-off VM as a
 *    snapshot's checkpoint keeps them: read from the VM's files, saved
 *    into the checkpoint's "Snapshot" group and restored from it.
 */
#include <stdlib.h>
#include <string.h>

#include "cryptoKey.h"
#include "dumper.h"
#include "log.h"
#include "preference.h"
#include "snapshotCheckpoint.h"
#include "snapshotInt.h"
#include "vm_assert.h"

namespace {

/* The checkpoint key's bytes: the setting's default until the process
 * sets its own. */
uint8 keyMaterial[16] = {
   0x39, 0xf3, 0xf2, 0xdc, 0xc2, 0x29, 0xf1, 0x37,
   0x14, 0xe0, 0x60, 0xe9, 0x4b, 0x23, 0xb6, 0x78,
};
// Built from keyMaterial by SnapshotGetCheckpointKey when first needed, then kept for later calls.
// NULL means the next call has to build it again.
CryptoKey *checkpointKey;
// TRUE once ClearAtExit is registered, so that building the key again after a clear does not
// register it a second time.
Bool clearAtExit;

void
ClearAtExit()
{
   Snapshot_ClearCheckpointKey();
   Crypto_Zero(keyMaterial, sizeof keyMaterial);
}

SnapshotError
DumperFailure()
{
   return Snapshot_MakeError(SSTERR_DUMPER, 0);
}

} // namespace


void
SnapshotConfigDataFree(SnapshotConfigData *data)
{
   if (data != NULL) {
      free(data->cfg);
      free(data->nvram);
      free(data);
   }
}


// Takes exactly 16 bytes; NULL or another length returns FALSE and leaves the present key in
// force. The built key is dropped as well, or SnapshotGetCheckpointKey would go on returning one
// made from the old bytes. A key pointer obtained earlier must not be used after this call.
Bool
Snapshot_SetCheckpointKeyMaterial(const uint8 *bytes, size_t length)
{
   if (bytes == NULL || length != sizeof keyMaterial) {
      return FALSE;
   }
   Snapshot_ClearCheckpointKey();
   memcpy(keyMaterial, bytes, sizeof keyMaterial);
   return TRUE;
}


void
Snapshot_ClearCheckpointKey(void)
{
   CryptoKey_Free(checkpointKey);
   checkpointKey = NULL;
}


// TRUE with *key NULL means encryption is switched off; FALSE means it is wanted but no key could
// be made, so callers must test the result and not just the pointer. The key stays owned here and
// is not the caller's to free.
Bool
SnapshotGetCheckpointKey(CryptoKey **key)
{
   *key = NULL;
   if (!Preference_GetBool(FALSE, "snapshots.encrypt")) {
      return TRUE;
   }
   if (checkpointKey == NULL) {
      const CryptoCipher *cipher = NULL;
      if (CryptoCipher_FromString("AES-128", &cipher) != CRYPTO_ERROR_SUCCESS ||
          CryptoKey_Create(cipher, keyMaterial, sizeof keyMaterial,
                           &checkpointKey) != CRYPTO_ERROR_SUCCESS) {
         Log("SNAPSHOT: No key for encrypted snapshot files.\n");
         checkpointKey = NULL;
         return FALSE;
      }
      if (!clearAtExit) {
         clearAtExit = TRUE;
         atexit(ClearAtExit);
      }
   }
   *key = checkpointKey;
   return TRUE;
}


SnapshotError
SnapshotConfigDataGet(SnapshotConfigInfo *info, SnapshotConfigData **out)
{
   SnapshotConfigData *data = (SnapshotConfigData *)calloc(1, sizeof *data);
   ASSERT_MEM_ALLOC(data);

   SnapshotError err = SnapshotReadFile(info->cfgFilename, &data->cfg,
                                        &data->cfgLength);
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotReadFile(info->nvramFile, &data->nvram, &data->nvramLength);
      // A VM may have no NVRAM file yet: the length then becomes the SNAPSHOT_NO_FILE marker,
      // which makes SnapshotDumpConfigData leave the item out. A missing configuration file stays
      // an error, because this test is reached only after that read succeeded.
      if (err.type == SSTERR_NOTFOUND) {
         data->nvramLength = SNAPSHOT_NO_FILE;
         err = Snapshot_MakeError(SSTERR_SUCCESS, 0);
      }
   }
   if (SNAPSHOT_FAILED(err)) {
      Log("SNAPSHOT:SnapshotConfigDataGet failed %d\n", err.type);
      SnapshotConfigDataFree(data);
      data = NULL;
   }
   *out = data;
   return err;
}


// With a dumper from the caller, the items go through it and its group and session are left open.
// With NULL, path is opened, its group entered, and everything closed again here.
SnapshotError
SnapshotDumpConfigData(Dumper *dumper, const char *path,
                       SnapshotConfigData *data, Bool save)
{
   Dumper *d = dumper;
   CryptoKey *key = NULL;

   if (d == NULL) {
      if (!SnapshotGetCheckpointKey(&key)) {
         return DumperFailure();
      }
      d = Dumper_Alloc();
      Bool opened =
         save ? Dumper_BeginSave(d, 1, path, FALSE, 0, key) &&
                   Dumper_BeginGroup(d, SNAPSHOT_CHECKPOINT_GROUP)
              : Dumper_IsSuccess(Dumper_BeginRestoreComplete(d, path, FALSE, key)) &&
                   Dumper_BeginRestoreGroup(d, SNAPSHOT_CHECKPOINT_GROUP);
      if (!opened) {
         // Opening can fail before or after the file was opened; the session is ended only if the
         // dumper holds a file.
         if (Dumper_GetFile(d) != NULL) {
            save ? (void)Dumper_EndSave(d, 1) : (void)Dumper_EndRestore(d, FALSE);
         }
         Dumper_Free(d);
         return DumperFailure();
      }
   }

   Bool ok;
   if (save) {
      ok = SnapshotDumpBlockItem(d, TRUE, SNAPSHOT_CHECKPOINT_CFG, &data->cfg,
                                 &data->cfgLength, SNAPSHOT_CHECKPOINT_CFG_SPARE);
      if (ok && data->nvramLength != SNAPSHOT_NO_FILE) {
         ok = SnapshotDumpBlockItem(d, TRUE, SNAPSHOT_CHECKPOINT_NVRAM,
                                    &data->nvram, &data->nvramLength, 0);
      }
   } else {
      // The pointers are cleared after the free, so a restore that fails leaves nothing for
      // SnapshotConfigDataFree to free twice.
      free(data->cfg);
      free(data->nvram);
      data->cfg = data->nvram = NULL;
      ok = SnapshotDumpBlockItem(d, FALSE, SNAPSHOT_CHECKPOINT_CFG, &data->cfg,
                                 &data->cfgLength, 0);
      if (ok) {
         /* The spare zeros are no part of the configuration. */
         data->cfgLength = strnlen((const char *)data->cfg, data->cfgLength);
         // A checkpoint without NVRAM still restores: ok stays TRUE and the length gets the same
         // marker that SnapshotConfigDataGet sets.
         if (!SnapshotDumpBlockItem(d, FALSE, SNAPSHOT_CHECKPOINT_NVRAM,
                                    &data->nvram, &data->nvramLength, 0)) {
            free(data->nvram);
            data->nvram = NULL;
            data->nvramLength = SNAPSHOT_NO_FILE;
         }
      }
   }

   if (dumper == NULL) {
      if (save) {
         // The closing calls stand to the left of && so that they run even when ok is already
         // FALSE.
         ok = Dumper_EndGroup(d) && ok;
         ok = Dumper_EndSave(d, 1) && ok;
      } else {
         Dumper_EndRestoreGroup(d, SNAPSHOT_CHECKPOINT_GROUP);
         ok = Dumper_EndRestore(d, FALSE) && ok;
      }
      Dumper_Free(d);
   }
   return ok ? Snapshot_MakeError(SSTERR_SUCCESS, 0) : DumperFailure();
}
