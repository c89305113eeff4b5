/* fileIO_test.cpp --
 *    File and standard readers and writers and the file utilities, on
 *    files in a temporary directory and across a child process.
 */
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "vma/FileIO.h"
#include "vma/IOLib.h"
#include "vma/PosixWriter.h"
#include "vmaTestUtil.h"
#include "test/twTempDir.h"

using namespace vma;
using namespace vma::IO;
using vmatest::Catch;
using vmatest::Str;

namespace {

class VmaFileIOTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      std::string tmplText = twtest::TempRoot() + "/vmaFileIO.XXXXXX";
      char *tmpl = &tmplText[0];
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
   }

   void TearDown() override
   {
      auto removeOne = [](const char *path, const struct stat *, int,
                          struct FTW *) { return remove(path); };
      ASSERT_EQ(nftw(dir.c_str(), removeOne, 8, FTW_DEPTH | FTW_PHYS), 0);
   }

   std::string Path(const char *name) { return dir + "/" + name; }

   std::string ReadAll(const std::string &path)
   {
      Reader *r = OpenFileReader(path.c_str());
      std::string data;
      char buf[7];
      int n;
      while ((n = r->Read(buf, sizeof buf)) != -1) {
         EXPECT_GT(n, 0);   /* never 0 on a file */
         data.append(buf, n);
      }
      r->Close();
      delete r;
      return data;
   }

   void WriteFile(const std::string &path, const std::string &data)
   {
      Writer *w = OpenFileWriter(path.c_str());
      w->Write(data.data(), (int)data.size());
      w->Close();
      delete w;
   }

   std::string dir;
};

std::string
ErrnoText(int err)
{
   return strerror(err);
}

/* Runs body in a child whose standard output goes into a pipe; returns
 * what the child wrote and checks it exited with 0. */
template <typename F>
std::string
ChildStdout(F body)
{
   int fds[2];
   EXPECT_EQ(pipe(fds), 0);
   pid_t pid = fork();
   if (pid == 0) {
      close(fds[0]);
      dup2(fds[1], 1);
      close(fds[1]);
      int status = body();
      _exit(status);
   }
   close(fds[1]);
   std::string out;
   char buf[256];
   ssize_t n;
   while ((n = read(fds[0], buf, sizeof buf)) > 0) {
      out.append(buf, n);
   }
   close(fds[0]);
   int status = -1;
   EXPECT_EQ(waitpid(pid, &status, 0), pid);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
   return out;
}

} // namespace

TEST_F(VmaFileIOTest, ReadToEndAndEmptyFile)
{
   std::string data(1000, 'q');
   WriteFile(Path("data"), data);
   EXPECT_EQ(ReadAll(Path("data")), data);

   WriteFile(Path("empty"), "");
   Reader *r = OpenFileReader(Path("empty").c_str());
   char c;
   EXPECT_EQ(r->Read(&c, 1), -1);
   EXPECT_EQ(std::string(r->GetName()), Path("empty"));
   StringRef id;
   r->ToString(id);
   EXPECT_EQ(Str(id).rfind("ReaderImpl@", 0), 0u);
   r->Close();
   delete r;
}

TEST_F(VmaFileIOTest, OpenFailuresCarrySystemText)
{
   auto e = Catch<IOException>([&] { OpenFileReader(Path("missing").c_str()); });
   ASSERT_TRUE(e);
   EXPECT_EQ(e->GetMessage(), ErrnoText(ENOENT));

   e = Catch<IOException>([&] { OpenFileWriter(Path("no/such/dir").c_str()); });
   ASSERT_TRUE(e);
   EXPECT_EQ(e->GetMessage(), ErrnoText(ENOENT));

   e = Catch<IOException>([&] { OpenFileAppender(dir.c_str()); });
   ASSERT_TRUE(e);
   EXPECT_EQ(e->GetMessage(), ErrnoText(EISDIR));

   e = Catch<IOException>([&] { GetFileSize(Path("missing").c_str()); });
   ASSERT_TRUE(e);
   e = Catch<IOException>([&] { RenameFile(Path("missing").c_str(), Path("x").c_str()); });
   ASSERT_TRUE(e);
   e = Catch<IOException>([&] { RemoveFile(Path("missing").c_str()); });
   ASSERT_TRUE(e);
   EXPECT_EQ(e->GetMessage(), ErrnoText(ENOENT));
}

