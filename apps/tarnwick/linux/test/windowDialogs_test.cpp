/* windowDialogs_test.cpp --
 *    The main window as dialog manager (windowBed.h, the window the VMs'
 *    dialog manager): hints and suppressible questions answered by the
 *    window unseen, the other dialogs separate and following the window,
 *    the console release held while they are open, and progress as a
 *    panel in place of the guest screen.
 */
#include "cui/Confirm.h"
#include "pevrel/dlgProgress.h"
#include "windowBed.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

using tarnwick::Collect;
using tarnwick::WindowDlgMgrTest;

class WindowDialogsTest : public WindowDlgMgrTest {
protected:
   std::vector<pevrel::DlgProgress *> Panels() {
      std::vector<pevrel::DlgProgress *> found;
      Collect(window_, &found);
      return found;
   }
   /* A message of the VM, posted by its process in one commit. */
   void Post(int n, const std::string &type, const std::string &text,
             const std::string &more = "") {
      std::string at = "msg/event/#" + std::to_string(n) + "/";
      Say("begin\nset " + at + "text " + text + "\n" + more + "set " + at + "type " + type +
          "\ncommit");
   }
   /* Every toplevel GTK has, shown or not. */
   static size_t Toplevels() { return Gtk::Window::list_toplevels().size(); }
   guikit::Rect RectOf(Gtk::Window &w) { return guikit::WindowRect(XidOf(w)); }
};


/* What the models get from the window's two self-answering factories. */
TEST_F(WindowDialogsTest, HintsAndSuppressibleQuestionsAnswerOnTheNextTurnUnseen)
{
   const struct {
      const char *kind;
      int code;          /* what the model answers */
      bool deleteFirst;  /* its message was answered elsewhere */
   } rows[] = {
      {"hint", 1, false},
      {"hint", 2, false},
      {"hint", 1, true},
      {"squestion", 1, false},
      {"squestion", 2, false},
      {"squestion", 1, true},
   };
   size_t toplevels = Toplevels();
   for (const auto &row : rows) {
      SCOPED_TRACE(std::string(row.kind) + " " + std::to_string(row.code) +
                   (row.deleteFirst ? " deleted first" : ""));
      cui::Dlg *dlg;
      cui::DlgSuppress *suppress;
      cui::DlgChoice *choice = nullptr;
      if (row.kind == std::string("hint")) {
         cui::DlgHint *hint = window_->CreateHintDlg("Look", "Title");
         dlg = hint;
         suppress = hint;
      } else {
         cui::DlgSQuestion *q =
            window_->CreateSQuestionDlg("Sure?", {"OK", "Cancel", "Other"}, 1, 2, "Title");
         dlg = static_cast<cui::DlgChoice *>(q);
         suppress = q;
         choice = q;
      }
      int responses = 0, chosen = -1;
      bool suppressed = true, gone = false;
      dlg->response.connect([&] {
         responses++;
         chosen = choice != nullptr ? choice->GetChoice() : -1;
         suppressed = suppress->GetSuppressed();
         return row.code;
      });
      dlg->destroyed.connect([&] { gone = true; });
      /* Not while the model still connects its handlers. */
      EXPECT_EQ(0, responses);
      EXPECT_EQ(toplevels, Toplevels());
      EXPECT_EQ(0u, window_->GetDlgCount());
      if (row.deleteFirst) {
         delete dlg;
         guikit::Pump();
         EXPECT_EQ(0, responses);
         continue;
      }
      g_main_context_iteration(nullptr, FALSE);
      EXPECT_EQ(1, responses);
      guikit::Pump();
      EXPECT_EQ(1, responses);
      EXPECT_FALSE(suppressed);
      if (choice != nullptr) {
         EXPECT_EQ(2, chosen) << "the default choice";
      }
      EXPECT_EQ(toplevels, Toplevels());
      /* "Close" leaves it to the view, as a managed dialog's would. */
      EXPECT_EQ(row.code == 2, gone);
      if (!gone) {
         delete dlg;
      }
   }
}


/* The model's suppressible confirmations: yes at once, and nothing of
 * them stays. */
