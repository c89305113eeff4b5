/* vm_test.cpp --
 *    The application's VM object on the main window's test bed
 *    (windowBed.h): its groups, the Troubleshoot entries, the power
 *    actions' sensitivity and its teardown; the program's checked open,
 *    which lets go of what it refuses.
 */
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <gtkmm/imagemenuitem.h>

#include "fileLock.h"
#include "lui/icons.h"

#include "windowBed.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

using tarnwick::WindowTest;
using tarnwick::kGuestH;
using tarnwick::kGuestW;

// Helpers for a VM's own actions, laid over whichever bed a test needs: the plain window bed, or
// the one whose window is the VM's dialog manager. Each lookup goes through the VM, not the
// window, which has actions of some of the same names.
template <class Bed>
class VMBed : public Bed {
protected:
   // An unknown name gives an empty pointer, so tests that name actions freely assert on the
   // result before using it.
   Glib::RefPtr<Gtk::Action> Action(pevrel::VM *vm, const char *name) {
      return vm->GetActionGroups().at(pevrel::VM::GROUP_VM)->get_action(name);
   }
   /* PowerOff's and PowerReset's sensitivity. */
   std::pair<bool, bool> Power(pevrel::VM *vm) {
      // PowerOff comes first and PowerReset second, and the pairs the tests compare with keep that
      // order. The bed has a Power of its own that takes an operation's name; without the
      // using-declaration below, this overload would hide it.
      return {Action(vm, "PowerOff")->get_sensitive(), Action(vm, "PowerReset")->get_sensitive()};
   }
   using Bed::Power;
};

// TEST_F pastes the fixture's name into a class name, so it needs a plain identifier and not a
// template with arguments.
typedef VMBed<WindowTest> VMTest;


// The order of the groups counts as much as their names: other checks reach VMActions and its
// entries by index 2.
TEST_F(VMTest, ThreeGroupsAndTheTroubleshootEntries)
{
   pevrel::VM *vm = Open(cfg_);
   std::vector<std::string> names;
   for (const Glib::RefPtr<Gtk::ActionGroup> &g : vm->GetActionGroups()) {
      names.push_back(g->get_name());
   }
   EXPECT_EQ((std::vector<std::string>{"RemDevActions", "USBDevActions", "VMActions"}), names);
   // Fatal, because the next lines index the vector without a range check.
   ASSERT_EQ(3u, vm->GetUIGroups().size());
   EXPECT_TRUE(vm->GetUIGroups()[0]->GetEntries().empty());
   EXPECT_TRUE(vm->GetUIGroups()[1]->GetEntries().empty());

   MakeWindow();
   MergeVM(vm);
   // A "-" stands for a separator, so the list pins the items' order and their grouping too.
   EXPECT_EQ((std::vector<std::string>{"PowerReset", "PowerOff", "-", "MemSettings"}),
             MenuActions("/menubar/Zell/Troubleshoot"));
   const struct {
      const char *name, *label, *stock;
   } rows[] = {
      {"PowerReset", "_Reset", "diri_power-reset"},
      {"PowerOff", "Power _Off and Quit", "diri_power-off_enabled"},
      {"MemSettings", "_Change Memory Allocation...", "diri_vm_settings"},
   };
   // The labels keep their underscores here, since the property holds the mnemonic text and not
   // what the menu draws.
   for (const auto &row : rows) {
      SCOPED_TRACE(row.name);
      Glib::RefPtr<Gtk::Action> a = Action(vm, row.name);
      ASSERT_TRUE(a);
      EXPECT_EQ(row.label, a->property_label().get_value());
      EXPECT_EQ(row.stock, Gtk::StockID(a->property_stock_id().get_value()).get_string());
      EXPECT_EQ("", a->property_tooltip().get_value());
   }
   /* The UI shows the VM's actions of the window's names. */
   for (const char *path : {"/Devices/Spinner", "/Trainwreck/Spinner", "/Search"}) {
      Glib::RefPtr<Gtk::Action> a = ui_->get_action(path);
      ASSERT_TRUE(a) << path;
      // Compares the objects, not the names. The window has actions with these names as well, so
      // equal names alone would not tell whose action the merged UI uses.
      EXPECT_EQ(a, vm->GetActionGroups()[2]->get_action(a->get_name())) << path;
   }
   Gtk::AccelKey key;
   // The key is found in the global accelerator map by the action's path; a path without an entry
   // makes the lookup return false.
   ASSERT_TRUE(Gtk::AccelMap::lookup_entry(Action(vm, "Search")->get_accel_path(), key));
   EXPECT_EQ(GDK_k, key.get_key());
   EXPECT_FALSE(Action(vm, "Search")->get_sensitive());
}


