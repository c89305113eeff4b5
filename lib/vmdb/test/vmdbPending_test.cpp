/* Memory of open transactions and of stored values: reused across
 * transactions, bounded under repeated writes of one path, rewritten in
 * place without changing what is read, and clean when memory runs out. */
#include "vmdbTestUtil.h"

namespace {

class Pending : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_EQ(0, Vmdb_AllocDbEx(&counting.allocator, NULL, &db));
      ASSERT_EQ(0, VmdbTestDeclare(db, "/x/"));
      ASSERT_EQ(0, VmdbTestDeclare(db, "/x/#/"));
      ASSERT_EQ(0, VmdbTestDeclare(db, "/x/#/v/", VMDB_TYPE_STR));
      ASSERT_EQ(0, VmdbTestDeclare(db, "/x/#/n/", VMDB_TYPE_INT, "7"));
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &ctx));
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &reader));
   }
   void TearDown() override {
      Vmdb_FreeCtx(ctx);
      Vmdb_FreeCtx(reader);
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
      EXPECT_EQ(0, counting.live);
   }
   static std::string Path(int i, const char *leaf = "v") {
      return "/x/#" + std::to_string(i) + "/" + leaf + "/";
   }
   /* The value read through c, "<code>" when the read fails. */
   static std::string Get(VmdbCtx *c, const std::string &path) {
      char buf[256];
      int ret = Vmdb_Get(c, path.c_str(), buf, sizeof buf);
      return ret < 0 ? "<" + std::to_string(ret) + ">" : std::string(buf);
   }
   /* One transaction setting paths [0, n) to value. */
   int SetAll(int n, const std::string &value) {
      Vmdb_BeginTransaction(ctx);
      for (int i = 0; i < n; i++) {
         int ret = Vmdb_Set(ctx, Path(i).c_str(), value.c_str());
         if (ret != 0) {
            Vmdb_EndTransaction(ctx, FALSE);
            return ret;
         }
      }
      return Vmdb_EndTransaction(ctx, TRUE);
   }
   VmdbCountingAllocator counting;
   VmdbDb *db = nullptr;
   VmdbCtx *ctx = nullptr;
   VmdbCtx *reader = nullptr;
};

TEST_F(Pending, TransactionsOfOneSizeTakeNoNewMemory)
{
   /* Small, more than a context keeps, and once more small: the small
    * ones call the allocator no more, the large one holds no more. */
   for (int n : {1, 100, 3000, 100}) {
      SCOPED_TRACE(n);
      ASSERT_EQ(0, SetAll(n, "a0"));
      long live = counting.live;
      long calls = counting.calls;
      for (const char *v : {"b1", "c2", "d3"}) {
         ASSERT_EQ(0, SetAll(n, v));
         EXPECT_EQ(live, counting.live);
         if (n <= 100) {
            EXPECT_EQ(calls, counting.calls);
         }
         EXPECT_EQ(v, Get(reader, Path(0)));
         EXPECT_EQ(v, Get(reader, Path(n - 1)));
      }
   }
   /* An aborted large transaction leaves neither values nor memory. */
   long live = counting.live;
   Vmdb_BeginTransaction(ctx);
   for (int i = 0; i < 5000; i++) {
      ASSERT_EQ(0, Vmdb_Set(ctx, Path(i, "n").c_str(), "1"));
   }
   EXPECT_EQ("1", Get(ctx, Path(4999, "n")));
   EXPECT_EQ(0, Vmdb_EndTransaction(ctx, FALSE));
   EXPECT_EQ("7", Get(ctx, Path(4999, "n")));
   EXPECT_LE(counting.live, live + 1);
}

TEST_F(Pending, RepeatedWritesOfOnePathStayBounded)
{
   static const char *const values[] = {
      "", "abc", "a value a good deal longer than the ones before it", "x",
      "abcdefgh", "abcdefg", "abcdefghi"};
   ASSERT_EQ(0, Vmdb_BeginTransaction(ctx));
   ASSERT_EQ(0, Vmdb_Set(ctx, Path(1).c_str(), "start"));
   long live = counting.live;
   for (int i = 0; i < 20000; i++) {
      const char *v = values[i % 7];
      ASSERT_EQ(0, Vmdb_Set(ctx, Path(1).c_str(), v));
      ASSERT_EQ(v, Get(ctx, Path(1))) << i;
   }
   EXPECT_LE(counting.live, live + 2);
   ASSERT_EQ(0, Vmdb_Unset(ctx, Path(1).c_str()));
   ASSERT_EQ(0, Vmdb_Set(ctx, Path(1).c_str(), "last"));
   ASSERT_EQ(0, Vmdb_EndTransaction(ctx, TRUE));
   EXPECT_EQ("last", Get(reader, Path(1)));

   /* Values that fill their room exactly, among other pending paths. */
   ASSERT_EQ(0, Vmdb_BeginTransaction(ctx));
   for (int i = 0; i < 8; i++) {
      ASSERT_EQ(0, Vmdb_Set(ctx, Path(i).c_str(), "abc"));
   }
   for (int i = 0; i < 8; i++) {
      ASSERT_EQ(0, Vmdb_Set(ctx, Path(i).c_str(), "1234567"));
      ASSERT_EQ(0, Vmdb_Set(ctx, Path(i).c_str(), "12345678"));
   }
   for (int i = 0; i < 8; i++) {
      EXPECT_EQ("12345678", Get(ctx, Path(i)));
   }
   ASSERT_EQ(0, Vmdb_EndTransaction(ctx, TRUE));
   for (int i = 0; i < 8; i++) {
      EXPECT_EQ("12345678", Get(reader, Path(i)));
   }
}

