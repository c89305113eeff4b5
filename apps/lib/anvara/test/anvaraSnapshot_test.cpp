/* anvaraSnapshot_test.cpp --
 *    Snapshot handles over a VM's snapshot tree, lookups by name and
 *    path, and the snapshot operations through the snapshot library;
 *    with the VM process stand-in as a real child, the messages 38 and
 *    39 on its channel and the revert of a running VM.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "anvaraSnapshotInt.h"
#include "anvaraTestUtil.h"
#include "anvaraVMInt.h"
#include "connectUnix.h"
#include "diskLib.h"
#include "diskLibCreate.h"
#include "file.h"
#include "vmdbPath.h"
#include "vmhostsvcs.h"

namespace {

// One disk, box.hvdk, which SetUp creates under that name beside the configuration.
const char kVm[] =
   "config.version = \"8\"\n"
   "virtualHW.version = \"4\"\n"
   "displayName = \"Box\"\n"
   "guestOS = \"winxphome\"\n"
   "memsize = \"256\"\n"
   "ide0:0.present = \"TRUE\"\n"
   "ide0:0.fileName = \"box.hvdk\"\n";

/* Roots A and B, where A has a child B and two children C; B (uid 2) is
 * current. Tree order: A, B, C, C, B. */
const char kTree[] =
   "snapshot.lastUID = \"5\"\n"
   "snapshot.numSnapshots = \"5\"\n"
   "snapshot.current = \"2\"\n"
   "snapshot0.uid = \"1\"\n"
   "snapshot0.filename = \"box-Snapshot1.hvsn\"\n"
   "snapshot0.displayName = \"A\"\n"
   "snapshot0.description = \"the first\"\n"
   "snapshot0.type = \"1\"\n"
   "snapshot0.createTimeHigh = \"1\"\n"
   "snapshot0.createTimeLow = \"2\"\n"
   "snapshot0.numDisks = \"1\"\n"
   "snapshot0.disk0.fileName = \"box.hvdk\"\n"
   "snapshot0.disk0.node = \"ide0:0\"\n"
   "snapshot1.uid = \"2\"\n"
   "snapshot1.parent = \"1\"\n"
   "snapshot1.filename = \"box-Snapshot2.hvsn\"\n"
   "snapshot1.displayName = \"B\"\n"
   "snapshot1.type = \"0\"\n"
   "snapshot2.uid = \"3\"\n"
   "snapshot2.filename = \"box-Snapshot3.hvsn\"\n"
   "snapshot2.displayName = \"B\"\n"
   "snapshot2.type = \"2\"\n"
   "snapshot3.uid = \"4\"\n"
   "snapshot3.parent = \"1\"\n"
   "snapshot3.filename = \"box-Snapshot4.hvsn\"\n"
   "snapshot3.displayName = \"C\"\n"
   "snapshot4.uid = \"5\"\n"
   "snapshot4.parent = \"1\"\n"
   "snapshot4.filename = \"box-Snapshot5.hvsn\"\n"
   "snapshot4.displayName = \"C\"\n";


// The error and handle a callback gave. 0xFFFF marks a Result that was not filled in.
struct Result {
   AnvaraError err = 0xFFFF;
   AnvaraHandle handle = 0;
};


// Gives each test a configuration and a real disk in vms below the home directory. The helpers
// start an operation, wait for its callback and return the error, and most handles they meet land
// in held_ for TearDown. A handle that a test gets by a direct call is its own to hold or release.
class SnapshotTest : public AnvaraHostedTest {
protected:
   void SetUp() override {
      AnvaraHostedTest::SetUp();
      // Start is virtual, so the channel tests can initialise the library another way. Its ASSERT
      // would just leave Start itself; the wrapper makes SetUp stop too.
      ASSERT_NO_FATAL_FAILURE(Start());
      dir_ = home_.path() + "/vms";
      ASSERT_EQ(0, mkdir(dir_.c_str(), 0755));
      cfg_ = dir_ + "/box.hvx";
      AnvaraTestWrite(cfg_, kVm);
      // The operations work on the disk the configuration names, so it has to exist. disk must
      // outlive the call, since the parameters just point into it.
      DiskLibCreateParam p;
      memset(&p, 0, sizeof p);
      std::string disk = dir_ + "/box.hvdk";
      p.fileName = (char *)disk.c_str();
      p.createType = DISKLIB_CREATE_MONOLITHIC_SPARSE;
      p.adapterType = 1;
      p.capacity = 2048;
      p.grainSize = 128;
      ASSERT_EQ((DiskLibError)DISKLIBERR_SUCCESS, DiskLib_Create(&p, NULL, NULL));
   }
   void TearDown() override {
      for (AnvaraHandle h : held_) {
         AnvaraHandle_Release(h);
      }
      AnvaraTestDrainLoop();
      AnvaraHostedTest::TearDown();
   }
   virtual void Start() { ASSERT_EQ(0u, Init(false)); }

