/* Team power operations with host services in the process and a VM
 * process stand-in per member as a real child: start groups in order,
 * start delays, a new operation ending the running one, the refusals
 * while one runs, and the launch in the UI program. */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "anvaraSnapshot.h"
#include "anvaraTeam.h"
#include "anvaraTeamInt.h"
#include "anvaraTestPeer.h"
#include "anvaraTestUtil.h"
#include "anvaraVMPowerInt.h"
#include "connect.h"
#include "connectUnix.h"

namespace {

// One result of a callback as Await collected it. The handle in vm is only compared with vms_,
// because Await has already released the reference that came with it.
struct Report {
   AnvaraHandle vm;
   AnvaraError err;
};


/* A segment's record in the LAN settings message, as hex. */
std::string
LanRecord(const std::string &id, const char *bandwidth, const char *loss)
{
   // The pieces are 13 + 64 + 12 + 4 + 4 + 8 + 12 = 117 bytes, so 234 hex digits. The id is padded
   // with zero bytes to 64: an id of 47 characters gets 17 of them, 34 digits. An id longer than
   // 64 would wrap the unsigned subtraction. Bandwidth and loss come as 8 hex digits each, lowest
   // byte first.
   return std::string("01000000" "75000000" "00" "ffffffff") + AnvaraTestHex(id) +
          std::string(2 * (64 - id.size()), '0') + bandwidth + bandwidth + bandwidth +
          "01000000" + loss + "01000000" "01000000" + std::string(24, '0');
}


// The tests work on members by position: vms_[i] is the VM whose directory is the i-th letter from
// 'a', which holds as long as MakeTeam opens the first VMs of a test. Messages and LastMessages
// find the logs by that same letter.
class TeamPowerTest : public AnvaraHostedTest {
protected:
   static void SetUpTestSuite() { AnvaraTestUseOneTmpDir(); }
   void SetUp() override {
      AnvaraHostedTest::SetUp();
      AnvaraTestUseStandIn(run_.path(), HALVEX_VMX_PROGRAM);
      Cnx_SetAuthdPath(AUTHD_STANDIN);
      ASSERT_EQ(0u, Init(true));
      dir_ = home_.path() + "/vms";
      ASSERT_EQ(0, mkdir(dir_.c_str(), 0755));
      team_ = dir_ + "/t.hvtm";
   }
   void TearDown() override {
      /* Every stand-in still running is powered off. */
      for (AnvaraHandle vm : vms_) {
         // The reports are not looked at, so a VM that is already off does not matter here. Only a
         // callback that never completes makes Await fail the test.
         AnvaraHandle cb = NewCallback();
         AnvaraVM_PowerOff(vm, ANVARA_POWEROP_HARD, cb);
         Await(cb);
      }
      // MakeTeam puts the team at the front of the list, so its reference goes before those of its
      // members.
      for (AnvaraHandle h : held_) {
         AnvaraHandle_Release(h);
      }
      // Work that the releases left on the loop runs here, before the base class takes the host
      // down.
      AnvaraTestDrainLoop();
      AnvaraHostedTest::TearDown();
      CnxUnix_SetRendezvousDir(nullptr);
   }

