/* vmdbSection_test.cpp --
 *    The sections on the wire: golden bytes of every writer, the
 *    shared-prefix compression, and readers that refuse bad input with
 *    the right code. The connection's pipe is an in-memory pair of pipe
 *    buffers.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "vmdb.h"
#include "vmdbCnxInt.h"
#include "vmdbPath.h"
#include "vmdbFakePipe.h"
#include "vmdbTestUtil.h"

namespace {

using vmdbtest::FakePipe;

// A token on the wire is its length in hex, one space and the bytes, with nothing behind them, so
// the next length follows at once: Tok("/a/") is "3 /a/" and a 300-byte token starts with "12c ".
// The length comes from s.size(), so a NUL inside s would be counted and kept.
std::string
Tok(const std::string &s)
{
   char buf[32];
   snprintf(buf, sizeof buf, "%zx ", s.size());
   return buf + s;
}

// The line end is itself a token, "1 \n", which is why the golden strings below show a 1 in front
// of their newlines.
const std::string LF = Tok("\n");

std::string
Toks(std::initializer_list<std::string> list)
{
   std::string out;
   for (const std::string &s : list) {
      out += s == "\n" ? LF : Tok(s);
   }
   return out;
}

// Holds one database with a context and one connection over the fake pipe. The connection is a
// publisher until a test calls Subscriber(). Tests look at the wire with Out(), play the peer with
// Feed() and check what was stored with Get().
class SectionTest : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_EQ(0, Vmdb_AllocDb(&db_));
      ASSERT_EQ(0, Vmdb_AllocCtx(db_, &ctx_));
      Declare("/vm/", 7, VMDB_TYPE_NONE);
      Declare("/vm/#/", 7, VMDB_TYPE_NONE);
      Declare("/vm/#/name/", 7, VMDB_TYPE_STR);
      // The flags of this node and the next differ on purpose: with 0 the value is left out of
      // what is sent, and with 1 it can be sent but a peer's SET at the publisher is answered with
      // -37.
      Declare("/vm/#/secret/", 0, VMDB_TYPE_STR);
      Declare("/vm/#/ro/", 1, VMDB_TYPE_STR);
      Declare("/vm/#/vmx/", 7, VMDB_TYPE_NONE);
      Declare("/vm/#/vmx/execState/", 7, VMDB_TYPE_NONE);
      Declare("/vm/#/vmx/execState/val/", 7, VMDB_TYPE_STR);
      Declare("/vm/#/vmx/execState/req/", 7, VMDB_TYPE_STR);
      Declare("/vm/#/cmd/", 7, VMDB_TYPE_NONE);
      Declare("/vm/#/cmd/##/", 7, VMDB_TYPE_NONE);
      Declare("/vm/#/cmd/##/op/", 7, VMDB_TYPE_STR);
      vmdbtest::FakePipe_Init(&fake_);
      MakeCnx(VMDB_CNX_PUBLISHER);
   }
   // Takes things down in the reverse order of SetUp: the connection uses both the pipe and the
   // database, so it goes first, and the context goes before its database.
   void TearDown() override {
      FreeCnx();
      vmdbtest::FakePipe_Destroy(&fake_);
      Vmdb_FreeCtx(ctx_);
      Vmdb_ReleaseDb(db_);
   }

   void Declare(const char *path, uint32 flags, uint32 type) {
      VmdbSchemaInfo info = {};
      info.flags = flags;
      info.type = type;
      ASSERT_GE(VmdbDb_AddSchema(db_, path, &info), 0) << path;
   }

   void MakeCnx(uint32 type) {
      cnx_ = vmdbtest::FakeCnx_New(db_, type, &fake_);
      ASSERT_NE(nullptr, cnx_);
   }
   void FreeCnx() { vmdbtest::FakeCnx_Free(db_, cnx_); }
   // Replaces the publisher by a subscriber with one mount. The remote path is the first argument
   // here, while VmdbCnx_AddMounts takes the local list first, so the two change places in the
   // call.
   void Subscriber(const char *remote, const char *local) {
      FreeCnx();
      MakeCnx(VMDB_CNX_SUBSCRIBER);
      ASSERT_TRUE(VmdbCnx_AddMounts(cnx_, {local}, {remote}));
   }

   /* What was written since the last call. */
   std::string Out() {
      std::string s(fake_.out->data, fake_.out->length);
      VmdbPipeBuf_Reset(fake_.out, 0, 0);
      return s;
   }
   /* One whole message arrives. */
   void Feed(const std::string &tokens) {
      // The NUL ends the message and is sent as part of it. One message may carry several
      // sections; each VmdbCnxRecvSection call then takes the next one without another Feed().
      std::string m = tokens;
      m.push_back('\0');
      ASSERT_EQ(0, VmdbPipeBuf_Receive(fake_.in, m.data(), m.size()));
      fake_.readable = true;
   }
   // A failed read comes back as its code in angle brackets, such as "<-2>", so it can't be
   // mistaken for the empty string that a node without a value gives.
   std::string Get(const char *path) {
      char buf[256];
      int r = Vmdb_Get(ctx_, path, buf, sizeof buf);
      return r < 0 ? "<" + std::to_string(r) + ">" : std::string(buf);
   }

   VmdbDb *db_ = NULL;
   VmdbCtx *ctx_ = NULL;
   VmdbCnx *cnx_ = NULL;
   FakePipe fake_;
};

