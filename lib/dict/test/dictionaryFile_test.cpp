/* dictionaryFile_test.cpp --
 *    Loading and writing files: lines kept byte for byte, where new
 *    entries go, the errors of bad files, crash-safe replacement, owners,
 *    modes and links, the interpreter line, and the encrypted layout.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "childProcess.h"
#include "testLog.h"

#include "dictionary.h"
#include "dictionaryInt.h"
#include "msgRecorder.h"

namespace {

// Checks how dictionaries are loaded from files and written back, together with the messages, file
// attributes and log output that go with it. The fixture loads text from one file and writes to
// another, so the source stays intact and a test can write repeatedly. Messages are recorded from
// set-up to tear-down and compared as text. Tests that change the process, such as its standard
// input, user or log, run that part in a child. Some set up owners and device nodes, for which
// they need root rights.
class DictionaryFileTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      StartRecordingMessages();
      dict = Dictionary_Create();
   }
   void TearDown() override
   {
      Dictionary_Free(dict);
      Msg_Reset(FALSE);
      StopRecordingMessages();
   }
   /* Loads text from a file; returns the load's result. */
   bool LoadText(const std::string &text)
   {
      WriteFile(path, text);
      return Dictionary_Load(dict, path.c_str(), DICT_LEVEL_TAG_DEFAULT);
   }
   std::string Written()
   {
      EXPECT_TRUE(Dictionary_Write(dict, out.c_str())) << Msg_GetMessages();
      return ReadFile(out);
   }
   TempDir tmp;
   std::string path = tmp / "in.cfg";
   std::string out = tmp / "out.cfg";
   Dictionary *dict = nullptr;
};

// The lines differ in spacing, quoting, line ends and comments, so that a writer which normalizes
// anything is noticed. The duplicate must stay the ninth line, since the expected message names
// that number.
const char kMessy[] =
   "#!/usr/bin/halvex -x\n"
   "# A configuration file\n"
   "\n"
   "config.version = \"8\"\n"
   "  odd.spacing\t=   on   # trailing comment\n"
   "crlf.line = \"yes\"\r\n"
   "\r\n"
   "dup = first\n"
   "DUP = second\n"
   "quoted = \"x|22y|7cz\"\n"
   "   # indented comment\n"
   "tab = \"a\tb\"\n"
   "last = 1\n";

TEST_F(DictionaryFileTest, WritesBackByteForByteAndRendersOnlyChanges)
{
   // A repeated name makes the load return false, yet the whole file is read, as the lookups below
   // show.
   EXPECT_FALSE(LoadText(kMessy));     // the second definition
   EXPECT_EQ(std::string(Msg_GetMessages()),
             "File \"" + path + "\" line 9: Variable `DUP' is already "
             "defined.\n");
   Msg_Reset(FALSE);

   char *q = Dict_GetString(dict, nullptr, "quoted");
   // |22 decodes to a quote and |7c to the bar itself. Lower-case hex digits are accepted on
   // input.
   EXPECT_STREQ(q, "x\"y|z");
   free(q);
   q = Dict_GetString(dict, nullptr, "dup");
   EXPECT_STREQ(q, "first");
   free(q);
   EXPECT_TRUE(Dict_GetBool(dict, FALSE, "odd.spacing"));
   q = Dict_GetString(dict, nullptr, "crlf.line");
   EXPECT_STREQ(q, "yes");
   free(q);
   // Reading values, even as another type, does not count as a change. The write therefore
   // reproduces the file, including its second definition of dup.
   EXPECT_FALSE(Dictionary_IsModified(dict));
   EXPECT_EQ(Written(), kMessy);

   // The name is matched in any case, but the rewritten line keeps the file's spelling. Its odd
   // spacing and trailing comment are lost, because a changed line is rendered anew.
   Dict_SetBool(dict, FALSE, "ODD.SPACING");
   Dict_SetString(dict, "no", "crlf.line");
   Dict_SetString(dict, "x\"y|z\t#", "quoted");
   std::string expected = kMessy;
   // Applies one edit at a time to the expected text and fails when the old line is absent, so a
   // change in kMessy cannot go unnoticed here.
   auto replace = [&](const std::string &from, const std::string &to) {
      size_t at = expected.find(from);
      ASSERT_NE(at, std::string::npos);
      expected.replace(at, from.size(), to);
   };
   replace("  odd.spacing\t=   on   # trailing comment\n",
           "odd.spacing = \"FALSE\"\n");
   // A changed line keeps its own line end, here CRLF.
   replace("crlf.line = \"yes\"\r\n", "crlf.line = \"no\"\r\n");
   // The tab is written as it is, "#" becomes |23, and the bar comes back with upper-case hex
   // digits.
   replace("quoted = \"x|22y|7cz\"\n", "quoted = \"x|22y|7Cz\t|23\"\n");
   EXPECT_EQ(Written(), expected);
   // The write went to another file and leaves the modified mark set.
   EXPECT_TRUE(Dictionary_IsModified(dict));   // writing changes nothing
}

