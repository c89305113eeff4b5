/* main.cpp --
 *    halvex-vmx, the project's stand-in for the VM process: it listens on
 *    the socket the host names, links its database with the VM tree to
 *    the host's as publisher and answers power and console requests. It
 *    runs no guest.
 */
#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>

#include <glib.h>

#include "log.h"
#include "productVersion.h"
#include "msg.h"
#include "standinChannel.h"
#include "standinControl.h"
#include "standinSocket.h"
#include "standinUsb.h"
#include "standinPicture.h"
#include "vmdbCnx.h"
#include "vmx.h"

namespace {

// Startup checks the arguments and environment, fills the database, opens the listener and leaves
// the rest to a GLib loop. OnListener takes a single connection, retires the listener and hands
// the descriptor to the link. OnLost, OnQuit and OnAcceptLimit finish through End, which stores an
// exit code and stops the loop so that main can tear down in order. The callbacks share one Main,
// passed as an untyped pointer. main returns 2 for bad usage, 1 for a run that never got its link,
// and 0 after a lost link or a signal.
const int kAcceptLimitMs = 30000;

// Owned by main until it returns, so the pointer held by the callbacks stays valid while the loop
// runs. Members are destroyed in reverse order: those declared below db go before it, and should
// stay below it because several are given its address.
struct Main {
   GMainLoop *loop = nullptr;
   int exitCode = 0;
   int listener = -1;
   guint limit = 0;   /* the accept limit, until a link is there */
   std::string socketPath;
   standin::Db db;
   standin::Link link;
   standin::Console console;
   standin::Picture picture;
   VmxState vmx;
   standin::Channel channel;
   standin::Script script;
   standin::Control control;
};

void
Usage(const std::string &why)
{
   fprintf(stderr,
           "halvex-vmx: %s\n"
           "usage: halvex-vmx -@ \"pipe=<socket>;vm=<id>\" <config>\n"
           "       halvex-vmx <config> -@ "
           "\"pipe=<socket>;vm=<id>;user=<user>;useSELinux=true\"\n",
           why.c_str());
}

/* The listener goes once it has served: a later VM process of the same
 * VM may already own the name when this one ends. */
void
CloseListener(Main *m)
{
   // The -1 makes a second call do nothing. main calls this again after the loop, when the path
   // may already name another process's socket.
   if (m->listener >= 0) {
      close(m->listener);
      m->listener = -1;
      unlink(m->socketPath.c_str());
   }
}

// Quitting only asks the loop to return, so the calling callback still runs to its end.
void
End(Main *m, int code)
{
   m->exitCode = code;
   g_main_loop_quit(m->loop);
}

void
OnQuit(void *data)
{
   Log("halvex-vmx: ending on a signal\n");
   End(static_cast<Main *>(data), 0);
}

void
OnLost(void *data)
{
   End(static_cast<Main *>(data), 0);
}

gboolean
OnAcceptLimit(gpointer data)
{
   Main *m = static_cast<Main *>(data);
   // Returning FALSE destroys this source, so its id is cleared; otherwise main would try to
   // remove a source that is gone.
   m->limit = 0;
   Log("halvex-vmx: no connection accepted in time\n");
   End(m, 1);
   return FALSE;
}

gboolean
OnListener(GIOChannel *, GIOCondition, gpointer data)
{
   Main *m = static_cast<Main *>(data);
   int fd = accept(m->listener, NULL, NULL);
   if (fd < 0) {
      // An interrupted or empty accept keeps the watch for another try; other errors end the run
      // with 1 and drop the watch.
      return errno == EINTR || errno == EAGAIN ? TRUE : (End(m, 1), FALSE);
   }
   CloseListener(m);
   // Left running, the timer would end a linked session with code 1.
   g_source_remove(m->limit);
   m->limit = 0;
   Log("halvex-vmx: connection accepted\n");
   // The peer is connected but sees no handshake while this process is stopped; SIGCONT resumes it
   // after raise and it goes on to Connect.
   if (m->vmx.mode == standin::Mode::StopAtHandshake) {
      Log("halvex-vmx: stopping before the handshake\n");
      raise(SIGSTOP);
      Log("halvex-vmx: continued\n");
   }
   int r = m->link.Connect(&m->db, fd, m->vmx.mode, OnLost, m);
   if (r != 0) {
      Log("halvex-vmx: cannot link the database: %s\n", Vmdb_GetErrorText(r));
      End(m, 1);
   } else {
      Log("halvex-vmx: linked at %s\n", m->link.cnxPath().c_str());
   }
   // The watch must go too, since its descriptor is already closed.
   return FALSE;
}

/* Binds the socket with mode 0600, replacing a stale socket file only. */
int
Listen(const std::string &path)
{
   if (!standin::RemoveStaleSocket(path)) {
      Log("halvex-vmx: %s exists and is no socket\n", path.c_str());
      return -1;
   }
   int fd = standin::ListenUnix(path, false, 1);
   if (fd < 0) {
      Log("halvex-vmx: cannot listen on %s: %s\n", path.c_str(),
          strerror(errno));
   }
   return fd;
}

// Puts the log beside the configuration: "/vms/a/a.vmx" gives "/vms/a/halvex.log", while a bare
// "a.vmx" gives "./halvex.log".
std::string
LogPath(const std::string &cfg)
{
   size_t slash = cfg.rfind('/');
   return (slash == std::string::npos ? std::string(".")
                                      : cfg.substr(0, slash)) +
          "/halvex.log";
}

} // namespace


