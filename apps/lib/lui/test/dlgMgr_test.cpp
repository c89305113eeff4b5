/* dlgMgr_test.cpp --
 *    The GTK dialog factory in real windows on an X server of the test's
 *    own: each operation's window, the button row, the answer path and
 *    the manager's keeping of its dialogs.
 */
#include "xFixture.h"

#include <stdlib.h>

#include <functional>

#include <gdk/gdkx.h>
#include <gtkmm/filechooser.h>

#include "cui/FileFilter.h"
#include "lui/Dlg.h"
#include "lui/DlgChoice.h"
#include "lui/DlgFileBrowser.h"
#include "lui/fileFilter.h"
#include "test/twTempDir.h"

namespace {

::testing::Environment *const gXvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnv);

// The helpers return whole lists, so one EXPECT_EQ compares a complete row of labels or buttons in
// order and prints both sides when they differ.
typedef std::vector<std::string> Seq;

// Each test gets a fresh parent window, already shown, and a manager bound to it. Tests change
// something, let the events run with XPump, and then look at the widgets or ask the X server.
class Gui : public ::testing::Test {
protected:
   void SetUp() override {
      parent.set_title("parent");
      parent.set_default_size(200, 100);
      parent.show();
      XPump();
   }
   void TearDown() override {
      // The dialogs are transient for parent, so the manager and the dialogs it still holds go
      // while parent exists. A test may therefore leave dialogs open.
      mgr.reset();
      XPump();
   }
   /* Labels in a window, in tree order. */
   static Seq Texts(Gtk::Window &w) {
      Seq out;
      for (GtkWidget *l : XFind(w, [](GtkWidget *x) { return GTK_IS_LABEL(x); })) {
         out.push_back(gtk_label_get_text(GTK_LABEL(l)));
      }
      return out;
   }
   static bool Shows(Gtk::Window &w, const std::string &text) {
      // Compares whole labels: "Tip" would not match "Tip one.".
      Seq t = Texts(w);
      return std::find(t.begin(), t.end(), text) != t.end();
   }
   /* The stock icon of a message, "" without one. */
   static std::string Icon(Gtk::Window &w) {
      for (GtkWidget *i : XFind(w, [](GtkWidget *x) { return GTK_IS_IMAGE(x); })) {
         if (gtk_image_get_storage_type(GTK_IMAGE(i)) == GTK_IMAGE_STOCK) {
            gchar *id = NULL;
            GtkIconSize size;
            gtk_image_get_stock(GTK_IMAGE(i), &id, &size);
            // Stock buttons hold stock images as well. Only the message icon has the dialog size,
            // so the size tells them apart.
            if (size == GTK_ICON_SIZE_DIALOG) {
               return id;
            }
         }
      }
      return "";
   }
   // The type check accepts derived types too, so a subclass of the given widget type is counted.
   static size_t Count(Gtk::Window &w, GType type) {
      return XFind(w, [type](GtkWidget *x) { return G_TYPE_CHECK_INSTANCE_TYPE(x, type); }).size();
   }
   /* The button row: "stock:gtk-ok", "_Retry (mnemonic, icon)", "Keep_it". */
   static Seq Buttons(Gtk::Window &w) {
      Seq out;
      // The caller frees this list, but the buttons in it still belong to the box.
      GList *children = gtk_container_get_children(
         GTK_CONTAINER(VmDlg_GetButtonBox(VM_DLG(w.gobj()))));
      for (GList *l = children; l != NULL; l = l->next) {
         GtkButton *b = GTK_BUTTON(l->data);
         const char *label = gtk_button_get_label(b);
         std::string s = gtk_button_get_use_stock(b) ? "stock:" : "";
         s += label != NULL ? label : "";
         // For a stock button the label is the stock id itself. For others the suffix tells
         // whether an underscore marks a mnemonic; "Keep_it" gets none because its underscore is
         // plain text.
         if (!gtk_button_get_use_stock(b) && gtk_button_get_use_underline(b)) {
            s += gtk_button_get_image(b) != NULL ? " (mnemonic, icon)" : " (mnemonic)";
         }
         out.push_back(s);
      }
      g_list_free(children);
      return out;
   }

