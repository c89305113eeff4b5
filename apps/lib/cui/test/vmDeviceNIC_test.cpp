/* vmDeviceNIC_test.cpp --
 *    The network adapter: a new adapter's state and setters; on a managed
 *    machine its connection types, models and start-connected flag, the
 *    connected state from the machine's remote-device list while it runs,
 *    the remote-device element of a running save, and the fatal stops.
 */
#include <functional>

#include "vmStorageBed.h"

namespace {

using namespace cui::vmdevice;

const char kTypes[][12] = {"bridged",     "nat",      "hostOnly", "custom",
                           "monitor_dev", "devazeri", "pvn"};

/* The remote-device elements below the parent of ctx's current path, as
 * "key=connected" texts. */
std::vector<std::string>
RemoteDevices(const vmdb::RefPtr<vmdb::Context> &ctx)
{
   std::string in = ctx->GetParent(ctx->GetCurrentPath());
   std::vector<std::string> found;
   for (vmdb::ChildIterator it(ctx, in + "remDev/#/"); it.IsValid(); it.Next()) {
      found.push_back(ctx->Get(it.GetPath() + "key/").Text() + "=" +
                      ctx->Get(it.GetPath() + "connected/").Text());
   }
   return found;
}

class NICTest : public StorageBed {
protected:
   /* The machine's adapters into the configuration's list. */
   std::vector<NIC *> LoadNics() {
      edit->nicList.Load(tree_, vm.get());
      return edit->nicList.GetTypedDevices();
   }
   /* An adapter node of a change with the entries the list writes. */
   static void Node(const vmdb::RefPtr<vmdb::Context> &cmd, const std::string &n) {
      cmd->Set(n + "class/", Value("nic"));
      cmd->Set(n + "class/nic/ix/", Value(0));
      cmd->Set(n + "media/", Value("removable"));
      cmd->Set(n + "media/removable/startConnected/", Value(true));
   }
};


TEST(NICRules, ANewAdapterIsDisconnectedStartConnectedAndModified)
{
   NIC nic(NULL);
   EXPECT_FALSE(nic.IsConnected());
   EXPECT_TRUE(nic.GetStartConnected());
   EXPECT_TRUE(nic.IsModified());
   EXPECT_EQ(NIC::CONNECTION_BRIDGED, nic.GetConnectionType());
   EXPECT_EQ(NIC::EMULATION_VLANCE, nic.GetEmulation());
   EXPECT_EQ("", nic.GetCustomNetwork() + nic.GetPvnID());
   EXPECT_EQ("8|nic|0|1", std::to_string(nic.GetType()) + "|" + nic.GetClassKey() + "|" +
                             std::to_string(nic.CanAutodetect()) + "|" +
                             std::to_string(nic.IsRemovable()));
   nic.SetIndex(2);
   nic.UpdateLabel();
   EXPECT_EQ("Ethernet 3", nic.GetName());

   /* Each setter emits once on a change and nothing on an equal value. */
   const std::vector<std::pair<const char *, std::function<void(int)>>> setters = {
      {"SetConnectionType", [&](int v) { nic.SetConnectionType(v ? 6 : 0); }},
      {"SetCustomNetwork", [&](int v) { nic.SetCustomNetwork(v ? "/dev/ketlan2" : ""); }},
      {"SetPvnID", [&](int v) { nic.SetPvnID(v ? "52 00" : ""); }},
      {"SetEmulation", [&](int v) { nic.SetEmulation(v ? 2 : 0); }},
      {"SetConnected", [&](int v) { nic.SetConnected(v != 0); }},
      {"SetStartConnected", [&](int v) { nic.SetStartConnected(v == 0); }},
   };
   int heard = 0;
   nic.changed.connect([&] { heard++; });
   for (const auto &s : setters) {
      nic.SetModified(false);
      heard = 0;
      s.second(0);
      EXPECT_EQ(0, heard) << s.first;
      EXPECT_FALSE(nic.IsModified()) << s.first;
      s.second(1);
      s.second(1);
      EXPECT_EQ(1, heard) << s.first;
      EXPECT_TRUE(nic.IsModified()) << s.first;
   }
}


TEST_F(NICTest, PoweredOffTheAdaptersFollowStartConnected)
{
   std::vector<NIC *> nics = LoadNics();
   ASSERT_EQ(3u, nics.size());
   EXPECT_EQ(&edit->nicList, edit->GetDeviceList(8));
   const struct {
      const char *label;
      int type;
      const char *network;
      const char *pvn;
      int emulation;
      bool connected;
   } expected[] = {
      {"Ethernet 1", NIC::CONNECTION_BRIDGED, "", "", NIC::EMULATION_E1000, true},
      {"Ethernet 2", NIC::CONNECTION_CUSTOM, "/dev/ketlan3", "", NIC::EMULATION_VLANCE, false},
      {"Ethernet 3", NIC::CONNECTION_PVN, "", "52 1f 3a 07", NIC::EMULATION_HVXNET, true},
   };
   for (size_t i = 0; i < 3; i++) {
      const auto &e = expected[i];
      EXPECT_EQ(e.label, nics[i]->GetName());
      EXPECT_EQ(static_cast<int>(i), nics[i]->GetIndex());
      EXPECT_EQ(e.type, nics[i]->GetConnectionType()) << e.label;
      EXPECT_EQ(e.network, nics[i]->GetCustomNetwork()) << e.label;
      EXPECT_EQ(e.pvn, nics[i]->GetPvnID()) << e.label;
      EXPECT_EQ(e.emulation, nics[i]->GetEmulation()) << e.label;
      EXPECT_EQ(e.connected, nics[i]->IsConnected()) << e.label;
      EXPECT_EQ(e.connected, nics[i]->GetStartConnected()) << e.label;
      EXPECT_FALSE(nics[i]->IsModified()) << e.label;
   }
   EXPECT_EQ(nics[1], edit->FindDevice("ethernet1"));

   /* Powered off, a save sends no connection wish. */
   vmdb::RefPtr<vmdb::Context> cmd = Command();
   nics[0]->SetConnected(false);
   edit->nicList.Save(cmd);
   EXPECT_TRUE(RemoteDevices(cmd).empty());
   EXPECT_EQ("1", Text(cmd, "dev/#_nic0/media/removable/startConnected/"));
}


TEST_F(NICTest, PoweredOnTheMachinesRemoteDevicesDecide)
{
   const std::string rem = vm_ + "vmx/remDev/";
   Write({{rem + "#1/key", "ethernet0"}, {rem + "#1/connectState/val", "disconnected"},
          {rem + "#2/key", "ethernet1"}, {rem + "#2/connectState/val", "connected"},
          {rem + "#3/key", "ethernet0"}, {rem + "#3/connectState/val", "connected"},
          {rem + "#4/key", "sound"}, {rem + "#4/connectState/val", "connected"}});
   edit->SetPowerState(cui::VM::POWERED_ON);
   const std::string before = tree_->GetCurrentPath();
   std::vector<NIC *> nics = LoadNics();
   EXPECT_EQ(before, tree_->GetCurrentPath());
   /* The last match decides; start-connected is read all the same; an
    * adapter that is not listed is disconnected. */
   EXPECT_TRUE(nics[0]->IsConnected());
   EXPECT_TRUE(nics[1]->IsConnected());
   EXPECT_FALSE(nics[1]->GetStartConnected());
   EXPECT_FALSE(nics[2]->IsConnected());
   EXPECT_TRUE(nics[2]->GetStartConnected());

   Write(rem + "#3/connectState/val", "disconnected");
   NIC again(edit.get());
   again.SetPath("dev/#_nic0/");
   again.SetKey("ethernet0");
   again.Load(tree_, "dev/#_nic0/class/nic/");
   EXPECT_FALSE(again.IsConnected());
   EXPECT_TRUE(again.GetStartConnected());

   /* A walk whose read fails: from "dev/" of a change's tree, two levels
    * up are the change's own remote devices, which have no connection
    * state to read. The error passes and the path is back. */
   vmdb::RefPtr<vmdb::Context> cmd = Command();
   const std::string in = cmd->GetParent(cmd->GetCurrentPath());
   Node(cmd, "dev/#1/");
   cmd->Set("dev/#1/class/nic/hostif/", Value("nat"));
   cmd->Set("dev/#1/class/nic/emulation/", Value("vlance"));
   cmd->Set(in + "remDev/#1/key/", Value("ethernet7"));
   cmd->SetCurrentPath(in + "val/dev/");
   const std::string inside = cmd->GetCurrentPath();
   NIC failing(edit.get());
   failing.SetPath("#1/");
   failing.SetKey("ethernet7");
   EXPECT_THROW(failing.Load(cmd, "#1/class/nic/"), vmdb::Error);
   EXPECT_EQ(inside, cmd->GetCurrentPath());
}


TEST_F(NICTest, ConnectionTypesAndModelsRoundTrip)
{
   vmdb::RefPtr<vmdb::Context> cmd = Command();
   const std::string n = "dev/#1/";
   const std::string p = n + "class/nic/";
   Node(cmd, n);
   for (int type = 0; type < 7; type++) {
      NIC nic(edit.get());
      nic.SetPath(n);
      nic.SetConnectionType(type);
      nic.SetCustomNetwork("/dev/ketlan5");
      nic.SetPvnID("52 2e");
      nic.SetEmulation(type % 3);
      nic.SetStartConnected(type % 2 == 0);
      nic.Save(cmd, p);
      EXPECT_EQ(kTypes[type], Text(cmd, p + "hostif/"));
      NIC back(edit.get());
      back.SetPath(n);
      back.Load(cmd, p);
      EXPECT_EQ(type, back.GetConnectionType()) << kTypes[type];
      /* The network and the segment only for their own types. */
      EXPECT_EQ(type == 3 ? "/dev/ketlan5" : "", back.GetCustomNetwork()) << kTypes[type];
      EXPECT_EQ(type == 6 ? "52 2e" : "", back.GetPvnID()) << kTypes[type];
      EXPECT_EQ(type % 3, back.GetEmulation()) << kTypes[type];
      EXPECT_EQ(type % 2 == 0, back.GetStartConnected() && back.IsConnected()) << kTypes[type];
      EXPECT_EQ("removable", Text(cmd, n + "media/"));
   }
   const char *const models[] = {"vlance", "e1000", "hvxnet"};
   for (int model = 0; model < 3; model++) {
      NIC nic(edit.get());
      nic.SetPath(n);
      nic.SetEmulation(model);
      nic.Save(cmd, p);
      EXPECT_EQ(models[model], Text(cmd, p + "emulation/"));
   }

   /* From custom to bridged only hostif/ is written: nothing goes into
    * the custom branch, which the database no longer lets anyone read. */
   NIC custom(edit.get());
   custom.SetPath(n);
   custom.SetConnectionType(NIC::CONNECTION_CUSTOM);
   custom.SetCustomNetwork("/dev/ketlan3");
   custom.Save(cmd, p);
   EXPECT_EQ("/dev/ketlan3", Text(cmd, p + "hostif/custom/ketlan/"));
   custom.SetConnectionType(NIC::CONNECTION_BRIDGED);
   custom.SetCustomNetwork("/dev/ketlan9");
   custom.Save(cmd, p);
   EXPECT_EQ("bridged", Text(cmd, p + "hostif/"));
   EXPECT_THROW(cmd->Get(p + "hostif/custom/ketlan/"), vmdb::Error);
   EXPECT_EQ("/dev/ketlan9", custom.GetCustomNetwork());
}


TEST_F(NICTest, ARunningSaveSendsOneRemoteDeviceElementPerAdapter)
{
   edit->SetPowerState(cui::VM::POWERED_ON);
   std::vector<NIC *> nics = LoadNics();
   nics[0]->SetConnected(true);
   nics[2]->SetConnected(true);
   vmdb::RefPtr<vmdb::Context> cmd = Command();
   const std::string inside = cmd->GetCurrentPath();
   edit->nicList.Save(cmd);
   EXPECT_EQ(inside, cmd->GetCurrentPath());
   EXPECT_EQ((std::vector<std::string>{"ethernet0=1", "ethernet2=1"}), RemoteDevices(cmd));

   /* The same object rewrites its element. */
   nics[0]->SetConnected(false);
   edit->nicList.Save(cmd);
   EXPECT_EQ((std::vector<std::string>{"ethernet0=0", "ethernet2=1"}), RemoteDevices(cmd));
   /* The configuration nodes are written as when powered off. */
   EXPECT_EQ("bridged|e1000", Text(cmd, "dev/#_nic0/class/nic/hostif/") + "|" +
                                 Text(cmd, "dev/#_nic0/class/nic/emulation/"));
}


TEST_F(NICTest, TextsAndValuesOutsideTheTablesStop)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   vmdb::RefPtr<vmdb::Context> cmd = Command();
   Node(cmd, "dev/#1/");
   NIC nic(edit.get());
   nic.SetPath("dev/#1/");
   /* Unset one-ofs read as the empty text. */
   EXPECT_DEATH(nic.Load(cmd, "dev/#1/class/nic/"), "NOT_IMPLEMENTED apps/lib/cui/vmDeviceNIC:163");
   cmd->Set("dev/#1/class/nic/hostif/", Value("hostOnly"));
   EXPECT_DEATH(nic.Load(cmd, "dev/#1/class/nic/"), "NOT_IMPLEMENTED apps/lib/cui/vmDeviceNIC:176");
   for (int type : {7, -1}) {
      nic.SetConnectionType(type);
      EXPECT_DEATH(nic.Save(cmd, "dev/#1/class/nic/"),
                   "NOT_IMPLEMENTED apps/lib/cui/vmDeviceNIC:255");
   }
   nic.SetConnectionType(NIC::CONNECTION_NAT);
   for (int model : {3, -1}) {
      nic.SetEmulation(model);
      EXPECT_DEATH(nic.Save(cmd, "dev/#1/class/nic/"),
                   "NOT_IMPLEMENTED apps/lib/cui/vmDeviceNIC:274");
   }
}

} // namespace
