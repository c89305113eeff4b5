/* anvaraMsgPeer.cpp --
 *    A scripted VM message peer for the API's tests. It serves one of:
 *
 *    anvaraMsgPeer --fd N --log PATH [--answer SPEC]...
 *       requests on the inherited descriptor N;
 *    anvaraMsgPeer --rendezvous ROOT --config CFG --log PATH [--answer SPEC]...
 *       the test-automation channel of CFG in the rendezvous root ROOT
 *       (the client's passed descriptor, as a VM process serves it);
 *    anvaraMsgPeer --tcp --log PATH [--state N] [--answer SPEC]...
 *       a remote host agent on 127.0.0.1, port chosen by the system and
 *       printed as "port N" on standard output; any number of
 *       connections, each read as 15-byte common headers and the rest.
 *
 *    Every request is appended as one line of hex to PATH (with --tcp
 *    prefixed by "c<connection> "), and the k-th request is answered with
 *    the k-th SPEC; later requests get no answer, except with --tcp,
 *    where they get a plain reply (an open, opcode 46, with the state
 *    word N, 2 by default, as its body). SPEC is comma-separated
 *    key=value: err, res (the reply's error and result), body (hex), w23
 *    (the word at offset 23), id (the identity to echo instead of the
 *    request's), and mode: normal, bytewise (one byte at a time),
 *    badmagic or badversion (a bad 43-byte header first, then the reply),
 *    garbage (15 bytes with a wrong magic first), request (a request to
 *    the API first), twice (the reply two times), hugelen (a header
 *    announcing a body past any limit, nothing more), hdrlen (a header
 *    whose header length is 44, nothing more), short (a header
 *    announcing more body than follows, then closing), close (closing
 *    without an answer), silent (no answer). It exits when the API
 *    closes its end (not with --tcp, which runs until killed).
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "anvaraMsg.h"
#include "connectUnix.h"
#include "standinChannel.h"
#include "msg.h"

namespace {

struct Answer {
   int32 err = 0;
   int32 res = 0;
   std::vector<uint8> body;
   bool hasBody = false;
   uint32 w23 = 0;
   bool hasId = false;
   uint32 id = 0;
   std::string mode = "normal";
};

FILE *logFile = nullptr;
uint32 stateWord = 2;

bool
ReadAll(int fd, void *buf, size_t len)
{
   uint8 *p = static_cast<uint8 *>(buf);
   while (len > 0) {
      ssize_t n = read(fd, p, len);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         return false;
      }
      p += n;
      len -= (size_t)n;
   }
   return true;
}


bool
WriteAll(int fd, const uint8 *p, size_t len, bool bytewise)
{
   while (len > 0) {
      ssize_t n = send(fd, p, bytewise ? 1 : len, MSG_NOSIGNAL);
      if (n < 0 && errno == ENOTSOCK) {
         n = write(fd, p, bytewise ? 1 : len);
      }
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         return false;
      }
      p += n;
      len -= (size_t)n;
      if (bytewise) {
         usleep(300);
      }
   }
   return true;
}


std::vector<uint8>
FromHex(const std::string &hex)
{
   std::vector<uint8> out;
   for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      out.push_back((uint8)strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
   }
   return out;
}


Answer
Parse(const std::string &spec)
{
   Answer a;
   size_t start = 0;
   while (start <= spec.size()) {
      size_t comma = spec.find(',', start);
      std::string item = spec.substr(start, comma == std::string::npos ? std::string::npos
                                                                        : comma - start);
      size_t eq = item.find('=');
      std::string key = item.substr(0, eq);
      std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
      if (key == "err") {
         a.err = (int32)strtol(value.c_str(), nullptr, 0);
      } else if (key == "res") {
         a.res = (int32)strtol(value.c_str(), nullptr, 0);
      } else if (key == "body") {
         a.body = FromHex(value);
         a.hasBody = true;
      } else if (key == "w23") {
         a.w23 = (uint32)strtoul(value.c_str(), nullptr, 0);
      } else if (key == "id") {
         a.hasId = true;
         a.id = (uint32)strtoul(value.c_str(), nullptr, 0);
      } else if (key == "mode") {
         a.mode = value;
      } else if (!key.empty()) {
         fprintf(stderr, "anvaraMsgPeer: bad key %s\n", key.c_str());
         exit(2);
      }
      if (comma == std::string::npos) {
         break;
      }
      start = comma + 1;
   }
   return a;
}


void
LogRequest(const char *prefix, const std::vector<uint8> &request)
{
   fputs(prefix, logFile);
   for (uint8 b : request) {
      fprintf(logFile, "%02x", b);
   }
   fprintf(logFile, "\n");
   fflush(logFile);
}


/* Answers request on fd; false when the connection is to close. */
bool
Send(int fd, const Answer &a, const uint8 *request)
{
   if (a.mode == "close") {
      return false;
   }
   if (a.mode == "silent") {
      return true;
   }
   std::vector<uint8> body = a.body;
   if (!a.hasBody && AnvaraMsg_Get32(request, ANVARA_MSG_OFF_OPCODE) == 46) {
      body.resize(4);
      AnvaraMsg_Put32(body.data(), 0, stateWord);
   }
   uint32 total = 0;
   uint8 *reply = AnvaraMsg_AllocReply(request, a.err, a.res, 0, (uint32)body.size(),
                                       body.empty() ? nullptr : body.data(), &total);
   AnvaraMsg_Put32(reply, ANVARA_MSG_OFF_REPLY_WORD, a.w23);
   if (a.hasId) {
      AnvaraMsg_Put32(reply, ANVARA_MSG_OFF_REPLY_ID, a.id);
   }
   bool ok = true;
   if (a.mode == "badmagic" || a.mode == "badversion") {
      uint8 bad[ANVARA_MSG_REPLY_LEN];
      memcpy(bad, reply, sizeof bad);
      AnvaraMsg_Put32(bad, ANVARA_MSG_OFF_BODY_LEN, 0);
      if (a.mode == "badmagic") {
         AnvaraMsg_Put32(bad, ANVARA_MSG_OFF_MAGIC, 0xd00d0002u);
      } else {
         AnvaraMsg_Put16(bad, ANVARA_MSG_OFF_VERSION, 3);
      }
      ok = WriteAll(fd, bad, sizeof bad, false);
   } else if (a.mode == "garbage") {
      uint8 junk[ANVARA_MSG_COMMON_LEN];
      memset(junk, 0x5a, sizeof junk);
      ok = WriteAll(fd, junk, sizeof junk, false);
   } else if (a.mode == "request") {
      uint8 *req = AnvaraMsg_AllocRequest(ANVARA_MSG_REQUEST_LEN + 4, 1, 7, 0);
      ok = WriteAll(fd, req, ANVARA_MSG_REQUEST_LEN + 4, false);
      free(req);
   }
   if (a.mode == "hugelen") {
      AnvaraMsg_Put32(reply, ANVARA_MSG_OFF_BODY_LEN, ANVARA_MSG_MAX_BODY + 1);
      ok = ok && WriteAll(fd, reply, ANVARA_MSG_REPLY_LEN, false);
   } else if (a.mode == "hdrlen") {
      AnvaraMsg_Put32(reply, ANVARA_MSG_OFF_HEADER_LEN, ANVARA_MSG_REPLY_LEN + 1);
      ok = ok && WriteAll(fd, reply, ANVARA_MSG_REPLY_LEN, false);
   } else if (a.mode == "short") {
      AnvaraMsg_Put32(reply, ANVARA_MSG_OFF_BODY_LEN, (uint32)body.size() + 10);
      WriteAll(fd, reply, total, false);
      ok = false;
   } else {
      ok = ok && WriteAll(fd, reply, total, a.mode == "bytewise");
      if (a.mode == "twice") {
         ok = ok && WriteAll(fd, reply, total, false);
      }
   }
   free(reply);
   return ok;
}


