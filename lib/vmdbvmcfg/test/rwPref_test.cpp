/* rwPref_test.cpp --
 *    The user preference file and the user preference record: defaults,
 *    the hot-key map, the default-path choices, written-only-when-changed
 *    keys, the lists with their renumbering, and hostile counts.
 */
#include <gtest/gtest.h>

#include "../rwPrefInt.h"
#include "vmhsSchema.h"
#include "vmdbTestUtil.h"
#include "vmdbVmCfgUtil.h"

namespace {

// Checks the preference record against dictionary text in memory and on disk. SetUp builds a fresh
// database with the user schema and points one context at the record's root, so node names in the
// tests are relative. Dict loads a text into the current dictionary, Read copies that dictionary
// into the record, and Write copies the record back into whichever dictionary was loaded last. Get
// and Elements look at the record, while Entry and FileText look at the file the dictionary would
// produce. A test that saves against other file contents must therefore call Dict between Read and
// Write.
class RwPref : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      VmdbDeclSchemaState st;
      VmdbDeclSchema_Begin(&st, db, "/", 1);
      VmhsSchema_DeclareUser(&st);
      ASSERT_EQ(0, VmdbDeclSchema_Finish(&st, __FILE__, __LINE__));
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &ctx));
      ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, "/user/prefState/val/"));
   }
   // The context goes before the database, whose release must then return 0. The dictionary is
   // still NULL when a test loaded none.
   void TearDown() override {
      Dictionary_Free(dict);
      Vmdb_FreeCtx(ctx);
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
   }
   // Replaces the current dictionary and binds the accessor to the new one. The returned pointer
   // is to the member acc, so it stays the same from call to call while its contents change.
   // Loading is checked with EXPECT because ASSERT cannot be used in a function that returns a
   // value.
   VmdbVmCfgAccessor *Dict(const std::string &text) {
      Dictionary_Free(dict);
      dict = Dictionary_Create();
      EXPECT_TRUE(Dictionary_LoadFromString(dict, text.c_str(), DICT_LEVEL_TAG_DEFAULT, FALSE));
      VmdbVmCfgInitAccessor(&acc, dict);
      return &acc;
   }
   // The dictionary stays current after the read, so a Write that follows directly updates the
   // same entries that were just read.
   int Read(const std::string &text) { return VmdbVmCfg_PrefRead(ctx, Dict(text)); }
   /* Writes the record into the current dictionary. */
   int Write(uint8 *changed) { return VmdbVmCfg_PrefWrite(ctx, &acc, changed); }
   // A negative status comes back in angle brackets, for example "<-11>", so a failed read cannot
   // pass for an expected value.
   std::string Get(const std::string &rel) {
      char buf[512];
      int r = Vmdb_Get(ctx, rel.c_str(), buf, sizeof buf);
      return r < 0 ? "<" + std::to_string(r) + ">" : buf;
   }
   // ASSERT leaves this helper alone, not the calling test, which goes on after a failed set.
   void Set(const std::string &rel, const std::string &v) {
      ASSERT_EQ(0, Vmdb_Set(ctx, rel.c_str(), v.c_str())) << rel;
   }
   /* The entry's text as the file would hold it, "-" for none. */
   std::string Entry(const std::string &key) {
      // The newline put in front lets the first line match like the others. The search then finds
      // a key at the start of a line and not as the tail of a longer one.
      std::string text = "\n" + FileText();
      std::string head = "\n" + key + " = \"";
      size_t at = text.find(head);
      if (at == std::string::npos) {
         return "-";
      }
      // Moves past the opening quote; the value runs to the next quote. A line holding
      // pref.eula.size = "1" gives 1, and an entry with empty text gives "", which differs from
      // the "-" of a missing one.
      at += head.size();
      return text.substr(at, text.find('"', at) - at);
   }
   std::string Elements(const std::string &array) { return VmdbTestElements(ctx, array); }
   // Goes through a real file, so the tests compare the written form and not the dictionary's
   // state in memory. The text is read while the temporary directory is still in scope.
   std::string FileText() {
      VmdbTempDir dir;
      std::string f = dir / "prefs";
      EXPECT_TRUE(Dictionary_Write(dict, f.c_str()));
      return VmdbReadFile(f);
   }

   VmdbDb *db = NULL;
   VmdbCtx *ctx = NULL;
   Dictionary *dict = NULL;
   // Tied to one dictionary by VmdbVmCfgInitAccessor, so whoever replaces dict has to initialise
   // this again before the next read or write.
   VmdbVmCfgAccessor acc;
};

