/* vmhsExec.cpp --
 *    Starting the VM process: its socket in a private directory, its
 *    command line (or, under SELinux, the configuration file run as a
 *    script of the VM process), the child's set-up in daemon mode, the
 *    wait for its socket from the poll loop, and the reaping of the
 *    process once it has ended.
 */
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <selinux/selinux.h>

#include <algorithm>
#include <string>
#include <vector>

#include "file.h"
#include "hostinfo.h"
#include "log.h"
#include "str.h"
#include "sysIds.h"
#include "util.h"
#include "vm_assert.h"
#include "vmdbPipeStreams.h"
#include "vmdbVmCfg.h"
#include "vmhsInt.h"

extern char **environ;

struct VMHSChild {
   VMHostServices *hs;
   pid_t pid;
   int fd;                  /* the process's pidfd, watched for its end */
   VMHSChild *next;
};

/* A started VM process whose socket is not connected yet. */
struct VMHSExecWait {
   VMHostServices *hs;
   pid_t pid;
   int sock;
   struct sockaddr_un sa;
   std::string name;        /* the socket's name in its directory */
   bool watched;            /* its directory's changes wake the wait */
   int timerFd;             /* the next try */
   int pidFd;               /* the process's end, -1 without */
   uint32 delayMs;
   VMHSExecDoneFn done;
   void *data;
};

/* One watch of the socket directories for all the waits, kept until the
 * host services go: closing an inotify descriptor waits for the
 * kernel's grace period, tens of milliseconds on a busy host, and the
 * launch would wait with it. */
struct VMHSSocketWatch {
   int fd;
   std::vector<VMHSExecWait *> waits;
};