   static void Click(Gtk::Window &w, int i) {
      // The clicked signal is emitted synchronously. Depending on the code the response returns,
      // the dialog may be gone afterwards, and then w must not be used.
      gtk_button_clicked(GTK_BUTTON(XButton(w, i)));
      XPump();
   }
   /* Counts destroyed emissions of a model. */
   static void CountDestroyed(cui::Dlg *d, int &n) {
      // The slot keeps a reference to n, so the counter must live at least as long as the model.
      d->destroyed.connect([&n] { n++; });
   }

   Gtk::Window parent;
   // A pointer, so that a test can destroy the manager halfway and make another for the same
   // parent.
   std::unique_ptr<TMgr> mgr{new TMgr(parent)};
};

TEST_F(Gui, EachOperationShowsAWindowOfItsKind)
{
   const Seq yesNo = {"Yes", "No"};
   // The last fields are what the window must show, which is not always what was passed in. An
   // empty title gives the kind's own, such as "Warning", and an error is titled "Error" even when
   // "Box" is asked for.
   struct Case {
      const char *kind;
      std::function<cui::Dlg *(lui::DlgMgr &)> make;
      const char *title, *text, *icon;
      size_t boxes, entries, bars;
      Seq buttons;
   } cases[] = {
      {"info", [](lui::DlgMgr &m) { return m.CreateInfoDlg("Disk is full.", "Box"); },
       "Box", "Disk is full.", "gtk-dialog-info", 0, 0, 0, {"stock:gtk-ok"}},
      {"warning", [](lui::DlgMgr &m) { return m.CreateWarningDlg("Low memory.", ""); },
       "Warning", "Low memory.", "gtk-dialog-warning", 0, 0, 0, {"stock:gtk-ok"}},
      {"error", [](lui::DlgMgr &m) { return m.CreateErrorDlg("It broke.", "Box"); },
       "Error", "It broke.", "gtk-dialog-error", 0, 0, 0, {"stock:gtk-ok"}},
      {"hint", [](lui::DlgMgr &m) { return m.CreateHintDlg("Press Ctrl.", "Box"); },
       "Box", "Press Ctrl.", "gtk-dialog-info", 1, 0, 0, {"stock:gtk-ok"}},
      {"question", [&](lui::DlgMgr &m) { return m.CreateQuestionDlg("Go?", yesNo, 1, 0, "Box"); },
       "Box", "Go?", "gtk-dialog-question", 0, 0, 0, {"stock:gtk-yes", "stock:gtk-no"}},
      {"sQuestion", [&](lui::DlgMgr &m) {
          return static_cast<cui::DlgChoice *>(m.CreateSQuestionDlg("Reset?", yesNo, 1, 0, ""));
       },
       "Question", "Reset?", "gtk-dialog-question", 1, 0, 0, {"stock:gtk-yes", "stock:gtk-no"}},
      {"tip", [](lui::DlgMgr &m) {
          return static_cast<cui::DlgChoice *>(m.CreateTipDlg("Tip one.", {"Next tip", "Close"}, 1, 1, ""));
       },
       "Tip", "Tip one.", "gtk-dialog-info", 1, 0, 0, {"Next tip", "stock:gtk-close"}},
      {"password", [](lui::DlgMgr &m) { return m.CreatePasswordDlg("Key for disk:"); },
       "Password", "Key for disk:", "", 0, 2, 0, {"stock:gtk-ok", "stock:gtk-cancel"}},
      {"progress", [](lui::DlgMgr &m) { return m.CreateProgressDlg("Cloning..."); },
       "Cloning...", "Cloning...", "", 0, 0, 1, {"stock:gtk-cancel"}},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.kind);
      cui::Dlg *model = c.make(*mgr);
      ASSERT_NE(nullptr, model);
      int destroyed = 0;
      CountDestroyed(model, destroyed);
      XPump();
      Gtk::Window &w = XView(model)->GetWindow();
      EXPECT_TRUE(XViewable(w));
      EXPECT_EQ(&parent, w.get_transient_for());
      EXPECT_EQ(c.title, w.get_title());
      EXPECT_TRUE(Shows(w, c.text)) << ::testing::PrintToString(Texts(w));
      EXPECT_EQ(c.icon, Icon(w));
      EXPECT_EQ(c.boxes, Count(w, GTK_TYPE_CHECK_BUTTON));
      EXPECT_EQ(c.entries, Count(w, GTK_TYPE_ENTRY));
      EXPECT_EQ(c.bars, Count(w, GTK_TYPE_PROGRESS_BAR));
      EXPECT_EQ(c.buttons, Buttons(w));
      // One, not more, because each earlier round deleted its model.
      EXPECT_EQ(1u, mgr->GetDlgCount());
      /* The model reads and sets the box the user sees. */
      if (cui::DlgSuppress *s = dynamic_cast<cui::DlgSuppress *>(model)) {
         GtkToggleButton *box = GTK_TOGGLE_BUTTON(
            XFind(w, [](GtkWidget *x) { return GTK_IS_CHECK_BUTTON(x); })[0]);
         EXPECT_FALSE(s->GetSuppressed());
         // Checked in both directions: a change in the widget must reach the model, and a change
         // in the model must reach the widget.
         gtk_toggle_button_set_active(box, TRUE);
         EXPECT_TRUE(s->GetSuppressed());
         s->SetSuppressed(false);
         EXPECT_FALSE(gtk_toggle_button_get_active(box));
      }
      if (cui::DlgTip *t = dynamic_cast<cui::DlgTip *>(model)) {
         t->SetText("Tip two.");
         EXPECT_TRUE(Shows(w, "Tip two."));
         // The new text must replace the old one, not appear beside it.
         EXPECT_FALSE(Shows(w, c.text));
      }
      // Taken while the window exists, as w cannot be asked for its id once the model is deleted.
      unsigned long xid = XidOf(w);
      EXPECT_TRUE(XProbeExists(xid));
      // Deleting the model takes its window along. The checks below expect one destroyed signal, a
      // manager that no longer counts the dialog, and no window on the server.
      delete model;
      XPump();
      EXPECT_EQ(1, destroyed);
      EXPECT_EQ(0u, mgr->GetDlgCount());
      /* The window is gone from the X server too. */
      EXPECT_FALSE(XProbeExists(xid));
   }
   std::vector<int32> deltas;
   // Each dialog reports 1 when made and -1 when deleted. As only one is open at a time, the nine
   // rows give nine such pairs in turn.
   for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
      deltas.insert(deltas.end(), {1, -1});
   }
   EXPECT_EQ(deltas, mgr->deltas);
}

