/* The handle table: numbering and reuse, lookups by type, references and
 * locks, deletion and destruction, working-copy links, event handlers,
 * lock files, saving and finding handles by path. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "anvaraHandleInt.h"
#include "test/twTempDir.h"

namespace {

/* Runs one test of this program in a process of its own, where the
 * table is fresh. Returns the exit status. */
int
RunAlone(const char *name)
{
   // The child replaces itself with this same executable, so its handle table starts empty
   // whatever earlier tests in the parent did to theirs.
   pid_t pid = fork();
   if (pid == 0) {
      std::string filter = std::string("--gtest_filter=") + name;
      execl("/proc/self/exe", "test", filter.c_str(), (char *)nullptr);
      // execl returns only on failure. _exit leaves at once, without running exit handlers or
      // flushing stdio buffers inherited from the parent, and 127 can't be mistaken for a pass,
      // which is 0.
      _exit(127);
   }
   int status = 0;
   waitpid(pid, &status, 0);
   // A child ended by a signal has no exit status, so 128 stands in for it and a crash still
   // differs from the 0 the caller expects.
   return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}


// The count carries over from test to test within one process, so a test that checks it sets it to
// 0 first.
int destroyed;

// Frees the block that NewCounted allocates. A record that destroyed its object twice would show
// up as a count of 2.
void
CountDestroy(void *object)
{
   destroyed++;
   free(object);
}

// The empty braces clear the whole structure first, so destroyObject is the only operation set.
AnvaraTypeOps countingOps = [] {
   AnvaraTypeOps ops = {};
   ops.destroyObject = CountDestroy;
   return ops;
}();


/* A live record of type with an object whose destruction is counted. */
AnvaraHandleRecord *
NewCounted(int type)
{
   // After the type come an object file, an owner record and a place to store the handle number.
   // With all three null the record stands alone and has its own lock.
   AnvaraHandleRecord *rec = AnvaraHandle_Create(type, nullptr, nullptr, nullptr);
   if (rec != nullptr) {
      // Object and operations are set as a pair: the free in CountDestroy has to match this
      // malloc, so neither should be changed without the other.
      rec->object = malloc(8);
      rec->ops = &countingOps;
   }
   return rec;
}


// The exact numbers expected here hold only when the table has never been used. Any handle created
// earlier in the process would shift them.
TEST(FreshTable, NumberingAndReuse)
{
   // In the child the capacity is 0, so it runs the checks below and does not start a further
   // process.
   if (AnvaraHandleTable_Capacity() != 0) {
      /* Another test of this process used the table first. */
      ASSERT_EQ(0, RunAlone("FreshTable.NumberingAndReuse"));
      return;
   }
   std::vector<AnvaraHandle> handles;
   for (int i = 0; i < 64; i++) {
      AnvaraHandleRecord *rec = AnvaraHandle_Create(ANVARA_HANDLETYPE_HOST, nullptr,
                                                    nullptr, nullptr);
      ASSERT_NE(nullptr, rec);
      handles.push_back(rec->handle);
   }
   // Numbers are handed out from the top of a block of 64 downwards, and 0 is never given. The
   // first 63 creations therefore get 63 down to 1, and the 64th makes the table grow to 128 and
   // gets 127.
   EXPECT_EQ(63, handles[0]);
   EXPECT_EQ(62, handles[1]);
   EXPECT_EQ(1, handles[62]);
   EXPECT_EQ(127, handles[63]);
   EXPECT_EQ(128u, AnvaraHandleTable_Capacity());
   EXPECT_EQ(64u, AnvaraHandleTable_LiveCount());

   // The freed 40 is used again before numbers that were never handed out. The next creation gets
   // 40, and the one after it continues below 127 with 126.
   AnvaraHandle_Release(40);
   EXPECT_FALSE(AnvaraHandle_IsValid(40));
   EXPECT_EQ(63u, AnvaraHandleTable_LiveCount());
   AnvaraHandleRecord *rec = AnvaraHandle_Create(ANVARA_HANDLETYPE_VM, nullptr, nullptr,
                                                 nullptr);
   EXPECT_EQ(40, rec->handle);
   // This test leaves its 65 handles live: 63 after the release and two more since. Tests that
   // follow in the same process must compare live counts with a starting value of their own, not
   // with fixed numbers.
   EXPECT_EQ(126, AnvaraHandle_Create(ANVARA_HANDLETYPE_VM, nullptr, nullptr,
                                      nullptr)->handle);
}


