/* Scripts: new script files, opening object files and code files (the
 * same handle twice), a code file through an edit and a commit, the
 * script lists of an owner, and the removal of scripts directories. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "anvaraClientMetaData.h"
#include "anvaraPropertyList.h"
#include "anvaraScriptInt.h"
#include "anvaraTestUtil.h"

namespace {

const auto Read = AnvaraTestRead;
const auto Write = AnvaraTestWrite;
const auto Exists = AnvaraTestExists;


// Gives the property's text, or its error number in angle brackets, such as <2000>, so one
// comparison covers both outcomes. text starts null, so freeing it after a failure does nothing.
std::string
Text(AnvaraHandle script, int32 id)
{
   char *text = nullptr;
   AnvaraError err = AnvaraHandle_GetProperties(script, id, &text, 0);
   std::string s = err == 0 ? text : "<" + std::to_string(err) + ">";
   free(text);
   return s;
}


class ScriptTest : public AnvaraHostedTest {
protected:
   void SetUp() override
   {
      AnvaraHostedTest::SetUp();
      ASSERT_EQ(0u, Init(false));
   }

   // Commits a working copy and returns the error its callback was given. The call itself must
   // return 0, since the outcome comes later through the callback. The copy stays the caller's to
   // release.
   AnvaraHandle Commit(AnvaraHandle copy)
   {
      AnvaraHandle callback = 0;
      EXPECT_EQ(0u, AnvaraCallback_Create(&callback));
      EXPECT_EQ(0u, AnvaraHandle_CommitEdit(copy, 0, callback));
      EXPECT_TRUE(AnvaraTestAwaitCallback(callback));
      AnvaraError err = AnvaraCallback_GetError(callback);
      AnvaraHandle_Release(callback);
      return err;
   }

   VmdbTempDir dir_;
};


TEST_F(ScriptTest, NewScriptsAndOpeningFiles)
{
   std::string path = dir_ / "one.xml";
   AnvaraHandle script = 0;
   // Creating a script writes its file at once, with the default language and error response
   // already filled in.
   ASSERT_EQ(0u, AnvaraScript_Create(host_, path.c_str(), 0, &script));
   EXPECT_EQ("<Anvara version=\"1\">\n"
             "<VMScript>\n"
             "<ClientMetaData>\n"
             "<clientMetaDataAttributes/>\n"
             "<HistoryEventList/></ClientMetaData>\n"
             "<Code type=\"string\"/>\n"
             "<ErrorResponse type=\"string\">exit</ErrorResponse>\n"
             "<Language type=\"string\">vmRun</Language>\n"
             "<Description type=\"string\"/></VMScript></Anvara>",
             Read(path));
   EXPECT_EQ("vmRun", Text(script, ANVARA_PROP_SCRIPT_LANGUAGE));
   // The new file has no interpreter entry, and reading the property then gives 2000 rather than
   // an empty text.
   EXPECT_EQ("<2000>", Text(script, ANVARA_PROP_SCRIPT_INTERPRETER));

   AnvaraHandle again = 0;
   ASSERT_EQ(0u, AnvaraScript_Open(host_, path.c_str(), &again));
   EXPECT_EQ(script, again);
   // Opening the same path gave the same handle once more, with a reference that needs its own
   // release.
   AnvaraHandle_Release(again);
   AnvaraHandle md = 0;
   ASSERT_EQ(0u, AnvaraHandle_GetClientMetaData(script, &md));
   EXPECT_EQ(ANVARA_HANDLETYPE_CLIENT_METADATA, AnvaraHandle_GetType(md));
   AnvaraHandle_Release(md);

   Write(dir_ / "damaged.xml", "<Anvara><VMScript>");
   Write(dir_ / "vm.hvx", "<Anvara><VM/></Anvara>");
   AnvaraHandle other = 0;
   // The calls run while this array is being filled, in the order written; the loop below just
   // compares. Creating over an existing file gives 16, a code file that is not there 9, a damaged
   // file 2002, another kind of object file 13 and a missing one 6. Null arguments and handles
   // that are not a host's give 3.
   struct {
      AnvaraError got;
      AnvaraError want;
   } cases[] = {
      { AnvaraScript_Create(host_, path.c_str(), 0, &other), 16 },
      { AnvaraScript_Create(host_, path.c_str(), 0, nullptr), 3 },
      { AnvaraScript_Create(12345, (dir_ / "x.xml").c_str(), 0, &other), 3 },
      { AnvaraScript_Create(host_, (dir_ / "none.hvac").c_str(), ANVARA_SCRIPT_CODE_FILE,
                            &other), 9 },
      { AnvaraScript_Create(host_, nullptr, ANVARA_SCRIPT_CODE_FILE, &other), 3 },
      { AnvaraScript_Open(host_, (dir_ / "damaged.xml").c_str(), &other), 2002 },
      { AnvaraScript_Open(host_, (dir_ / "vm.hvx").c_str(), &other), 13 },
      { AnvaraScript_Open(host_, (dir_ / "missing.xml").c_str(), &other), 6 },
      { AnvaraScript_Open(host_, nullptr, &other), 3 },
      { AnvaraScript_Open(script, path.c_str(), &other), 3 },
      { AnvaraScript_Delete(host_), 3 },
   };
   for (size_t i = 0; i < ARRAYSIZE(cases); i++) {
      EXPECT_EQ(cases[i].want, cases[i].got) << "case " << i;
   }
   // The calls above share other, which is still 0 at the end, so no failure leaves a handle
   // behind.
   EXPECT_EQ(0, other);

   EXPECT_EQ(0u, AnvaraScript_Delete(script));
   EXPECT_FALSE(Exists(path));
   // Deleting takes the file away but leaves the handle in place, marked deleted, until its holder
   // releases it.
   EXPECT_TRUE(AnvaraHandle_IsDeleted(script));
   AnvaraHandle_Release(script);
}


TEST_F(ScriptTest, ACodeFileGoesThroughAnEditAndACommit)
{
   // The upper-case extension still makes this a code file: its whole text is read as the code,
   // and the error response is the default.
   std::string path = dir_ / "run.HVAC";
   Write(path, "echo hi\n");
   // An unusual mode, so that a commit that made the file anew with default permissions would
   // show.
   chmod(path.c_str(), 0750);
   AnvaraHandle script = 0;
   ASSERT_EQ(0u, AnvaraScript_Open(host_, path.c_str(), &script));
   AnvaraHandle again = 0;
   ASSERT_EQ(0u, AnvaraScript_Open(host_, path.c_str(), &again));
   EXPECT_EQ(script, again);
   AnvaraHandle_Release(again);
   EXPECT_EQ("echo hi\n", Text(script, ANVARA_PROP_SCRIPT_CODE));
   EXPECT_EQ("exit", Text(script, ANVARA_PROP_SCRIPT_ERROR_RESPONSE));

   AnvaraHandle copy = 0;
   // Edits go to a separate copy. The file keeps its old text through them and changes with the
   // commit.
   ASSERT_EQ(0u, AnvaraHandle_BeginEdit(script, 0, &copy));
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(copy, ANVARA_PROP_SCRIPT_CODE, "echo bye\n",
                                            ANVARA_PROP_SCRIPT_LANGUAGE, "sh", 0));
   AnvaraHandle md = 0;
   ASSERT_EQ(0u, AnvaraHandle_GetClientMetaData(copy, &md));
   EXPECT_EQ(0u, AnvaraClientMetaData_SetAttribute(md, "owner", "me"));
   AnvaraHandle_Release(md);
   EXPECT_EQ("echo hi\n", Read(path));

   EXPECT_EQ(0u, Commit(copy));
   AnvaraHandle_Release(copy);
   EXPECT_EQ("echo bye\n", Read(path));
   struct stat st;
   ASSERT_EQ(0, stat(path.c_str(), &st));
   EXPECT_EQ(0750u, st.st_mode & 07777);
   // The script is again the sole entry in its directory, so the commit leaves no temporary file
   // behind.
   EXPECT_EQ((std::vector<std::string>{ path }), dir_.Entries());
   EXPECT_EQ("echo bye\n", Text(script, ANVARA_PROP_SCRIPT_CODE));
   /* A code file keeps the code only. */
   EXPECT_EQ("vmRun", Text(script, ANVARA_PROP_SCRIPT_LANGUAGE));
   // The attribute was set on the copy's metadata. It reaches the script through the commit, even
   // though the file has no place for it.
   ASSERT_EQ(0u, AnvaraHandle_GetClientMetaData(script, &md));
   char *owner = nullptr;
   EXPECT_EQ(0u, AnvaraClientMetaData_GetAttribute(md, "owner", &owner));
   EXPECT_STREQ("me", owner);
   free(owner);
   AnvaraHandle_Release(md);

   EXPECT_EQ(0u, AnvaraScript_Delete(script));
   EXPECT_FALSE(Exists(path));
   AnvaraHandle_Release(script);
}


