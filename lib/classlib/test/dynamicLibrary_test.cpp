/* dynamicLibrary_test.cpp --
 *    Libraries opened by base name and their symbols, against a sample
 *    library of our own and the system's zlib.
 */
#include <string>

#include <gtest/gtest.h>

#include "vmaTestUtil.h"
#include "vma/DLoadLib.h"
#include "vma/Exceptions.h"

using namespace vma;
using namespace vma::DLoadLib;
using vmatest::Catch;
using vmatest::Str;

TEST(VmaDynamicLibrary, OpensByBaseNameAndFindsSymbols)
{
   std::unique_ptr<DynamicLibrary> lib(OpenLibrary(VMA_DLOAD_SAMPLE));
   EXPECT_EQ(Str(lib->GetName()), VMA_DLOAD_SAMPLE);   /* without ".so" */
   StringRef id;
   lib->ToString(id);
   EXPECT_EQ(Str(id).rfind("DynamicLibraryImpl@", 0), 0u);

   typedef int (*AnswerFn)();
   AnswerFn answer = (AnswerFn)lib->GetSymbol("VmaDLoadSampleAnswer");
   ASSERT_NE(answer, nullptr);
   /* The library outlives the object that opened it. */
   lib.reset();
   EXPECT_EQ(answer(), 42);
}


TEST(VmaDynamicLibrary, MissingSymbolsCarryBothNames)
{
   std::unique_ptr<DynamicLibrary> lib(OpenLibrary(VMA_DLOAD_SAMPLE));
   for (const char *symbol : {"VmaDLoadSampleNothing", "VmaDLoadSampleZero"}) {
      auto e = Catch<SymbolNotFoundException>([&] { lib->GetSymbol(symbol); });
      ASSERT_NE(e, nullptr) << symbol;
      EXPECT_EQ(Str(e->GetLibraryName()), VMA_DLOAD_SAMPLE);
      EXPECT_EQ(Str(e->GetSymbolName()), symbol);
      ASSERT_NE(e->GetMessage(), nullptr);
      EXPECT_NE(std::string(e->GetMessage()).find(symbol), std::string::npos)
         << e->GetMessage();
   }
}


TEST(VmaDynamicLibrary, SystemLibraryThroughTheSearchPath)
{
   std::unique_ptr<DynamicLibrary> zlib(OpenLibrary("libz"));
   typedef const char *(*VersionFn)();
   VersionFn version = (VersionFn)zlib->GetSymbol("zlibVersion");
   EXPECT_EQ(std::string(version()).substr(0, 2), "1.");
}


TEST(VmaDynamicLibrary, MissingLibraryGivesTheLinkersText)
{
   struct {
      const char *name;
      const char *file;
   } cases[] = {
      {"z", "z.so"},   /* no "lib" prefix is added */
      {"vmaNoSuchLibrary", "vmaNoSuchLibrary.so"},
   };
   for (const auto &c : cases) {
      auto e = Catch<DynamicLibraryException>([&] { OpenLibrary(c.name); });
      ASSERT_NE(e, nullptr) << c.name;
      EXPECT_EQ(dynamic_cast<SymbolNotFoundException *>(e.get()), nullptr);
      EXPECT_EQ(Str(e->GetLibraryName()), c.name);
      std::string message = e->GetMessage();
      EXPECT_EQ(message.rfind(std::string(c.file) + ": cannot open shared object file", 0),
                0u)
         << message;
   }
}
