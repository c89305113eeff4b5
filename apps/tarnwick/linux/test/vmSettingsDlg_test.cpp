/* vmSettingsDlg_test.cpp --
 *    The memory-allocation dialog on the main window's test bed
 *    (windowBed.h), driven by real input through XTest: how it opens
 *    from the Troubleshoot menu, what Ok, Cancel and Help do on a
 *    running machine of the stand-in and on one powered off, the
 *    refusals, and the one dialog of the VM object.
 */
#include <algorithm>
#include <set>

#include "fakeBrowser.h"
#include "lui/MemCtl.h"
#include "lui/libDir.h"
#include "pevrel/vmSettingsDlg.h"
#include "windowBed.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

const char kTitle[] = "Change Memory Allocation";
const char kChanged[] = "Error saving memory allocation: The state of the virtual machine has "
                        "changed. In order to ensure consistency, the new memory allocation "
                        "will not be saved.";

class MemoryDlgTest : public tarnwick::WindowDlgMgrTest {
protected:
   void SetUp() override {
      WindowDlgMgrTest::SetUp();
      browserLog_ = HomePath("browser.log");
      tarnwick::UseFakeBrowser(browserLog_);
      window_->show();
      ASSERT_TRUE(guikit::WaitFor([&] { return XViewable(*window_); }));

      /* Every setCfgState command the VM gets, and the memory size one
       * carries. */
      recorder_ = models_->root->Clone(9);
      recorder_->RegisterCallback(
         vm_ + "cmd/", vmdb::Context::ChangeSlot([this](VmdbChange *c) {
            for (; c != NULL; c = c->next) {
               std::string p = c->path != NULL ? c->path : "";
               size_t at = p.find("/op/setCfgState/");
               if (c->action != VMDB_ACTION_SET || at == std::string::npos) {
                  continue;
               }
               saves_.insert(p.substr(0, at));
               if (p.find("class/memory/sizeMb") != std::string::npos && c->value != NULL) {
                  sentSize_ = c->value;
               }
            }
         }),
         true);
   }
   /* The VMs go while the window, their dialog manager, still exists. */
   void TearDown() override {
      recorder_ = vmdb::RefPtr<vmdb::Context>();
      WindowDlgMgrTest::TearDown();
   }

