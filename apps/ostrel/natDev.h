/* natDev.h --
 *    The virtual network device: opening and preparing it, reading,
 *    filtering and dispatching guest frames, and sending frames.
 *    One read gives one Ethernet frame, one write sends one.
 */
#ifndef NAT_DEV_H
#define NAT_DEV_H

#include <poll.h>

#include "natPoll.h"
#include "skbuff.h"
#include "vm_basic_types.h"

#define NAT_ETH_HLEN        14
#define NAT_ETH_P_IP        0x0800
#define NAT_ETH_P_ARP       0x0806
#define NAT_ETH_P_IPX       0x8137
#define NAT_ETH_P_IPV6      0x86DD
#define NAT_DEV_FRAME_MIN   15       /* shorter frames are ignored */
/* The largest frame: an IPv4 datagram of 65535 bytes (a guest's TCP
 * segment run handed over whole) behind its Ethernet header. */
#define NAT_DEV_READ_SIZE   (65535 + NAT_ETH_HLEN)
/* Frames read in one go at most before the sockets are served: one
 * poll() over every socket a frame would cost far more than the frame. */
#define NAT_DEV_READ_BUDGET 256
/* Frames a loop turn reads at most: it reads the device again (and runs
 * what is due) until it is empty, or this many were read, before the
 * next poll serves the sockets. */
#define NAT_DEV_TURN_BUDGET 4096
/* Frames up to this size are copied out of the read buffer into one of
 * their own; larger ones are handed on in it (and may be held there until
 * their bytes reach a host socket). */
#define NAT_DEV_COPY_MAX    2048
/* Free read buffers kept for reuse at most (64 KiB each). */
#define NAT_DEV_POOL_MAX    64
/* The TAP's queue toward the daemon, in frames: room for a burst of the
 * whole connection table's segments. */
#define NAT_DEV_TAP_QUEUE_LEN 10000

/* Driver module version the daemon speaks. */
#define NAT_DEV_MODULE_VERSION 3
/* Interface flags set at open: IFF_UP | IFF_BROADCAST | IFF_ALLMULTI. */
#define NAT_DEV_IF_FLAGS    0x203

/* Driver requests of the "/dev/ketlan%d" character device. */
#define NAT_DEV_IOCTL_VERSION  0xC00499E0u   /* in/out: 4 bytes */
#define NAT_DEV_IOCTL_SET_MAC  0x99F6u       /* in: 16 bytes */
#define NAT_DEV_IOCTL_SET_FLAGS 0x8914u      /* in: int32 */
#define NAT_DEV_IOCTL_GET_MAC  0x8915u       /* out: 6 bytes */
#define NAT_DEV_SET_MAC_ARG_SIZE 16

/*
 * A kind of device. NatDev_Open picks the first back-end whose match
 * accepts the device text and calls its operations in this order. Every
 * operation returns 0, or -1 with errno set.
 */
typedef struct NatDevBackend {
   const char *name;
   /* TRUE when this back-end serves the device text. */
   Bool (*match)(const char *path);
   /* *fd: non-blocking, pollable, one frame per read and write;
    * *state: the back-end's record (may stay NULL). */
   int (*open)(const char *path, int *fd, void **state);
   int (*getVersion)(void *state, int fd, int *version);
   int (*setMAC)(void *state, int fd, const uint8 mac[6]);
   int (*setFlags)(void *state, int fd, int flags);
   int (*getMAC)(void *state, int fd, uint8 mac[6]);
   /* Closes fd (when >= 0) and frees state. */
   void (*close)(void *state, int fd);
   /* TRUE when every read and write carries a virtio-net header ahead of
    * the frame, so that a write may hold a run of TCP segments for the
    * kernel to cut (NULL: never). */
   Bool (*vnetHeader)(void *state);
} NatDevBackend;

/* The character device itself: its requests, literally. */
extern const NatDevBackend natDevRawBackend;
/* A TAP interface standing in for the device: "tap:IF", "tap:IF@NETNS",
 * or "/dev/ketlanN" when no such path exists (interface "ketlanN"). */
extern const NatDevBackend natDevTapBackend;

/* Adds a back-end that is asked before the built-in ones (tests).
 * 0, or -1 when the list is full. */
