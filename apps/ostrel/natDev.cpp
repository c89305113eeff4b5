/* natDev.cpp --
 *    The virtual network device: start-up of the device through its
 *    back-end, the frame reader with its source filter and decapsulation,
 *    and the frame writer.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include "nat.h"
#include "natARP.h"
#include "natConfig.h"
#include "natDev.h"
#include "natIP.h"

int natDevSendFd = -1;
Bool natDevSendRuns;
void (*natDevIPv4Input)(SkBuff *skb) = NatIP_Receive;

#define NAT_DEV_MAX_EXTRA_BACKENDS 4
static const NatDevBackend *extraBackends[NAT_DEV_MAX_EXTRA_BACKENDS];
/* The device the loop reads (the last one opened). */
static NatDev *openDev;
static int extraBackendCount;


int
NatDev_RegisterBackend(const NatDevBackend *backend)
{
   if (extraBackendCount == NAT_DEV_MAX_EXTRA_BACKENDS) {
      return -1;
   }
   extraBackends[extraBackendCount++] = backend;
   return 0;
}


/*
 * NatDev_FindBackend --
 *    Registered back-ends first, then the TAP stand-in; anything else is
 *    opened as the character device (so a missing path reports ENOENT).
 */
const NatDevBackend *
NatDev_FindBackend(const char *path)
{
   int i;

   for (i = 0; i < extraBackendCount; i++) {
      if (extraBackends[i]->match(path)) {
         return extraBackends[i];
      }
   }
   if (natDevTapBackend.match(path)) {
      return &natDevTapBackend;
   }
   return &natDevRawBackend;
}


/*
 * NatDev_Open --
 *    path: the device text.
 *    Returns 0, or the exit code after printing the message of the step
 *    that failed. Every failure after the allocation destroys the record.
 */
int
NatDev_Open(const char *path)
{
   NatDev *dev = (NatDev *)calloc(1, sizeof *dev);
   const NatDevBackend *be;
   uint8 mac[6];
   int version;
   int fd = -1;
   int rc;

   if (dev == NULL) {
      fprintf(stderr, "Not enough memory for ketlan watch\n");
      return NAT_EXIT_DEV_WATCH;
   }
   NatPoll_InitObject(&dev->poll, NatDev_ReadFrame, NatDev_Free);
   be = NatDev_FindBackend(path);
   dev->backend = be;
   if (be->open(path, &fd, &dev->state) != 0) {
      fprintf(stderr, "Cannot open network device `%s': %s\n", path,
              strerror(errno));
      NatDev_Free(&dev->poll);
      return NAT_EXIT_DEV_OPEN;
   }
   dev->poll.fd = fd;

   if (be->getVersion(dev->state, fd, &version) != 0) {
      fprintf(stderr, "Cannot get module ketlan version: %s\n",
              strerror(errno));
      rc = NAT_EXIT_MODULE_VERSION;
   } else if (version != NAT_DEV_MODULE_VERSION) {
      fprintf(stderr, "Module version mismatch %d != %d. Please update host.\n",
              version, NAT_DEV_MODULE_VERSION);
      rc = NAT_EXIT_MODULE_MISMATCH;
   } else if (NatConfig_GetNatMAC(mac) && be->setMAC(dev->state, fd, mac) != 0) {
      fprintf(stderr, "`%s' is not a Halvex network device (cannot set MAC "
              "address)\n", path);
      rc = NAT_EXIT_BAD_IP;
   } else if (be->setFlags(dev->state, fd, NAT_DEV_IF_FLAGS) != 0) {
      fprintf(stderr, "`%s' is not a Halvex network device (cannot set "
              "interface flags)\n", path);
      rc = NAT_EXIT_DEV_FLAGS;
   } else if (be->getMAC(dev->state, fd, natMAC) != 0) {
      fprintf(stderr, "`%s' is not Halvex network device (cannot get MAC "
              "address)\n", path);
      rc = NAT_EXIT_BAD_MAC;
   } else if (NatPoll_Add(&dev->poll) != 0) {
      fprintf(stderr, "Not enough memory for ketlan polling\n");
      rc = NAT_EXIT_DEV_POLLING;
   } else {
      rc = 0;
   }
   if (rc != 0) {
      NatDev_Free(&dev->poll);
      return rc;
   }
   NatPoll_SetEvents(&dev->poll, POLLIN);
   dev->vnetHeader = be->vnetHeader != NULL && be->vnetHeader(dev->state);
   openDev = dev;
   if (natDevSendFd < 0) {
      natDevSendFd = fd;
      natDevSendRuns = dev->vnetHeader;
   }
   return 0;
}


