/* eula_test.cpp --
 *    The licence-agreement gate and the About window in real windows on
 *    the test's own X server, over host services in the test process
 *    that write the user's preference file.
 */
#include <stdlib.h>

#include <fstream>
#include <map>

#include <gtkmm/dialog.h>
#include <gtkmm/main.h>
#include <gtkmm/textview.h>

#include "cui/cui.h"
#include "cui/prefs.h"
#include "cuiModelTestUtil.h"
#include "lui/AboutDlg.h"
#include "lui/EULADlg.h"
#include "commonState.h"
#include "pollGtk.h"
#include "preference.h"
#include "xFixture.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

typedef std::vector<std::string> Seq;

const char kApp[] = "Halvex Pevrel";

Seq
Labels(Gtk::Window &w)
{
   Seq out;
   for (GtkWidget *l : XFind(w, [](GtkWidget *x) { return GTK_IS_LABEL(x); })) {
      out.push_back(gtk_label_get_text(GTK_LABEL(l)));
   }
   return out;
}


/* The rows of every table, in order: "label=value"; and the frames'
 * titles. */
Seq
Rows(Gtk::Window &w)
{
   Seq out;
   for (GtkWidget *f : XFind(w, [](GtkWidget *x) { return GTK_IS_FRAME(x); })) {
      out.push_back("[" + std::string(gtk_label_get_text(GTK_LABEL(
                             gtk_frame_get_label_widget(GTK_FRAME(f))))) + "]");
      GtkWidget *t = gtk_bin_get_child(GTK_BIN(f));
      std::map<guint, std::pair<std::string, std::string>> rows;
      GList *kids = gtk_container_get_children(GTK_CONTAINER(t));
      for (GList *l = kids; l != NULL; l = l->next) {
         guint top = 0, left = 0;
         gtk_container_child_get(GTK_CONTAINER(t), GTK_WIDGET(l->data), "top-attach", &top,
                                 "left-attach", &left, NULL);
         GtkLabel *label = GTK_LABEL(l->data);
         std::string text = gtk_label_get_text(label);
         if (left == 0) {
            rows[top].first = text + (gtk_label_get_use_markup(label) &&
                                      std::string(gtk_label_get_label(label)).find("<b>") == 0
                                         ? "(bold)" : "");
         } else {
            rows[top].second = text + (gtk_label_get_selectable(label) ? "(selectable)" : "");
         }
      }
      g_list_free(kids);
      for (const auto &r : rows) {
         out.push_back(r.second.first + "=" + r.second.second);
      }
   }
   return out;
}


Gtk::Window *
Shown(const std::string &title)
{
   for (Gtk::Window *t : Gtk::Window::list_toplevels()) {
      if (t->get_title() == title && t->get_visible()) {
         return t;
      }
   }
   return NULL;
}


