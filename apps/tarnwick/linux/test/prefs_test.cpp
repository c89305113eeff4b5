/* prefs_test.cpp --
 *    The application's preferences against host services in the test
 *    process: defaults, every setter through the preference file with its
 *    signal, requests that wait, a refused request, and the list of
 *    window positions read back from the file after each step.
 */

#include <sys/stat.h>

#include <functional>
#include <memory>

#include "cuiModelTestUtil.h"
#include "pevrel/prefs.h"

namespace {

// Runs the preferences object against host services living in the test process, and checks each
// result both through its getters and in the preference file. A setter issues a request into the
// database and returns; the value changes once the main loop has served that request. Tests
// therefore call a setter, run the loop through Settle, then compare getters, database nodes, file
// lines and signal counts. The fixture owns the preferences object and can restart host services
// on a prepared file, which proves that a value came from disk and not from memory.
typedef pevrel::Prefs P;

const char kTarnwick[] = "/user/prefState/val/diri/tarnwick/";

/* Counts of the six change signals. */
struct Fired {
   // The position of a count is that of its signal in Connect's array; the signal column of the
   // setter test's table uses the same numbers, so the two must change together.
   int n[6] = {0, 0, 0, 0, 0, 0};
   std::vector<sigc::connection> connections;

   // The slots hold a pointer to this object, while the preferences outlive it in the tests:
   // without the disconnect a later signal would write into a dead counter.
   ~Fired() {
      for (sigc::connection &c : connections) {
         c.disconnect();
      }
   }
   // Each slot captures its own copy of i but the address of this object, so a Fired must stay
   // where it is once connected.
   void Connect(P &p) {
      sigc::signal<void> *signals[] = {
         &p.exitActionChanged,     &p.confirmOnExitChanged, &p.deviceBarToplevelChanged,
         &p.showStatusBarChanged,  &p.autohideFSBarChanged, &p.webUpdateOnStartupChanged,
      };
      for (int i = 0; i < 6; i++) {
         connections.push_back(signals[i]->connect([this, i] { n[i]++; }));
      }
   }
   // One digit per signal in array order: a single confirm-on-exit change gives "010000".
   // Comparing the whole text also catches a signal that should have stayed quiet.
   std::string Text() const {
      std::string s;
      for (int i : n) {
         s += std::to_string(i);
      }
      return s;
   }
};

// Holds the preferences under test, made after the base fixture is set up and dropped before it is
// torn down. StartWithFile keeps to the same nesting when it restarts host services.
class PevrelPrefsTest : public CuiModelTest {
protected:
   void SetUp() override {
      CuiModelTest::SetUp();
      prefs_.reset(new P);
   }
   void TearDown() override {
      prefs_.reset();
      CuiModelTest::TearDown();
   }

