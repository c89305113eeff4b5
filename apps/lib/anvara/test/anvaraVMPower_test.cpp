/* Power operations of VM handles with host services in the process and
 * the VM process stand-in as a real child serving its test-automation
 * channel in a temporary rendezvous root; the option tables; the UI
 * program launch; running-VM discovery; creation through createVM. */
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "anvaraInitInt.h"
#include "anvaraPropertyList.h"
#include "anvaraTestUtil.h"
#include "anvaraVMPowerInt.h"
#include "anvaraVMRequest.h"
#include "connect.h"
#include "connectUnix.h"
#include "log.h"
#include "standinControlClient.h"

namespace {

const char kVm[] =
   "config.version = \"8\"\n"
   "virtualHW.version = \"4\"\n"
   "displayName = \"Box\"\n"
   "guestOS = \"winxphome\"\n"
   "memsize = \"256\"\n";


TEST(VMPowerOptions, SoftOptionOfAPowerOn)
{
   struct Case { uint32 options; const char *configured; const char *expect; } cases[] = {
      {0x1, "hard", "soft"}, {0x3, "", "soft"}, {0x2, "soft", "hard"},
      {0x20, "soft", "soft"}, {0x20, "hard", "hard"}, {0x30, "soft", "default"},
      {0x10, "soft", "default"}, {0x0, "soft", "default"}, {0x80, "", "default"},
   };
   for (const Case &c : cases) {
      EXPECT_STREQ(c.expect, AnvaraVMSoftOption(c.options, c.configured)) << c.options;
   }
}


TEST(VMPowerOptions, OptionsSentAfterAdjustment)
{
   struct Case { uint32 options; const char *powerType; Bool script; uint32 sent; } cases[] = {
      {0x4, "", FALSE, 0x5}, {0x6, "", FALSE, 0x5}, {0x2, "soft", TRUE, 0x2},
      {0x1 | 0x30, "hard", FALSE, 0x1}, {0x20, "soft", FALSE, 0x21},
      {0x20, "SOFT", FALSE, 0x21}, {0x20, "hard", TRUE, 0x22},
      {0x20, "default", TRUE, 0x31}, {0x20, "", FALSE, 0x32}, {0x10, "", TRUE, 0x11},
      {0x10, "", FALSE, 0x12}, {0x8, "", FALSE, 0x8},
   };
   for (const Case &c : cases) {
      uint32 base = AnvaraVMPowerOpBaseOptions(c.options);
      EXPECT_EQ(c.sent, AnvaraVMPowerOpDecide(base, c.powerType, c.script)) << c.options;
   }
}


TEST(VMPowerOptions, UIProgramPath)
{
   struct Case { const char *bin, *work, *install, *expect; } cases[] = {
      {"/opt/hx/bin/", "/w/", "/i/", "/opt/hx/bin/halvex"},
      {"/opt/hx/bin", "/w/", "/i/", "/opt/hx/halvex"},
      {nullptr, "/work/dir/", "/i/", "/work/dir/halvex"},
      {nullptr, "/work/dir", "/i/", "/work/halvex"},
      {nullptr, nullptr, "/usr/lib/halvex/", "/usr/lib/halvex/halvex"},
      {nullptr, nullptr, nullptr, nullptr},
      /* Never relative to the current directory. */
      {"bin", nullptr, nullptr, nullptr}, {"rel/bin/", nullptr, nullptr, nullptr},
   };
   for (const Case &c : cases) {
      char *p = AnvaraVMUIProgramPathOf(c.bin, c.work, c.install);
      if (c.expect == nullptr) {
         EXPECT_EQ(nullptr, p) << (c.bin ? c.bin : "-");
      } else {
         EXPECT_STREQ(c.expect, p);
      }
      free(p);
   }
}


TEST(VMCreateProgress, LogsNinetyPercent)
{
   VmdbTempDir dir;
   std::string file = dir.path() + "/progress.log";
   ASSERT_TRUE(Log_InitEx(file.c_str(), NULL, "anvara", "test", "1", TRUE, TRUE, 0,
                          0xFFFFFFFFu, 0xFFFFFFFFu, FALSE, 0));
   Log_SetQuiet(TRUE);
   for (int pct : {50, 99, 0, 100}) {
      AnvaraHostAgentCreateVMProgress(nullptr, pct);
   }
   std::string log = AnvaraTestRead(file);
   for (const char *line : {"CreateVm Progress 45 %\n", "CreateVm Progress 89 %\n",
                            "CreateVm Progress 0 %\n", "CreateVm Progress 90 %\n"}) {
      EXPECT_NE(std::string::npos, log.find(line)) << line;
   }
   Log_Exit();
}


struct Result {
   AnvaraError err = 0xFFFF;
   AnvaraHandle handle = 0;
   std::string text;
};


class VMPowerTest : public AnvaraHostedTest {
protected:
   static void SetUpTestSuite() { AnvaraTestUseOneTmpDir(); }
   void SetUp() override {
      AnvaraHostedTest::SetUp();
      AnvaraTestUseStandIn(run_.path(), HALVEX_VMX_PROGRAM);
      Cnx_SetAuthdPath(AUTHD_STANDIN);
      ASSERT_EQ(0u, Init(true));
      dir_ = home_.path() + "/vms";
      ASSERT_EQ(0, mkdir(dir_.c_str(), 0755));
      cfg_ = dir_ + "/box.hvx";
      AnvaraTestWrite(cfg_, kVm);
   }
   void TearDown() override {
      /* A connection attempt still under way holds its VM. */
      for (AnvaraHandle h : held_) {
         EXPECT_TRUE(AnvaraTestLoopUntil([&] { return !Connecting(h); }));
      }
      for (AnvaraHandle h : held_) {
         AnvaraHandle_Release(h);
      }
      AnvaraTestDrainLoop();
      for (pid_t p : children_) {
         kill(p, SIGTERM);
         waitpid(p, nullptr, 0);
      }
      AnvaraHostedTest::TearDown();
      AnvaraVMSetConnectLimitForTest(0);
      AnvaraAsyncOps_SetVMTimeout(0);
      CnxUnix_SetRendezvousDir(nullptr);
   }

