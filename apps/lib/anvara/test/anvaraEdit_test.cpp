/* Working copies: the refusals, a commit through the type's hooks in
 * their states (also hooks that continue on another thread), a failing
 * pre-commit, and a cancel that discards the copy's transaction. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "anvaraCallback.h"
#include "anvaraHandleInt.h"
#include "anvaraPropertyList.h"
#include "vmdb.h"
#include "test/twTempDir.h"

namespace {

/* What the test type's hooks saw: "slot:edit state". */
std::vector<std::string> hooks;
AnvaraError preCommitError;
bool preCommitAsync;
AnvaraHandle pending;          /* commit callback a hook left to signal */
AnvaraHandle reported;         /* what slot 12 hands back */
std::thread::id copyBackThread;

void
Note(int slot, const AnvaraHandleRecord *rec)
{
   hooks.push_back(std::to_string(slot) + ":" + std::to_string(rec->editState));
}


AnvaraFileNode *
KindGroup(AnvaraObjectFile *file)
{
   AnvaraFileNode *group = nullptr;
   EXPECT_EQ(0u, AnvaraFile_GetGroup(file, nullptr, "VM", 0, &group));
   return group;
}


AnvaraError
BeginEdit(AnvaraHandleRecord *, AnvaraHandleRecord *copy)
{
   Note(13, copy);
   copy->element = KindGroup(copy->file);
   return ANVARA_OK;
}


AnvaraError
PreCommit(AnvaraHandleRecord *copy, int32 arg, Bool *async)
{
   Note(17, copy);
   EXPECT_EQ(1, arg);
   if (preCommitAsync && preCommitError == ANVARA_OK) {
      pending = AnvaraHandleWatchCommit(copy);
      *async = TRUE;
   }
   return preCommitError;
}


AnvaraError
BeforeCopyBack(AnvaraHandleRecord *source, AnvaraHandle *out)
{
   Note(12, source->workingCopy);
   copyBackThread = std::this_thread::get_id();
   source->element = KindGroup(source->file);
   AnvaraHandle_AddRef(reported);
   *out = reported;
   return ANVARA_OK;
}


AnvaraError
Commit(AnvaraHandleRecord *copy)
{
   Note(18, copy);
   pending = AnvaraHandleWatchCommit(copy);
   return ANVARA_OK;
}


void
EndEdit(AnvaraHandleRecord *copy)
{
   Note(14, copy);
}


const AnvaraTypeOps syncOps = [] {
   AnvaraTypeOps ops = {};
   ops.beginEdit = BeginEdit;
   ops.preCommit = PreCommit;
   ops.beforeCopyBack = BeforeCopyBack;
   ops.endEdit = EndEdit;
   return ops;
}();

const AnvaraTypeOps asyncOps = [] {
   AnvaraTypeOps ops = syncOps;
   ops.commit = Commit;
   return ops;
}();


int changes;

void
CountChange(AnvaraHandle, int32, AnvaraHandle, void *)
{
   changes++;
}


class EditTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      std::string patternText = twtest::TempRoot() + "/anvaraEditTest-XXXXXX";
      char *pattern = &patternText[0];
      ASSERT_NE(nullptr, mkdtemp(pattern));
      dir = pattern;
      hooks.clear();
      preCommitError = ANVARA_OK;
      preCommitAsync = false;
      pending = 0;
      changes = 0;
      ASSERT_EQ(0u, AnvaraPropertyList_Create(&reported));

      path = dir + "/vm.hvx";
      AnvaraObjectFile *file = nullptr;
      ASSERT_EQ(0u, AnvaraFile_Create(nullptr, path.c_str(), ANVARA_FILE_TYPE_VM, &file));
      source = AnvaraHandle_Create(ANVARA_HANDLETYPE_VM, file, nullptr, nullptr);
      AnvaraFileNode *group = nullptr;
      ASSERT_EQ(0u, AnvaraFile_AddGroup(file, nullptr, "VM", -1, &group));
      source->element = group;
      ASSERT_EQ(0u, AnvaraFile_SetString(file, source->element, "name", 0, "old"));
      ASSERT_EQ(0u, AnvaraFile_Save(file));
      AnvaraFile_Release(file);
      source->ops = &syncOps;
      ASSERT_EQ(0u, AnvaraHandle_AddEventHandler(source->handle, 1, CountChange, nullptr));
      ASSERT_EQ(0u, AnvaraCallback_Create(&callback));
   }

   void TearDown() override
   {
      AnvaraHandle_Release(callback);
      AnvaraHandle_Release(source->handle);
      AnvaraHandle_Release(reported);
      std::string command = "rm -rf '" + dir + "'";
      EXPECT_EQ(0, system(command.c_str()));
   }

   AnvaraHandle Begin()
   {
      AnvaraHandle copy = 0;
      EXPECT_EQ(0u, AnvaraHandle_BeginEdit(source->handle, 0, &copy));
      return copy;
   }

   static void SetName(AnvaraHandle copy, const char *name)
   {
      AnvaraHandleRecord *rec = AnvaraHandleLookup(copy, 0, nullptr);
      ASSERT_NE(nullptr, rec);
      ASSERT_EQ(0u, AnvaraFile_SetString(rec->file, rec->element, "name", 0, name));
   }

   std::string NameOnDisk()
   {
      AnvaraObjectFile *file = nullptr;
      EXPECT_EQ(0u, AnvaraFile_Open(nullptr, path.c_str(), &file, nullptr));
      char *text = nullptr;
      EXPECT_EQ(0u, AnvaraFile_GetString(file, KindGroup(file), "name", 0, &text));
      std::string s = text != nullptr ? text : "";
      free(text);
      AnvaraFile_Release(file);
      return s;
   }

   bool Complete()
   {
      Bool complete = FALSE;
      EXPECT_EQ(0u, AnvaraCallback_IsComplete(callback, &complete));
      return complete;
   }

   /* The source, its working copy and both state words after a commit. */
   void ExpectClean(AnvaraHandle copy)
   {
      uint32 state = 99;
      EXPECT_EQ(0u, AnvaraHandle_GetStateFlags(source->handle, &state));
      EXPECT_EQ(0u, state & ANVARA_HSTATE_COMMITTING);
      state = 99;
      EXPECT_EQ(0u, AnvaraHandle_GetStateFlags(copy, &state));
      EXPECT_EQ(0u, state & ANVARA_HSTATE_COMMITTING);
      EXPECT_EQ(nullptr, source->workingCopy);
      EXPECT_EQ(0, AnvaraHandle_GetParent(copy));
      EXPECT_EQ(0u, source->editState);
   }

   std::string dir;
   std::string path;
   AnvaraHandleRecord *source = nullptr;
   AnvaraHandle callback = 0;
};


TEST_F(EditTest, RefusalsOfEditsCancelsAndCommits)
{
   AnvaraHandle copy = Begin();
   ASSERT_NE(0, copy);
   AnvaraHandle parent = AnvaraHandle_GetParent(copy);
   EXPECT_EQ(source->handle, parent);
   AnvaraHandle_Release(parent);

   AnvaraHandle other = 0;
   AnvaraHandle list = 0;
   ASSERT_EQ(0u, AnvaraPropertyList_Create(&list));
   struct {
      AnvaraError got;
      AnvaraError want;
   } cases[] = {
      { AnvaraHandle_BeginEdit(source->handle, 0, &other), 7003 },
      { AnvaraHandle_BeginEdit(copy, 0, &other), 7005 },
      { AnvaraHandle_BeginEdit(source->handle, 0, nullptr), 3 },
      { AnvaraHandle_BeginEdit(12345, 0, &other), 3 },
      { AnvaraHandle_BeginEdit(list, 0, &other), 1001 },
      { AnvaraHandle_CancelEdit(source->handle), 7004 },
      { AnvaraHandle_CancelEdit(12345), 3 },
      { AnvaraHandle_SetEditCopy(source->handle, list), 7003 },
      { AnvaraHandle_SetEditCopy(12345, list), 3 },
      { AnvaraHandle_SetEditCopy(copy, copy), 3 },
   };
   for (size_t i = 0; i < ARRAYSIZE(cases); i++) {
      EXPECT_EQ(cases[i].want, cases[i].got) << "case " << i;
   }
   EXPECT_EQ(0, other);

   /* A commit refused at once is signalled too. */
   EXPECT_EQ(7004u, AnvaraHandle_CommitEdit(source->handle, 0, callback));
   EXPECT_TRUE(Complete());
   EXPECT_EQ(7004u, AnvaraCallback_GetError(callback));
   EXPECT_EQ(3u, AnvaraHandle_CommitEdit(12345, 0, callback));
   EXPECT_EQ(3u, AnvaraCallback_GetError(callback));

   /* A handle marked as a copy of nothing cancels like any copy. */
   EXPECT_EQ(0u, AnvaraHandle_SetEditCopy(0, list));
   EXPECT_EQ(0, AnvaraHandle_GetParent(list));
   EXPECT_EQ(7004u, AnvaraHandle_CommitEdit(list, 0, callback));
   EXPECT_EQ(0u, AnvaraHandle_CancelEdit(list));
   EXPECT_TRUE(AnvaraHandle_IsDeleted(list));
   AnvaraHandle_Release(list);

   EXPECT_EQ(0u, AnvaraHandle_CancelEdit(copy));
   EXPECT_TRUE(AnvaraHandle_IsDeleted(copy));
   EXPECT_EQ(nullptr, source->workingCopy);
   AnvaraHandle_Release(copy);
   EXPECT_EQ(1u, AnvaraHandle_GetRefCount(source->handle));
   EXPECT_EQ((std::vector<std::string>{ "13:1", "14:0" }), hooks);
   EXPECT_EQ("old", NameOnDisk());
}


