/* Deleting the files of a legacy VM: a table of configuration values to
 * the files removed and kept in a fixture VM directory, the disks with
 * their redo logs, links removed as links and names outside the VM's
 * directories kept, and the refusals that delete nothing. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "anvaraLegacyVMInt.h"
#include "childProcess.h"
#include "diskLib.h"
#include "diskLibCreate.h"
#include "file.h"
#include "undopoint.h"
#include "vmSchema.h"
#include "vmdb.h"
#include "vmdbPath.h"
#include "vmdbDeclSchema.h"
#include "vmdbTestUtil.h"

namespace {

const char kVm[] = "/vm/#a/";

bool
Exists(const std::string &path)
{
   struct stat st;
   return lstat(path.c_str(), &st) == 0;
}


class LegacyDelete : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_TRUE(DiskLib_Init());
      Undopoint_SetLoadConfig(TRUE);
      ASSERT_EQ(0, Vmdb_AllocDb(&db_));
      VmdbDeclSchemaState st;
      VmdbDeclSchema_Begin(&st, db_, "/", VMDB_PROT_READ);
      VmSchema_Declare(&st);
      ASSERT_LE(0, VmdbDeclSchema_Finish(&st, __FILE__, __LINE__));
      ASSERT_EQ(0, Vmdb_AllocCtx(db_, &ctx_));
      root_ = tmp_.path();
      ASSERT_EQ(0, mkdir((root_ + "/vm").c_str(), 0755));
      ASSERT_EQ(0, mkdir((root_ + "/out").c_str(), 0755));
   }
   void TearDown() override {
      Vmdb_FreeCtx(ctx_);
      Vmdb_ReleaseDb(db_);
      Undopoint_SetLoadConfig(FALSE);
      DiskLib_Exit();
   }
   /* "$ROOT" in s replaced by the fixture's directory. */
   std::string R(const std::string &s) const {
      std::string out = s;
      for (size_t p; (p = out.find("$ROOT")) != std::string::npos;) {
         out.replace(p, 5, root_);
      }
      return out;
   }
   std::string P(const std::string &rel) const { return root_ + "/" + rel; }
   /* A file below the fixture's directory, its directories made. */
   void Make(const std::string &rel, const std::string &bytes = "x") {
      std::string path = P(rel);
      for (size_t s = root_.size() + 1; (s = path.find('/', s)) != std::string::npos; s++) {
         mkdir(path.substr(0, s).c_str(), 0755);
      }
      WriteFile(path, bytes);
   }
   void Link(const std::string &rel, const std::string &target) {
      ASSERT_EQ(0, symlink(R(target).c_str(), P(rel).c_str())) << rel;
   }
   void Disk(const std::string &path) {
      DiskLibCreateParam p = {};
      p.fileName = (char *)path.c_str();
      p.createType = DISKLIB_CREATE_MONOLITHIC_SPARSE;
      p.adapterType = 1;
      p.capacity = 2048;
      p.grainSize = 128;
      ASSERT_EQ(DISKLIBERR_SUCCESS, DiskLib_Create(&p, NULL, NULL)) << path;
   }
   void Redo(const std::string &parent, const std::string &child) {
      DiskHandle *h = NULL;
      ASSERT_EQ(DISKLIBERR_SUCCESS, DiskLib_Open(parent.c_str(),
                                                 DISKLIB_FLAG_INFO_ONLY, NULL, &h));
      DiskLibCreateParam cp;
      ASSERT_EQ(DISKLIBERR_SUCCESS, DiskLib_GetChildCreateParam(h, child.c_str(), &cp));
      cp.grainSize = 128;
      EXPECT_EQ(DISKLIBERR_SUCCESS, DiskLib_CreateChild(h, &cp));
      DiskLib_Close(h);
   }
   void Set(const std::string &rel, const std::string &value) {
      ASSERT_EQ(0, Vmdb_Set(ctx_, (kVm + rel).c_str(), R(value).c_str())) << rel;
   }
   void Val(const std::string &rel, const std::string &value) {
      Set("vmx/cfgState/val/" + rel, value);
   }
   /* A present disk device n of class cls ("ideDev" or "scsiDev"). */
   void Device(int n, const char *cls, const std::string &file,
               const std::string &key, const char *subclass = "disk") {
      std::string dev = "dev/#" + std::to_string(n) + "/";
      Val(dev + "present", "1");
      Val(dev + "key", key);
      Val(dev + "class", cls);
      Val(dev + "class/" + cls + "/subclass", subclass);
      if (strcmp(subclass, "disk") == 0) {
         Val(dev + "class/" + cls + "/subclass/disk/file", file);
      }
   }

   VmdbTempDir tmp_;
   std::string root_;
   VmdbDb *db_ = NULL;
   VmdbCtx *ctx_ = NULL;
};


