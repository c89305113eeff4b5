/* vmSchema_test.cpp --
 *    The VM tree's records: golden dumps of the configuration record at
 *    both protections, the raw record, the snapshot and user commands;
 *    the defaults a never-written record reads; a configuration request
 *    that reads through to the current record.
 */
#include "vmdbSchemaDump.h"

#include "vmSchema.h"
#include "vmdbSchema.h"
#include "vmdbSchemaSteps.h"
#include "vmdbTestUtil.h"

namespace {

/* The nodes that keep their own protection wherever the record is. */
const struct {
   // Relative to the record's root and with the trailing slash, because FlagsOf compares it with
   // the first column of a dump line as printed there.
   const char *path;
   // Expected in both runs. A 7 is telling only in the level-1 run, since at level 7 a node that
   // merely followed the level would show 7 too.
   uint32 flags;
} kFixed[] = {
   {"inVMTeam/", 7},
   {"extendedConfigFile/", 7},
   {"guestIsolation/dndDisable/", 7},
   {"guestIsolation/hvfsDisable/", 7},
   {"guestIsolation/nqSetDisable/", 7},
   {"dev/#/class/scsiDev/subclass/disk/hwVersion/", 7},
   {"ancillaryFilesKey/", 0},
   {"dev/#/class/ideDev/subclass/disk/key/", 0},
   {"dev/#/class/scsiDev/subclass/disk/key/", 0},
};

/* The flags column of a dump line. */
std::string
FlagsOf(const std::string &dump, const std::string &path)
{
   // A line starts path, tab, type, tab, flags, tab. For path "x/" and the line "x/\tint\t7\t-"
   // the search for the second tab starts at 3 and finds it at 6, the next tab is at 8, and the
   // one character between them, "7", is returned.
   std::istringstream in(dump);
   for (std::string line; std::getline(in, line);) {
      // The tab is part of the comparison, so a path doesn't match the lines of its own
      // descendants: "dev/" must not stop at "dev/#/".
      if (line.compare(0, path.size() + 1, path + "\t") == 0) {
         size_t a = line.find('\t', path.size() + 1);
         return line.substr(a + 1, line.find('\t', a + 1) - a - 1);
      }
   }
   // Not a number, so a path that is absent from the dump can't equal an expected flags value and
   // the caller's check fails.
   return "<none>";
}

// Runs the same routine in two fresh databases under different roots. The dumps can be compared as
// text because their paths are relative to the root; only the flags that follow the level should
// differ.
TEST(VmSchema, ConfigurationRecordAtBothProtections)
{
   int status = 0;
   std::string at1 = VmdbSchemaDumpRoutine(VmSchema_DeclareCfgState,
                                           "/vm/#/vmx/cfgState/val/", 1,
                                           &status);
   // Checked apart from the dump, which is built from whatever was declared even when the run
   // ended with an error.
   EXPECT_EQ(0, status);
   VmdbSchemaExpectGolden("cfgState.txt", at1);

   /* At 7 the same record, every level-1 node at 7. */
   std::string at7 = VmdbSchemaDumpRoutine(VmSchema_DeclareCfgState,
                                           "/h/cmd/##/op/createVMCfg/in/cfgVal/",
                                           7, &status);
   EXPECT_EQ(0, status);
   // The expected level-7 dump is derived from the level-1 dump instead of having a golden file of
   // its own, so the two can't drift apart.
   std::string expected;
   std::istringstream in(at1);
   for (std::string line; std::getline(in, line);) {
      // The inner find gives the tab after the path, the outer one the tab after the type, so a +
      // 1 is the first character of the flags.
      size_t a = line.find('\t', line.find('\t') + 1);
      // Matching "1\t" takes only flags that are exactly 1. Nodes at 0 or 7 pass through
      // unchanged, and a 1 in the default column isn't touched.
      if (line.compare(a + 1, 2, "1\t") == 0) {
         line[a + 1] = '7';
      }
      // getline dropped the newline; it goes back so that the text matches the dump byte for byte.
      expected += line + "\n";
   }
   EXPECT_EQ(expected, at7);
   // The comparison above can't notice a fixed node that starts to follow the level: it would be 1
   // in at1, be rewritten to 7 and equal at7. Reading its flags from at1 shows the difference.
   for (const auto &f : kFixed) {
      EXPECT_EQ(std::to_string(f.flags), FlagsOf(at1, f.path)) << f.path;
      EXPECT_EQ(std::to_string(f.flags), FlagsOf(at7, f.path)) << f.path;
   }
}

TEST(VmSchema, SmallRecordsMatchTheirGoldenDumps)
{
   const struct {
      const char *file;
      void (*routine)(VmdbDeclSchemaState *);
      const char *root;
      uint32 level;
   } cases[] = {
      {"rawCfgState.txt", VmSchema_DeclareRawCfgState,
       "/vm/#/vmx/rawCfgState/val/", 1},
      {"snapshotCmds.txt", VmSchema_DeclareSnapshotCmds, "/vm/#/vmx/snapshot/",
       1},
      {"vmUser.txt", VmSchema_DeclareVmUser, "/vm/#/user/", 1},
   };
   for (const auto &c : cases) {
      // The line-by-line comparison reports from inside the helper; the trace ties each failure
      // here, the status check included, to its case.
      SCOPED_TRACE(c.file);
      int status = 0;
      // The dump is an argument, so the routine has run and status is filled in before the golden
      // comparison starts and before the check below.
      VmdbSchemaExpectGolden(c.file, VmdbSchemaDumpRoutine(c.routine, c.root,
                                                           c.level, &status));
      EXPECT_EQ(0, status);
   }
}

/* /vm/#/vmx/cfgState with its record and request pattern, and the raw
 * state beside it. */
void
DeclareStates(VmdbDeclSchemaState *st)
{
   // Each DOWN needs its UP, since the fixture expects to be back at depth 0 and path "/". The
   // request pattern is declared after the UP that leaves val, which puts req beside val and not
   // inside it.
   static const VmdbDeclStep steps[] = {
      NODE("vm"),
      DOWN,
         NODE("#"),
         DOWN,
            NODE("vmx"),
            DOWN,
               NODE("cfgState"),
               DOWN,
                  NODE("val"),
                  DOWN,
                     CALL(VmSchema_DeclareCfgState),
                  UP,
                  CALL(VmdbSchema_DeclareStateReq),
               UP,
               NODE("rawCfgState"),
               DOWN,
                  NODE("val"),
                  DOWN,
                     CALL(VmSchema_DeclareRawCfgState),
                  UP,
                  CALL(VmdbSchema_DeclareStateReq),
               UP,
            UP,
         UP,
      UP,
   };
   RUN_STEPS(st, steps);
}

class Record : public VmdbSchemaTreeTest {
protected:
   // A fatal assertion in Declare returns only from Declare, but gtest then skips the test body,
   // so no test runs on a half-built tree.
   void SetUp() override { Declare(DeclareStates); }
   /* The schema paths below root, relative to it. */
   std::vector<std::string> Paths(const std::string &root) {
      std::vector<std::string> out;
      // The callback is a plain function without captures, so the output list and the length of
      // the prefix to cut travel together through its data pointer.
      std::pair<std::vector<std::string> *, size_t> data(&out, root.size());
      VmdbDb_WalkSubtree(
         db, root.c_str(), TRUE,
         [](void *d, const char *, const char *key, void *) {
            auto p = static_cast<std::pair<std::vector<std::string> *,
                                           size_t> *>(d);
            // The root itself is visited too and becomes "", which is why the expected list for
            // the raw request starts with an empty string.
            p->first->push_back(std::string(key).substr(p->second));
            return 0;
         },
         &data);
      return out;
   }
};

TEST_F(Record, NeverWrittenNodesReadTheirDefaults)
{
   const struct {
      const char *path;
      const char *value;
   } cases[] = {
      {"opt/memTrimRate", "-1"},
      {"autostartDelay", "-1"},
      {"autostopDelay", "-1"},
      {"opt/enableLogging", "1"},
      {"autostartContinueWhenToolsRun", "1"},
      {"sharedFolder/#1/present", "1"},
      {"sharedFolder/#1/readAccess", "1"},
      {"sharedFolder/#1/writeAccess", "1"},
      {"guestIsolation/monitorControlDisable", "1"},
      {"guestIsolation/copyDisable", "0"},
      {"powerType/powerOff", "default"},
      {"powerType/powerOn", "default"},
      {"powerType/suspend", "default"},
      {"powerType/reset", "default"},
      {"priority/grabbed", "default"},
      {"priority/ungrabbed", "default"},
      {"undopoint/action", "default"},
      {"autostart", "none"},
      {"autostop", "poweroff"},
      {"name", ""},
   };
   // The relative paths in the rest of this test, the device ones included, resolve below this
   // record.
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, "/vm/#1/vmx/cfgState/val/"));
   for (const auto &c : cases) {
      // Get turns a failure into "<code>", so the empty string expected for name means a
      // successful read of an empty default.
      EXPECT_EQ(c.value, Get(c.path)) << c.path;
   }
   /* Device nodes read below the one-of choices that lead to them. */
   const struct {
      // Listed from the outermost choice inwards and set in that order. A path under a branch that
      // isn't chosen reads as "<-19>", as the last three cases check.
      std::vector<std::pair<const char *, const char *>> choices;
      const char *path;
      const char *value;
   } devices[] = {
      {{{"class", "vcpu"}}, "class/vcpu/num", "1"},
      {{{"class", "mouse"}}, "class/mouse/hostType", "autodetect"},
      {{{"class", "nic"}}, "class/nic/addressType", "none"},
      {{{"class", "usbCtlr"}}, "class/usbCtlr/autoconnectDevices", "1"},
      {{{"class", "memory"}}, "class/memory/sizeMb", "0"},
      {{{"class", "serial"}, {"class/serial/hostif", "pipe"}},
       "class/serial/hostif/pipe/endPoint", "server"},
      {{{"media", "removable"}}, "media/removable/startConnected", "1"},
      {{{"media", "removable"}},
       "media/removable/allowGuestConnectionControl", "1"},
      {{{"class", "scsiDev"}, {"class/scsiDev/subclass", "disk"}},
       "class/scsiDev/subclass/disk/hwVersion", "-1"},
      {{{"class", "scsiDev"}, {"class/scsiDev/subclass", "disk"}},
       "class/scsiDev/subclass/disk/mode", "persistent"},
      {{{"class", "scsiDev"}, {"class/scsiDev/subclass", "disk"},
        {"class/scsiDev/subclass/disk/hostif", "device"}},
       "class/scsiDev/subclass/disk/hostif/device/type", "rawDisk"},
      /* A CD-ROM host drive is raw by default, the other three off, in
       * both buses' orders. */
      {{{"class", "ideDev"}, {"class/ideDev/subclass", "cdrom"},
        {"class/ideDev/subclass/cdrom/hostif", "device"}},
       "class/ideDev/subclass/cdrom/hostif/device/raw", "1"},
      {{{"class", "scsiDev"}, {"class/scsiDev/subclass", "cdrom"},
        {"class/scsiDev/subclass/cdrom/hostif", "device"}},
       "class/scsiDev/subclass/cdrom/hostif/device/raw", "1"},
      {{{"class", "ideDev"}, {"class/ideDev/subclass", "cdrom"},
        {"class/ideDev/subclass/cdrom/hostif", "device"}},
       "class/ideDev/subclass/cdrom/hostif/device/autodetect", "0"},
      {{{"class", "scsiDev"}, {"class/scsiDev/subclass", "cdrom"},
        {"class/scsiDev/subclass/cdrom/hostif", "device"}},
       "class/scsiDev/subclass/cdrom/hostif/device/clientDevice", "0"},
      /* A CD-ROM element has no disk settings. */
      {{{"class", "ideDev"}, {"class/ideDev/subclass", "cdrom"}},
       "class/ideDev/subclass/disk/file", "<-19>"},
      {{{"class", "scsiDev"}, {"class/scsiDev/subclass", "disk"}},
       "class/scsiDev/subclass/cdrom/hostif", "<-19>"},
      {{}, "class/mouse/hostType", "<-19>"},
   };
   // Gives each case an element of its own, dev/#1 to dev/#18, so choices made for one case can't
   // select a branch for another.
   int n = 0;
   for (const auto &d : devices) {
      std::string dev = "dev/#" + std::to_string(++n) + "/";
      for (const auto &c : d.choices) {
         // Case 12, for instance, sets class to ideDev, class/ideDev/subclass to cdrom and the
         // hostif below that to device, all under dev/#12/, and then reads raw there as "1".
         ASSERT_EQ(0, Vmdb_Set(ctx, (dev + c.first).c_str(), c.second))
            << dev << c.first;
      }
      EXPECT_EQ(d.value, Get(dev + d.path)) << dev << d.path;
   }
   // Numbers beyond those the loop used. The class is chosen first so that the enumeration node
   // lies on the chosen branch when the bad value is tried.
   ASSERT_EQ(0, Vmdb_Set(ctx, "dev/#30/class", "mouse"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "dev/#31/class", "nic"));
   /* Enumerations take only their values. */
   EXPECT_EQ(VMDB_E_TYPEMISMATCH,
             Vmdb_Set(ctx, "dev/#30/class/mouse/hostType", "serial"));
   EXPECT_EQ(VMDB_E_TYPEMISMATCH,
             Vmdb_Set(ctx, "dev/#31/class/nic/addressType", "Static"));
}