// Walks one VM through off, on, suspended, on and off. Both actions must be sensitive only in the
// two powered-on stretches.
TEST_F(VMTest, ThePowerActionsFollowTheExecutionState)
{
   pevrel::VM *vm = Open(cfg_);
   /* Through the model, as the program does. */
   auto op = [vm](int what) {
      // Both callbacks are empty on purpose: the test learns the outcome from the power state it
      // polls for.
      vm->PowerOp(what, 0, [](bool, const cui::Error &) {}, [] {});
   };
   auto reaches = [&](int state) {
      return LoopUntil([&] { return vm->GetPowerState() == state; });
   };
   // Checked without turning the loop, so the actions must be right as soon as the VM is open.
   EXPECT_EQ(std::make_pair(false, false), Power(vm)) << "powered off";
   op(cui::VM::OP_POWER_ON);
   ASSERT_TRUE(reaches(cui::VM::POWERED_ON));
   // The sensitivity has a wait of its own, so the test does not depend on the actions changing in
   // the same turn of the loop as the power state.
   EXPECT_TRUE(LoopUntil([&] { return Power(vm) == std::make_pair(true, true); })) << "on";

   // This is the bed's Power, which runs a named operation and returns its outcome as text.
   ASSERT_EQ("done", Power("suspend"));
   ASSERT_TRUE(reaches(cui::VM::SUSPENDED));
   EXPECT_TRUE(LoopUntil([&] { return Power(vm) == std::make_pair(false, false); }))
      << "suspended";
   op(cui::VM::OP_POWER_ON);
   ASSERT_TRUE(reaches(cui::VM::POWERED_ON));
   EXPECT_TRUE(LoopUntil([&] { return Power(vm) == std::make_pair(true, true); })) << "resumed";
   ASSERT_EQ("done", Power("powerOff"));
   ASSERT_TRUE(reaches(cui::VM::POWERED_OFF));
   EXPECT_TRUE(LoopUntil([&] { return Power(vm) == std::make_pair(false, false); }))
      << "off again";
}


TEST_F(VMTest, DestroyingItClosesFirstAndTakesItsEntriesAndIndicatorAlong)
{
   pevrel::VM *vm = Open(cfg_);
   MakeWindow();
   MergeVM(vm);
   window_->SetVM(vm);
   // The frame holds a widget that is a member of the VM. It has to leave the frame when the VM
   // goes, or the window would keep a pointer into a destroyed object.
   ASSERT_EQ(&vm->jobIndicator, JobFrame()->get_child());
   ASSERT_FALSE(MenuActions("/menubar/Zell/Troubleshoot").empty());

   /* Closing comes first, while the groups are whole. */
   int closings = 0;
   // Starts at 0, so a signal that comes after the entries are gone, or not at all, fails the
   // check for 4: two power items, a separator and the memory item.
   size_t entriesAtClosing = 0;
   vm->closing.connect([&] {
      closings++;
      entriesAtClosing = vm->GetUIGroups()[2]->GetEntries().size();
   });
   mgr_->ReleaseVM(vm);
   // The bed's slot for the VM turning null marks its end; from here on vm is not used.
   ASSERT_TRUE(LoopUntil([&] { return vms_[0] == nullptr; }));
   EXPECT_EQ(1, closings);
   EXPECT_EQ(4u, entriesAtClosing);
   // The UI manager rebuilds its menus in an idle handler; this forces the rebuild now, so the
   // menu read next is not the old one.
   ui_->ensure_update();
   for (const std::string &name : MenuActions("/menubar/Zell/Troubleshoot")) {
      EXPECT_EQ("-", name) << "only the empty menu's placeholder";
   }
   EXPECT_EQ(nullptr, JobFrame()->get_child());
   EXPECT_EQ(nullptr, window_->GetVM());
}


/* A request held by the stand-in: neither action is offered until it
 * ends. A reset ends where it began, in the same execution state. */
