/* logCapture.h --
 *    Installs a logger at trivia level whose lines the test can search.
 */
#ifndef VMA_LOG_CAPTURE_H
#define VMA_LOG_CAPTURE_H

#include <mutex>
#include <string>

#include "vma/Convert.h"
#include "vma/StringRef.h"
#include "vma/SystemEventLib.h"

namespace vmatest {

class CaptureWriter : public virtual vma::IO::Writer {
public:
   void ToString(vma::StringRef &out) const override
   {
      vma::IdentityString(this, "CaptureWriter", out);
   }
   const char *GetName() const override { return "capture"; }
   int Write(const void *bytes, int count) override
   {
      std::lock_guard<std::mutex> hold(lock);
      text.append((const char *)bytes, count);
      return count;
   }
   void Flush() override {}
   int Close() override { return 0; }

   void Clear()
   {
      std::lock_guard<std::mutex> hold(lock);
      text.clear();
   }
   std::string Text()
   {
      std::lock_guard<std::mutex> hold(lock);
      return text;
   }

private:
   std::mutex lock;
   std::string text;
};

/* One logger for the whole test program, installed on first use and
 * never removed: pool and timer threads may still log after a test. */
class LogCapture {
public:
   static LogCapture &Get()
   {
      static LogCapture *capture = new LogCapture;
      return *capture;
   }
   void Clear() { writer->Clear(); }
   bool Has(const std::string &needle) { return writer->Text().find(needle) != std::string::npos; }
   std::string Text() { return writer->Text(); }

private:
   LogCapture() : writer(new CaptureWriter)
   {
      logger = vma::SystemEventLib::NewLogger(writer);
      logger->SetLevel(vma::SystemEventLib::LEVEL_TRIVIA);
      vma::SystemEventLib::SetLogger(logger);
   }

   CaptureWriter *writer;
   vma::SystemEventLib::Logger *logger;
};

} // namespace vmatest

#endif
