/* vm_test.cpp --
 *    The application's VM object on the main window's test bed
 *    (windowBed.h): its groups, the Troubleshoot entries, the power
 *    actions' sensitivity and its teardown.
 */
#include <algorithm>

#include "windowBed.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

using tarnwick::WindowTest;

class VMTest : public WindowTest {
protected:
   Glib::RefPtr<Gtk::Action> Action(pevrel::VM *vm, const char *name) {
      return vm->GetActionGroups().at(pevrel::VM::GROUP_VM)->get_action(name);
   }
   /* PowerOff's and PowerReset's sensitivity. */
   std::pair<bool, bool> Power(pevrel::VM *vm) {
      return {Action(vm, "PowerOff")->get_sensitive(), Action(vm, "PowerReset")->get_sensitive()};
   }
   using WindowTest::Power;
};


TEST_F(VMTest, ThreeGroupsAndTheTroubleshootEntries)
{
   pevrel::VM *vm = Open(cfg_);
   std::vector<std::string> names;
   for (const Glib::RefPtr<Gtk::ActionGroup> &g : vm->GetActionGroups()) {
      names.push_back(g->get_name());
   }
   EXPECT_EQ((std::vector<std::string>{"RemDevActions", "USBDevActions", "VMActions"}), names);
   ASSERT_EQ(3u, vm->GetUIGroups().size());
   EXPECT_TRUE(vm->GetUIGroups()[0]->GetEntries().empty());
   EXPECT_TRUE(vm->GetUIGroups()[1]->GetEntries().empty());

   MakeWindow();
   MergeVM(vm);
   EXPECT_EQ((std::vector<std::string>{"PowerReset", "PowerOff", "-", "MemSettings"}),
             MenuActions("/menubar/Zell/Troubleshoot"));
   const struct {
      const char *name, *label, *stock;
   } rows[] = {
      {"PowerReset", "_Reset", "diri_power-reset"},
      {"PowerOff", "Power _Off and Quit", "diri_power-off_enabled"},
      {"MemSettings", "_Change Memory Allocation...", "diri_vm_settings"},
   };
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
      EXPECT_EQ(a, vm->GetActionGroups()[2]->get_action(a->get_name())) << path;
   }
   Gtk::AccelKey key;
   ASSERT_TRUE(Gtk::AccelMap::lookup_entry(Action(vm, "Search")->get_accel_path(), key));
   EXPECT_EQ(GDK_k, key.get_key());
   EXPECT_FALSE(Action(vm, "Search")->get_sensitive());
}


TEST_F(VMTest, ThePowerActionsFollowTheExecutionState)
{
   pevrel::VM *vm = Open(cfg_);
   /* Through the model, as the program does. */
   auto op = [vm](int what) {
      vm->PowerOp(what, 0, [](bool, const cui::Error &) {}, [] {});
   };
   auto reaches = [&](int state) {
      return LoopUntil([&] { return vm->GetPowerState() == state; });
   };
   EXPECT_EQ(std::make_pair(false, false), Power(vm)) << "powered off";
   op(cui::VM::OP_POWER_ON);
   ASSERT_TRUE(reaches(cui::VM::POWERED_ON));
   EXPECT_TRUE(LoopUntil([&] { return Power(vm) == std::make_pair(true, true); })) << "on";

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
   ASSERT_EQ(&vm->jobIndicator, JobFrame()->get_child());
   ASSERT_FALSE(MenuActions("/menubar/Zell/Troubleshoot").empty());

   /* Closing comes first, while the groups are whole. */
   int closings = 0;
   size_t entriesAtClosing = 0;
   vm->closing.connect([&] {
      closings++;
      entriesAtClosing = vm->GetUIGroups()[2]->GetEntries().size();
   });
   mgr_->ReleaseVM(vm);
   ASSERT_TRUE(LoopUntil([&] { return vms_[0] == nullptr; }));
   EXPECT_EQ(1, closings);
   EXPECT_EQ(4u, entriesAtClosing);
   ui_->ensure_update();
   for (const std::string &name : MenuActions("/menubar/Zell/Troubleshoot")) {
      EXPECT_EQ("-", name) << "only the empty menu's placeholder";
   }
   EXPECT_EQ(nullptr, JobFrame()->get_child());
   EXPECT_EQ(nullptr, window_->GetVM());
}


/* The window as the VM's dialog manager: the model's reset question
 * shows there, and a refusal comes back as one error dialog. */
class VMWithWindowTest : public VMTest {
protected:
   /* The VMs go while the window, their dialog manager, still exists. */
   void TearDown() override {
      ReleaseVMs();
      VMTest::TearDown();
   }
   static GtkWidget *Button(Gtk::Window &w, const std::string &label) {
      for (GtkWidget *b : XFind(w, [](GtkWidget *x) { return GTK_IS_BUTTON(x); })) {
         const char *text = gtk_button_get_label(GTK_BUTTON(b));
         if (text != nullptr && (label == text || "_" + label == text ||
                                 "gtk-" + std::string(label == "OK" ? "ok" : "cancel") == text)) {
            return b;
         }
      }
      return nullptr;
   }
};


TEST_F(VMWithWindowTest, ResetAsksFirstAndARefusalShowsOneError)
{
   MakeWindow();
   mgr_.reset(new tarnwick::AppVMMgr(client_, window_));
   pevrel::VM *vm = Open(cfg_);
   MergeVM(vm);
   window_->SetVM(vm);
   vm->PowerOp(cui::VM::OP_POWER_ON, 0, [](bool, const cui::Error &) {}, [] {});
   ASSERT_TRUE(LoopUntil([&] { return vm->GetPowerState() == cui::VM::POWERED_ON; }));
   ASSERT_TRUE(LoopUntil([&] { return Power(vm) == std::make_pair(true, true); }));

   for (const char *answer : {"Cancel", "OK"}) {
      SCOPED_TRACE(answer);
      if (answer == std::string("OK")) {
         Say("next exec:reset error -3 Refused here");
      }
      Action(vm, "PowerReset")->activate();
      Gtk::Window *question = nullptr;
      ASSERT_TRUE(guikit::WaitFor([&] {
         std::vector<Gtk::Window *> d = Dialogs();
         question = d.size() == 1 ? d[0] : nullptr;
         return question != nullptr;
      }));
      std::vector<std::string> texts = Labels(*question);
      EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(),
                                       "Are you sure that you want to restart the guest "
                                       "operating system?"));
      GtkWidget *button = Button(*question, answer);
      ASSERT_NE(nullptr, button);
      gtk_button_clicked(GTK_BUTTON(button));
      guikit::Pump();
      if (answer == std::string("Cancel")) {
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
         EXPECT_TRUE(Logged("standin: reset"));
         ASSERT_TRUE(LoopUntil([&] { return Power(vm) == std::make_pair(true, true); }));
      }
   }
   EXPECT_TRUE(Dialogs().empty());
}

} // namespace
