/* natTestUtil.cpp --
 *    Helpers of the daemon's tests.
 */
#include "natTestUtil.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include "test/twTempDir.h"

extern char **environ;

namespace nattest {

TempDir::TempDir()
{
   std::string tmplText = twtest::TempRoot() + "/ostrel-test-XXXXXX";
   char *tmpl = &tmplText[0];

   if (mkdtemp(tmpl) == NULL) {
      throw std::runtime_error("mkdtemp failed");
   }
   path_ = tmpl;
}


static int
RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
   return remove(path);
}


TempDir::~TempDir()
{
   nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}


void
WriteFile(const std::string &path, const std::string &text)
{
   FILE *f = fopen(path.c_str(), "w");

   if (f == NULL) {
      throw std::runtime_error("cannot write " + path);
   }
   fwrite(text.data(), 1, text.size(), f);
   fclose(f);
}


std::string
ReadFile(const std::string &path)
{
   std::string text;
   char buf[4096];
   size_t n;
   FILE *f = fopen(path.c_str(), "r");

   if (f == NULL) {
      return "<missing>";
   }
   while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
      text.append(buf, n);
   }
   fclose(f);
   return text;
}


bool
FileExists(const std::string &path)
{
   struct stat st;

   return lstat(path.c_str(), &st) == 0;
}


Child::Child(const std::string &path, const std::vector<std::string> &argv,
             const std::vector<std::string> &extraEnv)
{
   int outPipe[2];
   int errPipe[2];
   std::vector<char *> args;
   std::vector<std::string> envStore;
   std::vector<char *> env;

   for (const std::string &a : argv) {
      args.push_back(const_cast<char *>(a.c_str()));
   }
   args.push_back(NULL);
   for (char **e = environ; *e != NULL; e++) {
      envStore.push_back(*e);
   }
   for (const std::string &e : extraEnv) {
      envStore.push_back(e);
   }
   for (std::string &e : envStore) {
      env.push_back(const_cast<char *>(e.c_str()));
   }
   env.push_back(NULL);

   if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
   }
   fflush(NULL);
   pid_ = fork();
   if (pid_ < 0) {
      throw std::runtime_error("fork failed");
   }
   if (pid_ == 0) {
      setpgid(0, 0);
      dup2(outPipe[1], STDOUT_FILENO);
      dup2(errPipe[1], STDERR_FILENO);
      execve(path.c_str(), args.data(), env.data());
      _exit(99);
   }
   setpgid(pid_, pid_);
   close(outPipe[1]);
   close(errPipe[1]);
   outFd_ = outPipe[0];
   errFd_ = errPipe[0];
}


Child::~Child()
{
   if (!reaped_ && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, NULL, 0);
   }
   if (outFd_ >= 0) {
      close(outFd_);
   }
   if (errFd_ >= 0) {
      close(errFd_);
   }
}


void
Child::Drain(bool untilEnd, const std::string *want)
{
   while (outFd_ >= 0 || errFd_ >= 0) {
      struct pollfd fds[2];
      nfds_t n = 0;
      int *owners[2];
      std::string *sinks[2];

      if (want != NULL && out_.find(*want) != std::string::npos) {
         return;
      }
      if (outFd_ >= 0) {
         fds[n] = { outFd_, POLLIN, 0 };
         owners[n] = &outFd_;
         sinks[n++] = &out_;
      }
      if (errFd_ >= 0) {
         fds[n] = { errFd_, POLLIN, 0 };
         owners[n] = &errFd_;
         sinks[n++] = &err_;
      }
      if (poll(fds, n, -1) < 0) {
         if (errno == EINTR) {
            continue;
         }
         return;
      }
      for (nfds_t i = 0; i < n; i++) {
         if (fds[i].revents == 0) {
            continue;
         }
         char buf[4096];
         ssize_t got = read(*owners[i], buf, sizeof buf);

         if (got > 0) {
            sinks[i]->append(buf, got);
         } else if (got == 0 || errno != EINTR) {
            close(*owners[i]);
            *owners[i] = -1;
         }
      }
      if (!untilEnd && want == NULL) {
         return;
      }
   }
}


bool
Child::WaitForStdout(const std::string &text)
{
   Drain(false, &text);
   return out_.find(text) != std::string::npos;
}


int
Child::Finish()
{
   Drain(true, NULL);
   return Wait();
}


int
Child::Wait()
{
   if (!reaped_) {
      while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
   }
   return status_;
}


RunResult
Run(const std::string &path, const std::vector<std::string> &argv,
    const std::vector<std::string> &extraEnv)
{
   Child child(path, argv, extraEnv);
   RunResult result;

   result.status = child.Finish();
   result.out = child.Stdout();
   result.err = child.Stderr();
   return result;
}


int
ExitCode(int status)
{
   return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}


int
Shell(const std::string &cmd)
{
   return ExitCode(Run("/bin/sh", { "sh", "-c", cmd }).status);
}


RunResult
RunScript(const std::string &script, const std::vector<std::string> &args)
{
   std::vector<std::string> argv = { "bash", script };

   argv.insert(argv.end(), args.begin(), args.end());
   return Run("/bin/bash", argv);
}


std::string
ProgramFromEnv(const char *var, const char *name)
{
   const char *value = getenv(var);
   char self[4096];
   ssize_t len;

   if (value != NULL) {
      return value;
   }
   /* Run by hand: the programs sit beside the test. */
   len = readlink("/proc/self/exe", self, sizeof self - 1);
   if (len <= 0) {
      throw std::runtime_error(std::string(var) + " is not set");
   }
   self[len] = '\0';
   std::string dir(self);
   return dir.substr(0, dir.rfind('/') + 1) + name;
}


int
OpenFdCount(pid_t pid)
{
   std::string dir = pid == 0 ? std::string("/proc/self/fd") :
                                "/proc/" + std::to_string(pid) + "/fd";
   DIR *d = opendir(dir.c_str());
   int n = 0;

   while (d != NULL && readdir(d) != NULL) {
      n++;
   }
   if (d != NULL) {
      closedir(d);
   }
   return n;
}


struct sockaddr_in
Sin(const char *addr, unsigned port)
{
   struct sockaddr_in sin;

   memset(&sin, 0, sizeof sin);
   sin.sin_family = AF_INET;
   sin.sin_addr.s_addr = inet_addr(addr);
   sin.sin_port = htons((uint16_t)port);
   return sin;
}


unsigned
LocalPort(int fd)
{
   struct sockaddr_in sin;
   socklen_t len = sizeof sin;

   getsockname(fd, (struct sockaddr *)&sin, &len);
   return ntohs(sin.sin_port);
}

}  // namespace nattest
