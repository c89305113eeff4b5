/* accountStore_test.cpp --
 *    The account store on a home directory of its own: keys, the file
 *    and its mode, every byte value, certificates, refused names, links
 *    and an unset HOME.
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "vmaTestUtil.h"
#include "vma/AccountStore.h"
#include "vma/Throwable.h"
#include "test/twTempDir.h"

using namespace vma;
using namespace vma::Crypto;
using vmatest::Str;

namespace {

class AccountStoreTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      std::string tmplText = twtest::TempRoot() + "/vmaAccountsXXXXXX";
      char *tmpl = &tmplText[0];
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      top = tmpl;
      home = top + "/home";
      ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
      const char *old = getenv("HOME");
      hadHome = old != nullptr;
      oldHome = hadHome ? old : "";
      setenv("HOME", home.c_str(), 1);
      char cwd[4096];
      ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
      oldCwd = cwd;
      store.reset(NewAccountStore());
   }

   void TearDown() override
   {
      SetAccountScrambleByte(ACCOUNT_SCRAMBLE_DEFAULT);
      if (hadHome) {
         setenv("HOME", oldHome.c_str(), 1);
      } else {
         unsetenv("HOME");
      }
      EXPECT_EQ(chdir(oldCwd.c_str()), 0);
      RemoveAll(top);
   }

   static void RemoveAll(const std::string &path)
   {
      DIR *d = opendir(path.c_str());
      if (d != nullptr) {
         while (struct dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") {
               std::string child = path + "/" + name;
               struct stat st;
               if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                  RemoveAll(child);
               } else {
                  unlink(child.c_str());
               }
            }
         }
         closedir(d);
      }
      rmdir(path.c_str());
   }

   static std::string Read(const std::string &path)
   {
      std::ifstream in(path, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      return ss.str();
   }

   static void Write(const std::string &path, const std::string &bytes)
   {
      std::ofstream out(path, std::ios::binary);
      out << bytes;
   }

   static int Mode(const std::string &path)
   {
      struct stat st;
      return lstat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
   }

   static std::set<std::string> Names(const std::string &dir)
   {
      std::set<std::string> names;
      DIR *d = opendir(dir.c_str());
      while (d != nullptr) {
         struct dirent *e = readdir(d);
         if (e == nullptr) {
            break;
         }
         if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") {
            names.insert(e->d_name);
         }
      }
      if (d != nullptr) {
         closedir(d);
      }
      return names;
   }

   bool Set(const char *name, const std::string &secret)
   {
      return store->SetAccountSecret(
         name, nullptr, StringRef(StringRef::BORROWED, secret.data(), (int)secret.size()));
   }

   /* The secret, or "<none>". */
   std::string Get(const char *name)
   {
      StringRef secret;
      return store->GetAccountSecret(name, "ignored", secret) ? Str(secret) : "<none>";
   }

   std::string AccountFile() const { return home + "/.vma-passwd"; }

   std::string top, home, oldHome, oldCwd;
   bool hadHome = false;
   std::unique_ptr<AccountStore> store;
};

} // namespace


TEST_F(AccountStoreTest, FirstSecretCreatesThePrivateFile)
{
   mode_t oldMask = umask(0);
   bool stored = Set("Xadmin", "pw");
   umask(oldMask);
   ASSERT_TRUE(stored);

   EXPECT_EQ(Mode(AccountFile()), 0600);
   /* "pw" scrambled with 0x5A is "*-". */
   EXPECT_EQ(Read(AccountFile()), "<vma><AccountInfo><admin>*-</admin></AccountInfo></vma>");
   EXPECT_EQ(Get("Yadmin"), "pw");   /* the first character is not part of the key */
   EXPECT_EQ(Get("\\admin"), "pw");
   EXPECT_EQ(Get("Xadmins"), "<none>");
   EXPECT_EQ(Names(home), (std::set<std::string>{".vma-passwd"}));   /* no temp files */

   /* A second entry keeps the order of creation; an update keeps one. */
   ASSERT_TRUE(Set("Xroot", "r"));
   ASSERT_TRUE(Set("Xadmin", "q"));
   EXPECT_EQ(Read(AccountFile()),
             "<vma><AccountInfo><admin>+</admin><root>(</root></AccountInfo></vma>");
   EXPECT_EQ(Mode(AccountFile()), 0600);

   StringRef id;
   store->ToString(id);
   EXPECT_EQ(Str(id).rfind("PosixAccountStore@", 0), 0u);
}


