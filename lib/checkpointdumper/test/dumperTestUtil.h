/* dumperTestUtil.h --
 *    Helpers of the checkpoint tests: the process's log in a scratch file
 *    read back piece by piece, hex byte strings, little-endian fields and
 *    a fixture with a scratch directory and keys.
 */
#ifndef DUMPERTESTUTIL_H
#define DUMPERTESTUTIL_H

#include <string>

#include "../../encFile/test/encFileTestUtil.h"
#include "dumper.h"
#include "log.h"

/* The log of this test process: started once, read from a mark on. */
class TestLog {
public:
   static TestLog &Get()
   {
      static TestLog log;
      return log;
   }
   size_t Mark() const { return Text().size(); }
   std::string Since(size_t mark) const
   {
      std::string t = Text();
      return mark < t.size() ? t.substr(mark) : std::string();
   }

private:
   TestLog()
   {
      path_ = dir_.File("test.log");
      Log_InitEx(path_.c_str(), NULL, "dumper", "Halvex Pevrel", "1.0", TRUE,
                 FALSE, 0, 1000000000, 1000000000, TRUE, 0);
      Log_SetQuiet(TRUE);
   }
   std::string Text() const
   {
      Bytes b = ReadWhole(path_);
      return std::string(b.begin(), b.end());
   }

   ScratchDir dir_;
   std::string path_;
};

/* Bytes of a hex string; spaces are ignored. */
inline Bytes
Hex(const std::string &text)
{
   Bytes out;
   std::string digits;

   for (char c : text) {
      if (c != ' ') {
         digits += c;
      }
   }
   for (size_t i = 0; i + 1 < digits.size(); i += 2) {
      out.push_back((uint8)std::stoul(digits.substr(i, 2), nullptr, 16));
   }
   return out;
}

inline uint64
GetLE(const Bytes &b, size_t at, int width)
{
   uint64 v = 0;
   for (int i = width - 1; i >= 0; i--) {
      v = v << 8 | b.at(at + i);
   }
   return v;
}

inline void
PutLE(Bytes &b, size_t at, uint64 v, int width)
{
   for (int i = 0; i < width; i++) {
      b.at(at + i) = (uint8)(v >> (8 * i));
   }
}

inline Bytes
Slice(const Bytes &b, size_t at, size_t n)
{
   return Bytes(b.begin() + at, b.begin() + at + n);
}

/* Bytes that compress well. */
inline Bytes
Text(size_t n)
{
   static const char words[] = "checkpoint group item block ";
   Bytes b(n);
   for (size_t i = 0; i < n; i++) {
      b[i] = (uint8)words[(i * 7 / 5) % (sizeof words - 1)];
   }
   return b;
}

class DumperTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_TRUE(dir_.Ok());
      mark_ = TestLog::Get().Mark();
      d_ = Dumper_Alloc();
      path_ = dir_.File("vm.hvss");
   }
   void TearDown() override { Dumper_Free(d_); }

   std::string Logged() const { return TestLog::Get().Since(mark_); }
   bool LoggedHas(const std::string &line) const
   {
      return Logged().find(line) != std::string::npos;
   }

   /* A restore of path_ that must succeed, with group name current. */
   void Restore(const char *group, bool writable = false,
                CryptoKey *key = NULL)
   {
      ASSERT_EQ(Dumper_BeginRestore(d_, path_.c_str(), writable, FALSE, key),
                DUMPER_SUCCESS);
      ASSERT_TRUE(Dumper_BeginRestoreGroup(d_, group));
   }

   ScratchDir dir_;
   std::string path_;
   Dumper *d_ = NULL;
   size_t mark_ = 0;
};

#endif
