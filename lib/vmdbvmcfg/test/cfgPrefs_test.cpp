/* cfgPrefs_test.cpp --
 *    The preference, user configuration and hint files in the database,
 *    the merge of the layered files, files that exist but do not load,
 *    and the current path after every kind of operation.
 */
#include <sys/resource.h>

#include <functional>
#include <map>

#include "cfgFilesFixture.h"
#include "cfgTestRing.h"

namespace {

const char kPrefVal[] = "/user/prefState/val/";
const char kHintVal[] = "/user/hintsState/val/";

class CfgPrefs : public CfgFiles {
protected:
   int Load(int kind, const char *val) {
      return VmdbVmCfg_Load(ctx, val, NULL, NULL, kind, NULL);
   }
   int Save(int kind, const char *val, char **msg = NULL) {
      return VmdbVmCfg_Save(ctx, val, NULL, NULL, kind, msg);
   }
   /* id -> enabled of the hint elements. */
   std::map<std::string, std::string> Hints() {
      std::map<std::string, std::string> out;
      char cur[VMDB_PATH_BUF_SIZE] = "/user/hintsState/val/hint/#";
      char next[VMDB_PATH_BUF_SIZE];
      while (Vmdb_GetNextSibling(ctx, cur, next) == 0) {
         out[Get(std::string(next) + "id")] = Get(std::string(next) + "enabled");
         snprintf(cur, sizeof cur, "%s", next);
      }
      return out;
   }
   /* The names in the preferences' directory. */
   std::vector<std::string> PrefsDir() {
      std::vector<std::string> names;
      for (const std::string &p : dir.Entries()) {
         if (p.rfind(Home() + "/.halvex/", 0) == 0) {
            names.push_back(p.substr(Home().size() + 9));
         }
      }
      return names;
   }
};

TEST_F(CfgPrefs, MissingPreferencesLoadTheDefaultsAndTheFirstSaveMakesThem)
{
   ASSERT_EQ(0, Load(VMDBVMCFG_PREFS, kPrefVal));
   EXPECT_EQ("down", Get("/user/prefState/val/mks/hotkey/ctrl"));
   EXPECT_EQ("fitHostToGuest", Get("/user/prefState/val/diri/autoFitFullScreen"));

   /* No request pending: nothing to do. */
   EXPECT_EQ(1, Save(VMDBVMCFG_PREFS, kPrefVal));
   EXPECT_FALSE(Exists(Prefs()));

   Request("/user/prefState/", {{"mks/grabOnKeyPress", "1"}}, true);
   ASSERT_EQ(0, Save(VMDBVMCFG_PREFS, kPrefVal));
   EXPECT_EQ(0u, VmdbReadFile(Prefs()).find("pref.grabOnKeyPress = \"TRUE\"\n"));
   EXPECT_EQ(std::vector<std::string>{"preferences"}, PrefsDir());
   struct stat st;
   ASSERT_EQ(0, stat(Prefs().c_str(), &st));
   EXPECT_EQ(0600u, st.st_mode & 07777);

   /* The old file's mode is kept; values equal to the file's leave it
    * alone. */
   ASSERT_EQ(0, chmod(Prefs().c_str(), 0640));
   ASSERT_EQ(0, Load(VMDBVMCFG_PREFS, kPrefVal));
   Request("/user/prefState/", {{"mks/grabOnKeyPress", "0"}}, true);
   ASSERT_EQ(0, Save(VMDBVMCFG_PREFS, kPrefVal));
   EXPECT_EQ(0u, VmdbReadFile(Prefs()).find("pref.grabOnKeyPress = \"FALSE\"\n"));
   ASSERT_EQ(0, stat(Prefs().c_str(), &st));
   EXPECT_EQ(0640u, st.st_mode & 07777);
   ASSERT_EQ(0, Load(VMDBVMCFG_PREFS, kPrefVal));
   Age(Prefs());
   long long aged = MTime(Prefs());
   Request("/user/prefState/", {}, true);
   EXPECT_EQ(0, Save(VMDBVMCFG_PREFS, kPrefVal));
   EXPECT_EQ(aged, MTime(Prefs()));
}

/* A write that fails half-way (the file size limit of the process) leaves
 * the old file and no temporary file behind. */
TEST_F(CfgPrefs, FailedWriteKeepsTheOldPreferences)
{
   const char kOld[] = "pref.grabOnKeyPress = \"TRUE\"\n";
   WriteText(Prefs(), kOld);
   ASSERT_EQ(0, Load(VMDBVMCFG_PREFS, kPrefVal));
   Request("/user/prefState/", {{"diri/defaultVMPath", "path"},
                                {"diri/defaultVMPath/path", std::string(4000, 'v')}}, true);
   pid_t child = fork();
   ASSERT_GE(child, 0);
   if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim = {1024, 1024};
      setrlimit(RLIMIT_FSIZE, &lim);
      char *msg = NULL;
      int ret = Save(VMDBVMCFG_PREFS, kPrefVal, &msg);
      _exit(ret == VMDB_E_MESSAGE && msg != NULL && !Msg_HasPending() ? 0 : 1);
   }
   int status = 0;
   ASSERT_EQ(child, waitpid(child, &status, 0));
   ASSERT_TRUE(WIFEXITED(status));
   EXPECT_EQ(0, WEXITSTATUS(status));
   EXPECT_EQ(kOld, VmdbReadFile(Prefs()));
   EXPECT_EQ(std::vector<std::string>{"preferences"}, PrefsDir());
}