TEST_F(Gui, ChoicesBecomeButtons)
{
   cui::DlgQuestion *q = mgr->CreateQuestionDlg(
      "Which?", {"Yes", "no", "Help", "Retry", "Abort", "Keep_it", "OK", "Cancel"}, 1, 0, "");
   XPump();
   Gtk::Window &w = XView(q)->GetWindow();
   // Known words become stock buttons whatever their case, as "no" shows. "Retry" and "Abort" get
   // a mnemonic on the first letter and an icon, and an unknown text stays as it is.
   EXPECT_EQ((Seq{"stock:gtk-yes", "stock:gtk-no", "stock:gtk-help", "_Retry (mnemonic, icon)",
                  "_Abort (mnemonic, icon)", "Keep_it", "stock:gtk-ok", "stock:gtk-cancel"}),
             Buttons(w));
   GtkWidget *box = VmDlg_GetButtonBox(VM_DLG(w.gobj()));
   for (int i = 0; i < 8; i++) {
      // Only Help, at index 2, is a secondary child, which GTK sets apart from the other buttons
      // of the row.
      EXPECT_EQ(i == 2, gtk_button_box_get_child_secondary(GTK_BUTTON_BOX(box), XButton(w, i))) << i;
   }
   // The default index 0 decides both the button that Enter activates and the one that has the
   // focus at first.
   EXPECT_EQ(XButton(w, 0), GTK_WIDGET(gtk_window_get_default_widget(GTK_WINDOW(w.gobj()))));
   EXPECT_EQ(XButton(w, 0), gtk_window_get_focus(GTK_WINDOW(w.gobj())));
   delete q;

   /* Escape and the window's close answer the cancel index. */
   for (int how = 0; how < 2; how++) {
      SCOPED_TRACE(how);
      // Cancel is index 2 here, apart from both the default 0 and the "No" button, so the expected
      // "choice 2" can only come from the cancel index.
      cui::DlgQuestion *d = mgr->CreateQuestionDlg("Go?", {"Yes", "No", "Later"}, 2, 0, "");
      XPump();
      Seq seq;
      d->response.connect([&seq, d] {
         seq.push_back("choice " + std::to_string(d->GetChoice()));
         // Code 2 has the dialog deleted after the slot returns, so d is not used after the key or
         // the close below. The results are read from seq and destroyed instead.
         return 2;
      });
      int destroyed = 0;
      CountDestroyed(d, destroyed);
      Gtk::Window &dw = XView(d)->GetWindow();
      if (how == 0) {
         XKey(dw, "Escape");
      } else {
         XClose(dw);
      }
      EXPECT_EQ(Seq{"choice 2"}, seq);
      EXPECT_EQ(1, destroyed);
   }

   /* Without a cancel index neither does anything; without a default
    * index no button is the default. */
   cui::DlgQuestion *d = mgr->CreateQuestionDlg("Must answer", {"A", "B"}, -1, -1, "");
   XPump();
   int responses = 0;
   d->response.connect([&responses] { responses++; return 2; });
   Gtk::Window &dw = XView(d)->GetWindow();
   XKey(dw, "Escape");
   XClose(dw);
   EXPECT_EQ(0, responses);
   EXPECT_TRUE(XViewable(dw));
   EXPECT_EQ(nullptr, gtk_window_get_default_widget(GTK_WINDOW(dw.gobj())));
   // The dialog is still open and usable after the ignored Escape and close. Its button answers
   // once, and code 2 then removes it.
   Click(dw, 1);
   EXPECT_EQ(1, responses);
   EXPECT_EQ(0u, mgr->GetDlgCount());
}

