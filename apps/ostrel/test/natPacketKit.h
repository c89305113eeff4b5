/* natPacketKit.h --
 *    IPv4 and ICMP packet builders and parsers of the daemon's tests,
 *    written from the wire formats (independent of the daemon's code).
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