/* A line in the usual form is written back from its entry; reading it as
 * another type must still give the bytes the file had, not the typed
 * value's rendering. */
TEST_F(DictionaryFileTest, UsualLinesReadAsOtherTypesWriteBackAsTheyWere)
{
   const struct {
      const char *line;
      void (*read)(Dictionary *dict);
   } cases[] = {
      {"hex = \"0x10\"", [](Dictionary *d) { EXPECT_EQ(Dict_GetInt(d, 0, "hex"), 16); }},
      {"plus = \"+7\"", [](Dictionary *d) { EXPECT_EQ(Dict_GetInt(d, 0, "PLUS"), 7); }},
      {"yes = \"yes\"", [](Dictionary *d) { EXPECT_TRUE(Dict_GetBool(d, FALSE, "yes")); }},
      {"num = \"1e3\"", [](Dictionary *d) { EXPECT_EQ(Dict_GetDouble(d, 0, "num"), 1000); }},
      {"bad = \"many\"", [](Dictionary *d) { Dict_GetInt(d, 0, "bad"); }},
      {"str = \"text\"", [](Dictionary *d) {
          char *s = Dict_GetString(d, nullptr, "str");
          EXPECT_STREQ(s, "text");
          free(s);
          // Setting the value that is already there must leave the line as it was.
          Dict_SetString(d, "text", "str");
       }},
   };
   std::string text;
   for (const auto &c : cases) {
      // The length so far picks the line end, which mixes the two kinds: the first line gets LF
      // and brings the text to 13 bytes, so the second gets CRLF.
      text += std::string(c.line) + (text.size() % 2 ? "\r\n" : "\n");
   }
   ASSERT_TRUE(LoadText(text)) << Msg_GetMessages();
   for (const auto &c : cases) {
      SCOPED_TRACE(c.line);
      c.read(dict);
   }
   // The read of "many" as a number is made for its side effects, and messages from it are of no
   // interest here.
   Msg_Reset(FALSE);
   EXPECT_EQ(Written(), text);

   /* A changed value is rendered, the rest stays as read. */
   Dict_SetInt(dict, 17, "hex");
   std::string expected = text;
   expected.replace(expected.find("0x10"), 4, "17");
   EXPECT_EQ(Written(), expected);
}


/* A line text ending in CR without a CRLF end reloads unchanged. */
TEST_F(DictionaryFileTest, ManyNamesKeepTheirOrderAndBytes)
{
   /* Far more names than a small fixed table holds well: every one is
    * found in any case, written back byte for byte, and a name unset and
    * set again goes to the end. */
   const int n = 20000;
   std::string text;
   // The remainder repeats the first part of the name every 97 entries, while the full index keeps
   // the names distinct.
   for (int i = 0; i < n; i++) {
      text += "dev" + std::to_string(i % 97) + ".Key" + std::to_string(i) +
              " = \"" + std::to_string(i) + "\"\n";
   }
   ASSERT_TRUE(LoadText(text)) << Msg_GetMessages();
   for (int i = 0; i < n; i += 7) {
      // Spelled in the opposite case to the file, so a lookup that respects case would fail.
      std::string name = "DEV" + std::to_string(i % 97) + ".key" + std::to_string(i);
      ASSERT_EQ(Dict_GetInt(dict, -1, "%s", name.c_str()), i) << name;
   }
   // Both parts occur in the file but not together: key2 belongs to dev2.
   EXPECT_FALSE(Dictionary_IsDefined(dict, "dev1.key2"));
   // Compared inside EXPECT_TRUE so that a failure does not print two texts of 20000 lines.
   EXPECT_TRUE(Written() == text);
   for (int i = 0; i < n; i += 10) {
      Dictionary_Unset(dict, ("dev" + std::to_string(i % 97) + ".key" +
                              std::to_string(i)).c_str());
   }
   // dev0.key0 was among the names just removed. Set again, it counts as new: it takes this
   // spelling and moves to the end.
   Dict_SetInt(dict, 0, "dev0.key0");
   std::string expected;
   for (int i = 1; i < n; i++) {
      // Leaves out the removed names; index 0 is skipped by the loop's start and added after it.
      if (i % 10 == 0) {
         continue;
      }
      expected += "dev" + std::to_string(i % 97) + ".Key" + std::to_string(i) +
                  " = \"" + std::to_string(i) + "\"\n";
   }
   expected += "\ndev0.key0 = \"0\"\n";
   std::string got = Written();
   size_t at = std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin();
   EXPECT_TRUE(got == expected) << "first difference at " << at << ": "
                                << got.substr(at, 40) << " / " << expected.substr(at, 40);
   EXPECT_EQ(Dict_GetInt(dict, -1, "dev3.key3"), 3);
   // The default comes back, so the name is really gone, while the neighbour checked above is
   // still found.
   EXPECT_EQ(Dict_GetInt(dict, -1, "dev10.key10"), -1);
}


