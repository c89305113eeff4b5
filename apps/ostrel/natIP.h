/* natIP.h --
 *    IPv4 layer of the daemon: what the frame reader and the ARP table
 *    use of it so far.
 */
#ifndef NAT_IP_H
#define NAT_IP_H

#include "skbuff.h"
#include "vm_basic_types.h"

/* Link-level kind of a destination address. */
enum {
   NAT_ADDR_UNICAST   = 1,   /* through the ARP table */
   NAT_ADDR_BROADCAST = 2,   /* 0/8, 240/4 and up, network, subnet broadcast */
   NAT_ADDR_MULTICAST = 3,   /* 224/4 */
};

/* The kind of addr (network order) for the current virtual network. */
int NatIP_ClassifyAddress(uint32 addr);

/* IPv4 input of a frame whose data starts at the IP header. The caller
 * keeps its reference. */
void NatIP_Receive(SkBuff *skb);

#endif
