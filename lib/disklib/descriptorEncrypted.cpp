/* descriptorEncrypted.cpp --
 *    The encrypted descriptor: a package of a plain summary, the key safe
 *    of the descriptor key and the descriptor text encrypted under it,
 *    each behind a little-endian length word.
 */
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>

#include "crypto.h"
#include "descriptor.h"
#include "log.h"
#include "util.h"
#include "vm_assert.h"

// Turns descriptor text into an encrypted package and back. On opening, the package is split, its
// key safe is unlocked with the user's ring, and the text decrypted with the key inside goes to
// the plain descriptor parser. On writing, the formatted text is encrypted under the key from the
// safe held in the descriptor record, packed behind a new summary and passed to the text writer.
// That safe links the two paths: opening stores it, re-encryption replaces it, and writing refuses
// to run without it.
#define DSCPFX "DISKLIB-DSCPTR:"
// Encryption and decryption both get their MAC through this name. With another name, descriptors
// already written would fail the MAC check and be reported as needing repair.
#define MAC_NAME "HMAC-SHA-1"

namespace {

// Writes the lowest byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void
PutLE32(uint8 *p, uint32 v)
{
   for (int i = 0; i < 4; i++) {
      p[i] = (uint8)(v >> (8 * i));
   }
}


uint32
GetLE32(const uint8 *p)
{
   // Each byte is widened before its shift, because a plain int holding 0x80 or more would be
   // shifted into its sign bit. The bytes 18 00 00 00 give 24.
   return (uint32)p[0] | (uint32)p[1] << 8 | (uint32)p[2] << 16 |
          (uint32)p[3] << 24;
}


const CryptoKeyedHash *
Mac(void)
{
   const CryptoKeyedHash *mac = NULL;
   CryptoKeyedHash_FromString(MAC_NAME, &mac);
   return mac;
}


// Wipes a buffer before returning it to the heap, so decrypted text does not linger in freed
// memory. NULL is accepted, which lets cleanup run after a partial failure.
void
ZeroFree(void *p, size_t length)
{
   if (p != NULL) {
      Crypto_Zero(p, length);
      free(p);
   }
}

} // namespace


// Puts the hardware version at offset 16 and the cid at 20. ReadEncryptedDescriptorFromAIO picks
// the fields from the same offsets, so both have to change together.
void
DescriptorSummary_Encode(const DescriptorSummary *s, uint8 out[24])
{
   memcpy(out, s->adapterType, 16);
   PutLE32(out + 16, s->virtualHWVersion);
   PutLE32(out + 20, s->cid);
}


// Appends one field, so 24 bytes of data add 28 to the buffer. A failed append is a panic and not
// a result, which is why callers check nothing.
void
PackageBytes(ByteBuf *buf, const void *bytes, uint32 length)
{
   uint8 word[4];
   PutLE32(word, length);
   if (!ByteBuf_Append(buf, word, 4) || !ByteBuf_Append(buf, bytes, length)) {
      Panic("PackageBytes: out of memory");
   }
}


// Takes the next field off the front, the reverse of PackageBytes. Nothing is copied: *bytes
// points into the caller's buffer and lives no longer than it. On failure the cursor and the
// remaining count stay as they were.
Bool
UnpackageBytes(const uint8 **cursor, size_t *remaining, const uint8 **bytes,
               uint32 *length)
{
   *bytes = NULL;
   *length = 0;
   if (*remaining < 4) {
      return FALSE;
   }
   uint32 n = GetLE32(*cursor);
   // The subtraction cannot wrap, because at least 4 bytes are left here. With 28 bytes left, a
   // length of 24 fits and 25 is refused.
   if (n > *remaining - 4) {
      return FALSE;
   }
   *bytes = *cursor + 4;
   *length = n;
   *cursor += 4 + (size_t)n;
   *remaining -= 4 + (size_t)n;
   return TRUE;
}


/*
 * ReadEncryptedDescriptorFromAIO --
 *    Reads size bytes at offset and splits them into the package's
 *    fields; each output is filled only when asked for and reset on
 *    failure.
 */
