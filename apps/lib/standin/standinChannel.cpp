/* standinChannel.cpp --
 *    The stand-in's test-automation channel: its rendezvous directory and
 *    link, the accept with the process id, the passed descriptor with its
 *    texts, and the answers to API requests.
 */
#include "standinChannel.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib-unix.h>

#include "anvaraMsg.h"
#include "connectUnix.h"
#include "diskLib.h"
#include "log.h"
#include "snapshot.h"
#include "standin.h"
#include "standinControl.h"
#include "standinPicture.h"

namespace standin {

namespace {

const int kHandshakeMs = 5000;
/* The API's code of a cancelled operation. */
const uint32_t kCancelled = 14;

enum {
   OP_POWER_OFF = 1,
   OP_RESET = 2,
   OP_SUSPEND = 3,
   OP_MESSAGE = 30,
   OP_TAKE_SNAPSHOT = 38,
   OP_CONSOLIDATE = 39,
};

/* Takes the snapshot a request 38 asks for: 0, or 1. */
uint32_t
TakeSnapshot(const std::string &cfgPath, const ChannelRequest &req)
{
   std::string name, desc;
   if (!ParseSnapshotRequest(req, &name, &desc)) {
      Log("standin: snapshot request without its texts\n");
      return 1;
   }
   static bool diskLib = DiskLib_Init();
   int32_t uid = 0;
   SnapshotError err = diskLib ? Snapshot_Create(cfgPath.c_str(), name.c_str(), desc.c_str(), &uid)
                               : Snapshot_MakeError(SSTERR_DISKLIB, 0);
   if (SNAPSHOT_FAILED(err)) {
      Log("standin: snapshot \"%s\" failed: %s\n", name.c_str(), Snapshot_ErrorText(err));
      return 1;
   }
   Log("standin: snapshot \"%s\" taken as %d\n", name.c_str(), uid);
   return 0;
}

/* Waits until fd is readable; false on a time-out or an error. */
bool
WaitReadable(int fd, int ms)
{
   struct pollfd p = { fd, POLLIN, 0 };
   int r;
   do {
      r = poll(&p, 1, ms);
   } while (r < 0 && errno == EINTR);
   return r > 0;
}


/* The five texts, read until complete; false when they do not come. */
bool
ReceiveTexts(int sock, std::vector<std::string> *texts)
{
   std::vector<uint8_t> in;
   for (;;) {
      int n = ParseChannelData(in.data(), in.size(), texts);
      if (n != 0) {
         return n > 0;
      }
      if (!WaitReadable(sock, kHandshakeMs)) {
         return false;
      }
      uint8_t buf[256];
      ssize_t r = read(sock, buf, sizeof buf);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) {
         continue;
      }
      if (r <= 0) {
         return false;
      }
      in.insert(in.end(), buf, buf + r);
   }
}


gboolean
OnListenerReady(gint, GIOCondition, gpointer data)
{
   static_cast<Channel *>(data)->Accept();
   return TRUE;
}


/* Listens at path; -1 (logged) when it cannot. */
int
ListenAt(const std::string &path)
{
   struct sockaddr_un sa;
   if (path.size() >= sizeof sa.sun_path) {
      Log("standin: channel path too long: %s\n", path.c_str());
      return -1;
   }
   int fd = ListenUnix(path, true, 8);
   if (fd < 0) {
      Log("standin: cannot listen on %s: %s\n", path.c_str(), strerror(errno));
   }
   return fd;
}

} // namespace


int
ReceiveFd(int sock)
{
   char byte = 0;
   struct iovec iov = {&byte, 1};
   union {
      char buf[CMSG_SPACE(sizeof(int))];
      struct cmsghdr align;
   } control;
   memset(&control, 0, sizeof control);
   struct msghdr msg;
   memset(&msg, 0, sizeof msg);
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   msg.msg_control = control.buf;
   msg.msg_controllen = sizeof control.buf;
   ssize_t n;
   do {
      n = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
   } while (n < 0 && errno == EINTR);
   if (n != 1) {
      return -1;
   }
   int fd = -1;
   for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c != NULL; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
          c->cmsg_len == CMSG_LEN(sizeof(int))) {
         memcpy(&fd, CMSG_DATA(c), sizeof fd);
      }
   }
   return fd;
}