int
main(int argc, char **argv)
{
   /* Nobody answers at a terminal: a message never waits for Enter. */
   Msg_SetWaitForEnter(FALSE);
   standin::VmxArgs args;
   std::string why;
   // The log's place depends on the parsed configuration path, so errors up to Log_InitEx can only
   // go to stderr.
   if (!standin::ParseVmxArgs(argc, argv, &args, &why)) {
      Usage(why);
      return 2;
   }
   std::unique_ptr<Main> owner(new Main());
   Main *m = owner.get();
   const char *mode = getenv("HALVEX_STANDIN_MODE");
   if (!standin::ParseMode(mode, &m->vmx.mode)) {
      Usage(std::string("unknown HALVEX_STANDIN_MODE ") + mode);
      return 2;
   }
   const char *err = getenv("HALVEX_STANDIN_ERROR");
   // The error setting is required in this mode and not looked at in the others.
   if (m->vmx.mode == standin::Mode::FailPowerOn &&
       (err == NULL ||
        !standin::ParseError(err, &m->vmx.errId, &m->vmx.errText))) {
      Usage("fail-poweron needs HALVEX_STANDIN_ERROR=<id>:<text>");
      return 2;
   }
   const char *question = getenv("HALVEX_STANDIN_QUESTION");
   if (question != NULL &&
       !standin::ParseQuestion(question, &m->vmx.question, &m->vmx.choices)) {
      Usage("HALVEX_STANDIN_QUESTION needs <question>|<choice>,...");
      return 2;
   }
   m->vmx.delayMs = standin::ParseMillis(getenv("HALVEX_STANDIN_POWER_DELAY_MS"),
                                         0);
   m->vmx.jobDelayMs = standin::ParseMillis(getenv("HALVEX_STANDIN_JOB_DELAY_MS"),
                                            0);
   int acceptMs = standin::ParseMillis(getenv("HALVEX_STANDIN_ACCEPT_MS"),
                                       kAcceptLimitMs);

   Log_InitEx(LogPath(args.cfgPath).c_str(), NULL, "halvex-vmx",
              "Halvex Pevrel", PRODUCT_VERSION, TRUE, TRUE, 0, 0xFFFFFFFFu,
              0xFFFFFFFFu, FALSE, 0);
   Log_SetQuiet(TRUE);
   for (int i = 0; i < argc; i++) {
      Log("halvex-vmx: argv[%d] = \"%s\"\n", i, argv[i]);
   }
   Log("halvex-vmx: VM %s, configuration %s%s\n", args.vmId.c_str(),
       args.cfgPath.c_str(), args.selinux ? ", SELinux" : "");
   // Placed after the log is open, so the arguments are on record, and before a socket exists.
   if (m->vmx.mode == standin::Mode::ExitAtOnce) {
      Log("halvex-vmx: exiting at once\n");
      return 1;
   }

   m->loop = g_main_loop_new(NULL, FALSE);
   // OnQuit uses the loop, so the loop is created first.
   standin::HandleSignals(OnQuit, m);
   m->vmx.db = &m->db;
   m->vmx.cfgPath = args.cfgPath;
   // The chain stops at the first failure. The database comes first because the later steps work
   // on it, and the Vmx_ calls need the two fields set just above.
   if (!m->db.Init(args.vmId) || m->console.Start(&m->db) != 0 ||
       Vmx_Start(&m->vmx) != 0 || Vmx_StartJobs(&m->vmx) != 0 ||
       Vmx_StartSnapshot(&m->vmx) != 0 || Vmx_StartGuest(&m->vmx) != 0 ||
       m->picture.Start(&m->db) != 0) {
      Log("halvex-vmx: cannot set up the database\n");
      return 1;
   }
   /* Where this process logs, for the program's About. */
   std::string logPath = LogPath(args.cfgPath);
   // A relative path means nothing to a reader in another directory: "./halvex.log" under "/work"
   // becomes "/work/./halvex.log". getcwd allocates the buffer here, hence the free.
   if (logPath[0] != '/') {
      char *cwd = getcwd(NULL, 0);
      logPath = std::string(cwd != NULL ? cwd : ".") + "/" + logPath;
      free(cwd);
   }
   if (m->db.Set("vmx/logFilename", logPath) < 0 || standin::StartUsbDevices(&m->db) != 0 ||
       Vmx_StartCfgState(&m->vmx) != 0) {
      Log("halvex-vmx: cannot set up the database\n");
      return 1;
   }
   standin::ChannelMode channelMode;
   uint32_t channelError = 0;
   if (!standin::ParseChannelMode(getenv("HALVEX_STANDIN_CHANNEL"), &channelMode,
                                  &channelError)) {
      Usage("HALVEX_STANDIN_CHANNEL is silent, close or error:<n>");
      return 2;
   }
   m->channel.Start(&m->db, args.cfgPath, channelMode, channelError);
   const char *control = getenv("HALVEX_STANDIN_CONTROL");
   if (control != NULL && *control != '\0') {
      // The script is attached only when a control path is given. The callback lets the control
      // side drop the channel's clients.
      m->db.script = &m->script;
      m->control.Start(&m->db, control, [m] { m->channel.DropClients(); });
   }
   m->socketPath = args.socketPath;
   if (m->vmx.mode == standin::Mode::StopBeforeListen) {
      Log("halvex-vmx: stopping before listening\n");
      raise(SIGSTOP);
      Log("halvex-vmx: continued\n");
   }
   m->listener = Listen(args.socketPath);
   if (m->listener < 0) {
      return 1;
   }
   Log("halvex-vmx: listening on %s\n", args.socketPath.c_str());
   GIOChannel *ch = NULL;
   // Without a watch the socket still listens but connections stay unaccepted, until the limit
   // below ends the run with 1.
   if (m->vmx.mode != standin::Mode::NeverAccept) {
      ch = g_io_channel_unix_new(m->listener);
      g_io_add_watch(ch, (GIOCondition)(G_IO_IN | G_IO_HUP | G_IO_ERR),
                     OnListener, m);
   }
   m->limit = g_timeout_add(acceptMs, OnAcceptLimit, m);
   g_main_loop_run(m->loop);

   // Still set when the loop ended before a connection was accepted, for example on a signal.
   if (m->limit != 0) {
      g_source_remove(m->limit);
   }
   CloseListener(m);
   // Control stops before the channel because its callback reaches into the channel.
   m->control.Stop();
   m->channel.Stop();
   if (ch != NULL) {
      g_io_channel_unref(ch);
   }
   Vmdb_DisconnectAll(m->db.db());
   int code = m->exitCode;
   Log("halvex-vmx: exit %d\n", code);
   g_main_loop_unref(m->loop);
   return code;
}