DiskLibError
ReadEncryptedDescriptorFromAIO(AIOMgrHandle *h, uint64 offset, uint64 size,
                               DescriptorSummary *summary, KeySafe **safe,
                               uint8 **cipher, size_t *cipherLength)
{
   DiskLibError err = DISKLIBERR_SUCCESS;

   if (safe != NULL) {
      *safe = NULL;
   }
   if (cipher != NULL) {
      *cipher = NULL;
   }
   if (cipherLength != NULL) {
      *cipherLength = 0;
   }
   // Detection passes the size of a whole file, which may be a large disk image, so the limit is
   // tested before memory is allocated.
   if (size > DESCRIPTOR_PACKAGE_MAX) {
      Log(DSCPFX "ReadEncryptedDescriptorFromAIO: Encrypted descriptor above "
          "max size\n");
      return DISKLIBERR_NOTENCDESC;
   }
   // malloc(0) may return NULL, which would be taken for lack of memory, so an empty read still
   // asks for one byte.
   uint8 *buf = (uint8 *)malloc(size != 0 ? (size_t)size : 1);
   if (buf == NULL) {
      PANIC_MEM_FAILURE();
   }
   struct iovec v = {buf, (size_t)size};
   AIOMgrResult ar = AIOMgr_Queue(h, &v, 1, FALSE, offset, size, NULL, NULL,
                                  NULL);
   if (!AIOMGR_IS_SUCCESS(ar)) {
      Log(DSCPFX "ReadEncryptedDescriptorFromAIO: AIOMgr_Queue failed\n");
      free(buf);
      return DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
   }

   const uint8 *cur = buf;
   size_t left = (size_t)size;
   const uint8 *field;
   uint32 length;
   // DescriptorSummary_Encode writes 24 bytes, so sizeof(DescriptorSummary) has to stay 24, or
   // existing packages would be refused.
   if (!UnpackageBytes(&cur, &left, &field, &length) ||
       length != sizeof(DescriptorSummary)) {
      err = DISKLIBERR_NEEDSREPAIR;
   } else if (summary != NULL) {
      memcpy(summary->adapterType, field, 16);
      summary->virtualHWVersion = GetLE32(field + 16);
      summary->cid = GetLE32(field + 20);
   }
   // The key safe field is stepped over even when safe is NULL, since the cipher field lies behind
   // it.
   if (DISKLIB_SUCCEEDED(err) && !UnpackageBytes(&cur, &left, &field, &length)) {
      Log(DSCPFX "ReadEncryptedDescriptorFromAIO: UnpackageBytes failed (2)\n");
      err = DISKLIBERR_NEEDSREPAIR;
   }
   if (DISKLIB_SUCCEEDED(err) && safe != NULL) {
      KeySafeError kerr = KeySafe_Import((const char *)field, length, safe);
      if (kerr != KEYSAFE_SUCCESS) {
         Log(DSCPFX "ReadEncryptedDescriptorFromAIO: KeySafe_Import failed\n");
         err = DiskLib_MakeError(DISKLIBERR_KEYSAFE, kerr);
      }
   }
   // Bytes left after the third field are ignored, so a package may sit in an area larger than
   // itself.
   if (DISKLIB_SUCCEEDED(err) && cipher != NULL) {
      if (!UnpackageBytes(&cur, &left, &field, &length)) {
         Log(DSCPFX "ReadEncryptedDescriptorFromAIO: error unpackaging "
             "descriptor\n");
         err = DISKLIBERR_NEEDSREPAIR;
      } else {
         *cipher = (uint8 *)malloc(length != 0 ? length : 1);
         if (*cipher == NULL) {
            PANIC_MEM_FAILURE();
         }
         memcpy(*cipher, field, length);
         if (cipherLength != NULL) {
            *cipherLength = length;
         }
      }
   }
   // A damaged third field is noticed only after the safe was imported. Everything produced so far
   // is taken back, so a failed call leaves the caller nothing to free.
   if (DISKLIB_FAILED(err)) {
      if (safe != NULL) {
         KeySafe_Destroy(*safe);
         *safe = NULL;
      }
      if (cipher != NULL) {
         free(*cipher);
         *cipher = NULL;
      }
      if (cipherLength != NULL) {
         *cipherLength = 0;
      }
   }
   free(buf);
   return err;
}


