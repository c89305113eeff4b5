/* vmhsProj_test.cpp --
 *    Projects: createProj and the files it writes, loading a managed
 *    project (default names, named files, unreadable policies, names
 *    that leave the project's directory), the state requests that keep
 *    the files in step, addMVM and createRecoveryKey.
 */
#include <sys/stat.h>

#include "crypto.h"
#include "cryptoKey.h"
#include "vmhsUtilTestUtil.h"

namespace {

// Shared state of the project tests: dir_ is the project's directory, file_ the project file in
// it, proj_ the root of the project managed last, and cmdElem_ the operation subtree of the last
// command. Tests may point file_ elsewhere before they use the helpers.
class VmhsProjTest : public VmhsUtilTest {
protected:
   void SetUp() override {
      VmhsUtilTest::SetUp();
      dir_ = HomePath("team");
      ASSERT_EQ(0, mkdir(dir_.c_str(), 0755));
      file_ = dir_ + "/team.hvtm";
   }
   /* Manages file_ (written first from text); the project root. */
   int ManageProj(const std::string &text, std::string *root = NULL) {
      // The file is written anew on every call, so a test can load several texts one after another
      // under the same name.
      WriteFile(file_, text);
      char path[VMDB_PATH_BUF_SIZE] = "";
      int ret = VMHS_ManageProj(hs_, file_.c_str(), 0, path);
      // Taken over whatever the result is. The failing tests use this path, through root, to check
      // that nothing was left in the tree.
      proj_ = path;
      if (root != NULL) {
         *root = path;
      }
      return ret;
   }
   std::string LastError() {
      // No error text comes as NULL, which would not do for building a std::string.
      const char *e = VMHS_GetLastError(hs_);
      return e != NULL ? e : "";
   }
   /* Issues op on the project's own command array; its outcome. */
   std::string ProjCmd(const std::string &op, const Values &in) {
      std::string elem = NewCmdElement(proj_ + "cmd/");
      // Operation and inputs are set in one transaction, so the command is not seen before its
      // inputs are there.
      EXPECT_EQ(0, Vmdb_BeginTransaction(ctx_));
      EXPECT_EQ(0, Vmdb_Set(ctx_, (elem + "op").c_str(), op.c_str()));
      for (const auto &v : in) {
         EXPECT_EQ(0, Vmdb_Set(ctx_, (elem + "op/" + op + "/in/" + v.first).c_str(),
                               v.second.c_str())) << v.first;
      }
      EXPECT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
      // Kept for a look at the command afterwards: for addMVM it ends in "op/addMVM/", under which
      // "in/" and "out/" are found.
      cmdElem_ = elem + "op/" + op + "/";
      return Outcome(elem);
   }
   static bool Exists(const std::string &path) {
      struct stat st;
      // lstat does not follow a link, so a dangling symbolic link counts as existing too, which
      // suits the checks that nothing was created.
      return lstat(path.c_str(), &st) == 0;
   }
   static bool IsDir(const std::string &path) {
      struct stat st;
      // stat follows links, unlike Exists, so a link to a directory counts as a directory.
      return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
   }
   static bool Has(const std::string &text, const std::string &needle) {
      return text.find(needle) != std::string::npos;
   }
   /* createProj's inputs for file_ with the three files named. */
   Values CreateInputs() {
      // Reads file_ when called, so a test that changes the project's path must do so first. The
      // three create options are off; tests that need them switch them on in their copy.
      return {{"file", file_},
              {"createDir", "0"},
              {"createContentsDir", "0"},
              {"createObfuscationKey", "0"},
              {"projVal/displayName", "Team"},
              {"projVal/app/policyFile", "app.hvpl"},
              {"projVal/app/prefFile", "prefs.ini"},
              {"projVal/host/settingsFile", "settings.ini"}};
   }

