/* ostrel_dhcp.cpp --
 *    DHCP and BOOTP messages from a guest without an address, broadcast
 *    to the server port: each is answered or ignored, and every reply is
 *    a well-formed frame to a client port. Each input starts from an
 *    empty pool.
 */
#include "natDHCP.h"
#include "ostrelHarness.h"

using namespace ostrelfuzz;
using nattest::Bytes;

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   Start("ostrel_dhcp");
   natEnableDhcp = TRUE;
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   NatARP_FreeAll();
   natDHCPPoolNext = NAT_DHCP_POOL_FIRST;
   Bytes msg(data, data + size);
   Bytes ip = nattest::UdpPacket("0.0.0.0", "255.255.255.255", 68, 67, msg);
   nattest::WireSend(Eth(nattest::Mac("ff:ff:ff:ff:ff:ff"), 0x0800, ip));
   Turn();
   for (const Bytes &frame : nattest::WireRecvAll()) {
      nattest::Frame f = nattest::ParseFrame(frame);
      if (!f.ok || f.proto != 17) {
         continue;
      }
      FUZZ_CHECK(f.checksumOK && nattest::UdpChecksumOK(f));
      Bytes u = f.payload();
      FUZZ_CHECK(nattest::Get16(u, 0) == 67);
      FUZZ_CHECK(nattest::Get16(u, 2) == 68);
   }
   return 0;
}