// The writers share one shape: keyword and arguments up to a line end, then body lines, then an
// empty line. "7 PUBLISH1 \n1 \n" thus splits into "7 PUBLISH", "1 \n" and "1 \n": a header and
// the closing line with no body between them. STATUS carries its code in the header, VERSION its
// two numbers in the body.
TEST_F(SectionTest, SimpleWritersGoldenBytes)
{
   ASSERT_EQ(0, VmdbCnxSendVersion(cnx_));
   EXPECT_EQ("7 VERSION1 \n1 11 21 \n1 \n", Out());
   ASSERT_EQ(0, VmdbCnxSendStatus(cnx_, -28));
   EXPECT_EQ("6 STATUS3 -281 \n1 \n", Out());
   ASSERT_EQ(0, VmdbCnxSendPublish(cnx_));
   EXPECT_EQ("7 PUBLISH1 \n1 \n", Out());
   ASSERT_EQ(0, VmdbCnxSendSubscribe(cnx_, {"/vm/#1/", "/a/"}));
   EXPECT_EQ("9 SUBSCRIBE1 \n7 /vm/#1/1 \n3 /a/1 \n1 \n", Out());
   ASSERT_EQ(0, VmdbCnxSendEnd(cnx_, {"/x/"}, {"/y/"}));
   EXPECT_EQ("3 END1 \n3 /x/1 \n3 /y/1 \n1 \n", Out());
}

// Callers name local paths and the peer knows only its own, so the writer must map through the
// mount: local /vm/#1/ goes out as /vm/#7/.
TEST_F(SectionTest, SubscriberEndNamesRemotePaths)
{
   Subscriber("/vm/#7/", "/vm/#1/");
   ASSERT_EQ(0, VmdbCnxSendEnd(cnx_, {"/vm/#1/"}, {}));
   EXPECT_EQ(Toks({"END", "\n", "/vm/#7/", "\n", "\n"}), Out());
}

TEST_F(SectionTest, TuplesShareThePreviousPrefix)
{
   VmdbUpdate val = {}, req = {}, secret = {}, cmdUnset = {};
   val.action = VMDB_ACTION_SET;
   val.path = const_cast<char *>("/vm/#1/vmx/execState/val/");
   val.value = const_cast<char *>("on");
   val.seq = 0x1f;
   req.action = VMDB_ACTION_UNSET;
   req.path = const_cast<char *>("/vm/#1/vmx/execState/req/");
   req.seq = 2;
   secret.action = VMDB_ACTION_SET;
   secret.path = const_cast<char *>("/vm/#1/secret/");
   secret.value = const_cast<char *>("pw");
   cmdUnset.action = VMDB_ACTION_UNSET;
   // An element of connection 1's own commands, but its removal isn't sent either: the golden
   // bytes below end after req/.
   cmdUnset.path = const_cast<char *>("/vm/#1/cmd/##1_a/");
   val.next = &secret;
   secret.next = &req;
   req.next = &cmdUnset;

   // Paths are written relative to the base, then against the record before. "vmx/execState/" is 4
   // + 10 = 14 characters, so req/ goes out as prefix 14 and the rest. The count refers to the
   // last record written: the secret in between is skipped and must not disturb it. Prefixes are
   // decimal, while sequence numbers are hex, 0x1f giving "1f".
   ASSERT_EQ(0, VmdbCnxSendTuples(cnx_, "/vm/#1/", &val));
   EXPECT_EQ(Toks({"TUPLES", "/vm/#1/", "\n",
                   "1", "0", "vmx/execState/val/", "1f", "on", "\n",
                   "2", "14", "req/", "2", "", "\n",
                   "\n"}),
             Out());

   /* Read back on a subscriber, the paths come out whole. */
   Subscriber("/vm/#1/", "/vm/#1/");
   // The second record is a SET here, so that its rebuilt path can be read back: the first 14
   // characters of "vmx/execState/val/" plus "req/".
   Feed(Toks({"TUPLES", "/vm/#1/", "\n",
              "1", "0", "vmx/execState/val/", "1f", "on", "\n",
              "1", "14", "req/", "2", "go", "\n", "\n"}));
   EXPECT_EQ(0, VmdbCnxRecvSection(cnx_, VMDB_MASK_SUBSCRIBER, NULL));
   EXPECT_EQ("on", Get("/vm/#1/vmx/execState/val"));
   EXPECT_EQ("go", Get("/vm/#1/vmx/execState/req"));
}