TEST_F(AccountStoreTest, RemoveAccount)
{
   ASSERT_TRUE(Set("Xone", "1"));
   ASSERT_TRUE(Set("Xtwo", "2"));
   EXPECT_TRUE(store->RemoveAccount("Yone"));
   EXPECT_EQ(Get("Xone"), "<none>");
   EXPECT_EQ(Get("Xtwo"), "2");
   EXPECT_FALSE(store->RemoveAccount("Xone"));
   EXPECT_EQ(Read(AccountFile()).find("one"), std::string::npos);
}


TEST_F(AccountStoreTest, EveryByteValueRoundTrips)
{
   std::string all;
   for (int i = 0; i < 256; i++) {
      all += (char)i;
   }
   for (int key : {(int)ACCOUNT_SCRAMBLE_DEFAULT, 0x00, 0xFF, 0x25}) {
      SetAccountScrambleByte((uint8_t)key);
      ASSERT_TRUE(Set("Xall", all)) << key;
      EXPECT_EQ(Get("Xall"), all) << key;
      std::string file = Read(AccountFile());
      for (unsigned char c : file) {
         EXPECT_TRUE(c > 0x20 && c < 0x7f) << key << " byte " << (int)c;
      }
   }
   /* The byte in force is the one used: under another the value reads
    * back differently. */
   SetAccountScrambleByte(0x01);
   ASSERT_TRUE(Set("Xkk", "abc"));
   SetAccountScrambleByte(0x02);
   EXPECT_EQ(Get("Xkk"), "ba`");   /* each byte ^ 0x01 ^ 0x02 */
}


TEST_F(AccountStoreTest, RefusedNamesTouchNothing)
{
   ASSERT_TRUE(Set("Xadmin", "pw"));
   std::string before = Read(AccountFile());

   const char *accounts[] = {nullptr, "", "X", "Xa", "X../a", "Xa/b", "Xa.b",
                             "Xa:b", "X<a>", "Xa b", "X..", "Xa\"b"};
   for (const char *name : accounts) {
      const char *shown = name != nullptr ? name : "(null)";
      EXPECT_FALSE(Set(name, "v")) << shown;
      EXPECT_EQ(Get(name), "<none>") << shown;
      EXPECT_FALSE(store->RemoveAccount(name)) << shown;
   }
   const char *certificates[] = {nullptr, "", "../escape", "a/b", "..", ".", "a.pem",
                                 "a:b", "/etc/x"};
   for (const char *name : certificates) {
      const char *shown = name != nullptr ? name : "(null)";
      EXPECT_FALSE(store->SetCertificate(name, "x", 1)) << shown;
      char *data = nullptr;
      int length = 0;
      EXPECT_FALSE(store->GetCertificate(name, data, length)) << shown;
   }
   EXPECT_EQ(Read(AccountFile()), before);
   EXPECT_EQ(Names(home), (std::set<std::string>{".vma-passwd"}));
   EXPECT_EQ(Names(top), (std::set<std::string>{"home"}));
}