   AnvaraHandle NewCallback() {
      return AnvaraTestNewCallback();
   }
   Result Await(AnvaraHandle cb) {
      EXPECT_TRUE(AnvaraTestAwaitCallback(cb));
      Result r;
      r.err = AnvaraTestResult(cb, &r.handle);
      char *text = nullptr;
      if (AnvaraHandle_GetProperties(cb, ANVARA_PROP_RESULT_ERROR_TEXT, &text, 0) == 0 &&
          text != nullptr) {
         r.text = text;
      }
      free(text);
      AnvaraHandle_Release(cb);
      if (r.handle != 0) {
         held_.push_back(r.handle);
      }
      return r;
   }
   AnvaraHandle Open(uint32 options = 0) {
      AnvaraHandle cb = NewCallback();
      AnvaraVM_Open(host_, nullptr, cfg_.c_str(), options, nullptr, cb);
      Result r = Await(cb);
      EXPECT_EQ(0u, r.err);
      return r.handle;
   }
   Result PowerOn(AnvaraHandle vm, uint32 options = 0, uint32 launch = 0,
                  const char *extra = nullptr) {
      AnvaraHandle cb = NewCallback();
      AnvaraVM_PowerOn(vm, options, 0, launch, extra, cb);
      return Await(cb);
   }
   typedef AnvaraError (*PowerFn)(AnvaraHandle, uint32, AnvaraHandle);
   Result Power(PowerFn fn, AnvaraHandle vm, uint32 options) {
      AnvaraHandle cb = NewCallback();
      fn(vm, options, cb);
      return Await(cb);
   }
   uint32 State(AnvaraHandle vm) {
      int32 v = -1;
      EXPECT_EQ(0u, AnvaraHandle_GetProperties(vm, ANVARA_PROP_VM_STATE, &v, 0));
      return (uint32)v;
   }
   bool Connecting(AnvaraHandle vm) {
      void *object = nullptr;
      AnvaraHandleRecord *rec = AnvaraHandleLookup(vm, ANVARA_HANDLETYPE_VM, &object);
      return rec != nullptr && object != nullptr &&
             static_cast<AnvaraVMRecord *>(object)->connectRequest != nullptr;
   }
   AsyncSocket *ChannelOf(AnvaraHandle vm) {
      void *object = nullptr;
      AnvaraHandleRecord *rec = AnvaraHandleLookup(vm, ANVARA_HANDLETYPE_VM, &object);
      return rec != nullptr ? static_cast<AnvaraVMRecord *>(object)->channel : nullptr;
   }
   bool Connected(AnvaraHandle vm) { return ChannelOf(vm) != nullptr; }
   /* The stand-ins of this test serve their control channel here. */
   std::string UseControl() {
      std::string path = run_.path() + "/control";
      setenv("HALVEX_STANDIN_CONTROL", path.c_str(), 1);
      return path;
   }
   std::string Exec(AnvaraHandle vm) {
      char *path = nullptr;
      char buf[64] = "";
      AnvaraHandle_GetVmdbInfo(vm, nullptr, &path, nullptr);
      VmdbCtx *ctx = AnvaraLibrary_GetState()->ctx;
      std::string p = std::string(path != nullptr ? path : "") + "vmx/execState/val";
      free(path);
      return Vmdb_Get(ctx, p.c_str(), buf, sizeof buf) >= 0 ? buf : "";
   }
   std::string StandinLog(const std::string &dir) {
      return AnvaraTestRead(dir + "/halvex.log");
   }
   std::vector<std::string> ChannelRequests(const std::string &dir) {
      std::vector<std::string> out;
      std::string log = StandinLog(dir);
      std::regex re("standin: channel request ([0-9a-f]+)");
      for (auto it = std::sregex_iterator(log.begin(), log.end(), re);
           it != std::sregex_iterator(); ++it) {
         out.push_back((*it)[1]);
      }
      return out;
   }
   /* The pid the VM process of cfg sends on its channel. */
   pid_t ChannelPid(const std::string &cfg) {
      int fd = CnxUnix_Connect(cfg.c_str(), "testAutomation-fd");
      int32 pid = 0;
      struct pollfd p = {fd, POLLIN, 0};
      if (fd < 0 || poll(&p, 1, 60000) != 1 || read(fd, &pid, 4) != 4) {
         pid = 0;
      }
      if (fd >= 0) {
         close(fd);
      }
      return pid;
   }
   /* A stand-in started directly, serving the channel of cfg while it
    * waits for a host that never comes. */
   void StartStandin(const std::string &cfg) {
      pid_t pid = fork();
      if (pid == 0) {
         setenv("HALVEX_STANDIN_ACCEPT_MS", "60000", 1);
         std::string pipe = "pipe=" + cfg + ".sock;vm=ab" + std::to_string(getpid());
         execl(HALVEX_VMX_PROGRAM, HALVEX_VMX_PROGRAM, "-@", pipe.c_str(), cfg.c_str(),
               (char *)nullptr);
         _exit(127);
      }
      children_.push_back(pid);
   }