   AnvaraHandle NewCallback() {
      return AnvaraTestNewCallback();
   }
   // Reads the error and handle, then releases the callback, so anything else wanted from a
   // callback must be read before this.
   Result Await(AnvaraHandle cb) {
      EXPECT_TRUE(AnvaraTestAwaitCallback(cb));
      Result r;
      r.err = AnvaraTestResult(cb, &r.handle);
      AnvaraHandle_Release(cb);
      if (r.handle != 0) {
         held_.push_back(r.handle);
      }
      return r;
   }
   // Gives 0 for the object file and opens by configuration alone. The handle is held, so a test
   // must not release it without clearing its entry.
   AnvaraHandle Open(uint32 options) {
      AnvaraHandle cb = NewCallback();
      AnvaraVM_Open(host_, nullptr, cfg_.c_str(), options, nullptr, cb);
      Result r = Await(cb);
      EXPECT_EQ(0u, r.err);
      return r.handle;
   }
   AnvaraError Take(AnvaraHandle vm, const char *name, const char *desc = nullptr) {
      AnvaraHandle cb = NewCallback();
      AnvaraVM_CreateSnapshot(vm, name, desc, 0, cb);
      return Await(cb).err;
   }
   AnvaraError Remove(AnvaraHandle vm, AnvaraHandle snapshot, uint32 options) {
      AnvaraHandle cb = NewCallback();
      AnvaraVM_RemoveSnapshot(vm, snapshot, options, cb);
      return Await(cb).err;
   }
   AnvaraError Revert(AnvaraHandle vm, AnvaraHandle snapshot, uint32 options) {
      AnvaraHandle cb = NewCallback();
      AnvaraVM_RevertToSnapshot(vm, snapshot, options, cb);
      return Await(cb).err;
   }
   AnvaraError Consolidate(AnvaraHandle vm, uint32 options) {
      AnvaraHandle cb = NewCallback();
      AnvaraVM_ConsolidateSnapshots(vm, options, cb);
      return Await(cb).err;
   }
   /* The snapshot of name (0 when the lookup fails). */
   AnvaraHandle Named(AnvaraHandle vm, const char *name) {
      AnvaraHandle s = 0;
      if (AnvaraVM_GetNamedSnapshot(vm, name, &s) != 0) {
         return 0;
      }
      held_.push_back(s);
      return s;
   }
   int32 Int(AnvaraHandle h, int32 id) {
      // -99 cannot be taken for a real answer, whereas -1 is what a root snapshot gives for its
      // parent.
      int32 v = -99;
      EXPECT_EQ(0u, AnvaraHandle_GetProperties(h, id, &v, 0)) << id;
      return v;
   }
   std::string Name(AnvaraHandle h) {
      char *s = nullptr;
      EXPECT_EQ(0u, AnvaraHandle_GetProperties(h, ANVARA_PROP_SNAPSHOT_NAME, &s, 0));
      std::string out = s != nullptr ? s : "";
      free(s);
      return out;
   }
   Bool Current(AnvaraHandle h) {
      // 2 is neither TRUE nor FALSE, so a read that left it alone fails either comparison.
      Bool b = 2;
      EXPECT_EQ(0u, AnvaraHandle_GetProperties(h, ANVARA_PROP_SNAPSHOT_IS_CURRENT, &b, 0));
      return b;
   }
   int32 Roots(AnvaraHandle vm) {
      int32 n = -1;
      EXPECT_EQ(0u, AnvaraVM_GetNumRootSnapshots(vm, &n));
      return n;
   }
   // Reaches the record behind the handle, for fields no property shows. It gives null when the
   // handle is not a VM's, and takes no reference.
   AnvaraVMRecord *VmOf(AnvaraHandle vm) {
      void *object = nullptr;
      AnvaraHandleLookup(vm, ANVARA_HANDLETYPE_VM, &object);
      return static_cast<AnvaraVMRecord *>(object);
   }

   std::string dir_, cfg_;
   std::vector<AnvaraHandle> held_;
};


TEST_F(SnapshotTest, HandlesReadTheTreeTheLibraryKeeps)
{
   // The tree lies beside the configuration under the same base name, and must be there before the
   // snapshots are asked for.
   AnvaraTestWrite(dir_ + "/box.hvsd", kTree);
   AnvaraHandle vm = Open(ANVARA_VMOPEN_FILE_ONLY);
   ASSERT_NE(0, vm);
   EXPECT_EQ(2, Roots(vm));
   AnvaraHandle a = 0, b = 0, none = 77;
   ASSERT_EQ(0u, AnvaraVM_GetRootSnapshot(vm, 0, &a));
   ASSERT_EQ(0u, AnvaraVM_GetRootSnapshot(vm, 1, &b));
   // An index past the last root is no error: the call returns 0 and writes a zero handle over the
   // 77.
   EXPECT_EQ(0u, AnvaraVM_GetRootSnapshot(vm, 2, &none));
   EXPECT_EQ(0, none);
   held_.push_back(a);
   held_.push_back(b);
   EXPECT_EQ(ANVARA_HANDLETYPE_SNAPSHOT, AnvaraHandle_GetType(a));

   // parent is a position in the tree order and not a uid: B's entry names uid 1, but its property
   // reads 0, A's position, and a root reads -1. The power state follows the entry's type: 1 is
   // on, 0 off and 2 suspended.
   struct Case {
      AnvaraHandle h;
      const char *name;
      int32 uid, parent, state;
      Bool current;
      int32 children;
   };
   AnvaraHandle childB = Named(vm, "A/B");
   ASSERT_NE(0, childB);
   for (const Case &c : {Case{a, "A", 1, -1, ANVARA_VMSTATE_ON, FALSE, 3},
                         Case{childB, "B", 2, 0, ANVARA_VMSTATE_OFF, TRUE, 0},
                         Case{b, "B", 3, -1, ANVARA_VMSTATE_SUSPENDED, FALSE, 0}}) {
      SCOPED_TRACE(c.uid);
      EXPECT_EQ(c.name, Name(c.h));
      EXPECT_EQ(c.uid, Int(c.h, ANVARA_PROP_SNAPSHOT_UID));
      EXPECT_EQ(c.parent, Int(c.h, ANVARA_PROP_SNAPSHOT_PARENT));
      EXPECT_EQ(c.state, Int(c.h, ANVARA_PROP_SNAPSHOT_POWER_STATE));
      EXPECT_EQ(c.current, Current(c.h));
      int32 n = -1;
      EXPECT_EQ(0u, AnvaraSnapshot_GetNumChildren(c.h, &n));
      EXPECT_EQ(c.children, n);
   }
   int64 created = 0;
   char *desc = nullptr;
   EXPECT_EQ(0u, AnvaraHandle_GetProperties(a, ANVARA_PROP_SNAPSHOT_CREATE_TIME, &created,
                                            ANVARA_PROP_SNAPSHOT_DESCRIPTION, &desc, 0));
   // The two halves are joined, high word first: 1 and 2 make 4294967298.
   EXPECT_EQ(((int64)1 << 32) | 2, created);
   EXPECT_STREQ("the first", desc);
   free(desc);
   EXPECT_EQ((AnvaraError)ANVARA_UNRECOGNIZED_PROPERTY,
             AnvaraHandle_SetProperties(a, ANVARA_PROP_SNAPSHOT_NAME, "x", 0));

   /* Disks are asked for by type 100 only. */
   int32 count = -1;
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG,
             AnvaraSnapshot_GetNumDevices(a, ANVARA_HANDLETYPE_CDROM, &count));
   ASSERT_EQ(0u, AnvaraSnapshot_GetNumDevices(a, ANVARA_HANDLETYPE_DISK, &count));
   EXPECT_EQ(1, count);
   char *file = nullptr, *node = nullptr;
   ASSERT_EQ(0u, AnvaraSnapshot_GetDevice(a, ANVARA_HANDLETYPE_DISK, 0, &file, &node));
   // The tree has just box.hvdk; the call puts the VM's directory in front.
   EXPECT_EQ(dir_ + "/box.hvdk", file ? file : "");
   EXPECT_STREQ("ide0:0", node);
   free(file);
   free(node);
   // file and node still hold the addresses freed above, so the null checks show that an index
   // past the end clears both while returning 0.
   EXPECT_EQ(0u, AnvaraSnapshot_GetDevice(a, ANVARA_HANDLETYPE_DISK, 1, &file, &node));
   EXPECT_EQ(nullptr, file);
   EXPECT_EQ(nullptr, node);
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG,
             AnvaraSnapshot_GetDevice(a, ANVARA_HANDLETYPE_CDROM, 0, &file, &node));

   /* The files: the checkpoint and the disks. */
   AnvaraTestWrite(dir_ + "/box-Snapshot1.hvsn", "checkpoint");
   char **files = nullptr;
   // The array and each string in it are the caller's to free.
   ASSERT_EQ(0u, AnvaraSnapshot_GetFiles(a, &files, &count));
   std::vector<std::string> listed;
   for (int32 i = 0; i < count; i++) {
      listed.push_back(files[i]);
      free(files[i]);
   }
   free(files);
   // Looked up one by one, so neither the order nor further files in the list matter.
   EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(),
                                     dir_ + "/box-Snapshot1.hvsn"));
   EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), dir_ + "/box.hvdk"));
   // A VM handle where a snapshot is wanted gives this error, while a snapshot handle where a VM
   // is wanted gives ANVARA_INVALID_ARG below.
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_HANDLE, AnvaraSnapshot_GetFiles(vm, &files, &count));

   /* Every name in tree order. */
   AnvaraHandle cb = NewCallback();
   EXPECT_EQ(0u, AnvaraVM_ListSnapshotNames(vm, cb));
   std::vector<std::string> names;
   // The names are in the callback as soon as the call returns. They have to be read before Await,
   // which releases it.
   for (int32 i = 0; i < AnvaraCallback_CountResultValues(cb, ANVARA_PROP_SNAPSHOT_NAMES); i++) {
      char *n = nullptr;
      EXPECT_EQ(0u, AnvaraCallback_GetResultStringAt(cb, ANVARA_PROP_SNAPSHOT_NAMES, i, &n));
      names.push_back(n);
      free(n);
   }
   // Children come before the next root, so the order by uid is 1, 2, 4, 5, 3.
   EXPECT_EQ((std::vector<std::string>{"A", "B", "C", "C", "B"}), names);
   Result listedResult = Await(cb);
   EXPECT_EQ(0u, listedResult.err);
   EXPECT_EQ(vm, listedResult.handle);

   /* Null out pointers. */
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, AnvaraVM_GetNumRootSnapshots(vm, NULL));
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, AnvaraSnapshot_GetNumChildren(a, NULL));
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, AnvaraVM_GetNumRootSnapshots(a, &count));
}


