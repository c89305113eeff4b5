/* Client metadata: attributes and history on the metadata of an owner's
 * working copy, the refusals off one, the bounded history, and the
 * store's bytes after the owner's commit. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "anvaraCallback.h"
#include "anvaraClientMetaData.h"
#include "anvaraClientMetaDataInt.h"
#include "anvaraHandleInt.h"
#include "anvaraPropertyList.h"
#include "test/twTempDir.h"

namespace {

/* The metadata of each owner record, as an owner type keeps it. */
std::map<AnvaraHandleRecord *, AnvaraHandle> metadataOf;

// Finds the node anew in whichever file object is passed. The hooks below use it because the copy
// and the source each need the element from their own file's tree.
AnvaraFileNode *
VMGroup(AnvaraObjectFile *file)
{
   AnvaraFileNode *group = nullptr;
   EXPECT_EQ(0u, AnvaraFile_GetGroup(file, nullptr, "VM", 0, &group));
   return group;
}


/* An owner binds its copy's metadata as a working copy. */
AnvaraError
OwnerBeginEdit(AnvaraHandleRecord *, AnvaraHandleRecord *copy)
{
   // The element is set first because the metadata is opened on it.
   copy->element = VMGroup(copy->file);
   AnvaraHandle md = 0;
   AnvaraError err = AnvaraClientMetaData_Open(copy->file, copy->element, copy, &md);
   if (err == ANVARA_OK) {
      // This marks md as a working copy. Metadata without it, such as sourceMd, answers writes
      // with 7004.
      err = AnvaraHandle_SetEditCopy(0, md);
      // Keyed by the copy's record, so that OwnerMetadata can find the handle when the fixture
      // asks the copy for its metadata.
      metadataOf[copy] = md;
   }
   return err;
}


// Runs during a commit and points the source's metadata handle at the group found in the source's
// file at that time. The commit test depends on it when it reads the new attribute through
// sourceMd, a handle opened before the edit.
AnvaraError
OwnerCopyBack(AnvaraHandleRecord *source, AnvaraHandle *)
{
   source->element = VMGroup(source->file);
   return AnvaraClientMetaData_Rebind(metadataOf[source], source->file, source->element);
}


AnvaraError
OwnerMetadata(AnvaraHandleRecord *rec, AnvaraHandle *out)
{
   *out = metadataOf[rec];
   // The caller gets a reference of its own. The fixture releases it as md, apart from the one the
   // map's handle stands for.
   AnvaraHandle_AddRef(*out);
   return ANVARA_OK;
}


// Hooks not assigned here stay null. The table has static lifetime because owner->ops keeps only a
// pointer to it.
const AnvaraTypeOps ownerOps = [] {
   AnvaraTypeOps ops = {};
   ops.beginEdit = OwnerBeginEdit;
   ops.beforeCopyBack = OwnerCopyBack;
   ops.getClientMetadata = OwnerMetadata;
   return ops;
}();


// A global, because the handler is a plain function with no fixture to reach; SetUp zeroes it for
// each test.
int changes;

// Registered on both the metadata and the owner's copy, so one change seen by both counts as 2.
void
CountChange(AnvaraHandle, int32, AnvaraHandle, void *)
{
   changes++;
}


