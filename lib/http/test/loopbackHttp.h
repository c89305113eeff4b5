/* loopbackHttp.h --
 *    A scripted HTTP server for tests, inside the test process: one
 *    std::thread accepting on 127.0.0.1 at a port the system picks, a
 *    thread per connection following the script routed by the request's
 *    path, and every request's raw bytes recorded. Stopped (and every
 *    thread joined) when the object goes. Tests of other modules add
 *    lib/http/test to their include path.
 */
#ifndef LOOPBACKHTTP_H
#define LOOPBACKHTTP_H

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/* One step of what the server does on a connection. */
struct HttpStep {
   enum Kind {
      SEND,           // the bytes
      REPEAT,         // the bytes again and again, up to limit bytes in all
      PAUSE,          // nothing for ms milliseconds
      AWAIT_REQUESTS, // nothing until count requests have come (else close)
      HOLD,           // nothing until the client closes
      CLOSE,          // close now
   };
   Kind kind;
   std::string bytes;
   size_t limit;

   static HttpStep Send(const std::string &b) { return {SEND, b, 0}; }
   static HttpStep Repeat(const std::string &b, size_t limit) {
      return {REPEAT, b, limit};
   }
   static HttpStep Pause(int ms) { return {PAUSE, "", (size_t)ms}; }
   static HttpStep AwaitRequests(size_t n) { return {AWAIT_REQUESTS, "", n}; }
   static HttpStep Hold() { return {HOLD, "", 0}; }
   static HttpStep Close() { return {CLOSE, "", 0}; }
};

typedef std::vector<HttpStep> HttpScript;

class LoopbackHttp {
public:
   /* maxConnections bounds the accept loop. */
   explicit LoopbackHttp(size_t maxConnections = 32)
      : maxConnections_(maxConnections) {
      listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      struct sockaddr_in addr;
      memset(&addr, 0, sizeof addr);
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof addr;
      if (listen_ < 0 || bind(listen_, (struct sockaddr *)&addr, sizeof addr) != 0 ||
          listen(listen_, 16) != 0 ||
          getsockname(listen_, (struct sockaddr *)&addr, &len) != 0 ||
          pipe2(wake_, O_CLOEXEC) != 0) {
         abort();
      }
      port_ = ntohs(addr.sin_port);
      fallback_ = {HttpStep::Send("HTTP/1.0 404 Not Found\r\n\r\n")};
      acceptor_ = std::thread([this] { AcceptLoop(); });
   }

   ~LoopbackHttp() {
      {
         std::lock_guard<std::mutex> lock(mutex_);
         stopping_ = true;
      }
      changed_.notify_all();
      if (write(wake_[1], "x", 1) != 1) {
         abort();
      }
      acceptor_.join();
      for (std::thread &t : connections_) {
         t.join();
      }
      close(listen_);
      close(wake_[0]);
      close(wake_[1]);
   }

   int Port() const { return port_; }
   std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
   std::string Url(const std::string &path) const { return Base() + path; }

   /* The script for requests whose path is path; "" for every other. */
   void Route(const std::string &path, const HttpScript &script) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (path.empty()) {
         fallback_ = script;
      } else {
         routes_[path] = script;
      }
   }

   /* A whole response sent and the connection closed. */
   void Reply(const std::string &path, const std::string &bytes) {
      Route(path, {HttpStep::Send(bytes)});
   }

   std::vector<std::string> Requests() const {
      std::lock_guard<std::mutex> lock(mutex_);
      return requests_;
   }

   /* Waits (at most 30 s) until n requests have come. */
   bool WaitForRequests(size_t n) {
      std::unique_lock<std::mutex> lock(mutex_);
      return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
         return requests_.size() >= n;
      });
   }

   /* Waits (at most 30 s) until every connection accepted so far has
    * been closed by the server. */
   bool WaitForIdle() {
      std::unique_lock<std::mutex> lock(mutex_);
      return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
         return finished_ == connections_.size();
      });
   }

   /* A loopback port with nothing listening (bound and released). */
   static int RefusedPort() {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      struct sockaddr_in addr;
      memset(&addr, 0, sizeof addr);
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof addr;
      if (s < 0 || bind(s, (struct sockaddr *)&addr, sizeof addr) != 0 ||
          getsockname(s, (struct sockaddr *)&addr, &len) != 0) {
         abort();
      }
      close(s);
      return ntohs(addr.sin_port);
   }

