/* testLog.h --
 *    Starts the log on a fixed clock for tests that read its lines.
 */
#ifndef TESTLOG_H
#define TESTLOG_H

#include <string>

#include "log.h"
#include "logInt.h"
#include "vthread.h"

/* 2023-11-14 22:13:20 UTC */
static const VmTimeType kTestT0 = 1700000000ULL * 1000000;
static const char kTestPrefix[] = "Nov 14 22:13:20: tarnwick| ";
static VmTimeType testNow = kTestT0;

static inline VmTimeType
TestClock(void)
{
   return testNow;
}

/* Enters the main thread and opens path as a fresh, rotated log. */
static inline void
StartTestLog(const std::string &path, Bool append = FALSE,
             int32 oldCopies = 3, uint32 threshold = 1000000,
             uint32 rate = 1000, uint64 sizeLimit = 0)
{
   testNow = kTestT0;
   LogSetClock(TestClock);
   VThread_Init(VTHREAD_UI_ID, "tarnwick");
   Log_InitEx(path.c_str(), NULL, "pevrel", "Halvex Pevrel", "1.0.3", TRUE,
              append, oldCopies, threshold, rate, TRUE, sizeLimit);
}

/* Every line of text with the test prefix. */
static inline std::string
Prefixed(const std::string &text)
{
   std::string out;
   size_t start = 0;
   while (start < text.size()) {
      size_t nl = text.find('\n', start);
      size_t end = nl == std::string::npos ? text.size() : nl + 1;
      out += kTestPrefix + text.substr(start, end - start);
      start = end;
   }
   return out;
}

/* The text with the test prefix taken off every line that has it. */
static inline std::string
Unprefixed(const std::string &raw)
{
   std::string out;
   const std::string p = kTestPrefix;
   size_t pos = 0;
   while (pos < raw.size()) {
      size_t nl = raw.find('\n', pos);
      size_t end = nl == std::string::npos ? raw.size() : nl + 1;
      std::string line = raw.substr(pos, end - pos);
      if (line.compare(0, p.size(), p) == 0) {
         line = line.substr(p.size());
      }
      out += line;
      pos = end;
   }
   return out;
}

#endif