TEST_F(SectionTest, SchemaAndInitialTuplesGoldenBytes)
{
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/name", "alpha"));
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/secret", "pw"));
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/cmd/##2_x/op", "other"));
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/cmd/##1_y/op", "mine"));

   // Records go out in path order, not in the order they were set, so cmd/ comes before name/. The
   // connection's own element ##1_y loses its "1_" on the wire; PublisherPrefixesCommandElements
   // shows the way back.
   ASSERT_EQ(0, VmdbCnxSendInitialTuples(cnx_, {"/vm/#1/"}));
   /* secret has no read flag; ##2_x is another connection's command. */
   EXPECT_EQ(Toks({"TUPLES", "/vm/#1/", "\n",
                   "1", "0", "cmd/##y/op/", "1", "mine", "\n",
                   "1", "0", "name/", "1", "alpha", "\n", "\n"}),
             Out());

   // The root of the section is a record with an empty path. Both req/ and val/ share the 10
   // characters of "execState/" with the record before them. The fields after the path are flags,
   // type and default, with the enum count last, followed by that many values.
   ASSERT_EQ(0, VmdbCnxSendSchema(cnx_, {"/vm/#1/vmx/"}));
   EXPECT_EQ(Toks({"SCHEMA", "/vm/#1/vmx/", "\n",
                   "0", "0", "", "7", "0", "", "", "", "", "0", "\n",
                   "0", "0", "execState/", "7", "0", "", "", "", "", "0", "\n",
                   "0", "10", "req/", "7", "1", "", "", "", "", "0", "\n",
                   "0", "10", "val/", "7", "1", "", "", "", "", "0", "\n",
                   "\n"}),
             Out());
}

TEST_F(SectionTest, SchemaRoundTripWithEnum)
{
   const char *values[] = {"off", "on"};
   VmdbSchemaInfo e = {};
   e.flags = 3;
   e.type = VMDB_TYPE_ENUM;
   e.defaultValue = "off";
   e.enumValues = values;
   e.enumCount = 2;
   ASSERT_EQ(0, VmdbDb_AddSchema(db_, "/vm/#/power/", &e));
   ASSERT_EQ(0, VmdbCnxSendSchema(cnx_, {"/vm/#1/power/"}));
   std::string wire = Out();
   EXPECT_EQ(Toks({"SCHEMA", "/vm/#1/power/", "\n", "0", "0", "", "3", "4",
                   "off", "", "", "", "2", "off", "on", "\n", "\n"}),
             wire);

   /* A second database takes the node from the wire. */
   VmdbDb *other;
   ASSERT_EQ(0, Vmdb_AllocDb(&other));
   VmdbSchemaInfo node = {};
   node.flags = 7;
   // Only the parents are declared here, so power/ can come from nowhere but the wire.
   ASSERT_EQ(0, VmdbDb_AddSchema(other, "/vm/", &node));
   ASSERT_EQ(0, VmdbDb_AddSchema(other, "/vm/#/", &node));
   VmdbCtx *saved = cnx_->ctx;
   // Context and allocator move to the other database together, so that what the reader stores and
   // what it allocates belong to the same one. Both are put back below, before TearDown frees the
   // connection against db_.
   ASSERT_EQ(0, Vmdb_AllocCtx(other, &cnx_->ctx));
   cnx_->allocator = other->allocator;
   Feed(wire);
   EXPECT_EQ(0, VmdbCnxRecvSection(cnx_, VMDB_MASK_PUBLISHER, NULL));
   VmdbSchemaInfo got = {};
   // The section named element #1, but the schema is kept for the array's elements in general, so
   // asking through #3 finds the same node.
   ASSERT_EQ(0, VmdbDb_GetSchemaInfo(other, "/vm/#3/power/", &got));
   EXPECT_EQ(4u, got.type);
   EXPECT_EQ(3u, got.flags);
   ASSERT_EQ(2u, got.enumCount);
   EXPECT_STREQ("on", got.enumValues[1]);
   EXPECT_STREQ("off", got.defaultValue);
   // What got holds belongs to the other database, so it has to be freed before that database is
   // released.
   VmdbDb_FreeSchemaInfo(other, &got);
   Vmdb_FreeCtx(cnx_->ctx);
   cnx_->ctx = saved;
   cnx_->allocator = db_->allocator;
   Vmdb_ReleaseDb(other);
}