TEST_F(VmaFileIOTest, CloseTwiceThrowsBadDescriptor)
{
   WriteFile(Path("f"), "x");
   Reader *r = OpenFileReader(Path("f").c_str());
   EXPECT_EQ(r->Close(), 0);
   auto e = Catch<IOException>([&] { r->Close(); });
   ASSERT_TRUE(e);
   EXPECT_EQ(e->GetMessage(), ErrnoText(EBADF));
   char c;
   EXPECT_TRUE(Catch<IOException>([&] { r->Read(&c, 1); }));
   delete r;

   Writer *w = OpenFileWriter(Path("g").c_str());
   EXPECT_EQ(w->Close(), 0);
   EXPECT_TRUE(Catch<IOException>([&] { w->Close(); }));
   EXPECT_TRUE(Catch<IOException>([&] { w->Write("x", 1); }));
   delete w;
}

TEST_F(VmaFileIOTest, WriterTruncatesAppenderAppends)
{
   WriteFile(Path("f"), "original content");
   Writer *w = OpenFileWriter(Path("f").c_str());
   EXPECT_EQ(GetFileSize(Path("f").c_str()), 0);
   EXPECT_EQ(w->Write("", 0), 0);
   EXPECT_EQ(w->Write("new", 3), 3);
   w->Flush();
   w->Close();
   delete w;

   w = OpenFileAppender(Path("f").c_str());
   EXPECT_EQ(std::string(w->GetName()), Path("f"));
   w->Write("+more", 5);
   w->Close();
   delete w;
   EXPECT_EQ(ReadAll(Path("f")), "new+more");

   /* The umask applies to the 0666 creation mode. */
   mode_t old = umask(027);
   w = OpenFileWriter(Path("masked").c_str());
   umask(old);
   w->Close();
   delete w;
   struct stat st;
   ASSERT_EQ(stat(Path("masked").c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0640u);
}

/* Nothing is buffered and deleting does not close: the bytes are in the
 * file and the descriptor still works. */
TEST_F(VmaFileIOTest, DeleteWithoutCloseKeepsDescriptor)
{
   PosixWriter *w = dynamic_cast<PosixWriter *>(OpenFileWriter(Path("f").c_str()));
   ASSERT_NE(w, nullptr);
   int fd = w->GetDescriptor();
   /* Launched programs do not inherit the file. */
   EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
   w->Write("abc", 3);
   delete w;
   EXPECT_EQ(ReadAll(Path("f")), "abc");
   EXPECT_EQ(write(fd, "d", 1), 1);
   EXPECT_EQ(close(fd), 0);
   EXPECT_EQ(ReadAll(Path("f")), "abcd");
}

TEST_F(VmaFileIOTest, OpenLogFile)
{
   std::string base = Path("app");
   Writer *w = OpenLogFile(base.c_str(), true);
   EXPECT_EQ(std::string(w->GetName()), base + ".log");
   w->Write("one\n", 4);
   w->Close();
   delete w;
   w = OpenLogFile(base.c_str(), true);
   w->Write("two\n", 4);
   w->Close();
   delete w;
   EXPECT_EQ(ReadAll(base + ".log"), "one\ntwo\n");

   w = OpenLogFile(base.c_str(), false);
   w->Close();
   delete w;
   EXPECT_EQ(GetFileSize((base + ".log").c_str()), 0);
}

TEST_F(VmaFileIOTest, SizeBeyondFourGiB)
{
   std::string path = Path("sparse");
   int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
   ASSERT_GE(fd, 0);
   const off_t size = (5LL << 30) + 123;
   ASSERT_EQ(ftruncate(fd, size), 0);
   close(fd);
   EXPECT_EQ(GetFileSize(path.c_str()), (int64_t)size);
}

TEST_F(VmaFileIOTest, RenameRemoveRealPath)
{
   WriteFile(Path("a"), "x");
   EXPECT_EQ(RenameFile(Path("a").c_str(), Path("b").c_str()), 0);
   EXPECT_EQ(ReadAll(Path("b")), "x");

   char *real = GetRealPath((dir + "/./b").c_str());
   char *expected = realpath(Path("b").c_str(), nullptr);
   EXPECT_STREQ(real, expected);
   free(expected);
   DeleteChars(real);

   real = GetRealPath(Path("missing/x").c_str());
   EXPECT_STREQ(real, "");
   DeleteChars(real);

   EXPECT_EQ(RemoveFile(Path("b").c_str()), 0);
   EXPECT_EQ(access(Path("b").c_str(), F_OK), -1);
}

/* A writer takes every byte even when the descriptor accepts only part of
 * each write: a small non-blocking pipe drained by another process. */
TEST_F(VmaFileIOTest, WriteLoopsOverShortWrites)
{
   int fds[2];
   ASSERT_EQ(pipe(fds), 0);
   ASSERT_EQ(fcntl(fds[1], F_SETPIPE_SZ, 4096), 4096);
   ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);

   const int total = 1 << 20;
   auto pattern = [](int i) { return (char)(i * 7 % 251); };
   pid_t pid = fork();
   if (pid == 0) {
      close(fds[1]);
      char buf[1000];
      int got = 0;
      bool same = true;
      ssize_t n;
      while ((n = read(fds[0], buf, sizeof buf)) > 0) {
         for (ssize_t i = 0; i < n; i++) {
            same = same && buf[i] == pattern(got + (int)i);
         }
         got += (int)n;
      }
      _exit(got != total ? 1 : same ? 0 : 2);
   }
   close(fds[0]);

   std::string data(total, '\0');
   for (int i = 0; i < total; i++) {
      data[i] = pattern(i);
   }
   PosixWriter *w = new PosixWriter(fds[1], "pipe");
   EXPECT_EQ(w->Write(data.data(), total), total);
   EXPECT_EQ(w->Close(), 0);
   delete w;

   int status;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   EXPECT_TRUE(WIFEXITED(status));
   EXPECT_EQ(WEXITSTATUS(status), 0);
}