TEST_F(Record, RequestReadsTheCurrentRecordThrough)
{
   // Absolute paths, because this test sets no current path.
   const std::string val = "/vm/#1/vmx/cfgState/val/";
   const std::string req = "/vm/#1/vmx/cfgState/req/#5/val/";
   ASSERT_EQ(0, Vmdb_Set(ctx, (val + "name").c_str(), "Work"));
   ASSERT_EQ(0, Vmdb_Set(ctx, (val + "generationNo").c_str(), "12"));
   ASSERT_EQ(0, Vmdb_Set(ctx, (val + "opt/memTrimRate").c_str(), "30"));
   // The class has to be chosen before num below it is set.
   ASSERT_EQ(0, Vmdb_Set(ctx, (val + "dev/#_vcpu/class").c_str(), "vcpu"));
   ASSERT_EQ(0, Vmdb_Set(ctx, (val + "dev/#_vcpu/class/vcpu/num").c_str(),
                         "2"));
   // The only value written to the request; whatever else is read from it below comes from the
   // record or from a default.
   ASSERT_EQ(0, Vmdb_Set(ctx, (req + "opt/powerOnAtStartup").c_str(), "1"));

   EXPECT_EQ("1", Get(req + "opt/powerOnAtStartup"));
   // The record still reads its default, so a write to the request stays in the request.
   EXPECT_EQ("0", Get(val + "opt/powerOnAtStartup"));
   EXPECT_EQ("Work", Get(req + "name"));
   EXPECT_EQ("12", Get(req + "generationNo"));
   EXPECT_EQ("30", Get(req + "opt/memTrimRate"));
   /* Unset on both sides: the schema default. */
   EXPECT_EQ("default", Get(req + "undopoint/action"));
   // The name just read as "Work" through the request, yet it counts as unset there: reading
   // through doesn't store a copy.
   EXPECT_EQ(1, Vmdb_IsUnset(ctx, (req + "name").c_str()));

   /* The request accepts exactly the paths of the record. */
   std::vector<std::string> paths = Paths("/vm/#/vmx/cfgState/val/");
   // A floor on the count, so that two empty or badly truncated walks can't pass as equal on the
   // next line.
   EXPECT_GT(paths.size(), 250u);
   // Compares order as well as content, on the schema paths with "#" and not on the elements
   // written above.
   EXPECT_EQ(paths, Paths("/vm/#/vmx/cfgState/req/#/val/"));

   /* A raw request element takes key and value only. */
   const std::string raw = "/vm/#1/vmx/rawCfgState/req/#2/val/all/#_memsize/";
   EXPECT_EQ(0, Vmdb_Set(ctx, (raw + "key").c_str(), "memsize"));
   EXPECT_EQ(0, Vmdb_Set(ctx, (raw + "value").c_str(), "256"));
   EXPECT_NE(0, Vmdb_Set(ctx, (raw + "type").c_str(), "int"));
   // The complete list, so a node added under the raw request's pattern fails here even if no set
   // above tries it.
   EXPECT_EQ((std::vector<std::string>{"", "all/", "all/#/", "all/#/key/",
                                       "all/#/value/"}),
             Paths("/vm/#/vmx/rawCfgState/req/#/val/"));
}

} // namespace