   std::string dir_;
   std::string file_;
   // Ends in a slash, since names such as "cmd/" are appended directly.
   std::string proj_;
   std::string cmdElem_;
};

/* Vmdb keys of a project file for two present MVMs and one that is not. */
const char kTwoMvms[] =
   "displayName = \"T\"\n"
   "mvm.a.present = \"1\"\n"
   "mvm.a.displayName = \"A\"\n"
   "mvm.b.present = \"1\"\n"
   "mvm.c.present = \"0\"\n";


// Creates a project with the three create options on and then one with them off, and compares what
// ends up in the project file, the policy file and the tree of directories.
TEST_F(VmhsProjTest, CreateProjWritesTheProjectAndItsFiles)
{
   // Neither "new" nor "deeper" exists yet, so createDir has to make both levels.
   std::string sub = dir_ + "/new/deeper";
   file_ = sub + "/team.hvtm";
   Values in = CreateInputs();
   for (auto &v : in) {
      if (v.first.compare(0, 6, "create") == 0) {
         v.second = "1";
      }
   }
   // The credentials are given so that their absence from the written file can be checked below.
   in.push_back({"projVal/activeDirectory/username", "alice"});
   in.push_back({"projVal/activeDirectory/password", "s3cret"});
   in.push_back({"projVal/mvm/#1/ldapDirty", "1"});
   EXPECT_EQ("done", Run("util/proj/", "createProj", in));

   std::string project = ReadFile(file_);
   EXPECT_TRUE(Has(project, "displayName = \"Team\"")) << project;
   EXPECT_TRUE(Has(project, "mvm.1.ldapDirty")) << project;
   // The leading newline ties the match to the start of a line, so a longer key that ends in
   // "projid" is not taken.
   size_t at = project.find("\nprojid = \"");
   ASSERT_NE(std::string::npos, at) << project;
   // 11 is the length of the text searched for, newline and opening quote included. What remains
   // is cut at the closing quote, so projid = "ab" yields ab.
   std::string id = project.substr(at + 11);
   id = id.substr(0, id.find('"'));
   EXPECT_EQ(47u, id.size()) << id;
   // The states of the app and the host belong to files of their own, so the project file must
   // hold their names but not their contents.
   for (const char *absent : {"app.policyState", "app.prefState",
                              "host.settingsState", "alice", "s3cret"}) {
      EXPECT_FALSE(Has(project, absent)) << absent << "\n" << project;
   }
   EXPECT_TRUE(IsDir(sub + "/Project contents"));

   std::string policy = ReadFile(sub + "/app.hvpl");
   // The policy must carry the same id that was written to the project file.
   EXPECT_TRUE(Has(policy, "uiExpose.support.projid = \"" + id + "\"")) << policy;
   at = policy.find("uiExpose.keys.configProtectKey = \"");
   ASSERT_NE(std::string::npos, at) << policy;
   // 34 is the length of the searched text up to and including the opening quote, so the key
   // starts right behind it.
   std::string keyText = policy.substr(at + 34);
   keyText = keyText.substr(0, keyText.find('"'));
   CryptoKey *key = NULL;
   // A successful import shows that the policy holds a complete exported key and not just some
   // text. The key object belongs to the test, which frees it.
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS,
             CryptoKey_Import(keyText.c_str(), keyText.size(), NULL, &key));
   EXPECT_STREQ(CRYPTO_NAME_AES_128, CryptoCipher_ToString(CryptoKey_GetCipher(key)));
   CryptoKey_Free(key);
   struct stat st;
   ASSERT_EQ(0, stat((sub + "/app.hvpl").c_str(), &st));
   // The mask leaves the nine permission bits: 0600 lets the owner read and write and gives nobody
   // else access.
   EXPECT_EQ(0600u, st.st_mode & 0777) << "the file holds a key";

   EXPECT_TRUE(Exists(sub + "/prefs.ini"));
   EXPECT_TRUE(Has(ReadFile(sub + "/settings.ini"), "useRecommendedLockedMemSize"))
      << ReadFile(sub + "/settings.ini");

