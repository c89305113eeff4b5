/* vmBusy_test.cpp --
 *    The VM model once monitored, over host services and halvex-vmx
 *    publishing through its control channel: the busy status as one
 *    progress dialog, its Cancel tied to the status the user saw, the
 *    VM's messages, and a new dialog manager taking over.
 */
#include <signal.h>

#include <algorithm>
#include <stdexcept>

#include "standinVmBed.h"
#include "vmhsInt.h"

namespace {

/* The busy state the stand-in reports, in one commit. */
std::string
BusyLines(const char *text, int progress, bool allowCancel)
{
   return "begin\nset status busy\nset status/busy/text " + std::string(text) +
          "\nset status/busy/progress " + std::to_string(progress) +
          "\nset status/busy/allowCancel " + (allowCancel ? "1" : "0") + "\ncommit";
}

/* A question with two choices under msg/ (or another message node). */
std::string
QuestionLines(const std::string &node, int n, const std::string &text)
{
   std::string e = node + "event/#" + std::to_string(n) + "/";
   return "begin\nset " + e + "id msg.test.q\nset " + e + "text " + text + "\nset " + e +
          "choiceType custom\nset " + e + "choiceType/custom/choice/#0/id 0\nset " + e +
          "choiceType/custom/choice/#0/text Yes\nset " + e +
          "choiceType/custom/choice/#1/id 1\nset " + e +
          "choiceType/custom/choice/#1/text No\nset " + e + "defaultChoice 0\nset " + e +
          "type question\ncommit";
}

/* A dialog manager whose progress dialogs cannot be made. */
class RefusingDlgMgr : public TDlgMgr {
public:
   cui::DlgProgress *CreateProgressDlg(const std::string &) override {
      throw std::runtime_error("no room for a dialog");
   }
};


/* The bed's VM powered on, and its model. */
class VmBusyTest : public StandinVmTest {
protected:
   void SetUp() override {
      StandinVmTest::SetUp();
      ASSERT_EQ("done", Power("powerOn"));
      Make()->busyStarted.connect([this] { started_++; });
   }
   /* The dialogs of m made with this prefix. */
   static size_t Made(TDlgMgr &m, const std::string &prefix) {
      return std::count_if(m.made.begin(), m.made.end(),
                           [&](const std::string &w) { return w.compare(0, prefix.size(), prefix) == 0; });
   }
   TProgress *Busy() {
      for (TDlg *d : dlgs_->live) {
         if (TProgress *p = dynamic_cast<TProgress *>(d)) {
            return p;
         }
      }
      return NULL;
   }
   /* Monitoring, with the dialog of a cancellable operation open. */
   TProgress *OpenCancellable() {
      model_->StartMonitoring();
      Say(BusyLines("Working", 10, true));
      EXPECT_TRUE(LoopUntil([&] { return Busy() != NULL; }));
      TProgress *busy = Busy();
      if (busy != NULL) {
         EXPECT_TRUE(LoopUntil([&] { return !busy->shown.empty() && busy->shown.back() == "percent 10"; }));
      }
      return busy;
   }

