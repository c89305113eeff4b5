/* vmdbError_test.cpp --
 *    The fixed texts of the result codes and the debug log file, which
 *    is opened once per process (so each case runs in a child).
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "log.h"
#include "vmdbError.h"
#include "test/twTempDir.h"

namespace {

// Two subjects are checked: the table of error texts, and the log file that VmdbLog creates under
// TMPDIR. The text tests and the file name test run in the test process itself. The tests that
// write the log go through RunChild, which forks, sets up the environment, runs a body and checks
// the exit status; the parent then reads the files the child left in the fixture's directory. File
// names contain the thread id, which for the forked child equals its pid.
TEST(VmdbError, EveryCodeHasItsText)
{
   const char *const golden[] = {
      "The master of a snapshot has changed",
      "Schema path not found",
      "False",
      "OK",
      "VMDB failure",
      "Schema path not found",
      "Not implemented",
      "Illegal operation occurred at the root node",
      "File or directory already exists",
      "Invalid argument",
      "Not enough memory",
      "Already subscribed",
      "Invalid pointer",
      "Invalid type",
      "Type mismatch",
      "The master of a snapshot has changed",
      "Schema mismatch",
      "Pipe connection has been broken",
      "Not a local path",
      "Invalid path",
      "Nested cross reference",
      "Null cross reference",
      "A one-of constraint has been violated",
      "Stale data",
      "Transaction is already in progress",
      "Circular cross reference",
      "The supplied buffer is too small",
      "Not in transaction",
      "Unrecognized VMDB error code",
      "Pipe: Would block",
      "Pipe: End of message",
      "Pipe: Bad version",
      "Pipe: Bad token",
      "Cannot commit across distributed paths",
      "Pipe: Write failed",
      "Pipe: Read failed",
      "Pipe: Read error",
      "VMDB: Null poll",
      "VMDB: Null",
      "VMDB: Not null",
      "No permission to perform this operation",
      "Invalid subject SID",
      "Invalid object SID",
      "A needed callback function was not provided",
      "The operation has timed out",
      "The provided shared memory was not formatted",
      "Operation inconsistent with current state",
      "Message",
      "Failed to connect to peer process",
      "Failed to launch peer process",
      "No security sub-policy for the given path",
      "Operation cancelled",
      "Method called from the wrong process",
      "The requested operation is already in progress",
      "Cannot find a valid peer process to connect to",
      "Bad subscription path or no longer subscribed",
      "The virtual device can only be used on the host",
      "A needed key was not supplied",
      "File not found",
      "An asynchronous commit has yet to complete",
      "Message has already been displayed",
      "VMX file is corrupt",
   };
   // Entry k of the list belongs to code 3 - k: the fourth entry, OK, is code 0, and "Invalid
   // path" at index 19 is -16.
   int code = 3;
   for (const char *text : golden) {
      EXPECT_STREQ(Vmdb_GetErrorText(code), text) << code;
      code--;
   }
   // Proves that the list has 62 entries, from 3 down to -58, so a text added or dropped is
   // noticed.
   EXPECT_EQ(code, -59);

   // -25 is a gap inside the range, 4 and -59 lie just outside its two ends, and the two limits
   // catch index arithmetic that overflows.
   for (int unknown : { -25, 4, -59, INT_MIN, INT_MAX }) {
      EXPECT_STREQ(Vmdb_GetErrorText(unknown), "Unrecognized VMDB error code")
         << unknown;
   }
   // Ties the named constants to their texts, which the numeric loop above does not do.
   EXPECT_STREQ(Vmdb_GetErrorText(VMDB_E_STALE), "Stale data");
   EXPECT_STREQ(Vmdb_GetErrorText(VMDB_E_BADPATH), "Invalid path");
}

class VmdbLogTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      std::string tmplText = twtest::TempRoot() + "/vmdbLogXXXXXX";
      // mkdtemp replaces the X characters in place, so it needs a writable buffer.
      char *tmpl = &tmplText[0];
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
   }

   void TearDown() override
   {
      std::string cmd = "rm -rf '" + dir + "'";
      ASSERT_EQ(system(cmd.c_str()), 0);
   }

   /* Runs body in a child with TMPDIR set and stderr in dir/stderr;
    * returns the child's pid (its thread id) after it exits 0. */
   pid_t RunChild(const std::string &tmpdir,
                  const std::function<void()> &body)
   {
      pid_t pid = fork();
      if (pid == 0) {
         int fd = open((dir + "/stderr").c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
         // Opened and redirected before the body runs, so that the notice about the log file and
         // any fallback output can be read by the parent.
         dup2(fd, 2);
         // Set in the child only, and before its first VmdbLog call, so the parent's environment
         // stays as it was.
         setenv("TMPDIR", tmpdir.c_str(), 1);
         Log_SetQuiet(FALSE);
         body();
         // Skips the exit handlers and stdio buffers inherited from the test process. Buffered
         // text would be lost here, so the log lines must already have reached the file.
         _exit(0);
      }
      int status = 0;
      EXPECT_EQ(waitpid(pid, &status, 0), pid);
      // The exit status is how a body reports failure; a failed expectation inside the child would
      // not reach the parent's results.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      return pid;
   }

   static std::string Read(const std::string &name)
   {
      // A file that can't be opened reads as an empty string.
      std::ifstream in(name);
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
   }

   std::string dir;
};