TEST_F(Gui, TheAnswerPathAppliesTheCode)
{
   // The codes as the rows show them: 0 leaves the dialog open and usable again, 1 leaves it open
   // but insensitive, 2 deletes it. In the last two rows the slot has already deleted the model,
   // and the returned code must then have nothing left to act on.
   struct Case {
      int code;
      bool deletesItself;
      bool alive, sensitive;
   } cases[] = {
      {0, false, true, true},
      {1, false, true, false},
      {2, false, false, false},
      {1, true, false, false},
      {2, true, false, false},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE("code " + std::to_string(c.code) + (c.deletesItself ? " deleting" : ""));
      cui::DlgQuestion *d = mgr->CreateQuestionDlg("Go?", {"Yes", "No"}, 1, 0, "");
      XPump();
      int destroyed = 0, responses = 0;
      CountDestroyed(d, destroyed);
      // Starts true, so the EXPECT_FALSE below holds only if the slot ran and found the window
      // insensitive.
      bool wasSensitive = true;
      Gtk::Window &w = XView(d)->GetWindow();
      d->response.connect([&, d] {
         responses++;
         // Read before the possible delete, since w goes away with d. The window is already
         // insensitive here, so a second click cannot answer while the first is being handled.
         wasSensitive = w.get_sensitive();
         if (c.deletesItself) {
            // Deletes the model during its own signal. The code that emitted it has to notice this
            // before it applies the returned value to the window.
            delete d;
         }
         return c.code;
      });
      Click(w, 0);
      EXPECT_EQ(1, responses);
      EXPECT_FALSE(wasSensitive);
      EXPECT_EQ(c.alive ? 0 : 1, destroyed);
      EXPECT_EQ(c.alive ? 1u : 0u, mgr->GetDlgCount());
      // w and d may be touched only in the rows where the dialog survives.
      if (c.alive) {
         EXPECT_EQ(c.sensitive, w.get_sensitive());
         EXPECT_EQ(0, d->GetChoice());
         delete d;
      }
   }
}

TEST_F(Gui, AnyOtherCodeStopsTheProgram)
{
   // The threadsafe style runs the statement in a newly started copy of the test program, not in a
   // plain fork that would share this process's X connection.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_DEATH(
      {
         cui::DlgInfo *d = mgr->CreateInfoDlg("x", "");
         d->response.connect([] { return 3; });
         XPump();
         Click(XView(d)->GetWindow(), 0);
      },
      "response code 3");
}