TEST(HandleTypes, DescriptorTable)
{
   // A parent of 0 means the type has none. Each other parent is the id of another row, so 108
   // leads to 107 and from there to 70.
   const struct {
      int id;
      const char *name;
      uint32 flags;
      int parent;
   } defined[] = {
      { 0, "Deleted", 3, 0 }, { 1, "Deleted", 3, 0 }, { 2, "Host", 3, 0 },
      { 3, "ClientMetadata", 3, 0 }, { 4, "VM", 7, 0 }, { 5, "VMTeam", 7, 0 },
      { 6, "LAN Segment", 3, 0 }, { 7, "AnvaraScript", 7, 0 }, { 8, "Callback", 3, 0 },
      { 9, "Batch", 7, 0 }, { 10, "PropertyList", 3, 0 }, { 11, "Snapshot", 3, 0 },
      { 12, "HostDisk", 3, 0 }, { 30, "VDBacking", 13, 0 },
      { 32, "VDDeviceBacking", 15, 30 }, { 33, "VDRemoteDeviceBacking", 15, 30 },
      { 34, "VDFileBacking", 15, 30 }, { 35, "VDPipeBacking", 15, 30 },
      { 36, "VDSwitchBacking", 15, 30 }, { 37, "VDLegacySwitchBacking", 15, 30 },
      { 70, "VMDevice", 13, 0 }, { 80, "SCSI Controller", 15, 70 },
      { 82, "USB Controller", 15, 70 }, { 100, "Disk", 15, 70 }, { 101, "CD-ROM", 15, 70 },
      { 102, "Floppy", 15, 70 }, { 103, "SCSI-Generic", 15, 70 }, { 104, "NIC", 15, 70 },
      { 105, "SerialPort", 15, 70 }, { 106, "ParallelPort", 15, 70 },
      { 107, "Sound", 13, 70 }, { 108, "Sound Ensoniq 1371", 15, 107 },
      { 109, "Sound SB16", 15, 107 },
   };
   // Remembers which ids the table covers, so that the second loop can check the gaps between
   // them, such as 13 to 29.
   std::vector<bool> isDefined(ANVARA_HANDLETYPE_COUNT, false);
   for (const auto &d : defined) {
      SCOPED_TRACE(d.id);
      const AnvaraTypeDesc *desc = AnvaraType_GetDesc(d.id);
      ASSERT_NE(nullptr, desc);
      EXPECT_STREQ(d.name, desc->name);
      EXPECT_EQ(d.id, desc->id);
      EXPECT_EQ(d.flags, desc->flags);
      EXPECT_EQ(d.parent, desc->parent);
      isDefined[d.id] = true;
   }
   // An id in a gap still has a descriptor, named "Unnamed" and otherwise empty. Null comes back
   // only for ids outside the range, which the two checks after this loop cover on both sides.
   for (int id = 0; id < ANVARA_HANDLETYPE_COUNT; id++) {
      if (!isDefined[id]) {
         const AnvaraTypeDesc *desc = AnvaraType_GetDesc(id);
         EXPECT_STREQ("Unnamed", desc->name) << id;
         EXPECT_EQ(id, desc->id);
         EXPECT_EQ(0u, desc->flags);
         EXPECT_EQ(0, desc->parent);
         EXPECT_EQ(nullptr, desc->ops);
         EXPECT_EQ(nullptr, desc->properties);
      }
   }
   EXPECT_EQ(nullptr, AnvaraType_GetDesc(200));
   EXPECT_EQ(nullptr, AnvaraType_GetDesc(-1));

   // IsA climbs the parents from the first type: 108, then 107, then 70. Type 100 also sits below
   // 70 but is not on that path, so it does not match.
   EXPECT_TRUE(AnvaraType_IsA(108, 108));
   EXPECT_TRUE(AnvaraType_IsA(108, 107));
   EXPECT_TRUE(AnvaraType_IsA(108, 70));
   EXPECT_FALSE(AnvaraType_IsA(108, 100));
   // A type normally matches itself, as 108 does above, but 0 is an exception and matches nothing
   // here.
   EXPECT_FALSE(AnvaraType_IsA(0, 0));
   // GetRoot follows parents until it reaches a type whose parent is 0: 109 goes through 107 to
   // 70, 37 goes to 30, and 4 has no parent and is its own root.
   EXPECT_EQ(70, AnvaraType_GetRoot(109));
   EXPECT_EQ(30, AnvaraType_GetRoot(37));
   EXPECT_EQ(4, AnvaraType_GetRoot(4));
}


