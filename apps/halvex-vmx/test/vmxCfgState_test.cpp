/* vmxCfgState_test.cpp --
 *    Configuration changes of a running VM, served by halvex-vmx behind
 *    host services in the test process: the model's own setters and
 *    setCfgState commands reach the VM process, which merges them, raises
 *    the generation and writes the file that host services load again
 *    after power-off; a stale generation and a refusal scripted over the
 *    control channel leave everything as it was.
 */
#include "opEnds.h"
#include "standinVmBed.h"
#include "vmPrivate.h"
#include "vmdbPoll.h"

namespace {

const char kMemory[] = "vmx/cfgState/val/dev/#_memory/class/memory/sizeMb";

class VmxCfgStateTest : public StandinVmTest {
protected:
   void SetUp() override {
      StandinVmTest::SetUp();
      ctx_ = new vmdb::Context(db_, VmdbPollGtk_Get());
      ASSERT_EQ(0, ctx_->SetCurrentPath(vm_));
   }
   void TearDown() override {
      ctx_ = vmdb::RefPtr<vmdb::Context>();
      StandinVmTest::TearDown();
   }

   /* Powered on, the VM process's tree mounted. */
   void Start() {
      ASSERT_EQ("done", Power("powerOn"));
      ASSERT_TRUE(LoopUntil([&] { return Read(vm_ + "vmxMounted") == "1"; }));
   }
   int Generation() { return std::stoi("0" + Read(vm_ + "vmx/cfgState/val/generationNo")); }
   /* One change through the model's command, to its end. */
   Ends Send(const cui::CfgInputs &inputs) {
      Ends e;
      cui::SendCfgState(ctx_, vm_, inputs, e.Abort(), e.Done());
      LoopUntil([&] { return !e.seen.empty(); });
      return e;
   }
   bool FileHas(const std::string &line) {
      return VmdbReadFile(cfg_).find(line + "\n") != std::string::npos;
   }

   vmdb::RefPtr<vmdb::Context> ctx_;
};


TEST_F(VmxCfgStateTest, ARunningVmTakesChangesAndTheFileKeepsThem)
{
   cui::VM *vm = Make();
   Start();
   const int start = Generation();
   EXPECT_EQ("256", Read(vm_ + kMemory));

   Ends memory = Send({{"dev/#_memory/class/", "memory"}, {"dev/#_memory/class/memory/sizeMb/", "512"}});
   EXPECT_EQ(Ends::List{"done"}, memory.seen);
   EXPECT_EQ("512", Read(vm_ + kMemory));
   EXPECT_EQ(start + 1, Generation());
   EXPECT_EQ("", Read(vm_ + "vmx/cfgState/new"));
   EXPECT_TRUE(Logged("standin: cfgState dev/#_memory/class/memory/sizeMb\n"));
   /* The VM process wrote it, not host services. */
   EXPECT_TRUE(FileHas("memsize = \"512\""));
   EXPECT_EQ("poweredOn", Read(vm_ + "vmx/execState/val"));

   /* The model's own setter, on the generation it reads now. */
   Ends name;
   vm->SetName("Lab box", name.Abort(), name.Done());
   ASSERT_TRUE(LoopUntil([&] { return !name.seen.empty(); }));
   EXPECT_EQ(Ends::List{"done"}, name.seen);
   EXPECT_EQ("Lab box", vm->GetName());
   EXPECT_EQ(start + 2, Generation());
   EXPECT_TRUE(Logged("standin: cfgState name\n"));
   EXPECT_TRUE(FileHas("displayName = \"Lab box\""));
   EXPECT_TRUE(FileHas("memsize = \"512\""));

   /* After the process is gone host services load the file again. */
   ASSERT_EQ("done", Power("powerOff"));
   ASSERT_TRUE(LoopUntil([&] {
      return Read(vm_ + "vmxMounted") == "0" && Read(vm_ + "cfgStatus") == "ok";
   }));
   EXPECT_EQ("512", Read(vm_ + kMemory));
   EXPECT_EQ("Lab box", Read(vm_ + "vmx/cfgState/val/name"));
   EXPECT_EQ(start + 2, Generation());
}


TEST_F(VmxCfgStateTest, RefusalsLeaveTheConfigurationAsItWas)
{
   Start();
   const struct {
      const char *name;
      const char *before;      /* control lines first ("" none) */
      bool moveOn;             /* another writer raises the generation while held */
      std::string seen;
      int code;
   } cases[] = {
      {"stale", "next cfgstate hold", true, "abort 0 Stale data", VMDB_E_STALE},
      {"scripted", "next cfgstate:dev/#_memory/class/memory/sizeMb error -44 The disk is full.",
       false, "abort 0 The disk is full.", -44},
      {"default text", "next cfgstate error -43", false, "abort 0 " +
       std::string(Vmdb_GetErrorText(-43)), -43},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      const std::string file = VmdbReadFile(cfg_);
      const size_t refused = Count("standin: cfgState dev/#_memory/class/memory/sizeMb refused");
      Say(c.before);
      Ends e;
      cui::SendCfgState(ctx_, vm_, {{"dev/#_memory/class/", "memory"},
                                     {"dev/#_memory/class/memory/sizeMb/", "1024"}},
                        e.Abort(), e.Done());
      int generation = Generation();
      if (c.moveOn) {
         ASSERT_TRUE(Logged("standin: holding cfgstate"));
         generation += 5;
         Say("set vmx/cfgState/val/generationNo " + std::to_string(generation));
         Say("release cfgstate");
      }
      ASSERT_TRUE(LoopUntil([&] { return !e.seen.empty(); }));
      EXPECT_EQ(Ends::List{c.seen}, e.seen);
      EXPECT_EQ(std::vector<int>{c.code}, e.codes);
      EXPECT_TRUE(Logged("standin: cfgState dev/#_memory/class/memory/sizeMb refused " +
                         std::to_string(c.code) + "\n", 1));
      EXPECT_EQ(refused + 1,
                Count("standin: cfgState dev/#_memory/class/memory/sizeMb refused"));
      EXPECT_EQ("256", Read(vm_ + kMemory));
      EXPECT_EQ(generation, Generation());
      EXPECT_EQ("", Read(vm_ + "vmx/cfgState/new"));
      EXPECT_EQ(file, VmdbReadFile(cfg_));
   }

   /* A command written on an old generation; then a whole copy of the
    * configuration with one change, on no generation at all: taken, and
    * only what it changes is logged. */
   const int now = Generation();
   EXPECT_EQ("error -20 Stale data",
             Outcome(Cmd("setCfgState", {{"val/generationNo", std::to_string(now - 1)},
                                         {"val/annotation", "old"}})));
   EXPECT_EQ("done", Outcome(SetCfg({{"generationNo", "-1"}, {"annotation", "any"}})));
   EXPECT_EQ("any", Read(vm_ + "vmx/cfgState/val/annotation"));
   EXPECT_EQ(now + 1, Generation());
   EXPECT_TRUE(Logged("standin: cfgState annotation\n"));
   EXPECT_TRUE(FileHas("annotation = \"any\""));
}

} // namespace
