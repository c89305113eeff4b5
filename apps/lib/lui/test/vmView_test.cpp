/* vmView_test.cpp --
 *    The VM's GTK side in a real window on an X server that checks its
 *    cookie: a VM of the VM process stand-in opened through the VM
 *    manager over host services in the test process, its console view
 *    (the guest-screen widget with the stand-in's picture in it), the
 *    guest fit, removable devices and the background-job indicator.
 */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include <gtkmm/scrollbar.h>
#include <gtkmm/window.h>

#include "cui/vmMgr.h"
#include "log.h"
#include "lui/MKS.h"
#include "lui/VM.h"
#include "lui/VMBackgroundJobMgr.h"
#include "standinPicture.h"
#include "standinVmBed.h"
#include "xFixture.h"

#include <X11/Xauth.h>
#include <gdk/gdkx.h>

namespace {

guikit::ServerOptions
WithAuth()
{
   guikit::ServerOptions o;
   o.auth = true;
   return o;
}

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment(WithAuth()));

const int kGuestW = 640, kGuestH = 480;

/* The VM manager of the application: its machines get their GTK side. */
class ViewMgr : public cui::VMMgr {
public:
   // Both pointers are borrowed, and kept because each new machine is handed them.
   ViewMgr(VMClient *client, cui::DlgMgr *dlgs) : cui::VMMgr(client, dlgs), client_(client),
                                                 dlgs_(dlgs) {}
   // OpenVM ends up here, which is why Open() can cast its result to lui::VM.
   cui::VM *CreateVM(const std::string &vmPath, cui::Host *host) override {
      return new lui::VM(cui::NewContext(), client_, vmPath, dlgs_, host);
   }

private:
   VMClient *client_;
   cui::DlgMgr *dlgs_;
};

/* The cookie of this display in the kit's authority file. */
std::string
Cookie()
{
   guikit::Server &s = guikit::Environment::Get()->GetServer();
   FILE *f = fopen(s.GetAuthFile().c_str(), "rb");
   std::string out;
   // A file that cannot be opened gives an empty cookie, which the 16-byte check in the test
   // catches.
   if (f == nullptr) {
      return out;
   }
   std::string number = std::to_string(s.GetDisplayNumber());
   while (Xauth *a = XauReadAuth(f)) {
      // The number is stored as text without a closing zero, so its length is passed along. If
      // several entries match, the last one wins.
      if (std::string(a->number, a->number_length) == number) {
         out.assign(a->data, a->data_length);
      }
      XauDisposeAuth(a);
   }
   fclose(f);
   return out;
}

std::string
Hex(const std::string &bytes)
{
   std::string out;
   char b[3];
   // The bytes are taken as unsigned: a signed 0xa0 would be widened to ffffffa0 and cut short in
   // the three-byte buffer.
   for (unsigned char c : bytes) {
      snprintf(b, sizeof b, "%02x", c);
      out += b;
   }
   return out;
}

