/* webUpdate_test.cpp --
 *    The update check's dialogs in real windows on the test's own X
 *    server, over host services in the test process and a scripted HTTP
 *    server on loopback: what a check without update, with an update
 *    and without an answer shows, one check at a time, and the progress
 *    of the check the user asks for.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtkmm/button.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include "commonState.h"
#include "cui/cui.h"
#include "cui/prefs.h"
#include "cuiModelTestUtil.h"
#include "log.h"
#include "loopbackHttp.h"
#include "lui/DlgMgr.h"
#include "lui/logging.h"
#include "lui/webUpdate.h"
#include "pollGtk.h"
#include "preference.h"
#include "xFixture.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

// The progress and the answer both carry this title, so a test that must tell them apart looks at
// their labels as well.
const char kTitle[] = "Web Update Check";
const int kProduct = 5;

// Returns an empty string when the file can't be opened. The tests rely on that: the browser log
// is deleted before each test and exists again only once the fake browser has run.
std::string
ReadAll(const std::string &path)
{
   std::ifstream in(path);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

// Counts lines and not occurrences: the comparison adds 0 or 1, so a line that contains what twice
// still counts once.
size_t
CountLines(const std::string &text, const std::string &what)
{
   size_t n = 0;
   std::istringstream in(text);
   for (std::string line; std::getline(in, line);) {
      n += line.find(what) != std::string::npos;
   }
   return n;
}

/* A plain window that manages the dialogs. */
class MgrWindow : public Gtk::Window, public lui::DlgMgr {
public:
   MgrWindow() {
      set_title("Manager");
      set_default_size(200, 100);
   }
   // Being its own parent widget is what lets a test expect a dialog to be transient for this
   // window.
   Gtk::Widget *GetParentWidget() override { return this; }
};

/* The visible toplevels titled title. */
std::vector<Gtk::Window *>
Shown(const std::string &title)
{
   std::vector<Gtk::Window *> found;
   for (Gtk::Window *t : Gtk::Window::list_toplevels()) {
      // Hidden toplevels stay in GTK's list until they are destroyed, so the title alone would
      // also find a dialog that is already closed.
      if (t->get_title() == title && t->get_visible()) {
         found.push_back(t);
      }
   }
   return found;
}


// Gives each test fresh preferences, a fresh server and a fresh manager window, while the common
// state, the poll loop, the log and the fake browser are set up once and shared by the tests of
// the process.
class WebUpdateDlgTest : public CuiModelTest {
protected:
   void SetUp() override {
      CuiModelTest::SetUp();
      static CommonState *state = CommonState_Get() != NULL ? CommonState_Get()
                                                            : CommonState_Create();
      (void)state;
      // An occupied poll slot means an earlier test already installed the poll loop, which must
      // not be set up twice.
      if (CommonState_GetSlot(COMMONSTATE_POLL) == NULL) {
         Poll_InitGtk();
      }
      ASSERT_TRUE(Preference_Init());
      Preference_DisableAutoSave();
      /* One log and one fake browser for the process (the browser is
       * chosen once). */
      static std::string log;
      static std::string browserLog;
      // The empty string doubles as the "not yet set up" flag, so this block runs for the first
      // test only.
      if (log.empty()) {
         log = guikit::HomeEnvironment::Home() + "/webUpdate.log";
         Log_InitEx(log.c_str(), NULL, "pevrel", "Halvex Pevrel", "1.0.3", TRUE, FALSE, 0, 0,
                    0, FALSE, 0);
         lui::InitLogging();
         std::string bin = guikit::HomeEnvironment::Home() + "/bin";
         mkdir(bin.c_str(), 0700);
         browserLog = guikit::HomeEnvironment::Home() + "/browser.log";
         // The script appends each of its arguments as a line of its own, so the log shows both
         // how often it ran and with what.
         std::ofstream(bin + "/xdg-open")
            << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << browserLog
            << "'\n";
         chmod((bin + "/xdg-open").c_str(), 0755);
         // The directory goes in front of the old PATH, so that this xdg-open is found before one
         // installed on the system.
         setenv("PATH", (bin + ":" + getenv("PATH")).c_str(), 1);
      }
      log_ = log;
      browserLog_ = browserLog;
      // Only the browser log starts over. The program's log keeps growing from test to test, so a
      // count in it has to be compared with an earlier count.
      unlink(browserLog_.c_str());

      prefs_.reset(new cui::Prefs);
      cui::SetPrefs(prefs_.get());
      server_.reset(new LoopbackHttp);
      // Each test has a new server, so both addresses have to be set again before a check starts.
      Preference_SetString(server_->Url("/check").c_str(), "webUpdate.url.info");
      Preference_SetString(server_->Url("/get").c_str(), "webUpdate.url.download");
      window_.reset(new MgrWindow);
      window_->show();
      ASSERT_TRUE(guikit::WaitFor([&] { return XViewable(*window_); }));
   }
   void TearDown() override {
      // A running check may still use the window, the server and the preferences, so it has to end
      // before they are taken down.
      ASSERT_TRUE(guikit::WaitFor([] { return !lui::WebUpdate::IsRunning(); }));
      window_.reset();
      XPump();
      server_.reset();
      // The global pointer is cleared before the object it points to is freed.
      cui::SetPrefs(NULL);
      prefs_.reset();
      Preference_Exit();
      CuiModelTest::TearDown();
   }

