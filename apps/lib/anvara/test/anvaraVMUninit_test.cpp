/* A process that never initialised the API: an open on the invalid host
 * handle is refused through its callback at once. */
#include <gtest/gtest.h>

#include "anvaraCallback.h"
#include "anvaraVM.h"

namespace {

TEST(VMWithoutInit, AnOpenOnHostHandle1000Signals3)
{
   AnvaraHandle cb = 0;
   ASSERT_EQ(0u, AnvaraCallback_Create(&cb));
   EXPECT_EQ(3u, AnvaraVM_Open(1000, nullptr, "/nowhere/box.hvx", 0, nullptr, cb));
   Bool complete = FALSE;
   ASSERT_EQ(0u, AnvaraCallback_IsComplete(cb, &complete));
   EXPECT_TRUE(complete);
   int32 err = -1;
   AnvaraHandle result = 7, vm = 7;
   ASSERT_EQ(0u, AnvaraHandle_GetProperties(cb, ANVARA_PROP_RESULT_ERROR, &err,
                                            ANVARA_PROP_RESULT_HANDLE, &result,
                                            ANVARA_PROP_VM_HANDLE, &vm, 0));
   EXPECT_EQ(3, err);
   EXPECT_EQ(0, result);
   EXPECT_EQ(0, vm);
   AnvaraHandle_Release(cb);
}

} // namespace
