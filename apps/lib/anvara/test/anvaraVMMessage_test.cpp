/* Messages of VM handles with host services in the process: events
 * written under a managed VM's "msg" and "mks/msg" become pending
 * messages, told through event 3 and answered by default, by a handler
 * or by cookie; across processes, the VM process stand-in's question is
 * answered through the API, and a failed power-on drops what is
 * pending. */
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "anvaraInitInt.h"
#include "anvaraPropertyList.h"
#include "anvaraTestUtil.h"
#include "anvaraVMMessage.h"
#include "anvaraVMPowerInt.h"
#include "connectUnix.h"

namespace {

const char kVm[] =
   "config.version = \"8\"\n"
   "virtualHW.version = \"4\"\n"
   "displayName = \"Box\"\n"
   "guestOS = \"winxphome\"\n"
   "memsize = \"256\"\n";


/* What a handler saw of one message. */
struct Seen {
   std::string text, type, choiceType, id, choices, cookie;
   int32 defaultChoice = -9, prompt = -9, answer = -9;
   Bool answered = TRUE;
};


Seen
ReadList(AnvaraHandle list)
{
   Seen s;
   char *text = nullptr, *type = nullptr, *choiceType = nullptr, *id = nullptr,
        *choices = nullptr, *cookie = nullptr;
   EXPECT_EQ(0u, AnvaraPropertyList_GetProperties(
                    list, ANVARA_PROP_MSG_TEXT, &text, ANVARA_PROP_MSG_TYPE, &type,
                    ANVARA_PROP_MSG_CHOICE_TYPE, &choiceType, ANVARA_PROP_MSG_ID, &id,
                    ANVARA_PROP_MSG_CHOICES, &choices, ANVARA_PROP_MSG_COOKIE, &cookie,
                    ANVARA_PROP_MSG_DEFAULT_CHOICE, &s.defaultChoice,
                    ANVARA_PROP_MSG_PROMPT, &s.prompt, ANVARA_PROP_MSG_ANSWER, &s.answer,
                    ANVARA_PROP_MSG_ANSWERED, &s.answered, 0));
   for (auto p : {std::make_pair(&s.text, text), std::make_pair(&s.type, type),
                  std::make_pair(&s.choiceType, choiceType), std::make_pair(&s.id, id),
                  std::make_pair(&s.choices, choices), std::make_pair(&s.cookie, cookie)}) {
      *p.first = p.second != nullptr ? p.second : "";
      free(p.second);
   }
   return s;
}


/* An event-3 handler that records each message and answers with
 * `answer` unless it is -1. */
struct Listener {
   std::vector<Seen> seen;
   int32 answer = -1;

   static void OnMessage(AnvaraHandle, int32 event, AnvaraHandle list, void *data) {
      Listener *l = static_cast<Listener *>(data);
      ASSERT_EQ(ANVARA_EVENT_VM_MESSAGE, event);
      l->seen.push_back(ReadList(list));
      if (l->answer >= 0) {
         EXPECT_EQ(0u, AnvaraHandle_SetProperties(list, ANVARA_PROP_MSG_ANSWERED, TRUE,
                                                  ANVARA_PROP_MSG_ANSWER, l->answer, 0));
      }
   }
   void Listen(AnvaraHandle vm) {
      ASSERT_EQ(0u, AnvaraHandle_AddEventHandler(vm, ANVARA_EVENT_VM_MESSAGE, OnMessage,
                                                 this));
   }
};


/* One event as a VM posts it. */
struct Event {
   const char *choiceType;
   int32 defaultChoice;
   int32 cancelChoice;
   std::vector<std::pair<int32, const char *>> custom;
   const char *under = "msg/";
};


class VMMessageTest : public AnvaraHostedTest {
protected:
   static void SetUpTestSuite() { AnvaraTestUseOneTmpDir(); }
   void SetUp() override {
      AnvaraHostedTest::SetUp();
      AnvaraTestUseStandIn(run_.path(), HALVEX_VMX_PROGRAM);
      ASSERT_EQ(0u, Init(true));
      ASSERT_EQ(0, Vmdb_AllocCtx(db_, &ctx_));
      dir_ = home_.path() + "/vms";
      ASSERT_EQ(0, mkdir(dir_.c_str(), 0755));
   }
   void TearDown() override {
      for (AnvaraHandle h : held_) {
         EXPECT_TRUE(AnvaraTestLoopUntil([&] { return !Connecting(h); }));
      }
      for (AnvaraHandle h : held_) {
         AnvaraHandle_Release(h);
      }
      AnvaraTestDrainLoop();
      Vmdb_FreeCtx(ctx_);
      AnvaraHostedTest::TearDown();
      CnxUnix_SetRendezvousDir(nullptr);
   }