TEST_F(WindowDialogsTest, AConfirmationWithAHintIdIsAnsweredYesAndGoes)
{
   int yes = 0, no = 0;
   bool gone = false;
   cui::Confirm *confirm = new cui::Confirm("diri.reset", window_, "Sure?",
                                            cui::OkCancelChoices, 0);
   confirm->yes.connect([&] { yes++; });
   confirm->no.connect([&] { no++; });
   confirm->destroyed.connect([&] { gone = true; });
   size_t toplevels = Toplevels();
   confirm->Ask();
   ASSERT_TRUE(guikit::WaitFor([&] { return gone; }));
   EXPECT_EQ(1, yes);
   EXPECT_EQ(0, no);
   EXPECT_EQ(toplevels, Toplevels());
}


/* The VM's own hints and suppressible questions: answered with suppress
 * false, and no window ever shows, nor is the console's release held. */
TEST_F(WindowDialogsTest, TheVMsHintsAndSuppressibleQuestionsAreAnsweredUnseen)
{
   pevrel::VM *vm = OpenPoweredOn();
   window_->SetVM(vm);
   ASSERT_TRUE(guikit::WaitFor([&] { return XViewable(*window_); }));
   size_t toplevels = Toplevels();
   size_t held = Count("standin: mks/releaseEvent 1");
   const struct {
      const char *type;
      std::string more;
   } rows[] = {
      {"hint", ""},
      {"hintQuestion", "set msg/event/#2/choiceType okCancel\n"},
   };
   int n = 0;
   for (const auto &row : rows) {
      SCOPED_TRACE(row.type);
      ++n;
      bool seen = false;
      Post(n, row.type, "Look here", row.more);
      EXPECT_TRUE(LoopUntil([&] {
         seen = seen || Toplevels() != toplevels;
         return Count("standin: answer=0 suppress=0") == static_cast<size_t>(n);
      })) << StandinLog();
      EXPECT_FALSE(seen);
   }
   VmhsTestDrainLoop();
   guikit::Pump();
   EXPECT_EQ(toplevels, Toplevels());
   EXPECT_EQ(held, Count("standin: mks/releaseEvent 1"));
   EXPECT_EQ(0u, window_->GetDlgCount());
}


/* Information, warnings, errors and questions: dialogs of their own,
 * transient for the window and centred on it, hidden with it. */
TEST_F(WindowDialogsTest, OtherMessagesAreSeparateDialogsThatFollowTheWindow)
{
   pevrel::VM *vm = OpenPoweredOn();
   window_->SetVM(vm);
   ASSERT_TRUE(guikit::WaitFor([&] { return XViewable(*window_); }));
   Post(1, "info", "An information");
   Post(2, "warning", "A warning");
   Post(3, "error", "An error");
   Post(4, "question", "A question", "set msg/event/#4/choiceType okCancel\n");
   std::vector<Gtk::Window *> dialogs;
   ASSERT_TRUE(guikit::WaitFor([&] {
      dialogs = Dialogs();
      return dialogs.size() == 4 &&
             std::all_of(dialogs.begin(), dialogs.end(), [](Gtk::Window *d) {
                return XViewable(*d);
             });
   }));
   EXPECT_EQ(4u, window_->GetDlgCount());
   for (const char *text : {"An information", "A warning", "An error", "A question"}) {
      EXPECT_EQ(1, std::count_if(dialogs.begin(), dialogs.end(),
                                 [&](Gtk::Window *d) { return HasLabel(*d, text); }))
         << text;
   }
   guikit::Rect main = Rect();
   for (Gtk::Window *d : dialogs) {
      EXPECT_EQ(window_, d->get_transient_for());
      guikit::Rect r = RectOf(*d);
      EXPECT_NEAR(main.CentreX(), r.CentreX(), 2);
      EXPECT_NEAR(main.CentreY(), r.CentreY(), 2);
   }

   window_->hide();
   EXPECT_TRUE(guikit::WaitFor([&] {
      return std::none_of(dialogs.begin(), dialogs.end(), [](Gtk::Window *d) {
         return XViewable(*d);
      });
   }));
   window_->show();
   EXPECT_TRUE(guikit::WaitFor([&] {
      return std::all_of(dialogs.begin(), dialogs.end(), [](Gtk::Window *d) {
         return XViewable(*d);
      });
   }));

   /* The question is answered by its button. */
   for (Gtk::Window *d : dialogs) {
      if (HasLabel(*d, "A question")) {
         GtkWidget *ok = Button(*d, "OK");
         ASSERT_NE(nullptr, ok);
         guikit::ClickWidget(ok);
      }
   }
   EXPECT_TRUE(Logged("standin: answer=0\n"));
   EXPECT_TRUE(guikit::WaitFor([&] { return Dialogs().size() == 3; }));
}