TEST_F(SnapshotTest, LookupByNameOrPath)
{
   AnvaraTestWrite(dir_ + "/box.hvsd", kTree);
   AnvaraHandle vm = Open(ANVARA_VMOPEN_FILE_ONLY);
   // One snapshot with the whole name wins wherever it sits; otherwise the text is walked as a
   // path from the roots. B names uid 2 and uid 3, so the walk decides and finds the root, 3. C
   // names two as well, but no root, so it is not found, while A/C reaches both under A and is not
   // unique. Case is ignored, and runs of either slash count as one separator.
   struct Case {
      const char *text;
      AnvaraError err;
      int32 uid;
   } cases[] = {
      { "A/B", 0, 2 },
      { "B", 0, 3 },          /* two whole-name matches: the path rule */
      { "A", 0, 1 },
      { "a/b", 0, 2 },
      { "A//B", 0, 2 },
      { "/A/B", 0, 2 },
      { "A\\B", 0, 2 },
      { "\\/A\\\\/B", 0, 2 },
      { "A/", 0, 1 },         /* a trailing separator ends the walk */
      { "A/C", ANVARA_SNAPSHOT_NONUNIQUE_NAME, 0 },
      { "C", ANVARA_SNAPSHOT_NOTFOUND, 0 },
      { "X", ANVARA_SNAPSHOT_NOTFOUND, 0 },
      { "A/X", ANVARA_SNAPSHOT_NOTFOUND, 0 },
      { "A/BB", ANVARA_SNAPSHOT_NOTFOUND, 0 },
      { "", ANVARA_SNAPSHOT_NOTFOUND, 0 },
      { "//", ANVARA_SNAPSHOT_NOTFOUND, 0 },
   };
   for (const Case &c : cases) {
      AnvaraHandle s = 0;
      ASSERT_EQ(c.err, AnvaraVM_GetNamedSnapshot(vm, c.text, &s)) << c.text;
      if (c.err == 0) {
         held_.push_back(s);
         EXPECT_EQ(c.uid, Int(s, ANVARA_PROP_SNAPSHOT_UID)) << c.text;
      } else {
         // A failed lookup leaves no handle for the caller to release.
         EXPECT_EQ(0, s) << c.text;
      }
   }
   AnvaraHandle s = 0;
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, AnvaraVM_GetNamedSnapshot(vm, NULL, &s));
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, AnvaraVM_GetNamedSnapshot(vm, "A", NULL));
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, AnvaraVM_GetNamedSnapshot(0, "A", &s));

   /* A VM without snapshots. */
   unlink((dir_ + "/box.hvsd").c_str());
   EXPECT_EQ((AnvaraError)ANVARA_SNAPSHOT_NOTFOUND, AnvaraVM_GetNamedSnapshot(vm, "A", &s));
   EXPECT_EQ((AnvaraError)ANVARA_SNAPSHOT_NOTFOUND, AnvaraVM_GetNamedSnapshot(vm, "", &s));
   EXPECT_EQ(0, Roots(vm));
}