TEST(HandleLookup, TypesAncestryAndBounds)
{
   // A CD-ROM is type 101 with parent 70, so it can be found as a device but not as a disk, which
   // is a sibling type.
   AnvaraHandleRecord *cd = NewCounted(ANVARA_HANDLETYPE_CDROM);
   AnvaraHandle h = cd->handle;
   void *object = nullptr;
   EXPECT_EQ(cd, AnvaraHandleLookup(h, ANVARA_HANDLETYPE_DEVICE, &object));
   EXPECT_EQ(cd->object, object);
   EXPECT_EQ(nullptr, AnvaraHandleLookup(h, ANVARA_HANDLETYPE_DISK, nullptr));
   // For a live handle both 0 and 1 act as wildcards. They differ once the handle is deleted: 0
   // then finds nothing, while 1 still returns the record.
   for (int type : { 0, 1, 101 }) {
      EXPECT_EQ(cd, AnvaraHandleLookup(h, type, nullptr)) << type;
   }
   uint32 capacity = AnvaraHandleTable_Capacity();
   // Handle numbers in use lie between 1 and capacity - 1, so this covers 0, negative numbers, the
   // first number past the end and one further out.
   for (AnvaraHandle bad : { 0, -1, -64, (int32)capacity, (int32)capacity + 5 }) {
      EXPECT_EQ(nullptr, AnvaraHandleLookup(bad, 1, nullptr)) << bad;
      EXPECT_FALSE(AnvaraHandle_IsValid(bad));
      // A number without a record answers the queries like a deleted handle: deleted and marked
      // are true, while type and reference count are 0. Callers get a usable answer without
      // checking the number first.
      EXPECT_TRUE(AnvaraHandle_IsDeleted(bad));
      EXPECT_TRUE(AnvaraHandle_IsMarked(bad));
      EXPECT_EQ(0, AnvaraHandle_GetType(bad));
      EXPECT_EQ(0u, AnvaraHandle_GetRefCount(bad));
      // Neither call reports an error; both must leave the table alone when the number has no
      // record.
      AnvaraHandle_AddRef(bad);
      AnvaraHandle_Release(bad);
   }

   destroyed = 0;
   // Delete destroys the object at once but keeps the record and its number for as long as
   // references remain. That is why cd may still be compared below.
   ASSERT_EQ(0u, AnvaraHandle_Delete(h));
   EXPECT_EQ(1, destroyed);
   EXPECT_EQ(nullptr, AnvaraHandleLookup(h, 0, nullptr));
   EXPECT_EQ(nullptr, AnvaraHandleLookup(h, ANVARA_HANDLETYPE_CDROM, nullptr));
   EXPECT_EQ(cd, AnvaraHandleLookup(h, 1, nullptr));
   /* A lookup that wants the object does not find a record without. */
   EXPECT_EQ(nullptr, AnvaraHandleLookup(h, 1, &object));
   EXPECT_TRUE(AnvaraHandle_IsValid(h));
   EXPECT_TRUE(AnvaraHandle_IsDeleted(h));
   EXPECT_EQ(0, AnvaraHandle_GetType(h));
   // References still work on a deleted handle. The count goes from 1 to 2 and back down to 0, and
   // only then does the number become free. The object went with Delete, so destroyed stays at 1.
   AnvaraHandle_AddRef(h);
   EXPECT_EQ(2u, AnvaraHandle_GetRefCount(h));
   AnvaraHandle_Release(h);
   AnvaraHandle_Release(h);
   EXPECT_EQ(1, destroyed);
   EXPECT_FALSE(AnvaraHandle_IsValid(h));
   EXPECT_EQ(1000u, AnvaraHandle_Delete(h));
}


TEST(HandleLifetime, ReleaseWhileLockedDestroysAtLastUnlock)
{
   destroyed = 0;
   AnvaraHandleRecord *rec = NewCounted(ANVARA_HANDLETYPE_HOST);
   AnvaraHandle h = rec->handle;
   // Taken after the creation, so the record is included and the expected count at the end is live
   // - 1.
   uint32 live = AnvaraHandleTable_LiveCount();
   // The same thread takes the lock twice, which shows that it nests: the first unlock below must
   // not count as the last.
   AnvaraHandleLock(rec);
   AnvaraHandleLock(rec);
   // The count drops to 0 here, yet the record has to survive because this thread still holds its
   // lock. Destruction is left to the unlock that ends the nesting.
   AnvaraHandle_Release(h);
   EXPECT_TRUE(AnvaraHandle_IsValid(h));
   EXPECT_EQ(0u, AnvaraHandle_GetRefCount(h));
   AnvaraHandleUnlock(rec);
   EXPECT_TRUE(AnvaraHandle_IsValid(h));
   EXPECT_EQ(0, destroyed);
   // The record is gone after this unlock, so the checks that follow use the number h and no
   // longer touch rec.
   AnvaraHandleUnlock(rec);
   EXPECT_FALSE(AnvaraHandle_IsValid(h));
   EXPECT_EQ(1, destroyed);
   EXPECT_EQ(live - 1, AnvaraHandleTable_LiveCount());
   /* A stray release of the freed number does nothing. */
   AnvaraHandle_Release(h);
   EXPECT_EQ(1, destroyed);
   EXPECT_EQ(live - 1, AnvaraHandleTable_LiveCount());
}