// Attaches a script list to a bare VM record whose object file has no path yet, so the list
// functions can be tried without opening a VM.
class ScriptListTest : public ScriptTest {
protected:
   void SetUp() override
   {
      ScriptTest::SetUp();
      AnvaraObjectFile *file = nullptr;
      ASSERT_EQ(0u, AnvaraFile_Create(nullptr, nullptr, ANVARA_FILE_TYPE_VM, &file));
      owner = AnvaraHandle_Create(ANVARA_HANDLETYPE_VM, file, nullptr, nullptr);
      // The record goes on using the file, as owner->file, after the test gives up its own
      // reference here.
      AnvaraFile_Release(file);
      // The functions that take the owner's handle find the list through this pointer. The list
      // itself is a member of the fixture.
      owner->scriptList = &list;
   }

   // The list is freed while its owner still exists, and both go before the base class shuts down.
   void TearDown() override
   {
      AnvaraScriptList_Free(&list);
      AnvaraHandle_Release(owner->handle);
      ScriptTest::TearDown();
   }

   AnvaraScriptList list = {};
   AnvaraHandleRecord *owner = nullptr;
};


TEST_F(ScriptListTest, AnOwnerListsItsGoodScripts)
{
   /* Never saved: nothing listed, nothing made. */
   EXPECT_EQ(0u, AnvaraScriptList_Load(owner, &list));
   EXPECT_EQ(nullptr, list.directory);
   EXPECT_EQ(0, list.count);
   // With no entries, index 0 is already out of range (2000), and without a directory there is
   // nowhere to add a script (3).
   EXPECT_EQ(2000u, AnvaraScriptList_GetScript(owner->handle, 0, nullptr));
   EXPECT_EQ(3u, AnvaraScriptList_AddScript(owner->handle, "a.xml", 0, nullptr));
   EXPECT_TRUE(dir_.Entries().empty());

   ASSERT_EQ(0u, AnvaraFile_SetPath(owner->file, (dir_ / "vm.hvx").c_str()));
   std::string scripts = dir_ / "scripts";
   ASSERT_EQ(0, mkdir(scripts.c_str(), 0755));
   // A directory with a script's name and a file that cannot be parsed must both be passed over,
   // without failing the load.
   ASSERT_EQ(0, mkdir((scripts + "/sub.xml").c_str(), 0755));
   Write(scripts + "/damaged.xml", "<Anvara><VMScript>");
   AnvaraHandle good = 0;
   ASSERT_EQ(0u, AnvaraScript_Create(host_, (scripts + "/good.xml").c_str(), 0, &good));

   ASSERT_EQ(0u, AnvaraScriptList_Load(owner, &list));
   EXPECT_EQ(scripts, list.directory);
   ASSERT_EQ(1, list.count);
   AnvaraHandle first = 0;
   ASSERT_EQ(0u, AnvaraScriptList_GetScript(owner->handle, 0, &first));
   // The script was open before the load, so the list shares its handle instead of making a second
   // one.
   EXPECT_EQ(good, first);
   AnvaraHandle_Release(first);
   AnvaraHandle_Release(good);

   AnvaraHandle added = 0;
   ASSERT_EQ(0u, AnvaraScriptList_AddScript(owner->handle, "new.xml", 0, &added));
   EXPECT_TRUE(Exists(scripts + "/new.xml"));
   AnvaraHandle list2 = 0;
   ASSERT_EQ(0u, AnvaraPropertyList_Create(&list2));
   // The list now has two entries, so index 2 is the first one out of range. A handle of the wrong
   // type gives 1001, a number that is no handle gives 0 from GetScript, and adding a name that
   // exists gives 16.
   struct {
      AnvaraError got;
      AnvaraError want;
   } cases[] = {
      { AnvaraScriptList_GetScript(owner->handle, 2, nullptr), 2000 },
      { AnvaraScriptList_GetScript(owner->handle, -1, nullptr), 2000 },
      { AnvaraScriptList_GetScript(list2, 0, nullptr), 1001 },
      { AnvaraScriptList_AddScript(list2, "b.xml", 0, nullptr), 1001 },
      { AnvaraScriptList_GetScript(12345, 0, nullptr), 0 },
      { AnvaraScriptList_AddScript(owner->handle, "new.xml", 0, nullptr), 16 },
   };
   for (size_t i = 0; i < ARRAYSIZE(cases); i++) {
      EXPECT_EQ(cases[i].want, cases[i].got) << "case " << i;
   }
   AnvaraHandle_Release(list2);
   // The refused second new.xml added no entry.
   EXPECT_EQ(2, list.count);

   /* Reloading gives new handles; the old ones are deleted. */
   ASSERT_EQ(0u, AnvaraScriptList_Load(owner, &list));
   EXPECT_EQ(2, list.count);
   EXPECT_TRUE(AnvaraHandle_IsDeleted(added));
   // The test's reference outlives the deletion and still has to be given back.
   AnvaraHandle_Release(added);

   /* Working copies of the list, then closed. */
   AnvaraScriptList copies = {};
   ASSERT_EQ(0u, AnvaraScriptList_Copy(&list, &copies));
   EXPECT_EQ(2, copies.count);
   EXPECT_STREQ(list.directory, copies.directory);
   EXPECT_EQ(0u, AnvaraScriptList_SaveAll(&copies));
   AnvaraScriptList_CloseAll(&copies);
   // Closing the copies empties that list alone; the files remain for the deletion below.
   EXPECT_EQ(0, copies.count);
   AnvaraScriptList_Free(&copies);

   // The directory goes with everything in it, also damaged.xml and the directory sub.xml, which
   // were not listed.
   AnvaraScriptList_DeleteAll(&list);
   EXPECT_EQ(0, list.count);
   EXPECT_FALSE(Exists(scripts));
}


