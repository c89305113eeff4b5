/* main.cpp --
 *    halvex-compat, the project's stand-in for the compatibility client
 *    of hosts whose server speaks the older protocol. The legacy host
 *    describes itself on the "-H" connection (lines "vm <id> <cfg>",
 *    then "end"); the stand-in presents that host in a database of the
 *    current schema over the pipe of "vmdbPipeHandle": with no VM the
 *    host and all its VMs, with the command module for queries; with a
 *    VM only that VM and its host. It ends when its link goes.
 *
 *    HALVEX_STANDIN_COMPAT_LOG names the log file.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <glib.h>

#include "log.h"
#include "productVersion.h"
#include "msg.h"
#include "standin.h"
#include "vmSchema.h"
#include "vmdbCmdMod.h"
#include "vmdbCnx.h"
#include "vmdbDeclSchema.h"
#include "vmdbPipeStreams.h"
#include "vmhsSchema.h"

namespace {

// Limits each wait for more input, not the whole description: a host that sends a little every 19
// seconds is still read on.
const int kDescribeWaitMs = 20000;
// Tested before each read, so the text can pass it by up to 511 bytes: at 65535 bytes one more
// read of 512 is still made.
const size_t kDescribeMax = 64 * 1024;

// Shared by main and the two callbacks, which get it as their data pointer. cnxPath is filled once
// the link is made; CheckLink appends "lastError" to it with no separator.
struct Main {
   GMainLoop *loop = nullptr;
   VmdbDb *db = nullptr;
   VmdbCtx *ctx = nullptr;
   std::string cnxPath;
};

/* The host's description from its connection, up to "end\n". */
std::string
ReadDescription(int fd)
{
   // A timeout, a closed connection or a read error returns what has come so far; ParseLegacyHost
   // then judges whether that is enough.
   std::string text;
   char buf[512];
   // The whole text is searched each time, so a marker split over two reads, "en" and then "d\n",
   // is still found.
   while (text.size() < kDescribeMax &&
          text.find("end\n") == std::string::npos) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, kDescribeWaitMs) != 1) {
         break;
      }
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         break;
      }
      text.append(buf, (size_t)n);
   }
   return text;
}

// Builds the schema, then the context, then the data, since each needs the one before. r carries
// the first failure past the remaining steps; a negative result means failure.
int
Publish(Main *m, const standin::CompatArgs &args,
        const std::vector<standin::LegacyVm> &vms)
{
   VmdbDeclSchemaState st;
   if (Vmdb_AllocDb(&m->db) != 0) {
      return VMDB_E_NOMEM;
   }
   VmdbDeclSchema_Begin(&st, m->db, "/", VMDB_PROT_READ);
   VmhsSchema_DeclareHost(&st);
   VmSchema_Declare(&st);
   int r = VmdbDeclSchema_Finish(&st, __FILE__, __LINE__);
   if (r >= 0) {
      r = Vmdb_AllocCtx(m->db, &m->ctx);
   }
   if (r >= 0) {
      r = Vmdb_PollRegister(m->ctx, VmdbPollGtk_Get());
   }
   std::string host = "/host2/#" + args.hostId + "/";
   if (r >= 0) {
      r = Vmdb_BeginTransaction(m->ctx);
   }
   if (r >= 0) {
      r = Vmdb_Set(m->ctx, (host + "info/hostname").c_str(),
                   args.hostName.c_str());
      for (const standin::LegacyVm &v : vms) {
         // With vmId "7" and VMs "3" and "7", only /vm/#7/ is written. An id that matches none is
         // no error here: the host is then published alone.
         if (!args.vmId.empty() && v.id != args.vmId) {
            continue;
         }
         std::string vm = "/vm/#" + v.id + "/";
         if (r >= 0) {
            r = Vmdb_Set(m->ctx, (vm + "cfgPath").c_str(), v.cfgPath.c_str());
         }
         if (r >= 0) {
            // The value is the host's own path as built above, trailing slash included, which ties
            // the VM to its host entry.
            r = Vmdb_Set(m->ctx, (vm + "host").c_str(), host.c_str());
         }
         if (r >= 0) {
            r = Vmdb_Set(m->ctx, (vm + "vmx/cfgState/val/name").c_str(),
                         ("legacy " + v.id).c_str());
         }
      }
      // Reached whenever the transaction was begun, also after a failed set, so it is never left
      // open; the flag tells whether all sets succeeded.
      int end = Vmdb_EndTransaction(m->ctx, r >= 0);
      // An earlier error wins over the result of ending the transaction.
      r = r >= 0 ? end : r;
   }
   return r;
}

// Timer callback: TRUE keeps it running, FALSE removes it once the loop has been told to quit.
gboolean
CheckLink(gpointer data)
{
   Main *m = static_cast<Main *>(data);
   int32 lastError = 0;
   // Only a definite 1 counts as unset, and lastError only when it could be read, so a failed
   // query does not end the program.
   if (Vmdb_IsUnset(m->ctx, m->cnxPath.c_str()) == 1 ||
       (Vmdb_GetInt(m->ctx, (m->cnxPath + "lastError").c_str(),
                    &lastError) == 0 && lastError != 0)) {
      Log("halvex-compat: the link has gone\n");
      g_main_loop_quit(m->loop);
      return FALSE;
   }
   return TRUE;
}

