/* natDHCP.h --
 *    The DHCP and BOOTP server on port 67 of the gateway. Stateless: the
 *    ARP table is its only record of who holds which address. DISCOVER is
 *    answered with OFFER, REQUEST with ACK, BOOTP with a BOOTP reply; it
 *    sends no NAK and no lease time.
 */
#ifndef NAT_DHCP_H
#define NAT_DHCP_H

#include "skbuff.h"
#include "vm_basic_types.h"

/* Message layout (RFC 2131): byte offsets into the BOOTP message. */
#define NAT_DHCP_OFF_OP       0
#define NAT_DHCP_OFF_HTYPE    1
#define NAT_DHCP_OFF_HLEN     2
#define NAT_DHCP_OFF_HOPS     3
#define NAT_DHCP_OFF_XID      4
#define NAT_DHCP_OFF_SECS     8
#define NAT_DHCP_OFF_FLAGS    10
#define NAT_DHCP_OFF_CIADDR   12
#define NAT_DHCP_OFF_YIADDR   16
#define NAT_DHCP_OFF_SIADDR   20
#define NAT_DHCP_OFF_GIADDR   24
#define NAT_DHCP_OFF_CHADDR   28     /* 16 bytes */
#define NAT_DHCP_OFF_SNAME    44     /* 64 bytes */
#define NAT_DHCP_OFF_FILE     108    /* 128 bytes */
#define NAT_DHCP_FIXED_LEN    236    /* the magic cookie follows */
#define NAT_DHCP_OFF_OPTIONS  240

/* Reply buffer: its size and the headroom kept for the UDP, IP and
 * Ethernet headers. */
#define NAT_DHCP_REPLY_SIZE     1024
#define NAT_DHCP_REPLY_RESERVE  128

/* The pool: these last octets on the virtual network. */
#define NAT_DHCP_POOL_FIRST   128
#define NAT_DHCP_POOL_LAST    250

/* Where one option's data lies inside the request; data is NULL while
 * the option was not seen. */
typedef struct NatDhcpOption {
   const uint8 *data;
   int len;
} NatDhcpOption;

#define NAT_DHCP_OPTION_SLOTS 256

/* Last octet of the next pool candidate; stays on the address it last
 * handed out. Starts at NAT_DHCP_POOL_FIRST. */
extern int natDHCPPoolNext;

/* A guest's request to port 67 (data: the BOOTP/DHCP message; transport
 * header: its UDP header; network header: its IP header). Answers it
 * toward the guests or drops it; the caller keeps its reference. */
void NatDHCP_Input(SkBuff *skb);

/* Records the options in [start, end) in table (one slot per code; a later
 * occurrence replaces an earlier one). 0 at a normal end, -1 when a code
 * has no length byte before end, -2 when an option's data runs past end;
 * the options before the error stay recorded. */
int NatDHCP_ParseOptions(NatDhcpOption table[NAT_DHCP_OPTION_SLOTS],
                         const uint8 *start, const uint8 *end);

/* Append one option to the reply: code, length, data. */
void NatDHCP_AddByteOption(SkBuff *reply, uint8 code, uint8 value);
/* addr in network order. */
void NatDHCP_AddAddressOption(SkBuff *reply, uint8 code, uint32 addr);
void NatDHCP_AddOption(SkBuff *reply, uint8 code, const void *data,
                       uint8 len);
/* text without its terminator; longer than 255 bytes is cut there. */
void NatDHCP_AddStringOption(SkBuff *reply, uint8 code, const char *text);

#endif
