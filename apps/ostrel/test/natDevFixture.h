/* natDevFixture.h --
 *    Fixture of the device and ARP tests: the daemon's settings for
 *    10.254.254.1/24, a settable clock, the socket-pair device and a
 *    recorder in place of the IPv4 input.
 */
#ifndef NAT_DEV_FIXTURE_H
#define NAT_DEV_FIXTURE_H

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "nat.h"
#include "natARP.h"
#include "natConfig.h"
#include "natDev.h"
#include "natDevFake.h"
#include "natIP.h"
#include "natPoll.h"
#include "natTestUtil.h"
#include "natTimer.h"

namespace nattest {

/* What reached the IPv4 input. */
struct Delivered {
   unsigned linkToData;   /* bytes removed in front */
   bool networkAtData;
   unsigned pktType;
   Bytes data;
   bool csumDone;         /* the transport checksum needs no check */
};

inline std::vector<Delivered> &
DeliveredIPv4()
{
   static std::vector<Delivered> log;
   return log;
}

inline void
RecordIPv4(SkBuff *skb)
{
   DeliveredIPv4().push_back({ (unsigned)(skb->data - skb->linkHeader),
                               skb->networkHeader == skb->data, skb->pktType,
                               Bytes(skb->data, skb->data + skb->len),
                               skb->csumDone != 0 });
}

inline int64 &
FakeSec()
{
   static int64 sec;
   return sec;
}

inline int
FixtureClock(int64 *sec, int *usec)
{
   *sec = FakeSec();
   *usec = 500000;
   return 0;
}

class NatDevFixture : public ::testing::Test {
protected:
   /* The guest's and the daemon's MAC (the fake device's default). */
   const Bytes guest = Mac("02:4e:57:01:02:03");
   const Bytes nat = Mac("02:4e:57:11:22:33");
   const Bytes bcast = Mac("ff:ff:ff:ff:ff:ff");

   void SetUp() override
   {
      FakeDev_Register();
      FakeDev_Reset();
      Nat_InitSettings("ostrel");
      Replace(&natConfigPath, dir_.File("nat.conf"));
      Replace(&natMacFilePath, dir_.File("mac"));
      SetNetwork("10.254.254.1", "255.255.255.0");
      memcpy(natHostMAC, natDefaultHostMAC, 6);
      natAllowAnyOUI = FALSE;
      natArpExpireTimeout = 300;
      natTimerClockSource = FixtureClock;
      SetClock(1000000);
      DeliveredIPv4().clear();
      natDevIPv4Input = RecordIPv4;
   }

   void TearDown() override
   {
      NatARP_FreeAll();
      NatPoll_CloseAll();
      natTimerClockSource = NatTimer_GetTimeOfDay;
      natDevIPv4Input = NatIP_Receive;
   }

   static void Replace(char **path, const std::string &value)
   {
      free(*path);
      *path = strdup(value.c_str());
   }

   static void SetNetwork(const char *gateway, const char *mask)
   {
      natGatewayAddr = inet_addr(gateway);
      natNetmask = inet_addr(mask);
      natNetwork = natGatewayAddr & natNetmask;
      natBroadcast = natGatewayAddr | ~natNetmask;
   }

   static void SetClock(int64 sec)
   {
      FakeSec() = sec;
      NatTimer_UpdateClock();
   }

   /* Moves the clock to sec and runs what is due. */
   static void AdvanceTo(int64 sec)
   {
      SetClock(sec);
      NatTimer_RunExpired();
   }

   void OpenFake()
   {
      ASSERT_EQ(0, NatDev_Open("fake0"));
      ASSERT_GE(fakeDevRecord.wire, 0);
   }

   /* One frame through the daemon's frame reader. */
   void Deliver(const Bytes &frame)
   {
      ASSERT_TRUE(WireSend(frame));
      Nat_LoopTurn();
   }

   static Bytes Eth(const Bytes &dst, const Bytes &src, unsigned type,
                    const Bytes &payload)
   {
      return Cat({ dst, src, Be16(type), payload });
   }

   TempDir dir_;
};

}  // namespace nattest

#endif
