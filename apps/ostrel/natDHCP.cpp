/* natDHCP.cpp --
 *    DHCP and BOOTP server for the guests. It keeps no leases: a client
 *    gets back the address its hardware address is bound to in the ARP
 *    table, or else the first free address of the pool, and the answer
 *    binds it there.
 */
#include <arpa/inet.h>
#include <string.h>

#include "nat.h"
#include "natARP.h"
#include "natDHCP.h"
#include "natUDP.h"
#include "str.h"

int natDHCPPoolNext = NAT_DHCP_POOL_FIRST;

enum {
   OPT_PAD          = 0,
   OPT_SUBNET_MASK  = 1,
   OPT_ROUTER       = 3,
   OPT_DNS_SERVER   = 6,
   OPT_HOST_NAME    = 12,
   OPT_DOMAIN_NAME  = 15,
   OPT_BROADCAST    = 28,
   OPT_OVERLOAD     = 52,
   OPT_MESSAGE_TYPE = 53,
   OPT_SERVER_ID    = 54,
   OPT_END          = 255,
};

enum {
   DHCP_DISCOVER = 1,
   DHCP_OFFER    = 2,
   DHCP_REQUEST  = 3,
   DHCP_ACK      = 5,
};

#define BOOTP_REQUEST     1
#define BOOTP_REPLY       2
#define HTYPE_ETHERNET    1
#define BROADCAST_FLAG    0x80   /* top bit of the flags' first byte */
#define HOST_NAME_SIZE    100
#define DOMAIN_NAME       "virtual.localhost"

static const uint8 magicCookie[4] = { 99, 130, 83, 99 };


int
NatDHCP_ParseOptions(NatDhcpOption table[NAT_DHCP_OPTION_SLOTS],
                     const uint8 *start, const uint8 *end)
{
   const uint8 *p = start;

   while (p < end) {
      uint8 code = *p++;
      uint8 len;

      if (code == OPT_PAD) {
         continue;
      }
      if (code == OPT_END) {
         break;
      }
      if (p >= end) {
         return -1;
      }
      len = *p++;
      if (len > end - p) {
         return -2;
      }
      table[code].data = p;
      table[code].len = len;
      p += len;
   }
   return 0;
}


void
NatDHCP_AddOption(SkBuff *reply, uint8 code, const void *data, uint8 len)
{
   uint8 *p = SkBuff_Put(reply, 2u + len);

   p[0] = code;
   p[1] = len;
   memcpy(p + 2, data, len);
}


void
NatDHCP_AddByteOption(SkBuff *reply, uint8 code, uint8 value)
{
   NatDHCP_AddOption(reply, code, &value, 1);
}


void
NatDHCP_AddAddressOption(SkBuff *reply, uint8 code, uint32 addr)
{
   NatDHCP_AddOption(reply, code, &addr, 4);
}


void
NatDHCP_AddStringOption(SkBuff *reply, uint8 code, const char *text)
{
   size_t len = strlen(text);

   NatDHCP_AddOption(reply, code, text, (uint8)(len > 255 ? 255 : len));
}


/*
 * An address the server may hand out: a host of the virtual network that
 * is not the gateway. Pool candidates are checked too, since the pool's
 * fixed octets can fall outside a small subnet or onto the gateway.
 */
static Bool
Assignable(uint32 addr)
{
   return (addr & natNetmask) == natNetwork && addr != natNetwork &&
          addr != natBroadcast && addr != natGatewayAddr;
}


/*
 * ChooseAddress --
 *    The address bound to chaddr in the ARP table, else the first pool
 *    address without any ARP entry. FALSE when there is none.
 */
static Bool
ChooseAddress(const uint8 *chaddr, uint32 *addr)
{
   NatArpEntry *e = NatARP_FindByMAC(chaddr);
   Bool restarted = FALSE;

   if (e != NULL && Assignable(e->ip)) {
      *addr = e->ip;
      return TRUE;
   }
   for (;;) {
      uint32 cand = natNetwork | htonl((uint32)natDHCPPoolNext);

      if (Assignable(cand) && NatARP_FindByIP(cand) == NULL) {
         *addr = cand;
         return TRUE;
      }
      if (++natDHCPPoolNext > NAT_DHCP_POOL_LAST) {
         natDHCPPoolNext = NAT_DHCP_POOL_FIRST;
         if (restarted) {
            return FALSE;
         }
         restarted = TRUE;
      }
   }
}


/*
 * NatDHCP_Input --
 *    skb: data at the message, transport header at its UDP header.
 *    Everything that cannot be answered is dropped without a word.
 */