   AnvaraError Await(AnvaraHandle cb, AnvaraHandle *handle = nullptr) {
      EXPECT_TRUE(AnvaraTestAwaitCallback(cb));
      int32 err = -1;
      AnvaraHandle h = 0;
      EXPECT_EQ(0u, AnvaraHandle_GetProperties(cb, ANVARA_PROP_RESULT_ERROR, &err,
                                               ANVARA_PROP_RESULT_HANDLE, &h, 0));
      AnvaraHandle_Release(cb);
      if (handle != nullptr) {
         *handle = h;
      } else {
         AnvaraHandle_Release(h);
      }
      return (AnvaraError)err;
   }
   /* A managed VM of a configuration "name.hvx". */
   AnvaraHandle Open(const std::string &name) {
      std::string cfg = dir_ + "/" + name + ".hvx";
      AnvaraTestWrite(cfg, kVm);
      AnvaraHandle cb = 0, vm = 0;
      EXPECT_EQ(0u, AnvaraCallback_Create(&cb));
      AnvaraVM_Open(host_, nullptr, cfg.c_str(), 0, nullptr, cb);
      EXPECT_EQ(0u, Await(cb, &vm));
      held_.push_back(vm);
      return vm;
   }
   AnvaraError PowerOn(AnvaraHandle vm) {
      AnvaraHandle cb = 0;
      EXPECT_EQ(0u, AnvaraCallback_Create(&cb));
      AnvaraVM_PowerOn(vm, 0, 0, 0, nullptr, cb);
      return Await(cb);
   }
   AnvaraError PowerOff(AnvaraHandle vm) {
      AnvaraHandle cb = 0;
      EXPECT_EQ(0u, AnvaraCallback_Create(&cb));
      AnvaraVM_PowerOff(vm, ANVARA_POWEROP_HARD, cb);
      return Await(cb);
   }
   bool Connecting(AnvaraHandle vm) {
      void *object = nullptr;
      AnvaraHandleRecord *rec = AnvaraHandleLookup(vm, ANVARA_HANDLETYPE_VM, &object);
      return rec != nullptr && object != nullptr &&
             static_cast<AnvaraVMRecord *>(object)->connectRequest != nullptr;
   }
   std::string DbPath(AnvaraHandle vm) {
      char *path = nullptr;
      EXPECT_EQ(0u, AnvaraHandle_GetVmdbInfo(vm, nullptr, &path, nullptr));
      std::string p = path != nullptr ? path : "";
      free(path);
      return p;
   }
   std::string Peek(const std::string &path) {
      char buf[1024];
      return Vmdb_Get(ctx_, path.c_str(), buf, sizeof buf) >= 0 ? buf : "";
   }
   uint32 State(AnvaraHandle vm) {
      int32 v = -1;
      EXPECT_EQ(0u, AnvaraHandle_GetProperties(vm, ANVARA_PROP_VM_STATE, &v, 0));
      return (uint32)v;
   }
   int32 Pending(AnvaraHandle vm) {
      int32 n = -1;
      EXPECT_EQ(0u, AnvaraVM_GetPendingMessages(vm, nullptr, &n));
      return n;
   }
   /* Writes the event in one commit, as a VM posts it; its absolute
    * path. */
   std::string Post(AnvaraHandle vm, const Event &e, const char *text = "Go on?") {
      std::string array = DbPath(vm) + e.under + "event/#";
      char rel[VMDB_PATH_BUF_SIZE], abs[VMDB_PATH_BUF_SIZE];
      EXPECT_EQ(0, Vmdb_SetCurrentPath(ctx_, "/"));
      EXPECT_EQ(1, Vmdb_NewArrayIndex(ctx_, array.c_str(), rel));
      EXPECT_EQ(0, Vmdb_GetAbsPath(ctx_, rel, abs));
      std::string p = abs;
      if (p.back() != '/') {
         p += '/';
      }
      EXPECT_EQ(0, Vmdb_BeginTransaction(ctx_));
      EXPECT_EQ(0, Vmdb_Set(ctx_, (p + "id").c_str(), "msg.test.question"));
      EXPECT_EQ(0, Vmdb_Set(ctx_, (p + "text").c_str(), text));
      EXPECT_EQ(0, Vmdb_Set(ctx_, (p + "choiceType").c_str(), e.choiceType));
      EXPECT_EQ(0, Vmdb_SetInt(ctx_, (p + "defaultChoice").c_str(), e.defaultChoice));
      EXPECT_EQ(0, Vmdb_SetInt(ctx_, (p + "cancelChoice").c_str(), e.cancelChoice));
      EXPECT_EQ(0, Vmdb_Set(ctx_, (p + "prompt").c_str(), "0"));
      for (size_t i = 0; i < e.custom.size(); i++) {
         std::string c = p + "choiceType/custom/choice/#" + std::to_string(i) + "/";
         EXPECT_EQ(0, Vmdb_SetInt(ctx_, (c + "id").c_str(), e.custom[i].first));
         EXPECT_EQ(0, Vmdb_Set(ctx_, (c + "text").c_str(), e.custom[i].second));
      }
      EXPECT_EQ(0, Vmdb_Set(ctx_, (p + "type").c_str(), "question"));
      EXPECT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
      return p;
   }
   std::string StandinLog() { return AnvaraTestRead(dir_ + "/halvex.log"); }
   /* The pid the VM process of cfg sends on its channel, or 0. */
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