Display *
Dpy()
{
   return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

std::vector<Window>
Children(Window w)
{
   Window root, parent, *kids = nullptr;
   unsigned n = 0;
   std::vector<Window> out;
   if (XQueryTree(Dpy(), w, &root, &parent, &kids, &n)) {
      // Copied before XFree, because the list was allocated by Xlib.
      out.assign(kids, kids + n);
      XFree(kids);
   }
   return out;
}


class VmViewTest : public StandinVmTest {
protected:
   // The view goes before the window that shows it, then the machine, then the manager that opened
   // it, and the base class last. Parts a test has already closed are null and are passed over.
   void TearDown() override {
      CloseView();
      delete window_;
      window_ = nullptr;
      delete view_;
      view_ = nullptr;
      mgr_.reset();
      guikit::Pump();
      StandinVmTest::TearDown();
   }

   /* The VM through the manager, its console view in a shown window. */
   void Open(int width = 800, int height = 600) {
      mgr_.reset(new ViewMgr(client_, dlgs_));
      view_ = dynamic_cast<lui::VM *>(mgr_->OpenVM(cfg_, 0, nullptr));
      ASSERT_NE(nullptr, view_);
      // A machine deleted by a test clears the pointer itself, so TearDown does not delete it a
      // second time.
      view_->closing.connect([this] { view_ = nullptr; });
      window_ = new Gtk::Window;
      window_->set_default_size(width, height);
      window_->move(0, 0);
      OpenView();
      window_->show();
      guikit::Pump();
   }
   // Separate from Open so that a test can attach a second view to the same running machine.
   void OpenView() {
      mks_ = new lui::MKS(client_, view_);
      window_->add(mks_->GetScrolledMks());
      mks_->GetScrolledMks().show();
   }
   void CloseView() {
      if (mks_ != nullptr) {
         // The scrolled widget is part of mks_, so it is taken out of the window before mks_ is
         // deleted.
         window_->remove();
         delete mks_;
         mks_ = nullptr;
      }
   }
   VmMks *Mks() { return mks_->GetScrolledMks().GetMks(); }
   // Asked for afresh at each use, since a view opened anew draws in another window.
   unsigned long DrawXid() {
      return GDK_WINDOW_XID(VmMks_GetDrawWindow(Mks()));
   }
   // Reads a value below the machine's "mks/" path. It shares its name with the function that
   // returns the widget.
   std::string Mks(const std::string &rel) { return Read(vm_ + "mks/" + rel); }
   /* Powered on, the stand-in drawing into the widget's window. */
   void PowerOnAndDraw(size_t draws = 1) {
      ASSERT_EQ("done", Power("powerOn"));
      ASSERT_TRUE(Logged("standin: drawing into window", draws));
   }
   ::testing::AssertionResult Shows(int x, int y, unsigned colour) {
      // The result of the wait is dropped on purpose: the HasColour check after it decides and
      // explains a failure.
      guikit::WaitFor([&] {
         return guikit::Shot::Grab({x, y, 1, 1}).Pixel(x, y) == colour;
      });
      return guikit::HasColour(guikit::Shot::Grab({x, y, 1, 1}), x, y, colour);
   }
   /* The stripes at their sample points, inside the widget. */
   void ExpectStripes() {
      guikit::Rect guest = guikit::WindowRect(DrawXid());
      guikit::Rect widget = guikit::ScreenRect(GTK_WIDGET(Mks()));
      // Eight stripes of 80 pixels, each sampled in its middle: (2 * 0 + 1) * 640 / 16 is 40 for
      // the first, and the last gives 600. The Contains check makes sure the point is not scrolled
      // or clipped out of the widget.
      for (int i = 0; i < 8; i++) {
         int x = guest.x + (2 * i + 1) * kGuestW / 16, y = guest.y + kGuestH / 2;
         EXPECT_TRUE(widget.Contains({x, y, 1, 1})) << i;
         EXPECT_TRUE(Shows(x, y, standin::kPictureStripes[i])) << i;
      }
   }
   /* The auth entries published: (type, data). */
   std::vector<std::pair<std::string, std::string>> AuthEntries() {
      std::vector<std::pair<std::string, std::string>> out;
      for (vmdb::ChildIterator it = models_->root[vm_ + "mks/view/auth/#/"].Iterate();
           it.IsValid(); it.Next()) {
         std::string e = it.GetPath();
         // A cookie may contain zero bytes, so the data is read as binary and not as text.
         out.emplace_back(models_->root[e + "type/"], models_->root->GetBinary(e + "data/"));
      }
      return out;
   }
   // Counts the dialogs whose record begins with prefix, as in Made("Error|"). Each comparison
   // adds 1 or 0.
   size_t Made(const std::string &prefix) {
      size_t n = 0;
      for (const std::string &m : dlgs_->made) {
         n += m.compare(0, prefix.size(), prefix) == 0;
      }
      return n;
   }

   std::unique_ptr<ViewMgr> mgr_;
   lui::VM *view_ = nullptr;
   lui::MKS *mks_ = nullptr;
   Gtk::Window *window_ = nullptr;
};


TEST_F(VmViewTest, ThePictureShowsInTheWidgetWithThisDisplaysCookieOnly)
{
   std::string cookie = Cookie();
   // This kind of cookie has 16 bytes. A failed lookup stops the test here, before the searches
   // for the cookie at the end.
   ASSERT_EQ(16u, cookie.size());
   /* Standard error goes to a file for the test's length. */
   std::string errFile = home_.path() + "/stderr";
   // Flushed first, so that text buffered earlier goes to the old standard error and not into the
   // file.
   fflush(stderr);
   int savedErr = dup(2);
   int errFd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
   ASSERT_GE(errFd, 0);
   // Done on the descriptor and not on the stream, so it also catches what libraries write and
   // what a process started later inherits. Descriptor 2 keeps the file open after errFd is
   // closed.
   dup2(errFd, 2);
   close(errFd);

   Open();
   /* Nothing before the console is present. */
   VmhsTestDrainLoop();
   guikit::Pump();
   EXPECT_TRUE(Mks("view/val/") == "" || Mks("view/val/") == "0") << Mks("view/val/");
   EXPECT_EQ("", Mks("view/display/"));
   EXPECT_TRUE(AuthEntries().empty());

   PowerOnAndDraw();
   EXPECT_EQ(std::to_string(DrawXid()), Mks("view/val/"));
   EXPECT_EQ(DisplayString(Dpy()), Mks("view/display/"));
   ASSERT_TRUE(guikit::WaitFor([&] { return Children(DrawXid()).size() == 1; }));
   ExpectStripes();

   auto auth = AuthEntries();
   ASSERT_EQ(1u, auth.size());
   EXPECT_EQ("MIT-MAGIC-COOKIE-1", auth[0].first);
   EXPECT_EQ(cookie, auth[0].second);

   // Flushed into the file and then restored before the file is read, so the text is complete and
   // failures below are reported in the usual place.
   fflush(stderr);
   dup2(savedErr, 2);
   close(savedErr);
   // With no log file name, the standard error file is searched twice instead of passing on a null
   // pointer.
   const char *log = Log_GetFileName();
   for (const std::string &text : {StandinLog(), VmdbReadFile(log != nullptr ? log : errFile),
                                   VmdbReadFile(errFile)}) {
      // The cookie must not appear in any of the outputs, either as raw bytes or as hexadecimal
      // digits.
      EXPECT_EQ(std::string::npos, text.find(cookie));
      EXPECT_EQ(std::string::npos, text.find(Hex(cookie)));
   }
}


/* One entry of an authority file. */
struct AuthEntry {
   unsigned short family;
   std::string address, number, data;
};

// Writes the entries in the order given, which the test relies on when it compares what was
// published.
bool
WriteAuth(const std::string &path, const std::vector<AuthEntry> &entries)
{
   FILE *f = fopen(path.c_str(), "wb");
   if (f == nullptr) {
      return false;
   }
   bool ok = true;
   for (const AuthEntry &e : entries) {
      Xauth a = {};
      a.family = e.family;
      // The casts only satisfy the non-const fields of Xauth: writing does not change the strings.
      // They belong to entries, so nothing is disposed of here. Lengths are passed because an
      // address may contain zero bytes.
      a.address = (char *)e.address.data();
      a.address_length = (unsigned short)e.address.size();
      a.number = (char *)e.number.data();
      a.number_length = (unsigned short)e.number.size();
      a.name = (char *)"MIT-MAGIC-COOKIE-1";
      a.name_length = 18;
      a.data = (char *)e.data.data();
      a.data_length = (unsigned short)e.data.size();
      ok = ok && XauWriteAuth(f, &a) == 1;
   }
   // fclose stands first so that it runs even after a failed write, and because its own result
   // tells whether the buffered data reached the file.
   return fclose(f) == 0 && ok;
}


TEST_F(VmViewTest, OnlyEntriesForThisDisplayArePublished)
{
   char host[256] = "";
   // The array starts out zeroed and its last byte is never offered, so the name is terminated
   // even if it is cut short.
   ASSERT_EQ(0, gethostname(host, sizeof host - 1));
   guikit::Server &server = guikit::Environment::Get()->GetServer();
   std::string n = std::to_string(server.GetDisplayNumber());
   std::string other = std::to_string(server.GetOtherDisplayNumber());
   const std::string wild = "wild-cookie-0123", lan = "lan-cookie-45678";
   std::string file = home_.path() + "/xauth";
   // Two of the six should pass: the wild one and this host's, both with this display's number.
   // The others name another host, another display or an internet address. The explicit length of
   // 4 keeps the zero bytes of that address.
   ASSERT_TRUE(WriteAuth(file, {
      {FamilyLocal, "elsewhere", n, "elsewhere-cookie"},
      {FamilyWild, "", n, wild},
      {FamilyLocal, host, other, "other-display-99"},
      {FamilyInternet, std::string("\x0a\x00\x00\x01", 4), n, lan},
      {FamilyLocal, host, n, Cookie()},
      {FamilyWild, "", other, "wild-other-00000"},
   }));
   const char *saved = getenv("XAUTHORITY");
   // Copied because setenv may make the pointer from getenv invalid. Afterwards saved is only
   // compared with null.
   std::string savedText = saved != nullptr ? saved : "";
   // Must be in place before the view publishes its entries. It is put back before the first check
   // that could leave the test early.
   setenv("XAUTHORITY", file.c_str(), 1);
   Open();
   PowerOnAndDraw();
   if (saved != nullptr) {
      setenv("XAUTHORITY", savedText.c_str(), 1);
   } else {
      unsetenv("XAUTHORITY");
   }
   auto auth = AuthEntries();
   ASSERT_EQ(2u, auth.size());
   // The published entries keep the order of the file, so the wild one comes first.
   EXPECT_EQ(wild, auth[0].second);
   EXPECT_EQ(Cookie(), auth[1].second);
   /* The stand-in got in with the second. */
   ExpectStripes();
}


TEST_F(VmViewTest, FollowsColormapGrabAndSizeUntilPresentFallsThenPublishesAnew)
{
   Open();
   PowerOnAndDraw();
   Window top = GDK_WINDOW_XID(GTK_WIDGET(window_->gobj())->window);
   // Asks the X server each time, so it shows what is really set on the window and not what the
   // toolkit believes.
   auto colormapOf = [&] {
      XWindowAttributes a;
      XGetWindowAttributes(Dpy(), top, &a);
      return a.colormap;
   };
   Colormap mine = XCreateColormap(Dpy(), DefaultRootWindow(Dpy()),
                                   DefaultVisual(Dpy(), DefaultScreen(Dpy())), AllocNone);
   // Makes sure the server has created the colormap before its number is handed out.
   XSync(Dpy(), False);
   Say("set mks/colormap " + std::to_string(mine));
   EXPECT_TRUE(guikit::WaitFor([&] { return colormapOf() == mine; }));

   // Puts the focus elsewhere first, so that the grab visibly moves it to the widget.
   gtk_widget_grab_focus(GTK_WIDGET(window_->gobj()));
   Say("set mks/grabState/val grabbed");
   EXPECT_TRUE(guikit::WaitFor([&] { return gtk_widget_is_focus(GTK_WIDGET(Mks())); }));

   // Both sides change in one transaction, so that no size made of a new width and an old height
   // is seen.
   Say("begin\nset mks/windowSize/width 700\nset mks/windowSize/height 500\ncommit");
   EXPECT_TRUE(guikit::WaitFor([&] {
      GtkRequisition r;
      gtk_widget_size_request(GTK_WIDGET(Mks()), &r);
      return r.width == 700 && r.height == 500;
   }));
   EXPECT_EQ(700, guikit::WindowRect(DrawXid()).width);

   /* What the X server cannot take is not followed: a size beyond its
    * limit, a colormap that does not exist (no X error either). */
   Say("begin\nset mks/windowSize/width 40000\nset mks/windowSize/height 500\n"
       "set mks/colormap 123456789\ncommit");
   VmhsTestDrainLoop();
   guikit::Pump();
   // X errors arrive late. The round trip brings any of them in here and not in some later step.
   XSync(Dpy(), False);
   EXPECT_EQ(700, guikit::WindowRect(DrawXid()).width);
   EXPECT_EQ(mine, colormapOf());
   // Puts a valid colormap back, so that the next part starts from one that is known to be
   // followed.
   Say("set mks/colormap " + std::to_string(mine));

   /* Gone: the colormap is no longer followed. */
   Say("set mks/present 0");
   ASSERT_TRUE(LoopUntil([&] { return !view_->IsMKSPresent(); }));
   Colormap other = DefaultColormap(Dpy(), DefaultScreen(Dpy()));
   Say("set mks/colormap " + std::to_string(other));
   VmhsTestDrainLoop();
   guikit::Pump();
   EXPECT_EQ(mine, colormapOf());

   /* Back: everything is published again, the authority from scratch. */
   Say("begin\nunset mks/view/val\nset mks/view/auth/#9/type stale\ncommit");
   Say("set mks/present 1");
   EXPECT_TRUE(LoopUntil([&] { return Mks("view/val/") == std::to_string(DrawXid()); }));
   // The planted #9 is gone and this display's entry is there once, not twice.
   EXPECT_EQ(1u, AuthEntries().size());
   // The value set while the console was absent was ignored then, but is picked up on return.
   EXPECT_TRUE(guikit::WaitFor([&] { return colormapOf() == other; }));
   XFreeColormap(Dpy(), mine);
}


TEST_F(VmViewTest, FitWindowAndFrameShapeTheRequisition)
{
   // Smaller than the 640x480 guest, so the view starts with scroll bars.
   Open(300, 200);
   lui::ScrolledMks &s = mks_->GetScrolledMks();
   int fitGuest = 0;
   s.fitGuestChanged.connect([&] { fitGuest++; });
   auto req = [&] {
      GtkRequisition r;
      gtk_widget_size_request(GTK_WIDGET(s.gobj()), &r);
      return std::make_pair(r.width, r.height);
   };
   int xt = s.get_style()->get_xthickness(), yt = s.get_style()->get_ythickness();
   EXPECT_EQ(Gtk::SHADOW_IN, s.get_shadow_type());

   s.SetFitWindow(true);
   // Fitting the window asks for the whole guest plus the frame on both sides: with a thickness of
   // 2 that would be 644x484.
   EXPECT_EQ(std::make_pair(kGuestW + 2 * xt, kGuestH + 2 * yt), req());
   s.SetFitWindow(false);
   std::pair<int, int> normal = req();
   // Without the fit the request must stay below the guest's size, or the user could not make the
   // window smaller than the guest.
   EXPECT_LT(normal.first, kGuestW);
   EXPECT_LT(normal.second, kGuestH);

   /* The small window shows scroll bars, and so the border. */
   s.SetFramed(false);
   EXPECT_EQ(Gtk::SHADOW_IN, s.get_shadow_type());
   // Large enough for the whole guest, so the scroll bars go, and the border that was kept for
   // them goes too.
   window_->resize(900, 700);
   EXPECT_TRUE(guikit::WaitFor([&] { return s.get_shadow_type() == Gtk::SHADOW_NONE; }));
   s.SetFitWindow(true);
   EXPECT_EQ(std::make_pair(kGuestW, kGuestH), req());
   s.SetFitWindow(false);
   s.SetFramed(true);
   EXPECT_EQ(Gtk::SHADOW_IN, s.get_shadow_type());

   /* The size offered to the guest changed with the window. */
   int before = fitGuest;
   window_->resize(850, 650);
   EXPECT_TRUE(guikit::WaitFor([&] { return fitGuest > before; }));
   int w, h;
   s.GetViewSize(w, h);
   // What the guest can use is the widget's room less the frame, which is drawn on all four sides.
   EXPECT_EQ(s.get_allocation().get_width() - 2 * xt, w);
   EXPECT_EQ(s.get_allocation().get_height() - 2 * yt, h);
}


/* Scroll bars shown in a small window go once the window grows to the
 * guest's size: framed (the frame's room counted) and unframed. */
TEST_F(VmViewTest, ScrollBarsGoOnceTheWholeGuestFits)
{
   Open(300, 200);
   lui::ScrolledMks &s = mks_->GetScrolledMks();
   int xt = s.get_style()->get_xthickness(), yt = s.get_style()->get_ythickness();
   auto bars = [&] { return s.get_hscrollbar()->is_visible() || s.get_vscrollbar()->is_visible(); };
   auto guestShown = [&] {
      Gtk::Allocation a = Glib::wrap(GTK_WIDGET(Mks()))->get_allocation();
      return a.get_width() == kGuestW && a.get_height() == kGuestH;
   };
   const struct {
      bool framed;
      int width, height;
   } rows[] = {
      {true, kGuestW + 2 * xt, kGuestH + 2 * yt},
      {false, kGuestW, kGuestH},
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(row.framed);
      s.SetFramed(row.framed);
      // Each row starts small again and waits for the bars, so their going is tested and not just
      // their absence.
      window_->resize(300, 200);
      ASSERT_TRUE(guikit::WaitFor([&] { return s.get_allocation().get_width() == 300 && bars(); }));
      window_->resize(row.width, row.height);
      EXPECT_TRUE(guikit::WaitFor([&] {
         return s.get_allocation().get_width() == row.width &&
                s.get_allocation().get_height() == row.height && !bars() && guestShown();
      })) << s.get_hscrollbar()->is_visible() << s.get_vscrollbar()->is_visible();
      EXPECT_EQ(row.framed ? Gtk::SHADOW_IN : Gtk::SHADOW_NONE, s.get_shadow_type());
   }
   /* One pixel short: scroll bars again. */
   window_->resize(kGuestW - 1, kGuestH);
   EXPECT_TRUE(guikit::WaitFor([&] { return bars(); }));
}


TEST_F(VmViewTest, FitGuestToWindowSendsOneDelayedJobAndRequestsTheWindowFit)
{
   Open(800, 600);
   int fitWindow = 0;
   view_->fitWindowRequested.connect([&] { fitWindow++; });

   /* Not powered on: nothing. */
   view_->FitGuestToWindow();
   PowerOnAndDraw();
   EXPECT_EQ(0u, Count("standin: resolution "));
   ASSERT_TRUE(LoopUntil([&] { return view_->CanFitGuestToWindow(); }));

   int w, h;
   mks_->GetScrolledMks().GetViewSize(w, h);
   // The view must differ from the guest's 640 pixels, or there would be nothing to send.
   ASSERT_GT(w, kGuestW);
   const std::string job = "standin: resolution " + std::to_string(w) + "x" + std::to_string(h);
   // Keeps the first job running until "release resolution", so the changes below surely fall
   // within it.
   Say("next resolution hold");
   auto start = std::chrono::steady_clock::now();
   // Two calls in a row must give a single job, sent no sooner than half a second after the first.
   view_->FitGuestToWindow();
   view_->FitGuestToWindow();
   ASSERT_TRUE(Logged(job));
   EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));

   /* While it runs: the view changes and is asked for again. */
   int seen = fitWindow;
   window_->resize(760, 560);
   ASSERT_TRUE(guikit::WaitFor([&] {
      int nw, nh;
      mks_->GetScrolledMks().GetViewSize(nw, nh);
      return nw != w;
   }));
   // Asked for while the first job runs. The wish is kept, and the job for the new size follows
   // once the first is released.
   view_->FitGuestToWindow();
   int w2, h2;
   mks_->GetScrolledMks().GetViewSize(w2, h2);
   const std::string job2 =
      "standin: resolution " + std::to_string(w2) + "x" + std::to_string(h2);
   Say("release resolution");
   ASSERT_TRUE(Logged(job2)) << job2 << "\n" << StandinLog().substr(StandinLog().size() > 1500 ? StandinLog().size() - 1500 : 0);
   ASSERT_TRUE(LoopUntil([&] { return Read(vm_ + "mks/virtualScreen/width/") ==
                                         std::to_string(w2); }));
   // Both jobs end after seen was taken, hence at least two more requests.
   EXPECT_TRUE(LoopUntil([&] { return fitWindow >= seen + 2; }));
   VmhsTestDrainLoop();
   EXPECT_EQ(1u, Count(job));
   EXPECT_EQ(1u, Count(job2));

   /* The view matches now: no job. */
   size_t jobs = Count("standin: resolution ");
   view_->FitGuestToWindow();
   // The condition never holds, so this just keeps the loop turning for longer than the delay of a
   // job. One started by mistake would be in the log by then.
   guikit::WaitFor([] { return false; }, 800);
   EXPECT_EQ(jobs, Count("standin: resolution "));

   /* A new console window size with no fit running asks for a window
    * fit. */
   seen = fitWindow;
   Say("begin\nset mks/windowSize/width 320\nset mks/windowSize/height 240\ncommit");
   EXPECT_TRUE(LoopUntil([&] { return fitWindow > seen; }));
}