   /* Without the key option the policy holds no key. */
   file_ = dir_ + "/plain.hvtm";
   EXPECT_EQ("done", Run("util/proj/", "createProj", CreateInputs()));
   EXPECT_TRUE(Has(ReadFile(dir_ + "/app.hvpl"), "configProtectKey = \"\"\n"));
   EXPECT_FALSE(IsDir(dir_ + "/Project contents"));
}


// Replaces one input at a time. An empty name gives code -1 and a name that leads out of the
// project's directory gives -6, with the message naming the input at fault.
TEST_F(VmhsProjTest, CreateProjRefusesEmptyNamesAndNamesOutsideTheProject)
{
   const struct {
      const char *input;
      const char *value;
      const char *outcome;
   } rows[] = {
      {"file", "", "error -1 createProj.invalidProjFile"},
      {"projVal/app/policyFile", "", "error -1 createProj.invalidAppPolicy"},
      {"projVal/app/prefFile", "", "error -1 createProj.invalidAppPrefs"},
      {"projVal/host/settingsFile", "", "error -1 createProj.invalidHostSettings"},
      {"projVal/app/policyFile", "../out.hvpl", "error -6 createProj.invalidAppPolicy"},
      {"projVal/app/prefFile", "/tmp/out.ini", "error -6 createProj.invalidAppPrefs"},
      {"projVal/host/settingsFile", "a/../../out.ini",
       "error -6 createProj.invalidHostSettings"},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(std::string(r.input) + "=" + r.value);
      Values in;
      // Starts from inputs that would succeed and swaps a single one, so the outcome can come from
      // that input alone.
      for (const auto &v : CreateInputs()) {
         in.push_back({v.first, v.first == r.input ? r.value : v.second});
      }
      EXPECT_EQ(r.outcome, Run("util/proj/", "createProj", in));
   }
   // These are the places the refused names lead to. From the project's directory,
   // "a/../../out.ini" goes down one step and up two, which ends in the home directory.
   EXPECT_FALSE(Exists(HomePath("out.hvpl")));
   EXPECT_FALSE(Exists(HomePath("out.ini")));
   EXPECT_FALSE(Exists("/tmp/out.ini"));
}


TEST_F(VmhsProjTest, ManagingAMissingProjectFails)
{
   char path[VMDB_PATH_BUF_SIZE] = "";
   std::string missing = dir_ + "/none.hvtm";
   // The call fails with VMDB_E_MESSAGE, the code for which the readable text is left in the last
   // error.
   EXPECT_EQ(VMDB_E_MESSAGE, VMHS_ManageProj(hs_, missing.c_str(), 2, path));
   EXPECT_EQ("The project file could not be found.\n", LastError());
   EXPECT_EQ("", Peek(std::string(path) + "projPath"));
   // The failed attempt must not keep a lock on the path it was given.
   EXPECT_FALSE(LockedElsewhere(missing));
   EXPECT_EQ(1, VMHS_UnmanageProj(hs_, path)) << "nothing stays registered";
}


TEST_F(VmhsProjTest, LoadingWithoutFileNamesWritesTheDefaultNames)
{
   ASSERT_EQ(0, ManageProj(kTwoMvms));
   std::string val = proj_ + "projState/val/";
   EXPECT_EQ("T", Get(val + "displayName"));
   EXPECT_EQ("preferences.ini", Get(val + "app/prefFile"));
   EXPECT_EQ("app.hvpl", Get(val + "app/policyFile"));
   EXPECT_EQ("config.ini", Get(val + "host/settingsFile"));
   // The number counts the MVMs that are present, in order: a gets 1 and b gets 2. The one with
   // present = "0" gets neither a number nor a name.
   EXPECT_EQ("vmPolicy 1.hvpl", Get(val + "mvm/#a/policyFile"));
   EXPECT_EQ("vmPolicy 2.hvpl", Get(val + "mvm/#b/policyFile"));
   EXPECT_EQ("", Get(val + "mvm/#c/policyFile")) << "not present";
   // Loading settles the names in the tree but does not create these files; the requests that
   // write them come later.
   for (const char *f : {"preferences.ini", "app.hvpl", "config.ini",
                         "vmPolicy 1.hvpl"}) {
      EXPECT_FALSE(Exists(dir_ + "/" + f)) << f;
   }
   EXPECT_TRUE(IsDir(dir_ + "/Project Resources"));
   EXPECT_EQ(host_, Get(proj_ + "host"));
   EXPECT_EQ(file_, Get(proj_ + "projPath"));
   EXPECT_NE("", Get(proj_ + "lastModified"));
   EXPECT_EQ("1", Get(proj_ + "present"));
}


