/* mks_test.cpp --
 *    The console model over host services and halvex-vmx: the attachment
 *    through the real VM client as the VM powers on and the console
 *    comes and goes, the hooked keys, sizes, grab state and scaling; and,
 *    through a scripted client linked in place of the VM client's console
 *    calls, what the real one cannot give on demand (requests during an
 *    attach, chosen failures, the disconnect callback).
 */
#include <algorithm>
#include <deque>
#include <functional>

#include "cui/mks.h"
#include "standinVmBed.h"
#include "vmdbError.h"

/*
 * The console calls of the VM client are wrapped at link time: calls on
 * the scripted client's handle are answered here, the others go on to
 * the real client and are counted.
 */
namespace {

struct ScriptedClient {
   std::vector<std::string> calls;   /* "attach" and "detach", in order */
   std::deque<int> results;          /* the next results; 0 when none */
   std::string lastError;
   std::function<void()> during;     /* runs inside the next call */
   VMClientMKSDisconnectFn callback = NULL;
   void *data = NULL;

   int Call(const char *what) {
      calls.push_back(what);
      lastError.clear();
      if (during) {
         std::function<void()> f;
         f.swap(during);
         f();
      }
      int r = 0;
      if (!results.empty()) {
         r = results.front();
         results.pop_front();
      }
      if (r == VMDB_E_MESSAGE) {
         lastError = "the helper went away";
      }
      return r;
   }
};

ScriptedClient *gScript = NULL;
char gScriptedHandle;
std::vector<std::string> gReal;   /* calls that reached the real client */

VMClient *
ScriptedHandle()
{
   return reinterpret_cast<VMClient *>(&gScriptedHandle);
}

} // namespace

extern "C" {

int __real_VMClient_AttachMKS(VMClient *client, const char *vmPath,
                              VMClientMKSDisconnectFn callback, void *data);
int __real_VMClient_DetachMKS(VMClient *client, const char *vmPath);
const char *__real_VMClient_GetLastError(VMClient *client);

int
__wrap_VMClient_AttachMKS(VMClient *client, const char *vmPath,
                          VMClientMKSDisconnectFn callback, void *data)
{
   if (client != ScriptedHandle()) {
      gReal.push_back(std::string("attach ") + vmPath);
      return __real_VMClient_AttachMKS(client, vmPath, callback, data);
   }
   gScript->callback = callback;
   gScript->data = data;
   return gScript->Call("attach");
}

int
__wrap_VMClient_DetachMKS(VMClient *client, const char *vmPath)
{
   if (client != ScriptedHandle()) {
      gReal.push_back(std::string("detach ") + vmPath);
      return __real_VMClient_DetachMKS(client, vmPath);
   }
   return gScript->Call("detach");
}

const char *
__wrap_VMClient_GetLastError(VMClient *client)
{
   if (client != ScriptedHandle()) {
      return __real_VMClient_GetLastError(client);
   }
   return gScript->lastError.c_str();
}

} // extern "C"


namespace {

typedef std::vector<std::string> Texts;

class MksTest : public StandinVmTest {
protected:
   void SetUp() override {
      StandinVmTest::SetUp();
      gReal.clear();
      gScript = &script_;
   }
   void TearDown() override {
      delete mks_;
      mks_ = NULL;
      StandinVmTest::TearDown();
      gScript = NULL;
   }
   cui::MKS *MakeMks(VMClient *client) {
      mks_ = new cui::MKS(client, model_ != NULL ? model_ : Make());
      return mks_;
   }
   /* The error dialogs made since the last call. */
   Texts Errors() {
      Texts errors;
      for (size_t i = seen_; i < dlgs_->made.size(); i++) {
         errors.push_back(dlgs_->made[i]);
      }
      seen_ = dlgs_->made.size();
      return errors;
   }
   /* The VM powered on, its console present, the scripted console
    * attached. */
   void AttachScripted() {
      MakeMks(ScriptedHandle());
      ASSERT_EQ("done", Power("powerOn"));
      ASSERT_TRUE(LoopUntil([&] { return model_->IsMKSPresent(); }));
      ASSERT_EQ(Texts{"attach"}, script_.calls);
      script_.calls.clear();
   }
   size_t RealCalls(const char *what) {
      size_t n = 0;
      for (const std::string &c : gReal) {
         n += c == std::string(what) + " " + vm_;
      }
      return n;
   }

