/* prefs_test.cpp --
 *    The user-preference model against host services running in the test
 *    process: defaults of a fresh profile, every setter through the
 *    preference file and a restart, the change signals, requests that
 *    wait for the state, the licence records, the last check, hints and
 *    toolbar layouts; and the fatal stops of values outside their tables.
 */
#include <memory>

#include "cui/prefs.h"
#include "cuiModelTestUtil.h"
#include "vmdbLayout/rpc.h"

namespace {

typedef cui::Prefs P;

// Holds the values in force. Requests live beside it under req/, and new/ names the pending one.
const char kPrefVal[] = "/user/prefState/val/";
const char kToolbarPower[] = "/user/prefState/val/diri/view/toolbars/power/";

// A setter does not change a value itself. It files a request under /user/prefState/ or
// /user/hintsState/, and while the loop runs the host services apply it to val/ and to the
// preference file. Tests therefore call a setter, Settle on the new value and only then look at
// the file or call Restart. Write goes straight to the tree instead and plays another writer.
class PrefsTest : public CuiModelTest {
protected:
   void SetUp() override {
      CuiModelTest::SetUp();
      prefs_.reset(new cui::Prefs);
   }
   // The reverse of SetUp: the model goes before the base fixture takes down what it was built on.
   void TearDown() override {
      prefs_.reset();
      CuiModelTest::TearDown();
   }

   /* The elements of an array path ending in "#/". */
   std::vector<std::string> Elements(const std::string &pattern) {
      std::vector<std::string> found;
      for (vmdb::ChildIterator it(models_->root, pattern); it.IsValid(); it.Next()) {
         // Made absolute so that callers can append to the path and hand it to Read.
         found.push_back(models_->root->GetAbsPath(it.GetPath()));
      }
      return found;
   }
   /* Neither tree holds a request or points at one. */
   bool Idle() {
      // Read gives empty text for a node without a value, so an empty new/ means that no request
      // is named there.
      return Elements("/user/prefState/req/#/").empty() &&
             Elements("/user/hintsState/req/#/").empty() &&
             Read("/user/prefState/new/").empty() && Read("/user/hintsState/new/").empty();
   }
   /* Waits for cond, then for every request to end. */
   template <class F>
   void Settle(F cond) {
      // The new value can be visible before its request has ended, hence the second wait. Without
      // it the next setter might have to queue. A condition that is true from the start leaves
      // just the wait for the requests, which suits calls that change no value.
      ASSERT_TRUE(LoopUntil(cond));
      ASSERT_TRUE(LoopUntil([this] { return Idle(); }));
   }
   /* "<period> <days>", the days output starting at days. */
   std::string Period(unsigned int days) {
      // Indexed by the enumerator, so the order has to match CheckPeriod.
      static const char *const names[] = {"monthly", "weekly", "daily", "custom", "manual"};
      P::CheckPeriod period = P::CHECK_MANUAL;
      // The getter writes days only for a custom period. Otherwise the argument comes back as it
      // was passed, so Period(42) on a weekly period gives "weekly 42".
      prefs_->GetWebUpdateCheckPeriod(period, days);
      return std::string(names[period]) + " " + std::to_string(days);
   }
   /* "<time> <text>", the outputs starting at when and text. */
   std::string LastCheck(time_t when = 0, std::string text = "") {
      // With no usable time stored the getter sets the time to 0 and leaves the text alone:
      // LastCheck(77, "as passed") then gives "0 as passed".
      prefs_->GetWebUpdateLastCheck(when, text);
      return std::to_string(when) + " " + text;
   }
   std::string PrefFile() { return VmdbReadFile(HomePath(".halvex/preferences")); }
   bool FileHas(const std::string &line) {
      // The newline ties the match to the end of a line, so a value must match in full, closing
      // quote included. The start is not tied: text before the key on the same line would still
      // match.
      return PrefFile().find(line + "\n") != std::string::npos;
   }
   /* Host services start again on the same home; the model is rebuilt. */
   void Restart() {
      // Dropping the old model before the restart makes sure that what is read afterwards comes
      // from the file and not from state the model kept.
      prefs_.reset();
      RestartHostServices();
      prefs_.reset(new cui::Prefs);
   }