TEST_F(LegacyDelete, ConfigurationValuesToFilesRemovedAndKept)
{
   struct Case {
      const char *name;
      std::vector<std::pair<std::string, std::string>> values;
      std::string cfg;                  /* the configuration's name in vm/ */
      std::string cfgText;
      std::vector<std::pair<std::string, std::string>> links;
      std::vector<std::string> removed; /* made first, then gone */
      std::vector<std::string> kept;    /* made first, still there */
      bool dirGone;
      std::vector<std::string> logs;
   };
   const Case cases[] = {
      {"fixed names and rotated logs 0 and 2", {}, "a.hvx", "", {},
       {"vm/halvex.log", "vm/halvex-0.log", "vm/halvex-2.log", "vm/a.hvx.bak",
        "vm/a.hvx.sav", "vm/a.hmem", "vm/core", "vm/core.42",
        "vm/halvex-core3.gz", "vm/halvex-core", "vm/gmon.perf",
        "vm/gmon.kstats", "vm/a.png", "vm/a.png.sav", "vm/a.hvsn",
        "vm/a.hvss", "vm/scripts/s.xml"},
       {}, true,
       {"AnvaraLegacyVM: Deleting file: $ROOT/vm/halvex-2.log\n",
        "AnvaraLegacyVM: Deleting file: $ROOT/vm/a.hvx\n",
        "Deleted directory: '$ROOT/vm'\n"}},
      {"named log, relative nvram and its backup, migration log",
       {{"logFileName", "my.log"}, {"nvramFileName", "nv.ram"},
        {"migrateHostlog", "mig.log"}},
       "a.hvx", "", {},
       {"vm/my.log", "vm/my-0.log", "vm/nv.ram", "vm/nv.ram.sav", "vm/mig.log"},
       {"vm/halvex.log", "vm/notes.txt", "vm/nvram"}, false,
       {"Failed to delete Virtual Machine directory '$ROOT/vm'\n"}},
      {"a configuration name without a dot", {}, "config", "", {},
       {"vm/confighmem", "vm/config.bak", "vm/configpng", "vm/confighvsn"},
       {}, true, {}},
      {"relative working directory", {}, "a.hvx", "workingDir = \"w\"\n", {},
       {"vm/w/a.png", "vm/w/a.png.sav", "vm/w/a.hvsn", "vm/w/a.hvss"},
       {"vm/a.png", "vm/a.hvss"}, false, {}},
      {"absolute working directory and a log in it",
       {{"logFileName", "$ROOT/wd/x.log"}}, "a.hvx",
       "workingDir = \"$ROOT/wd\"\n", {},
       {"wd/a.png", "wd/a.hvsn", "wd/x.log", "wd/x-1.log"},
       {"vm/a.hvsn", "wd/y.log"}, false, {}},
      {"names outside the VM's directories",
       {{"logFileName", "$ROOT/out/x.log"}, {"nvramFileName", "../out/nv"},
        {"migrateHostlog", "lnk/m.log"}},
       "a.hvx", "", {{"vm/lnk", "$ROOT/out"}},
       {},
       {"out/x.log", "out/x-0.log", "out/nv", "out/nv.sav", "out/m.log",
        "vm/lnk"},
       false,
       {"AnvaraLegacyVM: Not deleting '$ROOT/out/x.log' (logFileName): "
        "outside the VM's directories.\n"}},
      {"links go as links",
       {{"nvramFileName", "nv.lnk"}, {"logFileName", "log.lnk"}}, "a.hvx", "",
       {{"vm/nv.lnk", "$ROOT/out/secret"}, {"vm/core", "$ROOT/out/core"},
        {"vm/log.lnk", "$ROOT/out/log"}, {"vm/a.hvsn", "$ROOT/out"}},
       {"vm/nv.lnk", "vm/core", "vm/log.lnk", "vm/a.hvsn"},
       {"out/secret", "out/core", "out/log", "out/a.hvsn"}, true, {}},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_EQ(0, system(("rm -rf '" + P("vm") + "' '" + P("out") + "' '" +
                           P("wd") + "' && mkdir '" + P("vm") + "' '" +
                           P("out") + "' '" + P("wd") + "'").c_str()));
      Vmdb_Unset(ctx_, kVm);
      std::string cfg = P("vm/" + c.cfg);
      Make("vm/" + c.cfg, "config.version = \"6\"\n" + R(c.cfgText));
      Set("cfgPath", cfg);
      for (const auto &v : c.values) {
         Val(v.first, v.second);
      }
      for (const auto &l : c.links) {
         Link(l.first, l.second);
      }
      for (const auto &f : c.removed) {
         if (!Exists(P(f))) {
            Make(f);
         }
      }
      for (const auto &f : c.kept) {
         if (!Exists(P(f))) {
            Make(f);
         }
      }
      VmdbLogMark mark;
      ASSERT_EQ(0, AnvaraLegacyVM_Delete(ctx_, kVm, TRUE));
      for (const auto &f : c.removed) {
         EXPECT_FALSE(Exists(P(f))) << f;
      }
      for (const auto &f : c.kept) {
         EXPECT_TRUE(Exists(P(f))) << f;
      }
      EXPECT_FALSE(Exists(cfg));
      EXPECT_EQ(!c.dirGone, Exists(P("vm")));
      for (const auto &l : c.logs) {
         EXPECT_TRUE(mark.Has(R(l))) << R(l) << mark.Text();
      }
   }
}


