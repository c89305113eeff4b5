/* ipcMessages_test.cpp --
 *    The message catalogue and the interface version table.
 */
#include <map>
#include <tuple>

#include "ipcTestUtil.h"

namespace {

// Pins down two tables: the message catalogue, which gives a message number its name, kind,
// signature and routing, and the version table, which turns those numbers into the wire numbers of
// other interface versions. One catalogue test walks the whole number range and compares totals
// per routing group, the other compares chosen rows field by field. The version test needs no
// fixture and checks that the forward and reverse arrays undo each other. Adding a message changes
// the row total and one group count, so the expected map has to move with it.
class IPCCatalogue : public IPCFixture {};

TEST_F(IPCCatalogue, EveryRowIsDeclaredAndFoundByNumberAndName)
{
   /* Rows by routing columns (destination type, must specify, role mask,
    * kind), with the number of rows that share them. */
   typedef std::tuple<uint32, Bool, uint32, int32> Route;
   // The counts add up to 291, so both comparisons after the loop can hold only while
   // IPC_NUM_MESSAGES is 291.
   const std::map<Route, int> groups = {
      {{0, 1, 0x2b0000, 4753}, 2},    {{0, 1, 0xffffffff, 4755}, 6},
      {{1, 0, 0x2b0000, 4753}, 4},    {{1, 0, 0x2b0000, 4755}, 4},
      {{1, 0, 0x460000, 4753}, 10},   {{1, 0, 0x460000, 4755}, 11},
      {{1, 0, 0xffffffff, 4753}, 21}, {{1, 0, 0xffffffff, 4754}, 8},
      {{1, 0, 0xffffffff, 4755}, 69}, {{2, 1, 0x10000, 4753}, 12},
      {{2, 1, 0x10000, 4755}, 1},     {{6, 1, 0x2b0000, 4753}, 1},
      {{6, 1, 0x2b0000, 4754}, 9},    {{6, 1, 0xffffffff, 4753}, 44},
      {{6, 1, 0xffffffff, 4754}, 2},  {{6, 1, 0xffffffff, 4755}, 19},
      {{8, 0, 0x180000, 4753}, 20},   {{8, 0, 0xffffffff, 4753}, 2},
      {{34, 0, 0x10000, 4754}, 1},    {{34, 0, 0xffffffff, 4754}, 10},
      {{136, 0, 0x100000, 4753}, 10}, {{136, 0, 0x460000, 4753}, 2},
      {{136, 0, 0x460000, 4755}, 1},  {{136, 0, 0xffffffff, 4753}, 12},
      {{136, 0, 0xffffffff, 4755}, 10},
   };
   std::map<Route, int> seen;
   int rows = 0;

   for (int32 n = 0; n < VMXFER_MAX_MESSAGES; n++) {
      const char *name = VMXfer_GetName(n);
      // Names starting with "T_" are left out, or they would raise the row total and the group
      // counts.
      if (name == NULL || strncmp(name, "T_", 2) == 0) {
         continue;
      }
      VMXferMsgDecl *d = VMXferGetDecl(n);
      rows++;
      seen[Route(d->destType, d->mustSpecifyDest, d->roleMask, d->kind)]++;
      // Names have to be unique: with two rows of one name, the lookup could return only one of
      // the two numbers.
      EXPECT_EQ(VMXfer_FindByName(name), n) << name;
   }
   EXPECT_EQ(rows, IPC_NUM_MESSAGES);
   // Comparing whole maps catches a wrong count, a missing group and an unexpected new group
   // alike.
   EXPECT_EQ(seen, groups);

   /* Numbers without a row: no name, no signature, kind 0. */
   for (int32 n : {0, 6, 50, 125, 128, 129, 144, 299, 332, 513, 516, 551, 1023}) {
      EXPECT_EQ(VMXfer_GetName(n), nullptr) << n;
      EXPECT_EQ(VMXfer_GetKind(n), 0) << n;
   }
   // Not found is reported as 0, which is unambiguous because number 0 has no row.
   EXPECT_EQ(VMXfer_FindByName("VMX_NoSuchMessage"), 0);
}

TEST_F(IPCCatalogue, TellingRows)
{
   struct {
      int32 number;
      const char *name;
      int32 kind;
      uint32 role;
      const char *sig;
      uint32 dest;
      Bool must;
   } rows[] = {
      {1, "IPC_InitialMessage", 4755, 0xffffffff, "<d<d", 0, 1},
      {2, "IPC_QueryInterface", 4755, 0xffffffff, ">s>d>d<d<d<d<a", 0, 1},
      {3, "IPC_Farewell", 4755, 0xffffffff, "", 0, 1},
      {191, "IPC_CallerID", 4755, 0xffffffff, "<d", 0, 1},
      {192, "IPC_GetCurrentThreadID", 4755, 0xffffffff, "<d", 0, 1},
      {193, "IPC_GetThreadIDUsername", 4755, 0xffffffff, ">d<s", 0, 1},
      {130, "Disk_CreatePlainDisk", 4753, 0x460000, ">s>d>d>d>d>b", 1, 0},
      {150, "Usb_EnumerateDevices", 4755, 0x460000, "&l<d&s<d&d<d<v", 1, 0},
      {164, "IPCTest_ArrayMixed1", 4754, 0x2b0000, "*f>d*a>d>b<d<l<s<f", 6, 1},
      {235, "MKSServer_UpdateSelection", 4753, 0x100000, ">d*d>d", 136, 0},
      {240, "MKSClient_ReceiveFBLayout", 4753, 0x180000, ">d>d>d>d>d>d>d>d>d>d>d>d>d", 8, 0},
      {436, "Main_UIThreadID", 4755, 0x2b0000, "<d", 1, 0},
      {437, "Main_MKSThreadID", 4755, 0x2b0000, "<d", 1, 0},
      {480, "VUIPostX", 4754, 0xffffffff, ">d>s<v", 1, 0},
      {547, "VMServerd_VMQuery", 4754, 0xffffffff, "*s>d*s>d&s<d<a", 34, 0},
      {549, "VMServerd_GetProductInfo", 4754, 0xffffffff, "<s<s<s<d<v", 34, 0},
      {550, "VMServerd_ReserveMAC", 4754, 0x10000, ">s<a", 34, 0},
   };
   for (auto &r : rows) {
      VMXferMsgDecl *d = VMXferGetDecl(r.number);
      EXPECT_STREQ(d->name, r.name);
      EXPECT_EQ(d->kind, r.kind) << r.name;
      EXPECT_EQ(d->roleMask, r.role) << r.name;
      EXPECT_STREQ(d->signature, r.sig) << r.name;
      EXPECT_EQ(d->destType, r.dest) << r.name;
      EXPECT_EQ(d->mustSpecifyDest, r.must) << r.name;
   }
   // Of the five "<" items in "<s<s<s<d<v" the final "v" adds no output word, which leaves 4.
   EXPECT_EQ(VMXfer_GetOutputWordCount(549), 4);
   EXPECT_STREQ(VMXferGetDecl(549)->inSig, "");
   EXPECT_STREQ(VMXferGetDecl(3)->inSig, "");
   EXPECT_EQ(VMXferGetDecl(3)->outSig, nullptr);   /* a send of it does not wait */
}

TEST(IPCVersionTable, RowsAndFixedEntries)
{
   // Newest version first; the order matters because the checks below address rows by index.
   struct {
      int32 major, minor, reverseLen;
   } rows[] = {{11, 6, 551}, {10, 34, 802}, {9, 11, 781}, {8, 10, 760},
               {6, 20, 719}, {4, 2, 676},   {2, 0, 674}};
   const IPCVersionRow *t = IPCVersionTable();

   for (size_t i = 0; i < ARRAYSIZE(rows); i++) {
      SCOPED_TRACE(i);
      const IPCVersionRow &r = t[i];
      EXPECT_EQ(r.major, rows[i].major);
      EXPECT_EQ(r.minor, rows[i].minor);
      EXPECT_EQ(r.forwardLen, 551);
      EXPECT_EQ(r.reverseLen, rows[i].reverseLen);
      // forward is indexed by our number and yields the wire number, -1 for a number without a
      // catalogue row, or -2 for a message that version lacks.
      for (int32 n = 0; n < r.forwardLen; n++) {
         int32 wire = r.forward[n];
         bool known = IPCMessageIsCatalogued(n);

         if (!known) {
            EXPECT_EQ(wire, -1) << n;
         } else if (wire >= 1) {
            // An ASSERT, because the next line uses wire as an index into reverse.
            ASSERT_LT(wire, r.reverseLen) << n;
            EXPECT_EQ(r.reverse[wire], n) << n;   /* the same number back */
            if (n <= 127 || i == 0) {
               EXPECT_EQ(wire, n);                /* never translated */
            }
         } else {
            EXPECT_EQ(wire, -2) << n;
         }
      }
      // The loop above starts from our numbers; this one starts from the wire side and finds a
      // reverse entry that no forward entry leads to. In row 1, for example, 130 goes out as 133,
      // so reverse[133] must be 130.
      for (int32 w = 0; w < r.reverseLen; w++) {
         if (r.reverse[w] >= 1) {
            EXPECT_EQ(r.forward[r.reverse[w]], w);
         }
      }
   }
   // A major of 0 ends the table; code that walks the rows stops on it.
   EXPECT_EQ(t[7].major, 0);

   EXPECT_EQ(t[1].forward[130], 133);
   EXPECT_EQ(t[1].forward[550], 790);
   for (int32 n : {131, 541, 545, 546, 547, 548, 549, 550}) {
      EXPECT_EQ(t[6].forward[n], -2) << n;
   }
   EXPECT_GE(t[6].forward[540], 128);   /* present in 2.0 */
   // Low numbers are never renumbered but can be absent: 5 is missing from 4.2 and 2.0, and 126
   // and 127 already from 6.20.
   for (int i = 0; i < 7; i++) {
      EXPECT_EQ(t[i].forward[5], i >= 5 ? -2 : 5) << i;
      EXPECT_EQ(t[i].forward[126], i >= 4 ? -2 : 126) << i;
      EXPECT_EQ(t[i].forward[127], i >= 4 ? -2 : 127) << i;
      EXPECT_EQ(t[i].forward[1], 1);
   }
}

} // namespace