// One refused message. The name becomes part of the test's name, so it must be unique and made of
// letters and digits; subscriber picks the side that reads, and with it the mask.
struct BadInput {
   const char *name;
   bool subscriber;
   std::string message;
   int code;
};

// SectionTest is a plain fixture for TEST_F, so the parameter comes in through WithParamInterface
// instead of a second Test base.
class SectionBadInputTest : public SectionTest,
                            public ::testing::WithParamInterface<BadInput> {};

TEST_P(SectionBadInputTest, RefusedWithItsCode)
{
   const BadInput &c = GetParam();
   uint32 mask = VMDB_MASK_PUBLISHER;
   if (c.subscriber) {
      Subscriber("/vm/#1/", "/vm/#1/");
      // VERSION is added so that the VersionNotNumber row is judged by its numbers (-28) and not
      // as a section outside the mask (-29).
      mask = VMDB_MASK_SUBSCRIBER | VMDB_SECT_VERSION;
   }
   Feed(c.message);
   EXPECT_EQ(c.code, VmdbCnxRecvSection(cnx_, mask, NULL));
   /* Nothing was stored below the mount or beside it. */
   EXPECT_EQ(0u, VmdbDb_CountEntries(db_, "/vm/", FALSE));
}

// The first is too long as a token by itself (-23). The second passes as a token: with its slash
// it has 251 characters, and only joined to the 7 of "/vm/#1/", 258 in all, is it refused as a
// path (-16).
const std::string kLong300(300, 'a');
const std::string kLong250(250, 'b');