TEST_F(VmhsProjTest, LoadingReadsTheNamedFilesAndCreatesMissingSettings)
{
   // A value of "TRUE" in the file is read into the tree as "1", and the key pref.grabOnKeyPress
   // appears there under mks/.
   WriteFile(dir_ + "/p.ini", "pref.grabOnKeyPress = \"TRUE\"\n");
   WriteFile(dir_ + "/a.hvpl", "uiExpose.support.projid = \"P1\"\n");
   ASSERT_EQ(0, mkdir((dir_ + "/m").c_str(), 0755));
   // A name with a subdirectory is allowed as long as it stays below the project's directory.
   WriteFile(dir_ + "/m/vm.hvpl", "support.projName = \"Mine\"\n");
   ASSERT_EQ(0, ManageProj("app.prefFile = \"p.ini\"\n"
                           "app.policyFile = \"a.hvpl\"\n"
                           "host.settingsFile = \"s.ini\"\n"
                           "mvm.a.present = \"1\"\n"
                           "mvm.a.policyFile = \"m/vm.hvpl\"\n"
                           "mvm.b.present = \"1\"\n"
                           "mvm.b.policyFile = \"gone.hvpl\"\n"));
   std::string val = proj_ + "projState/val/";
   EXPECT_EQ("1", Get(val + "app/prefState/val/mks/grabOnKeyPress"));
   EXPECT_EQ("P1", Get(val + "app/policyState/val/uiExpose/support/projid"));
   EXPECT_EQ("Mine", Get(val + "mvm/#a/policyState/val/support/projName"));
   EXPECT_EQ("gone.hvpl", Get(val + "mvm/#b/policyFile")) << "a missing one is only logged";
   // s.ini does not exist before the load. Unlike a policy or preferences file, a missing settings
   // file is created, with defaults such as this one.
   EXPECT_EQ("useDefault", Get(val + "host/settingsState/val/allVMMemoryLimit"));
   EXPECT_TRUE(Has(ReadFile(dir_ + "/s.ini"), "useRecommendedLockedMemSize"));
}


// A policy file that exists but cannot be parsed stops the load, while a missing one, as in the
// test above, does not.
TEST_F(VmhsProjTest, UnreadablePolicyFilesFailTheLoad)
{
   // text is a format: its %s takes the full path of the policy file, not the relative name from
   // the project file.
   const struct {
      const char *key;
      const char *text;
   } rows[] = {
      {"app.policyFile", "Could not load application policy file %s.\n"},
      {"mvm.a.policyFile", "Could not load virtual machine policy file %s.\n"},
   };
   WriteFile(dir_ + "/bad.hvpl", "this is no dictionary line\n");
   for (const auto &r : rows) {
      SCOPED_TRACE(r.key);
      std::string root;
      // The MVM is present in both rows, as its policy file is looked at only for a present one;
      // the key of the row decides which policy is the bad one.
      EXPECT_EQ(VMDB_E_MESSAGE,
                ManageProj("mvm.a.present = \"1\"\n" + std::string(r.key) +
                           " = \"bad.hvpl\"\n", &root));
      char expected[1024];
      snprintf(expected, sizeof expected, r.text, (dir_ + "/bad.hvpl").c_str());
      EXPECT_EQ(expected, LastError());
      EXPECT_EQ("", Peek(root + "projPath")) << "the load was discarded";
      // 1 is the answer for a project that is not registered, so the failed load has left nothing
      // to unmanage.
      EXPECT_EQ(1, VMHS_UnmanageProj(hs_, root.c_str()));
   }
}