TEST_F(VmViewTest, HotKeyAndGroupListsGoWithTheView)
{
   EXPECT_EQ("0x1c,0xffff", lui::MKS::GetFullscreenHotKey());
   Open();
   EXPECT_TRUE(view_->GetActionGroups().empty());
   EXPECT_TRUE(view_->GetUIGroups().empty());
   Glib::RefPtr<Gtk::ActionGroup> group = Gtk::ActionGroup::create("Mine");
   std::weak_ptr<view::UIGroup> ui;
   view_->GetActionGroups().push_back(group);
   view_->GetUIGroups().push_back(std::make_shared<view::UIGroup>());
   // The list holds the only strong reference, so ui expires when the list lets go.
   ui = view_->GetUIGroups().back();
   // One reference is the test's and one is the list's. After the machine is deleted only the
   // test's may be left.
   EXPECT_EQ(2u, G_OBJECT(group->gobj())->ref_count);

   CloseView();
   delete view_;
   // Cleared by the handler connected in Open, which shows that closing is signalled when the
   // machine is deleted.
   EXPECT_EQ(nullptr, view_);
   EXPECT_EQ(1u, G_OBJECT(group->gobj())->ref_count);
   EXPECT_TRUE(ui.expired());
}


TEST_F(VmViewTest, DeletingTheViewWhileDrawingThenAttachingAgain)
{
   Open();
   PowerOnAndDraw();
   unsigned long first = DrawXid();
   ExpectStripes();

   CloseView();
   guikit::Pump();
   XSync(Dpy(), False);
   EXPECT_TRUE(Logged("went with its parent"));

   OpenView();
   guikit::Pump();
   EXPECT_TRUE(LoopUntil([&] { return Mks("view/val/") == std::to_string(DrawXid()); }));
   EXPECT_NE(std::to_string(first), Mks("view/val/"));
   ASSERT_TRUE(Logged("standin: drawing into window", 2));
   ExpectStripes();
}


