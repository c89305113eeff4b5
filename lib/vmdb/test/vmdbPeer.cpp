/* vmdbPeer.cpp --
 *    A peer database process for the connection tests.
 *
 *    vmdbPeer (--fd N | --listen PATH) [--sub] [--cmd] [--zlib] [--raw MODE]
 *
 *    --fd N        talk over the inherited descriptor N;
 *    --listen PATH bind a UNIX socket at PATH, print "listening", accept
 *                  one connection and talk over it;
 *    --sub         connect as a subscriber (default: publisher);
 *    --zlib        talk over a pipe that deflates both ways (vmdbFdPipe.h);
 *    --cmd         serve the commands (queries) peers write under
 *                  /db/info/cmd/## (the command module);
 *    --schema vm|host  declare the VM tree (with host: and the host tree)
 *                  at the root as host services do, before the fixture;
 *    --script FILE run FILE's lines as commands before connecting (each
 *                  must answer "ok 0", else the peer exits 3);
 *    --raw MODE    do not use the database library; speak raw bytes:
 *                    silent          read everything, never answer;
 *                    status:C        answer every message with VERSION 1 2
 *                                    and STATUS C;
 *                    version:A:B     answer with VERSION A B and STATUS 0;
 *                    close:N         answer the first message correctly,
 *                                    close after N more messages;
 *                    garbage         answer every message with bytes that
 *                                    are no token;
 *                    half            answer the first message with VERSION
 *                                    1 2 but never end the message;
 *                    half-close      the same, then close;
 *                    version-only    answer the first message with a whole
 *                                    message holding VERSION 1 2 alone.
 *
 *    The database declares a fixture: /vm/ and /vm/#/ (flags 7) with
 *    name (STR, 7), ro (STR, 1), secret (STR, 0), count (INT "0", 7), and
 *    sets /vm/#1/name "alpha", ro "fixed", secret "s3cret".
 *
 *    On standard input, one command per line; each answers one line:
 *      declare PATH FLAGS TYPE [DEFAULT]   -> "ok CODE" (for an XREF the
 *                                             last word is the target)
 *      set PATH VALUE                      -> "ok CODE" (VALUE: the rest
 *                                             of the line, blanks kept)
 *      unset PATH                          -> "ok CODE"
 *      get PATH                            -> "value CODE TEXT"
 *      begin / commit                      -> "ok CODE": the sets between
 *                                             go in one transaction
 *      mount REMOTE LOCAL (subscriber)     -> "ok CODE"
 *      push MOUNT PATH VALUE SEQ           -> "ok CODE": sends a SET of
 *                                             PATH under the local mount
 *                                             MOUNT straight to the peer
 *      disconnect                          -> "ok CODE"
 *      tuples PATH                         -> "count N" (values under PATH)
 *      values PATH                         -> "values K=V<tab>K=V...": the
 *                                             tuples set under PATH (keys
 *                                             relative to it), key order
 *      quit (or end of input)              -> exits 0
 *    After connecting it prints "connected PATH" or "connect-failed CODE".
 */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <glib.h>

#include "vmdb.h"
#include "vmSchema.h"
#include "vmdbCmdMod.h"
#include "vmdbDeclSchema.h"
#include "vmhsSchema.h"
#include "vmdbCnx.h"
#include "vmdbCnxInt.h"
#include "vmdbPath.h"
#include "vmdbPipeStreams.h"
#include "vmdbFdPipe.h"
#include "msg.h"

