/* httpPosix_test.cpp --
 *    The HTTP client against the loopback server: request bytes with and
 *    without a proxy (also through tinyproxy), the address and proxy
 *    rules, bodies, redirects, failures with their flag and log lines,
 *    the limits on what a server sends, log hygiene and two fetches at
 *    once.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <ftw.h>
#include <netdb.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>

#include "http.h"
#include "httpInt.h"
#include "log.h"
#include "loopbackHttp.h"
#include "test/twTempDir.h"

namespace {

std::string
ReadFile(const std::string &path)
{
   std::ifstream in(path, std::ios::binary);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

/* A directory removed with everything in it. */
class TempDir {
public:
   TempDir() {
      std::string bufText = twtest::TempRoot() + "/tw-http-XXXXXX";
      char *buf = &bufText[0];
      if (mkdtemp(buf) == NULL) {
         abort();
      }
      path_ = buf;
   }
   ~TempDir() { nftw(path_.c_str(), Remove, 16, FTW_DEPTH | FTW_PHYS); }
   std::string operator/(const std::string &name) const { return path_ + "/" + name; }
   const std::string &path() const { return path_; }
private:
   static int Remove(const char *p, const struct stat *, int, struct FTW *) {
      remove(p);
      return 0;
   }
   std::string path_;
};

/* The process's log, in a directory of its own. */
const std::string &
LogPath()
{
   static TempDir dir;
   static std::string path = [] {
      std::string p = dir / "http.log";
      Log_InitEx(p.c_str(), NULL, "http", "Halvex Pevrel", "1.0", TRUE, FALSE,
                 0, 0xFFFFFFFFu, 0xFFFFFFFFu, TRUE, 0);
      return p;
   }();
   return path;
}

/* The log written since the mark was made. */
class LogMark {
public:
   LogMark() : start_(ReadFile(LogPath()).size()) {}
   std::string Text() const { return ReadFile(LogPath()).substr(start_); }
   bool Has(const std::string &needle) const {
      return Text().find(needle) != std::string::npos;
   }
private:
   size_t start_;
};

std::atomic<int> lookups(0);

/* Tests resolve no names: only numeric hosts are found. */
int
NumericLookup(const char *host, const struct addrinfo *hints,
              struct addrinfo **result)
{
   lookups++;
   struct addrinfo h = *hints;
   h.ai_flags |= AI_NUMERICHOST;
   return getaddrinfo(host, NULL, &h, result);
}

size_t
OpenDescriptors()
{
   size_t n = 0;
   DIR *d = opendir("/proc/self/fd");
   while (readdir(d) != NULL) {
      n++;
   }
   closedir(d);
   return n;
}

/* A read-write file stream in the test's home. */
class Stream {
public:
   explicit Stream(const std::string &dir) {
      std::string path = dir + "/body.XXXXXX";
      int fd = mkstemp(&path[0]);
      file_ = fdopen(fd, "w+");
      if (file_ == NULL) {
         abort();
      }
   }
   ~Stream() { fclose(file_); }
   FILE *get() const { return file_; }
   /* Everything from the current position on. */
   std::string Rest() const {
      std::string out;
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, file_)) > 0) {
         out.append(buf, n);
      }
      return out;
   }
private:
   FILE *file_;
};

class HttpTest : public ::testing::Test {
protected:
   void SetUp() override {
      signal(SIGPIPE, SIG_IGN);
      LogPath();
      for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                               "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
         setenv(name, home_.path().c_str(), 1);
      }
      unsetenv("http_proxy");
      Http_SetLookup(NumericLookup);
   }
   void TearDown() override {
      unsetenv("http_proxy");
      Http_SetLookup(NULL);
      Http_SetLimits(0, 0);
   }

   struct Result {
      bool ok;
      int flag;
      std::string body;
      long position;
   };
   Result Fetch(const std::string &url) {
      Stream out(home_.path());
      Result r;
      r.flag = 77;
      r.ok = Http_GetData(url.c_str(), out.get(), &r.flag);
      r.position = ftell(out.get());
      rewind(out.get());
      r.body = out.Rest();
      return r;
   }

   TempDir home_;
   LoopbackHttp server_;
};

