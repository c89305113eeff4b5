/* memCtl_test.cpp --
 *    The memory control in a real window, driven through XTest: what a
 *    typed or clicked size snaps to, the advice labels and the marks on
 *    a screenshot; and the memory page over an editable configuration,
 *    with the host's answer to "getVmMaxMb" served by the canned server.
 */
#include <gtkmm/window.h>

#include "cui/host.h"
#include "guiKit.h"
#include "lui/MemCtl.h"
#include "lui/vmSettingsMemory.h"
#include "vmDeviceBed.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

/* The texts of the labels below w, depth first. */
std::vector<std::string>
LabelTexts(Gtk::Widget &w)
{
   std::vector<std::string> out;
   if (Gtk::Label *l = dynamic_cast<Gtk::Label *>(&w)) {
      out.push_back(l->get_text());
   }
   if (Gtk::Container *c = dynamic_cast<Gtk::Container *>(&w)) {
      // Goes down through nested containers, so a label at any depth is found, in the order in
      // which get_children lists the widgets.
      for (Gtk::Widget *child : c->get_children()) {
         std::vector<std::string> more = LabelTexts(*child);
         out.insert(out.end(), more.begin(), more.end());
      }
   }
   return out;
}


/* A shown window holding the widget, focused. */
class Shown {
public:
   // Returns with the window drawn and focused. XTest keys go to the window that has the X focus,
   // so a test that typed earlier could lose its keys.
   explicit Shown(Gtk::Widget &w) {
      window_.set_default_size(500, -1);
      window_.add(w);
      window_.show_all();
      // There must be an X window before its id can be passed to Focus.
      EXPECT_TRUE(guikit::WaitFor([&] { return window_.get_window() && w.is_drawable(); }));
      guikit::Focus(guikit::XidOf(GTK_WIDGET(window_.gobj())));
      EXPECT_TRUE(guikit::WaitFor([&] {
         return gtk_window_has_toplevel_focus(window_.gobj()) != FALSE;
      }));
   }
   // The widget belongs to the test, so it is taken out before the window member is destroyed and
   // stays usable afterwards.
   ~Shown() { window_.remove(); }

private:
   Gtk::Window window_;
};


class MemCtlTest : public ::testing::Test {
protected:
   void SetUp() override {
      ctl_.SetRange(4, 1000);
      ctl_.SetValue(256);
      // Connected after the range and the first value are set, so seen_ starts empty and records
      // only what the test causes.
      ctl_.changed.connect([this](int mb) { seen_.push_back(mb); });
   }
   // Enters a size as a user would: click into the field, select the old text so that typing
   // replaces it, then leave with Tab, which makes the control take the text. A failed ASSERT ends
   // this helper but not the calling test.
   void TypeSize(const std::string &text) {
      Gtk::SpinButton &spin = ctl_.GetSpinButton();
      guikit::ClickWidget(GTK_WIDGET(spin.gobj()));
      // Keys sent before the field has the focus would go to another widget.
      ASSERT_TRUE(guikit::WaitFor([&] { return spin.has_focus(); }));
      ASSERT_TRUE(guikit::Key("Control+a"));
      guikit::Type(text);
      ASSERT_TRUE(guikit::Key("Tab"));
      guikit::Pump();
   }

   lui::MemCtl ctl_;
   std::vector<int> seen_;
};


TEST_F(MemCtlTest, ATypedSizeSnapsToFourMBInsideTheRange)
{
   Shown shown(ctl_);
   // Sizes go to the nearest multiple of 4, with the half rounded up: 513 to 512, 514 to 516. The
   // range of 4 to 1000 bounds the result, so 1 becomes 4 and 5000 becomes 1000.
   const struct {
      const char *typed;
      int value;
   } rows[] = {
      {"513", 512}, {"514", 516}, {"515", 516}, {"1", 4}, {"999", 1000}, {"5000", 1000},
      {"256", 256},
   };
   // The value from SetUp. It decides whether the first row counts as a change.
   int last = 256;
   for (const auto &row : rows) {
      SCOPED_TRACE(row.typed);
      seen_.clear();
      TypeSize(row.typed);
      EXPECT_EQ(row.value, ctl_.GetValue());
      // The field must show the snapped size even when the value did not change: after 514 gave
      // 516, typing 515 has to turn back into "516".
      EXPECT_EQ(std::to_string(row.value), ctl_.GetSpinButton().get_text());
      EXPECT_EQ(row.value, (int)ctl_.GetSlider().get_value());
      /* Once per change, with the snapped size. */
      EXPECT_EQ(row.value != last ? std::vector<int>{row.value} : std::vector<int>{}, seen_);
      last = row.value;
   }
}


