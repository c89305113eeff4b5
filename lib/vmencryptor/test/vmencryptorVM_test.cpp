/* vmencryptorVM_test.cpp --
 *    Whole-VM operations on a VM directory with two disks (one listed in
 *    the configuration and the saved configuration), an NVRAM file and a
 *    suspend file: every disk and file opens with the keys and state its
 *    configuration records after each step, and failing steps leave the
 *    VM as its configuration says.
 */
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "cryptoKey.h"
#include "crypto.h"
#include "dictionary.h"
#include "diskLib.h"
#include "diskLibCreate.h"
#include "encFile.h"
#include "file.h"
#include "keyFile.h"
#include "keyLocator.h"
#include "keySafe.h"
#include "vmencryptor.h"
#include "test/twTempDir.h"

namespace {

const uint64 kCapacity = 4096;

std::string
Slurp(const std::string &path)
{
   std::string s;
   FILE *f = fopen(path.c_str(), "rb");
   if (f != NULL) {
      char buf[65536];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
         s.append(buf, n);
      }
      fclose(f);
   }
   return s;
}

void
Spit(const std::string &path, const std::string &data)
{
   FILE *f = fopen(path.c_str(), "wb");
   ASSERT_NE(f, nullptr);
   fwrite(data.data(), 1, data.size(), f);
   fclose(f);
}