TEST_F(SnapshotTest, WithoutAChannelTheLibraryDoesTheWork)
{
   AnvaraHandle vm = Open(ANVARA_VMOPEN_FILE_ONLY);
   ASSERT_EQ(0, Roots(vm));
   ASSERT_EQ(0u, Take(vm, "one", "first"));
   AnvaraHandle one = Named(vm, "one");
   ASSERT_NE(0, one);
   EXPECT_TRUE(Current(one));
   EXPECT_EQ(ANVARA_VMSTATE_OFF, Int(one, ANVARA_PROP_SNAPSHOT_POWER_STATE));
   ASSERT_EQ(0u, Take(vm, "two", nullptr));
   // A new snapshot becomes a child of the current one and then the current one itself.
   AnvaraHandle two = Named(vm, "one/two");
   ASSERT_NE(0, two);
   EXPECT_FALSE(Current(one));
   EXPECT_TRUE(Current(two));

   /* Removed: the handle stays, reads 66006 false and gives 3 for the
    * rest. */
   ASSERT_EQ(0u, Remove(vm, two, 0));
   // The one property that still reads without an error on a removed snapshot.
   EXPECT_FALSE(Current(two));
   char *name = nullptr;
   int32 v = 0;
   int64 t = 0;
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG,
             AnvaraHandle_GetProperties(two, ANVARA_PROP_SNAPSHOT_NAME, &name, 0));
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG,
             AnvaraHandle_GetProperties(two, ANVARA_PROP_SNAPSHOT_UID, &v, 0));
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG,
             AnvaraHandle_GetProperties(two, ANVARA_PROP_SNAPSHOT_CREATE_TIME, &t, 0));
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, AnvaraSnapshot_GetNumChildren(two, &v));
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG,
             AnvaraSnapshot_GetNumDevices(two, ANVARA_HANDLETYPE_DISK, &v));
   EXPECT_EQ(0, Named(vm, "one/two"));

   /* A snapshot with a child, without and with 0x1. */
   ASSERT_EQ(0u, Take(vm, "three"));
   // The chain is now one, three, four. Named finds three without a path, since no other snapshot
   // has its name.
   ASSERT_EQ(0u, Take(vm, "four"));
   AnvaraHandle three = Named(vm, "three");
   ASSERT_EQ(0u, AnvaraSnapshot_GetNumChildren(three, &v));
   EXPECT_EQ(1, v);
   ASSERT_EQ(0u, Remove(vm, three, 0));
   EXPECT_NE(0, Named(vm, "one/four"));   /* the child moved up */
   // Taken on top of four, so removing one together with its children has to clear three levels:
   // one, four and five.
   ASSERT_EQ(0u, Take(vm, "five"));
   ASSERT_EQ(0u, Remove(vm, Named(vm, "one"), ANVARA_SNAPSHOT_REMOVE_CHILDREN));
   EXPECT_EQ(0, Roots(vm));
   EXPECT_EQ(0, Named(vm, "five"));

   /* Revert puts the configuration back. */
   ASSERT_EQ(0u, Take(vm, "before"));
   AnvaraHandle before = Named(vm, "before");
   // The change lies between the two snapshots. Going back to before must bring the old
   // configuration text back.
   AnvaraTestWrite(cfg_, AnvaraTestRead(cfg_) + "annotation = \"changed\"\n");
   ASSERT_EQ(0u, Take(vm, "after"));
   ASSERT_EQ(0u, Revert(vm, before, 0));
   EXPECT_TRUE(Current(before));
   EXPECT_EQ(std::string::npos, AnvaraTestRead(cfg_).find("changed"));
   EXPECT_EQ(0u, Consolidate(vm, 0));

   /* The direct revert refuses a VM that is powered on. */
   VmOf(vm)->state = ANVARA_VMSTATE_ON;
   EXPECT_EQ((AnvaraError)ANVARA_VM_IS_RUNNING, AnvaraSnapshot_Revert(before));
   VmOf(vm)->state = ANVARA_VMSTATE_OFF;
   EXPECT_EQ(0u, AnvaraSnapshot_Revert(before));

   /* Invalid VMs are signalled at once. */
   for (int i = 0; i < 3; i++) {
      AnvaraHandle cb = NewCallback();
      if (i == 0) {
         AnvaraVM_CreateSnapshot(before, "x", NULL, 0, cb);
      } else if (i == 1) {
         AnvaraVM_RemoveSnapshot(0, before, 0, cb);
      } else {
         AnvaraVM_ConsolidateSnapshots(4242, 0, cb);
      }
      EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, Await(cb).err) << i;
   }
   /* A released VM leaves its snapshots reading 3. */
   AnvaraHandle orphan = 0;
   ASSERT_EQ(0u, AnvaraVM_GetRootSnapshot(vm, 0, &orphan));
   // The entry is cleared with the release, or TearDown would release the same handle again.
   for (AnvaraHandle &h : held_) {
      if (h == vm) {
         AnvaraHandle_Release(h);
         h = 0;
      }
   }
   // Work still queued on the loop may hold the VM, so it has to run before the handle can be
   // expected to be gone.
   AnvaraTestDrainLoop();
   ASSERT_FALSE(AnvaraHandle_IsValid(vm));
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG,
             AnvaraHandle_GetProperties(orphan, ANVARA_PROP_SNAPSHOT_UID, &v, 0));
   // Obtained by a direct call and not put in held_, so it is released here.
   AnvaraHandle_Release(orphan);
}


TEST_F(SnapshotTest, APathRequestCompletesAtOnceWithoutAHandle)
{
   AnvaraHandle vm = Open(ANVARA_VMOPEN_FILE_ONLY);
   AnvaraHandle cb = NewCallback();
   EXPECT_EQ(0u, AnvaraVM_SnapshotPathRequest(vm, 7, 1, "/some/path", cb));
   // Starts at 55 to show that the 0 is written by the read and not left over.
   AnvaraHandle found = 55;
   EXPECT_EQ(0u, AnvaraHandle_GetProperties(cb, ANVARA_PROP_VM_HANDLE, &found, 0));
   EXPECT_EQ(0, found);
   Result r = Await(cb);
   EXPECT_EQ(0u, r.err);
   EXPECT_EQ(0, r.handle);
   cb = NewCallback();
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, AnvaraVM_SnapshotPathRequest(vm, 7, 1, NULL, cb));
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, Await(cb).err);
   // Without a callback the return value is the one way to report the refusal.
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, AnvaraVM_SnapshotPathRequest(vm, 7, 1, "/p", 0));
}


/* Host services in the process launch the VM process stand-in, whose
 * channel the API connects at power-on. */