/* A machine with two removable devices, one not connected at start. */
class RemovableDeviceTest : public VmViewTest {
protected:
   void SetUp() override {
      // Passes over the set-up of the classes in between, because this machine needs its own
      // configuration. The control file and vm_ therefore have to be set here.
      CuiModelTest::SetUp();
      control_ = home_.path() + "/control";
      setenv("HALVEX_STANDIN_CONTROL", control_.c_str(), 1);
      vm_ = ManageVm(cfg_, kDevicesVm);
      ASSERT_FALSE(vm_.empty());
   }
   /* The state of the device's entry; "" when it has none. */
   std::string Val(const std::string &key) {
      for (int i = 0; i < 8; i++) {
         std::string e = vm_ + "vmx/remDev/#" + std::to_string(i) + "/";
         if (Read(e + "key/") == key) {
            return Read(e + "connectState/val/");
         }
      }
      return "";
   }

   static constexpr const char *kDevicesVm =
      "config.version = \"8\"\n"
      "virtualHW.version = \"4\"\n"
      "displayName = \"Box\"\n"
      "guestOS = \"winxphome\"\n"
      "memsize = \"256\"\n"
      "ethernet0.present = \"TRUE\"\n"
      "ide1:0.present = \"TRUE\"\n"
      "ide1:0.deviceType = \"cdrom-image\"\n"
      "ide1:0.fileName = \"disc.iso\"\n"
      "ide1:0.startConnected = \"FALSE\"\n";
};