TEST_F(CfgPrefs, UserConfigurationUnderThePreferences)
{
   WriteText(UserConfig(), "pref.grabOnKeyPress = \"TRUE\"\npref.hotkey.shift = \"TRUE\"\n");
   WriteText(Prefs(), "pref.grabOnKeyPress = \"FALSE\"\n");
   ASSERT_EQ(0, Load(VMDBVMCFG_USER_CONFIG, kPrefVal));
   /* The preferences are read over it: their values and defaults win. */
   EXPECT_EQ("0", Get("/user/prefState/val/mks/grabOnKeyPress"));
   EXPECT_EQ("up", Get("/user/prefState/val/mks/hotkey/shift"));
   WriteText(Prefs(), "pref.hotkey.shift = \"TRUE\"\n");
   ASSERT_EQ(0, Load(VMDBVMCFG_USER_CONFIG, kPrefVal));
   EXPECT_EQ("0", Get("/user/prefState/val/mks/grabOnKeyPress"));
   EXPECT_EQ("down", Get("/user/prefState/val/mks/hotkey/shift"));

   /* The user configuration file is only read. */
   Request("/user/prefState/", {{"mks/grabOnKeyPress", "1"}}, true);
   EXPECT_EQ(VMDB_E_NOTFOUND, Save(VMDBVMCFG_USER_CONFIG, kPrefVal));
   EXPECT_EQ("pref.grabOnKeyPress = \"TRUE\"\npref.hotkey.shift = \"TRUE\"\n",
             VmdbReadFile(UserConfig()));
   EXPECT_EQ("pref.hotkey.shift = \"TRUE\"\n", VmdbReadFile(Prefs()));
}

TEST_F(CfgPrefs, HintsLoadAndSave)
{
   WriteText(Prefs(), "hints.hideAll = \"TRUE\"\nhint.one = \"TRUE\"\nHINT.Two = \"false\"\n"
                      "other = \"x\"\nhint.three = \"yes\"\n");
   for (int i = 0; i < 2; i++) {
      ASSERT_EQ(0, Load(VMDBVMCFG_HINTS, kHintVal));
      EXPECT_EQ("1", Get("/user/hintsState/val/hideAll"));
      EXPECT_EQ((std::map<std::string, std::string>{{"one", "1"}, {"Two", "0"}, {"three", "0"}}),
                Hints());
   }

   EXPECT_EQ(1, Save(VMDBVMCFG_HINTS, kHintVal));

   /* Every hint of the request is written; the other lines stay. */
   WriteText(Prefs(), "hint.one = \"TRUE\"\nhint.two = \"FALSE\"\nother = \"x\"\n");
   ASSERT_EQ(0, Load(VMDBVMCFG_HINTS, kHintVal));
   std::string val = Request("/user/hintsState/", {}, true);
   char elem[VMDB_PATH_BUF_SIZE];
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, val.c_str()));
   ASSERT_EQ(1, Vmdb_NewArrayIndex(ctx, "hint/#", elem));
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, "/"));
   Set(val + elem + "id", "new");
   Set(val + elem + "enabled", "0");
   /* An id that would make a line of its own is not written. */
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, val.c_str()));
   ASSERT_EQ(1, Vmdb_NewArrayIndex(ctx, "hint/#", elem));
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, "/"));
   Set(val + elem + "id", "x\nmsg.autoAnswer");
   Age(Prefs());
   long long aged = MTime(Prefs());
   EXPECT_EQ(1, Save(VMDBVMCFG_HINTS, kHintVal));
   EXPECT_EQ("hint.one = \"TRUE\"\nhint.two = \"FALSE\"\nother = \"x\"\n\nhint.new = \"FALSE\"\n",
             VmdbReadFile(Prefs()));
   EXPECT_NE(aged, MTime(Prefs()));

   /* A reset turns every hint of the file on, also those not loaded. */
   ASSERT_EQ(0, Load(VMDBVMCFG_HINTS, kHintVal));
   WriteText(Prefs(), VmdbReadFile(Prefs()) + "hint.later = \"FALSE\"\n");
   val = Request("/user/hintsState/", {}, true);
   Set(val.substr(0, val.size() - 4) + "param/reset", "1");
   EXPECT_EQ(1, Save(VMDBVMCFG_HINTS, kHintVal));
   EXPECT_EQ("hint.one = \"TRUE\"\nhint.two = \"TRUE\"\nother = \"x\"\n\n"
             "hint.new = \"TRUE\"\nhint.later = \"TRUE\"\n",
             VmdbReadFile(Prefs()));
}

