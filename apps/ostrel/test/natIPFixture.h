/* natIPFixture.h --
 *    Fixture of the IPv4 and ICMP tests: the socket-pair device with the
 *    real IPv4 input behind it, the guest 10.254.254.2 already in the ARP
 *    table, and a recorder in place of the UDP input.
 */
#ifndef NAT_IP_FIXTURE_H
#define NAT_IP_FIXTURE_H

#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "natDevFixture.h"
#include "natICMP.h"
#include "natIP.h"
#include "natPacketKit.h"

namespace nattest {

/* What reached the UDP input. */
struct UdpSeen {
   int routeClass;
   int ttl;
   unsigned pktType;
   Bytes header;    /* from the network header to the data */
   Bytes data;
};

inline std::vector<UdpSeen> &
UdpLog()
{
   static std::vector<UdpSeen> log;
   return log;
}

inline void
RecordUdp(SkBuff *skb)
{
   UdpLog().push_back({ skb->routeClass, skb->ttl, skb->pktType,
                        Bytes(skb->networkHeader, skb->data),
                        Bytes(skb->data, skb->data + skb->len) });
}

/* Moves the test program, once, into a network namespace of its own with
 * its loopback up and setup (shell commands) run there: the outside of
 * the in-process tests. False when that cannot be done (not root). */
inline bool
IsolateNetwork(const std::string &setup)
{
   static bool isolated = false;

   if (!isolated) {
      if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0 ||
          system(("ip link set lo up && " + setup).c_str()) != 0) {
         return false;
      }
      isolated = true;
   }
   return true;
}

class NatIPFixture : public NatDevFixture {
protected:
   const char *guestIP = "10.254.254.2";

   void SetUp() override
   {
      NatDevFixture::SetUp();
      natDevIPv4Input = NatIP_Receive;
      OpenFake();
      NatARP_Set(inet_addr(guestIP), guest.data());
      UdpLog().clear();
      natIPHandlers.udpInput = RecordUdp;
   }

   void TearDown() override
   {
      NatFrag_FreeAll();
      NatICMP_FreeEchoes();
      natIPHandlers = NatIPHandlers();
      natICMPErrorHandlers = NatICMPErrorHandlers();
      natICMPSendTo = sendto;
      NatDevFixture::TearDown();
   }

   /* An IPv4 packet from the guest in a frame to dstMac (the NAT MAC when
    * empty). */
   Bytes FromGuest(const Bytes &ip, const Bytes &dstMac = Bytes())
   {
      return Eth(dstMac.empty() ? nat : dstMac, guest, 0x0800, ip);
   }

   /* Delivers the packet and returns the IPv4 frames the daemon sent. */
   std::vector<Frame> Exchange(const Bytes &ip, const Bytes &dstMac = Bytes())
   {
      Deliver(FromGuest(ip, dstMac));
      return IpFrames(WireRecvAll());
   }

   /* An echo request from the guest. */
   Bytes Ping(const char *dst, unsigned id, const Bytes &data = Pattern(16),
              unsigned ttl = 64)
   {
      IpSpec s;
      s.dst = dst;
      s.ttl = ttl;
      s.id = id;
      return Ipv4(s, Icmp(8, 0, id, 1, data));
   }

   /* One loop turn, waiting up to ms for a descriptor. */
   static void Pump(int ms)
   {
      int polled = NatPoll_BuildSet();
      int n = poll(natPollFds, (nfds_t)polled, NatPoll_AnyReady() ? 0 : ms);

      NatTimer_UpdateClock();
      if (n >= 0) {
         NatPoll_Dispatch(n, polled);
      }
      NatTimer_RunExpired();
      NatPoll_ReapClosed();
   }

   /* A buffer holding the packet ip as the IPv4 input hands it on: the
    * network header at the packet, the data past its 20-byte header. */
   static SkBuff *IpSkb(const Bytes &ip)
   {
      SkBuff *skb = SkBuff_Alloc(NAT_IP_RESERVE + (unsigned)ip.size());

      SkBuff_Reserve(skb, NAT_IP_RESERVE);
      memcpy(SkBuff_Put(skb, (unsigned)ip.size()), ip.data(), ip.size());
      skb->networkHeader = skb->data;
      SkBuff_Pull(skb, 20);
      return skb;
   }

   /* The fragment [off, off+len) of payload with header s (MF as given). */
   static Bytes Fragment(IpSpec s, const Bytes &payload, unsigned off,
                         unsigned len, bool mf)
   {
      s.frag = (mf ? 0x2000 : 0) | (off / 8);
      return Ipv4(s, Bytes(payload.begin() + off, payload.begin() + off + len));
   }
};

}  // namespace nattest

#endif
