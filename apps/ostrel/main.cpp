/* main.cpp --
 *    Entry of the NAT daemon.
 */
#include <malloc.h>

#include "nat.h"

int
main(int argc, char **argv)
{
   /* Guest segments come and go in 64 KiB pieces: with the default trim
    * the heap's top went back to the kernel and was faulted in afresh
    * many times a millisecond. What stays held is bounded by this. */
   mallopt(M_TRIM_THRESHOLD, 32 << 20);
   mallopt(M_MMAP_THRESHOLD, 1 << 20);
   return Nat_Main(argc, argv);
}
