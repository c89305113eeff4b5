/* cnxLocal.cpp --
 *    The local side of the connection library: finding and starting a
 *    private copy of halvex-authd on a socket pair, and handing a socket
 *    to the local server daemon.
 */
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "cnxInt.h"
#include "connectUnix.h"
#include "err.h"
#include "fileIO.h"
#include "hostinfo.h"
#include "log.h"
#include "preference.h"
#include "str.h"
#include "sysIds.h"
#include "vm_assert.h"

namespace {

const char kDefaultAuthdPath[] = "/usr/sbin/halvex-authd";
const size_t kPathSize = 4096;
const int kServerdTimeoutSec = 20;

std::mutex pathLock;
std::string explicitPath;
Bool haveExplicitPath = FALSE;
std::string foundPath;
Bool haveFoundPath = FALSE;

/* TRUE when path fits a buffer of size and may be executed. */
Bool
CnxUsableDaemonPath(const char *path, size_t size)
{
   return path != NULL && strlen(path) < size &&
          FileIO_Access(path, FILEIO_ACCESS_EXEC) == FILEIO_SUCCESS;
}

/* The grandchild of CnxSpawnAuthd: the daemon on fd as stdin and stdout.
 * Never returns. */
void NORETURN
CnxExecDaemon(int fd, const char *path, char **argv)
{
   if (dup2(fd, STDIN_FILENO) < 0) {
      Warning("dup of STDIN failed \n");
      _exit(1);
   }
   if (dup2(fd, STDOUT_FILENO) < 0) {
      Warning("dup of STDOUT failed \n");
      _exit(1);
   }
   Hostinfo_ResetProcessState();
   close(STDERR_FILENO);
   execvp(path, argv);
   _exit(1);
}

} // namespace


/*
 * Cnx_SetAuthdPath --
 *    path: the daemon to prefer over the preference and the default.
 */
void
Cnx_SetAuthdPath(const char *path)
{
   std::lock_guard<std::mutex> guard(pathLock);
   if (path == NULL) {
      explicitPath.clear();
      haveExplicitPath = FALSE;
   } else {
      explicitPath = path;
      haveExplicitPath = TRUE;
   }
}


/*
 * CnxResetAuthdPath --
 *    Forgets both the explicit path and the one in use.
 */
void
CnxResetAuthdPath(void)
{
   std::lock_guard<std::mutex> guard(pathLock);
   explicitPath.clear();
   haveExplicitPath = FALSE;
   foundPath.clear();
   haveFoundPath = FALSE;
}


/*
 * CnxLocateAuthd --
 *    buf, size: the daemon's path. The first answer stays for the
 *    process. Always TRUE.
 */
Bool
CnxLocateAuthd(char *buf, size_t size)
{
   std::lock_guard<std::mutex> guard(pathLock);

   if (!haveFoundPath) {
      char *pref = NULL;
      const char *candidate;

      if (haveExplicitPath) {
         candidate = explicitPath.c_str();
      } else {
         pref = Preference_GetPathName(NULL, "authd.fullpath");
         candidate = pref;
      }
      foundPath = CnxUsableDaemonPath(candidate, size) ? candidate
                                                       : kDefaultAuthdPath;
      haveFoundPath = TRUE;
      free(pref);
   }
   Str_Strcpy(buf, foundPath.c_str(), size);
   return TRUE;
}


/*
 * CnxSpawnAuthd --
 *    connection, path, arg0 and further arguments up to NULL: starts the
 *    daemon (not as our child) on a socket pair. TRUE with the working
 *    descriptor set; error 8 otherwise.
 */