TEST_F(LegacyDelete, DisksWithTheirRedoLogs)
{
   ASSERT_EQ(0, mkdir(P("cwd").c_str(), 0755));
   char old[4096];
   ASSERT_NE(nullptr, getcwd(old, sizeof old));
   ASSERT_EQ(0, chdir(P("cwd").c_str()));

   Disk(P("vm/d0.hvdk"));
   Redo(P("vm/d0.hvdk"), P("vm/d0.hvdk.REDO_x"));
   Make("vm/d0.hvss");
   Disk(P("cwd/c:d.hvdk"));
   Make("vm/c:d.hvdk", "decoy");
   Disk(P("out/abs.hvdk"));
   Disk(P("vm/off.hvdk"));
   Disk(P("vm/d3.hvdk"));
   Disk(P("out/other.hvdk"));
   Make("vm/cd.iso");
   Make("vm/a.hvx",
        "config.version = \"6\"\nredoLogDir = \"" + P("vm") + "\"\n"
        "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"d0.hvdk\"\n"
        "ide0:0.mode = \"undoable\"\n"
        "ide1:0.present = \"TRUE\"\nide1:0.fileName = \"d3.hvdk\"\n"
        "ide1:0.redo = \"" + P("out/other.hvdk") + "\"\n");
   Set("cfgPath", P("vm/a.hvx"));
   Device(0, "ideDev", "d0.hvdk", "ide0:0");
   /* Used as it is: relative to the process, not the VM's directory. */
   Device(1, "scsiDev", "c:d.hvdk", "scsi0:0");
   Device(2, "ideDev", "gone.hvdk", "ide0:1");
   Device(3, "scsiDev", "$ROOT/out/abs.hvdk", "scsi0:1");
   Device(4, "ideDev", "", "ide1:1", "cdrom");
   Val("dev/#4/class/ideDev/subclass/cdrom/hostif", "image");
   Val("dev/#4/class/ideDev/subclass/cdrom/hostif/image/filePath", "cd.iso");
   Device(5, "ideDev", "off.hvdk", "ide1:1");
   Val("dev/#5/present", "0");
   /* Its configured redo log is another VM's disk. */
   Device(6, "ideDev", "d3.hvdk", "ide1:0");

   VmdbLogMark mark;
   EXPECT_EQ(0, AnvaraLegacyVM_Delete(ctx_, kVm, TRUE));
   EXPECT_EQ(0, chdir(old));
   for (const char *gone : {"vm/d0.hvdk", "vm/d0.hvdk.REDO_x", "vm/d0.hvss",
                            "cwd/c:d.hvdk", "out/abs.hvdk", "vm/d3.hvdk",
                            "vm/a.hvx"}) {
      EXPECT_FALSE(Exists(P(gone))) << gone;
   }
   for (const char *kept : {"vm/c:d.hvdk", "vm/off.hvdk", "vm/cd.iso",
                            "out/other.hvdk"}) {
      EXPECT_TRUE(Exists(P(kept))) << kept;
   }
   EXPECT_TRUE(mark.Has("Deleting disk file: " + P("vm/d0.hvdk.REDO_x") + "\n"));
   EXPECT_TRUE(mark.Has("Deleting disk file: " + P("vm/gone.hvdk") + "\n"));
}


