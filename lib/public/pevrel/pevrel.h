/* pevrel.h --
 *    pevrel::Pevrel: the one application object of tarnwick. The
 *    constructor brings the process's libraries up in a fixed order; the
 *    first turn of the main loop parses the command line, makes the
 *    in-process database, the VM client (host services in this process),
 *    the host and preference objects, and shows the licence agreement;
 *    once it is accepted the main window opens. The destructor tears
 *    everything down in the reverse order.
 *
 *    One instance per process (GetInstance), on the GTK main thread.
 */
#ifndef PEVREL_PEVREL_H
#define PEVREL_PEVREL_H

#include <popt.h>

#include <string>

#include <gdkmm/rectangle.h>
#include <gtkmm/main.h>
#include <gtkmm/uimanager.h>
#include <sigc++/sigc++.h>

#include "pevrel/vmMgr.h"
#include "vmdbLayout/Context.h"
#include "vmdbLayout/rpc.h"

struct IPCThread;
struct VMClient;
struct _XDisplay;
struct _GdkDisplay;
struct VmdbDb;
struct VmdbPoll;

namespace cui {
class Confirm;
class LocalHost;
class VM;
}

namespace lui {
class AboutDlg;
class DlgFileBrowser;
class EULADlg;
}

namespace view {
class UIGroup;
}

namespace pevrel {

class Prefs;
class PrefsDlg;
class VM;
class Window;

class Pevrel : public Gtk::Main {
public:
   Pevrel(int &argc, char **&argv);
   ~Pevrel() override;

   static Pevrel *GetInstance() { return sInstance; }
   VMClient *GetVMClient() { return vmClient_; }
   Glib::RefPtr<Gtk::UIManager> GetUIManager() { return uiManager_; }
   /* The main window once the licence agreement was accepted. */
   Window *GetWindow() { return window_; }

   /* The menus, toolbars and accelerators of the main window, in the
    * order the window tells its toolbars apart by. */
   static const char *GetUIDescription();
   /* Puts vm's action groups into ui ahead of the others (each at
    * position 0, in their order), then merges its UI groups, each
    * followed by onChanged when it changes. */
   static void MergeVMGroups(const Glib::RefPtr<Gtk::UIManager> &ui, VM *vm,
                             const sigc::slot<void, view::UIGroup *> &onChanged);
   /* Merges a changed UI group of the VM again in place. */
   static void RemergeUIGroup(const Glib::RefPtr<Gtk::UIManager> &ui, view::UIGroup &group);

   /* Opens and checks cfgPath, powers it on (softly; a suspended VM
    * resumes), attaches the VM to the main window and puts its groups
    * into the UI manager. Throws cui::Error when the VM is refused;
    * nothing stays open then. */
   void OpenVM(const std::string &cfgPath);

   /* The quit request: with no virtual machine open the main loop
    * ends; a busy one is left as it is, with an error; one that is not
    * running is released (its end ends the loop); a running one gets
    * the exit action of the preferences, asked first when they say so. */
   void Quit();
   /* What quitting does with a running VM: 1 powers it off, 2 iconifies
    * the window and suspends it (after the guest fitted itself to the
    * window that left full screen, or 2000 ms). Full screen is left
    * first. Any other code is a fatal stop. */
   void DoExitAction(int code);
   /* Ends the wait before a suspend (runs once) and suspends. */
   void DoSuspend();
   void OnGuestFitted();
   /* The VM stopped: its window's place is saved and the VM released. */
   void OnVMStopped();
   /* The VM process has not answered a request within the bound, or
    * answers again: the status bar says so; a quit under way asks
    * whether to end the process. */
   void OnRespondingChanged();
   /* The one question before the VM process that does not answer is
    * ended: End ends it (the program then ends with 1), Cancel leaves
    * everything as it is. */
   void AskEndProcess();
   void EndProcess();
   /* The window's error reporter for a refused exit action. */
   cui::AbortSlot MakeExitErrorReporter(const char *format);
   /* The program's exit status: 1 once it could not do what was asked
    * (a VM process ended or lost), else 0. */
   int GetExitStatus() const { return exitStatus_; }
   /* A window's place as it is saved: "%ux%u%+d%+d". */
   static std::string FormatPosition(unsigned width, unsigned height, int x, int y);

