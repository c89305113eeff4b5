/* authdStandin.cpp --
 *    A stand-in for halvex-authd for the connection tests. It listens on
 *    127.0.0.1 (port 0, printed on standard output) with --listen, or
 *    serves one client on standard input and output when spawned. It
 *    sends a greeting, answers each command from a reply table, checks
 *    the (scrambled) password, and after a successful service command
 *    sends a marker and echoes what follows. Every line it receives is
 *    appended to the record file.
 *
 *    Options: --listen, --config FILE, --record FILE; otherwise the
 *    environment's TW_AUTHD_CONFIG and TW_AUTHD_RECORD. Other arguments
 *    are recorded as "ARGV <arg>".
 *
 *    Config lines ("<key> <value>", value with \r \n \\ \xNN escapes):
 *      greeting <bytes>      sent on connect (default: a 1.10 greeting)
 *      user <name>           expected user (default: any)
 *      password <text>       expected password (default: any)
 *      key <text>            scramble key (default: the library's)
 *      reply <WORD> <bytes>  answer for a command word
 *      stream <bytes>        sent right after a service's 200 reply
 *      join <path>           after a service's 200 reply, join the
 *                            stream to the UNIX socket at path (both
 *                            ways) instead of echoing it
 *      join.<service> <path> the same for one service (the last word of
 *      stream.<service> <b>  the command), and its own stream bytes
 *      refuse <text>         a service command whose arguments hold
 *                            text gets "500 Refused"
 *      fork 1                serve each listening connection in a child
 *                            of its own (several at the same time)
 *    Special answers: "@close" closes at once, "@hang" waits for the
 *    client to close. "@port" in an answer becomes the listening port.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "connect.h"

namespace {

struct Config {
   std::string greeting =
      "220 Halvex Authentication Daemon Version 1.10 "
      "MKSDisplayProtocol:VNC IPC ServerDaemonProtocol:SOAP\r\n";
   std::string user;
   std::string password;
   bool checkLogin = false;
   std::string key = CNX_DEFAULT_SCRAMBLE_KEY;
   std::map<std::string, std::string> replies;
   std::string stream = "STREAM>";
   std::string join;
   std::map<std::string, std::string> serviceJoin;
   std::map<std::string, std::string> serviceStream;
   std::vector<std::string> refuse;
   bool fork = false;
};

Config config;
std::string recordPath;
int listenPort = 0;

std::string
Unescape(const std::string &s)
{
   std::string out;
   for (size_t i = 0; i < s.size(); i++) {
      if (s[i] != '\\' || i + 1 == s.size()) {
         out += s[i];
         continue;
      }
      char c = s[++i];
      switch (c) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case '\\': out += '\\'; break;
      case 'x':
         out += (char)strtol(s.substr(i + 1, 2).c_str(), NULL, 16);
         i += 2;
         break;
      default: out += c; break;
      }
   }
   return out;
}

void
LoadConfig(const std::string &path)
{
   std::ifstream in(path);
   std::string line;
   while (std::getline(in, line)) {
      size_t sp = line.find(' ');
      std::string key = line.substr(0, sp);
      std::string value = sp == std::string::npos ? "" : line.substr(sp + 1);
      if (key == "greeting") {
         config.greeting = Unescape(value);
      } else if (key == "user") {
         config.user = value;
         config.checkLogin = true;
      } else if (key == "password") {
         config.password = value;
         config.checkLogin = true;
      } else if (key == "key") {
         config.key = value;
      } else if (key == "join") {
         config.join = value;
      } else if (key.rfind("join.", 0) == 0) {
         config.serviceJoin[key.substr(5)] = value;
      } else if (key.rfind("stream.", 0) == 0) {
         config.serviceStream[key.substr(7)] = Unescape(value);
      } else if (key == "refuse") {
         config.refuse.push_back(value);
      } else if (key == "fork") {
         config.fork = value == "1";
      } else if (key == "stream") {
         config.stream = Unescape(value);
      } else if (key == "reply") {
         size_t sp2 = value.find(' ');
         config.replies[value.substr(0, sp2)] =
            sp2 == std::string::npos ? "" : Unescape(value.substr(sp2 + 1));
      }
   }
}

void
Record(const std::string &line)
{
   if (recordPath.empty()) {
      return;
   }
   FILE *f = fopen(recordPath.c_str(), "a");
   if (f != NULL) {
      fprintf(f, "%s\n", line.c_str());
      fclose(f);
   }
}

bool
WriteAll(int fd, const std::string &data)
{
   size_t done = 0;
   while (done < data.size()) {
      ssize_t n = write(fd, data.data() + done, data.size() - done);
      if (n <= 0) {
         return false;
      }
      done += (size_t)n;
   }
   return true;
}

/* One line without CR LF; false at end of stream. */
bool
ReadLine(int fd, std::string *line)
{
   line->clear();
   for (;;) {
      char c;
      ssize_t n = read(fd, &c, 1);
      if (n <= 0) {
         return false;
      }
      if (c == '\n') {
         if (!line->empty() && line->back() == '\r') {
            line->pop_back();
         }
         return true;
      }
      *line += c;
   }
}

