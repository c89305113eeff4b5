/* ringList_test.cpp --
 *    Ring list order, splice joining and cutting, and unlinking.
 */
#include <gtest/gtest.h>

#include <stddef.h>

#include <string>

#include "ringList.h"

namespace {

struct Item {
   char name;
   RingList link;
};

/* The names along next from head (exclusive), checking every prev. */
std::string Walk(RingList *head)
{
   std::string out;
   RingList *cur = head;

   do {
      EXPECT_EQ(cur->next->prev, cur);
      cur = cur->next;
      if (cur != head) {
         out += RINGLIST_CONTAINER(cur, Item, link)->name;
      }
   } while (cur != head && out.size() < 64);
   return out;
}

struct RingListTest : testing::Test {
   RingList head;
   Item items[6];

   void SetUp() override
   {
      RingList_Init(&head);
      for (int i = 0; i < 6; i++) {
         items[i].name = (char)('a' + i);
         RingList_Init(&items[i].link);
      }
   }
};

}  // namespace


TEST_F(RingListTest, LinkFirstAndLast)
{
   EXPECT_FALSE(RingList_IsLinked(&head));
   for (int i = 0; i < 3; i++) {
      RingList_LinkFirst(&head, &items[i].link);
   }
   EXPECT_TRUE(RingList_IsLinked(&head));
   EXPECT_EQ(Walk(&head), "cba");

   RingList other;
   RingList_Init(&other);
   for (int i = 3; i < 6; i++) {
      RingList_LinkLast(&other, &items[i].link);
   }
   EXPECT_EQ(Walk(&other), "def");
}


TEST_F(RingListTest, SpliceJoinsAndCuts)
{
   // Ring of four (head a b c): splicing head and b, two apart, cuts it
   // into (head c) and (a b).
   for (int i = 0; i < 3; i++) {
      RingList_LinkLast(&head, &items[i].link);
   }
   RingList_Splice(&head, &items[1].link);
   EXPECT_EQ(Walk(&head), "c");
   EXPECT_EQ(Walk(&items[0].link), "b");   // the ring a b, seen from a
   EXPECT_EQ(items[1].link.next, &items[0].link);

   // Splicing again joins them back: b's ring entered after head.
   RingList_Splice(&head, &items[1].link);
   EXPECT_EQ(Walk(&head), "abc");

   // Two separate rings (head a b c) and (d e): d's ring is entered after
   // c from d's next on, so d itself comes last.
   RingList_LinkLast(&items[3].link, &items[4].link);
   RingList_Splice(&items[2].link, &items[3].link);
   EXPECT_EQ(Walk(&head), "abced");
}


TEST_F(RingListTest, UnlinkDuringWalk)
{
   for (int i = 0; i < 5; i++) {
      RingList_LinkLast(&head, &items[i].link);
   }
   RingList *cur, *nxt;
   RINGLIST_FOR_EACH_SAFE(cur, nxt, &head) {
      if (RINGLIST_CONTAINER(cur, Item, link)->name % 2 == 0) {   // b, d
         RingList_Unlink(cur);
      }
   }
   EXPECT_EQ(Walk(&head), "ace");
   EXPECT_FALSE(RingList_IsLinked(&items[1].link));
   EXPECT_EQ(items[1].link.prev, &items[1].link);

   RingList_Unlink(&items[1].link);   // lone: nothing happens
   EXPECT_FALSE(RingList_IsLinked(&items[1].link));
   EXPECT_EQ(Walk(&head), "ace");
}