class ChannelSnapshotTest : public SnapshotTest {
protected:
   // Done once for the suite, before the first test's SetUp.
   static void SetUpTestSuite() { AnvaraTestUseOneTmpDir(); }
   void Start() override {
      AnvaraTestUseStandIn(run_.path(), HALVEX_VMX_PROGRAM);
      ASSERT_EQ(0u, Init(true));
   }
   // Shuts the VM process down before the handles go. Without the power-off the child could
   // outlive the test.
   void TearDown() override {
      for (AnvaraHandle h : held_) {
         if (AnvaraHandle_GetType(h) == ANVARA_HANDLETYPE_VM && Connected(h)) {
            AnvaraHandle cb = NewCallback();
            AnvaraVM_PowerOff(h, ANVARA_POWEROP_HARD, cb);
            Await(cb);
            // Await may add to held_, and a growing vector invalidates the loop's iterators, so
            // the loop has to end here.
            break;
         }
      }
      for (AnvaraHandle h : held_) {
         if (AnvaraHandle_GetType(h) == ANVARA_HANDLETYPE_VM) {
            // A connection attempt still under way would otherwise meet a VM that is being
            // released.
            EXPECT_TRUE(AnvaraTestLoopUntil([&] { return VmOf(h)->connectRequest == nullptr; }));
         }
      }
      SnapshotTest::TearDown();
      CnxUnix_SetRendezvousDir(nullptr);
   }
   bool Connected(AnvaraHandle vm) {
      AnvaraVMRecord *r = VmOf(vm);
      return r != nullptr && r->channel != nullptr;
   }
   // Read from the record, with just the low six bits kept.
   uint32 State(AnvaraHandle vm) { return VmOf(vm)->state & 0x3F; }
   /* No VM process answers on the channel of the configuration. */
   bool Gone() {
      // A connection that succeeds means someone still listens. It is closed at once, having
      // served as the question.
      int fd = CnxUnix_Connect(cfg_.c_str(), "testAutomation-fd");
      if (fd >= 0) {
         close(fd);
      }
      return fd < 0;
   }
   AnvaraError PowerOn(AnvaraHandle vm) {
      /* A VM process that was powered off may still be on its way out. */
      EXPECT_TRUE(AnvaraTestLoopUntil([&] { return Gone(); }));
      AnvaraHandle cb = NewCallback();
      AnvaraVM_PowerOn(vm, 0, 0, 0, nullptr, cb);
      AnvaraError err = Await(cb).err;
      // The power-on may complete before its channel is up, and the tests need the channel for
      // their next request.
      EXPECT_TRUE(AnvaraTestLoopUntil([&] { return Connected(vm); }));
      return err;
   }
   std::string StandinLog() { return AnvaraTestRead(dir_ + "/halvex.log"); }
   /* The requests the stand-ins logged, as hex, of one opcode. */
   std::vector<std::string> Requests(uint32 opcode) {
      // The text and the expression must be named variables that outlive the iterators, which
      // refer to both without copying.
      std::vector<std::string> out;
      std::string log = StandinLog();
      std::regex re("standin: channel request ([0-9a-f]+)");
      char op[9];
      // An opcode below 256 gives two digits and six zeros, the little-endian word; with the
      // terminator that fills op's 9 characters.
      snprintf(op, sizeof op, "%02x000000", opcode);
      for (auto it = std::sregex_iterator(log.begin(), log.end(), re);
           it != std::sregex_iterator(); ++it) {
         std::string hex = (*it)[1];
         // Digit 30 is byte 15, where the opcode follows the common header. Its 8 digits end at
         // 38, so shorter entries are passed over.
         if (hex.size() >= 38 && hex.compare(30, 8, op) == 0) {
            out.push_back(hex);
         }
      }
      return out;
   }

   VmdbTempDir run_;
};


/* Request headers: magic, version, header length, body length, flags,
 * opcode, request flags, 0xFFFFFFFF, the operation's serial, 0. */
std::string
Header(const char *bodyLen, const char *opcode)
{
   // Makes a regular expression, not plain text: the serial changes from run to run and matches as
   // any eight hex digits. Lengths and opcodes are passed low byte first, so 18000000 is 24 and
   // 26000000 is 38.
   return std::string("01000dd0" "0200" "23000000") + bodyLen + "01" + opcode +
          "00000000" "ffffffff" "[0-9a-f]{8}" "00000000";
}


TEST_F(ChannelSnapshotTest, TakingAndConsolidatingGoToTheVMProcess)
{
   AnvaraHandle vm = Open(0);
   ASSERT_EQ(0u, PowerOn(vm));
   ASSERT_TRUE(Connected(vm));

   ASSERT_EQ(0u, Take(vm, "live", "desc"));
   EXPECT_NE(std::string::npos, StandinLog().find("standin: snapshot \"live\" taken"));
   AnvaraHandle live = Named(vm, "live");
   ASSERT_NE(0, live);
   /* Without a name: length 0 and no bytes, then the description. */
   ASSERT_EQ(0u, Take(vm, nullptr, "d"));
   std::vector<std::string> takes = Requests(38);
   ASSERT_EQ(2u, takes.size());
   // The body is 4 + 1 + 1 bytes, the two text lengths in 4 each, then both texts with their
   // terminators: 14 + 5 + 5 = 24, or 0x18. The lengths leave the terminators out.
   EXPECT_TRUE(std::regex_match(takes[0], std::regex(Header("18000000", "26000000") +
                                                     "00000000" "00" "01" "04000000"
                                                     "04000000" "6c69766500" "6465736300")))
      << takes[0];
   // Here the body is 14 bytes, 2 for the description with its terminator and a last zero byte:
   // 17, or 0x11.
   EXPECT_TRUE(std::regex_match(takes[1], std::regex(Header("11000000", "26000000") +
                                                     "00000000" "00" "01" "00000000"
                                                     "01000000" "6400" "00")))
      << takes[1];

   /* Removed here, consolidated there. */
   EXPECT_EQ((AnvaraError)ANVARA_VM_IS_RUNNING, AnvaraSnapshot_Revert(live));
   ASSERT_EQ(0u, Remove(vm, live, 0));
   EXPECT_EQ(0, Named(vm, "live"));
   ASSERT_EQ(0u, Consolidate(vm, 5));
   std::vector<std::string> consolidations = Requests(39);
   // One call to Consolidate, yet two messages: the first, with options 0, comes from removing
   // live, and the second carries the 5. Each body is 4 bytes of options and 4 more.
   ASSERT_EQ(2u, consolidations.size());
   EXPECT_TRUE(std::regex_match(consolidations[0],
                                std::regex(Header("08000000", "27000000") + "00000000" "00"
                                                                            "000000")))
      << consolidations[0];
   EXPECT_TRUE(std::regex_match(consolidations[1],
                                std::regex(Header("08000000", "27000000") + "05000000" "00"
                                                                            "000000")))
      << consolidations[1];
   EXPECT_TRUE(Connected(vm));
}