TEST(HandleLifetime, OwnedRecordsShareTheOwnersLock)
{
   AnvaraHandleRecord *vm = AnvaraHandle_Create(ANVARA_HANDLETYPE_VM, nullptr, nullptr,
                                                nullptr);
   AnvaraHandle slot = 0;
   // Passing the VM as owner makes the disk use the VM's lock instead of getting one, and the new
   // number is also stored in slot.
   AnvaraHandleRecord *disk = AnvaraHandle_Create(ANVARA_HANDLETYPE_DISK, nullptr, vm,
                                                  &slot);
   EXPECT_EQ(disk->handle, slot);
   EXPECT_EQ(vm->lock, disk->lock);
   EXPECT_EQ(vm, disk->owner);
   // Just one of the two records is flagged as owner of the shared lock, although both point to
   // it.
   EXPECT_NE(0u, vm->flags & ANVARA_HFLAG_OWNS_LOCK);
   EXPECT_EQ(0u, disk->flags & ANVARA_HFLAG_OWNS_LOCK);

   /* Locking the device keeps another thread off the VM. */
   AnvaraHandleLock(disk);
   bool locked = false;
   std::thread other([&] {
      AnvaraHandleLock(vm);
      locked = true;
      AnvaraHandleUnlock(vm);
   });
   // A thread that has not started within these 20 ms leaves locked false as well, so a slow
   // machine cannot fail the check. It can only make it prove less.
   usleep(20000);
   EXPECT_FALSE(locked);
   // This has to come before the join. The other thread waits for the lock held here, and joining
   // it first would never return.
   AnvaraHandleUnlock(disk);
   other.join();
   EXPECT_TRUE(locked);
   // The device is released first, because it uses a lock that belongs to the VM.
   AnvaraHandle_Release(disk->handle);
   AnvaraHandle_Release(vm->handle);
}


TEST(HandleLifetime, ManyHandlesEachWithItsOwnLock)
{
   /* Far more handles than the process may hold descriptors. */
   struct rlimit limit;
   ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
   // A limit of 1024 descriptors gives 1124 handles. The cap of 1 << 17, which is 131072, bounds
   // the running time where the limit is high.
   size_t n = std::min<size_t>(limit.rlim_cur + 100, 1 << 17);
   uint32 live = AnvaraHandleTable_LiveCount();
   std::vector<AnvaraHandle> handles;
   for (size_t i = 0; i < n; i++) {
      AnvaraHandleRecord *rec = AnvaraHandle_Create(ANVARA_HANDLETYPE_BATCH, nullptr,
                                                    nullptr, nullptr);
      // If each lock used up a file descriptor, creation would run out before the loop ends and
      // fail here.
      ASSERT_NE(nullptr, rec);
      handles.push_back(rec->handle);
   }
   EXPECT_EQ(live + n, AnvaraHandleTable_LiveCount());
   for (AnvaraHandle h : handles) {
      AnvaraHandle_Release(h);
   }
   EXPECT_EQ(live, AnvaraHandleTable_LiveCount());
   // Type 0 marks a deleted handle, so no record can be created with it.
   EXPECT_EQ(nullptr, AnvaraHandle_Create(0, nullptr, nullptr, nullptr));
}


TEST(HandleLifetime, ThreadsCreateShareAndReleaseHandles)
{
   // Taken before the shared record exists, so the count must return to exactly this value once
   // that record is released too.
   uint32 live = AnvaraHandleTable_LiveCount();
   destroyed = 0;
   AnvaraHandleRecord *shared = NewCounted(ANVARA_HANDLETYPE_HOST);
   AnvaraHandle s = shared->handle;
   std::vector<std::thread> threads;
   for (int t = 0; t < 4; t++) {
      threads.emplace_back([s] {
         std::vector<AnvaraHandle> mine;
         for (int i = 0; i < 500; i++) {
            // Each round holds its own reference to the shared handle, so the lookup below cannot
            // come back empty whatever the other threads release.
            AnvaraHandle_AddRef(s);
            AnvaraHandleRecord *rec = AnvaraHandle_Create(ANVARA_HANDLETYPE_SCRIPT, nullptr,
                                                          nullptr, nullptr);
            mine.push_back(rec->handle);
            AnvaraHandleRecord *found = AnvaraHandleLookup(s, 0, nullptr);
            AnvaraHandleLock(found);
            AnvaraHandleUnlock(found);
            // Odd rounds release the handle of the round before: round 1 releases mine[0], round 3
            // releases mine[2]. Creation and release thus overlap between threads, and 250 handles
            // with odd indexes remain for the loop after this one.
            if (i % 2 == 1) {
               AnvaraHandle_Release(mine[i - 1]);
            }
            AnvaraHandle_Release(s);
         }
         for (size_t i = 1; i < mine.size(); i += 2) {
            AnvaraHandle_Release(mine[i]);
         }
      });
   }
   for (std::thread &t : threads) {
      t.join();
   }
   // Each thread added 500 references and dropped 500, so only the one from the creation is left.
   // A lost update in the counting would show here or as an early destruction.
   EXPECT_EQ(1u, AnvaraHandle_GetRefCount(s));
   EXPECT_EQ(0, destroyed);
   AnvaraHandle_Release(s);
   EXPECT_EQ(1, destroyed);
   EXPECT_EQ(live, AnvaraHandleTable_LiveCount());
}