   VmdbTempDir run_;
   std::string dir_, cfg_;
   std::vector<AnvaraHandle> held_;
   std::vector<pid_t> children_;
};


const std::regex kHardOff("01000dd0" "0200" "23000000" "04000000" "01" "01000000" "00000000"
                          "ffffffff" "[0-9a-f]{8}" "00000000" "02000000");


TEST_F(VMPowerTest, PowerOnConnectsTheChannelAndAHardPowerOffClosesIt)
{
   AnvaraHandle vm = Open();
   ASSERT_EQ(ANVARA_VMSTATE_OFF, State(vm));
   std::vector<uint32> seen;
   AnvaraHandle cb = NewCallback();
   AnvaraVM_PowerOn(vm, 0, 0, 0, nullptr, cb);
   seen.push_back(State(vm));
   AnvaraTestLoopUntil([&] {
      uint32 s = State(vm);
      if (seen.back() != s) {
         seen.push_back(s);
      }
      Bool complete = FALSE;
      AnvaraCallback_IsComplete(cb, &complete);
      return complete != FALSE;
   });
   Result on = Await(cb);
   ASSERT_EQ(0u, on.err);
   EXPECT_EQ(vm, on.handle);
   EXPECT_TRUE(Connected(vm));
   EXPECT_EQ(ANVARA_VMSTATE_ON, State(vm) & 0x3F);
   EXPECT_NE(0u, seen.front() & ANVARA_VMSTATE_ON_PENDING);
   EXPECT_EQ(ANVARA_VMSTATE_ON, seen.back() & 0x3F);

   /* Already connected: at once, without a command. */
   EXPECT_EQ(0u, PowerOn(vm).err);

   Result off = Power(AnvaraVM_PowerOff, vm, ANVARA_POWEROP_HARD);
   EXPECT_EQ(0u, off.err);
   EXPECT_FALSE(Connected(vm));
   EXPECT_EQ(ANVARA_VMSTATE_OFF, State(vm) & 0x3F);
   std::vector<std::string> reqs = ChannelRequests(dir_);
   ASSERT_EQ(1u, reqs.size());
   EXPECT_EQ(78u, reqs[0].size());
   EXPECT_TRUE(std::regex_match(reqs[0], kHardOff)) << reqs[0];
   EXPECT_NE(std::string::npos, StandinLog(dir_).find("channel poweredOff"));
}


TEST_F(VMPowerTest, ASoftPowerOffKeepsTheChannelAndSuspendLeavesSuspended)
{
   AnvaraHandle vm = Open();
   ASSERT_EQ(0u, PowerOn(vm).err);
   ASSERT_EQ(0u, Power(AnvaraVM_Suspend, vm, ANVARA_POWEROP_HARD).err);
   EXPECT_EQ(ANVARA_VMSTATE_SUSPENDED, State(vm) & 0x3F);
   EXPECT_FALSE(Connected(vm));
   /* The stand-in's answer reached host services, which let it go. */
   ASSERT_TRUE(AnvaraTestLoopUntil([&] { return ChannelPid(cfg_) == 0; }));

   ASSERT_EQ(0u, PowerOn(vm).err);
   ASSERT_TRUE(Connected(vm));
   ASSERT_EQ(0u, Power(AnvaraVM_PowerOff, vm, ANVARA_POWEROP_SOFT).err);
   EXPECT_EQ(ANVARA_VMSTATE_OFF, State(vm) & 0x3F);
   EXPECT_TRUE(Connected(vm));
}


TEST_F(VMPowerTest, RefusalsOfAVMThatIsOff)
{
   AnvaraHandle vm = Open();
   EXPECT_EQ(0u, Power(AnvaraVM_PowerOff, vm, 0).err);
   struct Case { const char *what; Result r; AnvaraError expect; } cases[] = {
      {"reset", Power(AnvaraVM_Reset, vm, 0), ANVARA_VM_NOT_RUNNING},
      {"suspend", Power(AnvaraVM_Suspend, vm, 0), ANVARA_VM_NOT_RUNNING},
      {"only if running", PowerOn(vm, ANVARA_POWERON_IF_RUNNING), ANVARA_VM_NOT_RUNNING},
      {"launch type 3", PowerOn(vm, 0, 3), ANVARA_INVALID_ARG},
      {"type 2 with an argument", PowerOn(vm, 0, 2, "x"), ANVARA_INVALID_ARG},
      {"invalid handle", PowerOn(12345), ANVARA_INVALID_ARG},
   };
   for (Case &c : cases) {
      EXPECT_EQ(c.expect, c.r.err) << c.what;
   }
   EXPECT_EQ(ANVARA_VMSTATE_OFF, State(vm));
   EXPECT_EQ(std::string::npos, StandinLog(dir_).find("argv"));
}


/* A power-on command that fails gives its text: one VM process a case. */
struct FailedPowerOn {
   const char *id;
   const char *text;
   AnvaraError expect;
};

const FailedPowerOn kFailedPowerOns[] = {
   {"AnyOtherText", "The guest went away.", ANVARA_FAIL},
   {"NoGuestOS", "The configuration file does not specify a guest operating system.",
    ANVARA_ERROR_NO_GUEST_OS_INSTALLED},
   {"NotEnoughMemory",
    "Not enough physical memory is available to power on this virtual machine.",
    ANVARA_VM_INSUFFICIENT_HOST_MEMORY},
   {"NotEnoughCPUs",
    "This virtual machine is configured to run with 2 CPUs, but the host only has 1 CPU",
    ANVARA_VM_NOT_ENOUGH_CPUS},
};

class VMPowerFailedTest : public VMPowerTest,
                          public ::testing::WithParamInterface<FailedPowerOn> {};

TEST_P(VMPowerFailedTest, APowerOnCommandThatFailsGivesItsText)
{
   const FailedPowerOn &c = GetParam();
   AnvaraHandle vm = Open();
   setenv("HALVEX_STANDIN_MODE", "fail-poweron", 1);
   setenv("HALVEX_STANDIN_ERROR", (std::string("-44:") + c.text).c_str(), 1);
   Result r = PowerOn(vm);
   EXPECT_EQ(c.expect, r.err) << c.text;
   EXPECT_EQ(c.text, r.text);
   EXPECT_EQ(0u, State(vm) & ANVARA_VMSTATE_ON_PENDING);
   EXPECT_FALSE(Connected(vm));
}

INSTANTIATE_TEST_SUITE_P(VMPowerTest, VMPowerFailedTest, ::testing::ValuesIn(kFailedPowerOns),
                         [](const ::testing::TestParamInfo<FailedPowerOn> &info) {
                            return std::string(info.param.id);
                         });


/* A lost VM process ends its operations. */
typedef AnvaraError (*VMPowerFn)(AnvaraHandle, uint32, AnvaraHandle);

struct LostProcessCase {
   const char *id;
   VMPowerFn fn;
   AnvaraError expect;
   uint32 state;
};

const LostProcessCase kLostProcessCases[] = {
   {"PowerOff", AnvaraVM_PowerOff, ANVARA_OK, ANVARA_VMSTATE_OFF},
   {"Reset", AnvaraVM_Reset, ANVARA_VM_NOT_RUNNING, ANVARA_VMSTATE_OFF},
};

class VMPowerLostTest : public VMPowerTest,
                        public ::testing::WithParamInterface<LostProcessCase> {};

TEST_P(VMPowerLostTest, ALostVMProcessEndsItsOperations)
{
   const LostProcessCase &c = GetParam();
   setenv("HALVEX_STANDIN_CHANNEL", "silent", 1);
   AnvaraHandle vm = Open();
   Result on = PowerOn(vm);
   ASSERT_EQ(0u, on.err) << c.expect << " " << on.text;
   pid_t pid = ChannelPid(cfg_);
   ASSERT_GT(pid, 0);
   AnvaraHandle cb = NewCallback();
   c.fn(vm, ANVARA_POWEROP_HARD, cb);
   ASSERT_TRUE(AnvaraTestLoopUntil([&] { return ChannelRequests(dir_).size() > 0; }));
   kill(pid, SIGKILL);
   Result r = Await(cb);
   EXPECT_EQ(c.expect, r.err);
   EXPECT_FALSE(Connected(vm));
   unlink((dir_ + "/halvex.log").c_str());
   /* The state is what host services publish once they notice. */
   ASSERT_TRUE(AnvaraTestLoopUntil([&] { return Exec(vm) == "poweredOff"; }));
   EXPECT_TRUE(AnvaraTestLoopUntil([&] { return (State(vm) & 0x3F) == c.state; }));
}

INSTANTIATE_TEST_SUITE_P(VMPowerTest, VMPowerLostTest, ::testing::ValuesIn(kLostProcessCases),
                         [](const ::testing::TestParamInfo<LostProcessCase> &info) {
                            return std::string(info.param.id);
                         });


/* The channel switches of the VM process. */
struct ChannelSwitch {
   const char *id;
   const char *sw;
   VMPowerFn fn;
   AnvaraError expect;
   bool connected;
};

const ChannelSwitch kChannelSwitches[] = {
   {"ErrorOnReset", "error:5", AnvaraVM_Reset, (AnvaraError)5, true},
   {"CloseOnPowerOff", "close", AnvaraVM_PowerOff, ANVARA_OK, false},
   {"CloseOnReset", "close", AnvaraVM_Reset, ANVARA_VM_NOT_RUNNING, false},
};

class VMPowerChannelTest : public VMPowerTest,
                           public ::testing::WithParamInterface<ChannelSwitch> {};

TEST_P(VMPowerChannelTest, ChannelSwitchesOfTheVMProcess)
{
   const ChannelSwitch &c = GetParam();
   AnvaraHandle vm = Open();
   setenv("HALVEX_STANDIN_CHANNEL", c.sw, 1);
   ASSERT_EQ(0u, PowerOn(vm).err) << c.sw;
   pid_t pid = ChannelPid(cfg_);
   EXPECT_EQ(c.expect, Power(c.fn, vm, ANVARA_POWEROP_HARD).err) << c.sw;
   EXPECT_EQ(c.connected, Connected(vm)) << c.sw;
   kill(pid, SIGKILL);
   ASSERT_TRUE(AnvaraTestLoopUntil([&] { return Exec(vm) == "poweredOff" && !Connected(vm); }));
}

INSTANTIATE_TEST_SUITE_P(VMPowerTest, VMPowerChannelTest, ::testing::ValuesIn(kChannelSwitches),
                         [](const ::testing::TestParamInfo<ChannelSwitch> &info) {
                            return std::string(info.param.id);
                         });


TEST_F(VMPowerTest, APowerOnRightAfterASoftPowerOffRunsTheVM)
{
   AnvaraHandle vm = Open();
   ASSERT_EQ(0u, PowerOn(vm).err);
   ASSERT_EQ(0u, Power(AnvaraVM_PowerOff, vm, ANVARA_POWEROP_SOFT).err);
   /* The VM process of the power-off is still on its way out. */
   ASSERT_TRUE(Connected(vm));
   Result on = PowerOn(vm);
   EXPECT_EQ(0u, on.err) << on.text;
   EXPECT_EQ("poweredOn", Exec(vm));
   EXPECT_EQ(ANVARA_VMSTATE_ON, State(vm) & 0x3F);
   EXPECT_TRUE(AnvaraTestLoopUntil([&] { return Connected(vm); }));
}


TEST_F(VMPowerTest, AChannelDroppedByARunningVMProcessKeepsTheVMOn)
{
   std::string control = UseControl();
   AnvaraHandle vm = Open();
   ASSERT_EQ(0u, PowerOn(vm).err);
   pid_t pid = ChannelPid(cfg_);
   ASSERT_GT(pid, 0);
   AsyncSocket *first = ChannelOf(vm);
   ASSERT_TRUE(StandinControl_Ok(control, "drop channel"));
   ASSERT_TRUE(AnvaraTestLoopUntil([&] { return ChannelOf(vm) != first; }));
   EXPECT_EQ(ANVARA_VMSTATE_ON, State(vm) & 0x3F);

   /* The process runs on: a power-on is answered once the channel is
    * back, by the same process. */
   Result on = PowerOn(vm);
   EXPECT_EQ(0u, on.err) << on.text;
   EXPECT_TRUE(Connected(vm));
   EXPECT_EQ(ANVARA_VMSTATE_ON, State(vm) & 0x3F);
   EXPECT_EQ(pid, ChannelPid(cfg_));

   /* Without a channel a power-off goes through host services, and ends
    * once they say the VM is off. */
   AsyncSocket *second = ChannelOf(vm);
   ASSERT_TRUE(StandinControl_Ok(control, "drop channel"));
   ASSERT_TRUE(AnvaraTestLoopUntil([&] { return ChannelOf(vm) != second; }));
   Result off = Power(AnvaraVM_PowerOff, vm, ANVARA_POWEROP_HARD);
   EXPECT_EQ(0u, off.err) << off.text;
   EXPECT_EQ("poweredOff", Exec(vm));
   EXPECT_EQ(ANVARA_VMSTATE_OFF, State(vm) & 0x3F);
   EXPECT_TRUE(AnvaraTestLoopUntil([&] { return ChannelPid(cfg_) == 0; }));
}


/* Messages (30) reach a VM whose channel comes only after they were
 * sent; one whose VM process goes first fails, never a success. */
TEST_F(VMPowerTest, AMessageWaitsForTheChannelOfAStartingVM)
{
   std::string control = UseControl();
   AnvaraHandle vm = Open();
   auto sent = [&](const char *body) {
      return StandinLog(dir_).find(std::string("standin: message flags 1 body ") + body) !=
             std::string::npos;
   };
   AnvaraHandle on = NewCallback();
   AnvaraVM_PowerOn(vm, 0, 0, 0, nullptr, on);
   AnvaraHandle msg = NewCallback();
   ASSERT_EQ(0u, AnvaraVM_SendMessage(vm, "abc", 3, 1, msg));
   Bool complete = TRUE;
   AnvaraCallback_IsComplete(msg, &complete);
   EXPECT_FALSE(complete);
   EXPECT_EQ(0u, Await(on).err);
   EXPECT_EQ(0u, Await(msg).err);
   EXPECT_TRUE(AnvaraTestLoopUntil([&] { return sent("616263"); }));

   /* Running on without the API's channel: the message waits for a new
    * one to the same process. */
   AsyncSocket *first = ChannelOf(vm);
   ASSERT_TRUE(StandinControl_Ok(control, "drop channel"));
   ASSERT_TRUE(AnvaraTestLoopUntil([&] { return ChannelOf(vm) != first; }));
   ASSERT_FALSE(Connected(vm));
   msg = NewCallback();
   ASSERT_EQ(0u, AnvaraVM_SendMessage(vm, "de", 2, 1, msg));
   EXPECT_EQ(0u, Await(msg).err);
   EXPECT_TRUE(AnvaraTestLoopUntil([&] { return sent("6465"); }));
   EXPECT_TRUE(Connected(vm));
}


TEST_F(VMPowerTest, AMessageToAVMProcessGoneBeforeItsChannelFails)
{
   AnvaraHandle vm = Open();
   setenv("HALVEX_STANDIN_MODE", "fail-poweron", 1);
   setenv("HALVEX_STANDIN_ERROR", "-44:The guest went away.", 1);
   AnvaraHandle on = NewCallback();
   AnvaraVM_PowerOn(vm, 0, 0, 0, nullptr, on);
   AnvaraHandle msg = NewCallback();
   ASSERT_EQ(0u, AnvaraVM_SendMessage(vm, "abc", 3, 1, msg));
   EXPECT_EQ((AnvaraError)ANVARA_FAIL, Await(on).err);
   EXPECT_EQ((AnvaraError)ANVARA_VM_NOT_RUNNING, Await(msg).err);
   EXPECT_EQ(std::string::npos, StandinLog(dir_).find("standin: message"));

   /* A VM that is off has nothing to be told. */
   msg = NewCallback();
   ASSERT_EQ(0u, AnvaraVM_SendMessage(vm, "abc", 3, 1, msg));
   EXPECT_EQ(0u, Await(msg).err);
}


TEST_F(VMPowerTest, AVMProcessGoneBeforeItSuspendedFailsTheSuspend)
{
   std::string control = UseControl();
   AnvaraHandle vm = Open();
   ASSERT_EQ(0u, PowerOn(vm).err);
   ASSERT_TRUE(StandinControl_Ok(control, "next channel:3 die"));
   Result r = Power(AnvaraVM_Suspend, vm, ANVARA_POWEROP_HARD);
   EXPECT_EQ(ANVARA_VM_NOT_RUNNING, r.err);
   EXPECT_NE(std::string::npos, StandinLog(dir_).find("standin: dying at channel"));
   EXPECT_EQ("poweredOff", Exec(vm));
   EXPECT_EQ(ANVARA_VMSTATE_OFF, State(vm) & 0x3F);
}


TEST_F(VMPowerTest, APowerOnNeverAnsweredEndsAtTheTimeOutAndExitCancelsTheNext)
{
   setenv("HALVEX_STANDIN_MODE", "ignore-requests", 1);
   AnvaraAsyncOps_SetVMTimeout(500);
   AnvaraHandle vm = Open();
   AnvaraHandle on = NewCallback();
   AnvaraVM_PowerOn(vm, 0, 0, 0, nullptr, on);
   /* A message held for the channel ends with it, never as a success. */
   AnvaraHandle msg = NewCallback();
   ASSERT_EQ(0u, AnvaraVM_SendMessage(vm, "abc", 3, 1, msg));
   Result r = Await(on);
   EXPECT_EQ(ANVARA_VM_NOT_RUNNING, r.err);
   EXPECT_EQ(0u, State(vm) & ANVARA_VMSTATE_ON_PENDING);
   EXPECT_NE(0u, Await(msg).err);

   /* Another VM's power-on waits, at the default time-out, for a VM
    * process that never answers: Anvara_Exit cancels it. */
   AnvaraAsyncOps_SetVMTimeout(0);
   cfg_ = dir_ + "/other.hvx";
   AnvaraTestWrite(cfg_, kVm);
   AnvaraHandle other = Open();
   unlink((dir_ + "/halvex.log").c_str());
   AnvaraHandle cb = NewCallback();
   AnvaraVM_PowerOn(other, 0, 0, 0, nullptr, cb);
   ASSERT_TRUE(AnvaraTestLoopUntil([&] {
      Bool done = FALSE;
      AnvaraCallback_IsComplete(cb, &done);
      return done || StandinLog(dir_).find("execution state request") != std::string::npos;
   }));
   Bool early = FALSE;
   AnvaraCallback_IsComplete(cb, &early);
   ASSERT_FALSE(early) << Await(cb).text;
   for (AnvaraHandle h : held_) {
      AnvaraHandle_Release(h);
   }
   held_.clear();
   Exit();
   Bool complete = FALSE;
   AnvaraCallback_IsComplete(cb, &complete);
   EXPECT_TRUE(complete);
   int32 err = -1;
   EXPECT_EQ(0u, AnvaraHandle_GetProperties(cb, ANVARA_PROP_RESULT_ERROR, &err, 0));
   EXPECT_EQ(ANVARA_ERROR_CANCELLED, err);
   AnvaraHandle_Release(cb);
}


/* The default time-out is the answer bound of every request to a VM
 * process (shortened here): a power-on to a process that ignores its
 * requests ends with the time-out once the bound has passed, and the
 * library then exits. */
TEST_F(VMPowerTest, APowerOnNeverAnsweredEndsWithTheTimeOutAtTheAnswerBound)
{
   setenv("HALVEX_STANDIN_MODE", "ignore-requests", 1);
   setenv("HALVEX_ANSWER_BOUND_MS", "1500", 1);
   AnvaraAsyncOps_SetVMTimeout(0);
   EXPECT_EQ(1500u, AnvaraAsyncOps_GetVMTimeout());
   AnvaraHandle vm = Open();
   auto start = std::chrono::steady_clock::now();
   Result r = PowerOn(vm);
   auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start).count();
   unsetenv("HALVEX_ANSWER_BOUND_MS");
   unsetenv("HALVEX_STANDIN_MODE");
   EXPECT_EQ(ANVARA_VM_NOT_RUNNING, r.err);
   EXPECT_EQ("The operation has timed out", r.text);
   EXPECT_GE(spent, 1500);
   EXPECT_EQ(0u, State(vm) & ANVARA_VMSTATE_ON_PENDING);
   for (AnvaraHandle h : held_) {
      AnvaraHandle_Release(h);
   }
   held_.clear();
   Exit();
}


