/* log_test.cpp --
 *    The log file: header, line prefixes, rotation, throttling, switching,
 *    the size limit, removal and the symbolic-link refusal. Each case runs
 *    in a child process, since the log is process state.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "childProcess.h"
#include "testLog.h"

#include "log.h"
#include "logInt.h"
#include "msg.h"
#include "productLinkInt.h"
#include "vthread.h"

namespace {

const char kHeaderRe[] =
   "Log for Halvex Pevrel pid=[0-9]+ version=1\\.0\\.3 build=build-34682 "
   "option=Release\n";

bool
StartsWithHeader(const std::string &text)
{
   return std::regex_search(text, std::regex(std::string("^") + kHeaderRe));
}

/* The file's text after its header line. */
std::string
Body(const std::string &text)
{
   size_t nl = text.find('\n');
   return nl == std::string::npos ? "" : text.substr(nl + 1);
}

TEST(Log, HeaderAndLinePrefixes)
{
   TempDir tmp;
   std::string path = tmp / "x.log";

   ChildResult r = RunInChild([&] {
      StartTestLog(path);
      Log("a");
      Log("b\n");
      Log("x\ny\n");
      Warning("quiet warning\n");
      std::thread([] { Log("from a worker\n"); }).join();
      Log_SetQuiet(FALSE);
      Warning("loud warning\n");
   }, tmp.path());

   ASSERT_EQ(r.status, 0) << r.err;
   std::string text = ReadFile(path);
   EXPECT_TRUE(StartsWithHeader(text)) << text;
   EXPECT_EQ(Body(text), Prefixed("ab\nx\ny\nquiet warning\n") +
                         "Nov 14 22:13:20: | from a worker\n" +
                         Prefixed("loud warning\n"));
   EXPECT_EQ(r.err, "loud warning\n");
}

TEST(Log, DefaultNameIsTemporaryInPrivateDirectory)
{
   TempDir tmp;
   std::string out = tmp / "out";

   ChildResult r = RunInChild([&] {
      VThread_Init(VTHREAD_UI_ID, "tarnwick");
      Log_InitFromPreferences(NULL, "tarnwick.log.filename", "pevrel",
                              "Halvex Pevrel", "1.0.3");
      const char *name = Log_GetFileName();
      CHILD_CHECK(name != NULL);
      const char *linked = ProductLinkGetParam(PRODUCTLINK_PARAM_LOGFILE);
      CHILD_CHECK(linked != NULL && strcmp(linked, name) == 0);
      WriteFile(out, std::string(name) + "\n" + std::to_string(getpid()));
      Log("hello\n");
      /* A temporary log goes away with a clean exit. */
      CHILD_CHECK(Log_RemoveFile(FALSE));
      CHILD_CHECK(access(name, F_OK) != 0);
   }, tmp.path());

   ASSERT_EQ(r.status, 0) << r.err;
   std::string info = ReadFile(out);
   std::string name = info.substr(0, info.find('\n'));
   std::string pid = info.substr(info.find('\n') + 1);
   std::string dir = tmp / (std::string("halvex-") + getpwuid(geteuid())->pw_name);
   EXPECT_EQ(name, dir + "/pevrel-" + pid + ".log");
   struct stat st;
   ASSERT_EQ(lstat(dir.c_str(), &st), 0);
   EXPECT_TRUE(S_ISDIR(st.st_mode));
   EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(Log, RotationKeepsConfiguredOldCopies)
{
   struct Case {
      Bool append;
      const char *x, *x0, *x1, *x2;   // contents after start, NULL: absent
   } cases[] = {
      { FALSE, NULL, "A", "B", "C" },
      { TRUE, "A", "B", "C", "D" },
   };

   for (const Case &c : cases) {
      TempDir tmp;
      WriteFile(tmp / "x.log", "A");
      WriteFile(tmp / "x-0.log", "B");
      WriteFile(tmp / "x-1.log", "C");
      WriteFile(tmp / "x-2.log", "D");

      ChildResult r = RunInChild([&] {
         StartTestLog(tmp / "x.log", c.append, 3);
         Log("new\n");
      }, tmp.path());
      ASSERT_EQ(r.status, 0) << r.err;

      std::string x = ReadFile(tmp / "x.log");
      if (c.x == NULL) {
         EXPECT_TRUE(StartsWithHeader(x)) << x;
         EXPECT_EQ(Body(x), Prefixed("new\n"));
      } else {
         EXPECT_EQ(x.substr(0, 1), c.x);
         EXPECT_TRUE(StartsWithHeader(x.substr(1))) << x;
      }
      EXPECT_EQ(ReadFile(tmp / "x-0.log"), c.x0);
      EXPECT_EQ(ReadFile(tmp / "x-1.log"), c.x1);
      EXPECT_EQ(ReadFile(tmp / "x-2.log"), c.x2);
      EXPECT_NE(access((tmp / "x-3.log").c_str(), F_OK), 0);
   }
}

TEST(Log, SymbolicLinkIsRefusedAndStartupStops)
{
   TempDir tmp;
   std::string path = tmp / "x.log";
   struct Case {
      bool targetExists;
   } cases[] = { { false }, { true } };

   for (const Case &c : cases) {
      std::string target = tmp / "target";
      unlink(target.c_str());
      unlink(path.c_str());
      if (c.targetExists) {
         WriteFile(target, "keep me");
      }
      ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);

      /* No rotation: it would move the link aside first. */
      ChildResult r = RunInChild([&] { StartTestLog(path, FALSE, 0); },
                                 tmp.path());

      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("Log file '" + path + "' is a symbolic link.\n"),
                std::string::npos) << r.err;
      EXPECT_NE(r.err.find("Unable to proceed without a log file.\n"),
                std::string::npos) << r.err;
      if (c.targetExists) {
         EXPECT_EQ(ReadFile(target), "keep me");
      } else {
         EXPECT_NE(access(target.c_str(), F_OK), 0) << "link target created";
      }
   }
}