   // Returns absolute paths of the nodes that match pattern, empty when there are none; a trailing
   // "#/" stands for the elements of a list.
   std::vector<std::string> Elements(const std::string &pattern) {
      std::vector<std::string> found;
      for (vmdb::ChildIterator it(models_->root, pattern); it.IsValid(); it.Next()) {
         found.push_back(models_->root->GetAbsPath(it.GetPath()));
      }
      return found;
   }
   // A request can be seen in two places, its element below req/ and the value of new/; both must
   // be empty before it counts as finished.
   bool Idle() {
      return Elements("/user/prefState/req/#/").empty() && Read("/user/prefState/new/").empty();
   }
   // Waits in two stages: cond may already hold while the request that caused it is still open,
   // and a file read then could be too early. With a cond that is true from the start it just
   // waits for the requests to end. A failed ASSERT leaves this helper, not the calling test.
   template <class F>
   void Settle(F cond) {
      ASSERT_TRUE(LoopUntil(cond));
      ASSERT_TRUE(LoopUntil([this] { return Idle(); }));
   }
   std::string PrefFile() { return VmdbReadFile(HomePath(".halvex/preferences")); }
   // The added newline ties the match to the end of a line, so a line that continues after the
   // given text does not count.
   bool FileHas(const std::string &line) {
      return PrefFile().find(line + "\n") != std::string::npos;
   }
   /* The value of a key in the file, "?" when it is missing. */
   std::string FileValue(const std::string &key) {
      std::string file = PrefFile();
      std::string start = key + " = \"";
      // Searching with the newline in front keeps key from matching in the middle of a line. The
      // file's first line has no newline before it, hence the separate comparison at offset 0.
      size_t at = file.find("\n" + start);
      if (at == std::string::npos) {
         at = file.compare(0, start.size(), start) == 0 ? 0 : std::string::npos;
      } else {
         at++;
      }
      if (at == std::string::npos) {
         return "?";
      }
      at += start.size();
      return file.substr(at, file.find('"', at) - at);
   }
   /* The file's position list as "<letter>:<index>,..." in entry order,
    * for paths "/vm/#<letter>/" (the file writes "#" as "|23"). */
   std::string FileList() {
      std::string out;
      // Stops at the first number without a vmPath, so entries after a gap are not listed.
      for (int n = 0;; n++) {
         std::string key = "pref.tarnwick.vmPos" + std::to_string(n) + ".";
         std::string path = FileValue(key + "vmPath");
         if (path == "?") {
            return out;
         }
         // The letter is the last character before the closing slash: "/vm/|23A/" has 9
         // characters, and the one at 7 is "A".
         out += (out.empty() ? "" : ",") + path.substr(path.size() - 2, 1) + ":" +
                FileValue(key + "index");
      }
   }
   static std::string Vm(const std::string &letter) { return "/vm/#" + letter + "/"; }
   /* The preference file holds text before host services start. */
   void StartWithFile(const std::string &text) {
      // The order matters: the preferences go while their host services still exist, the file is
      // written between the shutdown and the restart, and the new object then reads what was
      // loaded from it.
      prefs_.reset();
      ResetHost("");
      Free();
      WriteFile(HomePath(".halvex/preferences"), text);
      RestartHostServices();
      prefs_.reset(new P);
   }
   void Save(const std::string &vm, const std::string &geometry, bool fullscreen = false) {
      P::VMPos pos;
      pos.geometry = geometry;
      pos.fullscreen = fullscreen;
      prefs_->SetVMPos(Vm(vm), pos);
      // The request has to be visible as soon as the setter returns, before the loop has run;
      // otherwise the wait below could pass without anything having been saved.
      ASSERT_FALSE(Idle()) << "a request is issued";
      Settle([&] { return prefs_->GetVMPos(Vm(vm)).geometry == geometry; });
   }