TEST_F(DictionaryFileTest, TrailingCarriageReturnsSurviveAWrite)
{
   const struct {
      const char *name;
      std::string text;
   } cases[] = {
      { "last line without LF", std::string("a = b\r") },
      { "line cut at a NUL", std::string("a = b\r\0junk\nc = 1\n", 18) },
      { "comment", std::string("a = b\r\r\n# c\r") },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      Dictionary_Free(dict);
      dict = Dictionary_Create();
      LoadText(c.text);
      char *v = Dict_GetString(dict, nullptr, "a");
      EXPECT_STREQ("b\r", v);
      free(v);
      std::string first = Written();
      // Looks at the stored line itself, because a comment's text cannot be reached through a
      // getter.
      std::string lastText = dict->lastLine->text;

      Dictionary_Free(dict);
      dict = Dictionary_Create();
      LoadText(first);
      v = Dict_GetString(dict, nullptr, "a");
      // The first write ended such a line with CRLF after its own CR. Cutting that end off again
      // leaves the same text, so the second round changes nothing.
      EXPECT_STREQ("b\r", v);
      free(v);
      EXPECT_EQ(lastText, dict->lastLine->text);
      EXPECT_EQ(first, Written());
   }
}

TEST_F(DictionaryFileTest, NewEntriesGoAtTheEnd)
{
   // An empty line parts new entries from those of the file, unless the file already has one or
   // holds just comments.
   struct Case {
      const char *file;       // nullptr: an empty dictionary
      bool top;
      const char *written;
   } cases[] = {
      { "a = 1\n", false, "a = 1\n\nb = \"2\"\n" },
      { "a = 1\n\n", false, "a = 1\n\nb = \"2\"\n" },
      /* Parted once already (an earlier write's new keys): no more
       * empty lines with each later batch. */
      { "a = 1\n\nz = 3\n", false, "a = 1\n\nz = 3\nb = \"2\"\n" },
      { "# c1\n# c2\n", false, "# c1\n# c2\nb = \"2\"\n" },
      { nullptr, false, "b = \"2\"\n" },
      { "# c1\n", true, "# c1\nb = \"2\"\n" },
      /* A top entry on a file with lines is not dropped. */
      { "a = 1\n", true, "a = 1\n\nb = \"2\"\n" },
   };
   for (const Case &c : cases) {
      if (c.file != nullptr) {
         ASSERT_TRUE(LoadText(c.file));
      } else {
         Dictionary_Clear(dict);
      }
      // A lookup leaves its default recorded under this name, and such a record must not reach the
      // file.
      Dict_GetInt(dict, 7, "recorded.default");
      const char *two = "2";
      Dictionary_Set(dict, &two, DICT_STRING | (c.top ? DICT_FLAG_TOP : 0),
                     "b");
      EXPECT_EQ(Written(), c.written) << (c.file ? c.file : "(empty)");
   }

   Dictionary_Clear(dict);
   Dict_GetBool(dict, TRUE, "only.a.default");
   // With no lines to write, the file gets a single LF instead of being empty.
   EXPECT_EQ(Written(), "\n");

   ASSERT_TRUE(LoadText("a = 1\n"));
   Dictionary_Unset(dict, "A");
   EXPECT_EQ(Written(), "\n");
}

