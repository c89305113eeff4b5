/* vmSearch_test.cpp --
 *    The web-search item of the application's VM object on the main
 *    window's test bed (windowBed.h) with the search bar on: queries
 *    typed and confirmed with real keys open their search page in the
 *    guest of the VM process stand-in, which logs each "OpenUrl".
 */
#include <gtkmm/entry.h>
#include <gtkmm/menu.h>
#include <gtkmm/togglebutton.h>
#include <gtkmm/toolbar.h>
#include <gtkmm/toolitem.h>

#include "lui/pixbuf.h"
#include "pevrel/searchAction.h"
#include "preference.h"
#include "settingsBed.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

// Everything that follows the client value in the address. Address() and the expectation with
// changed settings both append it, so a change to these parameters is made here once.
const char kTail[] =
   "&forid=1&ie=UTF-8&oe=UTF-8&cof=GALT:#008000;GL:1;DIV:336699;VLC:663399;AH:center;"
   "BGC:FFFFFF;LBGC:336699;ALC:0000FF;LC:0000FF;T:000000;GFNT:0000FF;GIMP:0000FF;FORID:1;";

/* The address of an encoded query with the default settings. */
std::string
Address(const std::string &encoded)
{
   // The argument must already be encoded, since it is pasted in as it is. The page and client
   // here are the values the URL test puts back at its end.
   return "https://www.example.com/custom?q=" + encoded + "&sa=Search&client=pevrel" + kTail;
}


class SearchUrlTest : public ::testing::Test {
protected:
   tarnwick::TestSettings settings_;
};


TEST_F(SearchUrlTest, TheQueryIsEncodedWholeIntoTheAddress)
{
   // Each plus sign grows to three characters, so 4000 of them must come out as 12000, with
   // nothing cut off at some buffer length.
   const std::string big(4000, '+');
   std::string bigEncoded;
   for (size_t i = 0; i < big.size(); i++) {
      bigEncoded += "%2b";
   }
   // Letters and digits pass unchanged and other bytes become a percent sign with two lower-case
   // hex digits. A space is %20, not a plus sign, and a UTF-8 character is encoded byte by byte:
   // the two bytes C3 BC give %c3%bc.
   const struct {
      std::string query, encoded;
   } rows[] = {
      {"a b", "a%20b"},
      {"\xc3\xbc", "%c3%bc"},
      {"C++", "C%2b%2b"},
      {"azAZ09", "azAZ09"},
      {"", ""},
      {"x", "x"},
      {"#;&?=%/", "%23%3b%26%3f%3d%25%2f"},
      {big, bigEncoded},
   };
   for (const auto &row : rows) {
      // Cut to 16 characters so that the 4000-character row does not flood a failure message; the
      // empty row is fine, as substr(0, ...) is valid on an empty string.
      SCOPED_TRACE(row.query.substr(0, 16));
      EXPECT_EQ(row.encoded, pevrel::SearchAction::EncodeQuery(row.query));
      EXPECT_EQ(Address(row.encoded), pevrel::SearchAction::BuildSearchUrl(row.query));
   }
   /* The two settings name the page and the client. */
   Preference_SetString("http://search.test/custom", "tarnwick.search.url");
   Preference_SetString("me", "tarnwick.search.client");
   EXPECT_EQ(std::string("http://search.test/custom?q=a%20b&sa=Search&client=me") + kTail,
             pevrel::SearchAction::BuildSearchUrl("a b"));
   // The settings are read on each call, as the expectation above shows, so the page and client
   // that Address() spells out are set again here.
   Preference_SetString("https://www.example.com/custom", "tarnwick.search.url");
   Preference_SetString("pevrel", "tarnwick.search.client");
}