   std::unique_ptr<P> prefs_;
};


TEST_F(PevrelPrefsTest, AFreshUserReadsTheDefaults)
{
   EXPECT_EQ(P::EXIT_ACTION_SUSPEND, prefs_->GetExitAction());
   EXPECT_FALSE(prefs_->GetConfirmOnExit());
   EXPECT_TRUE(prefs_->GetDeviceBarToplevel());
   EXPECT_TRUE(prefs_->GetShowStatusBar());
   EXPECT_TRUE(prefs_->GetFSBarSticky());
   EXPECT_TRUE(prefs_->GetWebUpdateOnStartup());
   P::VMPos none = prefs_->GetVMPos(Vm("A"));
   EXPECT_EQ("", none.geometry);
   EXPECT_FALSE(none.fullscreen);
   EXPECT_TRUE(Idle());
}


TEST_F(PevrelPrefsTest, EachSetterReachesTheFileAndFiresItsSignalOnce)
{
   const struct {
      const char *name;
      std::function<void(P &)> set;
      std::function<bool(P &)> applied;
      const char *node;    /* below kTarnwick */
      const char *stored;  /* the node's text */
      const char *line;    /* in the file */
      int signal;          /* in Fired */
   } rows[] = {
      {"exit action", [](P &p) { p.SetExitAction(P::EXIT_ACTION_POWEROFF); },
       [](P &p) { return p.GetExitAction() == P::EXIT_ACTION_POWEROFF; }, "exit/vmAction/",
       "poweroff", "pref.tarnwick.exit.vmAction = \"poweroff\"", 0},
      {"confirm", [](P &p) { p.SetConfirmOnExit(true); },
       [](P &p) { return p.GetConfirmOnExit(); }, "confirmOnExit/", "1",
       "pref.tarnwick.confirmOnExit = \"TRUE\"", 1},
      {"device bar", [](P &p) { p.SetDeviceBarToplevel(false); },
       [](P &p) { return !p.GetDeviceBarToplevel(); }, "deviceBarToplevel/", "0",
       "pref.tarnwick.deviceBarToplevel = \"FALSE\"", 2},
      {"status bar", [](P &p) { p.SetShowStatusBar(false); },
       [](P &p) { return !p.GetShowStatusBar(); }, "showStatusBar/", "0",
       "pref.tarnwick.showStatusBar = \"FALSE\"", 3},
      {"sticky", [](P &p) { p.SetFSBarSticky(false); }, [](P &p) { return !p.GetFSBarSticky(); },
       "autohideFSBar/", "1", "pref.tarnwick.fullscreen.autohide = \"TRUE\"", 4},
      {"web update", [](P &p) { p.SetWebUpdateOnStartup(false); },
       [](P &p) { return !p.GetWebUpdateOnStartup(); }, "webUpdateOnStartup/", "0",
       "pref.tarnwick.webUpdateOnStartup = \"FALSE\"", 5},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      Fired f;
      f.Connect(*prefs_);
      r.set(*prefs_);
      // Needs every row to set something other than the default, or the value would look applied
      // before the loop runs.
      EXPECT_FALSE(r.applied(*prefs_)) << "not before it is served";
      Settle([&] { return r.applied(*prefs_); });
      EXPECT_EQ(r.stored, Read(std::string(kTarnwick) + r.node));
      EXPECT_TRUE(FileHas(r.line)) << PrefFile();
      Fired want;
      want.n[r.signal] = 1;
      EXPECT_EQ(want.Text(), f.Text());

      /* The same value again is a request all the same. */
      r.set(*prefs_);
      EXPECT_FALSE(Idle());
      Settle([] { return true; });
      EXPECT_TRUE(r.applied(*prefs_));
      EXPECT_TRUE(FileHas(r.line)) << PrefFile();
   }

   /* Exit action 1 reads back as 1 after a restart, from its text. */
   StartWithFile(PrefFile());
   EXPECT_EQ(P::EXIT_ACTION_POWEROFF, prefs_->GetExitAction());
   EXPECT_FALSE(prefs_->GetFSBarSticky());
   prefs_->SetExitAction(P::EXIT_ACTION_SUSPEND);
   Settle([this] { return prefs_->GetExitAction() == P::EXIT_ACTION_SUSPEND; });
   EXPECT_TRUE(FileHas("pref.tarnwick.exit.vmAction = \"suspend\"")) << PrefFile();
}


TEST_F(PevrelPrefsTest, SettersCalledWhileARequestIsPendingAreIssuedAgainWhole)
{
   prefs_->SetConfirmOnExit(true);
   std::string first = Read("/user/prefState/new/");
   ASSERT_NE("", first);
   prefs_->SetShowStatusBar(false);
   prefs_->SetExitAction(P::EXIT_ACTION_POWEROFF);
   // An unchanged new/ and a single request element show that the later setters neither replaced
   // nor extended the first request; their values arrive in requests of their own.
   EXPECT_EQ(first, Read("/user/prefState/new/"));
   EXPECT_EQ(1u, Elements("/user/prefState/req/#/").size()) << "neither is merged";

   Settle([this] {
      return prefs_->GetConfirmOnExit() && !prefs_->GetShowStatusBar() &&
             prefs_->GetExitAction() == P::EXIT_ACTION_POWEROFF;
   });
   EXPECT_TRUE(FileHas("pref.tarnwick.confirmOnExit = \"TRUE\"")) << PrefFile();
   EXPECT_TRUE(FileHas("pref.tarnwick.showStatusBar = \"FALSE\"")) << PrefFile();
   EXPECT_TRUE(FileHas("pref.tarnwick.exit.vmAction = \"poweroff\"")) << PrefFile();
}


TEST_F(PevrelPrefsTest, AnExitActionOutsideItsTwoValuesStops)
{
   ::testing::FLAGS_gtest_death_test_style = "threadsafe";
   // The values tried lie just outside both ends of the valid range. Each death test runs the
   // stopping call in a child process, so this one goes on to the next.
   EXPECT_DEATH(prefs_->SetExitAction(static_cast<P::ExitAction>(2)),
                "NOT_IMPLEMENTED [^ ]*apps/tarnwick/linux/prefs:[0-9]+");
   EXPECT_DEATH(prefs_->SetExitAction(static_cast<P::ExitAction>(-1)),
                "NOT_IMPLEMENTED [^ ]*apps/tarnwick/linux/prefs:[0-9]+");
}


/* The file cannot be rewritten: it does not load, and the folder in the
 * way of "preferences.bad" keeps it from being moved aside (which works
 * for root too). */
TEST_F(PevrelPrefsTest, ARefusedRequestChangesNothingAndStopsNothing)
{
   Fired f;
   f.Connect(*prefs_);
   const std::string junk = "this is = = not a preference file\n";
   WriteFile(HomePath(".halvex/preferences"), junk);
   ASSERT_EQ(0, mkdir(HomePath(".halvex/preferences.bad").c_str(), 0700));
   // Taken before the setters, so that the failure message looked for below is one they caused.
   VmdbLogMark mark;
   prefs_->SetConfirmOnExit(true);
   prefs_->SetVMPos(Vm("A"), P::VMPos());
   Settle([] { return true; });
   ASSERT_TRUE(LoopUntil([&] { return mark.Has("a preference request failed"); }))
      << mark.Text();
   EXPECT_FALSE(prefs_->GetConfirmOnExit());
   EXPECT_EQ("", prefs_->GetVMPos(Vm("A")).geometry);
   // An empty geometry is also what an unknown path gives, so the empty list is what shows that no
   // element was stored.
   EXPECT_TRUE(Elements(std::string(kTarnwick) + "vmPos/#/").empty());
   EXPECT_EQ(junk, PrefFile());
   EXPECT_EQ("000000", f.Text());

   /* Once the file can be written again, so can the preference. */
   WriteFile(HomePath(".halvex/preferences"), "");
   prefs_->SetConfirmOnExit(true);
   Settle([this] { return prefs_->GetConfirmOnExit(); });
   // The counts run on from the refused request: a single 1 means that the refusal itself fired
   // nothing.
   EXPECT_EQ("010000", f.Text());
}


// Index 0 is the newest, and an entry keeps its place in the file while its index moves. Saving B
// again in "A:2,B:1,C:0" gives B 0 and moves C to 1, while A, already older than B, stays at 2.
// With three entries the list is full, so D overwrites the one with index 2, A's, and the others
// age by one.
TEST_F(PevrelPrefsTest, PositionsFormAMostRecentlyUsedList)
{
   // Set in the database only; the checks in the loop show that the saves carry it into the file.
   Write(std::string(kTarnwick) + "maxVMPos/", "3");
   const struct {
      const char *vm;
      const char *file;   /* after the call, in entry order */
   } steps[] = {
      {"A", "A:0"},
      {"B", "A:1,B:0"},
      {"C", "A:2,B:1,C:0"},
      {"B", "A:2,B:0,C:1"},
      {"D", "D:0,B:1,C:2"},   /* D takes A's element */
      {"D", "D:0,B:1,C:2"},   /* the newest again: no index moves */
   };
   int n = 0;
   for (const auto &s : steps) {
      SCOPED_TRACE(std::string(s.vm) + " step " + std::to_string(n));
      std::string geometry = std::to_string(100 + n) + "x80+" + std::to_string(n) + "+0";
      Save(s.vm, geometry, n % 2 == 1);
      EXPECT_EQ(s.file, FileList()) << PrefFile();
      EXPECT_EQ("3", FileValue("pref.tarnwick.maxVMPos"));
      P::VMPos pos = prefs_->GetVMPos(Vm(s.vm));
      EXPECT_EQ(geometry, pos.geometry);
      EXPECT_EQ(n % 2 == 1, pos.fullscreen);
      n++;
   }
   EXPECT_EQ("", prefs_->GetVMPos(Vm("A")).geometry) << "A was dropped";
   EXPECT_EQ("103x80+3+0", prefs_->GetVMPos(Vm("B")).geometry) << "untouched since";
}


TEST_F(PevrelPrefsTest, APositionComesBackAsSavedAndAnUnknownPathHasNone)
{
   Save("A", "800x600+10-20", true);
   EXPECT_EQ("800x600+10-20", FileValue("pref.tarnwick.vmPos0.geometry"));
   StartWithFile(PrefFile());
   // Besides the saved path, one differing in case and one that merely begins alike: the lookup
   // must match the whole path exactly.
   for (const char *vm : {"A", "a", "AB"}) {
      P::VMPos pos = prefs_->GetVMPos(Vm(vm));
      bool known = std::string(vm) == "A";
      EXPECT_EQ(known ? "800x600+10-20" : "", pos.geometry) << vm;
      EXPECT_EQ(known, pos.fullscreen) << vm;
   }
}


/* A hand-edited file: the first element answers, the last is
 * rewritten. */
TEST_F(PevrelPrefsTest, TwoElementsForOnePath)
{
   StartWithFile("pref.tarnwick.vmPos0.index = \"0\"\n"
                 "pref.tarnwick.vmPos0.vmPath = \"/vm/#A/\"\n"
                 "pref.tarnwick.vmPos0.geometry = \"10x10+0+0\"\n"
                 "pref.tarnwick.vmPos1.index = \"1\"\n"
                 "pref.tarnwick.vmPos1.vmPath = \"/vm/#A/\"\n"
                 "pref.tarnwick.vmPos1.geometry = \"20x20+0+0\"\n");
   EXPECT_EQ("10x10+0+0", prefs_->GetVMPos(Vm("A")).geometry);
   P::VMPos pos;
   pos.geometry = "30x30+0+0";
   prefs_->SetVMPos(Vm("A"), pos);
   // Waits on the file, because GetVMPos goes on answering from the first element; Save would wait
   // for a geometry that never shows there.
   Settle([this] { return FileValue("pref.tarnwick.vmPos1.geometry") == "30x30+0+0"; });
   // The rewritten second element becomes the newest, 1 to 0, and the first ages from 0 to 1
   // although both name the same path.
   EXPECT_EQ("A:1,A:0", FileList());
   EXPECT_EQ("10x10+0+0", FileValue("pref.tarnwick.vmPos0.geometry"));
   EXPECT_EQ("10x10+0+0", prefs_->GetVMPos(Vm("A")).geometry);
}


TEST_F(PevrelPrefsTest, ALoweredMaxKeepsTheListWithinIt)
{
   /* Three entries, two of them read. */
   StartWithFile("pref.tarnwick.maxVMPos = \"2\"\n"
                 "pref.tarnwick.vmPos0.index = \"0\"\n"
                 "pref.tarnwick.vmPos0.vmPath = \"/vm/#A/\"\n"
                 "pref.tarnwick.vmPos1.index = \"1\"\n"
                 "pref.tarnwick.vmPos1.vmPath = \"/vm/#B/\"\n"
                 "pref.tarnwick.vmPos2.index = \"2\"\n"
                 "pref.tarnwick.vmPos2.vmPath = \"/vm/#C/\"\n");
   const std::string list = std::string(kTarnwick) + "vmPos/#/";
   EXPECT_EQ(2u, Elements(list).size());
   Save("D", "1x1+0+0");
   EXPECT_EQ(2u, Elements(list).size());
   // D takes the place of B, the older of the two entries read, and A ages to 1. Just the first 7
   // characters, two entries, are compared; whatever the file lists after them is left open.
   EXPECT_EQ("A:1,D:0", FileList().substr(0, 7));
   Save("E", "2x2+0+0");
   EXPECT_EQ(2u, Elements(list).size());
   EXPECT_EQ("", prefs_->GetVMPos(Vm("A")).geometry);
   EXPECT_EQ("1x1+0+0", prefs_->GetVMPos(Vm("D")).geometry);
}


/* 0 is taken as 1 for the update; the file keeps the user's 0, with
 * which it reads no entry back. */
TEST_F(PevrelPrefsTest, AMaxOfZeroStopsNothing)
{
   StartWithFile("pref.tarnwick.maxVMPos = \"0\"\n");
   for (const char *vm : {"G", "H"}) {
      prefs_->SetVMPos(Vm(vm), P::VMPos());
      std::string stored = "/vm/|23" + std::string(vm) + "/";
      // Has to watch the file: with a maximum of 0 no element is read back, so no getter could
      // show that the save was served. H then replaces G in entry 0, since the list is held to
      // one.
      Settle([&] { return FileValue("pref.tarnwick.vmPos0.vmPath") == stored; });
      EXPECT_EQ(std::string(vm) + ":0", FileList());
      EXPECT_EQ("0", FileValue("pref.tarnwick.maxVMPos"));
      EXPECT_TRUE(Elements(std::string(kTarnwick) + "vmPos/#/").empty());
   }
}

} // namespace
