/* vmxPictureHost_test.cpp --
 *    The test picture through host services in the test process: the VM
 *    model on the stand-in VM, halvex-vmx launched at power-on and its
 *    console mounted by host services, the test's own window published
 *    in the VM's console subtree as the guest-screen widget publishes it
 *    (the entries of the user's authority file for the display, the
 *    display, the window), under an Xvfb that checks its cookie. The
 *    picture after power-on, reset, power-off and power-on, suspend, the
 *    resume of the suspended VM and a fit of the guest; the guest
 *    powering itself off as host services and the model see it.
 */
#include <errno.h>
#include <signal.h>

#include <X11/Xauth.h>

#include "cui/mks.h"
#include "standinVmBed.h"
#include "vmhsInt.h"

/* Last: it brings Xlib, whose Bool is a macro. */
#include "standinPictureCheck.h"

namespace {

guikit::ServerOptions
WithAuth()
{
   guikit::ServerOptions o;
   o.auth = true;
   return o;
}

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment(WithAuth()));

class VmxPictureHostTest : public StandinVmTest, public PictureScreen {
protected:
   void SetUp() override {
      StandinVmTest::SetUp();
      OpenScreen();
   }
   void TearDown() override {
      delete mks_;
      mks_ = NULL;
      StandinVmTest::TearDown();
      CloseScreen();
   }

   /* The model with its console model on the real VM client, as the
    * program makes them. */
   cui::VM *MakeWithConsole() {
      cui::VM *vm = Make();
      mks_ = new cui::MKS(client_, vm);
      return vm;
   }
   /* Waits for the console to be present, as the widget does before it
    * publishes. */
   bool Present() {
      return LoopUntil([&] { return Read(vm_ + "mks/present") == "1"; });
   }

   /* What the widget publishes at a rise of "present": the user's
    * authority entries for its display in one commit, then the display,
    * then its window. */
   void Publish(Window w) {
      std::string number = std::to_string(guikit::Environment::Get()->GetServer().GetDisplayNumber());
      std::string auth = vm_ + "mks/view/auth/";
      ASSERT_EQ(0, Vmdb_BeginTransaction(ctx_));
      ASSERT_LE(0, Vmdb_Unset(ctx_, auth.c_str()));
      FILE *f = fopen(getenv("XAUTHORITY"), "rb");
      ASSERT_NE(nullptr, f);
      int entries = 0;
      while (Xauth *a = XauReadAuth(f)) {
         if (std::string(a->number, a->number_length) == number) {
            std::string e = auth + "#" + std::to_string(entries++) + "/";
            EXPECT_EQ(0, Vmdb_Set(ctx_, (e + "type").c_str(),
                                  std::string(a->name, a->name_length).c_str()));
            EXPECT_EQ(0, Vmdb_SetBinary(ctx_, (e + "data").c_str(), (const uint8 *)a->data,
                                        a->data_length));
         }
         XauDisposeAuth(a);
      }
      fclose(f);
      ASSERT_EQ(1, entries);
      ASSERT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
      ASSERT_EQ(0, Vmdb_Set(ctx_, (vm_ + "mks/view/display").c_str(), DisplayString(dpy_)));
      ASSERT_EQ(0, Vmdb_Set(ctx_, (vm_ + "mks/view/val").c_str(), std::to_string(w).c_str()));
   }
   /* Present, published, and the picture's window under w. */
   void PublishAndWait(Window w) {
      ASSERT_TRUE(Present());
      Publish(w);
      ASSERT_TRUE(LoopUntil([&] { return Children(w).size() == 1; }));
   }
   VMHSVM *Record() { return VMHSFindVM(client_->hs, vm_.c_str()); }
   /* The picture of the VM named "Box". */
   void ExpectBox(unsigned band, unsigned block) {
      ExpectPicture(band, block, kGlyphB);
   }

   cui::MKS *mks_ = NULL;
};