class SearchTest : public tarnwick::SettingsWindowTest {
protected:
   /* The window with the search bar, the guest able to open addresses. */
   pevrel::VM *OpenSearching() {
      Preference_SetBool(TRUE, "tarnwick.searchbar");
      pevrel::VM *vm = OpenShown();
      Say("set guest/caps/openUrl 1");
      // The capability reaches the action through the main loop, hence the wait. It is an EXPECT
      // because gtest's ASSERT macros return without a value and do not compile in a function that
      // returns a pointer.
      EXPECT_TRUE(LoopUntil([&] { return Action(vm)->get_sensitive(); }));
      return vm;
   }
   static Glib::RefPtr<Gtk::Action> Action(pevrel::VM *vm) {
      return vm->GetActionGroups().at(pevrel::VM::GROUP_VM)->get_action("Search");
   }
   Gtk::Entry *Entry() {
      std::vector<Gtk::Entry *> entries;
      if (Gtk::Widget *item = ui_->get_widget("/Trainwreck/Search")) {
         tarnwick::Collect(item, &entries);
      }
      // Anything but exactly one entry gives nullptr, so callers check the result before using it.
      return entries.size() == 1 ? entries[0] : nullptr;
   }
   /* The line the stand-in logs for the search of an encoded query. */
   static std::string Line(const std::string &encoded) {
      // The fixed text on both sides of the query keeps one search from matching another: for an
      // empty query the line reads "q=&sa=", which no longer query contains.
      return "standin: OpenUrl " + Address(encoded) + " windowState=default\n";
   }
   // Matches without an address, so a search for a wrong query is counted too.
   size_t Searches() { return Count("standin: OpenUrl "); }
   /* After keys that must not search, one that does: exactly one more. */
   ::testing::AssertionResult OneMore(size_t before) {
      if (!Logged("standin: OpenUrl ", before + 1)) {
         return ::testing::AssertionFailure() << "no search";
      }
      // Reaching before + 1 only shows that at least one search came. Draining the loop lets a
      // late second one arrive: with before = 3, a count of 5 here fails as "2 searches".
      VmhsTestDrainLoop();
      if (Searches() != before + 1) {
         return ::testing::AssertionFailure() << Searches() - before << " searches";
      }
      return ::testing::AssertionSuccess();
   }

};


TEST_F(SearchTest, TheEntryShowsTheProviderIconAndTheSpinnerBesideIt)
{
   OpenSearching();
   Gtk::Entry *entry = Entry();
   ASSERT_NE(nullptr, entry);
   ASSERT_TRUE(guikit::WaitFor([&] { return entry->is_drawable(); }));
   EXPECT_TRUE(ui_->get_widget("/Trainwreck/Spinner")->is_drawable());
   /* Search item, then the spinner, on one row. */
   guikit::Rect e = guikit::ScreenRect(GTK_WIDGET(entry->gobj()));
   guikit::Rect s = guikit::ScreenRect(GTK_WIDGET(ui_->get_widget("/Trainwreck/Spinner")->gobj()));
   // In whole pixels this lets the edges touch but not overlap: an entry at 100 with width 150
   // passes with the spinner at 250 and fails at 249.
   EXPECT_LT(e.x + e.width, s.x + 1);

   lui::pixbuf::RasterFile file("google.png");
   Glib::RefPtr<Gdk::Pixbuf> icon = file.GetPixbuf();
   GdkPixbuf *missing = guikit::MissingImage(GTK_ICON_SIZE_MENU);
   guikit::Shot shot;
   double best = 1e9;
   int bestX = 0, y = 0;
   bool shows = guikit::WaitFor([&] {
      // Grabbed anew on each attempt, since a mapped entry may not have painted its icon yet. The
      // icon is expected centred in height: a 26 pixel entry with a 16 pixel icon puts it 5 pixels
      // down.
      shot = guikit::Shot::Grab(e);
      y = e.y + (e.height - icon->get_height()) / 2;
      /* The icon sits at the left, inside the frame. */
      for (int x = e.x; x < e.x + 12; x += 4) {
         // Tried at offsets 0, 4 and 8 from the entry's left edge. The best distance is kept
         // across attempts, but the wait ends on the first one within the limit, so on success
         // bestX belongs to the last shot.
         double d = guikit::Distance(shot, x, y, icon->gobj(), shot.Pixel(e.x + 3, e.y + 3));
         if (d < best) {
            best = d;
            bestX = x;
         }
      }
      return best <= 6.0;
   });
   EXPECT_TRUE(shows) << best << " " << guikit::SaveFailureShot(shot);
   if (shows) {
      // Guards against the toolkit's missing-image picture standing in for the icon. It runs only
      // after a match, because otherwise bestX points at nothing useful.
      EXPECT_TRUE(guikit::DiffersFrom(shot, bestX, y, missing, shot.Pixel(e.x + 3, e.y + 3)));
   }
   g_object_unref(missing);
}


