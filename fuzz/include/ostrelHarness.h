/* ostrelHarness.h --
 *    The daemon behind its socket-pair test device, for the frame-level
 *    fuzz targets: settings for 10.254.254.1/24, a clock that moves one
 *    second an input, and the guest 02:4e:57:01:02:03. The program first
 *    moves into a network namespace of its own with only loopback up, so
 *    nothing the daemon sends for a fuzzed guest leaves this machine.
 */
#ifndef OSTREL_HARNESS_H
#define OSTREL_HARNESS_H

#include <arpa/inet.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzzCheck.h"
#include "nat.h"
#include "natARP.h"
#include "natConfig.h"
#include "natDev.h"
#include "natDevFake.h"
#include "natICMP.h"
#include "natIP.h"
#include "natPacketKit.h"
#include "natPoll.h"
#include "natTimer.h"
#include "natUDP.h"

namespace ostrelfuzz {

using nattest::Bytes;

inline int64 &
Clock()
{
   static int64 sec = 1000000;
   return sec;
}

inline int
HarnessClock(int64 *sec, int *usec)
{
   *sec = Clock();
   *usec = 0;
   return 0;
}

inline const Bytes &GuestMac() { static Bytes m = nattest::Mac("02:4e:57:01:02:03"); return m; }
inline const Bytes &NatMac() { static Bytes m = nattest::Mac("02:4e:57:11:22:33"); return m; }

/* Moves the program into a network namespace of its own with only
 * loopback up; refuses to run where that cannot be done. */
inline void
Isolate(const char *target)
{
   if (unshare(CLONE_NEWNET) != 0 || system("ip link set lo up") != 0) {
      fprintf(stderr, "%s runs as root in a network namespace of its own; "
              "unshare failed\n", target);
      exit(1);
   }
}

/* The daemon's settings with its files in a scratch directory (removed
 * at exit) and the network 10.254.254.1/24. */
inline void
Settings()
{
   static std::string dir;
   std::string tmpl = ScratchBase() + "/fuzz_ostrel.XXXXXX";
   FUZZ_CHECK(mkdtemp(&tmpl[0]) != NULL);
   dir = tmpl.c_str();
   Nat_InitSettings("ostrel");
   free(natConfigPath);
   natConfigPath = strdup((dir + "/nat.conf").c_str());
   free(natMacFilePath);
   natMacFilePath = strdup((dir + "/mac").c_str());
   natGatewayAddr = inet_addr("10.254.254.1");
   natNetmask = inet_addr("255.255.255.0");
   natNetwork = natGatewayAddr & natNetmask;
   natBroadcast = natGatewayAddr | ~natNetmask;
   natExtIP = 0;
   atexit([] {
      unlink(natConfigPath);
      unlink(natMacFilePath);
      rmdir(dir.c_str());
   });
}

/* Isolated, with settings, the clock and the device open (its frames
 * behind a virtio-net header with vnet). */
inline void
Start(const char *target, bool vnet = false)
{
   Isolate(target);
   Settings();
   nattest::FakeDev_Register();
   nattest::FakeDev_Reset();
   nattest::fakeDevKnobs.vnetHeader = vnet;
   memcpy(natHostMAC, natDefaultHostMAC, 6);
   natTimerClockSource = HarnessClock;
   NatTimer_UpdateClock();
   natDevIPv4Input = NatIP_Receive;
   natIPHandlers.udpInput = NatUDP_Input;
   FUZZ_CHECK(NatDev_Open("fake0") == 0);
   FUZZ_CHECK(nattest::fakeDevRecord.wire >= 0);
   atexit([] {
      NatFrag_FreeAll();
      NatICMP_FreeEchoes();
      NatUDP_FreeAll();
      NatARP_FreeAll();
      NatPoll_CloseAll();
   });
}

/* One loop turn that never sleeps. */
inline void
Turn()
{
   int polled = NatPoll_BuildSet();
   int n = poll(natPollFds, (nfds_t)polled, 0);
   NatTimer_UpdateClock();
   if (n >= 0) {
      NatPoll_Dispatch(n, polled);
   }
   NatTimer_RunExpired();
   NatPoll_ReapClosed();
}

/* One frame in, one loop turn, and whatever the daemon sent taken off
 * the wire. The clock moves a second so timers expire as they would. */
inline void
Deliver(const Bytes &frame)
{
   if (!frame.empty()) {
      nattest::WireSend(frame);
   }
   Turn();
   nattest::WireRecvAll();
   Clock()++;
   NatTimer_UpdateClock();
   NatTimer_RunExpired();
}

inline Bytes
Eth(const Bytes &dst, unsigned type, const Bytes &payload)
{
   return nattest::Cat({ dst, GuestMac(), nattest::Be16(type), payload });
}

inline Bytes
Take(const uint8_t *&p, size_t &n, size_t want)
{
   size_t k = n < want ? n : want;
   Bytes b(p, p + k);
   b.resize(want);
   p += k;
   n -= k;
   return b;
}

} // namespace ostrelfuzz

#endif