namespace {

VmdbDb *gDb;
VmdbCtx *gCtx;
std::string gCnxPath;
GMainLoop *gLoop;
std::string *gCapture;   /* answers of a script go here */

void
Say(const std::string &line)
{
   if (gCapture != NULL) {
      *gCapture = line;
      return;
   }
   printf("%s\n", line.c_str());
   fflush(stdout);
}

std::string
Token(const char *s)
{
   char buf[64];
   snprintf(buf, sizeof buf, "%zx ", strlen(s));
   return std::string(buf) + s;
}

/* Raw mode. */
int
RunRaw(int fd, const std::string &mode)
{
   auto answer = [&](int a, int b, int status) {
      std::string m = Token("VERSION") + Token("\n") +
                      Token(std::to_string(a).c_str()) +
                      Token(std::to_string(b).c_str()) + Token("\n") +
                      Token("\n") + Token("STATUS") +
                      Token(std::to_string(status).c_str()) + Token("\n") +
                      Token("\n");
      m.push_back('\0');
      (void)!write(fd, m.data(), m.size());
   };
   int messages = 0;
   int closeAfter = -1;
   if (mode.rfind("close:", 0) == 0) {
      closeAfter = atoi(mode.c_str() + 6);
   }
   char buf[4096];
   for (;;) {
      if (closeAfter >= 0 && messages > closeAfter) {
         close(fd);
         return 0;
      }
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) {
         return 0;
      }
      for (ssize_t i = 0; i < n; i++) {
         if (buf[i] != '\0') {
            continue;
         }
         messages++;
         if (mode == "silent") {
            continue;
         } else if (mode.rfind("status:", 0) == 0) {
            answer(1, 2, atoi(mode.c_str() + 7));
         } else if (mode.rfind("version:", 0) == 0) {
            int a = 0, b = 0;
            sscanf(mode.c_str() + 8, "%d:%d", &a, &b);
            answer(a, b, 0);
         } else if (closeAfter >= 0) {
            if (messages == 1) {
               answer(1, 2, 0);
            }
         } else if (messages == 1 && (mode == "half" || mode == "half-close" ||
                                      mode == "version-only")) {
            std::string m = Token("VERSION") + Token("\n") + Token("1") + Token("2") +
                            Token("\n") + Token("\n");
            if (mode == "version-only") {
               m.push_back('\0');
            }
            (void)!write(fd, m.data(), m.size());
            if (mode == "half-close") {
               close(fd);
               return 0;
            }
         } else if (mode == "garbage") {
            static const char junk[] = "zz not a token\0";
            (void)!write(fd, junk, sizeof junk - 1);
         }
      }
   }
}

void
Fixture()
{
   VmdbSchemaInfo node = {};
   node.flags = 7;
   node.type = VMDB_TYPE_NONE;
   VmdbDb_AddSchema(gDb, "/vm/", &node);
   VmdbDb_AddSchema(gDb, "/vm/#/", &node);
   VmdbSchemaInfo s = {};
   s.type = VMDB_TYPE_STR;
   s.flags = 7;
   VmdbDb_AddSchema(gDb, "/vm/#/name/", &s);
   s.flags = 1;
   VmdbDb_AddSchema(gDb, "/vm/#/ro/", &s);
   s.flags = 0;
   VmdbDb_AddSchema(gDb, "/vm/#/secret/", &s);
   VmdbSchemaInfo i = {};
   i.type = VMDB_TYPE_INT;
   i.flags = 7;
   i.defaultValue = "0";
   VmdbDb_AddSchema(gDb, "/vm/#/count/", &i);
   Vmdb_Set(gCtx, "/vm/#1/name", "alpha");
   Vmdb_Set(gCtx, "/vm/#1/ro", "fixed");
   Vmdb_Set(gCtx, "/vm/#1/secret", "s3cret");
}