TEST_F(SearchTest, QueriesConfirmedWithReturnOpenInTheGuest)
{
   pevrel::VM *vm = OpenSearching();
   Gtk::Entry *entry = Entry();
   ASSERT_NE(nullptr, entry);
   guikit::Focus(guikit::XidOf(GTK_WIDGET(window_->gobj())));
   ASSERT_TRUE(guikit::WaitFor([&] { return gtk_window_has_toplevel_focus(window_->gobj()); }));
   // Checked first so that the focus seen below can only come from Control+k.
   ASSERT_FALSE(entry->has_focus());
   ASSERT_TRUE(guikit::Key("Control+k"));
   ASSERT_TRUE(guikit::WaitFor([&] { return entry->has_focus(); }));

   const std::string big(4000, 'q');
   const struct {
      std::string typed;   /* through the keyboard */
      std::string set;     /* else put into the entry */
      std::string encoded;
   } rows[] = {
      {"a b", "", "a%20b"},
      {"C++", "", "C%2b%2b"},
      {"Az09", "", "Az09"},
      {"", "\xc3\xbc", "%c3%bc"},
      {"", "", ""},
      {"", big, big},
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(row.encoded.substr(0, 16));
      // For typed rows the set text is empty, so this clears what the previous row left; for the
      // others it supplies the whole query.
      entry->set_text(row.set);
      guikit::Type(row.typed);
      std::string text = row.typed.empty() ? row.set : row.typed;
      ASSERT_TRUE(guikit::WaitFor([&] { return entry->get_text() == text; }));
      // Counted for this exact line, so searches of the earlier rows do not satisfy the wait
      // below.
      size_t before = Count(Line(row.encoded));
      ASSERT_TRUE(guikit::Key("Return"));
      EXPECT_TRUE(Logged(Line(row.encoded), before + 1)) << StandinLog().substr(0, 2000);
      // Searching leaves the query in the entry.
      EXPECT_EQ(text, entry->get_text());
   }
   EXPECT_TRUE(dlgs_->made.empty());
   (void)vm;
}


TEST_F(SearchTest, ShiftReturnSearchesOtherModifiersAndCapsLockDoNot)
{
   OpenSearching();
   Gtk::Entry *entry = Entry();
   ASSERT_NE(nullptr, entry);
   guikit::Focus(guikit::XidOf(GTK_WIDGET(window_->gobj())));
   ASSERT_TRUE(guikit::Key("Control+k"));
   ASSERT_TRUE(guikit::WaitFor([&] { return entry->has_focus(); }));
   guikit::Type("x");
   ASSERT_TRUE(guikit::WaitFor([&] { return entry->get_text() == "x"; }));

   size_t n = Searches();
   ASSERT_TRUE(guikit::Key("Shift+Return"));
   ASSERT_TRUE(OneMore(n));
   EXPECT_TRUE(Logged(Line("x")));
   ASSERT_TRUE(guikit::Key("Shift+KP_Enter"));
   // The first search already raised the count by one, so the second is measured from n + 1.
   ASSERT_TRUE(OneMore(n + 1));

   /* Each of these sends nothing: the plain Return after it is the one. */
   for (const char *keys : {"Control+Return", "Control+Shift+Return", "Alt+Return"}) {
      SCOPED_TRACE(keys);
      n = Searches();
      ASSERT_TRUE(guikit::Key(keys));
      // Keys are handled in order, so this known search also marks the end of the wait for the one
      // before: had the modified key searched as well, OneMore() would see two.
      ASSERT_TRUE(guikit::Key("Return"));
      EXPECT_TRUE(OneMore(n));
      EXPECT_EQ("x", entry->get_text());
   }
   n = Searches();
   ASSERT_TRUE(guikit::Key("Caps_Lock"));
   ASSERT_TRUE(guikit::Key("Shift+Return"));
   // Pressed again to release the lock, so the next Shift+Return is the one that searches and the
   // lock does not stay on for later tests.
   ASSERT_TRUE(guikit::Key("Caps_Lock"));
   ASSERT_TRUE(guikit::Key("Shift+Return"));
   EXPECT_TRUE(OneMore(n));
   EXPECT_EQ("x", entry->get_text());
}


