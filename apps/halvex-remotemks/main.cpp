/* main.cpp --
 *    halvex-remotemks (also run as halvex-mksCompat), the project's
 *    stand-in for the remote console helper: it takes the database pipe
 *    the client passes, receives the host's console service descriptor
 *    over the "-H" socket, publishes the VM's console subtree, draws the
 *    stand-ins' test picture into the published view window in place of
 *    the guest's screen and ends when its link goes.
 *
 *    Switches (environment): HALVEX_STANDIN_MKS_LOG names the log file;
 *    HALVEX_STANDIN_MKS_IGNORE_EOF=1 keeps it running ten seconds after
 *    its link went.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include <glib.h>

#include "log.h"
#include "productVersion.h"
#include "msg.h"
#include "standin.h"
#include "standinChannel.h"
#include "standinPicture.h"
#include "vmdbCnx.h"

namespace {

const guint kIgnoreEofSec = 10;

struct Main {
   GMainLoop *loop = nullptr;
   standin::MksArgs args;
   standin::Db db;
   standin::Link link;
   standin::Console console;
   standin::Picture picture;
   std::vector<int> services;   /* every descriptor received */
   bool ignoreEof = false;
};

/* A new service connection: noted, and greeted with one byte so that
 * the far end sees it arrived. */
bool
TakeService(Main *m)
{
   int fd = standin::ReceiveFd(m->args.passFd);
   if (fd < 0) {
      return false;
   }
   m->services.push_back(fd);
   Log("halvex-remotemks: service descriptor %zu received\n",
       m->services.size());
   (void)!write(fd, "M", 1);
   return true;
}

gboolean
OnPass(GIOChannel *, GIOCondition, gpointer data)
{
   Main *m = static_cast<Main *>(data);
   if (!TakeService(m)) {
      /* The client closed its end: no more descriptors come. */
      return FALSE;
   }
   return TRUE;
}

gboolean
OnIgnoreEnd(gpointer data)
{
   g_main_loop_quit(static_cast<Main *>(data)->loop);
   return FALSE;
}

void
OnLost(void *data)
{
   Main *m = static_cast<Main *>(data);
   if (m->ignoreEof) {
      Log("halvex-remotemks: ignoring the disconnect for %u s\n",
          kIgnoreEofSec);
      g_timeout_add_seconds(kIgnoreEofSec, OnIgnoreEnd, m);
      return;
   }
   Log("halvex-remotemks: the link has gone\n");
   g_main_loop_quit(m->loop);
}

void
OnQuit(void *data)
{
   Log("halvex-remotemks: ending on a signal\n");
   g_main_loop_quit(static_cast<Main *>(data)->loop);
}

} // namespace


int
main(int argc, char **argv)
{
   /* Nobody answers at a terminal: a message never waits for Enter. */
   Msg_SetWaitForEnter(FALSE);
   std::unique_ptr<Main> owner(new Main());
   Main *m = owner.get();
   std::string why;
   bool parsed = standin::ParseMksArgs(argc, argv, &m->args, &why);

   const char *logPath = getenv("HALVEX_STANDIN_MKS_LOG");
   if (logPath != NULL && logPath[0] != '\0') {
      Log_InitEx(logPath, NULL, "halvex-remotemks", "Halvex Pevrel", PRODUCT_VERSION,
                 TRUE, TRUE, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, FALSE, 0);
      Log_SetQuiet(TRUE);
   }
   for (int i = 0; i < argc; i++) {
      Log("halvex-remotemks: argv[%d] = \"%s\"\n", i, argv[i]);
   }
   if (!parsed) {
      Log("halvex-remotemks: %s\n", why.c_str());
      fprintf(stderr,
              "halvex-remotemks: %s\n"
              "usage: halvex-remotemks -@ \"vmdbPipeHandle=<fd>; vm=<id>; "
              "gui=true\" -H <fd> -R <-I|\"\"> <-M|\"\"> -P <bits>\n",
              why.c_str());
      return 2;
   }
   const char *ignore = getenv("HALVEX_STANDIN_MKS_IGNORE_EOF");
   m->ignoreEof = ignore != NULL && strcmp(ignore, "1") == 0;

   /* The first descriptor is sent right after the fork. */
   if (!TakeService(m)) {
      Log("halvex-remotemks: no service descriptor on -H\n");
      return 1;
   }
   m->loop = g_main_loop_new(NULL, FALSE);
   standin::HandleSignals(OnQuit, m);
   if (!m->db.Init(m->args.vmId) || m->console.Start(&m->db) != 0 ||
       m->picture.Start(&m->db) != 0) {
      Log("halvex-remotemks: cannot set up the database\n");
      return 1;
   }
   int r = m->link.Connect(&m->db, m->args.pipeFd, standin::Mode::Normal,
                           OnLost, m);
   if (r != 0) {
      Log("halvex-remotemks: cannot link the database: %s\n",
          Vmdb_GetErrorText(r));
      return 1;
   }
   Log("halvex-remotemks: linked at %s, publishing %smks/\n",
       m->link.cnxPath().c_str(), m->db.vmPath().c_str());
   /* The console is there as soon as its link is. */
   m->db.Set("mks/present", "1");
   m->picture.Schedule();
   GIOChannel *ch = g_io_channel_unix_new(m->args.passFd);
   g_io_add_watch(ch, (GIOCondition)(G_IO_IN | G_IO_HUP | G_IO_ERR), OnPass,
                  m);
   g_main_loop_run(m->loop);
   g_io_channel_unref(ch);

   Vmdb_DisconnectAll(m->db.db());
   for (int fd : m->services) {
      close(fd);
   }
   Log("halvex-remotemks: exit 0\n");
   g_main_loop_unref(m->loop);
   return 0;
}