   VmdbTempDir run_;
   VmdbCtx *ctx_ = nullptr;
   std::string dir_;
   std::vector<AnvaraHandle> held_;
};


const Event kYesNo = {"yesNo", 1, -1, {}};


TEST_F(VMMessageTest, NobodyListeningAnswersWithTheDefaultChoice)
{
   AnvaraHandle vm = Open("box");
   for (const char *under : {"msg/", "mks/msg/"}) {
      Event e = kYesNo;
      e.under = under;
      std::string event = Post(vm, e);
      ASSERT_TRUE(AnvaraTestLoopUntil([&] { return Peek(event + "input/choice") == "1"; }))
         << under;
      EXPECT_EQ(0, Pending(vm));
   }
   AnvaraTestDrainLoop();
   EXPECT_EQ(0u, State(vm) & ANVARA_VMSTATE_QUESTION);

   /* Once the context is handed out someone else shows the messages. */
   VmdbCtx *ctx = nullptr;
   ASSERT_EQ(0u, AnvaraHandle_GetVmdbInfo(vm, &ctx, nullptr, nullptr));
   std::string event = Post(vm, kYesNo);
   ASSERT_TRUE(AnvaraTestLoopUntil([&] { return Pending(vm) == 1; }));
   AnvaraTestDrainLoop();
   EXPECT_EQ("", Peek(event + "input/choice"));
   EXPECT_NE(0u, State(vm) & ANVARA_VMSTATE_QUESTION);

   /* A platform message client answers with this platform's default. */
   void *object = nullptr;
   AnvaraHandleRecord *rec = AnvaraHandleLookup(vm, ANVARA_HANDLETYPE_VM, &object);
   ASSERT_NE(nullptr, rec);
   AnvaraHandleLock(rec);
   static_cast<AnvaraVMRecord *>(object)->platformClient = 1;
   AnvaraHandleUnlock(rec);
   event = Post(vm, kYesNo);
   ASSERT_TRUE(AnvaraTestLoopUntil([&] { return Peek(event + "input/choice") == "1"; }));
   EXPECT_EQ(1, Pending(vm));
}


TEST_F(VMMessageTest, AHandlerLeavesTheQuestionPendingUntilItsCookieIsAnswered)
{
   AnvaraHandle vm = Open("box");
   Listener l;
   l.Listen(vm);
   std::string event = Post(vm, kYesNo, "Really?");
   ASSERT_TRUE(AnvaraTestLoopUntil([&] { return l.seen.size() == 1; }));
   const Seen &s = l.seen[0];
   EXPECT_EQ("Really?", s.text);
   EXPECT_EQ("question", s.type);
   EXPECT_EQ("yesNo", s.choiceType);
   EXPECT_EQ("msg.test.question", s.id);
   EXPECT_EQ("0\nYes\n1\nNo\n", s.choices);
   EXPECT_EQ("0", s.cookie);
   EXPECT_EQ(1, s.defaultChoice);
   EXPECT_EQ(1, s.answer);
   EXPECT_EQ(0, s.prompt);
   EXPECT_FALSE(s.answered);

   ASSERT_TRUE(AnvaraTestLoopUntil([&] { return (State(vm) & ANVARA_VMSTATE_QUESTION) != 0; }));
   AnvaraHandle *lists = nullptr;
   int32 n = 0;
   ASSERT_EQ(0u, AnvaraVM_GetPendingMessages(vm, &lists, &n));
   ASSERT_EQ(1, n);
   Seen listed = ReadList(lists[0]);
   EXPECT_EQ("0", listed.cookie);
   EXPECT_EQ("0\nYes\n1\nNo\n", listed.choices);
   AnvaraHandle_Release(lists[0]);
   free(lists);
   EXPECT_EQ("", Peek(event + "input/choice"));

   EXPECT_EQ(0u, AnvaraVM_AnswerMessage(vm, "0", 0));
   EXPECT_EQ("0", Peek(event + "input/choice"));
   EXPECT_EQ(0, Pending(vm));
   ASSERT_TRUE(AnvaraTestLoopUntil([&] { return (State(vm) & ANVARA_VMSTATE_QUESTION) == 0; }));
   /* The message is gone. */
   EXPECT_EQ(ANVARA_INVALID_ARG, AnvaraVM_AnswerMessage(vm, "0", 0));

   /* Answered by another client first: the next cookie, then 4004. */
   event = Post(vm, kYesNo);
   ASSERT_TRUE(AnvaraTestLoopUntil([&] { return l.seen.size() == 2; }));
   EXPECT_EQ("1", l.seen[1].cookie);
   ASSERT_EQ(0, Vmdb_Set(ctx_, (event + "input/choice").c_str(), "1"));
   EXPECT_EQ(ANVARA_VM_MESSAGE_ANSWERED, AnvaraVM_AnswerMessage(vm, "1", 0));
   EXPECT_EQ(1, Pending(vm));
   EXPECT_EQ("1", Peek(event + "input/choice"));

   /* Cookies count per VM. */
   AnvaraHandle other = Open("other");
   Listener lo;
   lo.Listen(other);
   Post(other, kYesNo);
   ASSERT_TRUE(AnvaraTestLoopUntil([&] { return lo.seen.size() == 1; }));
   EXPECT_EQ("0", lo.seen[0].cookie);

   int32 count = 0;
   EXPECT_EQ(ANVARA_INVALID_ARG, AnvaraVM_AnswerMessage(vm, "7", 0));
   EXPECT_EQ(ANVARA_INVALID_ARG, AnvaraVM_AnswerMessage(vm, nullptr, 0));
   EXPECT_EQ(ANVARA_INVALID_ARG, AnvaraVM_AnswerMessage(12345, "1", 0));
   EXPECT_EQ(ANVARA_INVALID_ARG, AnvaraVM_GetPendingMessages(vm, nullptr, nullptr));
   EXPECT_EQ(ANVARA_INVALID_ARG, AnvaraVM_GetPendingMessages(12345, nullptr, &count));
}


TEST_F(VMMessageTest, AHandlerAnswersThroughTheList)
{
   AnvaraHandle vm = Open("box");
   Listener l;
   l.answer = 2;
   l.Listen(vm);
   std::string event = Post(vm, {"okCancel", 0, -1, {}});
   ASSERT_TRUE(AnvaraTestLoopUntil([&] { return Peek(event + "input/choice") == "2"; }));
   EXPECT_EQ(1u, l.seen.size());
   EXPECT_EQ(0, Pending(vm));
}


TEST_F(VMMessageTest, ChoicesTexts)
{
   struct Case { Event e; const char *choices; } cases[] = {
      {{"ok", 0, -1, {}}, "0\nOk\n"},
      {{"yesNo", 0, -1, {}}, "0\nYes\n1\nNo\n"},
      {{"okCancel", 0, -1, {}}, "0\nOk\n1\nCancel\n"},
      {{"retryCancel", 0, -1, {}}, "0\nRetry\n1\nCancel\n"},
      {{"retryAbort", 0, 1, {}}, "0\nRetry\n1\nAbort\n"},
      {{"custom", 0, 2, {{0, "Keep"}, {1, "Drop"}}}, "0\nKeep\n1\nDrop\n2\nCancel\n"},
      {{"custom", 0, 1, {{0, "Keep"}, {1, "Drop"}}}, "0\nKeep\n1\nDrop\n"},
      {{"custom", 0, -1, {{0, "Keep"}, {1, "Drop"}}}, "0\nKeep\n1\nDrop\n"},
      {{"custom", 0, 5, {}}, "5\nCancel\n"},
   };
   AnvaraHandle vm = Open("box");
   Listener l;
   l.Listen(vm);
   for (const Case &c : cases) {
      size_t before = l.seen.size();
      Post(vm, c.e);
      ASSERT_TRUE(AnvaraTestLoopUntil([&] { return l.seen.size() == before + 1; }));
      EXPECT_EQ(c.choices, l.seen.back().choices) << c.e.choiceType << " " << c.e.cancelChoice;
   }
}


TEST_F(VMMessageTest, TheVMProcessesQuestionIsAnsweredThroughTheAPI)
{
   setenv("HALVEX_STANDIN_QUESTION", "Keep going?|Yes,No", 1);
   AnvaraHandle vm = Open("box");

   /* A handler leaves it pending; the answer goes by cookie. */
   Listener l;
   l.Listen(vm);
   ASSERT_EQ(0u, PowerOn(vm));
   ASSERT_TRUE(AnvaraTestLoopUntil([&] { return Pending(vm) == 1; }));
   ASSERT_EQ(1u, l.seen.size());
   EXPECT_EQ("Keep going?", l.seen[0].text);
   EXPECT_EQ("custom", l.seen[0].choiceType);
   EXPECT_EQ("0\nYes\n1\nNo\n", l.seen[0].choices);
   EXPECT_EQ("msg.standin.question", l.seen[0].id);
   ASSERT_TRUE(AnvaraTestLoopUntil([&] { return (State(vm) & ANVARA_VMSTATE_QUESTION) != 0; }));
   EXPECT_EQ(0u, AnvaraVM_AnswerMessage(vm, l.seen[0].cookie.c_str(), 1));
   ASSERT_TRUE(AnvaraTestLoopUntil([&] {
      return StandinLog().find("standin: answer=1\n") != std::string::npos;
   })) << StandinLog();
   /* The VM process removes the answered event. */
   ASSERT_TRUE(AnvaraTestLoopUntil([&] { return (State(vm) & ANVARA_VMSTATE_QUESTION) == 0; }));
   EXPECT_EQ(0, Pending(vm));
   EXPECT_EQ(0u, PowerOff(vm));

   /* Nobody listening: the default choice, recorded by the VM process. */
   AnvaraHandle other = Open("other");
   ASSERT_EQ(0u, PowerOn(other));
   ASSERT_TRUE(AnvaraTestLoopUntil([&] {
      return StandinLog().find("standin: answer=0\n") != std::string::npos;
   })) << StandinLog();
   EXPECT_EQ(0, Pending(other));
   EXPECT_EQ(0u, PowerOff(other));
}


TEST_F(VMMessageTest, ALostVMProcessDropsThePendingMessages)
{
   setenv("HALVEX_STANDIN_QUESTION", "Keep going?|Yes,No", 1);
   AnvaraHandle vm = Open("box");
   Listener l;
   l.Listen(vm);
   ASSERT_EQ(0u, PowerOn(vm));
   ASSERT_TRUE(AnvaraTestLoopUntil([&] { return Pending(vm) == 1; }));
   pid_t pid = ChannelPid(dir_ + "/box.hvx");
   ASSERT_GT(pid, 0);
   kill(pid, SIGKILL);
   ASSERT_TRUE(AnvaraTestLoopUntil([&] { return Pending(vm) == 0; }));
   EXPECT_EQ(ANVARA_INVALID_ARG, AnvaraVM_AnswerMessage(vm, l.seen[0].cookie.c_str(), 1));
   /* Host services notice the lost process too. */
   ASSERT_TRUE(AnvaraTestLoopUntil([&] {
      return Peek(DbPath(vm) + "vmx/execState/val") == "poweredOff";
   }));
}


TEST_F(VMMessageTest, AFailedPowerOnDropsThePendingMessages)
{
   setenv("HALVEX_STANDIN_MODE", "fail-poweron", 1);
   setenv("HALVEX_STANDIN_ERROR", "-44:The guest went away.", 1);
   AnvaraHandle vm = Open("box");
   Listener l;
   l.Listen(vm);
   Post(vm, kYesNo);
   Post(vm, kYesNo);
   ASSERT_TRUE(AnvaraTestLoopUntil([&] { return Pending(vm) == 2; }));
   EXPECT_EQ(ANVARA_FAIL, PowerOn(vm));
   EXPECT_EQ(0, Pending(vm));
   EXPECT_EQ(ANVARA_INVALID_ARG, AnvaraVM_AnswerMessage(vm, "0", 0));
}

} // namespace