DiskLibError
ReadEncryptedDescriptorFromFile(const char *path, uint32 flags, uint64 offset,
                                uint64 size, DescriptorSummary *summary,
                                KeySafe **safe, uint8 **cipher,
                                size_t *cipherLength)
{
   uint32 access = FILEIO_OPEN_ACCESS_READ;
   AIOMgrHandle *h = NULL;

   if ((flags & DISKLIB_FLAG_READ_ONLY) == 0) {
      access |= FILEIO_OPEN_ACCESS_WRITE;
   }
   if ((flags & DISKLIB_FLAG_SYNC) != 0) {
      access |= FILEIO_OPEN_SYNC;
   }
   // The lock flag counts only while locking is enabled in the library's options;
   // DescriptorDetermineType follows the same rule.
   if ((flags & DISKLIB_FLAG_LOCK) != 0 && DiskLib_GetOptions()->locking) {
      access |= FILEIO_OPEN_LOCKED;
   }
   AIOMgrResult ar = AIOMgr_Open(&h, path, access, FILEIO_OPEN, "Simple");
   if (!AIOMGR_IS_SUCCESS(ar)) {
      Log(DSCPFX "ReadEncryptedDescriptorFromFile: AIOMgr_Open failed\n");
      return DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
   }
   DiskLibError err = ReadEncryptedDescriptorFromAIO(h, offset, size, summary,
                                                     safe, cipher, cipherLength);
   AIOMgr_Close(h);
   return err;
}


// Judges by structure alone and needs no key: with no outputs requested, only the summary's length
// and the bounds of the second field are tested. A text beginning with "# Di" gives the length
// word 0x69442023 instead of 24 and is turned down. A failed read also gives FALSE.
Bool
IsEncryptedDescriptor(AIOMgrHandle *h, uint64 offset, uint64 size)
{
   return DISKLIB_SUCCEEDED(ReadEncryptedDescriptorFromAIO(h, offset, size,
                                                           NULL, NULL, NULL,
                                                           NULL));
}


// Imports the descriptor key from the safe's data. The safe has to be able to yield that data,
// which is why DescriptorOpenEncrypted unlocks it first. On success the caller owns *key and frees
// it.
DiskLibError
GetKeyFromKeySafe(const KeySafe *safe, CryptoKey **key)
{
   const uint8 *data = NULL;
   size_t length = 0;

   *key = NULL;
   KeySafeError kerr = KeySafe_GetData(safe, &data, &length);
   if (kerr != KEYSAFE_SUCCESS || data == NULL) {
      Log(DSCPFX "GetKeyFromKeySafe: KeySafe_GetData failed\n");
      return DiskLib_MakeError(DISKLIBERR_KEYSAFE, kerr);
   }
   CryptoError cerr = CryptoKey_Import((const char *)data, length, NULL, key);
   if (cerr != CRYPTO_ERROR_SUCCESS) {
      Log(DSCPFX "GetKeyFromKeySafe: CryptoKey_Import failed\n");
      return DiskLib_MakeError(DISKLIBERR_CRYPTO, cerr);
   }
   if (CryptoCipher_GetType(CryptoKey_GetCipher(*key)) !=
       CRYPTO_CIPHER_SYMMETRIC) {
      Log(DSCPFX "GetKeyFromKeySafe: imported key not symmetric\n");
      CryptoKey_Free(*key);
      *key = NULL;
      return DISKLIBERR_NEEDSREPAIR;
   }
   return DISKLIBERR_SUCCESS;
}


/*
 * DescriptorOpenEncrypted --
 *    Reads the package of desc, opens its key safe with ring, decrypts
 *    the text and parses it as a plain descriptor.
 */
DiskLibError
DescriptorOpenEncrypted(DiskDescriptor *desc, uint32 flags,
                        const KeySafeUserRing *ring, DiskDataKeyRing *keyRing,
                        DiskDataKey **key, DiskExtent **first)
{
   KeySafe *safe = NULL;
   uint8 *cipher = NULL;
   size_t cipherLength = 0;
   CryptoKey *descKey = NULL;
   uint8 *plain = NULL;
   size_t plainLength = 0;

   // Without a ring the safe could not be unlocked, so the file is not even opened.
   if (ring == NULL) {
      return DISKLIBERR_NEEDKEY;
   }
   DiskLibError err = ReadEncryptedDescriptorFromFile(desc->path, flags,
                                                      desc->descOffset,
                                                      desc->descSize, NULL,
                                                      &safe, &cipher,
                                                      &cipherLength);
   // Returning at once leaks nothing, because the reader releases its outputs on failure.
   if (DISKLIB_FAILED(err)) {
      Log(DSCPFX "DescriptorOpenEncrypted: ReadEncryptedDescriptorFromFile "
          "failed\n");
      return err;
   }
   // A ring that does not open the safe gives the same result as no ring, so the caller can ask
   // for another key. Failures from here on run down to the common cleanup.
   if (KeySafe_Unlock(NULL, safe, ring) != KEYSAFE_SUCCESS) {
      Log(DSCPFX "DescriptorOpenEncrypted: KeySafe_Unlock failed\n");
      err = DISKLIBERR_NEEDKEY;
   }
   if (DISKLIB_SUCCEEDED(err)) {
      err = GetKeyFromKeySafe(safe, &descKey);
   }
   // The key came out of an unlocked safe, so a failure here is reported as a damaged descriptor
   // and not as a missing key.
   if (DISKLIB_SUCCEEDED(err) &&
       CryptoKey_DecryptWithMAC(descKey, Mac(), cipher, cipherLength, &plain,
                                &plainLength) != CRYPTO_ERROR_SUCCESS) {
      Log(DSCPFX "DescriptorOpenEncrypted: CryptoKey_DecryptWithMAC failed\n");
      err = DISKLIBERR_NEEDSREPAIR;
   }
   if (DISKLIB_SUCCEEDED(err)) {
      DescriptorLineSource src;
      DescriptorLineSource_InitBuffer(&src, (const char *)plain, plainLength);
      err = DescriptorParse(&src, desc, flags, ring, keyRing, key, first);
      // The record takes the safe over even if parsing failed. Clearing the local pointer keeps
      // the cleanup below from destroying it too.
      KeySafe_Destroy(desc->descriptorKeySafe);
      desc->descriptorKeySafe = safe;
      safe = NULL;
   }
   KeySafe_Destroy(safe);
   ZeroFree(cipher, cipherLength);
   ZeroFree(plain, plainLength);
   CryptoKey_Free(descKey);
   return err;
}


