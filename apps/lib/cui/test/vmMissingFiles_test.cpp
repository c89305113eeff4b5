/* vmMissingFiles_test.cpp --
 *    The missing-file loop over host services checking the test's own
 *    VM: nothing missing, the question and the browser of each moved
 *    disk, the ways it ends without a supply, a VM that goes meanwhile,
 *    a supply refused because the VM was started, and the browser's
 *    filters by the type the host reports.
 */
#include <gtest/gtest.h>

#include <functional>

#include "cui/vm.h"
#include "vmPowerBed.h"

namespace {

const char kReason[] = "Needed here.  Say where it went.";
// What Ends notes when the user ends the loop. A refused supply reads "abort 0" with the text of
// its error instead.
const char kCancelled[] = "abort 1 Operation cancelled.";

/* The steps of the loop within reach of the test. */
class OpenVM : public cui::VM {
public:
   using cui::VM::VM;
   using cui::VM::BrowseForMissingFile;
};

// Joins the filter names with commas, in the form the recorded file browser lists them. An empty
// list gives an empty string.
std::string
Names(std::initializer_list<const cui::FileFilter *> filters)
{
   std::string names;
   for (const cui::FileFilter *f : filters) {
      names += (names.empty() ? "" : ",") + f->name;
   }
   return names;
}


TEST_F(VmPowerTest, NothingMissingAsksNothing)
{
   cui::VM *vm = Make();
   RecordCommands();
   VmdbLogMark mark;
   // Both values are tried because the flag travels into the command, as 0 or 1, and must not
   // change the outcome.
   for (bool disksRW : {false, true}) {
      Ends ends;
      vm->CheckMissingFiles(kReason, disksRW, ends.Abort(), ends.Done());
      ASSERT_TRUE(Ended(ends));
      EXPECT_EQ(Ends::List{"done"}, ends.seen);
   }
   EXPECT_EQ((std::vector<std::string>{"checkMissingFiles disksRW=0",
                                       "checkMissingFiles disksRW=1"}),
             commands);
   EXPECT_TRUE(dlgs_->made.empty());
   EXPECT_FALSE(mark.Has("Missing VM file")) << mark.Text();
}


TEST_F(VmPowerTest, EachMovedDiskIsAskedForAndBrowsedFor)
{
   UseDiskVm();
   cui::VM *vm = Make();
   RecordCommands();
   VmdbLogMark mark;
   Ends ends;
   vm->CheckMissingFiles(kReason, false, ends.Abort(), ends.Done());
   const std::string disks = Names({&cui::filter::Disks, &cui::filter::LegacyDisks});
   // Position of the filter selected at first, by the disk's name: the first disk fits filter 0,
   // the second fits none and gets -1.
   const char *selected[] = {"0", "-1"};
   for (int i = 0; i < 2; i++) {
      const std::string disk = Disk(i);
      SCOPED_TRACE(disk);
      // Counts the dialogs made so far, so that NextDlg waits for this round's question. The
      // browser follows as soon as the button is chosen, which makes n + 2.
      size_t n = dlgs_->made.size();
      TDlg *question = NextDlg(n);
      ASSERT_NE(nullptr, question);
      EXPECT_EQ("Question|File not found: " + disk + "\n\n" + kReason + "||Browse...,Cancel|1|0",
                question->what);
      EXPECT_TRUE(mark.Has("Missing VM file: " + disk + "\n")) << mark.Text();
      Choose(question, 0);
      ASSERT_EQ(n + 2, dlgs_->made.size());
      EXPECT_EQ("FileBrowser|Locate missing file: " + disk + "|" + diskDir_ + "|" + disk + "|" +
                   disks + "|" + selected[i],
                dlgs_->made.back());
      TFileBrowser *browser = dlgs_->LastBrowser();
      ASSERT_NE(nullptr, browser);
      EXPECT_EQ(2, dlgs_->Pick(browser, Moved(i)));
      EXPECT_TRUE(mark.Has("Supplied new VM file: " + Moved(i) + "\n")) << mark.Text();
   }
   ASSERT_TRUE(Ended(ends));
   EXPECT_EQ(Ends::List{"done"}, ends.seen);
   // Every supply is followed by a fresh check, so two moved disks give check, supply, check,
   // supply and a last check that finds nothing.
   EXPECT_EQ(5u, commands.size());
   EXPECT_EQ("checkMissingFiles disksRW=0", commands.back());
   EXPECT_TRUE(dlgs_->live.empty());
}


TEST_F(VmPowerTest, ALoopEndedByTheUserSuppliesNothing)
{
   UseDiskVm();
   cui::VM *vm = Make();
   RecordCommands();
   const struct {
      const char *how;
      std::function<void(TDlg *question)> end;
   } cases[] = {
      {"Cancel", [&](TDlg *q) { Choose(q, 1); }},
      {"the question closed", [&](TDlg *q) { delete q; }},
      {"the browser cancelled", [&](TDlg *q) {
          Choose(q, 0);
          TFileBrowser *browser = dlgs_->LastBrowser();
          ASSERT_NE(nullptr, browser);
          EXPECT_EQ(2, dlgs_->CancelBrowse(browser));
       }},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.how);
      commands.clear();
      size_t n = dlgs_->made.size();
      Ends ends;
      vm->CheckMissingFiles(kReason, true, ends.Abort(), ends.Done());
      TDlg *question = NextDlg(n);
      ASSERT_NE(nullptr, question);
      c.end(question);
      // Looked at before the loop turns again, so the abort slot must run from within the user's
      // answer.
      EXPECT_EQ(Ends::List{kCancelled}, ends.seen);
      VmhsTestDrainLoop();
      // Only the first check was sent: no supply, and no second check.
      EXPECT_EQ(std::vector<std::string>{"checkMissingFiles disksRW=1"}, commands);
      EXPECT_TRUE(dlgs_->live.empty());
   }
}


