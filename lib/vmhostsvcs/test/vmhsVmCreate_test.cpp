/* vmhsVmCreate_test.cpp --
 *    The createVMCfg command writing a configuration file.
 */
#include <sys/stat.h>

#include "vmhsUtilTestUtil.h"

namespace {

class VmhsVmCreateTest : public VmhsUtilTest {};


TEST_F(VmhsVmCreateTest, CreateVMCfgWritesTheFileByVersion)
{
   struct Case {
      const char *name;
      std::string file;
      Values extra;
      const char *nvram;      /* NULL: no nvramFileName */
      const char *debug;
   } cases[] = {
      {"version 8", HomePath("a/x.hvx"), {{"cfgVal/cfgVersion", "8"}},
       "nvram = \"x.nvram\"", "0"},
      {"version 0 means 8", HomePath("b/y"), {}, "nvram = \"y.nvram\"",
       "0"},
      {"version 7", HomePath("c/z.hvx"), {{"cfgVal/cfgVersion", "7"}}, NULL,
       "0"},
      {"debug info kept", HomePath("d/w.cfg"),
       {{"cfgVal/opt/runWithDebugInfo", "1"}}, "nvram = \"w.nvram\"", "1"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Values in = {{"file", c.file}, {"createDir", "1"}};
      in.insert(in.end(), c.extra.begin(), c.extra.end());
      std::string op;
      ASSERT_EQ("done", Run("util/vm/", "createVMCfg", in, &op));
      /* The value is written, even where the file leaves a default out. */
      const std::string debug = op + "in/cfgVal/opt/runWithDebugInfo";
      EXPECT_EQ(0, Vmdb_IsUnset(ctx_, debug.c_str()));
      EXPECT_EQ(c.debug, Peek(debug));
      std::string text = ReadFile(c.file);
      EXPECT_EQ(c.nvram != NULL, text.find("nvram = ") != std::string::npos)
         << text;
      if (c.nvram != NULL) {
         EXPECT_NE(std::string::npos, text.find(c.nvram)) << text;
      }
      struct stat st;
      ASSERT_EQ(0, stat(c.file.c_str(), &st));
      EXPECT_EQ(0755u, st.st_mode & 0777);
   }
   /* No file name: nothing is written, not even the directory. */
   std::string op;
   EXPECT_EQ(Err(-6), Run("util/vm/", "createVMCfg",
                          {{"file", ""}, {"createDir", "1"}}, &op));
   EXPECT_EQ("", Peek(op + "in/cfgVal/nvramFileName"));
   EXPECT_EQ(Err(-6), Run("util/vm/", "createVMCfg", {{"createDir", "1"}}));
}

} // namespace