void
NatDev_Free(NatPollObject *obj)
{
   NatDev *dev = (NatDev *)obj;

   if (openDev == dev) {
      openDev = NULL;
   }
   if (obj->fd >= 0 && obj->fd == natDevSendFd) {
      natDevSendFd = -1;
      natDevSendRuns = FALSE;
   }
   dev->backend->close(dev->state, obj->fd);
   free(dev);
}


static Bool
IsGroupMAC(const uint8 *mac)
{
   return (mac[0] & 1) != 0;
}


/*
 * SourceAccepted --
 *    Frames from group addresses, from the host and from the host's own
 *    adapters are never taken; otherwise the guest's adapter must carry
 *    one of the virtual-adapter OUIs unless any OUI is allowed.
 */
static Bool
SourceAccepted(const uint8 *src)
{
   if (IsGroupMAC(src) || memcmp(src, natHostMAC, 6) == 0 ||
       memcmp(src, natHostAdapterPrefix, sizeof natHostAdapterPrefix) == 0) {
      return FALSE;
   }
   return natAllowAnyOUI || memcmp(src, natPrimaryOUI, 3) == 0 ||
          memcmp(src, natSecondaryOUI, 3) == 0;
}


/*
 * FrameProtocol --
 *    frame, len: the whole frame (len >= 15).
 *    Returns the protocol (0 when none the daemon knows) and sets *hlen,
 *    or -1 when the frame is too short to tell. A type/length field above
 *    1532 is Ethernet II; anything else is an 802.3 length followed by raw
 *    IPX, SNAP or LLC.
 */
static int
FrameProtocol(const uint8 *frame, unsigned len, unsigned *hlen)
{
   unsigned typeLen = ((unsigned)frame[12] << 8) | frame[13];

   if (typeLen > 1532) {
      *hlen = NAT_ETH_HLEN;
      return (int)typeLen;
   }
   if (len < 16) {
      return -1;
   }
   if (frame[14] == 0xFF && frame[15] == 0xFF) {
      *hlen = NAT_ETH_HLEN;
      return NAT_ETH_P_IPX;
   }
   if (len < 17) {
      return -1;
   }
   if (frame[14] == 0xAA && frame[15] == 0xAA && frame[16] == 0x03) {
      *hlen = 22;
      if (len < 22) {
         return -1;
      }
      if (frame[17] == 0 && frame[18] == 0 && frame[19] == 0) {
         return ((int)frame[20] << 8) | frame[21];
      }
      return 0;
   }
   *hlen = frame[16] == 0x03 ? 17 : 18;
   if (frame[14] == 0xE0 && frame[15] == 0xE0 && frame[16] == 0x03) {
      return NAT_ETH_P_IPX;
   }
   if (frame[14] == 0x06 && frame[15] == 0x06 && frame[16] == 0x03) {
      return NAT_ETH_P_IP;
   }
   return 0;
}


/*
 * Read buffers. Each holds the largest frame behind its virtio-net
 * header; those handed on come back here at their last reference. Fresh
 * memory for every 64 KiB frame would cost page faults and trimming.
 */
static SkBuff *readPool;        /* free buffers, linked by next */
static int readPoolCount;


static void
ReturnReadBuffer(SkBuff *skb)
{
   if (readPoolCount >= NAT_DEV_POOL_MAX) {
      free(skb);   /* one allocation, the data area inline */
      return;
   }
   skb->next = readPool;
   readPool = skb;
   readPoolCount++;
}


static SkBuff *
TakeReadBuffer(void)
{
   SkBuff *skb = readPool;

   if (skb == NULL) {
      skb = SkBuff_Alloc(NAT_DEV_VNET_HLEN + NAT_DEV_READ_SIZE);
      if (skb == NULL) {
         return NULL;
      }
   } else {
      uint8 *head = skb->head;
      int capacity = skb->capacity;

      readPool = skb->next;
      readPoolCount--;
      memset(skb, 0, sizeof *skb);
      skb->owner = skb;
      skb->capacity = capacity;
      skb->refCount = 1;
      skb->head = skb->data = skb->tail = head;
      skb->end = head + capacity;
   }
   skb->release = ReturnReadBuffer;
   return skb;
}


/*
 * HandleFrame --
 *    frame: a read buffer at the frame (its reference passes). Short
 *    frames are copied into a buffer of their own size, so that what a
 *    connection holds stays near its size; the rest is handed on where
 *    it was read. Every frame that fails a check is dropped silently.
 */
