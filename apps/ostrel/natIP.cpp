/* natIP.cpp --
 *    IPv4: address classification. The input path is not built yet, so
 *    every IPv4 packet from a guest is dropped.
 */
#include "nat.h"
#include "natIP.h"


/*
 * NatIP_ClassifyAddress --
 *    addr: IPv4 address in network order.
 *    Returns NAT_ADDR_BROADCAST, NAT_ADDR_MULTICAST or NAT_ADDR_UNICAST.
 */
int
NatIP_ClassifyAddress(uint32 addr)
{
   uint8 first = ((const uint8 *)&addr)[0];

   if (first == 0 || first >= 240 || addr == natNetwork ||
       addr == natBroadcast) {
      return NAT_ADDR_BROADCAST;
   }
   if (first >= 224) {
      return NAT_ADDR_MULTICAST;
   }
   return NAT_ADDR_UNICAST;
}


void
NatIP_Receive(SkBuff *skb)
{
   (void)skb;
}