/* The UI program: records its arguments and, when asked, starts a VM
 * process stand-in on the configuration. */
void
WriteUIProgram(const std::string &dir, bool startStandin)
{
   std::string script = "#!/bin/sh\n"
                        "for a in \"$@\"; do echo \"$a\" >> \"" + dir + "/args\"; done\n";
   if (startStandin) {
      script += "HALVEX_STANDIN_ACCEPT_MS=60000 exec \"" HALVEX_VMX_PROGRAM
                "\" -@ \"pipe=$3.sock;vm=ab12\" \"$3\"\n";
   }
   AnvaraTestWrite(dir + "/halvex", script);
   chmod((dir + "/halvex").c_str(), 0755);
}


TEST_F(VMPowerTest, LaunchTypeOneStartsTheUIProgram)
{
   VmdbTempDir bin;
   AnvaraHandle vm = Open();
   setenv("HALVEX_BINDIR", (bin.path() + "/").c_str(), 1);
   WriteUIProgram(bin.path(), true);
   Result r = PowerOn(vm, 0, ANVARA_LAUNCH_UI);
   EXPECT_EQ(0u, r.err);
   EXPECT_TRUE(Connected(vm));
   EXPECT_EQ("-q\n-x\n" + cfg_ + "\n", AnvaraTestRead(bin.path() + "/args"));
   pid_t pid = ChannelPid(cfg_);
   ASSERT_GT(pid, 0);
   children_.push_back(pid);

   /* A program that never serves the channel: 3008 at the limit. */
   kill(pid, SIGTERM);
   ASSERT_TRUE(AnvaraTestLoopUntil([&] { return !Connected(vm); }));
   WriteUIProgram(bin.path(), false);
   AnvaraVMSetConnectLimitForTest(500000);
   r = PowerOn(vm, 0, ANVARA_LAUNCH_UI);
   EXPECT_EQ(ANVARA_ERROR_CANNOT_CONNECT_TO_VM, r.err);
   EXPECT_EQ(0u, State(vm) & ANVARA_VMSTATE_ON_PENDING);

   /* No program to start. */
   unsetenv("HALVEX_BINDIR");
   Anvara_SetWorkingDirectory("relative");
   EXPECT_EQ(ANVARA_ERROR_CANNOT_CONNECT_TO_VM, PowerOn(vm, 0, ANVARA_LAUNCH_UI).err);
}


