/* msg_test.cpp --
 *    The pending message list, posting and its log blocks, catalogues and
 *    the check of their translations, questions answered by preferences,
 *    hints, progress, and the console callbacks.
 */
#include <gtest/gtest.h>

#include <locale.h>

#include <string>
#include <vector>

#include "childProcess.h"
#include "testLog.h"

#include "commonState.h"
#include "msg.h"
#include "msgInt.h"
#include "preference.h"

namespace {

const char kRule[] = "----------------------------------------\n";

/* What the test callbacks saw. */
struct Seen {
   std::vector<std::string> posts;          // "severity|id|text"
   std::vector<std::string> questions;      // "default|id|buttons...|text"
   std::vector<std::string> hints;
   std::vector<int> progress;
   Bool clearShowAgain = FALSE;
   int answer = 0;
};
Seen seen;

void
SeenPost(MsgSeverity severity, const char *text, const char *id)
{
   seen.posts.push_back(std::to_string(severity) + "|" + id + "|" + text);
}

int
SeenQuestion(int defaultIndex, const char *const *buttons, const char *text,
             const char *id)
{
   std::string s = std::to_string(defaultIndex) + "|" + id + "|";
   for (int i = 0; buttons[i] != NULL; i++) {
      s += std::string(buttons[i]) + "|";
   }
   seen.questions.push_back(s + text);
   return seen.answer;
}

int
SeenHint(const char *text, int buttonKind, Bool *showAgain)
{
   seen.hints.push_back(std::to_string(buttonKind) + "|" + text);
   if (seen.clearShowAgain) {
      *showAgain = FALSE;
   }
   return MSG_HINT_RESULT_CANCEL;
}

int
SeenProgress(const char *text, int percent, Bool cancelable)
{
   (void)text;
   (void)cancelable;
   seen.progress.push_back(percent);
   return 7;
}

int
SeenHook(const char *text)
{
   seen.posts.push_back(std::string("hook|") + text);
   return 42;
}

void
UseSeenCallbacks(void)
{
   MsgCallbackTable table = {};
   table.post = SeenPost;
   table.question = SeenQuestion;
   table.progress = SeenProgress;
   table.hint = SeenHint;
   table.postAlternate = SeenPost;
   table.questionAlternate = SeenQuestion;
   table.hintAlternate = SeenHint;
   table.hook = SeenHook;
   Msg_SetCallbacks(&table);
}

/*
 * In a child: the log on logName, preferences loaded from an empty home
 * (so that the tests can set them), libdir at dir, a UTF-8 locale.
 */
void
StartChild(const std::string &dir, const std::string &logName)
{
   setenv("HOME", dir.c_str(), 1);
   setlocale(LC_ALL, "C.UTF-8");
   StartTestLog(logName);
   CommonState_Create();
   Preference_DisableAutoSave();
   Preference_Init();
   Preference_SetString(dir.c_str(), "libdir");
   seen = Seen();
}

TEST(Msg, PostShowsEverythingAppendedInOneMessage)
{
   TempDir tmp;
   std::string logName = tmp / "x.log";

   ChildResult r = RunInChild([&] {
      StartTestLog(logName);
      Msg_Append(MSGID(msg.test.one) "One %d. ", 1);
      Msg_Append(MSGID(msg.test.two) "Two.\n");
      CHILD_CHECK(Msg_HasPending());
      CHILD_CHECK(strcmp(Msg_GetMessages(), "One 1. Two.\n") == 0);
      Msg_Post(MSG_WARNING, MSGID(msg.test.three) "Three %s.\n", "%s");
      CHILD_CHECK(!Msg_HasPending());
      CHILD_CHECK(strcmp(Msg_GetMessages(), "") == 0);
   }, tmp.path());

   ASSERT_EQ(r.status, 0) << r.err;
   /* Standard input is at end of file: the wait for Enter returns. */
   EXPECT_EQ(r.err, "\n\nHalvex Pevrel Warning:\nOne 1. Two.\nThree %s.\n\n"
                    "Press \"Enter\" to continue...\n");
   EXPECT_NE(ReadFile(logName).find(Prefixed(
                std::string("Msg_Post: Warning\n"
                            "[msg.test.one] One 1. [msg.test.two] Two.\n"
                            "[msg.test.three] Three %s.\n") + kRule)),
             std::string::npos) << ReadFile(logName);
}

TEST(Msg, PlainStringsAndNoWait)
{
   TempDir tmp;

   ChildResult r = RunInChild([&] {
      Msg_SetWaitForEnter(FALSE);
      Msg_Post(MSG_ERROR, "plain text\n");
      Msg_Post(MSG_INFO, MSGID(msg.test.info) "Info.\n");
   }, tmp.path());

   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_EQ(r.err, "\n\nHalvex Pevrel Error:\nplain text\n\n\n"
                    "\n\nHalvex Pevrel Information:\nInfo.\n\n\n");
}

TEST(Msg, ResetMovesPendingTextToTheLog)
{
   TempDir tmp;
   std::string logName = tmp / "x.log";

   ChildResult r = RunInChild([&] {
      StartTestLog(logName);
      Msg_Append(MSGID(msg.test.kept) "Logged.\n");
      Msg_Reset(TRUE);
      CHILD_CHECK(!Msg_HasPending());
      Msg_Append(MSGID(msg.test.gone) "Dropped.\n");
      Msg_Reset(FALSE);
      CHILD_CHECK(!Msg_HasPending());
      Msg_Reset(TRUE);    // nothing pending: nothing logged
      Msg_Append(MSGID(msg.test.taken) "Taken %d.\n", 1);
      const char *taken = Msg_GetMessagesAndReset();
      CHILD_CHECK(strcmp(taken, "Taken 1.\n") == 0);
      CHILD_CHECK(!Msg_HasPending());
   }, tmp.path());

   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_EQ(r.err, "");
   std::string text = ReadFile(logName);
   EXPECT_NE(text.find(Prefixed(std::string("Msg_Reset:\n"
                                            "[msg.test.kept] Logged.\n") +
                                kRule)),
             std::string::npos) << text;
   EXPECT_EQ(text.find("Dropped"), std::string::npos);
   EXPECT_EQ(CountOf(text, "Msg_Reset:"), 1u);
}

void
AppendWithId(char *id, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   Msg_AppendV(fmt, args, id);
   va_end(args);
}

TEST(Msg, IdMustBeShorterThan128)
{
   TempDir tmp;
   std::string ok = std::string(MSG_MAGIC) + "(" + std::string(127, 'i') +
                    ")fits";
   std::string bad = std::string(MSG_MAGIC) + "(" + std::string(128, 'i') +
                     ")too long";

   ChildResult r = RunInChild([&] {
      char id[MSG_MAX_ID];
      AppendWithId(id, ok.c_str());
      CHILD_CHECK(strlen(id) == 127);
      CHILD_CHECK(strcmp(Msg_GetMessages(), "fits") == 0);
      Msg_Reset(FALSE);
      Msg_SetWaitForEnter(FALSE);
      AppendWithId(id, bad.c_str());
   }, tmp.path());

   EXPECT_EQ(r.status, 255);
   EXPECT_EQ(r.err.rfind("NOT_IMPLEMENTED lib/user/msg.cpp:", 0), 0u) << r.err;
}

TEST(Msg, TranslationsMustTakeTheEnglishArguments)
{
   struct Case {
      const char *english, *translation;
      bool match;
   } cases[] = {
      { "Cannot open \"%s\": %s.\n", "Kann \"%s\" nicht öffnen: %s.\n", true },
      { "%d files in %s", "%2$s: %1$d Dateien", true },   // reordered
      { "%d%% of %u", "%i%% von %x", true },
      { "%-10.*s|%lu|%g", "%*.3s|%lx|%e", true },   // an int all the same
      { "%.*s", "%s", false },
      { "%*d", "%*i", true },
      { "%s", "%d", false },
      { "%d", "%ld", false },
      { "%s %s", "%s", false },
      { "%s", "%s %s", false },
      { "%s", "%n%s", false },
      { "%s", "%1$s %1$s", true },
      { "%s %d", "%2$d", false },        // a gap hides the first argument
      { "%s", "%1$s %s", false },        // mixed forms
      { "%lld %Lf", "%qd %Lg", true },
      { "plain", "auch %", false },
      { "50 %% done", "50 %% fertig", true },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(MsgFormatsMatch(c.english, c.translation), c.match)
         << c.english << " / " << c.translation;
   }
}

TEST(Msg, CatalogueTranslatesAndIsLogged)
{
   TempDir tmp;
   std::string logName = tmp / "x.log";
   std::string dir = tmp / "messages/de";
   ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
   WriteFile(dir + "/halvex.vmsg",
             "msg.dictionary.open = \"Kann Konfigurationsdatei |22%s|22 "
             "nicht öffnen: %s.|0A\"\n"
             "msg.test.bad = \"Schlecht %d %s|0A\"\n"
             "msg.test.order = \"%2$s zuerst, dann %1$d|0A\"\n"
             "msg.msg.error = \"Fehler\"\n");
   WriteFile(tmp / "tips.vmsg", "msg.test.tip = \"Tipp|0A\"\n");

   ChildResult r = RunInChild([&] {
      StartChild(tmp.path(), logName);
      UseSeenCallbacks();

      char *path = Msg_FormatCatalogPath("de", "halvex", "vmsg");
      CHILD_CHECK(std::string(path) == tmp.path() + "/messages/de/halvex.vmsg");
      free(path);

      Msg_Post(MSG_ERROR, MSGID(msg.test.english) "Before %d.\n", 1);
      CHILD_CHECK(!Msg_SetLocale("xx", "halvex"));
      CHILD_CHECK(Msg_GetLocale() == NULL);
      CHILD_CHECK(Msg_SetLocale("de", "halvex"));
      CHILD_CHECK(strcmp(Msg_GetLocale(), "de") == 0);

      Msg_Post(MSG_ERROR, MSGID(msg.dictionary.open)
               "Cannot open configuration file \"%s\": %s.\n", "a.cfg", "x");
      for (int i = 0; i < 2; i++) {
         Msg_Post(MSG_ERROR, MSGID(msg.test.bad) "Bad %s\n", "arg");
      }
      Msg_Post(MSG_ERROR, MSGID(msg.test.order) "%d, then %s\n", 2, "first");
      char *s = Msg_GetString(MSGID(msg.test.tip) "Tip\n");
      CHILD_CHECK(strcmp(s, "Tip\n") == 0);
      free(s);
      CHILD_CHECK(Msg_LoadMessageFile("de", (tmp / "tips.vmsg").c_str()));
      s = Msg_GetString(MSGID(msg.test.tip) "Tip\n");
      CHILD_CHECK(strcmp(s, "Tipp\n") == 0);
      free(s);
      CHILD_CHECK(!Msg_LoadMessageFile("de", NULL));

      CHILD_CHECK(seen.posts.size() == 5);
      CHILD_CHECK(seen.posts[0] == "3|msg.test.english|Before 1.\n");
      CHILD_CHECK(seen.posts[1] == "3|msg.dictionary.open|Kann "
                  "Konfigurationsdatei \"a.cfg\" nicht öffnen: x.\n");
      CHILD_CHECK(seen.posts[2] == "3|msg.test.bad|Bad arg\n");
      CHILD_CHECK(seen.posts[4] == "3|msg.test.order|first zuerst, dann 2\n");
      Msg_SetLocale(NULL, NULL);
      CHILD_CHECK(Msg_GetLocale() == NULL);
      Msg_Exit();
   }, tmp.path());

   ASSERT_EQ(r.status, 0) << r.err;
   std::string text = ReadFile(logName);
   /* Without a catalogue the block ends after the ids. */
   EXPECT_NE(text.find(Prefixed(std::string("Msg_Post: Error\n"
                                            "[msg.test.english] Before 1.\n") +
                                kRule)), std::string::npos) << text;
   EXPECT_NE(text.find("Cannot load message dictionary \"" + tmp.path() +
                       "/messages/xx/halvex.vmsg\".\n"), std::string::npos);
   /* Titles are looked up at the first post, before the catalogue. */
   EXPECT_NE(text.find(Prefixed(std::string(
                "Msg_Post: Error\n"
                "[msg.dictionary.open] Cannot open configuration file "
                "\"a.cfg\": x.\n"
                "[localized] Kann Konfigurationsdatei \"a.cfg\" nicht "
                "öffnen: x.\n") + kRule)), std::string::npos) << text;
   EXPECT_EQ(CountOf(text, "the translation of msg.test.bad does not take "
                           "the arguments"), 1u) << text;
}

TEST(Msg, PreferencesDecideWhatIsShownAndAnswered)
{
   TempDir tmp;
   std::string logName = tmp / "x.log";

   ChildResult r = RunInChild([&] {
      StartChild(tmp.path(), logName);
      UseSeenCallbacks();

      Preference_SetBool(TRUE, "msg.noOK");
      Msg_Post(MSG_WARNING, MSGID(msg.test.warn) "Only logged.\n");
      Msg_Post(MSG_ERROR, MSGID(msg.test.err) "Still shown.\n");
      CHILD_CHECK(seen.posts.size() == 1);
      CHILD_CHECK(seen.posts[0] == "3|msg.test.err|Still shown.\n");
      Preference_SetBool(TRUE, "msg.noOKnoWarning");
      Msg_Post(MSG_INFO, MSGID(msg.test.quiet) "Not even warned.\n");

      /* A configured answer names a button's English text. */
      Preference_SetString("nO", "answer.msg.dictionary.patchexecline");
      CHILD_CHECK(Msg_Question(msgYesNoButtons, 0,
                               MSGID(msg.dictionary.patchexecline)
                               "Correct %s?\n", "it") == 1);
      CHILD_CHECK(seen.questions.empty());
      CHILD_CHECK(!Msg_HasPending());
      Preference_SetString("maybe", "answer.msg.test.ask");
      seen.answer = 1;
      CHILD_CHECK(Msg_Question(msgRetryCancelButtons, 0,
                               MSGID(msg.test.ask) "Ask?\n") == 1);
      CHILD_CHECK(seen.questions.size() == 1);
      CHILD_CHECK(seen.questions[0] == "0|msg.test.ask|Retry|Cancel|Ask?\n");

      Preference_SetBool(TRUE, "msg.autoAnswer");
      CHILD_CHECK(Msg_Question(msgOKCancelButtons, 1,
                               MSGID(msg.test.auto) "Auto?\n") == 1);
      CHILD_CHECK(seen.questions.size() == 1);
      Msg_Post(MSG_ERROR, MSGID(msg.test.err2) "Answered for the user.\n");
      CHILD_CHECK(seen.posts.size() == 1);
   }, tmp.path());

   ASSERT_EQ(r.status, 0) << r.err;
   std::string text = ReadFile(logName);
   EXPECT_NE(text.find(Prefixed("MSG: Only logged.\n")), std::string::npos)
      << text;
   EXPECT_EQ(text.find("MSG: Not even warned."), std::string::npos);
   EXPECT_NE(text.find(Prefixed(
                "MsgIsQuestionAnswered: Using config default 'nO' as the "
                "answer for 'msg.dictionary.patchexecline'\n"
                "Msg_Question: msg.dictionary.patchexecline reply=1\n")),
             std::string::npos) << text;
   EXPECT_NE(text.find(Prefixed(std::string("Msg_Question:\n"
                                            "[msg.test.ask] Ask?\n") + kRule)),
             std::string::npos);
   EXPECT_NE(text.find(Prefixed("MsgIsQuestionAnswered: Using builtin default "
                                "'Cancel' as the answer for 'msg.test.auto'\n")),
             std::string::npos) << text;
}

TEST(Msg, HintsProgressAndHook)
{
   TempDir tmp;
   std::string logName = tmp / "x.log";

   ChildResult r = RunInChild([&] {
      StartChild(tmp.path(), logName);
      UseSeenCallbacks();

      CHILD_CHECK(Msg_Hint(FALSE, MSG_HINT_OK, MSGID(msg.test.off) "Off.\n") ==
                  MSG_HINT_NOT_SHOWN);
      CHILD_CHECK(Msg_Hint(TRUE, MSG_HINT_OK_CANCEL,
                           MSGID(msg.test.on) "On %d.\n", 1) ==
                  MSG_HINT_RESULT_CANCEL);
      seen.clearShowAgain = TRUE;
      CHILD_CHECK(Msg_Hint(TRUE, MSG_HINT_OK, MSGID(msg.test.on) "On %d.\n",
                           2) == MSG_HINT_RESULT_CANCEL);
      /* The user said never again: the preference remembers it. */
      CHILD_CHECK(!Preference_GetBool(TRUE, "hint.msg.test.on"));
      CHILD_CHECK(Msg_Hint(TRUE, MSG_HINT_OK, MSGID(msg.test.on) "On.\n") ==
                  MSG_HINT_NOT_SHOWN);
      CHILD_CHECK(seen.hints.size() == 2);
      CHILD_CHECK(seen.hints[0] == "1|On 1.\n");
      CHILD_CHECK(!Msg_HasPending());

      struct Scaled {
         int percent, index, count, reported;
      } scaled[] = {
         { 50, 1, 4, 37 }, { 50, 2, 3, 83 }, { 100, 2, 3, 100 },
         { 0, 0, 2, 0 }, { 30, 0, 0, 30 }, { -1, 0, 0, -1 },
      };
      for (const Scaled &s : scaled) {
         seen.progress.clear();
         CHILD_CHECK(Msg_ProgressScaled(s.percent, s.index, s.count, FALSE) ==
                     7);
         CHILD_CHECK(seen.progress.size() == 1 &&
                     seen.progress[0] == s.reported);
      }
      seen.progress.clear();
      CHILD_CHECK(Msg_ProgressScaled(-1, 1, 4, FALSE) == 0);
      CHILD_CHECK(Msg_ProgressScaled(101, 1, 4, FALSE) == 0);
      CHILD_CHECK(seen.progress.empty());

      CHILD_CHECK(Msg_CallHook("hook %d", 3) == 42);
      CHILD_CHECK(seen.posts.back() == "hook|hook 3");

      Preference_SetBool(TRUE, "hints.hideAll");
      CHILD_CHECK(Msg_Hint(TRUE, MSG_HINT_OK, MSGID(msg.test.any) "Any.\n") ==
                  MSG_HINT_NOT_SHOWN);
      Msg_Exit();
      CHILD_CHECK(Msg_CallHook("no hook") == 0);
   }, tmp.path());

   ASSERT_EQ(r.status, 0) << r.err;
   std::string text = ReadFile(logName);
   EXPECT_NE(text.find(Prefixed("Msg_Hint: msg.test.off (not shown)\n")),
             std::string::npos) << text;
   EXPECT_NE(text.find(Prefixed("Msg_Hint: msg.test.on (shown)\n")),
             std::string::npos);
   EXPECT_NE(text.find(Prefixed("Msg_Hint: msg.test.any (not shown)\n")),
             std::string::npos);
}

TEST(Msg, FormattingHelpers)
{
   TempDir tmp;
   ChildResult r = RunInChild([&] {
      char *s = Msg_FormatFloat(1234567.891, 2);
      CHILD_CHECK(strcmp(s, "1234567.89") == 0);
      free(s);
      s = Msg_Format(MSGID(msg.test.f) "%s=%d", "a", 1);
      CHILD_CHECK(strcmp(s, "a=1") == 0);
      free(s);
      s = Msg_GetStringSafe("plain %d");
      CHILD_CHECK(strcmp(s, "plain %d") == 0);
      free(s);
      s = Msg_GetStringSafe(MSGID(msg.test.g) "text %d");
      CHILD_CHECK(strcmp(s, "text %d") == 0);
      free(s);
      s = Msg_GetUtf8String(MSGID(msg.test.u) "\xc3\xa9");
      CHILD_CHECK(strcmp(s, "\xc3\xa9") == 0);
      free(s);
   }, tmp.path());
   EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Msg, AlternatePostNeedsItsSlot)
{
   TempDir tmp;
   ChildResult r = RunInChild([&] {
      MsgCallbackTable table = {};
      table.post = SeenPost;
      Msg_SetCallbacks(&table);
      Msg_SetWaitForEnter(FALSE);
      Msg_PostAlternate(MSG_ERROR, MSGID(msg.test.alt) "Alternate.\n");
   }, tmp.path());
   EXPECT_EQ(r.status, 255);
   EXPECT_NE(r.err.find("ASSERT lib/user/msg.cpp:"), std::string::npos) << r.err;
   EXPECT_NE(r.err.find("bugNr=6601"), std::string::npos) << r.err;
}

/* Runs fn in a child with input on standard input; returns its output. */
std::string
Console(const std::string &input, const std::function<void()> &fn,
        ChildResult *result)
{
   TempDir tmp;
   std::string in = tmp / "in";
   std::string out = tmp / "out";
   WriteFile(in, input);
   *result = RunInChild([&] {
      CHILD_CHECK(freopen(in.c_str(), "r", stdin) != NULL);
      CHILD_CHECK(freopen(out.c_str(), "w", stdout) != NULL);
      fn();
   }, tmp.path());
   return ReadFile(out);
}

TEST(MsgConsole, QuestionRepeatsUntilANumberInRange)
{
   ChildResult r;
   std::string out = Console("x\n 5 \n1 2\n\t1\r\n", [] {
      CHILD_CHECK(MsgConsoleQuestion(0, msgYesNoButtons + 0, "Go?", "id") == 1);
   }, &r);
   ASSERT_EQ(r.status, 0) << r.err;
   std::string prompt = "Please choose a number [0-1]: ";
   /* The buttons come translated from Msg_Question; here they are ids. */
   EXPECT_EQ(out.substr(0, 30), "\n\nHalvex Pevrel Question:\nGo?\n");
   EXPECT_EQ(CountOf(out, prompt), 4u) << out;

   out = Console("", [] {
      const char *const buttons[] = { "A", "B", "C", NULL };
      CHILD_CHECK(MsgConsoleQuestion(2, buttons, "Pick", "id") == 2);
   }, &r);
   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_EQ(out, "\n\nHalvex Pevrel Question:\nPick\n0) A\n1) B\n2) C\n\n"
                  "Please choose a number [0-2]: \n");
}

TEST(MsgConsole, HintAsksWhetherToShowItAgain)
{
   ChildResult r;
   std::string out = Console("7\n1\nmaybe\nY\n", [] {
      Bool again = TRUE;
      CHILD_CHECK(MsgConsoleHint("Look.", MSG_HINT_OK_CANCEL, &again) == 1);
      CHILD_CHECK(!again);
   }, &r);
   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_EQ(out, "\n\nHalvex Pevrel Hint:\nLook.\n0) OK\n1) Cancel\n"
                  "Please choose a number [0-1]: "
                  "Please choose a number [0-1]: "
                  "Never show this hint again [y/n]: "
                  "Never show this hint again [y/n]: ");

   out = Console("", [] {
      Bool again = FALSE;
      CHILD_CHECK(MsgConsoleHint("Look.", MSG_HINT_OK, &again) == 0);
      CHILD_CHECK(again);
   }, &r);
   ASSERT_EQ(r.status, 0) << r.err;
}

TEST(MsgConsole, ProgressAndFileNames)
{
   ChildResult r;
   std::string out = Console("\n  \n name.cfg  extra\n", [] {
      MsgConsoleProgress(std::string(100, 'p').c_str(), -1, FALSE);
      MsgConsoleProgress("ignored", 50, FALSE);
      MsgConsoleProgress("", 101, FALSE);
      char *name = MsgConsoleChooseFile("Title", "sug.cfg");
      CHILD_CHECK(name != NULL && strcmp(name, "name.cfg") == 0);
      free(name);
      CHILD_CHECK(MsgConsoleChooseFile("", NULL) == NULL);
   }, &r);
   ASSERT_EQ(r.status, 0) << r.err;
   std::string p64(64, 'p');
   auto line = [&](const std::string &s) {
      return "\r" + s + std::string(79 - s.size(), ' ');
   };
   EXPECT_EQ(out, line(p64 + " (-1%)") + line(p64 + " (50%)") +
                  line(p64 + " (101%)") + "\n"
                  "-- Title --\n"
                  "Enter a file name (suggestion: sug.cfg) > "
                  "Enter a file name (suggestion: sug.cfg) > "
                  "Enter a file name (suggestion: sug.cfg) > "
                  "Enter a file name > \n");
}

TEST(MsgConsole, PostWaitsForEnter)
{
   ChildResult r;
   std::string out = Console("typed\nrest\n", [] {
      MsgConsolePost(MSG_ERROR, "Text.", "id");
      char buf[16];
      CHILD_CHECK(fgets(buf, sizeof buf, stdin) != NULL);
      CHILD_CHECK(strcmp(buf, "rest\n") == 0);
   }, &r);
   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_EQ(r.err, "\n\nHalvex Pevrel Error:\nText.\n"
                    "Press \"Enter\" to continue...\n");
}

}  // namespace
