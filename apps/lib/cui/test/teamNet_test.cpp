/* teamNet_test.cpp --
 *    A team's LAN segment over the API: its properties, the changed
 *    signal, the check of typed input and the connection types.
 */
#include <gtest/gtest.h>

#include <string>

#include "anvaraTeam.h"
#include "anvaraTestUtil.h"
#include "anvaraxx/Host.h"
#include "cui/teamNet.h"

namespace {

// Sets up a real segment for the tests that need the API: a team is created, an edit is begun on
// it, and the segment is added to the edit copy, which is never committed. The model wraps the
// segment's handle, writes go through either of them, and the changed signal arrives once the loop
// runs. The input check and the connection types are static functions, so their tests do without
// this fixture.
class TeamNetTest : public AnvaraHostedTest {
protected:
   void SetUp() override {
      AnvaraHostedTest::SetUp();
      ASSERT_EQ(0u, Init(true));
      ASSERT_EQ(0u, AnvaraVMTeam_Create(host_, nullptr, &team_));
      ASSERT_EQ(0u, AnvaraHandle_BeginEdit(team_, 0, &copy_));
      ASSERT_EQ(0u, AnvaraVMTeam_AddNetwork(copy_, &segment_));
   }
   // The edit is cancelled while its handle is still held, and the loop is drained before the base
   // class tears down the API, so queued events run while the host is still there.
   void TearDown() override {
      AnvaraHandle_Release(segment_);
      AnvaraHandle_CancelEdit(copy_);
      AnvaraHandle_Release(copy_);
      AnvaraHandle_Release(team_);
      AnvaraTestDrainLoop();
      AnvaraHostedTest::TearDown();
   }

   AnvaraHandle team_ = 0;
   AnvaraHandle copy_ = 0;
   AnvaraHandle segment_ = 0;
};


TEST_F(TeamNetTest, PropertiesRoundTripAndAnAPIWriteFiresChanged)
{
   // The baseline for both checks: the model adds exactly one reference and gives it back when the
   // inner scope ends.
   uint32 before = AnvaraHandle_GetRefCount(segment_);
   {
      vmdb::RefPtr<cui::TeamNet> net(new cui::TeamNet(segment_));
      EXPECT_EQ(before + 1, AnvaraHandle_GetRefCount(segment_));
      EXPECT_EQ(segment_, net->GetHandle());
      int changes = 0;
      net->changed.connect([&] { changes++; });

      net->SetName("lab");
      net->SetBandwidth(1544);
      net->SetPacketLoss(250);
      EXPECT_EQ("lab", net->GetName());
      EXPECT_EQ(1544, net->GetBandwidth());
      EXPECT_EQ(250, net->GetPacketLoss());
      EXPECT_EQ(AnvaraTestStr(segment_, ANVARA_PROP_LAN_ID), net->GetPvnID());
      EXPECT_FALSE(net->GetPvnID().empty());
      // Signals arrive through the loop, not necessarily inside the setters. Three writes must
      // give at least three, and extra ones are tolerated.
      ASSERT_TRUE(AnvaraTestLoopUntil([&] { return changes >= 3; }));

      /* A write by someone else through the API reaches the model too. */
      int seen = changes;
      ASSERT_EQ(0u, AnvaraHandle_SetProperties(segment_, ANVARA_PROP_LAN_NAME, "wan", 0));
      ASSERT_TRUE(AnvaraTestLoopUntil([&] { return changes > seen; }));
      EXPECT_EQ("wan", net->GetName());
   }
   /* Gone with its reference and its handler: a later write reaches no
    * freed model. */
   EXPECT_EQ(before, AnvaraHandle_GetRefCount(segment_));
   // Draining the loop afterwards matters: it delivers the event of this write, which would reach
   // a handler left behind by the model.
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(segment_, ANVARA_PROP_LAN_BANDWIDTH, 64, 0));
   AnvaraTestDrainLoop();
}


TEST_F(TeamNetTest, APIFailuresThrowWithTheirCode)
{
   vmdb::RefPtr<cui::TeamNet> net(new cui::TeamNet(segment_));
   // The segment is deleted while the model still holds its handle, so the property calls that
   // follow fail in the API.
   AnvaraHandle_Delete(segment_);
   // Caught by hand because EXPECT_THROW would check only the type, and here the text must also
   // match the error code.
   try {
      net->GetName();
      FAIL() << "no error";
   } catch (const anvara::Error &e) {
      EXPECT_NE(0u, e.GetCode());
      EXPECT_EQ(anvara::GetErrorText(e.GetCode()), e.what());
   }
   EXPECT_THROW(net->SetBandwidth(10), anvara::Error);
}