/* A failing write is reported, not taken as success. */
TEST_F(VmaFileIOTest, WriteErrorThrows)
{
   int fds[2];
   ASSERT_EQ(pipe(fds), 0);
   close(fds[0]);
   signal(SIGPIPE, SIG_IGN);
   PosixWriter w(fds[1], "broken");
   auto e = Catch<IOException>([&] { w.Write("x", 1); });
   ASSERT_TRUE(e);
   EXPECT_EQ(e->GetMessage(), ErrnoText(EPIPE));
   w.Close();
   signal(SIGPIPE, SIG_DFL);
}

TEST(VmaStandardStreams, NamesAndCloseLeavesDescriptorOpen)
{
   std::string out = ChildStdout([] {
      Writer *w = NewStandardWriter();
      if (std::string(w->GetName()) != "<output>") {
         return 3;
      }
      w->Close();
      w->Write("still open", 10);
      w->Close();
      delete w;
      return 0;
   });
   EXPECT_EQ(out, "still open");

   Reader *r = NewStandardReader();
   EXPECT_STREQ(r->GetName(), "<input>");
   EXPECT_EQ(r->Close(), 0);
   EXPECT_NE(fcntl(0, F_GETFD), -1);
   delete r;
}

TEST(VmaStandardStreams, StandardReaderReadsDescriptorZero)
{
   int fds[2];
   ASSERT_EQ(pipe(fds), 0);
   pid_t pid = fork();
   if (pid == 0) {
      close(fds[0]);
      ssize_t n = write(fds[1], "input", 5);
      _exit(n == 5 ? 0 : 1);
   }
   close(fds[1]);
   int saved = dup(0);
   ASSERT_GE(saved, 0);
   dup2(fds[0], 0);
   close(fds[0]);

   Reader *r = NewStandardReader();
   std::string got;
   char buf[16];
   int n;
   while ((n = r->Read(buf, sizeof buf)) != -1) {
      got.append(buf, n);
   }
   delete r;
   dup2(saved, 0);
   close(saved);
   EXPECT_EQ(got, "input");
   int status;
   waitpid(pid, &status, 0);
}

TEST(VmaStandardStreams, ConsoleCopyWriterCopiesToStandardOutput)
{
   std::string out = ChildStdout([] {
      vmatest::RecordingWriter *target = new vmatest::RecordingWriter;
      Writer *w = NewConsoleCopyWriter(target);
      int n = w->Write("copied", 6);
      bool ok = n == 6 && target->data == "copied";
      w->Close();   /* closes the target only */
      w->Write("!", 1);
      delete w;
      return ok ? 0 : 4;
   });
   EXPECT_EQ(out, "copied!");
}
