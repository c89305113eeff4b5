/* vmhsSnapshot_test.cpp --
 *    Snapshot commands of a managed VM whose guest is not running: taken,
 *    reverted, removed and renamed through the snapshot library, one at a
 *    time, with the library's errors turned into command results.
 */
#include <gtest/gtest.h>

#include "vmhsSnapshotTestUtil.h"

namespace {

class VmhsSnapshotCmdTest : public VmhsSnapshotTest {
protected:
   // The state file is written before the VM is started, so that checkpoint.vmState names a file
   // that exists when the configuration is read.
   void StartSuspended() {
      WriteFile(vmDir_ + "/vm.hvss", "suspended state");
      StartWithVm((std::string(kSnapVm) + "checkpoint.vmState = \"vm.hvss\"\n").c_str());
   }
   std::string Generation() { return Peek(vm_ + "vmx/cfgState/val/generationNo"); }
   // The path of the first busy element, or "" when the lookup reports none; tests compare it with
   // "" to show that a finished command has released the VM.
   std::string Busy() {
      char busy[VMDB_PATH_BUF_SIZE] = "";
      return VMHSGetFirstBusy(ctx_, vm_.c_str(), busy) == 0 ? busy : "";
   }
   /* createSnapshot through the command; its uid. */
   int32 TakeByCmd(const std::string &name) {
      std::string c = Cmd("createSnapshot", { { "displayName", name } });
      EXPECT_EQ("done", Outcome(c));
      std::string uid = Peek(c + "op/createSnapshot/out/snapshotUID");
      // A missing uid becomes -1, since std::stoi would throw on an empty string and end the test
      // without a useful message.
      return uid.empty() ? -1 : std::stoi(uid);
   }
};

TEST_F(VmhsSnapshotCmdTest, CreateOnASuspendedVmReturnsTheLibrarysUid)
{
   StartSuspended();
   // Read before the command, so that the check for gen + 1 below shows one snapshot raising the
   // generation by exactly one.
   int gen = std::stoi(Generation());
   int32 uid = TakeByCmd("first");
   ASSERT_GT(uid, 0);
   std::string elem = ElementOf(uid);
   ASSERT_FALSE(elem.empty()) << "the tree is published again";
   EXPECT_EQ("first", Peek(elem + "displayName"));
   EXPECT_EQ("suspended", Peek(elem + "type"));
   EXPECT_EQ(std::to_string(uid), UidAt(vm_ + "snapshot/current"));
   EXPECT_EQ(std::to_string(gen + 1), Generation());
   EXPECT_EQ("", Busy());
}

TEST_F(VmhsSnapshotCmdTest, RevertRemoveAndRenameChangeTheTree)
{
   StartWithVm(kSnapVm);
   int32 a = TakeByCmd("a");
   // Taken while a is current, so b becomes a's child and the current snapshot; the revert below
   // then has somewhere to go back from.
   int32 b = TakeByCmd("b");
   ASSERT_EQ(std::to_string(b), UidAt(vm_ + "snapshot/current"));

   std::string c = Cmd("revertToSnapshot", { { "snapshotUID", std::to_string(a) } });
   EXPECT_EQ("done", Outcome(c));
   EXPECT_EQ("poweredOff", Peek(c + "op/revertToSnapshot/out/snapshotType"));
   EXPECT_EQ(std::to_string(a), UidAt(vm_ + "snapshot/current"));
   EXPECT_EQ("poweredOff", Peek(vm_ + "vmx/execState/val"));

   // The current snapshot is a by now, so this also shows that a snapshot other than the current
   // one can be renamed.
   c = Cmd("snapshotSetInfo", { { "snapshotUID", std::to_string(b) },
                                { "displayName", "renamed" }, { "description", "new" } });
   EXPECT_EQ("done", Outcome(c));
   EXPECT_EQ("renamed", Peek(ElementOf(b) + "displayName"));
   EXPECT_EQ("new", Peek(ElementOf(b) + "description"));

   c = Cmd("removeSnapshot", { { "list/#1/snapshotUID", std::to_string(b) } });
   EXPECT_EQ("done", Outcome(c));
   // ElementOf gives "" for a uid that is no longer in the tree; a, the parent of the removed
   // snapshot, has to survive.
   EXPECT_EQ("", ElementOf(b));
   EXPECT_FALSE(ElementOf(a).empty());
   EXPECT_EQ("", Busy());
}

TEST_F(VmhsSnapshotCmdTest, RefusalsAndBadInputsChangeNothing)
{
   StartWithVm(kSnapVm);
   int32 a = TakeByCmd("a");
   // An empty outcome means that just the start of the error is compared, because the rest is the
   // snapshot library's own text. The last two cases succeed without a running guest and still
   // must not alter the tree.
   struct {
      const char *what;
      std::string op;
      Values in;
      std::string outcome;
   } cases[] = {
      { "empty list", "removeSnapshot", {}, "error -6 Invalid argument" },
      { "fork while off", "snapshotFork", { { "clones/#1/cfgFile", "/x.hvx" } },
        "error -44 You can only fork running virtual machines" },
      { "unknown snapshot", "revertToSnapshot", { { "snapshotUID", "999" } }, "" },
      { "stun while off", "beginCreateSnapshot", {}, "done" },
      { "unstun while off", "cancelCreateSnapshot", {}, "done" },
   };
   for (const auto &t : cases) {
      std::string c = Cmd(t.op, t.in);
      std::string got = Outcome(c);
      if (t.outcome.empty()) {
         EXPECT_EQ(0u, got.find("error -44 Error restoring snapshot: ")) << t.what << got;
      } else {
         EXPECT_EQ(t.outcome, got) << t.what;
      }
      // Checked after each case, not once at the end, so that a failure names the input that moved
      // the current snapshot or left the VM busy.
      EXPECT_EQ(std::to_string(a), UidAt(vm_ + "snapshot/current")) << t.what;
      EXPECT_EQ("", Busy()) << t.what;
   }
}

TEST_F(VmhsSnapshotCmdTest, ASecondOperationWhileOneIsBusyIsRefused)
{
   StartWithVm(kSnapVm);
   std::string other = NewCmdElement(vm_ + "cmd/");
   // The element never gets an op; marking it busy by hand stands for an operation in progress
   // that cannot finish during the test.
   ASSERT_EQ(0, VMHSSetBusy(ctx_, vm_.c_str(), other.c_str(), TRUE));
   std::string marker = Busy();
   ASSERT_NE("", marker);
   for (const char *op : { "createSnapshot", "removeSnapshot", "snapshotConsolidate" }) {
      // The inputs are empty on purpose of order: removeSnapshot without a list fails with -6 on
      // an idle VM, so getting -44 here shows that the busy check comes before the check of the
      // inputs.
      std::string c = Cmd(op, {});
      EXPECT_EQ("error -44 An operation is already in progress.", Outcome(c)) << op;
      EXPECT_EQ(marker, Busy()) << "the first is untouched";
      // A refusal belongs to the new command's element alone; the element that holds the VM gets
      // no status from it.
      EXPECT_EQ("", Peek(other + "status"));
   }
   EXPECT_EQ("", Peek(vm_ + "snapshot/current"));
   EXPECT_TRUE(Elements(vm_ + "snapshot/tree/#").empty());
}

TEST(VmhsSnapshotText, SizeTextFollowsItsThresholds)
{
   // The constants are 64 bits wide because 100 * G, about 1.07e11, does not fit in 32.
   const uint64 K = 1024, M = K * K, G = M * K;
   struct {
      uint64 bytes;
      const char *text;
   } cases[] = {
      { 0, "0 B" },          { 1023, "1023 B" },      { K, "1 KB" },
      { M - 1, "1024 KB" },  { M, "1.00 MB" },        { 10 * M - 1, "10.00 MB" },
      { 10 * M, "10.0 MB" }, { 100 * M, "100 MB" },   { G - 1, "1024 MB" },
      { G, "1.00 GB" },      { 10 * G + G / 2, "10.5 GB" }, { 100 * G, "100 GB" },
   };
   // The unit and the number of decimals follow from the byte count before rounding. M - 1 is
   // still below the MB threshold, so its 1023.999 KB prints as "1024 KB"; 10 * M - 1 still gets
   // two decimals and prints as "10.00 MB", while 10 * M itself gets one.
   for (const auto &t : cases) {
      char *s = VMHSSnapshotSizeText(t.bytes);
      EXPECT_STREQ(t.text, s) << t.bytes;
      free(s);
   }
}

TEST(VmhsSnapshotText, LibraryErrorsBecomeCommandResults)
{
   // The part up to the closing parenthesis is a message identifier; the expected texts below
   // start after it.
   const char prefix[] = "@&!*@*@(msg.snapshot.error.take)Error taking snapshot: ";
   struct {
      SnapshotError err;
      int ret;
      int expect;
      const char *message;   /* NULL: none */
   } cases[] = {
      { { SSTERR_DISKLIB, (16u << 8) | DISKLIBERR_NOSPACE }, 0, VMDB_E_MESSAGE,
        "Error taking snapshot: There is not enough space on the file system for the "
        "selected operation, free 1.00 MB on the file system and try again." },
      { { SSTERR_DISKLIB, DISKLIBERR_CANCELLED }, 0, VMDB_E_CANCELLED, NULL },
      { { SSTERR_SUCCESS, 0 }, 0, 0, NULL },
      { { SSTERR_NOTFOUND, 0 }, VMDB_E_NOTFOUND, VMDB_E_NOTFOUND, NULL },
   };
   for (const auto &t : cases) {
      // Each case starts with a heap string already in place. It must come back replaced by the
      // new text or as NULL, never still "old", and whatever pointer comes back is freed below.
      char *message = strdup("old");
      EXPECT_EQ(t.expect, VMHSSnapshotMapError(t.err, t.ret, &message, "%s", prefix));
      if (t.message == NULL) {
         EXPECT_EQ(nullptr, message);
      } else {
         EXPECT_STREQ(t.message, message);
      }
      free(message);
   }
   /* A message made earlier stays as it is. */
   char *message = strdup("kept");
   // The incoming VMDB_E_MESSAGE says that the message already holds the reason, so the library
   // error must not overwrite it. With VMDB_E_NOTFOUND in the table above, the code is passed
   // through and the message is dropped instead.
   EXPECT_EQ(VMDB_E_MESSAGE, VMHSSnapshotMapError({ SSTERR_NOTFOUND, 0 }, VMDB_E_MESSAGE,
                                                  &message, "%s", prefix));
   EXPECT_STREQ("kept", message);
   free(message);
   /* Any other error: its own text behind the prefix. */
   message = NULL;
   EXPECT_EQ(VMDB_E_MESSAGE, VMHSSnapshotMapError({ SSTERR_NOTFOUND, 0 }, 0, &message,
                                                  "%s", prefix));
   ASSERT_NE(nullptr, message);
   // Just the prefix and the closing full stop are compared, so the test does not depend on the
   // library's wording for this error.
   EXPECT_EQ(0u, std::string(message).find("Error taking snapshot: "));
   EXPECT_EQ('.', std::string(message).back());
   free(message);
}

} // namespace
