/* util_test.cpp --
 *    Path expansion and the private temporary directory.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>

#include <regex>

#include "childProcess.h"

#include "msg.h"
#include "util.h"

namespace {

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
   unsetenv("PID");
   std::string pid = std::to_string(getpid());
   struct passwd *root = getpwnam("root");
   ASSERT_NE(root, nullptr);
   std::string rootHome = root->pw_dir;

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
           mkdir(p.c_str(), 0700);
           chmod(p.c_str(), 0755);
        }, false },
      { "sticky", [](const std::string &p) {
           mkdir(p.c_str(), 0700);
           chmod(p.c_str(), 01700);
        }, false },
      { "symbolic link", [](const std::string &p) {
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

}  // namespace