TEST_F(RwPref, EmptyFileGivesTheDefaults)
{
   ASSERT_EQ(0, Read(""));
   const struct {
      const char *node, *value;
   } cases[] = {
      {"mks/hotkey/ctrl/", "down"}, {"mks/hotkey/alt/", "down"}, {"mks/hotkey/shift/", "up"},
      {"mks/grabOnMouseClick/", "1"}, {"mks/grabOnKeyPress/", "0"},
      {"diri/brovaneMode/", "1"}, {"diri/defaultVMPath/", "default"},
      {"diri/autoFitFullScreen/", "fitHostToGuest"}, {"diri/kvmMenuDelay/", "400"},
      {"diri/view/navBar/type/", "favorites"}, {"diri/view/navBar/width/", "200"},
      {"diri/tarnwick/exit/vmAction/", "suspend"}, {"diri/tarnwick/maxVMPos/", "8"},
      {"diri/mruDest/maxItems/", "8"}, {"diri/console/currentObj/type/", "home"},
      {"diri/cnxType/", "local"}, {"diri/webUpdate/checkPeriod/", "weekly"},
      {"diri/webUpdate/lastCheck/status/", "done_none"},
      {"diri/view/toolbars/power/items/count/", "-1"},
      {"diri/view/toolbars/menu/position/ix/", "-1"},
   };
   // The dictionary has no entries here, so these values come from defaults. An absent items count
   // shows as -1, unlike a negative count in the file, which the last test expects as 0.
   for (const auto &c : cases) {
      EXPECT_EQ(c.value, Get(c.node)) << c.node;
   }
   for (const char *a : {"diri/eula/", "diri/tarnwick/vmPos/", "diri/console/openedObj/",
                         "diri/bv/openedObj/", "diri/mruDest/item/"}) {
      EXPECT_EQ("", Elements(a)) << a;
   }
   // The read has to leave the context's current path as it found it, because the relative names
   // used after it depend on that path.
   char cur[VMDB_PATH_BUF_SIZE];
   Vmdb_GetCurrentPath(ctx, cur);
   EXPECT_STREQ("/user/prefState/val/", cur);
}