Channel::~Channel()
{
   Stop();
}


bool
Channel::Start(Db *db, const std::string &cfgPath, ChannelMode mode, uint32_t error)
{
   db_ = db;
   cfgPath_ = cfgPath;
   mode_ = mode;
   error_ = error;
   /* A stand-in never touches the system's rendezvous directory. */
   const char *root = getenv("HALVEX_STANDIN_RENDEZVOUS");
   if (root == nullptr || *root == '\0') {
      return false;
   }
   CnxUnix_SetRendezvousDir(root);
   char *rootDir = CnxUnix_GetRendezvousDir();
   std::string tmpl = std::string(rootDir) + "/vmx-XXXXXX";
   free(rootDir);
   char *link = CnxUnixHashCfg(cfgPath.c_str());
   if (link == nullptr) {
      Log("standin: no rendezvous link for %s\n", cfgPath.c_str());
      return false;
   }
   link_ = link;
   free(link);
   std::vector<char> dir(tmpl.begin(), tmpl.end());
   dir.push_back('\0');
   if (mkdtemp(dir.data()) == nullptr) {
      Log("standin: cannot make %s: %s\n", tmpl.c_str(), strerror(errno));
      link_.clear();
      return false;
   }
   dir_ = dir.data();
   /* Only a link left by an earlier VM process is replaced. */
   struct stat st;
   if (lstat(link_.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
         Log("standin: %s exists and is no link\n", link_.c_str());
         link_.clear();
         Stop();
         return false;
      }
      unlink(link_.c_str());
   }
   if (symlink(dir_.c_str(), link_.c_str()) != 0) {
      Log("standin: cannot link %s: %s\n", link_.c_str(), strerror(errno));
      link_.clear();
      Stop();
      return false;
   }
   socket_ = dir_ + "/" + kChannelName;
   listener_ = ListenAt(socket_);
   if (listener_ < 0) {
      socket_.clear();
      Stop();
      return false;
   }
   watch_ = g_unix_fd_add(listener_, G_IO_IN, OnListenerReady, this);
   Log("standin: channel at %s\n", socket_.c_str());
   return true;
}


void
Channel::Stop()
{
   conns_.DropAll();
   if (watch_ != 0) {
      g_source_remove(watch_);
      watch_ = 0;
   }
   if (listener_ >= 0) {
      close(listener_);
      listener_ = -1;
   }
   if (!socket_.empty()) {
      unlink(socket_.c_str());
      socket_.clear();
   }
   if (!link_.empty()) {
      char target[4096];
      ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, (size_t)n) == dir_) {
         unlink(link_.c_str());
      }
      link_.clear();
   }
   if (!dir_.empty()) {
      rmdir(dir_.c_str());
      dir_.clear();
   }
}


void
Channel::Accept()
{
   int fd = accept4(listener_, NULL, NULL, SOCK_CLOEXEC);
   if (fd < 0) {
      return;
   }
   int32_t pid = (int32_t)getpid();
   std::vector<std::string> texts;
   int passed = -1;
   if (send(fd, &pid, sizeof pid, MSG_NOSIGNAL) != (ssize_t)sizeof pid ||
       !WaitReadable(fd, kHandshakeMs) || (passed = ReceiveFd(fd)) < 0 ||
       !ReceiveTexts(fd, &texts)) {
      /* A probe connects and goes again. */
      Log("standin: channel connection without a descriptor\n");
      if (passed >= 0) {
         close(passed);
      }
      close(fd);
      return;
   }
   close(fd);
   Log("standin: channel passed by \"%s\" peer \"%s\" ssl \"%s\" proxy \"%s\" "
       "extra \"%s\"\n", texts[0].c_str(), texts[1].c_str(), texts[2].c_str(),
       texts[3].c_str(), texts[4].c_str());
   int flags = fcntl(passed, F_GETFL);
   if (flags >= 0) {
      fcntl(passed, F_SETFL, flags | O_NONBLOCK);
   }
   conns_.Add(passed)->id = ++nextId_;
}


void
Channel::Closed(Conn *)
{
   Log("standin: channel closed by the client\n");
}


