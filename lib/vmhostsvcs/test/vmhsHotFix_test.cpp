/* vmhsHotFix_test.cpp --
 *    Hot fixes: a file that reads, one sealed in a key safe for the
 *    obfuscation role, one that does not read; unlock requests without a
 *    key, with a bad one and with the key that opens the safe.
 */
#include <sys/stat.h>

#include "cryptoKey.h"
#include "dictionary.h"
#include "keyLocator.h"
#include "keySafe.h"
#include "util.h"
#include "vmhsUtilTestUtil.h"

namespace {

/* A key behind a link to the obfuscation role, in a ring of its own,
 * and files sealed for that ring. */
struct RoleRing {
   CryptoKey *key = NULL;
   KeyLocator *locator = NULL;
   KeySafeUserRing *ring = NULL;
   std::string keyText;

   RoleRing() {
      const CryptoCipher *cipher = NULL;
      EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoCipher_FromString(CRYPTO_NAME_AES_128, &cipher));
      EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(cipher, &key));
      EXPECT_EQ(0u, KeyLocator_CreateLinkToRole(KEYLOCATOR_ROLE_OBFUSCATION, &locator));
      EXPECT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&ring));
      EXPECT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddLocator(ring, locator, key));
      char *text = NULL;
      size_t length = 0;
      EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Export(key, NULL, &text, &length));
      keyText.assign(text, length);
      free(text);
   }
   ~RoleRing() {
      KeySafeUserRing_Destroy(ring);
      KeyLocator_Destroy(locator);
      CryptoKey_Free(key);
   }
   /* clearName (may be NULL) names an entry kept in the clear. */
   void Seal(const std::string &text, const std::string &path,
             const char *clearName = NULL) {
      Dictionary *dict = Dictionary_Create();
      EXPECT_TRUE(Dictionary_LoadFromString(dict, text.c_str(),
                                            DICT_LEVEL_TAG_DEFAULT, FALSE));
      if (clearName != NULL) {
         char *value = Dict_GetString(dict, "", "%s", clearName);
         Dictionary_Set(dict, &value, DICT_STRING | DICT_FLAG_CLEARTEXT, clearName);
         free(value);
      }
      EXPECT_TRUE(Dictionary_Rekey(dict, ring));
      EXPECT_TRUE(Dictionary_Write(dict, path.c_str()));
      Dictionary_Free(dict);
   }
};

const char kMeta[] = "projName = \"P\"\nversion = \"3\"\n";

class VmhsHotFixTest : public VmhsUtilTest {
protected:
   void SetUp() override {
      VmhsUtilTest::SetUp();
      dir_ = HomePath("hf");
      ASSERT_EQ(0, mkdir(dir_.c_str(), 0755));
      file_ = dir_ + "/fix.hvhf";
   }
   int Manage() {
      char path[VMDB_PATH_BUF_SIZE] = "";
      int ret = VMHS_ManageHotFix(hs_, file_.c_str(), 0, path);
      hf_ = path;
      return ret;
   }
   /* An unlock request for the three files below dir_ with values. */
   std::string Unlock(const Values &extra = {}) {
      Values val = {{"metaData/file", dir_ + "/meta.out"},
                    {"vmPolicy/file", dir_ + "/vm.hvpl"},
                    {"appPolicy/file", dir_ + "/app.hvpl"}};
      val.insert(val.end(), extra.begin(), extra.end());
      return Request(hf_ + "hotfixState/", val);
   }
   static bool Exists(const std::string &path) {
      struct stat st;
      return stat(path.c_str(), &st) == 0;
   }

   std::string dir_;
   std::string file_;
   std::string hf_;
};


