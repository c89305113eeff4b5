/* cnxTestUtil.h --
 *    What the connection tests share: temporary directories, a log file
 *    to read lines back from, the daemon stand-ins as child processes,
 *    and a process-wide set-up that keeps the library away from the
 *    system's fixed paths.
 */
#ifndef CNXTESTUTIL_H
#define CNXTESTUTIL_H

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cnxInt.h"
#include "connect.h"
#include "log.h"
#include "vthread.h"
#include "test/twTempDir.h"

/* A temporary directory removed with everything in it. */
class TempDir {
public:
   TempDir() {
      std::string bufText = twtest::TempRoot() + "/tw-cnx-XXXXXX";
      char *buf = &bufText[0];
      if (mkdtemp(buf) == NULL) {
         abort();
      }
      path_ = buf;
      owner_ = getpid();
   }
   ~TempDir() {
      /* A forked child that exits (a death test) must leave it alone. */
      if (getpid() == owner_ && !twtest::RemoveTreeOnceQuiet(path_)) {
         fprintf(stderr, "cannot remove %s\n", path_.c_str());
      }
   }
   const std::string &path() const { return path_; }
   std::string operator/(const std::string &name) const {
      return path_ + "/" + name;
   }
private:
   std::string path_;
   pid_t owner_;
};