   /* Waits for the running check to end. */
   bool Finished() {
      return guikit::WaitFor([] { return !lui::WebUpdate::IsRunning(); });
   }
   /* The requests the server saw for path. */
   size_t RequestsFor(const std::string &path) {
      size_t n = 0;
      for (const std::string &r : server_->Requests()) {
         // A request counts in either form of its first line, with the full URL or with the path
         // alone. For "/check" the second form compares 4 + 6 + 1 = 11 characters, "GET /check ";
         // the closing space keeps a longer path such as "/checked" from matching.
         n += r.find(" " + server_->Url(path) + " ") != std::string::npos ||
              r.compare(0, 4 + path.size() + 1, "GET " + path + " ") == 0;
      }
      return n;
   }
   /* One request of the test's own, so that a connection waiting for a
    * second request goes on. */
   void Release() {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      struct sockaddr_in addr = {};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(server_->Port());
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(0, connect(s, (struct sockaddr *)&addr, sizeof addr));
      // The path differs from those the tests count, so this request releases the held reply
      // without changing the result of RequestsFor("/check").
      const char req[] = "GET /release HTTP/1.0\r\n\r\n";
      ASSERT_EQ((ssize_t)(sizeof req - 1), write(s, req, sizeof req - 1));
      char buf[256];
      // Reads until the server closes the connection or the read fails; the content doesn't
      // matter.
      while (read(s, buf, sizeof buf) > 0) {
      }
      close(s);
   }
   // Compares the raw label, which may be a stock id or a text with its mnemonic underscore, so
   // callers try both. Returns the first match, or NULL.
   static Gtk::Button *Button(Gtk::Window &w, const std::string &label) {
      for (GtkWidget *b : XFind(w, [](GtkWidget *x) { return GTK_IS_BUTTON(x); })) {
         const char *l = gtk_button_get_label(GTK_BUTTON(b));
         if (l != NULL && label == l) {
            return Glib::wrap(GTK_BUTTON(b));
         }
      }
      return NULL;
   }
   static bool HasLabel(Gtk::Window &w, const std::string &text) {
      return !XFind(w, [&](GtkWidget *x) {
                 return GTK_IS_LABEL(x) && text == gtk_label_get_text(GTK_LABEL(x));
              }).empty();
   }

   std::unique_ptr<cui::Prefs> prefs_;
   std::unique_ptr<LoopbackHttp> server_;
   std::unique_ptr<MgrWindow> window_;
   std::string log_;
   std::string browserLog_;
};


TEST_F(WebUpdateDlgTest, NoUpdateShowsNothing)
{
   server_->Reply("/check", "HTTP/1.0 200 OK\r\n\r\nupdate = 0\nmessage = Nothing new\n");
   lui::WebUpdate::Check(window_.get(), kProduct, false);
   // Check must return while the request is still under way, without waiting for the answer.
   EXPECT_TRUE(lui::WebUpdate::IsRunning());
   ASSERT_TRUE(Finished());
   // Handles pending events, so that a dialog shown by mistake would be there for the checks
   // below.
   XPump();
   EXPECT_EQ(1u, RequestsFor("/check"));
   EXPECT_EQ(0u, window_->GetDlgCount());
   EXPECT_TRUE(Shown(kTitle).empty());
   EXPECT_EQ("", ReadAll(browserLog_));
}