/* Links copy to source as an edit does: a reference each way. */
void
Link(AnvaraHandleRecord *source, AnvaraHandleRecord *copy)
{
   // Each side holds a reference to the other, which raises both counts from 1 to 2. Whoever cuts
   // the link must drop both again.
   AnvaraHandle_AddRef(source->handle);
   AnvaraHandle_AddRef(copy->handle);
   copy->isWorkingCopy = 1;
   copy->editState = 1;
   copy->source = source;
   source->workingCopy = copy;
}


TEST(HandleLifetime, DeletingEitherSideOfAnEditCutsBothLinks)
{
   // The first round deletes the source and the second the copy; the outcome has to be the same
   // for both.
   for (bool deleteSource : { true, false }) {
      SCOPED_TRACE(deleteSource);
      AnvaraHandleRecord *source = NewCounted(ANVARA_HANDLETYPE_VM);
      AnvaraHandleRecord *copy = NewCounted(ANVARA_HANDLETYPE_VM);
      AnvaraHandle s = source->handle, c = copy->handle;
      Link(source, copy);
      EXPECT_EQ(source, AnvaraHandleLookupSource(c, 0, nullptr));
      EXPECT_EQ(2u, AnvaraHandle_GetRefCount(s));
      EXPECT_EQ(2u, AnvaraHandle_GetRefCount(c));

      ASSERT_EQ(0u, AnvaraHandle_Delete(deleteSource ? s : c));
      // Both records can still be read after the deletion, since the references from their
      // creation have not been released yet.
      EXPECT_EQ(nullptr, source->workingCopy);
      EXPECT_EQ(nullptr, copy->source);
      // Cutting the link gives back the reference in each direction, so both counts fall from 2 to
      // 1, whichever side was deleted.
      EXPECT_EQ(1u, AnvaraHandle_GetRefCount(s));
      EXPECT_EQ(1u, AnvaraHandle_GetRefCount(c));
      // Without a link the lookup returns the copy itself. Type 1 is needed because in the second
      // round the copy is the deleted handle, which type 0 would not find.
      EXPECT_EQ(copy, AnvaraHandleLookupSource(c, 1, nullptr));
      AnvaraHandle_Release(s);
      AnvaraHandle_Release(c);
      EXPECT_FALSE(AnvaraHandle_IsValid(s));
      EXPECT_FALSE(AnvaraHandle_IsValid(c));
   }
}


TEST(HandleLifetime, DestroyOnThePollLoopRunsOnce)
{
   destroyed = 0;
   AnvaraHandleRecord *rec = NewCounted(ANVARA_HANDLETYPE_HOST);
   AnvaraHandle h = rec->handle;
   rec->flags |= ANVARA_HFLAG_DESTROY_ON_POLL;
   AnvaraHandle_Release(h);
   // No loop is run between the release and this check, so the destruction must have finished by
   // the time Release returned, and must have happened once.
   EXPECT_EQ(1, destroyed);
   EXPECT_FALSE(AnvaraHandle_IsValid(h));
}


// What one handler call received, together with the lock depth of the record at that moment.
struct Call {
   AnvaraHandle handle;
   int32 event;
   AnvaraHandle argument;
   intptr_t data;
   uint32 depth;
};

std::vector<Call> calls;
// Record reads the lock depth through this pointer, so a test must set it before it fires an
// event.
AnvaraHandleRecord *firing;

void
Record(AnvaraHandle handle, int32 event, AnvaraHandle argument, void *clientData)
{
   // The depth is read without taking the lock, since locking would itself raise the value. The
   // client data is a plain number carried in a pointer.
   calls.push_back({ handle, event, argument, (intptr_t)clientData,
                     __atomic_load_n(&firing->lockDepth, __ATOMIC_ACQUIRE) });
}


