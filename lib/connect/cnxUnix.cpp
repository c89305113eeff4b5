/* cnxUnix.cpp --
 *    UNIX rendezvous sockets: rendezvous links and lock paths of
 *    configuration paths, the configuration lock, connecting to a
 *    rendezvous socket, passing a descriptor with its connection data,
 *    and non-blocking socket pairs.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "authdConfigLock.h"
#include "cnxInt.h"
#include "connectUnix.h"
#include "err.h"
#include "fdIO.h"
#include "file.h"
#include "fileLock.h"
#include "hostinfo.h"
#include "log.h"
#include "panic.h"
#include "productLink.h"
#include "str.h"
#include "vm_assert.h"

namespace {

const char kRendezvousDir[] = "/var/run/halvex";
const char kLogDir[] = "/var/log/halvex";
const size_t kPathSize = 4096;
const size_t kDataBlockSize = 1024;
const int kPassTimeoutMs = 20000;

std::mutex dirLock;
std::string rendezvousDir = kRendezvousDir;
std::string logDir = kLogDir;

void (*lockSleep)(uint32 ms) = NULL;

/* The length of s escaped by Url_EncodeNonAlnum. */
size_t
CnxEscapedLength(const char *s)
{
   size_t len = 0;
   for (; *s != '\0'; s++) {
      unsigned char c = (unsigned char)*s;
      len += ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              (c >= '0' && c <= '9')) ? 1 : 3;
   }
   return len;
}

/* A new string: prefix followed by name escaped, or NULL when the result
 * would not fit in kPathSize. */
char *
CnxEscapedPath(const std::string &prefix, const char *name)
{
   size_t len = prefix.size() + CnxEscapedLength(name);
   if (len >= kPathSize) {
      return NULL;
   }
   char *path = (char *)malloc(len + 1);
   ASSERT_MEM_ALLOC(path);
   memcpy(path, prefix.c_str(), prefix.size());
   /* Url_EncodeNonAlnum stops 4 bytes before the end of its buffer. */
   char *escaped = (char *)malloc(len - prefix.size() + 5);
   ASSERT_MEM_ALLOC(escaped);
   Url_EncodeNonAlnum(name, escaped, len - prefix.size() + 5);
   memcpy(path + prefix.size(), escaped, len - prefix.size() + 1);
   free(escaped);
   return path;
}

std::string
CnxRendezvousDir(void)
{
   std::lock_guard<std::mutex> guard(dirLock);
   return rendezvousDir;
}

std::string
CnxLogDir(void)
{
   std::lock_guard<std::mutex> guard(dirLock);
   return logDir;
}

void
CnxSleepMs(uint32 ms)
{
   if (lockSleep != NULL) {
      lockSleep(ms);
   } else {
      usleep((useconds_t)ms * 1000);
   }
}

/* The body of CnxUnix_Connect; *sockPath receives the socket's path. */
int
CnxUnixConnect(const char *cfgPath, const char *sockName,
               std::string *sockPath)
{
   char target[kPathSize];
   struct sockaddr_un addr;
   char *link;
   ssize_t len;
   int fd;

   if (cfgPath == NULL) {
      return -ENOENT;
   }
   link = CnxUnixHashCfg(cfgPath);
   if (link == NULL) {
      return -ENOENT;
   }
   len = readlink(link, target, sizeof target);
   if (len < 0) {
      Log("readlink %s: %s\n", link, Err_LastErrnoText());
      free(link);
      return -1;
   }
   if ((size_t)len >= sizeof target) {
      Panic("Pathname in symlink %s too long!\n", link);
   }
   target[len] = '\0';
   free(link);

   if (sockName == NULL || strchr(sockName, '/') != NULL) {
      /* A socket name must not lead out of the rendezvous directory. */
      Log("Socket name %s leaves the rendezvous directory\n",
          sockName != NULL ? sockName : "(null)");
      return -ENOENT;
   }
   *sockPath = std::string(target) + "/" + sockName;
   if (sockPath->size() >= sizeof addr.sun_path) {
      Log("Pathname too long %s/%s\n", target, sockName);
      return -ENOENT;
   }

   fd = socket(AF_UNIX, SOCK_STREAM, 0);
   if (fd < 0) {
      return -ENOENT;
   }
   if (!FdIO_SetNonBlocking(fd)) {
      close(fd);
      return -ENOENT;
   }
   memset(&addr, 0, sizeof addr);
   addr.sun_family = AF_UNIX;
   memcpy(addr.sun_path, sockPath->c_str(), sockPath->size() + 1);
   if (connect(fd, (struct sockaddr *)&addr, sizeof addr) == 0 ||
       errno == EINPROGRESS || errno == EAGAIN) {
      return fd;
   }
   int err = errno;
   struct stat st;
   if (stat(sockPath->c_str(), &st) != 0 && errno == ENOENT) {
      Log("connect to %s: File not found\n", sockPath->c_str());
   } else {
      Log("connect to %s: %s\n", sockPath->c_str(), Err_ErrnoText(err));
   }
   close(fd);
   return -1;
}

} // namespace


