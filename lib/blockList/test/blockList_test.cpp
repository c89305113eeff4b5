/* blockList_test.cpp --
 *    Block lists read from map files and from a protocol of the test's
 *    own: the checks of a map, lookups, the unit callbacks and the
 *    protocol registry.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "childProcess.h"
#include "testLog.h"

#include "blockListInt.h"

namespace {

class BlockListTest : public ::testing::Test {
protected:
   void SetUp() override { StartTestLog(tmp_ / "b.log"); }
   void TearDown() override { Log_Exit(); }
   std::string LogText() { return Unprefixed(ReadFile(tmp_ / "b.log")); }

   /* The list of disk in map file text, through protocol "file". */
   uint32 FromMapFile(const std::string &text, BlockList **list,
                      const char *disk = "disk.hvdk") {
      WriteFile(tmp_ / "map", text);
      uint32 err = BlockList_Connect(BLOCKLIST_PROTO_FILE,
                                     (tmp_ / "map").c_str(), "", "", &client_);
      if (err != BLOCKLIST_SUCCESS) {
         return err;
      }
      err = BlockList_GetBlockList(client_, disk, BLOCKLIST_MAP_VIRTDISK,
                                   this, LunOpen, LunClose, list);
      if (err != BLOCKLIST_SUCCESS) {
         Disconnect();
      }
      return err;
   }
   void Disconnect() {
      BlockList_Disconnect(client_);
      client_ = NULL;
   }

   /* The units open under their names; failName fails its open. */
   static int LunOpen(BlockList *list, uint32 protocol, const char *name,
                      void **handle) {
      BlockListTest *t = (BlockListTest *)BlockList_GetContext(list);
      t->calls_.push_back("open " + std::to_string(protocol) + " " + name);
      if (t->failName_ == name) {
         return 77;
      }
      *handle = (void *)strdup(name);
      return 0;
   }
   static int LunClose(BlockList *list, uint32, const char *name,
                       void *handle) {
      BlockListTest *t = (BlockListTest *)BlockList_GetContext(list);
      t->calls_.push_back(std::string("close ") + name);
      EXPECT_STREQ((const char *)handle, name);
      free(handle);
      return 0;
   }

   TempDir tmp_;
   BlockListClient *client_ = NULL;
   std::vector<std::string> calls_;
   std::string failName_;
};

const char kMap[] =
   "Some banner\n"
   "Mapping for file other.hvdk (512 bytes in Size):\n"
   "[0:512] --> [lunX/0:(0 --> 512)]\n"
   "Mapping for file disk.hvdk (3072 bytes in Size):\n"
   "[0:1024] --> [  lunA/3:(4096 --> 5120)]\n"
   "[1024:512] --> [<ZERO>/0:(0 --> 512)]\n"
   "[1536:1536] --> [lunA/3:(65536 --> 67072)]\n"
   "NUM_PROPERTIES: 2\n"
   "PROPERTY: CID --- 0000002a\n"
   "PROPERTY: ddb.adapterType --- lsilogic\n";