void
WaitForClose(int fd)
{
   char buf[256];
   while (read(fd, buf, sizeof buf) > 0) {
   }
}

/* The scrambled password's plain text, NULs dropped; "" on bad input. */
std::string
Unscramble(const std::string &text)
{
   static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
   std::string bytes;
   if (text.size() % 4 != 0) {
      return "\x01invalid";
   }
   for (size_t i = 0; i < text.size(); i += 4) {
      uint32_t v = 0;
      for (size_t j = 0; j < 4; j++) {
         size_t pos = alphabet.find(text[i + j]);
         if (pos == std::string::npos) {
            return "\x01invalid";
         }
         v = (v << 6) | (uint32_t)pos;
      }
      bytes += (char)(v >> 16);
      bytes += (char)(v >> 8);
      bytes += (char)v;
   }
   std::string plain;
   for (size_t i = 0; i < bytes.size(); i++) {
      char c = (char)((unsigned char)bytes[i] ^
                      (unsigned char)(config.key[i % config.key.size()] + 128));
      if (c != '\0') {
         plain += c;
      }
   }
   return plain;
}

std::string
WithPort(std::string s)
{
   size_t pos;
   while ((pos = s.find("@port")) != std::string::npos) {
      s.replace(pos, 5, std::to_string(listenPort));
   }
   return s;
}

std::string
DefaultReply(const std::string &word, const std::string &arg,
             std::string *userSeen)
{
   if (word == "USER") {
      *userSeen = arg;
      return "331 Password required for " + arg + "\r\n";
   }
   if (word == "PASS" || word == "XPAS") {
      std::string plain = word == "XPAS" ? Unscramble(arg) : arg;
      if (config.checkLogin &&
          (*userSeen != config.user || plain != config.password)) {
         return "530 Login incorrect\r\n";
      }
      return "230 User logged in\r\n";
   }
   if (word == "GLOBAL" || word == "CONNECT_QOBA" || word == "PROXY") {
      return "200 Connect " + arg + "\r\n";
   }
   if (word == "CONNECT" || word == "CONNECT_NOSTART") {
      size_t sp = arg.rfind(' ');
      return "200 Connect " + (sp == std::string::npos ? arg
                                                        : arg.substr(sp + 1)) +
             "\r\n";
   }
   if (word == "START" || word == "STARTDEBUG") {
      return "200 Start " + arg + "\r\n";
   }
   return "500 Unknown command\r\n";
}

/* Joins the service stream to the UNIX socket at path until either
 * side closes. */
void
Join(int in, int out, const std::string &path)
{
   int s = socket(AF_UNIX, SOCK_STREAM, 0);
   struct sockaddr_un sa;
   memset(&sa, 0, sizeof sa);
   sa.sun_family = AF_UNIX;
   snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
   if (s < 0 || connect(s, (struct sockaddr *)&sa, sizeof sa) != 0) {
      Record("JOIN failed");
      if (s >= 0) {
         close(s);
      }
      return;
   }
   Record("JOIN " + path);
   struct pollfd p[2] = {{in, POLLIN, 0}, {s, POLLIN, 0}};
   char buf[4096];
   for (;;) {
      if (poll(p, 2, -1) < 0) {
         break;
      }
      if (p[0].revents != 0) {
         ssize_t n = read(in, buf, sizeof buf);
         if (n <= 0 || !WriteAll(s, std::string(buf, (size_t)n))) {
            break;
         }
      }
      if (p[1].revents != 0) {
         ssize_t n = read(s, buf, sizeof buf);
         if (n <= 0 || !WriteAll(out, std::string(buf, (size_t)n))) {
            break;
         }
      }
   }
   close(s);
}

