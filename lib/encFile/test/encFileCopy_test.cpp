/* encFileCopy_test.cpp --
 *    Copies under another key, re-encryption through a temporary copy
 *    (also when the process dies on the way), and an independent reader
 *    of the format in Python.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "encFileTestUtil.h"

namespace {

class EncFileCopyTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_TRUE(dir_.Ok());
      oldKey_ = MakeKey(0x10);
      newKey_ = MakeKey(0x90);
      ASSERT_NE(oldKey_, nullptr);
      ASSERT_NE(newKey_, nullptr);
   }
   void TearDown() override
   {
      CryptoKey_Free(oldKey_);
      CryptoKey_Free(newKey_);
   }

   ScratchDir dir_;
   CryptoKey *oldKey_ = NULL;
   CryptoKey *newKey_ = NULL;
};


TEST_F(EncFileCopyTest, CopiesBetweenKeysAndPlain)
{
   std::string plain = dir_.File("plain");
   std::string enc = dir_.File("enc");
   std::string reenc = dir_.File("reenc");
   std::string back = dir_.File("back");
   Bytes data = Pattern(20000, 3);
   WriteWhole(plain, data);

   ASSERT_EQ(EncFile_CopyReencrypted(plain.c_str(), NULL, enc.c_str(),
                                     oldKey_, FALSE), 0u);
   ASSERT_EQ(EncFile_CopyReencrypted(enc.c_str(), oldKey_, reenc.c_str(),
                                     newKey_, FALSE), 0u);
   ASSERT_EQ(EncFile_CopyReencrypted(reenc.c_str(), newKey_, back.c_str(),
                                     NULL, FALSE), 0u);
   EXPECT_EQ(ReadWhole(back), data);

   Bytes got;
   EXPECT_EQ(ReadEncFile(reenc, newKey_, &got), 0u);
   EXPECT_EQ(got, data);
   EXPECT_EQ(ReadEncFile(reenc, oldKey_, &got),
             (EncFileError)ENCFILE_ERROR_BAD_MAC);
   /* An empty source makes an empty (header-only) target. */
   std::string empty = dir_.File("empty");
   std::string emptyEnc = dir_.File("emptyEnc");
   WriteWhole(empty, Bytes());
   ASSERT_EQ(EncFile_CopyReencrypted(empty.c_str(), NULL, emptyEnc.c_str(),
                                     newKey_, FALSE), 0u);
   EXPECT_EQ(ReadWhole(emptyEnc).size(), 4096u);
}


TEST_F(EncFileCopyTest, RefusedAndFailedCopies)
{
   std::string source = dir_.File("source");
   std::string target = dir_.File("target");
   Bytes data = Pattern(9000, 5);
   ASSERT_EQ(WriteEncFile(source, oldKey_, data), 0u);
   Bytes sourceBytes = ReadWhole(source);
   Bytes targetBytes = Pattern(123, 9);
   WriteWhole(target, targetBytes);

   /* An existing target is refused and kept. */
   EXPECT_EQ(EncFile_CopyReencrypted(source.c_str(), oldKey_, target.c_str(),
                                     newKey_, FALSE),
             (EncFileError)FILEIO_OPEN_ERROR_EXIST);
   EXPECT_EQ(ReadWhole(target), targetBytes);

   /* Overwriting the source with itself would empty it first. */
   EXPECT_EQ(EncFile_CopyReencrypted(source.c_str(), oldKey_, source.c_str(),
                                     newKey_, TRUE),
             (EncFileError)FILEIO_OPEN_ERROR_EXIST);
   EXPECT_EQ(ReadWhole(source), sourceBytes);

   /* Overwrite replaces an existing target. */
   EXPECT_EQ(EncFile_CopyReencrypted(source.c_str(), oldKey_, target.c_str(),
                                     newKey_, TRUE), 0u);
   Bytes got;
   EXPECT_EQ(ReadEncFile(target, newKey_, &got), 0u);
   EXPECT_EQ(got, data);

   /* A copy that fails half-way removes its target. */
   Bytes damaged = sourceBytes;
   damaged[2 * 4096 + 7] ^= 1;
   WriteWhole(source, damaged);
   std::string partial = dir_.File("partial");
   EXPECT_EQ(EncFile_CopyReencrypted(source.c_str(), oldKey_, partial.c_str(),
                                     newKey_, FALSE),
             (EncFileError)ENCFILE_ERROR_BAD_MAC);
   EXPECT_FALSE(Exists(partial));

   /* A source that will not open leaves no target either. */
   EXPECT_EQ(EncFile_CopyReencrypted(source.c_str(), newKey_, partial.c_str(),
                                     oldKey_, FALSE),
             (EncFileError)ENCFILE_ERROR_BAD_MAC);
   EXPECT_FALSE(Exists(partial));
}


