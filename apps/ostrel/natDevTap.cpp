/* natDevTap.cpp --
 *    A TAP interface in place of the "/dev/ketlan%d" device, for hosts
 *    without its driver. The TAP netdevice is the guests' side of the
 *    wire (in a guest's namespace it is the guest's own NIC), so the
 *    daemon's MAC lives here in software and is never set on it.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/if.h>
#include <linux/if_tun.h>

#include "nat.h"
#include "natDev.h"

/* Where iproute2 keeps the files of named network namespaces. */
#define TAP_NETNS_DIR "/run/netns/"
#define TAP_PREFIX "tap:"
#define TAP_KETLAN_PATH "/dev/ketlan"

typedef struct TapState {
   char ifname[IFNAMSIZ];
   int ctl;                 /* AF_INET socket in the interface's namespace */
   Bool macSet;
   Bool vnetHeader;         /* opened with IFF_VNET_HDR */
   uint8 mac[6];
} TapState;


static Bool
AllDigits(const char *s)
{
   if (*s == '\0') {
      return FALSE;
   }
   for (; *s != '\0'; s++) {
      if (*s < '0' || *s > '9') {
         return FALSE;
      }
   }
   return TRUE;
}


/* "/dev/ketlanN" only stands for a TAP when no such path exists. */
static Bool
IsMissingKetlan(const char *path)
{
   struct stat st;

   if (strncmp(path, TAP_KETLAN_PATH, strlen(TAP_KETLAN_PATH)) != 0 ||
       !AllDigits(path + strlen(TAP_KETLAN_PATH))) {
      return FALSE;
   }
   return stat(path, &st) != 0 && errno == ENOENT;
}


static Bool
TapMatch(const char *path)
{
   return strncmp(path, TAP_PREFIX, strlen(TAP_PREFIX)) == 0 ||
          IsMissingKetlan(path);
}


/*
 * ValidIfName --
 *    The kernel's rules for interface names, and no '%' (TUNSETIFF would
 *    take it as a template and pick another name).
 */
static int
ValidIfName(const char *name, size_t len)
{
   size_t i;

   if (len == 0 || (len == 1 && name[0] == '.') ||
       (len == 2 && name[0] == '.' && name[1] == '.')) {
      errno = EINVAL;
      return -1;
   }
   if (len >= IFNAMSIZ) {
      errno = ENAMETOOLONG;
      return -1;
   }
   for (i = 0; i < len; i++) {
      if (name[i] == '/' || name[i] == ':' || name[i] == '%' ||
          name[i] == ' ' || (name[i] >= '\t' && name[i] <= '\r')) {
         errno = EINVAL;
         return -1;
      }
   }
   return 0;
}


/* A namespace name is one plain file name in the netns directory. */
static int
ValidNetnsName(const char *name)
{
   size_t len = strlen(name);

   if (len == 0 || strchr(name, '/') != NULL || strcmp(name, ".") == 0 ||
       strcmp(name, "..") == 0) {
      errno = EINVAL;
      return -1;
   }
   if (len > NAME_MAX) {
      errno = ENAMETOOLONG;
      return -1;
   }
   return 0;
}


/*
 * ParsePath --
 *    path: "tap:IF", "tap:IF@NETNS" or "/dev/ketlanN".
 *    Fills ifname and netns ("" for the daemon's own namespace).
 *    0, or -1 with errno set.
 */
static int
ParsePath(const char *path, char ifname[IFNAMSIZ], char netns[NAME_MAX + 1])
{
   const char *name;
   const char *at;
   size_t len;

   netns[0] = '\0';
   if (strncmp(path, TAP_PREFIX, strlen(TAP_PREFIX)) != 0) {
      name = path + strlen("/dev/");
      len = strlen(name);
   } else {
      name = path + strlen(TAP_PREFIX);
      at = strchr(name, '@');
      len = at != NULL ? (size_t)(at - name) : strlen(name);
      if (at != NULL) {
         if (ValidNetnsName(at + 1) != 0) {
            return -1;
         }
         strcpy(netns, at + 1);
      }
   }
   if (ValidIfName(name, len) != 0) {
      return -1;
   }
   memcpy(ifname, name, len);
   ifname[len] = '\0';
   return 0;
}


/* The TAP and its control socket, in the current namespace. */
static int
CreateTap(TapState *st, int *fd)
{
   struct ifreq ifr;
   unsigned features = 0;
   int saved;

   *fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
   if (*fd < 0) {
      return -1;
   }
   memset(&ifr, 0, sizeof ifr);
   /* With a virtio-net header a write may hold a whole run of TCP
    * segments, and so may a read. */
   st->vnetHeader = ioctl(*fd, TUNGETFEATURES, &features) == 0 &&
                    (features & IFF_VNET_HDR) != 0;
   ifr.ifr_flags = (short)(IFF_TAP | IFF_NO_PI |
                           (st->vnetHeader ? IFF_VNET_HDR : 0));
   memcpy(ifr.ifr_name, st->ifname, sizeof st->ifname);
   if (ioctl(*fd, TUNSETIFF, &ifr) < 0) {
      goto fail;
   }
   /* The guest's kernel hands over its TCP segment runs whole (up to
    * 64 KiB) with their checksums left to complete: one frame to read
    * and one write to the host socket for what were dozens. Without it
    * frames come one by one, as before. */
   if (st->vnetHeader) {
      (void)ioctl(*fd, TUNSETOFFLOAD, (unsigned long)(TUN_F_CSUM | TUN_F_TSO4));
   }
   st->ctl = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
   if (st->ctl < 0) {
      goto fail;
   }
   /* The default queue of 1000 frames overflows when a thousand guest
    * connections start at once, and each drop costs its connection the
    * guest's backed-off retransmission; a short queue is no error. */
   memset(&ifr, 0, sizeof ifr);
   memcpy(ifr.ifr_name, st->ifname, sizeof st->ifname);
   ifr.ifr_qlen = NAT_DEV_TAP_QUEUE_LEN;
   (void)ioctl(st->ctl, SIOCSIFTXQLEN, &ifr);
   return 0;

fail:
   saved = errno;
   close(*fd);
   *fd = -1;
   errno = saved;
   return -1;
}


