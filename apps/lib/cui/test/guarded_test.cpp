/* guarded_test.cpp --
 *    Handlers run behind the guard: where each kind of failure goes, and
 *    that a guarded slot still goes away with the object it is bound to.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "cui/Guarded.h"
#include "vmdbTestUtil.h"

namespace {

struct Target : public sigc::trackable {
   std::vector<std::string> seen;
   void Take(int n, const std::string &s) { seen.push_back(std::to_string(n) + s); }
   void Fail() { throw vmdb::Error(-44, "read failed"); }
};

TEST(GuardedTest, FailuresGoToTheHandlerOrTheLog)
{
   struct Case {
      std::function<void()> body;
      bool withHandler;
      bool handlerThrows;
      std::string handled;   /* what the handler saw */
      std::string logged;    /* a line expected in the log, or "" */
   };
   const Case cases[] = {
      {[] { throw vmdb::Error(-44, "read failed"); }, true, false, "0 read failed -44", ""},
      {[] { throw std::runtime_error("plain"); }, true, false, "0 plain", ""},
      {[] { throw 7; }, true, false, "0 unknown exception", ""},
      {[] { throw cui::Error("no handler"); }, false, false, "", "where: no handler"},
      {[] { throw cui::Error("first"); }, true, true, "0 first", "where: handler broke"},
      {[] {}, true, false, "", ""},
   };
   for (const Case &c : cases) {
      std::string handled;
      cui::AbortSlot onAbort;
      if (c.withHandler) {
         onAbort = [&](bool cancelled, const cui::Error &e) {
            const vmdb::Error *db = dynamic_cast<const vmdb::Error *>(&e);
            handled = std::to_string(cancelled) + " " + e.what() +
                      (db != NULL ? " " + std::to_string(db->GetCode()) : "");
            if (c.handlerThrows) {
               throw std::runtime_error("handler broke");
            }
         };
      }
      VmdbLogMark mark;
      bool ran = cui::RunGuarded("where", c.body, onAbort);
      EXPECT_EQ(c.handled.empty() && c.logged.empty(), ran) << c.handled << c.logged;
      EXPECT_EQ(c.handled, handled);
      if (!c.logged.empty()) {
         EXPECT_TRUE(mark.Has(c.logged)) << mark.Text();
      }
   }
}

TEST(GuardedTest, SlotsPassArgumentsAndFollowTheirObject)
{
   Target *t = new Target;
   sigc::slot<void, int, const std::string &> take =
      cui::Guarded("take", sigc::mem_fun(*t, &Target::Take));
   std::string aborted;
   sigc::slot<void> fail = cui::Guarded("fail", sigc::mem_fun(*t, &Target::Fail),
                                        [&](bool, const cui::Error &e) { aborted = e.what(); });
   take(3, "x");
   fail();
   EXPECT_EQ(std::vector<std::string>{"3x"}, t->seen);
   EXPECT_EQ("read failed", aborted);
   delete t;
   EXPECT_TRUE(take.empty());
   EXPECT_TRUE(fail.empty());
}

} // namespace