   AnvaraHandle NewCallback() {
      return AnvaraTestNewCallback();
   }
   // Only polls: it neither waits nor releases cb, so it can serve as a loop condition and be
   // asked again later.
   bool Complete(AnvaraHandle cb) {
      Bool complete = FALSE;
      AnvaraCallback_IsComplete(cb, &complete);
      return complete != FALSE;
   }
   /* Every result set of cb, in order; cb is released. */
   std::vector<Report> Await(AnvaraHandle cb) {
      // A timeout is recorded without leaving the method, so the results there are still get read
      // and cb is still released.
      EXPECT_TRUE(AnvaraTestLoopUntil([&] { return Complete(cb); }));
      std::vector<Report> reports;
      int32 n = 0;
      AnvaraCallback_GetNumResults(cb, &n);
      for (int32 i = 0; i < n; i++) {
         Report r = {0, 0xFFFF};
         // Success is 0, so the error starts at -1: a result whose properties cannot be read then
         // never passes for a success.
         int32 err = -1;
         // The property reads below answer for the selected result, so the selection has to come
         // first in each round.
         AnvaraCallback_SelectResult(cb, i);
         AnvaraHandle_GetProperties(cb, ANVARA_PROP_RESULT_ERROR, &err,
                                    ANVARA_PROP_RESULT_HANDLE, &r.vm, 0);
         // The handle property brings a reference of its own. The number stays in the report after
         // the release, and held_ keeps the VM itself open.
         AnvaraHandle_Release(r.vm);
         r.err = (AnvaraError)err;
         reports.push_back(r);
      }
      AnvaraHandle_Release(cb);
      return reports;
   }
   // Writes a minimal configuration into a directory of the VM's own and opens it. The one
   // reference goes into held_ for the release; the entry in vms_ is for the power-off at the end
   // and for finding members by position.
   AnvaraHandle OpenVm(const std::string &name) {
      std::string d = dir_ + "/" + name;
      mkdir(d.c_str(), 0755);
      std::string cfg = d + "/" + name + ".hvx";
      AnvaraTestWrite(cfg, "config.version = \"8\"\nvirtualHW.version = \"4\"\n"
                           "displayName = \"" + name + "\"\nguestOS = \"winxphome\"\n"
                           "memsize = \"256\"\n");
      AnvaraHandle cb = NewCallback();
      AnvaraVM_Open(host_, nullptr, cfg.c_str(), 0, nullptr, cb);
      EXPECT_TRUE(AnvaraTestLoopUntil([&] { return Complete(cb); }));
      AnvaraHandle vm = 0;
      EXPECT_EQ(0u, AnvaraHandle_GetProperties(cb, ANVARA_PROP_VM_HANDLE, &vm, 0));
      AnvaraHandle_Release(cb);
      held_.push_back(vm);
      vms_.push_back(vm);
      return vm;
   }
   // The fields are in the order AnvaraVMTeam_SetVMStartOptions takes them, so {0, 1, 1} means
   // group 0, completion 1 and a delay of one second.
   struct Start {
      int32 group, completion, delay;
   };
   /* A team of new VMs with these start settings. */
   AnvaraHandle MakeTeam(const std::vector<Start> &starts) {
      AnvaraHandle team = 0;
      EXPECT_EQ(0u, AnvaraVMTeam_Create(host_, team_.c_str(), &team));
      held_.insert(held_.begin(), team);
      AnvaraHandle copy = 0;
      // Members and start settings can be changed on a working copy only. The team itself has them
      // once the commit has reported.
      EXPECT_EQ(0u, AnvaraHandle_BeginEdit(team, 0, &copy));
      for (size_t i = 0; i < starts.size(); i++) {
         // The names follow the index: three entries give a, b and c, opened in that order.
         AnvaraHandle vm = OpenVm(std::string(1, (char)('a' + i)));
         EXPECT_EQ(0u, AnvaraVMTeam_AddVM(copy, vm));
         EXPECT_EQ(0u, AnvaraVMTeam_SetVMStartOptions(copy, vm, starts[i].group,
                                                      starts[i].completion,
                                                      starts[i].delay));
      }
      AnvaraHandle cb = NewCallback();
      AnvaraHandle_CommitEdit(copy, 0, cb);
      AnvaraHandle_Release(copy);
      std::vector<Report> r = Await(cb);
      EXPECT_EQ(1u, r.size());
      // An empty list counts as error 1, so a commit without a result fails the check instead of
      // reading past the end.
      EXPECT_EQ(0u, r.empty() ? 1 : r[0].err);
      return team;
   }
   // The form that power-off and reset share. Powering on takes two arguments more and has its own
   // helper below.
   typedef AnvaraError (*TeamOp)(AnvaraHandle, uint32, AnvaraHandle);
   std::vector<Report> Run(TeamOp op, AnvaraHandle team, uint32 options) {
      AnvaraHandle cb = NewCallback();
      // The return value is dropped, since the tests judge these operations by what arrives in the
      // callback.
      op(team, options, cb);
      return Await(cb);
   }
   std::vector<Report> PowerOn(AnvaraHandle team) {
      AnvaraHandle cb = NewCallback();
      AnvaraVMTeam_PowerOn(team, 0, 0, 0, cb);
      return Await(cb);
   }
   /* The LAN settings messages member i's VM process has had: request
    * flags and body (hex) per message. */
   std::vector<std::string> Messages(size_t i) {
      std::string log = dir_ + "/" + std::string(1, (char)('a' + i)) + "/halvex.log";
      const std::string mark = "standin: message ";
      std::vector<std::string> out;
      // The filter lets through only lines that contain the mark, so the search in the loop body
      // always finds it. What is kept is the text behind it, such as "flags 1 body ..." followed
      // by the hex.
      for (const std::string &line : AnvaraTestLines(log, [&](const std::string &l) {
              return l.find(mark) != std::string::npos;
           })) {
         out.push_back(line.substr(line.find(mark) + mark.size()));
      }
      return out;
   }
   /* Waits until every member has had count messages; the last ones. */
   std::vector<std::string> LastMessages(size_t count) {
      std::vector<std::string> last;
      for (size_t i = 0; i < vms_.size(); i++) {
         // The wait accepts more messages than count, and the comparison after it does not. A
         // surplus message therefore shows up as a wrong number at once and not as a timeout.
         EXPECT_TRUE(AnvaraTestLoopUntil([&] { return Messages(i).size() >= count; })) << i;
         std::vector<std::string> m = Messages(i);
         EXPECT_EQ(count, m.size()) << i;
         // A member without messages still gets an empty entry, which keeps the result at one
         // string per member.
         last.push_back(m.empty() ? "" : m.back());
      }
      return last;
   }
   // Returns the whole state value. Tests that compare it with ON or OFF mask it with 0x3F first,
   // so that bits above those do not disturb the comparison.
   uint32 State(AnvaraHandle vm) {
      int32 v = -1;
      EXPECT_EQ(0u, AnvaraHandle_GetProperties(vm, ANVARA_PROP_VM_STATE, &v, 0));
      return (uint32)v;
   }

