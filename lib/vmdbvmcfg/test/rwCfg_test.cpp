/* rwCfg_test.cpp --
 *    Reading a VM's configuration keys into its record: the groups that
 *    are not devices, the raw record, a second read, and hostile files.
 */
#include "rwCfgFixture.h"

#include <string.h>

#include <algorithm>
#include <string>

#include "vmdbSubtreeImage.h"

#include "../rwCfgInt.h"

namespace {

// All rows read into the same record, so a read has to replace what the row before left there.
// priority.ungrabbed shows it: idle gives low, and the unknown word in the next row must turn that
// into default instead of leaving low. Rows with an empty file check the values a missing key
// leads to.
TEST_F(RwCfg, IdentityAndMiscellany)
{
   const struct {
      const char *file;
      const char *path;   /* what the caller names the VM file */
      const char *node, *want;
   } cases[] = {
      {"", "/vms/a.hvx", "name/", "/vms/a.hvx"},
      {"displayName = \"Box\"\n", "/vms/a.hvx", "name/", "Box"},
      {"", NULL, "name/", "Box"},   /* no path: name keeps its value */
      {"guestOS = \"WinXP\"\n", NULL, "guestOS/", "winxphome"},
      {"guestOS = \"whistler\"\n", NULL, "guestOS/", "winxphome"},
      {"guestOS = \"WIN2000\"\n", NULL, "guestOS/", "win2000pro"},
      {"guestOS = \"nt4\"\n", NULL, "guestOS/", "winnt"},
      {"guestOS = \"OtherLinux26\"\n", NULL, "guestOS/", "otherlinux26"},
      {"autostart = \"TRUE\"\n", NULL, "autostart/", "poweron"},
      {"autostart = \"resume\"\n", NULL, "autostart/", "poweron"},
      {"autostart = \"bogus\"\n", NULL, "autostart/", "none"},
      {"", NULL, "autostop/", "poweroff"},
      {"autostop = \"softSuspend\"\n", NULL, "autostop/", "softsuspend"},
      {"", NULL, "autostartDelay/", "-1"},
      {"", NULL, "autostartContinueWhenToolsRun/", "1"},
      {"", NULL, "nvramFileName/", "nvram"},
      {"anvaraFile = \"old.hvxf\"\n", NULL, "extendedConfigFile/", "old.hvxf"},
      {"anvaraFile = \"old.hvxf\"\nextendedConfigFile = \"new.hvxf\"\n", NULL,
       "extendedConfigFile/", "new.hvxf"},
      {"uuid.bios = \"56 4d\"\n", NULL, "uuid/bios/", "56 4d"},
      {"priority.ungrabbed = \"idle\"\n", NULL, "priority/ungrabbed/", "low"},
      {"priority.ungrabbed = \"huh\"\n", NULL, "priority/ungrabbed/", "default"},
      {"", NULL, "priority/grabbed/", "default"},
      {"powerType.suspend = \"soft\"\n", NULL, "powerType/suspend/", "soft"},
      {"powerType.suspend = \"odd\"\n", NULL, "powerType/suspend/", "hard"},
      {"", NULL, "powerType/reset/", "hard"},
      {"toolScripts.afterResume = \"TRUE\"\n", NULL, "toolScripts/afterResume/", "1"},
      {"isolation.tools.getUUId.disable = \"TRUE\"\n", NULL,
       "guestIsolation/getUUIdDisable/", "1"},
      {"", NULL, "guestIsolation/monitorControlDisable/", "1"},
   };
   ASSERT_EQ(0, Vmdb_Set(ctx, "name/", "Box"));
   for (const auto &c : cases) {
      SCOPED_TRACE(c.file);
      if (c.path != NULL) {
         // A name that is neither the path nor left over from an earlier row, so the result can be
         // put down to this read.
         ASSERT_EQ(0, Vmdb_Set(ctx, "name/", "Box"));
      }
      ASSERT_EQ(0, Read(c.file, c.path));
      EXPECT_EQ(c.want, Get(c.node)) << c.node;
      if (c.path != NULL) {
         // Reading with a path changes the name. It is put back so that a following row without a
         // path starts from Box and can show that such a read leaves the name alone.
         ASSERT_EQ(0, Vmdb_Set(ctx, "name/", "Box"));
      }
   }
}

// The file holds both keys of each pair with different values, so the result tells which one was
// read. At version 8 the directory is /w from workingDir, at 7 it is /r from redoLogDir, and the
// undo point keys switch in the same way.
TEST_F(RwCfg, VersionDependentKeysAndDefaults)
{
   const char *file = "workingDir = \"/w\"\nredoLogDir = \"/r\"\n"
                      "undopoint.disableSnapshots = \"TRUE\"\nsnapshot.disabled = \"FALSE\"\n"
                      "snapshot.action = \"autoCommit\"\nundopoint.action = \"prompt\"\n";
   ASSERT_EQ(0, Read(file, NULL, 8));
   EXPECT_EQ("/w", Get("opt/redoLogDir/"));
   EXPECT_EQ("0", Get("undopoint/disabled/"));
   EXPECT_EQ("autoCommit", Get("undopoint/action/"));
   ASSERT_EQ(0, Read(file, NULL, 7));
   EXPECT_EQ("/r", Get("opt/redoLogDir/"));
   EXPECT_EQ("1", Get("undopoint/disabled/"));
   EXPECT_EQ("prompt", Get("undopoint/action/"));

   // An empty file read over the record of the previous one: undopoint/action/ was prompt and must
   // now show default, so a key that is gone does not leave its old value behind.
   ASSERT_EQ(0, Read(""));
   EXPECT_EQ("30", Get("opt/memTrimRate/"));
   EXPECT_EQ(".", Get("opt/fileSearchPath/"));
   EXPECT_EQ("HVSN", Get("opt/checkpointCptConfigName/"));
   EXPECT_EQ("1", Get("opt/enableLogging/"));
   EXPECT_EQ("default", Get("undopoint/action/"));
}

// Each read replaces the whole set of folders. The hostPath /old of the first file must give way
// to /a, and folders of an earlier read that the new file lacks must disappear.
TEST_F(RwCfg, SharedFoldersAreRebuilt)
{
   ASSERT_EQ(0, Read("sharedFolder.maxNum = \"1\"\nsharedFolder0.present = \"TRUE\"\n"
                     "sharedFolder0.hostPath = \"/old\"\n"));
   EXPECT_EQ("#0", Elements("sharedFolder/"));
   // A maxNum of 3 covers the numbers 0, 1 and 2. Folder 1 is not present and folder 5 lies beyond
   // the bound, which leaves #0 and #2: elements keep the number from the file and do not close
   // up.
   ASSERT_EQ(0, Read("sharedFolder.maxNum = \"3\"\n"
                     "sharedFolder0.present = \"TRUE\"\nsharedFolder0.hostPath = \"/a\"\n"
                     "sharedFolder0.expiration = \"SESSION\"\n"
                     "sharedFolder1.present = \"FALSE\"\n"
                     "sharedFolder2.present = \"TRUE\"\nsharedFolder2.guestName = \"b\"\n"
                     "sharedFolder5.present = \"TRUE\"\n"));
   EXPECT_EQ("#0 #2", Elements("sharedFolder/"));
   EXPECT_EQ("/a", Get("sharedFolder/#0/hostPath/"));
   EXPECT_EQ("session", Get("sharedFolder/#0/expiration/"));
   // Folder 2 gives no expiration, so this is the value used for a missing key.
   EXPECT_EQ("never", Get("sharedFolder/#2/expiration/"));
   EXPECT_EQ("0", Get("sharedFolder/#2/readAccess/"));

   /* A huge count is a loop bound, cut with one warning. */
   VmdbLogMark mark;
   ASSERT_EQ(0, Read("sharedFolder.maxNum = \"2147483647\"\n"
                     "sharedFolder1023.present = \"TRUE\"\n"
                     "sharedFolder1024.present = \"TRUE\"\n"));
   // Element names are in hexadecimal: 3ff is 1023, the last number below the cut at 1024. Folder
   // 1024 is the first one left out.
   EXPECT_EQ("#3ff", Elements("sharedFolder/"));
   EXPECT_TRUE(mark.Has("sharedFolder.maxNum 2147483647, reading the first 1024")) << mark.Text();
   // A negative count reads no folder, even though folder 0 is present in the file, and also
   // clears the #3ff of the read before.
   ASSERT_EQ(0, Read("sharedFolder.maxNum = \"-5\"\nsharedFolder0.present = \"TRUE\"\n"));
   EXPECT_EQ("", Elements("sharedFolder/"));
}

// Read leaves acc on the loaded dictionary, so the raw reading works from the same file. An
// element is named #_ plus the key as the file spells it, and a key unknown to the record is kept
// like the others.
TEST_F(RwCfg, RawRecordHoldsExactlyTheFile)
{
   std::string file = "displayName = \"Box\"\nmemsize = \"256\"\nsome.Unknown = \"x y\"\n";
   ASSERT_EQ(0, Read(file));
   // The raw reading works relative to the current path, which SetUp left at the configuration
   // record. The call must leave it where it was put.
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, kRaw));
   ASSERT_EQ(0, VmdbVmCfg_CfgReadRaw(ctx, &acc));
   char cur[VMDB_PATH_BUF_SIZE];
   Vmdb_GetCurrentPath(ctx, cur);
   EXPECT_STREQ(kRaw, cur);
   EXPECT_EQ("#_displayName #_memsize #_some.Unknown", Elements(std::string(kRaw) + "all/"));
   EXPECT_EQ("some.Unknown", Get(std::string(kRaw) + "all/#_some.Unknown/key/"));
   EXPECT_EQ("x y", Get(std::string(kRaw) + "all/#_some.Unknown/value/"));
}