TEST_F(Gui, ProgressShowsThePercentageAndItsCancel)
{
   cui::DlgProgress *p = mgr->CreateProgressDlg("Creating Disk...");
   XPump();
   Gtk::Window &w = XView(p)->GetWindow();
   GtkProgressBar *bar = GTK_PROGRESS_BAR(
      XFind(w, [](GtkWidget *x) { return GTK_IS_PROGRESS_BAR(x); })[0]);
   struct Step {
      unsigned percent;
      double fraction;
      // The fraction stops at 1.0 while the text does not: 250 fills the bar and still reads
      // "250%".
      const char *text;
   } steps[] = {{0, 0.0, "0%"}, {42, 0.42, "42%"}, {100, 1.0, "100%"}, {250, 1.0, "250%"}};
   for (const Step &s : steps) {
      p->SetPercent(s.percent);
      EXPECT_DOUBLE_EQ(s.fraction, gtk_progress_bar_get_fraction(bar)) << s.percent;
      EXPECT_STREQ(s.text, gtk_progress_bar_get_text(bar)) << s.percent;
   }
   p->SetText("Creating Disk... (2 of 2)");
   EXPECT_TRUE(Shows(w, "Creating Disk... (2 of 2)"));

   int responses = 0;
   p->response.connect([&responses] { responses++; return 1; });
   /* Turned off, Cancel answers to nothing. */
   p->SetCancelEnabled(false);
   // Turning the button off must silence Escape and the window's close as well, since all three
   // lead to the same answer.
   EXPECT_FALSE(gtk_widget_get_sensitive(XButton(w, 0)));
   XKey(w, "Escape");
   XClose(w);
   EXPECT_EQ(0, responses);
   p->SetCancelEnabled(true);
   EXPECT_TRUE(gtk_widget_get_sensitive(XButton(w, 0)));
   XKey(w, "Escape");
   EXPECT_EQ(1, responses);
   /* Code 1: open and insensitive until its model acts. */
   EXPECT_FALSE(w.get_sensitive());
   // The first Escape was answered with code 1, so the window is insensitive and a second one must
   // not respond again. The dialog stays open and is left to TearDown.
   XKey(w, "Escape");
   EXPECT_EQ(1, responses);
   EXPECT_EQ(1u, mgr->GetDlgCount());
}

TEST_F(Gui, PasswordEntriesAreMasked)
{
   cui::DlgPassword *p = mgr->CreatePasswordDlg("Key:");
   XPump();
   Gtk::Window &w = XView(p)->GetWindow();
   ASSERT_EQ(2u, Count(w, GTK_TYPE_ENTRY));
   /* The entries by their labels' mnemonics. */
   std::vector<GtkWidget *> entries;
   // Looking the entries up through their labels fixes the order, whatever the layout: entries[0]
   // is the password and entries[1] the confirmation.
   for (const char *name : {"Password:", "Confirm:"}) {
      for (GtkWidget *l : XFind(w, [](GtkWidget *x) { return GTK_IS_LABEL(x); })) {
         if (std::string(gtk_label_get_text(GTK_LABEL(l))) == name) {
            entries.push_back(gtk_label_get_mnemonic_widget(GTK_LABEL(l)));
         }
      }
   }
   ASSERT_EQ(2u, entries.size());
   for (GtkWidget *e : entries) {
      ASSERT_TRUE(GTK_IS_ENTRY(e));
      EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(e)));
   }
   gtk_entry_set_text(GTK_ENTRY(entries[0]), "s3cret");
   // Deliberately different from the first entry. The dialog still responds and hands over both
   // texts, so comparing them is up to the slot.
   gtk_entry_set_text(GTK_ENTRY(entries[1]), "s3cre");
   Seq seq;
   p->response.connect([&seq, p] {
      seq.push_back(p->GetPassword() + "|" + p->GetConfirmation());
      return 2;
   });
   Click(w, 0);
   EXPECT_EQ(Seq{"s3cret|s3cre"}, seq);
   EXPECT_EQ(0u, mgr->GetDlgCount());

   /* Cancel and the window's close take the dialog away unanswered. */
   for (int how = 0; how < 2; how++) {
      cui::DlgPassword *q = mgr->CreatePasswordDlg("Key:");
      XPump();
      int responses = 0, destroyed = 0;
      q->response.connect([&responses] { responses++; return 2; });
      CountDestroyed(q, destroyed);
      if (how == 0) {
         // Button 1 is Cancel. Unlike a question, where cancelling is an answer with the cancel
         // index, this dialog only emits destroyed.
         Click(XView(q)->GetWindow(), 1);
      } else {
         XClose(XView(q)->GetWindow());
      }
      EXPECT_EQ(0, responses);
      EXPECT_EQ(1, destroyed);
   }
}