TEST_F(MemCtlTest, TheSliderMovesInStepsOfFourMB)
{
   Shown shown(ctl_);
   lui::MemCtl::Slider &slider = ctl_.GetSlider();
   /* A middle click puts the slider where it was clicked: a size off the
    * steps snaps. */
   guikit::Rect at = guikit::ScreenRect(GTK_WIDGET(slider.gobj()));
   for (int mb : {700, 130}) {
      SCOPED_TRACE(mb);
      seen_.clear();
      // MarkX counts from the slider's left edge, hence the added at.x.
      guikit::Click(at.x + slider.MarkX(mb) + 1, at.CentreY(), 2);
      ASSERT_TRUE(guikit::WaitFor([&] { return !seen_.empty(); }));
      guikit::Pump();
      EXPECT_EQ(0, ctl_.GetValue() % 4) << ctl_.GetValue();
      // About 1000 MB are spread over a window about 500 pixels wide, so one pixel is worth some 2
      // MB or more. The click can only come near the size, and the tolerance allows for a few
      // pixels.
      EXPECT_NEAR(mb, ctl_.GetValue(), 12);
      EXPECT_EQ(ctl_.GetValue(), (int)slider.get_value());
      EXPECT_EQ(std::to_string(ctl_.GetValue()), ctl_.GetSpinButton().get_text());
      // Only the last report is compared, since one click may move the slider more than once.
      EXPECT_EQ(ctl_.GetValue(), seen_.back());
   }
   /* A key moves one step. */
   int before = ctl_.GetValue();
   // The clicks above gave the slider the focus, which the key needs.
   ASSERT_TRUE(guikit::WaitFor([&] { return slider.has_focus(); }));
   ASSERT_TRUE(guikit::Key("Left"));
   ASSERT_TRUE(guikit::WaitFor([&] { return ctl_.GetValue() == before - 4; }));

   /* Shown sizes are not choices. */
   seen_.clear();
   // A size set by the program is kept as it is, 257 and not 256, and is not reported through the
   // changed signal.
   ctl_.SetValue(257);
   EXPECT_EQ(257, ctl_.GetValue());
   // The top of the range is rounded down to a multiple of 4, so 130 gives 128. The current 257 is
   // above it and is pulled down to 128, again without a signal.
   ctl_.SetRange(8, 130);
   EXPECT_EQ(128, ctl_.GetMax());
   EXPECT_EQ(128, ctl_.GetValue());
   EXPECT_EQ(std::vector<int>{}, seen_);
}


TEST_F(MemCtlTest, TheAdviceShowsAsLabelsAndColouredMarks)
{
   // In order: the minimum, the recommended size and the maximum, each of which gets a label and a
   // mark of its own colour.
   ctl_.SetRecommendations(64, 256, 900);
   Shown shown(ctl_);
   std::vector<std::string> labels = LabelTexts(ctl_);
   for (const char *text : {"Guest OS recommended minimum:", "Recommended memory:", "64MB",
                            "256MB", "900MB"}) {
      EXPECT_NE(labels.end(), std::find(labels.begin(), labels.end(), text)) << text;
   }
   lui::MemCtl::Slider &slider = ctl_.GetSlider();
   guikit::Rect at = guikit::ScreenRect(GTK_WIDGET(slider.gobj()));
   const struct {
      int mb;
      unsigned colour;
   } marks[] = {
      {64, lui::MEMCTL_MIN_COLOUR},
      {256, lui::MEMCTL_RECOMMENDED_COLOUR},
      {900, lui::MEMCTL_MAX_COLOUR},
   };
   // The marks are painted some time after the window appears. Waiting for one of them keeps the
   // shot below from being taken of a half-drawn slider.
   ASSERT_TRUE(guikit::WaitFor([&] {
      guikit::Shot shot = guikit::Shot::Grab(at);
      // Pixel takes screen coordinates. The point 4 pixels below MarkY lies inside the mark.
      return shot.Pixel(at.x + slider.MarkX(900), at.y + slider.MarkY() + 4) ==
             lui::MEMCTL_MAX_COLOUR;
   }));
   guikit::Shot shot = guikit::Shot::Grab(at);
   for (const auto &m : marks) {
      EXPECT_TRUE(guikit::HasColour(shot, at.x + slider.MarkX(m.mb), at.y + slider.MarkY() + 4,
                                    m.colour, 8))
         << m.mb;
   }

   /* No maximum: "Unlimited" and no blue mark; no advice: no labels. */
   ctl_.SetRecommendations(0, 0, 0);
   // The labels are read with no wait in between, so they must have changed by the time
   // SetRecommendations returns.
   labels = LabelTexts(ctl_);
   EXPECT_NE(labels.end(), std::find(labels.begin(), labels.end(), "Unlimited"));
   EXPECT_EQ(labels.end(), std::find(labels.begin(), labels.end(), "64MB"));
   // The old mark stays on the screen until the slider is repainted. The checks that no colour is
   // left would fail if they ran before that.
   ASSERT_TRUE(guikit::WaitFor([&] {
      guikit::Shot s = guikit::Shot::Grab(at);
      return s.Pixel(at.x + slider.MarkX(900), at.y + slider.MarkY() + 4) !=
             lui::MEMCTL_MAX_COLOUR;
   }));
   shot = guikit::Shot::Grab(at);
   for (const auto &m : marks) {
      EXPECT_FALSE(guikit::HasColour(shot, at.x + slider.MarkX(m.mb), at.y + slider.MarkY() + 4,
                                     m.colour, 8))
         << m.mb;
   }
   // -1 stands for no limit here, while real sizes are written with their unit.
   EXPECT_EQ("Unlimited", lui::MemCtl::FormatSize(-1));
   EXPECT_EQ("4MB", lui::MemCtl::FormatSize(4));
}