Bool
CnxSpawnAuthd(CnxConnection *connection, const char *path,
              const char *arg0, ...)
{
   int fds[2];
   pid_t pid;

   if (access(path, X_OK) != 0) {
      CnxSetError(connection, CNX_ERR_LOCAL_AUTHD,
                  "%s (halvex-authd) does not exist or is not executable",
                  path);
      return FALSE;
   }
   if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      CnxSetError(connection, CNX_ERR_LOCAL_AUTHD,
                  "Socketpair call failed. Reason %s", Err_LastErrnoText());
      return FALSE;
   }

   /* The vector is built before the fork: the child only execs. */
   size_t count = 1;
   size_t capacity = 4;
   char **argv = (char **)malloc(capacity * sizeof *argv);
   va_list args;
   va_start(args, arg0);
   if (argv != NULL) {
      argv[0] = (char *)arg0;
      for (const char *a = va_arg(args, const char *); a != NULL;
           a = va_arg(args, const char *)) {
         if (count + 1 >= capacity) {
            capacity *= 2;
            char **grown = (char **)realloc(argv, capacity * sizeof *argv);
            if (grown == NULL) {
               free(argv);
               argv = NULL;
               break;
            }
            argv = grown;
         }
         argv[count++] = (char *)a;
      }
      if (argv != NULL) {
         argv[count] = NULL;
      }
   }
   va_end(args);

   pid = fork();
   if (pid < 0) {
      int err = errno;
      close(fds[0]);
      close(fds[1]);
      free(argv);
      CnxSetError(connection, CNX_ERR_LOCAL_AUTHD, "Could not fork: %s",
                  Err_ErrnoText(err));
      return FALSE;
   }
   if (pid == 0) {
      /* The intermediate child: the daemon must not be our child. */
      pid_t grandchild = fork();
      if (grandchild != 0) {
         _exit(grandchild < 0 ? 1 : 0);
      }
      close(fds[0]);
      if (argv == NULL) {
         Warning("Out of memory allocating argv.\n");
         _exit(1);
      }
      CnxExecDaemon(fds[1], path, argv);
   }

   free(argv);
   while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
   }
   close(fds[1]);
   connection->workFd = fds[0];
   return TRUE;
}


/*
 * CnxStartLocalAuthd --
 *    params, connection: the local daemon with "-p" (a user logs in) or
 *    "-n -p" (no login).
 */
Bool
CnxStartLocalAuthd(CnxParams *params, CnxConnection *connection)
{
   char path[kPathSize];

   if (params->authdArg != NULL) {
      NOT_IMPLEMENTED();
   }
   if (!CnxLocateAuthd(path, sizeof path)) {
      CnxSetError(connection, CNX_ERR_LOCAL_AUTHD,
                  "Could not locate halvex-authd executable.");
      return FALSE;
   }
   if (params->userName != NULL) {
      return CnxSpawnAuthd(connection, path, "halvex-authd", "-p", NULL);
   }
   return CnxSpawnAuthd(connection, path, "halvex-authd", "-n", "-p", NULL);
}


/*
 * CnxPassToServerd --
 *    params, connection: connects to the server daemon's "<service>-fd"
 *    socket and passes it one end of a new socket pair. TRUE with the
 *    other end as the connection's descriptor.
 */
Bool
CnxPassToServerd(CnxParams *params, CnxConnection *connection)
{
   char sockName[kPathSize];
   struct ucred cred;
   socklen_t credLen = sizeof cred;
   int fds[2];
   int sock;
   Bool ok;

   if (params->serviceName == NULL || params->serviceName[0] == '\0' ||
       strchr(params->serviceName, '/') != NULL ||
       Str_Snprintf(sockName, sizeof sockName, "%s-fd",
                    params->serviceName) < 0) {
      /* The name picks a socket file: it must stay inside the directory. */
      Log("Problems connecting to serverd.\n");
      CnxSetError(connection, CNX_ERR_TCP,
                  "Failed to connect to serverd's socket.");
      return FALSE;
   }

   Sys_SetResUid((uid_t)-1, 0, (uid_t)-1);
   sock = CnxUnix_ConnectWithPid("halvex-serverd", sockName,
                                 kServerdTimeoutSec);
   Sys_SetResUid((uid_t)-1, getuid() == 0 ? 0 : getuid(), (uid_t)-1);

   if (sock >= 0) {
      /* Only root or ourselves may receive a socket of ours. */
      if (getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &credLen) != 0 ||
          (cred.uid != 0 && cred.uid != getuid())) {
         Log("serverd socket is not owned by root or the user\n");
         close(sock);
         sock = -1;
      }
   }
   if (sock < 0) {
      Log("Problems connecting to serverd.\n");
      CnxSetError(connection, CNX_ERR_TCP,
                  "Failed to connect to serverd's socket.");
      return FALSE;
   }

   if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      ok = FALSE;
   } else {
      ok = CnxUnix_PassFd(sock, fds[1], NULL, FALSE, FALSE, NULL) == 0;
      if (ok) {
         connection->fd = fds[0];
         connection->mksDisplayProtocols = CNX_MKS_DISPLAY_VNC;
      } else {
         close(fds[0]);
      }
      close(fds[1]);
   }
   if (!ok) {
      CnxSetError(connection, CNX_ERR_HANDOVER,
                  "Failed to pass socket to serverd.");
   }
   close(sock);
   return ok;
}
