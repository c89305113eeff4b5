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
#include <glibmm/thread.h>
#include <gtkmm/iconfactory.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include "commonState.h"
#include "cui/cui.h"
#include "cui/localHost.h"
#include "diskLib.h"
#include "hostDeviceInfo.h"
#include "ipc.h"
#include "ipcXfer.h"
#include "log.h"
#include "lui/DlgMgr.h"
#include "lui/EULADlg.h"
#include "lui/icons.h"
#include "lui/logging.h"
#include "lui/pixbuf.h"
#include "lui/webUpdate.h"
#include "msg.h"
#include "panic.h"
#include "pevrel/prefs.h"
#include "pollGtk.h"
#include "preference.h"
#include "productVersion.h"
#include "sig.h"
#include "vmclient.h"
#include "vmdb.h"
#include "vmdbPath.h"
#include "vmdbPoll.h"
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

/* What stands for the main window until it exists: an empty window
 * that is the dialog manager of the VM manager and the update check. */
class StartWindow : public Gtk::Window, public lui::DlgMgr {
public:
   StartWindow() {
      set_title(kProduct);
      set_default_size(640, 480);
   }
   Gtk::Widget *GetParentWidget() override { return this; }
};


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

   dbPoll_ = VmdbPollGtk_Get();
   VmdbCtx *root = NULL;
   if (Vmdb_AllocDb(&db_) < 0 || Vmdb_AllocCtxWithUser(db_, kProgram, &root) < 0) {
      Panic("NOT_REACHED %s:%d\n", kSource, __LINE__);
   }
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
   window_ = new StartWindow;
   vmMgr_ = cui::VMMgr(vmClient_, window_);
   cui::SetVMMgr(&vmMgr_);
   window_->add_accel_group(uiManager_->get_accel_group());
   window_->signal_delete_event().connect(sigc::mem_fun(*this, &Pevrel::OnStartWindowDelete));

   /* Opening the virtual machine of cfgPath, or the file chooser, comes
    * with the main window. */
   (void)cfgPath;
   window_->show();

   if (prefs_->GetWebUpdateOnStartup()) {
      lui::WebUpdate::Check(window_, kWebUpdateProduct, false);
   }
}


bool
Pevrel::OnStartWindowDelete(GdkEventAny *)
{
   Quit();
   return true;
}


void
Pevrel::Quit()
{
   if (vm_ == NULL) {
      Gtk::Main::quit();
      return;
   }
   Panic("NOT_IMPLEMENTED %s:%d\n", kSource, __LINE__);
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
   delete window_;
   window_ = NULL;

   cui::SetPrefs(NULL);
   delete prefs_;
   prefs_ = NULL;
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
