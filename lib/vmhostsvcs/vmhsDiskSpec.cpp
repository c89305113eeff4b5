/* vmhsDiskSpec.cpp --
 *    A new virtual disk from a disk description in the database: the
 *    creation request, the VM's encryption for its new disks, the data
 *    base's hardware version and the exported key of an encrypted disk.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "crypto.h"
#include "cryptoKey.h"
#include "diskEncryption.h"
#include "diskLibDevice.h"
#include "keySafe.h"
#include "log.h"
#include "vmdbError.h"
#include "vmdbPath.h"
#include "vmencryptor.h"
#include "vmhsDisk.h"
#include "vmhsUtil.h"

namespace {

/* A string node into *out ("" when unset); at most bound characters
 * when bound is not 0 (longer values do not match any known name). */
int
GetText(VmdbCtx *ctx, const char *path, size_t bound, std::string *out)
{
   char *value = NULL;
   // The database hands back an allocated copy that is freed below. A node without a value leaves
   // the pointer NULL and counts as success, so callers see an empty string and not an error.
   int ret = Vmdb_AllocGet(ctx, NULL, path, &value);
   if (ret < 0) {
      return ret;
   }
   *out = value != NULL ? value : "";
   free(value);
   // The cut keeps a long value unequal to the short names it is compared with: a 60-character
   // ctlrType becomes 40 characters, still longer than "scsi".
   if (bound != 0 && out->size() > bound) {
      out->resize(bound);
   }
   return 0;
}


int
GetFlag(VmdbCtx *ctx, const char *path, Bool *out)
{
   *out = FALSE;
   // The flag is cleared before the read, so a node that supplies no value counts as FALSE. Codes
   // of 0 and above all become 0, and callers need only test for a negative one.
   int ret = Vmdb_GetBool(ctx, path, out);
   return ret < 0 ? ret : 0;
}


/* The request's out/ beside the description's node. */
std::string
OutKeyPath(const char *specPath)
{
   std::string p = specPath;
   // Trailing slashes go first, otherwise the last component would look empty. For example
   // "/x/in/" becomes "/x/in", is cut after its last slash to "/x/", and gives "/x/out/key".
   while (!p.empty() && p.back() == '/') {
      p.pop_back();
   }
   size_t slash = p.rfind('/');
   p = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
   return p + "out/key";
}


/* Takes the chosen partitions of the description into list: -6 when
 * one names a partition's start with another size or type. */
int
SelectPartitions(VmdbCtx *ctx, PartitionList *list)
{
   char next[VMDB_PATH_BUF_SIZE];
   std::string cur = "hostif/device/accessType/partition/#";
   // The walk starts from the "#" name and feeds each sibling found back in as the next starting
   // point. Any nonzero return ends it, so a description without partitions selects nothing and
   // still returns 0.
   while (Vmdb_GetNextSibling(ctx, cur.c_str(), next) == 0) {
      cur = next;
      std::string elem = cur;
      if (elem.back() != '/') {
         elem += "/";
      }
      int64 start = 0, size = 0;
      Bool accessible = FALSE;
      std::string type;
      int ret = Vmdb_GetInt64(ctx, (elem + "start").c_str(), &start);
      if (ret >= 0) {
         ret = Vmdb_GetInt64(ctx, (elem + "size").c_str(), &size);
      }
      if (ret >= 0) {
         ret = GetText(ctx, (elem + "type").c_str(), 256, &type);
      }
      if (ret >= 0) {
         ret = GetFlag(ctx, (elem + "accessible").c_str(), &accessible);
      }
      if (ret < 0) {
         return ret;
      }
      // The start is the key that ties a described partition to one on the device. An entry whose
      // start matches nothing in the list is passed over without an error.
      for (uint32 i = 0; i < list->count; i++) {
         PartitionInfo *p = &list->partitions[i];
         if ((int64)p->start != start) {
            continue;
         }
         // The description gives the size in bytes and the list holds it in 512-byte units:
         // 1048576 bytes must match a listed size of 2048. A mismatch means the device no longer
         // looks as described, so the whole request is refused.
         if ((uint64)size / 512 != p->size ||
             type != (p->typeName != NULL ? p->typeName : "")) {
            return VMDB_E_INVALIDARG;
         }
         // Only partitions named by the description are changed here; the others keep the
         // selection that the disk library's list came with.
         p->selected = accessible ? 1 : 0;
      }
   }
   return 0;
}

} // namespace


