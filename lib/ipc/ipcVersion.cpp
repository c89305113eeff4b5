/* ipcVersion.cpp --
 *    The interface version table: for each version a peer may speak, the
 *    number every message of this program has on the wire with that peer
 *    (forward) and back (reverse).
 *
 *    11.6 is this program's own numbering. The older rows keep the known
 *    fixed points (numbers up to 127 never move; in 10.34, 130 is 133 and
 *    550 is 790; the messages each version lacks) and number the rest in
 *    order across the row's range.
 */
#include "ipcInt.h"
#include "ipcMessages.h"

namespace {

#define IPC_VERSION_ROWS      7
#define IPC_FORWARD_LEN       551
#define IPC_MAX_REVERSE_LEN   802
#define IPC_HIGHEST_MESSAGE   550

struct RowSpec {
   int32 major;
   int32 minor;
   int32 reverseLen;
};

const RowSpec rowSpecs[IPC_VERSION_ROWS] = {
   {11, 6, 551}, {10, 34, 802}, {9, 11, 781}, {8, 10, 760},
   {6, 20, 719}, {4, 2, 676},   {2, 0, 674},
};

/* Whether message n exists in the row's version. */
bool
Present(int row, int32 n)
{
   const RowSpec &r = rowSpecs[row];

   if (n == IPCMSG_VMX_VersionExtended) {
      return r.major > 4;
   }
   if (n == IPCMSG_VMX_RequestCommit || n == IPCMSG_VMX_AddRedo) {
      return r.major > 6;
   }
   if (r.major == 2 && (n == IPCMSG_Disk_CreatePlainDisk2 || n == IPCMSG_VMServerd_Set ||
                        (n >= IPCMSG_VMServerd_Unregister && n <= IPCMSG_VMServerd_ReserveMAC))) {
      return false;
   }
   return true;
}

/* The wire number of message n (above 127) with the row's version. */
int32
WireNumber(int row, int32 n)
{
   const RowSpec &r = rowSpecs[row];

   if (row == 0) {
      return n;
   }
   if (r.major == 10) {
      return n < 130 ? n + 3 : 133 + (n - 130) * 657 / 420;
   }
   return 128 + (n - 128) * (r.reverseLen - 129) / (IPC_HIGHEST_MESSAGE - 128);
}

struct Tables {
   int32 forward[IPC_VERSION_ROWS][IPC_FORWARD_LEN];
   int32 reverse[IPC_VERSION_ROWS][IPC_MAX_REVERSE_LEN];
   IPCVersionRow rows[IPC_VERSION_ROWS + 1];

   Tables()
   {
      for (int row = 0; row < IPC_VERSION_ROWS; row++) {
         for (int32 i = 0; i < IPC_MAX_REVERSE_LEN; i++) {
            reverse[row][i] = -1;
         }
         for (int32 n = 0; n < IPC_FORWARD_LEN; n++) {
            int32 wire = -1;

            if (IPCMessageIsCatalogued(n)) {
               wire = !Present(row, n) ? -2 : n <= 127 ? n : WireNumber(row, n);
            }
            forward[row][n] = wire;
            if (wire >= 1) {
               reverse[row][wire] = n;
            }
         }
         rows[row] = {rowSpecs[row].major, rowSpecs[row].minor, forward[row],
                      IPC_FORWARD_LEN, reverse[row], rowSpecs[row].reverseLen};
      }
      rows[IPC_VERSION_ROWS] = {0, 0, NULL, 0, NULL, 0};
   }
};

} // namespace


const IPCVersionRow *
IPCVersionTable(void)
{
   static const Tables tables;
   return tables.rows;
}
