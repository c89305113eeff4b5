/* natDevFake.cpp --
 *    The socket-pair test back-end of the network device, and frame
 *    builders for the tests.
 */
#include "natDevFake.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <stdexcept>

#include "natDev.h"
#include "natPacketKit.h"

namespace nattest {

FakeDevKnobs fakeDevKnobs;
FakeDevRecord fakeDevRecord;

namespace {

/* Frames cut from a run, not yet handed out. */
std::deque<Bytes> &
CutFrames()
{
   static std::deque<Bytes> frames;
   return frames;
}


Bool
FakeMatch(const char *path)
{
   return strncmp(path, "fake", 4) == 0;
}


/* Records the call; -1 with the knob's errno when it is the one to fail. */
int
Call(FakeDevOp op)
{
   fakeDevRecord.calls.push_back(op);
   if (fakeDevKnobs.failOp == op) {
      errno = fakeDevKnobs.failErrno;
      return -1;
   }
   return 0;
}


int
FakeOpen(const char *path, int *fd, void **state)
{
   int sv[2];

   (void)path;
   *state = NULL;
   if (Call(FakeDevOp::Open) != 0) {
      return -1;
   }
   if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0,
                  sv) != 0) {
      return -1;
   }
   *fd = sv[0];
   fakeDevRecord.fd = sv[0];
   fakeDevRecord.wire = sv[1];
   return 0;
}


int
FakeGetVersion(void *state, int fd, int *version)
{
   (void)state;
   (void)fd;
   if (Call(FakeDevOp::Version) != 0) {
      return -1;
   }
   *version = fakeDevKnobs.version;
   return 0;
}


int
FakeSetMAC(void *state, int fd, const uint8 mac[6])
{
   (void)state;
   (void)fd;
   if (Call(FakeDevOp::SetMAC) != 0) {
      return -1;
   }
   fakeDevRecord.macSet = true;
   NatDev_EncodeSetMACArg(fakeDevRecord.setMACArg, mac);
   memcpy(fakeDevKnobs.mac, mac, 6);
   return 0;
}


int
FakeSetFlags(void *state, int fd, int flags)
{
   (void)state;
   (void)fd;
   if (Call(FakeDevOp::SetFlags) != 0) {
      return -1;
   }
   fakeDevRecord.flags = flags;
   return 0;
}


int
FakeGetMAC(void *state, int fd, uint8 mac[6])
{
   (void)state;
   (void)fd;
   if (Call(FakeDevOp::GetMAC) != 0) {
      return -1;
   }
   memcpy(mac, fakeDevKnobs.mac, 6);
   return 0;
}


void
FakeClose(void *state, int fd)
{
   (void)state;
   if (fd >= 0) {
      close(fd);
   }
   if (fakeDevRecord.wire >= 0) {
      close(fakeDevRecord.wire);
   }
   fakeDevRecord.wire = -1;
   fakeDevRecord.fd = -1;
   fakeDevRecord.closes++;
}


Bool
FakeVnetHeader(void *state)
{
   (void)state;
   return fakeDevKnobs.vnetHeader;
}


const NatDevBackend fakeBackend = {
   "fake",
   FakeMatch,
   FakeOpen,
   FakeGetVersion,
   FakeSetMAC,
   FakeSetFlags,
   FakeGetMAC,
   FakeClose,
   FakeVnetHeader,
};

bool registered;

}  // namespace


void
FakeDev_Register()
{
   if (!registered) {
      NatDev_RegisterBackend(&fakeBackend);
      registered = true;
   }
}


void
FakeDev_Reset()
{
   fakeDevKnobs = FakeDevKnobs();
   fakeDevRecord = FakeDevRecord();
   CutFrames().clear();
}


bool
WireSend(const std::vector<uint8_t> &frame)
{
   Bytes out = fakeDevKnobs.vnetHeader ? Cat({ Bytes(10, 0), frame }) : frame;

   return write(fakeDevRecord.wire, out.data(), out.size()) ==
          (ssize_t)out.size();
}