   pevrel::VM *OpenMerged(bool poweredOn) {
      pevrel::VM *vm = poweredOn ? OpenPoweredOn() : Open(cfg_);
      MergeVM(vm);
      return vm;
   }
   Glib::RefPtr<Gtk::Action> MemSettings(pevrel::VM *vm) {
      return vm->GetActionGroups().at(pevrel::VM::GROUP_VM)->get_action("MemSettings");
   }
   /* Zell, Troubleshoot, Change Memory Allocation, clicked. */
   void ChooseFromTheMenu() {
      guikit::Focus(XidOf(*window_));
      for (const char *path : {"/menubar/Zell", "/menubar/Zell/Troubleshoot",
                               "/menubar/Zell/Troubleshoot/MemSettings"}) {
         Gtk::Widget *item = ui_->get_widget(path);
         ASSERT_NE(nullptr, item) << path;
         ASSERT_TRUE(guikit::WaitFor([&] { return item->is_drawable(); })) << path;
         guikit::ClickWidget(GTK_WIDGET(item->gobj()));
      }
   }
   /* The shown toplevels titled title. */
   std::vector<Gtk::Window *> Shown(const std::string &title) {
      std::vector<Gtk::Window *> out;
      for (Gtk::Window *w : Dialogs()) {
         if (w->get_title() == title) {
            out.push_back(w);
         }
      }
      return out;
   }
   /* Waits for the one memory dialog, shown and focused. */
   Gtk::Window *AwaitDialog() {
      Gtk::Window *dlg = nullptr;
      EXPECT_TRUE(guikit::WaitFor([&] {
         std::vector<Gtk::Window *> d = Shown(kTitle);
         dlg = d.size() == 1 && XViewable(*d[0]) ? d[0] : nullptr;
         return dlg != nullptr;
      }));
      if (dlg != nullptr) {
         guikit::Focus(XidOf(*dlg));
         EXPECT_TRUE(guikit::WaitFor([&] {
            return gtk_window_has_toplevel_focus(dlg->gobj()) != FALSE;
         }));
      }
      return dlg;
   }
   /* Opens the VM's dialog from its action and waits until the host
    * answered (the dialog sensitive); nullptr, with the failure noted,
    * when either does not come. */
   Gtk::Window *OpenAnswered(pevrel::VM *vm) {
      MemSettings(vm)->activate();
      Gtk::Window *dlg = AwaitDialog();
      if (dlg == nullptr) {
         return nullptr;   /* AwaitDialog noted it */
      }
      if (!guikit::WaitFor([&] { return Control(dlg)->is_sensitive(); })) {
         ADD_FAILURE() << "the dialog stays insensitive";
         return nullptr;
      }
      return dlg;
   }
   /* The error dialogs (the toolkit's windows of that kind). */
   std::vector<Gtk::Window *> Errors() { return Shown("Error"); }
   static lui::MemCtl *Control(Gtk::Window *dlg) {
      std::vector<lui::MemCtl *> found;
      tarnwick::Collect(dlg, &found);
      return found.size() == 1 ? found[0] : nullptr;
   }
   /* Types a size into the spin button, then Tab leaves it. */
   void TypeSize(Gtk::Window *dlg, const std::string &size) {
      Gtk::SpinButton &spin = Control(dlg)->GetSpinButton();
      guikit::ClickWidget(GTK_WIDGET(spin.gobj()));
      ASSERT_TRUE(guikit::WaitFor([&] { return spin.has_focus(); }));
      ASSERT_TRUE(guikit::Key("Control+a"));
      guikit::Type(size);
      ASSERT_TRUE(guikit::Key("Tab"));
      guikit::Pump();
   }
   std::string CfgMemsize() {
      std::string text = VmdbReadFile(cfg_);
      size_t at = text.find("memsize = \"");
      return at == std::string::npos ? "" : text.substr(at + 11, text.find('"', at + 11) - at - 11);
   }
   int Generation() { return std::stoi(Read(vm_ + "vmx/cfgState/val/generationNo")); }

   std::string browserLog_;
   vmdb::RefPtr<vmdb::Context> recorder_;
   std::set<std::string> saves_;
   std::string sentSize_;
};