TEST_F(CfgPrefs, HintsSaveUnderAnotherProcesssLock)
{
   WriteText(Prefs(), "hint.one = \"TRUE\"\n");
   ASSERT_EQ(0, Load(VMDBVMCFG_HINTS, kHintVal));
   Request("/user/hintsState/", {}, true);
   LockHolder holder(Prefs());
   char *msg = NULL;
   EXPECT_EQ(VMDB_E_MESSAGE, Save(VMDBVMCFG_HINTS, kHintVal, &msg));
   ASSERT_NE(nullptr, msg);
   EXPECT_NE(std::string::npos, std::string(msg).find("Failed to obtain a write lock on the file " + Prefs()));
   free(msg);
   EXPECT_EQ("hint.one = \"TRUE\"\n", VmdbReadFile(Prefs()));
}

/* A file that exists but does not load is never replaced, whatever the
 * kind; only a missing one is made. */
TEST_F(CfgPrefs, SaveKeepsAFileThatDoesNotLoad)
{
   std::vector<std::string> broken = {
      "pref.grabOnKeyPress = \"TRUE\"\nthis is no entry\n",
      "pref.grabOnKeyPress = \"TRUE\"\nPREF.grabOnKeyPress = \"FALSE\"\n",
   };
   if (geteuid() != 0) {
      broken.push_back("");   /* unreadable */
   }
   std::string vmFile = dir / "box.hvx";
   char vmRoot[VMDB_PATH_BUF_SIZE];
   ASSERT_EQ(0, VmdbVmCfg_GetVmPath(vmFile.c_str(), "host", vmRoot));
   std::string vmVal = std::string(vmRoot) + "vmx/cfgState/val";
   /* The user's preferences and hints started from their defaults: the
    * save makes the file anew and keeps the damaged one beside it. */
   const struct {
      const char *name;
      std::string file;
      std::function<void()> prepare;
      std::function<int()> save;
      bool keptAside;
   } kinds[] = {
      {"vm", vmFile, [] {},
       [&] {
          return VmdbVmCfg_SaveVmCfg(ctx, vmFile.c_str(), FALSE, NULL, NULL, vmVal.c_str(),
                                     NULL, 8, 4, NULL);
       }, false},
      {"prefs", Prefs(),
       [&] { Request("/user/prefState/", {{"mks/grabOnKeyPress", "0"}}, true); },
       [&] { return Save(VMDBVMCFG_PREFS, kPrefVal); }, true},
      {"host", HostConfig(), [&] { Request(Host("settingsState/"), {{"minVmMemPct", "10"}}); },
       [&] { return VmdbVmCfg_SaveSettings(ctx, hostRoot, NULL, NULL, NULL); }, false},
      {"hints", Prefs(), [&] { Request("/user/hintsState/", {{"hideAll", "1"}}); },
       [&] { return Save(VMDBVMCFG_HINTS, kHintVal); }, true},
   };
   for (const auto &k : kinds) {
      for (size_t i = 0; i < broken.size(); i++) {
         SCOPED_TRACE(std::string(k.name) + " " + std::to_string(i));
         WriteText(k.file, broken[i]);
         if (broken[i].empty()) {
            ASSERT_EQ(0, chmod(k.file.c_str(), 0));
         }
         k.prepare();
         VmdbLogMark mark;
         std::string bad = k.file + ".bad";
         if (k.keptAside) {
            EXPECT_GE(k.save(), 0);
            EXPECT_TRUE(mark.Has("the file that did not load is kept as " + bad)) << mark.Text();
            Dictionary *fresh = Dictionary_Create();
            EXPECT_TRUE(Dictionary_Load(fresh, k.file.c_str(), DICT_LEVEL_TAG_DEFAULT));
            Dictionary_Free(fresh);
            chmod(bad.c_str(), 0600);
            EXPECT_EQ(broken[i], VmdbReadFile(bad));
            unlink(bad.c_str());
         } else {
            EXPECT_EQ(VMDB_E_FILENOTFOUND, k.save());
            chmod(k.file.c_str(), 0600);
            EXPECT_EQ(broken[i], VmdbReadFile(k.file));
            EXPECT_NE(0, access(bad.c_str(), F_OK));
         }
         EXPECT_TRUE(mark.Has("VmdbVmCfg_UpdateFile: Could not load dictionary file " +
                              k.file + ": "));
         unlink(k.file.c_str());
      }
   }
}