void
ComposeNoIOInfo(const DiskDescriptor *desc, DescriptorSummary *summary)
{
   memset(summary, 0, sizeof *summary);
   char *adapter = DDB_Get(desc->ddb, "adapterType");
   if (adapter == NULL) {
      Log(DSCPFX "ComposeNoIOInfo: couldn't get adapterType\n");
   } else {
      // The memset above has zeroed what the copy leaves free: "lsilogic" fills 8 of the 16 bytes.
      // A name of 16 or more characters fills the field and has no terminating zero.
      size_t n = strlen(adapter);
      memcpy(summary->adapterType, adapter,
             n < sizeof summary->adapterType ? n : sizeof summary->adapterType);
      free(adapter);
   }
   int32 hw = 0;
   if (!DDB_GetInt(desc->ddb, "virtualHWVersion", &hw)) {
      Log(DSCPFX "ComposeNoIOInfo: couldn't get hwVersion\n");
      hw = 3;
   }
   summary->virtualHWVersion = (uint32)hw;
   summary->cid = desc->cid;
}


// Joins the fields in the order the reader expects. A safe text of 300 bytes and 1000 bytes of
// cipher text give 4 + 24 + 4 + 300 + 4 + 1000 = 1336 bytes. The caller frees *package.
DiskLibError
AssembleEncryptedDescriptor(const KeySafe *safe,
                            const DescriptorSummary *summary,
                            const uint8 *cipher, size_t length,
                            uint8 **package, size_t *packageLength)
{
   char *safeText = NULL;
   size_t safeLength = 0;
   uint8 sum[24];

   *package = NULL;
   *packageLength = 0;
   KeySafeError kerr = KeySafe_Export(safe, &safeText, &safeLength);
   if (kerr != KEYSAFE_SUCCESS) {
      Log(DSCPFX "AssembleEncryptedDescriptor: KeySafe_Export failed\n");
      return DiskLib_MakeError(DISKLIBERR_KEYSAFE, kerr);
   }
   if (length > DESCRIPTOR_PACKAGE_MAX || safeLength > DESCRIPTOR_PACKAGE_MAX) {
      free(safeText);
      return DISKLIBERR_NOTENCDESC;
   }
   ByteBuf buf;
   ByteBuf_Init(&buf);
   DescriptorSummary_Encode(summary, sum);
   PackageBytes(&buf, sum, sizeof sum);
   PackageBytes(&buf, safeText, (uint32)safeLength);
   PackageBytes(&buf, cipher, (uint32)length);
   free(safeText);
   *packageLength = ByteBuf_GetSize(&buf);
   *package = (uint8 *)ByteBuf_Detach(&buf);
   return DISKLIBERR_SUCCESS;
}


