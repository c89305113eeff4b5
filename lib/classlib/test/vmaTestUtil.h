/* vmaTestUtil.h --
 *    Helpers shared by the class library's tests.
 */
#ifndef VMA_TEST_UTIL_H
#define VMA_TEST_UTIL_H

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vma/Convert.h"
#include "vma/Exceptions.h"
#include "vma/StringRef.h"
#include "vma/Writer.h"

namespace vmatest {

/*
 * Runs f and returns the exception of type E it threw (owned), or null
 * when it threw nothing. Any other class-library exception fails the test.
 */
template <typename E, typename F>
std::unique_ptr<E>
Catch(F f)
{
   try {
      f();
   } catch (E *e) {
      return std::unique_ptr<E>(e);
   } catch (vma::Throwable *other) {
      std::unique_ptr<vma::Throwable> owned(other);
      ADD_FAILURE() << "unexpected exception: "
                    << (other->GetMessage() ? other->GetMessage() : "(null)");
   }
   return nullptr;
}

inline std::string
Str(const vma::StringRef &ref)
{
   return ref.Chars() != nullptr ? std::string(ref.Chars(), ref.Length())
                                 : std::string();
}

/* A writer that records every call. */
class RecordingWriter : public vma::IO::Writer {
public:
   std::string data;
   std::vector<int> writes;   /* count of each Write */
   int flushes = 0;
   int closes = 0;
   bool *deleted = nullptr;

   ~RecordingWriter() override
   {
      if (deleted != nullptr) {
         *deleted = true;
      }
   }
   void ToString(vma::StringRef &out) const override
   {
      vma::IdentityString(this, "RecordingWriter", out);
   }
   const char *GetName() const override { return "recording"; }
   int Write(const void *bytes, int count) override
   {
      data.append((const char *)bytes, count);
      writes.push_back(count);
      return count;
   }
   void Flush() override { flushes++; }
   int Close() override
   {
      closes++;
      return 0;
   }
};

} // namespace vmatest

#endif
