/* vmhsCheckpointTestUtil.h --
 *    A suspended state as the VM process writes it, with the guest's
 *    screen image in it, for the tests that read the image back.
 */
#ifndef VMHS_CHECKPOINT_TEST_UTIL_H
#define VMHS_CHECKPOINT_TEST_UTIL_H

#include <gtest/gtest.h>

#include <string>

#include "dumper.h"

static inline void
VmhsWriteScreenCheckpoint(const std::string &path, const void *image, size_t size)
{
   Dumper *d = Dumper_Alloc();
   ASSERT_TRUE(Dumper_BeginSave(d, 1, path.c_str(), TRUE, 0, NULL));
   ASSERT_TRUE(Dumper_BeginGroup(d, "MKSVMX"));
   ASSERT_TRUE(Dumper_BeginWriteBlock(d, "imageData", -1, -1, size, 0));
   ASSERT_EQ(size, Dumper_WriteBlock(d, image, size));
   ASSERT_TRUE(Dumper_EndWriteBlock(d));
   ASSERT_TRUE(Dumper_EndGroup(d));
   ASSERT_TRUE(Dumper_EndSave(d, 1));
   Dumper_Free(d);
}

#endif