private:
   /* Waits for fd to be ready for events or the server to stop; false
    * when stopping. */
   bool Ready(int fd, short events, int timeoutMs = -1) {
      struct pollfd p[2] = {{fd, events, 0}, {wake_[0], POLLIN, 0}};
      int n = poll(p, 2, timeoutMs);
      return n >= 0 && !(p[1].revents & POLLIN);
   }

   void AcceptLoop() {
      for (size_t accepted = 0; accepted < maxConnections_; accepted++) {
         if (!Ready(listen_, POLLIN)) {
            return;
         }
         int fd = accept4(listen_, NULL, NULL, SOCK_CLOEXEC);
         if (fd < 0) {
            return;
         }
         std::lock_guard<std::mutex> lock(mutex_);
         connections_.emplace_back([this, fd] { Serve(fd); });
      }
   }

   /* The path of the request line's target, absolute form or not. */
   static std::string PathOf(const std::string &request) {
      size_t start = request.find(' ');
      if (start == std::string::npos) {
         return "";
      }
      size_t end = request.find(' ', start + 1);
      std::string target = request.substr(start + 1, end - start - 1);
      size_t scheme = target.find("://");
      if (scheme != std::string::npos) {
         size_t slash = target.find('/', scheme + 3);
         target = slash == std::string::npos ? "/" : target.substr(slash);
      }
      return target;
   }

   bool SendAll(int fd, const char *data, size_t size) {
      while (size > 0) {
         if (!Ready(fd, POLLOUT)) {
            return false;
         }
         ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
         if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
         }
         if (n <= 0) {
            return false;
         }
         data += n;
         size -= (size_t)n;
      }
      return true;
   }

   void Serve(int fd) {
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos &&
             request.size() < 65536 && Ready(fd, POLLIN)) {
         ssize_t n = read(fd, buf, sizeof buf);
         if (n <= 0) {
            break;
         }
         request.append(buf, (size_t)n);
      }
      HttpScript script;
      {
         std::lock_guard<std::mutex> lock(mutex_);
         requests_.push_back(request);
         auto route = routes_.find(PathOf(request));
         script = route != routes_.end() ? route->second : fallback_;
      }
      changed_.notify_all();
      Run(fd, script);
      close(fd);
      {
         std::lock_guard<std::mutex> lock(mutex_);
         finished_++;
      }
      changed_.notify_all();
   }

   void Run(int fd, const HttpScript &script) {
      for (const HttpStep &step : script) {
         switch (step.kind) {
         case HttpStep::SEND:
            if (!SendAll(fd, step.bytes.data(), step.bytes.size())) {
               return;
            }
            break;
         case HttpStep::REPEAT:
            for (size_t sent = 0; sent < step.limit; sent += step.bytes.size()) {
               if (!SendAll(fd, step.bytes.data(), step.bytes.size())) {
                  return;
               }
            }
            break;
         case HttpStep::PAUSE:
            if (!Ready(fd, 0, (int)step.limit)) {
               return;
            }
            break;
         case HttpStep::AWAIT_REQUESTS: {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] {
                   return stopping_ || requests_.size() >= step.limit;
                }) || stopping_) {
               return;
            }
            break;
         }
         case HttpStep::HOLD:
            while (Ready(fd, POLLIN)) {
               char buf[512];
               if (read(fd, buf, sizeof buf) <= 0) {
                  return;
               }
            }
            return;
         case HttpStep::CLOSE:
            return;
         }
      }
   }

   size_t maxConnections_;
   int listen_ = -1;
   int wake_[2] = {-1, -1};
   int port_ = 0;
   std::thread acceptor_;
   mutable std::mutex mutex_;
   std::condition_variable changed_;
   bool stopping_ = false;
   std::map<std::string, HttpScript> routes_;
   HttpScript fallback_;
   std::vector<std::string> requests_;
   std::vector<std::thread> connections_;
   size_t finished_ = 0;
};

#endif
