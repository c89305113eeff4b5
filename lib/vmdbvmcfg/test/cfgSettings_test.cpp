/* cfgSettings_test.cpp --
 *    The host configuration file and the host settings record: defaults,
 *    key spellings, the bytes a save writes, the generation number of the
 *    host and of project records, the write lock held elsewhere, and the
 *    raw save of a settings command.
 */
#include <time.h>

#include "cfgFilesFixture.h"
#include "vmdbSchemaSteps.h"

namespace {

double
Now()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct NodeValue {
   const char *node;
   const char *value;
};

class CfgSettings : public CfgFiles {
protected:
   std::string Val(const std::string &rel) { return Get(Host("settingsState/val/" + rel)); }
   int Load() { return VmdbVmCfg_LoadSettings(ctx, hostRoot, NULL, NULL, NULL); }
   int Save(char **msg = NULL) { return VmdbVmCfg_SaveSettings(ctx, hostRoot, NULL, NULL, msg); }
   std::string Gen() { return Val("generationNo"); }
   /* A request with the current generation number copied, as a writer
    * prepares it. */
   std::string Prepare(Values values) {
      values.insert(values.begin(), {"generationNo", Gen()});
      return Request(Host("settingsState/"), values);
   }
};

TEST_F(CfgSettings, MissingOrEmptyFileReadsTheDefaults)
{
   static const NodeValue kDefaults[] = {
      {"allVMMemoryLimit", "useDefault"}, {"minVmMemPct", "50"},
      {"lockoutEnabled", "0"}, {"lockoutCreateVM", "0"}, {"lockoutEditVM", "0"},
      {"lockoutManageNetworks", "0"}, {"lockoutPasswordHashed", "0"},
      {"lockoutPassword", ""}, {"autoStartEnabled", "1"},
      {"autoStartDefaultStartDelay", "180"}, {"autoStartDefaultStopDelay", "180"},
      {"autoStartDefaultContinueWhenToolsRun", "1"}, {"defaultVMPath", ""},
      {"vmx/snapshot/lazySave", "1"}, {"vmx/snapshot/lazyRestore", "1"},
      {"vmx/priority/grabbed", "default"}, {"vmx/priority/ungrabbed", "default"},
   };
   for (bool empty : {false, true}) {
      SCOPED_TRACE(empty ? "empty file" : "no file");
      if (empty) {
         WriteText(HostConfig(), "");
      }
      std::string before = Gen();
      ASSERT_EQ(0, Load());
      for (const NodeValue &d : kDefaults) {
         EXPECT_EQ(d.value, Val(d.node)) << d.node;
      }
      EXPECT_EQ(1, Vmdb_IsUnset(ctx, Host("settingsState/val/defaultVMPath").c_str()));
      /* Every load counts, also of an unchanged file. */
      EXPECT_EQ(std::stoi(before) + 1, std::stoi(Gen()));
   }
   EXPECT_EQ("2", Gen());
}

TEST_F(CfgSettings, FileValuesAndKeySpellings)
{
   static const struct {
      const char *text;
      std::vector<NodeValue> expect;
   } kCases[] = {
      {"prefvmx.useRecommendedLockedMemSize = \"FALSE\"\n",
       {{"allVMMemoryLimit", "sizeMb"}, {"allVMMemoryLimit/sizeMb", "32"}}},
      {"prefvmx.useRecommendedLockedMemSize = \"FALSE\"\nprefvmx.allVMMemoryLimit = \"512\"\n",
       {{"allVMMemoryLimit", "sizeMb"}, {"allVMMemoryLimit/sizeMb", "512"}}},
      {"prefvmx.allVMMemoryLimit = \"512\"\n", {{"allVMMemoryLimit", "useDefault"}}},
      {"autoStart.defaultContinueWhenToolsRun = \"FALSE\"\n",
       {{"autoStartDefaultContinueWhenToolsRun", "0"}}},
      {"AUTOSTART.DEFAULTCONTINUEWHENTOOLSRUN = \"false\"\n",
       {{"autoStartDefaultContinueWhenToolsRun", "0"}}},
      {"priority.grabbed = \"idle\"\npriority.ungrabbed = \"HIGH\"\n",
       {{"vmx/priority/grabbed", "low"}, {"vmx/priority/ungrabbed", "high"}}},
      {"lockout.passwordHashed = \"TRUE\"\nlockout.password = \"a1b2\"\nlockout.editVM = \"TRUE\"\n",
       {{"lockoutPasswordHashed", "1"}, {"lockoutPassword", "a1b2"}, {"lockoutEditVM", "1"}}},
      {"autoStart.enabled = \"FALSE\"\nautoStart.defaultStopDelay = \"5\"\n"
       "mainMem.partialLazySave = \"FALSE\"\ndefaultVMPath = \"/vms\"\n",
       {{"autoStartEnabled", "0"}, {"autoStartDefaultStopDelay", "5"},
        {"vmx/snapshot/lazySave", "0"}, {"defaultVMPath", "/vms"}}},
   };
   for (const auto &c : kCases) {
      SCOPED_TRACE(c.text);
      WriteText(HostConfig(), c.text);
      ASSERT_EQ(0, Load());
      for (const NodeValue &e : c.expect) {
         EXPECT_EQ(e.value, Val(e.node)) << e.node;
      }
      /* Back to the defaults for the next case. */
      WriteText(HostConfig(), "");
      ASSERT_EQ(0, Load());
   }
}

TEST_F(CfgSettings, SaveWritesWhatDiffersInKeyOrder)
{
   ASSERT_EQ(0, Load());
   Prepare({{"allVMMemoryLimit", "sizeMb"}, {"allVMMemoryLimit/sizeMb", "256"},
            {"minVmMemPct", "60"}, {"lockoutEnabled", "1"},
            {"autoStartDefaultContinueWhenToolsRun", "0"}, {"defaultVMPath", "/vms"},
            {"vmx/snapshot/lazyRestore", "0"}, {"vmx/priority/grabbed", "low"}});
   ASSERT_EQ(0, Save());
   EXPECT_EQ("prefvmx.useRecommendedLockedMemSize = \"FALSE\"\n"
             "prefvmx.allVMMemoryLimit = \"256\"\n"
             "prefvmx.minVmMemPct = \"60\"\n"
             "lockout.enabled = \"TRUE\"\n"
             "autoStart.defaultContinueWhenToolsRun = \"FALSE\"\n"
             "mainMem.partialLazyRestore = \"FALSE\"\n"
             "defaultVMPath = \"/vms\"\n"
             "priority.grabbed = \"idle\"\n",
             VmdbReadFile(HostConfig()));
   ASSERT_EQ(0, Load());
   EXPECT_EQ("256", Val("allVMMemoryLimit/sizeMb"));
   EXPECT_EQ("low", Val("vmx/priority/grabbed"));

   /* Back to the recommended size: the size entry stays as it is, and the
    * file's other lines with it. */
   WriteText(HostConfig(), "# host\nprefvmx.allVMMemoryLimit = \"256\"\n"
                           "prefvmx.useRecommendedLockedMemSize = \"FALSE\"\nother = \"x\"\n");
   ASSERT_EQ(0, Load());
   Prepare({{"allVMMemoryLimit", "useDefault"}});
   ASSERT_EQ(0, Save());
   EXPECT_EQ("# host\nprefvmx.allVMMemoryLimit = \"256\"\n"
             "prefvmx.useRecommendedLockedMemSize = \"TRUE\"\nother = \"x\"\n",
             VmdbReadFile(HostConfig()));

   /* A save of unchanged values still rewrites the file. */
   ASSERT_EQ(0, Load());
   Age(HostConfig());
   long long aged = MTime(HostConfig());
   Prepare({});
   ASSERT_EQ(0, Save());
   EXPECT_NE(aged, MTime(HostConfig()));
}

TEST_F(CfgSettings, SecondRequestFromOneLoadIsStale)
{
   ASSERT_EQ(0, Load());
   std::string first = Prepare({{"minVmMemPct", "70"}});
   std::string second = Prepare({{"minVmMemPct", "80"}});
   Set(Host("settingsState/new"), first.substr(0, first.size() - 4));
   ASSERT_EQ(0, Save());
   ASSERT_EQ(0, Load());
   EXPECT_EQ("2", Gen());
   Set(Host("settingsState/new"), second.substr(0, second.size() - 4));
   EXPECT_EQ(VMDB_E_STALE, Save());
   EXPECT_EQ("prefvmx.useRecommendedLockedMemSize = \"TRUE\"\nprefvmx.minVmMemPct = \"70\"\n",
             VmdbReadFile(HostConfig()));
   ASSERT_EQ(0, Load());
   EXPECT_EQ("70", Val("minVmMemPct"));
}

/* A project's settings are checked against that record's own number,
 * not the host's; a record that is neither has no number at all. */
TEST_F(CfgSettings, ProjectRecordsHaveTheirOwnGenerationNumber)
{
   for (int i = 0; i < 3; i++) {
      ASSERT_EQ(0, Load());
   }
   std::string projFile = dir / "proj.cfg";
   std::string state = "/proj/#p/projState/val/host/settingsState/";
   ASSERT_EQ(0, VmdbVmCfg_LoadDict(ctx, (state + "val").c_str(), NULL, NULL,
                                   VMDBVMCFG_HOST_CONFIG, projFile.c_str(), NULL));
   EXPECT_EQ("1", Get(state + "val/generationNo"));
   std::string subtree = state + "new/val";

   Request(state, {{"generationNo", "1"}, {"minVmMemPct", "40"}});
   EXPECT_EQ(0, VmdbVmCfg_SaveDict(ctx, subtree.c_str(), NULL, NULL, VMDBVMCFG_HOST_CONFIG,
                                   projFile.c_str(), NULL));
   EXPECT_EQ("prefvmx.useRecommendedLockedMemSize = \"TRUE\"\nprefvmx.minVmMemPct = \"40\"\n",
             VmdbReadFile(projFile));
   Request(state, {{"generationNo", "0"}, {"minVmMemPct", "30"}});
   EXPECT_EQ(VMDB_E_STALE, VmdbVmCfg_SaveDict(ctx, subtree.c_str(), NULL, NULL,
                                              VMDBVMCFG_HOST_CONFIG, projFile.c_str(), NULL));

   /* A new project's settings, with the host's number at 3. */
   std::string created = Host("util/proj/cmd/##1/op/createProj/in/projVal/host/settingsState/");
   std::string newFile = dir / "new.cfg";
   Set(Host("util/proj/cmd/##1/op"), "createProj");
   Request(created, {{"allVMMemoryLimit", "useDefault"}});
   subtree = created + "new/val";
   EXPECT_EQ(0, VmdbVmCfg_SaveDict(ctx, subtree.c_str(), NULL, NULL, VMDBVMCFG_HOST_CONFIG,
                                   newFile.c_str(), NULL));
   /* Never loaded, the record holds the schema's defaults. */
   const std::string kNewProject = "prefvmx.useRecommendedLockedMemSize = \"TRUE\"\n"
                                   "autoStart.enabled = \"FALSE\"\n"
                                   "autoStart.defaultStartDelay = \"0\"\n"
                                   "autoStart.defaultStopDelay = \"0\"\n";
   EXPECT_EQ(kNewProject, VmdbReadFile(newFile));

   /* The same record declared under no host and no project. */
   VmdbDeclSchemaState st;
   VmdbDeclSchema_Begin(&st, db, "/", 1);
   static const VmdbDeclStep steps[] = {
      NODE("q"), DOWN, NODE("val"), DOWN, CALL(VmhsSchema_DeclareHostSettings), UP, UP,
   };
   RUN_STEPS(&st, steps);
   ASSERT_EQ(0, VmdbDeclSchema_Finish(&st, __FILE__, __LINE__));
   EXPECT_EQ(VMDB_E_INVALIDARG, VmdbVmCfg_SaveDict(ctx, "/q/val", NULL, NULL,
                                                   VMDBVMCFG_HOST_CONFIG, newFile.c_str(),
                                                   NULL));
   EXPECT_EQ(kNewProject, VmdbReadFile(newFile));
}

TEST_F(CfgSettings, SaveUnderAnotherProcesssLockFailsWithItsText)
{
   WriteText(HostConfig(), "prefvmx.minVmMemPct = \"50\"\n");
   ASSERT_EQ(0, Load());
   Prepare({{"minVmMemPct", "90"}});
   LockHolder holder(HostConfig());
   char *msg = NULL;
   double t0 = Now();
   EXPECT_EQ(VMDB_E_MESSAGE, Save(&msg));
   double waited = Now() - t0;
   EXPECT_GE(waited, 0.9);
   EXPECT_LT(waited, 10.0);
   ASSERT_NE(nullptr, msg);
   EXPECT_NE(std::string::npos,
             std::string(msg).find("Failed to obtain a write lock on the file " + HostConfig()))
      << msg;
   free(msg);
   EXPECT_FALSE(Msg_HasPending());
   EXPECT_EQ("prefvmx.minVmMemPct = \"50\"\n", VmdbReadFile(HostConfig()));
}

TEST_F(CfgSettings, RawSaveWritesTheCommandsInput)
{
   ASSERT_EQ(0, Load());
   std::string in = Host("cmd/##1/op/setHostSettings/in/");
   Set(Host("cmd/##1/op"), "setHostSettings");
   Set(in + "val/generationNo", Gen());
   Set(in + "val/lockoutCreateVM", "1");
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, in.c_str()));
   EXPECT_EQ(0, VmdbVmCfg_SaveRaw(ctx, "not/used", NULL, NULL, VMDBVMCFG_HOST_CONFIG, NULL));
   EXPECT_EQ(in, Current());
   EXPECT_EQ("prefvmx.useRecommendedLockedMemSize = \"TRUE\"\nlockout.createVM = \"TRUE\"\n",
             VmdbReadFile(HostConfig()));
   /* A machine's raw save names no file. */
   EXPECT_EQ(VMDB_E_INVALIDARG,
             VmdbVmCfg_SaveRaw(ctx, "val", NULL, NULL, VMDBVMCFG_VM, NULL));
   EXPECT_EQ(VMDB_E_INVALIDARG,
             VmdbVmCfg_SaveRaw(ctx, "val", NULL, NULL, VMDBVMCFG_PREFS, NULL));
}

} // namespace
