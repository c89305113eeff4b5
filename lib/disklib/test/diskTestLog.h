/* diskTestLog.h --
 *    A test fixture with a private directory and a log in it whose lines
 *    the tests read without their prefix.
 */
#ifndef DISKTESTLOG_H
#define DISKTESTLOG_H

#include <gtest/gtest.h>

#include <string>

#include "childProcess.h"
#include "testLog.h"

#include "aioMgrRecord.h"
#include "diskLib.h"

/* The transfers recorded since the last reset as "r@off+len" words. */
static inline std::string
RecordedTransfers()
{
   std::string s;
   for (uint32 i = 0; i < AIOMgrRecord_Count(); i++) {
      const AIOMgrRecordEntry *e = AIOMgrRecord_Get(i);
      s += (s.empty() ? "" : " ") + std::string(e->isWrite ? "w@" : "r@") +
           std::to_string(e->offset) + "+" + std::to_string(e->length);
   }
   return s;
}

/* Both back-end names lead to the recording back-end. */
static inline void
UseRecordingBackEnd()
{
   AIOMgrRecord_Register();
   DiskLibOptions_SetString(&DiskLib_GetOptions()->simpleAioMgr,
                            AIOMGR_RECORD_NAME);
   DiskLibOptions_SetString(&DiskLib_GetOptions()->unbufAioMgr,
                            AIOMGR_RECORD_NAME);
}

class DiskLogTest : public ::testing::Test {
protected:
   void SetUp() override {
      StartTestLog(tmp_ / "disk.log");
      ASSERT_TRUE(DiskLib_Init());
   }
   void TearDown() override {
      while (DiskLib_IsInitialized()) {
         DiskLib_Exit();
      }
   }
   /* The log without the line prefix. */
   std::string LogText() { return Unprefixed(ReadFile(tmp_ / "disk.log")); }
   /* The log from mark (a LogText size) on. */
   std::string LogSince(size_t mark) { return LogText().substr(mark); }
   size_t Mark() { return LogText().size(); }

   TempDir tmp_;
};

#endif