TEST_F(HttpTest, TheRequestIsTheGetLineAloneWithTheCallersAddress)
{
   server_.Route("", {HttpStep::Send("HTTP/1.0 200 OK\r\n\r\nok")});
   std::string hostPort = "127.0.0.1:" + std::to_string(server_.Port());
   std::string viaProxy = "http://127.0.0.1:" + std::to_string(server_.Port()) + "/";
   struct Case {
      std::string proxy;   // "" for none
      std::string url;
   } cases[] = {
      {"", server_.Url("/info?id=1")},
      {"", hostPort + "/info"},
      {viaProxy, "http://updates.example/info"},
      {viaProxy, "ftp://files.example/x"},
      {"127.0.0.1:" + std::to_string(server_.Port()), "http://u.example:8080"},
   };
   size_t seen = 0;
   for (const Case &c : cases) {
      if (c.proxy.empty()) {
         unsetenv("http_proxy");
      } else {
         setenv("http_proxy", c.proxy.c_str(), 1);
      }
      int before = lookups;
      Result r = Fetch(c.url);
      EXPECT_TRUE(r.ok) << c.url;
      EXPECT_EQ(r.body, "ok") << c.url;
      std::vector<std::string> requests = server_.Requests();
      ASSERT_EQ(requests.size(), ++seen) << c.url;
      EXPECT_EQ(requests.back(), "GET " + c.url + " HTTP/1.0\r\n\r\n");
      /* Only the host connected to is looked up, never a proxied target. */
      EXPECT_EQ(lookups - before, 1) << c.url;
   }
}

TEST_F(HttpTest, AddressesSplitIntoSchemeHostPortAndPath)
{
   struct Case {
      const char *url;
      bool ok;
      const char *scheme, *host;
      int port;
      const char *path;
   } cases[] = {
      {"127.0.0.1:8080/info", true, "http", "127.0.0.1", 8080, "/info"},
      {"updates.example/a/b?c=d", true, "http", "updates.example", 80, "/a/b?c=d"},
      {"host", true, "http", "host", 80, "/"},
      {"http://h:0x1F90/x", true, "http", "h", 8080, "/x"},
      {"http://h:010", true, "http", "h", 8, "/"},
      {"ftp://h:21/", true, "ftp", "h", 21, "/"},
      {"http://h:080/", false, NULL, NULL, 0, NULL},
      {"http://h:8a/", false, NULL, NULL, 0, NULL},
      {"http://h:/x", false, NULL, NULL, 0, NULL},
      {"http://h:0/", false, NULL, NULL, 0, NULL},
      {"http://h:65536/", false, NULL, NULL, 0, NULL},
      {"http://", false, NULL, NULL, 0, NULL},
      {"http:///", false, NULL, NULL, 0, NULL},
      {"http://:/", false, NULL, NULL, 0, NULL},
      {"http://:80/", true, "http", "80", 80, "/"},   // leading ":" skipped
      {"http:///x", true, "http", "x", 80, "/"},
      {"", false, NULL, NULL, 0, NULL},
      {"ftp://h/", false, NULL, NULL, 0, NULL},
      {"https://h/", false, NULL, NULL, 0, NULL},
      {"HTTP://h/", false, NULL, NULL, 0, NULL},
   };
   for (const Case &c : cases) {
      char *scheme = NULL, *host = NULL, *path = NULL;
      int port = -1;
      ASSERT_EQ(HttpParseUrl(c.url, &scheme, &host, &port, &path), c.ok) << c.url;
      EXPECT_EQ(HttpParseUrl(c.url, NULL, NULL, NULL, NULL), c.ok) << c.url;
      if (c.ok) {
         EXPECT_STREQ(scheme, c.scheme) << c.url;
         EXPECT_STREQ(host, c.host) << c.url;
         EXPECT_EQ(port, c.port) << c.url;
         EXPECT_STREQ(path, c.path) << c.url;
      } else {
         EXPECT_EQ(scheme, nullptr);
         EXPECT_EQ(host, nullptr);
         EXPECT_EQ(port, -1);
      }
      free(scheme);
      free(host);
      free(path);
   }
}