TEST_F(EditTest, CommitRunsTheHooksAndCopiesBack)
{
   AnvaraHandle copy = Begin();
   SetName(copy, "new");
   EXPECT_EQ("old", NameOnDisk());
   int before = changes;
   ASSERT_EQ(0u, AnvaraHandle_CommitEdit(copy, 0, callback));

   ASSERT_TRUE(Complete());
   EXPECT_EQ(0u, AnvaraCallback_GetError(callback));
   AnvaraHandle result = 0;
   AnvaraHandle commitHandle = 0;
   ASSERT_EQ(0u, AnvaraHandle_GetProperties(callback, ANVARA_PROP_RESULT_HANDLE, &result,
                                            ANVARA_PROP_COMMIT_HANDLE, &commitHandle, 0));
   EXPECT_EQ(source->handle, result);
   EXPECT_EQ(reported, commitHandle);
   AnvaraHandle_Release(result);
   AnvaraHandle_Release(commitHandle);

   EXPECT_EQ((std::vector<std::string>{ "13:1", "17:3", "12:3", "14:4" }), hooks);
   EXPECT_EQ("new", NameOnDisk());
   EXPECT_EQ(before + 1, changes);
   ExpectClean(copy);
   /* The copy is no longer one that can be committed, and a new edit
    * may begin. */
   EXPECT_EQ(7004u, AnvaraHandle_CommitEdit(copy, 0, callback));
   AnvaraHandle_Release(copy);
   AnvaraHandle again = Begin();
   EXPECT_NE(0, again);
   EXPECT_EQ(0u, AnvaraHandle_CancelEdit(again));
   AnvaraHandle_Release(again);
   EXPECT_EQ(1u, AnvaraHandle_GetRefCount(source->handle));
   EXPECT_EQ(1u, AnvaraHandle_GetRefCount(reported));
}


TEST_F(EditTest, StepsThatWaitGoOnWhereTheirCallbackCompletes)
{
   source->ops = &asyncOps;
   preCommitAsync = true;
   AnvaraHandle copy = Begin();
   SetName(copy, "later");
   ASSERT_EQ(0u, AnvaraHandle_CommitEdit(copy, 0, callback));
   /* The caller may drop its copy: the commit holds it. */
   AnvaraHandle_Release(copy);

   for (const char *wanted : { "17:3", "18:4" }) {
      EXPECT_EQ(wanted, hooks.back());
      EXPECT_FALSE(Complete());
      uint32 state = 0;
      EXPECT_EQ(0u, AnvaraHandle_GetStateFlags(source->handle, &state));
      EXPECT_EQ(ANVARA_HSTATE_COMMITTING, state & ANVARA_HSTATE_COMMITTING);
      EXPECT_EQ(7004u, AnvaraHandle_CancelEdit(copy));
      AnvaraHandle cb = pending;
      ASSERT_NE(0, cb);
      pending = 0;
      std::thread::id signaller;
      std::thread t([&] {
         signaller = std::this_thread::get_id();
         AnvaraCallback_Signal(cb, 0, ANVARA_OK);
      });
      t.join();
      if (strcmp(wanted, "17:3") == 0) {
         EXPECT_EQ(signaller, copyBackThread);
      }
   }
   ASSERT_TRUE(Complete());
   EXPECT_EQ(0u, AnvaraCallback_GetError(callback));
   EXPECT_EQ((std::vector<std::string>{ "13:1", "17:3", "12:3", "18:4", "14:4" }), hooks);
   EXPECT_EQ("later", NameOnDisk());
   EXPECT_EQ(nullptr, source->workingCopy);
   /* Nothing holds the copy any more. */
   EXPECT_EQ(nullptr, AnvaraHandleLookup(copy, ANVARA_HANDLETYPE_DELETED, nullptr));
   ASSERT_EQ(0u, AnvaraCallback_Reset(callback));
   EXPECT_EQ(1u, AnvaraHandle_GetRefCount(source->handle));
}


TEST_F(EditTest, AFailingPreCommitLeavesTheSourceClean)
{
   preCommitError = ANVARA_FILE_ERROR;
   AnvaraHandle copy = Begin();
   SetName(copy, "lost");
   ASSERT_EQ(0u, AnvaraHandle_CommitEdit(copy, 0, callback));
   ASSERT_TRUE(Complete());
   EXPECT_EQ(ANVARA_FILE_ERROR, AnvaraCallback_GetError(callback));
   EXPECT_EQ((std::vector<std::string>{ "13:1", "17:3" }), hooks);
   EXPECT_EQ("old", NameOnDisk());
   ExpectClean(copy);
   AnvaraHandle result = 0;
   ASSERT_EQ(0u, AnvaraHandle_GetProperties(callback, ANVARA_PROP_RESULT_HANDLE, &result, 0));
   EXPECT_EQ(source->handle, result);
   AnvaraHandle_Release(result);
   AnvaraHandle_Release(copy);
   ASSERT_EQ(0u, AnvaraCallback_Reset(callback));
   EXPECT_EQ(1u, AnvaraHandle_GetRefCount(source->handle));
}