TEST_F(VmxPictureHostTest, FollowsPowerOnResetSuspendResumeAndAFit)
{
   cui::VM *vm = MakeWithConsole();
   Window w = NewWindow();
   ASSERT_EQ("done", Power("powerOn"));
   PublishAndWait(w);
   EXPECT_EQ("640", Read(vm_ + "mks/windowSize/width"));
   EXPECT_EQ("480", Read(vm_ + "mks/windowSize/height"));
   EXPECT_TRUE(LoopUntil([&] {
      return Read(vm_ + "mks/colormap") == std::to_string(DefaultColormapId());
   }));
   ExpectBox(standin::kPictureRunning, standin::kPictureResets[0]);
   XWindowAttributes at;
   ASSERT_TRUE(XGetWindowAttributes(dpy_, Children(w)[0], &at));
   EXPECT_EQ(0, at.all_event_masks & (KeyPressMask | KeyReleaseMask));
   char drawing[64];
   snprintf(drawing, sizeof drawing, "standin: drawing into window 0x%lx ", (unsigned long)w);
   EXPECT_TRUE(Logged(drawing));

   /* A reset steps the block alone. */
   ASSERT_EQ("done", Power("reset"));
   ExpectBox(standin::kPictureRunning, standin::kPictureResets[1]);

   /* Off, the window goes; the next power-on draws anew. */
   ASSERT_EQ("done", Power("powerOff"));
   ASSERT_TRUE(LoopUntil([&] { return Children(w).empty(); }));
   ASSERT_TRUE(LoopUntil([&] { return vm->GetPowerState() == cui::VM::POWERED_OFF; }));
   /* Sent while the last VM process may still be on its way out. */
   ASSERT_EQ("done", Power("powerOn"));
   PublishAndWait(w);
   ExpectBox(standin::kPictureRunning, standin::kPictureResets[0]);

   /* The suspended band is on the screen once the suspend is done; the
    * window goes with the VM process. */
   ASSERT_EQ("done", Power("suspend"));
   EXPECT_TRUE(guikit::HasColour(guikit::Shot::Grab({0, 0, kW, kH}), kW - 40, kH - 10,
                                 standin::kPictureSuspended));
   ASSERT_TRUE(LoopUntil([&] { return Children(w).empty(); }));
   ASSERT_TRUE(LoopUntil([&] { return vm->GetPowerState() == cui::VM::SUSPENDED; }));

   /* A new VM process resumes what the last one suspended. */
   ASSERT_EQ("done", Power("resume"));
   EXPECT_TRUE(Logged("standin: resuming from"));
   PublishAndWait(w);
   ExpectBox(standin::kPictureRunning, standin::kPictureResets[0]);
   EXPECT_EQ(cui::VM::POWERED_ON, vm->GetPowerState());

   /* The model fits the guest: the window size follows the virtual
    * screen, and the picture its new size. */
   ASSERT_TRUE(LoopUntil([&] { return vm->CanFitGuestToWindow(); }));
   std::string end;
   vm->FitGuestToWindow(320, 240, [&](bool, const cui::Error &e) { end = e.what(); },
                        [&] { end = "done"; });
   ASSERT_TRUE(LoopUntil([&] { return !end.empty(); }));
   ASSERT_EQ("done", end);
   EXPECT_TRUE(LoopUntil([&] {
      return Read(vm_ + "mks/windowSize/width") == "320" &&
             Read(vm_ + "mks/windowSize/height") == "240";
   }));
   EXPECT_EQ("320", Read(vm_ + "mks/virtualScreen/width"));
   EXPECT_TRUE(LoopUntil([&] {
      XWindowAttributes a;
      std::vector<Window> c = Children(w);
      return c.size() == 1 && XGetWindowAttributes(dpy_, c[0], &a) && a.width == 320;
   }));
   /* The last stripe now ends at 320; the test's own grey lies beyond. */
   EXPECT_TRUE(Shows(300, 120, standin::kPictureStripes[7]));
   EXPECT_TRUE(Shows(300, 235, standin::kPictureRunning));
   EXPECT_TRUE(Shows(400, 120, 0x808080));
}


TEST_F(VmxPictureHostTest, GuestPowerOffStopsTheVmAndEndsItsProcess)
{
   cui::VM *vm = MakeWithConsole();
   int stopped = 0;
   bool stateFirst = false;
   vm->powerStateChanged.connect([&] { stateFirst = stateFirst || stopped == 0; });
   vm->stoppedWithCause.connect([&] { stopped++; });
   Window w = NewWindow();
   ASSERT_EQ("done", Power("powerOn"));
   ASSERT_TRUE(LoopUntil([&] { return vm->GetPowerOnState() == 3; }));
   EXPECT_EQ("1", Read(vm_ + "vmx/snapshot/powerOffActionEnabled"));
   PublishAndWait(w);
   pid_t pid = Record()->vmxPid;
   ASSERT_LT(0, pid);
   stateFirst = false;

   Say("guest poweroff");
   EXPECT_TRUE(Logged("standin: guest powered off"));
   ASSERT_TRUE(LoopUntil([&] { return vm->GetPowerState() == cui::VM::POWERED_OFF; }));
   EXPECT_TRUE(LoopUntil([&] { return stopped == 1; }));
   EXPECT_TRUE(stateFirst);
   /* The link closed, the process reaped (a zombie still answers). */
   EXPECT_TRUE(LoopUntil([&] { return Record()->mountState == VMHSVM_UNMOUNTED; }));
   EXPECT_TRUE(LoopUntil([&] { return Record()->vmxPid == 0; }));
   errno = 0;
   EXPECT_EQ(-1, kill(pid, 0));
   EXPECT_EQ(ESRCH, errno);
   EXPECT_TRUE(LoopUntil([&] { return Children(w).empty(); }));
   VmhsTestDrainLoop();
   EXPECT_EQ(1, stopped);
   EXPECT_TRUE(dlgs_->made.empty());
}

} // namespace