TEST_F(VMTest, APendingPowerRequestMakesBothActionsInsensitive)
{
   // The reset has to come first: it leaves the VM running for the power-off, whereas after a
   // power-off there would be nothing to reset.
   const struct {
      const char *hold, *op;
      std::pair<bool, bool> after;
   } rows[] = {
      {"next exec:reset hold", "reset", {true, true}},
      {"next exec:poweredOff hold", "powerOff", {false, false}},
   };
   pevrel::VM *vm = OpenPoweredOn();
   ASSERT_TRUE(LoopUntil([&] { return Power(vm) == std::make_pair(true, true); }));
   // The log keeps the lines of earlier rows, so each row waits for one more of them: the first
   // for 1, the second for 2.
   size_t held = 0;
   for (const auto &row : rows) {
      SCOPED_TRACE(row.op);
      Say(row.hold);
      // Only starts the command. Its outcome can be collected only after the release below, so
      // waiting for it here would never end.
      std::string cmd = Cmd(row.op, {});
      ASSERT_TRUE(Logged("standin: holding exec", ++held));
      EXPECT_TRUE(LoopUntil([&] { return Power(vm) == std::make_pair(false, false); }));
      Say("release exec");
      ASSERT_EQ("done", Outcome(cmd));
      // After the reset this differs from the pending state and shows both actions coming back;
      // after the power-off both stay insensitive.
      EXPECT_TRUE(LoopUntil([&] { return Power(vm) == row.after; }));
   }
}


/* The window as the VM's dialog manager: the reset question shows
 * there, and a refusal comes back as one error dialog. */
typedef VMBed<tarnwick::WindowDlgMgrTest> VMWithWindowTest;


TEST_F(VMWithWindowTest, ResetAsksFirstAndARefusalShowsOneError)
{
   pevrel::VM *vm = Open(cfg_);
   MergeVM(vm);
   window_->SetVM(vm);
   vm->PowerOp(cui::VM::OP_POWER_ON, 0, [](bool, const cui::Error &) {}, [] {});
   ASSERT_TRUE(LoopUntil([&] { return vm->GetPowerState() == cui::VM::POWERED_ON; }));
   ASSERT_TRUE(LoopUntil([&] { return Power(vm) == std::make_pair(true, true); }));

   // Cancel goes first because its check expects no reset at all in the log, which holds only
   // until one has been sent.
   for (const char *answer : {"Cancel", "OK"}) {
      SCOPED_TRACE(answer);
      if (answer == std::string("OK")) {
         // Set up only for the OK round: Cancel sends no request, so a refusal set up earlier
         // would still be waiting.
         Say("next exec:reset error -3 Refused here");
      }
      Action(vm, "PowerReset")->activate();
      Gtk::Window *question = nullptr;
      // The pointer is set afresh at each poll and stays null unless exactly one dialog is up, so
      // a second question would fail the wait.
      ASSERT_TRUE(guikit::WaitFor([&] {
         std::vector<Gtk::Window *> d = Dialogs();
         question = d.size() == 1 ? d[0] : nullptr;
         return question != nullptr;
      }));
      std::vector<std::string> texts = Labels(*question);
      EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(),
                                       "Are you sure that you want to reset the virtual "
                                       "machine at once, without shutting down its guest "
                                       "operating system?"));
      GtkWidget *button = Button(*question, answer);
      ASSERT_NE(nullptr, button);
      gtk_button_clicked(GTK_BUTTON(button));
      // Lets the question close before the poll for the error starts, which takes whatever single
      // dialog it finds.
      guikit::Pump();
      if (answer == std::string("Cancel")) {
         // Nothing can be waited for when nothing should happen, so the loops are run dry first to
         // give a stray request or dialog the time to show.
         VmhsTestDrainLoop();
         guikit::Pump();
         EXPECT_TRUE(Dialogs().empty());
         EXPECT_EQ(0u, Count("reset"));
         continue;
      }
      Gtk::Window *error = nullptr;
      ASSERT_TRUE(LoopUntil([&] {
         std::vector<Gtk::Window *> d = Dialogs();
         error = d.size() == 1 ? d[0] : nullptr;
         return error != nullptr;
      }));
      bool found = false;
      for (const std::string &t : Labels(*error)) {
         found = found || t == "Error while changing power state: Refused here";
      }
      EXPECT_TRUE(found) << ::testing::PrintToString(Labels(*error));
      // A second error dialog would come late, so the loop is drained before counting.
      VmhsTestDrainLoop();
      EXPECT_EQ(1u, Dialogs().size());
      GtkWidget *close = Button(*error, "OK");
      if (close != nullptr) {
         gtk_button_clicked(GTK_BUTTON(close));
      } else {
         XClose(*error);
      }
      ASSERT_TRUE(guikit::WaitFor([&] { return Dialogs().empty(); }));
   }

   /* Answered OK: the reset is sent. */
   for (const char *name : {"PowerReset"}) {
      SCOPED_TRACE(name);
      Action(vm, name)->activate();
      Gtk::Window *question = nullptr;
      ASSERT_TRUE(guikit::WaitFor([&] {
         std::vector<Gtk::Window *> d = Dialogs();
         question = d.size() == 1 ? d[0] : nullptr;
         return question != nullptr;
      }));
      GtkWidget *ok = Button(*question, "OK");
      ASSERT_NE(nullptr, ok);
      gtk_button_clicked(GTK_BUTTON(ok));
      ASSERT_TRUE(guikit::WaitFor([&] { return Dialogs().empty(); }));
      if (name == std::string("PowerReset")) {
         // The refusal was meant for the next request only and the OK round used it up, so this
         // reset goes through.
         EXPECT_TRUE(Logged("standin: reset"));
         ASSERT_TRUE(LoopUntil([&] { return Power(vm) == std::make_pair(true, true); }));
      }
   }
   EXPECT_TRUE(Dialogs().empty());
}