TEST_F(BlockListTest, ACompleteMapFileBuildsTheListOfTheRequestedFile)
{
   BlockList *list = NULL;
   ASSERT_EQ(FromMapFile(kMap, &list), 0u) << LogText();
   EXPECT_EQ(BlockList_GetSize(list), 3072u);
   EXPECT_EQ(BlockList_GetBlockSize(list), 512u);
   EXPECT_EQ(BlockList_GetContext(list), this);

   char *v = BlockList_GetProperty(list, "CID");
   EXPECT_STREQ(v, "0000002a");
   free(v);
   EXPECT_EQ(BlockList_GetProperty(list, "cid"), nullptr);
   char **names = BlockList_GetPropertyNames(list);
   ASSERT_NE(names, nullptr);
   EXPECT_STREQ(names[0], "CID");
   EXPECT_STREQ(names[1], "ddb.adapterType");
   EXPECT_EQ(names[2], nullptr);
   for (char **p = names; *p != NULL; p++) {
      free(*p);
   }
   free(names);

   ASSERT_EQ(BlockList_StartIO(list), 0u);
   /* Units in the order the map names them, leading blanks gone. */
   EXPECT_EQ(calls_, (std::vector<std::string>{"open 1 lunA/3",
                                               "open 1 <ZERO>/0"}));
   struct {
      uint64 offset;
      uint32 code;
      const char *lun;
      uint64 physical, left;
   } cases[] = {
      {0, 0, "lunA/3", 4096, 1024},
      {1023, 0, "lunA/3", 5119, 1},
      {1024, 0, "<ZERO>/0", 0, 512},
      {1536, 0, "lunA/3", 65536, 1536},
      {3071, 0, "lunA/3", 67071, 1},
      {3072, BLOCKLIST_BEYONDEND, NULL, 0, 0},
      {~0ull, BLOCKLIST_BEYONDEND, NULL, 0, 0},
   };
   for (const auto &c : cases) {
      void *h = NULL;
      uint64 phys = 0, left = 0;
      ASSERT_EQ(BlockList_Map(list, c.offset, &h, &phys, &left), c.code)
         << c.offset;
      if (c.code == 0) {
         EXPECT_STREQ((const char *)h, c.lun) << c.offset;
         EXPECT_EQ(phys, c.physical) << c.offset;
         EXPECT_EQ(left, c.left) << c.offset;
      }
   }
   EXPECT_EQ(BlockList_Map(list, 5, NULL, NULL, NULL), 0u);

   EXPECT_EQ(BlockList_StartIO(list), (uint32)BLOCKLIST_STARTED);
   EXPECT_EQ(BlockList_Done(client_, list), (uint32)BLOCKLIST_NOTENDED);
   EXPECT_EQ(BlockList_Renew(client_, list), 0u);
   EXPECT_EQ(BlockList_EndIO(list), 0u);
   EXPECT_EQ(BlockList_EndIO(list), BLOCKLIST_BADSTATUS);
   /* Ended lists start again. */
   EXPECT_EQ(BlockList_StartIO(list), 0u);
   EXPECT_EQ(BlockList_EndIO(list), 0u);
   EXPECT_EQ(calls_.size(), 8u);
   EXPECT_EQ(calls_[2], "close lunA/3");
   EXPECT_EQ(calls_[3], "close <ZERO>/0");
   EXPECT_EQ(BlockList_Done(client_, list), 0u);
   Disconnect();

   std::string log = LogText();
   EXPECT_NE(log.find("MSW: Getting Map for disk.hvdk"), std::string::npos);
   EXPECT_NE(log.find("MSW: Get Map returning status: 0"), std::string::npos);
   EXPECT_NE(log.find("Invalid status for StartIO\n"), std::string::npos);
   EXPECT_NE(log.find("Call close first before calling done.\n"),
             std::string::npos);
   EXPECT_NE(log.find("Invalid status for EndIO\n"), std::string::npos);
   EXPECT_NE(log.find("Renewing lease for handle "), std::string::npos);
   EXPECT_NE(log.find("MSW: Release request for handle "), std::string::npos);
}