class VMEncrypt : public ::testing::Test {
protected:
   void SetUp() override {
      std::string tmplText = twtest::TempRoot() + "/tw-vmenc-XXXXXX";
      char *tmpl = &tmplText[0];
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir_ = tmpl;
      ASSERT_TRUE(DiskLib_Init());
      DiskLib_GetOptions()->twoGBFlatExtentSize = 2048;
      cfg_ = dir_ + "/vm.hvx";
      Spit(cfg_, "config.version = \"8\"\n"
                 "ide0:0.present = \"TRUE\"\n"
                 "ide0:0.fileName = \"a.hvdk\"\n"
                 "scsi0:1.present = \"TRUE\"\n"
                 "scsi0:1.fileName = \"b.hvdk\"\n"
                 "scsi0:2.present = \"TRUE\"\n"
                 "ide1:0.present = \"TRUE\"\n"
                 "ide1:0.deviceType = \"cdrom-image\"\n"
                 "ide1:0.fileName = \"x.iso\"\n"
                 "nvram = \"vm.nvram\"\n");
      Spit(cfg_ + ".sav", "config.version = \"8\"\n"
                          "ide0:0.present = \"TRUE\"\n"
                          "ide0:0.fileName = \"a.hvdk\"\n");
      Spit(dir_ + "/x.iso", "iso");
      nvram_ = std::string(8000, 'n') + "end";
      suspend_ = std::string(5000, 's');
      Spit(dir_ + "/vm.nvram", nvram_);
      Spit(dir_ + "/vm.hvss", suspend_);
      MakeDisk("a.hvdk", DISKLIB_CREATE_MONOLITHIC_SPARSE, 1);
      MakeDisk("b.hvdk", DISKLIB_CREATE_2GB_FLAT, 2);
      ring_ = NewRing();
   }
   void TearDown() override {
      KeySafeUserRing_Destroy(ring_);
      while (DiskLib_IsInitialized()) {
         DiskLib_Exit();
      }
      std::string cmd = "rm -rf '" + dir_ + "'";
      ASSERT_EQ(system(cmd.c_str()), 0);
   }
   static KeySafeUserRing *NewRing() {
      KeySafeUserRing *ring = NULL;
      EXPECT_EQ(VMEncryptor_GenerateDataKey(NULL, &ring), 0u);
      return ring;
   }
   void MakeDisk(const char *name, uint32 type, uint8 fill) {
      std::string path = dir_ + "/" + name;
      DiskLibCreateParam p = {};
      p.fileName = (char *)path.c_str();
      p.createType = type;
      p.adapterType = 2;
      p.capacity = kCapacity;
      p.grainSize = 16;
      ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
      std::string data(kCapacity * 512, '\0');
      for (size_t i = 0; i < data.size(); i += 7) {
         data[i] = (char)(fill + i / 512);
      }
      ASSERT_EQ(DiskLib_Write(h, 0, kCapacity, data.data(), NULL, NULL),
                DISKLIBERR_SUCCESS);
      DiskLib_Close(h);
      data_[name] = data;
   }
   std::map<std::string, std::string> Files() {
      std::map<std::string, std::string> m;
      char **names = NULL;
      int n = File_ListDirectory(dir_.c_str(), &names);
      for (int i = 0; i < n; i++) {
         m[names[i]] = Slurp(dir_ + "/" + names[i]);
         free(names[i]);
      }
      free(names);
      return m;
   }
   /* The configuration (or saved one) opened with ring; NULL when it
    * does not open. */
   Dictionary *Load(const std::string &path, KeySafeUserRing *ring) {
      Dictionary *d = Dictionary_Create();
      if (!Dictionary_LoadAndUnlock(d, path.c_str(), ring, NULL,
                                    DICT_LEVEL_TAG_DEFAULT)) {
         Dictionary_Free(d);
         return NULL;
      }
      return d;
   }
   /* The disk opens with the key its configuration records and reads
    * what it was made with; encrypted as asked. */
   void ExpectDisk(Dictionary *cfg, const char *device, const char *name,
                   bool encrypted) {
      SCOPED_TRACE(name);
      KeySafeUserRing *ring = NULL;
      ASSERT_EQ(VMEncryptor_GetDataFileKey(cfg, device, NULL, &ring), 0u);
      EXPECT_EQ(ring != NULL, encrypted);
      std::string path = dir_ + "/" + name;
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open(path.c_str(), 0, ring, &h), DISKLIBERR_SUCCESS);
      DiskLibInfo *info = NULL;
      ASSERT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
      EXPECT_EQ(info->cipher != NULL, encrypted);
      DiskLib_FreeInfo(info);
      std::string now(kCapacity * 512, '\0');
      ASSERT_EQ(DiskLib_Read(h, 0, kCapacity, &now[0], NULL, NULL),
                DISKLIBERR_SUCCESS);
      EXPECT_TRUE(now == data_[name]);
      DiskLib_Close(h);
      if (encrypted) {
         EXPECT_TRUE(DISKLIB_FAILED(DiskLib_Open(path.c_str(), 0, NULL, &h)));
      }
      KeySafeUserRing_Destroy(ring);
   }
   /* An ancillary file reads its bytes with the recorded key. */
   void ExpectFile(Dictionary *cfg, const char *name, const std::string &bytes,
                   bool encrypted) {
      SCOPED_TRACE(name);
      CryptoKey *key = NULL;
      ASSERT_EQ(VMEncryptor_GetDataFileKey(cfg, VMENCRYPTOR_ANCILLARY_FILES,
                                           &key, NULL), 0u);
      EXPECT_EQ(key != NULL, encrypted);
      std::string path = dir_ + "/" + name;
      std::string plain = dir_ + "/plain.out";
      ASSERT_EQ(EncFile_CopyReencrypted(path.c_str(), key, plain.c_str(), NULL,
                                        TRUE), 0u);
      EXPECT_TRUE(Slurp(plain) == bytes);
      EXPECT_EQ(Slurp(path) != bytes, encrypted);
      unlink(plain.c_str());
      CryptoKey_Free(key);
   }
   void ExpectVM(KeySafeUserRing *ring, VMCryptoState state) {
      bool encrypted = state == VMCRYPTOSTATE_ENCRYPTED;
      Dictionary *cfg = Load(cfg_, ring);
      Dictionary *sav = Load(cfg_ + ".sav", ring);
      ASSERT_NE(cfg, nullptr);
      ASSERT_NE(sav, nullptr);
      EXPECT_EQ(Dictionary_IsEncrypted(cfg), ring != NULL);
      EXPECT_EQ(Dictionary_IsEncrypted(sav), ring != NULL);
      if (ring != NULL) {
         EXPECT_EQ(Load(cfg_, NULL), nullptr);
      }
      EXPECT_EQ(VMEncryptorGetCryptoState(cfg), state);
      EXPECT_EQ(VMEncryptorGetCryptoState(sav), state);
      ExpectDisk(cfg, "ide0:0", "a.hvdk", encrypted);
      ExpectDisk(sav, "ide0:0", "a.hvdk", encrypted);
      ExpectDisk(cfg, "scsi0:1", "b.hvdk", encrypted);
      ExpectFile(cfg, "vm.nvram", nvram_, encrypted);
      ExpectFile(sav, "vm.hvss", suspend_, encrypted);
      EXPECT_EQ(Slurp(dir_ + "/x.iso"), "iso");
      Dictionary_Free(cfg);
      Dictionary_Free(sav);
   }

   std::string dir_, cfg_, nvram_, suspend_;
   std::map<std::string, std::string> data_;
   KeySafeUserRing *ring_ = NULL;
};