// Builds a small VM file with an owner and its metadata, then opens an edit on it. That leaves two
// sides: owner with sourceMd, which refuses writes, and copy with md, which takes them.
class MetaDataTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      std::string patternText = twtest::TempRoot() + "/anvaraMetaDataTest-XXXXXX";
      // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the name is
      // valid only after the call.
      char *pattern = &patternText[0];
      ASSERT_NE(nullptr, mkdtemp(pattern));
      dir = pattern;
      path = dir + "/vm.hvx";
      AnvaraObjectFile *file = nullptr;
      ASSERT_EQ(0u, AnvaraFile_Create(nullptr, path.c_str(), ANVARA_FILE_TYPE_VM, &file));
      owner = AnvaraHandle_Create(ANVARA_HANDLETYPE_VM, file, nullptr, nullptr);
      // The hooks must be in place before AnvaraHandle_BeginEdit, which reaches OwnerBeginEdit
      // through them.
      owner->ops = &ownerOps;
      AnvaraFileNode *group = nullptr;
      ASSERT_EQ(0u, AnvaraFile_AddGroup(file, nullptr, "VM", -1, &group));
      owner->element = group;
      ASSERT_EQ(0u, AnvaraClientMetaData_Create(file, owner->element, owner, &sourceMd));
      // The copy-back hook looks the source up by its record, so this entry must exist before any
      // commit.
      metadataOf[owner] = sourceMd;
      ASSERT_EQ(0u, AnvaraFile_Save(file));
      AnvaraFile_Release(file);

      ASSERT_EQ(0u, AnvaraHandle_BeginEdit(owner->handle, 0, &copy));
      // Goes through OwnerMetadata, so md is the same handle the map holds, with one more
      // reference.
      ASSERT_EQ(0u, AnvaraHandle_GetClientMetaData(copy, &md));
      changes = 0;
   }

   void TearDown() override
   {
      /* Metadata shares its owner's lock: it goes first. */
      AnvaraHandle_Release(md);
      // The map is keyed by record, so the record has to be looked up while the copy handle still
      // exists. The reference from AnvaraClientMetaData_Open is released here, separately from md
      // above.
      AnvaraHandleRecord *copyRec = AnvaraHandleLookup(copy, ANVARA_HANDLETYPE_DELETED,
                                                       nullptr);
      if (copyRec != nullptr) {
         AnvaraHandle_Release(metadataOf[copyRec]);
         metadataOf.erase(copyRec);
      }
      AnvaraHandle_Release(copy);
      AnvaraHandle_Release(sourceMd);
      // The map outlives the test, and a later record could get the same address, so a stale entry
      // would return a dead handle.
      metadataOf.erase(owner);
      AnvaraHandle_Release(owner->handle);
      std::string command = "rm -rf '" + dir + "'";
      EXPECT_EQ(0, system(command.c_str()));
   }

   std::string Attribute(AnvaraHandle handle, const char *name)
   {
      char *text = nullptr;
      AnvaraError err = AnvaraClientMetaData_GetAttribute(handle, name, &text);
      // An error becomes its number in angle brackets, such as <2000>, so one string comparison
      // covers both the value and the failure.
      std::string s = err == 0 ? text : "<" + std::to_string(err) + ">";
      free(text);
      return s;
   }

   /* The event types of the history, oldest first. */
   std::string Types()
   {
      int32 n = -1;
      EXPECT_EQ(0u, AnvaraClientMetaData_GetNumHistoryEvents(md, &n));
      std::string s;
      for (int32 i = 0; i < n; i++) {
         int32 type = -1;
         EXPECT_EQ(0u, AnvaraClientMetaData_GetHistoryEvent(md, i, &type, nullptr, nullptr,
                                                            nullptr, nullptr));
         s += std::to_string(type);
      }
      return s;
   }

   std::string dir;
   std::string path;
   AnvaraHandleRecord *owner = nullptr;
   AnvaraHandle sourceMd = 0;
   AnvaraHandle copy = 0;
   AnvaraHandle md = 0;
};


