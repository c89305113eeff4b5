/* movie_test.cpp --
 *    Movies and the suspended state's screenshot over host services and
 *    halvex-vmx: a recording started and stopped through the console's
 *    commands, the VM's one current movie, refusals, free movie names,
 *    and the screenshot read from a checkpoint written for the test.
 */
#include <fcntl.h>
#include <unistd.h>

#include "cui/movie.h"
#include "file.h"
#include "snapshot.h"
#include "standinVmBed.h"
#include "vmhsCheckpointTestUtil.h"

namespace {

typedef std::vector<std::string> Texts;

class MovieTest : public StandinVmTest {
protected:
   /* What the error handler was given: "cancelled " first when so. */
   cui::AbortSlot Aborts() {
      return [this](bool cancelled, const cui::Error &e) {
         aborts_.push_back(std::string(cancelled ? "cancelled " : "") + e.what());
      };
   }
   Texts aborts_;
};


TEST_F(MovieTest, ARecordingStartsAndStopsThroughItsStatus)
{
   ASSERT_EQ("done", Power("powerOn"));
   cui::VM *vm = Make();
   int actions = 0;
   vm->actionsChanged.connect([&] { actions++; });
   ASSERT_TRUE(vm->CanStartMovie());

   vm->NewMovie("/movies/Box Movie.avi", cui::Movie::QUALITY_MEDIUM, true);
   cui::Movie *movie = vm->GetMovie();
   ASSERT_NE(nullptr, movie);
   EXPECT_EQ(1, actions);
   EXPECT_EQ(cui::Movie::NOT_STARTED, movie->GetState());
   EXPECT_FALSE(vm->CanStartMovie());
   EXPECT_FALSE(vm->CanStopMovie());

   Texts seen;
   movie->stateChanged.connect([&] { seen.push_back("stateChanged"); });
   /* Connected after the VM's handler: the movie is gone when it runs. */
   movie->stopped.connect([&] {
      seen.push_back(vm->GetMovie() == NULL ? "stopped, gone" : "stopped, still there");
   });
   movie->BeginRecording(Aborts());
   EXPECT_EQ(cui::Movie::NOT_STARTED, movie->GetState());
   ASSERT_TRUE(LoopUntil([&] { return !seen.empty(); }));
   EXPECT_EQ(Texts{"stateChanged"}, seen);
   EXPECT_EQ(cui::Movie::RECORDING, movie->GetState());
   EXPECT_EQ(2, actions);
   EXPECT_TRUE(vm->CanStopMovie());
   EXPECT_EQ(1u, Count("standin: beginRecording /movies/Box Movie.avi medium 1\n"));

   movie->EndRecording(Aborts());
   ASSERT_TRUE(LoopUntil([&] { return vm->GetMovie() == NULL; }));
   EXPECT_EQ((Texts{"stateChanged", "stateChanged", "stopped, gone"}), seen);
   EXPECT_TRUE(Logged("standin: endRecording #"));
   EXPECT_EQ("stopped", Read(vm_ + "mks/recordings/#1/status"));
   EXPECT_TRUE(vm->CanStartMovie());
   EXPECT_FALSE(vm->CanStopMovie());
   EXPECT_TRUE(aborts_.empty());
}


TEST_F(MovieTest, QualitiesAndAReplacedRecording)
{
   ASSERT_EQ("done", Power("powerOn"));
   cui::VM *vm = Make();
   const struct {
      int quality;
      bool encode;
      const char *logged;
   } cases[] = {
      {cui::Movie::QUALITY_LOW, false, "a.avi low 0"},
      {cui::Movie::QUALITY_MEDIUM, true, "b.avi medium 1"},
      {cui::Movie::QUALITY_HIGH, false, "c.avi high 0"},
   };
   for (const auto &c : cases) {
      std::string name(c.logged, 5);
      /* Each new movie takes the place of the recording one. */
      vm->NewMovie(name, c.quality, c.encode);
      cui::Movie *movie = vm->GetMovie();
      movie->BeginRecording(Aborts());
      ASSERT_TRUE(LoopUntil([&] { return movie->GetState() == cui::Movie::RECORDING; }))
         << c.logged;
      EXPECT_EQ(1u, Count(std::string("standin: beginRecording ") + c.logged + "\n"));
   }
   /* The replaced recordings were never ended. */
   int actions = 0;
   vm->actionsChanged.connect([&] { actions++; });
   vm->SetMovie(NULL);
   EXPECT_EQ(nullptr, vm->GetMovie());
   EXPECT_EQ(1, actions);
   VmhsTestDrainLoop();
   EXPECT_EQ(0u, Count("standin: endRecording"));
   for (const char *index : {"#1", "#2", "#3"}) {
      EXPECT_EQ("recording", Read(vm_ + "mks/recordings/" + index + "/status")) << index;
   }
   EXPECT_TRUE(aborts_.empty());
}


TEST_F(MovieTest, RefusalsAndAMovieThatNeverStarted)
{
   cui::VM *vm = Make();
   vm->NewMovie("off.avi", cui::Movie::QUALITY_HIGH, true);
   vm->GetMovie()->BeginRecording(Aborts());
   EXPECT_EQ(Texts{"The virtual machine must be powered on to capture a movie"}, aborts_);
   EXPECT_EQ(cui::Movie::NOT_STARTED, vm->GetMovie()->GetState());

   ASSERT_EQ("done", Power("powerOn"));
   aborts_.clear();
   vm->GetMovie()->EndRecording(Aborts());
   ASSERT_TRUE(LoopUntil([&] { return !aborts_.empty(); }));
   EXPECT_EQ(Texts{Vmdb_GetErrorText(VMDB_E_INVALIDARG)}, aborts_);
   EXPECT_EQ(1u, Count("standin: endRecording \n"));
   EXPECT_EQ(0u, Count("standin: beginRecording"));
   EXPECT_EQ(cui::Movie::NOT_STARTED, vm->GetMovie()->GetState());
}


TEST_F(MovieTest, AQualityOutsideTheTableStops)
{
   ::testing::FLAGS_gtest_death_test_style = "threadsafe";
   ASSERT_EQ("done", Power("powerOn"));
   cui::VM *vm = Make();
   vm->NewMovie("x.avi", 3, false);
   EXPECT_DEATH(vm->GetMovie()->BeginRecording(Aborts()),
                "NOT_IMPLEMENTED [^ ]*apps/lib/cui/movie:[0-9]+");
}


TEST_F(MovieTest, NamesSkipTheMoviesThatExist)
{
   Write(vm_ + "cfgPath", vmDir_ + "/Work.hvx");
   cui::VM *vm = Make();
   const std::string other = vmDir_ + "/movies";
   ASSERT_EQ(0, mkdir(other.c_str(), 0755));
   const struct {
      const char *set;          /* NULL keeps the default "~" */
      std::string dir;          /* where the files are looked for */
   } dirs[] = {
      {NULL, home_.path()},
      {other.c_str(), other},
   };
   for (const auto &d : dirs) {
      SCOPED_TRACE(d.dir);
      if (d.set != NULL) {
         vm->SetMovieDir(d.set);
      }
      EXPECT_EQ("Work Movie", vm->GetNewMovieName());
      for (const char *next : {"Work Movie002", "Work Movie003"}) {
         std::string taken = vm->GetNewMovieName();
         WriteFile(d.dir + "/" + taken + ".avi", "");
         EXPECT_EQ(next, vm->GetNewMovieName());
      }
   }
   EXPECT_EQ(other, vm->GetMovieDir());
}


TEST_F(MovieTest, TheSuspendedStatesScreenshotArrivesByteForByte)
{
   std::string image;
   for (int i = 0; i < 5000; i++) {
      image.push_back(static_cast<char>(i * 7));
   }
   const std::string state = vmDir_ + "/box.hvss";
   VmhsWriteScreenCheckpoint(state, image.data(), image.size());
   ASSERT_FALSE(SNAPSHOT_FAILED(Snapshot_SetVMState(cfg_.c_str(), state.c_str(), FALSE)));
   RestartHostServices();
   vm_ = ManageVm(cfg_, NULL);
   ASSERT_FALSE(vm_.empty());
   ASSERT_EQ("suspended", Read(vm_ + "vmx/execState/val"));
   cui::VM *vm = Make();

   std::vector<std::string> shots;
   auto onShot = [&](const std::string &bytes) { shots.push_back(bytes); };
   vm->GetScreenshot(Aborts(), onShot);
   ASSERT_TRUE(LoopUntil([&] { return !shots.empty(); }));
   EXPECT_TRUE(shots[0] == image) << shots[0].size();

   /* A suspended state without a screen: only the error handler. */
   WriteFile(state, "no checkpoint here\n");
   shots.clear();
   vm->GetScreenshot(Aborts(), onShot);
   ASSERT_TRUE(LoopUntil([&] { return !aborts_.empty(); }));
   EXPECT_NE(std::string::npos, aborts_[0].find("Error retrieving screenshot: ")) << aborts_[0];
   VmhsTestDrainLoop();
   EXPECT_TRUE(shots.empty());
}

} // namespace