TEST_F(ScriptListTest, LongPathsAreLeftOut)
{
   /* Two long directory names make the entry's path 512 characters. */
   std::string deep = dir_.path() + "/" + std::string(200, 'd');
   ASSERT_EQ(0, mkdir(deep.c_str(), 0755));
   deep += "/" + std::string(200, 'e');
   ASSERT_EQ(0, mkdir(deep.c_str(), 0755));
   ASSERT_EQ(0u, AnvaraFile_SetPath(owner->file, (deep + "/vm.hvx").c_str()));
   std::string scripts = deep + "/scripts";
   ASSERT_EQ(0, mkdir(scripts.c_str(), 0755));
   // Directory, slash and name come to 511 characters with a name of this length. One more makes
   // 512 and is left out.
   size_t room = 511 - scripts.size() - 1;
   ASSERT_GT(room, 4u);
   for (size_t length : { room, room + 1 }) {
      AnvaraHandle s = 0;
      std::string name = std::string(length - 4, 's') + ".xml";
      // Creating a script takes both lengths; just the list leaves the longer one out, so one
      // entry is expected from two files.
      ASSERT_EQ(0u, AnvaraScript_Create(host_, (scripts + "/" + name).c_str(), 0, &s));
      AnvaraHandle_Release(s);
   }
   ASSERT_EQ(0u, AnvaraScriptList_Load(owner, &list));
   EXPECT_EQ(1, list.count);
}