TEST(TeamNet, TypedInputIsCheckedInOrder)
{
   const std::string name = "Please specify a name for the segment.";
   const std::string bandwidth =
      "Please specify a bandwidth limit in the range of 0 to 10,000,000 kilobits "
      "(10 gigabits) per second, or choose \"Unlimited Bandwidth.\"";
   const std::string loss = "Please specify a packet loss in the range of 0% to 100%.";
   // Bandwidth runs from -1, meaning unlimited, to 10000000. Loss is in tenths of a percent, so
   // 1000 is 100% and 1001 is refused. An empty bandwidth passes but an empty loss does not, text
   // after the digits is ignored, and a number too long for an integer is refused. In the last row
   // all three inputs are bad and the name is the one reported.
   const struct {
      const char *name, *bandwidth, *loss;
      const std::string *message; // null: passes
   } cases[] = {
      {"LAN 1", "-1", "0", nullptr},
      {"LAN 1", "-2", "0", &bandwidth},
      {"LAN 1", "10000000", "0", nullptr},
      {"LAN 1", "10000001", "0", &bandwidth},
      {"LAN 1", "99999999999999999999999", "0", &bandwidth},
      {"LAN 1", "", "0", nullptr},
      {"LAN 1", "64", "1000", nullptr},
      {"LAN 1", "64", "1001", &loss},
      {"LAN 1", "64", "-1", &loss},
      {"LAN 1", "64", "", &loss},
      {"LAN 1", "64 kbps", "5%", nullptr},
      {"", "-2", "", &name},
   };
   for (const auto &c : cases) {
      // A marker text shows that input which passes leaves the caller's message alone.
      std::string message = "untouched";
      bool ok = cui::TeamNet::ValidateUserInput(c.name, c.bandwidth, c.loss, &message);
      SCOPED_TRACE(std::string(c.name) + "|" + c.bandwidth + "|" + c.loss);
      EXPECT_EQ(c.message == nullptr, ok);
      EXPECT_EQ(c.message != nullptr ? *c.message : std::string("untouched"), message);
      // The message pointer may be null; the verdict must stay the same.
      EXPECT_EQ(ok, cui::TeamNet::ValidateUserInput(c.name, c.bandwidth, c.loss, nullptr));
   }
   EXPECT_EQ("The given name is already in use by another segment in this team. "
             "Please specify a different name.",
             cui::TeamNet::GetNameNotUniqueError());
   EXPECT_EQ("LAN 3", cui::TeamNet::GetDefaultName(3));
}


TEST(TeamNet, ConnectionTypes)
{
   EXPECT_EQ(12, cui::TeamNet::GetNumConnectionTypes());
   EXPECT_EQ(10, cui::TeamNet::GetUnlimitedIndex());
   EXPECT_EQ(11, cui::TeamNet::GetCustomIndex());
   EXPECT_EQ(-1, cui::TeamNet::GetUnlimitedBandwidth());
   // A bandwidth that matches no entry, such as 0 or 33, falls to the custom index 11, while -1
   // finds the unlimited entry at 10.
   for (auto [value, index] : {std::pair<int, int>{1544, 5}, {28, 0}, {100000, 9}, {0, 11},
                               {33, 11}, {-1, 10}}) {
      EXPECT_EQ(index, cui::TeamNet::FindConnectionType(value)) << value;
   }
   auto t1 = cui::TeamNet::GetConnectionType(5);
   ASSERT_TRUE(t1.has_value());
   EXPECT_EQ("Leased Line T1 (1.544 Mbps)", t1->label);
   EXPECT_EQ(1544, t1->bandwidth);
   EXPECT_EQ(1544, t1->value);
   EXPECT_EQ("Unlimited", cui::TeamNet::GetConnectionType(10)->label);
   EXPECT_EQ("Custom", cui::TeamNet::GetConnectionType(11)->label);
   // Twelve types make 11 the last index. The -1 below is an index out of range, not the unlimited
   // bandwidth.
   EXPECT_FALSE(cui::TeamNet::GetConnectionType(12).has_value());
   EXPECT_FALSE(cui::TeamNet::GetConnectionType(-1).has_value());
}

} // namespace
