/* vmxControl_test.cpp --
 *    The stand-in's control channel across processes: nodes set in one
 *    commit, scripted outcomes of execution state requests, held
 *    requests released, the console's release event logged, a busy
 *    operation cancelled, and a process that dies at a request.
 */
#include "standinControlClient.h"
#include "vmxTestUtil.h"

namespace {

class VmxControlTest : public VmxTest {
protected:
   void SetUp() override {
      VmxTest::SetUp();
      control_ = dir_ / "control";
      Run({{"HALVEX_STANDIN_CONTROL", control_}});
   }
   std::string Say(const std::string &lines) {
      std::string answer;
      EXPECT_TRUE(StandinControl_Send(control_, lines, &answer)) << lines;
      return answer;
   }
   bool Logged(const std::string &text) {
      return VmdbTestLoopUntil([&] { return LogText().find(text) != std::string::npos; });
   }
   std::string control_;
};


TEST_F(VmxControlTest, SetsNodesInOneCommitAndAnswersEveryLine)
{
   struct stat st;
   ASSERT_EQ(0, lstat(control_.c_str(), &st));
   EXPECT_TRUE(S_ISSOCK(st.st_mode));
   EXPECT_EQ(0600u, st.st_mode & 07777);

   ASSERT_EQ("ok\nok\nok\nok\nok", Say("begin\nset status running\nset mks/present 1\n"
                                       "unset led/cpu/#0\ncommit"));
   ASSERT_TRUE(Until("status", "running"));
   EXPECT_EQ("1", Get("mks/present"));
   EXPECT_EQ("", VmxTestFirstElement(ctx_, vmPath_ + "led/cpu/#"));

   /* A failed write leaves the rest of its commit unmade. */
   std::string answer = Say("begin\nset status stopped\nset mks/nothing/here 1\ncommit");
   EXPECT_EQ(0u, answer.find("ok\nok\nok\nerror ")) << answer;
   EXPECT_EQ("error already begun", Say("begin\nbegin").substr(3));
   EXPECT_EQ("error nothing begun", Say("commit"));
   EXPECT_EQ(0u, Say("next exec sometime").find("error ")) << "refused lines answer";
   EXPECT_EQ("ok 0", Say("release exec"));
   EXPECT_EQ("running", Get("status"));

   /* Every change of the release event is logged. */
   ASSERT_EQ(0, Set("mks/releaseEvent", "1"));
   EXPECT_TRUE(Logged("standin: mks/releaseEvent 1\n"));
   ASSERT_EQ(0, Set("mks/releaseEvent", "0"));
   EXPECT_TRUE(Logged("standin: mks/releaseEvent 0\n"));

   /* A cancelled busy operation ends. */
   ASSERT_EQ("ok\nok\nok\nok", Say("begin\nset status busy\nset status/busy/allowCancel 1\ncommit"));
   ASSERT_TRUE(Until("status", "busy"));
   ASSERT_EQ(0, Set("status/busy/cancel", "1"));
   EXPECT_TRUE(Logged("standin: status/busy/cancel 1\n"));
   EXPECT_TRUE(Until("status", "stopped"));
}


TEST_F(VmxControlTest, ScriptedOutcomesOfExecutionStateRequests)
{
   struct Case {
      const char *line, *val, *status, *id, *text, *state;
   } cases[] = {
      {"next exec:poweredOn error -44 No guest here.", "poweredOn", "error", "-44",
       "No guest here.", "poweredOff"},
      {"next exec error -6", "poweredOn", "error", "-6", "Invalid argument", "poweredOff"},
      {"next exec cancelled", "poweredOn", "canceled", "", "", "poweredOff"},
      /* Scripted for suspends only: the power-on goes the usual way. */
      {"next exec:suspended error -1", "poweredOn", "done", "", "", "poweredOn"},
      {"next exec done param/softOption=soft", "poweredOff", "done", "", "", "poweredOff"},
   };
   std::string req;
   for (const Case &c : cases) {
      ASSERT_EQ("ok", Say(c.line)) << c.line;
      req = Request("vmx/execState", c.val);
      ASSERT_TRUE(Until(req + "status", c.status)) << c.line << " " << Get(req + "status");
      if (*c.id != '\0') {
         EXPECT_EQ(c.id, Get(req + "status/error/id")) << c.line;
         EXPECT_EQ(c.text, Get(req + "status/error/text")) << c.line;
      }
      EXPECT_TRUE(Until("vmx/execState/new", "")) << c.line;
      EXPECT_EQ(c.state, Get("vmx/execState/val")) << c.line;
   }
   /* The last case's output, beside its answer. */
   EXPECT_EQ("soft", Get(req + "param/softOption"));
}


TEST_F(VmxControlTest, HeldRequestsWaitForTheirRelease)
{
   ASSERT_EQ("ok\nok", Say("next exec hold\nnext exec progress 30"));
   std::string held = Request("vmx/execState", "poweredOn");
   ASSERT_TRUE(Logged("standin: holding exec " + vmPath_ + held));
   EXPECT_EQ("", Get(held + "status"));
   EXPECT_EQ("ok 1", Say("release exec"));
   ASSERT_TRUE(Until(held + "status", "done"));
   EXPECT_EQ("poweredOn", Get("vmx/execState/val"));

   /* In progress until released. */
   std::string slow = Request("vmx/execState", "suspended");
   ASSERT_TRUE(Until(slow + "status/progress", "30"));
   EXPECT_EQ("progress", Get(slow + "status"));
   EXPECT_EQ("poweredOn", Get("vmx/execState/val"));
   EXPECT_EQ("ok 1", Say("release exec"));
   ASSERT_TRUE(Until(slow + "status", "done"));
   EXPECT_EQ("suspended", Get("vmx/execState/val"));
}


TEST_F(VmxControlTest, DiesAtTheScriptedRequest)
{
   ASSERT_EQ("ok", Say("next exec:suspended die"));
   Request("vmx/execState", "poweredOn");
   ASSERT_TRUE(Until("vmx/execState/val", "poweredOn"));
   /* The stand-in may die before its side of the commit answers. */
   std::string req = Request("vmx/execState", "suspended", {}, false);
   EXPECT_EQ(1, WaitExit());
   EXPECT_NE(std::string::npos,
             LogText().find("standin: dying at exec " + vmPath_ + req));
}

} // namespace