/* The Troubleshoot menu as a user opens it: its items top to bottom,
 * with their icons drawn. */
TEST_F(VMWithWindowTest, TheTroubleshootMenuOnTheScreen)
{
   /* As the program registers them at start-up. */
   lui::InitStockIcons();
   pevrel::VM *vm = OpenPoweredOn();
   MergeVM(vm);
   window_->SetVM(vm);
   ASSERT_TRUE(guikit::WaitFor([&] { return XViewable(*window_); }));
   // The menu is left open, since its items are mapped, and so can be measured and photographed,
   // only while it shows.
   ASSERT_TRUE(ClickMenu({"/menubar/Zell", "/menubar/Zell/Troubleshoot"}));
   // These three arrays run in parallel. The paths end in the UI's own element names, such as Off,
   // and not in the action names, such as PowerOff.
   const char *const paths[] = {"/menubar/Zell/Troubleshoot/Reset",
                                "/menubar/Zell/Troubleshoot/Off",
                                "/menubar/Zell/Troubleshoot/MemSettings"};
   const char *const labels[] = {"Reset", "Power Off and Quit", "Change Memory Allocation..."};
   const char *const stock[] = {"diri_power-reset", "diri_power-off_enabled", "diri_vm_settings"};
   std::vector<guikit::Rect> rects;
   for (int i = 0; i < 3; i++) {
      Gtk::ImageMenuItem *item = dynamic_cast<Gtk::ImageMenuItem *>(ui_->get_widget(paths[i]));
      ASSERT_NE(nullptr, item) << paths[i];
      ASSERT_TRUE(guikit::WaitFor([&] { return item->get_mapped(); })) << paths[i];
      rects.push_back(guikit::ScreenRect(GTK_WIDGET(item->gobj())));
      std::vector<Gtk::Label *> texts;
      tarnwick::Collect(item, &texts);
      ASSERT_EQ(1u, texts.size());
      EXPECT_EQ(labels[i], texts[0]->get_text());
      EXPECT_TRUE(item->is_sensitive()) << paths[i];

      /* The item's icon as the screen shows it, over the menu's colour
       * beside it. */
      Gtk::Widget *image = item->get_image();
      ASSERT_NE(nullptr, image);
      guikit::Rect at = guikit::ScreenRect(GTK_WIDGET(image->gobj()));
      Glib::RefPtr<Gdk::Pixbuf> icon = image->render_icon(Gtk::StockID(stock[i]),
                                                          Gtk::ICON_SIZE_MENU);
      ASSERT_TRUE(icon) << stock[i];
      // Centres the icon in the image widget's area, in screen coordinates: a 16 pixel icon in a
      // 22 pixel wide area starts 3 pixels in.
      int x = at.x + (at.width - icon->get_width()) / 2;
      int y = at.y + (at.height - icon->get_height()) / 2;
      // Repeated because an item can be mapped before it is painted. The background is read from
      // the same shot, one pixel inside the item's left edge, so it is the colour the item has at
      // that moment.
      EXPECT_TRUE(guikit::WaitFor([&] {
         guikit::Shot shot = guikit::Shot::Grab(rects.back());
         unsigned background = shot.Pixel(rects.back().x + 1, rects.back().CentreY());
         return guikit::ShowsImage(shot, x, y, icon->gobj(), background);
      })) << stock[i] << " " << guikit::SaveFailureShot(guikit::Shot::Grab(rects.back()));
   }
   /* Reset, Power Off and Quit, a separator, Change Memory Allocation. */
   EXPECT_LT(rects[0].y + rects[0].height, rects[1].y + 1);
   // Strictly greater, which leaves room for the separator, while the check before it lets the
   // items touch. With items 24 high and Reset at 100, Off may start at 124, but the memory item
   // must start beyond 148.
   EXPECT_GT(rects[2].y, rects[1].y + rects[1].height);
   EXPECT_EQ((std::vector<std::string>{"PowerReset", "PowerOff", "-", "MemSettings"}),
             MenuActions("/menubar/Zell/Troubleshoot"));
   // One Escape for each of the two menus opened.
   ASSERT_TRUE(guikit::Key("Escape"));
   ASSERT_TRUE(guikit::Key("Escape"));
}