TEST_F(Gui, FileChooserFilters)
{
   const cui::FileFilter both = {"Both (*.a, *.b)", {"*.a", "*.b"}};
   const std::vector<cui::FileFilter> filters = {cui::filter::VMs, cui::filter::LegacyVMs, both};
   std::string dirText = twtest::TempRoot() + "/lui-chooser-XXXXXX";
   // mkdtemp fills in the X characters in place, so dir points into dirText and holds the final
   // name from here on.
   char *dir = &dirText[0];
   ASSERT_NE(nullptr, mkdtemp(dir));
   // selected counts the filters passed in, not the "All Files" entry put before them: 0 is the
   // first given filter and 2 is "Both". An index outside the list, such as -1 or 7 with three
   // filters, falls back to "All Files".
   struct Case {
      int32 selected;
      const char *current;
   } cases[] = {
      {-1, "All Files"},
      {0, "Virtual Machines (*.hvx)"},
      {2, "Both (*.a, *.b)"},
      {7, "All Files"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.selected);
      cui::DlgFileBrowser *f = mgr->CreateFileBrowserDlg("Find the disk", dir, "x.hvx",
                                                         filters, c.selected);
      XPump();
      Gtk::Window &w = XView(f)->GetWindow();
      EXPECT_TRUE(XViewable(w));
      EXPECT_EQ(&parent, w.get_transient_for());
      EXPECT_EQ("Find the disk", w.get_title());
      GtkFileChooser *chooser = GTK_FILE_CHOOSER(w.gobj());
      EXPECT_STREQ(c.current, gtk_file_filter_get_name(gtk_file_chooser_get_filter(chooser)));
      /* Every filter, the all-files one first, each with its patterns. */
      GSList *list = gtk_file_chooser_list_filters(chooser);
      Seq names, matches;
      for (GSList *l = list; l != NULL; l = l->next) {
         GtkFileFilter *ff = GTK_FILE_FILTER(l->data);
         names.push_back(gtk_file_filter_get_name(ff));
         std::string m;
         // Each filter is tried on the same five names, and those it accepts are joined by spaces.
         // "Both" gives "x.a x.b", which shows that two patterns in one filter work as
         // alternatives.
         for (const char *file : {"a.hvx", "a.cfg", "x.a", "x.b", "x.c"}) {
            GtkFileFilterInfo info = {};
            // Tells GTK which fields of info are filled in; only the display name is.
            info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
            info.display_name = file;
            if (gtk_file_filter_filter(ff, &info)) {
               m += std::string(m.empty() ? "" : " ") + file;
            }
         }
         matches.push_back(m);
      }
      // Only the list is ours to free. The filters in it belong to the chooser.
      g_slist_free(list);
      EXPECT_EQ((Seq{"All Files", "Virtual Machines (*.hvx)",
                     "Legacy Virtual Machines (*.cfg)", "Both (*.a, *.b)"}),
                names);
      EXPECT_EQ((Seq{"a.hvx a.cfg x.a x.b x.c", "a.hvx", "a.cfg", "x.a x.b"}), matches);
      gchar *folder = gtk_file_chooser_get_current_folder(chooser);
      EXPECT_STREQ(dir, folder);
      g_free(folder);
      delete f;
   }

   /* Accepting is no cancel; the Cancel button and the window's close
    * are. */
   struct Answer {
      int how;   /* a response id, or 0 for the window's close */
      bool cancelled;
   } answers[] = {{GTK_RESPONSE_ACCEPT, false}, {GTK_RESPONSE_CANCEL, true}, {0, true}};
   const std::string file = std::string(dir) + "/disk.hvdk";
   // The file only has to exist so that the chooser can select it; its content does not matter.
   fclose(fopen(file.c_str(), "w"));
   for (const Answer &a : answers) {
      SCOPED_TRACE(a.how);
      cui::DlgFileBrowser *f = mgr->CreateFileBrowserDlg("Open", dir, "", filters, -1);
      XPump();
      Seq seq;
      f->response.connect([&seq, f] {
         seq.push_back(f->IsCancelled() ? "cancelled" : "accepted " + f->GetFileName());
         return 2;
      });
      // Model and view are one object here. The cast reaches the GTK side, which select_filename
      // and the dialog's response need.
      lui::DlgFileBrowser *view = dynamic_cast<lui::DlgFileBrowser *>(f);
      /* The chooser takes a selection once it has read the folder. */
      ASSERT_TRUE(view->select_filename(file));
      // Waits for at most 3000 rounds of 10 ms, some 30 seconds plus the pumping. If the selection
      // never arrives, the ASSERT_EQ below fails instead of the test hanging.
      for (int i = 0; i < 3000 && view->get_filename() != file; i++) {
         XPump();
         g_usleep(10000);
      }
      ASSERT_EQ(file, view->get_filename());
      if (a.how != 0) {
         // The qualified name is needed because the model has a signal called response as well.
         // This calls GTK's method, as a click on the button would.
         view->Gtk::Dialog::response(a.how);
      } else {
         XClose(*view);
      }
      XPump();
      EXPECT_EQ(Seq{a.cancelled ? "cancelled" : "accepted " + file}, seq);
      EXPECT_EQ(0u, mgr->GetDlgCount());
   }
   unlink(file.c_str());
   twtest::RemoveTree(dir);
}