TEST_F(VmPowerTest, AVmThatGoesMeanwhileCallsNeitherSlot)
{
   UseDiskVm();
   /* The model goes while the check runs, while the question is open,
    * and while the browser is open; the user answers afterwards. */
   for (size_t i = 0; i < 3; i++) {
      SCOPED_TRACE(i);
      cui::VM *vm = Make();
      size_t n = dlgs_->made.size();
      Ends ends;
      vm->CheckMissingFiles(kReason, true, ends.Abort(), ends.Done());
      if (i >= 1) {
         ASSERT_NE(nullptr, NextDlg(n));
      }
      if (i == 2) {
         Choose(dlgs_->Last(), 0);
         ASSERT_NE(nullptr, dlgs_->LastBrowser());
      }
      // Ends the machine at the stage chosen by i: 0 during the check, 1 with the question open, 2
      // with the browser open.
      delete model_;
      model_ = NULL;
      // The dialogs outlive the model, so answering them now runs their callbacks with the machine
      // already gone.
      if (i == 1) {
         Choose(dlgs_->Last(), 1);
      } else if (i == 2) {
         EXPECT_EQ(2, dlgs_->CancelBrowse(dlgs_->LastBrowser()));
      }
      VmhsTestDrainLoop();
      EXPECT_TRUE(ends.seen.empty()) << testing::PrintToString(ends.seen);
      // The stages had made 0, 1 and 2 dialogs when the model went, which is just i, so any
      // further dialog would break the sum.
      EXPECT_EQ(n + i, dlgs_->made.size()) << "nothing asked";
      // Deleting a dialog takes it out of the live list, which is what ends this loop and leaves
      // the next round a clean start.
      while (!dlgs_->live.empty()) {
         delete dlgs_->live.back();
      }
   }
}