TEST_F(VMEncrypt, EncryptAndDecryptEveryDiskAndFile)
{
   ASSERT_EQ(VMEncryptor_SetVMCryptoState(cfg_.c_str(), 1, NULL, NULL, ring_,
                                          NULL, NULL), 0u);
   ExpectVM(ring_, VMCRYPTOSTATE_ENCRYPTED);
   EXPECT_EQ(Files().count("a.hvdk-reencrypttmp"), 0u);

   /* The same state again touches nothing. */
   auto before = Files();
   EXPECT_EQ(VMEncryptor_SetVMCryptoState(cfg_.c_str(), 1, NULL, ring_, ring_,
                                          NULL, NULL), 0u);
   EXPECT_TRUE(Files() == before);

   /* Fresh keys, same state and data. */
   Dictionary *cfg = Load(cfg_, ring_);
   CryptoKey *oldKey = NULL;
   ASSERT_EQ(VMEncryptor_GetDataFileKey(cfg, "ide0:0", &oldKey, NULL), 0u);
   Dictionary_Free(cfg);
   ASSERT_EQ(VMEncryptor_ReencryptVM(cfg_.c_str(), NULL, ring_, NULL, NULL),
             0u);
   ExpectVM(ring_, VMCRYPTOSTATE_ENCRYPTED);
   cfg = Load(cfg_, ring_);
   CryptoKey *newKey = NULL;
   ASSERT_EQ(VMEncryptor_GetDataFileKey(cfg, "ide0:0", &newKey, NULL), 0u);
   Dictionary_Free(cfg);
   const uint8 *a, *b;
   size_t na, nb;
   CryptoKey_GetKeyData(oldKey, &a, &na);
   CryptoKey_GetKeyData(newKey, &b, &nb);
   EXPECT_FALSE(na == nb && memcmp(a, b, na) == 0);
   CryptoKey_Free(oldKey);
   CryptoKey_Free(newKey);

   ASSERT_EQ(VMEncryptor_SetVMCryptoState(cfg_.c_str(), 0, NULL, ring_, NULL,
                                          NULL, NULL), 0u);
   ExpectVM(NULL, VMCRYPTOSTATE_NONE);
   /* A VM in clear is left alone. */
   before = Files();
   EXPECT_EQ(VMEncryptor_ReencryptVM(cfg_.c_str(), NULL, NULL, NULL, NULL), 0u);
   EXPECT_TRUE(Files() == before);
}

TEST_F(VMEncrypt, RefusalsAndCancelsLeaveTheVMAsItWas)
{
   auto before = Files();
   /* No obfuscation key on this host. */
   EXPECT_EQ(VMEncryptor_SetVMCryptoState(cfg_.c_str(), 2, NULL, NULL, NULL,
                                          NULL, NULL), 10u);
   EXPECT_EQ(VMEncryptor_SetVMCryptoState(cfg_.c_str(), 3, NULL, NULL, NULL,
                                          NULL, NULL), 10u);
   EXPECT_EQ(VMEncryptor_SetVMCryptoState(cfg_.c_str(), 1, NULL, NULL, NULL,
                                          NULL, NULL), 9u);
   EXPECT_TRUE(Files() == before);

   int calls = 0;
   auto no = [](void *data, int) -> Bool {
      ++*static_cast<int *>(data);
      return FALSE;
   };
   EXPECT_EQ(VMEncryptor_SetVMCryptoState(cfg_.c_str(), 1, NULL, NULL, ring_,
                                          no, &calls), 13u);
   EXPECT_GT(calls, 0);
   EXPECT_TRUE(Files() == before);

   /* Obfuscated with a ring of the caller's: data stays in clear, the
    * descriptors and the configuration are sealed. */
   ASSERT_EQ(VMEncryptor_SetVMCryptoState(cfg_.c_str(), 2, NULL, NULL, ring_,
                                          NULL, NULL), 0u);
   Dictionary *cfg = Load(cfg_, ring_);
   ASSERT_NE(cfg, nullptr);
   EXPECT_EQ(VMEncryptorGetCryptoState(cfg), VMCRYPTOSTATE_OBFUSCATED);
   KeySafeUserRing *diskRing = NULL;
   ASSERT_EQ(VMEncryptor_GetDataFileKey(cfg, "ide0:0", NULL, &diskRing), 0u);
   ASSERT_NE(diskRing, nullptr);
   DiskHandle *h = NULL;
   std::string a = dir_ + "/a.hvdk";
   EXPECT_TRUE(DISKLIB_FAILED(DiskLib_Open(a.c_str(), 0, NULL, &h)));
   ASSERT_EQ(DiskLib_Open(a.c_str(), 0, diskRing, &h), DISKLIBERR_SUCCESS);
   DiskLibInfo *info = NULL;
   ASSERT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
   EXPECT_EQ(info->cipher, nullptr);
   DiskLib_FreeInfo(info);
   DiskLib_Close(h);
   KeySafeUserRing_Destroy(diskRing);
   Dictionary_Free(cfg);
}