/*
 * CnxSetSystemDirs --
 *    rendezvous, log: replacements of the fixed directories (NULL
 *    restores either).
 */
void
CnxSetSystemDirs(const char *rendezvous, const char *log)
{
   std::lock_guard<std::mutex> guard(dirLock);
   rendezvousDir = rendezvous != NULL ? rendezvous : kRendezvousDir;
   logDir = log != NULL ? log : kLogDir;
}


char *
CnxUnix_GetRendezvousDir(void)
{
   char *dir = strdup(CnxRendezvousDir().c_str());
   ASSERT_MEM_ALLOC(dir);
   return dir;
}


void
CnxUnix_SetRendezvousDir(const char *dir)
{
   std::lock_guard<std::mutex> guard(dirLock);
   rendezvousDir = dir != NULL ? dir : kRendezvousDir;
}


void
CnxSetLockSleep(void (*sleepMs)(uint32 ms))
{
   lockSleep = sleepMs;
}


/*
 * CnxUnixHashCfg --
 *    cfgPath: see connectUnix.h.
 */
char *
CnxUnixHashCfg(const char *cfgPath)
{
   char *real = NULL;
   char *link;

   if (File_IsFile(cfgPath) || File_IsDirectory(cfgPath)) {
      real = realpath(cfgPath, NULL);
      if (real == NULL) {
         Warning("CnxUnixHashCfg : %s\n", Err_LastErrnoText());
         return NULL;
      }
   }
   link = CnxEscapedPath(CnxRendezvousDir() + "/",
                         real != NULL ? real : cfgPath);
   free(real);
   if (link == NULL) {
      Panic("Buffer too small in VMAuthdHashCfg()\n");
   }
   return link;
}


/*
 * VMAuthdConfigLockPath --
 *    cfgPath: see authdConfigLock.h.
 */
char *
VMAuthdConfigLockPath(const char *cfgPath)
{
   char *path = CnxEscapedPath(CnxLogDir() + "/authd_", cfgPath);
   if (path == NULL) {
      Panic("Buffer too small in VMAuthdConfigLockPath()\n");
   }
   return path;
}


/*
 * VMAuthdAcquireConfigLock --
 *    cfgPath, timeoutSec: retries every 100 ms, every second once a
 *    second has passed.
 */
Bool
VMAuthdAcquireConfigLock(const char *cfgPath, int timeoutSec)
{
   char *lockPath = VMAuthdConfigLockPath(cfgPath);
   uint32 budget = timeoutSec > 0 ? (uint32)timeoutSec * 1000 : 0;
   uint32 waited = 0;

   for (;;) {
      if (FileLock_Lock(lockPath, FALSE) == 1) {
         Log("Acquired lock for %s\n", lockPath);
         free(lockPath);
         return TRUE;
      }
      int err = errno;
      Log("Retrying to get lock for %s.\n", cfgPath);
      uint32 delay = waited > 999 ? 1000 : 100;
      waited += delay;
      CnxSleepMs(delay);
      if (waited >= budget) {
         Log("Unable to acquire lock for %s: %s.\n", lockPath,
             Err_ErrnoText(err));
         free(lockPath);
         return FALSE;
      }
   }
}


/*
 * VMAuthdReleaseConfigLock --
 *    cfgPath.
 */
Bool
VMAuthdReleaseConfigLock(const char *cfgPath)
{
   char *lockPath = VMAuthdConfigLockPath(cfgPath);
   Bool ok = FileLock_Unlock(lockPath, FALSE);

   if (ok) {
      Log("released lock for %s\n", lockPath);
   } else {
      Log("Unable to release lock for %s : %s.\n", lockPath,
          Err_LastErrnoText());
   }
   free(lockPath);
   return ok;
}


/*
 * CnxUnix_Connect --
 *    cfgPath, sockName: see connectUnix.h.
 */
int
CnxUnix_Connect(const char *cfgPath, const char *sockName)
{
   std::string sockPath;
   return CnxUnixConnect(cfgPath, sockName, &sockPath);
}


/*
 * CnxUnix_ConnectWithPid --
 *    cfgPath, sockName, timeoutSec: see connectUnix.h.
 */
