/* vmhsKeyLocator_test.cpp --
 *    Encrypted virtual machines in the host services: what a locked one
 *    says it needs, unlocking it with a passphrase, its key cache in the
 *    database, and the keys of its disks.
 */
#include <set>

#include "cryptoKey.h"
#include "dictionary.h"
#include "keySafe.h"
#include "vmdbVmCfgUtil.h"
#include "vmhsVmTestUtil.h"

namespace {

CryptoKey *
NewKey()
{
   const CryptoCipher *cipher = NULL;
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoCipher_FromString(CRYPTO_NAME_AES_128, &cipher));
   CryptoKey *key = NULL;
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(cipher, &key));
   return key;
}


/* A ring whose only entry is locator (taken over) with a new key. */
KeySafeUserRing *
RingOf(KeyLocator *locator)
{
   KeySafeUserRing *ring = NULL;
   EXPECT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&ring));
   CryptoKey *key = NewKey();
   EXPECT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddLocator(ring, locator, key));
   CryptoKey_Free(key);
   KeyLocator_Destroy(locator);
   return ring;
}


/* The size and the ids of a cache text, sorted (its keys are wrapped
 * anew, with a fresh salt, on every export, and an import lists them in
 * the other order). */
std::set<std::string>
CacheIds(const std::string &text)
{
   std::set<std::string> ids;
   size_t pos = 0;
   while (pos < text.size()) {
      size_t end = text.find(':', pos);
      std::string field = text.substr(pos, end == std::string::npos ? end : end - pos);
      size_t eq = field.find('=');
      if (field.compare(0, 6, "expKey") != 0 && eq != std::string::npos) {
         ids.insert(field.compare(0, 5, "size=") == 0 ? field : field.substr(eq + 1));
      }
      pos = end == std::string::npos ? text.size() : end + 1;
   }
   return ids;
}


class VmhsKeyTest : public VmhsVmTest {
protected:
   /* Writes the test machine to path sealed under ring (freed). */
   void WriteSealed(const std::string &path, KeySafeUserRing *ring) {
      WriteFile(path, kVmhsTestVm);
      Dictionary *dict = Dictionary_Create();
      ASSERT_TRUE(Dictionary_Load(dict, path.c_str(), DICT_LEVEL_TAG_DEFAULT));
      ASSERT_TRUE(Dictionary_Rekey(dict, ring));
      ASSERT_TRUE(Dictionary_Write(dict, path.c_str()));
      Dictionary_Free(dict);
      KeySafeUserRing_Destroy(ring);
      ASSERT_EQ(std::string::npos, ReadFile(path).find("memsize"));
   }
   void StartWithPassphraseVm(const char *passphrase) {
      ASSERT_EQ(0, Start());
      KeySafeUserRing *ring = NULL;
      ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&ring));
      ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddPassphrase(ring, passphrase, NULL));
      WriteSealed(cfg_, ring);
      ASSERT_EQ(0, Manage(cfg_, &vm_));
   }
};


TEST_F(VmhsKeyTest, EncryptedVmRegistersLockedWithTheKindOfKeyItNeeds)
{
   ASSERT_EQ(0, Start());
   KeyLocator *l;
   struct Case {
      const char *what;
      KeySafeUserRing *ring;
      const char *reason;
   } cases[] = {
      { "passphrase", NULL, "passphrase" },
      { "ldap", (KeyLocator_CreateLDAP("dir.example", NULL, 389, FALSE, "cn=box", &l), RingOf(l)),
        "ldap" },
      { "script", (KeyLocator_CreateScript("/usr/bin/key-script", "arg", 4, &l), RingOf(l)),
        "script" },
      { "obfuscation role",
        (KeyLocator_CreateLinkToRole(KEYLOCATOR_ROLE_OBFUSCATION, &l), RingOf(l)), "role" },
      { "another role",
        (KeyLocator_CreateLinkToRole(KEYLOCATOR_ROLE_ADMIN_IDENT, &l), RingOf(l)), "unknown" },
   };
   ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&cases[0].ring));
   ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddPassphrase(cases[0].ring, "secret", NULL));
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      std::string file = vmDir_ + "/" + c.what + ".hvx";
      WriteSealed(file, c.ring);
      std::string vm;
      ASSERT_EQ(0, Manage(file, &vm));
      EXPECT_EQ("locked", Get(vm + "cfgStatus"));
      EXPECT_EQ(c.reason, Get(vm + "cfgStatus/locked/reason"));
      EXPECT_EQ(file, Get(vm + "cfgPath"));
      EXPECT_EQ("1", Get(vm + "present"));
      EXPECT_EQ("", Get(vm + "vmx/cfgState/val/name"));
      EXPECT_TRUE(LockedElsewhere(file));
   }
}


