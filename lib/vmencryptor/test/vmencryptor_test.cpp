/* vmencryptor_test.cpp --
 *    Crypto state texts and queries, data keys and the "%s.key" entries,
 *    result texts.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cryptoKey.h"
#include "dictionary.h"
#include "keySafe.h"
#include "vmencryptor.h"
#include "test/twTempDir.h"

namespace {

struct DictFree {
   void operator()(Dictionary *d) const { Dictionary_Free(d); }
};
struct KeyFree {
   void operator()(CryptoKey *k) const { CryptoKey_Free(k); }
};
struct RingFree {
   void operator()(KeySafeUserRing *r) const { KeySafeUserRing_Destroy(r); }
};
using DictPtr = std::unique_ptr<Dictionary, DictFree>;
using KeyPtr = std::unique_ptr<CryptoKey, KeyFree>;
using RingPtr = std::unique_ptr<KeySafeUserRing, RingFree>;

std::string
Bytes(const CryptoKey *key)
{
   const uint8 *bytes = NULL;
   size_t length = 0;

   CryptoKey_GetKeyData(key, &bytes, &length);
   return std::string(reinterpret_cast<const char *>(bytes), length);
}

/* A dictionary whose body is sealed under a fresh ring. */
DictPtr
SealedDict()
{
   DictPtr dict(Dictionary_Create());
   KeySafeUserRing *ring = NULL;

   EXPECT_EQ(0u, VMEncryptor_GenerateDataKey(NULL, &ring));
   EXPECT_TRUE(Dictionary_Rekey(dict.get(), ring));
   KeySafeUserRing_Destroy(ring);
   EXPECT_TRUE(Dictionary_IsEncrypted(dict.get()));
   return dict;
}

const char *
Entry(Dictionary *dict, const char *name)
{
   const char *none = NULL;
   return *static_cast<char **>(Dictionary_Get(dict, &none, DICT_STRING, name));
}


TEST(VMCryptoState, TextsBothWays)
{
   const struct {
      const char *text;
      VMCryptoState state;
   } reads[] = {
      { "none", 0 },
      { "encrypted", 1 },
      { "obfuscated", 2 },
      { "encryptedObfuscated", 3 },
      { "ENCRYPTEDOBFUSCATED", 3 },
      { "Obfuscated", 2 },
      { "encrypted ", 0 },
      { " encrypted", 0 },
      { "", 0 },
      { "encryptedObfuscatedX", 0 },
      { NULL, 0 },
   };
   for (const auto &r : reads) {
      EXPECT_EQ(r.state, VMEncryptor_CryptoStateFromString(r.text))
         << (r.text ? r.text : "(null)");
   }
   EXPECT_STREQ("none", VMEncryptor_CryptoStateToString(0));
   EXPECT_STREQ("encrypted", VMEncryptor_CryptoStateToString(1));
   EXPECT_STREQ("obfuscated", VMEncryptor_CryptoStateToString(2));
   EXPECT_STREQ("encryptedObfuscated", VMEncryptor_CryptoStateToString(3));
   EXPECT_STREQ("unknown", VMEncryptor_CryptoStateToString(4));
   EXPECT_STREQ("unknown", VMEncryptor_CryptoStateToString(0xFFFFFFFFu));
}

TEST(VMCryptoState, Queries)
{
   /* Rows: query; columns: the answer for states 0..3. */
   const struct {
      uint32 query;
      bool answer[4];
   } rows[] = {
      { 0, { false, true, true, true } },
      { 1, { false, false, true, true } },
      { 2, { false, true, true, true } },
      { 3, { false, true, false, true } },
      { 4, { false, true, true, true } },
      { 5, { false, true, true, true } },
      { 6, { false, true, true, true } },
      { 7, { false, true, true, true } },
      { 8, { false, false, false, false } },
      { 0xFFFFFFFFu, { false, false, false, false } },
   };
   for (const auto &r : rows) {
      for (VMCryptoState s = 0; s < 4; s++) {
         EXPECT_EQ(r.answer[s], VMEncryptor_TestCryptoState(s, r.query) != FALSE)
            << "state " << s << " query " << r.query;
      }
   }
   /* A state outside the table has neither property. */
   EXPECT_FALSE(VMEncryptor_TestCryptoState(4, 2));
}

