/* standinControlClient.cpp --
 *    The tests' client of a stand-in's control channel.
 */
#include "standinControlClient.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

// The monotonic clock keeps a timeout right when the system time is changed.
long long
NowMs()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int
Connect(const std::string &path)
{
   struct sockaddr_un sa;
   // A path as long as sun_path would leave no room for the NUL, which comes from the memset
   // because memcpy copies only the characters.
   if (path.size() >= sizeof sa.sun_path) {
      return -1;
   }
   int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (fd < 0) {
      return -1;
   }
   memset(&sa, 0, sizeof sa);
   sa.sun_family = AF_UNIX;
   memcpy(sa.sun_path, path.c_str(), path.size());
   if (connect(fd, (struct sockaddr *)&sa, sizeof sa) != 0) {
      close(fd);
      return -1;
   }
   return fd;
}

} // namespace


// One deadline covers both connecting and reading. The text may hold several lines, and success
// means that as many answer lines came back.
bool
StandinControl_Send(const std::string &path, const std::string &line, std::string *answer,
                    int timeoutMs)
{
   long long end = NowMs() + timeoutMs;
   int fd = -1;
   /* The stand-in may still be starting: its socket comes with it. */
   while ((fd = Connect(path)) < 0) {
      // Checked after a failed attempt, so even a timeout of 0 tries once.
      if (NowMs() >= end) {
         return false;
      }
      poll(nullptr, 0, 10);
   }
   std::string out = line + "\n";
   // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end the
   // test; a partial send counts as failure.
   bool ok = send(fd, out.data(), out.size(), MSG_NOSIGNAL) == (ssize_t)out.size();
   size_t lines = 1;
   for (char c : line) {
      // Newlines inside the text add to the one appended: "begin\ncommit" waits for 2 answers.
      lines += c == '\n';
   }
   std::string in;
   auto answered = [&] {
      size_t n = 0;
      for (char c : in) {
         n += c == '\n';
      }
      return n >= lines;
   };
   while (ok && !answered()) {
      long long left = end - NowMs();
      struct pollfd p = {fd, POLLIN, 0};
      int r = left > 0 ? poll(&p, 1, (int)left) : 0;
      if (r < 0 && errno == EINTR) {
         continue;
      }
      char buf[512];
      ssize_t n = r > 0 ? read(fd, buf, sizeof buf) : -1;
      if (n <= 0) {
         ok = false;
      } else {
         in.append(buf, (size_t)n);
      }
   }
   close(fd);
   if (ok && answer != nullptr) {
      // Drops the last newline; StandinControl_Ok would otherwise find an empty line after it and
      // return false.
      in.pop_back();
      *answer = in;
   }
   return ok;
}


bool
StandinControl_Ok(const std::string &path, const std::string &line, int timeoutMs)
{
   std::string answers;
   if (!StandinControl_Send(path, line, &answers, timeoutMs)) {
      return false;
   }
   size_t at = 0;
   for (;;) {
      // Every answer line must start with ok: "ok\nok" passes, and one other line fails the whole
      // call.
      if (answers.compare(at, 2, "ok") != 0) {
         return false;
      }
      at = answers.find('\n', at);
      if (at == std::string::npos) {
         return true;
      }
      at++;
   }
}