TEST_F(BlockListTest, MapFilesThatDoNotReadAreRefused)
{
   const std::string head = "Mapping for file disk.hvdk (1024 bytes in Size):\n";
   const std::string props = "NUM_PROPERTIES: 0\n";
   const std::string longName(108, 'n');
   const std::string v2047(2047, 'v');
   const std::string v2048(2048, 'v');
   struct {
      const char *what;
      std::string text;
      uint32 code;
      const char *logged;
   } cases[] = {
      {"no header", "Mapping for file other.hvdk (1024 bytes in Size):\n"
                    "[0:1024] --> [a/0:(0 --> 1024)]\n" + props,
       BLOCKLIST_NOENT, "Could not get block layout: no such file or virtual disk.\n"
                        "RPC call failed.\n"},
      {"non-sequential", head + "[0:512] --> [a/0:(0 --> 512)]\n"
                                "[1024:512] --> [a/0:(512 --> 1024)]\n" + props,
       BLOCKLIST_GENERIC,
       "Non-sequential map queries are not handled by the file mapper engine.\n"
       "GetMap returned error 1: Map past end?\n"},
      {"short line", head + "[0:1024] --> [a/0]\n" + props, BLOCKLIST_RPC,
       "Unexpected value in mapping file.\nCould only map 4 tokens (6 expected)\n"},
      {"missing mappings", head + props, BLOCKLIST_RPC,
       "Could only map 0 tokens (6 expected)\n"},
      {"LUN name of 108", head + "[0:1024] --> [" + longName + "/0:(0 --> 1)]\n" +
                              props,
       BLOCKLIST_RPC, "Could only map 3 tokens (6 expected)\n"},
      {"empty mapping", head + "[0:0] --> [a/0:(0 --> 0)]\n" + props,
       BLOCKLIST_RPC, "Unexpected value in mapping file.\n"},
      {"past the end", head + "[0:1536] --> [a/0:(0 --> 1536)]\n" + props,
       BLOCKLIST_INCOMPLETE, "Incomplete mapping received.\n"},
      {"no count", head + "[0:1024] --> [a/0:(0 --> 1024)]\n", BLOCKLIST_RPC,
       "Could not determine the number of properties.\n"},
      {"count beyond the lines", head + "[0:1024] --> [a/0:(0 --> 1024)]\n"
                                        "NUM_PROPERTIES: 2\nPROPERTY: a --- b\n",
       BLOCKLIST_RPC, "Could not scan PROPERTY string\n"},
      {"value of 2048", head + "[0:1024] --> [a/0:(0 --> 1024)]\n"
                               "NUM_PROPERTIES: 1\nPROPERTY: a --- " + v2048 + "\n",
       BLOCKLIST_RPC, "Could not scan PROPERTY string\n"},
      {"name of 2048", head + "[0:1024] --> [a/0:(0 --> 1024)]\n"
                              "NUM_PROPERTIES: 1\nPROPERTY: " + v2048 + " --- b\n",
       BLOCKLIST_RPC, "Could not scan PROPERTY string\n"},
      {"line over 2048 bytes", head + "[0:1024] --> [a/0:(0 --> 1024)]" +
                                  std::string(2100, ' ') + "\n" + props,
       BLOCKLIST_RPC, "Could only map 0 tokens (6 expected)\n"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      size_t mark = LogText().size();
      BlockList *list = (BlockList *)&list;
      EXPECT_EQ(FromMapFile(c.text, &list), c.code);
      EXPECT_EQ(list, nullptr);
      std::string log = LogText().substr(mark);
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
      EXPECT_TRUE(calls_.empty());
   }

   /* 2047 characters are still a value. */
   BlockList *list = NULL;
   ASSERT_EQ(FromMapFile(head + "[0:1024] --> [a/0:(0 --> 1024)]\n"
                                "NUM_PROPERTIES: 1\nPROPERTY: " + v2047 +
                                " --- " + v2047 + "\n", &list), 0u);
   char *v = BlockList_GetProperty(list, v2047.c_str());
   EXPECT_EQ(std::string(v != NULL ? v : ""), v2047);
   free(v);
   EXPECT_EQ(BlockList_Done(client_, list), 0u);
   Disconnect();
}

TEST_F(BlockListTest, TheMapFileBackEndKeepsOneFileAndWantsOne)
{
   BlockListClient *a = NULL, *b = NULL;
   EXPECT_EQ(BlockList_Connect(BLOCKLIST_PROTO_FILE, "", "", "", &a),
             (uint32)BLOCKLIST_BADARG);
   EXPECT_EQ(BlockList_Connect(BLOCKLIST_PROTO_FILE, NULL, "", "", &a),
             (uint32)BLOCKLIST_BADARG);
   ASSERT_EQ(BlockList_Connect(BLOCKLIST_PROTO_FILE, (tmp_ / "none").c_str(),
                               "", "", &a), 0u);
   EXPECT_EQ(BlockList_Connect(BLOCKLIST_PROTO_FILE, "/x", "", "", &b),
             (uint32)BLOCKLIST_INITTWICE);
   EXPECT_EQ(b, nullptr);
   BlockList *list = NULL;
   EXPECT_EQ(BlockList_GetBlockList(a, "d", BLOCKLIST_MAP_FILE, NULL, LunOpen,
                                    LunClose, &list), (uint32)BLOCKLIST_RPC);
   EXPECT_EQ(BlockList_GetBlockList(a, "d", 3, NULL, LunOpen, LunClose, &list),
             (uint32)BLOCKLIST_MAPTYPE);
   BlockList_Disconnect(a);
   std::string log = LogText();
   for (const char *line : {"Map file name missing\n",
                            "FileMapper is already initialized\n",
                            "Could not initialize mapper backend\n",
                            "Could not open map file\n", "Invalid map type.\n"}) {
      EXPECT_NE(log.find(line), std::string::npos) << line;
   }
}

TEST_F(BlockListTest, AFailingUnitClosesTheOpenedOnesInReverse)
{
   const std::string text =
      "Mapping for file disk.hvdk (1536 bytes in Size):\n"
      "[0:512] --> [a/0:(0 --> 512)]\n"
      "[512:512] --> [b/0:(0 --> 512)]\n"
      "[1024:512] --> [c/0:(0 --> 512)]\n"
      "NUM_PROPERTIES: 0\n";
   BlockList *list = NULL;
   ASSERT_EQ(FromMapFile(text, &list), 0u);
   failName_ = "c/0";
   EXPECT_EQ(BlockList_StartIO(list), (uint32)BLOCKLIST_LUNOPEN);
   EXPECT_EQ(calls_, (std::vector<std::string>{"open 1 a/0", "open 1 b/0",
                                               "open 1 c/0", "close b/0",
                                               "close a/0"}));
   EXPECT_NE(LogText().find("Opening LUN #2, protocol 1 name c/0 failed with "
                            "error 77\n"), std::string::npos);
   /* Status 3: no second start, and ending closes nothing twice. */
   EXPECT_EQ(BlockList_StartIO(list), (uint32)BLOCKLIST_STARTED);
   EXPECT_EQ(BlockList_EndIO(list), 0u);
   EXPECT_EQ(calls_.size(), 5u);
   EXPECT_EQ(BlockList_Done(client_, list), 0u);
   Disconnect();
}

/* A protocol whose maps the test builds. */
std::vector<BlockListMapMapping> nextMappings;
uint64 nextSize;
int releases;

uint32
TestOpen(const char *, const char *, const char *, const char *, void **h)
{
   *h = NULL;
   return 0;
}

void TestClose(void *) {}
void TestReport(void *) {}

uint32
TestGetMap(void *, uint32, const char *, BlockListMap **out)
{
   BlockListMap *map = BlockListMap_New(nextSize);
   for (size_t i = 0; i < nextMappings.size(); i++) {
      const BlockListMapMapping &m = nextMappings[i];
      BlockListMap_AddMapping(map, i % 2 ? "odd" : "even", 0, m.start,
                              m.physical, m.length);
   }
   *out = map;
   return 0;
}

uint32
TestRelease(void *, BlockListMap *)
{
   releases++;
   return 0;
}

uint32 TestRenew(void *, BlockListMap *) { return 9; }

const BlockListProtocolOps kTestOps = {TestOpen, TestClose, TestReport,
                                       TestGetMap, TestRelease, TestRenew};

TEST_F(BlockListTest, OnlyMapsThatCoverTheDiskOnceAreAccepted)
{
   ASSERT_EQ(BlockList_RegisterProtocol(BLOCKLIST_PROTO_QUILLET, &kTestOps), 0u);
   EXPECT_EQ(BlockList_RegisterProtocol(BLOCKLIST_PROTO_QUILLET, &kTestOps),
             (uint32)BLOCKLIST_PROTOCOL);
   EXPECT_NE(LogText().find("Protocol quillet is already registered\n"),
             std::string::npos);
   /* The default protocol is now this one. */
   ASSERT_EQ(BlockList_Connect(0, "s", "", "", &client_), 0u);

   struct {
      const char *what;
      uint64 size;
      std::vector<BlockListMapMapping> mappings;
      uint32 code;
   } cases[] = {
      {"complete, out of order", 3072, {{1024, 0, 2048}, {0, 0, 1024}}, 0},
      {"gap", 3072, {{0, 0, 1024}, {2048, 0, 1024}}, BLOCKLIST_INCOMPLETE},
      {"overlap", 2048, {{0, 0, 1536}, {1024, 0, 1024}}, BLOCKLIST_INCOMPLETE},
      {"same start", 2048, {{0, 0, 1024}, {0, 0, 2048}}, BLOCKLIST_INCOMPLETE},
      {"not from 0", 2048, {{512, 0, 1536}}, BLOCKLIST_INCOMPLETE},
      {"ends short", 2048, {{0, 0, 1024}, {1024, 0, 512}}, BLOCKLIST_INCOMPLETE},
      {"empty mapping", 1024, {{0, 0, 1024}, {1024, 0, 0}, {1024, 0, 0}},
       BLOCKLIST_INCOMPLETE},
      {"wraps", 1024, {{0, 0, 1024}, {1024, 0, ~0ull}}, BLOCKLIST_INCOMPLETE},
      {"no units", 1024, {}, BLOCKLIST_BADREPLY},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      nextSize = c.size;
      nextMappings = c.mappings;
      releases = 0;
      BlockList *list = NULL;
      EXPECT_EQ(BlockList_GetBlockList(client_, "d", BLOCKLIST_MAP_FILE, this,
                                       LunOpen, LunClose, &list), c.code);
      if (c.code == 0) {
         EXPECT_EQ(releases, 0);
         /* A failed renewal ends the list's I/O. */
         ASSERT_EQ(BlockList_StartIO(list), 0u);
         EXPECT_EQ(BlockList_Renew(client_, list), 9u);
         EXPECT_EQ(BlockList_StartIO(list), (uint32)BLOCKLIST_STARTED);
         EXPECT_EQ(BlockList_EndIO(list), 0u);
         EXPECT_EQ(calls_.size(), 4u);
         EXPECT_EQ(BlockList_Done(client_, list), 0u);
      } else {
         EXPECT_EQ(list, nullptr);
      }
      /* A refused map goes back to the protocol too. */
      EXPECT_EQ(releases, 1);
   }
   EXPECT_NE(LogText().find("Protocol Error detected (No mappings specified)\n"
                            "Could not build LUN table.\n"), std::string::npos);
   Disconnect();
}

TEST_F(BlockListTest, ProtocolsWithoutABackEndOrOperationsAreRefused)
{
   BlockListClient *c = (BlockListClient *)&c;
   EXPECT_EQ(BlockList_Connect(BLOCKLIST_PROTO_ONC, "s", "", "", &c),
             (uint32)BLOCKLIST_PROTOCOL);
   EXPECT_EQ(c, nullptr);
   EXPECT_EQ(BlockList_Connect(BLOCKLIST_PROTO_ULVEST, "s", "", "", &c),
             (uint32)BLOCKLIST_BADARG);
   EXPECT_EQ(BlockList_Connect(9, "s", "", "", &c), (uint32)BLOCKLIST_PROTOCOL);
   EXPECT_EQ(BlockList_RegisterProtocol(BLOCKLIST_PROTO_SLAVE, &kTestOps),
             (uint32)BLOCKLIST_PROTOCOL);
   std::string log = LogText();
   for (const char *line : {"Protocol onc is not supported\n",
                            "No backend known with name ulvest\n",
                            "Protocol slave is already registered\n"}) {
      EXPECT_NE(log.find(line), std::string::npos) << line;
   }
}

} // namespace