TEST_F(VMPowerTest, DiscoveryCountsAnsweringChannelsOnly)
{
   std::vector<std::string> cfgs;
   for (const char *name : {"a.hvx", "b.hvx", "c.hvx"}) {
      cfgs.push_back(dir_ + "/" + name);
      AnvaraTestWrite(cfgs.back(), kVm);
      StartStandin(cfgs.back());
   }
   for (const std::string &c : cfgs) {
      ASSERT_TRUE(AnvaraTestLoopUntil([&] { return AnvaraVMDiscovery_IsRunning(c.c_str()); }));
      EXPECT_TRUE(AnvaraVMDiscovery_IsRunningWithPid(c.c_str()));
   }
   /* A file, and a link whose channel nobody serves. */
   AnvaraTestWrite(run_.path() + "/plain", "x");
   std::string dead = dir_ + "/dead.hvx";
   AnvaraTestWrite(dead, kVm);
   char *link = CnxUnixHashCfg(dead.c_str());
   ASSERT_EQ(0, symlink(dir_.c_str(), link));
   free(link);
   EXPECT_FALSE(AnvaraVMDiscovery_IsRunning(dead.c_str()));

   char **paths = nullptr;
   int32 count = -1;
   ASSERT_EQ(0u, AnvaraVMDiscovery_ListRunning(0, 0, -1, &paths, &count));
   ASSERT_EQ(3, count);
   std::vector<std::string> all(paths, paths + count);
   for (int32 i = 0; i < count; i++) {
      free(paths[i]);
   }
   free(paths);
   std::vector<std::string> sorted = all;
   std::sort(sorted.begin(), sorted.end());
   EXPECT_EQ(cfgs, sorted);

   ASSERT_EQ(0u, AnvaraVMDiscovery_ListRunning(0, 1, 1, &paths, &count));
   ASSERT_EQ(1, count);
   EXPECT_EQ(all[1], paths[0]);
   free(paths[0]);
   free(paths);
   EXPECT_EQ(0u, AnvaraVMDiscovery_GetNumRunning(0, &count));
   EXPECT_EQ(3, count);
   EXPECT_EQ(ANVARA_INVALID_ARG, AnvaraVMDiscovery_ListRunning(0, 0, -1, nullptr, nullptr));

   /* A missing root is no error. */
   CnxUnix_SetRendezvousDir((run_.path() + "/none").c_str());
   EXPECT_EQ(0u, AnvaraVMDiscovery_GetNumRunning(0, &count));
   EXPECT_EQ(0, count);
}


