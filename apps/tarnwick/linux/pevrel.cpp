/* pevrel.cpp --
 *    The application object: the libraries brought up in order, the
 *    command line, the database, the VM client and the models, the
 *    licence gate, and the teardown.
 */
#include "pevrel/pevrel.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <glib.h>
#include <pango/pangocairo.h>
#include <glibmm/main.h>
#include <glibmm/thread.h>
#include <gtkmm/action.h>
#include <gtkmm/actiongroup.h>
#include <gtkmm/iconfactory.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/settings.h>
#include <gtkmm/stock.h>
#include <gtkmm/window.h>

#include "commonState.h"
#include "cui/cui.h"
#include "cui/localHost.h"
#include "diskLib.h"
#include "hostDeviceInfo.h"
#include "ipc.h"
#include "ipcXfer.h"
#include "log.h"
#include "lui/AboutDlg.h"
#include "lui/DlgMgr.h"
#include "lui/EULADlg.h"
#include "lui/help.h"
#include "lui/icons.h"
#include "lui/logging.h"
#include "lui/pixbuf.h"
#include "lui/webUpdate.h"
#include "msg.h"
#include "panic.h"
#include "pevrel/prefs.h"
#include "pevrel/prefsDlg.h"
#include "pevrel/vm.h"
#include "pevrel/window.h"
#include "pollGtk.h"
#include "preference.h"
#include "productLink.h"
#include "productVersion.h"
#include "sig.h"
#include "vmclient.h"
#include "vmdb.h"
#include "vmdbPath.h"
#include "vmdbPoll.h"
#include "view/UIGroup.h"
#include "vthread.h"

namespace {

const char kSource[] = "apps/tarnwick/linux/pevrel";
const char kProgram[] = "tarnwick";
const char kProduct[] = "Halvex Pevrel";

/* popt's values of the two options. */
const int kOptFullscreen = 'X';
const int kOptVersion = 'v';

/* The update check's product code of this program. */
const int kWebUpdateProduct = 5;

/* The product link of the upgrade offer. */
const int kUpgradeLink = 151;

const char kUIDescription[] =
   "<ui>"
   "<toolbar name='Sticky'><toolitem name='Stick' action='Stick'/></toolbar>"
   "<menubar>"
   "<menu name='Zell' action='ZellMenu'>"
   "<menuitem name='Help' action='Help'/>"
   "<menuitem name='Upgrade' action='Upgrade'/>"
   "<menuitem name='About' action='About'/>"
   "<separator/>"
   "<menuitem name='Preferences' action='Preferences'/>"
   "<separator/>"
   "<menu name='Troubleshoot' action='TroubleshootMenu'/>"
   "<separator/>"
   "<menuitem name='Quit' action='Quit'/>"
   "</menu>"
   "<menu name='Devices' action='DeviceMenu'>"
   "<placeholder name='Removable'/>"
   "<separator/>"
   "<placeholder name='Usb'/>"
   "</menu>"
   "</menubar>"
   "<toolbar name='Devices'>"
   "<placeholder name='Removable'/><placeholder name='Usb'/>"
   "<toolitem name='Spinner' action='Spinner'/>"
   "</toolbar>"
   "<toolbar name='DevicesDummy'>"
   "<placeholder name='Removable'/><placeholder name='Usb'/>"
   "<toolitem name='Spinner' action='Spinner'/>"
   "</toolbar>"
   "<toolbar name='Trainwreck'>"
   "<toolitem name='Search' action='Search'/>"
   "<toolitem name='Spinner' action='TrainwreckSpinner'/>"
   "</toolbar>"
   "<toolbar name='WM'>"
   "<toolitem name='Iconify' action='Iconify'/>"
   "<toolitem name='Fullscreen' action='Fullscreen'/>"
   "<toolitem name='Delete' action='Delete'/>"
   "</toolbar>"
   "<accelerator name='Grab' action='Grab'/>"
   "<accelerator name='Fullscreen' action='Fullscreen'/>"
   "<accelerator name='Stick' action='Stick'/>"
   "<accelerator name='Search' action='Search'/>"
   "</ui>";

struct poptOption kOptions[] = {
   {"fullscreen", 'X', POPT_ARG_NONE, &pevrel::gFullscreen, kOptFullscreen,
    "Start in fullscreen mode", NULL},
   {"version", 'v', POPT_ARG_NONE, NULL, kOptVersion, PRODUCT_VERSION, NULL},
   POPT_AUTOHELP
   POPT_TABLEEND
};

} // namespace