namespace {

const char *ownContextForTest = NULL;

const size_t kSunPathMax = sizeof(((struct sockaddr_un *)0)->sun_path);


/* The socket path and pipe argument of a VM; -45 when the path does
 * not fit a UNIX socket address, -7 without an id or directory. */
int
SocketPaths(VMHostServices *hs, const char *cfgPath, std::string *sock,
            std::string *pipeArg)
{
   char *id = VmdbVmCfg_HashConfigFile(cfgPath, hs->hostId);
   char *tmp = (hs->flags & VMHS_FLAG_DAEMON) ? GetSafeTmpDirDaemon()
                                              : Util_GetSafeTmpDir(TRUE);
   if (id == NULL || tmp == NULL) {
      free(id);
      free(tmp);
      return VMDB_E_NOMEM;
   }
   char buf[256], arg[512];
   snprintf(buf, sizeof buf, "%s/vmx%s", tmp, id);
   snprintf(arg, sizeof arg, "pipe=%s;vm=%s", buf, id);
   bool tooLong = strlen(tmp) + 4 + strlen(id) > kSunPathMax - 1;
   free(id);
   free(tmp);
   *sock = buf;
   *pipeArg = arg;
   if (tooLong) {
      Warning("VMHSVMExecVMX: the UNIX socket name is too long\n");
      return VMDB_E_CONNECTFAILED;
   }
   return 0;
}


/* Whether the first line of the configuration file is "#!", blanks and
 * exactly exe: only then is the file run as the VM process. */
bool
ExecLineNames(const char *cfgPath, const std::string &exe)
{
   FILE *f = fopen(cfgPath, "r");
   if (f == NULL) {
      return false;
   }
   char line[4096] = "";
   bool read = fgets(line, sizeof line, f) != NULL;
   fclose(f);
   if (!read || strncmp(line, "#!", 2) != 0) {
      return false;
   }
   const char *p = line + 2;
   while (*p == ' ' || *p == '\t') {
      p++;
   }
   size_t n = strcspn(p, " \t\r\n");
   return std::string(p, n) == exe;
}


bool
IsExecutableFile(const std::string &path)
{
   struct stat st;
   return !path.empty() && path[0] == '/' && stat(path.c_str(), &st) == 0 &&
          S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}


/* The user's entries NAME=value replace those of env. */
void
PutEnv(std::vector<std::string> *env, const std::string &name,
       const std::string &value)
{
   std::string prefix = name + "=";
   for (std::string &e : *env) {
      if (e.compare(0, prefix.size(), prefix) == 0) {
         e = prefix + value;
         return;
      }
   }
   env->push_back(prefix + value);
}


/* A line on the child's standard error; nothing that could wait on a
 * lock another thread of the parent held at the fork. */
void
ChildSay(const char *fmt, const char *arg)
{
   char line[512];
   int n = snprintf(line, sizeof line, fmt, arg);
   if (n > 0) {
      ssize_t w = write(2, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
      (void)w;
   }
}


/* Daemon mode: the process runs as the effective user, in a session of
 * its own, with nothing of ours on its standard descriptors. */
void
ChildDetach()
{
   if (geteuid() != getuid()) {
      Sys_SetResUid(geteuid(), (uid_t)-1, (uid_t)-1);
   }
   int null = open("/dev/null", O_RDWR);
   for (int d = 0; d <= 2; d++) {
      if (null < 0 || dup2(null, d) < 0) {
         close(d);
      }
   }
   if (null > 2) {
      close(null);
   }
   setsid();
}


void
ClearRecordPids(VMHostServices *hs, pid_t pid)
{
   SyncRecMutex_Lock(&hs->vmLock);
   for (StrMapNode *n = StrMap_First(hs->vms); n != NULL;
        n = StrMap_Next(hs->vms, n)) {
      VMHSVM *vm = (VMHSVM *)n->value;
      if (vm->vmxPid == pid) {
         vm->vmxPid = 0;
         /* Its link may not have been seen to break yet. */
         if (vm->cnxPath != NULL) {
            vm->vmxEnded = 1;
         }
      }
   }
   SyncRecMutex_Unlock(&hs->vmLock);
}


void OnChildEnded(void *data);
void OnRetry(void *data);
void OnSocketDirChanged(void *data);
void OnWaitedChildEnded(void *data);


/* The host services' watch of socket directories, made at the first
 * launch; NULL when inotify cannot be had (the timer alone looks). */
VMHSSocketWatch *
SocketWatch(VMHostServices *hs)
{
   if (hs->socketWatch == NULL) {
      int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      if (fd < 0) {
         return NULL;
      }
      VMHSSocketWatch *sw = new VMHSSocketWatch();
      sw->fd = fd;
      if (hs->poll->AddInput(hs->poll, VMDB_POLL_READ, OnSocketDirChanged, hs, fd) < 0) {
         close(fd);
         delete sw;
         return NULL;
      }
      hs->socketWatch = sw;
   }
   return hs->socketWatch;
}


/* Watches the directory of w's socket (a directory watched already
 * stays as it is); made before the child runs, so that its socket is
 * never missed. */
void
WatchSocketDir(VMHSExecWait *w, const std::string &dir)
{
   VMHSSocketWatch *sw = SocketWatch(w->hs);
   if (sw != NULL &&
       inotify_add_watch(sw->fd, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB) >= 0) {
      sw->waits.push_back(w);
      w->watched = true;
   }
}


void
Unwatch(VMHSChild *c)
{
   VMHostServices *hs = c->hs;
   for (VMHSChild **p = &hs->children; *p != NULL; p = &(*p)->next) {
      if (*p == c) {
         *p = c->next;
         break;
      }
   }
   hs->poll->RemoveInput(hs->poll, VMDB_POLL_READ, OnChildEnded, c);
   close(c->fd);
   free(c);
}


/* TRUE once pid has been reaped (or is no child of ours any more). */
bool
Reap(VMHostServices *hs, pid_t pid)
{
   int status;
   pid_t r = waitpid(pid, &status, WNOHANG);
   if (r != pid && !(r < 0 && errno == ECHILD)) {
      return false;
   }
   for (VMHSChild *c = hs->children; c != NULL; c = c->next) {
      if (c->pid == pid) {
         Unwatch(c);
         break;
      }
   }
   ClearRecordPids(hs, pid);
   return true;
}


void
OnChildEnded(void *data)
{
   VMHSChild *c = (VMHSChild *)data;
   Reap(c->hs, c->pid);
}


/* The process is reaped by the poll loop when it ends, whenever that
 * is; without pidfds it is reaped when its VM unmounts. */
void
WatchChild(VMHostServices *hs, pid_t pid)
{
   int fd = (int)syscall(SYS_pidfd_open, pid, 0);
   if (fd < 0) {
      return;
   }
   fcntl(fd, F_SETFD, FD_CLOEXEC);
   VMHSChild *c = (VMHSChild *)calloc(1, sizeof *c);
   ASSERT_MEM_ALLOC(c);
   c->hs = hs;
   c->pid = pid;
   c->fd = fd;
   if (hs->poll->AddInput(hs->poll, VMDB_POLL_READ, OnChildEnded, c, fd) < 0) {
      close(fd);
      free(c);
      return;
   }
   c->next = hs->children;
   hs->children = c;
}


const uint32 kRetryMaxMs = 250;


/* Stops the wait; a process that runs on is reaped when it ends. */
void
EndWait(VMHSExecWait *w, bool watchChild)
{
   VmdbPoll *poll = w->hs->poll;
   if (w->watched && w->hs->socketWatch != NULL) {
      std::vector<VMHSExecWait *> &waits = w->hs->socketWatch->waits;
      waits.erase(std::remove(waits.begin(), waits.end(), w), waits.end());
   }
   if (w->pidFd >= 0) {
      poll->RemoveInput(poll, VMDB_POLL_READ, OnWaitedChildEnded, w);
      close(w->pidFd);
   }
   if (w->timerFd >= 0) {
      poll->RemoveInput(poll, VMDB_POLL_READ, OnRetry, w);
      close(w->timerFd);
   }
   if (w->sock >= 0) {
      close(w->sock);
   }
   if (watchChild && w->pid > 0) {
      WatchChild(w->hs, w->pid);
   }
   delete w;
}


void
FinishWait(VMHSExecWait *w, int ret, int pid, VmdbPipe *pipe, bool watchChild)
{
   VMHSExecDoneFn done = w->done;
   void *data = w->data;
   EndWait(w, watchChild);
   done(data, ret, pid, pipe);
}


/* The next try after the current delay, each one waiting twice as
 * long up to a bound: the socket's appearance wakes the wait sooner. */
bool
ArmRetry(VMHSExecWait *w)
{
   struct itimerspec its;
   memset(&its, 0, sizeof its);
   its.it_value.tv_sec = w->delayMs / 1000;
   its.it_value.tv_nsec = (long)(w->delayMs % 1000) * 1000000L;
   w->delayMs = w->delayMs * 2 > kRetryMaxMs ? kRetryMaxMs : w->delayMs * 2;
   return timerfd_settime(w->timerFd, 0, &its, NULL) == 0;
}


/* One look at the process and one connect; TRUE when the wait has
 * ended (and w is gone). */
bool
TryConnect(VMHSExecWait *w)
{
   int status;
   pid_t r = waitpid(w->pid, &status, WNOHANG);
   if (r < 0) {
      Warning("waitpid failed errno = %s\n", strerror(errno));
      FinishWait(w, VMDB_E_CONNECTFAILED, w->pid, NULL, true);
      return true;
   }
   if (r > 0) {
      Warning("The VMX process died prematurely\n");
      w->pid = 0;
      FinishWait(w, VMDB_E_LAUNCHFAILED, 0, NULL, false);
      return true;
   }
   if (connect(w->sock, (struct sockaddr *)&w->sa, sizeof w->sa) != 0) {
      return false;
   }
   int fd = w->sock;
   w->sock = -1;
   VmdbPipe *pipe = VmdbPipe_AllocOnStreams(OVL_HANDLE_FD(fd), VMDB_PIPE_STREAM_FD);
   if (pipe == NULL) {
      Warning("VMHSVMExecVMX: VmdbPipe_AllocOnStreams failed\n");
      close(fd);
      FinishWait(w, VMDB_E_NOMEM, w->pid, NULL, true);
      return true;
   }
   FinishWait(w, 0, w->pid, pipe->AddRef(pipe), true);
   return true;
}


void
OnRetry(void *data)
{
   VMHSExecWait *w = (VMHSExecWait *)data;
   uint64 ticks;
   ssize_t n = read(w->timerFd, &ticks, sizeof ticks);
   (void)n;
   if (!TryConnect(w)) {
      ArmRetry(w);
   }
}


void
OnSocketDirChanged(void *data)
{
   VMHostServices *hs = (VMHostServices *)data;
   VMHSSocketWatch *sw = hs->socketWatch;
   alignas(struct inotify_event) char buf[4096];
   std::vector<std::string> names;
   bool lost = false;
   ssize_t n;
   while ((n = read(sw->fd, buf, sizeof buf)) > 0) {
      for (char *p = buf; p < buf + n;) {
         struct inotify_event *e = (struct inotify_event *)p;
         if ((e->mask & IN_Q_OVERFLOW) != 0) {
            lost = true;
         } else if (e->len > 0) {
            names.push_back(e->name);
         }
         p += sizeof *e + e->len;
      }
   }
   /* A wait that ends may end or start others: each is looked up again. */
   std::vector<VMHSExecWait *> waits = sw->waits;
   for (VMHSExecWait *w : waits) {
      if (std::find(sw->waits.begin(), sw->waits.end(), w) == sw->waits.end() ||
          (!lost && std::find(names.begin(), names.end(), w->name) == names.end())) {
         continue;
      }
      if (!TryConnect(w)) {
         /* Made but not listening yet. */
         w->delayMs = 1;
         ArmRetry(w);
      }
   }
}


void
OnWaitedChildEnded(void *data)
{
   VMHSExecWait *w = (VMHSExecWait *)data;
   if (!TryConnect(w)) {
      /* Not ended after all: the timer goes on looking. */
      w->hs->poll->RemoveInput(w->hs->poll, VMDB_POLL_READ, OnWaitedChildEnded, w);
      close(w->pidFd);
      w->pidFd = -1;
   }
}

} // namespace


void
VMHSSetOwnContextForTest(const char *context)
{
   ownContextForTest = context;
}


char *
VMHSGetSELinuxPipeArg(const char *pipeArg)
{
   std::string context;
   if (ownContextForTest != NULL) {
      context = ownContextForTest;
   } else {
      char *con = NULL;
      if (getcon(&con) != 0 || con == NULL) {
         Panic("security_sid_to_context failed: %s\nAre you running on SE Linux?\n",
               strerror(errno));
      }
      context = con;
      freecon(con);
   }
   size_t colon = context.rfind(':');
   std::string user = colon == std::string::npos ? context : context.substr(colon + 1);
   char *arg = Str_Asprintf(NULL, "%s;user=%s;useSELinux=true", pipeArg,
                            user.c_str());
   ASSERT_MEM_ALLOC(arg);
   return arg;
}


char *
GetSafeTmpDirDaemon(void)
{
   char *tmp = File_GetTmpDir(TRUE);
   if (tmp == NULL) {
      return NULL;
   }
   const int uid = (int)geteuid();
   for (int i = -1; i < 100; i++) {
      char *dir = i < 0 ? Str_Asprintf(NULL, "%s/vmhsdaemon-%d", tmp, uid)
                        : Str_Asprintf(NULL, "%s/vmhsdaemon-%d-%d", tmp, uid, i);
      if (dir == NULL) {
         Warning("GetSafeTmpDirDaemon: Out of memory error.\n");
         free(tmp);
         return NULL;
      }
      if (mkdir(dir, 0700) == 0) {
         free(tmp);
         return dir;
      }
      struct stat st;
      if (errno == EEXIST && lstat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
          st.st_uid == (uid_t)uid &&
          (st.st_mode & 07777 & ~(S_ISGID | S_ISVTX)) == 0700) {
         free(tmp);
         return dir;
      }
      free(dir);
   }
   free(tmp);
   return NULL;
}


void
VMHSSetUserEnv(std::vector<std::string> *env)
{
   char buf[8192];
   struct passwd pw, *found = NULL;
   uid_t uid = geteuid();
   int r = getpwuid_r(uid, &pw, buf, sizeof buf, &found);
   if (r != 0 || found == NULL) {
      Warning("Failed to lookup user with uid: %d. Reason: %s\n", (int)uid,
              r != 0 ? strerror(r) : "no such user");
      return;
   }
   PutEnv(env, "USER", pw.pw_name);
   PutEnv(env, "HOME", pw.pw_dir);
   PutEnv(env, "SHELL", pw.pw_shell);
}


int
VMHSVMExecVMX(VMHostServices *hs, const char *exe, const char *cfgPath,
              int *pidOut, VMHSExecDoneFn done, void *data,
              VMHSExecWait **out)
{
   *out = NULL;
   *pidOut = 0;
   const bool selinux = (hs->flags & VMHS_FLAG_SELINUX) != 0;
   const bool daemon = (hs->flags & VMHS_FLAG_DAEMON) != 0;
   std::string sock, pipeArg;
   int ret = SocketPaths(hs, cfgPath, &sock, &pipeArg);
   if (ret < 0) {
      return ret;
   }
   if (!IsExecutableFile(exe)) {
      Warning("VMHSVMExecVMX: %s is no executable file\n", exe);
      return VMDB_E_LAUNCHFAILED;
   }
   std::vector<std::string> args;
   if (selinux) {
      char *arg = VMHSGetSELinuxPipeArg(pipeArg.c_str());
      Warning("SELINUX: VMHSHostExecVMX() -@'%s'\n", arg);
      /* The file is run as a script: only when it names this program. */
      if (!ExecLineNames(cfgPath, exe)) {
         Warning("VMHSVMExecVMX: %s does not begin with \"#!%s\"; not run\n",
                 cfgPath, exe);
         free(arg);
         return VMDB_E_LAUNCHFAILED;
      }
      args.push_back(cfgPath);
      for (char **a = hs->vmxArgs; a != NULL && *a != NULL; a++) {
         args.push_back(*a);
      }
      args.push_back("-@");
      args.push_back(arg);
      free(arg);
   } else {
      args.push_back(exe);
      for (char **a = hs->vmxArgs; a != NULL && *a != NULL; a++) {
         args.push_back(*a);
      }
      args.push_back("-@");
      args.push_back(pipeArg);
      args.push_back(cfgPath);
   }
   std::vector<char *> argv;
   for (std::string &a : args) {
      argv.push_back(&a[0]);
   }
   argv.push_back(NULL);
   /* Everything the child needs is made before the fork: it only execs. */
   std::vector<std::string> env;
   std::vector<char *> envp;
   if (daemon) {
      for (char **e = environ; e != NULL && *e != NULL; e++) {
         env.push_back(*e);
      }
      VMHSSetUserEnv(&env);
      for (std::string &e : env) {
         envp.push_back(&e[0]);
      }
      envp.push_back(NULL);
   }

   int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
   if (fd < 0) {
      Warning("VMHSVMExecVMX: socket[%s]: %s\n", sock.c_str(), strerror(errno));
      return VMDB_E_CONNECTFAILED;
   }
   VMHSExecWait *w = new VMHSExecWait();
   w->hs = hs;
   w->sock = fd;
   memset(&w->sa, 0, sizeof w->sa);
   w->sa.sun_family = AF_UNIX;
   memcpy(w->sa.sun_path, sock.c_str(), sock.size());
   w->done = done;
   w->data = data;
   w->delayMs = 1;
   size_t slash = sock.rfind('/');
   w->name = sock.substr(slash + 1);
   w->watched = false;
   WatchSocketDir(w, sock.substr(0, slash));
   w->timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
   w->pidFd = -1;
   if (w->timerFd < 0) {
      Warning("VMHSVMExecVMX: timerfd: %s\n", strerror(errno));
      EndWait(w, false);
      return VMDB_E_CONNECTFAILED;
   }
   Log("VMHS: Exec()'ing %s\n", argv[0]);
   pid_t pid = fork();
   if (pid < 0) {
      Warning("VMHSVMExecVMX: unable to fork(): %s\n", strerror(errno));
      EndWait(w, false);
      return VMDB_E_LAUNCHFAILED;
   }
   if (pid == 0) {
      Hostinfo_ResetProcessState();
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, NULL);
      if (daemon) {
         ChildDetach();
      }
      int r = daemon ? execve(argv[0], argv.data(), envp.data())
                     : execv(argv[0], argv.data());
      if (r == -1) {
         ChildSay("VMHSVMExecVMX: unable to exec the VMX process: %s\n",
                  strerror(errno));
      } else {
         char n[32];
         snprintf(n, sizeof n, "%d", r);
         ChildSay("VMHSVMExecVMX: execv returned %s\n", n);
      }
      _exit(1);
   }
   *pidOut = pid;
   w->pid = pid;
   w->pidFd = (int)syscall(SYS_pidfd_open, pid, 0);
   if (w->pidFd >= 0) {
      fcntl(w->pidFd, F_SETFD, FD_CLOEXEC);
   }
   if ((w->pidFd >= 0 &&
        hs->poll->AddInput(hs->poll, VMDB_POLL_READ, OnWaitedChildEnded, w,
                           w->pidFd) < 0) ||
       hs->poll->AddInput(hs->poll, VMDB_POLL_READ, OnRetry, w, w->timerFd) < 0 ||
       !ArmRetry(w)) {
      Warning("VMHSVMExecVMX: cannot wait for %s\n", sock.c_str());
      EndWait(w, true);
      return VMDB_E_CONNECTFAILED;
   }
   *out = w;
   return 0;
}


void
VMHSVMExecCancel(VMHSExecWait *w)
{
   if (w != NULL) {
      EndWait(w, true);
   }
}


void
VMHSVMReap(VMHSVM *vm)
{
   if (vm->vmxPid > 0) {
      Reap(vm->hs, vm->vmxPid);
   }
}


void
VMHSChildrenExit(VMHostServices *hs)
{
   while (hs->children != NULL) {
      pid_t pid = hs->children->pid;
      Unwatch(hs->children);
      int status;
      waitpid(pid, &status, WNOHANG);
   }
   if (VMHSSocketWatch *sw = hs->socketWatch) {
      hs->poll->RemoveInput(hs->poll, VMDB_POLL_READ, OnSocketDirChanged, hs);
      close(sw->fd);
      delete sw;
      hs->socketWatch = NULL;
   }
}