/*
 * CreateTapInNetns --
 *    Runs CreateTap inside the named namespace and comes back to the
 *    daemon's own. 0, or -1 with errno set.
 */
static int
CreateTapInNetns(TapState *st, const char *netns, int *fd)
{
   char nsPath[sizeof TAP_NETNS_DIR + NAME_MAX];
   int self = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
   int target;
   int rc;
   int saved;

   if (self < 0) {
      return -1;
   }
   snprintf(nsPath, sizeof nsPath, "%s%s", TAP_NETNS_DIR, netns);
   target = open(nsPath, O_RDONLY | O_CLOEXEC);
   if (target < 0 || setns(target, CLONE_NEWNET) != 0) {
      saved = errno;
      if (target >= 0) {
         close(target);
      }
      close(self);
      errno = saved;
      return -1;
   }
   close(target);
   rc = CreateTap(st, fd);
   saved = errno;
   if (setns(self, CLONE_NEWNET) != 0) {
      /* Stranded in the guest's namespace: nothing may go on from here. */
      saved = errno;
      if (rc == 0) {
         close(*fd);
         close(st->ctl);
         st->ctl = -1;
         *fd = -1;
      }
      rc = -1;
   }
   close(self);
   errno = saved;
   return rc;
}


static int
TapOpen(const char *path, int *fd, void **state)
{
   char netns[NAME_MAX + 1];
   TapState *st = (TapState *)calloc(1, sizeof *st);
   int rc;
   int saved;

   *fd = -1;
   *state = NULL;
   if (st == NULL) {
      errno = ENOMEM;
      return -1;
   }
   st->ctl = -1;
   if (ParsePath(path, st->ifname, netns) != 0) {
      saved = errno;
      free(st);
      errno = saved;
      return -1;
   }
   rc = netns[0] != '\0' ? CreateTapInNetns(st, netns, fd) : CreateTap(st, fd);
   if (rc != 0) {
      saved = errno;
      free(st);
      errno = saved;
      return -1;
   }
   *state = st;
   return 0;
}


static int
TapGetVersion(void *state, int fd, int *version)
{
   (void)state;
   (void)fd;
   *version = NAT_DEV_MODULE_VERSION;
   return 0;
}


static int
TapSetMAC(void *state, int fd, const uint8 mac[6])
{
   TapState *st = (TapState *)state;

   (void)fd;
   memcpy(st->mac, mac, 6);
   st->macSet = TRUE;
   return 0;
}


/*
 * TapSetFlags --
 *    Adds flags to the interface's own (the kernel keeps IFF_BROADCAST
 *    as it is).
 */
static int
TapSetFlags(void *state, int fd, int flags)
{
   TapState *st = (TapState *)state;
   struct ifreq ifr;

   (void)fd;
   memset(&ifr, 0, sizeof ifr);
   memcpy(ifr.ifr_name, st->ifname, sizeof st->ifname);
   if (ioctl(st->ctl, SIOCGIFFLAGS, &ifr) < 0) {
      return -1;
   }
   ifr.ifr_flags = (short)(ifr.ifr_flags | flags);
   return ioctl(st->ctl, SIOCSIFFLAGS, &ifr) < 0 ? -1 : 0;
}


/*
 * TapGetMAC --
 *    The MAC set earlier; else one derived from the interface name: the
 *    primary OUI and three bytes of its hash, the first of them within
 *    the range of the NAT's own addresses (0x00-0x3F). The MAC file keeps
 *    it across restarts.
 */
static int
TapGetMAC(void *state, int fd, uint8 mac[6])
{
   TapState *st = (TapState *)state;
   uint32 hash = 2166136261u;
   const char *p;

   (void)fd;
   if (st->macSet) {
      memcpy(mac, st->mac, 6);
      return 0;
   }
   for (p = st->ifname; *p != '\0'; p++) {
      hash = (hash ^ (uint8)*p) * 16777619u;
   }
   memcpy(mac, natPrimaryOUI, 3);
   mac[3] = (uint8)((hash >> 16) & 0x3F);
   mac[4] = (uint8)(hash >> 8);
   mac[5] = (uint8)hash;
   return 0;
}


/* Closing the descriptor deletes the (non-persistent) interface. */
static void
TapClose(void *state, int fd)
{
   TapState *st = (TapState *)state;

   if (fd >= 0) {
      close(fd);
   }
   if (st != NULL) {
      if (st->ctl >= 0) {
         close(st->ctl);
      }
      free(st);
   }
}


static Bool
TapVnetHeader(void *state)
{
   return ((TapState *)state)->vnetHeader;
}


const NatDevBackend natDevTapBackend = {
   "tap",
   TapMatch,
   TapOpen,
   TapGetVersion,
   TapSetMAC,
   TapSetFlags,
   TapGetMAC,
   TapClose,
   TapVnetHeader,
};