TEST_F(WebUpdateDlgTest, AnUpdateShowsOneInfoAndItsAddressGoesOnlyToTheBrowser)
{
   server_->Reply("/check",
                  "HTTP/1.0 200 OK\r\n\r\nupdate = 1\ninfo = \"1.0.4\"\nmessage = \"Version 1.0.4 is out\"\n");
   lui::WebUpdate::Check(window_.get(), kProduct, false);
   ASSERT_TRUE(Finished());
   std::vector<Gtk::Window *> shown;
   ASSERT_TRUE(guikit::WaitFor([&] {
      shown = Shown(kTitle);
      // The size is tested first, so shown[0] is read only when there is exactly one window. The
      // vector is captured by reference and keeps that window for the lines after the wait.
      return shown.size() == 1 && XViewable(*shown[0]);
   }));
   EXPECT_EQ(1u, window_->GetDlgCount());
   EXPECT_TRUE(HasLabel(*shown[0], "Version 1.0.4 is out"));
   EXPECT_EQ(window_->gobj(), gtk_window_get_transient_for(shown[0]->gobj()));
   /* Nothing is fetched or started before the user answers. */
   EXPECT_EQ(0u, RequestsFor("/get"));
   EXPECT_EQ("", ReadAll(browserLog_));

   Gtk::Button *ok = Button(*shown[0], "gtk-ok");
   if (ok == NULL) {
      ok = Button(*shown[0], "_OK");
   }
   ASSERT_NE(nullptr, ok);
   guikit::ClickWidget(GTK_WIDGET(ok->gobj()));
   // The browser is a separate process, so its log fills some time after the click.
   ASSERT_TRUE(guikit::WaitFor([&] { return !ReadAll(browserLog_).empty(); }));
   // Comparing the whole file also proves that the browser was started with this one argument and
   // nothing else.
   EXPECT_EQ(server_->Url("/get") + "\n", ReadAll(browserLog_));
   EXPECT_TRUE(guikit::WaitFor([&] { return window_->GetDlgCount() == 0; }));
   EXPECT_EQ(0u, RequestsFor("/get"));
}


TEST_F(WebUpdateDlgTest, NoAnswerShowsNothingAndLogsOneLine)
{
   // Replaces the address from SetUp with a port that refuses connections, so the check fails
   // without reaching the server.
   std::string url = "http://127.0.0.1:" + std::to_string(LoopbackHttp::RefusedPort()) + "/check";
   Preference_SetString(url.c_str(), "webUpdate.url.info");
   size_t before = CountLines(ReadAll(log_), "Web update check: ");
   lui::WebUpdate::Check(window_.get(), kProduct, false);
   ASSERT_TRUE(Finished());
   XPump();
   EXPECT_EQ(0u, window_->GetDlgCount());
   std::string log = ReadAll(log_);
   EXPECT_EQ(before + 1, CountLines(log, "Web update check: "));
   // This counts over the whole log, without a count from before, so it holds only while no other
   // test in the process logs this failure.
   EXPECT_EQ(1u, CountLines(log, "Web update check: Unable to contact the update web server"))
      << log;
}


TEST_F(WebUpdateDlgTest, ASecondCheckWhileOneRunsSendsNothing)
{
   // The reply is held until the server has seen two requests. The check sends the first and
   // Release() the second, which keeps the check running for as long as the test needs.
   server_->Route("/check", {HttpStep::AwaitRequests(2),
                             HttpStep::Send("HTTP/1.0 200 OK\r\n\r\nupdate = 0\n")});
   lui::WebUpdate::Check(window_.get(), kProduct, false);
   // The check's request must arrive before Release() sends its own, so that the order of the two
   // is certain.
   ASSERT_TRUE(server_->WaitForRequests(1));
   lui::WebUpdate::Check(window_.get(), kProduct, false);
   lui::WebUpdate::Check(window_.get(), kProduct, false);
   XPump();
   Release();
   ASSERT_TRUE(Finished());
   EXPECT_EQ(1u, RequestsFor("/check"));
   EXPECT_EQ(0u, window_->GetDlgCount());
}