TEST(Log, ThrottlingWritesMarkerThenDrops)
{
   TempDir tmp;
   std::string path = tmp / "x.log";
   const VmTimeType sec = 1000000;

   ChildResult r = RunInChild([&] {
      StartTestLog(path, FALSE, 0, 100, 1000);
      Log("fill %0100d\n", 0);               // passes the threshold
      testNow = kTestT0 + 1 * sec;
      for (int i = 0; i < 20; i++) {
         Log("burst %01000d\n", i);          // within 5 s of the last check
      }
      testNow = kTestT0 + 5 * sec + 1;
      Log("trigger\n");                      // rate too high: the marker
      testNow = kTestT0 + 10 * sec;
      Log("dropped\n");
      testNow = kTestT0 + 66 * sec;
      Log("checked\n");                      // rate fine again, still dropped
      testNow = kTestT0 + 67 * sec;
      Log("after\n");
      testNow = kTestT0 + 68 * sec;
      for (int i = 0; i < 200; i++) {
         Log("second burst %01000d\n", i);
      }
      testNow = kTestT0 + 74 * sec;
      Log("throttled again\n");
      Log_DisableThrottling();
      Log("unthrottled\n");
   }, tmp.path());

   ASSERT_EQ(r.status, 0) << r.err;
   std::string text = ReadFile(path);
   EXPECT_EQ(CountOf(text, "burst "), 220u);
   /* The clock moved, so only the thread part of the prefix is fixed. */
   EXPECT_EQ(CountOf(text, "tarnwick| \nNov 14 22:13:25: tarnwick| "
                           "<<< Log Throttled >>>\n"), 1u);
   EXPECT_EQ(CountOf(text, "tarnwick| <<< Log Throttled >>>\n"), 2u);
   EXPECT_EQ(text.find("trigger"), std::string::npos);
   EXPECT_EQ(text.find("dropped"), std::string::npos);
   EXPECT_EQ(text.find("checked"), std::string::npos);
   EXPECT_EQ(text.find("throttled again"), std::string::npos);
   EXPECT_NE(text.find("tarnwick| after\n"), std::string::npos);
   EXPECT_NE(text.find("tarnwick| unthrottled\n"), std::string::npos);
}

TEST(Log, SwitchFileRenamesCopiesOrKeepsTheOldFile)
{
   TempDir tmp;
   TempDir shm("/dev/shm");
   std::string x = tmp / "x.log", z = tmp / "z.log", w = tmp / "w.log";
   std::string y = shm / "y.log";
   std::string bad = tmp / "missing/dir.log";

   ChildResult r = RunInChild([&] {
      StartTestLog(x, FALSE, 0);
      Log("one\n");
      CHILD_CHECK(Log_SwitchFile(x.c_str(), FALSE, TRUE));   // same name
      CHILD_CHECK(Log_SwitchFile(z.c_str(), FALSE, TRUE));   // rename
      Log("two\n");
      CHILD_CHECK(Log_SwitchFile(y.c_str(), FALSE, TRUE));   // copy across
      Log("three\n");
      CHILD_CHECK(Log_SwitchFile(w.c_str(), FALSE, FALSE));  // no carry-over
      Log("four\n");
      CHILD_CHECK(!Log_SwitchFile(bad.c_str(), FALSE, TRUE));
      std::string pending = Msg_GetMessages();
      CHILD_CHECK(pending.find("Unable to open log file \"" + bad + "\".") !=
                  std::string::npos);
      CHILD_CHECK(pending.find("The current log file is still '" + w + "'.") !=
                  std::string::npos);
      CHILD_CHECK(strcmp(Log_GetFileName(), w.c_str()) == 0);
      Log("five\n");
   }, tmp.path());

   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_NE(access(x.c_str(), F_OK), 0);
   EXPECT_NE(access(z.c_str(), F_OK), 0);
   std::string yText = ReadFile(y);
   EXPECT_TRUE(StartsWithHeader(yText)) << yText;
   EXPECT_EQ(Body(yText), Prefixed("one\ntwo\nthree\n"));
   EXPECT_EQ(ReadFile(w), Prefixed("four\nfive\n"));
}