TEST_F(RwPref, KeysBothWays)
{
   ASSERT_EQ(0, Read("pref.hotkey.shift = \"TRUE\"\npref.hotkey.control = \"sometimes\"\n"
                     "pref.hotkey.alt = \"default\"\nprefvmx.defaultVMPath = \"/vms\"\n"
                     "prefvmx.defaultProjPath = \"\"\n"));
   // Shift is up by default, so this value must come from the file. Control's "sometimes" is no
   // known text and ends at its default, down, while "default" in the file means unused in the
   // record.
   EXPECT_EQ("down", Get("mks/hotkey/shift/"));
   EXPECT_EQ("down", Get("mks/hotkey/ctrl/"));
   EXPECT_EQ("unused", Get("mks/hotkey/alt/"));
   // A path in the file sets two nodes: the choice becomes "path" and its child holds the text. An
   // empty path, as for defaultProjPath, counts as the choice "default".
   EXPECT_EQ("path", Get("diri/defaultVMPath/"));
   EXPECT_EQ("/vms", Get("diri/defaultVMPath/path/"));
   EXPECT_EQ("default", Get("diri/defaultProjPath/"));

   /* A save starts from the file as it is on disk. */
   Dict("pref.hotkey.shift = \"TRUE\"\nprefvmx.defaultVMPath = \"/vms\"\n");
   uint8 changed = 0;
   Set("mks/hotkey/ctrl/", "unused");
   Set("mks/grabOnKeyPress/", "1");
   // Going back to the default choice blanks the entry instead of removing it, which is why "" and
   // not "-" is expected for prefvmx.defaultVMPath.
   Set("diri/defaultVMPath/", "default");
   ASSERT_EQ(0, Write(&changed));
   EXPECT_EQ(1, changed);
   // The reverse of the read mapping: unused in the record is "default" in the file.
   EXPECT_EQ("default", Entry("pref.hotkey.control"));
   EXPECT_EQ("TRUE", Entry("pref.grabOnKeyPress"));
   EXPECT_EQ("", Entry("prefvmx.defaultVMPath"));
   /* False, its default, leaves an absent key absent. */
   ASSERT_EQ(0, Read(""));
   // The read before this puts grabOnKeyPress back from 1 to its default, and the empty dictionary
   // then shows which keys a save of defaults adds.
   Dict("");
   changed = 0;
   ASSERT_EQ(0, Write(&changed));
   EXPECT_EQ("-", Entry("pref.grabOnKeyPress"));
   /* The two keys whose writing default is none are written out. */
   EXPECT_EQ("fitHostToGuest", Entry("pref.autoFitFullScreen"));
   EXPECT_EQ("favorites", Entry("pref.view.navBar.type"));
}

/* Window places are numbered afresh on a save: a slot takes nothing of
 * what the file held there before, and the slots left behind go, so the
 * next read gives the same places. */
TEST_F(RwPref, RenumberedWindowPlacesKeepNothingOfTheSlotsTheyLeave)
{
   ASSERT_EQ(0, Read("pref.tarnwick.maxVMPos = \"8\"\n"
                     "pref.tarnwick.vmPos0.index = \"2147483647\"\n"
                     "pref.tarnwick.vmPos0.vmPath = \"/vm/other.hvx\"\n"
                     "pref.tarnwick.vmPos2.index = \"0\"\n"
                     "pref.tarnwick.vmPos1.vmPath = \"/vm/demo.hvx\"\n"));
   // Slot 0 is dropped for its huge index and slot 1 for having no index, which leaves the element
   // that came from slot 2.
   EXPECT_EQ("#2", Elements("diri/tarnwick/vmPos/"));
   uint8 changed = 0;
   // No Dict call comes between, so the old slots are still in the dictionary. Element #2 is
   // written as slot 0: its index 0 replaces 2147483647, and the vmPath of the former slot 0 must
   // go because this element has none.
   ASSERT_EQ(0, Write(&changed));
   EXPECT_EQ(1, changed);
   EXPECT_EQ("0", Entry("pref.tarnwick.vmPos0.index"));
   for (const char *gone : {"pref.tarnwick.vmPos0.vmPath", "pref.tarnwick.vmPos1.vmPath",
                            "pref.tarnwick.vmPos2.index"}) {
      // Entries of vacated window slots are removed, not blanked, so "" would be a failure here.
      EXPECT_EQ("-", Entry(gone)) << gone;
   }
}