TEST_F(SearchTest, TheEntryIsUsableOnlyWhileTheRunningGuestOpensAddresses)
{
   pevrel::VM *vm = OpenSearching();
   Gtk::Entry *entry = Entry();
   ASSERT_NE(nullptr, entry);
   // The action and the entry must agree; either one lagging behind keeps the wait going.
   auto usable = [&](bool yes) {
      return LoopUntil([&] {
         return Action(vm)->get_sensitive() == yes && entry->is_sensitive() == yes;
      });
   };
   ASSERT_TRUE(usable(true));
   Say("set guest/caps/openUrl 0");
   EXPECT_TRUE(usable(false));
   Say("set guest/caps/openUrl 1");
   EXPECT_TRUE(usable(true));

   ASSERT_EQ("done", Power("suspend"));
   EXPECT_TRUE(usable(false));
   ASSERT_EQ("done", Power("powerOn"));
   // The capability is announced again after the resume, before the entry is expected to be
   // usable.
   Say("set guest/caps/openUrl 1");
   EXPECT_TRUE(usable(true));

   /* Once the VM is gone its action, still in the UI manager, sends
    * nothing. */
   size_t n = Searches();
   // Fetched before the release, because Action() goes through the VM pointer, which must not be
   // used afterwards; the reference keeps the action itself alive.
   Glib::RefPtr<Gtk::Action> action = Action(vm);
   mgr_->ReleaseVM(vm);
   ASSERT_TRUE(LoopUntil([&] { return vms_[0] == nullptr; }));
   EXPECT_FALSE(action->get_sensitive());
   if (Gtk::Entry *left = Entry()) {
      left->activate();
   }
   // Gives a wrongly sent search time to reach the log before the counts are compared.
   VmhsTestDrainLoop();
   EXPECT_EQ(n, Searches());
}


TEST_F(SearchTest, NoOverflowMenuEntryAndNoFocusWithoutTheSearchBar)
{
   pevrel::VM *vm = OpenShown();
   Say("set guest/caps/openUrl 1");
   ASSERT_TRUE(LoopUntil([&] { return Action(vm)->get_sensitive(); }));

   /* Without the search bar the key reaches the action, not the entry. */
   int activations = 0;
   Action(vm)->signal_activate().connect([&] { activations++; });
   guikit::Focus(guikit::XidOf(GTK_WIDGET(window_->gobj())));
   ASSERT_TRUE(guikit::WaitFor([&] { return gtk_window_has_toplevel_focus(window_->gobj()); }));
   ASSERT_TRUE(guikit::Key("Control+k"));
   ASSERT_TRUE(guikit::WaitFor([&] { return activations == 1; }));
   Gtk::Entry *entry = Entry();
   ASSERT_NE(nullptr, entry);
   // The entry exists in the UI manager even with the bar off, but was never realized, so it has
   // no window to take keys.
   EXPECT_FALSE(entry->get_realized());
   EXPECT_FALSE(entry->has_focus());

   /* A toolbar too narrow for the item: its overflow menu lists the
    * other item only. */
   Gtk::Window narrow;
   Gtk::Toolbar bar;
   bar.set_show_arrow(true);
   bar.append(*Gtk::manage(Action(vm)->create_tool_item()));
   Glib::RefPtr<Gtk::Action> other = Gtk::Action::create("Other", "Other");
   bar.append(*Gtk::manage(other->create_tool_item()));
   narrow.add(bar);
   narrow.set_default_size(60, -1);
   narrow.show_all();
   ASSERT_TRUE(XViewable(narrow));
   std::vector<GtkWidget *> arrows =
      XFind(narrow, [](GtkWidget *w) { return GTK_IS_TOGGLE_BUTTON(w) && gtk_widget_is_drawable(w); });
   // The overflow arrow is found by its type, a drawable toggle button; exactly one means the
   // toolbar really ran out of room at this width.
   ASSERT_EQ(1u, arrows.size());
   guikit::ClickWidget(arrows[0]);
   std::vector<std::string> labels;
   ASSERT_TRUE(guikit::WaitFor([&] {
      // Each attempt starts afresh, otherwise a repeated scan would list the same item twice.
      labels.clear();
      for (Gtk::Window *w : Gtk::Window::list_toplevels()) {
         // An open menu sits in a popup toplevel of its own, so ordinary windows and hidden popups
         // are passed over.
         if (w->get_window_type() != Gtk::WINDOW_POPUP || !w->get_visible()) {
            continue;
         }
         for (GtkWidget *item : XFind(*w, [](GtkWidget *x) { return GTK_IS_MENU_ITEM(x); })) {
            if (gtk_widget_get_visible(item)) {
               GtkWidget *child = gtk_bin_get_child(GTK_BIN(item));
               // An item without a plain label is kept as "?", so an unexpected entry fails the
               // comparison instead of going unnoticed.
               labels.push_back(child != nullptr && GTK_IS_LABEL(child)
                                   ? gtk_label_get_text(GTK_LABEL(child))
                                   : "?");
            }
         }
      }
      return !labels.empty();
   }));
   EXPECT_EQ(std::vector<std::string>{"Other"}, labels);
   // Closes the menu before the toolbar and its window go out of scope.
   guikit::Key("Escape");
}

} // namespace
