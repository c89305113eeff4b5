/* skbuff_test.cpp --
 *    Packet buffers: pointer arithmetic, references, and the bound
 *    violations that end the daemon.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>

#include "nat.h"
#include "skbuff.h"

namespace {

TEST(SkBuffTest, HeadroomPutPushPull)
{
   SkBuff *skb = SkBuff_Alloc(100);
   ASSERT_NE(nullptr, skb);
   EXPECT_EQ(skb, skb->owner);
   EXPECT_EQ(100, skb->capacity);
   EXPECT_EQ(1, skb->refCount);
   EXPECT_EQ(0u, skb->len);
   EXPECT_EQ(skb->head, skb->data);
   EXPECT_EQ(skb->head, skb->tail);
   EXPECT_EQ(skb->head + 100, skb->end);
   EXPECT_EQ(nullptr, skb->networkHeader);

   SkBuff_Reserve(skb, 34);
   EXPECT_EQ(skb->head + 34, skb->data);
   EXPECT_EQ(0u, skb->len);
   uint8 *old = SkBuff_Put(skb, 66);   /* up to the very end */
   EXPECT_EQ(skb->head + 34, old);
   EXPECT_EQ(skb->end, skb->tail);
   EXPECT_EQ(66u, skb->len);
   EXPECT_EQ(skb->head, SkBuff_Push(skb, 34));   /* back to the very start */
   EXPECT_EQ(100u, skb->len);

   EXPECT_EQ(nullptr, SkBuff_Pull(skb, 101));
   EXPECT_EQ(skb->head, skb->data);
   EXPECT_EQ(100u, skb->len);
   EXPECT_EQ(skb->head + 14, SkBuff_Pull(skb, 14));
   EXPECT_EQ(86u, skb->len);
   EXPECT_EQ(skb->end, SkBuff_Pull(skb, 86));
   EXPECT_EQ(0u, skb->len);

   skb->refCount++;
   EXPECT_EQ(1, SkBuff_Free(skb));
   EXPECT_EQ(0, SkBuff_Free(skb));
}


TEST(SkBuffTest, ImpossibleSizeIsRefused)
{
   EXPECT_EQ(nullptr, SkBuff_Alloc(0xFFFFFFFFu));
}


class SkBuffDeathTest : public ::testing::Test {
protected:
   void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};


/* A caller that did not reserve its room ends the daemon as SIGABRT does. */
TEST_F(SkBuffDeathTest, BoundViolationsEndWith123)
{
   const struct {
      int op;
      const char *text;
   } cases[] = {
      { 0, "BUG apps/ostrel/skbuff:188: SkBuff_Reserve_over\n" },
      { 1, "BUG apps/ostrel/skbuff:116: SkBuff_Put_over\n" },
      { 2, "BUG apps/ostrel/skbuff:132: SkBuff_Push_under\n" },
   };

   for (const auto &c : cases) {
      EXPECT_EXIT(
         {
            NatSignal_Init();
            SkBuff *skb = SkBuff_Alloc(20);
            SkBuff_Reserve(skb, 10);
            SkBuff_Put(skb, 10);
            if (c.op == 0) {
               SkBuff_Reserve(skb, 1);
            } else if (c.op == 1) {
               SkBuff_Put(skb, 1);
            } else {
               SkBuff_Push(skb, 11);
            }
            _exit(7);
         },
         ::testing::ExitedWithCode(123),
         std::string("^") + c.text + "Caught unexpected signal 6\nExiting.\n$");
   }
}

}  // namespace