TEST_F(VMPowerTest, TheWatchFollowsTheExecutionStateAndAFailedCommandLeavesNoTransaction)
{
   /* A VM-like tree without a command array or host services' schema. */
   for (const char *p : {"/t/", "/t/#/", "/t/#/vmx/", "/t/#/vmx/execState/",
                         "/t/#/vmx/guestTools/", "/t/#/msg/", "/t/#/msg/event/",
                         "/t/#/msg/event/#/", "/t/#/mks/", "/t/#/mks/msg/",
                         "/t/#/mks/msg/event/", "/t/#/mks/msg/event/#/"}) {
      ASSERT_EQ(0, VmdbTestDeclare(db_, p, VMDB_TYPE_NONE, NULL, 7)) << p;
   }
   for (const char *p : {"/t/#/vmx/execState/val/", "/t/#/vmx/guestTools/runningStatus/",
                         "/t/#/msg/event/#/type/", "/t/#/mks/msg/event/#/type/"}) {
      ASSERT_EQ(0, VmdbTestDeclare(db_, p, VMDB_TYPE_STR, NULL, 7)) << p;
   }
   ASSERT_EQ(0, VmdbTestDeclare(db_, "/t/#/vmx/cfgVersion/", VMDB_TYPE_INT, "1", 7));
   VmdbCtx *ctx = AnvaraLibrary_GetState()->ctx;
   ASSERT_EQ(0, Vmdb_SetInt(ctx, "/t/#1/vmx/cfgVersion", 8));
   ASSERT_EQ(0, Vmdb_Set(ctx, "/t/#1/vmx/execState/val", "poweredOff"));
   AnvaraHandle vm = Open(ANVARA_VMOPEN_FILE_ONLY);
   held_.clear();
   AnvaraHandle_Release(vm);
   AnvaraTestDrainLoop();
   AnvaraHandle cb = NewCallback();
   AnvaraVM_Open(host_, nullptr, cfg_.c_str(), ANVARA_VMOPEN_FILE_ONLY, "/t/#1/", cb);
   vm = Await(cb).handle;
   ASSERT_NE(0, vm);
   ASSERT_EQ(ANVARA_VMSTATE_OFF, State(vm));

   struct Case { const char *path, *value; uint32 state; } cases[] = {
      {"vmx/execState/val", "poweredOn", ANVARA_VMSTATE_ON},
      {"vmx/guestTools/runningStatus", "running", ANVARA_VMSTATE_ON | ANVARA_VMSTATE_TOOLS},
      {"vmx/execState/val", "SUSPENDED", ANVARA_VMSTATE_SUSPENDED | ANVARA_VMSTATE_TOOLS},
      {"vmx/guestTools/runningStatus", "notRunning", ANVARA_VMSTATE_SUSPENDED},
      {"vmx/execState/val", "starting", ANVARA_VMSTATE_SUSPENDED},
      {"vmx/execState/val", "poweredOffNow", ANVARA_VMSTATE_OFF},
   };
   for (const Case &c : cases) {
      ASSERT_EQ(0, Vmdb_Set(ctx, (std::string("/t/#1/") + c.path).c_str(), c.value));
      EXPECT_TRUE(AnvaraTestLoopUntil([&] { return State(vm) == c.state; }))
         << c.value << " " << State(vm);
   }
   /* No VM process answers the connection the power-on state started. */
   EXPECT_FALSE(Connected(vm));

   /* No command array: 4, and no transaction stays open. */
   EXPECT_EQ(ANVARA_VMDB_ERROR, PowerOn(vm).err);
   EXPECT_EQ(ANVARA_VMSTATE_OFF, State(vm));
   char *path = nullptr;
   VmdbCtx *vmCtx = nullptr;
   ASSERT_EQ(0u, AnvaraHandle_GetVmdbInfo(vm, &vmCtx, &path, nullptr));
   free(path);
   EXPECT_TRUE(Vmdb_NotInTransaction(vmCtx));
}