   std::unique_ptr<cui::Prefs> prefs_;
};

std::string
Keys(const P::HotKey &k)
{
   // The order is ctrl, alt, shift, as in the HotKey struct. GetHotKeyText uses another one:
   // Shift, Ctrl, Alt.
   return P::HotKeyStateToText(k.ctrl) + "," + P::HotKeyStateToText(k.alt) + "," +
          P::HotKeyStateToText(k.shift);
}


TEST_F(PrefsTest, AFreshProfileReadsTheDefaults)
{
   EXPECT_TRUE(prefs_->GetAutoFitWindowToGuest());
   EXPECT_FALSE(prefs_->GetAutoFitGuestToWindow());
   EXPECT_TRUE(prefs_->GetAllowScreenCapture());
   EXPECT_TRUE(prefs_->GetAllowMovieCapture());
   EXPECT_EQ("down,down,up", Keys(prefs_->GetHotKey()));
   EXPECT_EQ("Ctrl+Alt", prefs_->GetHotKeyText());

   EXPECT_EQ("weekly 42", Period(42)) << "only a custom period has days";
   EXPECT_EQ(P::CHECK_DONE_NONE, prefs_->GetWebUpdateLastStatus());
   EXPECT_EQ("0 as passed", LastCheck(77, "as passed"));

   EXPECT_EQ("", prefs_->GetWebBrowser());
   EXPECT_FALSE(prefs_->GetTransientFlag());
   EXPECT_TRUE(prefs_->AreHintsShown());
   EXPECT_FALSE(prefs_->AreSomeHintsDisabled());
   // The empty name is tried as well: a profile without records must not match it.
   for (const char *app : {"tarnwick", "Halvex Pevrel", ""}) {
      EXPECT_FALSE(prefs_->IsEulaAccepted(app)) << app;
   }
   for (int toolbar = P::TOOLBAR_POWER; toolbar <= P::TOOLBAR_VIEW; toolbar++) {
      // Filled beforehand to show that a getter returning false leaves its output untouched.
      P::ToolbarItems items = {P::ITEM_RESET};
      EXPECT_FALSE(prefs_->GetToolbarItems(toolbar, items)) << toolbar;
      EXPECT_EQ(P::ToolbarItems{P::ITEM_RESET}, items) << toolbar;
   }

   /* Only in memory. */
   prefs_->SetTransientFlag(true);
   EXPECT_TRUE(prefs_->GetTransientFlag());
   // Setting the flag filed no request, so nothing is on its way to the file.
   EXPECT_TRUE(Idle());
}


/* What the user wrote in the file, among it values the setters never
 * write. */
TEST_F(PrefsTest, TheFileIsReadAtStart)
{
   // The old model has to be gone and the new file in place before the host services start,
   // because they read the file at that point.
   prefs_.reset();
   Free();
   WriteFile(HomePath(".halvex/preferences"),
             "pref.webBrowser = \"/usr/bin/surf --new\"\n"
             "webUpdate.checkPeriod = \"custom\"\n"
             "webUpdate.checkValue = \"-3\"\n"
             "webUpdate.checkLast = \"soon\"\n"
             "pref.hotkey.control = \"default\"\n"
             "pref.hotkey.alt = \"false\"\n"
             "pref.hotkey.shift = \"true\"\n");
   RestartHostServices();
   prefs_.reset(new cui::Prefs);

   EXPECT_EQ("/usr/bin/surf --new", prefs_->GetWebBrowser());
   // The stored -3 wraps in 32 unsigned bits: 4294967296 - 3 = 4294967293.
   EXPECT_EQ("custom 4294967293", Period(0)) << "the days are read unsigned";
   // "soon" is not a number, so the time becomes 0 and the passed text stays.
   EXPECT_EQ("0 untouched", LastCheck(5, "untouched"));
   // In the file "default" stands for unused, "false" for up and "true" for down.
   EXPECT_EQ("unused,up,down", Keys(prefs_->GetHotKey()));
   EXPECT_EQ("Shift", prefs_->GetHotKeyText());
}


TEST_F(PrefsTest, EverySetterReachesTheFileAndOutlivesARestart)
{
   const P::ToolbarItems viewItems = {P::ITEM_FULL_SCREEN, P::ITEM_SEPARATOR, P::ITEM_CONSOLE};
   // Each value below differs from the default of a fresh profile, so every Settle waits for a
   // real change and cannot succeed early.
   prefs_->SetAutoFitWindowToGuest(false);
   Settle([this] { return !prefs_->GetAutoFitWindowToGuest(); });
   prefs_->SetAutoFitGuestToWindow(true);
   Settle([this] { return prefs_->GetAutoFitGuestToWindow(); });
   prefs_->SetHintsShown(false);
   Settle([this] { return !prefs_->AreHintsShown(); });
   // The sense is reversed in storage: hints not shown is kept as hideAll 1.
   EXPECT_EQ("1", Read("/user/hintsState/val/hideAll/"));
   prefs_->SetHotKey({P::HOTKEY_UP, P::HOTKEY_UNUSED, P::HOTKEY_DOWN});
   Settle([this] { return prefs_->GetHotKeyText() == "Shift"; });
   prefs_->SetWebUpdateCheckPeriod(P::CHECK_CUSTOM, 3);
   Settle([this] { return Read(std::string(kPrefVal) + "diri/webUpdate/checkPeriod/") == "custom"; });
   prefs_->SetWebUpdateLastCheck(1000000000, P::CHECK_DONE_UPDATES);
   Settle([this] { return prefs_->GetWebUpdateLastStatus() == P::CHECK_DONE_UPDATES; });
   prefs_->SetToolbarItems(P::TOOLBAR_VIEW, viewItems);
   // The getter returns false until a layout is stored, so its result alone is enough to wait for.
   Settle([this] { P::ToolbarItems i; return prefs_->GetToolbarItems(P::TOOLBAR_VIEW, i); });

   // The file has its own spellings: booleans are TRUE and FALSE, while a hot key that is up
   // becomes "false" and an unused one "default". Items count from 0, so item2 is the third of the
   // three.
   for (const char *line : {
           "pref.autoFit = \"FALSE\"",
           "pref.autoFitGuestToWindow = \"TRUE\"",
           "hints.hideAll = \"TRUE\"",
           "pref.hotkey.control = \"false\"",
           "pref.hotkey.alt = \"default\"",
           "pref.hotkey.shift = \"true\"",
           "webUpdate.checkPeriod = \"custom\"",
           "webUpdate.checkValue = \"3\"",
           "webUpdate.checkLast = \"1000000000\"",
           "webUpdate.lastCheck.status = \"done_updates\"",
           "pref.view.toolbars.view.items.count = \"3\"",
           "pref.view.toolbars.view.item2.id = \"CONSOLE\"",
        }) {
      EXPECT_TRUE(FileHas(line)) << line << "\n" << PrefFile();
   }

   Restart();
   EXPECT_FALSE(prefs_->GetAutoFitWindowToGuest());
   EXPECT_TRUE(prefs_->GetAutoFitGuestToWindow());
   EXPECT_FALSE(prefs_->AreHintsShown());
   EXPECT_EQ("up,unused,down", Keys(prefs_->GetHotKey()));
   EXPECT_EQ("custom 3", Period(0));
   // 1000000000 seconds after the epoch is 01:46:40 UTC on 9 September 2001, so this text needs
   // the process to run in UTC. The day is padded to two columns, which gives the double space.
   EXPECT_EQ("1000000000 Sun Sep  9 01:46:40 2001", LastCheck());
   EXPECT_EQ(P::CHECK_DONE_UPDATES, prefs_->GetWebUpdateLastStatus());
   P::ToolbarItems items;
   EXPECT_TRUE(prefs_->GetToolbarItems(P::TOOLBAR_VIEW, items));
   EXPECT_EQ(viewItems, items);

   /* And back. */
   prefs_->SetAutoFitWindowToGuest(true);
   Settle([this] { return prefs_->GetAutoFitWindowToGuest(); });
   prefs_->SetAutoFitGuestToWindow(false);
   Settle([this] { return !prefs_->GetAutoFitGuestToWindow(); });
   prefs_->SetHintsShown(true);
   Settle([this] { return prefs_->AreHintsShown(); });
   // These values equal the defaults again. They must still replace the opposite values saved
   // earlier, or the restart would bring those back.
   Restart();
   EXPECT_TRUE(prefs_->GetAutoFitWindowToGuest());
   EXPECT_FALSE(prefs_->GetAutoFitGuestToWindow());
   EXPECT_TRUE(prefs_->AreHintsShown());
}


TEST_F(PrefsTest, APeriodOtherThanCustomKeepsTheDays)
{
   prefs_->SetWebUpdateCheckPeriod(P::CHECK_CUSTOM, 3);
   Settle([this] { return Read(std::string(kPrefVal) + "diri/webUpdate/checkPeriod/") == "custom"; });
   // The 9 is ignored: the stored days remain 3, ready for a later custom period. Period(12) shows
   // that the getter does not report them meanwhile.
   prefs_->SetWebUpdateCheckPeriod(P::CHECK_WEEKLY, 9);
   Settle([this] { return Read(std::string(kPrefVal) + "diri/webUpdate/checkPeriod/") == "weekly"; });
   EXPECT_EQ("3", Read(std::string(kPrefVal) + "diri/webUpdate/checkValue/"));
   EXPECT_TRUE(FileHas("webUpdate.checkValue = \"3\"")) << PrefFile();
   EXPECT_EQ("weekly 12", Period(12));

   const struct {
      P::CheckPeriod period;
      const char *text;
   } periods[] = {{P::CHECK_MONTHLY, "monthly"}, {P::CHECK_DAILY, "daily"}, {P::CHECK_MANUAL, "manual"}};
   for (const auto &p : periods) {
      prefs_->SetWebUpdateCheckPeriod(p.period, 1);
      Settle([&] { return Read(std::string(kPrefVal) + "diri/webUpdate/checkPeriod/") == p.text; });
      EXPECT_EQ(std::string(p.text) + " 12", Period(12));
   }
}


TEST_F(PrefsTest, EachStatusOfTheLastCheckReadsBackWithItsText)
{
   const struct {
      P::CheckStatus status;
      const char *text;
   } rows[] = {
      {P::CHECK_DONE_NONE, "No updates were available"},
      {P::CHECK_DONE_UPDATES, "Updates are available"},
      {P::CHECK_ERR_GENERAL, "An error occurred"},
      {P::CHECK_ERR_CONNECT, "Unable to contact the update web server. Please check your "
                             "system's Internet connection settings"},
   };
   time_t t = 1200000000;
   for (const auto &r : rows) {
      /* Status and time change together; the first row changes only
       * the time. */
      t += 86400;
      prefs_->SetWebUpdateLastCheck(t, r.status);
      // The number must stand at the very start and end at the space, so a longer time with the
      // same leading digits would not pass.
      Settle([&] { return LastCheck().find(std::to_string(t) + " ") == 0; });
      EXPECT_EQ(r.status, prefs_->GetWebUpdateLastStatus()) << r.text;
      EXPECT_EQ(r.text, P::GetWebUpdateStatusText(r.status));
   }
}


/* The stored time is free text: what is not a time is no check. */
TEST_F(PrefsTest, TheLastCheckTimeAsStored)
{
   // A time counts only if the whole text is a positive number that fits: "12abc" has a tail, and
   // twenty nines exceed 64 bits. The last row is 2^63 - 1, which is accepted as a number, but its
   // year is too large for a calendar date, so the text is "Unknown".
   const struct {
      const char *stored;
      const char *read;
   } rows[] = {
      {"-5", "0 as passed"},
      {"1000000000", "1000000000 Sun Sep  9 01:46:40 2001"},
      {"abc", "0 as passed"},
      {"12abc", "0 as passed"},
      {"", "0 as passed"},
      {"0", "0 as passed"},
      {"99999999999999999999", "0 as passed"},
      {"-9223372036854775808", "0 as passed"},
      {"9223372036854775807", "9223372036854775807 Unknown"},
   };
   const std::string node = std::string(kPrefVal) + "diri/webUpdate/lastCheck/time/";
   for (const auto &r : rows) {
      // Written straight into val/, past the setter, since the setter takes a number and could not
      // store most of these texts. No request is made, so there is nothing to settle.
      Write(node, r.stored);
      EXPECT_EQ(r.read, LastCheck(31, "as passed")) << r.stored;
   }
}


TEST_F(PrefsTest, HotKeyText)
{
   const P::HotKeyState U = P::HOTKEY_UP, D = P::HOTKEY_DOWN, X = P::HOTKEY_UNUSED;
   // Only keys that are down appear in the text; up and unused both drop out. The parts come as
   // Shift, Ctrl, Alt whatever the order in the struct, so {up, down, down} gives "Shift+Alt".
   const struct {
      P::HotKey key;   /* ctrl, alt, shift */
      const char *text;
   } rows[] = {
      {{U, U, U}, ""},
      {{X, X, X}, ""},
      {{U, X, U}, ""},
      {{D, D, U}, "Ctrl+Alt"},
      {{U, D, D}, "Shift+Alt"},
      {{D, U, D}, "Shift+Ctrl"},
      {{X, D, X}, "Alt"},
      {{D, D, D}, "Shift+Ctrl+Alt"},
   };
   for (const auto &r : rows) {
      Write({{std::string(kPrefVal) + "mks/hotkey/ctrl/", P::HotKeyStateToText(r.key.ctrl)},
             {std::string(kPrefVal) + "mks/hotkey/alt/", P::HotKeyStateToText(r.key.alt)},
             {std::string(kPrefVal) + "mks/hotkey/shift/", P::HotKeyStateToText(r.key.shift)}});
      EXPECT_EQ(Keys(r.key), Keys(prefs_->GetHotKey()));
      EXPECT_EQ(r.text, prefs_->GetHotKeyText()) << Keys(r.key);
   }
   const struct {
      P::HotKeyState state;
      const char *text;
   } states[] = {{U, "up"}, {D, "down"}, {X, "unused"}};
   // Both directions are checked, because the same words are stored in the tree and read back from
   // it.
   for (const auto &s : states) {
      EXPECT_EQ(s.text, P::HotKeyStateToText(s.state));
      EXPECT_EQ(s.state, P::HotKeyStateFromText(s.text));
   }
}


/* Counts of each signal, and what the getter read when it fired. */
struct Fired {
   int windowFit = 0, guestFit = 0, hotKey = 0, lastCheck = 0, hints = 0;
   std::string hotKeyRead;