TEST_F(Gui, TheManagerKeepsItsDialogs)
{
   /* Destroying the manager deletes every dialog, each saying so once. */
   int d1 = 0, d2 = 0, d3 = 0;
   // The test does not delete these three; they belong to the manager. Each counter must end at
   // exactly 1, so neither a forgotten dialog nor a repeated signal passes.
   CountDestroyed(mgr->CreateInfoDlg("one", ""), d1);
   CountDestroyed(static_cast<cui::DlgChoice *>(mgr->CreateTipDlg("two", {"Close"}, 0, 0, "")), d2);
   CountDestroyed(mgr->CreateFileBrowserDlg("three", "", "", {}, -1), d3);
   XPump();
   EXPECT_EQ(3u, mgr->GetDlgCount());
   mgr.reset();
   XPump();
   EXPECT_EQ((std::vector<int>{1, 1, 1}), (std::vector<int>{d1, d2, d3}));

   /* A manager that follows its parent: dialogs show and hide with it. */
   mgr.reset(new TMgr(parent));
   // Hidden before tracking starts, so the dialog made next must stay hidden until the parent is
   // shown.
   parent.hide();
   mgr->TrackVisibility();
   cui::DlgInfo *info = mgr->CreateInfoDlg("later", "");
   XPump();
   Gtk::Window &w = XView(info)->GetWindow();
   EXPECT_FALSE(XViewable(w));
   parent.show();
   XPump();
   EXPECT_TRUE(XViewable(w));
   parent.hide();
   XPump();
   EXPECT_FALSE(XViewable(w));
   parent.show();
   mgr->Present(XView(info));
   XPump();
   EXPECT_TRUE(XViewable(w));
   // The new manager began with an empty list. Hiding, showing and presenting the dialog must not
   // report a change in the number of dialogs.
   EXPECT_EQ((std::vector<int32>{1}), mgr->deltas);

   /* The error reporter: a cancellation shows nothing. */
   cui::AbortSlot report = mgr->MakeErrorReporter("Error while suspending: %s.");
   // The first argument says whether the operation was cancelled. If so, no dialog is made and the
   // count stays at 1; otherwise the error text takes the place of %s.
   report(true, cui::Error("no"));
   EXPECT_EQ(1u, mgr->GetDlgCount());
   report(false, cui::Error("disk full"));
   EXPECT_EQ(2u, mgr->GetDlgCount());
   XPump();
   std::vector<Gtk::Window *> tops;
   // The reporter returns no dialog, so its window is looked for among all toplevels by title and
   // full text.
   for (Gtk::Window *t : Gtk::Window::list_toplevels()) {
      if (t->get_title() == "Error" && Shows(*t, "Error while suspending: disk full.")) {
         tops.push_back(t);
      }
   }
   EXPECT_EQ(1u, tops.size());
}


TEST(FormatReason, OneFullStopWhetherTheReasonBringsOneOrNot)
{
   // A full stop at the end of the reason gives way only when the format has one right after %s.
   // So "Wait..." keeps three dots instead of four, while in "(%s) here." and in a bare "%s" the
   // reason is left whole.
   const struct {
      const char *fmt, *reason, *want;
   } cases[] = {
      {"Error: %s.", "It is locked.", "Error: It is locked."},
      {"Error: %s.", "It is locked", "Error: It is locked."},
      {"Error: %s.", "", "Error: ."},
      {"Error: %s.", "Wait...", "Error: Wait..."},
      {"Error (%s) here.", "x.", "Error (x.) here."},
      {"%s", "x.", "x."},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.want, lui::FormatReason(c.fmt, c.reason)) << c.fmt << " " << c.reason;
   }
}


/* The window the X server has as w's WM_TRANSIENT_FOR, 0 without. */
unsigned long
TransientFor(Gtk::Window &w)
{
   Window owner = 0;
   // Asks the X server for the property instead of trusting what GTK has stored. The window must
   // be realized, as get_window() has nothing to offer before that.
   if (!XGetTransientForHint(GDK_WINDOW_XDISPLAY(w.get_window()->gobj()), XidOf(w), &owner)) {
      return 0;
   }
   return owner;
}