   VmdbTempDir run_;
   std::string dir_;
   std::string team_;
   std::vector<AnvaraHandle> held_;
   // These handles are in held_ too and must not be released a second time through this list.
   std::vector<AnvaraHandle> vms_;
};


TEST_F(TeamPowerTest, StartGroupsRunInOrder)
{
   // a and c share group 2 and b is alone in group 0, so the expected order of starting differs
   // from the order in the list.
   AnvaraHandle team = MakeTeam({{2, 0, 0}, {0, 0, 0}, {2, 0, 0}});
   AnvaraHandle a = vms_[0], b = vms_[1], c = vms_[2];

   /* Group 0 first; group 2's members once it has reported. */
   std::vector<Report> on = PowerOn(team);
   ASSERT_EQ(3u, on.size());
   EXPECT_EQ(b, on[0].vm);
   // Within a group the order of the reports is open, so both ways round are accepted.
   EXPECT_TRUE((on[1].vm == a && on[2].vm == c) || (on[1].vm == c && on[2].vm == a));
   for (const Report &r : on) {
      EXPECT_EQ(0u, r.err);
   }
   for (AnvaraHandle vm : vms_) {
      EXPECT_EQ(ANVARA_VMSTATE_ON, State(vm) & 0x3F);
   }
   int32 power = 0;
   ASSERT_EQ(0u, AnvaraHandle_GetProperties(team, ANVARA_PROP_TEAM_POWER_STATE, &power, 0));
   EXPECT_EQ(ANVARA_VMSTATE_ON, (uint32)power & 0x3F);

   /* All on already: each member still reports. */
   on = PowerOn(team);
   EXPECT_EQ(3u, on.size());

   /* Powering off runs the other way round. */
   std::vector<Report> off = Run(AnvaraVMTeam_PowerOff, team, ANVARA_POWEROP_HARD);
   ASSERT_EQ(3u, off.size());
   // The first two reports are a and c in either order; b, the first to start, is the last to
   // stop.
   EXPECT_NE(b, off[0].vm);
   EXPECT_NE(b, off[1].vm);
   EXPECT_EQ(b, off[2].vm);
   for (AnvaraHandle vm : vms_) {
      EXPECT_EQ(ANVARA_VMSTATE_OFF, State(vm) & 0x3F);
   }
   /* Nothing is on: nobody takes part in a power-off. */
   EXPECT_EQ(0u, Run(AnvaraVMTeam_PowerOff, team, ANVARA_POWEROP_HARD).size());
}


/* Completion 0: a delay as long as a timer may be does not hold the next
 * group back. */
TEST_F(TeamPowerTest, AStartDelayWithoutStartCompletionHoldsNothingBack)
{
   AnvaraHandle team = MakeTeam({{0, 0, 2147}, {1, 0, 0}});
   std::vector<Report> on = PowerOn(team);
   // Both reports arrive although 2147 seconds have not passed. If the second group waited for the
   // delay, Await would give up first.
   ASSERT_EQ(2u, on.size());
   EXPECT_EQ(vms_[0], on[0].vm);
}


/* Completion 1 and a delay of a second: the first member's report and
 * the second group wait for it. */
TEST_F(TeamPowerTest, AStartDelayWithStartCompletionHoldsTheReportAndTheNextGroup)
{
   AnvaraHandle team = MakeTeam({{0, 1, 1}, {1, 0, 0}});
   AnvaraHandle cb = NewCallback();
   // The clock is read before the call, so the time measured further down covers the whole delay.
   gint64 start = g_get_monotonic_time();
   AnvaraVMTeam_PowerOn(team, 0, 0, 0, cb);
   /* Held: the first member is on, yet neither reported nor the second
    * member started. */
   ASSERT_TRUE(AnvaraTestLoopUntil([&] {
      return (State(vms_[0]) & ANVARA_VMSTATE_ON) != 0;
   }));
   int32 n = -1;
   AnvaraCallback_GetNumResults(cb, &n);
   // On a slow machine the second may be nearly over by now, and then these checks would prove
   // nothing. They count only within the first 900000 microseconds, a tenth of a second short of
   // the delay.
   if (g_get_monotonic_time() - start < 900000) {
      EXPECT_EQ(0, n);
      EXPECT_EQ(ANVARA_VMSTATE_OFF, State(vms_[1]) & 0x3F);
   }
   std::vector<Report> on = Await(cb);
   EXPECT_GE(g_get_monotonic_time() - start, 1000000);
   ASSERT_EQ(2u, on.size());
   EXPECT_EQ(vms_[0], on[0].vm);
   EXPECT_EQ(vms_[1], on[1].vm);
}


TEST_F(TeamPowerTest, ANewOperationEndsTheRunningOneAndEditsWait)
{
   // Completion 1 with a delay of 2147 seconds keeps the power-on running for as long as the test
   // needs it.
   AnvaraHandle team = MakeTeam({{0, 1, 2147}, {1, 0, 0}});
   AnvaraHandle copy = 0;
   // The copy is made before powering on because a new edit is refused while the operation runs,
   // as the test checks below. This one is used to try changes in the middle of it.
   ASSERT_EQ(0u, AnvaraHandle_BeginEdit(team, 0, &copy));
   AnvaraHandle first = NewCallback();
   // Await releases one reference. The second keeps the callback valid for the polls made in
   // between.
   AnvaraHandle_AddRef(first);
   ASSERT_EQ(0u, AnvaraVMTeam_PowerOn(team, 0, 0, 0, first));
   /* The first member waits out a delay that never ends in this test. */
   ASSERT_TRUE(AnvaraTestLoopUntil([&] {
      return (State(vms_[0]) & ANVARA_VMSTATE_ON) != 0;
   }));
   int32 power = 0;
   ASSERT_EQ(0u, AnvaraHandle_GetProperties(team, ANVARA_PROP_TEAM_POWER_STATE, &power, 0));
   EXPECT_NE(0, power & ANVARA_VMSTATE_ON_PENDING);
   EXPECT_EQ((AnvaraError)ANVARA_VM_IS_RUNNING, AnvaraVMTeam_RemoveVM(copy, vms_[1], 0));
   // The VM z belongs to no team. It is refused because of the team's running operation, not
   // because of its own state.
   EXPECT_EQ((AnvaraError)ANVARA_VM_IS_RUNNING, AnvaraVMTeam_AddVM(copy, OpenVm("z")));
   EXPECT_EQ(0u, AnvaraHandle_CancelEdit(copy));
   AnvaraHandle_Release(copy);
   AnvaraHandle other = 0;
   EXPECT_EQ((AnvaraError)ANVARA_VMTEAM_IS_IN_POWER_OP, AnvaraHandle_BeginEdit(team, 0, &other));
   AnvaraHandle cb = NewCallback();
   EXPECT_EQ((AnvaraError)ANVARA_VM_IS_RUNNING, AnvaraVMTeam_Delete(team, 0, cb));
   AnvaraHandle_Release(cb);
   /* The close of every member hears it through its callback. */
   AnvaraHandle closeCb = NewCallback();
   AnvaraVMTeam_CloseAllVMs(team, 3, closeCb);
   std::vector<Report> closing = Await(closeCb);
   ASSERT_EQ(1u, closing.size());
   EXPECT_EQ((AnvaraError)ANVARA_VM_IS_RUNNING, closing[0].err);
   // None of the refusals has touched the running power-on.
   EXPECT_FALSE(Complete(first));

   /* A power-off ends it: the first caller hears the end. */
   std::vector<Report> off = Run(AnvaraVMTeam_PowerOff, team, ANVARA_POWEROP_HARD);
   EXPECT_TRUE(Complete(first));
   AnvaraHandle_Release(first);
   Await(first);
   // Only the first member had been started, so only it takes part in the power-off.
   ASSERT_EQ(1u, off.size());
   EXPECT_EQ(vms_[0], off[0].vm);
   ASSERT_EQ(0u, AnvaraHandle_GetProperties(team, ANVARA_PROP_TEAM_POWER_STATE, &power, 0));
   EXPECT_EQ(ANVARA_VMSTATE_OFF, (uint32)power & 0x3F);
   // With the operation over, both the edit and the removal that were refused above succeed.
   ASSERT_EQ(0u, AnvaraHandle_BeginEdit(team, 0, &copy));
   EXPECT_EQ(0u, AnvaraVMTeam_RemoveVM(copy, vms_[1], 0));
   EXPECT_EQ(0u, AnvaraHandle_CancelEdit(copy));
   AnvaraHandle_Release(copy);

   /* LAN settings to a member that is off: success, nothing sent. */
   cb = NewCallback();
   EXPECT_EQ(0u, AnvaraVMTeam_SendNetworkSettings(team, vms_[1], cb));
   std::vector<Report> sent = Await(cb);
   ASSERT_EQ(1u, sent.size());
   EXPECT_EQ(0u, sent[0].err);
   cb = NewCallback();
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, AnvaraVMTeam_SendNetworkSettings(team, 0, cb));
   Await(cb);
}