/* The page over a configuration of 256 MB of a guest whose advice is 64,
 * 256 and 900 MB (an all-VM limit of 1000 MB). */
class MemoryPageTest : public CuiCannedTest {
protected:
   void SetUp() override {
      CuiCannedTest::SetUp();
      Write({{"cfgLimits/guest/#0/key", "winxphome"},
             {"cfgLimits/guest/#0/memory/minMb", "64"},
             {"cfgLimits/guest/#0/memory/defaultMb", "256"},
             {"cfgLimits/allVMMemoryLimit/defaultMb", "1000"}});
      server_ = &Serve("memory", "getVmMaxMb");
      // Set before the device is made, so that the guest's own request stays unanswered and each
      // test chooses its answer later.
      server_->AnswerNothing();
      edit_.reset(new TEditable(host_));
      cui::GuestOSInfo xp;
      // Must be the key written under cfgLimits above, since the advice is found through it.
      xp.key = "winxphome";
      edit_->SetGuestOS(xp);
      memory_ = dynamic_cast<cui::vmdevice::Memory *>(edit_->memoryList.AddNewDevice());
      ASSERT_NE(nullptr, memory_);
      memory_->SetSizeMb(256);
      Limits(0, 0);
      /* The guest's own request is in before the pages ask. */
      ASSERT_TRUE(LoopUntil([&] { return server_->served.size() == 1; }));
   }
   void TearDown() override {
      // The configuration was built on the host of the base class, so it goes before that is torn
      // down.
      edit_.reset();
      CuiCannedTest::TearDown();
   }
   // A limit of 0 does not bound the size, as the rows of the next test show: 1334 with both
   // limits at 0 gives 1332.
   void Limits(int hostLimit, int perVM) {
      Write({{"cfgLimits/allVMMemoryLimit/hostLimitMb", std::to_string(hostLimit)},
             {"cfgLimits/perVMMemoryLimit/vmLimitMb", std::to_string(perVM)}});
   }

   CannedCmdServer *server_ = nullptr;
   std::unique_ptr<TEditable> edit_;
   cui::vmdevice::Memory *memory_ = nullptr;
};


TEST_F(MemoryPageTest, TheHostsAnswerSetsTheControlUp)
{
   // The top is the smallest of the three limits that are not 0, rounded down to a multiple of 4:
   // 2000 and 1024 give 1024, 1334 gives 1332, and 5000 and 4096 give 4096.
   const struct {
      int vmMax, hostLimit, perVM;
      int top;
   } rows[] = {
      {2000, 0, 1024, 1024},
      {1334, 0, 0, 1332},
      {800, 4096, 3600, 800},
      {5000, 4096, 0, 4096},
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(row.vmMax);
      Limits(row.hostLimit, row.perVM);
      // The row before left the server answering, so it is silenced again to leave this row's
      // first page waiting.
      server_->AnswerNothing();
      size_t asked = server_->served.size();
      lui::vmSettings::Memory page(edit_.get());
      lui::MemCtl &ctl = page.GetControl();
      ASSERT_TRUE(LoopUntil([&] { return server_->served.size() >= asked + 1; }));
      // Lets everything pending run, so the checks below show a page that is still waiting and not
      // one whose events have yet to arrive.
      VmhsTestDrainLoop();
      EXPECT_FALSE(ctl.is_sensitive()) << "no answer yet";
      EXPECT_FALSE(page.IsReady());

      // Applies to requests made from now on. The first page's request stays open, so a second
      // page is needed to get the answer.
      server_->AnswerDone({{"vmMaxMb", std::to_string(row.vmMax)}});
      lui::vmSettings::Memory answered(edit_.get());
      ASSERT_TRUE(LoopUntil([&] { return answered.IsReady(); }));
      lui::MemCtl &on = answered.GetControl();
      EXPECT_TRUE(on.is_sensitive());
      // The answer to one page must not enable the other, although both work on the same
      // configuration.
      EXPECT_FALSE(ctl.is_sensitive());
      EXPECT_EQ(4, on.GetMin());
      EXPECT_EQ(row.top, on.GetMax());
      EXPECT_EQ(256, on.GetValue());
      std::vector<std::string> labels = LabelTexts(answered);
      for (const char *text : {"64MB", "256MB", "900MB"}) {
         EXPECT_NE(labels.end(), std::find(labels.begin(), labels.end(), text)) << text;
      }
   }
}


