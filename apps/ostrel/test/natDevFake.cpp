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

#include <stdexcept>

#include "natDev.h"

namespace nattest {

FakeDevKnobs fakeDevKnobs;
FakeDevRecord fakeDevRecord;

namespace {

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


const NatDevBackend fakeBackend = {
   "fake",
   FakeMatch,
   FakeOpen,
   FakeGetVersion,
   FakeSetMAC,
   FakeSetFlags,
   FakeGetMAC,
   FakeClose,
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
}


bool
WireSend(const std::vector<uint8_t> &frame)
{
   return write(fakeDevRecord.wire, frame.data(), frame.size()) ==
          (ssize_t)frame.size();
}


bool
WireRecv(std::vector<uint8_t> *frame)
{
   uint8_t buf[65536];
   ssize_t n = recv(fakeDevRecord.wire, buf, sizeof buf, MSG_DONTWAIT);

   if (n < 0) {
      return false;
   }
   frame->assign(buf, buf + n);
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