TEST_F(Gui, AChooserAndAChoiceDialogManageTheirOwnDialogs)
{
   struct Case {
      const char *what;
      // Returns the dialog seen as a manager of its own and hands out the same dialog as a model,
      // which the test needs to find the window and to delete it.
      std::function<lui::DlgMgr *(cui::Dlg *&)> make;
   } cases[] = {
      {"choice", [this](cui::Dlg *&model) {
          cui::DlgTip *tip = mgr->CreateTipDlg("owner", {"Close"}, 0, 0, "");
          model = tip;
          return dynamic_cast<lui::DlgMgr *>(static_cast<cui::DlgChoice *>(tip));
       }},
      {"chooser", [this](cui::Dlg *&model) {
          cui::DlgFileBrowser *f = mgr->CreateFileBrowserDlg("owner", "", "", {}, -1);
          model = f;
          return dynamic_cast<lui::DlgMgr *>(f);
       }},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      cui::Dlg *owner = NULL;
      lui::DlgMgr *inner = c.make(owner);
      ASSERT_NE(nullptr, inner);
      cui::DlgError *err = inner->CreateErrorDlg("inner trouble", "");
      int gone = 0;
      CountDestroyed(err, gone);
      XPump();
      Gtk::Window &ownerWin = XView(owner)->GetWindow();
      Gtk::Window &errWin = XView(err)->GetWindow();
      ASSERT_TRUE(guikit::WaitFor([&] { return XViewable(errWin); }));
      // The inner dialog must belong to the dialog that made it, not to the outer parent window.
      EXPECT_EQ(XidOf(ownerWin), TransientFor(errWin));
      EXPECT_EQ(1u, inner->GetDlgCount());
      // The outer manager counts only the owner. The error dialog is counted by the inner manager
      // alone.
      EXPECT_EQ(1u, mgr->GetDlgCount());

      // Takes the inner manager and its error dialog along, so neither inner nor err may be used
      // after this. The counter gone lives outside them and shows the single destroyed signal.
      delete owner;
      XPump();
      EXPECT_EQ(1, gone);
      EXPECT_EQ(0u, mgr->GetDlgCount());
   }
}


TEST(FileFilters, TheTableGivesItsFourFilters)
{
   // Ids without a filter give NULL whether they lie between valid ones, like 1, or outside them,
   // like -1 and 10.
   struct Row {
      int id;
      const char *name;   /* NULL: no filter */
      const char *matches;
   } rows[] = {
      {0, "All Files", "a.hvx a.iso a.flp a.img a.txt"},
      {2, "Virtual Machines", "a.hvx"},
      {7, "ISO Images (*.iso)", "a.iso"},
      {8, "Floppy Images (*.flp, *.img)", "a.flp a.img"},
      {1, NULL, ""},
      {9, NULL, ""},
      {-1, NULL, ""},
      {10, NULL, ""},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.id);
      Gtk::FileFilter *f = lui::NewFileFilter(r.id);
      if (r.name == NULL) {
         EXPECT_EQ(nullptr, f);
         continue;
      }
      ASSERT_NE(nullptr, f);
      EXPECT_EQ(r.name, f->get_name());
      std::string m;
      for (const char *file : {"a.hvx", "a.iso", "a.flp", "a.img", "a.txt"}) {
         GtkFileFilterInfo info = {};
         info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
         info.display_name = file;
         if (gtk_file_filter_filter(f->gobj(), &info)) {
            m += std::string(m.empty() ? "" : " ") + file;
         }
      }
      EXPECT_EQ(r.matches, m);
      // This filter was never given to a chooser, so the test has to delete it itself.
      delete f;
   }

   /* Added to a chooser and made current, the chooser selects it. */
   Gtk::FileChooserDialog chooser("Open Virtual Machine", Gtk::FILE_CHOOSER_ACTION_OPEN);
   chooser.add_filter(*lui::NewFileFilter(0));
   Gtk::FileFilter *vms = lui::NewFileFilter(2);
   chooser.add_filter(*vms);
   chooser.set_filter(*vms);
   // Compares the underlying GTK objects, so it holds only if the chooser really uses this filter
   // and not another of the same name.
   EXPECT_EQ(vms->gobj(), chooser.get_filter()->gobj());
   EXPECT_EQ("Virtual Machines", chooser.get_filter()->get_name());
}

} // namespace