TEST_F(MemoryDlgTest, OpensFromTheMenuWithThePageItsLimitsAndMarks)
{
   pevrel::VM *vm = OpenMerged(true);
   ChooseFromTheMenu();
   Gtk::Window *dlg = AwaitDialog();
   ASSERT_NE(nullptr, dlg);
   EXPECT_EQ(window_, dlg->get_transient_for());
   EXPECT_EQ(1u, window_->GetDlgCount());

   lui::MemCtl *ctl = Control(dlg);
   ASSERT_NE(nullptr, ctl);
   ASSERT_TRUE(guikit::WaitFor([&] { return ctl->is_sensitive(); }));

   /* The host's answers, as the page reads them. */
   int vmMax = 0;
   host_->GetVmMaxMemory([&](int mb) { vmMax = mb; }, cui::AbortSlot());
   ASSERT_TRUE(LoopUntil([&] { return vmMax > 0; }));
   int hostLimit = 0, perVM = 0;
   host_->GetMemoryLimits(NULL, NULL, NULL, &hostLimit, &perVM);
   int guestMin = 0, guestMax = 0, guestDefault = 0;
   host_->GetGuestMemoryLimits("winxphome", &guestMin, &guestMax, &guestDefault);
   int top = vmMax;
   for (int limit : {hostLimit, perVM}) {
      if (limit > 0) {
         top = std::min(top, limit);
      }
   }
   EXPECT_EQ(4, ctl->GetMin());
   EXPECT_EQ(top / 4 * 4, ctl->GetMax());
   EXPECT_EQ(256, ctl->GetValue());
   EXPECT_EQ("256", ctl->GetSpinButton().get_text());

   for (const std::string &text :
        {std::string("Memory for this virtual machine:"), std::string("Guest OS recommended minimum:"),
         std::string("Recommended memory:"),
         std::string("Maximum recommended memory:\n(Memory swapping may occur beyond this size)"),
         std::string("Specify the amount of memory allocated to this virtual machine. The memory "
                     "size must be a multiple of 4 MB."),
         std::string("Changes in memory allocation will not take effect until the virtual "
                     "machine is reset."),
         lui::MemCtl::FormatSize(guestMin), lui::MemCtl::FormatSize(guestDefault),
         lui::MemCtl::FormatSize(guestMax)}) {
      EXPECT_TRUE(HasLabel(*dlg, text)) << text << "\n" << ::testing::PrintToString(Labels(*dlg));
   }
   /* The note is bold, beside the information icon. */
   std::vector<GtkWidget *> bold = XFind(*dlg, [](GtkWidget *x) {
      return GTK_IS_LABEL(x) && strstr(gtk_label_get_label(GTK_LABEL(x)), "<b>Changes") != NULL;
   });
   ASSERT_EQ(1u, bold.size());
   std::vector<GtkWidget *> images = XFind(*dlg, [](GtkWidget *x) {
      if (!GTK_IS_IMAGE(x) || gtk_image_get_storage_type(GTK_IMAGE(x)) != GTK_IMAGE_STOCK) {
         return false;
      }
      gchar *stock = NULL;
      gtk_image_get_stock(GTK_IMAGE(x), &stock, NULL);
      return stock != NULL && std::string(stock) == GTK_STOCK_DIALOG_INFO;
   });
   ASSERT_EQ(1u, images.size());
   EXPECT_EQ(gtk_widget_get_parent(bold[0]), gtk_widget_get_parent(images[0]));

   /* Ok, Cancel, Help set apart; Ok the default with the focus. */
   GtkWidget *box = VmDlg_GetButtonBox(VM_DLG(dlg->gobj()));
   std::vector<std::string> stocks;
   for (int i = 0; i < 3; i++) {
      GtkWidget *b = XButton(*dlg, i);
      stocks.push_back(gtk_button_get_label(GTK_BUTTON(b)));
      EXPECT_EQ(i == 2, gtk_button_box_get_child_secondary(GTK_BUTTON_BOX(box), b) != FALSE) << i;
   }
   EXPECT_EQ((std::vector<std::string>{GTK_STOCK_OK, GTK_STOCK_CANCEL, GTK_STOCK_HELP}), stocks);
   EXPECT_TRUE(gtk_widget_has_default(XButton(*dlg, 0)));
   EXPECT_TRUE(gtk_widget_has_focus(XButton(*dlg, 0)));

   /* The three marks under the trough, in their colours, and the
    * swatches beside the advice. */
   lui::MemCtl::Slider &slider = ctl->GetSlider();
   guikit::Rect at = guikit::ScreenRect(GTK_WIDGET(slider.gobj()));
   guikit::Shot shot = guikit::Shot::Grab(at);
   const struct {
      int mb;
      unsigned colour;
   } marks[] = {
      {guestMin, lui::MEMCTL_MIN_COLOUR},
      {guestDefault, lui::MEMCTL_RECOMMENDED_COLOUR},
      {guestMax, lui::MEMCTL_MAX_COLOUR},
   };
   int checked = 0;
   for (const auto &m : marks) {
      bool alone = true;
      for (const auto &other : marks) {
         alone = alone && (&other == &m || abs(slider.MarkX(other.mb) - slider.MarkX(m.mb)) > 10);
      }
      if (m.mb > ctl->GetMax() || !alone) {
         continue;
      }
      checked++;
      EXPECT_TRUE(guikit::HasColour(shot, at.x + slider.MarkX(m.mb), at.y + slider.MarkY() + 4,
                                    m.colour, 8))
         << m.mb << "MB";
   }
   EXPECT_GE(checked, 2) << "the advice lies apart on the slider";
   (void)vm;
}


