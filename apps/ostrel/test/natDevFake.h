/* natDevFake.h --
 *    A test back-end for the network device: a SOCK_SEQPACKET socket pair
 *    whose far end ("the wire") the test holds, with knobs for the
 *    device's answers. Device texts that begin with "fake" select it once
 *    it is registered. Not part of the daemon itself.
 */
#ifndef NAT_DEV_FAKE_H
#define NAT_DEV_FAKE_H

#include <stdint.h>

#include <string>
#include <vector>

namespace nattest {

enum class FakeDevOp { None, Open, Version, SetMAC, SetFlags, GetMAC };

struct FakeDevKnobs {
   int version = 3;
   FakeDevOp failOp = FakeDevOp::None;   /* this operation fails ... */
   int failErrno = 5;                    /* ... with this errno (EIO) */
   uint8_t mac[6] = { 0x02, 0x4E, 0x57, 0x11, 0x22, 0x33 };
   bool vnetHeader = false;              /* frames carry a virtio-net header */
};

/* What the daemon asked of the device. */
struct FakeDevRecord {
   std::vector<FakeDevOp> calls;
   bool macSet = false;
   uint8_t setMACArg[16] = {};   /* as the raw device would get it */
   int flags = -1;
   int wire = -1;                /* the test's end; -1 when closed */
   int fd = -1;                  /* the daemon's end */
   int closes = 0;
   /* With the virtio-net header: what was wrong with frames or segment
    * runs the daemon wrote (WireRecv cuts runs into their frames). */
   std::vector<std::string> runFaults;
   int runsCut = 0;
};

extern FakeDevKnobs fakeDevKnobs;
extern FakeDevRecord fakeDevRecord;

/* Registers the back-end (once per process). */
void FakeDev_Register();
/* Knobs back to their defaults, record cleared. */
void FakeDev_Reset();

/* Puts one frame on the wire toward the daemon. True when written. */
bool WireSend(const std::vector<uint8_t> &frame);
/* The next frame the daemon sent, if any (never waits). */
bool WireRecv(std::vector<uint8_t> *frame);
/* Every frame the daemon sent so far. */
std::vector<std::vector<uint8_t>> WireRecvAll();

/* Frame building. */
typedef std::vector<uint8_t> Bytes;
Bytes Mac(const char *text);   /* "02:4e:57:01:02:03" */
Bytes Ip(const char *text);    /* dotted quad, network order bytes */
Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Be16(unsigned v);
/* An ARP packet (28 bytes) for IPv4 over Ethernet. */
Bytes ArpPacket(unsigned op, const Bytes &sha, const Bytes &spa,
                const Bytes &tha, const Bytes &tpa);
std::string Hex(const Bytes &b);

}  // namespace nattest

#endif