TEST_F(ChannelSnapshotTest, RevertingARunningVMPowersItOffAndOnAgain)
{
   AnvaraHandle vm = Open(0);
   ASSERT_EQ(0u, PowerOn(vm));
   ASSERT_EQ(0u, Take(vm, "on"));
   /* The stand-in takes its snapshots as the library does offline; mark
    * this one as taken powered on, as a running VM's are. */
   std::string hvsd = AnvaraTestRead(dir_ + "/box.hvsd");
   std::regex type("snapshot0\\.type = \"[0-9]\"");
   // Changes the entry's type, or adds one when the tree has none. The handle asked for afterwards
   // reads the edited file.
   hvsd = std::regex_search(hvsd, type) ? std::regex_replace(hvsd, type, "snapshot0.type = \"1\"")
                                        : hvsd + "snapshot0.type = \"1\"\n";
   AnvaraTestWrite(dir_ + "/box.hvsd", hvsd);
   AnvaraHandle on = Named(vm, "on");
   ASSERT_EQ(ANVARA_VMSTATE_ON, Int(on, ANVARA_PROP_SNAPSHOT_POWER_STATE));
   ASSERT_EQ(0u, Take(vm, "off"));
   AnvaraHandle off = Named(vm, "off");
   ASSERT_EQ(ANVARA_VMSTATE_OFF, Int(off, ANVARA_PROP_SNAPSHOT_POWER_STATE));

   /* Taken powered off: the VM stays off. */
   ASSERT_EQ(0u, Revert(vm, off, 0));
   EXPECT_EQ(ANVARA_VMSTATE_OFF, State(vm));
   EXPECT_FALSE(Connected(vm));
   EXPECT_TRUE(Current(off));
   EXPECT_EQ(1u, Requests(1).size());   /* the power-off */

   /* Taken powered on: off, revert, on again, in one operation that
    * the power operations it starts do not cut short. */
   ASSERT_EQ(0u, PowerOn(vm));
   AnvaraHandle cb = NewCallback();
   AnvaraVM_RevertToSnapshot(vm, on, 0, cb);
   // Looked up right after the call and examined before Await, while the operation is still
   // running; the pointer is not used once it has ended.
   AnvaraAsyncOp *op = AnvaraAsyncOps_FindRunning(VmOf(vm), 16, nullptr);
   ASSERT_NE(nullptr, op);
   EXPECT_NE(0u, op->flags & ANVARA_OPFLAG_NOT_ABORTABLE);
   ASSERT_EQ(0u, Await(cb).err);
   EXPECT_TRUE(Current(on));
   EXPECT_EQ(ANVARA_VMSTATE_ON, State(vm));
   // Success of the revert does not wait for the channel, so this does.
   EXPECT_TRUE(AnvaraTestLoopUntil([&] { return Connected(vm); }));
   // The log runs on over all power cycles of the test: one power-off from the first revert and
   // one from this.
   EXPECT_EQ(2u, Requests(1).size());

   /* 0x4 keeps it off. */
   ASSERT_EQ(0u, Revert(vm, off, 0));
   ASSERT_EQ(0u, PowerOn(vm));
   ASSERT_EQ(0u, Revert(vm, on, ANVARA_SNAPSHOT_REVERT_STAY_OFF));
   EXPECT_TRUE(Current(on));
   EXPECT_EQ(ANVARA_VMSTATE_OFF, State(vm));
   EXPECT_FALSE(Connected(vm));

   /* A VM that is off is only reverted. */
   ASSERT_EQ(0u, Revert(vm, off, 0));
   // on was taken powered on, but the VM was off when asked, so it is not started. What matters is
   // the state before the revert as well as the snapshot's.
   ASSERT_EQ(0u, Revert(vm, on, 0));
   EXPECT_EQ(ANVARA_VMSTATE_OFF, State(vm));
   EXPECT_TRUE(Current(on));
}


Bool
Progress(void *, uint32)
{
   return TRUE;
}


// Four adapters that the fix-up has to tell apart. 0 and 3 are present on a PVN, in either case of
// letters, and must change; 1 is on another network and 2 is not present, so both must stay as
// they are. 3 has no startConnected line, so the FALSE expected there has to be added.
const char kNics[] =
   "inVMTeam = \"TRUE\"\n"
   "ethernet0.present = \"TRUE\"\n"
   "ethernet0.connectionType = \"PVN\"\n"
   "ethernet0.pvnId = \"52 01 02 03 04 05 06 07-08 09 0a 0b 0c 0d 0e 0f\"\n"
   "ethernet0.startConnected = \"TRUE\"\n"
   "ethernet1.present = \"TRUE\"\n"
   "ethernet1.connectionType = \"nat\"\n"
   "ethernet2.present = \"FALSE\"\n"
   "ethernet2.connectionType = \"pvn\"\n"
   "ethernet3.present = \"TRUE\"\n"
   "ethernet3.connectionType = \"pvn\"\n";

// Every field has a different fate in the clone: the id is replaced, the configuration's name
// rewritten, both team fields dropped and ReadOnlyVM kept.
const char kMemberObject[] =
   "<Anvara version=\"1\">\n<VM>\n<VMId type=\"string\">source-id</VMId>\n"
   "<vmxPathName type=\"string\">box.hvx</vmxPathName>\n"
   "<VMTeamId type=\"string\">team-id</VMTeamId>\n"
   "<ParentVMTeamPathName type=\"string\">/teams/t.hvtm</ParentVMTeamPathName>\n"
   "<ReadOnlyVM type=\"integer\">0</ReadOnlyVM></VM></Anvara>";


// Clones the base fixture's VM into a directory of its own, away from the source's files.
class CloneTest : public SnapshotTest {
protected:
   void SetUp() override {
      SnapshotTest::SetUp();
      cloneDir_ = home_.path() + "/clones";
      ASSERT_EQ(0, mkdir(cloneDir_.c_str(), 0755));
      // The extra dot shows how the object file's name is formed: just the last extension is
      // replaced, which gives copy.v1.hvxf and not copy.hvxf.
      clone_ = cloneDir_ + "/copy.v1.hvx";
   }
   /* A removed clone takes its directory along. */
   int Clone(SnapshotError *err = nullptr) {
      mkdir(cloneDir_.c_str(), 0755);
      // 99 in both fields shows up in a test if the clone leaves the error unset.
      SnapshotError e = {99, 99};
      int r = AnvaraVM_Clone(cfg_.c_str(), 0, FALSE, clone_.c_str(), "Copy", Progress, nullptr,
                             &e);
      if (err != nullptr) {
         *err = e;
      }
      return r;
   }
   std::string Value(const std::string &text, const std::string &key) {
      std::smatch m;
      std::regex re("(^|\n)" + key + " = \"([^\"]*)\"");
      return std::regex_search(text, m, re) ? m[2].str() : std::string("<none>");
   }
   std::string cloneDir_, clone_;
};


