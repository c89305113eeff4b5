/* natPacketKit.h --
 *    IPv4, ICMP, UDP and TCP packet builders and parsers of the daemon's
 *    tests, written from the wire formats (independent of the daemon's
 *    code).
 */
#ifndef NAT_PACKET_KIT_H
#define NAT_PACKET_KIT_H

#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "natDevFake.h"

namespace nattest {

/* RFC 1071 checksum of b, complemented, as the 16-bit value to store. */
inline unsigned
Checksum(const Bytes &b, uint32_t sum = 0)
{
   for (size_t i = 0; i + 1 < b.size(); i += 2) {
      sum += (uint32_t)(b[i] << 8 | b[i + 1]);
   }
   if (b.size() % 2) {
      sum += (uint32_t)b.back() << 8;
   }
   while (sum >> 16) {
      sum = (sum & 0xFFFF) + (sum >> 16);
   }
   return ~sum & 0xFFFF;
}

inline void
Set16(Bytes &b, size_t at, unsigned v)
{
   b[at] = (uint8_t)(v >> 8);
   b[at + 1] = (uint8_t)v;
}

inline unsigned
Get16(const Bytes &b, size_t at)
{
   return (unsigned)(b[at] << 8 | b[at + 1]);
}

inline uint32_t
Get32(const Bytes &b, size_t at)
{
   return (uint32_t)Get16(b, at) << 16 | Get16(b, at + 2);
}

inline Bytes
Be32(uint32_t v)
{
   return Cat({ Be16(v >> 16), Be16(v & 0xFFFF) });
}

/* What goes into one IPv4 header. */
struct IpSpec {
   const char *src = "10.254.254.2";
   const char *dst = "10.254.254.1";
   unsigned proto = 1;
   unsigned ttl = 64;
   unsigned id = 0x1234;
   unsigned frag = 0;            /* flags and offset in 8-byte units */
   Bytes options;                /* a multiple of 4 bytes */
};

/* An IPv4 packet with a correct header checksum. */
inline Bytes
Ipv4(const IpSpec &s, const Bytes &payload)
{
   size_t hlen = 20 + s.options.size();
   Bytes h(20, 0);

   h[0] = (uint8_t)(0x40 | (hlen / 4));
   Set16(h, 2, (unsigned)(hlen + payload.size()));
   Set16(h, 4, s.id);
   Set16(h, 6, s.frag);
   h[8] = (uint8_t)s.ttl;
   h[9] = (uint8_t)s.proto;
   Bytes a = Ip(s.src);
   Bytes d = Ip(s.dst);
   std::copy(a.begin(), a.end(), h.begin() + 12);
   std::copy(d.begin(), d.end(), h.begin() + 16);
   h.insert(h.end(), s.options.begin(), s.options.end());
   Set16(h, 10, Checksum(h));
   h.insert(h.end(), payload.begin(), payload.end());
   return h;
}

/* An ICMP message with a correct checksum. */
inline Bytes
Icmp(unsigned type, unsigned code, unsigned id, unsigned seq,
     const Bytes &data)
{
   Bytes m = { (uint8_t)type, (uint8_t)code, 0, 0 };

   m.push_back((uint8_t)(id >> 8));
   m.push_back((uint8_t)id);
   m.push_back((uint8_t)(seq >> 8));
   m.push_back((uint8_t)seq);
   m.insert(m.end(), data.begin(), data.end());
   Set16(m, 2, Checksum(m));
   return m;
}

/* The checksum of a UDP or TCP segment under the IPv4 pseudo-header
 * (0 over a segment whose checksum is right). */
inline unsigned
PseudoChecksum(const Bytes &src, const Bytes &dst, unsigned proto,
               const Bytes &segment)
{
   return Checksum(Cat({ src, dst, Be16(proto), Be16(segment.size()),
                         segment }));
}

/* A UDP datagram in an IPv4 packet, checksums right. */
inline Bytes
UdpPacket(const char *src, const char *dst, unsigned sport, unsigned dport,
          const Bytes &payload, unsigned ttl = 64, unsigned id = 0x1234)
{
   Bytes u = Cat({ Be16(sport), Be16(dport), Be16(8 + payload.size()),
                   Be16(0), payload });
   unsigned sum = PseudoChecksum(Ip(src), Ip(dst), 17, u);
   Set16(u, 6, sum == 0 ? 0xFFFF : sum);
   IpSpec s;
   s.src = src;
   s.dst = dst;
   s.proto = 17;
   s.ttl = ttl;
   s.id = id;
   return Ipv4(s, u);
}

enum { FIN = 1, SYN = 2, RST = 4, PSH = 8, ACK = 16 };   /* TCP flags */

/* A TCP segment with the given options in an IPv4 packet (type of
 * service tos), checksums right. */
inline Bytes
TcpPacket(const char *src, const char *dst, unsigned sport, unsigned dport,
          uint32_t seq, uint32_t ack, unsigned flags, unsigned window,
          const Bytes &payload, unsigned tos = 0, unsigned id = 0x1234,
          const Bytes &options = Bytes())
{
   /* Options padded to whole words with end-of-list bytes. */
   Bytes opts = options;
   opts.resize((opts.size() + 3) / 4 * 4, 0);
   Bytes t = Cat({ Be16(sport), Be16(dport), Be32(seq), Be32(ack),
                   Bytes{ (uint8_t)((5 + opts.size() / 4) << 4),
                          (uint8_t)flags },
                   Be16(window), Be16(0), Be16(0), opts, payload });
   Set16(t, 16, PseudoChecksum(Ip(src), Ip(dst), 6, t));
   IpSpec s;
   s.src = src;
   s.dst = dst;
   s.proto = 6;
   s.id = id;
   Bytes ip = Ipv4(s, t);
   if (tos != 0) {
      ip[1] = (uint8_t)tos;
      Set16(ip, 10, 0);
      Set16(ip, 10, Checksum(Bytes(ip.begin(), ip.begin() + 20)));
   }
   return ip;
}

/* n bytes counting up from start. */
inline Bytes
Pattern(size_t n, unsigned start = 0)
{
   Bytes b(n);

   for (size_t i = 0; i < n; i++) {
      b[i] = (uint8_t)(start + i);
   }
   return b;
}

/* An IPv4-in-Ethernet frame as the tests read it off the wire. */
struct Frame {
   bool ok = false;          /* Ethernet II IPv4 with a sound header */
   Bytes dstMac, srcMac;
   Bytes ip;                 /* header and payload, total length long */
   unsigned hlen = 0;
   unsigned id = 0, frag = 0, ttl = 0, proto = 0;
   Bytes src, dst;
   bool checksumOK = false;
   Bytes payload() const { return Bytes(ip.begin() + hlen, ip.end()); }
   unsigned offset() const { return (frag & 0x1FFF) * 8; }
   bool mf() const { return (frag & 0x2000) != 0; }
};

inline Frame
ParseFrame(const Bytes &f)
{
   Frame r;

   if (f.size() < 34 || Get16(f, 12) != 0x0800) {
      return r;
   }
   r.dstMac.assign(f.begin(), f.begin() + 6);
   r.srcMac.assign(f.begin() + 6, f.begin() + 12);
   Bytes ip(f.begin() + 14, f.end());
   r.hlen = (ip[0] & 0x0F) * 4u;
   unsigned tot = Get16(ip, 2);
   if ((ip[0] >> 4) != 4 || r.hlen < 20 || tot > ip.size() || tot < r.hlen) {
      return r;
   }
   ip.resize(tot);
   r.ip = ip;
   r.id = Get16(ip, 4);
   r.frag = Get16(ip, 6);
   r.ttl = ip[8];
   r.proto = ip[9];
   r.src.assign(ip.begin() + 12, ip.begin() + 16);
   r.dst.assign(ip.begin() + 16, ip.begin() + 20);
   r.checksumOK = Checksum(Bytes(ip.begin(), ip.begin() + r.hlen)) == 0;
   r.ok = true;
   return r;
}

/* The IPv4 frames among frames, parsed. */
inline std::vector<Frame>
IpFrames(const std::vector<Bytes> &frames)
{
   std::vector<Frame> out;

   for (const Bytes &f : frames) {
      Frame p = ParseFrame(f);
      if (p.ok) {
         out.push_back(p);
      }
   }
   return out;
}

/* A TCP segment read off the wire. */
struct Tcp {
   bool ok = false;
   bool checksumOK = false;
   Frame ip;
   unsigned sport = 0, dport = 0, flags = 0, window = 0, hlen = 0;
   uint32_t seq = 0, ack = 0;
   Bytes options, payload;
};

inline Tcp
ParseTcp(const Frame &f)
{
   Tcp t;
   Bytes s = f.payload();

   if (!f.ok || f.proto != 6 || s.size() < 20) {
      return t;
   }
   t.ip = f;
   t.sport = Get16(s, 0);
   t.dport = Get16(s, 2);
   t.seq = Get32(s, 4);
   t.ack = Get32(s, 8);
   t.hlen = (s[12] >> 4) * 4u;
   t.flags = s[13];
   t.window = Get16(s, 14);
   t.options.assign(s.begin() + 20, s.begin() + t.hlen);
   t.payload.assign(s.begin() + t.hlen, s.end());
   t.checksumOK = PseudoChecksum(f.src, f.dst, 6, s) == 0;
   t.ok = true;
   return t;
}

/* The UDP checksum of a datagram read off the wire is right. */
inline bool
UdpChecksumOK(const Frame &f)
{
   return PseudoChecksum(f.src, f.dst, 17, f.payload()) == 0;
}

/* The payload of fragments of one datagram put together (empty when they
 * leave a gap). */
inline Bytes
Reassemble(std::vector<Frame> frags)
{
   std::sort(frags.begin(), frags.end(),
             [](const Frame &a, const Frame &b) { return a.offset() < b.offset(); });
   Bytes all;
   for (const Frame &f : frags) {
      if (f.offset() != all.size()) {
         return Bytes();
      }
      Bytes p = f.payload();
      all.insert(all.end(), p.begin(), p.end());
   }
   return all;
}

}  // namespace nattest

#endif
