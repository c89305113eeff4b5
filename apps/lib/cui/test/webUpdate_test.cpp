/* webUpdate_test.cpp --
 *    The update check against host services in the test process and a
 *    scripted HTTP server on loopback: when a check is due, what a reply
 *    announces, failures and what they record, the addresses from the
 *    settings and the built-in links, the command element and temporary
 *    file that a check leaves behind (none), and the object's own end.
 */
#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "cui/prefs.h"
#include "cui/webUpdate.h"
#include "cuiModelTestUtil.h"
#include "http.h"
#include "loopbackHttp.h"
#include "preference.h"
#include "util.h"
#include "vmhsPrefTestUtil.h"

namespace {

typedef cui::Prefs P;

const char kNoUpdate[] = "HTTP/1.0 200 OK\r\n\r\nupdate = 0\n";
const char kConnectText[] =
   "Unable to contact the update web server. Please check your system's Internet connection "
   "settings";

std::string
Ok(const std::string &body)
{
   return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body;
}

/* A check that tells when it has deleted itself. */
class Probe : public cui::WebUpdate {
public:
   Probe(int code, bool *gone) : cui::WebUpdate(code), gone_(gone) {}
   ~Probe() override { *gone_ = true; }

private:
   bool *gone_;
};

/* Every handler call: "done <update> <info>|<message>|<url>" or "abort
 * <cancelled> <text>", and whether each came on the test's thread. */
struct Calls {
   std::vector<std::string> seen;
   bool offThread = false;
   std::thread::id main = std::this_thread::get_id();

   void Done(bool update, const std::string &info, const std::string &message,
             const std::string &url) {
      Note("done " + std::to_string(update) + " " + info + "|" + message + "|" + url);
   }
   void Abort(bool cancelled, const cui::Error &e) {
      Note("abort " + std::to_string(cancelled) + " " + e.what());
   }
   void Note(const std::string &what) {
      seen.push_back(what);
      offThread = offThread || std::this_thread::get_id() != main;
   }
   cui::AbortSlot AbortSlot() { return sigc::mem_fun(*this, &Calls::Abort); }
   cui::WebUpdate::DoneSlot DoneSlot() { return sigc::mem_fun(*this, &Calls::Done); }
};

class WebUpdateTest : public CuiModelTest {
protected:
   void SetUp() override {
      CuiModelTest::SetUp();
      server_.reset(new LoopbackHttp);
      settings_.Start();
      prefs_.reset(new cui::Prefs);
      cui::SetPrefs(prefs_.get());
      Preference_SetString(server_->Url("/check").c_str(), "webUpdate.url.info");
      Preference_SetString(server_->Url("/get").c_str(), "webUpdate.url.download");
      char *dir = Util_GetSafeTmpDir(TRUE);
      ASSERT_NE(nullptr, dir);
      tmpDir_ = dir;
      free(dir);
      tmpBefore_ = TempFiles();
   }
   void TearDown() override {
      cui::SetPrefs(NULL);
      prefs_.reset();
      server_.reset();
      CuiModelTest::TearDown();
   }

   /* The files of the private temporary folder. */
   std::set<std::string> TempFiles() {
      std::set<std::string> names;
      DIR *d = opendir(tmpDir_.c_str());
      for (struct dirent *e; d != NULL && (e = readdir(d)) != NULL;) {
         if (e->d_name[0] != '.') {
            names.insert(e->d_name);
         }
      }
      if (d != NULL) {
         closedir(d);
      }
      return names;
   }
   std::vector<std::string> Commands() {
      std::vector<std::string> found;
      for (vmdb::ChildIterator it(models_->root, "/user/cmd/##/"); it.IsValid(); it.Next()) {
         found.push_back(models_->root->GetAbsPath(it.GetPath()));
      }
      return found;
   }
   /* No preference request is waiting. */
   bool Idle() {
      vmdb::ChildIterator it(models_->root, "/user/prefState/req/#/");
      return !it.IsValid() && Read("/user/prefState/new/").empty();
   }
   template <class F>
   void Settle(F cond) {
      ASSERT_TRUE(LoopUntil(cond));
      ASSERT_TRUE(LoopUntil([this] { return Idle(); }));
   }
   std::string Period() {
      static const char *const names[] = {"monthly", "weekly", "daily", "custom", "manual"};
      P::CheckPeriod period = P::CHECK_MANUAL;
      unsigned int days = 0;
      prefs_->GetWebUpdateCheckPeriod(period, days);
      return std::string(names[period]) + " " + std::to_string(days);
   }
   void SetPeriod(P::CheckPeriod period, int days) {
      prefs_->SetWebUpdateCheckPeriod(period, days);
      Settle([&] {
         P::CheckPeriod p = P::CHECK_MANUAL;
         unsigned int d = 0;
         prefs_->GetWebUpdateCheckPeriod(p, d);
         return p == period && (period != P::CHECK_CUSTOM || d == (unsigned int)days);
      });
   }
   time_t LastCheck() {
      time_t when = 0;
      std::string text;
      prefs_->GetWebUpdateLastCheck(when, text);
      return when;
   }
   void SetLastCheck(time_t when) {
      prefs_->SetWebUpdateLastCheck(when, P::CHECK_DONE_NONE);
      Settle([&] { return LastCheck() == when; });
   }