TEST(HandleEvents, NewestFirstOutsideTheLock)
{
   AnvaraHandleRecord *rec = AnvaraHandle_Create(ANVARA_HANDLETYPE_HOST, nullptr,
                                                 nullptr, nullptr);
   AnvaraHandle h = rec->handle;
   firing = rec;
   EXPECT_EQ(3u, AnvaraHandle_AddEventHandler(h, 1, nullptr, nullptr));
   // The same function is registered 20 times with different data, so a handler is identified by
   // its event, function and data together.
   for (intptr_t i = 0; i < 20; i++) {
      ASSERT_EQ(0u, AnvaraHandle_AddEventHandler(h, 1, Record, (void *)i));
   }
   // A handler for another event, which must neither be counted nor called when event 1 fires.
   ASSERT_EQ(0u, AnvaraHandle_AddEventHandler(h, 4, Record, (void *)100));
   EXPECT_EQ(20, AnvaraHandleCountEventHandlers(rec, 1));

   calls.clear();
   EXPECT_EQ(0u, AnvaraHandleFireEvent(rec, 1, 77));
   ASSERT_EQ(20u, calls.size());
   for (size_t i = 0; i < calls.size(); i++) {
      // The handler added last runs first: call 0 carries 19 and call 19 carries 0.
      EXPECT_EQ(19 - (intptr_t)i, calls[i].data);
      EXPECT_EQ(h, calls[i].handle);
      EXPECT_EQ(1, calls[i].event);
      EXPECT_EQ(77, calls[i].argument);
      // Depth 0 means that the record's lock is not held while a handler runs.
      EXPECT_EQ(0u, calls[i].depth);
   }

   // Removal needs an exact match. Data 5 is found once for event 1, the second attempt gets 2000,
   // and event 4 has only a handler with data 100, so it gets 2000 as well.
   EXPECT_EQ(0u, AnvaraHandle_RemoveEventHandler(h, 1, Record, (void *)5));
   EXPECT_EQ(2000u, AnvaraHandle_RemoveEventHandler(h, 1, Record, (void *)5));
   EXPECT_EQ(2000u, AnvaraHandle_RemoveEventHandler(h, 4, Record, (void *)5));
   calls.clear();
   AnvaraHandleFireEvent(rec, 1, 0);
   EXPECT_EQ(19u, calls.size());

   /* Events off, or a deleted handle: nothing is counted or called. */
   calls.clear();
   rec->flags |= ANVARA_HFLAG_EVENTS_OFF;
   EXPECT_EQ(0, AnvaraHandleCountEventHandlers(rec, 1));
   AnvaraHandleFireEvent(rec, 1, 0);
   // Events are switched on again before the deletion, so that the next silence is due to the
   // deletion alone. The handlers themselves were kept while the flag was set.
   rec->flags &= ~ANVARA_HFLAG_EVENTS_OFF;
   ASSERT_EQ(0u, AnvaraHandle_Delete(h));
   AnvaraHandleFireEvent(rec, 1, 0);
   EXPECT_TRUE(calls.empty());

   AnvaraHandle_Release(h);
   // On a number that is no longer in use, adding and removing handlers return 0 and do nothing,
   // unlike Delete, which returns 1000.
   EXPECT_EQ(0u, AnvaraHandle_AddEventHandler(h, 1, Record, nullptr));
   EXPECT_EQ(0u, AnvaraHandle_RemoveEventHandler(h, 1, Record, nullptr));
}


TEST(HandleQueries, StateMarksAndDatabaseInfo)
{
   AnvaraHandleRecord *rec = AnvaraHandle_Create(ANVARA_HANDLETYPE_VM, nullptr, nullptr,
                                                 nullptr);
   AnvaraHandle h = rec->handle;
   /* No operations: a type without client metadata. */
   static const AnvaraTypeOps noOps = {};
   rec->ops = &noOps;
   rec->state = 5;
   // The record takes over this allocated string. The test frees only the copy that GetVmdbInfo
   // hands out.
   rec->dbPath = strdup("/vm/#1/");
   uint32 state = 99;
   EXPECT_EQ(3u, AnvaraHandle_GetStateFlags(h, nullptr));
   EXPECT_EQ(0u, AnvaraHandle_GetStateFlags(h, &state));
   EXPECT_EQ(5u, state);
   state = 99;
   // A bad handle counts as success here, but the out value stays as it was. The 99 shows that
   // nothing was written.
   EXPECT_EQ(0u, AnvaraHandle_GetStateFlags(0, &state));
   EXPECT_EQ(99u, state);

   AnvaraHandle_SetMark(h, TRUE);
   EXPECT_TRUE(AnvaraHandle_IsMarked(h));
   AnvaraHandle_SetMark(h, FALSE);
   EXPECT_FALSE(AnvaraHandle_IsMarked(h));

   // Both pointers start as non-null markers, so a null afterwards proves that the call wrote it.
   VmdbCtx *ctx = reinterpret_cast<VmdbCtx *>(1);
   char *path = nullptr, *request = reinterpret_cast<char *>(1);
   EXPECT_EQ(0u, AnvaraHandle_GetVmdbInfo(h, nullptr, &path, &request));
   EXPECT_STREQ("/vm/#1/", path);
   EXPECT_EQ(nullptr, request);
   EXPECT_EQ(0u, rec->flags & ANVARA_HFLAG_CTX_HANDED_OUT);
   // Asking for the context sets the flag even though the context is null here. The call before
   // passed null for it and left the flag clear.
   EXPECT_EQ(0u, AnvaraHandle_GetVmdbInfo(h, &ctx, nullptr, nullptr));
   EXPECT_EQ(nullptr, ctx);
   EXPECT_NE(0u, rec->flags & ANVARA_HFLAG_CTX_HANDED_OUT);
   free(path);
   EXPECT_EQ(3u, AnvaraHandle_GetVmdbInfo(-3, &ctx, nullptr, nullptr));

   AnvaraHandle meta = 5;
   // Three different refusals: 3 for a missing out pointer, 1000 for a bad handle, and 1001 for a
   // valid handle whose type has no metadata.
   EXPECT_EQ(3u, AnvaraHandle_GetClientMetaData(h, nullptr));
   EXPECT_EQ(1000u, AnvaraHandle_GetClientMetaData(0, &meta));
   EXPECT_EQ(1001u, AnvaraHandle_GetClientMetaData(h, &meta));
   EXPECT_TRUE(AnvaraHandle_IsNew(h));
   EXPECT_FALSE(AnvaraHandle_IsNew(0));
   AnvaraHandle_Release(h);
}


class HandleFileTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      std::string patternText = twtest::TempRoot() + "/anvaraHandleTest-XXXXXX";
      // mkdtemp replaces the six X characters in place, so it needs a writable buffer and not a
      // constant string.
      char *pattern = &patternText[0];
      ASSERT_NE(nullptr, mkdtemp(pattern));
      dir = pattern;
   }
   void TearDown() override
   {
      std::string command = "rm -rf '" + dir + "'";
      EXPECT_EQ(0, system(command.c_str()));
   }
   std::string Path(const char *name) const { return dir + "/" + name; }

   /* A handle of type on a new object file at path (none for null). */
   AnvaraHandleRecord *NewOnFile(int type, const char *path)
   {
      AnvaraObjectFile *file = nullptr;
      EXPECT_EQ(0u, AnvaraFile_Create(nullptr, path, ANVARA_FILE_TYPE_VM, &file));
      AnvaraHandleRecord *rec = AnvaraHandle_Create(type, file, nullptr, nullptr);
      // The handle keeps the file in use after this, so only the reference from AnvaraFile_Create
      // is dropped here.
      AnvaraFile_Release(file);
      return rec;
   }

   std::string dir;
};


TEST_F(HandleFileTest, SaveAsAndLockFiles)
{
   AnvaraHandleRecord *vm = NewOnFile(ANVARA_HANDLETYPE_VM, nullptr);
   AnvaraHandle h = vm->handle;
   EXPECT_TRUE(AnvaraHandle_IsNew(h));
   /* A lock taken before the file has a path is taken with it. */
   EXPECT_EQ(0u, AnvaraHandle_LockFile(h, ANVARA_FILE_LOCK_EXCLUSIVE));
   EXPECT_EQ(3u, AnvaraHandle_SaveAs(h, nullptr));
   std::string path = Path("vm.hvxf");
   // Saving creates the file on disk, ends the "new" state and takes the exclusive lock requested
   // earlier.
   ASSERT_EQ(0u, AnvaraHandle_SaveAs(h, path.c_str()));
   EXPECT_FALSE(AnvaraHandle_IsNew(h));
   EXPECT_TRUE(AnvaraHandle_IsFileLocked(h, ANVARA_FILE_LOCK_EXCLUSIVE));
   // The question is about the exact kind of lock: holding the exclusive one does not count as
   // holding a shared one.
   EXPECT_FALSE(AnvaraHandle_IsFileLocked(h, ANVARA_FILE_LOCK_SHARED));
   EXPECT_EQ(0, access(path.c_str(), F_OK));
   // Asking again for a lock this handle already holds gives 20. A lock kind of 0 gives 3, and a
   // bad handle gives 1000.
   EXPECT_EQ(20u, AnvaraHandle_LockFile(h, ANVARA_FILE_LOCK_EXCLUSIVE));
   EXPECT_EQ(3u, AnvaraHandle_LockFile(h, 0));
   EXPECT_EQ(1000u, AnvaraHandle_LockFile(0, ANVARA_FILE_LOCK_SHARED));

   /* Another handle cannot save over an existing file. */
   AnvaraHandleRecord *other = NewOnFile(ANVARA_HANDLETYPE_VM, nullptr);
   EXPECT_EQ(16u, AnvaraHandle_SaveAs(other->handle, path.c_str()));
   EXPECT_EQ(0u, AnvaraHandle_SaveAs(0, path.c_str()));
   AnvaraHandleRecord *host = NewOnFile(ANVARA_HANDLETYPE_HOST, nullptr);
   // Two ways to get 1001: a host has a file but is of the wrong type, and the bare VM below has
   // the right type but no file.
   EXPECT_EQ(1001u, AnvaraHandle_SaveAs(host->handle, Path("h").c_str()));
   AnvaraHandleRecord *bare = AnvaraHandle_Create(ANVARA_HANDLETYPE_VM, nullptr, nullptr,
                                                  nullptr);
   EXPECT_EQ(1001u, AnvaraHandle_SaveAs(bare->handle, Path("b").c_str()));
   // Without an object file the request succeeds, yet no lock is held afterwards, as the next
   // check shows.
   EXPECT_EQ(0u, AnvaraHandle_LockFile(bare->handle, ANVARA_FILE_LOCK_SHARED));
   EXPECT_FALSE(AnvaraHandle_IsFileLocked(bare->handle, ANVARA_FILE_LOCK_SHARED));

   /* Unlocking works on a deleted handle too. */
   ASSERT_EQ(0u, AnvaraHandle_Delete(h));
   EXPECT_EQ(1000u, AnvaraHandle_LockFile(h, ANVARA_FILE_LOCK_EXCLUSIVE));
   EXPECT_EQ(0u, AnvaraHandle_UnlockFile(h, ANVARA_FILE_LOCK_EXCLUSIVE));
   // This handle's save was refused, so its file still has no path, and the lock request succeeds
   // although vm.hvxf exists.
   EXPECT_EQ(0u, AnvaraHandle_LockFile(other->handle, ANVARA_FILE_LOCK_EXCLUSIVE));
   // The deleted vm is in the list too, because Delete did not use up the reference from its
   // creation.
   for (AnvaraHandleRecord *r : { vm, other, host, bare }) {
      AnvaraHandle_Release(r->handle);
   }
}