void
Channel::Requests(Conn *c)
{
   for (;;) {
      ChannelRequest req;
      long n = ParseChannelRequest(c->in.data(), c->in.size(), &req);
      if (n == 0) {
         return;
      }
      if (n < 0) {
         Log("standin: channel request refused: %s\n",
             Hex(c->in.data(), c->in.size() < 64 ? c->in.size() : 64).c_str());
         conns_.Drop(c);
         return;
      }
      c->in.erase(c->in.begin(), c->in.begin() + n);
      Log("standin: channel request %s\n", Hex(req.bytes.data(), req.bytes.size()).c_str());
      if (mode_ == ChannelMode::Close) {
         Log("standin: channel closing on a request\n");
         conns_.Drop(c);
         return;
      }
      Serve(c, req, true);
   }
}


void
Channel::DropClients()
{
   Log("standin: channel dropped\n");
   conns_.DropAll();
}


/* Power-off and suspend go the way an execution state request goes;
 * reset keeps the VM on. Then the reply. */
void
Channel::Serve(Conn *c, const ChannelRequest &req, bool scripted)
{
   if (mode_ == ChannelMode::Silent) {
      return;
   }
   uint32_t error = mode_ == ChannelMode::Error ? error_ : 0;
   Outcome o;
   if (scripted && db_ != nullptr) {
      o = TakeOutcome(db_, "channel", std::to_string(req.opcode),
                      "request " + std::to_string(req.opcode));
   }
   if (o.kind == Outcome::Hold || o.kind == Outcome::Progress) {
      /* The client may be gone by the release. */
      unsigned id = c->id;
      db_->script->Hold("channel", [this, id, req] {
         for (Conn *k : conns_.list()) {
            if (k->id == id) {
               Serve(k, req, false);
               return;
            }
         }
      });
      return;
   }
   if (o.kind == Outcome::Error) {
      error = (uint32_t)o.code;
   } else if (o.kind == Outcome::Cancelled) {
      error = kCancelled;
   }
   if (error == 0) {
      const char *target = nullptr;
      if (req.opcode == OP_POWER_OFF) {
         target = "poweredOff";
      } else if (req.opcode == OP_SUSPEND) {
         target = "suspended";
      } else if (req.opcode == OP_RESET) {
         Log("standin: reset\n");
         if (db_ != nullptr && db_->picture != nullptr) {
            db_->picture->Reset();
         }
      } else if (req.opcode == OP_TAKE_SNAPSHOT) {
         error = TakeSnapshot(cfgPath_, req);
      } else if (req.opcode == OP_CONSOLIDATE) {
         Log("standin: consolidate\n");
      } else if (req.opcode == OP_MESSAGE) {
         /* Kept whole for the tests: the body is what the VM would apply. */
         const size_t head = ANVARA_MSG_REQUEST_LEN;
         Log("standin: message flags %u body %s\n",
             AnvaraMsg_Get32(req.bytes.data(), ANVARA_MSG_OFF_REQ_FLAGS),
             Hex(req.bytes.data() + head, req.bytes.size() - head).c_str());
      }
      if (target != nullptr && strcmp(target, "suspended") == 0) {
         /* A state that cannot be written leaves the VM running. */
         if (!SaveSuspendState(cfgPath_)) {
            error = 1;
            target = nullptr;
         } else if (db_ != nullptr && db_->picture != nullptr) {
            db_->picture->Suspend();
         }
      }
      if (target != nullptr && db_ != nullptr && db_->Begin() == 0) {
         int r = WritePowerState(db_, target);
         if (r == 0) {
            db_->Commit();
         } else {
            Vmdb_EndTransaction(db_->ctx(), FALSE);
         }
         Log("standin: channel %s\n", target);
      }
   }
   uint32_t total = 0;
   uint8_t *reply = AnvaraMsg_AllocReply(req.bytes.data(), (int32_t)error, 0, 0, 0,
                                         nullptr, &total);
   if (reply == nullptr) {
      return;
   }
   ssize_t sent = send(c->fd, reply, total, MSG_NOSIGNAL);
   free(reply);
   if (sent != (ssize_t)total) {
      Log("standin: channel reply not sent\n");
   }
}

} // namespace standin