TEST_F(MetaDataTest, AttributesOnAWorkingCopyOnly)
{
   ASSERT_EQ(0u, AnvaraHandle_AddEventHandler(md, 1, CountChange, nullptr));
   ASSERT_EQ(0u, AnvaraHandle_AddEventHandler(copy, 1, CountChange, nullptr));
   EXPECT_EQ(0u, AnvaraClientMetaData_SetAttribute(md, "notes", "a"));
   // One change for the handler on the metadata and one for the handler on the owner's copy. The
   // append that follows leaves the count at 2.
   EXPECT_EQ(2, changes);
   EXPECT_EQ(0u, AnvaraClientMetaData_AppendAttribute(md, "notes", "b"));
   EXPECT_EQ("ab", Attribute(md, "notes"));
   EXPECT_EQ(2, changes);

   AnvaraHandle list = 0;
   ASSERT_EQ(0u, AnvaraPropertyList_Create(&list));
   char *text = nullptr;
   // The calls run while the table is filled, with notes holding "ab". Here 2000 stands for a name
   // that is not there, 3 for a bad argument or a handle that is not metadata, and 7004 for a
   // write to metadata outside an edit.
   struct {
      AnvaraError got;
      AnvaraError want;
   } cases[] = {
      { AnvaraClientMetaData_AppendAttribute(md, "missing", "b"), 2000 },
      { AnvaraClientMetaData_RemoveAttribute(md, "missing"), 2000 },
      { AnvaraClientMetaData_SetAttribute(md, nullptr, "x"), 3 },
      { AnvaraClientMetaData_SetAttribute(md, "notes", nullptr), 3 },
      { AnvaraClientMetaData_GetAttribute(md, "notes", nullptr), 3 },
      { AnvaraClientMetaData_GetAttribute(list, "notes", &text), 3 },
      { AnvaraClientMetaData_SetAttribute(copy, "notes", "x"), 3 },
      { AnvaraClientMetaData_SetAttribute(sourceMd, "notes", "x"), 7004 },
      { AnvaraClientMetaData_AppendAttribute(sourceMd, "notes", "x"), 7004 },
      { AnvaraClientMetaData_RemoveAttribute(sourceMd, "notes"), 7004 },
      { AnvaraClientMetaData_AddHistoryEvent(sourceMd, 1, "x", 0, 0, 0), 7004 },
      { AnvaraClientMetaData_ClearHistory(sourceMd), 7004 },
   };
   for (size_t i = 0; i < ARRAYSIZE(cases); i++) {
      EXPECT_EQ(cases[i].want, cases[i].got) << "case " << i;
   }
   AnvaraHandle_Release(list);
   // Refused calls raise no event.
   EXPECT_EQ(2, changes);
   EXPECT_EQ("<2000>", Attribute(md, "missing"));
   EXPECT_EQ("ab", Attribute(md, "notes"));
   // The source allows reads, but an edit stays invisible there until the commit.
   EXPECT_EQ("<2000>", Attribute(sourceMd, "notes"));

   EXPECT_EQ(0u, AnvaraClientMetaData_RemoveAttribute(md, "notes"));
   EXPECT_EQ("<2000>", Attribute(md, "notes"));
}


TEST_F(MetaDataTest, TheHistoryKeepsTheNewestEvents)
{
   for (int32 type = 1; type <= 3; type++) {
      ASSERT_EQ(0u, AnvaraClientMetaData_AddHistoryEvent(md, type, nullptr, 10, 20, 0));
   }
   // Three events were added and no limit set by the test, yet only the newest two remain.
   EXPECT_EQ("23", Types());
   int32 type = 0, start = 0, stop = 0, result = -1;
   char *description = nullptr;
   ASSERT_EQ(0u, AnvaraClientMetaData_GetHistoryEvent(md, 1, &type, &description, &start,
                                                      &stop, &result));
   EXPECT_EQ(3, type);
   // The null description given above reads back as an empty string, which still has to be freed.
   EXPECT_STREQ("", description);
   free(description);
   EXPECT_EQ(10, start);
   EXPECT_EQ(20, stop);
   EXPECT_EQ(0, result);

   struct {
      int32 index;
      AnvaraError want;
   } reads[] = { { 0, 0 }, { 1, 0 }, { 2, 2000 }, { -1, 2000 } };
   // With every out pointer null the call only tests the index. Two events are held, so 0 and 1
   // are valid while 2 and -1 give 2000.
   for (const auto &r : reads) {
      EXPECT_EQ(r.want, AnvaraClientMetaData_GetHistoryEvent(md, r.index, nullptr, nullptr,
                                                             nullptr, nullptr, nullptr))
         << r.index;
   }

   ASSERT_EQ(0u, AnvaraHandle_SetProperties(md, ANVARA_PROP_METADATA_MAX_EVENTS, 10, 0));
   for (int32 t = 4; t <= 6; t++) {
      ASSERT_EQ(0u, AnvaraClientMetaData_AddHistoryEvent(md, t, "d", t, t, t));
   }
   // A higher limit does not bring back event 1, which was already dropped; the two kept events
   // are joined by the three new ones.
   EXPECT_EQ("23456", Types());
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(md, ANVARA_PROP_METADATA_MAX_EVENTS, 3, 0));
   // Lowering the limit trims at once, without waiting for the next event. A limit of 3 leaves two
   // events, 5 and 6, while the property still reads back as 3.
   EXPECT_EQ("56", Types());
   int32 max = 0;
   ASSERT_EQ(0u, AnvaraHandle_GetProperties(md, ANVARA_PROP_METADATA_MAX_EVENTS, &max, 0));
   EXPECT_EQ(3, max);
   int32 other = 0;
   EXPECT_EQ(6000u, AnvaraHandle_GetProperties(md, 40001, &other, 0));

   ASSERT_EQ(0u, AnvaraHandle_SetProperties(md, ANVARA_PROP_METADATA_MAX_EVENTS, 0, 0));
   EXPECT_EQ("", Types());
   // With a limit of 0 the history is emptied and an add is refused with 2000, not silently
   // dropped.
   EXPECT_EQ(2000u, AnvaraClientMetaData_AddHistoryEvent(md, 7, "x", 0, 0, 0));
   EXPECT_EQ("", Types());

   // The limit is raised so that an event can be stored; otherwise the clear below would have
   // nothing to remove and the check would prove nothing.
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(md, ANVARA_PROP_METADATA_MAX_EVENTS, 5, 0));
   ASSERT_EQ(0u, AnvaraClientMetaData_AddHistoryEvent(md, 8, "x", 0, 0, 0));
   ASSERT_EQ(0u, AnvaraClientMetaData_ClearHistory(md));
   EXPECT_EQ("", Types());
}