TEST_F(DictionaryFileTest, BadFilesGiveTheirErrors)
{
   // The names defined and undefined show how far the load got. A syntax error stops it, so c
   // stays unknown, whereas after a duplicate the rest is still read and b is defined.
   struct Case {
      std::string text;
      std::string message;
      const char *defined;       // defined after the load
      const char *undefined;
   } cases[] = {
      { "a = 1\nb = 2 3\nc = 4\n", "line 2: Syntax error.\n", "a", "c" },
      { "a = \"open\n", "line 1: Syntax error.\n", nullptr, "a" },
      { "a = 1\nx y\n", "line 2: Syntax error.\n", "a", "x" },
      { "=1\n", "line 1: Syntax error.\n", nullptr, "" },
      { "a = 1\nA = 2\nb = 3\n",
        "line 2: Variable `A' is already defined.\n", "b", nullptr },
   };
   for (const Case &c : cases) {
      Msg_Reset(FALSE);
      EXPECT_FALSE(LoadText(c.text)) << c.text;
      // Exact equality also shows that one message is posted per load and no more follow.
      EXPECT_EQ(std::string(Msg_GetMessages()),
                "File \"" + path + "\" " + c.message) << c.text;
      if (c.defined != nullptr) {
         EXPECT_TRUE(Dictionary_IsDefined(dict, c.defined)) << c.text;
      }
      if (c.undefined != nullptr) {
         EXPECT_FALSE(Dictionary_IsDefined(dict, c.undefined)) << c.text;
      }
   }

   /* Failures before reading leave the dictionary as it was. */
   ASSERT_TRUE(LoadText("kept = 1\n"));
   Msg_Reset(FALSE);
   std::string missing = tmp / "missing.cfg";
   EXPECT_FALSE(Dictionary_Load(dict, missing.c_str(), 18));
   EXPECT_EQ(std::string(Msg_GetMessages()),
             "Unable to get information about file \"" + missing +
             "\": No such file or directory.\n");
   Msg_Reset(FALSE);
   EXPECT_FALSE(Dictionary_Load(dict, tmp.path().c_str(), 18));
   EXPECT_EQ(std::string(Msg_GetMessages()),
             "\"" + tmp.path() + "\" is a directory.\n");
   // Neither a missing file nor a directory gets as far as emptying the dictionary.
   EXPECT_TRUE(Dictionary_IsDefined(dict, "kept"));

   /* Append adds to what is there; NULL just empties a load. */
   WriteFile(path, "more = 2\r\n");
   EXPECT_TRUE(Dictionary_Append(dict, path.c_str(), 18));
   EXPECT_TRUE(Dictionary_IsDefined(dict, "kept"));
   EXPECT_EQ(Dict_GetInt(dict, 0, "more"), 2);
   EXPECT_TRUE(Dictionary_Load(dict, nullptr, 18));
   EXPECT_FALSE(Dictionary_IsDefined(dict, "kept"));
}

TEST_F(DictionaryFileTest, AppendFillsNamesThatOnlyHadADefault)
{
   // This lookup leaves the name recorded without a value. The append must fill it in and not
   // report it as already defined.
   char *s = Dict_GetString(dict, nullptr, "msg.some.id");
   EXPECT_EQ(s, nullptr);
   WriteFile(path, "msg.some.id = \"translated\"\n");
   EXPECT_TRUE(Dictionary_Append(dict, path.c_str(), 0));
   s = Dict_GetString(dict, nullptr, "msg.some.id");
   EXPECT_STREQ(s, "translated");
   free(s);
}

