/* keyFile_test.cpp --
 *    Key files: round trips with and without a password, the single
 *    trailing newline, the codes of wrong passwords and file errors, and
 *    that a failed write never puts the key text in the log.
 */
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keyFile.h"
#include "log.h"

namespace {

std::string
ReadText(const std::string &path)
{
   std::ifstream f(path, std::ios::binary);
   std::stringstream ss;
   ss << f.rdbuf();
   return ss.str();
}

class KeyFileTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      const char *tmp = getenv("TMPDIR");
      std::string tmpl = std::string(tmp != NULL ? tmp : "/tmp") +
                         "/keyfile_test.XXXXXX";
      std::vector<char> buf(tmpl.begin(), tmpl.end());
      buf.push_back('\0');
      ASSERT_NE(mkdtemp(buf.data()), nullptr);
      dir_ = buf.data();

      const CryptoCipher *cipher = NULL;
      ASSERT_EQ(CryptoCipher_FromString(CRYPTO_NAME_AES_128, &cipher), 0u);
      ASSERT_EQ(CryptoKey_Generate(cipher, &key_), 0u);
   }
   void TearDown() override
   {
      CryptoKey_Free(key_);
      DIR *d = opendir(dir_.c_str());
      if (d != NULL) {
         while (struct dirent *e = readdir(d)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
               unlink((dir_ + "/" + e->d_name).c_str());
            }
         }
         closedir(d);
      }
      rmdir(dir_.c_str());
   }

   std::string File(const std::string &name) { return dir_ + "/" + name; }

   static bool SameKey(const CryptoKey *a, const CryptoKey *b)
   {
      const uint8 *pa;
      const uint8 *pb;
      size_t la;
      size_t lb;
      CryptoKey_GetKeyData(a, &pa, &la);
      CryptoKey_GetKeyData(b, &pb, &lb);
      return CryptoKey_GetCipher(a) == CryptoKey_GetCipher(b) && la == lb &&
             memcmp(pa, pb, la) == 0;
   }

   std::string dir_;
   CryptoKey *key_ = NULL;
};


TEST_F(KeyFileTest, RoundTripsEndingInOneNewline)
{
   struct Case {
      const char *password;
      const char *prefix;
   } cases[] = {
      { "s3cret", "type=wrappedData:pass2key=" },
      { NULL, "type=key:cipher=AES-128:key=" },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.password != NULL ? c.password : "(none)");
      std::string path = File("recovery.key");
      ASSERT_EQ(KeyFile_Write(key_, c.password, path.c_str()), 0u);

      std::string text = ReadText(path);
      ASSERT_GE(text.size(), 2u);
      EXPECT_EQ(text.compare(0, strlen(c.prefix), c.prefix), 0) << text;
      EXPECT_EQ(text.back(), '\n');
      EXPECT_EQ(text.find('\n'), text.size() - 1);
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 077, 0u);

      CryptoKey *back = NULL;
      ASSERT_EQ(KeyFile_Read(path.c_str(), c.password, &back), 0u);
      ASSERT_NE(back, nullptr);
      EXPECT_TRUE(SameKey(back, key_));
      CryptoKey_Free(back);
      unlink(path.c_str());
   }
}


TEST_F(KeyFileTest, RewritingReplacesTheOldKey)
{
   std::string path = File("k");
   std::ofstream(path) << std::string(500, 'x');
   ASSERT_EQ(KeyFile_Write(key_, "pw", path.c_str()), 0u);
   CryptoKey *back = NULL;
   ASSERT_EQ(KeyFile_Read(path.c_str(), "pw", &back), 0u);
   EXPECT_TRUE(SameKey(back, key_));
   CryptoKey_Free(back);
}


TEST_F(KeyFileTest, FailuresGiveTheirCodesAndNoKey)
{
   std::string wrapped = File("wrapped");
   ASSERT_EQ(KeyFile_Write(key_, "right", wrapped.c_str()), 0u);
   std::string garbage = File("garbage");
   std::ofstream(garbage) << "this is not a key\n";
   std::string empty = File("empty");
   std::ofstream(empty).flush();

   struct Case {
      const char *name;
      std::string path;
      const char *password;
      CryptoError expect;
   } cases[] = {
      { "wrong password", wrapped, "wrong", CRYPTO_ERROR_OPERATION_FAILED },
      { "no password", wrapped, NULL, CRYPTO_ERROR_OPERATION_FAILED },
      { "not a key", garbage, "right", CRYPTO_ERROR_OPERATION_FAILED },
      { "empty file", empty, "right", CRYPTO_ERROR_OPERATION_FAILED },
      { "missing file", File("missing"), "right", CRYPTO_ERROR_IO_ERROR },
      { "a directory", dir_, "right", CRYPTO_ERROR_IO_ERROR },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      CryptoKey *key = (CryptoKey *)1;
      EXPECT_EQ(KeyFile_Read(c.path.c_str(), c.password, &key), c.expect);
      EXPECT_EQ(key, nullptr);
   }

   EXPECT_EQ(KeyFile_Write(key_, "pw", File("no/such/dir").c_str()),
             (CryptoError)CRYPTO_ERROR_IO_ERROR);
}


/*
 * A write that fails (a full device) gives 9 and logs the path and the
 * file error, never the key text. Run in a child so that its log is its
 * own.
 */
TEST_F(KeyFileTest, FailedWriteLogsNoKeyText)
{
   if (access("/dev/full", W_OK) != 0) {
      GTEST_SKIP() << "no /dev/full";
   }
   std::string log = File("test.log");
   char *text = NULL;
   size_t length = 0;
   ASSERT_EQ(CryptoKey_Export(key_, NULL, &text, &length), 0u);
   std::string exported(text, length);
   free(text);

   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      Log_InitEx(log.c_str(), NULL, "t", "Halvex Pevrel", "1.0", TRUE, FALSE,
                 0, 1000000, 1000, TRUE, 0);
      _exit(KeyFile_Write(key_, NULL, "/dev/full") == CRYPTO_ERROR_IO_ERROR
            ? 0 : 1);
   }
   int status = 0;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   ASSERT_TRUE(WIFEXITED(status));
   EXPECT_EQ(WEXITSTATUS(status), 0);

   std::string logged = ReadText(log);
   EXPECT_NE(logged.find("/dev/full: write: "
                         "There is no space left on the device.\n"),
             std::string::npos) << logged;
   /* Neither the export text nor the key's Base64 part. */
   EXPECT_EQ(logged.find(exported), std::string::npos);
   EXPECT_EQ(logged.find(exported.substr(exported.find("key=") + 4, 16)),
             std::string::npos);
}

} // namespace