TEST(VMCryptoState, StoredInConfiguration)
{
   DictPtr dict(Dictionary_Create());

   EXPECT_EQ(0u, VMEncryptorGetCryptoState(dict.get()));
   VMEncryptorStoreCryptoState(dict.get(), 3);
   EXPECT_STREQ("encryptedObfuscated", Entry(dict.get(), "cryptoState"));
   EXPECT_EQ(3u, VMEncryptorGetCryptoState(dict.get()));
   VMEncryptorStoreCryptoState(dict.get(), 1);
   EXPECT_EQ(1u, VMEncryptorGetCryptoState(dict.get()));
}

TEST(VMEncryptor, GenerateDataKey)
{
   CryptoKey *key = NULL;
   KeySafeUserRing *ring = NULL;

   EXPECT_EQ(VMENCRYPTOR_BAD_PARAM, VMEncryptor_GenerateDataKey(NULL, NULL));
   ASSERT_EQ(0u, VMEncryptor_GenerateDataKey(&key, &ring));
   KeyPtr k(key);
   RingPtr r(ring);
   EXPECT_EQ(16u, Bytes(key).size());
   ASSERT_EQ(1u, KeySafeUserRing_GetCount(ring));
   CryptoKey *held = NULL;
   ASSERT_EQ(0u, KeySafeUserRing_GetKey(ring, 0, &held));
   KeyPtr h(held);
   EXPECT_EQ(Bytes(key), Bytes(held));

   /* Each call makes a new key; one output alone is enough. */
   CryptoKey *other = NULL;
   ASSERT_EQ(0u, VMEncryptor_GenerateDataKey(&other, NULL));
   KeyPtr o(other);
   EXPECT_NE(Bytes(key), Bytes(other));
}

TEST(VMEncryptor, DataFileKeyRoundTrip)
{
   DictPtr dict = SealedDict();
   CryptoKey *key = NULL;
   ASSERT_EQ(0u, VMEncryptor_GenerateDataKey(&key, NULL));
   KeyPtr k(key);

   ASSERT_EQ(0u, VMEncryptorSetDataFileKey(dict.get(), "scsi0:1", key));
   const char *text = Entry(dict.get(), "scsi0:1.key");
   ASSERT_NE(nullptr, text);
   EXPECT_EQ(0, strncmp(text, "type=key:cipher=AES-128:key=", 28)) << text;

   CryptoKey *back = NULL;
   KeySafeUserRing *ring = NULL;
   ASSERT_EQ(0u, VMEncryptor_GetDataFileKey(dict.get(), "SCSI0:1", &back, &ring));
   KeyPtr b(back);
   RingPtr r(ring);
   ASSERT_NE(nullptr, back);
   EXPECT_EQ(Bytes(key), Bytes(back));
   ASSERT_EQ(1u, KeySafeUserRing_GetCount(ring));
   CryptoKey *held = NULL;
   ASSERT_EQ(0u, KeySafeUserRing_GetKey(ring, 0, &held));
   KeyPtr h(held);
   EXPECT_EQ(Bytes(key), Bytes(held));

   /* The ring alone. */
   KeySafeUserRing *only = NULL;
   ASSERT_EQ(0u, VMEncryptor_GetDataFileKey(dict.get(), "scsi0:1", NULL, &only));
   RingPtr o(only);
   EXPECT_EQ(1u, KeySafeUserRing_GetCount(only));

   ASSERT_EQ(0u, VMEncryptorRemoveDataFileKey(dict.get(), "Scsi0:1"));
   EXPECT_FALSE(Dictionary_IsDefined(dict.get(), "scsi0:1.key"));
   KeySafeUserRing *gone = NULL;
   EXPECT_EQ(0u, VMEncryptor_GetDataFileKey(dict.get(), "scsi0:1", NULL, &gone));
   EXPECT_EQ(nullptr, gone);
}