TEST_F(DictionaryFileTest, StandardInputIsDash)
{
   WriteFile(path, "a = 1\nbad line\n");
   // Redirecting standard input affects the process as a whole, so it is done in a child.
   ChildResult r = RunInChild([&] {
      CHILD_CHECK(freopen(path.c_str(), "r", stdin) != NULL);
      Dictionary *d = Dictionary_Create();
      CHILD_CHECK(!Dictionary_Load(d, "-", 18));
      // The entry above the bad line is kept although the load failed.
      CHILD_CHECK(Dict_GetInt(d, 0, "a") == 1);
      CHILD_CHECK(strcmp(Msg_GetMessages(),
                         "File \"<stdin>\" line 2: Syntax error.\n") == 0);
      Dictionary_Free(d);
   }, tmp.path());
   EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(DictionaryFileTest, WriteErrors)
{
   std::string noDir = tmp / "no/such/dir.cfg";
   EXPECT_FALSE(Dictionary_Write(dict, noDir.c_str()));
   EXPECT_EQ(std::string(Msg_GetMessages()),
             "Cannot open configuration file \"" + noDir +
             "\": No such file or directory.\n");
   Msg_Reset(FALSE);

   // An empty path takes the same route as a missing directory and gives the same kind of message.
   EXPECT_FALSE(Dictionary_Write(dict, ""));
   EXPECT_EQ(std::string(Msg_GetMessages()),
             "Cannot open configuration file \"\": No such file or "
             "directory.\n");
   Msg_Reset(FALSE);

   /* A device is written to, not replaced by a regular file. */
   std::string full = tmp / "full";
   // On Linux, character device 1,7 is the one that reports a full disk on each write. It makes
   // the write fail without filling a real disk.
   ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
   EXPECT_FALSE(Dictionary_Write(dict, full.c_str()));
   EXPECT_EQ(std::string(Msg_GetMessages()),
             "Error writing to configuration file \"" + full +
             "\": No space left on device.\n");
   struct stat st;
   ASSERT_EQ(stat(full.c_str(), &st), 0);
   EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(DictionaryFileTest, ReplacingKeepsOwnerModeAndLinks)
{
   ASSERT_TRUE(LoadText("a = 1\n"));
   Dict_SetInt(dict, 2, "a");

   WriteFile(out, "old\n");
   ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
   // A mode that a newly created file would not usually get, so that finding it afterwards means
   // it was carried over.
   ASSERT_EQ(chmod(out.c_str(), 0640), 0);
   struct stat before;
   ASSERT_EQ(stat(out.c_str(), &before), 0);
   EXPECT_EQ(Written(), "a = \"2\"\n");
   struct stat after;
   ASSERT_EQ(stat(out.c_str(), &after), 0);
   EXPECT_EQ(after.st_mode & 07777, 0640u);
   EXPECT_EQ(after.st_uid, 65534u);
   EXPECT_EQ(after.st_gid, 65534u);
   EXPECT_NE(after.st_ino, before.st_ino);     // replaced, not rewritten

   /* A relative link keeps pointing at its target, which is written. */
   std::string link = tmp / "link.cfg";
   // The target is relative to the link's directory, so the writer has to resolve it from there
   // and not from the current directory.
   ASSERT_EQ(symlink("out.cfg", link.c_str()), 0);
   Dict_SetInt(dict, 3, "a");
   EXPECT_TRUE(Dictionary_Write(dict, link.c_str()));
   struct stat lst;
   ASSERT_EQ(lstat(link.c_str(), &lst), 0);
   EXPECT_TRUE(S_ISLNK(lst.st_mode));
   EXPECT_EQ(ReadFile(out), "a = \"3\"\n");

   /* A new file gets the mode the creation mask allows. */
   mode_t old = umask(027);
   std::string fresh = tmp / "fresh.cfg";
   EXPECT_TRUE(Dictionary_Write(dict, fresh.c_str()));
   umask(old);
   ASSERT_EQ(stat(fresh.c_str(), &after), 0);
   EXPECT_EQ(after.st_mode & 07777, 0640u);

   /* Nothing is left beside the files. */
   std::string listing;
   // The -A option lists hidden names as well, so a temporary file left by a write would show up.
   // Through a pipe ls prints one name per line.
   FILE *ls = popen(("ls -A '" + tmp.path() + "'").c_str(), "r");
   ASSERT_NE(ls, nullptr);
   char buf[256];
   while (fgets(buf, sizeof buf, ls) != nullptr) {
      listing += buf;
   }
   pclose(ls);
   EXPECT_EQ(listing, "fresh.cfg\nin.cfg\nlink.cfg\nout.cfg\n");
}

TEST_F(DictionaryFileTest, WithoutRightsToTheDirectoryOrTheFile)
{
   std::string dir = tmp / "locked";
   // This directory is writable by its owner alone, so the child, running as another user, can
   // change a file in it but not create one.
   ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
   std::string mine = dir + "/mine.cfg";
   std::string theirs = tmp / "theirs.cfg";
   std::string secret = dir + "/secret.cfg";
   WriteFile(mine, "a = 1\n");
   ASSERT_EQ(chown(mine.c_str(), 65534, 65534), 0);
   WriteFile(theirs, "t = 1\n");
   ASSERT_EQ(chmod(theirs.c_str(), 0644), 0);
   // The child may create and rename files here. It could therefore replace theirs.cfg through the
   // directory, and the test checks that the file's own mode is respected instead.
   ASSERT_EQ(chmod(tmp.path().c_str(), 0777), 0);
   WriteFile(secret, "s = 1\n");
   ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
   struct stat before;
   ASSERT_EQ(stat(mine.c_str(), &before), 0);

   ChildResult r = RunInChild([&] {
      // Changes the effective user alone, which is the one file access is checked against; -1
      // leaves the real user as it is.
      CHILD_CHECK(setresuid((uid_t)-1, 65534, 0) == 0);
      Dictionary *d = Dictionary_Create();

      /* The directory takes no new file: the file is rewritten. */
      CHILD_CHECK(Dictionary_Load(d, mine.c_str(), 18));
      Dict_SetInt(d, 2, "a");
      CHILD_CHECK(Dictionary_Write(d, mine.c_str()));

      /* A file we may not write is not replaced through the directory. */
      CHILD_CHECK(!Dictionary_Write(d, theirs.c_str()));
      CHILD_CHECK(std::string(Msg_GetMessages()) ==
                  "Cannot open configuration file \"" + theirs +
                  "\": Permission denied.\n");
      Msg_Reset(FALSE);

      CHILD_CHECK(!Dictionary_Load(d, secret.c_str(), 18));
      CHILD_CHECK(std::string(Msg_GetMessages()) ==
                  "Cannot open file \"" + secret + "\": Permission denied.\n");
      Dictionary_Free(d);
   }, tmp.path());
   // The checks below rely on the child having run to its end.
   ASSERT_EQ(r.status, 0) << r.err;

   struct stat after;
   ASSERT_EQ(stat(mine.c_str(), &after), 0);
   // The same inode shows that the file was rewritten in place, as opposed to the replacement seen
   // in the previous test.
   EXPECT_EQ(after.st_ino, before.st_ino);
   EXPECT_EQ(ReadFile(mine), "a = \"2\"\n");
   EXPECT_EQ(ReadFile(theirs), "t = 1\n");
}

/* The text a dictionary of n entries valued prefix<i> writes. */
std::string
BigText(int n, const std::string &prefix)
{
   std::string text;
   for (int i = 0; i < n; i++) {
      // The 40 filler characters make the file large: 2000 entries come to 117780 bytes, so a save
      // stopped halfway would leave a visibly short file.
      text += "entry" + std::to_string(i) + " = \"" + prefix +
              std::to_string(i) + std::string(40, 'x') + "\"\n";
   }
   return text;
}

TEST(DictionaryCrash, AKilledSaveLeavesTheOldOrTheNewFile)
{
   TempDir tmp;
   std::string path = tmp / "vm.cfg";
   const int n = 2000;
   const std::string a = BigText(n, "a");
   const std::string b = BigText(n, "b");
   WriteFile(path, a);

   for (int round = 0; round < 4; round++) {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
         // Built once before the loop, so that the child spends its time saving and a kill is
         // likely to land in a write.
         Dictionary *d[2] = { Dictionary_Create(), Dictionary_Create() };
         Msg_SetWaitForEnter(FALSE);
         Dictionary_LoadFromString(d[0], b.c_str(), 18, FALSE);
         Dictionary_LoadFromString(d[1], a.c_str(), 18, FALSE);
         // The child leaves this loop only by being killed or through _exit when a write fails. It
         // starts with text b, since the file already holds a.
         for (int i = 0;; i++) {
            if (!Dictionary_Write(d[i % 2], path.c_str())) {
               _exit(2);
            }
         }
      }
      /* Whenever it is looked at, and wherever the writer is killed, the
       * file is one of the two whole texts. */
      for (int look = 0; look < 100; look++) {
         std::string now = ReadFile(path);
         if (now != a && now != b) {
            ADD_FAILURE() << "round " << round << ", look " << look << ": "
                          << now.size() << " bytes";
            // Ends just the looking; the child is still killed and waited for below.
            break;
         }
      }
      kill(pid, SIGKILL);
      int status;
      waitpid(pid, &status, 0);
      // An exit of its own means that a write failed, in which case the round proved nothing.
      ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed";
      // The writer is gone now, so this is the state it left behind and not one still in motion.
      std::string now = ReadFile(path);
      EXPECT_TRUE(now == a || now == b) << "round " << round;
   }
}

/* "DICT %25s = %s\n" */
std::string
DumpLine(const std::string &name, const std::string &value)
{
   // Right-aligns the name in 25 columns: "s" gets 24 blanks before it. The subtraction is
   // unsigned, so name must not be longer than 25.
   return "DICT " + std::string(25 - name.size(), ' ') + name + " = " + value +
          "\n";
}

// The operations are plain functions without a context argument, so the test talks to them through
// these variables.
const DictionaryCryptoOps *savedOps;
std::string encryptedBody;
bool encryptFails;

// Clears the pointers without freeing them, as the key the test installs is no real object.
void
FakeDropKeys(Dictionary *dict)
{
   dict->key = nullptr;
   dict->keySafe = nullptr;
}

Bool
FakeEncrypt(Dictionary *dict, const void *body, size_t len, ByteBuf *out)
{
   (void)dict;
   encryptedBody.assign(static_cast<const char *>(body), len);
   const char lines[] = "encryption.keySafe = \"K\"\nencryption.data = \"D\"\n";
   // When a failure is asked for, nothing is appended. Otherwise the fixed lines stand in for the
   // sealed part.
   return !encryptFails && ByteBuf_Append(out, lines, sizeof lines - 1);
}

const DictionaryCryptoOps fakeOps = { FakeDropKeys, FakeEncrypt };

TEST_F(DictionaryFileTest, EncryptedLayoutAndHiddenValues)
{
   ASSERT_TRUE(LoadText("# lead\nplain = 1\n# mid\n"));
   savedOps = dictionaryCryptoOps;
   dictionaryCryptoOps = &fakeOps;
   // A key that is not null is enough to make the writer take the encrypted layout. The value is
   // no valid address and may be compared but not followed.
   dict->key = reinterpret_cast<struct CryptoKey *>(0x1);

   const char *x = "x";
   Dictionary_Set(dict, &x, DICT_STRING | DICT_FLAG_TOP, "t");
   Dictionary_Set(dict, &x, DICT_STRING | DICT_FLAG_CLEARTEXT, "c");
   Dict_SetString(dict, "z", "n");
   // Only the leading comment and the two flagged entries are left readable; the rest went to the
   // encryptor.
   EXPECT_EQ(Written(), "# lead\nt = \"x\"\nc = \"x\"\n"
                        "encryption.keySafe = \"K\"\nencryption.data = \"D\"\n");
   // The body is laid out like a plain file, with the comment in place and an empty line before
   // the new entry.
   EXPECT_EQ(encryptedBody, "plain = 1\n# mid\n\nn = \"z\"\n");

   encryptFails = true;
   WriteFile(out, "untouched\n");
   EXPECT_FALSE(Dictionary_Write(dict, out.c_str()));
   // The failure must come before the target is touched, so the old contents are still there.
   EXPECT_EQ(ReadFile(out), "untouched\n");
   encryptFails = false;

   std::string logName = tmp / "dump.log";
   ChildResult r = RunInChild([&] {
      StartTestLog(logName);
      Dictionary_LogDump(dict);
   }, tmp.path());
   EXPECT_EQ(r.status, 0) << r.err;
   std::string log = ReadFile(logName);
   EXPECT_NE(log.find(DumpLine("plain", "<not printed>")), std::string::npos)
      << log;
   // The values of the flagged entries are held back from the log too, although the file shows
   // them.
   EXPECT_EQ(log.find("= x"), std::string::npos) << log;

   // Freed while the fake operations are still installed, because the real ones must not see the
   // made-up key. The member is then cleared so that TearDown does not free the dictionary again.
   Dictionary_Free(dict);       // drops the keys through the ops
   dict = nullptr;
   dictionaryCryptoOps = savedOps;
}

TEST_F(DictionaryFileTest, LogDumpOfAPlainDictionary)
{
   ASSERT_TRUE(LoadText("s = text\n"));
   Dict_SetBool(dict, TRUE, "b");
   Dict_SetInt(dict, -3, "i");
   Dict_SetDouble(dict, 2.5, "d");
   Dict_GetInt(dict, 1, "recorded");
   std::string logName = tmp / "dump.log";
   ChildResult r = RunInChild([&] {
      StartTestLog(logName);
      Dictionary_LogDump(dict);
   }, tmp.path());
   EXPECT_EQ(r.status, 0) << r.err;
   std::string log = ReadFile(logName);
   // Searched as one block, so the four lines must follow each other in this order, with each type
   // in its own rendering.
   EXPECT_NE(log.find(Prefixed(DumpLine("s", "text") + DumpLine("b", "TRUE") +
                               DumpLine("i", "-3") + DumpLine("d", "2.5"))),
             std::string::npos) << log;
   // A default recorded by a lookup is no entry and is left out of the dump.
   EXPECT_EQ(log.find("recorded"), std::string::npos);
}

TEST_F(DictionaryFileTest, InterpreterLine)
{
   /* A path that does not run: the user is asked; Yes empties the line. */
   ASSERT_TRUE(LoadText("#!/no/such/program -a b\nx = 1\n"));
   // The index of the answer to give: 0 is Yes here, and 1 further down is No.
   questionAnswer = 0;
   EXPECT_TRUE(Dictionary_CheckExecLine(dict, "vm.cfg"));
   ASSERT_EQ(recordedQuestions.size(), 1u);
   EXPECT_EQ(recordedQuestions[0], "msg.dictionary.patchexecline");
   EXPECT_TRUE(Dictionary_IsModified(dict));
   // The interpreter line is emptied and not removed, which leaves a blank first line.
   EXPECT_EQ(Written(), "\nx = 1\n");
   // The arguments of the emptied line are remembered and put behind the new path. A second call
   // is refused, because the line exists by then.
   EXPECT_TRUE(Dictionary_AddExecLine(dict, "/usr/bin/new"));
   EXPECT_FALSE(Dictionary_AddExecLine(dict, "/usr/bin/other"));
   EXPECT_EQ(Written(), "#!/usr/bin/new -a b\n\nx = 1\n");

   /* No keeps it. */
   ASSERT_TRUE(LoadText("#!/no/such/program\nx = 1\n"));
   questionAnswer = 1;
   EXPECT_FALSE(Dictionary_CheckExecLine(dict, "vm.cfg"));
   EXPECT_FALSE(Dictionary_IsModified(dict));

   /* A program that runs needs nothing. */
   recordedQuestions.clear();
   // Blanks between "#!" and the path are allowed.
   ASSERT_TRUE(LoadText("#! /bin/sh -e\n"));
   EXPECT_FALSE(Dictionary_CheckExecLine(dict, "vm.cfg"));
   EXPECT_TRUE(recordedQuestions.empty());

   /* Arguments too long to keep: the user must mend the file. */
   ASSERT_TRUE(LoadText("#!/bin/sh " + std::string(100, 'a') + "\n"));
   recordedPosts.clear();
   EXPECT_TRUE(Dictionary_CheckExecLine(dict, "vm.cfg"));
   ASSERT_EQ(recordedPosts.size(), 1u);
   EXPECT_EQ(recordedPosts[0].severity, MSG_INFO);
   EXPECT_EQ(recordedPosts[0].text,
             "File \"vm.cfg\" contains an invalid path to the Halvex Pevrel "
             "executable. You must manually edit the file and correct the "
             "path.\n");

   // A comment, a relative path and an empty file all count as having no interpreter line to
   // check.
   for (const char *other : { "# comment\n", "#!relative/path\n", "" }) {
      ASSERT_TRUE(LoadText(other));
      EXPECT_FALSE(Dictionary_CheckExecLine(dict, "vm.cfg")) << other;
   }
   // The last load was of empty text, so there are no old arguments to add.
   EXPECT_TRUE(Dictionary_AddExecLine(dict, "/bin/x"));
   EXPECT_EQ(Written(), "#!/bin/x\n");
}

TEST_F(DictionaryFileTest, MakeExecutableAndHeaders)
{
   WriteFile(out, "");
   ASSERT_EQ(chmod(out.c_str(), 0644), 0);
   EXPECT_TRUE(Dictionary_MakeExecutable(out.c_str()));
   struct stat st;
   ASSERT_EQ(stat(out.c_str(), &st), 0);
   // Execution is granted to those who may read: 0644 becomes 0755, and below 0604 becomes 0705,
   // with the group still left out.
   EXPECT_EQ(st.st_mode & 07777, 0755u);
   ASSERT_EQ(chmod(out.c_str(), 0604), 0);
   EXPECT_TRUE(Dictionary_MakeExecutable(out.c_str()));
   ASSERT_EQ(stat(out.c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 07777, 0705u);
   EXPECT_FALSE(Dictionary_MakeExecutable((tmp / "none").c_str()));

   const char *const header[] = { "# h1", "# h2", nullptr };
   ASSERT_TRUE(LoadText("# h1\n# h2\na = 1\n"));
   Dictionary_EnsureHeader(header, dict);
   EXPECT_EQ(Written(), "# h1\n# h2\na = 1\n");
   ASSERT_TRUE(LoadText("# h1\na = 1\n"));
   Dictionary_EnsureHeader(header, dict);
   // A partly matching header does not count as present, so the full one goes in front and "# h1"
   // appears twice.
   EXPECT_EQ(Written(), "# h1\n# h2\n# h1\na = 1\n");
   Dictionary_Clear(dict);
   Dictionary_EnsureHeader(header, dict);
   Dict_SetInt(dict, 1, "k");
   // The new entry follows the comments directly, without an empty line between them.
   EXPECT_EQ(Written(), "# h1\n# h2\nk = \"1\"\n");
}

TEST_F(DictionaryFileTest, DeriveFileName)
{
   Dict_SetString(dict, "b.log", "disk.fileName");
   // The value of disk.fileName is taken relative to the directory of the given path, so b.log
   // lands in /vm.
   char *p = Dictionary_DeriveFileName(dict, "/vm/a.hvx", "disk", "fileName");
   EXPECT_STREQ(p, "/vm/b.log");
   free(p);
   Dict_SetString(dict, "", "empty.fileName");
   // An undefined name and, in the next check, an empty value both give no path at all.
   EXPECT_EQ(Dictionary_DeriveFileName(dict, "/vm/a.hvx", "none", "fileName"),
             nullptr);
   EXPECT_EQ(Dictionary_DeriveFileName(dict, "/vm/a.hvx", "empty", "fileName"),
             nullptr);
}

}  // namespace
