/* ketlanstateSchema.cpp --
 *    The virtual-network state below the host's node, as tables of
 *    declaration steps.
 */
#include "ketlanstateSchema.h"
#include "vmdbSchema.h"
#include "vmdbSchemaSteps.h"

namespace {

// Declares the schema of the virtual networks and network cards by running step tables against one
// shared VmdbDeclSchemaState. KetlanStateSchema_Declare is the way in: its table opens the state
// node and, inside val, calls the two other routines, which add their trees at that point. A DOWN
// needs its UP in the same table, or whatever the caller declares next lands at the wrong depth.
#define SERVICE_ACTIONS "none|start|stop|restart"

// supported stands beside val, not in it, so it is not part of the value that requests are made
// for. The request step follows the UP that closes val, when both trees below it are complete.
const VmdbDeclStep kState[] = {
   NODE("ketlanState"),
   DOWN,
      BOOL("supported", "0"),
      NODE("val"),
      DOWN,
         CALL(KetlanStateSchema_DeclareNetworks),
         CALL(KetlanStateSchema_DeclareNics),
      UP,
      CALL(VmdbSchema_DeclareStateReq),
   UP,
};

// defaultVNet and services are siblings of the network elements, so they exist once. A fresh
// element has vnet -1, which differs from the defaultVNet default of 0.
const VmdbDeclStep kNetworks[] = {
   NODE("ketlan"),
   DOWN,
      NODE("#"),
      DOWN,
         BOOL("present", "0"),
         INT("vnet", "-1"),
         STR("name"),
         STR("ipSubnetAddress"),
         STR("ipSubnetMask"),
         BOOL("bridged", "0"),
         NODE("adapter"),
         DOWN,
            BOOL("present", "0"),
            STR("ipAddress"),
         UP,
         NODE("nat"),
         DOWN,
            BOOL("present", "0"),
            STR("ipGatewayAddress"),
            INT("configPort", "0"),
            BOOL("activeFTP", "1"),
            BOOL("allowAnyOUI", "0"),
            INT("UDPTimeOut", "30"),
            ENUM("DNSPolicy", "order|rotate|burst", "order"),
            INT("DNSTimeout", "2"),
            INT("DNSRetries", "3"),
            BOOL("DNSAutodetect", "1"),
            INT("NBNSTimeout", "2"),
            INT("NBNSRetries", "3"),
            INT("NBDSTimeout", "3"),
            NODE("portForward"),
            DOWN,
               NODE("#"),
               DOWN,
                  BOOL("present", "0"),
                  ENUM("type", "tcp|udp", "tcp"),
                  STR("description"),
                  INT("hostPort", "0"),
                  INT("guestPort", "0"),
                  STR("ipAddress"),
               UP,
            UP,
            NODE("dnsNameServer"),
            DOWN,
               NODE("#"),
               DOWN,
                  BOOL("present", "0"),
                  STR("description"),
                  STR("name"),
                  STR("ipAddress"),
               UP,
            UP,
         UP,
         NODE("dhcp"),
         DOWN,
            BOOL("present", "0"),
            STR("leaseBeginIP"),
            STR("leaseEndIP"),
            BOOL("unlimitedLease", "1"),
            INT("defaultLeaseDuration", "1800"),
            INT("maxLeaseDuration", "7200"),
         UP,
      UP,
   UP,
   INT("defaultVNet", "0"),
   NODE("services"),
   DOWN,
      ENUM("dhcp", SERVICE_ACTIONS, "none"),
      ENUM("nat", SERVICE_ACTIONS, "none"),
      ENUM("userif", SERVICE_ACTIONS, "none"),
   UP,
};

// connectState is a state with its own requests inside the larger state's val, and its val is a
// plain choice, not a record.
const VmdbDeclStep kNics[] = {
   NODE("nic"),
   DOWN,
      NODE("#"),
      DOWN,
         BOOL("present", "0"),
         INT("id", "-1"),
         STR("name"),
         STR("printName"),
         INT("vnet", "-1"),
         STR("macAddress"),
         ENUM("type", "physical|virtual", "physical"),
         BOOL("active", "0"),
         NODE("connectState"),
         DOWN,
            ENUM("val", "disconnected|connected", "disconnected"),
            CALL(VmdbSchema_DeclareStateReq),
         UP,
      UP,
   UP,
};

} // namespace


void
KetlanStateSchema_Declare(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kState);
}


// Must be called with the position inside val, since ketlan is declared wherever the state stands.
void
KetlanStateSchema_DeclareNetworks(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kNetworks);
}


void
KetlanStateSchema_DeclareNics(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kNics);
}
