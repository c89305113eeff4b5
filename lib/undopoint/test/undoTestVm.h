/* undoTestVm.h --
 *    A VM directory for undo-point operations: two sparse disks and an
 *    independent one with a sector of their own each, the small files,
 *    an undo point taken on it and redo logs the "VM" then writes.
 */
#ifndef UNDOTESTVM_H
#define UNDOTESTVM_H

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "childProcess.h"
#include "dictionary.h"
#include "diskLib.h"
#include "diskLibCreate.h"
#include "file.h"
#include "undopoint.h"
#include "undopointInt.h"
#include "test/twTempDir.h"

struct UndoInfoFree {
   void operator()(UndopointInfo *i) const { Undopoint_Free(i); }
};
using UndoInfoPtr = std::unique_ptr<UndopointInfo, UndoInfoFree>;

static const char kUndoTwoDisks[] =
   "config.version = \"8\"\n"
   "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"d0.hvdk\"\n"
   "scsi0.present = \"TRUE\"\n"
   "scsi0:0.present = \"TRUE\"\nscsi0:0.fileName = \"d1.hvdk\"\n"
   "scsi0:1.present = \"TRUE\"\nscsi0:1.fileName = \"ind.hvdk\"\n"
   "scsi0:1.mode = \"independent-persistent\"\n";

class UndoVmTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_TRUE(DiskLib_Init());
      std::string tText = twtest::TempRoot() + "/undoVmXXXXXX";
      char *t = &tText[0];
      ASSERT_NE(nullptr, mkdtemp(t));
      dir_ = t;
      cfg_ = dir_ + "/a.hvx";
      Undopoint_SetLoadConfig(TRUE);
   }
   void TearDown() override
   {
      UndopointSetStopPoint(NULL);
      Undopoint_SetLoadConfig(FALSE);
      File_DeleteDirectoryTree(dir_.c_str());
      DiskLib_Exit();
   }
   std::string Path(const std::string &name) const { return dir_ + "/" + name; }
   void Put(const std::string &name, const std::string &text = "x")
   {
      WriteFile(Path(name), text);
   }
   std::string Get(const std::string &name) { return ReadFile(Path(name)); }
   bool Exists(const std::string &name)
   {
      return access(Path(name).c_str(), F_OK) == 0;
   }
   /* Every file of the VM directory with its bytes. */
   std::map<std::string, std::string> Files()
   {
      std::map<std::string, std::string> out;
      DIR *d = opendir(dir_.c_str());
      while (struct dirent *e = d != NULL ? readdir(d) : NULL) {
         std::string n = e->d_name;
         if (n != "." && n != "..") {
            out[n] = Get(n);
         }
      }
      if (d != NULL) {
         closedir(d);
      }
      return out;
   }
   /* A sparse disk whose sector 0 holds fill (nothing written for 0). */
   void Disk(const std::string &name, char fill = 0)
   {
      std::string path = Path(name);
      DiskLibCreateParam p = {};
      p.fileName = (char *)path.c_str();
      p.createType = DISKLIB_CREATE_MONOLITHIC_SPARSE;
      p.adapterType = 1;
      p.capacity = 2048;
      p.grainSize = 128;
      ASSERT_EQ(DISKLIBERR_SUCCESS, DiskLib_Create(&p, NULL, NULL));
      if (fill != 0) {
         Write(name, 0, fill);
      }
   }
   /* A redo-log child of disk (a name here or a full path) named name. */
   void Redo(const std::string &disk, const std::string &name)
   {
      DiskHandle *h = NULL;
      std::string parent = disk[0] == '/' ? disk : Path(disk);
      ASSERT_EQ(DISKLIBERR_SUCCESS, DiskLib_Open(parent.c_str(),
                                                 DISKLIB_FLAG_INFO_ONLY, NULL,
                                                 &h));
      DiskLibCreateParam cp;
      std::string path = Path(name);
      ASSERT_EQ(DISKLIBERR_SUCCESS,
                DiskLib_GetChildCreateParam(h, path.c_str(), &cp));
      cp.grainSize = 128;
      EXPECT_EQ(DISKLIBERR_SUCCESS, DiskLib_CreateChild(h, &cp));
      DiskLib_Close(h);
   }
   /* Fills sector of name (through its chain) with fill. */
   void Write(const std::string &name, uint64 sector, char fill)
   {
      std::vector<char> buf(512, fill);
      DiskHandle *h = NULL;
      ASSERT_EQ(DISKLIBERR_SUCCESS, DiskLib_Open(Path(name).c_str(),
                                                 DISKLIB_FLAG_OPEN_CHAIN, NULL,
                                                 &h));
      EXPECT_EQ(DISKLIBERR_SUCCESS,
                DiskLib_Write(h, sector, 1, buf.data(), NULL, NULL));
      DiskLib_Close(h);
   }
   /* The first byte of every one of sectors 0..3 through the chain ('0'
    * for zeros); "" when the disk does not open. */
   std::string Sectors(const std::string &name)
   {
      DiskHandle *h = NULL;
      if (DiskLib_Open(Path(name).c_str(),
                       DISKLIB_FLAG_OPEN_CHAIN | DISKLIB_FLAG_READ_ONLY, NULL,
                       &h) != DISKLIBERR_SUCCESS) {
         return "";
      }
      std::string out;
      for (uint64 s = 0; s < 4; s++) {
         std::vector<char> buf(512, 'q');
         if (DiskLib_Read(h, s, 1, buf.data(), NULL, NULL) !=
             DISKLIBERR_SUCCESS) {
            out += '!';
         } else {
            out += buf[0] == 0 ? '0' : buf[0];
         }
      }
      DiskLib_Close(h);
      return out;
   }
   /* A string entry of a configuration as written. */
   std::string Key(const std::string &name, const std::string &file = "a.hvx")
   {
      Dictionary *d = Dictionary_Create();
      EXPECT_TRUE(Dictionary_Load(d, Path(file).c_str(),
                                  DICT_LEVEL_TAG_DEFAULT));
      const char *none = "<none>";
      std::string v =
         *static_cast<char **>(Dictionary_Get(d, &none, DICT_STRING,
                                              name.c_str()));
      Dictionary_Free(d);
      return v;
   }
   /* Sets entries of the live configuration as the VM or the user would. */
   void SetKeys(const std::vector<std::pair<std::string, std::string>> &kv)
   {
      Dictionary *d = Dictionary_Create();
      ASSERT_TRUE(Dictionary_Load(d, cfg_.c_str(), DICT_LEVEL_TAG_DEFAULT));
      for (const auto &e : kv) {
         const char *v = e.second.c_str();
         Dictionary_Set(d, &v, DICT_STRING, e.first.c_str());
      }
      ASSERT_TRUE(Dictionary_Write(d, cfg_.c_str()));
      Dictionary_Free(d);
   }
   UndoInfoPtr Info() { return UndoInfoPtr(Undopoint_Init(cfg_.c_str(), NULL)); }

   /* The VM of kUndoTwoDisks, suspended, with NVRAM and screenshot; an
    * undo point is taken; then the VM runs: both disks get redo logs
    * with new sectors, and it suspends again with new small files. */
   void UndoPointThenRun()
   {
      Disk("d0.hvdk", 'a');
      Disk("d1.hvdk", 'b');
      Disk("ind.hvdk", 'i');
      Put("a.hvx", kUndoTwoDisks);
      Put("a.hvss", "suspended");
      Put("nvram", "nv");
      Put("a.png", "pic");
      {
         UndoInfoPtr info = Info();
         ASSERT_NE(nullptr, info);
         ASSERT_TRUE(Undopoint_Create(info.get(), FALSE, NULL, NULL));
      }
      Redo("d0.hvdk", "d0.hvdk.REDO_a1");
      Redo("d1.hvdk", "d1.hvdk.REDO_a1");
      Write("d0.hvdk.REDO_a1", 0, 'A');
      Write("d0.hvdk.REDO_a1", 2, 'C');
      Write("d1.hvdk.REDO_a1", 1, 'B');
      Write("ind.hvdk", 3, 'I');
      Put("a.hvss", "later");
      Put("nvram", "nv2");
      Put("a.png", "pic2");
   }

   /* Runs fn in a child that kills itself at stop point; TRUE when it
    * was killed there. */
   bool KilledAt(const char *point, const std::function<void()> &fn)
   {
      ChildResult r = RunInChild([&] {
         DiskLib_Init();
         Undopoint_SetLoadConfig(TRUE);
         UndopointSetStopPoint(point);
         fn();
         UndopointSetStopPoint(NULL);
         _exit(7);
      }, dir_);
      return r.status == -1;
   }

   std::string dir_;
   std::string cfg_;
};

#endif