/* Ok without a change and Ok after a size was typed (snapped to 4 MB
 * steps), on the running stand-in and on a machine powered off (host
 * services write its file). Each row starts where the one before left
 * the configuration. */
TEST_F(MemoryDlgTest, OkSendsOneSaveAndCloses)
{
   const struct {
      bool running;
      const char *typed;   /* NULL: nothing changed */
      const char *saved;
   } rows[] = {
      {false, NULL, NULL},
      {false, "513", "512"},
      {true, NULL, NULL},
      {true, "766", "768"},
   };
   size_t holds = 0;
   for (const auto &row : rows) {
      SCOPED_TRACE(std::string(row.running ? "running" : "off") + " " +
                   (row.typed != NULL ? row.typed : "unchanged"));
      saves_.clear();
      sentSize_.clear();
      std::string before = CfgMemsize();
      pevrel::VM *vm = OpenMerged(row.running);
      size_t logged = Count("standin: cfgState");
      int generation = Generation();
      Gtk::Window *dlg = OpenAnswered(vm);
      ASSERT_NE(nullptr, dlg);
      lui::MemCtl *ctl = Control(dlg);
      EXPECT_EQ(before, std::to_string(ctl->GetValue()));
      if (row.typed != NULL) {
         TypeSize(dlg, row.typed);
         EXPECT_EQ(row.saved, std::to_string(ctl->GetValue()));
         EXPECT_EQ(row.saved, ctl->GetSpinButton().get_text());
      }
      if (row.running) {
         /* Held: the dialog waits, insensitive. */
         Say("next cfgstate hold");
      }
      ASSERT_TRUE(guikit::Key("Alt+o"));
      if (row.running) {
         ASSERT_TRUE(Logged("standin: holding cfgstate", ++holds));
         guikit::Pump();
         EXPECT_FALSE(dlg->is_sensitive());
         EXPECT_EQ(1u, Shown(kTitle).size());
         Say("release cfgstate");
      }
      ASSERT_TRUE(guikit::WaitFor([&] { return Shown(kTitle).empty(); }));
      EXPECT_EQ(0u, window_->GetDlgCount());
      EXPECT_EQ(1u, saves_.size());
      EXPECT_EQ(row.saved != NULL ? row.saved : "", sentSize_);
      EXPECT_TRUE(LoopUntil([&] { return Generation() == generation + 1; }));
      if (row.running) {
         EXPECT_TRUE(Logged("standin: cfgState", logged + 1));
         EXPECT_EQ(logged + 1, Count("standin: cfgState"));
         EXPECT_EQ(row.typed != NULL ? 1u : 0u,
                   Count(" dev/#_memory/class/memory/sizeMb "))
            << StandinLog();
         ASSERT_EQ("done", Power("powerOff"));
         ASSERT_TRUE(LoopUntil([&] { return vm->GetPowerState() == cui::VM::POWERED_OFF; }));
      }
      EXPECT_EQ(row.saved != NULL ? row.saved : before, CfgMemsize());
      EXPECT_TRUE(Errors().empty());
      mgr_->ReleaseVM(vm);
      ASSERT_TRUE(LoopUntil([&] { return vms_.back() == nullptr; }));
   }
}


