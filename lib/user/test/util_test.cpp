/* util_test.cpp --
 *    Path expansion, the private temporary directory, safe temporary
 *    files, derived names, directories that must exist, and the number,
 *    checksum and string helpers.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <thread>

#include <regex>

#include "childProcess.h"

#include "msg.h"
#include "util.h"
#include "vm_assert.h"

namespace {

// Checks the path, temporary file, checksum, number and string helpers against fixed tables and
// real files in a fresh temporary directory. Cases that depend on per-process state, such as the
// remembered private directory or the user ids, run in a child and report through its exit status
// or a file. Pending messages are shared by all tests in the process, so a test that provokes one
// resets it before going on. Strings returned by the helpers are freed by the caller.
std::string
Expand(const std::string &text)
{
   char *s = Util_ExpandString(text.c_str());
   std::string out = s != NULL ? s : "<NULL>";
   free(s);
   return out;
}

TEST(Util, ExpandString)
{
   setenv("HOME", "/home/tester", 1);
   setenv("TW_SET", "val", 1);
   unsetenv("TW_UNSET");
   // The environment wins over the built-in $PID, so the variable must be absent for the process
   // id to appear.
   unsetenv("PID");
   std::string pid = std::to_string(getpid());
   struct passwd *root = getpwnam("root");
   ASSERT_NE(root, nullptr);
   std::string rootHome = root->pw_dir;

   // Text that cannot be expanded stays as it is: an unknown user, a "$" with no name after it, or
   // a "~" that is not the first character. An undefined variable is different and becomes empty.
   struct Case {
      std::string text, expected;
   } cases[] = {
      { "/plain/path", "/plain/path" },
      { "~/.halvex/preferences", "/home/tester/.halvex/preferences" },
      { "~", "/home/tester" },
      { "~root/x", rootHome + "/x" },
      { "~tw_no_such_user/x", "~tw_no_such_user/x" },
      { "$HOME/a$TW_UNSET/b", "/home/tester/a/b" },
      { "$PID.log", pid + ".log" },
      { "$pid-$TW_SET", pid + "-val" },
      { "a$/b$", "a$/b$" },
      { "x~/y", "x~/y" },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(Expand(c.text), c.expected) << c.text;
   }

   setenv("PID", "env-pid", 1);
   EXPECT_EQ(Expand("$PID.log"), "env-pid.log");
   unsetenv("PID");
}

TEST(Util, ExpandStringTakesAtMost100Chunks)
{
   setenv("TW_SET", "val", 1);
   std::string fits;
   for (int i = 0; i < 50; i++) {
      fits += "/$TW_SET";                 // two chunks each
   }
   // 50 pairs of "/" and "$TW_SET" make exactly 100 chunks, and each pair expands to the four
   // characters of "/val". The "$X" added next is chunk 101 and fails.
   EXPECT_EQ(Expand(fits).size(), 50u * 4);
   EXPECT_EQ(Expand(fits + "$X"), "<NULL>");
   EXPECT_NE(std::string(Msg_GetMessages()).find("has too many chunks"),
             std::string::npos);
   Msg_Reset(FALSE);
}

TEST(Util, SafeTmpDirIsPrivate)
{
   std::string user = getpwuid(geteuid())->pw_name;

   struct Case {
      const char *what;
      std::function<void(const std::string &)> setup;
      bool reused;                      // the plain name is taken
   } cases[] = {
      { "fresh", [](const std::string &) {}, true },
      { "existing 0700", [](const std::string &p) { mkdir(p.c_str(), 0700); },
        true },
      { "existing 0755", [](const std::string &p) {
           // chmod sets the exact mode, whereas the mode given to mkdir is reduced by the umask.
           mkdir(p.c_str(), 0700);
           chmod(p.c_str(), 0755);
        }, false },
      { "sticky", [](const std::string &p) {
           mkdir(p.c_str(), 0700);
           chmod(p.c_str(), 01700);
        }, false },
      { "another owner", [](const std::string &p) {
           // The chown takes root. Without it the owner would stay the same and the directory
           // would be accepted.
           mkdir(p.c_str(), 0700);
           (void)!chown(p.c_str(), 65534, 65534);
        }, false },
      { "symbolic link", [](const std::string &p) {
           // The target alone would pass. The link is refused because the check uses lstat, which
           // does not follow it.
           std::string real = p + "-real";
           mkdir(real.c_str(), 0700);
           (void)!symlink(real.c_str(), p.c_str());
        }, false },
   };

   for (const Case &c : cases) {
      TempDir tmp;
      std::string plain = tmp / ("halvex-" + user);
      std::string out = tmp / "out";
      c.setup(plain);

      ChildResult r = RunInChild([&] {
         // The first call makes and stores the directory, the second returns a copy of the stored
         // path. The store lasts as long as the process, hence one child per case.
         char *a = Util_GetSafeTmpDir(FALSE);
         char *b = Util_GetSafeTmpDir(FALSE);
         CHILD_CHECK(a != NULL && b != NULL && strcmp(a, b) == 0);
         WriteFile(out, a);
         free(a);
         free(b);
      }, tmp.path());
      ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;

      std::string dir = ReadFile(out);
      if (c.reused) {
         EXPECT_EQ(dir, plain) << c.what;
      } else {
         EXPECT_TRUE(std::regex_match(dir, std::regex(plain + "-[0-9]+")))
            << c.what << ": " << dir;
      }
      struct stat st;
      ASSERT_EQ(lstat(dir.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0700u) << c.what;
   }
}

TEST(Util, GoldenChecksums)
{
   EXPECT_EQ(Util_Crc32("abc", 3), 0x352441C2u);
   EXPECT_EQ(Util_Crc32("123456789", 9), 0xCBF43926u);
   EXPECT_EQ(Util_Crc32("abc", 0), 0u);
   EXPECT_EQ(Util_Crc32("abc", -1), 0u);

   const uint8 bytes[] = { 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07 };
   // Full words are read with the lowest byte first. The one to three bytes left over are shifted
   // differently depending on how many there are.
   struct {
      uint32 length, sum;
   } cases[] = {
      { 0, 0 },
      { 4, 0x04030201u },
      { 5, 0x04030201u ^ 0x05000000u },          // b0 << 24
      { 6, 0x04030201u ^ 0x05u << 16 ^ 0x06u << 24 },
      { 7, 0x04030201u ^ 0x05u << 24 ^ 0x06u << 8 ^ 0x07u << 16 },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Util_Checksum(bytes, c.length), c.sum) << c.length;
   }
   // Written out as a number: 0x04 ^ 0x05 = 0x01 in the top byte, the rest unchanged.
   EXPECT_EQ(Util_Checksum(bytes, 5), 0x01030201u);

   struct iovec iov[2] = { { (void *)bytes, 4 }, { (void *)(bytes + 4), 3 } };
   // The sums of the two pieces are XORed. The first piece is a whole word, so the split does not
   // move any byte.
   EXPECT_EQ(Util_ChecksumIov(iov, 2), 0x04030201u ^ Util_Checksum(bytes + 4, 3));
}

TEST(Util, Numbers)
{
   // A prime gives itself. 65521 squared is 4293001441, whose only prime factor is 65521, so a
   // search that stops dividing just below the root would wrongly return it.
   struct {
      uint32 n, prime;
   } primes[] = {
      { 0, 2 }, { 2, 2 }, { 3, 3 }, { 14, 17 }, { 17, 17 }, { 90, 97 },
      { 65521u * 65521u - 2, 4293001469u },       // steps over the square itself
      { 4294967280u, 4294967291u }, { 4294967291u, 4294967291u },
   };
   for (const auto &c : primes) {
      EXPECT_EQ(Util_NextPrime(c.n), c.prime) << c.n;
   }
   // 4294967291 is the largest prime that fits in 32 bits, so there is no answer to return and the
   // call panics.
   EXPECT_DEATH(Util_NextPrime(4294967292u), "NOT_IMPLEMENTED lib/user/util_misc.cpp");

   // The rows fit a number up to 99 times a power of 100: 9900 is 99 * 100 and passes, 10100 would
   // need 101 * 100 and fails.
   struct {
      uint32 value;
      bool round;
   } rounds[] = {
      { 0, true }, { 99, true }, { 101, false }, { 9900, true }, { 9950, false },
      { 10100, false }, { 990000, true }, { 995000, false }, { 1010000, false },
      { 7000000, true },
   };
   for (const auto &c : rounds) {
      EXPECT_EQ(Util_IsRoundNumber(c.value), c.round) << c.value;
   }
}

TEST(Util, DeriveFileName)
{
   // Without a name, only the last extension of the base is replaced, or one is added if there is
   // none. An absolute name ignores the base's directory, and a base in the current directory
   // gives a result without "./".
   struct {
      const char *base, *name, *ext, *expected;
   } cases[] = {
      { "/vm/a.hvx", NULL, "hvsd", "/vm/a.hvsd" },
      { "/vm/a.hvx", "b.log", NULL, "/vm/b.log" },
      { "/vm/a.hvx", "b", "log", "/vm/b.log" },
      { "a.hvx", "/x", "y", "/x.y" },
      { "a.hvx", "b", "log", "b.log" },
      { "./a.hvx", "b", NULL, "b" },
      { "a.b.hvx", NULL, "x", "a.b.x" },
      { "/vm/noext", NULL, "x", "/vm/noext.x" },
      { "/a.hvx", NULL, "x", "/a.x" },                 // right below the root
      { "/a.hvx", "b", NULL, "/b" },
   };
   for (const auto &c : cases) {
      char *s = Util_DeriveFileName(c.base, c.name, c.ext);
      EXPECT_STREQ(s, c.expected) << c.base << " " << (c.name ? c.name : "-");
      free(s);
   }
   EXPECT_EQ(Util_DeriveFileName(NULL, "a", "b"), nullptr);
   EXPECT_EQ(Util_DeriveFileName("/vm/a", NULL, NULL), nullptr);
}

TEST(Util, SmallStrings)
{
   char buf[16];
   Util_EllipsizeHead(buf, "short", sizeof buf);
   EXPECT_STREQ(buf, "short");
   // Twelve characters would fit in 16 bytes, yet they already get the dots: 3 + 12 + 1 fills the
   // buffer exactly.
   Util_EllipsizeHead(buf, "0123456789ab", sizeof buf);   // 12 = size - 4
   EXPECT_STREQ(buf, "...0123456789ab");
   Util_EllipsizeHead(buf, "/a/very/long/path/name", sizeof buf);
   EXPECT_STREQ(buf, "...ng/path/name");

   const uint8 bytes[] = { 0x00, 0xAB, 0x7F };
   EXPECT_TRUE(Util_HexBytes(buf, sizeof buf, bytes, 3));
   EXPECT_STREQ(buf, " 00 AB 7F");
   // Each byte takes three characters, so 7 bytes hold two of them and the terminator. The result
   // is FALSE, but what fitted is kept.
   EXPECT_FALSE(Util_HexBytes(buf, 7, bytes, 3));
   EXPECT_STREQ(buf, " 00 AB");

   const char *list[] = { "a#b", "", "c d" };
   char *packed = Util_PackStringList((char *const *)list, 3);
   // "#00" ends each string, so a "#" inside one is written as "#23" and an empty string is just
   // the end mark.
   EXPECT_STREQ(packed, "a#23b#00#00c d#00");
   int count = 0;
   char **back = Util_UnpackStringList(packed, &count);
   ASSERT_EQ(count, 3);
   for (int i = 0; i < 3; i++) {
      EXPECT_STREQ(back[i], list[i]);
      free(back[i]);
   }
   EXPECT_EQ(back[3], nullptr);
   free(back);
   free(packed);

   char *copy = Util_StrdupOrPanic(-1, "x", __FILE__, __LINE__);
   EXPECT_STREQ(copy, "x");
   free(copy);
   EXPECT_EQ(Util_StrdupOrPanic(-1, NULL, __FILE__, __LINE__), nullptr);
}

TEST(Util, EnsureDirectory)
{
   TempDir tmp;
   chmod(tmp.path().c_str(), 0755);   // reachable by the unprivileged child
   std::string dir = tmp / "made";
   std::string file = tmp / "file";
   WriteFile(file, "");

   setenv("TW_DIR", tmp.path().c_str(), 1);
   EXPECT_TRUE(Util_EnsureDirectory("$TW_DIR/made", 0700));
   struct stat st;
   ASSERT_EQ(stat(dir.c_str(), &st), 0);
   EXPECT_TRUE(S_ISDIR(st.st_mode));
   EXPECT_TRUE(Util_EnsureDirectory(dir.c_str(), 0700));
   // Holds only if no earlier test in this process left a message pending.
   EXPECT_FALSE(Msg_HasPending());

   EXPECT_FALSE(Util_EnsureDirectory(file.c_str(), 0700));
   EXPECT_NE(std::string(Msg_GetMessages()).find("exists, but it is not a directory"),
             std::string::npos);
   Msg_Reset(FALSE);
   EXPECT_FALSE(Util_EnsureDirectory((tmp / "no/such").c_str(), 0700));
   EXPECT_NE(std::string(Msg_GetMessages()).find("Cannot create directory"),
             std::string::npos);
   Msg_Reset(FALSE);

   /* Another user may not use a private directory. */
   ChildResult r = RunInChild([&] {
      // Needs root to start with, and runs in a child so that the tests keep their own ids. The
      // parent directory is open to this user, so stat succeeds and the 0700 directory itself is
      // what denies access.
      CHILD_CHECK(setresuid(65534, 65534, 0) == 0);
      CHILD_CHECK(!Util_EnsureDirectory(dir.c_str(), 0700));
      CHILD_CHECK(strstr(Msg_GetMessages(), "is not accessible: Permission denied") != NULL);
   }, tmp.path());
   EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Util, MakeSafeTemp)
{
   TempDir tmp;
   std::string beside = tmp / "base";

   ChildResult r = RunInChild([&] {
      char *path = NULL;
      int fd = Util_MakeSafeTemp(beside.c_str(), &path);
      CHILD_CHECK(fd >= 0);
      CHILD_CHECK(std::string(path) == beside + "0");
      close(fd);
      free(path);

      char *dir = Util_GetSafeTmpDir(TRUE);
      CHILD_CHECK(dir != NULL);
      // The cast gives both elements the type const char *, without which the list's type could
      // not be deduced.
      for (const char *base : { "tag", (const char *)NULL }) {
         fd = Util_MakeSafeTemp(base, &path);
         CHILD_CHECK(fd >= 0);
         std::string expected =
            std::string(dir) + "/" + (base != NULL ? base : "halvex") + "0";
         CHILD_CHECK(path == expected);
         struct stat st;
         CHILD_CHECK(fstat(fd, &st) == 0 && (st.st_mode & 0777) == 0600);
         close(fd);
         free(path);
      }
      free(dir);
   }, tmp.path());
   EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Util, ProcessFacts)
{
   char *canon = Util_GetCanonicalPath("/proc/self/../self");
   ASSERT_NE(canon, nullptr);
   EXPECT_EQ(std::string(canon), "/proc/" + std::to_string(getpid()));
   free(canon);
   EXPECT_EQ(Util_GetCanonicalPath("/no/such/path"), nullptr);
   EXPECT_TRUE(Util_IsAbsolutePath("/a"));
   EXPECT_FALSE(Util_IsAbsolutePath("a"));
   EXPECT_FALSE(Util_IsAbsolutePath(NULL));
   EXPECT_EQ(Util_IsEffectiveRoot(), geteuid() == 0);

   pid_t inThread = 0, kernel = 0;
   // In the main thread the kernel's id equals the process id, so only a second thread can tell
   // the two apart.
   std::thread([&] {
      inThread = Util_GetCurrentThreadId();
      kernel = (pid_t)syscall(SYS_gettid);
   }).join();
   EXPECT_EQ(inThread, kernel);
   EXPECT_NE(inThread, getpid());

   int fd = Util_OpenExecutable();
   ASSERT_GE(fd, 0);
   char magic[4];
   EXPECT_EQ(read(fd, magic, 4), 4);
   // The literal is split because "E" is a hex digit and would otherwise be read as part of the \x
   // escape.
   EXPECT_EQ(std::string(magic, 4), "\x7f" "ELF");
   close(fd);

   char name[64];
   ASSERT_TRUE(System_GetProcessName(getpid(), name, sizeof name));
   std::string comm = ReadFile("/proc/self/comm");
   EXPECT_EQ(std::string(name) + "\n", comm);
   // The terminator counts too, so three bytes hold a name of at most two characters.
   EXPECT_FALSE(System_GetProcessName(getpid(), name, 3));
   EXPECT_FALSE(System_GetProcessName(0x7fffffff, name, sizeof name));
}

}  // namespace
