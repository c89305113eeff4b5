/* natDevRaw.cpp --
 *    The "/dev/ketlan%d" character device of the kernel's virtual network
 *    driver: its four requests with their exact argument layouts.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "natDev.h"

static int
SystemIoctl(int fd, unsigned long request, void *arg)
{
   return ioctl(fd, request, arg);
}

int (*natDevIoctl)(int fd, unsigned long request, void *arg) = SystemIoctl;


void
NatDev_EncodeVersionArg(uint8 arg[4])
{
   uint16_t fields[2] = { 0, NAT_DEV_MODULE_VERSION };

   memcpy(arg, fields, sizeof fields);
}


int
NatDev_DecodeVersionArg(const uint8 arg[4])
{
   uint16_t fields[2];

   memcpy(fields, arg, sizeof fields);
   return fields[1];
}


void
NatDev_EncodeSetMACArg(uint8 arg[NAT_DEV_SET_MAC_ARG_SIZE], const uint8 mac[6])
{
   int32_t one = 1;

   memset(arg, 0, NAT_DEV_SET_MAC_ARG_SIZE);
   memcpy(arg, &one, 4);
   memcpy(arg + 4, mac, 6);
   memcpy(arg + 12, &one, 4);
}


/* Every path the TAP stand-in does not claim is opened as the device. */
static Bool
RawMatch(const char *path)
{
   (void)path;
   return TRUE;
}


static int
RawOpen(const char *path, int *fd, void **state)
{
   *state = NULL;
   *fd = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY);
   return *fd < 0 ? -1 : 0;
}


static int
RawGetVersion(void *state, int fd, int *version)
{
   uint8 arg[4];

   (void)state;
   NatDev_EncodeVersionArg(arg);
   if (natDevIoctl(fd, NAT_DEV_IOCTL_VERSION, arg) < 0) {
      return -1;
   }
   *version = NatDev_DecodeVersionArg(arg);
   return 0;
}


static int
RawSetMAC(void *state, int fd, const uint8 mac[6])
{
   uint8 arg[NAT_DEV_SET_MAC_ARG_SIZE];

   (void)state;
   NatDev_EncodeSetMACArg(arg, mac);
   return natDevIoctl(fd, NAT_DEV_IOCTL_SET_MAC, arg) < 0 ? -1 : 0;
}


static int
RawSetFlags(void *state, int fd, int flags)
{
   int32_t arg = flags;

   (void)state;
   return natDevIoctl(fd, NAT_DEV_IOCTL_SET_FLAGS, &arg) < 0 ? -1 : 0;
}


static int
RawGetMAC(void *state, int fd, uint8 mac[6])
{
   (void)state;
   return natDevIoctl(fd, NAT_DEV_IOCTL_GET_MAC, mac) < 0 ? -1 : 0;
}


static void
RawClose(void *state, int fd)
{
   (void)state;
   if (fd >= 0) {
      close(fd);
   }
}


const NatDevBackend natDevRawBackend = {
   "raw",
   RawMatch,
   RawOpen,
   RawGetVersion,
   RawSetMAC,
   RawSetFlags,
   RawGetMAC,
   RawClose,
   NULL,
};