static inline std::string
ReadFile(const std::string &path)
{
   std::ifstream in(path, std::ios::binary);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

static inline void
WriteFile(const std::string &path, const std::string &data)
{
   std::ofstream out(path, std::ios::binary | std::ios::trunc);
   out << data;
}

static inline bool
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

static inline size_t
CountOf(const std::string &hay, const std::string &needle)
{
   size_t count = 0;
   for (size_t pos = hay.find(needle); pos != std::string::npos;
        pos = hay.find(needle, pos + needle.size())) {
      count++;
   }
   return count;
}

/* Reads exactly n bytes (blocking; a non-blocking fd is waited on). */
static inline std::string
ReadExactly(int fd, size_t n)
{
   std::string out;
   while (out.size() < n) {
      char buf[256];
      ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
      if (got < 0 && errno == EAGAIN) {
         fd_set set;
         FD_ZERO(&set);
         FD_SET(fd, &set);
         select(fd + 1, &set, NULL, NULL, NULL);
         continue;
      }
      if (got <= 0) {
         break;
      }
      out.append(buf, (size_t)got);
   }
   return out;
}

/*
 * The process-wide state of the tests: SIGPIPE ignored (as the program
 * does), the log in a private directory, the stand-in as the daemon
 * program, and private rendezvous and lock directories.
 */
class CnxTestWorld {
public:
   static CnxTestWorld &Get() {
      static CnxTestWorld world;
      return world;
   }
   const std::string &LogPath() const { return logPath_; }
   std::string RunDir() const { return dir_ / "run"; }
   std::string LockDir() const { return dir_ / "log"; }
   std::string Dir() const { return dir_.path(); }
private:
   CnxTestWorld() {
      signal(SIGPIPE, SIG_IGN);
      logPath_ = dir_ / "cnx.log";
      VThread_Init(VTHREAD_UI_ID, "tarnwick");
      Log_InitEx(logPath_.c_str(), NULL, "cnx", "Halvex Pevrel", "1.0",
                 TRUE, FALSE, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, TRUE, 0);
      mkdir(RunDir().c_str(), 0755);
      mkdir(LockDir().c_str(), 0755);
      CnxSetSystemDirs(RunDir().c_str(), LockDir().c_str());
      Cnx_SetAuthdPath(AUTHD_STANDIN);
   }
   TempDir dir_;
   std::string logPath_;
};

class CnxTestEnvironment : public ::testing::Environment {
public:
   void SetUp() override { CnxTestWorld::Get(); }
};

static ::testing::Environment *const cnxTestEnv =
   ::testing::AddGlobalTestEnvironment(new CnxTestEnvironment);

/* The log written since the mark was made. */
class LogMark {
public:
   LogMark() : start_(ReadFile(CnxTestWorld::Get().LogPath()).size()) {}
   std::string Text() const {
      std::string all = ReadFile(CnxTestWorld::Get().LogPath());
      return all.size() > start_ ? all.substr(start_) : "";
   }
   bool Has(const std::string &needle) const {
      return Text().find(needle) != std::string::npos;
   }
private:
   size_t start_;
};

/* A program run with its standard output on a pipe; killed and reaped
 * when the object goes. */
class ChildProgram {
public:
   explicit ChildProgram(const std::vector<std::string> &argv) {
      int out[2];
      if (pipe(out) != 0) {
         abort();
      }
      pid_ = fork();
      if (pid_ == 0) {
         dup2(out[1], 1);
         /* No copy of a test's sockets may keep a peer from seeing EOF. */
         close_range(3, ~0U, 0);
         std::vector<char *> args;
         for (const std::string &a : argv) {
            args.push_back(const_cast<char *>(a.c_str()));
         }
         args.push_back(NULL);
         execv(args[0], args.data());
         _exit(127);
      }
      close(out[1]);
      out_ = out[0];
   }
   ~ChildProgram() {
      Stop();
      close(out_);
   }
   /* One line of its standard output (without the line feed). */
   std::string ReadLine() {
      std::string line;
      char c;
      while (read(out_, &c, 1) == 1 && c != '\n') {
         line += c;
      }
      return line;
   }
   /* Waits for it to end; its exit status, or -1. */
   int Wait() {
      if (pid_ <= 0) {
         return status_;
      }
      int st;
      waitpid(pid_, &st, 0);
      pid_ = -1;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      return status_;
   }
   void Stop() {
      if (pid_ > 0) {
         kill(pid_, SIGTERM);
         Wait();
      }
   }
private:
   pid_t pid_ = -1;
   int out_ = -1;
   int status_ = -1;
};

/* The authd stand-in listening on 127.0.0.1 with its own config and
 * record files. */
class AuthdServer {
public:
   explicit AuthdServer(const std::string &config = "")
      : configPath_(dir_ / "config"), recordPath_(dir_ / "record") {
      WriteFile(configPath_, config);
      child_ = new ChildProgram({AUTHD_STANDIN, "--listen", "--config",
                                 configPath_, "--record", recordPath_});
      port_ = atoi(child_->ReadLine().c_str());
   }
   ~AuthdServer() { delete child_; }
   int Port() const { return port_; }
   /* Every line the stand-in received, each followed by "\n". */
   std::string Record() const { return ReadFile(recordPath_); }
private:
   TempDir dir_;
   std::string configPath_;
   std::string recordPath_;
   ChildProgram *child_;
   int port_;
};

/*
 * The configuration of the stand-in that the library spawns itself (the
 * local daemon): the environment carries it to the program.
 */
class SpawnedAuthd {
public:
   explicit SpawnedAuthd(const std::string &config = "")
      : configPath_(dir_ / "config"), recordPath_(dir_ / "record") {
      WriteFile(configPath_, config);
      setenv("TW_AUTHD_CONFIG", configPath_.c_str(), 1);
      setenv("TW_AUTHD_RECORD", recordPath_.c_str(), 1);
   }
   ~SpawnedAuthd() {
      unsetenv("TW_AUTHD_CONFIG");
      unsetenv("TW_AUTHD_RECORD");
   }
   std::string Record() const { return ReadFile(recordPath_); }
private:
   TempDir dir_;
   std::string configPath_;
   std::string recordPath_;
};

/* The text of a connection's error ("" for none). */
static inline std::string
ErrorText(CnxConnection *connection)
{
   char *text = NULL;
   Cnx_GetError(connection, &text);
   std::string s = text != NULL ? text : "";
   free(text);
   return s;
}

#endif