/* The console's release is held exactly while managed dialogs are open,
 * from the count at attachment on; panels and self-answered dialogs do
 * not count. */
TEST_F(WindowDialogsTest, TheConsoleReleaseIsHeldWhileManagedDialogsAreOpen)
{
   pevrel::VM *vm = OpenPoweredOn();
   ASSERT_TRUE(Logged("standin: mks/releaseEvent 0"));
   auto holds = [&] { return Count("standin: mks/releaseEvent 1"); };
   auto releases = [&] { return Count("standin: mks/releaseEvent 0"); };
   size_t released = releases();
   ASSERT_EQ(0u, holds());

   /* Open before the VM is attached. */
   cui::DlgError *first = window_->CreateErrorDlg("First", "");
   window_->SetVM(vm);
   ASSERT_TRUE(Logged("standin: mks/releaseEvent 1"));
   EXPECT_FALSE(vm->IsMKSReady());
   cui::DlgError *second = window_->CreateErrorDlg("Second", "");
   delete first;
   delete second;
   ASSERT_TRUE(LoopUntil([&] { return releases() == released + 1; }));
   EXPECT_EQ(1u, holds());

   /* Two at once, closed by the window manager's close. */
   window_->CreateErrorDlg("Third", "");
   window_->CreateErrorDlg("Fourth", "");
   std::vector<Gtk::Window *> dialogs;
   ASSERT_TRUE(guikit::WaitFor([&] {
      dialogs = Dialogs();
      return dialogs.size() == 2 && XViewable(*dialogs[0]) && XViewable(*dialogs[1]);
   }));
   ASSERT_TRUE(Logged("standin: mks/releaseEvent 1", 2));
   XClose(*dialogs[0]);
   VmhsTestDrainLoop();
   EXPECT_EQ(released + 1, releases());
   XClose(*dialogs[1]);
   ASSERT_TRUE(LoopUntil([&] { return releases() == released + 2; }));

   /* Neither a panel nor a hint holds it. */
   cui::DlgProgress *panel = window_->CreateProgressDlg("Working");
   cui::DlgHint *hint = window_->CreateHintDlg("Look", "");
   hint->response.connect([] { return 1; });
   guikit::Pump();
   delete hint;
   delete panel;
   VmhsTestDrainLoop();
   EXPECT_EQ(2u, holds());
   EXPECT_EQ(0u, window_->GetDlgCount());
   EXPECT_TRUE(vm->IsMKSReady());
}


/* The VM busy: a panel in place of the guest, the percentage in the
 * title; when it ends the guest, the name and the fitted size return. */