/* Files of more keys than one commit of the raw reading carries, read
 * alone and inside a caller's transaction. */
class RwCfgRawMany : public RwCfg, public ::testing::WithParamInterface<bool> {};

// The names are numbered in file order, so the number of a key is also its place in the file,
// which the sample at the end makes use of.
TEST_P(RwCfgRawMany, EveryKeyReachesTheRawRecord)
{
   const bool callerTxn = GetParam();
   std::string file, want;
   std::vector<std::string> names;
   for (int i = 0; i < 1300; i++) {
      names.push_back("k" + std::to_string(i));
      file += names.back() + " = \"v" + std::to_string(i) + "\"\n";
   }
   // Elements lists in path order, which compares text and not numbers: k10 comes before k2.
   std::sort(names.begin(), names.end());
   for (const std::string &n : names) {
      want += (want.empty() ? "#_" : " #_") + n;
   }
   VmdbVmCfgAccessor *a = Dict(file);
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, kRaw));
   if (callerTxn) {
      // With a transaction already open, the reading must not end it, however many keys it
      // handles.
      ASSERT_EQ(0, Vmdb_BeginTransaction(ctx));
   }
   ASSERT_EQ(0, VmdbVmCfg_CfgReadRaw(ctx, a));
   if (callerTxn) {
      /* Still the caller's: nothing committed before it ends. */
      VmdbCtx *other;
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &other));
      // A second context sees committed data alone, so the first key still being unset there shows
      // that no part of the reading was committed early.
      EXPECT_EQ(1, Vmdb_IsUnset(other, (std::string(kRaw) + "all/#_k0/value/").c_str()));
      Vmdb_FreeCtx(other);
      ASSERT_EQ(0, Vmdb_EndTransaction(ctx, TRUE));
   }
   EXPECT_EQ(want, Elements(std::string(kRaw) + "all/"));
   // Places at the start, on both sides of 512 and 1024, and at the very end, where a batch that
   // loses or repeats a key would show.
   for (int i : {0, 511, 512, 513, 1023, 1024, 1299}) {
      std::string elem = std::string(kRaw) + "all/#_k" + std::to_string(i) + "/";
      EXPECT_EQ("k" + std::to_string(i), Get(elem + "key/"));
      EXPECT_EQ("v" + std::to_string(i), Get(elem + "value/"));
   }
}

