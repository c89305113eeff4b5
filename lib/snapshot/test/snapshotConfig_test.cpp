/* The snapshot configuration record: the two files read into it and
 * written back, the version rules, the current disks, search paths,
 * damaged files, failed writes and the locks between processes. */
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "snapshotTestVm.h"

namespace {

// Drives the snapshot record through real files in a temporary directory: a test writes the
// configuration text and often the .hvsd text, reads both into a SnapshotConfigInfo, changes or
// inspects it, and compares what a write leaves on disk. AddNode and AddDisk build tree entries by
// hand, and Shape flattens a tree into a string for comparison. The record a successful read
// returns belongs to the test, which must free it; freeing also gives up the lock it holds. The
// lock test repeats reads in child processes, because the locks are meant to keep processes apart.
const char kCfg7[] =
   "config.version = \"7\"\n"
   "snapshot.version = \"2\"\n"
   "displayName = \"Test VM\"\n"
   "ide0:0.present = \"TRUE\"\n"
   "ide0:0.fileName = \"disk.hvdk\"\n";

// Links the new node under its parent first, then fills it in. The strings are heap copies, so
// they can be released or replaced with free(). uid 1 yields "vm-Snapshot1.hvsn". The record's
// lastUID is left alone, so a caller that writes the tree sets it separately.
SnapshotConfigNode *
AddNode(SnapshotConfigNode *parent, int32 uid, const char *name)
{
   SnapshotConfigNode *n = SnapshotConfigNodeAddChild(parent);
   n->uid = uid;
   n->filename = strdup((std::string("vm-Snapshot") + std::to_string(uid) +
                         ".hvsn").c_str());
   n->displayName = strdup(name);
   return n;
}

// Grows the array by one entry. realloc may move it, so a pointer to an earlier disk must not be
// kept across a call. With no disks yet, the NULL array makes realloc act as malloc.
void
AddDisk(SnapshotConfigNode *n, const char *dev, const char *file, int32 mode)
{
   n->disks = (SnapshotConfigDisk *)realloc(n->disks,
                                            (n->numDisks + 1) * sizeof *n->disks);
   n->disks[n->numDisks++] = {strdup(dev), strdup(file), mode, NULL};
}

/* "uid(parent)" of every node in walk order. */
std::string
Shape(SnapshotConfigInfo *info)
{
   std::string s;
   // The lambda captures nothing, so it can be passed as a plain function pointer; the output
   // string reaches it through the data argument instead.
   SnapshotConfigNodeWalk(
      info->root,
      [](SnapshotConfigNode *n, void *data) {
         // A node without a file name, such as the root, is left out before its parent is looked
         // at, so n->parent is only followed for real snapshots.
         if (n->filename != NULL) {
            std::string *out = (std::string *)data;
            *out += (out->empty() ? "" : " ") + std::to_string(n->uid) + "(" +
                    std::to_string(n->parent->uid) + ")";
         }
         // Error type 0 means success and lets the walk go on to the next node.
         return Snapshot_MakeError(0, 0);
      },
      &s);
   return s;
}

using SnapshotConfig = SnapshotVmTest;

TEST_F(SnapshotConfig, ARecordIsWrittenInTheWritersOrderAndReadBack)
{
   WriteCfg(kCfg7);
   // Both disk files have to exist, since expansion looks names up on disk.
   Touch("disk.hvdk");
   Touch("disk-000001.hvdk");
   SnapshotConfigInfo *info;
   ASSERT_EQ(SnapshotConfigInfoRead(Cfg().c_str(), FALSE, SNAPSHOT_LOCK_NONE,
                                    &info).type, 0u);
   // Expansion turns the relative "disk.hvdk" into a full path, which the check on disks[0]
   // confirms.
   ASSERT_EQ(SnapshotConfigInfoExpand(info).type, 0u);
   EXPECT_EQ(info->currentState->numDisks, 1);
   EXPECT_EQ(std::string(info->currentState->disks[0].fileName), tmp_ / "disk.hvdk");

   // P {Q}, S; the current state runs on the child disk.
   SnapshotConfigNode *p = AddNode(info->root, 1, "P");
   p->type = 2;
   p->createTimeHigh = 0x5F;
   // The top bit is set on purpose. The value is 2147483649 unsigned but is written as a signed
   // 32-bit number: 2147483649 - 4294967296 = -2147483647. createTimeHigh, 0x5F, simply becomes
   // 95.
   p->createTimeLow = 0x80000001u;
   p->description = strdup("first");
   // This full path lies in the configuration's own directory, so it is written back as just
   // "disk.hvdk"; Q's disk below lies elsewhere and keeps its full path.
   AddDisk(p, "ide0:0", (tmp_ / "disk.hvdk").c_str(), 0);
   SnapshotStringListPrepend(&p->clones, "/vms/clone.hvx");
   SnapshotConfigNode *q = AddNode(p, 2, "Q");
   AddDisk(q, "ide0:0", "/elsewhere/gone.hvdk", 1);
   // S is added after Q but sits directly under the root. The writer numbers nodes in walk order,
   // so S becomes snapshot1 and the deeper Q becomes snapshot2.
   AddNode(info->root, 3, "S");
   info->lastUID = 3;
   info->currentSnapshot = q;
   // Two of the four slots are filled. The zero ones produce no lines in the .hvsd file.
   info->mru[0] = 2;
   info->mru[1] = 1;
   SnapshotStringListPrepend(&info->sentinels, "base.hvdk");
   // The old name is released before it is replaced, since the record holds only this one pointer
   // to it.
   free(info->currentState->disks[0].fileName);
   info->currentState->disks[0].fileName = strdup((tmp_ / "disk-000001.hvdk").c_str());
   ASSERT_EQ(SnapshotConfigInfoWrite(info).type, 0u);
   SnapshotConfigInfoFree(info);

   // Only two values differ from kCfg7: the version rises from 7 to 8 and the disk is now the
   // child. The other lines keep their text and place.
   EXPECT_EQ(ReadFile(Cfg()),
             "config.version = \"8\"\n"
             "snapshot.version = \"2\"\n"
             "displayName = \"Test VM\"\n"
             "ide0:0.present = \"TRUE\"\n"
             "ide0:0.fileName = \"disk-000001.hvdk\"\n");
   // Default values are left out: S has no type line, P and S have no parent line because their
   // parent is the root, and P's disk has no mode line because its mode is 0. Q's disk has mode 1,
   // so it gets one. In a new file the counts follow the entries they count.
   EXPECT_EQ(ReadFile(Hvsd()),
             "snapshot.lastUID = \"3\"\n"
             "snapshot.current = \"2\"\n"
             "snapshot.mru0.uid = \"2\"\n"
             "snapshot.mru1.uid = \"1\"\n"
             "snapshot0.uid = \"1\"\n"
             "snapshot0.filename = \"vm-Snapshot1.hvsn\"\n"
             "snapshot0.displayName = \"P\"\n"
             "snapshot0.description = \"first\"\n"
             "snapshot0.type = \"2\"\n"
             "snapshot0.createTimeHigh = \"95\"\n"
             "snapshot0.createTimeLow = \"-2147483647\"\n"
             "snapshot0.clone0 = \"/vms/clone.hvx\"\n"
             "snapshot0.numClones = \"1\"\n"
             "snapshot0.numDisks = \"1\"\n"
             "snapshot0.disk0.fileName = \"disk.hvdk\"\n"
             "snapshot0.disk0.node = \"ide0:0\"\n"
             "snapshot1.uid = \"3\"\n"
             "snapshot1.filename = \"vm-Snapshot3.hvsn\"\n"
             "snapshot1.displayName = \"S\"\n"
             "snapshot2.uid = \"2\"\n"
             "snapshot2.filename = \"vm-Snapshot2.hvsn\"\n"
             "snapshot2.parent = \"1\"\n"
             "snapshot2.displayName = \"Q\"\n"
             "snapshot2.numDisks = \"1\"\n"
             "snapshot2.disk0.fileName = \"/elsewhere/gone.hvdk\"\n"
             "snapshot2.disk0.node = \"ide0:0\"\n"
             "snapshot2.disk0.mode = \"1\"\n"
             "snapshot.numSnapshots = \"3\"\n"
             "sentinel0 = \"base.hvdk\"\n"
             "numSentinels = \"1\"\n");

   // Read back: the same tree, and writing it unchanged touches nothing.
   std::string cfgStamp = Stamp(Cfg()), hvsdStamp = Stamp(Hvsd());
   ASSERT_EQ(SnapshotConfigInfoRead(Cfg().c_str(), FALSE, SNAPSHOT_LOCK_NONE,
                                    &info).type, 0u);
   // Both children of the root come before the grandchild, the same order in which they were
   // numbered in the file.
   EXPECT_EQ(Shape(info), "1(0) 3(0) 2(1)");
   EXPECT_EQ(info->currentSnapshot->uid, 2);
   EXPECT_EQ(info->lastUID, 3);
   SnapshotConfigNode *rp = SnapshotConfigNodeFind(info->root, 1);
   // The negative number in the file has to come back as the same unsigned bits.
   EXPECT_EQ(rp->createTimeLow, 0x80000001u);
   EXPECT_EQ(rp->type, 2u);
   EXPECT_STREQ(rp->description, "first");
   EXPECT_STREQ(rp->clones->str, "/vms/clone.hvx");
   // The file has no mode line for this disk; a missing one reads as 0.
   EXPECT_EQ(rp->disks[0].mode, 0);
   EXPECT_STREQ(info->sentinels->str, "base.hvdk");
   // No snapshot.mru.maxNum line was written, so the default of four slots applies.
   EXPECT_EQ(info->mruCount, 4);
   EXPECT_EQ(info->mru[1], 1);
   ASSERT_EQ(SnapshotConfigInfoWrite(info).type, 0u);
   SnapshotConfigInfoFree(info);
   EXPECT_EQ(Stamp(Cfg()), cfgStamp);
   EXPECT_EQ(Stamp(Hvsd()), hvsdStamp);
}

TEST_F(SnapshotConfig, AVmWithoutSnapshotsReadsAsAnEmptyTreeAndWritesNothing)
{
   WriteCfg("config.version = \"8\"\n");
   std::string stamp = Stamp(Cfg());
   SnapshotConfigInfo *info;
   ASSERT_EQ(SnapshotConfigInfoRead(Cfg().c_str(), FALSE, SNAPSHOT_LOCK_NONE,
                                    &info).type, 0u);
   // With no snapshot.current line the current snapshot is the root itself, not NULL, so code can
   // follow the pointer without a special case.
   EXPECT_EQ(info->currentSnapshot, info->root);
   EXPECT_EQ(info->lastUID, 0);
   ASSERT_EQ(info->mruCount, 4);
   for (int i = 0; i < 4; i++) {
      EXPECT_EQ(info->mru[i], 0);
   }
   EXPECT_STREQ(info->vmName, "vm");
   EXPECT_EQ(info->hvsdFilename, Hvsd());
   // These are defaults, as the configuration has neither a search path nor an nvram line.
   EXPECT_STREQ(info->fileSearchPath, ".");
   EXPECT_STREQ(info->nvram, "nvram");
   ASSERT_EQ(SnapshotConfigInfoWrite(info).type, 0u);
   SnapshotConfigInfoFree(info);
   EXPECT_EQ(Stamp(Cfg()), stamp);
   // "none" is the stamp of a file that does not exist: writing a record with no snapshots must
   // not create an empty .hvsd file.
   EXPECT_EQ(Stamp(Hvsd()), "none");
}

TEST_F(SnapshotConfig, KeysAboveASmallerCountStayInTheFile)
{
   WriteCfg("config.version = \"8\"\n");
   WriteHvsd("snapshot.numSnapshots = \"2\"\n"
             "snapshot0.uid = \"1\"\n"
             "snapshot0.filename = \"a.hvsn\"\n"
             "snapshot1.uid = \"2\"\n"
             "snapshot1.filename = \"b.hvsn\"\n"
             "snapshot1.parent = \"1\"\n"
             "snapshot.mru.maxNum = \"2\"\n"
             "snapshot.mru0.uid = \"2\"\n"
             "snapshot.mru1.uid = \"1\"\n");
   SnapshotConfigInfo *info;
   ASSERT_EQ(SnapshotConfigInfoRead(Cfg().c_str(), FALSE, SNAPSHOT_LOCK_NONE,
                                    &info).type, 0u);
   // Removing uid 1 hands its child, uid 2, to the root. One snapshot remains and is written as
   // snapshot0, over the entry that used to describe uid 1.
   SnapshotConfigNode *a = SnapshotConfigNodeFind(info->root, 1);
   SnapshotConfigNodeRemove(a);
   SnapshotConfigNodeFree(a);
   // Shrinking the list to one slot rewrites maxNum and mru0 but leaves the mru1 line where it is.
   info->mruCount = 1;
   info->mru[0] = 2;
   ASSERT_EQ(SnapshotConfigInfoWrite(info).type, 0u);
   SnapshotConfigInfoFree(info);
   // Keys already in the file are updated in place, so numSnapshots stays on top here, unlike in a
   // newly made file. The snapshot1 lines are leftovers: with a count of 1, only snapshot0 is
   // live, and the old parent "1" names a uid that is gone.
   EXPECT_EQ(ReadFile(Hvsd()),
             "snapshot.numSnapshots = \"1\"\n"
             "snapshot0.uid = \"2\"\n"
             "snapshot0.filename = \"b.hvsn\"\n"
             "snapshot1.uid = \"2\"\n"
             "snapshot1.filename = \"b.hvsn\"\n"
             "snapshot1.parent = \"1\"\n"
             "snapshot.mru.maxNum = \"1\"\n"
             "snapshot.mru0.uid = \"2\"\n"
             "snapshot.mru1.uid = \"1\"\n");
}

TEST_F(SnapshotConfig, VersionRules)
{
   // Version 7 is accepted only together with snapshot.version 2, while 8 stands alone. The text
   // "8.0" is not the same as "8": alone it fails, and with snapshot.version 3 it passes. A write
   // raises 7 or a missing version to 8 but leaves 8.0 and 9 as they are.
   const struct {
      const char *cfg;
      uint32 type;
      const char *written;   // config.version after a write, or NULL
   } cases[] = {
      {"config.version = \"7\"\n", SSTERR_VERSION, NULL},
      {"config.version = \"7\"\nsnapshot.version = \"2\"\n", 0, "8"},
      {"config.version = \"7\"\nsnapshot.version = \"1\"\n", SSTERR_VERSION, NULL},
      {"config.version = \"8\"\n", 0, "8"},
      {"config.version = \"8.0\"\n", SSTERR_VERSION, NULL},
      {"config.version = \"8.0\"\nsnapshot.version = \"3\"\n", 0, "8.0"},
      {"config.version = \"9\"\nsnapshot.version = \"2\"\n", 0, "9"},
      {"snapshot.version = \"2\"\n", 0, "8"},
      {"displayName = \"x\"\n", SSTERR_VERSION, NULL},
   };
   for (const auto &c : cases) {
      WriteCfg(c.cfg);
      // Starts as a non-NULL junk value, so the check for nullptr below proves that a failed read
      // resets the pointer itself.
      SnapshotConfigInfo *info = (SnapshotConfigInfo *)1;
      SnapshotError e = SnapshotConfigInfoRead(Cfg().c_str(), FALSE,
                                               SNAPSHOT_LOCK_NONE, &info);
      EXPECT_EQ(e.type, c.type) << c.cfg;
      if (e.type != 0) {
         EXPECT_EQ(info, nullptr);
         continue;
      }
      // Nothing in the record was changed, so a new version in the file can only come from the
      // version rules.
      ASSERT_EQ(SnapshotConfigInfoWrite(info).type, 0u);
      SnapshotConfigInfoFree(info);
      // The file is parsed again instead of compared as text, because only the version matters
      // here and some cases carry other lines.
      Dictionary *d = Dictionary_Create();
      ASSERT_TRUE(Dictionary_Load(d, Cfg().c_str(), DICT_LEVEL_TAG_DEFAULT));
      char *v = Dict_GetString(d, NULL, "config.version");
      EXPECT_STREQ(v, c.written) << c.cfg;
      // The string from Dict_GetString belongs to the caller and is freed apart from the
      // dictionary.
      free(v);
      Dictionary_Free(d);
   }
   EXPECT_NE(LogText().find("Snapshot failed due to version error: 8.0\n"),
             std::string::npos);
}

TEST_F(SnapshotConfig, CurrentDisksFollowTheDeviceKeys)
{
   // Modes compare without regard to case: absent is 0, independent-persistent 1,
   // independent-nonpersistent 2, and the other two tried are errors. A SCSI disk counts only if
   // its adapter is present too, and scsi4 is ignored even when present. Devices with a CD image,
   // an empty file name or present set to FALSE are skipped without an error.
   const struct {
      const char *keys;
      const char *want;   // "device=file:mode ..." or an error type
   } cases[] = {
      {"ide1:1.present = \"TRUE\"\nide1:1.fileName = \"a.hvdk\"\n", "ide1:1=a.hvdk:0"},
      {"ide0:1.present = \"TRUE\"\nide0:1.fileName = \"a.hvdk\"\n"
       "ide0:1.mode = \"Independent-NonPersistent\"\n", "ide0:1=a.hvdk:2"},
      {"ide0:1.present = \"TRUE\"\nide0:1.fileName = \"a.hvdk\"\n"
       "ide0:1.mode = \"independent-persistent\"\n", "ide0:1=a.hvdk:1"},
      {"ide0:0.present = \"TRUE\"\nide0:0.fileName = \"a.hvdk\"\n"
       "ide0:0.mode = \"nonpersistent\"\n", "error 11"},
      {"ide0:0.present = \"TRUE\"\nide0:0.fileName = \"a.hvdk\"\n"
       "ide0:0.mode = \"undoable\"\n", "error 11"},
      {"scsi2:7.present = \"TRUE\"\nscsi2:7.fileName = \"s.hvdk\"\n", ""},
      {"scsi2.present = \"TRUE\"\nscsi2:7.present = \"TRUE\"\n"
       "scsi2:7.fileName = \"s.hvdk\"\nscsi2:15.present = \"TRUE\"\n"
       "scsi2:15.fileName = \"t.hvdk\"\nscsi2:15.deviceType = \"SCSI-HARDDISK\"\n",
       "scsi2:7=s.hvdk:0 scsi2:15=t.hvdk:0"},
      {"scsi4.present = \"TRUE\"\nscsi4:0.present = \"TRUE\"\n"
       "scsi4:0.fileName = \"s.hvdk\"\n", ""},
      {"ide0:0.present = \"TRUE\"\nide0:0.fileName = \"cd.iso\"\n"
       "ide0:0.deviceType = \"cdrom-image\"\n", ""},
      {"ide0:0.present = \"TRUE\"\nide0:0.fileName = \"\"\n", ""},
      {"ide0:0.present = \"FALSE\"\nide0:0.fileName = \"a.hvdk\"\n", ""},
      {"ide0:0.present = \"TRUE\"\nide0:0.fileName = \"r.hvdk\"\n"
       "ide0:0.deviceType = \"rawDisk\"\nscsi0.present = \"TRUE\"\n"
       "scsi0:3.present = \"TRUE\"\nscsi0:3.fileName = \"p.hvdk\"\n"
       "scsi0:3.deviceType = \"plainDisk\"\n", "ide0:0=r.hvdk:0 scsi0:3=p.hvdk:0"},
   };
   for (const auto &c : cases) {
      // The version line lets the read pass the version rules, so that any error comes from the
      // device keys.
      WriteCfg(std::string("config.version = \"8\"\n") + c.keys);
      SnapshotConfigInfo *info;
      SnapshotError e = SnapshotConfigInfoRead(Cfg().c_str(), FALSE,
                                               SNAPSHOT_LOCK_NONE, &info);
      std::string got;
      // An error is turned into text such as "error 11", so one string comparison covers good and
      // bad cases. There is no record to free on this path.
      if (e.type != 0) {
         got = "error " + std::to_string(e.type);
      } else {
         for (int32 i = 0; i < info->currentState->numDisks; i++) {
            SnapshotConfigDisk &d = info->currentState->disks[i];
            // The space goes before every disk but the first, so a single disk gives
            // "ide1:1=a.hvdk:0" with nothing around it.
            got += (i ? " " : "") + std::string(d.node) + "=" + d.fileName + ":" +
                   std::to_string(d.mode);
         }
         SnapshotConfigInfoFree(info);
      }
      EXPECT_EQ(got, c.want) << c.keys;
   }
   EXPECT_NE(LogText().find("SNAPSHOT: Illegal mode for 'a.hvdk': undoable.\n"),
             std::string::npos);
}

TEST_F(SnapshotConfig, TheWorkingDirectoryComesFirstInTheSearchPathOnce)
{
   // The working directory goes to the front, and its first later occurrence is dropped. From
   // "/a;/w;/b;/w" the first "/w" goes and the last stays, giving "/w;/a;/b;/w". Without a
   // fileSearchPath the "." default follows it, and an empty workingDir adds nothing.
   const struct {
      const char *keys;
      const char *path;
   } cases[] = {
      {"workingDir = \"/w\"\nfileSearchPath = \"/w;.\"\n", "/w;."},
      {"workingDir = \"/w\"\nfileSearchPath = \".\"\n", "/w;."},
      {"workingDir = \"/w\"\n", "/w;."},
      {"workingDir = \"/w\"\nfileSearchPath = \".;/w\"\n", "/w;."},
      {"workingDir = \"/w\"\nfileSearchPath = \"/a;/w;/b;/w\"\n", "/w;/a;/b;/w"},
      {"fileSearchPath = \"/a;.\"\n", "/a;."},
      {"workingDir = \"\"\nfileSearchPath = \"/a\"\n", "/a"},
   };
   for (const auto &c : cases) {
      WriteCfg(std::string("config.version = \"8\"\n") + c.keys);
      SnapshotConfigInfo *info;
      ASSERT_EQ(SnapshotConfigInfoRead(Cfg().c_str(), FALSE, SNAPSHOT_LOCK_NONE,
                                       &info).type, 0u);
      EXPECT_STREQ(info->fileSearchPath, c.path) << c.keys;
      SnapshotConfigInfoFree(info);
   }
}

TEST_F(SnapshotConfig, ExpansionFindsFilesAlongTheSearchPath)
{
   // The disk and the state file exist only in this subdirectory, so they can be found only
   // through the relative workingDir.
   ASSERT_EQ(mkdir((tmp_ / "work").c_str(), 0700), 0);
   WriteFile(tmp_ / "work/disk.hvdk", "x");
   WriteFile(tmp_ / "work/vm.hvss", "x");
   WriteCfg("config.version = \"8\"\nworkingDir = \"work\"\n"
            "checkpoint.vmState = \"vm.hvss\"\n"
            "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"disk.hvdk\"\n");
   WriteHvsd("snapshot.numSnapshots = \"1\"\nsnapshot0.uid = \"4\"\n"
             "snapshot0.filename = \"a.hvsn\"\nsnapshot0.numDisks = \"1\"\n"
             "snapshot0.disk0.fileName = \"missing.hvdk\"\n"
             "snapshot0.disk0.node = \"ide0:0\"\n");
   SnapshotConfigInfo *info;
   ASSERT_EQ(SnapshotConfigInfoRead(Cfg().c_str(), FALSE, SNAPSHOT_LOCK_NONE,
                                    &info).type, 0u);
   EXPECT_STREQ(info->fileSearchPath, "work;.");
   // vmState resolves to the file found in "work". No nvram file exists anywhere, yet nvramFile
   // still gets a path, in the configuration's directory.
   ASSERT_EQ(SnapshotConfigInfoExpandVMState(info).type, 0u);
   EXPECT_EQ(std::string(info->vmState), tmp_ / "work/vm.hvss");
   EXPECT_EQ(std::string(info->nvramFile), tmp_ / "nvram");
   // kind starts as 7 so that the 0 checked below must have been stored by the call.
   SnapshotMissingFile missing = {7, NULL};
   // The snapshot's disk is missing, which fails the call. The path handed back is the name as the
   // .hvsd file has it, not an expanded one, and the caller has to free it.
   EXPECT_EQ(SnapshotConfigInfoExpandDisks(info, FALSE, &missing).type,
             (uint32)SSTERR_NOTFOUND);
   EXPECT_EQ(missing.kind, 0u);
   EXPECT_STREQ(missing.path, "missing.hvdk");
   free(missing.path);
   // The failure over the snapshot's disk does not undo the current state's disk, which has
   // already been expanded.
   EXPECT_EQ(std::string(info->currentState->disks[0].fileName),
             tmp_ / "work/disk.hvdk");
   // With TRUE the same missing disk is tolerated, and the caller may pass NULL when it does not
   // want the details.
   EXPECT_EQ(SnapshotConfigInfoExpandDisks(info, TRUE, NULL).type, 0u);
   SnapshotConfigInfoFree(info);

   // A state file that is nowhere is dropped.
   WriteCfg("config.version = \"8\"\ncheckpoint.vmState = \"gone.hvss\"\n");
   ASSERT_EQ(SnapshotConfigInfoRead(Cfg().c_str(), FALSE, SNAPSHOT_LOCK_NONE,
                                    &info).type, 0u);
   SnapshotConfigInfoExpandVMState(info);
   EXPECT_EQ(info->vmState, nullptr);
   SnapshotConfigInfoFree(info);
   EXPECT_NE(LogText().find("Unable to find gone.hvss.  Setting vmState to NULL.\n"),
             std::string::npos);
}

TEST_F(SnapshotConfig, RemovingAMiddleNodeSplicesItsChildren)
{
   SnapshotConfigNode *root = SnapshotConfigNodeAlloc();
   SnapshotConfigNode *n1 = AddNode(root, 1, "1");
   SnapshotConfigNode *n2 = AddNode(n1, 2, "2");
   AddNode(n2, 3, "3");
   AddNode(n2, 4, "4");
   AddNode(n1, 5, "5");   // a later sibling of 2 follows the spliced ones
   // Nodes 3 and 4 take the place node 2 had among its siblings, ahead of 5, and now point to node
   // 1 as their parent.
   SnapshotConfigNodeRemove(n2);
   // The node is freed only after it is unlinked. Its former children must survive this, as the
   // loop below still reads them.
   SnapshotConfigNodeFree(n2);
   std::string order;
   for (SnapshotConfigNode *c = n1->child; c != NULL; c = c->next) {
      order += std::to_string(c->uid) + "<" + std::to_string(c->parent->uid) + " ";
   }
   EXPECT_EQ(order, "3<1 4<1 5<1 ");
   SnapshotConfigNodeFreeTree(root);
}

/* Damaged .hvsd files: every count is bounded by the file's own lines,
 * and dangling uids fall back to the root. */
TEST_F(SnapshotConfig, DamagedFilesReadWithoutHarm)
{
   // A huge or negative snapshot count yields no snapshots. For the mru list an absurdly large
   // limit ends up as the usual 4, while -1 or an empty value gives 0 slots. A parent uid counts
   // only if it belongs to another node already read: node 1 names 2, which comes later, so it
   // lands under the root, as do the nodes naming 99 and themselves.
   const struct {
      const char *hvsd;
      const char *shape;
      int32 current;
      int32 mruCount;
   } cases[] = {
      {"snapshot.numSnapshots = \"2147483647\"\n", "", 0, 4},
      {"snapshot.numSnapshots = \"-5\"\nsnapshot0.uid = \"1\"\n"
       "snapshot0.filename = \"a\"\n", "", 0, 4},
      {"snapshot.mru.maxNum = \"2147483647\"\n", "", 0, 4},
      {"snapshot.mru.maxNum = \"-1\"\n", "", 0, 0},
      {"snapshot.numSnapshots = \"1\"\nsnapshot0.uid = \"1\"\n"
       "snapshot0.filename = \"a\"\nsnapshot0.numDisks = \"2000000000\"\n"
       "snapshot0.numClones = \"2000000000\"\nnumSentinels = \"2000000000\"\n",
       "1(0)", 0, 4},
      // parents that point forward, nowhere, or at the node itself
      {"snapshot.numSnapshots = \"3\"\n"
       "snapshot0.uid = \"1\"\nsnapshot0.filename = \"a\"\nsnapshot0.parent = \"2\"\n"
       "snapshot1.uid = \"2\"\nsnapshot1.filename = \"b\"\nsnapshot1.parent = \"99\"\n"
       "snapshot2.uid = \"3\"\nsnapshot2.filename = \"c\"\nsnapshot2.parent = \"3\"\n"
       "snapshot.current = \"42\"\n",
       "1(0) 2(0) 3(0)", 0, 4},
      {"snapshot.numSnapshots = \"1\"\nsnapshot0.uid = \"6\"\n"
       "snapshot0.filename = \"a\"\nsnapshot.current = \"6\"\n", "6(0)", 6, 4},
      {"snapshot.numSnapshots = \"x\"\nsnapshot.mru.maxNum = \"\"\n", "", 0, 0},
   };
   // The configuration claims 2147483647 cloneOf entries but has only two lines, hence the limit
   // of 2 on the list counted below.
   WriteCfg("config.version = \"8\"\nnumCloneOf = \"2147483647\"\n");
   for (const auto &c : cases) {
      WriteHvsd(c.hvsd);
      SnapshotConfigInfo *info;
      ASSERT_EQ(SnapshotConfigInfoRead(Cfg().c_str(), FALSE, SNAPSHOT_LOCK_NONE,
                                       &info).type, 0u) << c.hvsd;
      EXPECT_EQ(Shape(info), c.shape) << c.hvsd;
      // The root has uid 0, so a current uid of 42 that matches no node shows up here as 0.
      EXPECT_EQ(info->currentSnapshot->uid, c.current) << c.hvsd;
      EXPECT_EQ(info->mruCount, c.mruCount) << c.hvsd;
      int lists = 0;
      for (SnapshotConfigList *l = info->cloneOf; l != NULL; l = l->next) {
         lists++;
      }
      EXPECT_LE(lists, 2);
      SnapshotConfigInfoFree(info);
   }
}

TEST_F(SnapshotConfig, AFailedWriteIsReturned)
{
   // Version 7 makes the configuration need rewriting to 8, so a write has something to store
   // there in both rounds.
   WriteCfg("config.version = \"7\"\nsnapshot.version = \"2\"\n");
   for (int which = 0; which < 2; which++) {
      SnapshotConfigInfo *info;
      ASSERT_EQ(SnapshotConfigInfoRead(Cfg().c_str(), FALSE,
                                       SNAPSHOT_LOCK_EXCLUSIVE, &info).type, 0u);
      // The changed uid gives the .hvsd file something to store as well; an unchanged file would
      // not be written and could not fail.
      info->lastUID = 5;
      // A directory where the file should go cannot be written.
      std::string victim = which == 0 ? Cfg() : Hvsd();
      // The old text is kept so the file can be restored after the round. In the second round
      // there may be no .hvsd file yet, so the text is empty and unlink may find nothing to
      // remove.
      std::string saved = ReadFile(victim);
      unlink(victim.c_str());
      ASSERT_EQ(mkdir(victim.c_str(), 0700), 0);
      EXPECT_EQ(SnapshotConfigInfoWrite(info).type, (uint32)SSTERR_DICTIONARY);
      // A failed write leaves the record with the caller, who still has to free it, which also
      // releases the exclusive lock for the next round.
      SnapshotConfigInfoFree(info);
      rmdir(victim.c_str());
      WriteFile(victim, saved);
   }
   // The configuration goes first: its failure left the .hvsd unwritten,
   // and the second round wrote the configuration before failing.
   EXPECT_EQ(ReadFile(Hvsd()), "");
   EXPECT_EQ(ReadFile(Cfg()), "config.version = \"8\"\nsnapshot.version = \"2\"\n");
}

TEST_F(SnapshotConfig, ReadFailuresFreeTheRecord)
{
   SnapshotConfigInfo *info = (SnapshotConfigInfo *)1;
   // A missing configuration is an error, whereas a missing .hvsd file just means that there are
   // no snapshots.
   EXPECT_EQ(SnapshotConfigInfoRead((tmp_ / "none.hvx").c_str(), FALSE,
                                    SNAPSHOT_LOCK_NONE, &info).type,
             (uint32)SSTERR_NOTFOUND);
   EXPECT_EQ(info, nullptr);
   // A line without "key = value" form makes the whole file unreadable; the good version line
   // before it does not help.
   WriteCfg("config.version = \"8\"\nnot a line\n");
   EXPECT_EQ(SnapshotConfigInfoRead(Cfg().c_str(), FALSE, SNAPSHOT_LOCK_NONE,
                                    &info).type, (uint32)SSTERR_DICTIONARY);
   WriteCfg("config.version = \"8\"\n");
   // Here the configuration is fine and only the .hvsd file is bad, so the failure comes after the
   // first file has been read.
   WriteHvsd("garbage\n");
   EXPECT_EQ(SnapshotConfigInfoRead(Cfg().c_str(), FALSE, SNAPSHOT_LOCK_SHARED,
                                    &info).type, (uint32)SSTERR_DICTIONARY);
   EXPECT_NE(LogText().find("SNAPSHOT:SnapshotConfigInfoRead: Error 6\n"),
             std::string::npos);
}

/* Runs a read in a child process; its result type is the exit code. */
int
ReadInChild(const std::string &cfg, SnapshotConfigLockMode mode,
            const std::string &tmp)
{
   ChildResult r = RunInChild(
      [&] {
         SnapshotConfigInfo *info;
         SnapshotError e = SnapshotConfigInfoRead(cfg.c_str(), FALSE, mode, &info);
         SnapshotConfigInfoFree(info);
         // _exit ends the child at once, without running the exit handlers or flushing the buffers
         // it shares in copy with the test process. An exit code keeps only eight bits, so the
         // error type has to stay below 256.
         _exit((int)e.type);
      },
      tmp);
   return r.status;
}

TEST_F(SnapshotConfig, LocksKeepEditorsApartAcrossProcesses)
{
   WriteCfg("config.version = \"8\"\n");
   const int kFileIO = SSTERR_FILEIO, kNoPerm = SSTERR_NOPERM;
   SnapshotConfigInfo *reader;
   ASSERT_EQ(SnapshotConfigInfoRead(Cfg().c_str(), FALSE, SNAPSHOT_LOCK_SHARED,
                                    &reader).type, 0u);
   // A shared lock admits other shared readers, and a read without a lock is never held up. Only
   // the exclusive request is turned away.
   EXPECT_EQ(ReadInChild(Cfg(), SNAPSHOT_LOCK_SHARED, tmp_.path()), 0);
   EXPECT_EQ(ReadInChild(Cfg(), SNAPSHOT_LOCK_NONE, tmp_.path()), 0);
   int editor = ReadInChild(Cfg(), SNAPSHOT_LOCK_EXCLUSIVE, tmp_.path());
   // Either error type is accepted as a refusal; what matters is that the child did not get the
   // lock.
   EXPECT_TRUE(editor == kFileIO || editor == kNoPerm) << editor;
   // The shared lock has to go first, or the exclusive read below would be refused.
   SnapshotConfigInfoFree(reader);

   SnapshotConfigInfo *info;
   ASSERT_EQ(SnapshotConfigInfoRead(Cfg().c_str(), FALSE, SNAPSHOT_LOCK_EXCLUSIVE,
                                    &info).type, 0u);
   // The second round tries the locks again after a write, which shows that writing the files does
   // not drop the lock.
   for (int round = 0; round < 2; round++) {   // the lock lasts the record's life
      int other = ReadInChild(Cfg(), SNAPSHOT_LOCK_EXCLUSIVE, tmp_.path());
      EXPECT_TRUE(other == kFileIO || other == kNoPerm) << other;
      int shared = ReadInChild(Cfg(), SNAPSHOT_LOCK_SHARED, tmp_.path());
      EXPECT_TRUE(shared == kFileIO || shared == kNoPerm) << shared;
      // The value differs per round, 10 and then 11, so each write really changes the .hvsd file.
      info->lastUID = 10 + round;
      ASSERT_EQ(SnapshotConfigInfoWrite(info).type, 0u);
   }
   SnapshotConfigInfoFree(info);
   // The same request that was refused in both rounds succeeds once the record is freed.
   EXPECT_EQ(ReadInChild(Cfg(), SNAPSHOT_LOCK_EXCLUSIVE, tmp_.path()), 0);
   EXPECT_EQ(ReadFile(Hvsd()), "snapshot.lastUID = \"11\"\n");
}

TEST_F(SnapshotConfig, CopySettingsCopiesOnlyWhatDiffers)
{
   // These three settings are absent from the target, whose own ioBlockPages is in turn absent
   // here.
   WriteCfg("config.version = \"8\"\nuuid.bios = \"56 4d\"\nmainMem.ioWait = \"7\"\n"
            "mainMem.traceSave = \"FALSE\"\n");
   WriteFile(tmp_ / "b.hvx", "config.version = \"8\"\nmainMem.ioBlockPages = \"32\"\n");
   SnapshotConfigInfo *from, *to;
   ASSERT_EQ(SnapshotConfigInfoRead(Cfg().c_str(), FALSE, SNAPSHOT_LOCK_NONE,
                                    &from).type, 0u);
   ASSERT_EQ(SnapshotConfigInfoRead((tmp_ / "b.hvx").c_str(), FALSE,
                                    SNAPSHOT_LOCK_NONE, &to).type, 0u);
   EXPECT_EQ(SnapshotConfigCopySettings(from, to).type, 0u);
   // Copying changes only the record in memory; the target file is not updated until this write.
   ASSERT_EQ(SnapshotConfigInfoWrite(to).type, 0u);
   SnapshotConfigInfoFree(from);
   SnapshotConfigInfoFree(to);
   // The target keeps its own ioBlockPages even though the source has none. New keys follow a
   // blank line in the copier's order, not the source's: traceSave comes before ioWait here, the
   // reverse of the source file.
   EXPECT_EQ(ReadFile(tmp_ / "b.hvx"),
             "config.version = \"8\"\nmainMem.ioBlockPages = \"32\"\n\n"
             "uuid.bios = \"56 4d\"\nmainMem.traceSave = \"FALSE\"\n"
             "mainMem.ioWait = \"7\"\n");
}

} // namespace