TEST_F(MetaDataTest, TheStoreGoesBackWithTheOwnersCommit)
{
   ASSERT_EQ(0u, AnvaraClientMetaData_SetAttribute(md, "notes", "x<y"));
   /* Names that are no element names write nothing (the bytes below). */
   for (const char *bad : { "two words", "a<b", "../x", "1st", "" }) {
      EXPECT_EQ(3u, AnvaraClientMetaData_SetAttribute(md, bad, "x")) << bad;
   }
   ASSERT_EQ(0u, AnvaraClientMetaData_AddHistoryEvent(md, 4, "took a snapshot", 100, 160,
                                                      -2));
   AnvaraHandle callback = 0;
   ASSERT_EQ(0u, AnvaraCallback_Create(&callback));
   ASSERT_EQ(0u, AnvaraHandle_CommitEdit(copy, 0, callback));
   // Read without a wait, so the commit must have signalled its result by the time it returns.
   EXPECT_EQ(0u, AnvaraCallback_GetError(callback));
   AnvaraHandle_Release(callback);

   // Shows both the copied store and the rebind done by OwnerCopyBack.
   EXPECT_EQ("x<y", Attribute(sourceMd, "notes"));
   std::ifstream in(path);
   std::stringstream bytes;
   bytes << in.rdbuf();
   // The comparison is exact, down to the closing tags that share a line and the absence of a
   // final newline. The attribute's < is written as a character reference, the negative result
   // keeps its sign, and a rejected name would show up as an extra element. Any change in the
   // writer's layout or element order fails here.
   EXPECT_EQ("<Anvara version=\"1\">\n"
             "<VM>\n"
             "<ClientMetaData>\n"
             "<clientMetaDataAttributes>\n"
             "<notes type=\"string\">x&#x3C;y</notes></clientMetaDataAttributes>\n"
             "<HistoryEventList>\n"
             "<HistoryEvent>\n"
             "<EventType type=\"integer\">4</EventType>\n"
             "<Description type=\"string\">took a snapshot</Description>\n"
             "<StartTime type=\"integer\">100</StartTime>\n"
             "<StopTime type=\"integer\">160</StopTime>\n"
             "<Result type=\"integer\">-2</Result></HistoryEvent></HistoryEventList>"
             "</ClientMetaData></VM></Anvara>",
             bytes.str());
}

} // namespace