static void
HandleFrame(SkBuff *frame, Bool csumDone)
{
   const uint8 broadcast[6] = { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF };
   const uint8 *eth = frame->data;
   SkBuff *skb = frame;
   unsigned len = frame->len;
   unsigned hlen = 0;
   int proto;

   if (len < NAT_DEV_FRAME_MIN || !SourceAccepted(eth + 6) ||
       (proto = FrameProtocol(eth, len, &hlen)) < 0 || len < hlen) {
      SkBuff_Free(frame);
      return;
   }
   if (len <= NAT_DEV_COPY_MAX) {
      skb = SkBuff_Alloc(len);
      if (skb != NULL) {
         memcpy(SkBuff_Put(skb, len), eth, len);
      }
      SkBuff_Free(frame);
      if (skb == NULL) {
         return;
      }
   }
   eth = skb->data;
   skb->linkHeader = skb->data;
   skb->csumDone = csumDone;
   if (!IsGroupMAC(eth)) {
      skb->pktType = memcmp(eth, natMAC, 6) == 0 ? SKB_PKT_HOST
                                                 : SKB_PKT_OTHERHOST;
   } else {
      skb->pktType = memcmp(eth, broadcast, 6) == 0 ? SKB_PKT_BROADCAST
                                                    : SKB_PKT_MULTICAST;
   }
   skb->networkHeader = SkBuff_Pull(skb, hlen);
   if (skb->pktType != SKB_PKT_OTHERHOST) {
      switch (proto) {
      case NAT_ETH_P_IP:
         natDevIPv4Input(skb);
         break;
      case NAT_ETH_P_ARP:
         NatARP_Input(skb);
         break;
      case NAT_ETH_P_IPX:
         NatDev_InputIPX(skb);
         break;
      case NAT_ETH_P_IPV6:
         NatDev_InputIPv6(skb);
         break;
      default:
         break;
      }
   }
   SkBuff_Free(skb);
}


static unsigned
GetLE16(const uint8 *p)
{
   return p[0] | (unsigned)p[1] << 8;
}


/*
 * LeftToDevice --
 *    An unfragmented TCP segment in an Ethernet II IPv4 frame whose
 *    checksum the guest's kernel left to the device (start at the TCP
 *    header, field at its place): it made the bytes itself and nothing
 *    lay between, so there is nothing to check and the sum is not made.
 */
static Bool
LeftToDevice(const uint8 *frame, size_t len, size_t start, size_t offset)
{
   const uint8 *ip = frame + NAT_ETH_HLEN;

   if (len < NAT_ETH_HLEN + 20 || frame[12] != 0x08 || frame[13] != 0x00 ||
       ip[0] >> 4 != 4) {
      return FALSE;
   }
   return start == NAT_ETH_HLEN + (size_t)(ip[0] & 0x0F) * 4 &&
          offset == 16 && ip[9] == NAT_IPPROTO_TCP &&
          (ip[6] & 0x3F) == 0 && ip[7] == 0;
}


int
NatDev_DecodeVnetFrame(uint8 *buf, size_t got, Bool *csumDone)
{
   uint8 flags;
   uint8 gso;
   uint8 *frame = buf + NAT_DEV_VNET_HLEN;
   size_t len;

   if (got < NAT_DEV_VNET_HLEN || got - NAT_DEV_VNET_HLEN > NAT_DEV_READ_SIZE) {
      return -1;
   }
   len = got - NAT_DEV_VNET_HLEN;
   flags = buf[0];
   *csumDone = FALSE;
   gso = buf[1];
   if ((flags & ~(NAT_DEV_VNET_F_NEEDS_CSUM | NAT_DEV_VNET_F_DATA_VALID)) != 0) {
      return -1;
   }
   /* Only what the daemon turned on: whole TCPv4 runs. A run always
    * leaves its checksum to complete. */
   if (gso != 0 && ((gso & ~NAT_DEV_VNET_GSO_ECN) != NAT_DEV_VNET_GSO_TCPV4 ||
                    (flags & NAT_DEV_VNET_F_NEEDS_CSUM) == 0)) {
      return -1;
   }
   if (flags & NAT_DEV_VNET_F_NEEDS_CSUM) {
      size_t start = GetLE16(buf + 6);
      size_t offset = GetLE16(buf + 8);
      uint16 sum;

      /* The checksum field lies past the Ethernet header and wholly
       * inside the summed part. */
      if (start < NAT_ETH_HLEN || start >= len || offset + 2 > len - start) {
         return -1;
      }
      *csumDone = TRUE;
      if (LeftToDevice(frame, len, start, offset)) {
         return (int)len;
      }
      sum = (uint16)~Nat_ChecksumAdd(frame + start, (unsigned)(len - start), 0);
      if (sum == 0) {
         sum = 0xFFFF;
      }
      frame[start + offset] = (uint8)(sum >> 8);
      frame[start + offset + 1] = (uint8)sum;
   } else if (flags & NAT_DEV_VNET_F_DATA_VALID) {
      *csumDone = TRUE;
   }
   return (int)len;
}


/*
 * NatDev_ReadFrame --
 *    obj: the device; pfd: its poll entry. When POLLIN came back, reads
 *    frames until the device is empty or the turn's budget is spent.
 */