TEST_F(VmhsHotFixTest, LoadPublishesMetadataOrMarksTheFileLocked)
{
   RoleRing role;
   const struct {
      const char *name;
      bool sealed;
      const char *text;   /* NULL: no file */
      const char *status;
      const char *projName;
   } rows[] = {
      {"plain", false, kMeta, "ok", "P"},
      {"sealed", true, kMeta, "locked", ""},
      {"unreadable", false, "no dictionary line\n", NULL, ""},
      {"missing", false, NULL, NULL, ""},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      file_ = dir_ + "/" + r.name + ".hvhf";
      if (r.sealed) {
         /* Even what the file keeps in the clear is not shown. */
         role.Seal(r.text, file_, "version");
         ASSERT_NE(std::string::npos, ReadFile(file_).find("version = \"3\""));
      } else if (r.text != NULL) {
         WriteFile(file_, r.text);
      }
      EXPECT_EQ(0, Manage());
      std::string meta = hf_ + "hotfixState/val/metaData/val/";
      EXPECT_EQ(r.projName, Peek(meta + "projName"));
      if (r.status == NULL) {
         /* Nothing of it stays in the database. */
         EXPECT_EQ("", Peek(hf_ + "hotfixPath"));
         EXPECT_NE("1", Peek(hf_ + "present"));
         continue;
      }
      EXPECT_EQ(r.status, Peek(hf_ + "status"));
      EXPECT_EQ("1", Peek(hf_ + "present"));
      EXPECT_EQ(file_, Peek(hf_ + "hotfixPath"));
      EXPECT_EQ(host_, Peek(hf_ + "host"));
      EXPECT_EQ(r.sealed ? "2" : "3", Peek(meta + "version")) << "2 is the default";
   }
}


TEST_F(VmhsHotFixTest, UnlockWithoutAUsableKeyWritesNothing)
{
   WriteFile(file_, kMeta);
   ASSERT_EQ(0, Manage());
   const struct {
      const char *key;
      const char *logged;
   } rows[] = {
      {NULL, "VMHS_UnlockHotFix: no unlock key for " },
      {"type=key:cipher=AES-128:key=bm8=", "VMHS_UnlockHotFix: CryptoKey_Import failed"},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.logged);
      EXPECT_EQ(0, VMHSHotFixSetUnlockKey(hs_, hf_.c_str(), r.key));
      VmdbLogMark mark;
      EXPECT_EQ(Err(VMDB_E_FAIL), Unlock({{"metaData/val/projName", "Q"}}));
      EXPECT_TRUE(mark.Has(r.logged)) << mark.Text();
      for (const char *f : {"/meta.out", "/vm.hvpl", "/app.hvpl"}) {
         EXPECT_FALSE(Exists(dir_ + f)) << f;
      }
   }
   EXPECT_EQ(1, VMHSHotFixSetUnlockKey(hs_, "/hotfix/#0/", "x"));
}


TEST_F(VmhsHotFixTest, UnlockWritesTheThreeFilesAndReadsThemBack)
{
   RoleRing role;
   role.Seal(kMeta, file_);
   ASSERT_EQ(0, Manage());
   ASSERT_EQ("locked", Peek(hf_ + "status"));
   ASSERT_EQ(0, VMHSHotFixSetUnlockKey(hs_, hf_.c_str(), role.keyText.c_str()));
   /* An existing policy file sealed for the role: only the ring opens it
    * for the write, and it stays sealed. */
   std::string vmPolicy = dir_ + "/vm.hvpl";
   role.Seal("support.projName = \"Old\"\n", vmPolicy);
   ASSERT_TRUE(Util_EnsureDirectory(HomePath(".halvex").c_str(), 0755));
   WriteFile(HomePath(".halvex/preferences"), "pref.grabOnKeyPress = \"TRUE\"\n");

   EXPECT_EQ("done", Unlock({{"metaData/val/projName", "Q"},
                             {"vmPolicy/val/support/projName", "NewName"},
                             {"appPolicy/val/uiExpose/support/projid", "Z9"}}));

   EXPECT_NE(std::string::npos, ReadFile(dir_ + "/meta.out").find("projName = \"Q\""))
      << "the metadata is written in the clear";
   std::string sealed = ReadFile(vmPolicy);
   EXPECT_EQ(std::string::npos, sealed.find("NewName")) << sealed;
   EXPECT_NE(std::string::npos, sealed.find("encryption.keySafe")) << sealed;
   EXPECT_NE(std::string::npos,
             ReadFile(dir_ + "/app.hvpl").find("uiExpose.support.projid = \"Z9\""));
   struct stat st;
   ASSERT_EQ(0, stat((dir_ + "/app.hvpl").c_str(), &st));
   EXPECT_EQ(0600u, st.st_mode & 0777);

   std::string val = hf_ + "hotfixState/val/";
   EXPECT_EQ("Q", Get(val + "metaData/val/projName"));
   EXPECT_EQ("NewName", Get(val + "vmPolicy/val/support/projName"));
   EXPECT_EQ("Z9", Get(val + "appPolicy/val/uiExpose/support/projid"));
   EXPECT_EQ("1", Get(val + "appPrefs/val/mks/grabOnKeyPress"));
}

} // namespace