TEST_F(EncFileCopyTest, ReencryptedCopyCommitsOrAborts)
{
   std::string path = dir_.File("vm.hvss");
   Bytes data = Pattern(30000, 11);
   ASSERT_EQ(WriteEncFile(path, oldKey_, data), 0u);
   Bytes original = ReadWhole(path);

   /* Abort: the temporary goes, the original stays. */
   EncFileReencryptedCopy *copy = NULL;
   ASSERT_EQ(EncFile_CreateReencryptedCopy(path.c_str(), oldKey_, newKey_,
                                           &copy), 0u);
   ASSERT_NE(copy, nullptr);
   std::vector<std::string> names = dir_.List();
   ASSERT_EQ(names.size(), 2u);
   EXPECT_EQ(names[0], "vm.hvss");
   ASSERT_EQ(names[1].size(), strlen("vm.hvss.tmp") + 8);
   EXPECT_EQ(names[1].compare(0, 11, "vm.hvss.tmp"), 0);
   EXPECT_EQ(names[1].find_first_not_of("0123456789abcdef", 11),
             std::string::npos);
   EncFile_AbortReencryptedCopy(copy);
   EXPECT_EQ(dir_.List(), std::vector<std::string>{ "vm.hvss" });
   EXPECT_EQ(ReadWhole(path), original);

   /* Commit: the file now opens with the new key only. */
   ASSERT_EQ(EncFile_CreateReencryptedCopy(path.c_str(), oldKey_, newKey_,
                                           &copy), 0u);
   EXPECT_EQ(EncFile_CommitReencryptedCopy(copy), 0u);
   EXPECT_EQ(dir_.List(), std::vector<std::string>{ "vm.hvss" });
   Bytes got;
   EXPECT_EQ(ReadEncFile(path, newKey_, &got), 0u);
   EXPECT_EQ(got, data);
   EXPECT_EQ(ReadEncFile(path, oldKey_, &got),
             (EncFileError)ENCFILE_ERROR_BAD_MAC);

   /* The wrong old key: no copy, nothing left behind. */
   copy = (EncFileReencryptedCopy *)1;
   EXPECT_EQ(EncFile_CreateReencryptedCopy(path.c_str(), oldKey_, newKey_,
                                           &copy),
             (EncFileError)ENCFILE_ERROR_BAD_MAC);
   EXPECT_EQ(copy, nullptr);
   EXPECT_EQ(dir_.List(), std::vector<std::string>{ "vm.hvss" });

   /* To and from plain text. */
   ASSERT_EQ(EncFile_CreateReencryptedCopy(path.c_str(), newKey_, NULL,
                                           &copy), 0u);
   EXPECT_EQ(EncFile_CommitReencryptedCopy(copy), 0u);
   EXPECT_EQ(ReadWhole(path), data);
}


TEST_F(EncFileCopyTest, FailedCommitKeepsNeitherTheCopyNorTouchesTheTarget)
{
   std::string path = dir_.File("f");
   ASSERT_EQ(WriteEncFile(path, oldKey_, Pattern(100)), 0u);
   EncFileReencryptedCopy *copy = NULL;
   ASSERT_EQ(EncFile_CreateReencryptedCopy(path.c_str(), oldKey_, newKey_,
                                           &copy), 0u);
   /* Something else took the name meanwhile: a directory with content. */
   ASSERT_EQ(unlink(path.c_str()), 0);
   ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
   WriteWhole(path + "/inside", Pattern(5));
   EXPECT_EQ(EncFile_CommitReencryptedCopy(copy),
             (EncFileError)FILEIO_ERROR);
   EXPECT_EQ(dir_.List(), std::vector<std::string>{ "f" });
   EXPECT_EQ(ReadWhole(path + "/inside"), Pattern(5));
}


/*
 * A process that dies while re-encrypting (during the copy, before the
 * commit, after it) leaves a file that opens with the old or the new key
 * and holds all its data.
 */