TEST_F(HttpTest, RequestsGoToTheTargetOrAProxyWithAPlainPath)
{
   struct Case {
      const char *proxy;    // NULL for none
      const char *url;
      const char *host;     // NULL when refused
      int port;
      const char *logged;   // the refusal's log line
   } cases[] = {
      {NULL, "http://h:81/x", "h", 81, NULL},
      {NULL, "ftp://h:21/", NULL, 0, "Unrecognized URL \"ftp://h:21/\".\n"},
      {NULL, "http://h/a\r\nX: y", NULL, 0, "Unrecognized URL \"http://h/a\\0D\\0AX: y\"."},
      {"http://p:3128/", "ftp://files.example/x", "p", 3128, NULL},
      {"http://p:3128", "http://h/", "p", 3128, NULL},
      {"p:3128/", "http://h/", "p", 3128, NULL},
      {"http://p:3128/x", "http://h/", NULL, 0,
       "Unrecognized HTTP proxy URL \"http://p:3128/x\".\n"},
      {"https://p:3128/", "http://h/", NULL, 0,
       "Unrecognized HTTP proxy URL \"https://p:3128/\".\n"},
   };
   for (const Case &c : cases) {
      if (c.proxy != NULL) {
         setenv("http_proxy", c.proxy, 1);
      } else {
         unsetenv("http_proxy");
      }
      LogMark log;
      char *host = NULL, *request = NULL;
      int port = 0;
      bool ok = HttpBuildRequest(c.url, &host, &port, &request);
      ASSERT_EQ(ok, c.host != NULL) << c.url;
      if (ok) {
         EXPECT_STREQ(host, c.host);
         EXPECT_EQ(port, c.port);
         EXPECT_EQ(request, "GET " + std::string(c.url) + " HTTP/1.0\r\n\r\n");
      } else {
         EXPECT_TRUE(log.Has(c.logged)) << log.Text();
      }
      free(host);
      free(request);
   }
}