class EulaTest : public CuiModelTest {
protected:
   void SetUp() override {
      CuiModelTest::SetUp();
      prefs_.reset(new cui::Prefs);
      cui::SetPrefs(prefs_.get());
      libDir_.reset(new guikit::TempDir);
      mkdir((*libDir_ / "share").c_str(), 0755);
      /* The library directory of the test's own (host services keep
       * the preference file: nothing is saved from here). */
      /* Kept for the process, as the program keeps it. */
      static CommonState *state = CommonState_Get() != NULL ? CommonState_Get()
                                                            : CommonState_Create();
      (void)state;
      if (CommonState_GetSlot(COMMONSTATE_POLL) == NULL) {
         Poll_InitGtk();
      }
      ASSERT_TRUE(Preference_Init());
      Preference_DisableAutoSave();
      Preference_SetString(libDir_->Path().c_str(), "libdir");
   }
   void TearDown() override {
      XPump();
      cui::SetPrefs(NULL);
      prefs_.reset();
      Preference_Exit();
      CuiModelTest::TearDown();
   }
   void WriteAgreement(const std::string &text) {
      std::ofstream(*libDir_ / "share/EULA.txt") << text;
   }
   std::string PrefFile() { return VmdbReadFile(HomePath(".halvex/preferences")); }
   bool Recorded() {
      std::string f = PrefFile();
      return f.find("\"Halvex Pevrel\"") != std::string::npos &&
             f.find("\"34682\"") != std::string::npos;
   }
   /* Runs the dialog and waits until it maps; the count of accepted. */
   Gtk::Window *Open(int &accepted) {
      lui::EULADlg *dlg = new lui::EULADlg(kApp);
      dlg->accepted.connect([&accepted] { accepted++; });
      dlg->Run();
      Gtk::Window *w = NULL;
      EXPECT_TRUE(guikit::WaitFor([&] {
         w = Shown("End User License Agreement");
         return w != NULL && XViewable(*w);
      }));
      return w;
   }
   static Gtk::Button *Button(Gtk::Window &w, const std::string &label) {
      for (GtkWidget *b : XFind(w, [](GtkWidget *x) { return GTK_IS_BUTTON(x); })) {
         const char *l = gtk_button_get_label(GTK_BUTTON(b));
         if (l != NULL && label == l) {
            return Glib::wrap(GTK_BUTTON(b));
         }
      }
      return NULL;
   }
   static std::string Agreement(Gtk::Window &w) {
      std::vector<GtkWidget *> views =
         XFind(w, [](GtkWidget *x) { return GTK_IS_TEXT_VIEW(x); });
      if (views.size() != 1) {
         return "";
      }
      Gtk::TextView *v = Glib::wrap(GTK_TEXT_VIEW(views[0]));
      EXPECT_EQ("monospace", v->get_style()->get_font().get_family());
      EXPECT_FALSE(v->get_editable());
      return v->get_buffer()->get_text();
   }

   std::unique_ptr<cui::Prefs> prefs_;
   std::unique_ptr<guikit::TempDir> libDir_;
};


TEST_F(EulaTest, AcceptRecordsTheBuildOnceAndIsNotAskedAgain)
{
   WriteAgreement("1. Terms.\n");
   int accepted = 0;
   Gtk::Window *w = Open(accepted);
   ASSERT_NE(nullptr, w);
   int width = 0, height = 0;
   w->get_size(width, height);
   EXPECT_EQ(634, width);
   EXPECT_EQ(396, height);
   Seq labels = Labels(*w);
   EXPECT_NE(labels.end(),
             std::find(labels.begin(), labels.end(),
                       "To run Halvex Pevrel,\nplease read and accept the end user license "
                       "agreement."));
   EXPECT_EQ("1. Terms.\n", Agreement(*w));
   EXPECT_FALSE(Recorded());

   Gtk::Button *accept = Button(*w, "_Accept");
   ASSERT_NE(nullptr, accept);
   guikit::ClickWidget(GTK_WIDGET(accept->gobj()));
   ASSERT_TRUE(LoopUntil([&] { return accepted == 1 && Recorded(); })) << PrefFile();
   XPump();
   EXPECT_EQ(nullptr, Shown("End User License Agreement"));

   /* Accepted before: at once, and no window. */
   int again = 0;
   lui::EULADlg *second = new lui::EULADlg(kApp);
   second->accepted.connect([&again] { again++; });
   second->Run();
   EXPECT_EQ(1, again);
   XPump();
   EXPECT_EQ(nullptr, Shown("End User License Agreement"));
   EXPECT_EQ(1, accepted);
}