TEST_F(CloneTest, TheCloneGetsAnObjectFileOfItsOwn)
{
   // The key holds a bare file name, which is looked for beside the source's configuration, where
   // the object file is written next.
   AnvaraTestWrite(cfg_, std::string(kVm) + kNics + "extendedConfigFile = \"box.hvxf\"\n");
   AnvaraTestWrite(dir_ + "/box.hvxf", kMemberObject);
   SnapshotError err;
   ASSERT_EQ(0, Clone(&err));
   EXPECT_EQ(0u, err.type);

   std::string cfg = AnvaraTestRead(clone_);
   EXPECT_EQ("copy.v1.hvxf", Value(cfg, "extendedConfigFile"));
   EXPECT_EQ("FALSE", Value(cfg, "inVMTeam"));
   EXPECT_EQ("bridged", Value(cfg, "ethernet0.connectionType"));
   EXPECT_EQ("<none>", Value(cfg, "ethernet0.pvnId"));
   EXPECT_EQ("FALSE", Value(cfg, "ethernet0.startConnected"));
   EXPECT_EQ("nat", Value(cfg, "ethernet1.connectionType"));
   // An adapter that is not present keeps even its PVN type.
   EXPECT_EQ("pvn", Value(cfg, "ethernet2.connectionType"));
   EXPECT_EQ("bridged", Value(cfg, "ethernet3.connectionType"));
   EXPECT_EQ("FALSE", Value(cfg, "ethernet3.startConnected"));

   std::string object = AnvaraTestRead(cloneDir_ + "/copy.v1.hvxf");
   EXPECT_EQ(std::string::npos, object.find("VMTeamId"));
   EXPECT_EQ(std::string::npos, object.find("ParentVMTeamPathName"));
   EXPECT_EQ(std::string::npos, object.find("source-id"));
   EXPECT_NE(std::string::npos, object.find("<vmxPathName type=\"string\">copy.v1.hvx<"));
   // A fresh id of at least 20 hex digits, spaces and dashes; source-id would not match.
   EXPECT_TRUE(std::regex_search(object, std::regex("<VMId type=\"string\">[0-9a-f -]{20,}<")))
      << object;
   EXPECT_NE(std::string::npos, object.find("<ReadOnlyVM"));
   // The fix-up works on the clone's copy and leaves the source's object file as it was.
   EXPECT_EQ(kMemberObject, AnvaraTestRead(dir_ + "/box.hvxf"));

   /* The clone opens as a VM of its own. */
   AnvaraHandle cb = NewCallback();
   AnvaraVM_Open(host_, nullptr, clone_.c_str(), ANVARA_VMOPEN_FILE_ONLY, nullptr, cb);
   Result r = Await(cb);
   ASSERT_EQ(0u, r.err);
   char *path = nullptr;
   // The handle reports the object file it was opened with, which must be the clone's and not the
   // source's.
   ASSERT_EQ(0u, AnvaraHandle_GetProperties(r.handle, 60000, &path, 0));
   EXPECT_EQ(cloneDir_ + "/copy.v1.hvxf", path ? path : "");
   free(path);
}


TEST_F(CloneTest, WhatTheSourceNamesDecidesTheFixUp)
{
   // With no key, or an empty one, the clone's configuration is left alone, even though an object
   // file lies beside the source. anvaraFile alone is enough to start the fix-up, which then
   // writes extendedConfigFile. When the object file named is missing, the clone succeeds but
   // loses the key.
   struct Case {
      const char *what;
      std::string extra;        /* of the source's configuration */
      bool objectFile;          /* the source's object file exists */
      int result;
      bool cloneKept;
      const char *extended;     /* the clone's extendedConfigFile */
   } cases[] = {
      { "neither key", "", true, 0, true, "<none>" },
      { "anvaraFile only", "anvaraFile = \"/elsewhere/box.hvxf\"\n", true, 0, true,
        "copy.v1.hvxf" },
      { "empty key", "extendedConfigFile = \"\"\n", true, 0, true, "" },
      { "no object file", "extendedConfigFile = \"box.hvxf\"\n", false, 0, true, "<none>" },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      AnvaraTestWrite(cfg_, std::string(kVm) + kNics + c.extra);
      // Clears what the previous case wrote, since the last case needs the file to be absent.
      unlink((dir_ + "/box.hvxf").c_str());
      if (c.objectFile) {
         AnvaraTestWrite(dir_ + "/box.hvxf", kMemberObject);
      }
      ASSERT_EQ(c.result, Clone());
      ASSERT_EQ(c.cloneKept, AnvaraTestExists(clone_));
      std::string cfg = AnvaraTestRead(clone_);
      EXPECT_EQ(c.extended, Value(cfg, "extendedConfigFile"));
      // The adapters and the object file change together with the key or not at all, so one flag
      // decides the rest.
      bool fixed = std::string(c.extended) == "copy.v1.hvxf";
      EXPECT_EQ(fixed, AnvaraTestExists(cloneDir_ + "/copy.v1.hvxf"));
      /* Untouched unless fixed. */
      EXPECT_EQ(fixed ? "bridged" : "PVN", Value(cfg, "ethernet0.connectionType"));
      EXPECT_EQ(fixed ? "<none>" : "52 01 02 03 04 05 06 07-08 09 0a 0b 0c 0d 0e 0f",
                Value(cfg, "ethernet0.pvnId"));
      char *parent = nullptr;
      // Removes the clone through the library so the next case can use the same names. parent is
      // an output to be freed.
      SnapshotError e = Snapshot_DeleteVM(clone_.c_str(), &parent);
      free(parent);
      ASSERT_EQ(0u, e.type);
      // An object file left under the clone's name would make the next clone fail.
      unlink((cloneDir_ + "/copy.v1.hvxf").c_str());
   }
}


/* An object file under the clone's name is someone else's: neither the
 * clone nor its fix-up overwrites or deletes it. */
TEST_F(CloneTest, AnObjectFileAlreadyThereIsNeverTouched)
{
   AnvaraTestWrite(cfg_, std::string(kVm) + "extendedConfigFile = \"box.hvxf\"\n");
   AnvaraTestWrite(dir_ + "/box.hvxf", kMemberObject);
   // The very name the fix-up would choose for the clone's own object file.
   const std::string theirs = cloneDir_ + "/copy.v1.hvxf";
   const char kTheirs[] = "<Anvara version=\"1\"><VM><VMId>theirs</VMId></VM></Anvara>";
   const struct {
      const char *what;
      bool fixUpOnly;     /* the file appears after the library's clone */
      int result;
   } cases[] = {
      {"the clone", false, 1},
      {"the fix-up", true, ANVARA_FILE_ERROR},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      SnapshotError err = {99, 99};
      int r;
      // The library's clone and the fix-up are called one after the other here, so the foreign
      // file can appear between them. Written beforehand, it already stops the clone with 1 and
      // SSTERR_NOPERM.
      if (c.fixUpOnly) {
         ASSERT_EQ(0u, Snapshot_Clone(cfg_.c_str(), 0, FALSE, clone_.c_str(), "Copy",
                                      Progress, nullptr).type);
         AnvaraTestWrite(theirs, kTheirs);
         r = AnvaraVMFixClone(cfg_.c_str(), clone_.c_str());
      } else {
         AnvaraTestWrite(theirs, kTheirs);
         r = Clone(&err);
         EXPECT_EQ((uint32)SSTERR_NOPERM, err.type);
      }
      EXPECT_EQ(c.result, r);
      EXPECT_EQ(kTheirs, AnvaraTestRead(theirs));
      EXPECT_FALSE(AnvaraTestExists(clone_));
      char **names = nullptr;
      // After either failure the foreign file is the sole entry: configuration, disk and anything
      // else the clone made are gone.
      int count = File_ListDirectory(cloneDir_.c_str(), &names);
      for (int i = 0; i < count; i++) {
         EXPECT_STREQ("copy.v1.hvxf", names[i]) << "the clone left " << names[i];
         free(names[i]);
      }
      free(names);
      // The next case needs the name free until the library's clone is done.
      unlink(theirs.c_str());
   }
   EXPECT_EQ(kMemberObject, AnvaraTestRead(dir_ + "/box.hvxf"));

   /* A clone beside its source, deleted, takes none of the source's files. */
   const std::string beside = dir_ + "/copy.hvx";
   ASSERT_EQ(0, AnvaraVM_Clone(cfg_.c_str(), 0, FALSE, beside.c_str(), "Copy", Progress,
                               nullptr, nullptr));
   EXPECT_EQ("copy.hvxf", Value(AnvaraTestRead(beside), "extendedConfigFile"));
   char *parent = nullptr;
   ASSERT_EQ(0u, Snapshot_DeleteVM(beside.c_str(), &parent).type);
   free(parent);
   EXPECT_EQ(kMemberObject, AnvaraTestRead(dir_ + "/box.hvxf"));
   EXPECT_TRUE(AnvaraTestExists(dir_ + "/box.hvdk"));
   EXPECT_FALSE(AnvaraTestExists(dir_ + "/copy.hvxf"));
}