TEST_F(MemoryDlgTest, CancelWritesNothingAndHelpKeepsItUsable)
{
   pevrel::VM *vm = OpenMerged(true);
   int generation = Generation();
   Gtk::Window *dlg = OpenAnswered(vm);
   ASSERT_NE(nullptr, dlg);
   lui::MemCtl *ctl = Control(dlg);

   /* The slider moved by keys, a step each. */
   guikit::ClickWidget(GTK_WIDGET(ctl->GetSpinButton().gobj()));
   ASSERT_TRUE(guikit::Key("Tab"));
   ASSERT_TRUE(guikit::WaitFor([&] { return ctl->GetSlider().has_focus(); }));
   ASSERT_TRUE(guikit::Key("Right"));
   ASSERT_TRUE(guikit::WaitFor([&] { return ctl->GetValue() == 260; }));
   ASSERT_TRUE(guikit::Key("Right"));
   ASSERT_TRUE(guikit::WaitFor([&] { return ctl->GetValue() == 264; }));

   ASSERT_TRUE(guikit::Key("Alt+h"));
   std::string want = "file:" + lui::GetLibPath("help/pevrel/pevrel_memory.htm");
   ASSERT_TRUE(guikit::WaitFor([&] { return VmdbReadFile(browserLog_) == want + "\n"; }))
      << VmdbReadFile(browserLog_);
   EXPECT_NE(std::string::npos, want.find("/help/pevrel/pevrel_memory.htm"));
   EXPECT_TRUE(XViewable(*dlg));
   EXPECT_TRUE(dlg->is_sensitive());
   EXPECT_TRUE(Errors().empty());

   /* Escape is Cancel. */
   guikit::Focus(XidOf(*dlg));
   ASSERT_TRUE(guikit::Key("Escape"));
   ASSERT_TRUE(guikit::WaitFor([&] { return Shown(kTitle).empty(); }));
   VmhsTestDrainLoop();
   EXPECT_TRUE(saves_.empty());
   EXPECT_EQ(generation, Generation());
   EXPECT_EQ(0u, Count("standin: cfgState"));
   EXPECT_EQ("256", CfgMemsize());
}


/* Another writer moved the generation: every Ok in this dialog is
 * refused, nothing is written, and the dialog stays usable. */
TEST_F(MemoryDlgTest, AChangedConfigurationRefusesEveryOk)
{
   pevrel::VM *vm = OpenMerged(true);
   Gtk::Window *dlg = OpenAnswered(vm);
   ASSERT_NE(nullptr, dlg);
   TypeSize(dlg, "512");

   int moved = Generation() + 5;
   Say("set vmx/cfgState/val/generationNo " + std::to_string(moved));
   ASSERT_TRUE(LoopUntil([&] { return Generation() == moved; }));
   for (int round = 0; round < 2; round++) {
      SCOPED_TRACE(round);
      guikit::Focus(XidOf(*dlg));
      ASSERT_TRUE(guikit::Key("Alt+o"));
      Gtk::Window *error = nullptr;
      ASSERT_TRUE(guikit::WaitFor([&] {
         std::vector<Gtk::Window *> e = Errors();
         error = e.size() == 1 ? e[0] : nullptr;
         return error != nullptr;
      }));
      EXPECT_TRUE(HasLabel(*error, kChanged)) << ::testing::PrintToString(Labels(*error));
      EXPECT_EQ(dlg, error->get_transient_for());
      EXPECT_TRUE(dlg->is_sensitive());
      XClose(*error);
      ASSERT_TRUE(guikit::WaitFor([&] { return Errors().empty(); }));
   }
   VmhsTestDrainLoop();
   EXPECT_TRUE(saves_.empty());
   EXPECT_EQ(moved, Generation());
   EXPECT_EQ(0u, Count("standin: cfgState"));
   EXPECT_EQ("256", CfgMemsize());
   EXPECT_EQ(1u, Shown(kTitle).size());
}


/* A save the stand-in refuses shows its text over the dialog; a
 * cancelled one shows nothing (host services end a cancelled request as
 * done, so that end is the dialog's own slot); either way the dialog is
 * usable again. */
