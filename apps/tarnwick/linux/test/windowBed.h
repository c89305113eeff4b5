/* windowBed.h --
 *    The main window's test bed: a real window under the kit's Xvfb (the
 *    test program installs guikit::Environment), filled by a UI manager
 *    as the program fills it, and VMs of the VM process stand-in opened
 *    through a VM manager whose factory makes the application's VM
 *    object, over host services in the test process.
 */
#ifndef TARNWICK_WINDOW_BED_H
#define TARNWICK_WINDOW_BED_H

#include <algorithm>
#include <memory>

#include <gtkmm/accelmap.h>
#include <gtkmm/action.h>
#include <gtkmm/label.h>
#include <gtkmm/menu.h>
#include <gtkmm/menuitem.h>

#include "cui/vmMgr.h"
#include "lui/ScrolledMks.h"
#include "pevrel/pevrel.h"
#include "pevrel/prefs.h"
#include "pevrel/vm.h"
#include "pevrel/window.h"
#include "standinPicture.h"
#include "standinVmBed.h"
#include "xFixture.h"

/* Last: the X headers' macros clash with the C++ headers'. */
#include <gdk/gdkx.h>

namespace tarnwick {

static const int kGuestW = 640, kGuestH = 480;

/* The program's factory: its machines are the application's objects. */
class AppVMMgr : public cui::VMMgr {
public:
   AppVMMgr(VMClient *client, cui::DlgMgr *dlgs) : cui::VMMgr(client, dlgs), client_(client),
                                                  dlgs_(dlgs) {}
   cui::VM *CreateVM(const std::string &vmPath, cui::Host *host) override {
      return new pevrel::VM(cui::NewContext(), client_, vmPath, dlgs_, host);
   }

private:
   VMClient *client_;
   cui::DlgMgr *dlgs_;
};

/* The widgets of type T under w, depth first. */
template <class T>
inline void
Collect(Gtk::Widget *w, std::vector<T *> *out)
{
   if (T *t = dynamic_cast<T *>(w)) {
      out->push_back(t);
   }
   if (Gtk::Container *c = dynamic_cast<Gtk::Container *>(w)) {
      for (Gtk::Widget *child : c->get_children()) {
         Collect(child, out);
      }
   }
}


class WindowTest : public StandinVmTest {
protected:
   void SetUp() override {
      StandinVmTest::SetUp();
      oldPrefs_ = cui::GetPrefs();
      prefs_.reset(new pevrel::Prefs);
      cui::SetPrefs(prefs_.get());
      mgr_.reset(new AppVMMgr(client_, dlgs_));
   }
   void TearDown() override {
      delete window_;
      window_ = nullptr;
      for (pevrel::VM *vm : vms_) {
         if (vm != nullptr) {
            mgr_->ReleaseVM(vm);
         }
      }
      vms_.clear();
      guikit::Pump();
      ui_.reset();
      mgr_.reset();
      cui::SetPrefs(oldPrefs_);
      prefs_.reset();
      StandinVmTest::TearDown();
   }