TEST_F(VMPowerTest, AnOpenLinksToAVMProcessThatRuns)
{
   std::string config = home_.path() + "/authd.conf";
   setenv("TW_AUTHD_CONFIG", config.c_str(), 1);
   setenv("TW_AUTHD_RECORD", (home_.path() + "/authd.record").c_str(), 1);
   struct Case { const char *daemon; bool linked; } cases[] = {
      {"reply CONNECT 550 No access\\r\\n\n", false},
      {"stream \n" "join ", true},
   };
   StartStandin(cfg_);
   ASSERT_TRUE(AnvaraTestLoopUntil([&] { return AnvaraVMDiscovery_IsRunning(cfg_.c_str()); }));
   for (const Case &c : cases) {
      std::string text = c.daemon;
      if (c.linked) {
         text += cfg_ + ".sock\n";
      }
      AnvaraTestWrite(config, text);
      AnvaraHandle vm = Open(ANVARA_VMOPEN_LINK_VMX_DB);
      ASSERT_NE(0, vm) << c.daemon;
      void *object = nullptr;
      ASSERT_NE(nullptr, AnvaraHandleLookup(vm, ANVARA_HANDLETYPE_VM, &object));
      AnvaraVMRecord *rec = static_cast<AnvaraVMRecord *>(object);
      EXPECT_EQ(!c.linked, rec->unwatched != FALSE) << c.daemon;
      EXPECT_EQ(c.linked ? (uint32)(ANVARA_VMLINK_CONNECTED | ANVARA_VMLINK_MOUNTED) : 0u,
                rec->links);
      char *path = nullptr;
      ASSERT_EQ(0u, AnvaraHandle_GetVmdbInfo(vm, nullptr, &path, nullptr));
      std::string vmPath = path;
      free(path);
      VmdbCtx *ctx = AnvaraLibrary_GetState()->ctx;
      char buf[64] = "";
      if (c.linked) {
         /* The VM process's own console and status, mounted here. */
         EXPECT_GE(Vmdb_Get(ctx, (vmPath + "vmxMounted").c_str(), buf, sizeof buf), 0);
         EXPECT_STREQ("1", buf);
         EXPECT_GE(Vmdb_Get(ctx, (vmPath + "mks/windowState/val").c_str(), buf, sizeof buf), 0);
         EXPECT_STREQ("windowed", buf);
      }
      for (AnvaraHandle h : held_) {
         EXPECT_TRUE(AnvaraTestLoopUntil([&] { return !Connecting(h); }));
         AnvaraHandle_Release(h);
      }
      held_.clear();
      AnvaraTestDrainLoop();
   }
   unsetenv("TW_AUTHD_CONFIG");
   unsetenv("TW_AUTHD_RECORD");
}