TEST_F(EditTest, CancelDiscardsTheCopysTransaction)
{
   VmdbDb *db = nullptr;
   ASSERT_EQ(0, Vmdb_AllocDb(&db));
   for (const char *p : { "/t/", "/t/v/" }) {
      VmdbSchemaInfo info;
      memset(&info, 0, sizeof info);
      info.flags = VMDB_PROT_READ;
      info.type = strcmp(p, "/t/v/") == 0 ? VMDB_TYPE_STR : VMDB_TYPE_NONE;
      ASSERT_EQ(0, VmdbDb_AddSchema(db, p, &info));
   }
   ASSERT_EQ(0, Vmdb_AllocCtx(db, &source->ctx));
   source->dbPath = strdup("/t/");
   ASSERT_EQ(0, Vmdb_Set(source->ctx, "/t/v", "kept"));

   AnvaraHandle copy = Begin();
   AnvaraHandleRecord *rec = AnvaraHandleLookup(copy, 0, nullptr);
   ASSERT_NE(nullptr, rec->ctx);
   EXPECT_NE(source->ctx, rec->ctx);
   EXPECT_STREQ("/t/", rec->dbPath);
   EXPECT_FALSE(Vmdb_NotInTransaction(rec->ctx));
   ASSERT_EQ(0, Vmdb_Set(rec->ctx, "/t/v", "dropped"));

   EXPECT_EQ(0u, AnvaraHandle_CancelEdit(copy));
   EXPECT_TRUE(Vmdb_NotInTransaction(rec->ctx));
   char buffer[64];
   ASSERT_LE(0, Vmdb_Get(source->ctx, "/t/v", buffer, sizeof buffer));
   EXPECT_STREQ("kept", buffer);
   EXPECT_TRUE(AnvaraHandle_IsDeleted(copy));
   AnvaraHandle_Release(copy);

   /* The source's context goes with the source; the test's database
    * must outlive it. */
   Vmdb_FreeCtx(source->ctx);
   source->ctx = nullptr;
   EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
}

} // namespace

namespace {

TEST_F(EditTest, ACopyOfAnOwnedRecordBelongsToItsOwnersCopy)
{
   AnvaraObjectFile *file = nullptr;
   ASSERT_EQ(0u, AnvaraFile_Create(nullptr, nullptr, ANVARA_FILE_TYPE_VM, &file));
   ASSERT_EQ(0u, AnvaraFile_AddGroup(file, nullptr, "VM", -1, nullptr));
   AnvaraHandleRecord *owned = AnvaraHandle_Create(ANVARA_HANDLETYPE_VM, file, source,
                                                   nullptr);
   AnvaraFile_Release(file);
   /* A bare record: none of the VM type's own slots. */
   static const AnvaraTypeOps noOps = {};
   owned->ops = &noOps;
   owned->ctx = reinterpret_cast<VmdbCtx *>(&owned);  /* never used: owned */
   owned->dbPath = strdup("dev/#1/");

   /* Its owner not being edited: a copy without owner. */
   AnvaraHandle loose = 0;
   ASSERT_EQ(0u, AnvaraHandle_BeginEdit(owned->handle, 0, &loose));
   EXPECT_EQ(nullptr, AnvaraHandleLookup(loose, 0, nullptr)->owner);
   EXPECT_EQ(0u, AnvaraHandle_CancelEdit(loose));
   AnvaraHandle_Release(loose);

   AnvaraHandle ownerCopy = Begin();
   AnvaraHandle copy = 0;
   ASSERT_EQ(0u, AnvaraHandle_BeginEdit(owned->handle, 0, &copy));
   AnvaraHandleRecord *rec = AnvaraHandleLookup(copy, 0, nullptr);
   EXPECT_EQ(AnvaraHandleLookup(ownerCopy, 0, nullptr), rec->owner);
   EXPECT_EQ(nullptr, rec->ctx);
   EXPECT_STREQ("dev/#1/", rec->dbPath);
   EXPECT_EQ(0u, AnvaraHandle_CancelEdit(copy));
   AnvaraHandle_Release(copy);
   EXPECT_EQ(0u, AnvaraHandle_CancelEdit(ownerCopy));
   AnvaraHandle_Release(ownerCopy);
   owned->ctx = nullptr;
   AnvaraHandle_Release(owned->handle);
}

} // namespace