TEST_F(RwPref, ListsAndTheirRenumbering)
{
   ASSERT_EQ(0, Read("pref.console.openedObj.maxNum = \"3\"\n"
                     "pref.console.openedObj0.present = \"TRUE\"\npref.console.openedObj0.path = \"/a\"\n"
                     "pref.console.openedObj2.present = \"TRUE\"\npref.console.openedObj2.path = \"/c\"\n"
                     "pref.eula.size = \"2\"\npref.eula.0.appName = \"x\"\npref.eula.1.appName = \"y\"\n"
                     "pref.tarnwick.maxVMPos = \"3\"\npref.tarnwick.vmPos0.index = \"4\"\n"
                     "pref.tarnwick.vmPos1.index = \"-1\"\npref.tarnwick.vmPos2.vmPath = \"/z\"\n"
                     "pref.mruDest.maxItems = \"6\"\npref.mruDest1.present = \"TRUE\"\n"
                     "pref.mruDest1.destString = \"old\"\n"));
   // Slot 1 has no present entry and is left out, while the elements read keep their slot numbers
   // and are not closed up. Agreements are kept without a present entry. Of the three window
   // places, one has index -1 and one has no index, so #0 remains.
   EXPECT_EQ("#0 #2", Elements("diri/console/openedObj/"));
   EXPECT_EQ("#0 #1", Elements("diri/eula/"));
   EXPECT_EQ("#0", Elements("diri/tarnwick/vmPos/"));
   EXPECT_EQ("#1", Elements("diri/mruDest/item/"));

   /* Agreements and objects renumber from 0; a destination keeps the
    * slot its index names, the others are emptied. */
   Dict("pref.mruDest.maxItems = \"6\"\npref.mruDest1.present = \"TRUE\"\n"
        "pref.mruDest1.destString = \"old\"\npref.eula.size = \"2\"\n");
   // An agreement marked not present is dropped by the save: "y" moves from slot 1 to slot 0 and
   // the size goes from 2 to 1.
   Set("diri/eula/#0/present/", "0");
   // The index node, not the element's name, picks the slot in the file. With maxItems 6, 5 is the
   // last slot that fits.
   Set("diri/mruDest/item/#1/index/", "5");
   uint8 changed = 0;
   ASSERT_EQ(0, Write(&changed));
   EXPECT_EQ(1, changed);
   // Objects #0 and #2 become slots 0 and 1, so the count written is 2, although 3 was read.
   EXPECT_EQ("2", Entry("pref.console.openedObj.maxNum"));
   EXPECT_EQ("/a", Entry("pref.console.openedObj0.path"));
   EXPECT_EQ("/c", Entry("pref.console.openedObj1.path"));
   EXPECT_EQ("1", Entry("pref.eula.size"));
   EXPECT_EQ("y", Entry("pref.eula.0.appName"));
   EXPECT_EQ("TRUE", Entry("pref.mruDest5.present"));
   EXPECT_EQ("old", Entry("pref.mruDest5.destString"));
   // The destination moved to slot 5, and its old slot is kept as an entry with FALSE and empty
   // text, unlike vacated window places.
   EXPECT_EQ("FALSE", Entry("pref.mruDest1.present"));
   EXPECT_EQ("", Entry("pref.mruDest1.destString"));

   /* A window position without an index is refused, nothing written. */
   Set("diri/tarnwick/vmPos/#7/vmPath/", "/q");
   VmdbLogMark mark;
   changed = 0;
   EXPECT_EQ(VMDB_E_INVALIDARG, Write(&changed));
   EXPECT_TRUE(mark.Has("has no index")) << mark.Text();

   /* A destination with a slot outside the list is skipped. */
   ASSERT_EQ(0, Vmdb_Unset(ctx, "diri/tarnwick/vmPos/#7/"));
   // With maxItems 6 the slots run from 0 to 5, so -3 falls below the range and 6 is the first
   // value above it. The write still succeeds, and no slot 6 appears.
   Set("diri/mruDest/item/#2/present/", "1");
   Set("diri/mruDest/item/#2/index/", "-3");
   Set("diri/mruDest/item/#3/present/", "1");
   Set("diri/mruDest/item/#3/index/", "6");
   ASSERT_EQ(0, Write(&changed));
   EXPECT_TRUE(mark.Has("has the slot -3 of 6. Skipped.")) << mark.Text();
   EXPECT_TRUE(mark.Has("has the slot 6 of 6. Skipped.")) << mark.Text();
   EXPECT_EQ("-", Entry("pref.mruDest6.present"));
}