namespace pevrel {

int gFullscreen = 0;

Pevrel *Pevrel::sInstance = NULL;


Pevrel::Pevrel(int &argc, char **&argv)
   : Gtk::Main(argc, argv, true),
     uiManager_(Gtk::UIManager::create())
{
   /* Deprecated no-ops in this GLib, kept for the thread-safe order. */
   G_GNUC_BEGIN_IGNORE_DEPRECATIONS
   g_thread_init(NULL);
   Glib::thread_init();
   G_GNUC_END_IGNORE_DEPRECATIONS

   sInstance = this;

   /* The font configuration loads in a thread of its own from here on,
    * beside the start of the host services, rather than when the first
    * widget measures its text. */
   pango_cairo_font_map_get_default();

   lui::SetIconFactory(Gtk::IconFactory::create());
   lui::SetIconTheme(Gtk::IconTheme::get_default());

   optCtx_ = poptGetContext(kProgram, argc, const_cast<const char **>(argv), kOptions, 0);
   poptSetOtherOptionHelp(optCtx_, "[OPTION...] <Virtual machine config file>");

   CommonState_Create();
   /* Messages of damaged files go to standard error and the log; a
    * program started from a terminal must not stop for Enter there. */
   Msg_SetWaitForEnter(FALSE);
   IPC_Init(NULL);
   IPCThreadParams params;
   IPC_SetThreadParams(&params, kProgram, 6, 0x20000, 0);
   ipcPeer_ = IPC_DeclareThread(&params, NULL);

   Poll_InitGtk();
   Preference_Init();
   VThread_Init(2, kProgram);

   Sig_Init();
   Sig_SetCallback(SIGINT, SIG_KIND_SERIAL, &Pevrel::OnSigInt, this);

   lui::RemoveOldLogFiles("pevrel-");
   Log_InitFromPreferences(NULL, "tarnwick.log.filename", "pevrel", kProduct, PRODUCT_VERSION);

   lui::InitLogging();
   DiskLib_Init();
   lui::InitStockIcons();

   /* Called once, by the first run of the loop. */
   signal_run().connect(sigc::mem_fun(*this, &Pevrel::OnRun));
}


void
Pevrel::ParseOptions(std::string *cfgPath)
{
   const char *prg = g_get_prgname();
   int opt;
   while ((opt = poptGetNextOpt(optCtx_)) > 0) {
      if (opt == kOptVersion) {
         g_print("%s %s %s\n", kProduct, PRODUCT_VERSION, PRODUCT_BUILD);
         exit(0);
      }
   }
   if (opt < -1) {
      g_print("%s: %s '%s'\n", prg, poptStrerror(opt), poptBadOption(optCtx_, 0));
      g_print("Try '%s --help' for more information.\n", prg);
      exit(1);
   }
   if (poptPeekArg(optCtx_) != NULL) {
      *cfgPath = poptGetArg(optCtx_);
      if (poptPeekArg(optCtx_) != NULL) {
         g_print("%s: Too many arguments; only one virtual machine can be specified at a time.\n",
                 prg);
         g_print("Try '%s --help' for more information.\n", prg);
         exit(1);
      }
   }
   poptFreeContext(optCtx_);
   optCtx_ = NULL;
}


void
Pevrel::OnRun()
{
   std::string cfgPath;
   ParseOptions(&cfgPath);

   const char *logFile = Log_GetFileName();
   Warning("Using log file %s\n", logFile != NULL ? logFile : "");

   const char *shipped = getenv("HALVEX_USE_SHIPPED_GTK");
   if (shipped != NULL && (strcmp(shipped, "yes") == 0 || strcmp(shipped, "force") == 0)) {
      Gtk::Settings::get_default()->property_gtk_theme_name() = "Default";
   }

   WatchDisplay();
   dbPoll_ = VmdbPollGtk_Get();
   VmdbCtx *root = NULL;
   if (Vmdb_AllocDb(&db_) < 0 || Vmdb_AllocCtxWithUser(db_, kProgram, &root) < 0) {
      Panic("NOT_REACHED %s:%d\n", kSource, __LINE__);
   }
   /* Every commit to a peer is sent without waiting for its answer: the
    * window never waits on a VM process, which may stop answering at any
    * time. Values a peer takes are applied once it has taken them. */
   VmdbDb_SetOption(db_, 0);
   Vmdb_PollRegister(root, dbPoll_);
   Vmdb_SetCtxParam(root, VMDB_CTXPARAM_WAIT_FN, reinterpret_cast<uintptr_t>(&Pevrel::OnContextWait));

   if (Preference_GetBool(TRUE, "useHAL")) {
      HostDeviceInfo_Init(2);
   }

   char *errorText = NULL;
   if (VMClient_AllocVMClient(root, dbPoll_, 0, &errorText, &vmClient_) < 0) {
      Warning("%s", errorText != NULL ? errorText : "");
      free(errorText);
      exit(1);
   }
   free(errorText);
   VMClient_SetIdleCallback(vmClient_, &Pevrel::PumpGUI);

   defaultCtx_ = vmdb::Context::Create(root, true, 9);
   cui::SetDefaultContext(&defaultCtx_);
   Vmdb_FreeCtx(root);

   cmdMgr_ = vmdbLayout::rpc::Mgr(defaultCtx_);
   cui::SetRpcMgr(&cmdMgr_);

   char hostPath[VMDB_PATH_BUF_SIZE] = "";
   VMClient_GetHostPath(vmClient_, hostPath);
   host_ = new cui::LocalHost(defaultCtx_, hostPath);
   cui::SetHost(host_);

   prefs_ = new Prefs;
   cui::SetPrefs(prefs_);

   lui::pixbuf::RasterFile icon("halvex-pevrel.png");
   Gtk::Window::set_default_icon(icon.GetPixbuf());

   /* An accepted licence needs no dialog: building one lays out the
    * whole agreement, and the window waits for it. */
   if (prefs_->IsEulaAccepted(kProduct)) {
      OnEULAAccepted(cfgPath);
      return;
   }
   eula_ = new lui::EULADlg(kProduct);
   eula_->add_destroy_notify_callback(this, [](void *data) -> void * {
      static_cast<Pevrel *>(data)->eula_ = NULL;
      return NULL;
   });
   eula_->accepted.connect(sigc::bind(sigc::mem_fun(*this, &Pevrel::OnEULAAccepted), cfgPath));
   eula_->Run();
}


void
Pevrel::OnEULAAccepted(std::string cfgPath)
{
   window_ = new Window(gFullscreen != 0);
   vmMgr_ = VMMgr(vmClient_, window_);
   cui::SetVMMgr(&vmMgr_);
   if (cfgPath.empty()) {
      FinishStart(cfgPath, "");
      return;
   }
   /* The VM process starts first: the menus and toolbars are built
    * while it comes up, on a later turn of the loop than the one that
    * sends its power-on. */
   std::string refusal = OpenFromCommandLine(cfgPath);
   if (!refusal.empty()) {
      FinishStart(cfgPath, refusal);
      return;
   }
   finishStartCnx_ = Glib::signal_idle().connect([this, cfgPath] {
      FinishStart(cfgPath, "");
      return false;
   });
}


void
Pevrel::FinishStart(const std::string &cfgPath, const std::string &refusal)
{
   uiManager_->signal_add_widget().connect(sigc::mem_fun(*window_, &Window::OnAddWidget), true);
   CreateBaseActions();
   window_->add_accel_group(uiManager_->get_accel_group());
   uiManager_->insert_action_group(window_->GetActions(), 0);
   uiManager_->add_ui_from_string(kUIDescription);
   /* The window shows with its menus and accelerators in place. */
   uiManager_->ensure_update();

   if (cfgPath.empty()) {
      ShowOpenChooser();
   } else if (!refusal.empty()) {
      ShowOpenError(refusal);
   } else if (vm_ != NULL) {
      AttachVM();
   }

   if (prefs_->GetWebUpdateOnStartup()) {
      lui::WebUpdate::Check(window_, kWebUpdateProduct, false);
   }
}


const char *
Pevrel::GetUIDescription()
{
   return kUIDescription;
}


void
Pevrel::CreateBaseActions()
{
   Glib::RefPtr<Gtk::ActionGroup> base = Gtk::ActionGroup::create("Base");
   base->add(Gtk::Action::create("ZellMenu", "_Pevrel", "XXX"));
   base->add(Gtk::Action::create("Help", Gtk::Stock::HELP, "_Help", "Show Help"),
             Gtk::AccelKey("F1"), sigc::mem_fun(*this, &Pevrel::OnHelp));
   Glib::RefPtr<Gtk::Action> upgrade =
      Gtk::Action::create("Upgrade", Gtk::Stock::GO_UP, "_Upgrade to Brovane...",
                          "Upgrade to Halvex Brovane");
   /* The full product is installed: nothing to offer. */
   upgrade->set_visible(Glib::find_program_in_path("halvex").empty());
   base->add(upgrade, sigc::mem_fun(*this, &Pevrel::OnUpgrade));
   base->add(Gtk::Action::create("About", Gtk::StockID("stock_about"), "_About",
                                 "About Halvex Pevrel"),
             sigc::mem_fun(*this, &Pevrel::OnAbout));
   base->add(Gtk::Action::create("Preferences", Gtk::Stock::PREFERENCES),
             sigc::mem_fun(*this, &Pevrel::OnPreferences));
   /* The VM fills it; without one it shows empty rather than not at all. */
   Glib::RefPtr<Gtk::Action> troubleshoot = Gtk::Action::create("TroubleshootMenu", "_Troubleshoot", "XXX");
   troubleshoot->property_hide_if_empty() = false;
   base->add(troubleshoot);
   base->add(Gtk::Action::create("Quit", Gtk::Stock::QUIT), sigc::mem_fun(*this, &Pevrel::Quit));
   base->add(Gtk::Action::create("DeviceMenu", "_Devices", "XXX"));
   uiManager_->insert_action_group(base, 0);
}


void
Pevrel::OnHelp()
{
   lui::ShowHelp(window_, "help/pevrel/pevrel_index.htm", true);
}


void
Pevrel::OnUpgrade()
{
   char *url = ProductLink_BuildUrl(kUpgradeLink, TRUE);
   if (url != NULL) {
      lui::LaunchBrowser(window_, url, false);
   }
   free(url);
}


void
Pevrel::OnAbout()
{
   if (about_ != NULL) {
      window_->Present(about_);
      return;
   }
   lui::pixbuf::RasterFile image("halvex-pevrel.png");
   about_ = new lui::AboutDlg(kProduct, std::string(PRODUCT_VERSION) + " " + PRODUCT_BUILD,
                              image.GetPixbuf());
   about_->destroyed.connect([this] { about_ = NULL; });
   if (vm_ != NULL) {
      about_->AddRow("Virtual machine configuration file:", ShowableText(vm_->GetCfgPath()));
      about_->AddRow("Virtual machine log file:", ShowableText(vm_->GetLogFileName()));
   }
   window_->Manage(about_);
}


void
Pevrel::OnPreferences()
{
   if (prefsDlg_ != NULL) {
      window_->Present(prefsDlg_);
      return;
   }
   prefsDlg_ = new PrefsDlg;
   prefsDlg_->destroyed.connect([this] { prefsDlg_ = NULL; });
   window_->Manage(prefsDlg_);
}


void
Pevrel::RemergeUIGroup(const Glib::RefPtr<Gtk::UIManager> &ui, view::UIGroup &group)
{
   group.Unmerge(ui);
   ui->ensure_update();
   group.Merge(ui);
   ui->ensure_update();
}


void
Pevrel::OnUIGroupChanged(view::UIGroup *group)
{
   RemergeUIGroup(uiManager_, *group);
}


void
Pevrel::PumpGUI()
{
   if (Gtk::Main::events_pending()) {
      Gtk::Main::iteration(true);
   } else {
      usleep(0);
   }
}


void
Pevrel::OnContextWait(int32 *)
{
   Panic("NOT_REACHED %s:%d\n", kSource, __LINE__);
}


void
Pevrel::OnSigInt(int sig, void *clientData)
{
   static_cast<Pevrel *>(clientData)->Quit();
   Sig_Continue(sig);
}


Pevrel::~Pevrel()
{
   /* The windows go first, while the models their dialogs use exist. */
   if (eula_ != NULL) {
      eula_->remove_destroy_notify_callback(this);
      delete eula_;
      eula_ = NULL;
   }
   finishStartCnx_.disconnect();
   delete window_;
   window_ = NULL;

   cui::SetHost(NULL);
   delete host_;
   host_ = NULL;

   if (vmClient_ != NULL) {
      VMClient_FreeVMClient(vmClient_);
      vmClient_ = NULL;
      /* Host services end on the loop: their release turn frees them. */
      while (g_main_context_iteration(NULL, FALSE)) {
      }
   }
   /* After the last turn of the loop: an update check that ends in it
    * still records its outcome. */
   cui::SetPrefs(NULL);
   delete prefs_;
   prefs_ = NULL;
   if (db_ != NULL) {
      Vmdb_ReleaseDb(db_);
   }

   DiskLib_Exit();
   Log_Exit();
   Sig_Exit();
   Preference_Exit();

   if (ipcPeer_ != NULL) {
      IPC_UndeclareThread(ipcPeer_);
      ipcPeer_ = NULL;
   }
   VMXfer_Exit();
   IPC_Cleanup();
   /* What the common state's slots still hold goes with it. */
   Msg_Exit();
   Poll_Exit();
   CommonState_Destroy();

   if (optCtx_ != NULL) {
      poptFreeContext(optCtx_);
   }
   cui::SetVMMgr(NULL);
   cui::SetRpcMgr(NULL);
   cui::SetDefaultContext(NULL);
   sInstance = NULL;
}

} // namespace pevrel