std::vector<std::string> created;

int
RecordCreateVM(VmdbCtx *ctx, const char *opPath, void (*)(void *, int), const char *cfg)
{
   char buf[256];
   std::string op = opPath;
   for (const char *in : {"in/file", "in/createDir", "in/cfgVal/cfgVersion",
                          "in/cfgVal/hwVersion"}) {
      created.push_back(Vmdb_Get(ctx, (op + in).c_str(), buf, sizeof buf) >= 0 ? buf : "?");
   }
   AnvaraTestWrite(cfg, kVm);
   return 0;
}


TEST_F(VMPowerTest, CreationThroughHostServices)
{
   AnvaraHostAgentSetCreateVMForTest(RecordCreateVM);
   std::string path = dir_ + "/new.hvx";
   struct Case { bool versions; std::vector<std::string> expect; } cases[] = {
      {false, {path, "1", "8", "4"}},
      {true, {path, "1", "9", "7"}},
   };
   for (const Case &c : cases) {
      created.clear();
      unlink(path.c_str());
      AnvaraHandle props = 0;
      ASSERT_EQ(0u, AnvaraPropertyList_Create(&props));
      ASSERT_EQ(0u, AnvaraPropertyList_AddProperties(props, ANVARA_PROP_VM_CONFIG_PATH,
                                                     path.c_str(), 0));
      if (c.versions) {
         ASSERT_EQ(0u, AnvaraPropertyList_AddProperties(props, 60011, 9, 60012, 7, 0));
      }
      AnvaraHandle cb = NewCallback();
      AnvaraVM_CreateWithHostAgent(host_, props, 0, cb);
      Result r = Await(cb);
      AnvaraHandle_Release(props);
      EXPECT_EQ(0u, r.err);
      EXPECT_NE(0, r.handle);
      EXPECT_EQ(c.expect, created);
      for (AnvaraHandle h : held_) {
         EXPECT_TRUE(AnvaraTestLoopUntil([&] { return !Connecting(h); }));
         AnvaraHandle_Release(h);
      }
      held_.clear();
      AnvaraTestDrainLoop();
   }

   AnvaraHandle empty = 0;
   ASSERT_EQ(0u, AnvaraPropertyList_Create(&empty));
   AnvaraHandle cb = NewCallback();
   AnvaraVM_CreateWithHostAgent(host_, empty, 0, cb);
   EXPECT_EQ(ANVARA_MISSING_REQUIRED_PROPERTY, Await(cb).err);
   AnvaraHandle_Release(empty);
   EXPECT_EQ(ANVARA_INVALID_ARG, AnvaraHostAgent_CreateVM(nullptr, 8, 4));

   /* Host services themselves write the file, and refuse to replace it. */
   AnvaraHostAgentSetCreateVMForTest(nullptr);
   std::string made = dir_ + "/made/made.hvx";
   EXPECT_EQ(ANVARA_OK, AnvaraHostAgent_CreateVM(made.c_str(), 9, 7));
   std::string text = AnvaraTestRead(made);
   EXPECT_NE(std::string::npos, text.find("config.version = \"9\"")) << text;
   EXPECT_NE(std::string::npos, text.find("virtualHW.version = \"7\"")) << text;
   EXPECT_EQ(ANVARA_VMDB_ERROR, AnvaraHostAgent_CreateVM(made.c_str(), 8, 4));
   EXPECT_EQ(text, AnvaraTestRead(made));
}

} // namespace
