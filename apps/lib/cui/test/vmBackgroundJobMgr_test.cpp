/* vmBackgroundJobMgr_test.cpp --
 *    The VM's background jobs folded into one progress and one text, as
 *    the VM process stand-in publishes them through its control channel.
 */
#include "cui/vmBackgroundJobMgr.h"
#include "standinVmBed.h"

namespace {

class BackgroundJobTest : public StandinVmTest {};


TEST_F(BackgroundJobTest, MeanOfTheJobsWithProgressAndTheirTextsOneALine)
{
   ASSERT_EQ("done", Power("powerOn"));
   cui::VM *vm = Make();
   cui::VMBackgroundJobMgr jobs(vm);
   int changes = 0;
   jobs.changed.connect([&] { changes++; });
   EXPECT_EQ(-1, jobs.GetProgress());
   EXPECT_EQ("", jobs.GetText());

   const struct {
      const char *lines;
      int progress;
      const char *text;
   } cases[] = {
      {"begin\nset vmx/backgroundJob/#1/progress 20\nset vmx/backgroundJob/#1/text A\n"
       "set vmx/backgroundJob/#2/progress 51\nset vmx/backgroundJob/#2/text B\ncommit",
       35, "A\nB"},
      /* A job without progress adds neither progress nor text. */
      {"begin\nset vmx/backgroundJob/#1/progress -1\nset vmx/backgroundJob/#2/progress 40\n"
       "commit",
       40, "B"},
      {"set vmx/backgroundJob/#3/progress 100", 70, "B\n"},
      {"unset vmx/backgroundJob", -1, ""},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.lines);
      int before = changes;
      Say(c.lines);
      ASSERT_TRUE(LoopUntil([&] { return changes > before; }));
      EXPECT_EQ(c.progress, jobs.GetProgress());
      EXPECT_EQ(c.text, jobs.GetText());
   }

   /* A change that keeps the mean and the texts says nothing; the next
    * one that changes them is the one heard. */
   int before = changes;
   Say("begin\nset vmx/backgroundJob/#4/progress 30\nset vmx/backgroundJob/#4/text C\n"
       "set vmx/backgroundJob/#5/progress -5\ncommit");
   ASSERT_TRUE(LoopUntil([&] { return changes > before; }));
   before = changes;
   Say("set vmx/backgroundJob/#5/text hidden");
   Say("set vmx/backgroundJob/#4/progress 31");
   ASSERT_TRUE(LoopUntil([&] { return changes > before; }));
   EXPECT_EQ(before + 1, changes);
   EXPECT_EQ(31, jobs.GetProgress());
   EXPECT_EQ("C", jobs.GetText());
}


TEST_F(BackgroundJobTest, JobsAlreadyListedAreReadAtOnce)
{
   ASSERT_EQ("done", Power("powerOn"));
   Say("begin\nset vmx/backgroundJob/#1/progress 64\nset vmx/backgroundJob/#1/text Copy\ncommit");
   cui::VM *vm = Make();
   ASSERT_TRUE(LoopUntil([&] { return Read(vm_ + "vmx/backgroundJob/#1/text/") == "Copy"; }));
   {
      cui::VMBackgroundJobMgr jobs(vm);
      EXPECT_EQ(64, jobs.GetProgress());
      EXPECT_EQ("Copy", jobs.GetText());
   }
   /* Gone with its watch: later changes reach nobody. */
   Say("set vmx/backgroundJob/#1/progress 65");
   VmhsTestDrainLoop();
}


TEST_F(BackgroundJobTest, AnUpdateThatFailsIsLoggedAndTheNextOneHeard)
{
   ASSERT_EQ("done", Power("powerOn"));
   cui::VMBackgroundJobMgr jobs(Make());
   int changes = 0;
   jobs.changed.connect([&] {
      if (changes++ == 0) {
         throw cui::Error("listener broke");
      }
   });
   VmdbLogMark mark;
   Say("begin\nset vmx/backgroundJob/#1/progress 10\nset vmx/backgroundJob/#1/text A\ncommit");
   ASSERT_TRUE(LoopUntil([&] { return changes == 1; }));
   EXPECT_TRUE(mark.Has("cui::VMBackgroundJobMgr::Update: listener broke")) << mark.Text();
   EXPECT_EQ(10, jobs.GetProgress());
   Say("set vmx/backgroundJob/#1/progress 20");
   ASSERT_TRUE(LoopUntil([&] { return changes == 2; }));
   EXPECT_EQ(20, jobs.GetProgress());
   EXPECT_EQ("A", jobs.GetText());
}

} // namespace
