/* ostrel_frame.cpp --
 *    Frames from the guest into the daemon's input. The first byte picks
 *    what the rest becomes, so the fuzzer reaches each layer past the
 *    checksums it could not guess: a raw frame, ARP, a raw IPv4 packet
 *    (header checksum made right), fragments, ICMP, UDP, TCP (with
 *    options) or GRE to the gateway or the outside. The daemon keeps its
 *    state from input to input, as it does for a guest.
 */
#include "ostrelHarness.h"

using namespace ostrelfuzz;
using nattest::Be16;
using nattest::Bytes;
using nattest::Cat;

namespace {

const char *const destinations[] = {
   "10.254.254.1", "192.0.2.7", "10.254.254.255", "255.255.255.255", "127.0.0.1",
};

/* ICMP and GRE carry their own checksum over the message. */
Bytes
WithChecksum(Bytes m, size_t at)
{
   if (m.size() >= at + 2) {
      m[at] = m[at + 1] = 0;
      unsigned sum = nattest::Checksum(m);
      m[at] = (uint8_t)(sum >> 8);
      m[at + 1] = (uint8_t)sum;
   }
   return m;
}

Bytes
Build(unsigned selector, const uint8_t *p, size_t n)
{
   const char *dst = destinations[(selector >> 4) % 5];
   nattest::IpSpec s;
   s.dst = dst;
   switch (selector & 15) {
   case 0:
      return Bytes(p, p + n);                      /* the whole frame */
   case 1:
      return Eth((selector & 16) ? NatMac() : nattest::Mac("ff:ff:ff:ff:ff:ff"),
                 0x0806, Bytes(p, p + n));
   case 2: {
      Bytes ip(p, p + n);
      if (ip.size() >= 20) {
         size_t hlen = (ip[0] & 15) * 4u;
         if (hlen >= 20 && hlen <= ip.size()) {
            ip[10] = ip[11] = 0;
            unsigned sum = nattest::Checksum(Bytes(ip.begin(), ip.begin() + hlen));
            ip[10] = (uint8_t)(sum >> 8);
            ip[11] = (uint8_t)sum;
         }
      }
      return Eth(NatMac(), 0x0800, ip);
   }
   case 3: {
      Bytes h = Take(p, n, 4);
      s.proto = h[0] % 3 == 0 ? 1 : h[0] % 3 == 1 ? 17 : 6;
      s.id = (unsigned)(h[1] | 0x100);
      s.frag = ((h[2] & 0x20) << 8) | ((h[2] & 0x1f) << 8) | h[3];
      return Eth(NatMac(), 0x0800, nattest::Ipv4(s, Bytes(p, p + n)));
   }
   case 4:
      s.proto = 1;
      return Eth(NatMac(), 0x0800, nattest::Ipv4(s, WithChecksum(Bytes(p, p + n), 2)));
   case 5: {
      Bytes ports = Take(p, n, 4);
      return Eth(NatMac(), 0x0800,
                 nattest::UdpPacket("10.254.254.2", dst,
                                    (ports[0] << 8) | ports[1],
                                    (ports[2] << 8) | ports[3], Bytes(p, p + n)));
   }
   case 6: {
      /* Ports, sequence, acknowledgement, flags, window, then the words
       * of options taken from the front of the rest. */
      Bytes h = Take(p, n, 16);
      Bytes opts = Take(p, n, (h[15] % 11) * 4u);
      auto be32 = [&](int i) {
         return (uint32_t)h[i] << 24 | (uint32_t)h[i + 1] << 16 | h[i + 2] << 8 | h[i + 3];
      };
      return Eth(NatMac(), 0x0800,
                 nattest::TcpPacket("10.254.254.2", dst, (h[0] << 8) | h[1],
                                    (h[2] << 8) | h[3], be32(4), be32(8), h[12],
                                    (h[13] << 8) | h[14], Bytes(p, p + n), 0,
                                    0x1234, opts));
   }
   case 7:
      s.proto = 47;
      return Eth(NatMac(), 0x0800, nattest::Ipv4(s, Bytes(p, p + n)));
   default:
      /* Other link types and the group addresses. */
      return Eth((selector & 16) ? nattest::Mac("01:00:5e:00:00:01") : NatMac(),
                 (selector & 32) ? 0x86dd : 0x8137, Bytes(p, p + n));
   }
}

} // namespace

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   Start("ostrel_frame");
   natEnableDhcp = TRUE;
   NatARP_Set(inet_addr("10.254.254.2"), GuestMac().data());
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size == 0) {
      return 0;
   }
   Deliver(Build(data[0], data + 1, size - 1));
   return 0;
}