TEST_F(HttpTest, BodiesAreWrittenWholeAndTheStreamRewound)
{
   const std::string withZero("line one\n\0line two\n", 19);
   server_.Reply("/doc", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n" + withZero);
   server_.Reply("/empty", "HTTP/1.0 200 OK\r\n\r\n");
   /* Headers and body in pieces, an interim answer first. */
   server_.Route("/slow", {HttpStep::Send("HTTP/1.0 100 Continue\r\n\r\nHTTP/1.0 200"),
                           HttpStep::Pause(50), HttpStep::Send(" OK\r\nX: y\r\n\r\nab"),
                           HttpStep::Pause(50), HttpStep::Send("cd")});
   struct Case {
      const char *path;
      std::string body;
   } cases[] = {{"/doc", withZero}, {"/empty", ""}, {"/slow", "abcd"}};
   for (const Case &c : cases) {
      Result r = Fetch(server_.Url(c.path));
      EXPECT_TRUE(r.ok) << c.path;
      EXPECT_EQ(r.flag, 77) << c.path;   // written only on failure
      EXPECT_EQ(r.position, 0) << c.path;
      EXPECT_EQ(r.body, c.body) << c.path;
   }
}

TEST_F(HttpTest, RedirectsAreFollowedThroughTheLocationLine)
{
   server_.Reply("/b", "HTTP/1.0 200 OK\r\n\r\nsecond");
   server_.Reply("/lower", "HTTP/1.0 302 Found\r\nlocation: " + server_.Url("/b") +
                           "\r\n\r\nfirst");
   server_.Reply("/none", "HTTP/1.0 302 Found\r\nX-Other: 1\r\n\r\nfirst");
   server_.Reply("/cut", "HTTP/1.0 301 Moved\r\nLocation: " + server_.Url("/b") + "\r\n");
   server_.Reply("/loop", "HTTP/1.0 302 Found\r\nLocation: " + server_.Url("/loop") +
                          "\r\n\r\n");
   struct Case {
      const char *path;
      bool ok;
      std::string body;
      size_t requests;
   } cases[] = {
      {"/lower", true, "second", 2},
      {"/none", true, "first", 1},
      {"/cut", true, "second", 2},
      {"/loop", false, "", 1 + HTTP_MAX_REDIRECTS},
   };
   for (const Case &c : cases) {
      size_t before = server_.Requests().size();
      LogMark log;
      Result r = Fetch(server_.Url(c.path));
      EXPECT_EQ(r.ok, c.ok) << c.path;
      EXPECT_EQ(r.body, c.body) << c.path;
      EXPECT_EQ(server_.Requests().size() - before, c.requests) << c.path;
      if (!c.ok) {
         EXPECT_EQ(r.flag, 1);
         EXPECT_TRUE(log.Has("more than 5 redirects")) << log.Text();
      }
   }
}

TEST_F(HttpTest, FailuresCarryTheirFlagAndLogLine)
{
   size_t fds = OpenDescriptors();
   server_.Reply("/404", "HTTP/1.0 404 Not Found\r\n\r\ngone");
   server_.Reply("/503", "HTTP/1.0 503 Busy\r\n\r\n");
   server_.Reply("/nocode", "HTTP/1.0 OK\r\n\r\nbody");
   server_.Reply("/short", "HTTP/1.0 200 OK\r\nX: y\r\n");
   server_.Reply("/nothing", "");
   server_.Reply("/lf", "HTTP/1.0 200 OK\nX: y\n\nbody");
   std::string refused = "http://127.0.0.1:" + std::to_string(LoopbackHttp::RefusedPort()) + "/";
   std::string proxyPath = "http://127.0.0.1:" + std::to_string(server_.Port()) + "/x";
   struct Case {
      std::string url;
      const char *proxy;
      int flag;
      std::vector<std::string> logged;
      int lookups;
   } cases[] = {
      {server_.Url("/404"), NULL, 1, {"HttpParseResponse: client error: 404\n"}, 1},
      {server_.Url("/503"), NULL, 1, {"HttpParseResponse: server error: 503\n"}, 1},
      {server_.Url("/nocode"), NULL, 1, {"bad HTTP response 0 to request"}, 1},
      {server_.Url("/short"), NULL, 1,
       {"Http_GetData: reached eof before headers end \\r\\n\\r\\n\n",
        ": couldn't find end to headers\n"}, 1},
      {server_.Url("/nothing"), NULL, 1, {"bad HTTP response 0"}, 1},
      {server_.Url("/lf"), NULL, 1, {"unable to find \\r\\n in headers:\n"}, 1},
      {refused, NULL, 0, {": error in connect()\n"}, 1},
      {"http://updates.invalid/x", NULL, 0, {"error in gethostbyname(updates.invalid)"}, 0},
      {"http://www.Example./x", NULL, 0, {"error in gethostbyname(www.Example.)"}, 0},
      {"http://nohost/x", NULL, 0, {"error in gethostbyname(nohost)"}, 1},
      {"https://h/", NULL, 0, {"Unrecognized URL \"https://h/\"", ": can't create request\n"}, 0},
      {server_.Url("/404"), proxyPath.c_str(), 0,
       {"Unrecognized HTTP proxy URL \"" + proxyPath + "\""}, 0},
   };
   for (const Case &c : cases) {
      if (c.proxy != NULL) {
         setenv("http_proxy", c.proxy, 1);
      } else {
         unsetenv("http_proxy");
      }
      LogMark log;
      int before = lookups;
      Result r = Fetch(c.url);
      EXPECT_FALSE(r.ok) << c.url;
      EXPECT_EQ(r.flag, c.flag) << c.url;
      EXPECT_EQ(lookups - before, c.lookups) << c.url;
      EXPECT_TRUE(log.Has("Http_GetData: failed to get data for url " + c.url + ": "))
         << log.Text();
      for (const std::string &line : c.logged) {
         EXPECT_TRUE(log.Has(line)) << c.url << "\n" << log.Text();
      }
   }
   ASSERT_TRUE(server_.WaitForIdle());
   EXPECT_EQ(OpenDescriptors(), fds);
}

TEST_F(HttpTest, WhatAServerSendsIsBounded)
{
   Http_SetLimits(5000, 2);
   size_t fds = OpenDescriptors();
   const size_t plenty = 64u << 20;
   server_.Route("/headers", {HttpStep::Send("HTTP/1.0 200 OK\r\n"),
                              HttpStep::Repeat("X-Filler: " + std::string(60, 'a') + "\r\n",
                                               plenty)});
   server_.Route("/line", {HttpStep::Send("HTTP/1.0 200 OK\r\nX: "),
                           HttpStep::Repeat(std::string(4096, 'a'), plenty)});
   server_.Route("/body", {HttpStep::Send("HTTP/1.0 200 OK\r\n\r\n"),
                           HttpStep::Repeat(std::string(65536, 'b'), plenty)});
   server_.Route("/silent", {HttpStep::Hold()});
   server_.Route("/stalls", {HttpStep::Send("HTTP/1.0 200 OK\r\n\r\npart"), HttpStep::Hold()});
   /* The largest that passes. */
   server_.Route("/full", {HttpStep::Send("HTTP/1.0 200 OK\r\n\r\n"),
                           HttpStep::Repeat(std::string(65536, 'c'), HTTP_MAX_BODY_BYTES)});
   struct Case {
      const char *path;
      const char *logged;   // NULL: succeeds
   } cases[] = {
      {"/headers", "headers larger than 16384 bytes"},
      {"/line", "headers larger than 16384 bytes"},
      {"/body", "body larger than 1048576 bytes"},
      {"/silent", ": couldn't find end to headers"},
      {"/stalls", "error reading body"},
      {"/full", NULL},
   };
   for (const Case &c : cases) {
      LogMark log;
      Result r = Fetch(server_.Url(c.path));
      EXPECT_LE(r.body.size(), (size_t)HTTP_MAX_BODY_BYTES) << c.path;
      if (c.logged == NULL) {
         EXPECT_TRUE(r.ok) << c.path << "\n" << log.Text();
         EXPECT_EQ(r.body.size(), (size_t)HTTP_MAX_BODY_BYTES);
         continue;
      }
      EXPECT_FALSE(r.ok) << c.path;
      EXPECT_EQ(r.flag, 1) << c.path;
      EXPECT_TRUE(log.Has(c.logged)) << c.path << "\n" << log.Text();
   }
   ASSERT_TRUE(server_.WaitForIdle());
   EXPECT_EQ(OpenDescriptors(), fds);
}

TEST_F(HttpTest, ConnectingIsBounded)
{
   /* A listener whose queue is full drops further connection requests,
    * so connecting hangs until the limit. */
   int listener = socket(AF_INET, SOCK_STREAM, 0);
   struct sockaddr_in addr;
   memset(&addr, 0, sizeof addr);
   addr.sin_family = AF_INET;
   addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t len = sizeof addr;
   ASSERT_EQ(bind(listener, (struct sockaddr *)&addr, sizeof addr), 0);
   ASSERT_EQ(listen(listener, 0), 0);
   ASSERT_EQ(getsockname(listener, (struct sockaddr *)&addr, &len), 0);
   std::vector<int> fillers;
   for (int i = 0; i < 2; i++) {
      int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(f, (struct sockaddr *)&addr, sizeof addr);
      fillers.push_back(f);
   }
   struct pollfd first = {fillers[0], POLLOUT, 0};
   ASSERT_EQ(poll(&first, 1, 30000), 1);

   Http_SetLimits(1000, 0);
   LogMark log;
   Result r = Fetch("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/");
   EXPECT_FALSE(r.ok);
   EXPECT_EQ(r.flag, 0);
   EXPECT_TRUE(log.Has(": error in connect()\n")) << log.Text();
   for (int f : fillers) {
      close(f);
   }
   close(listener);
}

TEST_F(HttpTest, TheLogShowsNoSecretAndNoRawServerBytes)
{
   std::string port = std::to_string(server_.Port());
   std::string noisy = "HTTP/1.0 200 OK\nX-Evil: \x1b[2J\x07" + std::string(600, 'z') +
                       "\n\nbody";
   server_.Reply("/noisy", noisy);

   LogMark log;
   setenv("http_proxy", ("http://user:secret@127.0.0.1:" + port + "/").c_str(), 1);
   EXPECT_EQ(Fetch(server_.Url("/x")).flag, 0);
   unsetenv("http_proxy");
   EXPECT_FALSE(Fetch("http://user:secret@127.0.0.1:" + port + "/x").ok);
   EXPECT_FALSE(Fetch("http://admin@127.0.0.1:" + port + "/x").ok);
   EXPECT_EQ(Fetch(server_.Url("/noisy")).flag, 1);

   std::string text = log.Text();
   EXPECT_EQ(text.find("secret"), std::string::npos) << text;
   EXPECT_EQ(text.find("admin"), std::string::npos) << text;
   EXPECT_NE(text.find("Unrecognized HTTP proxy URL \"http://***@127.0.0.1:" + port + "/\""),
             std::string::npos) << text;
   EXPECT_NE(text.find("gethostbyname(***@127.0.0.1)"), std::string::npos) << text;
   EXPECT_EQ(text.find('\x1b'), std::string::npos);
   EXPECT_EQ(text.find('\x07'), std::string::npos);
   EXPECT_NE(text.find("HTTP/1.0 200 OK\\0AX-Evil: \\1B[2J\\07zzz"), std::string::npos) << text;
   EXPECT_NE(text.find(std::string(400, 'z') + "..."), std::string::npos);
   EXPECT_EQ(text.find(std::string(600, 'z')), std::string::npos);
}

TEST_F(HttpTest, TwoFetchesRunAtOnce)
{
   /* Neither answer goes out before both requests have come. */
   for (const char *path : {"/one", "/two"}) {
      server_.Route(path, {HttpStep::AwaitRequests(2),
                           HttpStep::Send(std::string("HTTP/1.0 200 OK\r\n\r\n") + path)});
   }
   Result one, two;
   std::thread other([&] { two = Fetch(server_.Url("/two")); });
   one = Fetch(server_.Url("/one"));
   other.join();
   EXPECT_TRUE(one.ok);
   EXPECT_EQ(one.body, "/one");
   EXPECT_TRUE(two.ok);
   EXPECT_EQ(two.body, "/two");
}

/* tinyproxy on a loopback port of its own. */
class Tinyproxy {
public:
   explicit Tinyproxy(const std::string &dir) {
      port_ = LoopbackHttp::RefusedPort();
      std::string conf = dir + "/tinyproxy.conf";
      log_ = dir + "/tinyproxy.log";
      std::ofstream(conf) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 60\n"
                          << "Allow 127.0.0.1\nLogFile \"" << log_ << "\"\n"
                          << "LogLevel Info\nMaxClients 4\n";
      pid_ = fork();
      if (pid_ == 0) {
         execl("/usr/bin/tinyproxy", "tinyproxy", "-d", "-c", conf.c_str(), (char *)NULL);
         _exit(127);
      }
   }
   ~Tinyproxy() {
      kill(pid_, SIGTERM);
      waitpid(pid_, NULL, 0);
   }
   /* Waits (at most 30 s) until it accepts connections. */
   bool WaitReady() const {
      struct sockaddr_in addr;
      memset(&addr, 0, sizeof addr);
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(port_);
      for (int i = 0; i < 3000; i++) {
         int s = socket(AF_INET, SOCK_STREAM, 0);
         bool up = connect(s, (struct sockaddr *)&addr, sizeof addr) == 0;
         close(s);
         if (up) {
            return true;
         }
         if (waitpid(pid_, NULL, WNOHANG) != 0) {
            return false;
         }
         usleep(10000);
      }
      return false;
   }
   int Port() const { return port_; }
   std::string Log() const { return ReadFile(log_); }
private:
   int port_;
   pid_t pid_;
   std::string log_;
};

TEST_F(HttpTest, AFetchThroughTinyproxyReachesTheServer)
{
   ASSERT_EQ(access("/usr/bin/tinyproxy", X_OK), 0)
      << "tinyproxy (scripts/packages.txt) is not installed";
   server_.Reply("/doc", "HTTP/1.0 200 OK\r\n\r\nthrough the proxy");
   Tinyproxy proxy(home_.path());
   ASSERT_TRUE(proxy.WaitReady()) << proxy.Log();
   setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.Port()) + "/").c_str(), 1);

   Result r = Fetch(server_.Url("/doc"));
   EXPECT_TRUE(r.ok) << proxy.Log();
   EXPECT_EQ(r.body, "through the proxy");
   std::vector<std::string> requests = server_.Requests();
   ASSERT_EQ(requests.size(), 1u);
   EXPECT_EQ(requests[0].rfind("GET /doc HTTP/1.", 0), 0u) << requests[0];
}