TEST_F(CloneTest, AFixUpThatFailsRemovesTheClone)
{
   AnvaraTestWrite(cfg_, std::string(kVm) + "extendedConfigFile = \"box.hvxf\"\n");
   // Both object files let the library's clone succeed and then stop the fix-up, one by its type
   // and one by its syntax.
   struct Case {
      const char *what, *object;
      int result;
   } cases[] = {
      { "a team's object file", "<Anvara version=\"1\"><VMTeam></VMTeam></Anvara>",
        ANVARA_ERROR_INCORRECT_FILE_TYPE },
      { "no XML", "not xml at all <", ANVARA_INVALID_XML },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      AnvaraTestWrite(dir_ + "/box.hvxf", c.object);
      EXPECT_EQ(c.result, Clone());
      EXPECT_FALSE(AnvaraTestExists(clone_));
      EXPECT_FALSE(AnvaraTestExists(cloneDir_ + "/copy.v1.hvxf"));
      // The disk copy is gone too, so the failed fix-up takes back the whole clone and not just
      // the configuration.
      EXPECT_FALSE(AnvaraTestExists(cloneDir_ + "/copy.v1.hvdk"));
      EXPECT_EQ(c.object, AnvaraTestRead(dir_ + "/box.hvxf"));
   }
   /* The snapshot library's own failure: 1 with its error. */
   SnapshotError err;
   // The clones removed above took their directory along.
   mkdir(cloneDir_.c_str(), 0755);
   // The source has no snapshot with uid 42, so nothing gets as far as a fix-up.
   EXPECT_EQ(1, AnvaraVM_Clone(cfg_.c_str(), 42, FALSE, clone_.c_str(), "Copy", Progress,
                               nullptr, &err));
   EXPECT_EQ((uint32)SSTERR_NOTFOUND, err.type);
   EXPECT_EQ((AnvaraError)ANVARA_FILE_NOT_FOUND,
             AnvaraVMFixClone(cfg_.c_str(), (cloneDir_ + "/none.hvx").c_str()));
}


TEST_F(CloneTest, HostServicesCloneThroughTheAPI)
{
   Exit();
   // Cleared between Exit and Init, so finding the function afterwards shows that Init registered
   // it.
   VMHS_SetCloneFunction(nullptr);
   ASSERT_EQ(0u, Init(false));
   EXPECT_EQ((VMHSCloneFn)AnvaraVM_Clone, VMHS_GetCloneFunction());
}


/* Host services' clone command of a managed VM reaches the API's clone:
 * the clone comes with an object file of its own. */
TEST_F(ChannelSnapshotTest, HostServicesCloneCommandGivesTheCloneItsOwnObjectFile)
{
   AnvaraHandle vm = Open(0);
   char *sourceId = nullptr;
   ASSERT_EQ(0u, AnvaraHandle_GetProperties(vm, ANVARA_PROP_VM_ID, &sourceId, 0));
   std::string id = sourceId != nullptr ? sourceId : "";
   free(sourceId);
   // An empty id would be found in any text and spoil the search of the clone's object file below.
   ASSERT_FALSE(id.empty());

   VmdbCtx *ctx = nullptr;
   char *path = nullptr;
   ASSERT_EQ(0u, AnvaraHandle_GetVmdbInfo(vm, &ctx, &path, nullptr));
   std::string vmPath = path != nullptr ? path : "";
   free(path);
   // The copies directory does not exist yet; createDir below asks for it.
   std::string clone = home_.path() + "/copies/copy.hvx";
   char rel[VMDB_PATH_BUF_SIZE], elem[VMDB_PATH_BUF_SIZE];
   // The command and its arguments are written in one transaction, so host services see them
   // together and not a command with half its input.
   ASSERT_EQ(0, Vmdb_BeginTransaction(ctx));
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, vmPath.c_str()));
   // The new element's index is not known in advance. Its path comes back relative, and the
   // absolute form is what the later reads need.
   ASSERT_LE(0, Vmdb_NewArrayIndex(ctx, "cmd/##", rel));
   ASSERT_EQ(0, Vmdb_GetAbsPath(ctx, rel, elem));
   // elem already ends in a separator, so op is joined on without one.
   std::string op = std::string(elem) + "op/snapshotClone/in/";
   EXPECT_EQ(0, Vmdb_Set(ctx, (std::string(elem) + "op").c_str(), "snapshotClone"));
   for (auto v : std::vector<std::pair<std::string, std::string>>{
           {"newCfgFilename", clone}, {"newDisplayname", "Copy"}, {"snapshotUID", "0"},
           {"linked", "0"}, {"createDir", "1"}}) {
      EXPECT_EQ(0, Vmdb_Set(ctx, (op + v.first).c_str(), v.second.c_str())) << v.first;
   }
   ASSERT_EQ(0, Vmdb_EndTransaction(ctx, TRUE));
   char status[64] = "";
   // The command runs on the loop, so its status is polled until it reads done. If that does not
   // happen, the last status seen is printed.
   ASSERT_TRUE(AnvaraTestLoopUntil([&] {
      return Vmdb_Get(ctx, (std::string(elem) + "status").c_str(), status, sizeof status) >= 0 &&
             strcmp(status, "done") == 0;
   })) << status;

   std::string object = AnvaraTestRead(home_.path() + "/copies/copy.hvxf");
   EXPECT_NE(std::string::npos, object.find("<vmxPathName type=\"string\">copy.hvx<"))
      << object;
   EXPECT_EQ(std::string::npos, object.find(id));
   EXPECT_NE(std::string::npos, AnvaraTestRead(clone).find("extendedConfigFile = \"copy.hvxf\""));
}

} // namespace