TEST_F(VMEncrypt, AFailedAncillaryCopyKeepsTheOldKey)
{
   /* A suspend-state name that cannot be copied. */
   ASSERT_EQ(mkdir((dir_ + "/vm.hvsn").c_str(), 0700), 0);
   EXPECT_EQ(VMEncryptor_SetVMCryptoState(cfg_.c_str(), 1, NULL, NULL, ring_,
                                          NULL, NULL), 6u);
   Dictionary *cfg = Load(cfg_, ring_);
   ASSERT_NE(cfg, nullptr);
   /* The disks are committed and recorded; the files keep no key. */
   ExpectDisk(cfg, "ide0:0", "a.hvdk", true);
   ExpectFile(cfg, "vm.nvram", nvram_, false);
   ExpectFile(cfg, "vm.hvss", suspend_, false);
   Dictionary_Free(cfg);
   rmdir((dir_ + "/vm.hvsn").c_str());
   /* Once the name is free the move completes. */
   ASSERT_EQ(VMEncryptor_SetVMCryptoState(cfg_.c_str(), 1, NULL, ring_, ring_,
                                          NULL, NULL), 0u);
   ExpectVM(ring_, VMCRYPTOSTATE_ENCRYPTED);
}

TEST_F(VMEncrypt, AuthenticationKeysAndPasswords)
{
   /* A file in clear has no password to change. */
   EXPECT_EQ(VMEncryptorChangePasswordOnDict(cfg_.c_str(), NULL, NULL, "pw",
                                             FALSE), 12u);
   ASSERT_EQ(VMEncryptor_SetVMCryptoState(cfg_.c_str(), 1, NULL, NULL, ring_,
                                          NULL, NULL), 0u);
   EXPECT_EQ(VMEncryptor_SetAuthenticationKeys(cfg_.c_str(), NULL, ring_,
                                               NULL), 12u);
   /* Sealed for bare keys only: no password to replace. */
   EXPECT_EQ(VMEncryptorChangePasswordInt(cfg_.c_str(), NULL, ring_, "pw",
                                          TRUE), 14u);

   /* Another ring, then a passphrase beside it. */
   KeySafeUserRing *other = NewRing();
   ASSERT_EQ(VMEncryptor_SetAuthenticationKeys(cfg_.c_str(), NULL, ring_,
                                               other), 0u);
   EXPECT_EQ(Load(cfg_, ring_), nullptr);
   ExpectVM(other, VMCRYPTOSTATE_ENCRYPTED);
   ASSERT_EQ(VMEncryptorChangePasswordInt(cfg_.c_str(), NULL, other, "first",
                                          FALSE), 0u);
   KeySafeUserRing *phrase = NULL;
   ASSERT_EQ(KeySafeUserRing_Create(&phrase), KEYSAFE_SUCCESS);
   ASSERT_EQ(KeySafeUserRing_AddPassphrase(phrase, "first", NULL),
             KEYSAFE_SUCCESS);
   ExpectVM(phrase, VMCRYPTOSTATE_ENCRYPTED);
   ASSERT_EQ(VMEncryptorChangePasswordInt(cfg_.c_str(), NULL, phrase,
                                          "second", TRUE), 0u);
   EXPECT_EQ(Load(cfg_, phrase), nullptr);
   KeySafeUserRing_Destroy(phrase);
   ASSERT_EQ(KeySafeUserRing_Create(&phrase), KEYSAFE_SUCCESS);
   ASSERT_EQ(KeySafeUserRing_AddPassphrase(phrase, "second", NULL),
             KEYSAFE_SUCCESS);
   ExpectVM(phrase, VMCRYPTOSTATE_ENCRYPTED);
   ExpectVM(other, VMCRYPTOSTATE_ENCRYPTED);
   KeySafeUserRing_Destroy(phrase);
   KeySafeUserRing_Destroy(other);

   /* A key file without a private part cannot reset the password. */
   const CryptoCipher *aes = NULL;
   ASSERT_EQ(CryptoCipher_FromString("AES-128", &aes), CRYPTO_ERROR_SUCCESS);
   CryptoKey *key = NULL;
   ASSERT_EQ(CryptoKey_Generate(aes, &key), CRYPTO_ERROR_SUCCESS);
   std::string keyFile = dir_ + "/admin.key";
   ASSERT_EQ(KeyFile_Write(key, "kfpw", keyFile.c_str()), 0u);
   CryptoKey_Free(key);
   EXPECT_EQ(VMEncryptor_ResetPassword(cfg_.c_str(), keyFile.c_str(), "kfpw",
                                       "third"), 16u);
   EXPECT_EQ(VMEncryptor_ResetPassword(cfg_.c_str(), keyFile.c_str(), "wrong",
                                       "third"), 7u);
}

} // namespace