TEST_F(ScriptListTest, DeletingScriptsRemovesNamesNotTargets)
{
   ASSERT_EQ(0u, AnvaraFile_SetPath(owner->file, (dir_ / "vm.hvx").c_str()));
   VmdbTempDir elsewhere;
   std::string target = elsewhere / "real";
   ASSERT_EQ(0, mkdir(target.c_str(), 0755));
   Write(target + "/keep.xml", "<Anvara><VMScript/></Anvara>");
   std::string scripts = dir_ / "scripts";
   // The scripts directory is itself a link here, so following it would delete files that belong
   // elsewhere.
   ASSERT_EQ(0, symlink(target.c_str(), scripts.c_str()));

   ASSERT_EQ(0u, AnvaraScriptList_Load(owner, &list));
   AnvaraScriptList_DeleteAll(&list);
   EXPECT_FALSE(Exists(scripts));
   EXPECT_TRUE(Exists(target));

   /* The removal for a VM's deletion: scripts and links by name. */
   ASSERT_EQ(0, mkdir(scripts.c_str(), 0755));
   Write(scripts + "/a.xml", "x");
   Write(scripts + "/b.HVAC", "x");
   Write(scripts + "/notes", "x");
   Write(elsewhere / "outside.xml", "x");
   ASSERT_EQ(0, symlink((elsewhere / "outside.xml").c_str(), (scripts + "/link.xml").c_str()));
   VmdbLogMark mark;
   // This takes the VM's directory and looks for scripts inside it. The two scripts and the link
   // go, but notes is no script, so the directory is not empty and its removal is logged as
   // failed.
   AnvaraScript_RemoveScriptsDirectory(dir_.path().c_str());
   EXPECT_TRUE(mark.Has("Couldn't remove directory `" + scripts + "'.\n")) << mark.Text();
   EXPECT_EQ((std::vector<std::string>{ "notes" }), [&] {
      std::vector<std::string> left;
      for (const char *n : { "a.xml", "b.HVAC", "notes", "link.xml" }) {
         if (Exists(scripts + "/" + n)) {
            left.push_back(n);
         }
      }
      return left;
   }());
   // The link was removed by name; the file it pointed to keeps its content.
   EXPECT_EQ("x", Read(elsewhere / "outside.xml"));
   EXPECT_TRUE(Exists(target + "/keep.xml"));

   unlink((scripts + "/notes").c_str());
   VmdbLogMark quiet;
   AnvaraScript_RemoveScriptsDirectory(dir_.path().c_str());
   EXPECT_FALSE(Exists(scripts));
   // With notes gone the directory is removed, and nothing is logged.
   EXPECT_EQ("", quiet.Text());

   ASSERT_EQ(0, symlink(target.c_str(), scripts.c_str()));
   AnvaraScript_RemoveScriptsDirectory(dir_.path().c_str());
   EXPECT_FALSE(Exists(scripts));
   EXPECT_TRUE(Exists(target + "/keep.xml"));
}

} // namespace
