/* prefsDlg_test.cpp --
 *    The preferences dialog in a real window on the test's own X server,
 *    driven by key presses through XTest, over host services in the test
 *    process: what it opens on, what each access key writes, how it
 *    follows changes made elsewhere, Help in a fake browser, and the ways
 *    it closes.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "cuiModelTestUtil.h"
#include "fakeBrowser.h"
#include "lui/Frame.h"
#include "lui/libDir.h"
#include "pevrel/prefsDlg.h"
#include "xFixture.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

typedef std::vector<std::string> Seq;
typedef pevrel::Prefs P;

const char kState[] = "/user/prefState/";
const char kTarnwick[] = "val/diri/tarnwick/";

class PrefsDlgTest : public CuiModelTest {
protected:
   void SetUp() override {
      CuiModelTest::SetUp();
      browserLog_ = HomePath("browser.log");
      tarnwick::UseFakeBrowser(browserLog_);

      prefs_.reset(new P);
      cui::SetPrefs(prefs_.get());
      /* What reaches host services: the values the requests carry (a
       * value equal to the state's is no change, so not seen), and the
       * requests served (each one's status goes with it). */
      watch_ = new vmdb::Context(db_, VmdbPollGtk_Get());
      watch_->RegisterCallback(
         std::string(kState) + "req/",
         vmdb::Context::ChangeSlot([this](VmdbChange *c) {
            for (; c != NULL; c = c->next) {
               std::string p = c->path;
               size_t at = p.find(std::string("/") + kTarnwick);
               if (c->action != 2 && at != std::string::npos) {
                  written.push_back(p.substr(at + 1 + strlen(kTarnwick)) + "=" +
                                    (c->value != NULL ? c->value : ""));
               }
               const char status[] = "/status/";
               if (c->action == 2 && p.size() > strlen(status) &&
                   p.compare(p.size() - strlen(status), strlen(status), status) == 0 &&
                   p.find('/', strlen(kState) + 4) == p.size() - strlen(status)) {
                  requests++;
               }
            }
         }),
         true);
      parent_.set_title("parent");
      parent_.set_default_size(200, 100);
      parent_.show();
      mgr_.reset(new TMgr(parent_));
      XPump();
   }
   void TearDown() override {
      mgr_.reset();
      XPump();
      watch_ = vmdb::RefPtr<vmdb::Context>();
      cui::SetPrefs(NULL);
      prefs_.reset();
      CuiModelTest::TearDown();
   }

   /* Opens the dialog through the manager and waits until it shows and
    * what its opening wrote is served; written is cleared. The check
    * buttons are built off, so those the preferences turn on write their
    * (equal) value back. */
   void Open(Seq *opening = NULL) {
      dlg_ = new pevrel::PrefsDlg;
      dlg_->destroyed.connect([this] { dlg_ = NULL; });
      mgr_->Manage(dlg_);
      ASSERT_TRUE(guikit::WaitFor([this] { return XViewable(Window()); }));
      guikit::Focus(XidOf(Window()));
      ASSERT_TRUE(guikit::WaitFor([this] {
         return gtk_window_has_toplevel_focus(GTK_WINDOW(Window().gobj())) != FALSE;
      }));
      Settle([] { return true; });
      if (opening != NULL) {
         *opening = written;
      }
      written.clear();
      requests = 0;
   }
   Gtk::Window &Window() { return dlg_->GetWindow(); }

   bool Idle() {
      bool none = true;
      for (vmdb::ChildIterator it(models_->root, std::string(kState) + "req/#/"); it.IsValid();
           it.Next()) {
         none = false;
      }
      return none && Read(std::string(kState) + "new/").empty();
   }
   /* Waits for cond, then for every request to end and the loop to
    * deliver what followed. */
   template <class F>
   void Settle(F cond) {
      ASSERT_TRUE(LoopUntil(cond));
      ASSERT_TRUE(LoopUntil([this] { return Idle(); }));
      XPump();
      ASSERT_TRUE(LoopUntil([this] { return Idle(); }));
   }
   std::string PrefFile() { return VmdbReadFile(HomePath(".halvex/preferences")); }
   bool FileHas(const std::string &line) {
      return PrefFile().find(line + "\n") != std::string::npos;
   }

   /* The controls' states: suspend, power off, confirm, web update, as
    * buttons, as menu, status bar. */
   std::string Controls() {
      std::string s;
      for (GtkWidget *b : XFind(Window(), [](GtkWidget *x) { return GTK_IS_CHECK_BUTTON(x); })) {
         s += gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(b)) ? "1" : "0";
      }
      return s;
   }
   Seq Labels() {
      Seq out;
      for (GtkWidget *l : XFind(Window(), [](GtkWidget *x) { return GTK_IS_LABEL(x); })) {
         out.push_back(gtk_label_get_text(GTK_LABEL(l)));
      }
      return out;
   }

   std::unique_ptr<P> prefs_;
   vmdb::RefPtr<vmdb::Context> watch_;
   Seq written;
   int requests = 0;
   Gtk::Window parent_;
   std::unique_ptr<TMgr> mgr_;
   pevrel::PrefsDlg *dlg_ = NULL;
   std::string browserLog_;
};