// The key comes from the same safe that is exported into the package, so the package carries the
// key its own text needs, still sealed.
DiskLibError
EncryptDescriptorFile(const char *text, size_t length,
                      const DescriptorSummary *summary, const KeySafe *safe,
                      uint8 **package, size_t *packageLength)
{
   CryptoKey *key = NULL;
   uint8 *cipher = NULL;
   size_t cipherLength = 0;

   *package = NULL;
   *packageLength = 0;
   DiskLibError err = GetKeyFromKeySafe(safe, &key);
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   CryptoError cerr = CryptoKey_EncryptWithMAC(key, Mac(), text, length,
                                               &cipher, &cipherLength);
   CryptoKey_Free(key);
   if (cerr != CRYPTO_ERROR_SUCCESS) {
      Log(DSCPFX "EncryptDescriptorFile: CryptoKey_EncryptWithMAC failed\n");
      return DiskLib_MakeError(DISKLIBERR_CRYPTO, cerr);
   }
   err = AssembleEncryptedDescriptor(safe, summary, cipher, cipherLength,
                                     package, packageLength);
   free(cipher);
   return err;
}


DiskLibError
DescriptorWriteEncrypted(DiskDescriptor *desc)
{
   DescriptorSummary summary;
   uint8 *package = NULL;
   size_t packageLength = 0;
   ByteBuf text;

   if (desc->descriptorKeySafe == NULL) {
      return DISKLIBERR_RDONLY;
   }
   ByteBuf_Init(&text);
   DiskLibError err = DescriptorFormat(desc, &text);
   if (DISKLIB_SUCCEEDED(err)) {
      ComposeNoIOInfo(desc, &summary);
      err = EncryptDescriptorFile((const char *)ByteBuf_Get(&text),
                                  ByteBuf_GetSize(&text), &summary,
                                  desc->descriptorKeySafe, &package,
                                  &packageLength);
   }
   // The formatted text is plain, so it is wiped whether or not encryption worked.
   Crypto_Zero(ByteBuf_Get(&text), ByteBuf_GetSize(&text));
   ByteBuf_Destroy(&text);
   // The file is written only once the whole package exists in memory, so a formatting or
   // encryption error leaves the old descriptor in place.
   if (DISKLIB_SUCCEEDED(err)) {
      err = DescriptorWriteText(desc->path, desc->descOffset, desc->descSize,
                                (const char *)package, packageLength);
   }
   free(package);
   return err;
}


/*
 * DescriptorReencrypt --
 *    The descriptor part of a link's re-encryption: only plain and
 *    encrypted descriptors qualify.
 */
DiskLibError
DescriptorReencrypt(DiskDescriptor *desc, const KeySafeUserRing *ring,
                    DiskExtent *first)
{
   KeySafe *safe = NULL;

   if (desc->kind != DESC_KIND_TEXT && desc->kind != DESC_KIND_ENCRYPTED) {
      Log("DISKLIB-LINK  :DiskLinkReencryptDescriptor: can only reencrypt "
          "normal and encrypted descriptors\n");
      return DISKLIBERR_NOTNORMAL;
   }
   // With a ring, a new key is generated and sealed for it; without one, safe stays NULL and the
   // descriptor becomes plain text. desc is not changed until these steps have succeeded.
   if (ring != NULL) {
      const CryptoCipher *cipher = NULL;
      CryptoKey *key = NULL;
      if (CryptoCipher_FromString(DiskLib_GetOptions()->defaultCipherName,
                                  &cipher) != CRYPTO_ERROR_SUCCESS) {
         Log("DISKLIB-LINK  :DiskLinkReencryptDescriptor: "
             "CryptoCipher_FromString failed\n");
         return DISKLIBERR_CRYPTO;
      }
      CryptoError cerr = CryptoKey_Generate(cipher, &key);
      if (cerr != CRYPTO_ERROR_SUCCESS) {
         Log("DISKLIB-LINK  :DiskLinkReencryptDescriptor: "
             "CryptoCipher_Generate failed\n");
         return DiskLib_MakeError(DISKLIBERR_CRYPTO, cerr);
      }
      KeySafeError kerr = KeySafe_Seal(ring, &key, &safe, NULL, NULL);
      CryptoKey_Free(key);
      if (kerr != KEYSAFE_SUCCESS) {
         Log("DISKLIB-LINK  :DiskLinkReencryptDescriptor: KeySafe_Seal "
             "failed\n");
         return DiskLib_MakeError(DISKLIBERR_KEYSAFE, kerr);
      }
   }
   KeySafe_Destroy(desc->descriptorKeySafe);
   desc->descriptorKeySafe = safe;
   // DescriptorWrite picks its writer by kind and returns at once unless rewriteNeeded is set, so
   // both must be stored before the call.
   desc->kind = ring != NULL ? DESC_KIND_ENCRYPTED : DESC_KIND_TEXT;
   desc->rewriteNeeded = TRUE;
   return DescriptorWrite(desc, first);
}
