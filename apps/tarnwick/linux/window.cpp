/* window.cpp --
 *    The main window: its layout, the placement of the UI manager's
 *    widgets, attaching a VM, fitting window and guest to each other,
 *    the first power-on, the title and the close request.
 */
#include "pevrel/window.h"

#include <stdio.h>

#include <algorithm>

#include <gtkmm/action.h>
#include <gtkmm/toggleaction.h>

#include "cui/cui.h"
#include "lui/pixbuf.h"
#include "panic.h"
#include "pevrel/pevrel.h"
#include "pevrel/prefs.h"
#include "pevrel/vm.h"
#include "preference.h"
#include "view/ContentBox.h"
#include "view/ToolTip.h"

namespace pevrel {

namespace {

const char kSource[] = "apps/tarnwick/linux/window";
const char kTitle[] = "Halvex Pevrel";

Prefs *
AppPrefs()
{
   return dynamic_cast<Prefs *>(cui::GetPrefs());
}

} // namespace


Window::Window(bool requestedFullscreen_)
   : controlBar(false, 0),
     content(false, 0),
     splash(NULL),
     widgetCount(0),
     stickyBar(NULL),
     menuBar(NULL),
     devicesBar(NULL),
     devicesDummyBar(NULL),
     trainwreckBar(NULL),
     wmBar(NULL),
     heightGroup(Gtk::SizeGroup::create(Gtk::SIZE_GROUP_VERTICAL)),
     widthGroup(Gtk::SizeGroup::create(Gtk::SIZE_GROUP_HORIZONTAL)),
     actions(Gtk::ActionGroup::create("WindowActions")),
     vm(NULL),
     fullscreenTip(NULL),
     firstFullscreen(true),
     fullscreenUI(false),
     savedFullscreen(false),
     requestedFullscreen(requestedFullscreen_),
     deiconifyOnDialog(false),
     hasWindowedPlacement(false),
     keepSize(false)
{
   set_default_size(640, 480);

   drawer.show();
   add(drawer);
   drawer.SetSlideDelay(300);
   drawer.SetOverlap(1);
   drawer.SetNoOverlap(0);

   content.show();
   drawer.SetUnder(content);
   controlBar.show();
   drawer.SetOver(controlBar);

   lui::pixbuf::RasterFile splashFile("pevrel-splash.png");
   splash = Gtk::manage(new Gtk::Image(splashFile.GetPixbuf()));
   splash->show();
   content.pack_start(*splash, true, true, 0);

   content.pack_end(statusBar, false, false, 0);

   CreateWindowActions();
   UpdateFullscreenUI(false);

   if (Prefs *prefs = AppPrefs()) {
      prefConnections.push_back(
         prefs->autohideFSBarChanged.connect(sigc::mem_fun(*this, &Window::UpdateSticky)));
      prefConnections.push_back(
         prefs->requestFailed.connect(sigc::mem_fun(*this, &Window::OnPrefsRefused)));
      prefConnections.push_back(
         prefs->deviceBarToplevelChanged.connect(sigc::mem_fun(*this, &Window::UpdateDeviceBar)));
      prefConnections.push_back(prefs->showStatusBarChanged.connect(
         sigc::bind(sigc::mem_fun(*this, &Window::UpdateStatusBarVisibility), true)));
   }
   UpdateSticky();
   UpdateStatusBarVisibility(false);

   view::ContentBox *box = Gtk::manage(new view::ContentBox);
   box->show();
   statusBar.pack_start(*box, false, true, 0);
   statusBar.signal_style_changed().connect(
      sigc::mem_fun(*this, &Window::OnStatusBarStyleChanged), true);
   jobFrame.show();
   box->add(jobFrame);

   if (cui::Prefs *user = cui::GetPrefs()) {
      prefConnections.push_back(
         user->hotKeyChanged.connect(sigc::mem_fun(*this, &Window::UpdateStatusBar)));
   }
   UpdateStatusBar();

   UpdateTitle();
   TrackVisibility();
}


Window::~Window()
{
   if (mks) {
      /* The console view's widget leaves the tree before it goes. */
      content.remove(mks->GetScrolledMks());
      if (vm != NULL) {
         jobFrame.remove();
      }
      mks.reset();
   }
   delete fullscreenTip;
   fullscreenTip = NULL;
   fitGuestConnection.disconnect();
   fitWindowConnection.disconnect();
   execStateConnection.disconnect();
   closingConnection.disconnect();
   grabConnection.disconnect();
   hookedKeyConnection.disconnect();
   for (sigc::connection &c : prefConnections) {
      c.disconnect();
   }
   vm = NULL;
}


void
Window::UpdateDeviceBar()
{
   if (devicesDummyBar == NULL) {
      return;
   }
   Prefs *prefs = AppPrefs();
   bool toplevel = prefs == NULL || prefs->GetDeviceBarToplevel();
   if (toplevel) {
      widthGroup->add_widget(*devicesDummyBar);
   } else {
      widthGroup->remove_widget(*devicesDummyBar);
   }
   if (devicesBar != NULL) {
      devicesBar->set_show_arrow(toplevel);
   }
}


void
Window::UpdateSearchBar()
{
   bool shown = Preference_GetBool(FALSE, "tarnwick.searchbar");
   if (Glib::RefPtr<Gtk::Action> spinner = actions->get_action("Spinner")) {
      spinner->set_visible(!shown);
   }
   if (trainwreckBar != NULL) {
      if (shown) {
         trainwreckBar->show();
      } else {
         trainwreckBar->hide();
      }
   }
}


void
Window::UpdateStatusBarVisibility(bool refit)
{
   Prefs *prefs = AppPrefs();
   if ((prefs == NULL || prefs->GetShowStatusBar()) && !IsFullscreen()) {
      statusBar.show();
   } else {
      statusBar.hide();
   }
   if (refit && mks) {
      FitWindowToGuest();
   }
}


void
Window::OnStatusBarStyleChanged(const Glib::RefPtr<Gtk::Style> &)
{
   GtkShadowType shadow = GTK_SHADOW_IN;
   gtk_widget_style_get(GTK_WIDGET(statusBar.gobj()), "shadow-type", &shadow, NULL);
   jobFrame.set_shadow_type(static_cast<Gtk::ShadowType>(shadow));
}


void
Window::OnAddWidget(Gtk::Widget *widget)
{
   int32 n = ++widgetCount;
   controlBar.pack_start(*widget, n == 3, n == 3, 0);
   heightGroup->add_widget(*widget);

   if (Gtk::MenuBar *bar = dynamic_cast<Gtk::MenuBar *>(widget)) {
      menuBar = bar;
      bar->show();
   } else if (Gtk::Toolbar *bar = dynamic_cast<Gtk::Toolbar *>(widget)) {
      bar->set_icon_size(Gtk::ICON_SIZE_MENU);
      bar->hide();
      switch (n) {
      case 1:
         stickyBar = bar;
         bar->set_toolbar_style(Gtk::TOOLBAR_ICONS);
         bar->set_show_arrow(false);
         break;
      case 3:
         devicesBar = bar;
         bar->set_toolbar_style(Gtk::TOOLBAR_BOTH_HORIZ);
         bar->show();
         break;
      case 4:
         devicesDummyBar = bar;
         bar->set_toolbar_style(Gtk::TOOLBAR_BOTH_HORIZ);
         bar->set_show_arrow(false);
         widthGroup->add_widget(*bar);
         UpdateDeviceBar();
         break;
      case 5:
         trainwreckBar = bar;
         bar->set_toolbar_style(Gtk::TOOLBAR_ICONS);
         bar->set_show_arrow(false);
         UpdateSearchBar();
         break;
      case 6:
         wmBar = bar;
         bar->set_toolbar_style(Gtk::TOOLBAR_ICONS);
         bar->set_show_arrow(false);
         break;
      default:
         break;
      }
   } else {
      Panic("NOT_IMPLEMENTED %s:%d\n", kSource, __LINE__);
   }
   FitWindowToGuest();
}


void
Window::SetVM(VM *newVM)
{
   if (vm != NULL) {
      execStateConnection.disconnect();
      fitGuestConnection.disconnect();
      fitWindowConnection.disconnect();
      closingConnection.disconnect();
      grabConnection.disconnect();
      hookedKeyConnection.disconnect();
      jobFrame.remove();
      content.remove(mks->GetScrolledMks());
      mks.reset();
      vm = NULL;
   }
   if (newVM == NULL) {
      return;
   }

   vm = newVM;
   Pevrel *app = Pevrel::GetInstance();
   VMClient *client = app != NULL ? app->GetVMClient() : vm->GetVMClient();
   mks.reset(new lui::MKS(client, vm));
   /* The VM goes while it is attached (its release ends the program):
    * let go of it and of what is its before it does. */
   closingConnection = vm->closing.connect(
      sigc::bind(sigc::mem_fun(*this, &Window::SetVM), static_cast<VM *>(NULL)));

   vm->StartMonitoring();
   vm->HoldMKSRelease(static_cast<int>(GetDlgCount()));

   vm->jobIndicator.show();
   jobFrame.add(vm->jobIndicator);

   grabConnection = mks->grabStateChanged.connect(sigc::mem_fun(*this, &Window::OnGrabStateChanged));
   OnGrabStateChanged();
   hookedKeyConnection = mks->hookedKeyPressed.connect(sigc::mem_fun(*this, &Window::OnHookedKey));
   mks->SetHookedKeys(GetHookedKeys());

   lui::ScrolledMks &screen = mks->GetScrolledMks();
   content.pack_start(screen, true, true, 0);

   OnProgressDestroyed();

   fitGuestConnection = vm->canFitGuestChanged.connect(sigc::mem_fun(*this, &Window::FitGuestToWindow));
   screen.fitGuestChanged.connect(sigc::mem_fun(*this, &Window::FitGuestToWindow));
   execStateConnection = vm->powerStateChanged.connect(sigc::mem_fun(*this, &Window::OnExecStateChanged));
   fitWindowConnection = vm->fitWindowRequested.connect(sigc::mem_fun(*this, &Window::FitWindowToGuest));

   Prefs *prefs = AppPrefs();
   Prefs::VMPos pos;
   if (prefs != NULL) {
      pos = prefs->GetVMPos(vm->GetPath());
   }
   if (pos.geometry.empty()) {
      keepSize = false;
      FitWindowToGuest();
   } else {
      hide();
      keepSize = true;
      ApplyGeometry(pos.geometry);
      savedFullscreen = pos.fullscreen;
   }
   show();
}


/* The saved text is "%ux%u%+d%+d". X geometry reads a negative offset
 * from the far screen edge, which would bring a window that was partly
 * beyond the left or top edge back at the right or bottom: such offsets
 * are taken as written. The size is set as well, since an earlier fit's
 * resize outweighs the default size the geometry sets. */
void
Window::ApplyGeometry(const std::string &geometry)
{
   unsigned width = 0, height = 0;
   int x = 0, y = 0;
   char end;
   bool whole = sscanf(geometry.c_str(), "%ux%u%d%d%c", &width, &height, &x, &y, &end) == 4 &&
                width > 0 && height > 0 && width <= G_MAXINT && height <= G_MAXINT;
   if (whole && (x < 0 || y < 0)) {
      move(x, y);
   } else {
      parse_geometry(geometry);
   }
   if (whole) {
      resize(static_cast<int>(width), static_cast<int>(height));
   }
}


/* What ends a progress panel is what shows the guest screen. */
void
Window::OnProgressDestroyed()
{
   splash->hide();
   UpdateTitle();
   if (mks) {
      mks->GetScrolledMks().show();
   }
   FitWindowToGuest();
}


void
Window::FitWindowToGuest()
{
   if (!mks) {
      return;
   }
   lui::ScrolledMks &screen = mks->GetScrolledMks();
   screen.SetFitWindow(true);
   Gtk::Requisition req = size_request();
   screen.SetFitWindow(false);
   /* The Devices toolbar asks only for its overflow arrow: the row's own
    * width is what it takes with every entry shown, as the hidden
    * dummy bar holds them. */
   Prefs *prefs = AppPrefs();
   bool toplevel = prefs == NULL || prefs->GetDeviceBarToplevel();
   if (toplevel && devicesBar != NULL && devicesDummyBar != NULL && devicesBar->get_visible()) {
      int extra = devicesDummyBar->size_request().width - devicesBar->size_request().width;
      int pad = 0;
      if (get_realized()) {
         pad = std::max(0, get_allocation().get_width() - controlBar.get_allocation().get_width());
      }
      req.width = std::max(req.width, controlBar.size_request().width + extra + pad);
   }
   if (keepSize) {
      int width = 0, height = 0;
      get_size(width, height);
      if (req.width != width || req.height != height) {
         FitGuestToWindow();
         return;
      }
      keepSize = false;
   }
   resize(req.width, req.height);
}


void
Window::FitGuestToWindow()
{
   if (vm != NULL && vm->CanFitGuestToWindow()) {
      vm->FitGuestToWindow();
   }
}


void
Window::OnExecStateChanged()
{
   if (vm == NULL || vm->GetPowerState() != cui::VM::POWERED_ON) {
      return;
   }
   execStateConnection.disconnect();
   if (requestedFullscreen || savedFullscreen) {
      ToggleFullscreen();
   } else {
      FitWindowToGuest();
   }
}


void
Window::UpdateTitle()
{
   set_title(vm != NULL ? ShowableText(vm->GetName()) : std::string(kTitle));
}


bool
Window::on_delete_event(GdkEventAny *)
{
   if (Pevrel *app = Pevrel::GetInstance()) {
      app->Quit();
   }
   return true;
}

} // namespace pevrel
