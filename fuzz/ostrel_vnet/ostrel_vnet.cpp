/* ostrel_vnet.cpp --
 *    Frames from the guest behind their virtio-net header, as a TAP with
 *    offloads hands them over: the header's flags, GSO type and checksum
 *    offsets are the guest's. The input is the header and the frame as
 *    read; the first byte asks for the IPv4 header checksum to be made
 *    right (so TCP segment runs get past it), the rest is what the
 *    device read. The daemon keeps its state from input to input.
 */
#include <unistd.h>

#include "ostrelHarness.h"

using namespace ostrelfuzz;
using nattest::Bytes;

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   Start("ostrel_vnet", true);
   NatARP_Set(inet_addr("10.254.254.2"), GuestMac().data());
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   const size_t ipAt = NAT_DEV_VNET_HLEN + NAT_ETH_HLEN;

   if (size == 0 || size - 1 > NAT_DEV_VNET_HLEN + NAT_DEV_READ_SIZE) {
      return 0;
   }
   Bytes read(data + 1, data + size);
   if ((data[0] & 1) && read.size() >= ipAt + 20) {
      size_t hlen = (read[ipAt] & 15) * 4u;
      if (hlen >= 20 && ipAt + hlen <= read.size()) {
         read[ipAt + 10] = read[ipAt + 11] = 0;
         unsigned sum = nattest::Checksum(
            Bytes(read.begin() + ipAt, read.begin() + ipAt + hlen));
         read[ipAt + 10] = (uint8_t)(sum >> 8);
         read[ipAt + 11] = (uint8_t)sum;
      }
   }
   if (write(nattest::fakeDevRecord.wire, read.data(), read.size()) < 0) {
      return 0;
   }
   Deliver(Bytes());
   return 0;
}