TEST_F(VmhsProjTest, FileNamesThatLeaveTheProjectDirectoryAreRefused)
{
   // Makes "out/s.ini" a name with no ".." and no leading slash that still ends up in /tmp.
   // Comparing the text of the name would not catch it; the link has to be resolved.
   ASSERT_EQ(0, symlink("/tmp", (dir_ + "/out").c_str()));
   const struct {
      const char *key;
      const char *name;
      const char *text;
   } rows[] = {
      {"app.prefFile", "../p.ini", "Invalid preferences file"},
      {"app.policyFile", "/etc/passwd", "Invalid policy file"},
      {"host.settingsFile", "x/../../s.ini", "Invalid host settings file"},
      {"host.settingsFile", "out/s.ini", "Invalid host settings file"},
      {"mvm.a.policyFile", "../../m.hvpl", "Invalid policy file"},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      // Made anew in each round and before the load, so that it covers the log of this row alone.
      VmdbLogMark mark;
      std::string root;
      // A bad name gives VMDB_E_INVALIDARG, which sets it apart from a file that could not be
      // loaded, reported as VMDB_E_MESSAGE.
      EXPECT_EQ(VMDB_E_INVALIDARG,
                ManageProj("mvm.a.present = \"1\"\n" + std::string(r.key) +
                           " = \"" + r.name + "\"\n", &root));
      EXPECT_EQ(r.text, LastError());
      EXPECT_EQ("", Peek(root + "projPath"));
      EXPECT_FALSE(mark.Has("Could not load")) << "nothing was read";
   }
   // The settings file is the one a load would create, so these two places show that no refused
   // name was followed: "x/../../s.ini" leads to the home directory and "out/s.ini" to /tmp.
   EXPECT_FALSE(Exists(HomePath("s.ini")));
   EXPECT_FALSE(Exists("/tmp/s.ini"));
}


// One request mixes values that belong in the file with some that must not get there. The whole
// set has to arrive in the tree, but user name, password and ldapDirty stay out of the file and
// the credentials out of the log.
TEST_F(VmhsProjTest, ProjectStateKeepsTheDirectoryCredentialsOutOfTheFile)
{
   ASSERT_EQ(0, ManageProj(kTwoMvms));
   VmdbLogMark mark;
   EXPECT_EQ("done", Request(proj_ + "projState/",
                             {{"displayName", "Renamed"},
                              {"activeDirectory/server", "dc.example"},
                              {"activeDirectory/username", "alice"},
                              {"activeDirectory/password", "s3cret"},
                              {"mvm/#a/present", "1"},
                              {"mvm/#a/ldapDirty", "1"}}));
   std::string project = ReadFile(file_);
   EXPECT_TRUE(Has(project, "displayName = \"Renamed\"")) << project;
   // The server's address is no credential and is saved, so the activeDirectory part is filtered
   // by value and not dropped as a whole.
   EXPECT_TRUE(Has(project, "dc.example")) << project;
   for (const char *absent : {"alice", "s3cret", "ldapDirty"}) {
      EXPECT_FALSE(Has(project, absent)) << absent << "\n" << project;
   }
   // In memory the values remain available to clients for as long as the project is managed.
   std::string val = proj_ + "projState/val/";
   EXPECT_EQ("Renamed", Get(val + "displayName"));
   EXPECT_EQ("alice", Get(val + "activeDirectory/username"));
   EXPECT_EQ("s3cret", Get(val + "activeDirectory/password"));
   EXPECT_EQ("1", Get(val + "mvm/#a/ldapDirty"));
   EXPECT_NE("", Get(proj_ + "lastModified"));
   EXPECT_FALSE(mark.Has("s3cret"));
   EXPECT_FALSE(mark.Has("alice"));
}