int NatDev_RegisterBackend(const NatDevBackend *backend);
/* The back-end that serves path. */
const NatDevBackend *NatDev_FindBackend(const char *path);

/* The ioctl() that the raw back-end calls (replaceable by tests). */
extern int (*natDevIoctl)(int fd, unsigned long request, void *arg);
/* The version request's argument: two 16-bit fields, 0 and 3. */
void NatDev_EncodeVersionArg(uint8 arg[4]);
/* The driver's answer in the version argument. */
int NatDev_DecodeVersionArg(const uint8 arg[4]);
/* The set-MAC request's argument: int32 1, the MAC, 2 bytes left 0,
 * int32 1 (the driver's native order). */
void NatDev_EncodeSetMACArg(uint8 arg[NAT_DEV_SET_MAC_ARG_SIZE],
                            const uint8 mac[6]);

/* The device record: its poll object first. */
typedef struct NatDev {
   NatPollObject poll;
   const NatDevBackend *backend;
   void *state;
   Bool vnetHeader;         /* frames carry a virtio-net header */
} NatDev;

/* The descriptor frames are sent on: the first device opened; -1 before. */
extern int natDevSendFd;
/* Its frames carry a virtio-net header: a TCP segment run may go out as
 * one write (skb->gsoSize), which the guest's kernel takes as it takes
 * those segments merged on receive, and cuts into exactly them when it
 * forwards the packet. */
extern Bool natDevSendRuns;

#define NAT_DEV_VNET_HLEN 10
#define NAT_DEV_VNET_F_NEEDS_CSUM 1
#define NAT_DEV_VNET_F_DATA_VALID 2
#define NAT_DEV_VNET_GSO_TCPV4 1
#define NAT_DEV_VNET_GSO_ECN 0x80

/* A frame read behind its virtio-net header (buf, got bytes in all):
 * the frame's length at buf + NAT_DEV_VNET_HLEN, or -1 when it is to be
 * dropped. The guest's kernel may hand over a TCP segment run whole
 * (GSO TCPv4) and leave a checksum to complete (csum_start and
 * csum_offset): a TCP segment's is left as it is, since the guest made
 * the bytes and nothing lay between; any other is completed here, in
 * place. *csumDone: the transport checksum needs no check (left to the
 * device, completed here, or marked valid by the guest's kernel). Every
 * field is the guest's and is checked against the frame. */
int NatDev_DecodeVnetFrame(uint8 *buf, size_t got, Bool *csumDone);

/* Opens and prepares the device at path, sets natMAC and registers the
 * device in the poll set. 0, or the exit code after printing its
 * message (114-119, 129, 130). */
int NatDev_Open(const char *path);
/* Poll callback: reads one frame, filters it and hands it on. */
void NatDev_ReadFrame(NatPollObject *obj, struct pollfd *pfd);
/* Reads another batch from the open device without waiting for poll;
 * the frames read (0 when none waits or no device is open). */
int NatDev_ReadMore(void);
/* The last read stopped at its budget, not at an empty device: frames
 * (a guest's acknowledgements among them) still wait. */
extern Bool natDevFramesWaiting;
/* Destructor: closes the descriptor and frees the record. */
void NatDev_Free(NatPollObject *obj);
/* Prepends an Ethernet II header (destination, natMAC, type in host
 * order) into the headroom and writes the frame (behind its virtio-net
 * header on such a device). Returns write()'s result, less the header.
 * The buffer stays the caller's. */
int NatDev_SendFrame(SkBuff *skb, const uint8 dest[6], uint16 type);
/* The virtio-net header of a frame: zero, or for a TCP segment run
 * (skb->gsoSize) the offsets of the IPv4 and TCP headers in the frame,
 * the segment size and "checksum to be completed". Fields little-endian. */
void NatDev_EncodeVnetHeader(uint8 hdr[NAT_DEV_VNET_HLEN], const SkBuff *skb);
/* Handlers of protocols the daemon does not serve: they do nothing. */
void NatDev_InputIPX(SkBuff *skb);
void NatDev_InputIPv6(SkBuff *skb);

/* Where IPv4 packets go (NatIP_Receive unless a test replaces it). */
extern void (*natDevIPv4Input)(SkBuff *skb);

#endif