   /*
    * One check of its own object until a handler was called and the
    * preference changes applied; it must have called exactly one handler
    * once, deleted itself on the main thread and left no command
    * element and no temporary file.
    */
   std::string Check(bool force, int code = 5) {
      Calls calls;
      bool gone = false;
      (new Probe(code, &gone))->Check(force, calls.AbortSlot(), calls.DoneSlot());
      EXPECT_TRUE(LoopUntil([&] { return !calls.seen.empty(); }));
      EXPECT_TRUE(LoopUntil([this] { return Idle(); }));
      EXPECT_TRUE(gone);
      EXPECT_EQ(1u, calls.seen.size());
      EXPECT_FALSE(calls.offThread);
      EXPECT_TRUE(Commands().empty());
      EXPECT_EQ(tmpBefore_, TempFiles());
      return calls.seen.empty() ? "" : calls.seen[0];
   }

   VmhsTestPrefs settings_;
   std::unique_ptr<cui::Prefs> prefs_;
   std::unique_ptr<LoopbackHttp> server_;
   std::string tmpDir_;
   std::set<std::string> tmpBefore_;
};


TEST_F(WebUpdateTest, WhenACheckIsDue)
{
   const int day = 86400;
   const int hour = 3600;
   const struct {
      P::CheckPeriod period;
      int customDays;
      int ago;          /* seconds between the last check and now */
      bool due;
   } rows[] = {
      {P::CHECK_MONTHLY, 0, 29 * day + 23 * hour, false},
      {P::CHECK_MONTHLY, 0, 30 * day, true},
      {P::CHECK_WEEKLY, 0, 6 * day, false},
      {P::CHECK_WEEKLY, 0, 7 * day, true},
      {P::CHECK_DAILY, 0, 23 * hour, false},
      {P::CHECK_DAILY, 0, 24 * hour, true},
      {P::CHECK_CUSTOM, 0, 0, true},
      {P::CHECK_CUSTOM, 3, 2 * day, false},
      {P::CHECK_CUSTOM, 3, 3 * day, true},
      {P::CHECK_MANUAL, 0, 400 * day, false},
      /* The clock set back. */
      {P::CHECK_MONTHLY, 0, -2 * day, true},
      {P::CHECK_WEEKLY, 0, -2 * day, true},
      {P::CHECK_DAILY, 0, -2 * day, true},
      {P::CHECK_CUSTOM, 5, -2 * day, true},
      {P::CHECK_DAILY, 0, -23 * hour, false},
   };
   for (const auto &r : rows) {
      SetPeriod(r.period, r.customDays);
      SetLastCheck(time(NULL) - r.ago);
      cui::WebUpdate check(5);
      EXPECT_EQ(r.due, check.IsCheckDue()) << Period() << ", last check " << r.ago << " s ago";
   }
}


/* What a reply document announces and what it changes. */
TEST_F(WebUpdateTest, TheReplyDecides)
{
   const std::string get = server_->Url("/get");
   const struct {
      const char *body;
      std::string seen;
      P::CheckStatus status;
      const char *period;
   } rows[] = {
      {"UPDATE = True\ninfo = \"2.0 is out\"\nmessage = Get|20it|20now\n",
       "done 1 2.0 is out|Get it now|" + get, P::CHECK_DONE_UPDATES, "weekly 0"},
      {"update = 10\n", "done 1 ||" + get, P::CHECK_DONE_UPDATES, "weekly 0"},
      {"update = yes\ninfo = hidden\nmessage = hidden\n", "done 0 ||", P::CHECK_DONE_NONE,
       "weekly 0"},
      {"info = first\nupdate = 0\nupdate = 1\ninfo = second\n", "done 1 second||" + get,
       P::CHECK_DONE_UPDATES, "weekly 0"},
      {"update = 1\r\nmessage = crlf\r\n", "done 1 |crlf|" + get, P::CHECK_DONE_UPDATES,
       "weekly 0"},
      {"not a pair\n= x\nother = 1\n", "done 0 ||", P::CHECK_DONE_NONE, "weekly 0"},
      {"", "done 0 ||", P::CHECK_DONE_NONE, "weekly 0"},
      {"period = 14\n", "done 0 ||", P::CHECK_DONE_NONE, "custom 14"},
      {"update = 1\nPeriod = 14\n", "done 1 ||" + get, P::CHECK_DONE_UPDATES, "custom 14"},
      {"period = abc\n", "done 0 ||", P::CHECK_DONE_NONE, "custom 0"},
      {"period = 99999999999999999999999\n", "done 0 ||", P::CHECK_DONE_NONE,
       "custom 2147483647"},
      {"period = 7\nperiod = \n", "done 0 ||", P::CHECK_DONE_NONE, "weekly 0"},
   };
   for (const auto &r : rows) {
      SetPeriod(P::CHECK_WEEKLY, 0);
      server_->Reply("/check", Ok(r.body));
      time_t before = time(NULL);
      EXPECT_EQ(r.seen, Check(true)) << r.body;
      EXPECT_EQ(r.status, prefs_->GetWebUpdateLastStatus()) << r.body;
      EXPECT_GE(LastCheck(), before) << r.body;
      EXPECT_LE(LastCheck(), time(NULL)) << r.body;
      EXPECT_EQ(r.period, Period()) << r.body;
   }
}


/* Outcomes that are not a reply, and a check that is not due. */
TEST_F(WebUpdateTest, FailuresAndTheirRecord)
{
   const struct {
      std::string url;
      const char *response;
      std::string seen;
      P::CheckStatus status;
   } rows[] = {
      {server_->Url("/check"), "HTTP/1.0 404 Not Found\r\n\r\nupdate = 1\n", "done 0 ||",
       P::CHECK_DONE_NONE},
      {server_->Url("/check"), "HTTP/1.0 200 OK\r\nupdate = 1\n", "done 0 ||",
       P::CHECK_DONE_NONE},
      {"http://127.0.0.1:" + std::to_string(LoopbackHttp::RefusedPort()) + "/check", "",
       std::string("abort 0 ") + kConnectText, P::CHECK_ERR_CONNECT},
      {"http://updates.invalid/check", "", std::string("abort 0 ") + kConnectText,
       P::CHECK_ERR_CONNECT},
      {"ftp://127.0.0.1/check", "", std::string("abort 0 ") + kConnectText,
       P::CHECK_ERR_CONNECT},
   };
   for (const auto &r : rows) {
      Preference_SetString(r.url.c_str(), "webUpdate.url.info");
      server_->Reply("/check", r.response);
      SetLastCheck(1000000000);
      EXPECT_EQ(r.seen, Check(true)) << r.url << " " << r.response;
      EXPECT_EQ(r.status, prefs_->GetWebUpdateLastStatus()) << r.url;
      EXPECT_NE(1000000000, LastCheck()) << r.url;
   }

   /* Not due and not forced: nothing is fetched or recorded, and the
    * handler is called before Check returns. */
   Preference_SetString(server_->Url("/check").c_str(), "webUpdate.url.info");
   SetPeriod(P::CHECK_MANUAL, 0);
   SetLastCheck(1000000000);
   size_t requests = server_->Requests().size();
   Calls calls;
   bool gone = false;
   (new Probe(5, &gone))->Check(false, calls.AbortSlot(), calls.DoneSlot());
   EXPECT_EQ(std::vector<std::string>{"abort 1 No check due"}, calls.seen);
   EXPECT_TRUE(gone);
   EXPECT_TRUE(Idle());
   EXPECT_TRUE(Commands().empty());
   EXPECT_EQ(1000000000, LastCheck());
   EXPECT_EQ(P::CHECK_DONE_NONE, prefs_->GetWebUpdateLastStatus());
   EXPECT_EQ(requests, server_->Requests().size());
}


/*
 * One check seen from outside while the server holds its answer: the
 * fetch runs off the main thread, the command's inputs are written as
 * listed, and rewriting them from outside changes neither which file is
 * read nor which is removed. Then the record in the preference file.
 */
TEST_F(WebUpdateTest, OneCheckFromStartToEnd)
{
   server_->Route("/check", {HttpStep::AwaitRequests(2), HttpStep::Send(Ok("update = 1\n"))});
   std::string victim = HomePath("keep.txt");
   WriteFile(victim, "mine\n");
   VmdbLogMark log;

   Calls calls;
   bool gone = false;
   (new Probe(5, &gone))->Check(true, calls.AbortSlot(), calls.DoneSlot());
   ASSERT_TRUE(server_->WaitForRequests(1));
   ASSERT_TRUE(calls.seen.empty());
   std::vector<std::string> cmds = Commands();
   ASSERT_EQ(1u, cmds.size());
   const std::string in = cmds[0] + "op/httpDownload/in/";
   EXPECT_EQ("httpDownload", Read(cmds[0] + "op/"));
   EXPECT_EQ(server_->Url("/check"), Read(in + "url/"));
   EXPECT_EQ("", Read(cmds[0] + "status/"));
   std::string file = Read(in + "filePath/");
   EXPECT_EQ(tmpDir_ + "/", file.substr(0, tmpDir_.size() + 1));
   struct stat st;
   EXPECT_EQ(0, stat(file.c_str(), &st));
   EXPECT_EQ(0600u, st.st_mode & 0777);
   EXPECT_EQ("0x", Read(in + "file/").substr(0, 2));
   Write({{in + "filePath", victim}, {in + "file", "0x10"}});

   /* The second request lets the first be answered. */
   FILE *poke = tmpfile();
   ASSERT_NE(nullptr, poke);
   Http_GetData(server_->Url("/poke").c_str(), poke, NULL);
   fclose(poke);

   ASSERT_TRUE(LoopUntil([&] { return !calls.seen.empty(); }));
   EXPECT_EQ(std::vector<std::string>{"done 1 ||" + server_->Url("/get")}, calls.seen);
   EXPECT_FALSE(calls.offThread);
   EXPECT_TRUE(gone);
   EXPECT_TRUE(Commands().empty());
   EXPECT_NE(0, stat(file.c_str(), &st)) << "the check's own file is removed";
   EXPECT_EQ("mine\n", VmdbReadFile(victim)) << "the rewritten path is left alone";
   EXPECT_TRUE(log.Has("were changed")) << log.Text();

   const std::string prefFile = HomePath(".halvex/preferences");
   const std::string lastLine = "webUpdate.checkLast = \"";
   ASSERT_TRUE(LoopUntil([&] {
      return VmdbReadFile(prefFile).find("webUpdate.lastCheck.status = \"done_updates\"") !=
             std::string::npos;
   })) << VmdbReadFile(prefFile);
   std::string text = VmdbReadFile(prefFile);
   size_t at = text.find(lastLine);
   ASSERT_NE(std::string::npos, at) << text;
   long long stored = atoll(text.c_str() + at + lastLine.size());
   EXPECT_LE(llabs(stored - (long long)time(NULL)), 5) << text;
   EXPECT_EQ(1u, calls.seen.size());
}


TEST_F(WebUpdateTest, RunMakesItsOwnCheck)
{
   server_->Reply("/check", Ok("update = true\ninfo = run\n"));
   Calls calls;
   cui::WebUpdate::Run(5, true, calls.AbortSlot(), calls.DoneSlot());
   ASSERT_TRUE(LoopUntil([&] { return !calls.seen.empty(); }));
   ASSERT_TRUE(LoopUntil([this] { return Idle(); }));
   EXPECT_EQ(std::vector<std::string>{"done 1 run||" + server_->Url("/get")}, calls.seen);
   EXPECT_EQ(P::CHECK_DONE_UPDATES, prefs_->GetWebUpdateLastStatus());
   EXPECT_TRUE(Commands().empty());
   EXPECT_EQ(tmpBefore_, TempFiles());
}


/* Empty settings give way to the product's links. */
TEST_F(WebUpdateTest, TheLinksOfEachProduct)
{
   Preference_SetString("", "webUpdate.url.info");
   Preference_SetString("", "webUpdate.url.download");
   Preference_SetString(server_->Base().c_str(), "productLink.baseUrl");
   const struct {
      int code;
      int info;
      int download;
   } rows[] = {
      {0, 230, 231}, {4, 230, 231}, {6, 230, 231}, {1, 131, 132},
      {2, 131, 132}, {3, 131, 132}, {5, 235, 236},
   };
   for (const auto &r : rows) {
      const std::string info = server_->Url("/info?id=" + std::to_string(r.info));
      server_->Reply("/info?id=" + std::to_string(r.info), Ok("update = 1\n"));
      size_t before = server_->Requests().size();
      EXPECT_EQ("done 1 ||" + server_->Url("/info?id=" + std::to_string(r.download)),
                Check(true, r.code))
         << r.code;
      std::vector<std::string> requests = server_->Requests();
      ASSERT_EQ(before + 1, requests.size()) << r.code;
      EXPECT_EQ("GET " + info + " HTTP/1.0\r\n\r\n", requests.back()) << r.code;
   }
}


TEST_F(WebUpdateTest, AProductCodeOutsideTheTableStops)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   Calls calls;
   for (int code : {7, -1}) {
      EXPECT_DEATH(cui::WebUpdate::Run(code, true, calls.AbortSlot(), calls.DoneSlot()),
                   "NOT_IMPLEMENTED apps/lib/cui/webUpdate:[0-9]+")
         << code;
   }
}


