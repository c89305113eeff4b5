/* natPPTP.cpp --
 *    PPTP helper: finds the server's Outgoing-Call-Reply on a guest's
 *    control connection and makes the call's GRE mapping.
 */
#include <stdlib.h>
#include <string.h>

#include "natConfig.h"
#include "natPPTP.h"


static unsigned
Be16At(const uint8 *p)
{
   return (unsigned)p[0] << 8 | p[1];
}


void
NatPPTP_Attach(NatTCPConn *conn)
{
   NatPPTPHelper *h;

   if (NatConfig_GetInt("host", "activatepptp", 1) == 0) {
      return;
   }
   h = (NatPPTPHelper *)calloc(1, sizeof *h);
   if (h == NULL) {
      return;
   }
   h->recvHook = conn->recvHook;
   h->closeHook = conn->closeHook;
   conn->recvHook = NatPPTP_ScanControl;
   conn->closeHook = NatPPTP_Detach;
   conn->helper = h;
}


/* Ends the helper's hold on its mapping and closes it. */
static void
DropMapping(NatPPTPHelper *h)
{
   if (h->mapping != NULL) {
      h->mapping->helper = NULL;
      NatGRE_Close(h->mapping);
      h->mapping = NULL;
   }
}


int
NatPPTP_ScanControl(NatTCPConn *conn, uint8 *buf, int room, int *outLen)
{
   NatPPTPHelper *h = (NatPPTPHelper *)conn->helper;
   int r = h->recvHook(conn, buf, room, outLen);
   uint16 callId, peerCallId;
   NatGREMapping *m;

   if (r != NAT_TCP_READ_DATA || *outLen < NAT_PPTP_OCRP_LEN ||
       Be16At(buf) != NAT_PPTP_OCRP_LEN ||
       Be16At(buf + 2) != NAT_PPTP_CTRL_MESSAGE ||
       (Be16At(buf + 4) << 16 | Be16At(buf + 6)) != NAT_PPTP_MAGIC ||
       Be16At(buf + 8) != NAT_PPTP_OUT_CALL_REPLY) {
      return r;
   }
   memcpy(&callId, buf + 12, sizeof callId);
   memcpy(&peerCallId, buf + 14, sizeof peerCallId);
   m = NatGRE_Create(conn->guestAddr, peerCallId, conn->outsideAddr, callId);
   if (m == NULL) {
      return NAT_TCP_READ_RESET;
   }
   /* A later call replaces the earlier one, whose socket would otherwise
    * stay open until the daemon ends. */
   DropMapping(h);
   m->helper = h;
   h->mapping = m;
   return r;
}


void
NatPPTP_Detach(NatTCPConn *conn)
{
   NatPPTPHelper *h = (NatPPTPHelper *)conn->helper;

   h->closeHook(conn);
   DropMapping(h);
   conn->recvHook = h->recvHook;
   conn->closeHook = h->closeHook;
   conn->helper = NULL;
   free(h);
}