/* Requests with 35-byte headers on fd until it closes: 0, or 3 for a
 * request that is no request. */
int
ServeStream(int fd, const std::vector<Answer> &answers)
{
   for (size_t k = 0;; k++) {
      uint8 header[ANVARA_MSG_REQUEST_LEN];
      if (!ReadAll(fd, header, sizeof header)) {
         return 0;
      }
      if (AnvaraMsg_ValidateRequest(header, sizeof header) != 0) {
         fprintf(logFile, "bad request header\n");
         return 3;
      }
      uint32 bodyLen = AnvaraMsg_Get32(header, ANVARA_MSG_OFF_BODY_LEN);
      if (bodyLen > ANVARA_MSG_MAX_BODY) {
         return 3;
      }
      std::vector<uint8> request(header, header + sizeof header);
      request.resize(sizeof header + bodyLen);
      if (bodyLen > 0 && !ReadAll(fd, request.data() + sizeof header, bodyLen)) {
         return 0;
      }
      LogRequest("", request);
      if (k < answers.size() && !Send(fd, answers[k], request.data())) {
         return 0;
      }
   }
}


/* The channel of cfg in root, as a VM process serves it: the client's
 * passed descriptor, or -1. The socket, directory and link go again. */
int
AcceptChannel(const std::string &root, const std::string &cfg)
{
   CnxUnix_SetRendezvousDir(root.c_str());
   char *link = CnxUnixHashCfg(cfg.c_str());
   std::vector<char> dir(root.begin(), root.end());
   for (char c : std::string("/peer-XXXXXX")) {
      dir.push_back(c);
   }
   dir.push_back('\0');
   if (link == nullptr || mkdtemp(dir.data()) == nullptr) {
      return -1;
   }
   unlink(link);
   std::string sockPath = std::string(dir.data()) + "/" + standin::kChannelName;
   int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
   struct sockaddr_un sa;
   memset(&sa, 0, sizeof sa);
   sa.sun_family = AF_UNIX;
   snprintf(sa.sun_path, sizeof sa.sun_path, "%s", sockPath.c_str());
   if (listener < 0 || bind(listener, (struct sockaddr *)&sa, sizeof sa) != 0 ||
       listen(listener, 4) != 0 || symlink(dir.data(), link) != 0) {
      return -1;
   }
   int passed = -1;
   while (passed < 0) {
      int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
         break;
      }
      int32 pid = (int32)getpid();
      std::vector<std::string> texts;
      std::vector<uint8> in;
      if (send(c, &pid, sizeof pid, MSG_NOSIGNAL) == (ssize_t)sizeof pid &&
          (passed = standin::ReceiveFd(c)) >= 0) {
         int got = 0;
         while ((got = standin::ParseChannelData(in.data(), in.size(), &texts)) == 0) {
            uint8 buf[256];
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) {
               break;
            }
            in.insert(in.end(), buf, buf + n);
         }
         fprintf(logFile, "passed by \"%s\"\n", got > 0 ? texts[0].c_str() : "?");
         fflush(logFile);
      }
      close(c);
   }
   close(listener);
   unlink(sockPath.c_str());
   unlink(link);
   rmdir(dir.data());
   free(link);
   return passed;
}