// The code tells which check refused: -29 a malformed or unexpected section, -23 a token too long
// for its field, -16 a path that is too long or lies outside the mount, -28 a version, -13 a node
// that is already declared differently. The order of checks shows too: the prefix "0000000000" has
// the value 0 but fails on its length. A first record has no predecessor, so a prefix of 3 already
// reaches too far. Enum counts are held against what the message really contains, so a million
// with one value behind it is refused.
INSTANTIATE_TEST_SUITE_P(
   Table, SectionBadInputTest,
   ::testing::Values(
      BadInput{"UnknownKeyword", false, Toks({"HELLO", "\n", "\n"}), -29},
      BadInput{"NotInMask", false, Toks({"PUBLISH", "\n", "\n"}), -29},
      BadInput{"LongKeyword", false, Toks({std::string(64, 'K'), "\n"}), -23},
      BadInput{"BodyNotLF", true, Toks({"PUBLISH", "\n", "x"}), -29},
      BadInput{"EmptyInHeader", true, Toks({"STATUS", "0", "", "\n"}), -29},
      BadInput{"StatusNotNumber", true, Toks({"STATUS", "x1", "\n", "\n"}),
               -29},
      BadInput{"VersionNotNumber", true,
               Toks({"VERSION", "\n", "1", "two", "\n", "\n"}), -28},
      BadInput{"VersionWrongAtPublisher", false,
               Toks({"VERSION", "\n", "1", "3", "\n", "\n"}), -28},
      BadInput{"NegativePrefix", true,
               Toks({"TUPLES", "/vm/#1/", "\n", "1", "-1", "name/", "1", "v",
                     "\n", "\n"}), -29},
      BadInput{"PrefixBeyondPrevious", true,
               Toks({"TUPLES", "/vm/#1/", "\n", "1", "3", "name/", "1", "v",
                     "\n", "\n"}), -29},
      BadInput{"PrefixNotDecimal", true,
               Toks({"TUPLES", "/vm/#1/", "\n", "1", "0x", "name/", "1", "v",
                     "\n", "\n"}), -29},
      BadInput{"PrefixTooLong", true,
               Toks({"TUPLES", "/vm/#1/", "\n", "1", "0000000000", "name/",
                     "1", "v", "\n", "\n"}), -23},
      BadInput{"SuffixTooLong", true,
               Toks({"TUPLES", "/vm/#1/", "\n", "1", "0", kLong300, "1", "v",
                     "\n", "\n"}), -23},
      BadInput{"JoinedTooLong", true,
               Toks({"TUPLES", "/vm/#1/", "\n", "1", "0", kLong250 + "/", "1",
                     "v", "\n", "\n"}), -16},
      BadInput{"ClimbsOut", true,
               Toks({"TUPLES", "/vm/#1/", "\n", "1", "0",
                     "../../db/connection/#1/lastError/", "1", "5", "\n",
                     "\n"}), -16},
      BadInput{"AbsoluteRecord", true,
               Toks({"TUPLES", "/vm/#1/", "\n", "1", "0", "/access/x/", "1",
                     "5", "\n", "\n"}), -16},
      BadInput{"BadAction", true,
               Toks({"TUPLES", "/vm/#1/", "\n", "7", "0", "name/", "1", "v",
                     "\n", "\n"}), -29},
      BadInput{"TruncatedRecord", true,
               Toks({"TUPLES", "/vm/#1/", "\n", "1", "0", "name/"}), -29},
      BadInput{"EmptyWhereLFExpected", true,
               Toks({"TUPLES", "/vm/#1/", "\n", "1", "0", "name/", "1", "v",
                     "", "\n"}), -29},
      BadInput{"SchemaUnmapped", true,
               Toks({"SCHEMA", "/elsewhere/", "\n", "\n"}), -16},
      BadInput{"EnumCountNegative", true,
               Toks({"SCHEMA", "/vm/#1/", "\n", "0", "0", "x/", "0", "4", "",
                     "", "", "", "-1", "\n", "\n"}), -29},
      BadInput{"EnumCountBeyondMessage", true,
               Toks({"SCHEMA", "/vm/#1/", "\n", "0", "0", "x/", "0", "4", "",
                     "", "", "", "1000000", "a", "\n", "\n"}), -29},
      BadInput{"EnumCountHuge", true,
               Toks({"SCHEMA", "/vm/#1/", "\n", "0", "0", "x/", "0", "4", "",
                     "", "", "", "99999999999", "\n", "\n"}), -29},
      BadInput{"SchemaClimbsOut", true,
               Toks({"SCHEMA", "/vm/#1/", "\n", "0", "0", "../x/", "0", "1",
                     "", "", "", "", "0", "\n", "\n"}), -16},
      BadInput{"SchemaMismatch", true,
               Toks({"SCHEMA", "/vm/#1/", "\n", "0", "0", "name/", "7", "2",
                     "0", "", "", "", "0", "\n", "\n"}), -13}),
   [](const ::testing::TestParamInfo<BadInput> &i) { return i.param.name; });

// A refused request is no failure of the connection: the reader returns 0 and the code goes to the
// peer as a STATUS. The cases run on one database in order. Sequence 5 for a name never set gives
// -20, and since that stored nothing, the last case can still set it with 1.
TEST_F(SectionTest, PublisherAnswersRefusalsWithStatus)
{
   struct Case {
      std::string message;
      int status;
   } cases[] = {
      {Toks({"SUBSCRIBE", "\n", "/vm/#/", "\n", "\n"}), -16},
      {Toks({"SUBSCRIBE", "\n", "/nowhere/", "\n", "\n"}), -2},
      {Toks({"TUPLES", "/vm/#1/", "\n", "1", "0", "name/", "5", "v", "\n",
             "\n"}), -20},
      {Toks({"TUPLES", "/vm/#1/", "\n", "1", "0", "ro/", "1", "v", "\n",
             "\n"}), -37},
      {Toks({"TUPLES", "/vm/#1/", "\n", "1", "0", "name/", "1", "v", "\n",
             "\n"}), 0},
   };
   for (const Case &c : cases) {
      Feed(c.message);
      EXPECT_EQ(0, VmdbCnxRecvSection(cnx_, VMDB_MASK_PUBLISHER, NULL));
      std::string status = Toks({"STATUS", std::to_string(c.status), "\n",
                                 "\n"});
      // The answer is a finished message, so its NUL is in the pipe. VmdbCnxSendStatus alone
      // leaves the message open, as SimpleWritersGoldenBytes shows.
      status.push_back('\0');
      EXPECT_EQ(status, Out()) << c.message;
   }
   EXPECT_EQ("v", Get("/vm/#1/name"));
   EXPECT_EQ("", Get("/vm/#1/ro"));
}

