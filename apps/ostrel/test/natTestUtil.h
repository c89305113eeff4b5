/* natTestUtil.h --
 *    Helpers of the daemon's tests: temporary directories, files, child
 *    processes whose output and exit status are collected, and socket
 *    addresses.
 */
#ifndef NAT_TEST_UTIL_H
#define NAT_TEST_UTIL_H

#include <netinet/in.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace nattest {

/* A fresh directory under /tmp, removed with its content on destruction. */
class TempDir {
public:
   TempDir();
   ~TempDir();
   const std::string &Path() const { return path_; }
   std::string File(const std::string &name) const { return path_ + "/" + name; }

private:
   std::string path_;
};

void WriteFile(const std::string &path, const std::string &text);
std::string ReadFile(const std::string &path);
bool FileExists(const std::string &path);

/* A program started with its stdout and stderr on pipes, in a process
 * group of its own (the daemon's cleanup signals its whole group). */
class Child {
public:
   /* argv[0] is what the program sees; path is what is executed. */
   Child(const std::string &path, const std::vector<std::string> &argv,
         const std::vector<std::string> &extraEnv = {});
   ~Child();

   pid_t Pid() const { return pid_; }
   /* Reads stdout until it contains text (or ends). True when found. */
   bool WaitForStdout(const std::string &text);
   /* Reads both pipes to their end and waits for the process. Returns the
    * wait status. */
   int Finish();
   /* Waits for the process only, leaving the pipes alone (a detached
    * daemon still holds them). Returns the wait status. */
   int Wait();
   /* Reads both pipes to their end. */
   void DrainAll() { Drain(true, NULL); }
   const std::string &Stdout() const { return out_; }
   const std::string &Stderr() const { return err_; }

private:
   void Drain(bool untilEnd, const std::string *want);

   pid_t pid_ = -1;
   int outFd_ = -1;
   int errFd_ = -1;
   std::string out_;
   std::string err_;
   bool reaped_ = false;
   int status_ = 0;
};

/* Result of running a program to its end. */
struct RunResult {
   int status;        /* wait status */
   std::string out;
   std::string err;
};

RunResult Run(const std::string &path, const std::vector<std::string> &argv,
              const std::vector<std::string> &extraEnv = {});

/* Exit code of a wait status, or -1 when the process did not exit. */
int ExitCode(int status);

/* Exit code of a /bin/sh command line. */
int Shell(const std::string &cmd);

/* Runs a bash script with its arguments to its end. */
RunResult RunScript(const std::string &script,
                    const std::vector<std::string> &args);

/* The path of a program named by an environment variable of the test, or
 * of the program called name beside the test. */
std::string ProgramFromEnv(const char *var, const char *name);

/* The entries of /proc/PID/fd (this process's when pid is 0), so a count
 * taken before and after shows a leak. */
int OpenFdCount(pid_t pid = 0);

/* The IPv4 socket address addr:port (dotted quad, host order port). */
struct sockaddr_in Sin(const char *addr, unsigned port);

/* The local port a socket is bound to, in host order. */
unsigned LocalPort(int fd);

}  // namespace nattest

#endif