TEST_F(MemoryPageTest, TheControlAndTheDeviceFollowEachOther)
{
   server_->AnswerDone({{"vmMaxMb", "2000"}});
   lui::vmSettings::Memory page(edit_.get());
   int changes = 0;
   page.changed.connect([&] { changes++; });
   ASSERT_TRUE(LoopUntil([&] { return page.IsReady(); }));
   Shown shown(page);

   /* The user's size goes into the device. */
   Gtk::SpinButton &spin = page.GetControl().GetSpinButton();
   guikit::ClickWidget(GTK_WIDGET(spin.gobj()));
   ASSERT_TRUE(guikit::WaitFor([&] { return spin.has_focus(); }));
   ASSERT_TRUE(guikit::Key("Control+a"));
   guikit::Type("510");
   ASSERT_TRUE(guikit::Key("Tab"));
   // The typed 510 is halfway between 508 and 512 and goes up, and the snapped size is what the
   // device gets.
   ASSERT_TRUE(guikit::WaitFor([&] { return memory_->GetSizeMb() == 512; }));
   // One signal for one choice: the device's own change notice must not come back as a second one.
   EXPECT_EQ(1, changes);

   /* A change of the device shows. */
   memory_->SetSizeMb(300);
   // 300 comes from the device and shows at once, with no turn of the main loop in between.
   EXPECT_EQ(300, page.GetControl().GetValue());
   EXPECT_EQ(2, changes);
   memory_->SetSizeMb(300);
   // Setting the size that the device already has changes nothing and gives no signal.
   EXPECT_EQ(2, changes);
}


TEST_F(MemoryPageTest, WithoutAnAnswerOrAdviceItOffersWhatItCan)
{
   /* A refused request: nothing offered, nothing written. */
   server_->AnswerError(-44, "no memory for you");
   {
      size_t asked = server_->served.size();
      lui::vmSettings::Memory page(edit_.get());
      ASSERT_TRUE(LoopUntil([&] { return server_->served.size() >= asked + 1; }));
      // The request has been served by now, but its refusal may still be on the way. After the
      // drain the page is known to have stayed closed in spite of an answer.
      VmhsTestDrainLoop();
      EXPECT_FALSE(page.IsReady());
      EXPECT_FALSE(page.GetControl().is_sensitive());
      EXPECT_EQ(256u, memory_->GetSizeMb());
   }

   /* A page gone before the answer: the answer is dropped. */
   server_->AnswerDone({{"vmMaxMb", "2000"}});
   std::unique_ptr<lui::vmSettings::Memory> gone(new lui::vmSettings::Memory(edit_.get()));
   // The page is destroyed while its request is open. The answer arrives during the drain, where a
   // callback still bound to the page would touch freed memory.
   gone.reset();
   VmhsTestDrainLoop();

   /* A guest the limits do not list: the sizes without advice. */
   cui::GuestOSInfo stray;
   stray.key = "nosuchguest";
   edit_->SetGuestOS(stray);
   lui::vmSettings::Memory page(edit_.get());
   ASSERT_TRUE(LoopUntil([&] { return page.IsReady(); }));
   // Both configured limits are still 0 from SetUp, so the host's 2000 stands alone.
   EXPECT_EQ(2000, page.GetControl().GetMax());
   std::vector<std::string> labels = LabelTexts(page);
   EXPECT_NE(labels.end(), std::find(labels.begin(), labels.end(), "Unlimited"));
   EXPECT_EQ(labels.end(), std::find(labels.begin(), labels.end(), "64MB"));
   EXPECT_EQ(256, page.GetControl().GetValue());

   /* A configuration without a memory device stays insensitive. */
   TEditable bare(host_);
   lui::vmSettings::Memory none(&bare);
   VmhsTestDrainLoop();
   EXPECT_FALSE(none.IsReady());
   EXPECT_FALSE(none.GetControl().is_sensitive());
}

} // namespace
