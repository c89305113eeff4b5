/* commonState_test.cpp --
 *    The process-wide record of module state slots.
 */
#include <gtest/gtest.h>

#include "commonState.h"

namespace {

// Walks the single process-wide record through creation, slot use, replacement and destruction,
// checking that slot lookups follow whichever record is installed. It expects no record at the
// start, so nothing earlier in the process may have left one behind.
TEST(CommonState, SlotsLifeCycle)
{
   EXPECT_EQ(CommonState_Get(), nullptr);
   EXPECT_EQ(CommonState_GetSlot(COMMONSTATE_PREF), nullptr);

   CommonState *cs = CommonState_Create();
   ASSERT_NE(cs, nullptr);
   EXPECT_EQ(CommonState_Get(), cs);
   for (int i = 0; i < COMMONSTATE_NUM_SLOTS; i++) {
      EXPECT_EQ(cs->slots[i], nullptr);
   }

   int pref, msg;
   CommonState_SetSlot(COMMONSTATE_PREF, &pref);
   CommonState_SetSlot(COMMONSTATE_MSG, &msg);
   // This pins the preference slot to index 6, so reordering the slot constants fails here.
   EXPECT_EQ(cs->slots[6], &pref);
   EXPECT_EQ(CommonState_GetSlot(COMMONSTATE_MSG), &msg);

   /* Another component's record can be installed and taken back. */
   CommonState other = {};
   EXPECT_EQ(CommonState_Set(&other), &other);
   EXPECT_EQ(CommonState_GetSlot(COMMONSTATE_PREF), nullptr);
   // The local record must be swapped out before CommonState_Destroy acts on the current one.
   EXPECT_EQ(CommonState_Set(cs), cs);
   EXPECT_EQ(CommonState_GetSlot(COMMONSTATE_PREF), &pref);

   CommonState_SetSlot(COMMONSTATE_PREF, nullptr);
   CommonState_SetSlot(COMMONSTATE_MSG, nullptr);
   CommonState_Destroy();
   EXPECT_EQ(CommonState_Get(), nullptr);

   /* Set(NULL) makes a fresh one. */
   CommonState *fresh = CommonState_Set(nullptr);
   ASSERT_NE(fresh, nullptr);
   EXPECT_EQ(CommonState_Get(), fresh);
   CommonState_Destroy();
}

} // namespace