// The peer writes ##5 and the publisher stores ##1_5, putting the connection's number in front so
// that commands of different connections can't collide.
TEST_F(SectionTest, PublisherPrefixesCommandElements)
{
   Feed(Toks({"TUPLES", "/vm/#1/", "\n", "1", "0", "cmd/##5/op/", "1", "go",
              "\n", "\n"}));
   EXPECT_EQ(0, VmdbCnxRecvSection(cnx_, VMDB_MASK_PUBLISHER, NULL));
   EXPECT_EQ("go", Get("/vm/#1/cmd/##1_5/op"));

   /* A path that would outgrow the limit once prefixed is refused. */
   std::string deep = "cmd/##" + std::string(236, 'n') + "/op/";
   // The suffix has 6 + 236 + 4 = 246 characters and the base 7, so the path has 253 before the
   // prefix and 255 with "1_" added. Here the reader itself returns the code, unlike the refusals
   // answered with a STATUS.
   Feed(Toks({"TUPLES", "/vm/#1/", "\n", "1", "0", deep, "1", "go", "\n",
              "\n"}));
   EXPECT_EQ(-16, VmdbCnxRecvSection(cnx_, VMDB_MASK_PUBLISHER, NULL));
}

TEST_F(SectionTest, SubscriberSkipsUnmountedTuplesAndKeepsReading)
{
   Subscriber("/vm/#1/", "/vm/#1/");
   Feed(Toks({"TUPLES", "/other/", "\n", "1", "0", "name/", "1", "x", "\n",
              "\n", "TUPLES", "/vm/#1/", "\n", "1", "0", "name/", "1", "y",
              "\n", "\n"}));
   EXPECT_EQ(0, VmdbCnxRecvSection(cnx_, VMDB_MASK_SUBSCRIBER, NULL));
   // Entries below /db/ are taken out of the count, which leaves the data: the skipped tuple was
   // stored nowhere, not even under its remote path.
   EXPECT_EQ(0u, VmdbDb_CountEntries(db_, "/", FALSE) -
                    VmdbDb_CountEntries(db_, "/db/", FALSE));
   EXPECT_EQ(0, VmdbCnxRecvSection(cnx_, VMDB_MASK_SUBSCRIBER, NULL));
   EXPECT_EQ("y", Get("/vm/#1/name"));
}

// On the subscriber's side the peer's code becomes the reader's own result. Since 0 may come from
// other sections as well, the last argument tells which section was read.
TEST_F(SectionTest, SubscriberStatusWithNothingOutstanding)
{
   Subscriber("/vm/#1/", "/vm/#1/");
   Feed(Toks({"STATUS", "-20", "\n", "\n"}));
   EXPECT_EQ(-20, VmdbCnxRecvSection(cnx_, VMDB_MASK_SUBSCRIBER, NULL));
   Feed(Toks({"STATUS", "0", "\n", "\n"}));
   uint32 bit = 0;
   EXPECT_EQ(0, VmdbCnxRecvSection(cnx_, VMDB_MASK_SUBSCRIBER, &bit));
   EXPECT_EQ((uint32)VMDB_SECT_STATUS, bit);
}