TEST(VMEncryptor, DataFileKeyAbsentOrBroken)
{
   DictPtr dict(Dictionary_Create());
   CryptoKey *const presetKey = reinterpret_cast<CryptoKey *>(0x1);
   KeySafeUserRing *const presetRing = reinterpret_cast<KeySafeUserRing *>(0x2);
   CryptoKey *key = presetKey;
   KeySafeUserRing *ring = presetRing;

   /* No entry: the disk is in clear and the outputs stay as they were. */
   EXPECT_EQ(0u, VMEncryptor_GetDataFileKey(dict.get(), "scsi0:0", &key, &ring));
   EXPECT_EQ(presetKey, key);
   EXPECT_EQ(presetRing, ring);
   EXPECT_EQ(VMENCRYPTOR_BAD_PARAM,
             VMEncryptor_GetDataFileKey(dict.get(), "scsi0:0", NULL, NULL));

   /* An entry that is there but does not import must not read as clear. */
   const char *junk = "type=key:cipher=AES-128:key=%%%";
   Dictionary_Set(dict.get(), &junk, DICT_STRING, "ide0:0.key");
   EXPECT_EQ(VMENCRYPTOR_KEYSAFE_ERROR,
             VMEncryptor_GetDataFileKey(dict.get(), "ide0:0", &key, &ring));
   EXPECT_EQ(nullptr, key);
   EXPECT_EQ(nullptr, ring);
}

TEST(VMEncryptor, DataFileKeyNeverStoredInClear)
{
   DictPtr dict(Dictionary_Create());
   CryptoKey *key = NULL;
   ASSERT_EQ(0u, VMEncryptor_GenerateDataKey(&key, NULL));
   KeyPtr k(key);

   EXPECT_EQ(VMENCRYPTOR_DICT_ERROR,
             VMEncryptorSetDataFileKey(dict.get(), "ide0:0", key));
   EXPECT_TRUE(Dictionary_NotSet(dict.get(), "ide0:0.key"));
}

TEST(VMEncryptor, SavedConfig)
{
   std::string dirText = twtest::TempRoot() + "/vmencXXXXXX";
   char *dir = &dirText[0];
   ASSERT_NE(nullptr, mkdtemp(dir));
   std::string cfg = std::string(dir) + "/a.hvx";
   EXPECT_FALSE(VMEncryptorHasSavedConfig(cfg.c_str()));
   FILE *f = fopen((cfg + ".sav").c_str(), "w");
   ASSERT_NE(nullptr, f);
   fclose(f);
   EXPECT_TRUE(VMEncryptorHasSavedConfig(cfg.c_str()));
   remove((cfg + ".sav").c_str());
   twtest::RemoveTree(dir);
}

TEST(VMEncryptor, ErrorTexts)
{
   const struct {
      VMEncryptorError code;
      const char *text;
   } rows[] = {
      { 0, "The operation completed successfully." },
      { 1, "Memory exhausted." },
      { 2, "Unknown error." },
      { 3, "Dictionary error." },
      { 4, "Key locator error." },
      { 5, "Key safe error." },
      { 6, "File I/O error." },
      { 7, "Unrecoverable error, VM may be corrupted." },
      { 8, "VM is not currently encrypted." },
      { 9, "Bad parameter." },
      { 10, "Crypto error." },
      { 11, "Disklib error." },
      { 12, "Authentication keys are required." },
      { 13, "Operation cancelled by user." },
      { 14, "VM is not password-protected." },
      { 15, "Cannot encrypt/decrypt/reencrypt a VM with a checkpoint." },
      { 16, "Imported key is not a private key." },
      { 17, "Provided key does not work." },
      { 18, "Couldn't unlock the VM." },
      { 19, "Unknown VMEncryptor error." },
      { 0xFFFFFFFFu, "Unknown VMEncryptor error." },
   };
   for (const auto &r : rows) {
      EXPECT_STREQ(r.text, VMEncryptor_ErrorToString(r.code)) << r.code;
   }
}

} // namespace