namespace {

unsigned
Le16(const uint8_t *p)
{
   return p[0] | (unsigned)p[1] << 8;
}


void
Put16(uint8_t *p, unsigned v)
{
   p[0] = (uint8_t)(v >> 8);
   p[1] = (uint8_t)v;
}


void
Fault(const std::string &what)
{
   fakeDevRecord.runFaults.push_back(what);
}


void
Check(bool ok, const char *what)
{
   if (!ok) {
      Fault(what);
   }
}


/*
 * CutRun --
 *    The frames a kernel makes of a TCP segment run written behind a
 *    virtio-net header: the headers copied, sequence numbers and IPv4
 *    identifications counted on, lengths and both checksums recomputed,
 *    FIN and PSH left on the last segment only.
 */
std::vector<Bytes>
CutRun(const uint8_t *vnet, const Bytes &run)
{
   std::vector<Bytes> out;
   unsigned ipLen = (run[14] & 0x0F) * 4u;
   unsigned tcpAt = 14 + ipLen;
   unsigned tcpLen = (run[tcpAt + 12] >> 4) * 4u;
   unsigned hdrLen = tcpAt + tcpLen;
   unsigned size = Le16(vnet + 4);
   uint8_t pseudo[12];

   if (run.size() < 14 + 20 + 20 || run[12] != 0x08 || run[13] != 0 ||
       (run[14] >> 4) != 4 || run[23] != 6 || run.size() < hdrLen ||
       size == 0) {
      Fault("a run that is not TCP over IPv4");
      return { run };
   }
   /* The checksum is left to do, from the TCP header on. */
   Check(vnet[0] == 1, "flags");
   Check(Le16(vnet + 2) == hdrLen, "header length");
   Check(Le16(vnet + 6) == tcpAt, "checksum start");
   Check(Le16(vnet + 8) == 16, "checksum offset");
   Check(((unsigned)run[16] << 8 | run[17]) == run.size() - 14, "IPv4 length");
   /* What the kernel completes it from: the pseudo-header's sum over the
    * whole run's length. */
   memcpy(pseudo, &run[26], 8);
   pseudo[8] = 0;
   pseudo[9] = 6;
   Put16(pseudo + 10, (unsigned)run.size() - tcpAt);
   Check((~Checksum(Bytes(pseudo, pseudo + 12)) & 0xFFFF) ==
         ((unsigned)run[tcpAt + 16] << 8 | run[tcpAt + 17]),
         "partial checksum");
   Check(run.size() - hdrLen > size, "a run of one segment");

   unsigned id = (unsigned)run[18] << 8 | run[19];
   uint32_t seq = (uint32_t)run[tcpAt + 4] << 24 | run[tcpAt + 5] << 16 |
                  run[tcpAt + 6] << 8 | run[tcpAt + 7];
   for (size_t off = hdrLen; off < run.size(); off += size) {
      size_t n = std::min<size_t>(size, run.size() - off);
      Bytes f(run.begin(), run.begin() + hdrLen);
      f.insert(f.end(), run.begin() + off, run.begin() + off + n);
      uint8_t *ip = &f[14];
      uint8_t *tcp = &f[tcpAt];
      uint32_t s = seq + (uint32_t)(off - hdrLen);

      Put16(ip + 2, (unsigned)(f.size() - 14));
      Put16(ip + 4, id++ & 0xFFFF);
      Put16(ip + 10, 0);
      Put16(ip + 10, Checksum(Bytes(ip, ip + ipLen)));
      tcp[4] = (uint8_t)(s >> 24);
      tcp[5] = (uint8_t)(s >> 16);
      tcp[6] = (uint8_t)(s >> 8);
      tcp[7] = (uint8_t)s;
      if (off + n < run.size()) {
         tcp[13] &= (uint8_t)~0x09;        /* FIN, PSH */
      }
      Put16(pseudo + 10, (unsigned)(f.size() - tcpAt));
      Put16(tcp + 16, 0);
      Put16(tcp + 16, Checksum(Cat({ Bytes(pseudo, pseudo + 12),
                                     Bytes(f.begin() + tcpAt, f.end()) })));
      out.push_back(f);
   }
   return out;
}


}  // namespace


bool
WireRecv(std::vector<uint8_t> *frame)
{
   static uint8_t buf[10 + 14 + 65536];
   ssize_t n;

   if (!CutFrames().empty()) {
      *frame = CutFrames().front();
      CutFrames().pop_front();
      return true;
   }
   n = recv(fakeDevRecord.wire, buf, sizeof buf, MSG_DONTWAIT);
   if (n < 0) {
      return false;
   }
   if (!fakeDevKnobs.vnetHeader) {
      frame->assign(buf, buf + n);
      return true;
   }
   if (n < 10) {
      Fault("no virtio-net header");
      frame->assign(buf, buf + n);
      return true;
   }
   frame->assign(buf + 10, buf + n);
   if (buf[1] == 0) {
      Check(Bytes(buf, buf + 10) == Bytes(10, 0), "header of a single frame");
      return true;
   }
   if (buf[1] != 1) {
      Fault("not a TCPv4 run");
      return true;
   }
   fakeDevRecord.runsCut++;
   for (const Bytes &f : CutRun(buf, *frame)) {
      CutFrames().push_back(f);
   }
   *frame = CutFrames().front();
   CutFrames().pop_front();
   return true;
}


std::vector<std::vector<uint8_t>>
WireRecvAll()
{
   std::vector<std::vector<uint8_t>> all;
   std::vector<uint8_t> f;

   while (WireRecv(&f)) {
      all.push_back(f);
   }
   return all;
}


Bytes
Mac(const char *text)
{
   unsigned b[6];

   if (sscanf(text, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4],
              &b[5]) != 6) {
      throw std::runtime_error(std::string("bad MAC ") + text);
   }
   return Bytes(b, b + 6);
}


Bytes
Ip(const char *text)
{
   in_addr_t a = inet_addr(text);
   const uint8_t *p = (const uint8_t *)&a;

   return Bytes(p, p + 4);
}


Bytes
Cat(std::initializer_list<Bytes> parts)
{
   Bytes out;

   for (const Bytes &p : parts) {
      out.insert(out.end(), p.begin(), p.end());
   }
   return out;
}


Bytes
Be16(unsigned v)
{
   return Bytes{ (uint8_t)(v >> 8), (uint8_t)v };
}


Bytes
ArpPacket(unsigned op, const Bytes &sha, const Bytes &spa, const Bytes &tha,
          const Bytes &tpa)
{
   return Cat({ Be16(1), Be16(0x0800), Bytes{ 6, 4 }, Be16(op), sha, spa,
                tha, tpa });
}


std::string
Hex(const Bytes &b)
{
   std::string s;
   char part[4];

   for (size_t i = 0; i < b.size(); i++) {
      snprintf(part, sizeof part, i == 0 ? "%02x" : " %02x", b[i]);
      s += part;
   }
   return s;
}

}  // namespace nattest