// Without a mount the writer fails before it puts out a single byte, so no half section reaches
// the peer.
TEST_F(SectionTest, NoMountOrNoPipe)
{
   Subscriber("/vm/#1/", "/vm/#1/");
   VmdbUpdate u = {};
   u.action = VMDB_ACTION_SET;
   u.path = const_cast<char *>("/vm/#2/name/");
   EXPECT_EQ(VMDB_E_BADSUBSCRIPTION, VmdbCnxSendTuples(cnx_, "/vm/#2/", &u));
   EXPECT_EQ("", Out());

   /* A failed connection has no pipe: every writer and reader says so. */
   cnx_->pipe = NULL;
   EXPECT_EQ(VMDB_E_PIPEBROKEN, VmdbCnxSendVersion(cnx_));
   EXPECT_EQ(VMDB_E_PIPEBROKEN, VmdbCnxSendStatus(cnx_, 0));
   EXPECT_EQ(VMDB_E_PIPEBROKEN, VmdbCnxSendPublish(cnx_));
   EXPECT_EQ(VMDB_E_PIPEBROKEN, VmdbCnxSendSubscribe(cnx_, {"/vm/#1/"}));
   EXPECT_EQ(VMDB_E_PIPEBROKEN, VmdbCnxSendEnd(cnx_, {"/vm/#1/"}, {}));
   // The path is mounted and the list is NULL, so this also shows that the pipe is checked before
   // the updates are looked at.
   EXPECT_EQ(VMDB_E_PIPEBROKEN, VmdbCnxSendTuples(cnx_, "/vm/#1/", NULL));
   EXPECT_EQ(VMDB_E_PIPEBROKEN, VmdbCnxSendSchema(cnx_, {"/vm/#1/"}));
   EXPECT_EQ(VMDB_E_PIPEBROKEN, VmdbCnxSendInitialTuples(cnx_, {"/vm/#1/"}));
   EXPECT_EQ(VMDB_E_PIPEBROKEN,
             VmdbCnxRecvSection(cnx_, VMDB_MASK_SUBSCRIBER, NULL));
   EXPECT_EQ(VMDB_E_PIPEBROKEN, VmdbCnxExpectEnd(cnx_));
   EXPECT_EQ(VMDB_E_PIPEBROKEN, VmdbCnxSkipToEnd(cnx_));
   cnx_->pipe = &fake_.base;
}

// Lets allocation fail later and later until a run gets through. Each round must end with no live
// allocation, and a failed one with neither record stored, even when the first had already been
// read.
TEST_F(SectionTest, RecordsOutOfMemoryApplyNothingAndLeakNothing)
{
   Subscriber("/vm/#1/", "/vm/#1/");
   VmdbCountingAllocator counting;
   cnx_->allocator = counting.allocator;
   const std::string msg = Toks({"TUPLES", "/vm/#1/", "\n",
                                 "1", "0", "name/", "1", "x", "\n",
                                 "1", "0", "ro/", "1", "y", "\n", "\n"});
   int failures = 0;
   for (long n = 1; n < 100; n++) {
      SCOPED_TRACE(n);
      // A failed read can leave the rest of its message behind, so each round starts with an empty
      // buffer.
      VmdbPipeBuf_Free(fake_.in);
      fake_.in = VmdbPipeBuf_Alloc(FALSE, FALSE);
      Feed(msg);
      counting.FailAfter(n);
      int r = VmdbCnxRecvSection(cnx_, VMDB_MASK_SUBSCRIBER, NULL);
      EXPECT_EQ(0, counting.live);
      if (r == 0) {
         break;
      }
      failures++;
      EXPECT_EQ(VMDB_E_NOMEM, r);
      EXPECT_EQ(0u, VmdbDb_CountEntries(db_, "/vm/", FALSE));
   }
   // Guards the test itself: if the reader didn't use the counting allocator, the first round
   // would succeed and prove nothing.
   EXPECT_GE(failures, 4);
   EXPECT_EQ("x", Get("/vm/#1/name"));
   EXPECT_EQ("y", Get("/vm/#1/ro"));
   // counting ends with this function, so the connection must have its old allocator back before
   // TearDown frees it.
   cnx_->allocator = db_->allocator;
}

TEST_F(SectionTest, TuplesUnsetsComeFirst)
{
   Declare("/a/", 7, VMDB_TYPE_NONE);
   Declare("/a/#/", 7, VMDB_TYPE_STR);
   Declare("/a/b/", 7, VMDB_TYPE_STR);
   Declare("/a/c/", 7, VMDB_TYPE_STR);
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/a/#3", "x"));
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/a/b", "y"));
   Subscriber("/a/", "/a/");
   /* Set first, then unset, on the same path: arrival order inside the
    * SET group and UNSET group is kept, UNSETs go first. */
   Feed(Toks({"TUPLES", "/a/", "\n",
              "1", "0", "b/", "5", "new", "\n",
              "2", "0", "#3/", "5", "", "\n",
              "2", "0", "b/", "6", "", "\n",
              "1", "0", "c/", "1", "z", "\n", "\n"}));
   EXPECT_EQ(0, VmdbCnxRecvSection(cnx_, VMDB_MASK_SUBSCRIBER, NULL));
   EXPECT_EQ("new", Get("/a/b"));
   EXPECT_EQ("", Get("/a/#3"));
   EXPECT_EQ("z", Get("/a/c"));
}