TEST_F(CfgPrefs, MergedDictionaryOfTheLayeredFiles)
{
   char *msg = (char *)"untouched";
   Dictionary *merged = (Dictionary *)&msg;
   ASSERT_EQ(0, VmdbVmCfg_GetDictionary(NULL, &merged, &msg));
   EXPECT_EQ(nullptr, msg);
   ASSERT_NE(nullptr, merged);
   EXPECT_EQ(0, Dictionary_Iterate(merged, [](const char *, const char *, int, void *) {},
                                   NULL, FALSE));
   Dictionary_Free(merged);

   /* Weakest first; each file names itself in the keys it has. */
   const struct {
      std::string path;
      const char *name;
      const char *keys;
   } kFiles[] = {
      {dir / "lib/config", "libConfig", "abcdef"},
      {HostConfig(), "host", "bcdeg"},
      {UserConfig(), "userConfig", "cde"},
      {Prefs(), "prefs", "de"},
      {dir / "lib/settings", "libSettings", "e"},
   };
   for (const auto &f : kFiles) {
      std::string text;
      for (const char *k = f.keys; *k != '\0'; k++) {
         text += std::string(1, *k) + " = \"" + f.name + "\"\n";
      }
      WriteText(f.path, text);
   }
   ASSERT_EQ(0, VmdbVmCfg_GetDictionary(NULL, &merged, &msg));
   const struct {
      const char *key, *from;
   } kWinners[] = {
      {"a", "libConfig"}, {"b", "host"}, {"c", "userConfig"}, {"d", "prefs"},
      {"e", "libSettings"}, {"f", "libConfig"}, {"g", "host"},
   };
   for (const auto &w : kWinners) {
      char *v = Dict_GetString(merged, NULL, "%s", w.key);
      EXPECT_STREQ(w.from, v) << w.key;
      free(v);
   }
   Dictionary_Free(merged);

   /* One that cannot be opened spoils the merge. */
   Dictionary *enc = Dictionary_Create();
   Dict_SetString(enc, "secret", "hostId");
   CfgTestRing().Seal(enc, HostConfig());
   VmdbLogMark mark;
   merged = (Dictionary *)&msg;
   EXPECT_EQ(VMDB_E_MESSAGE, VmdbVmCfg_GetDictionary(NULL, &merged, &msg));
   EXPECT_EQ(nullptr, merged);
   EXPECT_NE(nullptr, msg);
   free(msg);
   EXPECT_TRUE(mark.Has("VmdbVmCfg_GetDictionary: could not load dictionary file " +
                        HostConfig() + ".\n"));
   EXPECT_FALSE(Msg_HasPending());

   /* Damaged preferences only give their defaults: the rest merges. */
   unlink(HostConfig().c_str());
   WriteText(Prefs(), "d = \"prefs\"\nthis is no entry\n");
   ASSERT_EQ(0, VmdbVmCfg_GetDictionary(NULL, &merged, &msg));
   char *v = Dict_GetString(merged, NULL, "%s", "d");
   EXPECT_STREQ("userConfig", v);
   free(v);
   Dictionary_Free(merged);
   EXPECT_TRUE(mark.Has("could not load dictionary file " + Prefs() + ".\n"));
   EXPECT_FALSE(Msg_HasPending());
}