int
VMHSGetNewDiskEncryption(VmdbCtx *ctx, const char *vmPath, Bool *encrypted,
                         Bool *encryptedOrObfuscated,
                         DiskLibEncryptionParams **params, CryptoKey **key,
                         KeySafeUserRing **ring)
{
   *encrypted = FALSE;
   *encryptedOrObfuscated = FALSE;
   *params = NULL;
   *key = NULL;
   *ring = NULL;
   char saved[VMDB_PATH_BUF_SIZE];
   int ret = Vmdb_GetCurrentPath(ctx, saved);
   if (ret < 0) {
      return ret;
   }
   std::string state;
   ret = Vmdb_SetCurrentPath(ctx, vmPath);
   if (ret >= 0) {
      ret = GetText(ctx, "vmx/cfgState/val/cryptoState", 0, &state);
   }
   // An empty state skips all of this and returns success with both flags FALSE and the three
   // pointers NULL.
   if (ret >= 0 && !state.empty()) {
      VMCryptoState cs = VMEncryptor_CryptoStateFromString(state.c_str());
      *encrypted = VMEncryptor_TestCryptoState(cs,
                                               VMCRYPTOSTATE_TEST_ENCRYPTED);
      *encryptedOrObfuscated =
         VMEncryptor_TestCryptoState(cs, VMCRYPTOSTATE_TEST_PROTECTED);
      // Either flag is enough to make a key, because a VM may protect only its descriptors. The
      // caller then uses the ring alone and leaves the creation request unencrypted.
      if (*encrypted || *encryptedOrObfuscated) {
         *params = DiskLib_AllocEncryptionParams(TRUE);
         if (*params == NULL) {
            ret = VMDB_E_NOMEM;
         } else if (VMEncryptor_GenerateDataKey(key, ring) !=
                    VMENCRYPTOR_SUCCESS) {
            ret = VMDB_E_FAIL;
         } else {
            DiskLib_SetEncryptionKeySafe(*params, *ring);
         }
      }
   }
   // A failure takes back the request and both flags, so the caller never sees encryption
   // announced without its parameters. The key and ring are not released here; they remain the
   // caller's to free.
   if (ret < 0) {
      DiskLib_FreeEncryptionParams(*params);
      *params = NULL;
      *encrypted = FALSE;
      *encryptedOrObfuscated = FALSE;
   }
   // The restore runs after success and failure alike, and its own result is dropped so that the
   // first error is the one returned.
   Vmdb_SetCurrentPath(ctx, saved);
   return ret;
}


