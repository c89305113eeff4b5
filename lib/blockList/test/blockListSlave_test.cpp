/* blockListSlave_test.cpp --
 *    The helper-process mapper against a stand-in helper: a shell script
 *    that records its arguments and prints what the test put beside it.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "childProcess.h"
#include "rpcslaveStandIn.h"
#include "testLog.h"

#include "blockList.h"

namespace {

const char kMap[] =
   "Handle: 0x1 0x2a\n"
   "Mapping for file d;$(x).hvdk (1024 bytes in Size):\n"
   "[0:1024] --> [lun/1:(0 --> 1024)]\n"
   "NUM_PROPERTIES: 1\n"
   "PROPERTY: ddb.toolsVersion --- 7\n";

class SlaveMapper : public ::testing::Test {
protected:
   void SetUp() override {
      StartTestLog(tmp_ / "b.log");
      ASSERT_TRUE(BlockList_SetHelperPath(InstallRpcslave(tmp_.path()).c_str()));
   }
   void TearDown() override {
      BlockList_SetHelperPath(NULL);
      Log_Exit();
   }
   void Reply(const std::string &verb, const std::string &text) {
      WriteFile(tmp_ / (verb + ".out"), text);
   }
   std::string Args() { return TakeRpcslaveArgs(tmp_.path()); }
   std::string LogText() { return Unprefixed(ReadFile(tmp_ / "b.log")); }
   /* No helper is left unwaited for. */
   static bool NoChildren() {
      return waitpid(-1, NULL, WNOHANG) < 0 && errno == ECHILD;
   }
   static int LunOpen(BlockList *, uint32, const char *, void **h) {
      *h = NULL;
      return 0;
   }
   static int LunClose(BlockList *, uint32, const char *, void *) { return 0; }

   uint32 Get(BlockListClient *c, BlockList **list,
              const char *file = "d;$(x).hvdk",
              uint32 type = BLOCKLIST_MAP_VIRTDISK) {
      return BlockList_GetBlockList(c, file, type, NULL, LunOpen, LunClose,
                                    list);
   }

   TempDir tmp_;
};

TEST_F(SlaveMapper, RunsTheHelperWithItsArgumentListsAndWaitsForIt)
{
   /* A descriptor the process holds is not the helper's. */
   int fd = open("/dev/null", O_RDONLY);
   ASSERT_EQ(dup2(fd, 50), 50);
   close(fd);

   BlockListClient *c = NULL;
   ASSERT_EQ(BlockList_Connect(BLOCKLIST_PROTO_DEFAULT, "srv-1", "n", "r", &c),
             0u);
   Reply("GetBlockList", kMap);
   BlockList *list = NULL;
   ASSERT_EQ(Get(c, &list), 0u) << LogText();
   EXPECT_EQ(Args(), "srv-1|GetBlockList|VirtDisk|d;$(x).hvdk|-|\n");
   char *v = BlockList_GetProperty(list, "ddb.toolsVersion");
   EXPECT_STREQ(v, "7");
   free(v);

   EXPECT_EQ(BlockList_Renew(c, list), 0u);
   EXPECT_EQ(Args(), "srv-1|Renew|0x0|0x0000002a|-|\n");
   EXPECT_TRUE(NoChildren());
   EXPECT_EQ(BlockList_Done(c, list), 0u);
   EXPECT_EQ(Args(), "srv-1|Release|0x0|0x0000002a|-|\n");
   EXPECT_TRUE(NoChildren());

   /* Files, and handles of more than eight digits. */
   std::string map = kMap;
   map.replace(map.find("0x2a"), 4, "0x123456789a");
   map.replace(map.find("d;$(x).hvdk"), 11, "f");
   Reply("GetBlockList", map);
   ASSERT_EQ(Get(c, &list, "f", BLOCKLIST_MAP_FILE), 0u);
   EXPECT_EQ(Args(), "srv-1|GetBlockList|File|f|-|\n");
   EXPECT_EQ(BlockList_Done(c, list), 0u);
   EXPECT_EQ(Args(), "srv-1|Release|0x0|0x123456789a|-|\n");
   BlockList_Disconnect(c);
   EXPECT_TRUE(NoChildren());
   close(50);
}