TEST_F(PrefsDlgTest, OpensOnTheCurrentPreferencesInItsLayout)
{
   Seq opening;
   Open(&opening);
   EXPECT_EQ((Seq{"webUpdateOnStartup/=1", "showStatusBar/=1"}), opening);
   EXPECT_EQ("Preferences", Window().get_title());
   EXPECT_EQ("1001101", Controls()) << "Suspend, Confirm off, updates on, as buttons, statusbar";
   EXPECT_EQ((Seq{"Close Behavior", "Suspend the virtual machine", "Power off the virtual machine",
                  "Confirm before closing", "Web Update", "Check the web for updates on startup",
                  "Removable Devices", "Show as buttons", "Show as menu", "Statusbar",
                  "Show Statusbar", "Close", "Help"}),
             Labels());

   /* Four frames, in the contents area's box, none expanding. */
   std::vector<GtkWidget *> frames = XFind(Window(), [](GtkWidget *x) {
      return dynamic_cast<lui::Frame *>(Glib::wrap(x)) != NULL;
   });
   ASSERT_EQ(4u, frames.size());
   GtkWidget *box = gtk_widget_get_parent(frames[0]);
   for (GtkWidget *f : frames) {
      EXPECT_EQ(box, gtk_widget_get_parent(f));
      gboolean expand, fill;
      guint padding;
      GtkPackType type;
      gtk_box_query_child_packing(GTK_BOX(box), f, &expand, &fill, &padding, &type);
      EXPECT_FALSE(expand);
      EXPECT_FALSE(fill);
      EXPECT_EQ(GTK_PACK_START, type);
   }
   EXPECT_EQ(10, gtk_box_get_spacing(GTK_BOX(box)));

   /* Close is the default and has the focus; Help stands apart. */
   GtkWidget *close = XButton(Window(), 0);
   GtkWidget *help = XButton(Window(), 1);
   EXPECT_STREQ("gtk-close", gtk_button_get_label(GTK_BUTTON(close)));
   EXPECT_STREQ("gtk-help", gtk_button_get_label(GTK_BUTTON(help)));
   EXPECT_EQ(close, GTK_WIDGET(gtk_window_get_default_widget(GTK_WINDOW(Window().gobj()))));
   EXPECT_EQ(close, gtk_window_get_focus(GTK_WINDOW(Window().gobj())));
   EXPECT_TRUE(gtk_button_box_get_child_secondary(
      GTK_BUTTON_BOX(VmDlg_GetButtonBox(VM_DLG(Window().gobj()))), help));
}


TEST_F(PrefsDlgTest, EachAccessKeyWritesItsPreferenceAtOnce)
{
   Open();
   const struct {
      const char *key;
      const char *written;
      const char *controls;
      const char *line;
   } rows[] = {
      {"Alt+p", "exit/vmAction/=poweroff", "0101101", "pref.tarnwick.exit.vmAction = \"poweroff\""},
      {"Alt+s", "exit/vmAction/=suspend", "1001101", "pref.tarnwick.exit.vmAction = \"suspend\""},
      {"Alt+n", "confirmOnExit/=1", "1011101", "pref.tarnwick.confirmOnExit = \"TRUE\""},
      {"Alt+u", "webUpdateOnStartup/=0", "1010101", "pref.tarnwick.webUpdateOnStartup = \"FALSE\""},
      {"Alt+m", "deviceBarToplevel/=0", "1010011", "pref.tarnwick.deviceBarToplevel = \"FALSE\""},
      {"Alt+b", "deviceBarToplevel/=1", "1010101", "pref.tarnwick.deviceBarToplevel = \"TRUE\""},
      {"Alt+t", "showStatusBar/=0", "1010100", "pref.tarnwick.showStatusBar = \"FALSE\""},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.key);
      written.clear();
      requests = 0;
      ASSERT_TRUE(guikit::Key(r.key));
      ASSERT_TRUE(guikit::WaitFor([&] { return !written.empty(); }));
      std::string line = r.line;
      Settle([&] { return FileHas(line); });
      EXPECT_EQ(Seq{r.written}, written);
      EXPECT_EQ(1, requests) << "one write, and its return writes nothing";
      EXPECT_EQ(r.controls, Controls());
   }
   EXPECT_TRUE(prefs_->GetConfirmOnExit());
   EXPECT_FALSE(prefs_->GetWebUpdateOnStartup());
   EXPECT_FALSE(prefs_->GetShowStatusBar());

   /* Closing writes nothing more. */
   requests = 0;
   std::string before = PrefFile();
   ASSERT_TRUE(guikit::Key("Alt+c"));
   ASSERT_TRUE(guikit::WaitFor([this] { return dlg_ == NULL; }));
   Settle([] { return true; });
   EXPECT_EQ(0, requests);
   EXPECT_EQ(before, PrefFile());
}