TEST_F(RemovableDeviceTest, ToggleAsksForTheOppositeStateAndReportsRefusals)
{
   Open();
   PowerOnAndDraw();
   ASSERT_TRUE(LoopUntil([&] { return !Val("ide1:0").empty(); }));
   EXPECT_EQ("connected", Val("ethernet0"));
   EXPECT_EQ("disconnected", Val("ide1:0"));

   // The call names only the device. The direction follows from its present state, so a connected
   // one is asked to disconnect.
   view_->ToggleRemovableDevice("ethernet0");
   EXPECT_TRUE(Logged("standin: remDev ethernet0 connectState disconnected\n"));
   EXPECT_TRUE(LoopUntil([&] { return Val("ethernet0") == "disconnected"; }));
   view_->ToggleRemovableDevice("ide1:0");
   EXPECT_TRUE(Logged("standin: remDev ide1:0 connectState connected\n"));
   EXPECT_TRUE(LoopUntil([&] { return Val("ide1:0") == "connected"; }));
   EXPECT_EQ(0u, Made("Error|"));

   // By now ethernet0 is disconnected and ide1:0 connected, so the texts say "connecting" and
   // "disconnecting". A refusal with its own text shows that text, and one without shows the text
   // of its error code. serial1 does not exist, so no script is needed.
   const struct {
      const char *key;
      const char *script;
      std::string dialog;
   } cases[] = {
      {"ethernet0", "next remdev error -43 The device is busy",
       "Error|Failure connecting removable device ethernet0: The device is busy.|"},
      {"ide1:0", "next remdev error -6",
       std::string("Error|Failure disconnecting removable device ide1:0: ") +
          Vmdb_GetErrorText(VMDB_E_INVALIDARG) + ".|"},
      {"serial1", nullptr,
       std::string("Error|Failure connecting removable device serial1: ") +
          Vmdb_GetErrorText(VMDB_E_NOTFOUND) + ".|"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.key);
      // Counted before the call, so the wait ends with this row's dialog and not with one left by
      // an earlier row.
      size_t before = dlgs_->made.size();
      if (c.script != nullptr) {
         Say(c.script);
      }
      view_->ToggleRemovableDevice(c.key);
      ASSERT_TRUE(LoopUntil([&] { return dlgs_->made.size() > before; }));
      EXPECT_EQ(c.dialog, dlgs_->made.back());
   }
   /* A refused request leaves the state as it was. */
   EXPECT_EQ("disconnected", Val("ethernet0"));
   EXPECT_EQ("connected", Val("ide1:0"));

   /* The list goes with the power. */
   ASSERT_EQ("done", Power("powerOff"));
   EXPECT_TRUE(LoopUntil([&] { return Val("ethernet0").empty() && Val("ide1:0").empty(); }));
}