namespace {

TEST_F(VMEncrypt, AnObfuscatedConfigurationIsResealedOrOpened)
{
   const CryptoCipher *aes = NULL;
   ASSERT_EQ(CryptoCipher_FromString("AES-128", &aes), CRYPTO_ERROR_SUCCESS);
   CryptoKey *roleKey = NULL, *wrong = NULL;
   ASSERT_EQ(CryptoKey_Generate(aes, &roleKey), CRYPTO_ERROR_SUCCESS);
   ASSERT_EQ(CryptoKey_Generate(aes, &wrong), CRYPTO_ERROR_SUCCESS);
   KeyLocator *role = NULL;
   ASSERT_EQ(KeyLocator_CreateLinkToRole(KEYLOCATOR_ROLE_OBFUSCATION, &role),
             0u);
   KeySafeUserRing *roleRing = NULL;
   ASSERT_EQ(KeySafeUserRing_Create(&roleRing), KEYSAFE_SUCCESS);
   ASSERT_EQ(KeySafeUserRing_AddLocator(roleRing, role, roleKey),
             KEYSAFE_SUCCESS);
   KeyLocator_Destroy(role);
   Dictionary *cfg = Load(cfg_, NULL);
   ASSERT_NE(cfg, nullptr);
   ASSERT_TRUE(Dictionary_Rekey(cfg, roleRing));
   ASSERT_TRUE(Dictionary_Write(cfg, cfg_.c_str()));
   Dictionary_Free(cfg);

   auto before = Files();
   EXPECT_EQ(VMEncryptorRekeyObfuscatedConfig(cfg_.c_str(), wrong, TRUE), 3u);
   EXPECT_TRUE(Files() == before);
   ASSERT_EQ(VMEncryptorRekeyObfuscatedConfig(cfg_.c_str(), roleKey, TRUE), 0u);
   EXPECT_NE(Slurp(cfg_), before[std::string("vm.hvx")]);   /* a new key */
   cfg = Load(cfg_, roleRing);
   ASSERT_NE(cfg, nullptr);
   EXPECT_TRUE(Dictionary_IsEncrypted(cfg));
   Dictionary_Free(cfg);
   ASSERT_EQ(VMEncryptorRekeyObfuscatedConfig(cfg_.c_str(), roleKey, FALSE), 0u);
   cfg = Load(cfg_, NULL);
   ASSERT_NE(cfg, nullptr);
   EXPECT_FALSE(Dictionary_IsEncrypted(cfg));
   EXPECT_EQ(Dict_GetBool(cfg, FALSE, "ide0:0.present"), TRUE);
   Dictionary_Free(cfg);
   KeySafeUserRing_Destroy(roleRing);
   CryptoKey_Free(roleKey);
   CryptoKey_Free(wrong);
}

} // namespace