// Runs the test once without and once with the caller's transaction.
INSTANTIATE_TEST_SUITE_P(Transactions, RwCfgRawMany, ::testing::Bool());

/* The raw record read at once holds what one Vmdb_Set per key of the
 * file builds, for odd keys too, and again over an earlier read. */
struct RawFiles {
   // Also the last part of the test's name, so it must be unique among the files and made of
   // letters, digits or underscores.
   const char *name;
   std::string first, second;
};

class RwCfgRawGolden : public RwCfg, public ::testing::WithParamInterface<RawFiles> {};

// The second text is read over the first without clearing either record. Setting keys one by one
// removes nothing, so the raw reading must not either: after both Plain files displayName is still
// Box, memsize has become 512 and guestOS has been added.
TEST_P(RwCfgRawGolden, MatchesOneSetPerKey)
{
   // Same length as kRaw, with #2 for #1. This matters because the limit on path length must cut
   // off the same keys in both records.
   static const char kOneByOne[] = "/vm/#2/vmx/rawCfgState/val/";
   for (const std::string *text : {&GetParam().first, &GetParam().second}) {
      VmdbVmCfgAccessor *a = Dict(*text);
      ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, kRaw));
      ASSERT_EQ(0, VmdbVmCfg_CfgReadRaw(ctx, a));
      // The callback is a plain function pointer and cannot capture, so the context and the base
      // path travel through its data pointer.
      struct Out {
         VmdbCtx *ctx;
         std::string base;
      } out = {ctx, std::string(kOneByOne) + "all/"};
      Dictionary_Iterate(
         dict,
         [](const char *name, const char *value, int, void *data) {
            Out *o = static_cast<Out *>(data);
            std::string elem = o->base + "#_" + name + "/";
            // Measured with value/, the longer of the two paths, so a key is left out as a whole
            // and never gets a key/ without its value/. The fixed parts take 40 bytes: the name of
            // VMDB_PATH_MAX - 50 bytes fits with 10 to spare, the one of VMDB_PATH_MAX does not.
            if (strchr(name, '/') != NULL || elem.size() + strlen("value/") > VMDB_PATH_MAX) {
               return;
            }
            if (Vmdb_Set(o->ctx, (elem + "key/").c_str(), name) == 0) {
               Vmdb_Set(o->ctx, (elem + "value/").c_str(), value != NULL ? value : "");
            }
         },
         &out, FALSE);
      std::string raw, oneByOne;
      ASSERT_EQ(0, Vmdb_GetSubtreeImage(ctx, kRaw, &raw));
      ASSERT_EQ(0, Vmdb_GetSubtreeImage(ctx, kOneByOne, &oneByOne));
      // Two empty images would also be equal, so this keeps the comparison from passing on
      // nothing.
      EXPECT_FALSE(raw.empty());
      EXPECT_EQ(oneByOne, raw);
   }
}