TEST_F(TeamPowerTest, EveryMemberThatStartsHearsTheLanSettings)
{
   AnvaraHandle team = MakeTeam({{0, 0, 0}, {1, 0, 0}});
   AnvaraHandle copy = 0;
   ASSERT_EQ(0u, AnvaraHandle_BeginEdit(team, 0, &copy));
   AnvaraHandle s1 = 0, s2 = 0;
   ASSERT_EQ(0u, AnvaraVMTeam_AddNetwork(copy, &s1));
   ASSERT_EQ(0u, AnvaraVMTeam_AddNetwork(copy, &s2));
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(s1, ANVARA_PROP_LAN_BANDWIDTH, 1000,
                                            ANVARA_PROP_LAN_PACKET_LOSS, 5, 0));
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(s2, ANVARA_PROP_LAN_BANDWIDTH, -1,
                                            ANVARA_PROP_LAN_PACKET_LOSS, 0, 0));
   char *id1 = nullptr, *id2 = nullptr;
   ASSERT_EQ(0u, AnvaraHandle_GetProperties(s1, ANVARA_PROP_LAN_ID, &id1, 0));
   ASSERT_EQ(0u, AnvaraHandle_GetProperties(s2, ANVARA_PROP_LAN_ID, &id2, 0));
   const std::string pvn2 = id2;
   // 1000 is 0x3e8 and appears as e8030000, and a bandwidth of -1 appears as ffffffff. A loss of 5
   // becomes 05000000.
   const std::string rec1 = LanRecord(id1, "e8030000", "05000000");
   const std::string rec2 = LanRecord(pvn2, "ffffffff", "00000000");
   // The property reads hand over allocated strings. The records hold copies of the ids, so the
   // strings can go now.
   free(id1);
   free(id2);
   AnvaraHandle_Release(s1);
   AnvaraHandle_Release(s2);
   AnvaraHandle cb = NewCallback();
   AnvaraHandle_CommitEdit(copy, 0, cb);
   AnvaraHandle_Release(copy);
   Await(cb);
   ASSERT_EQ(2 * 234u, (rec1 + rec2).size());
   const std::string one = "flags 1 body " + rec1 + rec2;

   /* Powering on, also with every member on already, and resetting:
    * each member hears the settings, sent to it alone. */
   EXPECT_EQ(2u, PowerOn(team).size());
   EXPECT_EQ(std::vector<std::string>(2, one), LastMessages(1));
   // The logs grow over the whole test, so each further operation expects exactly one message more
   // per member: 1, then 2, then 3.
   EXPECT_EQ(2u, PowerOn(team).size());
   EXPECT_EQ(std::vector<std::string>(2, one), LastMessages(2));
   std::vector<Report> reset = Run(AnvaraVMTeam_Reset, team, 0);
   ASSERT_EQ(2u, reset.size());
   EXPECT_EQ(0u, reset[0].err);
   EXPECT_EQ(0u, reset[1].err);
   EXPECT_EQ(std::vector<std::string>(2, one), LastMessages(3));
}