void
NatDHCP_Input(SkBuff *skb)
{
   const uint8 *msg = skb->data;
   const uint8 *end = skb->data + skb->len;
   const NatUDPHdr *uh = (const NatUDPHdr *)skb->transportHeader;
   NatDhcpOption options[NAT_DHCP_OPTION_SLOTS];
   const uint8 *chaddr = msg + NAT_DHCP_OFF_CHADDR;
   Bool isDhcp = FALSE;
   uint8 type = 0;
   SkBuff *reply;
   uint8 *out;
   uint32 addr;
   uint32 dst;
   char hostName[HOST_NAME_SIZE];

   if (skb->len < NAT_DHCP_FIXED_LEN) {
      return;
   }
   memset(options, 0, sizeof options);
   if (skb->len >= NAT_DHCP_OFF_OPTIONS &&
       memcmp(msg + NAT_DHCP_FIXED_LEN, magicCookie, 4) == 0) {
      NatDHCP_ParseOptions(options, msg + NAT_DHCP_OFF_OPTIONS, end);
      if (options[OPT_MESSAGE_TYPE].data != NULL &&
          options[OPT_MESSAGE_TYPE].len == 1) {
         isDhcp = TRUE;
         if (options[OPT_OVERLOAD].data != NULL &&
             options[OPT_OVERLOAD].len == 1) {
            uint8 overload = options[OPT_OVERLOAD].data[0];

            if (overload & 1) {
               NatDHCP_ParseOptions(options, msg + NAT_DHCP_OFF_FILE,
                                    msg + NAT_DHCP_FIXED_LEN);
            }
            if (overload & 2) {
               NatDHCP_ParseOptions(options, msg + NAT_DHCP_OFF_SNAME,
                                    msg + NAT_DHCP_OFF_FILE);
            }
         }
         /* The overloaded areas may have replaced it. */
         if (options[OPT_MESSAGE_TYPE].len == 1) {
            type = options[OPT_MESSAGE_TYPE].data[0];
         } else {
            isDhcp = FALSE;
         }
      }
   }
   if (msg[NAT_DHCP_OFF_OP] != BOOTP_REQUEST ||
       msg[NAT_DHCP_OFF_HTYPE] != HTYPE_ETHERNET ||
       msg[NAT_DHCP_OFF_HLEN] != 6) {
      return;
   }
   /* The answer binds chaddr in the ARP table, which learns nothing but
    * unicast hardware addresses from the guests' ARP either. */
   if ((chaddr[0] & 1) != 0 ||
       memcmp(chaddr, "\0\0\0\0\0\0", 6) == 0) {
      return;
   }
   if (isDhcp && type != DHCP_DISCOVER && type != DHCP_REQUEST) {
      return;
   }

   reply = SkBuff_Alloc(NAT_DHCP_REPLY_SIZE);
   if (reply == NULL) {
      return;
   }
   SkBuff_Reserve(reply, NAT_DHCP_REPLY_RESERVE);
   if (!ChooseAddress(chaddr, &addr)) {
      SkBuff_Free(reply);
      return;
   }

   out = SkBuff_Put(reply, NAT_DHCP_FIXED_LEN);
   memset(out, 0, NAT_DHCP_FIXED_LEN);
   out[NAT_DHCP_OFF_OP] = BOOTP_REPLY;
   out[NAT_DHCP_OFF_HTYPE] = msg[NAT_DHCP_OFF_HTYPE];
   out[NAT_DHCP_OFF_HLEN] = msg[NAT_DHCP_OFF_HLEN];
   memcpy(out + NAT_DHCP_OFF_XID, msg + NAT_DHCP_OFF_XID, 4);
   memcpy(out + NAT_DHCP_OFF_FLAGS, msg + NAT_DHCP_OFF_FLAGS, 2);
   memcpy(out + NAT_DHCP_OFF_YIADDR, &addr, 4);
   memcpy(out + NAT_DHCP_OFF_GIADDR, msg + NAT_DHCP_OFF_GIADDR, 4);
   memcpy(out + NAT_DHCP_OFF_CHADDR, chaddr, 16);

   /* Delivered to chaddr without an ARP exchange. */
   NatARP_Set(addr, chaddr);

   memcpy(SkBuff_Put(reply, 4), magicCookie, 4);
   if (isDhcp) {
      NatDHCP_AddByteOption(reply, OPT_MESSAGE_TYPE,
                            type == DHCP_DISCOVER ? DHCP_OFFER : DHCP_ACK);
   }
   NatDHCP_AddAddressOption(reply, OPT_SUBNET_MASK, natNetmask);
   NatDHCP_AddAddressOption(reply, OPT_ROUTER, natGatewayAddr);
   NatDHCP_AddAddressOption(reply, OPT_DNS_SERVER, natGatewayAddr);
   Str_Sprintf(hostName, sizeof hostName, "vh%08X", (unsigned)ntohl(addr));
   NatDHCP_AddStringOption(reply, OPT_HOST_NAME, hostName);
   NatDHCP_AddStringOption(reply, OPT_DOMAIN_NAME, DOMAIN_NAME);
   NatDHCP_AddAddressOption(reply, OPT_BROADCAST, natBroadcast);
   if (isDhcp) {
      NatDHCP_AddAddressOption(reply, OPT_SERVER_ID, natGatewayAddr);
   }
   *SkBuff_Put(reply, 1) = OPT_END;

   dst = (msg[NAT_DHCP_OFF_FLAGS] & BROADCAST_FLAG) != 0 ? 0xFFFFFFFFu : addr;
   NatUDP_Output(dst, uh->source, natGatewayAddr, uh->dest, reply);
   SkBuff_Free(reply);
}