namespace {

// Owns whatever the creation has acquired so far, which lets CreateFromSpec return from any point.
// Members never filled in are still NULL when the destructor hands them on. The disk is closed
// before the ring it was opened with is destroyed.
struct SpecState {
   PartitionList *partitions = NULL;
   DiskLibEncryptionParams *encryption = NULL;
   CryptoKey *key = NULL;
   KeySafeUserRing *ring = NULL;
   DiskHandle *disk = NULL;
   ~SpecState() {
      if (disk != NULL) {
         DiskLib_Close(disk);
      }
      DevicePartitionListFree(partitions);
      DiskLib_FreeEncryptionParams(encryption);
      CryptoKey_Free(key);
      KeySafeUserRing_Destroy(ring);
   }
};


// Works in stages: read the description, fill in the creation request, create the disk, reopen it
// to write its metadata, then publish the key. The node names are relative, so the current path
// must already be specPath.
int
CreateFromSpec(VmdbCtx *ctx, const char *specPath,
               DiskLibCreateProgressFunc progressFn, void *progressData,
               Bool forceProgress, DiskLibError *diskErr)
{
   std::string file, vmPath, ctlrType, scsiType, hostif;
   Bool createDir = FALSE, legacy = FALSE, progress = FALSE;
   int32 hwVersion = 0;
   int ret = GetText(ctx, "file", 0, &file);
   // Each read runs only if the ones before it succeeded, so ret ends up holding the first error.
   if (ret >= 0) ret = GetText(ctx, "vmPath", 0, &vmPath);
   if (ret >= 0) ret = GetFlag(ctx, "createDir", &createDir);
   if (ret >= 0) ret = GetText(ctx, "ctlrType", 40, &ctlrType);
   if (ret >= 0) ret = GetText(ctx, "hostif", 40, &hostif);
   if (ret >= 0) ret = GetFlag(ctx, "legacy", &legacy);
   if (ret >= 0) ret = GetFlag(ctx, "progress", &progress);
   if (ret >= 0) {
      ret = Vmdb_GetInt(ctx, "hwVersion", &hwVersion);
      ret = ret < 0 ? ret : 0;
   }
   if (ret < 0) {
      return ret;
   }
   // An unset version reads as 0 and so becomes 4, as does anything else below 2.
   if (hwVersion < 2) {
      hwVersion = 4;
   }
   /* The version text has two digits. */
   if (hwVersion > 99) {
      return VMDB_E_INVALIDARG;
   }
   if (file.empty()) {
      return VMDB_E_INVALIDARG;
   }
   // The directory is made before the controller and layout are checked, so it can exist even when
   // the call then returns an error.
   if (createDir && (ret = VMHSUtilFile_MakeParentDir(file.c_str())) < 0) {
      return ret;
   }

   DiskLibCreateParam param;
   // The branches below set only the fields their layout needs and count on the rest being zero,
   // such as no grain size for flat disks and no capacity for devices.
   memset(&param, 0, sizeof param);
   // The request borrows this buffer, so file must not be modified or go out of scope before
   // DiskLib_Create returns.
   param.fileName = &file[0];
   if (ctlrType == "ide") {
      param.adapterType = 1;
   } else if (ctlrType == "scsi") {
      // Read only for SCSI; an IDE description may leave it unset.
      if ((ret = GetText(ctx, "scsiAdapterType", 40, &scsiType)) < 0) {
         return ret;
      }
      if (scsiType == "buslogic") {
         param.adapterType = 2;
      } else if (scsiType == "lsilogic") {
         param.adapterType = 3;
      } else {
         return VMDB_E_INVALIDARG;
      }
   } else {
      return VMDB_E_INVALIDARG;
   }

   SpecState st;
   Bool encryptData = FALSE, encryptDesc = FALSE;
   // Declared outside the device branch because param.device points into it until the disk is
   // created.
   std::string hostdev;
   if (hostif == "file") {
      int64 size = 0;
      Bool dorrek = FALSE, flat = FALSE, mono = FALSE;
      ret = Vmdb_GetInt64(ctx, "hostif/file/size", &size);
      if (ret >= 0) ret = GetFlag(ctx, "hostif/file/dorrek", &dorrek);
      if (ret >= 0) ret = GetFlag(ctx, "hostif/file/flat", &flat);
      if (ret >= 0) ret = GetFlag(ctx, "hostif/file/mono", &mono);
      if (ret < 0) {
         return ret;
      }
      // The minimum is 1 MB, or 2048 sectors. The test is made on the signed value, so a negative
      // or unset size is refused before the cast below could turn it into a huge one.
      if (size < 1048576) {
         return VMDB_E_INVALIDARG;
      }
      // A partial sector is dropped: 1049000 bytes give 2048 sectors.
      param.capacity = (uint64)size / 512;
      // The order of these tests matters: dorrek wins over flat, mono and legacy. Of the remaining
      // layouts, legacy is refused for monolithic sparse and split flat, makes no difference to
      // monolithic flat, and selects its own type when neither mono nor flat is set.
      if (dorrek) {
         param.createType = DISKLIB_CREATE_DORREK;
      } else if (mono && flat) {
         param.createType = DISKLIB_CREATE_MONOLITHIC_FLAT;
         param.allocate = TRUE;
      } else if (mono) {
         if (legacy) {
            return VMDB_E_NOTIMPL;
         }
         param.createType = DISKLIB_CREATE_MONOLITHIC_SPARSE;
         param.grainSize = 128;
      } else if (flat) {
         if (legacy) {
            return VMDB_E_NOTIMPL;
         }
         param.createType = DISKLIB_CREATE_2GB_FLAT;
         param.allocate = TRUE;
      } else if (legacy) {
         param.createType = DISKLIB_CREATE_LEGACY_SPARSE;
         param.dynamicAllocGT = TRUE;
      } else {
         param.createType = DISKLIB_CREATE_2GB_SPARSE;
         param.grainSize = 128;
      }
      // Only file-backed disks other than dorrek ones, with a VM named, can be encrypted. For all
      // others both flags stay FALSE and the ring stays NULL, which also skips the descriptor and
      // key steps further down.
      if (!dorrek && !vmPath.empty()) {
         ret = VMHSGetNewDiskEncryption(ctx, vmPath.c_str(), &encryptData,
                                        &encryptDesc, &st.encryption,
                                        &st.key, &st.ring);
         /* The lookup leaves the current path where it found it. */
         if (ret < 0) {
            Log("VMHS: Failed to create crypto param for new disk: %d\n",
                ret);
            return ret;
         }
      }
   } else if (hostif == "device") {
      if (legacy) {
         return VMDB_E_NOTIMPL;
      }
      std::string access;
      ret = GetText(ctx, "hostif/device/hostdev", 0, &hostdev);
      if (ret >= 0) ret = GetText(ctx, "hostif/device/accessType", 40, &access);
      if (ret < 0) {
         return ret;
      }
      if (access == "wholeDisk") {
         param.createType = DISKLIB_CREATE_FULL_DEVICE;
         param.device = &hostdev[0];
      } else if (access == "partition") {
         DiskLibError err = DiskLib_GetDevicePartitions(hostdev.c_str(),
                                                        &st.partitions);
         if (DISKLIB_FAILED(err)) {
            *diskErr = err;
            Log("VMHS: failed to get partition info on '%s' : %s (%d).\n",
                hostdev.c_str(), DiskLib_ErrorText(err), (int)err);
            return VMDB_E_FAIL;
         }
         if ((ret = SelectPartitions(ctx, st.partitions)) < 0) {
            return ret;
         }
         param.createType = DISKLIB_CREATE_PARTITIONED_DEVICE;
         param.device = &hostdev[0];
         // The request only borrows the list; st still frees it on return.
         param.partitions = st.partitions;
      } else {
         return VMDB_E_INVALIDARG;
      }
   } else {
      return VMDB_E_INVALIDARG;
   }

   const bool withProgress = progress || forceProgress;
   DiskLibCreateProgressFunc fn = withProgress ? progressFn : NULL;
   void *fnData = withProgress ? progressData : NULL;
   /* The data is encrypted as it is created: nothing ever lies on disk
    * in the clear for a later pass to rewrite. */
   param.encryption = encryptData ? st.encryption : NULL;
   DiskLib_DumpCreateParam(&param);
   DiskLibError err = DiskLib_Create(&param, fn, fnData);
   if (DISKLIB_FAILED(err)) {
      *diskErr = err;
      Log("VMHS: failed to create disk '%s' : %s (%d).\n", file.c_str(),
          DiskLib_ErrorText(err), (int)err);
      return VMDB_E_FAIL;
   }
   // The version entry and descriptor encryption need an open handle. The ring lets an encrypted
   // disk be opened and is NULL for a plain one. Failures from here on return an error but do not
   // delete the files already created.
   err = DiskLib_Open(file.c_str(), DISKLIB_FLAG_INFO_ONLY, st.ring, &st.disk);
   if (DISKLIB_FAILED(err)) {
      // Cleared so that the destructor does not close a handle from a failed open.
      st.disk = NULL;
      *diskErr = err;
      Log("VMHS: failed to open disk '%s' : %s (%d).\n", file.c_str(),
          DiskLib_ErrorText(err), (int)err);
      return VMDB_E_FAIL;
   }
   // Room for two digits and the terminator, which is why versions above 99 are refused earlier.
   char version[3];
   snprintf(version, sizeof version, "%d", hwVersion);
   err = DiskLib_DBSet(st.disk, "virtualHWVersion", version);
   if (DISKLIB_FAILED(err)) {
      *diskErr = err;
      Log("VMHS: failed to set DDB entry '%s' : %s (%d).\n",
          "virtualHWVersion", DiskLib_ErrorText(err), (int)err);
      return VMDB_E_FAIL;
   }
   // Separate from the data encryption requested at creation: with only encryptDesc set, the disk
   // was created unencrypted and just its descriptor is encrypted here.
   if (encryptDesc) {
      err = DiskLib_ReencryptDescriptor(st.disk, st.ring);
      if (DISKLIB_FAILED(err)) {
         *diskErr = err;
         Log("VMHS: failed to encrypt disk descriptor: %s (%d).\n",
             DiskLib_ErrorText(err), (int)err);
         return VMDB_E_FAIL;
      }
   }
   // Closed explicitly because an error from the close must reach the caller; the destructor would
   // discard it. The handle is cleared before the result is checked, so a failed close is not
   // repeated.
   err = DiskLib_Close(st.disk);
   st.disk = NULL;
   if (DISKLIB_FAILED(err)) {
      *diskErr = err;
      Log("VMHS: failed to open disk '%s' : %s (%d).\n", file.c_str(),
          DiskLib_ErrorText(err), (int)err);
      return VMDB_E_FAIL;
   }
   if (encryptData || encryptDesc) {
      char *text = NULL;
      size_t length = 0;
      if (CryptoKey_Export(st.key, NULL, &text, &length) !=
          CRYPTO_ERROR_SUCCESS) {
         return VMDB_E_FAIL;
      }
      ret = Vmdb_Set(ctx, OutKeyPath(specPath).c_str(), text);
      // The exported key text is wiped before its memory is released, and before ret is looked at,
      // so this also happens when the database refused the value.
      Crypto_Zero(text, length);
      free(text);
      if (ret < 0) {
         return ret;
      }
   }
   return 0;
}

} // namespace


int
VMHSCreateDiskFromSpec(VmdbCtx *ctx, const char *specPath,
                       DiskLibCreateProgressFunc progress, void *progressData,
                       Bool forceProgress, DiskLibError *diskErr)
{
   *diskErr = DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
   char saved[VMDB_PATH_BUF_SIZE];
   int ret = Vmdb_GetCurrentPath(ctx, saved);
   if (ret < 0) {
      return ret;
   }
   // The description's nodes are read by relative name, so the path is moved here first; if that
   // fails nothing is created.
   ret = Vmdb_SetCurrentPath(ctx, specPath);
   if (ret >= 0) {
      ret = CreateFromSpec(ctx, specPath, progress, progressData,
                           forceProgress, diskErr);
   }
   // CreateFromSpec returns from many places without restoring the path, so this single restore
   // covers them all.
   Vmdb_SetCurrentPath(ctx, saved);
   return ret;
}