/* The paths of the schema and the stored tuples outside prefix. */
std::vector<std::string>
Outside(VmdbDb *db, const char *prefix)
{
   // Schema keys come first, then tuple keys, each in map order, so two calls on an unchanged
   // database give equal vectors and an added or a lost path shows as a difference.
   std::vector<std::string> out;
   StrMap maps[2];
   VmdbDbSchemaMap(db, &maps[0]);
   VmdbDbTupleMap(db, &maps[1]);
   for (StrMap &m : maps) {
      for (StrMapNode *n = StrMap_First(&m); n != NULL;
           n = StrMap_Next(&m, n)) {
         const char *key = StrMapNode_Key(n);
         // The slash at the end of the prefix matters: with "/vm/" a path such as /vmx/ still
         // counts as outside.
         if (strncmp(key, prefix, strlen(prefix)) != 0) {
            out.push_back(key);
         }
      }
   }
   return out;
}

/* Damaged copies of good sections: whatever a reader makes of them, it
 * ends with a code or success and writes nowhere but below the mount. */
TEST_F(SectionTest, DamagedSectionsStayInsideTheMount)
{
   const std::string good[] = {
      Toks({"SCHEMA", "/vm/#1/", "\n",
            "0", "0", "n/", "7", "1", "d", "", "", "", "0", "\n",
            "0", "1", "m/", "7", "4", "a", "", "", "", "2", "a", "b", "\n",
            "\n"}),
      Toks({"TUPLES", "/vm/#1/", "\n",
            "1", "0", "name/", "1", "x", "\n",
            "1", "0", "vmx/execState/val/", "1", "on", "\n",
            "2", "14", "req/", "2", "", "\n", "\n"}),
      Toks({"END", "\n", "/vm/#1/", "\n", "\n"}),
      Toks({"STATUS", "0", "\n", "\n"}),
   };
   Subscriber("/vm/#1/", "/vm/#1/");
   // Taken once the mount exists, so that the comparison at the end covers the damaged input and
   // not the setup.
   std::vector<std::string> before = Outside(db_, "/vm/");
   // A fixed seed gives the same 3000 messages in each run, so a failure can be repeated.
   uint32 seed = 12345;
   auto next = [&seed] {
      seed = seed * 1103515245u + 12345u;
      // The low bits of such a generator repeat after a few steps, the lowest simply alternating,
      // and the small remainders taken below would follow them; the shift drops them.
      return seed >> 8;
   };
   for (int i = 0; i < 3000; i++) {
      std::string m = good[i % 4];
      int edits = 1 + (int)(next() % 3);
      // An edit can leave nothing of the message, and the remainder by m.size() would then divide
      // by zero.
      for (int k = 0; k < edits && !m.empty(); k++) {
         size_t at = next() % m.size();
         switch (next() % 4) {
         // Values run from 1 to 255, so no edit puts in a NUL, which would end the message early.
         case 0: m[at] = (char)(1 + next() % 255); break;
         case 1: m.erase(at, 1 + next() % 8); break;
         // The literal has 21 characters, so the index stays short of its closing NUL. They are
         // hex digits and the characters that shape lengths, paths and lines, which get further
         // into the readers than random bytes.
         case 2: m.insert(at, 1, "0123456789abcdef /.#\n"[next() % 21]); break;
         default: m.resize(at); break;
         }
      }
      VmdbPipeBuf_Free(fake_.in);
      fake_.in = VmdbPipeBuf_Alloc(FALSE, FALSE);
      Feed(m);
      /* Any code will do (a STATUS returns its own); no crash, no
       * stray write. */
      VmdbCnxRecvSection(cnx_, VMDB_MASK_SUBSCRIBER, NULL);
      // Without a mount, later sections would be skipped as unmounted and the remaining rounds
      // would test little.
      if (cnx_->mountCount == 0) {
         /* A damaged END may have dropped the mount. */
         ASSERT_TRUE(VmdbCnx_AddMounts(cnx_, {"/vm/#1/"}, {"/vm/#1/"}));
      }
   }
   EXPECT_EQ(before, Outside(db_, "/vm/"));
}

} // namespace