TEST_F(VmViewTest, JobIndicatorShowsTheMeanWithTheTextsAsTooltip)
{
   Open();
   PowerOnAndDraw();
   lui::VMBackgroundJobMgr jobs(view_);
   // Declared after jobs, so it is destroyed first and the widget is no longer in a window when it
   // goes. Both go before TearDown deletes the machine.
   Gtk::Window box;
   box.add(jobs);
   jobs.show();
   box.show();
   guikit::Pump();
   Gtk::ProgressBar &bar = jobs.GetProgressBar();
   EXPECT_FALSE(bar.is_visible());

   Say("begin\nset vmx/backgroundJob/#1/progress 20\nset vmx/backgroundJob/#1/text Copying\n"
       "set vmx/backgroundJob/#2/progress 51\nset vmx/backgroundJob/#2/text Shrinking\ncommit");
   // The mean is cut to a whole number: (20 + 51) / 2 is 35.5 and gives 35.
   ASSERT_TRUE(LoopUntil([&] { return jobs.GetProgress() == 35; }));
   guikit::Pump();
   EXPECT_TRUE(bar.is_visible());
   EXPECT_DOUBLE_EQ(0.35, bar.get_fraction());
   EXPECT_EQ("35%", bar.get_text());
   EXPECT_EQ("Copying\nShrinking", jobs.get_tooltip_text());

   /* More than done fills the bar and shows the number as it is. */
   Say("set vmx/backgroundJob/#2/progress 249");
   // (20 + 249) / 2 is 134.5 and gives 134. The text keeps that number, while the fraction is held
   // at 1.0.
   ASSERT_TRUE(LoopUntil([&] { return jobs.GetProgress() == 134; }));
   EXPECT_DOUBLE_EQ(1.0, bar.get_fraction());
   EXPECT_EQ("134%", bar.get_text());

   Say("unset vmx/backgroundJob");
   // -1 means that no job is left, as distinct from jobs that stand at 0, and the bar is hidden.
   ASSERT_TRUE(LoopUntil([&] { return jobs.GetProgress() == -1; }));
   EXPECT_FALSE(bar.is_visible());
}

} // namespace