TEST_F(VmdbLogTest, WritesAFreshPrivateFilePerThreadId)
{
   // A trailing slash in TMPDIR must give the same name, without a doubled slash.
   for (const std::string &tmpdir : { dir, dir + "/" }) {
      SCOPED_TRACE(tmpdir);
      /* An old file of the same name is started from scratch. */
      pid_t pid = RunChild(tmpdir, [this] {
         std::string name = dir + "/vmdb-" + std::to_string(getpid()) +
                            ".log";
         // Longer than the new text, so that a leftover tail would show if the file were not
         // truncated. The temporary stream closes at the end of the statement, before the log is
         // opened.
         std::ofstream(name) << "old contents that are longer\n";
         VmdbLog("hello %d\n", 5);
         VmdbLog("%s\n", "again");
      });
      std::string name = dir + "/vmdb-" + std::to_string(pid) + ".log";
      EXPECT_EQ(Read(name), "hello 5\nagain\n");
      EXPECT_NE(Read(dir + "/stderr").find("VMDB Log file: " + name + "\n"),
                std::string::npos);
      unlink(name.c_str());
   }
}

TEST_F(VmdbLogTest, NewFileIsPrivate)
{
   pid_t pid = RunChild(dir, [] { VmdbLog("x\n"); });
   std::string name = dir + "/vmdb-" + std::to_string(pid) + ".log";
   struct stat st;
   ASSERT_EQ(stat(name.c_str(), &st), 0);
   // The mask drops the file type bits and leaves the permissions: read and write for the owner
   // only.
   EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(VmdbLogTest, PlantedLinkIsRefusedAndStderrUsed)
{
   std::string target = dir + "/victim";
   std::ofstream(target) << "keep";
   RunChild(dir, [this, target] {
      // The link has to be made inside the child, because its name contains the child's own id.
      std::string name = dir + "/vmdb-" + std::to_string(getpid()) + ".log";
      if (symlink(target.c_str(), name.c_str()) != 0) {
         // A non-zero status makes the check in RunChild fail, so a missing link can't pass
         // unnoticed.
         _exit(2);
      }
      VmdbLog("secret %s\n", "line");
   });
   // The target was neither appended to nor truncated.
   EXPECT_EQ(Read(target), "keep");
   std::string err = Read(dir + "/stderr");
   EXPECT_NE(err.find("Failed to open VMDB Log file: " + dir + "/vmdb-"),
             std::string::npos);
   // The message itself is not lost when the file can't be opened.
   EXPECT_NE(err.find("secret line\n"), std::string::npos);
}

TEST(VmdbLogName, FromTmpdir)
{
   std::string tid = std::to_string(gettid());
   const char *saved = getenv("TMPDIR");
   // A copy, because setenv and unsetenv may invalidate the pointer from getenv. After this, saved
   // only tells whether the variable was set.
   std::string keep = saved ? saved : "";

   // An empty TMPDIR counts as unset, and both fall back to /tmp.
   struct { const char *tmpdir; std::string want; } cases[] = {
      { "/var/tmp",  "/var/tmp/vmdb-" + tid + ".log" },
      { "/var/tmp/", "/var/tmp/vmdb-" + tid + ".log" },
      { nullptr,     "/tmp/vmdb-" + tid + ".log" },
      { "",          "/tmp/vmdb-" + tid + ".log" },
   };
   for (const auto &c : cases) {
      if (c.tmpdir == nullptr) {
         unsetenv("TMPDIR");
      } else {
         setenv("TMPDIR", c.tmpdir, 1);
      }
      char buf[256];
      ASSERT_TRUE(VmdbLogFileName(buf, sizeof buf));
      EXPECT_EQ(buf, c.want);
   }
   char small[8];
   // Eight bytes can't hold even "/tmp/vmdb-", so the call must report failure instead of
   // returning a shortened name.
   EXPECT_FALSE(VmdbLogFileName(small, sizeof small));

   // Later tests in this process get back the value they started with, including the unset state.
   if (saved != nullptr) {
      setenv("TMPDIR", keep.c_str(), 1);
   } else {
      unsetenv("TMPDIR");
   }
}

} // namespace