TEST_F(HttpTest, StatusCodesAndRedirectLinesAreReadFromTheHeaderText)
{
   struct Case {
      const char *headers;
      bool ok;
      int status;
      const char *redirect;   // NULL: none
   } cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\n", true, 200, NULL},
      {"HTTP/1.1 200 \r\n", true, 200, NULL},
      {"HTTP/1.0 302\r\nlocation: /a\r\n\r\n", true, 302, "/a"},
      {"HTTP/1.0 301 M\r\nX: 1\r\nLOCATION: http://h/b\r\n\r\n", true, 301, "http://h/b"},
      {"HTTP/1.0 302 M\r\nLocation:/a\r\n\r\n", true, 302, NULL},
      {"HTTP/1.0 302 M\r\n\r\nLocation: /a\r\n", true, 302, NULL},
      {"HTTP/1.0 200 OK\r\nLocation: /a\r\n\r\n", true, 200, NULL},
      {"HTTP/1.0 303 M\r\nLocation: /cut", true, 303, "/cut"},
      {"HTTP/1.0 404 Not Found\r\n", false, 404, NULL},
      {"HTTP/1.0 500 x", false, 500, NULL},
      {"HTTP/1.0 OK\r\n", false, 0, NULL},
      {"HTTP/1.0 2000 OK\r\n", false, 0, NULL},
      {"HTTP/1.0 20 OK\r\n", false, 0, NULL},
      {"HTTP/1.0", false, 0, NULL},
      {"", false, 0, NULL},
   };
   for (const Case &c : cases) {
      int status = -1;
      EXPECT_EQ(HttpParseResponse(c.headers, &status), c.ok) << c.headers;
      EXPECT_EQ(status, c.status) << c.headers;
      char *next = HttpFindRedirect(c.headers, strlen(c.headers), status);
      if (c.redirect == NULL) {
         EXPECT_EQ(next, nullptr) << c.headers;
      } else {
         EXPECT_STREQ(next, c.redirect) << c.headers;
      }
      free(next);
   }
}