TEST_F(EulaTest, DeclineEscapeAndCloseQuitTheLoopAndRecordNothing)
{
   WriteAgreement("1. Terms.\n");
   const char *ways[] = {"decline", "escape", "close"};
   for (const char *way : ways) {
      SCOPED_TRACE(way);
      int accepted = 0;
      Gtk::Window *w = Open(accepted);
      ASSERT_NE(nullptr, w);
      std::string how = way;
      bool timedOut = false;
      /* The loop the dialog quits; a timer only bounds a hang. */
      Glib::signal_idle().connect_once([&] {
         if (how == "decline") {
            Button(*w, "_Decline")->clicked();
         } else if (how == "escape") {
            guikit::Focus(XidOf(*w));
            XKey(*w, "Escape");
         } else {
            XClose(*w);
         }
      });
      sigc::connection bound = Glib::signal_timeout().connect([&] {
         timedOut = true;
         Gtk::Main::quit();
         return false;
      }, 30000);
      Gtk::Main::run();
      bound.disconnect();
      EXPECT_FALSE(timedOut);
      XPump();
      EXPECT_EQ(0, accepted);
      EXPECT_EQ(nullptr, Shown("End User License Agreement"));
   }
   /* Whatever was on its way to the file has arrived. */
   ASSERT_TRUE(LoopUntil([&] { return Read("/user/prefState/new/").empty(); }));
   EXPECT_FALSE(Recorded());
}


TEST_F(EulaTest, AMissingAgreementShowsWhyAndCannotBeAccepted)
{
   int accepted = 0;
   Gtk::Window *w = Open(accepted);
   ASSERT_NE(nullptr, w);
   std::string text = Agreement(*w);
   EXPECT_NE(std::string::npos, text.find(*libDir_ / "share/EULA.txt")) << text;
   EXPECT_NE(std::string::npos, text.find("No such file")) << text;
   Gtk::Button *accept = Button(*w, "_Accept");
   ASSERT_NE(nullptr, accept);
   EXPECT_FALSE(accept->is_sensitive());
   static_cast<Gtk::Dialog *>(w)->response(Gtk::RESPONSE_ACCEPT);
   XPump();
   EXPECT_EQ(0, accepted);
   EXPECT_NE(nullptr, Shown("End User License Agreement"));

   Glib::signal_idle().connect_once([&] { Button(*w, "_Decline")->clicked(); });
   Gtk::Main::run();
   EXPECT_EQ(0, accepted);
}


class About : public ::testing::Test {};

TEST_F(About, ShowsTheProductAndTheHostAndTakesRows)
{
   Gtk::Window parent;
   parent.show();
   TMgr mgr(parent);
   lui::AboutDlg *about = new lui::AboutDlg(kApp, "1.0.3 build-34682", Glib::RefPtr<Gdk::Pixbuf>());
   about->AddRow("Virtual machine configuration file:", "/vm/a.hvx");
   about->AddRow("Virtual machine log file:", "/vm/a b.log");
   int gone = 0;
   about->destroyed.connect([&gone] { gone++; });
   mgr.Manage(about);
   ASSERT_TRUE(guikit::WaitFor([&] { return XViewable(*about); }));
   EXPECT_EQ("About Halvex Pevrel", about->get_title());

   char mem[32];
   snprintf(mem, sizeof mem, "%d MB",
            (int)((long long)sysconf(_SC_PHYS_PAGES) * sysconf(_SC_PAGESIZE) / (1024 * 1024)));
   Seq rows = Rows(*about);
   ASSERT_EQ(10u, rows.size()) << ::testing::PrintToString(rows);
   const std::string s = "(selectable)";
   EXPECT_EQ((Seq{"[Product Information]", "Product:(bold)=Halvex Pevrel" + s,
                  "Version:(bold)=1.0.3 build-34682" + s, "[Additional Information]",
                  "Hostname:(bold)=" + Glib::get_host_name() + s,
                  "Memory:(bold)=" + std::string(mem) + s}),
             Seq(rows.begin(), rows.begin() + 6));
   EXPECT_EQ(0u, rows[6].find("Host OS version:(bold)=Linux "));
   EXPECT_EQ(0u, rows[7].find("Current UI log file:(bold)="));
   EXPECT_EQ("Virtual machine log file:(bold)=/vm/a b.log" + s, rows[9]);

   about->Gtk::Dialog::response(Gtk::RESPONSE_CLOSE);
   XPump();
   EXPECT_EQ(1, gone);
   EXPECT_EQ(0u, mgr.GetDlgCount());
}

} // namespace
