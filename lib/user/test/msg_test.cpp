/* msg_test.cpp --
 *    The pending message list, posting to the console and the log blocks.
 */
#include <gtest/gtest.h>

#include "childProcess.h"
#include "testLog.h"

#include "msg.h"

namespace {

const char kRule[] = "----------------------------------------\n";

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

}  // namespace
