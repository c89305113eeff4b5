/* preference_test.cpp --
 *    The getters before the preferences are loaded: the caller's default,
 *    with a log line.
 */
#include <gtest/gtest.h>

#include "childProcess.h"
#include "testLog.h"

#include "preference.h"

namespace {

// Calls the getters in a child that has not loaded any preferences and checks that each returns
// the caller's default, NULL included. The parent then reads the log for the notices, which must
// leave out the msg.dictionary.error key.
TEST(Preference, EarlyGettersReturnTheDefaultAndLog)
{
   TempDir tmp;
   std::string logName = tmp / "x.log";

   ChildResult r = RunInChild([&] {
      setenv("HOME", "/home/tester", 1);
      StartTestLog(logName);
      CHILD_CHECK(Preference_GetInt(3, "log.keepold") == 3);
      CHILD_CHECK(Preference_GetBool(TRUE, "a.bool") == TRUE);
      CHILD_CHECK(Preference_GetTriState(-1, "a.tri") == -1);
      CHILD_CHECK(Preference_GetString(NULL, "a.none") == NULL);
      char *s = Preference_GetString("dflt", "msg.dictionary.error.x");
      CHILD_CHECK(s != NULL && strcmp(s, "dflt") == 0);
      free(s);
      char *p = Preference_GetPathName("~/$TW_NONE/x", "a.path");
      // The default path is expanded too: "~" becomes /home/tester and the undefined $TW_NONE
      // becomes nothing, which leaves the slashes on both sides of it next to each other.
      CHILD_CHECK(p != NULL && strcmp(p, "/home/tester//x") == 0);
      free(p);
      CHILD_CHECK(Preference_GetPathName(NULL, "a.nopath") == NULL);
   }, tmp.path());

   ASSERT_EQ(r.status, 0) << r.err;
   std::string text = ReadFile(logName);
   EXPECT_NE(text.find(Prefixed("PREF early PreferenceGet(log.keepold), "
                                "using default\n")), std::string::npos) << text;
   EXPECT_NE(text.find("PreferenceGet(a.path)"), std::string::npos);
   EXPECT_EQ(text.find("msg.dictionary.error"), std::string::npos);
}

}  // namespace
