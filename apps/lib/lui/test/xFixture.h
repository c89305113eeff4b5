/* xFixture.h --
 *    The dialog tests' X server and window helpers: each test program
 *    starts an Xvfb of its own (it picks a free display and dies with the
 *    program), initialises GTK on it, and reaches the dialogs' windows as
 *    a user and a window manager would: through the X server.
 */
#ifndef LUI_X_FIXTURE_H
#define LUI_X_FIXTURE_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtkmm/main.h>

#include "lui/DlgMgr.h"
#include "lui/VmDlg.h"
#include "xProbe.h"

class XvfbEnv : public ::testing::Environment {
public:
   void SetUp() override {
      int fds[2];
      ASSERT_EQ(0, pipe(fds));
      pid_ = fork();
      ASSERT_GE(pid_, 0);
      if (pid_ == 0) {
         prctl(PR_SET_PDEATHSIG, SIGTERM);
         close(fds[0]);
         int null = open("/dev/null", O_WRONLY);
         dup2(null, 1);
         dup2(null, 2);
         std::string fd = std::to_string(fds[1]);
         execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0",
                "1024x768x24", "-nolisten", "tcp", "-noreset", (char *)NULL);
         _exit(127);
      }
      close(fds[1]);
      std::string display;
      struct pollfd p = {fds[0], POLLIN, 0};
      char c;
      while (poll(&p, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') {
         display += c;
      }
      close(fds[0]);
      ASSERT_FALSE(display.empty()) << "Xvfb did not start";
      setenv("DISPLAY", (":" + display).c_str(), 1);
      static int argc = 1;
      static char arg0[] = "lui_test";
      static char *args[] = {arg0, NULL};
      static char **argv = args;
      kit_ = new Gtk::Main(argc, argv);
   }
   void TearDown() override {
      if (pid_ > 0) {
         kill(pid_, SIGTERM);
         waitpid(pid_, NULL, 0);
      }
   }

private:
   pid_t pid_ = -1;
   Gtk::Main *kit_ = NULL;
};

/* Runs the toolkit until the X server has seen everything and nothing is
 * left to do. */
static inline void
XPump()
{
   for (int round = 0; round < 3; round++) {
      gdk_flush();
      while (gtk_events_pending()) {
         gtk_main_iteration_do(FALSE);
      }
   }
}

/* As the X server sees it. */
static inline bool
XViewable(Gtk::Window &w)
{
   return w.get_realized() && XProbeViewable(w.get_window()->gobj());
}

static inline unsigned long
XidOf(Gtk::Window &w)
{
   return XProbeXid(w.get_window()->gobj());
}

/* The window manager's close. */
static inline void
XClose(Gtk::Window &w)
{
   XProbeClose(w.get_window()->gobj());
   XPump();
}

static inline void
XKey(Gtk::Window &w, const char *keysym)
{
   XProbeKey(w.get_window()->gobj(), keysym);
   XPump();
}

/* Every widget below w, internal children included, depth first. */
static inline void
XWidgets(GtkWidget *w, std::vector<GtkWidget *> &out)
{
   out.push_back(w);
   if (GTK_IS_CONTAINER(w)) {
      gtk_container_forall(GTK_CONTAINER(w),
                           [](GtkWidget *child, gpointer data) {
                              XWidgets(child, *static_cast<std::vector<GtkWidget *> *>(data));
                           },
                           &out);
   }
}

template <class Pred>
static inline std::vector<GtkWidget *>
XFind(Gtk::Window &w, Pred pred)
{
   std::vector<GtkWidget *> all, out;
   XWidgets(GTK_WIDGET(w.gobj()), all);
   for (GtkWidget *x : all) {
      if (pred(x)) {
         out.push_back(x);
      }
   }
   return out;
}

/* The button at i of a dialog window's row. */
static inline GtkWidget *
XButton(Gtk::Window &w, int i)
{
   GList *children = gtk_container_get_children(
      GTK_CONTAINER(VmDlg_GetButtonBox(VM_DLG(w.gobj()))));
   GtkWidget *b = GTK_WIDGET(g_list_nth_data(children, i));
   g_list_free(children);
   return b;
}

/* A manager on a visible parent window; it records its count changes. */
class TMgr : public lui::DlgMgr {
public:
   explicit TMgr(Gtk::Window &parent) : parent_(parent) {}
   Gtk::Widget *GetParentWidget() override { return &parent_; }
   void OnDlgCountChanged(int32 delta) override { deltas.push_back(delta); }

   std::vector<int32> deltas;

private:
   Gtk::Window &parent_;
};

static inline lui::ManageableDlg *
XView(cui::Dlg *model)
{
   return dynamic_cast<lui::ManageableDlg *>(model);
}

#endif
