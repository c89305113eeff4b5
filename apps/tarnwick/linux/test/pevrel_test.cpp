/* pevrel_test.cpp --
 *    The application object in the test process, on an Xvfb of the kit:
 *    the loop pump host services call, the root context's wait (never
 *    allowed), and SIGINT through the signal module: run on the main
 *    loop, and delivered again only because its callback continued.
 */
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include <glib.h>

#include "commonState.h"
#include "cui/cui.h"
#include "guiKit.h"
#include "pevrel/pevrel.h"
#include "vmdbPoll.h"

namespace {

/* A home and a display, but GTK left to the application object. */
class AppEnvironment : public guikit::HomeEnvironment {
public:
   void SetUp() override {
      guikit::HomeEnvironment::SetUp();
      std::string error;
      ASSERT_TRUE(server_.Start(&error)) << error;
      setenv("DISPLAY", server_.GetDisplay().c_str(), 1);
      std::string dir = GetHome() + "/.halvex";
      mkdir(dir.c_str(), 0700);
      const char *build = getenv("TW_BINARY_DIR");
      std::ofstream(dir + "/config") << "libdir = \"" << (build != NULL ? build : "") << "\"\n"
                                     << "tarnwick.log.filename = \"" << GetHome()
                                     << "/tarnwick.log\"\n"
                                     << "useHAL = \"FALSE\"\n";
   }
   void TearDown() override { server_.Stop(); }

private:
   guikit::Server server_;
};

::testing::Environment *const gEnv =
   ::testing::AddGlobalTestEnvironment(new AppEnvironment);


TEST(PumpGUI, RunsOnePendingEventPerCallElseReturns)
{
   int argc = 1;
   char arg0[] = "tarnwick";
   char *args[] = {arg0, NULL};
   char **argv = args;
   Gtk::Main kit(argc, argv);
   while (g_main_context_iteration(NULL, FALSE)) {
   }

   int ran = 0;
   auto once = [](gpointer data) -> gboolean {
      (*static_cast<int *>(data))++;
      return FALSE;
   };
   /* Two turns' worth: one iteration dispatches only the sources of the
    * highest priority ready. */
   g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, once, &ran, NULL);
   g_idle_add_full(G_PRIORITY_LOW, once, &ran, NULL);
   pevrel::Pevrel::PumpGUI();
   EXPECT_EQ(1, ran);
   pevrel::Pevrel::PumpGUI();
   EXPECT_EQ(2, ran);
   /* Nothing pending: it yields and comes back (a blocking iteration
    * would never return here). */
   for (int i = 0; i < 3; i++) {
      pevrel::Pevrel::PumpGUI();
   }
   EXPECT_EQ(2, ran);
}


TEST(OnContextWait, StopsTheProgram)
{
   ::testing::FLAGS_gtest_death_test_style = "threadsafe";
   int32 timeout = 1000;
   EXPECT_DEATH(pevrel::Pevrel::OnContextWait(&timeout),
                "NOT_REACHED [^ ]*apps/tarnwick/linux/pevrel:[0-9]+");
}


TEST(DoExitAction, AnUnknownCodeStopsTheProgram)
{
   ::testing::FLAGS_gtest_death_test_style = "threadsafe";
   int argc = 1;
   char arg0[] = "tarnwick";
   char *args[] = {arg0, NULL};
   char **argv = args;
   for (int code : {0, 3, -1}) {
      EXPECT_DEATH({
         pevrel::Pevrel app(argc, argv);
         app.DoExitAction(code);
      }, "NOT_IMPLEMENTED [^ ]*apps/tarnwick/linux/pevrel:[0-9]+") << code;
   }
}


/* The saved place keeps the sign of each offset: a window partly beyond
 * the left or top edge reads back as such. */
TEST(FormatPosition, WritesSizeAndSignedOffsets)
{
   const struct {
      unsigned w, h;
      int x, y;
      const char *text;
   } cases[] = {
      {800, 600, 10, -20, "800x600+10-20"},
      {640, 480, 0, 0, "640x480+0+0"},
      {1, 1, -5, 7, "1x1-5+7"},
      {4000000000u, 2, -2147483647 - 1, 2147483647, "4000000000x2-2147483648+2147483647"},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.text, pevrel::Pevrel::FormatPosition(c.w, c.h, c.x, c.y));
   }
}


/* Ends the loop if it is still running after 30 s; whether it had to. */
struct Guard {
   bool fired = false;
   guint id;
   Guard() {
      id = g_timeout_add_seconds(30, [](gpointer data) -> gboolean {
         static_cast<Guard *>(data)->fired = true;
         Gtk::Main::quit();
         return FALSE;
      }, this);
   }
   ~Guard() {
      if (!fired) {
         g_source_remove(id);
      }
   }
};


/* The descriptor watches on the database's GTK poll object. */
size_t
PollWatches()
{
   VmdbPoll *poll = VmdbPollGtk_Get();
   size_t n = 0;
   for (VmdbPollLink *l = poll->watches.next; l != &poll->watches; l = l->next) {
      n++;
   }
   return n;
}


TEST(SigInt, EndsTheLoopFromTheMainLoopAndIsDeliveredAgain)
{
   int argc = 1;
   char arg0[] = "tarnwick";
   char *args[] = {arg0, NULL};
   char **argv = args;
   size_t watches = PollWatches();
   {
      pevrel::Pevrel app(argc, argv);
      ASSERT_EQ(&app, pevrel::Pevrel::GetInstance());

      /* Taken by the signal module's handler: nothing runs inside it,
       * and the process goes on. */
      raise(SIGINT);
      EXPECT_EQ(0, Gtk::Main::level());

      /* The first run of the loop brings the program up (the licence is
       * not accepted in this home: the agreement shows), then the signal
       * module's timer delivers the signal and the quit ends the loop. */
      {
         Guard guard;
         Gtk::Main::run();
         EXPECT_FALSE(guard.fired) << "the first SIGINT did not end the loop";
      }
      EXPECT_NE(nullptr, app.GetVMClient());
      EXPECT_NE(nullptr, cui::GetPrefs());
      EXPECT_NE(nullptr, cui::GetHost());
      EXPECT_LT(watches, PollWatches());

      /* The callback continued the signal: the next one is delivered
       * too. */
      raise(SIGINT);
      {
         Guard guard;
         Gtk::Main::run();
         EXPECT_FALSE(guard.fired) << "the second SIGINT was not delivered";
      }
   }
   /* Torn down whole: host services ended (their watches gone), nothing
    * registered left behind, the common state freed. */
   EXPECT_EQ(watches, PollWatches());
   EXPECT_EQ(nullptr, pevrel::Pevrel::GetInstance());
   EXPECT_EQ(nullptr, cui::GetPrefs());
   EXPECT_EQ(nullptr, cui::GetHost());
   EXPECT_EQ(nullptr, cui::GetVMMgr());
   EXPECT_EQ(nullptr, cui::GetRpcMgr());
   EXPECT_EQ(nullptr, CommonState_Get());
}

} // namespace