TEST_F(VmhsProjTest, PolicyAndPreferenceRequestsWriteAndReloadTheirFiles)
{
   ASSERT_EQ(0, ManageProj(kTwoMvms));
   std::string val = proj_ + "projState/val/";
   std::string policy = val + "app/policyState/";
   /* The policy file must exist and load before it is written. */
   EXPECT_EQ("error -55 Could not write policy file",
             Request(policy, {{"uiExpose/support/projid", "X1"}}));
   // An empty file is enough: it loads without error, and the request then writes its value into
   // it.
   WriteFile(dir_ + "/app.hvpl", "");
   EXPECT_EQ("done", Request(policy, {{"uiExpose/support/projid", "X1"}}));
   EXPECT_TRUE(Has(ReadFile(dir_ + "/app.hvpl"), "uiExpose.support.projid = \"X1\""));
   EXPECT_EQ("X1", Get(policy + "val/uiExpose/support/projid"));

   // Preferences differ from the policy here: preferences.ini does not exist yet and is created by
   // the request.
   EXPECT_EQ("done", Request(val + "app/prefState/", {{"mks/grabOnKeyPress", "1"}}));
   EXPECT_TRUE(Has(ReadFile(dir_ + "/preferences.ini"), "pref.grabOnKeyPress"));
   EXPECT_EQ("1", Get(val + "app/prefState/val/mks/grabOnKeyPress"));

   // Set by hand so that the request has a mark to clear. For an MVM's policy, clearing it is the
   // visible effect; the file is not touched.
   Set(val + "mvm/#a/ldapDirty", "1");
   EXPECT_EQ("done", Request(val + "mvm/#a/policyState/", {}));
   EXPECT_EQ("0", Get(val + "mvm/#a/ldapDirty"));
   EXPECT_FALSE(Exists(dir_ + "/vmPolicy 1.hvpl")) << "not written by the request";

   // The names are looked up when a request comes, not remembered from the load, so emptying them
   // now makes the next requests fail.
   Set(val + "app/policyFile", "");
   Set(val + "app/prefFile", "");
   Set(val + "mvm/#a/policyFile", "");
   EXPECT_EQ("error -6 Invalid policy file", Request(policy, {}));
   EXPECT_EQ("error -6 Invalid preferences file", Request(val + "app/prefState/", {}));
   EXPECT_EQ("error -6 Invalid policy file", Request(val + "mvm/#a/policyState/", {}));
   // A name changed after the load is checked again too, so it cannot lead out of the directory at
   // this point either.
   Set(val + "app/policyFile", "../elsewhere.hvpl");
   EXPECT_EQ("error -6 Invalid policy file", Request(policy, {}));
}