TEST_F(WebUpdateDlgTest, TheUsersCheckShowsItsProgressThenTheAnswer)
{
   /* Checked a moment ago: only the user's own check runs now. */
   prefs_->SetWebUpdateLastCheck(time(NULL), cui::Prefs::CHECK_DONE_NONE);
   // Goes on only once the stored time can be read back, so that the check below finds it.
   ASSERT_TRUE(guikit::WaitFor([&] {
      time_t when = 0;
      std::string text;
      prefs_->GetWebUpdateLastCheck(when, text);
      return when != 0;
   }));
   server_->Route("/check", {HttpStep::AwaitRequests(2),
                             HttpStep::Send("HTTP/1.0 200 OK\r\n\r\nupdate = 0\n")});
   lui::WebUpdate::Check(window_.get(), kProduct, true);
   std::vector<Gtk::Window *> shown;
   ASSERT_TRUE(guikit::WaitFor([&] {
      shown = Shown(kTitle);
      return shown.size() == 1 && XViewable(*shown[0]);
   }));
   // While the progress is up its label repeats the title; the answer is recognized later by its
   // different text.
   EXPECT_TRUE(HasLabel(*shown[0], kTitle));
   ASSERT_TRUE(server_->WaitForRequests(1));

   /* A second call brings the same progress forward. */
   lui::WebUpdate::Check(window_.get(), kProduct, true);
   XPump();
   EXPECT_EQ(1u, Shown(kTitle).size());

   Release();
   ASSERT_TRUE(Finished());
   /* The answer replaces the progress. */
   ASSERT_TRUE(guikit::WaitFor([&] {
      shown = Shown(kTitle);
      return shown.size() == 1 && HasLabel(*shown[0], "No updates were available");
   }));
   EXPECT_EQ(1u, window_->GetDlgCount());
   EXPECT_EQ(1u, RequestsFor("/check"));
}

// Offers an update, which would normally bring up a dialog. With this reply, an empty screen shows
// that the answer was dropped and not that there was nothing to tell.
const char kOffer[] = "HTTP/1.0 200 OK\r\n\r\nupdate = 1\nmessage = \"New\"\n";


TEST_F(WebUpdateDlgTest, ACancelledProgressShowsNoAnswer)
{
   server_->Route("/check", {HttpStep::AwaitRequests(2), HttpStep::Send(kOffer)});
   lui::WebUpdate::Check(window_.get(), kProduct, true);
   std::vector<Gtk::Window *> shown;
   ASSERT_TRUE(guikit::WaitFor([&] {
      shown = Shown(kTitle);
      return shown.size() == 1 && XViewable(*shown[0]);
   }));
   Gtk::Button *cancel = Button(*shown[0], "gtk-cancel");
   if (cancel == NULL) {
      cancel = Button(*shown[0], "_Cancel");
   }
   ASSERT_NE(nullptr, cancel);
   guikit::ClickWidget(GTK_WIDGET(cancel->gobj()));
   ASSERT_TRUE(guikit::WaitFor([&] { return window_->GetDlgCount() == 0; }));
   // Closing the progress doesn't take the request back: it still reaches the server, and the held
   // reply must be released before the check can end.
   ASSERT_TRUE(server_->WaitForRequests(1));
   Release();
   ASSERT_TRUE(Finished());
   XPump();
   EXPECT_EQ(0u, window_->GetDlgCount());
   EXPECT_TRUE(Shown(kTitle).empty());

}


/* The manager goes while a check runs: the answer finds nobody. */
TEST_F(WebUpdateDlgTest, AManagerGoneBeforeTheAnswerShowsNothing)
{
   server_->Route("/check", {HttpStep::AwaitRequests(2), HttpStep::Send(kOffer)});
   lui::WebUpdate::Check(window_.get(), kProduct, false);
   ASSERT_TRUE(server_->WaitForRequests(1));
   // The window has to go after the request has arrived and before the reply is released, so that
   // the answer comes in with its manager already destroyed. From here on window_ is null, so the
   // test looks for toplevels instead of asking for the dialog count.
   window_.reset();
   Release();
   ASSERT_TRUE(Finished());
   XPump();
   EXPECT_TRUE(Shown(kTitle).empty());
   EXPECT_EQ("", ReadAll(browserLog_));
}

} // namespace