   ScriptedClient script_;
   cui::MKS *mks_ = NULL;
   size_t seen_ = 0;
};


TEST_F(MksTest, TheRealClientAttachesAtPowerOnAndDetachesWhenTheConsoleGoes)
{
   cui::MKS *mks = MakeMks(client_);
   const std::string keys = "standin: mks/uiHookedKeys/keylist ";
   mks->SetHookedKeys("F11 F12");
   EXPECT_TRUE(gReal.empty());

   ASSERT_EQ("done", Power("powerOn"));
   ASSERT_TRUE(LoopUntil([&] { return model_->IsMKSReady(); }));
   EXPECT_EQ(1u, RealCalls("attach"));
   /* The keys stored before the attach reach the console right after
    * it, later ones at once. */
   EXPECT_TRUE(Logged(keys + "F11 F12\n"));
   mks->SetHookedKeys("Pause");
   EXPECT_TRUE(Logged(keys + "Pause\n"));

   /* Attach while attached calls nothing. */
   model_->powerStateChanged.emit();
   EXPECT_EQ(1u, RealCalls("attach"));

   /* The VM stopping while its console stays: the power-state signal
    * alone does not detach. A running job keeps the host from taking
    * the VM process away meanwhile. */
   Say("begin\nset vmx/upgradeJob/#9/run 1\nset vmx/execState/val poweredOff\ncommit");
   ASSERT_TRUE(LoopUntil([&] { return model_->GetPowerState() == cui::VM::POWERED_OFF; }));
   VmhsTestDrainLoop();
   EXPECT_EQ(0u, RealCalls("detach"));
   Say("begin\nset vmx/execState/val poweredOn\nunset vmx/upgradeJob/#9\ncommit");
   ASSERT_TRUE(LoopUntil([&] { return model_->GetPowerState() == cui::VM::POWERED_ON; }));

   /* The console going detaches; keys then stay here. */
   Say("set mks/present 0");
   ASSERT_TRUE(LoopUntil([&] { return RealCalls("detach") == 1; }));
   mks->SetHookedKeys("Home");
   /* Detach while detached calls nothing. */
   mks->SetAttached(false);
   EXPECT_EQ(1u, RealCalls("detach"));

   /* The next power-state signal with the VM on attaches again and
    * sends the keys; destroying the model does not detach. */
   Say("set mks/present 1");
   ASSERT_TRUE(LoopUntil([&] { return model_->IsMKSPresent(); }));
   model_->powerStateChanged.emit();
   EXPECT_EQ(2u, RealCalls("attach"));
   EXPECT_TRUE(Logged(keys + "Home\n"));
   VmhsTestDrainLoop();
   EXPECT_EQ(1u, Count(keys + "Home\n"));
   delete mks_;
   mks_ = NULL;
   EXPECT_EQ(1u, RealCalls("detach"));
   EXPECT_TRUE(Errors().empty());
}


TEST_F(MksTest, AModelMadeWhileTheVmRunsWaitsForThePowerStateSignal)
{
   ASSERT_EQ("done", Power("powerOn"));
   Make();
   ASSERT_TRUE(model_->IsMKSReady());
   cui::MKS *mks = MakeMks(client_);
   mks->SetHookedKeys("F1");
   VmhsTestDrainLoop();
   EXPECT_TRUE(gReal.empty());
   EXPECT_EQ(0u, Count("keylist F1"));
   model_->powerStateChanged.emit();
   EXPECT_EQ(1u, RealCalls("attach"));
   EXPECT_TRUE(Logged("standin: mks/uiHookedKeys/keylist F1\n"));
}


TEST_F(MksTest, RequestsDuringAnAttachLeaveOnlyTheLatest)
{
   MakeMks(ScriptedHandle());
   script_.during = [&] {
      mks_->SetAttached(false);
      mks_->SetAttached(true);
   };
   ASSERT_EQ("done", Power("powerOn"));
   ASSERT_TRUE(LoopUntil([&] { return model_->IsMKSPresent(); }));
   VmhsTestDrainLoop();
   /* The kept attach found the console attached and called nothing. */
   EXPECT_EQ(Texts{"attach"}, script_.calls);
   EXPECT_TRUE(Errors().empty());
}


TEST_F(MksTest, AFailedAttachIsShownAndTheNextPowerOnSignalRetries)
{
   MakeMks(ScriptedHandle());
   script_.results = {VMDB_E_MESSAGE, VMDB_E_BADSTATE, 0};
   ASSERT_EQ("done", Power("powerOn"));
   ASSERT_TRUE(LoopUntil([&] { return !script_.calls.empty(); }));
   EXPECT_EQ(Texts{"Error|Unable to connect to the MKS: the helper went away.|"}, Errors());

   model_->powerStateChanged.emit();
   EXPECT_EQ(Texts{"Error|Unable to connect to the MKS: " +
                   std::string(Vmdb_GetErrorText(VMDB_E_BADSTATE)) + ".|"},
             Errors());
   model_->powerStateChanged.emit();
   model_->powerStateChanged.emit();
   EXPECT_EQ((Texts{"attach", "attach", "attach"}), script_.calls);
   EXPECT_TRUE(Errors().empty());
}


TEST_F(MksTest, DetachFailuresTheDisconnectCallbackAndClose)
{
   AttachScripted();
   /* A refused detach is shown; the console stays attached. */
   script_.results = {VMDB_E_BADSTATE};
   Say("set mks/present 0");
   ASSERT_TRUE(LoopUntil([&] { return !script_.calls.empty(); }));
   EXPECT_EQ(Texts{"Error|Failed to disconnect from the MKS: " +
                   std::string(Vmdb_GetErrorText(VMDB_E_BADSTATE)) + ".|"},
             Errors());
   model_->powerStateChanged.emit();
   EXPECT_EQ(Texts{"detach"}, script_.calls);

   /* The client's disconnect callback detaches. */
   ASSERT_NE(nullptr, script_.callback);
   script_.callback(script_.data);
   EXPECT_EQ((Texts{"detach", "detach"}), script_.calls);

   /* After Close no power change attaches. */
   Say("set mks/present 1");
   ASSERT_TRUE(LoopUntil([&] { return model_->IsMKSPresent(); }));
   model_->powerStateChanged.emit();
   EXPECT_EQ((Texts{"detach", "detach", "attach"}), script_.calls);
   mks_->Close();
   model_->powerStateChanged.emit();
   EXPECT_EQ((Texts{"detach", "detach", "attach", "detach"}), script_.calls);
   EXPECT_TRUE(Errors().empty());
}


TEST_F(MksTest, SizesAndHookedKeysFollowTheConsole)
{
   ASSERT_EQ("done", Power("powerOn"));
   cui::MKS *mks = MakeMks(client_);
   Texts seen;
   mks->windowSizeChanged.connect([&] { seen.push_back("window"); });
   mks->virtualScreenChanged.connect([&] { seen.push_back("screen"); });
   mks->hookedKeyPressed.connect([&](const std::string &key) { seen.push_back("key " + key); });
   auto size = [](cui::MKS *m, bool window) {
      unsigned w = 0, h = 0;
      window ? m->GetWindowSize(w, h) : m->GetVirtualScreenSize(w, h);
      return std::to_string(w) + "x" + std::to_string(h);
   };
   EXPECT_EQ("640x480", size(mks, true));
   EXPECT_EQ("640x480", size(mks, false));

   const struct {
      const char *lines;
      Texts signals;   /* ended by the key that marks the round's end */
   } steps[] = {
      {"set mks/windowSize/width 800", {"window"}},
      {"set mks/windowSize/width 800\nset mks/uiHookedKeys/pressed F12", {"key F12"}},
      {"set mks/windowSize/height 600", {"window"}},
      {"begin\nset mks/windowSize/width 640\nset mks/windowSize/height 480\ncommit", {"window"}},
      {"set mks/virtualScreen/width 640\nset mks/uiHookedKeys/pressed Ctrl+G", {"key Ctrl+G"}},
      {"set mks/uiHookedKeys/pressed \nset mks/uiHookedKeys/pressed a b", {"key a b"}},
   };
   for (const auto &s : steps) {
      SCOPED_TRACE(s.lines);
      Say(s.lines);
      ASSERT_TRUE(LoopUntil([&] { return seen.size() >= s.signals.size(); }));
      VmhsTestDrainLoop();
      EXPECT_EQ(s.signals, seen);
      seen.clear();
   }
   EXPECT_EQ("640x480", size(mks, true));

   /* A resolution job changes both values in one commit: one signal. */
   vmdbLayout::rpc::Job job = models_->rpc->NewJob(vm_ + "guest/resolutionSetJob/#/");
   job.In("width/") = 1024;
   job.In("height/") = 768;
   bool done = false;
   job->done.connect([&](const vmdbLayout::rpc::Job &) { done = true; });
   job->Run();
   ASSERT_TRUE(LoopUntil([&] {
      return done && std::count(seen.begin(), seen.end(), "screen") > 0;
   }));
   VmhsTestDrainLoop();
   /* The VM process publishes the window size of the new screen with it. */
   std::sort(seen.begin(), seen.end());
   EXPECT_EQ((Texts{"screen", "window"}), seen);
   EXPECT_EQ("1024x768", size(mks, false));
   EXPECT_EQ("1024x768", size(mks, true));
}


TEST_F(MksTest, GrabStates)
{
   ASSERT_EQ("done", Power("powerOn"));
   cui::MKS *mks = MakeMks(client_);
   int changes = 0;
   mks->grabStateChanged.connect([&] { changes++; });
   const char *const texts[] = {"ungrabbedHard", "ungrabbedSoft", "grabbed", "grabbedMotion"};
   for (int i = 3; i >= 0; i--) {
      Say(std::string("set mks/grabState/val ") + texts[i]);
      ASSERT_TRUE(LoopUntil([&] { return changes == 4 - i; }));
      EXPECT_EQ(i, mks->GetGrabState()) << texts[i];
   }

   std::vector<std::string> aborts;
   int dones = 0;
   auto onAbort = [&](bool cancelled, const cui::Error &e) {
      aborts.push_back(std::string(cancelled ? "cancelled " : "") + e.what());
   };
   mks->SetGrabState(cui::MKS::GRABBED, onAbort, [&] { dones++; });
   ASSERT_TRUE(LoopUntil([&] { return dones == 1; }));
   EXPECT_EQ(cui::MKS::GRABBED, mks->GetGrabState());
   EXPECT_TRUE(Logged("mks/grabState/ request grabbed\n"));

   /* A request while one is held is refused at once. */
   Say("next grab hold");
   mks->SetGrabState(cui::MKS::UNGRABBED_SOFT, onAbort, [&] { dones++; });
   ASSERT_TRUE(Logged("holding grab"));
   mks->SetGrabState(cui::MKS::GRABBED_MOTION, onAbort, [&] { dones++; });
   Texts errors = Errors();
   ASSERT_EQ(1u, errors.size());
   EXPECT_EQ(0u, errors[0].find("Error|Failed to set the grab state: ")) << errors[0];
   Say("release grab");
   ASSERT_TRUE(LoopUntil([&] { return dones == 2; }));
   EXPECT_EQ(cui::MKS::UNGRABBED_SOFT, mks->GetGrabState());
   EXPECT_TRUE(aborts.empty());
}


TEST_F(MksTest, ScalingSendsItsModeAndValue)
{
   ASSERT_EQ("done", Power("powerOn"));
   cui::MKS *mks = MakeMks(client_);
   int dones = 0;
   auto done = [&] { dones++; };
   const struct {
      std::function<void()> send;
      const char *logged;
   } cases[] = {
      {[&] { mks->SetScaleFactor(1.0, done); }, "scaleFactor 1"},
      {[&] { mks->SetScaleFactor(0.75, done); }, "scaleFactor 0.75"},
      {[&] { mks->SetScaleFactor(1e-7, done); }, "scaleFactor 1e-07"},
      {[&] { mks->SetScaleFactor(1234567.0, done); }, "scaleFactor 1.23457e+06"},
      {[&] { mks->SetScaleWidth(800, done); }, "targetWidth 800"},
      {[&] { mks->SetScaleHeight(-600, done); }, "targetHeight -600"},
   };
   for (const auto &c : cases) {
      int before = dones;
      c.send();
      ASSERT_TRUE(LoopUntil([&] { return dones == before + 1; })) << c.logged;
      EXPECT_EQ(1u, Count(std::string("standin: setScale ") + c.logged + "\n")) << c.logged;
   }

   Say("next console:setScale error -6 no such scale\nnext console:setScale cancelled");
   mks->SetScaleFactor(2, done);
   ASSERT_TRUE(LoopUntil([&] { return dlgs_->made.size() > seen_; }));
   EXPECT_EQ(Texts{"Error|Unable to scale the virtual screen: no such scale.|"}, Errors());
   mks->SetScaleWidth(10, done);
   mks->SetScaleFactor(3, done);
   ASSERT_TRUE(LoopUntil([&] { return dones == 7; }));
   EXPECT_TRUE(Errors().empty());
   EXPECT_EQ(7, dones);
}


TEST_F(MksTest, ScalingOutsideItsLimitsStops)
{
   ::testing::FLAGS_gtest_death_test_style = "threadsafe";
   cui::MKS *mks = MakeMks(client_);
   const char *stop = "ASSERT [^ ]*apps/lib/cui/mks:[0-9]+ bugNr=0";
   EXPECT_DEATH(mks->SetScaleWidth(0, cui::MKS::DoneSlot()), stop);
   EXPECT_DEATH(mks->SetScaleHeight(0, cui::MKS::DoneSlot()), stop);
   EXPECT_DEATH(mks->SetScaleFactor(0, cui::MKS::DoneSlot()), stop);
   EXPECT_DEATH(mks->SetScaleFactor(-1, cui::MKS::DoneSlot()), stop);
}

} // namespace
