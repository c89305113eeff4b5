/* Operations in a process whose poll interface is the GTK one: the
 * worker's passes are iterations of the default GLib context. */
#include <gtest/gtest.h>

#include "anvaraAsyncOp.h"
#include "anvaraCallback.h"
#include "commonState.h"
#include "pollGtk.h"

namespace {

void
FinishAtOnce(AnvaraAsyncOp *op)
{
   AnvaraAsyncOp_Finish(9, op);
}

TEST(GtkPollOps, WorkerIteratesTheDefaultContext)
{
   if (CommonState_Get() == nullptr) {
      CommonState_Create();
   }
   Poll_InitGtk();
   ASSERT_EQ(AnvaraAsyncOps_Init(1, FALSE), ANVARA_OK);

   AnvaraHandle cb = 0;
   ASSERT_EQ(AnvaraCallback_Create(&cb), ANVARA_OK);
   AnvaraAsyncOp_Queue(AnvaraAsyncOp_Alloc(50, FinishAtOnce, AnvaraAsyncOp_SignalCallback,
                                           nullptr, cb));
   EXPECT_EQ(AnvaraCallback_Wait(cb), 9u);
   AnvaraAsyncOps_Exit();
   AnvaraHandle_Release(cb);
}

} // namespace