int
CnxUnix_ConnectWithPid(const char *cfgPath, const char *sockName,
                       int timeoutSec)
{
   std::string sockPath;
   int32 pid = 0;
   size_t got = 0;
   int fd = CnxUnixConnect(cfgPath, sockName, &sockPath);

   if (fd < 0) {
      return fd;
   }
   if (!FdIO_ReadFully(fd, &pid, sizeof pid, &got, timeoutSec * 1000)) {
      close(fd);
      Log("Failed to connect to path %s:%s.\n", cfgPath, sockName);
      return -ENOENT;
   }
   Log("Connected to %s:%s, remote end sent pid: %d\n", cfgPath, sockName,
       (int)pid);
   return fd;
}


/*
 * CnxUnixBuildDataBlock --
 *    buf, size, user, peerName, ssl, proxy, extra: the five strings of
 *    the connection data. A block of 1024 bytes or more stops the program.
 */
size_t
CnxUnixBuildDataBlock(char *buf, size_t size, const char *user,
                      const char *peerName, Bool ssl, Bool proxy,
                      const char *extra)
{
   const char *parts[] = {
      user,
      peerName != NULL ? peerName : "local",
      ssl ? "SSL" : "",
      proxy ? "PROXY" : "",
      extra != NULL ? extra : "",
   };
   size_t used = 0;

   for (const char *part : parts) {
      size_t len = strlen(part) + 1;
      if (used + len >= kDataBlockSize || used + len > size) {
         NOT_IMPLEMENTED();
      }
      memcpy(buf + used, part, len);
      used += len;
   }
   return used;
}


/*
 * CnxUnix_PassFd --
 *    sock, fd, peerName, ssl, proxy, extra: see connectUnix.h.
 */
int
CnxUnix_PassFd(int sock, int fd, const char *peerName, Bool ssl, Bool proxy,
               const char *extra)
{
   char block[kDataBlockSize];
   char byte = 0;
   union {
      struct cmsghdr align;
      char buf[CMSG_SPACE(sizeof(int))];
   } control;
   struct iovec iov;
   struct msghdr msg;
   struct cmsghdr *cmsg;
   ssize_t rc;

   if (!FdIO_WaitWritable(sock, kPassTimeoutMs)) {
      Log("Error waiting to sendmsg() on virtual machine socket.\n");
      return -1;
   }

   memset(&msg, 0, sizeof msg);
   memset(&control, 0, sizeof control);
   iov.iov_base = &byte;
   iov.iov_len = 1;
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   msg.msg_control = control.buf;
   msg.msg_controllen = sizeof control.buf;
   cmsg = CMSG_FIRSTHDR(&msg);
   cmsg->cmsg_level = SOL_SOCKET;
   cmsg->cmsg_type = SCM_RIGHTS;
   cmsg->cmsg_len = CMSG_LEN(sizeof(int));
   memcpy(CMSG_DATA(cmsg), &fd, sizeof fd);
   do {
      rc = sendmsg(sock, &msg, MSG_NOSIGNAL);
   } while (rc < 0 && errno == EINTR);
   if (rc < 0) {
      Log("sendmsg() on virtual machine socket: %s\n", Err_LastErrnoText());
      return -1;
   }

   char *user = Hostinfo_GetUserName();
   if (user == NULL) {
      Log("CnxUnix_PassFd: Failed to get username\n");
      return -1;
   }
   size_t len = CnxUnixBuildDataBlock(block, sizeof block, user, peerName,
                                      ssl, proxy, extra);
   free(user);
   if (!FdIO_WriteFully(sock, block, len, NULL, kPassTimeoutMs)) {
      int err = errno;
      Log("Failed to send connection data over virtual machine socket.  "
          "Error %d: %s\n", err, Err_ErrnoText(err));
      return -1;
   }
   return 0;
}


/*
 * CnxUnix_SocketPair --
 *    first, second (outs): see connectUnix.h.
 */
Bool
CnxUnix_SocketPair(int *first, int *second)
{
   int fds[2];

   *first = -1;
   *second = -1;
   if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      return FALSE;
   }
   for (int i = 0; i < 2; i++) {
      int flags = fcntl(fds[i], F_GETFL);
      if (flags < 0 ||
          ((flags & O_NONBLOCK) == 0 &&
           fcntl(fds[i], F_SETFL, flags | O_NONBLOCK) < 0)) {
         close(fds[0]);
         close(fds[1]);
         return FALSE;
      }
   }
   *first = fds[0];
   *second = fds[1];
   return TRUE;
}