void
Serve(int in, int out)
{
   std::string userSeen;
   std::string line;

   if (config.greeting == "@close") {
      return;
   }
   if (config.greeting == "@hang") {
      WaitForClose(in);
      return;
   }
   if (!WriteAll(out, WithPort(config.greeting))) {
      return;
   }
   while (ReadLine(in, &line)) {
      Record(line);
      size_t sp = line.find(' ');
      std::string word = line.substr(0, sp);
      std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
      auto it = config.replies.find(word);
      std::string reply = it != config.replies.end()
                             ? it->second
                             : DefaultReply(word, arg, &userSeen);
      if (reply == "@close") {
         return;
      }
      if (reply == "@hang") {
         WaitForClose(in);
         return;
      }
      reply = WithPort(reply);
      bool service = word == "GLOBAL" || word == "CONNECT" ||
                     word == "CONNECT_NOSTART" || word == "CONNECT_QOBA" ||
                     word == "PROXY";
      std::string name = arg.substr(arg.rfind(' ') + 1);
      for (const std::string &text : config.refuse) {
         if (service && arg.find(text) != std::string::npos) {
            reply = "500 Refused\r\n";
         }
      }
      if (service && reply.compare(0, 3, "200") == 0) {
         auto stream = config.serviceStream.find(name);
         auto join = config.serviceJoin.find(name);
         /* One write: the client must stop reading exactly at the reply. */
         if (!WriteAll(out, reply + (stream != config.serviceStream.end()
                                        ? stream->second
                                        : config.stream))) {
            return;
         }
         if (join != config.serviceJoin.end()) {
            Join(in, out, join->second);
            return;
         }
         if (!config.join.empty()) {
            Join(in, out, config.join);
            return;
         }
         char buf[4096];
         ssize_t n;
         while ((n = read(in, buf, sizeof buf)) > 0) {
            if (!WriteAll(out, std::string(buf, (size_t)n))) {
               return;
            }
         }
         return;
      }
      if (!WriteAll(out, reply)) {
         return;
      }
   }
}

} // namespace


int
main(int argc, char **argv)
{
   bool listenMode = false;
   std::string configPath;

   signal(SIGPIPE, SIG_IGN);
   if (getenv("TW_AUTHD_CONFIG") != NULL) {
      configPath = getenv("TW_AUTHD_CONFIG");
   }
   if (getenv("TW_AUTHD_RECORD") != NULL) {
      recordPath = getenv("TW_AUTHD_RECORD");
   }
   std::string args;
   for (int i = 1; i < argc; i++) {
      std::string a = argv[i];
      if (a == "--listen") {
         listenMode = true;
      } else if (a == "--config" && i + 1 < argc) {
         configPath = argv[++i];
      } else if (a == "--record" && i + 1 < argc) {
         recordPath = argv[++i];
      } else {
         args += " " + a;
      }
   }
   if (!configPath.empty()) {
      LoadConfig(configPath);
   }
   Record("ARGV" + args);

   if (!listenMode) {
      Serve(0, 1);
      return 0;
   }

   int s = socket(AF_INET, SOCK_STREAM, 0);
   int one = 1;
   setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
   struct sockaddr_in addr;
   memset(&addr, 0, sizeof addr);
   addr.sin_family = AF_INET;
   addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t len = sizeof addr;
   if (bind(s, (struct sockaddr *)&addr, sizeof addr) != 0 ||
       listen(s, 16) != 0 ||
       getsockname(s, (struct sockaddr *)&addr, &len) != 0) {
      perror("authdStandin");
      return 1;
   }
   listenPort = ntohs(addr.sin_port);
   printf("%d\n", listenPort);
   fflush(stdout);
   for (;;) {
      int c = accept(s, NULL, NULL);
      if (c < 0) {
         continue;
      }
      if (config.fork) {
         signal(SIGCHLD, SIG_IGN);
         if (fork() == 0) {
            close(s);
            Serve(c, c);
            _exit(0);
         }
         close(c);
         continue;
      }
      Serve(c, c);
      close(c);
   }
}
