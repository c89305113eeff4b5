/* main.cpp --
 *    Entry of the NAT daemon.
 */
#include "nat.h"

int
main(int argc, char **argv)
{
   return Nat_Main(argc, argv);
}