TEST_F(RwPref, UnchangedValuesLeaveTheFileAlone)
{
   /* A file in the form this program writes, with a comment, a blank
    * line and a key of its own. */
   std::string text = "# my preferences\n"
                      "pref.hotkey.shift = \"true\"\n"
                      "\n"
                      "pref.kvmMenuDelay = \"500\"\n"
                      "pref.view.navBar.type = \"registered\"\n"
                      "pref.autoFitFullScreen = \"fitHostToGuest\"\n"
                      "pref.console.openedObj.maxNum = \"1\"\n"
                      "pref.console.openedObj0.present = \"TRUE\"\n"
                      "pref.console.openedObj0.type = \"vm\"\n"
                      "pref.console.openedObj0.path = \"/a.hvx\"\n"
                      "pref.eula.size = \"1\"\npref.eula.0.appName = \"app\"\n"
                      "pref.eula.0.buildNumber = \"7\"\n"
                      "pref.mruDest.maxItems = \"2\"\n"
                      "pref.mruDest0.present = \"FALSE\"\npref.mruDest0.destString = \"\"\n"
                      "pref.mruDest0.user = \"\"\n"
                      "pref.mruDest1.present = \"FALSE\"\npref.mruDest1.destString = \"\"\n"
                      "pref.mruDest1.user = \"\"\n"
                      "pref.view.toolbars.power.items.count = \"1\"\n"
                      "pref.view.toolbars.power.item0.id = \"powerOn\"\n"
                      "some.other = \"kept\"\n";
   // The text already has what a save would otherwise add: the two keys written even at their
   // defaults, and both destination slots below maxItems in their emptied form. The lower-case
   // "true" is there because a boolean is compared by value and keeps its spelling.
   VmdbTempDir dir;
   std::string file = dir / "preferences";
   FILE *f = fopen(file.c_str(), "w");
   ASSERT_NE(nullptr, f);
   fputs(text.c_str(), f);
   fclose(f);
   // Starts again from the file on disk, so a save is compared with the file and not with a
   // dictionary that an earlier read or write has used.
   auto load = [&] {
      Dictionary_Free(dict);
      dict = Dictionary_Create();
      ASSERT_TRUE(Dictionary_Load(dict, file.c_str(), DICT_LEVEL_TAG_DEFAULT));
      VmdbVmCfgInitAccessor(&acc, dict);
   };
   load();
   ASSERT_EQ(0, VmdbVmCfg_PrefRead(ctx, &acc));
   load();
   uint8 changed = 0;
   ASSERT_EQ(0, Write(&changed));
   EXPECT_EQ(0, changed);
   // The comparison covers the whole text, so order, comment, blank line, foreign key and spelling
   // all have to survive.
   EXPECT_EQ(text, FileText());
   /* A recorded destination always rewrites the file. */
   Set("diri/mruDest/item/#0/present/", "1");
   Set("diri/mruDest/item/#0/index/", "0");
   Set("diri/mruDest/item/#0/destString/", "host");
   load();
   ASSERT_EQ(0, Write(&changed));
   EXPECT_EQ(1, changed);
}