TEST_F(AccountStoreTest, CertificatesReplaceFilesAndLinks)
{
   std::string bytes("cert\0with\xffnul", 13);
   ASSERT_TRUE(store->SetCertificate("server", bytes.data(), (int)bytes.size()));
   std::string path = home + "/server";
   EXPECT_EQ(Read(path), bytes);
   EXPECT_EQ(Mode(path), 0600);

   char *data = nullptr;
   int length = 0;
   ASSERT_TRUE(store->GetCertificate("server", data, length));
   EXPECT_EQ(std::string(data, length), bytes);
   DeleteChars(data);
   EXPECT_FALSE(store->GetCertificate("client", data, length));

   /* Over an existing file, and over a link: the link goes, its target
    * stays as it was. */
   ASSERT_TRUE(store->SetCertificate("server", "v2", 2));
   EXPECT_EQ(Read(path), "v2");
   std::string victim = top + "/victim";
   Write(victim, "untouched");
   ASSERT_EQ(unlink(path.c_str()), 0);
   ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
   ASSERT_TRUE(store->SetCertificate("server", "v3", 2));
   EXPECT_EQ(Read(victim), "untouched");
   EXPECT_EQ(Read(path), "v3");
   EXPECT_EQ(Mode(path), 0600);

   /* The entry records the scrambled full path. */
   EXPECT_NE(Read(AccountFile()).find("<CertInfo><server>"), std::string::npos);

   /* A certificate file that went missing reads as absent. */
   ASSERT_EQ(unlink(path.c_str()), 0);
   EXPECT_FALSE(store->GetCertificate("server", data, length));
}


TEST_F(AccountStoreTest, WithoutHomeTheCurrentDirectoryServes)
{
   std::string cwd = top + "/cwd";
   ASSERT_EQ(mkdir(cwd.c_str(), 0700), 0);
   ASSERT_EQ(chdir(cwd.c_str()), 0);

   for (bool empty : {false, true}) {
      if (empty) {
         setenv("HOME", "", 1);
      } else {
         unsetenv("HOME");
      }
      ASSERT_TRUE(Set("Xadmin", "pw")) << empty;
      EXPECT_EQ(Get("Xadmin"), "pw");
      ASSERT_TRUE(store->SetCertificate("ca", "CA", 2));
      EXPECT_EQ(Read(cwd + "/ca"), "CA");
      char *data = nullptr;
      int length = 0;
      ASSERT_TRUE(store->GetCertificate("ca", data, length));
      EXPECT_EQ(std::string(data, length), "CA");
      DeleteChars(data);
      EXPECT_EQ(Names(cwd), (std::set<std::string>{".vma-passwd", "ca"}));
      EXPECT_EQ(Mode(cwd + "/.vma-passwd"), 0600);
   }
   EXPECT_TRUE(Names(home).empty());
}


TEST_F(AccountStoreTest, ExistingFilesLinksAndDamage)
{
   /* Whatever the first node of the document is named, it is the root. */
   Write(AccountFile(), "<store><AccountInfo><admin>*-</admin></AccountInfo></store>");
   EXPECT_EQ(Get("Xadmin"), "pw");
   ASSERT_TRUE(Set("Xbb", "b"));
   EXPECT_EQ(Read(AccountFile()).rfind("<store><AccountInfo><admin>*-</admin><bb>", 0), 0u);

   /* A damaged file throws and stays as it was. */
   Write(AccountFile(), "<vma><AccountInfo>");
   bool threw = false;
   try {
      Set("Xadmin", "pw");
   } catch (Throwable *e) {
      threw = true;
      delete e;
   }
   EXPECT_TRUE(threw);
   EXPECT_EQ(Read(AccountFile()), "<vma><AccountInfo>");

   /* An account file that is a link is not followed. */
   std::string victim = top + "/victim";
   Write(victim, "keep");
   ASSERT_EQ(unlink(AccountFile().c_str()), 0);
   ASSERT_EQ(symlink(victim.c_str(), AccountFile().c_str()), 0);
   EXPECT_FALSE(Set("Xadmin", "pw"));
   EXPECT_EQ(Get("Xadmin"), "<none>");
   EXPECT_EQ(Read(victim), "keep");
}