TEST_F(EncFileCopyTest, KilledReencryptionLosesNothing)
{
   enum Stage { IN_COPY, BEFORE_COMMIT, AFTER_COMMIT };
   struct Case {
      const char *name;
      Stage stage;
      bool newKeyOpens;
   } cases[] = {
      { "killed during the copy", IN_COPY, false },
      { "killed before the commit", BEFORE_COMMIT, false },
      { "killed after the commit", AFTER_COMMIT, true },
   };
   Bytes data = Pattern(40000, 13);

   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      std::string path = dir_.File(std::string("crash") +
                                   std::to_string((int)c.stage));
      ASSERT_EQ(WriteEncFile(path, oldKey_, data), 0u);

      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
         struct rlimit none = { 0, 0 };
         setrlimit(RLIMIT_CORE, &none);
         if (c.stage == IN_COPY) {
            /* The kernel kills the writer once the copy passes 3 blocks. */
            struct rlimit fsize = { 3 * 4096 + 100, 3 * 4096 + 100 };
            signal(SIGXFSZ, SIG_DFL);
            setrlimit(RLIMIT_FSIZE, &fsize);
         }
         EncFileReencryptedCopy *copy = NULL;
         if (EncFile_CreateReencryptedCopy(path.c_str(), oldKey_, newKey_,
                                           &copy) != 0) {
            _exit(3);
         }
         if (c.stage == AFTER_COMMIT &&
             EncFile_CommitReencryptedCopy(copy) != 0) {
            _exit(4);
         }
         kill(getpid(), SIGKILL);
         _exit(5);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), c.stage == IN_COPY ? SIGXFSZ : SIGKILL);

      Bytes got;
      EXPECT_EQ(ReadEncFile(path, c.newKeyOpens ? newKey_ : oldKey_, &got), 0u);
      EXPECT_EQ(got, data);
      EXPECT_EQ(ReadEncFile(path, c.newKeyOpens ? oldKey_ : newKey_, &got),
                (EncFileError)ENCFILE_ERROR_BAD_MAC);
   }
}


/*
 * A reader written from the format alone (Python's hmac and the openssl
 * command) reads what this program wrote, including a file built by
 * scattered writes.
 */
TEST_F(EncFileCopyTest, IndependentDecryptorReadsOurFiles)
{
   const char *src = getenv("TW_SOURCE_DIR");
   if (src == NULL) {
      GTEST_SKIP() << "TW_SOURCE_DIR not set";
   }
   if (system("python3 -c 'import hmac' >/dev/null 2>&1 && "
              "openssl version >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "python3 or openssl missing";
   }
   std::string script = std::string(src) + "/lib/encFile/test/encfile_decrypt.py";

   /* Key 0x10..0x1f, as MakeKey(0x10) makes it. */
   const std::string keyHex = "101112131415161718191a1b1c1d1e1f";
   std::string path = dir_.File("scattered");
   Bytes model(12000, 0);
   EncFile *h = NULL;
   ASSERT_EQ(EncFile_Open(&h, path.c_str(), FILEIO_OPEN_ACCESS_WRITE,
                          FILEIO_OPEN_CREATE_EMPTY, oldKey_), 0u);
   struct Piece {
      uint64 at;
      size_t length;
   } pieces[] = { { 9000, 3000 }, { 0, 100 }, { 4000, 200 }, { 8127, 2 } };
   for (const Piece &p : pieces) {
      Bytes part = Pattern(p.length, (uint32)p.at);
      ASSERT_EQ(EncFile_Seek(h, (int64)p.at, 0), p.at);
      ASSERT_EQ(EncFile_Write(h, part.data(), part.size(), NULL), 0u);
      std::copy(part.begin(), part.end(), model.begin() + (long)p.at);
   }
   ASSERT_EQ(EncFile_Close(h), 0);

   std::string out = dir_.File("plain.out");
   std::string cmd = "python3 '" + script + "' '" + path + "' " + keyHex +
                     " > '" + out + "'";
   ASSERT_EQ(system(cmd.c_str()), 0);
   EXPECT_EQ(ReadWhole(out), model);

   /* And it notices tampering the same way. */
   Bytes file = ReadWhole(path);
   file[4096 * 2 + 1] ^= 1;
   WriteWhole(path, file);
   int rc = system(cmd.c_str());
   ASSERT_TRUE(WIFEXITED(rc));
   EXPECT_EQ(WEXITSTATUS(rc), 3);
}

} // namespace