TEST_F(RwPref, HostileCountsAndElements)
{
   VmdbLogMark mark;
   // Each list uses its count in its own way: too large for agreements, objects, destinations and
   // toolbar items, and negative for window places. Slots 1023 and 1024 lie on either side of the
   // limit, and destination 1500 is inside its stated count but past the limit.
   ASSERT_EQ(0, Read("pref.eula.size = \"2147483647\"\n"
                     "pref.tarnwick.maxVMPos = \"-7\"\n"
                     "pref.console.openedObj.maxNum = \"99999999\"\n"
                     "pref.mruDest.maxItems = \"2000000\"\n"
                     "pref.view.toolbars.view.items.count = \"5000\"\n"
                     "pref.mruDest1500.present = \"TRUE\"\n"
                     "pref.console.openedObj1023.present = \"TRUE\"\n"
                     "pref.console.openedObj1023.path = \"/last\"\n"
                     "pref.console.openedObj1024.present = \"TRUE\"\n"
                     "pref.console.openedObj1024.path = \"/beyond\"\n"));
   EXPECT_TRUE(mark.Has("pref.eula.size 2147483647: reading the first 1024")) << mark.Text();
   /* Counts are kept as far as they are read: their users loop to them. */
   EXPECT_EQ("-7", Get("diri/tarnwick/maxVMPos/"));
   EXPECT_EQ("1024", Get("diri/mruDest/maxItems/"));
   EXPECT_EQ("1024", Get("diri/view/toolbars/view/items/count/"));
   EXPECT_EQ("", Elements("diri/mruDest/item/"));
   // Element names are hexadecimal, so slot 1023, the last one read, is #3ff. Slot 1024 is not
   // reached.
   EXPECT_EQ("#3ff", Elements("diri/console/openedObj/"));
   EXPECT_EQ("", Elements("diri/tarnwick/vmPos/"));

   /* Crafted elements of a request: an over-long text, missing fields. */
   Set("diri/console/openedObj/#9/path/", std::string(2000, 'p'));
   Set("diri/eula/#5/appName/", "no present");
   uint8 changed = 0;
   // Asks for a status that is no failure; what becomes of the two odd elements is left open.
   EXPECT_GE(Write(&changed), 0);
}

/* Values the record's types do not take: the default stands, the rest of
 * the file loads, and the log names the key. */
TEST_F(RwPref, ValuesOutOfTheirTablesAndRangesGiveTheDefault)
{
   const struct {
      const char *line;
      const char *node;
      const char *stored;
      const char *logged;   /* NULL: nothing to say */
   } rows[] = {
      {"webUpdate.checkPeriod = \"fortnightly\"", "diri/webUpdate/checkPeriod/", "weekly",
       "webUpdate.checkPeriod is not one it takes"},
      {"webUpdate.lastCheck.status = \"bogus\"", "diri/webUpdate/lastCheck/status/",
       "done_none", "webUpdate.lastCheck.status is not one it takes"},
      {"pref.view.toolbars.power.items.count = \"2147483647\"",
       "diri/view/toolbars/power/items/count/", "1024", "reading the first 1024"},
      {"pref.view.toolbars.power.items.count = \"-5\"", "diri/view/toolbars/power/items/count/",
       "0", "no items"},
      {"pref.tarnwick.maxVMPos = \"2147483647\"", "diri/tarnwick/maxVMPos/", "1024",
       "reading the first 1024"},
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(row.line);
      // A new mark for each row keeps a message logged for an earlier row from satisfying this
      // one.
      VmdbLogMark mark;
      // The valid key comes after the bad one, so finding 321 shows that the read went on past the
      // bad value.
      ASSERT_EQ(0, Read(std::string(row.line) + "\npref.kvmMenuDelay = \"321\"\n"));
      EXPECT_EQ(row.stored, Get(row.node));
      EXPECT_EQ("321", Get("diri/kvmMenuDelay/")) << "the rest loads";
      EXPECT_TRUE(mark.Has(row.logged)) << mark.Text();
   }

   /* A saved window whose index no reader keeps is left out. */
   VmdbLogMark mark;
   ASSERT_EQ(0, Read("pref.tarnwick.vmPos0.index = \"2147483647\"\n"
                     "pref.tarnwick.vmPos0.vmPath = \"/a.hvx\"\n"
                     "pref.tarnwick.vmPos1.index = \"0\"\n"
                     "pref.tarnwick.vmPos1.vmPath = \"/b.hvx\"\n"));
   // The window that is left keeps the number of its slot in the file, #1, and does not move up to
   // #0.
   EXPECT_EQ("#1", Elements("diri/tarnwick/vmPos/"));
   EXPECT_TRUE(mark.Has("pref.tarnwick.vmPos0.index 2147483647 is not below 1024")) << mark.Text();
}

} // namespace