// Only stops the loop, so main still goes through its teardown and returns 0, as when the link
// goes.
void
OnQuit(void *data)
{
   Log("halvex-compat: ending on a signal\n");
   g_main_loop_quit(static_cast<Main *>(data)->loop);
}

} // namespace


int
main(int argc, char **argv)
{
   /* Nobody answers at a terminal: a message never waits for Enter. */
   Msg_SetWaitForEnter(FALSE);
   Main main;
   Main *m = &main;
   standin::CompatArgs args;
   std::string why;
   // The result is held until the log is open, so that bad arguments are logged too.
   bool parsed = standin::ParseCompatArgs(argc, argv, &args, &why);

   const char *logPath = getenv("HALVEX_STANDIN_COMPAT_LOG");
   if (logPath != NULL && logPath[0] != '\0') {
      Log_InitEx(logPath, NULL, "halvex-compat", "Halvex Pevrel", PRODUCT_VERSION,
                 TRUE, TRUE, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, FALSE, 0);
      Log_SetQuiet(TRUE);
   }
   Log("halvex-compat: pid %d\n", (int)getpid());
   for (int i = 0; i < argc; i++) {
      Log("halvex-compat: argv[%d] = \"%s\"\n", i, argv[i]);
   }
   if (!parsed) {
      Log("halvex-compat: %s\n", why.c_str());
      fprintf(stderr,
              "halvex-compat: %s\n"
              "usage: halvex-compat -@ \"vmdbPipeHandle=<fd>; hostUUID=<id>; "
              "hostName=<host>[; vm=<id>]\" -H <fd> <-I|\"\"> <-U|\"\"> "
              "[-c <cfg>]\n",
              why.c_str());
      return 2;
   }

   std::vector<standin::LegacyVm> vms;
   if (!standin::ParseLegacyHost(ReadDescription(args.serviceFd), &vms,
                                 &why)) {
      Log("halvex-compat: the host's description: %s\n", why.c_str());
      return 1;
   }
   Log("halvex-compat: the host has %zu VMs; serving %s\n", vms.size(),
       args.vmId.empty() ? "the host" : args.vmId.c_str());

   // Made before the signal handler is installed, as OnQuit uses it.
   m->loop = g_main_loop_new(NULL, FALSE);
   standin::HandleSignals(OnQuit, m);
   VmdbCmdMod *module = NULL;
   int r = Publish(m, args, vms);
   // Needs the context that Publish created, hence the order.
   if (r >= 0 && args.vmId.empty()) {
      r = VmdbCmdMod_Init(m->ctx, VmdbPollGtk_Get(), &module);
      if (r >= 0) {
         /* Peers write their queries under /db/info/cmd/. */
         r = VmdbDb_SetSchemaFlags(m->db, "/db/info/cmd/", 7);
      }
   }
   if (r < 0) {
      Log("halvex-compat: cannot set up the database: %s\n",
          Vmdb_GetErrorText(r));
      return 1;
   }
   int fd = args.pipeFd;
   // The pipe is served from the main loop, where a blocking read would also hold up CheckLink.
   // The other flags are kept.
   fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
   fcntl(fd, F_SETFD, FD_CLOEXEC);
   VmdbPipe *pipe = VmdbPipe_AllocOnStreams(OVL_HANDLE_FD(fd),
                                            VMDB_PIPE_STREAM_FD);
   char path[VMDB_PATH_BUF_SIZE];
   r = pipe != NULL ? VMDB_S_OK : VMDB_E_NOMEM;
   if (pipe != NULL) {
      // This reference keeps the pipe alive across the connect, whatever becomes of the others; it
      // is dropped on success and failure alike.
      pipe->AddRef(pipe);
      r = Vmdb_Connect(m->db, VMDB_CNX_PUBLISHER, pipe, VmdbPollGtk_Get(),
                       path);
      pipe->Release(pipe);
   }
   // Stricter than the checks above: a positive result is refused too.
   if (r != 0) {
      Log("halvex-compat: cannot link the database: %s\n",
          Vmdb_GetErrorText(r));
      return 1;
   }
   m->cnxPath = path;
   Log("halvex-compat: linked at %s\n", path);
   // Started only after cnxPath is set, since CheckLink reads it.
   g_timeout_add(50, CheckLink, m);
   g_main_loop_run(m->loop);

   // Users go before what they use: module and connections first, then the context, the database
   // and the loop.
   VmdbCmdMod_Exit(module);
   Vmdb_DisconnectAll(m->db);
   close(args.serviceFd);
   Vmdb_FreeCtx(m->ctx);
   Vmdb_ReleaseDb(m->db);
   g_main_loop_unref(m->loop);
   Log("halvex-compat: exit 0\n");
   return 0;
}