   int started_ = 0;
};


TEST_F(VmBusyTest, OneDialogFollowsTheBusyStatus)
{
   /* Before monitoring nothing is shown, and starting shows nothing yet. */
   Say(BusyLines("Working", 10, false));
   ASSERT_TRUE(LoopUntil([&] { return model_->IsBusy(1); }));
   VmhsTestDrainLoop();
   model_->StartMonitoring();
   VmhsTestDrainLoop();
   EXPECT_EQ(0u, Made(*dlgs_, "Progress|"));

   Say("set status/busy/progress 20");
   ASSERT_TRUE(LoopUntil([&] { return Busy() != NULL; }));
   TProgress *busy = Busy();
   EXPECT_EQ(std::vector<std::string>({"Progress|Working"}), dlgs_->made);
   ASSERT_TRUE(LoopUntil([&] { return busy->shown.size() >= 2; }));
   EXPECT_EQ(std::vector<std::string>({"cancel 0", "percent 20"}), busy->shown);
   EXPECT_EQ(1, started_);

   busy->shown.clear();
   Say("begin\nset status/busy/text Still working\nset status/busy/allowCancel 1\n"
       "set status/busy/progress 55\ncommit");
   ASSERT_TRUE(LoopUntil([&] { return busy->shown.size() >= 3; }));
   EXPECT_EQ(std::vector<std::string>({"text Still working", "cancel 1", "percent 55"}),
             busy->shown);
   EXPECT_TRUE(busy->cancelEnabled);
   EXPECT_EQ(1u, Made(*dlgs_, "Progress|"));
   EXPECT_EQ(1, started_);

   Say("set status stopped");
   EXPECT_TRUE(LoopUntil([&] { return Busy() == NULL; }));
   EXPECT_EQ(1, started_);
}


TEST_F(VmBusyTest, CancelEndsTheOperationOnce)
{
   TProgress *busy = OpenCancellable();
   ASSERT_NE(nullptr, busy);
   EXPECT_EQ(1, dlgs_->Answer(busy));
   EXPECT_TRUE(LoopUntil([&] { return Busy() == NULL; }));
   EXPECT_EQ(1u, Count("standin: status/busy/cancel 1"));
   EXPECT_EQ("stopped", Read(vm_ + "status"));
   EXPECT_EQ(1u, dlgs_->made.size()) << "no error shown";
}


TEST_F(VmBusyTest, ACancelAfterTheStatusChangedIsReported)
{
   /* Powered off, the host services' own database holds the status. */
   ASSERT_EQ("done", Outcome(Cmd("powerOff", {})));
   ASSERT_TRUE(LoopUntil([&] {
      return VMHSFindVM(client_->hs, vm_.c_str())->mountState == VMHSVM_UNMOUNTED;
   }));
   model_->StartMonitoring();
   Write({{vm_ + "status", "busy"}, {vm_ + "status/busy/text", "Working"},
          {vm_ + "status/busy/allowCancel", "1"}});
   ASSERT_TRUE(LoopUntil([&] { return Busy() != NULL; }));
   TProgress *busy = Busy();
   VmhsTestDrainLoop();
   /* The operation ends before the model has seen it. */
   Write(vm_ + "status", "stopped");
   EXPECT_EQ(1, dlgs_->Answer(busy));
   ASSERT_TRUE(LoopUntil([&] { return Made(*dlgs_, "Warning|") == 1; }))
      << testing::PrintToString(dlgs_->made);
   EXPECT_EQ(1u, Made(*dlgs_, "Warning|The operation completed before you cancelled it.|"))
      << testing::PrintToString(dlgs_->made);
   EXPECT_TRUE(LoopUntil([&] { return Busy() == NULL; }));
   EXPECT_NE("1", Read(vm_ + "status/busy/cancel"));
}


TEST_F(VmBusyTest, ACancelThatCannotBeSentIsAnError)
{
   TProgress *busy = OpenCancellable();
   ASSERT_NE(nullptr, busy);
   struct sigaction ignore = {}, old = {};
   ignore.sa_handler = SIG_IGN;
   sigaction(SIGPIPE, &ignore, &old);
   VMHSVM *record = VMHSFindVM(client_->hs, vm_.c_str());
   ASSERT_NE(nullptr, record);
   pid_t pid = record->vmxPid;
   ASSERT_EQ(0, kill(pid, SIGKILL));
   /* Gone, and the host services not told yet. */
   for (int i = 0; i < 30000 && kill(pid, 0) == 0 &&
                   VmdbReadFile("/proc/" + std::to_string(pid) + "/stat").find(") Z") ==
                      std::string::npos;
        i++) {
      usleep(1000);
   }
   dlgs_->Answer(busy);
   ASSERT_TRUE(LoopUntil([&] { return Made(*dlgs_, "Error|") + Made(*dlgs_, "Warning|") > 0; }));
   EXPECT_EQ(1u, Made(*dlgs_, "Error|Failed to reply to the progress dialog: "))
      << testing::PrintToString(dlgs_->made);
   sigaction(SIGPIPE, &old, NULL);
}


TEST_F(VmBusyTest, ADialogClosedElsewhereOpensAgain)
{
   TProgress *busy = OpenCancellable();
   ASSERT_NE(nullptr, busy);
   delete busy;
   Say("set status/busy/progress 30");
   ASSERT_TRUE(LoopUntil([&] { return Busy() != NULL; }));
   EXPECT_EQ(2u, Made(*dlgs_, "Progress|Working"));
   EXPECT_EQ(2, started_);
}


TEST_F(VmBusyTest, AFailureWhileFollowingIsOnlyLogged)
{
   RefusingDlgMgr refusing;
   model_->SetDlgMgr(&refusing);
   model_->StartMonitoring();
   VmdbLogMark mark;
   Say(BusyLines("Working", 10, true));
   ASSERT_TRUE(LoopUntil([&] {
      return mark.Has("VM::OnStatusChanged: error updating status: no room for a dialog.");
   })) << mark.Text();
   EXPECT_EQ(0, started_);
   model_->SetDlgMgr(dlgs_);
   Say("set status/busy/progress 30");
   EXPECT_TRUE(LoopUntil([&] { return Busy() != NULL; }));
}


TEST_F(VmBusyTest, MessagesAreShownFromTheStartAndGoToANewManager)
{
   Say(QuestionLines("msg/", 1, "Before?"));
   ASSERT_TRUE(LoopUntil([&] { return Read(vm_ + "msg/event/#1/type") == "question"; }));
   VmhsTestDrainLoop();
   EXPECT_EQ(0u, Made(*dlgs_, "Question|"));
   model_->StartMonitoring();
   EXPECT_EQ(1u, Made(*dlgs_, "Question|Before?|"));
   Say(QuestionLines("msg/", 2, "After?"));
   ASSERT_TRUE(LoopUntil([&] { return Made(*dlgs_, "Question|After?|") == 1; }));
   Say("begin\nset mks/msg/event/#1/text Notice\nset mks/msg/event/#1/type info\ncommit");
   ASSERT_TRUE(LoopUntil([&] { return Made(*dlgs_, "Info|Notice|") == 1; }));

   for (TDlg *d : std::vector<TDlg *>(dlgs_->live)) {
      if (d->what.compare(0, 15, "Question|After?") == 0) {
         d->choice = 1;
         dlgs_->Answer(d);
      }
   }
   EXPECT_TRUE(LoopUntil([&] { return Count("standin: answer=1") == 1; }));

   /* Everything new goes to the new manager. */
   TDlgMgr other;
   model_->SetDlgMgr(&other);
   EXPECT_EQ(&other, model_->GetDlgMgr());
   size_t before = dlgs_->made.size();
   Say(QuestionLines("msg/", 3, "Elsewhere?"));
   ASSERT_TRUE(LoopUntil([&] { return Made(other, "Question|Elsewhere?|") == 1; }));
   Say(BusyLines("Working", 10, false));
   ASSERT_TRUE(LoopUntil([&] { return Made(other, "Progress|Working") == 1; }));

   Say("next exec:poweredOff progress 40");
   vmdbLayout::rpc::Cmd cmd = models_->rpc->NewCmd(vm_ + "cmd/##/", "powerOff");
   cmd.In("softOption/") = "hard";
   model_->GetCmdProgressMgr()->Track(cmd, "Powering off");
   cmd->Submit();
   ASSERT_TRUE(LoopUntil([&] { return Made(other, "Progress|Powering off") == 1; }))
      << testing::PrintToString(other.made);
   EXPECT_EQ(before, dlgs_->made.size());
   Say("set status stopped");
   ASSERT_TRUE(LoopUntil([&] { return !model_->IsBusy(1); }));
   Say("release exec");
   EXPECT_TRUE(LoopUntil([&] {
      return std::none_of(other.live.begin(), other.live.end(),
                          [](TDlg *d) { return dynamic_cast<TProgress *>(d) != NULL; });
   }));
   model_->SetDlgMgr(dlgs_);
}

} // namespace