TEST_F(HttpTest, ReadingUntilATextStopsAtTheTextTheEndOrTheLimit)
{
   struct Case {
      std::string input;
      bool found;
      size_t kept;   // bytes read into the buffer
   } cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\nbody", true, 23},
      /* The text across two pieces of 1023 bytes. */
      {std::string(1021, 'a') + "\r\n\r\n" + std::string(100, 'b'), true, 1125},
      {std::string("a\0b\r\n\r\n", 7), true, 7},
      {"HTTP/1.0 200 OK\r\n", false, 17},
      {"", false, 0},
      /* Given up after the first piece that reaches the limit. */
      {std::string(20000, 'x') + "\r\n\r\n", false, 17 * 1023},
   };
   for (const Case &c : cases) {
      Stream s(home_.path());
      fwrite(c.input.data(), 1, c.input.size(), s.get());
      rewind(s.get());
      char *buffer = NULL;
      EXPECT_EQ(HttpReadUntil(s.get(), "\r\n\r\n", &buffer), c.found) << c.input.size();
      ASSERT_NE(buffer, nullptr);
      EXPECT_EQ(std::string(buffer, c.kept), c.input.substr(0, c.kept));
      EXPECT_EQ(buffer[c.kept], '\0');
      free(buffer);
   }
}

} // namespace