   /* The window, its actions and the description in the program's order,
    * the Base group's actions plain ones. */
   void MakeWindow(bool fullscreen = false) {
      window_ = NewWindow(fullscreen);
      ui_ = Gtk::UIManager::create();
      ui_->signal_add_widget().connect(sigc::mem_fun(*window_, &pevrel::Window::OnAddWidget), true);
      Glib::RefPtr<Gtk::ActionGroup> base = Gtk::ActionGroup::create("Base");
      for (const char *name : {"ZellMenu", "Help", "Upgrade", "About", "Preferences",
                               "TroubleshootMenu", "Quit", "DeviceMenu"}) {
         base->add(Gtk::Action::create(name, name));
      }
      ui_->insert_action_group(base, 0);
      window_->add_accel_group(ui_->get_accel_group());
      ui_->insert_action_group(window_->GetActions(), 0);
      ui_->add_ui_from_string(pevrel::Pevrel::GetUIDescription());
      ui_->ensure_update();
   }
   /* The window MakeWindow fills (a test may watch it through a class of
    * its own). */
   virtual pevrel::Window *NewWindow(bool fullscreen) { return new pevrel::Window(fullscreen); }
   /* The VM's groups into the UI manager as the program puts them: each
    * action group at the front, then each UI group merged and merged
    * again when it changes. */
   void MergeVM(pevrel::VM *vm) {
      pevrel::Pevrel::MergeVMGroups(ui_, vm, [this](view::UIGroup *group) {
         pevrel::Pevrel::RemergeUIGroup(ui_, *group);
      });
   }
   /* The names of the actions of the shown items of a menu ("-" for a
    * separator). */
   std::vector<std::string> MenuActions(const std::string &path) {
      std::vector<std::string> names;
      Gtk::MenuItem *menu = dynamic_cast<Gtk::MenuItem *>(ui_->get_widget(path));
      if (menu == nullptr || menu->get_submenu() == nullptr) {
         return names;
      }
      for (Gtk::Widget *item : menu->get_submenu()->get_children()) {
         Gtk::MenuItem *mi = dynamic_cast<Gtk::MenuItem *>(item);
         if (mi != nullptr && mi->get_visible()) {
            GtkAction *a = gtk_activatable_get_related_action(GTK_ACTIVATABLE(mi->gobj()));
            names.push_back(a != nullptr ? gtk_action_get_name(a) : "-");
         }
      }
      return names;
   }
   /* A VM of the stand-in through the manager; released at the end. */
   pevrel::VM *Open(const std::string &cfg) {
      pevrel::VM *vm = dynamic_cast<pevrel::VM *>(mgr_->OpenVM(cfg, 0, nullptr));
      EXPECT_NE(nullptr, vm);
      vms_.push_back(vm);
      size_t i = vms_.size() - 1;
      vm->closing.connect([this, i] { vms_[i] = nullptr; });
      return vm;
   }
   pevrel::VM *OpenPoweredOn() {
      pevrel::VM *vm = Open(cfg_);
      EXPECT_EQ("done", Power("powerOn"));
      EXPECT_TRUE(LoopUntil([&] { return vm->GetPowerState() == cui::VM::POWERED_ON; }));
      return vm;
   }
   std::vector<lui::ScrolledMks *> Screens() {
      std::vector<lui::ScrolledMks *> found;
      Collect(window_, &found);
      return found;
   }
   lui::ScrolledMks *Screen() {
      std::vector<lui::ScrolledMks *> s = Screens();
      return s.size() == 1 ? s[0] : nullptr;
   }
   Gtk::Image *Splash() {
      std::vector<Gtk::Image *> images;
      Collect(window_, &images);
      for (Gtk::Image *i : images) {
         if (i->get_storage_type() == Gtk::IMAGE_PIXBUF) {
            return i;
         }
      }
      return nullptr;
   }
   Gtk::Frame *JobFrame() {
      std::vector<Gtk::Statusbar *> bars;
      Collect(window_, &bars);
      std::vector<Gtk::Frame *> frames;
      if (!bars.empty()) {
         Collect(bars[0], &frames);
      }
      /* The status bar's own frame first, then the job frame. */
      return frames.empty() ? nullptr : frames.back();
   }
   /* The view offers the guest its whole screen. */
   bool ShowsWholeGuest() {
      return guikit::WaitFor([&] {
         int w = 0, h = 0;
         if (Screen() != nullptr) {
            Screen()->GetViewSize(w, h);
         }
         return w == kGuestW && h == kGuestH;
      });
   }
   guikit::Rect Rect() { return guikit::WindowRect(XidOf(*window_)); }
   void SavePos(pevrel::VM *vm, const std::string &geometry, bool fullscreen) {
      pevrel::Prefs::VMPos pos;
      pos.geometry = geometry;
      pos.fullscreen = fullscreen;
      prefs_->SetVMPos(vm->GetPath(), pos);
      ASSERT_TRUE(LoopUntil([&] { return prefs_->GetVMPos(vm->GetPath()).geometry == geometry; }));
   }