void
Command(const std::string &line)
{
   std::istringstream in(line);
   std::string cmd, a, b, c, d;
   in >> cmd >> a >> b >> c >> d;
   if (cmd == "quit") {
      g_main_loop_quit(gLoop);
   } else if (cmd == "declare") {
      VmdbSchemaInfo info = {};
      info.flags = (uint32)atoi(b.c_str());
      info.type = (uint32)atoi(c.c_str());
      info.defaultValue = d.empty() ? NULL : d.c_str();
      if (info.type == VMDB_TYPE_XREF) {
         /* The last word of a cross reference is its target. */
         info.target = info.defaultValue;
         info.defaultValue = NULL;
      }
      Say("ok " + std::to_string(VmdbDb_AddSchema(gDb, a.c_str(), &info)));
   } else if (cmd == "set") {
      /* A filter or a quoted text holds blanks. */
      size_t at = line.find(a, line.find(cmd) + cmd.size()) + a.size();
      std::string value = at < line.size() ? line.substr(at + 1) : "";
      Say("ok " + std::to_string(Vmdb_Set(gCtx, a.c_str(), value.c_str())));
   } else if (cmd == "begin") {
      Say("ok " + std::to_string(Vmdb_BeginTransaction(gCtx)));
   } else if (cmd == "commit") {
      Say("ok " + std::to_string(Vmdb_EndTransaction(gCtx, TRUE)));
   } else if (cmd == "unset") {
      Say("ok " + std::to_string(Vmdb_Unset(gCtx, a.c_str())));
   } else if (cmd == "get") {
      char buf[1024];
      int r = Vmdb_Get(gCtx, a.c_str(), buf, sizeof buf);
      Say("value " + std::to_string(r) + " " + (r >= 0 ? buf : ""));
   } else if (cmd == "mount") {
      VmdbCnx *cnx = VmdbCnx_Find(gDb, gCnxPath.c_str());
      int r = VMDB_E_NOTFOUND;
      if (cnx != NULL) {
         SyncMutex_Lock(&cnx->lock);
         r = VmdbCnx_Subscribe(cnx, {b}, {a});
         SyncMutex_Unlock(&cnx->lock);
         VmdbCnx_Release(cnx);
      }
      Say("ok " + std::to_string(r));
   } else if (cmd == "push") {
      VmdbUpdate u = {};
      u.action = VMDB_ACTION_SET;
      u.path = const_cast<char *>(b.c_str());
      u.value = const_cast<char *>(c.c_str());
      u.seq = strtoull(d.c_str(), NULL, 16);
      VmdbCnx *cnx = VmdbCnx_Find(gDb, gCnxPath.c_str());
      int r = VMDB_E_NOTFOUND;
      if (cnx != NULL) {
         SyncMutex_Lock(&cnx->lock);
         r = VmdbCnxSendTuples(cnx, a.c_str(), &u);
         if (r == 0) {
            r = VmdbCnx_StartSend(cnx);
         }
         SyncMutex_Unlock(&cnx->lock);
         VmdbCnx_Release(cnx);
      }
      Say("ok " + std::to_string(r));
   } else if (cmd == "tuples") {
      Say("count " + std::to_string(VmdbDb_CountEntries(gDb, a.c_str(),
                                                        FALSE)));
   } else if (cmd == "values") {
      std::vector<std::string> keys;
      VmdbDb_WalkSubtree(
         gDb, a.c_str(), FALSE,
         [](void *data, const char *, const char *key, void *record) {
            if (static_cast<VmdbTuple *>(record)->set) {
               static_cast<std::vector<std::string> *>(data)->push_back(key);
            }
            return 0;
         },
         &keys);
      std::string out = "values ";
      for (const std::string &k : keys) {
         char buf[1024] = "";
         Vmdb_Get(gCtx, k.c_str(), buf, sizeof buf);
         out += (out.size() > 7 ? "\t" : "") + k.substr(a.size()) + "=" + buf;
      }
      Say(out);
   } else if (cmd == "disconnect") {
      Say("ok " + std::to_string(Vmdb_Disconnect(gDb, gCnxPath.c_str())));
   } else {
      Say("unknown");
   }
}

gboolean
OnStdin(GIOChannel *ch, GIOCondition, gpointer)
{
   gchar *line = NULL;
   gsize len = 0;
   GIOStatus st = g_io_channel_read_line(ch, &line, &len, NULL, NULL);
   if (st != G_IO_STATUS_NORMAL) {
      g_free(line);
      g_main_loop_quit(gLoop);
      return FALSE;
   }
   std::string s(line, len);
   g_free(line);
   while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
      s.pop_back();
   }
   Command(s);
   return TRUE;
}

} // namespace

