/* vmhsUtilTestUtil.h --
 *    Host services started for the host-wide commands: a command issued
 *    below the host path as a client would write it, its outcome and
 *    outputs, and state requests with their final status.
 */
#ifndef VMHS_UTIL_TEST_UTIL_H
#define VMHS_UTIL_TEST_UTIL_H

#include "vmhsVmTestUtil.h"

/* The elements of an array ("<path>/item/"), absolute, each ending in
 * "/", in the byte order of their names. */
static inline std::vector<std::string>
VmhsTestElements(VmdbCtx *ctx, const std::string &array)
{
   std::vector<std::string> out;
   char next[VMDB_PATH_BUF_SIZE], abs[VMDB_PATH_BUF_SIZE];
   std::string cur = array + "#";
   while (Vmdb_GetNextSibling(ctx, cur.c_str(), next) == 0 &&
          Vmdb_GetAbsPath(ctx, next, abs) == 0) {
      cur = abs;
      if (cur[cur.size() - 1] == '/') {
         cur.pop_back();
      }
      out.push_back(cur + "/");
   }
   return out;
}

class VmhsUtilTest : public VmhsVmTest {
protected:
   void SetUp() override {
      VmhsVmTest::SetUp();
      ASSERT_EQ(0, Start());
      host_ = HostPath();
      /* What workers write wakes nothing on this loop: look now and
       * then. */
      tick_ = g_timeout_add(5, [](gpointer) -> gboolean { return TRUE; },
                            NULL);
   }
   void TearDown() override {
      g_source_remove(tick_);
      VmhsVmTest::TearDown();
   }
   /* Issues op under the host's area ("util/tip/" or "") with its in/
    * values; its outcome ("done" or "error <code> <text>"). */
   std::string Run(const std::string &area, const std::string &op,
                   const Values &in, std::string *elemOut = NULL) {
      std::string elem = NewCmdElement(host_ + area + "cmd/");
      std::string opIn = elem + "op/" + op + "/in/";
      EXPECT_EQ(0, Vmdb_BeginTransaction(ctx_));
      EXPECT_EQ(0, Vmdb_Set(ctx_, (elem + "op").c_str(), op.c_str()));
      for (const auto &v : in) {
         EXPECT_EQ(0, Vmdb_Set(ctx_, (opIn + v.first).c_str(), v.second.c_str()))
            << v.first;
      }
      EXPECT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
      if (elemOut != NULL) {
         *elemOut = elem + "op/" + op + "/";
      }
      return Outcome(elem);
   }
   std::string Out(const std::string &elem, const std::string &name) {
      return Peek(elem + "out/" + name);
   }
   /* A state request under state (e.g. "/user/prefState/") with its
    * values; the request's final status ("done" or "error <id> <text>"). */
   std::string Request(const std::string &state, const Values &val) {
      char rel[VMDB_PATH_BUF_SIZE], abs[VMDB_PATH_BUF_SIZE];
      EXPECT_EQ(0, Vmdb_SetCurrentPath(ctx_, (state + "req/").c_str()));
      EXPECT_EQ(1, Vmdb_NewArrayIndex(ctx_, "#", rel));
      EXPECT_EQ(0, Vmdb_GetAbsPath(ctx_, rel, abs));
      EXPECT_EQ(0, Vmdb_SetCurrentPath(ctx_, "/"));
      std::string req = abs;
      EXPECT_EQ(0, Vmdb_BeginTransaction(ctx_));
      for (const auto &v : val) {
         EXPECT_EQ(0, Vmdb_Set(ctx_, (req + "val/" + v.first).c_str(),
                               v.second.c_str())) << v.first;
      }
      EXPECT_EQ(0, Vmdb_Set(ctx_, (state + "new").c_str(), req.c_str()));
      EXPECT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
      VmdbTestLoopUntil([&] {
         std::string s = Peek(req + "status");
         return s == "done" || s == "error";
      });
      std::string status = Peek(req + "status");
      EXPECT_EQ("", Peek(state + "new")) << "the request is finished";
      if (status != "error") {
         return status;
      }
      return "error " + Peek(req + "status/error/id") + " " +
             Peek(req + "status/error/text");
   }
   std::vector<std::string> Elements(const std::string &array) {
      return VmhsTestElements(ctx_, array);
   }
   static std::string Err(int code) {
      return "error " + std::to_string(code) + " " + Vmdb_GetErrorText(code);
   }

   std::string host_;
   guint tick_ = 0;
};

#endif