TEST_F(VmhsProjTest, AddMvmTakesTheFirstFreeDirectoryName)
{
   ASSERT_EQ(0, ManageProj("displayName = \"T\"\n"));
   // "X" is taken by a directory and "X 2" by a file, so the search goes on to "X 3".
   ASSERT_EQ(0, mkdir((dir_ + "/X").c_str(), 0755));
   WriteFile(dir_ + "/X 2", "a file takes the name too\n");
   EXPECT_EQ("done", ProjCmd("addMVM", {{"mvm/#1/dirName", "X"},
                                        {"mvm/#1/val/displayName", "M"},
                                        {"mvm/#1/val/present", "1"},
                                        {"mvm/#1/val/policyFile", "vm.hvpl"},
                                        {"mvm/#1/val/policyState/val/support/projName",
                                         "Mine"}}));
   EXPECT_TRUE(IsDir(dir_ + "/X 3"));
   EXPECT_TRUE(Has(ReadFile(dir_ + "/X 3/vm.hvpl"), "support.projName = \"Mine\""));
   // The element under mvm/ is named by host services and not by the "#1" of the command, so the
   // test finds it by listing.
   std::vector<std::string> mvms = Elements(proj_ + "projState/val/mvm/");
   ASSERT_EQ(1u, mvms.size());
   // The policy file was given relative to the MVM's directory and is stored relative to the
   // project's, with the directory name that was really chosen: "vm.hvpl" becomes "X 3/vm.hvpl".
   EXPECT_EQ("X 3/vm.hvpl", Get(mvms[0] + "policyFile"));
   EXPECT_EQ("M", Get(mvms[0] + "displayName"));
   std::string project = ReadFile(file_);
   EXPECT_TRUE(Has(project, "policyFile = \"X 3/vm.hvpl\"")) << project;
   EXPECT_FALSE(Has(project, "Mine")) << "the policy has its own file";

   // The policy file's name is judged together with the directory. "../../vm.hvpl" below "Y" goes
   // up past the project's directory and is refused, as is "../Y" with a harmless file name.
   const struct {
      const char *dir;
      const char *policyFile;
      const char *outcome;
   } rows[] = {
      {"", "vm.hvpl", "error -6 No directory specified for added MVM"},
      {"Y", "", "error -6 Invalid policy file"},
      {"../Y", "vm.hvpl", "error -6 Invalid policy file"},
      {"Y", "../../vm.hvpl", "error -6 Invalid policy file"},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.dir);
      EXPECT_EQ(r.outcome, ProjCmd("addMVM", {{"mvm/#1/dirName", r.dir},
                                              {"mvm/#1/val/policyFile",
                                               r.policyFile}}));
   }
   // The checks come before the directory is made, so a refused command leaves none behind.
   EXPECT_FALSE(Exists(dir_ + "/Y"));
   EXPECT_FALSE(Exists(HomePath("Y")));
   // Still the single MVM from above: the refusals have not added a half-built element.
   EXPECT_EQ(1u, Elements(proj_ + "projState/val/mvm/").size());
}


TEST_F(VmhsProjTest, CreateRecoveryKeyFailsWithoutAPublicKeyCipher)
{
   ASSERT_EQ(0, ManageProj("displayName = \"T\"\n"));
   // The password is left out here, and the command is refused for its arguments before a cipher
   // matters.
   EXPECT_EQ("error -6 Invalid arguments to create recovery key.",
             ProjCmd("createRecoveryKey", {{"keyName", "k"}, {"keyDir", dir_ + "/"}}));
   EXPECT_EQ("", Peek(cmdElem_ + "in/password"));

   VmdbLogMark mark;
   const CryptoCipher *cipher = NULL;
   // The test makes the same lookup itself to learn which error to expect, so the text is not
   // written out here. It relies on the lookup failing, which the assertion checks first.
   CryptoError lookup = CryptoCipher_FromString("RSA-2048", &cipher);
   ASSERT_NE(CRYPTO_ERROR_SUCCESS, lookup);
   EXPECT_EQ("error -1 " + std::string(Crypto_ErrorText(lookup)),
             ProjCmd("createRecoveryKey", {{"keyName", "k"},
                                           {"keyDir", dir_ + "/"},
                                           {"password", "pw-9x"}}));
   EXPECT_EQ("", Peek(cmdElem_ + "in/password")) << "unset once read";
   EXPECT_EQ("", Peek(cmdElem_ + "out/publicKey"));
   // Neither half of the key pair may be left on disk when the command fails.
   EXPECT_FALSE(Exists(dir_ + "/k.priv"));
   EXPECT_FALSE(Exists(dir_ + "/k.pub"));
   // The password must not show up in the log either, although the command that carried it has
   // failed.
   EXPECT_FALSE(mark.Has("pw-9x"));
}

} // namespace
