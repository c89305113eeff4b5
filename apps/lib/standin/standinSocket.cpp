/* standinSocket.cpp --
 *    Listening on the stand-ins' UNIX sockets.
 */
#include "standinSocket.h"

#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace standin {

bool
RemoveStaleSocket(const std::string &path)
{
   struct stat st;
   if (lstat(path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) {
         return false;
      }
      unlink(path.c_str());
   }
   return true;
}


int
ListenUnix(const std::string &path, bool nonBlocking, int backlog)
{
   struct sockaddr_un sa;
   if (path.empty() || path.size() >= sizeof sa.sun_path) {
      errno = path.empty() ? EINVAL : ENAMETOOLONG;
      return -1;
   }
   int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
   if (fd < 0) {
      return -1;
   }
   memset(&sa, 0, sizeof sa);
   sa.sun_family = AF_UNIX;
   memcpy(sa.sun_path, path.c_str(), path.size());
   /* Born 0600: nobody else may connect, not even before the chmod. */
   mode_t old = umask(0177);
   int r = bind(fd, (struct sockaddr *)&sa, sizeof sa);
   umask(old);
   if (r != 0 || chmod(path.c_str(), 0600) != 0 || listen(fd, backlog) != 0) {
      int saved = errno;
      close(fd);
      if (r == 0) {
         unlink(path.c_str());
      }
      errno = saved;
      return -1;
   }
   return fd;
}

} // namespace standin