   /* Host services call this while they wait on the main thread: one
    * pending event, else a yield. */
   static void PumpGUI();
   /* The root context's wait function: nothing may wait on it. */
   static void OnContextWait(int32 *timeout);
   /* The X display's connection broke (its server went): says so on
    * standard error and in the log; a running VM gets the exit action
    * first (EndWithoutDisplay), within the answer bound; then the
    * program ends with 1, leaving no lock. Installed once the toolkit
    * has its display. */
   static void WatchDisplay();
   static int OnDisplayGone(_XDisplay *dpy);
   /* From then on the toolkit's pointer queries on display answer
    * "nowhere" without asking its server: on a broken connection its
    * own search for the window under the pointer never ends. */
   static void QuietPointer(_GdkDisplay *display);
   void EndWithoutDisplay();
   /* What a dialog would have said, then the VM's release. */
   void ReportWithoutDisplay(const std::string &text);
   /* released: the VM's release has let go of its lock. */
   static void FinishWithoutDisplay(bool released);
   /* SIGINT, from the signal module's timer on the main thread. */
   static void OnSigInt(int sig, void *clientData);

private:
   Pevrel(const Pevrel &) = delete;
   Pevrel &operator=(const Pevrel &) = delete;

   void OnRun();
   void OnEULAAccepted(std::string cfgPath);
   void OnEULAGone();
   void ParseOptions(std::string *cfgPath);
   void CreateBaseActions();
   void OnHelp();
   void OnUpgrade();
   void OnAbout();
   void OnPreferences();
   void OnUIGroupChanged(view::UIGroup *group);
   /* The two roads to a VM: the path of the command line, or the file
    * chooser when there is none. */
   /* Starts the VM of the command line: the text of its refusal, empty
    * once it is starting. */
   std::string OpenFromCommandLine(const std::string &cfgPath);
   void ShowOpenChooser();
   /* The menus and toolbars, then the VM of the command line attached
    * (or the chooser, or the refusal shown). */
   void FinishStart(const std::string &cfgPath, const std::string &refusal);
   /* Opens cfgPath and starts its power-on; the VM's window and menus
    * come with AttachVM. Throws cui::Error when the VM is refused. */
   void StartVM(const std::string &cfgPath);
   void AttachVM();
   void ShowOpenError(const std::string &text);
   int OnOpenResponse(lui::DlgFileBrowser *chooser);

   static Pevrel *sInstance;

   poptContext optCtx_ = NULL;
   Glib::RefPtr<Gtk::UIManager> uiManager_;
   Window *window_ = NULL;
   IPCThread *ipcPeer_ = NULL;
   VmdbPoll *dbPoll_ = NULL;
   VmdbDb *db_ = NULL;
   vmdb::RefPtr<vmdb::Context> defaultCtx_;
   vmdbLayout::rpc::Mgr cmdMgr_;
   VMClient *vmClient_ = NULL;
   cui::LocalHost *host_ = NULL;
   VMMgr vmMgr_;
   Prefs *prefs_ = NULL;
   cui::VM *vm_ = NULL;
   sigc::connection stopCnx_;
   /* The rest of the start, while the VM process comes up. */
   sigc::connection finishStartCnx_;
   /* The power-on's refusal waits for the VM's window to be shown in. */
   bool vmAttached_ = false;
   bool powerOnRefused_ = false;
   bool powerOnCancelled_ = false;
   std::string powerOnError_;
   bool fullscreenAtExit_ = false;
   Gdk::Rectangle exitPlacement_;
   sigc::connection fitCnx_;
   /* The guest's fits asked before the quit. */
   unsigned fitsAtExit_ = 0;
   sigc::connection timerCnx_;
   /* An exit action is under way (until it fails). */
   bool quitting_ = false;
   /* The VM process is being ended on the user's word. */
   bool endingProcess_ = false;
   int exitStatus_ = 0;
   /* The X display is gone: the program ends once the VM has stopped. */
   bool displayGone_ = false;
   /* The question of AskEndProcess while it is up. */
   cui::Confirm *endQuestion_ = NULL;

   /* The one About box and preferences dialog, while they exist. */
   lui::AboutDlg *about_ = NULL;
   PrefsDlg *prefsDlg_ = NULL;

   /* The licence agreement while it is up (it deletes itself). */
   lui::EULADlg *eula_ = NULL;
};

/* Set to 1 by --fullscreen (-X). */
extern int gFullscreen;

} // namespace pevrel

#endif