   cui::Prefs *oldPrefs_ = nullptr;
   std::unique_ptr<pevrel::Prefs> prefs_;
   std::unique_ptr<AppVMMgr> mgr_;
   std::vector<pevrel::VM *> vms_;
   pevrel::Window *window_ = nullptr;
   Glib::RefPtr<Gtk::UIManager> ui_;
};


/* The window as the dialog manager of the VMs it shows, as the program
 * has it: the window is made first, the VMs go while it still exists. */
class WindowDlgMgrTest : public WindowTest {
protected:
   void SetUp() override {
      WindowTest::SetUp();
      MakeWindow();
      mgr_.reset(new AppVMMgr(client_, window_));
   }
   void TearDown() override {
      for (pevrel::VM *vm : vms_) {
         if (vm != nullptr) {
            mgr_->ReleaseVM(vm);
         }
      }
      LoopUntil([&] {
         return std::all_of(vms_.begin(), vms_.end(), [](pevrel::VM *v) { return v == nullptr; });
      });
      vms_.clear();
      WindowTest::TearDown();
   }
   /* The shown toplevels other than the main window. */
   std::vector<Gtk::Window *> Dialogs() {
      std::vector<Gtk::Window *> out;
      for (Gtk::Window *w : Gtk::Window::list_toplevels()) {
         if (w != window_ && w->get_visible() && w->get_window_type() == Gtk::WINDOW_TOPLEVEL) {
            out.push_back(w);
         }
      }
      return out;
   }
   /* Waits for exactly one shown dialog. */
   Gtk::Window *OneDialog() {
      Gtk::Window *found = nullptr;
      guikit::WaitFor([&] {
         std::vector<Gtk::Window *> d = Dialogs();
         found = d.size() == 1 && XViewable(*d[0]) ? d[0] : nullptr;
         return found != nullptr;
      });
      return found;
   }
   /* The texts of the labels of w. */
   static std::vector<std::string> Labels(Gtk::Window &w) {
      std::vector<std::string> out;
      for (GtkWidget *l : XFind(w, [](GtkWidget *x) { return GTK_IS_LABEL(x); })) {
         out.push_back(gtk_label_get_text(GTK_LABEL(l)));
      }
      return out;
   }
   static bool HasLabel(Gtk::Window &w, const std::string &text) {
      std::vector<std::string> all = Labels(w);
      return std::find(all.begin(), all.end(), text) != all.end();
   }
   static GtkWidget *Button(Gtk::Window &w, const std::string &label) {
      for (GtkWidget *b : XFind(w, [](GtkWidget *x) { return GTK_IS_BUTTON(x); })) {
         const char *text = gtk_button_get_label(GTK_BUTTON(b));
         if (text != nullptr && (label == text || "_" + label == text ||
                                 "gtk-" + std::string(label == "OK" ? "ok" : "cancel") == text)) {
            return b;
         }
      }
      return nullptr;
   }
   /* Clicks the UI manager's items at paths in turn, as a user opens a
    * menu and picks an item: each waits until it is on the screen. */
   bool ClickMenu(const std::vector<std::string> &paths) {
      for (const std::string &path : paths) {
         Gtk::Widget *w = ui_->get_widget(path);
         if (w == nullptr || !guikit::WaitFor([&] {
                return w->get_mapped() && guikit::ScreenRect(GTK_WIDGET(w->gobj())).width > 0;
             })) {
            ADD_FAILURE() << path << " is not on the screen";
            return false;
         }
         guikit::ClickWidget(GTK_WIDGET(w->gobj()));
      }
      return true;
   }
};

} // namespace tarnwick

#endif