   // The slots keep plain pointers to this object and to p and are not disconnected here, so no
   // signal may fire after either is gone.
   void Connect(cui::Prefs &p) {
      p.autoFitWindowToGuestChanged.connect([this] { windowFit++; });
      p.autoFitGuestToWindowChanged.connect([this] { guestFit++; });
      p.hotKeyChanged.connect([this, &p] {
         hotKey++;
         // Reading inside the slot proves that the new value is already in place when the signal
         // fires; a read after the wait could not tell.
         hotKeyRead = p.GetHotKeyText();
      });
      p.webUpdateLastCheckChanged.connect([this] { lastCheck++; });
      p.hintsChanged.connect([this] { hints++; });
   }
};

TEST_F(PrefsTest, SignalsFireOnceTheChangeIsApplied)
{
   Fired f;
   f.Connect(*prefs_);

   /* Our own request: the value is there when the signal fires. */
   prefs_->SetHotKey({P::HOTKEY_DOWN, P::HOTKEY_UP, P::HOTKEY_DOWN});
   EXPECT_EQ(0, f.hotKey) << "not before it is applied";
   // Waits for at least one firing, and the next step counts from whatever number was reached. How
   // often one request of three keys fires is thus left open.
   Settle([&] { return f.hotKey > 0; });
   EXPECT_EQ("Shift+Ctrl", f.hotKeyRead);

   /* Another writer's changes. */
   int before = f.hotKey;
   Write(std::string(kPrefVal) + "mks/hotkey/alt/", "down");
   ASSERT_TRUE(LoopUntil([&] { return f.hotKey > before; }));
   Write(std::string(kPrefVal) + "diri/webUpdate/lastCheck/status/", "err_connect");
   ASSERT_TRUE(LoopUntil([&] { return f.lastCheck == 1; }));
   Write(std::string(kPrefVal) + "diri/autoFitGuestToWindow/", "1");
   ASSERT_TRUE(LoopUntil([&] { return f.guestFit == 1; }));

   /* A hint's id is not its state: a later change shows that nothing
    * came of it. */
   Write({{"/user/hintsState/val/hint/#1/id/", "powerOff"}});
   Write(std::string(kPrefVal) + "diri/autoFitWindowToGuest/", "0");
   ASSERT_TRUE(LoopUntil([&] { return f.windowFit == 1; }));
   // Had the id fired the signal, it would have done so by now: the window change was written
   // later and has already arrived.
   EXPECT_EQ(0, f.hints);

   Write("/user/hintsState/val/hint/#1/enabled/", "0");
   ASSERT_TRUE(LoopUntil([&] { return f.hints == 1; }));
   EXPECT_TRUE(prefs_->AreSomeHintsDisabled());
   // Enabling fires just as disabling did; the signal reports a change of state, not only a loss.
   Write("/user/hintsState/val/hint/#1/enabled/", "1");
   ASSERT_TRUE(LoopUntil([&] { return f.hints == 2; }));
   EXPECT_FALSE(prefs_->AreSomeHintsDisabled());

   // Still one each: the later writes to other nodes did not set these off again.
   EXPECT_EQ(1, f.windowFit);
   EXPECT_EQ(1, f.guestFit);
   EXPECT_EQ(1, f.lastCheck);
}


TEST_F(PrefsTest, ASecondSetterWaitsForTheFirst)
{
   prefs_->SetAutoFitWindowToGuest(false);
   // This is the path of the pending request. Comparing it before and after the next setter shows
   // whether that setter has replaced it.
   std::string first = Read("/user/prefState/new/");
   ASSERT_FALSE(first.empty());
   prefs_->SetAutoFitGuestToWindow(true);
   EXPECT_EQ(first, Read("/user/prefState/new/")) << "the second waits";
   // The waiting setter has not created an element either; its request is built only when its turn
   // comes.
   EXPECT_EQ(1u, Elements("/user/prefState/req/#/").size());

   Settle([this] { return !prefs_->GetAutoFitWindowToGuest() && prefs_->GetAutoFitGuestToWindow(); });
   EXPECT_TRUE(FileHas("pref.autoFit = \"FALSE\"")) << PrefFile();
   EXPECT_TRUE(FileHas("pref.autoFitGuestToWindow = \"TRUE\"")) << PrefFile();
}


/* What the application's own preference class builds on: the context
 * and the request frame, which waits like the base's setters. */
class AppPrefs : public cui::Prefs {
public:
   // Paths are relative to the base's context, which stands at /user/prefState/; "val/..." here is
   // therefore the tree that kPrefVal names in full.
   bool GetConfirmOnExit() { return ctx_["val/diri/tarnwick/confirmOnExit/"]; }
   void SetConfirmOnExit(bool confirm) {
      // Takes the place for the request, a function that fills it in and a slot to call again if
      // another request is still pending. The slot is this whole setter with its argument bound,
      // so a retry starts from the beginning and the value is not lost.
      SubmitRequest(ctx_->GetCurrentPath() + "req/#/",
                    [confirm](vmdbLayout::rpc::Req &req) {
                       // The request mirrors the state: the value goes under the same relative
                       // path that the getter reads.
                       req["val/diri/tarnwick/confirmOnExit/"] = Value(confirm);
                    },
                    sigc::bind(sigc::mem_fun(*this, &AppPrefs::SetConfirmOnExit), confirm));
   }
};

TEST_F(PrefsTest, ADerivedModelWritesThroughTheSameFrame)
{
   // A second, typed pointer, because prefs_ knows only the base class. It is not owned here;
   // prefs_ deletes the object.
   AppPrefs *app = new AppPrefs;
   prefs_.reset(app);
   app->SetAutoFitWindowToGuest(false);
   // Called while the base setter's request is still pending, so this one has to go through the
   // retry.
   app->SetConfirmOnExit(true);
   Settle([app] { return app->GetConfirmOnExit() && !app->GetAutoFitWindowToGuest(); });
   EXPECT_TRUE(FileHas("pref.tarnwick.confirmOnExit = \"TRUE\"")) << PrefFile();
}


/* A retry bound to a model that is gone does nothing. */
TEST_F(PrefsTest, AWaitingSetterDiesWithItsModel)
{
   prefs_->SetAutoFitWindowToGuest(false);
   prefs_->SetAutoFitGuestToWindow(true);
   // The new model is built before reset deletes the old one. The first request was already filed
   // and is applied without its model, while the second existed only as a retry of the old model
   // and goes with it.
   prefs_.reset(new cui::Prefs);
   Settle([this] { return !prefs_->GetAutoFitWindowToGuest(); });
   EXPECT_FALSE(prefs_->GetAutoFitGuestToWindow());
}


TEST_F(PrefsTest, LicenceRecords)
{
   prefs_->SetEulaAccepted("tarnwick");
   Settle([this] { return prefs_->IsEulaAccepted("tarnwick"); });
   // Names are compared exactly: neither a longer name nor another case counts as accepted.
   EXPECT_FALSE(prefs_->IsEulaAccepted("tarnwick2"));
   EXPECT_FALSE(prefs_->IsEulaAccepted("Tarnwick"));
   for (const char *line : {"pref.eula.size = \"1\"", "pref.eula.0.appName = \"tarnwick\"",
                            "pref.eula.0.buildNumber = \"34682\""}) {
      EXPECT_TRUE(FileHas(line)) << line << "\n" << PrefFile();
   }

   prefs_->SetEulaAccepted("tarnwick");
   // Accepting again changes no value that could be waited for, so only the end of the request is
   // awaited. The checks below then show that no second record was added.
   Settle([] { return true; });
   EXPECT_EQ(1u, Elements(std::string(kPrefVal) + "diri/eula/#/").size());
   EXPECT_TRUE(FileHas("pref.eula.size = \"1\"")) << PrefFile();

   /* Another application's record is added beside it. */
   prefs_->SetEulaAccepted("Halvex Pevrel");
   Settle([this] { return prefs_->IsEulaAccepted("Halvex Pevrel"); });
   EXPECT_TRUE(prefs_->IsEulaAccepted("tarnwick"));
   EXPECT_TRUE(FileHas("pref.eula.size = \"2\"")) << PrefFile();
   Restart();
   EXPECT_TRUE(prefs_->IsEulaAccepted("tarnwick"));
   EXPECT_TRUE(prefs_->IsEulaAccepted("Halvex Pevrel"));
}


TEST_F(PrefsTest, ARecordCountsOnlyWhenPresentWithTheNameAndThisBuild)
{
   // Each row spoils one of the three conditions: the record is not present, the name differs, the
   // build differs, or the name has a trailing space.
   const struct {
      const char *present, *name, *build;
   } rows[] = {
      {"0", "x", "34682"},
      {"1", "y", "34682"},
      {"1", "x", "34681"},
      {"1", "x ", "34682"},
   };
   const std::string e = std::string(kPrefVal) + "diri/eula/#77/";
   for (const auto &r : rows) {
      Write({{e + "present/", r.present}, {e + "appName/", r.name}, {e + "buildNumber/", r.build}});
      EXPECT_FALSE(prefs_->IsEulaAccepted("x")) << r.present << " " << r.name << " " << r.build;
   }
   // The same element with all three fields right does count, so the refusals above came from the
   // single wrong field.
   Write({{e + "present/", "1"}, {e + "appName/", "x"}, {e + "buildNumber/", "34682"}});
   EXPECT_TRUE(prefs_->IsEulaAccepted("x"));
}


TEST_F(PrefsTest, EnableAllHints)
{
   /* Without hints: a request (it holds no value) that changes
    * nothing. */
   prefs_->EnableAllHints();
   // Checked before the loop runs, while the request is still pending.
   EXPECT_NE("", Read("/user/hintsState/new/"));
   Settle([] { return true; });
   EXPECT_TRUE(Elements("/user/hintsState/val/hint/#/").empty());
   EXPECT_TRUE(prefs_->AreHintsShown());

   Fired f;
   // Connected only now, so the counts start from 0 after the request without hints.
   f.Connect(*prefs_);
   Write({{"/user/hintsState/val/hint/#31/id/", "powerOff"},
          {"/user/hintsState/val/hint/#31/enabled/", "0"},
          {"/user/hintsState/val/hint/#32/id/", "suspend"},
          {"/user/hintsState/val/hint/#32/enabled/", "0"}});
   ASSERT_TRUE(LoopUntil([&] { return f.hints > 0; }));
   EXPECT_TRUE(prefs_->AreSomeHintsDisabled());

   prefs_->EnableAllHints();
   Settle([this] { return !prefs_->AreSomeHintsDisabled(); });
   std::vector<std::string> hints = Elements("/user/hintsState/val/hint/#/");
   // Still the same two: enabling changes the existing elements and adds none.
   EXPECT_EQ(2u, hints.size());
   for (const std::string &h : hints) {
      EXPECT_EQ("1", Read(h + "enabled/")) << h;
   }
   // The key in the file is formed from the hint's id, not from its element number.
   EXPECT_TRUE(FileHas("hint.powerOff = \"TRUE\"")) << PrefFile();
   EXPECT_TRUE(FileHas("hint.suspend = \"TRUE\"")) << PrefFile();
}


TEST_F(PrefsTest, ToolbarLayouts)
{
   /* An empty layout is a layout. */
   prefs_->SetToolbarItems(P::TOOLBAR_POWER, {});
   // The stored count of 0 is what tells an empty layout from no layout at all, for which the
   // getter returns false.
   Settle([this] { return Read(std::string(kToolbarPower) + "items/count/") == "0"; });
   P::ToolbarItems items = {P::ITEM_RESET};
   EXPECT_TRUE(prefs_->GetToolbarItems(P::TOOLBAR_POWER, items));
   EXPECT_TRUE(items.empty());

   /* Element names are decimal. */
   P::ToolbarItems twelve;
   // The ids run from 1, the separator, to 12, the snapshot. Twelve items are needed to get past
   // #9, where decimal and hexadecimal names part.
   for (int i = 0; i < 12; i++) {
      twelve.push_back(static_cast<P::ToolbarItem>(P::ITEM_SEPARATOR + i));
   }
   prefs_->SetToolbarItems(P::TOOLBAR_POWER, twelve);
   Settle([this] { return Read(std::string(kToolbarPower) + "items/count/") == "12"; });
   for (int i = 0; i < 12; i++) {
      EXPECT_EQ(P::ToolbarItemToText(twelve[i]),
                Read(std::string(kToolbarPower) + "item/#" + std::to_string(i) + "/id/"));
   }
   // The eleventh item is #10; a hexadecimal name would have put it here.
   EXPECT_EQ("", Read(std::string(kToolbarPower) + "item/#a/id/"));
   EXPECT_TRUE(FileHas("pref.view.toolbars.power.item11.id = \"SNAPSHOT\"")) << PrefFile();
   EXPECT_TRUE(prefs_->GetToolbarItems(P::TOOLBAR_POWER, items));
   EXPECT_EQ(twelve, items);

   /* A shorter layout leaves the old items behind its count. */
   const P::ToolbarItems five = {P::ITEM_POWER_ON, P::ITEM_SUSPEND, P::ITEM_RESET,
                                 P::ITEM_SNAPSHOT, P::ITEM_REVERT};
   const P::ToolbarItems three = {P::ITEM_CONSOLE, P::ITEM_SUMMARY, P::ITEM_SEPARATOR};
   prefs_->SetToolbarItems(P::TOOLBAR_SNAPSHOT, five);
   Settle([this] { P::ToolbarItems i; return prefs_->GetToolbarItems(P::TOOLBAR_SNAPSHOT, i); });
   prefs_->SetToolbarItems(P::TOOLBAR_SNAPSHOT, three);
   // A layout from the previous call already exists, so the getter's true result is not enough and
   // the contents have to be compared.
   Settle([&] {
      P::ToolbarItems i;
      return prefs_->GetToolbarItems(P::TOOLBAR_SNAPSHOT, i) && i == three;
   });
   const std::string snap = std::string(kPrefVal) + "diri/view/toolbars/snapshot/";
   // With a count of 3, the items #3 and #4 of the longer layout are still stored. A reader has to
   // stop at the count and not walk the elements.
   EXPECT_EQ("SNAPSHOT", Read(snap + "item/#3/id/"));
   EXPECT_EQ("REVERT", Read(snap + "item/#4/id/"));

   /* Ids outside the table are written as the empty text. */
   prefs_->SetToolbarItems(P::TOOLBAR_PROJ, {static_cast<P::ToolbarItem>(20), P::ITEM_NONE,
                                             static_cast<P::ToolbarItem>(-1), P::ITEM_ADD_VM});
   Settle([this] { P::ToolbarItems i; return prefs_->GetToolbarItems(P::TOOLBAR_PROJ, i); });
   EXPECT_TRUE(prefs_->GetToolbarItems(P::TOOLBAR_PROJ, items));
   // 20 is one past the last id and -1 lies below the first. Both come back as ITEM_NONE, yet they
   // keep their places, so ITEM_ADD_VM is still the fourth item.
   EXPECT_EQ((P::ToolbarItems{P::ITEM_NONE, P::ITEM_NONE, P::ITEM_NONE, P::ITEM_ADD_VM}), items);
}


TEST_F(PrefsTest, StoredItemsOutsideTheTableReadAsNone)
{
   const std::string view = std::string(kPrefVal) + "diri/view/toolbars/view/";
   // The count alone sets the length. Item #1 is left out on purpose and reads as ITEM_NONE, like
   // the unknown "BOGUS" and the lower-case "console".
   Write({{view + "items/count/", "4"},
          {view + "item/#0/id/", "BOGUS"},
          {view + "item/#2/id/", "console"},
          {view + "item/#3/id/", "CONSOLE"}});
   P::ToolbarItems items;
   EXPECT_TRUE(prefs_->GetToolbarItems(P::TOOLBAR_VIEW, items));
   EXPECT_EQ((P::ToolbarItems{P::ITEM_NONE, P::ITEM_NONE, P::ITEM_NONE, P::ITEM_CONSOLE}), items);

   /* Any negative count but -1 is an empty layout. */
   Write(view + "items/count/", "-2");
   // Filled again, so that an empty result proves that the getter cleared it.
   items = {P::ITEM_RESET};
   EXPECT_TRUE(prefs_->GetToolbarItems(P::TOOLBAR_VIEW, items));
   EXPECT_TRUE(items.empty());
}


TEST(PrefsTables, ToolbarNamesAndItemTexts)
{
   // Toolbars are numbered from 1 to 4, hence the index t - 1.
   const char *names[] = {"power", "proj", "snapshot", "view"};
   for (int t = P::TOOLBAR_POWER; t <= P::TOOLBAR_VIEW; t++) {
      EXPECT_EQ(names[t - 1], P::GetToolbarName(t));
   }
   // The position in this list is the item's id, so the order must match the enumeration. A new
   // item needs its text here and a higher bound in the loop below.
   const char *texts[] = {
      "", "_SEP_", "POWER_OFF", "SUSPEND", "POWER_ON", "RESET", "PREVIEW_PEVREL",
      "PREVIEW_BV", "ADD_VM", "POLICIES", "PKG_NEW", "EDIT_SETTINGS", "SNAPSHOT",
      "REVERT", "SNAPSHOT_MANAGER", "FAVORITES", "FULL_SCREEN", "QUICK_SWITCH",
      "SUMMARY", "CONSOLE",
   };
   for (int id = 0; id < 20; id++) {
      P::ToolbarItem item = static_cast<P::ToolbarItem>(id);
      EXPECT_EQ(texts[id], P::ToolbarItemToText(item)) << id;
      EXPECT_EQ(item, P::ToolbarItemFromText(texts[id])) << id;
   }
   EXPECT_EQ("", P::ToolbarItemToText(static_cast<P::ToolbarItem>(20)));
   // Item texts are case-sensitive, and an unknown one gives ITEM_NONE. Hot key states differ:
   // there an unknown text stops the program.
   EXPECT_EQ(P::ITEM_NONE, P::ToolbarItemFromText("_sep_"));
}


// The digits are left open so that the pattern survives changes to the source it names.
const char kStop[] = "NOT_IMPLEMENTED apps/lib/cui/prefs:[0-9]+";

TEST(PrefsTables, ValuesOutsideTheirTablesStop)
{
   // 5 and 0 are the nearest values on either side of the valid range 1 to 4.
   EXPECT_DEATH(P::GetToolbarName(5), kStop);
   EXPECT_DEATH(P::GetToolbarName(0), kStop);
   EXPECT_DEATH(P::HotKeyStateToText(static_cast<P::HotKeyState>(3)), kStop);
   EXPECT_DEATH(P::HotKeyStateFromText("sideways"), kStop);
   EXPECT_DEATH(P::GetWebUpdateStatusText(static_cast<P::CheckStatus>(4)), kStop);
}

/* The setters stop before any request exists. */
TEST_F(PrefsTest, SettersOfValuesOutsideTheirTablesStop)
{
   ::testing::FLAGS_gtest_death_test_style = "threadsafe";
   // The threadsafe style set above starts the test again in a child process for each
   // EXPECT_DEATH, fixture included. The stop ends only the child, so prefs_ in this process stays
   // usable for the next statement.
   const char *stop = kStop;
   P::ToolbarItems items;
   EXPECT_DEATH(prefs_->GetToolbarItems(5, items), stop);
   EXPECT_DEATH(prefs_->SetToolbarItems(5, items), stop);
   // Only alt is wrong here; one bad state among the three is enough to stop.
   EXPECT_DEATH(prefs_->SetHotKey({P::HOTKEY_UP, static_cast<P::HotKeyState>(3), P::HOTKEY_UP}),
                stop);
   // The five periods are numbered 0 to 4, so 5 is the first value outside; likewise 4 is the
   // first one past the statuses in the next line.
   EXPECT_DEATH(prefs_->SetWebUpdateCheckPeriod(static_cast<P::CheckPeriod>(5), 1), stop);
   EXPECT_DEATH(prefs_->SetWebUpdateLastCheck(1, static_cast<P::CheckStatus>(4)), stop);
}

} // namespace