/* Power Off and Quit and Reset through the menu with real input: one
 * question each, transient for the window, with the model's text;
 * declining sends nothing, OK powers off or resets hard. */
TEST_F(VMWithWindowTest, PowerOffAndQuitAndResetAskOnceThenGoHard)
{
   pevrel::VM *vm = OpenPoweredOn();
   MergeVM(vm);
   window_->SetVM(vm);
   ASSERT_TRUE(Logged("standin: drawing into window"));
   // The guest's rectangle is measured next and pixels are read from it, so the picture has to be
   // in its final place first.
   ASSERT_TRUE(ShowsWholeGuest());
   lui::ScrolledMks *screen = Screen();
   ASSERT_NE(nullptr, screen);
   guikit::Rect guest = guikit::WindowRect(GDK_WINDOW_XID(VmMks_GetDrawWindow(screen->GetMks())));
   /* The reset block: the top right eighth. */
   int bx = guest.x + kGuestW - kGuestW / 16, by = guest.y + kGuestH / 16;
   // Reads the one pixel at the middle of the block. For a guest 640 wide the block is 80 wide,
   // and the point lies 640 / 16 = 40 from the right edge.
   auto block = [&](unsigned colour) {
      return guikit::WaitFor([&] {
         return guikit::Shot::Grab({bx, by, 1, 1}).Pixel(bx, by) == colour;
      });
   };
   // The index is the number of resets the picture has seen: 0 here, 1 after the confirmed reset.
   ASSERT_TRUE(block(standin::kPictureResets[0]))
      << guikit::SaveFailureShot(guikit::Shot::Grab(guest));

   /* The request's line ending in request, with the hard option on the
    * next line. */
   auto hard = [&](const std::string &request) {
      const std::string want = "| standin: softOption hard";
      return LoopUntil([&] {
         std::string log = StandinLog();
         // The newline is part of the search: without it " for poweredOff" would also match the
         // line " for poweredOff (reset)".
         size_t at = log.find(request + "\n");
         if (at == std::string::npos) {
            return false;
         }
         size_t start = at + request.size() + 1, end = log.find('\n', start);
         // A line without its newline yet is taken as empty, which fails the length test below,
         // and the poll goes on until the line is complete.
         std::string line = log.substr(start, end == std::string::npos ? 0 : end - start);
         return line.size() >= want.size() &&
                line.compare(line.size() - want.size(), want.size(), want) == 0;
      });
   };
   const struct {
      const char *item, *text, *request;
   } actions[] = {
      {"Reset",
       "Are you sure that you want to reset the virtual machine at once, without shutting "
       "down its guest operating system?",
       " for poweredOff (reset)"},
      {"Off",
       "Please check that you have shut down your guest operating system before powering "
       "off.\n\nAre you sure you want to power off the virtual machine \"Box\"?",
       " for poweredOff"},
   };
   // Reset before Off, because the confirmed power-off ends the running VM that both items need.
   for (const auto &action : actions) {
      SCOPED_TRACE(action.item);
      // Three ways to decline, then the one that acts; OK must stay last so that each question is
      // asked of a running VM.
      for (const char *answer : {"Cancel", "Escape", "close", "OK"}) {
         SCOPED_TRACE(answer);
         // Counted before each question and compared afterwards, since earlier requests stay in
         // the log.
         size_t requests = Count("standin: execution state request");
         ASSERT_TRUE(ClickMenu({"/menubar/Zell", "/menubar/Zell/Troubleshoot",
                                std::string("/menubar/Zell/Troubleshoot/") + action.item}));
         Gtk::Window *question = OneDialog();
         ASSERT_NE(nullptr, question);
         EXPECT_EQ(window_, question->get_transient_for());
         EXPECT_TRUE(HasLabel(*question, action.text))
            << ::testing::PrintToString(Labels(*question));
         // A std::string, so that the comparisons below look at the text and not at the pointers.
         std::string an(answer);
         if (an == "Cancel" || an == "OK") {
            GtkWidget *button = Button(*question, an);
            ASSERT_NE(nullptr, button);
            guikit::ClickWidget(button);
         } else if (an == "Escape") {
            // The key goes to whichever window has the focus, so the question is given it first.
            guikit::Focus(XidOf(*question));
            ASSERT_TRUE(guikit::Key("Escape"));
         } else {
            XClose(*question);
         }
         ASSERT_TRUE(guikit::WaitFor([&] { return Dialogs().empty(); }));
         if (an != "OK") {
            VmhsTestDrainLoop();
            guikit::Pump();
            EXPECT_EQ(requests, Count("standin: execution state request"));
            continue;
         }
         /* The model's own question answers itself: nothing else shows. */
         ASSERT_TRUE(hard(action.request)) << StandinLog();
         EXPECT_TRUE(Dialogs().empty());
         if (std::string(action.item) == "Reset") {
            EXPECT_TRUE(block(standin::kPictureResets[1]))
               << guikit::SaveFailureShot(guikit::Shot::Grab(guest));
         }
      }
   }
   EXPECT_TRUE(LoopUntil([&] { return vm->GetPowerState() == cui::VM::POWERED_OFF; }));
   // Eight questions were asked and two answered OK, which leaves two hard requests, one of them a
   // reset.
   EXPECT_EQ(1u, Count(" (reset)\n"));
   EXPECT_EQ(2u, Count("standin: softOption hard"));
   EXPECT_TRUE(Dialogs().empty());
}