// Counts down from count - 1 to 0: ManyKeys(1100, "v") starts with z1099.k = "v1099" and ends with
// z0.k = "v0". The later file of 700 keys then replaces z0 to z699 and leaves the other 400 with
// their v values.
std::string
ManyKeys(int count, const char *value)
{
   std::string text;
   for (int i = count; i-- > 0;) {
      text += "z" + std::to_string(i) + ".k = \"" + value + std::to_string(i) + "\"\n";
   }
   return text;
}

INSTANTIATE_TEST_SUITE_P(
   Files, RwCfgRawGolden,
   ::testing::Values(
      RawFiles{"Plain", "displayName = \"Box\"\nmemsize = \"256\"\n",
               "memsize = \"512\"\nguestOS = \"other\"\n"},
      /* Keys that are prefixes of others, bytes above 127, empty values,
       * a key too long for an element and one with a "/". */
      RawFiles{"OddKeys",
               "a.b = \"1\"\na = \"2\"\na.b.c = \"3\"\nab = \"\"\na-b = \"5\"\n~x = \"6\"\n"
               "\xc3\xa9t\xc3\xa9 = \"7\"\nsome/where = \"8\"\n" +
                  std::string(VMDB_PATH_MAX, 'k') + " = \"9\"\n" +
                  std::string(VMDB_PATH_MAX - 50, 'l') + " = \"10\"\n",
               "a = \"two\"\na.b = \"\"\nnew.key = \"x y\"\n"},
      /* Escaped bytes, values with blanks, quotes and the escape
       * itself (a key given twice does not load). */
      RawFiles{"Escapes",
               "k = \"1\"\ne = \"a|22b|7Cc|0Ad\"\n"
               "q = \"  x  \"\n",
               "k = \"4\"\ne = \"|22\"\nk.k = \"5\"\n"},
      /* More keys than one commit carries, in falling order. */
      RawFiles{"ManyKeys", ManyKeys(1100, "v"), ManyKeys(700, "w")}),
   [](const ::testing::TestParamInfo<RawFiles> &info) { return info.param.name; });