TEST_F(LegacyDelete, ADiskThatStaysStopsTheDeletion)
{
   Make("vm/a.hvx", "config.version = \"6\"\n");
   Make("vm/halvex.log");
   Make("vm/bad.hvdk", "# Disk DescriptorFile\nversion=1\ncreateType=\"nosuch\"\n");
   Set("cfgPath", P("vm/a.hvx"));
   Device(0, "ideDev", "bad.hvdk", "ide0:0");
   VmdbLogMark mark;
   EXPECT_EQ(-1, AnvaraLegacyVM_Delete(ctx_, kVm, TRUE));
   EXPECT_TRUE(Exists(P("vm/a.hvx")));
   EXPECT_TRUE(Exists(P("vm/halvex.log")));
   EXPECT_TRUE(mark.Has("AnvaraLegacyVMDeleteDisk: Failed to remove disk: '" +
                        P("vm/bad.hvdk") + "'. Reason: "));

   /* Without the disks the rest goes. */
   EXPECT_EQ(0, AnvaraLegacyVM_Delete(ctx_, kVm, FALSE));
   EXPECT_TRUE(Exists(P("vm/bad.hvdk")));
   EXPECT_FALSE(Exists(P("vm/a.hvx")));
   EXPECT_FALSE(Exists(P("vm/halvex.log")));
   EXPECT_EQ(-6, AnvaraLegacyVMDeleteDisk(NULL, NULL));
}


TEST_F(LegacyDelete, AnUnreadableVMDeletesNothing)
{
   Make("vm/a.hvx", "config.version = \"6\"\n");
   Make("vm/halvex.log");
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx_, "/vm/"));
   /* No cfgPath; a path that is no VM; a cfgPath too long to read. */
   Set("vmx/cfgState/val/logFileName", "halvex.log");
   EXPECT_EQ(-1, AnvaraLegacyVM_Delete(ctx_, kVm, TRUE));
   EXPECT_EQ(-1, AnvaraLegacyVM_Delete(ctx_, "/nosuch/", TRUE));
   Set("cfgPath", std::string(5000, 'a'));
   EXPECT_EQ(-1, AnvaraLegacyVM_Delete(ctx_, kVm, TRUE));
   char cur[VMDB_PATH_BUF_SIZE];
   Vmdb_GetCurrentPath(ctx_, cur);
   EXPECT_STREQ("/vm/", cur);
   EXPECT_TRUE(Exists(P("vm/a.hvx")));
   EXPECT_TRUE(Exists(P("vm/halvex.log")));
}

} // namespace