/* One connection of the remote agent. */
struct Conn {
   int fd;
   int index;
   std::vector<uint8> in;
};


/* Takes whole messages off c; false when it is to close. */
bool
ServeTcpConn(Conn *c, const std::vector<Answer> &answers, size_t *k)
{
   for (;;) {
      if (c->in.size() < ANVARA_MSG_COMMON_LEN) {
         return true;
      }
      uint64 total = (uint64)AnvaraMsg_Get32(c->in.data(), ANVARA_MSG_OFF_HEADER_LEN) +
                     AnvaraMsg_Get32(c->in.data(), ANVARA_MSG_OFF_BODY_LEN);
      if (AnvaraMsg_ValidateHeader(c->in.data(), (uint32)c->in.size()) != 0 ||
          total > ANVARA_MSG_MAX_BODY) {
         fprintf(logFile, "c%d bad header\n", c->index);
         fflush(logFile);
         return false;
      }
      if (c->in.size() < total) {
         return true;
      }
      std::vector<uint8> request(c->in.begin(), c->in.begin() + (long)total);
      c->in.erase(c->in.begin(), c->in.begin() + (long)total);
      char prefix[32];
      snprintf(prefix, sizeof prefix, "c%d ", c->index);
      LogRequest(prefix, request);
      if (AnvaraMsg_ValidateRequest(request.data(), (uint32)request.size()) != 0) {
         continue;
      }
      Answer plain;
      const Answer &a = *k < answers.size() ? answers[*k] : plain;
      ++*k;
      if (!Send(c->fd, a, request.data())) {
         return false;
      }
   }
}


