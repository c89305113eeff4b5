/* Batches: a new batch file, opening files (the same handle twice, other
 * kinds refused), entries added, inserted, checked and removed on working
 * copies and written at commit, refused targets and actions leaving the
 * batch as it was, deleting a batch. Actions come from a type of the
 * test's own that has the action URL property. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "anvaraBatch.h"
#include "anvaraHandleInt.h"
#include "anvaraScript.h"
#include "anvaraTeam.h"
#include "anvaraTestUtil.h"
#include "anvaraVM.h"

namespace {

const auto Read = AnvaraTestRead;
const auto Write = AnvaraTestWrite;

/* A type id no type of the API uses. */
const int ACTION_TYPE = 150;

const char kNewBatch[] =
   "<Anvara version=\"1\">\n"
   "<Batch>\n"
   "<ClientMetaData>\n"
   "<clientMetaDataAttributes/>\n"
   "<HistoryEventList/></ClientMetaData>\n"
   "<BatchEntryList/></Batch></Anvara>";


/* The action type: its URL is its object file's path with a scheme. */
AnvaraError
ReadActionURL(AnvaraHandleRecord *rec, int32 id, char **out)
{
   const char *path = rec->file != nullptr ? AnvaraFile_GetPath(rec->file) : nullptr;
   if (id != ANVARA_PROP_BATCH_ACTION_URL || path == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *out = strdup((std::string("action:") + path).c_str());
   return ANVARA_OK;
}

const AnvaraTypeOps actionOps = [] {
   AnvaraTypeOps ops = {};
   ops.readString = ReadActionURL;
   return ops;
}();

const AnvaraPropertyDesc actionTable[] = {
   { ANVARA_PROP_BATCH_ACTION_URL, ANVARA_PROPTYPE_STRING, ANVARA_STORAGE_OPERATION, 0,
     nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr },
   { 0, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr },
};


class BatchTest : public AnvaraHostedTest {
protected:
   void SetUp() override {
      AnvaraHostedTest::SetUp();
      ASSERT_EQ(0u, Init(false));
   }
   void TearDown() override {
      for (AnvaraHandle h : held_) {
         AnvaraHandle_Release(h);
      }
      AnvaraTestDrainLoop();
      AnvaraHostedTest::TearDown();
   }

   AnvaraHandle Keep(AnvaraHandle h) {
      held_.push_back(h);
      return h;
   }
   /* A record of type on an object file at path (none for ""), whose
    * operations and properties the test gives. */
   AnvaraHandle Raw(int type, const std::string &path,
                    const AnvaraTypeOps *ops = nullptr,
                    const AnvaraPropertyDesc *table = nullptr) {
      AnvaraObjectFile *file = nullptr;
      if (!path.empty()) {
         EXPECT_EQ(0u, AnvaraFile_Create(nullptr, path.c_str(), ANVARA_FILE_TYPE_SCRIPT,
                                         &file));
         EXPECT_EQ(0u, AnvaraFile_Save(file));
      }
      AnvaraHandleRecord *rec = AnvaraHandle_Create(type, file, nullptr, nullptr);
      AnvaraFile_Release(file);
      EXPECT_NE(nullptr, rec);
      if (ops != nullptr) {
         rec->ops = ops;
         rec->properties = table;
      }
      return Keep(rec->handle);
   }
   AnvaraHandle Action(const std::string &name) {
      return Raw(ACTION_TYPE, dir_ / name, &actionOps, actionTable);
   }
   /* A VM whose object file is saved, opened without host services. */
   AnvaraHandle Vm(const std::string &name) {
      std::string cfg = dir_ / (name + ".hvx");
      Write(cfg, "config.version = \"8\"\nvirtualHW.version = \"4\"\n");
      AnvaraHandle cb = 0, vm = 0;
      EXPECT_EQ(0u, AnvaraCallback_Create(&cb));
      AnvaraVM_Open(host_, nullptr, cfg.c_str(), ANVARA_VMOPEN_FILE_ONLY, nullptr, cb);
      EXPECT_TRUE(AnvaraTestAwaitCallback(cb));
      EXPECT_EQ(0u, AnvaraCallback_GetError(cb));
      EXPECT_EQ(0u, AnvaraHandle_GetProperties(cb, ANVARA_PROP_RESULT_HANDLE, &vm, 0));
      AnvaraHandle_Release(cb);
      return Keep(vm);
   }
   AnvaraHandle Edit(AnvaraHandle batch) {
      AnvaraHandle copy = 0;
      EXPECT_EQ(0u, AnvaraHandle_BeginEdit(batch, 0, &copy));
      return copy;
   }
   AnvaraError Commit(AnvaraHandle copy) {
      AnvaraHandle callback = 0;
      EXPECT_EQ(0u, AnvaraCallback_Create(&callback));
      EXPECT_EQ(0u, AnvaraHandle_CommitEdit(copy, 0, callback));
      EXPECT_TRUE(AnvaraTestAwaitCallback(callback));
      AnvaraError err = AnvaraCallback_GetError(callback);
      AnvaraHandle_Release(callback);
      AnvaraHandle_Release(copy);
      return err;
   }
   int32 Count(AnvaraHandle batch) {
      int32 n = -1;
      EXPECT_EQ(0u, AnvaraBatch_GetNumEntries(batch, &n));
      return n;
   }
   std::string Url(AnvaraHandle h, int32 id) {
      char *s = nullptr;
      EXPECT_EQ(0u, AnvaraHandle_GetProperties(h, id, &s, 0));
      std::string v = s != nullptr ? s : "";
      free(s);
      return v;
   }
   static std::string Entry(const std::string &action, const std::string &target) {
      return "\n<BatchEntry>\n<ActionURL type=\"string\">" + action +
             "</ActionURL>\n<ActionTargetURL type=\"string\">" + target +
             "</ActionTargetURL></BatchEntry>";
   }

   VmdbTempDir dir_;
   std::vector<AnvaraHandle> held_;
};


TEST_F(BatchTest, ANewBatchHoldsItsMetadataAndAnEmptyEntryList)
{
   AnvaraHandle batch = 0;
   ASSERT_EQ(0u, AnvaraBatch_Create(host_, nullptr, &batch));
   Keep(batch);
   EXPECT_TRUE(AnvaraHandle_IsNew(batch));
   EXPECT_EQ(0, Count(batch));
   std::string path = dir_ / "new.xml";
   ASSERT_EQ(0u, AnvaraHandle_SaveAs(batch, path.c_str()));
   EXPECT_EQ(kNewBatch, Read(path));
   AnvaraHandle metadata = 0;
   EXPECT_EQ(0u, AnvaraHandle_GetClientMetaData(batch, &metadata));
   EXPECT_EQ(ANVARA_HANDLETYPE_CLIENT_METADATA, AnvaraHandle_GetType(metadata));
   AnvaraHandle_Release(metadata);

   /* The same file opened again is the same handle. */
   AnvaraHandle again = 0;
   ASSERT_EQ(0u, AnvaraBatch_Open(host_, path.c_str(), &again));
   EXPECT_EQ(batch, again);
   AnvaraHandle_Release(again);

   AnvaraHandle none = 7;
   EXPECT_EQ(ANVARA_FILE_ALREADY_EXISTS, AnvaraBatch_Create(host_, path.c_str(), &none));
   EXPECT_EQ(ANVARA_INVALID_ARG, AnvaraBatch_Create(1000, nullptr, &none));
   EXPECT_EQ(ANVARA_INVALID_ARG, AnvaraBatch_Create(host_, nullptr, nullptr));
   EXPECT_EQ(kNewBatch, Read(path));
}


TEST_F(BatchTest, OpeningFiles)
{
   std::string batchFile = dir_ / "saved.xml";
   Write(batchFile, kNewBatch);
   std::string team = dir_ / "team.hvtm";
   Write(team, "<Anvara version=\"1\">\n<VMTeam>\n<name type=\"string\">T</name></VMTeam></Anvara>");
   std::string script = dir_ / "s.xml";
   AnvaraHandle s = 0;
   ASSERT_EQ(0u, AnvaraScript_Create(host_, script.c_str(), 0, &s));
   Keep(s);

   AnvaraHandle batch = 0;
   ASSERT_EQ(0u, AnvaraBatch_Open(host_, batchFile.c_str(), &batch));
   Keep(batch);
   EXPECT_EQ(0, Count(batch));
   EXPECT_EQ(ANVARA_HANDLETYPE_BATCH, AnvaraHandle_GetType(batch));

   struct Case { const char *what; AnvaraHandle host; const char *path; bool out;
                 AnvaraError expect; } cases[] = {
      {"a team file", host_, team.c_str(), true, ANVARA_ERROR_INCORRECT_FILE_TYPE},
      {"a script file", host_, script.c_str(), true, ANVARA_ERROR_INCORRECT_FILE_TYPE},
      {"no path", host_, nullptr, true, ANVARA_INVALID_ARG},
      {"no out", host_, batchFile.c_str(), false, ANVARA_INVALID_ARG},
      {"an invalid host", 1000, batchFile.c_str(), true, ANVARA_INVALID_ARG},
   };
   for (const Case &c : cases) {
      AnvaraHandle h = 0;
      EXPECT_EQ(c.expect, AnvaraBatch_Open(c.host, c.path, c.out ? &h : nullptr)) << c.what;
      EXPECT_EQ(0, h) << c.what;
   }
   std::string missing = dir_ / "missing.xml";
   AnvaraHandle h = 0;
   EXPECT_NE(0u, AnvaraBatch_Open(host_, missing.c_str(), &h));
   EXPECT_EQ(0, h);
}


TEST_F(BatchTest, EntriesChangeOnWorkingCopiesAndReachTheFileAtCommit)
{
   std::string path = dir_ / "b.xml";
   AnvaraHandle batch = 0;
   ASSERT_EQ(0u, AnvaraBatch_Create(host_, path.c_str(), &batch));
   Keep(batch);
   ASSERT_EQ(0u, Commit(Edit(batch)));
   ASSERT_EQ(kNewBatch, Read(path));

   AnvaraHandle first = Action("first.xml"), second = Action("second.xml");
   AnvaraHandle vm = Vm("box");
   std::string vmUrl = Url(vm, ANVARA_PROP_VM_URL);
   ASSERT_FALSE(vmUrl.empty());

   EXPECT_EQ(ANVARA_HANDLE_NOT_WORKING_COPY, AnvaraBatch_AddEntry(batch, -1, first, vm));
   AnvaraHandle copy = Edit(batch);
   EXPECT_EQ(ANVARA_NOT_FOUND, AnvaraBatch_AddEntry(copy, 0, first, vm));
   EXPECT_EQ(0u, AnvaraBatch_AddEntry(copy, -1, first, vm));
   EXPECT_EQ(0u, AnvaraBatch_AddEntry(copy, 0, second, vm));
   EXPECT_EQ(ANVARA_NOT_FOUND, AnvaraBatch_AddEntry(copy, 2, second, vm));
   EXPECT_EQ(2, Count(copy));
   EXPECT_EQ(ANVARA_NOT_FOUND, AnvaraBatch_RemoveEntry(copy, 5));
   EXPECT_EQ(0u, AnvaraHandle_SetProperties(copy, ANVARA_PROP_BATCH_RUN_WITHOUT_UI, TRUE,
                                            ANVARA_PROP_BATCH_ERROR_RESPONSE, 2, 0));
   /* Nothing reaches the source or its file before the commit. */
   EXPECT_EQ(0, Count(batch));
   EXPECT_EQ(kNewBatch, Read(path));
   ASSERT_EQ(0u, Commit(copy));

   EXPECT_EQ("<Anvara version=\"1\">\n"
             "<Batch>\n"
             "<ClientMetaData>\n"
             "<clientMetaDataAttributes/>\n"
             "<HistoryEventList/></ClientMetaData>\n"
             "<BatchEntryList>" +
                Entry("action:" + dir_ / "second.xml", vmUrl) +
                /* An entry inserted before another directly precedes it. */
                Entry("action:" + dir_ / "first.xml", vmUrl).substr(1) +
                "</BatchEntryList>\n"
                "<RunWithoutUI type=\"integer\">1</RunWithoutUI>\n"
                "<ErrorResponse type=\"integer\">2</ErrorResponse></Batch></Anvara>",
             Read(path));
   EXPECT_EQ(2, Count(batch));

   /* Entries are checked, no handles are made from them. */
   AnvaraHandle action = 9, target = 9;
   int32 type = 9;
   EXPECT_EQ(0u, AnvaraBatch_GetEntry(batch, 1, &action, &type, &target));
   EXPECT_EQ(0, action);
   EXPECT_EQ(0, type);
   EXPECT_EQ(0, target);
   EXPECT_EQ(ANVARA_NOT_FOUND, AnvaraBatch_GetEntry(batch, 2, &action, &type, &target));
   EXPECT_EQ(ANVARA_INVALID_ARG, AnvaraBatch_GetEntry(batch, 0, &action, nullptr, &target));
   EXPECT_EQ(ANVARA_INVALID_ARG, AnvaraBatch_GetNumEntries(batch, nullptr));

   /* Removals, then a cancel: the file keeps both entries. */
   std::string committed = Read(path);
   EXPECT_EQ(ANVARA_HANDLE_NOT_WORKING_COPY, AnvaraBatch_RemoveEntry(batch, 0));
   EXPECT_EQ(ANVARA_HANDLE_NOT_WORKING_COPY, AnvaraBatch_RemoveAllEntries(batch));
   copy = Edit(batch);
   EXPECT_EQ(0u, AnvaraBatch_RemoveEntry(copy, 0));
   EXPECT_EQ(1, Count(copy));
   EXPECT_EQ(0u, AnvaraBatch_RemoveAllEntries(copy));
   EXPECT_EQ(0, Count(copy));
   EXPECT_EQ(0u, AnvaraHandle_CancelEdit(copy));
   AnvaraHandle_Release(copy);
   EXPECT_EQ(2, Count(batch));
   EXPECT_EQ(committed, Read(path));

   /* Removing one entry reaches the file too. */
   copy = Edit(batch);
   EXPECT_EQ(0u, AnvaraBatch_RemoveEntry(copy, 0));
   ASSERT_EQ(0u, Commit(copy));
   EXPECT_EQ(1, Count(batch));
   EXPECT_EQ(std::string::npos, Read(path).find("second.xml"));
   EXPECT_NE(std::string::npos, Read(path).find("first.xml"));
}


TEST_F(BatchTest, ATeamIsATargetOnceSaved)
{
   std::string path = dir_ / "b.xml";
   AnvaraHandle batch = 0;
   ASSERT_EQ(0u, AnvaraBatch_Create(host_, path.c_str(), &batch));
   Keep(batch);
   AnvaraHandle action = Action("a.xml");
   AnvaraHandle team = 0, unsaved = 0;
   ASSERT_EQ(0u, AnvaraVMTeam_Create(host_, (dir_ / "t.hvtm").c_str(), &team));
   Keep(team);
   ASSERT_EQ(0u, AnvaraVMTeam_Create(host_, nullptr, &unsaved));
   Keep(unsaved);
   std::string teamUrl = Url(team, ANVARA_PROP_TEAM_URL);
   ASSERT_FALSE(teamUrl.empty());

   AnvaraHandle copy = Edit(batch);
   EXPECT_EQ(ANVARA_INVALID_ARG, AnvaraBatch_AddEntry(copy, -1, action, unsaved));
   EXPECT_EQ(0, Count(copy));
   EXPECT_EQ(0u, AnvaraBatch_AddEntry(copy, -1, action, team));
   ASSERT_EQ(0u, Commit(copy));
   EXPECT_EQ("<Anvara version=\"1\">\n"
             "<Batch>\n"
             "<ClientMetaData>\n"
             "<clientMetaDataAttributes/>\n"
             "<HistoryEventList/></ClientMetaData>\n"
             "<BatchEntryList>" +
                Entry("action:" + dir_ / "a.xml", teamUrl) +
                "</BatchEntryList></Batch></Anvara>",
             Read(path));

   /* A team file is no batch. */
   AnvaraHandle none = 0;
   EXPECT_EQ(ANVARA_ERROR_INCORRECT_FILE_TYPE,
             AnvaraBatch_Open(host_, (dir_ / "t.hvtm").c_str(), &none));
   EXPECT_EQ(0, none);
}


TEST_F(BatchTest, RefusedEntriesLeaveTheBatchAsItWas)
{
   AnvaraHandle batch = 0;
   std::string path = dir_ / "b.xml";
   ASSERT_EQ(0u, AnvaraBatch_Create(host_, path.c_str(), &batch));
   Keep(batch);
   AnvaraHandle action = Action("a.xml");
   AnvaraHandle vm = Vm("box");
   AnvaraHandle script = 0;
   ASSERT_EQ(0u, AnvaraScript_Create(host_, (dir_ / "s.xml").c_str(), 0, &script));
   Keep(script);
   AnvaraHandle lan = Raw(ANVARA_HANDLETYPE_LAN_SEGMENT, dir_ / "lan.xml");
   AnvaraHandle unsavedVm = Raw(ANVARA_HANDLETYPE_VM, "");
   AnvaraHandle unsavedAction = Raw(ACTION_TYPE, "", &actionOps, actionTable);

   AnvaraHandle copy = Edit(batch);
   struct Case { const char *what; AnvaraHandle batch, action, target; AnvaraError expect; }
   cases[] = {
      {"a LAN segment target", copy, action, lan, ANVARA_INVALID_ARG},
      {"a script target", copy, action, script, ANVARA_INVALID_ARG},
      {"a target never saved", copy, action, unsavedVm, ANVARA_INVALID_ARG},
      {"an action never saved", copy, unsavedAction, vm, ANVARA_INVALID_ARG},
      {"an invalid action", copy, 12345, vm, ANVARA_INVALID_ARG},
      {"an invalid target", copy, action, 12345, ANVARA_INVALID_ARG},
      /* No type of the API has the action URL. */
      {"an action without a URL", copy, vm, vm, ANVARA_UNRECOGNIZED_PROPERTY},
      {"not a batch", vm, action, vm, ANVARA_INVALID_ARG},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(c.expect, AnvaraBatch_AddEntry(c.batch, -1, c.action, c.target)) << c.what;
      EXPECT_EQ(0, Count(copy)) << c.what;
   }
   ASSERT_EQ(0u, Commit(copy));
   EXPECT_EQ(kNewBatch, Read(path));
}


TEST_F(BatchTest, DeletingRemovesTheFileAndTheCallersReference)
{
   std::string path = dir_ / "gone.xml";
   AnvaraHandle batch = 0;
   ASSERT_EQ(0u, AnvaraBatch_Create(host_, path.c_str(), &batch));
   ASSERT_EQ(0u, Commit(Edit(batch)));
   AnvaraHandle_AddRef(batch);
   ASSERT_EQ(2u, AnvaraHandle_GetRefCount(batch));
   EXPECT_EQ(0u, AnvaraBatch_Delete(batch));
   EXPECT_FALSE(AnvaraTestExists(path));
   EXPECT_EQ(1u, AnvaraHandle_GetRefCount(batch));
   AnvaraHandle_Release(batch);
   EXPECT_FALSE(AnvaraHandle_IsValid(batch));
   EXPECT_EQ(ANVARA_INVALID_ARG, AnvaraBatch_Delete(batch));
}

} // namespace