/* Whatever an operation does, and however it ends, the context's current
 * path is what it was. */
TEST_F(CfgPrefs, EveryOperationRestoresTheCurrentPath)
{
   std::string vmFile = dir / "box.hvx";
   WriteText(vmFile, "config.version = \"8\"\ndisplayName = \"Box\"\nfloppy0.fileName = \"/dev/fd0\"\n");
   char vmRoot[VMDB_PATH_BUF_SIZE];
   ASSERT_EQ(0, VmdbVmCfg_GetVmPath(vmFile.c_str(), "host", vmRoot));
   std::string root = vmRoot;
   std::string missing = dir / "none.hvx";
   WriteText(HostConfig(), "");
   std::string sub = dir / "sub";
   ASSERT_EQ(0, mkdir(sub.c_str(), 0700));
   const std::function<void()> none = [] {};
   const struct {
      const char *name;
      std::function<void()> prepare;
      std::function<int()> op;
      int want;
   } kOps[] = {
      {"load vm", none,
       [&] { return VmdbVmCfg_LoadVm(ctx, vmRoot, vmFile.c_str(), NULL, NULL, NULL); }, 0},
      {"load missing vm", none,
       [&] { return VmdbVmCfg_LoadVm(ctx, vmRoot, missing.c_str(), NULL, NULL, NULL); },
       VMDB_E_VMXCORRUPT},
      {"save vm unchanged", [&] { Request(root + "vmx/cfgState/", {}, true); },
       [&] {
          return VmdbVmCfg_SaveVm(ctx, vmRoot, vmFile.c_str(), TRUE, NULL, NULL,
                                  (root + "vmx/cfgState/new").c_str(), NULL);
       }, 0},
      {"save vm changed", [&] { Request(root + "vmx/cfgState/", {{"annotation", "x"}}, true); },
       [&] {
          return VmdbVmCfg_SaveVm(ctx, vmRoot, vmFile.c_str(), TRUE, NULL, NULL,
                                  (root + "vmx/cfgState/new").c_str(), NULL);
       }, 0},
      {"save vm to missing file", none,
       [&] {
          return VmdbVmCfg_SaveVm(ctx, vmRoot, missing.c_str(), TRUE, NULL, NULL,
                                  (root + "vmx/cfgState/new").c_str(), NULL);
       }, VMDB_E_FILENOTFOUND},
      {"load prefs", none, [&] { return Load(VMDBVMCFG_PREFS, kPrefVal); }, 0},
      {"load user config", none, [&] { return Load(VMDBVMCFG_USER_CONFIG, kPrefVal); }, 0},
      {"load hints", none, [&] { return Load(VMDBVMCFG_HINTS, kHintVal); }, 0},
      {"save prefs without request", none, [&] { return Save(VMDBVMCFG_PREFS, kPrefVal); }, 1},
      {"save user config", none, [&] { return Save(VMDBVMCFG_USER_CONFIG, kPrefVal); },
       VMDB_E_NOTFOUND},
      {"load settings", none,
       [&] { return VmdbVmCfg_LoadSettings(ctx, hostRoot, NULL, NULL, NULL); }, 0},
      {"save stale settings", [&] { Request(Host("settingsState/"), {{"generationNo", "0"}}); },
       [&] { return VmdbVmCfg_SaveSettings(ctx, hostRoot, NULL, NULL, NULL); }, VMDB_E_STALE},
      {"raw settings without input", none,
       [&] { return VmdbVmCfg_SaveRaw(ctx, "", NULL, NULL, VMDBVMCFG_HOST_CONFIG, NULL); },
       VMDB_E_NOTFOUND},
      {"delete a directory", none,
       [&] { return VmdbVmCfg_DeleteFileAndUnset(ctx, sub.c_str(), vmRoot); }, VMDB_E_FAIL},
   };
   for (const auto &o : kOps) {
      SCOPED_TRACE(o.name);
      o.prepare();
      ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, "/user/cmd/"));
      EXPECT_EQ(o.want, o.op());
      EXPECT_EQ("/user/cmd/", Current());
   }
}

} // namespace