int
main(int argc, char **argv)
{
   /* A test peer: no message waits for Enter. */
   Msg_SetWaitForEnter(FALSE);
   signal(SIGPIPE, SIG_IGN);
   int fd = -1;
   bool sub = false;
   bool cmd = false;
   bool zlib = false;
   std::string raw, listenPath, script, schema;
   for (int i = 1; i < argc; i++) {
      std::string arg = argv[i];
      if (arg == "--fd" && i + 1 < argc) {
         fd = atoi(argv[++i]);
      } else if (arg == "--listen" && i + 1 < argc) {
         listenPath = argv[++i];
      } else if (arg == "--sub") {
         sub = true;
      } else if (arg == "--cmd") {
         cmd = true;
      } else if (arg == "--zlib") {
         zlib = true;
      } else if (arg == "--schema" && i + 1 < argc) {
         schema = argv[++i];
      } else if (arg == "--script" && i + 1 < argc) {
         script = argv[++i];
      } else if (arg == "--raw" && i + 1 < argc) {
         raw = argv[++i];
      } else {
         fprintf(stderr, "vmdbPeer: bad argument %s\n", arg.c_str());
         return 2;
      }
   }
   if (!schema.empty()) {
      VmdbDeclSchemaState st;
      if (Vmdb_AllocDb(&gDb) != 0 || Vmdb_AllocCtx(gDb, &gCtx) != 0) {
         return 3;
      }
      VmdbDeclSchema_Begin(&st, gDb, "/", VMDB_PROT_READ);
      if (schema == "host") {
         VmhsSchema_DeclareHost(&st);
      }
      VmSchema_Declare(&st);
      if (VmdbDeclSchema_Finish(&st, __FILE__, __LINE__) < 0) {
         return 3;
      }
      Fixture();
   }
   if (!script.empty()) {
      if (gDb == NULL &&
          (Vmdb_AllocDb(&gDb) != 0 || Vmdb_AllocCtx(gDb, &gCtx) != 0)) {
         return 3;
      }
      if (schema.empty()) {
         Fixture();
      }
      FILE *f = fopen(script.c_str(), "r");
      char line[4096];
      std::string answer;
      gCapture = &answer;
      while (f != NULL && fgets(line, sizeof line, f) != NULL) {
         std::string l = line;
         while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) {
            l.pop_back();
         }
         if (l.empty()) {
            continue;
         }
         Command(l);
         if (answer != "ok 0") {
            fprintf(stderr, "vmdbPeer: %s: %s\n", l.c_str(), answer.c_str());
            return 3;
         }
      }
      gCapture = NULL;
      if (f == NULL) {
         perror("vmdbPeer: script");
         return 3;
      }
      fclose(f);
   }
   if (!listenPath.empty()) {
      int l = socket(AF_UNIX, SOCK_STREAM, 0);
      struct sockaddr_un sa = {};
      sa.sun_family = AF_UNIX;
      snprintf(sa.sun_path, sizeof sa.sun_path, "%s", listenPath.c_str());
      if (l < 0 || bind(l, (struct sockaddr *)&sa, sizeof sa) != 0 ||
          listen(l, 1) != 0) {
         perror("vmdbPeer: listen");
         return 2;
      }
      Say("listening");
      fd = accept(l, NULL, NULL);
      close(l);
   }
   if (fd < 0) {
      fprintf(stderr, "vmdbPeer: no descriptor\n");
      return 2;
   }
   if (!raw.empty()) {
      return RunRaw(fd, raw);
   }

   if (gDb == NULL) {
      if (Vmdb_AllocDb(&gDb) != 0 || Vmdb_AllocCtx(gDb, &gCtx) != 0) {
         return 3;
      }
      Fixture();
   }
   gLoop = g_main_loop_new(NULL, FALSE);
   VmdbCmdMod *module = NULL;
   if (cmd) {
      /* As declared, peers may only read /db/info/. */
      if (VmdbCmdMod_Init(gCtx, VmdbPollGtk_Get(), &module) != 0 ||
          VmdbDb_SetSchemaFlags(gDb, "/db/info/cmd/", 7) != 0) {
         fprintf(stderr, "vmdbPeer: no command module\n");
         return 3;
      }
   }
   VmdbPipe *pipe = zlib ? vmdbtest::FdPipe_Alloc(fd, true)
                         : VmdbPipe_AllocOnStreams(OVL_HANDLE_FD(fd),
                                                   VMDB_PIPE_STREAM_FD);
   pipe->AddRef(pipe);
   char path[VMDB_PATH_BUF_SIZE];
   int r = Vmdb_Connect(gDb, sub ? VMDB_CNX_SUBSCRIBER : VMDB_CNX_PUBLISHER,
                        pipe, VmdbPollGtk_Get(), path);
   pipe->Release(pipe);
   if (r != 0) {
      Say("connect-failed " + std::to_string(r));
   } else {
      gCnxPath = path;
      Say(std::string("connected ") + path);
   }
   GIOChannel *ch = g_io_channel_unix_new(0);
   g_io_add_watch(ch, (GIOCondition)(G_IO_IN | G_IO_HUP | G_IO_ERR), OnStdin,
                  NULL);
   g_main_loop_run(gLoop);
   g_io_channel_unref(ch);
   VmdbCmdMod_Exit(module);
   Vmdb_DisconnectAll(gDb);
   Vmdb_FreeCtx(gCtx);
   Vmdb_ReleaseDb(gDb);
   g_main_loop_unref(gLoop);
   return 0;
}