TEST_F(VMTest, TheCheckedOpenRefusesAndLetsGoAtOnce)
{
   // Each refused file is this text with the offending lines put before it, so the rows differ
   // only in what they are refused for.
   const std::string head = "virtualHW.version = \"4\"\ndisplayName = \"Old\"\nmemsize = \"256\"\n";
   const struct {
      const char *what;
      std::string text;
      const char *reason;
   } rows[] = {
      {"version 6", "config.version = \"6\"\n" + head,
       "The virtual machine is too old. Only virtual machines created by Brovane 4.x and 5.x, "
       "Qadmi Server 3.x, and Zell 1.x are supported"},
      {"a team member", "config.version = \"8\"\ninVMTeam = \"TRUE\"\n" + head,
       "The virtual machine is a member of a team"},
      {"a version that is no number", "config.version = \"eight\"\n" + head,
       "The file is not a virtual machine configuration file"},
   };
   int n = 0;
   for (const auto &row : rows) {
      SCOPED_TRACE(row.what);
      const std::string cfg = vmDir_ + "/refused" + std::to_string(n++) + ".hvx";
      // The stream is a temporary: it closes at the end of the statement, so the text is on disk
      // before the open reads it.
      std::ofstream(cfg) << row.text;
      try {
         mgr_->OpenVM(cfg, 0, nullptr);
         // Reached only if nothing was thrown; it notes the failure and lets the remaining checks
         // and rows run.
         ADD_FAILURE() << "opened";
      } catch (const cui::Error &e) {
         EXPECT_EQ(row.reason, std::string(e.what()));
      }
      // A refused VM must be in neither the manager's list nor its lookup by path.
      EXPECT_TRUE(mgr_->GetVMs().empty());
      EXPECT_EQ(nullptr, mgr_->GetVMByCfgPath(cfg));
      /* The file and its lock are free by the time the refusal is
       * thrown, before the loop turns. */
      EXPECT_NE(0, access((cfg + ".WRITELOCK").c_str(), F_OK));
      // Taking the lock here shows that nobody still holds it. The check for the lock file comes
      // before, while the test has no lock of its own; the unlock after it gives the file back.
      EXPECT_EQ(1, FileLock_Lock(cfg.c_str(), FALSE));
      FileLock_Unlock(cfg.c_str(), FALSE);
   }
   /* A good one opens as the program's object. */
   EXPECT_NE(nullptr, Open(cfg_));
}

} // namespace