TEST_F(PrefsDlgTest, AChangeElsewhereMovesItsControlWhichWritesTheEqualValueOnce)
{
   Open();
   Write(std::string(kState) + kTarnwick + "showStatusBar/", "0");
   ASSERT_TRUE(guikit::WaitFor([this] { return Controls() == "1001100"; }));
   /* Only the dialog's own write saves the file. */
   Settle([this] { return FileHas("pref.tarnwick.showStatusBar = \"FALSE\""); });
   EXPECT_EQ(1, requests);

   /* A change of a preference the dialog does not show moves nothing. */
   requests = 0;
   prefs_->SetFSBarSticky(false);
   Settle([this] { return !prefs_->GetFSBarSticky(); });
   EXPECT_EQ(Seq{"autohideFSBar/=1"}, written);
   EXPECT_EQ(1, requests);
   EXPECT_EQ("1001100", Controls());
}


TEST_F(PrefsDlgTest, HelpOpensItsPageAndKeepsTheDialogUsable)
{
   Open();
   ASSERT_TRUE(guikit::Key("Alt+h"));
   std::string want = "file:" + lui::GetLibPath("help/pevrel/pevrel_userpref.htm");
   ASSERT_TRUE(guikit::WaitFor([&] { return VmdbReadFile(browserLog_) == want + "\n"; }))
      << VmdbReadFile(browserLog_);
   EXPECT_NE(std::string::npos, want.find("/help/pevrel/pevrel_userpref.htm"));
   ASSERT_NE(nullptr, dlg_);
   EXPECT_TRUE(XViewable(Window()));
   EXPECT_TRUE(Window().is_sensitive());

   guikit::Focus(XidOf(Window()));
   ASSERT_TRUE(guikit::Key("Alt+n"));
   Settle([this] { return prefs_->GetConfirmOnExit(); });
   EXPECT_EQ(Seq{"confirmOnExit/=1"}, written);
   EXPECT_EQ(1, requests);
}


TEST_F(PrefsDlgTest, CloseEscapeAndTheWindowsCloseCloseIt)
{
   const char *const ways[] = {"Close", "Escape", "the window's close"};
   for (const char *how : ways) {
      SCOPED_TRACE(how);
      Open();
      if (std::string(how) == "Close") {
         guikit::ClickWidget(XButton(Window(), 0));
      } else if (std::string(how) == "Escape") {
         ASSERT_TRUE(guikit::Key("Escape"));
      } else {
         XClose(Window());
      }
      ASSERT_TRUE(guikit::WaitFor([this] { return dlg_ == NULL; }));
      EXPECT_EQ(0u, mgr_->GetDlgCount());
      Settle([] { return true; });
      EXPECT_EQ(0, requests);
   }
}


/* Presses a button index the dialog does not have. */
class AnyChoice : public pevrel::PrefsDlg {
public:
   void Press(int32 index) { OnButton(index); }
};

TEST_F(PrefsDlgTest, AnyOtherChoiceStops)
{
   ::testing::FLAGS_gtest_death_test_style = "threadsafe";
   const char stop[] = "NOT_IMPLEMENTED [^ ]*apps/tarnwick/linux/prefsDlg:[0-9]+";
   EXPECT_DEATH(
      {
         AnyChoice *d = new AnyChoice;
         d->Press(2);
      },
      stop);
   EXPECT_DEATH(
      {
         pevrel::PrefsDlg *d = new pevrel::PrefsDlg;
         d->Respond();   /* no button pressed: choice -1 */
      },
      stop);
}

} // namespace