int
ServeTcp(const std::vector<Answer> &answers)
{
   int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
   struct sockaddr_in sa;
   memset(&sa, 0, sizeof sa);
   sa.sin_family = AF_INET;
   sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t len = sizeof sa;
   if (listener < 0 || bind(listener, (struct sockaddr *)&sa, sizeof sa) != 0 ||
       listen(listener, 8) != 0 || getsockname(listener, (struct sockaddr *)&sa, &len) != 0) {
      return 2;
   }
   printf("port %d\n", ntohs(sa.sin_port));
   fflush(stdout);
   std::vector<Conn> conns;
   size_t k = 0;
   int next = 0;
   for (;;) {
      std::vector<struct pollfd> fds;
      fds.push_back({ listener, POLLIN, 0 });
      for (const Conn &c : conns) {
         fds.push_back({ c.fd, POLLIN, 0 });
      }
      if (poll(fds.data(), fds.size(), -1) < 0) {
         if (errno == EINTR) {
            continue;
         }
         return 2;
      }
      for (size_t i = fds.size() - 1; i >= 1; i--) {
         if (fds[i].revents == 0) {
            continue;
         }
         Conn &c = conns[i - 1];
         uint8 buf[4096];
         ssize_t n = read(c.fd, buf, sizeof buf);
         bool keep = n > 0;
         if (keep) {
            c.in.insert(c.in.end(), buf, buf + n);
            keep = ServeTcpConn(&c, answers, &k);
         }
         if (!keep) {
            fprintf(logFile, "c%d closed\n", c.index);
            fflush(logFile);
            close(c.fd);
            conns.erase(conns.begin() + (long)(i - 1));
         }
      }
      if ((fds[0].revents & POLLIN) != 0) {
         int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
         if (fd >= 0) {
            conns.push_back({ fd, next++, {} });
         }
      }
   }
}

} // namespace


int
main(int argc, char **argv)
{
   /* A test peer: no message waits for Enter. */
   Msg_SetWaitForEnter(FALSE);
   const char *logPath = nullptr;
   const char *root = nullptr;
   const char *cfg = nullptr;
   bool tcp = false;
   int fd = -1;
   std::vector<Answer> answers;
   for (int i = 1; i < argc; i++) {
      std::string arg = argv[i];
      if (arg == "--tcp") {
         tcp = true;
         continue;
      }
      if (i + 1 >= argc) {
         fprintf(stderr, "anvaraMsgPeer: %s needs a value\n", arg.c_str());
         return 2;
      }
      const char *value = argv[++i];
      if (arg == "--fd") {
         fd = atoi(value);
      } else if (arg == "--log") {
         logPath = value;
      } else if (arg == "--rendezvous") {
         root = value;
      } else if (arg == "--config") {
         cfg = value;
      } else if (arg == "--state") {
         stateWord = (uint32)strtoul(value, nullptr, 0);
      } else if (arg == "--answer") {
         answers.push_back(Parse(value));
      } else {
         fprintf(stderr, "anvaraMsgPeer: bad argument %s\n", arg.c_str());
         return 2;
      }
   }
   if (logPath == nullptr || (fd < 0 && !tcp && (root == nullptr || cfg == nullptr))) {
      fprintf(stderr, "anvaraMsgPeer: --log and one of --fd, --rendezvous, --tcp are needed\n");
      return 2;
   }
   logFile = fopen(logPath, "a");
   if (logFile == nullptr) {
      return 2;
   }
   if (tcp) {
      return ServeTcp(answers);
   }
   if (fd < 0) {
      fd = AcceptChannel(root, cfg);
      if (fd < 0) {
         fprintf(logFile, "no channel\n");
         return 2;
      }
      /* The client's end may come non-blocking; this peer reads in turn. */
      int flags = fcntl(fd, F_GETFL);
      if (flags >= 0) {
         fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      }
   }
   return ServeStream(fd, answers);
}