TEST_F(TeamPowerTest, SnapshotOperationsReachEveryMemberAsOneGroup)
{
   AnvaraHandle team = MakeTeam({{0, 0, 0}, {1, 0, 0}});
   // The two members report in no fixed order, so both lists are sorted before the comparison. It
   // is true only if each member reported exactly once.
   auto Members = [&](std::vector<Report> r) {
      EXPECT_EQ(2u, r.size());
      std::vector<AnvaraHandle> vms;
      for (const Report &x : r) {
         EXPECT_EQ(0u, x.err);
         vms.push_back(x.vm);
      }
      std::sort(vms.begin(), vms.end());
      std::vector<AnvaraHandle> want = vms_;
      std::sort(want.begin(), want.end());
      return vms == want;
   };
   AnvaraHandle cb = NewCallback();
   EXPECT_EQ(0u, AnvaraVMTeam_CreateSnapshot(team, "s1", "both", 0, cb));
   EXPECT_TRUE(Members(Await(cb)));
   for (AnvaraHandle vm : vms_) {
      int32 n = -1;
      EXPECT_EQ(0u, AnvaraVM_GetNumRootSnapshots(vm, &n));
      EXPECT_EQ(1, n);
   }
   cb = NewCallback();
   EXPECT_EQ(0u, AnvaraVMTeam_ConsolidateSnapshots(team, 0, cb));
   EXPECT_TRUE(Members(Await(cb)));

   /* The root queries are the first member's. */
   int32 n = -1;
   ASSERT_EQ(0u, AnvaraVMTeam_GetNumRootSnapshots(team, &n));
   EXPECT_EQ(1, n);
   AnvaraHandle snap = 0;
   ASSERT_EQ(0u, AnvaraVMTeam_GetRootSnapshot(team, 0, &snap));
   ASSERT_NE(0, snap);
   char *name = nullptr;
   EXPECT_EQ(0u, AnvaraHandle_GetProperties(snap, ANVARA_PROP_SNAPSHOT_NAME, &name, 0));
   EXPECT_STREQ("s1", name);
   free(name);
   cb = NewCallback();
   // The snapshot goes from the first member only. The team then counts 0 while the second member
   // still has 1, which shows whose snapshots the team query reads.
   AnvaraVM_RemoveSnapshot(vms_[0], snap, 0, cb);
   Await(cb);
   AnvaraHandle_Release(snap);
   ASSERT_EQ(0u, AnvaraVMTeam_GetNumRootSnapshots(team, &n));
   EXPECT_EQ(0, n);
   ASSERT_EQ(0u, AnvaraVM_GetNumRootSnapshots(vms_[1], &n));
   EXPECT_EQ(1, n);
   // With no snapshot left, index 0 is not an error: the call succeeds and hands out 0.
   ASSERT_EQ(0u, AnvaraVMTeam_GetRootSnapshot(team, 0, &snap));
   EXPECT_EQ(0, snap);

   /* Not a team. */
   cb = NewCallback();
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG,
             AnvaraVMTeam_CreateSnapshot(vms_[0], "x", nullptr, 0, cb));
   std::vector<Report> r = Await(cb);
   ASSERT_EQ(1u, r.size());
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, r[0].err);
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, AnvaraVMTeam_GetNumRootSnapshots(4242, &n));
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, AnvaraVMTeam_GetNumRootSnapshots(team, nullptr));

   /* A team without members: no result, nothing to ask. */
   AnvaraHandle empty = 0;
   std::string path = dir_ + "/empty.hvtm";
   ASSERT_EQ(0u, AnvaraVMTeam_Create(host_, path.c_str(), &empty));
   held_.push_back(empty);
   cb = NewCallback();
   EXPECT_EQ(0u, AnvaraVMTeam_ConsolidateSnapshots(empty, 0, cb));
   // The callback still completes, with no results at all, so a caller that waits for it is not
   // left hanging.
   EXPECT_EQ(0u, Await(cb).size());
   n = -1;
   EXPECT_EQ(0u, AnvaraVMTeam_GetNumRootSnapshots(empty, &n));
   EXPECT_EQ(0, n);
}