TEST(Log, SwitchToHardLinkOfCurrentFileCopiesNothing)
{
   for (Bool append : { FALSE, TRUE }) {
      TempDir tmp;
      std::string x = tmp / "x.log", y = tmp / "y.log";

      ChildResult r = RunInChild([&] {
         StartTestLog(x, append, 0);
         Log("one\n");
         CHILD_CHECK(link(x.c_str(), y.c_str()) == 0);
         CHILD_CHECK(Log_SwitchFile(y.c_str(), FALSE, TRUE));
         Log("two\n");
      }, tmp.path());

      ASSERT_EQ(r.status, 0) << r.err;
      std::string text = ReadFile(y);
      EXPECT_EQ(Body(text), Prefixed("one\ntwo\n")) << "append " << (int)append;
   }
}

TEST(Log, SizeLimitStartsAFreshFile)
{
   TempDir tmp;
   std::string x = tmp / "x.log";

   ChildResult r = RunInChild([&] {
      StartTestLog(x, FALSE, 2, 1000000, 1000, 300);
      for (int i = 0; i < 3; i++) {
         Log("line %d %090d\n", i, 0);   // 125 bytes with the prefix
      }
   }, tmp.path());

   ASSERT_EQ(r.status, 0) << r.err;
   std::string old = ReadFile(tmp / "x-0.log");
   std::string cur = ReadFile(x);
   EXPECT_TRUE(StartsWithHeader(old)) << old;
   EXPECT_TRUE(StartsWithHeader(cur)) << cur;
   EXPECT_NE(old.find("line 1 "), std::string::npos);
   EXPECT_EQ(old.find("line 2 "), std::string::npos);
   EXPECT_EQ(Body(cur), Prefixed(std::string("line 2 ") +
                                 std::string(90, '0') + "\n"));
}

TEST(Log, RemoveFileKeepsWhatMustBeKept)
{
   struct Case {
      bool temporary, keep, force, removed;
   } cases[] = {
      { true, false, false, true },
      { true, true, false, false },
      { false, false, false, false },
      { false, true, true, true },
   };

   for (const Case &c : cases) {
      TempDir tmp;
      std::string out = tmp / "name";
      ChildResult r = RunInChild([&] {
         if (c.temporary) {
            VThread_Init(VTHREAD_UI_ID, "tarnwick");
            Log_Init(NULL, "tarnwick.log.filename", "pevrel");
         } else {
            StartTestLog(tmp / "x.log");
         }
         WriteFile(out, Log_GetFileName());
         Log_KeepFile(c.keep);
         CHILD_CHECK(Log_RemoveFile(c.force));
      }, tmp.path());
      ASSERT_EQ(r.status, 0) << r.err;
      std::string name = ReadFile(out);
      EXPECT_EQ(access(name.c_str(), F_OK) != 0, c.removed) << name;
   }
}

TEST(Log, HexDumpAndHistogramLines)
{
   TempDir tmp;
   std::string x = tmp / "x.log";

   ChildResult r = RunInChild([&] {
      StartTestLog(x);
      Log_HexDump("P ", "ABC\x01\xff", 5);
      Log_HexDump("none ", "", 0);
      uint32 buckets[4];
      int counter = 0;
      for (uint32 v : { 0u, 1u, 2u, 3u, 4u, 1000u }) {
         Log_Histogram(v, buckets, 4, "lbl", &counter, 6);
      }
      CHILD_CHECK(counter == 0);
   }, tmp.path());

   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_EQ(Body(ReadFile(x)),
             Prefixed("P 41 42 43 01 ff " + std::string(33, ' ') +
                      "ABC.." + std::string(11, ' ') + "\n" +
                      "lbl: " "       1,2    " "       2,2    "
                      "       4,1    " "       8,1    " "\n"));
}

}  // namespace
