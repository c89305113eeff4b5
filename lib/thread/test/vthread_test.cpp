/* vthread_test.cpp --
 *    Entering threads in the table: ids and names.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <thread>

#include "vthread.h"

namespace {

TEST(VThread, InitNamesTheCallingThread)
{
   std::string unboundName = "?";
   VThreadID unboundId = 99;
   std::thread([&] {
      unboundId = VThread_CurID();
      unboundName = VThread_CurName();
   }).join();
   EXPECT_EQ(unboundId, 0u);
   EXPECT_EQ(unboundName, "");

   std::string longName(40, 'n');
   VThread_Init(VTHREAD_UI_ID, longName.c_str());
   EXPECT_EQ(VThread_CurID(), 2u);
   EXPECT_EQ(std::string(VThread_CurName()), longName.substr(0, 31));

   VThreadID workerId = 0;
   std::string workerName;
   std::thread([&] {
      VThread_Init(5, "worker");
      workerId = VThread_CurID();
      workerName = VThread_CurName();
   }).join();
   EXPECT_EQ(workerId, 5u);
   EXPECT_EQ(workerName, "worker");
   EXPECT_EQ(VThread_CurID(), 2u);
}

}  // namespace