Bool natDevFramesWaiting;

static int
ReadBatch(NatPollObject *obj)
{
   Bool vnet = ((NatDev *)obj)->vnetHeader;
   unsigned hdr = vnet ? NAT_DEV_VNET_HLEN : 0;
   int i;

   for (i = 0; i < NAT_DEV_READ_BUDGET && !obj->closed; i++) {
      SkBuff *skb = TakeReadBuffer();
      Bool csumDone = FALSE;
      ssize_t got;
      int len;

      if (skb == NULL) {
         break;
      }
      got = read(obj->fd, skb->head, hdr + NAT_DEV_READ_SIZE);
      if (got < 0) {
         SkBuff_Free(skb);
         break;
      }
      len = vnet ? NatDev_DecodeVnetFrame(skb->head, (size_t)got, &csumDone)
                 : (int)got;
      if (len < 0) {
         SkBuff_Free(skb);
         continue;
      }
      SkBuff_Reserve(skb, hdr);
      SkBuff_Put(skb, (unsigned)len);
      HandleFrame(skb, csumDone);
   }
   natDevFramesWaiting = i == NAT_DEV_READ_BUDGET;
   return i;
}


void
NatDev_ReadFrame(NatPollObject *obj, struct pollfd *pfd)
{
   if ((pfd->revents & POLLIN) == 0) {
      return;
   }
   ReadBatch(obj);
}


int
NatDev_ReadMore(void)
{
   return openDev != NULL && !openDev->poll.closed ? ReadBatch(&openDev->poll)
                                                   : 0;
}


void
NatDev_InputIPX(SkBuff *skb)
{
   (void)skb;
}


void
NatDev_InputIPv6(SkBuff *skb)
{
   (void)skb;
}


/*
 * NatDev_SendFrame --
 *    skb: data at the network header, with 14 bytes of headroom;
 *    dest: 6-byte destination; type: Ethernet type in host order.
 *    Returns write()'s result (-1 with EBADF before a device is open).
 */
static void
PutLE16(uint8 *p, unsigned v)
{
   p[0] = (uint8)v;
   p[1] = (uint8)(v >> 8);
}


/*
 * NatDev_EncodeVnetHeader --
 *    hdr: 10 bytes; skb: the frame at its Ethernet header.
 */
void
NatDev_EncodeVnetHeader(uint8 hdr[NAT_DEV_VNET_HLEN], const SkBuff *skb)
{
   memset(hdr, 0, NAT_DEV_VNET_HLEN);
   if (skb->gsoSize != 0) {
      const uint8 *ip = skb->data + NAT_ETH_HLEN;
      unsigned ipLen = (unsigned)(ip[0] & 0x0F) * 4;
      unsigned tcpLen = (unsigned)(ip[ipLen + 12] >> 4) * 4;

      hdr[0] = NAT_DEV_VNET_F_NEEDS_CSUM;
      hdr[1] = NAT_DEV_VNET_GSO_TCPV4;
      PutLE16(hdr + 2, NAT_ETH_HLEN + ipLen + tcpLen);   /* header length */
      PutLE16(hdr + 4, skb->gsoSize);
      PutLE16(hdr + 6, NAT_ETH_HLEN + ipLen);            /* checksum start */
      PutLE16(hdr + 8, 16);                              /* its offset */
   }
}


int
NatDev_SendFrame(SkBuff *skb, const uint8 dest[6], uint16 type)
{
   uint8 *eth = SkBuff_Push(skb, NAT_ETH_HLEN);
   uint8 vnet[NAT_DEV_VNET_HLEN];
   struct iovec iov[2 + ARRAYSIZE(skb->frags)];
   int count = 0;
   ssize_t n;

   memcpy(eth, dest, 6);
   memcpy(eth + 6, natMAC, 6);
   eth[12] = (uint8)(type >> 8);
   eth[13] = (uint8)type;
   if (natDevSendFd < 0) {
      errno = EBADF;
      return -1;
   }
   if (!natDevSendRuns) {
      SkBuff_Linearize(skb);
      return (int)write(natDevSendFd, skb->data, skb->len);
   }
   NatDev_EncodeVnetHeader(vnet, skb);
   iov[count].iov_base = vnet;
   iov[count++].iov_len = sizeof vnet;
   iov[count].iov_base = skb->data;
   iov[count++].iov_len = skb->len;
   for (unsigned i = 0; i < ARRAYSIZE(skb->frags); i++) {
      if (skb->frags[i].len > 0) {
         iov[count].iov_base = (void *)skb->frags[i].bytes;
         iov[count++].iov_len = skb->frags[i].len;
      }
   }
   n = writev(natDevSendFd, iov, count);
   return n < 0 ? -1 : (int)(n - (ssize_t)sizeof vnet);
}