TEST_F(WindowDialogsTest, ABusyVMShowsThePanelInPlaceOfTheGuest)
{
   pevrel::VM *vm = OpenPoweredOn();
   window_->SetVM(vm);
   ASSERT_TRUE(ShowsWholeGuest());
   guikit::Rect fitted;
   ASSERT_TRUE(guikit::WaitFor([&] {
      fitted = Rect();
      return fitted.height > tarnwick::kGuestH && Screen()->get_visible();
   }));

   Say("begin\nset status busy\nset status/busy/text Copying <disks> & more\n"
       "set status/busy/progress 42\ncommit");
   pevrel::DlgProgress *panel = nullptr;
   ASSERT_TRUE(LoopUntil([&] {
      std::vector<pevrel::DlgProgress *> p = Panels();
      panel = p.size() == 1 ? p[0] : nullptr;
      return panel != nullptr && panel->GetBar().get_text() == "42%";
   }));
   EXPECT_FALSE(Screen()->get_visible());
   EXPECT_TRUE(Splash()->get_visible());
   EXPECT_TRUE(panel->get_visible());
   EXPECT_EQ(10u, panel->get_border_width());
   EXPECT_EQ("Copying <disks> & more", panel->GetTitleLabel().get_text());
   EXPECT_EQ("<span size=\"x-large\"><b>Copying &lt;disks&gt; &amp; more</b></span>",
             panel->GetTitleLabel().get_label());
   EXPECT_EQ("42% - Box", window_->get_title());
   EXPECT_EQ(0u, window_->GetDlgCount());

   /* The bar as the screen shows it: filled up to about 42%. */
   GtkWidget *bar = GTK_WIDGET(const_cast<Gtk::ProgressBar &>(panel->GetBar()).gobj());
   ASSERT_TRUE(guikit::WaitFor([&] {
      guikit::Rect r = guikit::ScreenRect(bar);
      if (r.width < 50) {
         return false;
      }
      guikit::Shot shot = guikit::Shot::Grab(r);
      int y = r.y + r.height / 2;
      unsigned filled = shot.Pixel(r.x + r.width / 10, y);
      unsigned empty = shot.Pixel(r.x + r.width * 9 / 10, y);
      return filled != empty && shot.Pixel(r.x + r.width / 5, y) == filled;
   })) << guikit::SaveFailureShot(guikit::Shot::Grab(Rect()));

   Say("set status/busy/progress 43");
   EXPECT_TRUE(LoopUntil([&] { return window_->get_title() == "43% - Box"; }));

   Say("set status stopped");
   ASSERT_TRUE(LoopUntil([&] { return Panels().empty(); }));
   EXPECT_TRUE(Screen()->get_visible());
   EXPECT_FALSE(Splash()->get_visible());
   EXPECT_EQ("Box", window_->get_title());
   EXPECT_TRUE(guikit::WaitFor([&] {
      guikit::Rect r = Rect();
      return r.width == fitted.width && r.height == fitted.height;
   })) << Rect().width << "x" << Rect().height << " fitted " << fitted.width << "x"
       << fitted.height;
}


/* Panels stack in their order; the first to go brings the guest and the
 * name back. Without a VM a panel leaves title and guest alone. */
TEST_F(WindowDialogsTest, PanelsStackAndTheFirstToGoRestoresTheGuest)
{
   cui::DlgProgress *alone = window_->CreateProgressDlg("Alone");
   alone->SetPercent(5);
   EXPECT_EQ("Halvex Pevrel", window_->get_title());
   EXPECT_TRUE(Splash()->get_visible());
   delete alone;
   EXPECT_EQ("Halvex Pevrel", window_->get_title());
   EXPECT_TRUE(Panels().empty());

   pevrel::VM *vm = Open(cfg_);
   window_->SetVM(vm);
   ASSERT_NE(nullptr, Screen());
   cui::DlgProgress *one = window_->CreateProgressDlg("One");
   cui::DlgProgress *two = window_->CreateProgressDlg("Two");
   std::vector<pevrel::DlgProgress *> panels = Panels();
   ASSERT_EQ(2u, panels.size());
   EXPECT_EQ(one, static_cast<cui::DlgProgress *>(panels[0]));
   EXPECT_EQ(two, static_cast<cui::DlgProgress *>(panels[1]));
   EXPECT_FALSE(Screen()->get_visible());
   two->SetPercent(7);
   EXPECT_EQ("7% - Box", window_->get_title());
   one->SetPercent(8);
   EXPECT_EQ("8% - Box", window_->get_title());

   delete one;
   EXPECT_TRUE(Screen()->get_visible());
   EXPECT_FALSE(Splash()->get_visible());
   EXPECT_EQ("Box", window_->get_title());
   ASSERT_EQ(1u, Panels().size());
   EXPECT_EQ(two, static_cast<cui::DlgProgress *>(Panels()[0]));
   delete two;
   EXPECT_TRUE(Panels().empty());
   EXPECT_EQ("Box", window_->get_title());
}

} // namespace