TEST_F(VmPowerTest, ASupplyForAVmStartedMeanwhileIsRefused)
{
   UseDiskVm();
   cui::VM *vm = Make();
   RecordCommands();
   Ends ends;
   vm->CheckMissingFiles(kReason, true, ends.Abort(), ends.Done());
   Choose(NextDlg(0), 0);
   TFileBrowser *browser = dlgs_->LastBrowser();
   ASSERT_NE(nullptr, browser);
   // Started between the check and the answer, so the machine's state has changed by the time the
   // file is supplied.
   ASSERT_EQ("done", Power("powerOn"));
   EXPECT_EQ(2, dlgs_->Pick(browser, Moved(0)));
   ASSERT_TRUE(Ended(ends));
   VmhsTestDrainLoop();
   EXPECT_EQ(Ends::List{"abort 0 Operation inconsistent with current state"}, ends.seen);
   EXPECT_EQ(std::vector<int>{VMDB_E_BADSTATE}, ends.codes);
   // The check and the refused supply. The error ends the loop through the abort slot, without
   // asking again.
   ASSERT_EQ(2u, commands.size()) << "no further check";
   EXPECT_EQ(0u, commands.back().find("supplyMissingFile ")) << commands.back();
   EXPECT_EQ(2u, dlgs_->made.size());
}


TEST_F(VmPowerTest, TheBrowsersFiltersFollowTheReportedType)
{
   OpenVM *vm = new OpenVM(models_->root, vm_, dlgs_, host_);
   model_ = vm;
   const std::string folder = vmDir_;
   const std::string vms = Names({&cui::filter::VMs, &cui::filter::LegacyVMs});
   const std::string disks = Names({&cui::filter::Disks, &cui::filter::LegacyDisks});
   // The selected filter follows the extension, compared with case: "disk2.HVDK" gets -1 although
   // "disk1.hvdk" gets 0. A dot in a folder name, as in "a.dir/plain", is no extension, nor is a
   // trailing dot. A type reported as unknown gives a browser without filters.
   const struct {
      const char *type, *file;
      std::string filters;
      int32 selected;
   } cases[] = {
      {"config", "/elsewhere/base.hvx", vms, 0},
      {"config", "old.cfg", vms, 1},
      {"snapshot", "box-Snapshot1.hvsn", Names({&cui::filter::Snapshots}), 0},
      {"snapshot", "box-Snapshot1.hvdk", Names({&cui::filter::Snapshots}), -1},
      {"disk", "disk1.hvdk", disks, 0},
      {"disk", "sub/legacy.dsk", disks, 1},
      {"disk", "disk2.HVDK", disks, -1},
      {"disk", "a.dir/plain", disks, -1},
      {"disk", "trailing.", disks, -1},
      {"unknown", "thing.hvdk", "", -1},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.file);
      size_t n = dlgs_->made.size();
      Ends ends;
      // Called directly, so no question comes first and one dialog is made.
      vm->BrowseForMissingFile(c.file, c.type, kReason, true, ends.Abort(), ends.Done());
      ASSERT_EQ(n + 1, dlgs_->made.size());
      // Without a slash rfind returns npos, and adding 1 wraps to 0, so the whole name is kept.
      // For "sub/legacy.dsk" it returns 3 and the name starts at 4, "legacy.dsk".
      std::string base = std::string(c.file).substr(std::string(c.file).rfind('/') + 1);
      EXPECT_EQ("FileBrowser|Locate missing file: " + base + "|" + folder + "|" + base + "|" +
                   c.filters + "|" + std::to_string(c.selected),
                dlgs_->made.back());
      EXPECT_EQ(2, dlgs_->CancelBrowse(dlgs_->LastBrowser()));
      EXPECT_EQ(Ends::List{kCancelled}, ends.seen);
   }
}


// GoogleTest runs suites whose names end in DeathTest before the others, hence the second name for
// the same fixture.
typedef VmPowerTest VmPowerDeathTest;

TEST_F(VmPowerDeathTest, AFileTypeOutsideTheTableStops)
{
   ::testing::FLAGS_gtest_death_test_style = "threadsafe";
   OpenVM *vm = new OpenVM(models_->root, vm_, dlgs_, host_);
   model_ = vm;
   Ends ends;
   // "Disk" differs from the known "disk" by its capital only. Unlike "unknown", which is
   // accepted, it ends the process, and the pattern expects the message to name the source file
   // and a line.
   EXPECT_DEATH(vm->BrowseForMissingFile("a.hvdk", "Disk", kReason, true, ends.Abort(),
                                         ends.Done()),
                "NOT_IMPLEMENTED [^ ]*apps/lib/cui/vm:[0-9]+");
}

} // namespace
