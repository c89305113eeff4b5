/* random.cpp --
 *    Cryptographic random bytes read from the kernel's random device.
 */
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "log.h"
#include "random.h"
#include "randomInt.h"


/*
 * RandomFromDevice --
 *    path: the device to read; size, buffer: how much to read and where.
 *    Returns TRUE when size bytes were read and the device closed cleanly.
 */
Bool
RandomFromDevice(const char *path, size_t size, void *buffer)
{
   int fd = open(path, O_RDONLY | O_CLOEXEC);
   if (fd < 0) {
      Log("Random_Crypto: Failed to open: %d\n", errno);
      return FALSE;
   }

   uint8 *p = static_cast<uint8 *>(buffer);
   while (size > 0) {
      ssize_t n = read(fd, p, size);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         int err = n == 0 ? 0 : errno;
         Log("Random_Crypto: Short read: %d\n", err);
         close(fd);
         return FALSE;
      }
      p += n;
      size -= (size_t)n;
   }

   if (close(fd) < 0) {
      Log("Random_Crypto: Failed to close: %d\n", errno);
      return FALSE;
   }
   return TRUE;
}


/*
 * Random_Crypto --
 *    size, buffer: fills the buffer from "/dev/urandom". TRUE on success.
 */
Bool
Random_Crypto(size_t size, void *buffer)
{
   return RandomFromDevice("/dev/urandom", size, buffer);
}