TEST_F(MemoryDlgTest, ARefusedSaveShowsItsTextAndACancelledOneNothing)
{
   pevrel::VM *vm = OpenMerged(true);
   pevrel::VMSettingsDlg *made = new pevrel::VMSettingsDlg(vm);
   window_->Manage(made);
   Gtk::Window *dlg = AwaitDialog();
   ASSERT_EQ(&made->GetWindow(), dlg);
   ASSERT_TRUE(guikit::WaitFor([&] { return Control(dlg)->is_sensitive(); }));

   Say("next cfgstate error -3 Refused here");
   ASSERT_TRUE(guikit::Key("Alt+o"));
   ASSERT_TRUE(Logged(" refused -3")) << StandinLog();
   Gtk::Window *error = nullptr;
   ASSERT_TRUE(guikit::WaitFor([&] {
      std::vector<Gtk::Window *> e = Errors();
      error = e.size() == 1 ? e[0] : nullptr;
      return error != nullptr;
   }));
   EXPECT_TRUE(HasLabel(*error, "Error saving memory allocation: Refused here."))
      << ::testing::PrintToString(Labels(*error));
   EXPECT_EQ(dlg, error->get_transient_for());
   EXPECT_TRUE(dlg->is_sensitive());
   XClose(*error);
   ASSERT_TRUE(guikit::WaitFor([&] { return Errors().empty(); }));

   dlg->set_sensitive(false);
   made->OnSaveError(true, cui::Error("cancelled"));
   guikit::Pump();
   EXPECT_TRUE(dlg->is_sensitive());
   EXPECT_TRUE(Errors().empty());
   EXPECT_EQ(1u, Shown(kTitle).size());
   EXPECT_EQ("256", CfgMemsize());
}


/* One dialog per VM object; after the VM goes, the window keeps the
 * dialog, which can no longer save and closes cleanly. */
TEST_F(MemoryDlgTest, TheActionRaisesTheOneDialogWhichOutlivesItsVM)
{
   pevrel::VM *vm = OpenMerged(false);
   MemSettings(vm)->activate();
   /* Insensitive until the host answers. */
   std::vector<Gtk::Window *> made = Shown(kTitle);
   ASSERT_EQ(1u, made.size());
   EXPECT_FALSE(Control(made[0])->is_sensitive());
   Gtk::Window *dlg = AwaitDialog();
   ASSERT_NE(nullptr, dlg);
   ASSERT_TRUE(guikit::WaitFor([&] { return Control(dlg)->is_sensitive(); }));

   MemSettings(vm)->activate();
   guikit::Pump();
   EXPECT_EQ((std::vector<Gtk::Window *>{dlg}), Shown(kTitle));
   EXPECT_EQ(1u, window_->GetDlgCount());

   guikit::Focus(XidOf(*dlg));
   ASSERT_TRUE(guikit::Key("Escape"));
   ASSERT_TRUE(guikit::WaitFor([&] { return Shown(kTitle).empty(); }));
   EXPECT_EQ(0u, window_->GetDlgCount());
   dlg = OpenAnswered(vm);
   ASSERT_NE(nullptr, dlg);

   mgr_->ReleaseVM(vm);
   ASSERT_TRUE(LoopUntil([&] { return vms_[0] == nullptr; }));
   EXPECT_EQ(1u, window_->GetDlgCount());
   EXPECT_TRUE(XViewable(*dlg));
   EXPECT_FALSE(gtk_widget_is_sensitive(XButton(*dlg, 0)));
   EXPECT_FALSE(Control(dlg)->is_sensitive());
   guikit::Focus(XidOf(*dlg));
   ASSERT_TRUE(guikit::Key("Alt+h"));
   ASSERT_TRUE(guikit::WaitFor([&] { return !VmdbReadFile(browserLog_).empty(); }));
   guikit::Focus(XidOf(*dlg));
   ASSERT_TRUE(guikit::Key("Escape"));
   ASSERT_TRUE(guikit::WaitFor([&] { return Shown(kTitle).empty(); }));
   EXPECT_EQ(0u, window_->GetDlgCount());
   EXPECT_TRUE(saves_.empty());
}

} // namespace