/* The private temporary folder replaced by a plain file: no check can
 * start, and nothing of it stays. */
TEST_F(WebUpdateTest, AStartThatFailsLeavesNothing)
{
   server_->Reply("/check", kNoUpdate);
   const std::string aside = tmpDir_ + ".aside";
   ASSERT_EQ(0, rename(tmpDir_.c_str(), aside.c_str()));
   WriteFile(tmpDir_, "");

   Calls calls;
   bool gone = false;
   (new Probe(5, &gone))->Check(true, calls.AbortSlot(), calls.DoneSlot());
   EXPECT_EQ(std::vector<std::string>{"abort 0 An error occurred"}, calls.seen);
   EXPECT_TRUE(gone);
   EXPECT_TRUE(Commands().empty());
   EXPECT_TRUE(server_->Requests().empty());

   ASSERT_EQ(0, unlink(tmpDir_.c_str()));
   ASSERT_EQ(0, rename(aside.c_str(), tmpDir_.c_str()));
   EXPECT_EQ(tmpBefore_, TempFiles());
   Settle([this] { return prefs_->GetWebUpdateLastStatus() == P::CHECK_ERR_GENERAL; });
   EXPECT_GE(LastCheck(), time(NULL) - 5);
}


/* A reply document read again from the start, however it was left. */
TEST_F(WebUpdateTest, TheParserIsBounded)
{
   const struct {
      std::string doc;
      bool update;
      const char *info;
      bool hasPeriod;
      int days;
   } rows[] = {
      {"update = 1\ninfo = a\nperiod = 3", true, "a", true, 3},
      {"period = -5\n", false, "", true, -5},
      {"period = -99999999999\n", false, "", true, INT_MIN},
      {"period = 2147483648\n", false, "", true, INT_MAX},
      {"period = \"14 days\"\n", false, "", true, 0},
      {"period = 14 days\n", false, "", false, 0},
      {"info = " + std::string(WEBUPDATE_MAX_LINE_BYTES + 10, 'x') + "\nupdate = 1\n", false, "",
       false, 0},
      {std::string(WEBUPDATE_MAX_REPLY_BYTES, '\n') + "update = 1\n", false, "", false, 0},
      {std::string(100, '\n') + "update = 1\n", true, "", false, 0},
   };
   for (const auto &r : rows) {
      FILE *f = tmpfile();
      ASSERT_NE(nullptr, f);
      fputs(r.doc.c_str(), f);
      WebUpdateReply reply;
      reply.info = "stale";
      WebUpdateParseReply(f, 5, &reply);
      fclose(f);
      std::string shown = r.doc.substr(0, 40);
      EXPECT_EQ(r.update, reply.update) << shown;
      EXPECT_EQ(r.info, reply.info) << shown;
      EXPECT_EQ(r.hasPeriod, reply.hasPeriod) << shown;
      EXPECT_EQ(r.days, reply.periodDays) << shown;
      EXPECT_EQ(r.update, !reply.url.empty()) << shown;
   }
   WebUpdateReply none;
   none.update = true;
   WebUpdateParseReply(NULL, 5, &none);
   EXPECT_FALSE(none.update);
}

} // namespace