TEST_F(Pending, StoredValuesRewrittenInPlaceReadBackExactly)
{
   /* Shorter, equal, longer, empty, unset and set again: each read back
    * by the writer and by another context. */
   static const char *const steps[] = {
      "first value", "0123456789abcdef", "short", "12345",
      "a much longer value than any so far",
      "", "y", nullptr, "back again", "back again, and longer than its room"};
   for (const char *v : steps) {
      SCOPED_TRACE(v != nullptr ? v : "(unset)");
      if (v == nullptr) {
         ASSERT_EQ(0, Vmdb_Unset(ctx, Path(2).c_str()));
         EXPECT_EQ(1, Vmdb_IsUnset(reader, Path(2).c_str()));
         continue;
      }
      ASSERT_EQ(0, Vmdb_Set(ctx, Path(2).c_str(), v));
      EXPECT_EQ(v, Get(ctx, Path(2)));
      EXPECT_EQ(v, Get(reader, Path(2)));
      EXPECT_EQ(0, Vmdb_IsUnset(reader, Path(2).c_str()));
   }
   /* A neighbour's value is not touched by the rewrites. */
   ASSERT_EQ(0, Vmdb_Set(ctx, Path(3).c_str(), "neighbour"));
   ASSERT_EQ(0, Vmdb_Set(ctx, Path(2).c_str(), "z"));
   EXPECT_EQ("neighbour", Get(reader, Path(3)));
}

TEST_F(Pending, ValuesFarLargerThanAChunk)
{
   std::string big(3 << 20, 'b');
   std::string bigger(5 << 20, 'c');
   ASSERT_EQ(0, Vmdb_BeginTransaction(ctx));
   ASSERT_EQ(0, Vmdb_Set(ctx, Path(1).c_str(), "small"));
   ASSERT_EQ(0, Vmdb_Set(ctx, Path(1).c_str(), big.c_str()));
   ASSERT_EQ(0, Vmdb_Set(ctx, Path(2).c_str(), bigger.c_str()));
   ASSERT_EQ(0, Vmdb_EndTransaction(ctx, TRUE));
   const std::pair<int, const std::string *> wants[] = {{1, &big},
                                                        {2, &bigger}};
   for (const auto &want : wants) {
      char *got = nullptr;
      ASSERT_EQ(0,
                Vmdb_AllocGet(reader, NULL, Path(want.first).c_str(), &got));
      EXPECT_TRUE(got != nullptr && *want.second == got) << want.first;
      free(got);
   }
}

TEST_F(Pending, EveryAllocationFailureIsCleanMemoryFailure)
{
   for (long n = 1;; n++) {
      SCOPED_TRACE(n);
      ASSERT_EQ(0, Vmdb_Unset(ctx, "/x/"));
      ASSERT_EQ(0, SetAll(40, "old"));
      counting.FailAfter(n);
      long refuseAt = counting.calls + n;
      /* New paths, longer values over old ones, and a transaction big
       * enough for several chunks. */
      int ret = 0;
      Vmdb_BeginTransaction(ctx);
      for (int i = 0; i < 150 && ret == 0; i++) {
         ret = Vmdb_Set(ctx, Path(i).c_str(),
                        "a value longer than the old one");
      }
      if (ret == 0) {
         ret = Vmdb_EndTransaction(ctx, TRUE);
      } else {
         EXPECT_EQ(0, Vmdb_EndTransaction(ctx, FALSE));
      }
      bool refused = counting.calls >= refuseAt;
      counting.FailAfter(0);
      ASSERT_TRUE(Vmdb_NotInTransaction(ctx));
      if (!refused) {
         ASSERT_EQ(0, ret);
         break;
      }
      /* A chunk that cannot be had in full is taken at the size needed,
       * so not every refusal reaches the caller. */
      ASSERT_TRUE(ret == 0 || ret == VMDB_E_NOMEM) << ret;
   }
   EXPECT_EQ("a value longer than the old one", Get(reader, Path(149)));
   EXPECT_EQ("a value longer than the old one", Get(reader, Path(0)));
}

} // namespace
