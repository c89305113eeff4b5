/* window.h --
 *    pevrel::Window: the program's one top-level window and the
 *    application's dialog manager. A control row with the menu bar and
 *    the toolbars the UI manager builds, over the guest screen of the
 *    attached VM (a splash image while none shows) and a status bar with
 *    the VM's background-job indicator. Main thread only.
 */
#ifndef PEVREL_WINDOW_H
#define PEVREL_WINDOW_H

#include <memory>
#include <string>

#include <gdkmm/rectangle.h>
#include <gdkmm/types.h>
#include <gtkmm/actiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/frame.h>
#include <gtkmm/image.h>
#include <gtkmm/menubar.h>
#include <gtkmm/sizegroup.h>
#include <gtkmm/statusbar.h>
#include <gtkmm/toolbar.h>
#include <gtkmm/window.h>
#include <sigc++/sigc++.h>

#include "lui/DlgMgr.h"
#include "lui/MKS.h"
#include "pevrel/drawer.h"

namespace view {
class ToolTip;
}

namespace pevrel {

class VM;

class Window : public Gtk::Window, public lui::DlgMgr {
public:
   /* Built hidden; requestedFullscreen: -X was given. */
   explicit Window(bool requestedFullscreen);
   /* Deletes the console view, not the VM. */
   ~Window() override;

   /* Detaches the attached VM, if any; then attaches vm (may be NULL)
    * and shows the window. vm is not owned. */
   void SetVM(VM *vm);
   VM *GetVM() const { return vm; }

   /* The UI manager's add-widget handler: places the description's
    * menu bar and toolbars in their order. */
   void OnAddWidget(Gtk::Widget *widget);
   /* Resizes the window to its natural size with the guest shown whole. */
   void FitWindowToGuest();
   /* Asks the VM to fit the guest's resolution to the console view. */
   void FitGuestToWindow();
   void OnExecStateChanged();
   void UpdateTitle();

   /* The window's own actions, for the UI manager. */
   Glib::RefPtr<Gtk::ActionGroup> GetActions() { return actions; }

   /* Progress shows as a panel in place of the guest screen, with its
    * percentage in the title; hints and suppressible questions are
    * answered by the window on the next main-loop turn, with the default
    * choice, and never shown. None of them is a managed dialog. */
   cui::DlgProgress *CreateProgressDlg(const std::string &text) override;
   cui::DlgHint *CreateHintDlg(const std::string &text, const std::string &title) override;
   cui::DlgSQuestion *CreateSQuestionDlg(const std::string &text,
                                         const std::vector<std::string> &choices,
                                         int32 cancelIndex, int32 defaultIndex,
                                         const std::string &title) override;
   /* A notice in the status bar over its hints ("" takes it away). */
   void SetNotice(const std::string &text);
   /* The next dialog adopted de-iconifies the window (the exit action
    * iconified it). */
   void SetDeiconifyOnDialog();

   /* Full screen: the window manager's when it has it, else the
    * window's own (windowFullscreen.cpp). */
   bool IsFullscreen() const;
   void SetFullscreen(bool wanted);
   void ToggleFullscreen();
   /* The window's size and place as they are kept for its VM: read now,
    * or in full screen the ones it had before it entered. */
   Gdk::Rectangle GetPlacement();
   /* The window overlaps every screen of the display (true without
    * Xinerama); false before it is realized. */
   bool SpansAllScreens();
   /* How far the emulated full screen moves a framed window's saved and
    * target places: the client origin minus the frame's root origin, or
    * the window's place inside its frame unless the window manager is
    * KWin. */
   static Gdk::Point EmulationOffset(const std::string &wmName, const Gdk::Point &origin,
                                     const Gdk::Point &rootOrigin, const Gdk::Point &inFrame);

protected:
   bool on_delete_event(GdkEventAny *event) override;
   bool on_window_state_event(GdkEventWindowState *event) override;

   Gtk::Widget *GetParentWidget() override { return this; }
   /* The VM's console release is held while managed dialogs are open. */
   void OnDlgCountChanged(int32 delta) override;

private:
   Window(const Window &) = delete;
   Window &operator=(const Window &) = delete;

   void CreateWindowActions();
   void OnStickToggled();
   void GrabInput();
   /* The status bar's hint: how to release input (grabbed) or grab it. */
   Glib::ustring GetGrabHint(bool grabbed);
   void UpdateFullscreenUI(bool fullscreen);
   void EmulateFullscreen(bool fullscreen);
   void UpdateSticky();
   void OnPrefsRefused(const std::string &why);
   void UpdateDeviceBar();
   void UpdateSearchBar();
   void UpdateStatusBarVisibility(bool refit);
   void OnStatusBarStyleChanged(const Glib::RefPtr<Gtk::Style> &previous);
   void UpdateStatusBar();
   void OnGrabStateChanged();
   void OnHookedKey(const std::string &key);
   /* The keys the console hands back while it holds the keyboard: the
    * full-screen hot key and F11. */
   static std::string GetHookedKeys();
   void OnProgressPercent(unsigned percent);
   void OnProgressDestroyed();
   void ApplyGeometry(const std::string &geometry);

   Drawer drawer;
   Gtk::HBox controlBar;
   Gtk::VBox content;
   Gtk::Statusbar statusBar;
   Gtk::Frame jobFrame;
   Gtk::Image *splash;
   int32 widgetCount;
   Gtk::Toolbar *stickyBar;
   Gtk::MenuBar *menuBar;
   Gtk::Toolbar *devicesBar;
   Gtk::Toolbar *devicesDummyBar;
   Gtk::Toolbar *trainwreckBar;
   Gtk::Toolbar *wmBar;
   Glib::RefPtr<Gtk::SizeGroup> heightGroup;
   Glib::RefPtr<Gtk::SizeGroup> widthGroup;
   Glib::RefPtr<Gtk::ActionGroup> actions;
   std::unique_ptr<lui::MKS> mks;
   VM *vm;
   sigc::connection fitGuestConnection;
   sigc::connection fitWindowConnection;
   sigc::connection execStateConnection;
   view::ToolTip *fullscreenTip;
   bool firstFullscreen;
   bool fullscreenUI;
   bool savedFullscreen;
   bool requestedFullscreen;
   bool deiconifyOnDialog;
   Gdk::Rectangle savedGeometry;
   /* The window outside full screen, read as it entered. */
   Gdk::Rectangle windowedPlacement;
   bool hasWindowedPlacement;
   /* A saved size was put back: it wins over fitting the window to the
    * guest, whose screen is fitted to the window instead, until the two
    * agree. */
   bool keepSize;

   /* Slots bound to the VM, its console and the preferences: broken
    * when the VM goes or the window does. */
   sigc::connection closingConnection;
   sigc::connection grabConnection;
   sigc::connection hookedKeyConnection;
   /* Stick's handler, kept apart from the state the preference sets. */
   sigc::connection stickConnection;
   std::vector<sigc::connection> prefConnections;
};

} // namespace pevrel

#endif