TEST_F(SlaveMapper, AnswersThatDoNotReadAreRefused)
{
   BlockListClient *c = NULL;
   ASSERT_EQ(BlockList_Connect(BLOCKLIST_PROTO_SLAVE, "srv", "", "", &c), 0u);
   struct {
      const char *what;
      std::string reply;
      uint32 code;
      const char *release;   /* the release run, if any */
      const char *logged;
   } cases[] = {
      {"helper's code", "*RESULT* 5\n", BLOCKLIST_LOCKED, NULL, ""},
      {"zero without a handle", "*RESULT* 0\n", BLOCKLIST_RPC, NULL,
       "Could not read block list handle\n"},
      {"no handle", "Hello\n", BLOCKLIST_RPC, NULL,
       "Could not read block list handle\n"},
      {"nothing", "", BLOCKLIST_RPC, NULL, "Could not read block list handle\n"},
      {"no header", "Handle: 0x1 0x7\nMapping for file other (1 bytes in Size):\n",
       BLOCKLIST_NOENT, "srv|Release|0x0|0x00000007|-|\n", ""},
      {"bad mapping", "Handle: 0x1 0x7\n"
                      "Mapping for file d;$(x).hvdk (1024 bytes in Size):\n"
                      "[0:1024] --> [lun/1:(0]\n",
       BLOCKLIST_RPC, "srv|Release|0x0|0x00000007|-|\n",
       "Could only map 5 tokens (6 expected)\n"},
   };
   for (const auto &k : cases) {
      SCOPED_TRACE(k.what);
      Reply("GetBlockList", k.reply);
      BlockList *list = NULL;
      EXPECT_EQ(Get(c, &list), k.code);
      EXPECT_EQ(list, nullptr);
      std::string want = "srv|GetBlockList|VirtDisk|d;$(x).hvdk|-|\n";
      EXPECT_EQ(Args(), want + (k.release != NULL ? k.release : ""));
      EXPECT_NE(LogText().find(k.logged), std::string::npos);
      EXPECT_TRUE(NoChildren());
   }

   /* Renewal and release answers without a code. */
   Reply("GetBlockList", kMap);
   BlockList *list = NULL;
   ASSERT_EQ(Get(c, &list), 0u);
   Reply("Renew", "*RESULT* 9\n");
   EXPECT_EQ(BlockList_Renew(c, list), 9u);
   Reply("Renew", "renewed\n");
   EXPECT_EQ(BlockList_Renew(c, list), (uint32)BLOCKLIST_RPC);
   EXPECT_NE(LogText().find("Could not read return code from rpcslave\n"),
             std::string::npos);
   Reply("Release", "");
   EXPECT_EQ(BlockList_Done(c, list), (uint32)BLOCKLIST_RPC);
   EXPECT_TRUE(NoChildren());
   BlockList_Disconnect(c);
}

TEST_F(SlaveMapper, TheHelperPathIsAbsoluteAndOneHostIsKept)
{
   EXPECT_FALSE(BlockList_SetHelperPath("rpcslave"));
   EXPECT_FALSE(BlockList_SetHelperPath("bin/rpcslave"));
   BlockListClient *a = NULL, *b = NULL, *c = NULL;
   EXPECT_EQ(BlockList_Connect(BLOCKLIST_PROTO_SLAVE, "", "", "", &a),
             (uint32)BLOCKLIST_BADARG);
   ASSERT_EQ(BlockList_Connect(BLOCKLIST_PROTO_SLAVE, "one", "", "", &a), 0u);
   ASSERT_EQ(BlockList_Connect(BLOCKLIST_PROTO_SLAVE, "one", "", "", &b), 0u);
   EXPECT_EQ(BlockList_Connect(BLOCKLIST_PROTO_SLAVE, "two", "", "", &c),
             (uint32)BLOCKLIST_INITTWICE);
   BlockList_Disconnect(a);
   EXPECT_EQ(BlockList_Connect(BLOCKLIST_PROTO_SLAVE, "two", "", "", &c),
             (uint32)BLOCKLIST_INITTWICE);
   BlockList_Disconnect(b);
   /* The last user gone, another host may come. */
   ASSERT_EQ(BlockList_Connect(BLOCKLIST_PROTO_SLAVE, "two", "", "", &c), 0u);

   ASSERT_TRUE(BlockList_SetHelperPath((tmp_ / "missing").c_str()));
   BlockList *list = NULL;
   EXPECT_EQ(Get(c, &list), (uint32)BLOCKLIST_RPC);
   EXPECT_EQ(list, nullptr);
   EXPECT_TRUE(NoChildren());
   BlockList_Disconnect(c);
   std::string log = LogText();
   EXPECT_NE(log.find("Host name missing\n"), std::string::npos);
   EXPECT_NE(log.find("SlaveMapper is already initialized\n"),
             std::string::npos);
   EXPECT_NE(log.find("Could not start " + (tmp_ / "missing")),
             std::string::npos);
}

} // namespace