// A second context listens to the record while the same file is read again. An unchanged record
// gives no update to wait for, so a node outside it is set last as a sentinel, and the updates
// seen by then are examined.
TEST_F(RwCfg, SecondReadSetsNoTextNode)
{
   std::string file = "displayName = \"Box\"\nguestOS = \"winxphome\"\nannotation = \"a\"\n"
                      "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"d.hvdk\"\n"
                      "ethernet0.present = \"TRUE\"\nsound.present = \"TRUE\"\n"
                      "sharedFolder.maxNum = \"2\"\nsharedFolder1.present = \"TRUE\"\n"
                      "sharedFolder1.hostPath = \"/h\"\nsharedFolder1.guestName = \"g\"\n";
   ASSERT_EQ(0, Read(file));
   /* Changes of text nodes from here on are counted. */
   VmdbCtx *reader;
   ASSERT_EQ(0, Vmdb_AllocCtx(db, &reader));
   // Static because the callback below captures nothing and can still reach it. It outlives the
   // test body, hence the clear for a repeated run.
   static std::vector<std::string> changed;
   changed.clear();
   Vmdb_SetCtxParam(reader, VMDB_CTXPARAM_CALLBACK_FN,
                    (uintptr_t)(VmdbCallbackFn)[](void *, VmdbCbFunction, VmdbUpdate *l) {
                       for (; l != NULL; l = l->next) {
                          changed.push_back(l->path);
                       }
                    });
   ASSERT_EQ(0, Vmdb_PollRegister(reader, VmdbPollGtk_Get()));
   // The function given here serves as a mere token: the context's own callback receives the
   // updates and ignores that argument.
   ASSERT_EQ(0, Vmdb_RegisterCallback(reader, kVal, VMDB_CBMASK_SUBTREE | VMDB_CBMASK_LIST,
                                      (VmdbCbFunction)abort));
   ASSERT_EQ(0, Vmdb_RegisterCallback(reader, "/q/z/", VMDB_CBMASK_LIST, (VmdbCbFunction)exit));
   ASSERT_EQ(0, Read(file));
   ASSERT_EQ(0, Vmdb_Set(ctx, "/q/z/", "sentinel"));
   // Updates arrive through the poll loop, so the loop has to run before the list can hold
   // anything.
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return !changed.empty(); }));
   /* Nothing moved, the shared folder neither. */
   for (const std::string &p : changed) {
      // Any other path is a node of the record that the second read touched.
      EXPECT_EQ("/q/z/", p);
   }
   EXPECT_EQ("/h", Get("sharedFolder/#1/hostPath/"));
   Vmdb_FreeCtx(reader);
}

// The keys and values try to climb out of the record by path, to overflow numbers and to name
// devices out of range. The record's read may return an error, but the raw reading must succeed
// and skip the keys that cannot be elements.
TEST_F(RwCfg, HostileFileChangesNothingOutside)
{
   std::string longName(400, 'n');
   std::string longValue(100000, 'v');
   std::string file =
      "a/../../../../q/z = \"escape\"\n"
      "../../q.z = \"escape\"\n" +
      longName + " = \"x\"\n"
      "displayName = \"" + longValue + "\"\n"
      "numvcpus = \"lots\"\n"
      "memsize = \"-99999999999\"\n"
      "sharedFolder.maxNum = \"99999999999999\"\n"
      "ide0:0.present = \"yes\"\n"
      "ide9:9.present = \"TRUE\"\n"
      "scsi0:99.present = \"TRUE\"\n"
      "floppy0.fileType = \"weird\"\n"
      "serial0.present = \"TRUE\"\nserial0.fileType = \"/etc\"\n"
      "ethernet0.present = \"TRUE\"\nethernet0.connectionType = \"../../x\"\n"
      "mouse.hostType = \"../../../q/z\"\n";
   VmdbLogMark mark;
   int ret = Read(file);
   EXPECT_GE(ret, VMDB_E_TYPEMISMATCH - 100);   /* a status, whatever it is */
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, kRaw));
   EXPECT_GE(VmdbVmCfg_CfgReadRaw(ctx, &acc), 0);
   // SetUp stored this text. Both the first key and the value of mouse.hostType are aimed at this
   // node.
   EXPECT_EQ("outside", Get("/q/z/"));
   EXPECT_TRUE(mark.Has("has no element. Skipped.")) << mark.Text();
   /* Only the record and the raw record hold values. */
   std::string roots;
   // Walks the whole database and collects each path that lies in neither record and is not /q/z/.
   // rfind with position 0 tests for a prefix. Collecting the paths makes a failure name the stray
   // nodes.
   VmdbDb_WalkSubtree(
      db, "/", FALSE,
      [](void *data, const char *, const char *key, void *) -> int {
         std::string k = key;
         if (k.rfind("/vm/#1/vmx/cfgState/val/", 0) != 0 &&
             k.rfind("/vm/#1/vmx/rawCfgState/val/all/", 0) != 0 && k != "/q/z/") {
            *static_cast<std::string *>(data) += k + " ";
         }
         return 0;
      },
      &roots);
   EXPECT_EQ("", roots);
}

} // namespace