TEST_F(TeamPowerTest, LaunchTypeOneStartsTheUIProgramOnTheTeamFile)
{
   AnvaraHandle team = MakeTeam({{0, 0, 0}});
   VmdbTempDir bin;
   std::string program = bin.path() + "/halvex";
   // The script writes its arguments one per line to args.tmp and renames the file when it is
   // done. The test waits for the name args and so never reads a half-written list.
   AnvaraTestWrite(program, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" +
                               bin.path() + "/args.tmp\"\nmv \"" + bin.path() +
                               "/args.tmp\" \"" + bin.path() + "/args\"\n");
   chmod(program.c_str(), 0755);
   setenv("HALVEX_BINDIR", (bin.path() + "/").c_str(), 1);
   AnvaraHandle cb = NewCallback();
   AnvaraVMTeam_PowerOn(team, 0, 0, ANVARA_LAUNCH_UI, cb);
   std::vector<Report> r = Await(cb);
   ASSERT_EQ(1u, r.size());
   EXPECT_EQ(0u, r[0].err);
   // The callback reports the launch, and the script may still be running then, so its output
   // needs a wait of its own.
   ASSERT_TRUE(AnvaraTestLoopUntil([&] { return AnvaraTestExists(bin.path() + "/args"); }));
   EXPECT_EQ("-q\n-x\n" + team_ + "\n", AnvaraTestRead(bin.path() + "/args"));
   // The library only starts the program here. The script powers nothing on, so the member stays
   // off.
   EXPECT_EQ(ANVARA_VMSTATE_OFF, State(vms_[0]) & 0x3F);
   // The environment belongs to the whole process and would otherwise reach the tests that follow.
   unsetenv("HALVEX_BINDIR");
}


/* Without a program folder the UI program is looked for relative to a
 * working folder that has none: the launch fails. */
TEST_F(TeamPowerTest, LaunchTypeOneWithoutTheUIProgramCannotConnect)
{
   AnvaraHandle team = MakeTeam({{0, 0, 0}});
   unsetenv("HALVEX_BINDIR");
   Anvara_SetWorkingDirectory("relative");
   AnvaraHandle cb = NewCallback();
   AnvaraVMTeam_PowerOn(team, 0, 0, ANVARA_LAUNCH_UI, cb);
   std::vector<Report> r = Await(cb);
   ASSERT_EQ(1u, r.size());
   EXPECT_EQ((AnvaraError)ANVARA_ERROR_CANNOT_CONNECT_TO_VM, r[0].err);
}

} // namespace