TEST_F(VmhsKeyTest, UnlockWithThePassphraseLoadsTheVmAndKeepsItsKey)
{
   StartWithPassphraseVm("correct horse");
   ASSERT_EQ("locked", Get(vm_ + "cfgStatus"));
   EXPECT_EQ(1, VMHS_UnlockVM(hs_, "/vm/#0000000000000000/", "correct horse"));

   EXPECT_GT(0, VMHS_UnlockVM(hs_, vm_.c_str(), "wrong horse"));
   EXPECT_NE(nullptr, VMHS_GetLastError(hs_));
   EXPECT_EQ("locked", Get(vm_ + "cfgStatus"));
   EXPECT_EQ("passphrase", Get(vm_ + "cfgStatus/locked/reason"));
   EXPECT_EQ("", Get(vm_ + "vmx/cfgState/val/name"));

   ASSERT_EQ(0, VMHS_UnlockVM(hs_, vm_.c_str(), "correct horse"));
   EXPECT_EQ(nullptr, VMHS_GetLastError(hs_));
   EXPECT_EQ("ok", Get(vm_ + "cfgStatus"));
   EXPECT_EQ("Box", Get(vm_ + "vmx/cfgState/val/name"));
   EXPECT_EQ(1, VMHS_UnlockVM(hs_, vm_.c_str(), "correct horse")) << "not locked";

   /* The unlocked key is in the node and comes back from it. */
   std::string cache = Get(vm_ + "keyLocatorCache");
   EXPECT_FALSE(cache.empty());
   KeyLocatorState *state = NULL;
   ASSERT_EQ(0, VMHSLoadKeyLocatorCache(ctx_, vm_.c_str(), &state));
   char *text = NULL;
   size_t length = 0;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_ExportCache(state, &text, &length));
   EXPECT_EQ(CacheIds(cache), CacheIds(std::string(text, length)));
   EXPECT_EQ(0u, CacheIds(cache).count("size=0"));
   EXPECT_LT(1u, CacheIds(cache).size());
   free(text);
   KeyLocator_DestroyState(state);

   /* With the cached key a change is saved without asking again, and
    * the file stays encrypted. */
   EXPECT_EQ("done", Outcome(SetCfg({{"name", "Sealed"}})));
   EXPECT_EQ(std::string::npos, ReadFile(cfg_).find("Sealed"));
   EXPECT_EQ(std::string::npos, ReadFile(cfg_).find("memsize"));
   ASSERT_EQ(0, VMHS_ReloadVMConfig(hs_, cfg_.c_str()));
   EXPECT_EQ("Sealed", Get(vm_ + "vmx/cfgState/val/name"));

   /* A cache text that does not import. */
   Set(vm_ + "keyLocatorCache", "not a cache");
   state = (KeyLocatorState *)1;
   EXPECT_EQ(VMDB_E_FAIL, VMHSLoadKeyLocatorCache(ctx_, vm_.c_str(), &state));
   EXPECT_EQ(nullptr, state);
}


TEST_F(VmhsKeyTest, DiskKeysAreFoundFromTheConfiguration)
{
   StartWithVm();
   CryptoKey *key = NewKey();
   char *keyText = NULL;
   size_t keyLength = 0;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Export(key, NULL, &keyText, &keyLength));
   char dev[VMDB_PATH_BUF_SIZE];
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx_, (vm_ + "vmx/cfgState/val/").c_str()));
   ASSERT_EQ(0, VmdbVmCfg_FindDevice(ctx_, "scsiDev", 0, 1, dev));
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx_, dev));
   ASSERT_EQ("b.hvdk", Get("class/scsiDev/subclass/disk/file"));
   Set("class/scsiDev/subclass/disk/key", keyText);
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx_, "/"));

   struct Case {
      std::string disk;
      int ret;
      bool hasKey;
   } cases[] = {
      { vmDir_ + "/a.hvdk", 0, false },
      { vmDir_ + "/b.hvdk", 0, true },
      { vmDir_ + "/B.HVDK", 0, true },
      { vmDir_ + "/c.hvdk", VMDB_E_FAIL, false },
      { HomePath("a.hvdk"), VMDB_E_FAIL, false },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.disk);
      CryptoKey *found = (CryptoKey *)1;
      KeySafeUserRing *ring = (KeySafeUserRing *)1;
      EXPECT_EQ(c.ret, VMHSFindDiskKey(ctx_, c.disk.c_str(), vm_.c_str(), &found, &ring));
      if (!c.hasKey) {
         EXPECT_EQ(nullptr, found);
         EXPECT_EQ(nullptr, ring);
         continue;
      }
      ASSERT_NE(nullptr, found);
      char *back = NULL;
      size_t backLength = 0;
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Export(found, NULL, &back, &backLength));
      EXPECT_EQ(std::string(keyText, keyLength), std::string(back, backLength));
      EXPECT_EQ(1u, KeySafeUserRing_GetCount(ring));
      free(back);
      CryptoKey_Free(found);
      KeySafeUserRing_Destroy(ring);
   }
   char cur[VMDB_PATH_BUF_SIZE];
   Vmdb_GetCurrentPath(ctx_, cur);
   EXPECT_STREQ("/", cur) << "the current path is kept";

   /* A key text that does not import. */
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx_, (vm_ + "vmx/cfgState/val/").c_str()));
   ASSERT_EQ(0, VmdbVmCfg_FindDevice(ctx_, "ideDev", 0, 0, dev));
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx_, dev));
   Set("class/ideDev/subclass/disk/key", "type=key:cipher=none");
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx_, "/"));
   EXPECT_EQ(VMDB_E_FAIL, VMHSFindDiskKey(ctx_, (vmDir_ + "/a.hvdk").c_str(), vm_.c_str(),
                                          NULL, NULL));
   free(keyText);
   CryptoKey_Free(key);
}

} // namespace