TEST_F(HandleFileTest, FindByPath)
{
   std::string path = Path("a.hvx");
   AnvaraHandleRecord *vm = NewOnFile(ANVARA_HANDLETYPE_VM, path.c_str());
   AnvaraHandle h = vm->handle;
   vm->dbPath = strdup("/vm/#7/");
   AnvaraHandleRecord *team = NewOnFile(ANVARA_HANDLETYPE_VMTEAM, Path("t.hvtm").c_str());

   AnvaraHandle found = -1;
   // Mode 0 searches by file path and mode 1, used below, by database path. A hit adds a
   // reference, so the count becomes 2 and the caller has to release what it found.
   ASSERT_TRUE(AnvaraHandle_FindByPath(path.c_str(), 0, ANVARA_HANDLETYPE_VM, &found));
   EXPECT_EQ(h, found);
   EXPECT_EQ(2u, AnvaraHandle_GetRefCount(h));
   AnvaraHandle_Release(found);
   /* The same file through another name. */
   std::string other = dir + "/./a.hvx";
   // The text of this path differs from the one the handle was created with, so comparing strings
   // alone would miss it.
   EXPECT_TRUE(AnvaraHandle_FindByPath(other.c_str(), 0, ANVARA_HANDLETYPE_VM, &found));
   AnvaraHandle_Release(found);
   EXPECT_TRUE(AnvaraHandle_FindByPath("/vm/#7/", 1, ANVARA_HANDLETYPE_VM, &found));
   AnvaraHandle_Release(found);

   // Each row spoils one thing: the type, the database path, the type again in file mode, a null
   // path, and a mode that does not exist.
   const struct {
      const char *path;
      int mode;
      int type;
   } misses[] = {
      { "/vm/#7/", 1, ANVARA_HANDLETYPE_VMTEAM },
      { "/vm/#8/", 1, ANVARA_HANDLETYPE_VM },
      { path.c_str(), 0, ANVARA_HANDLETYPE_DEVICE },
      { nullptr, 0, ANVARA_HANDLETYPE_VM },
      { path.c_str(), 3, ANVARA_HANDLETYPE_VM },
   };
   for (const auto &m : misses) {
      // Set to -1 in every round, so that the 0 below shows that a miss clears the out value.
      found = -1;
      EXPECT_FALSE(AnvaraHandle_FindByPath(m.path, m.mode, m.type, &found));
      EXPECT_EQ(0, found);
   }

   /* A working copy is never found. */
   vm->isWorkingCopy = 1;
   EXPECT_FALSE(AnvaraHandle_FindByPath("/vm/#7/", 1, ANVARA_HANDLETYPE_VM, &found));
   // Restored because the last lookup must reach this handle again in order to find its file gone.
   vm->isWorkingCopy = 0;

   /* The file went away: the stale handle is deleted. */
   ASSERT_EQ(0, unlink(path.c_str()));
   // A lookup can change the table: it finds the handle, sees that its file no longer exists,
   // deletes the handle and reports a miss.
   EXPECT_FALSE(AnvaraHandle_FindByPath(path.c_str(), 0, ANVARA_HANDLETYPE_VM, &found));
   EXPECT_EQ(0, found);
   EXPECT_TRUE(AnvaraHandle_IsDeleted(h));
   // The failed lookup leaves no reference of its own behind. The one from the creation remains,
   // so the test still has to release the deleted handle.
   EXPECT_EQ(1u, AnvaraHandle_GetRefCount(h));
   AnvaraHandle_Release(h);
   AnvaraHandle_Release(team->handle);
}

} // namespace
