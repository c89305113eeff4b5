/* rwCfgFixture.h --
 *    A database with a VM's configuration record and raw record at
 *    /vm/#1/vmx/ (and a host's guest table), and dictionaries made from
 *    text.
 */
#ifndef RW_CFG_FIXTURE_H
#define RW_CFG_FIXTURE_H

#include <gtest/gtest.h>

#include "dictionary.h"
#include "vmSchema.h"
#include "vmdbSchema.h"
#include "vmdbSchemaSteps.h"
#include "vmdbLoopUtil.h"
#include "vmdbTestUtil.h"
#include "vmdbVmCfgUtil.h"

static inline void
RwCfgDeclare(VmdbDeclSchemaState *st)
{
   static const VmdbDeclStep steps[] = {
      NODE("vm"), DOWN, NODE("#"), DOWN, NODE("vmx"), DOWN,
      NODE("cfgState"), DOWN, NODE("val"), DOWN, CALL(VmSchema_DeclareCfgState), UP, UP,
      NODE("rawCfgState"), DOWN, NODE("val"), DOWN, CALL(VmSchema_DeclareRawCfgState), UP, UP,
      UP, UP, UP,
      NODE("q"), DOWN, STR("z"), UP,
      /* The few nodes of a host's guest table that writing looks at. */
      NODE("host2"), DOWN, NODE("#"), DOWN, NODE("cfgLimits"), DOWN,
      NODE("gosinfos"), DOWN, NODE("#"), DOWN, NODE("families"), DOWN, NODE("#"), DOWN,
      NODE("guests"), DOWN, NODE("#"), DOWN, STR("rawKey"),
      UP, UP, UP, UP, UP, UP, UP, UP, UP,
   };
   RUN_STEPS(st, steps);
}

class RwCfg : public ::testing::Test {
protected:
   static constexpr const char *kVal = "/vm/#1/vmx/cfgState/val/";
   static constexpr const char *kRaw = "/vm/#1/vmx/rawCfgState/val/";

   void SetUp() override {
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      VmdbDeclSchemaState st;
      VmdbDeclSchema_Begin(&st, db, "/", 7);
      RwCfgDeclare(&st);
      ASSERT_EQ(0, VmdbDeclSchema_Finish(&st, __FILE__, __LINE__));
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &ctx));
      ASSERT_EQ(0, Vmdb_Set(ctx, "/q/z/", "outside"));
      ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, kVal));
   }
   void TearDown() override {
      FreeDict();
      Vmdb_FreeCtx(ctx);
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
   }
   void FreeDict() {
      Dictionary_Free(dict);
      dict = NULL;
   }
   /* A dictionary of the text's lines and its accessor. */
   VmdbVmCfgAccessor *Dict(const std::string &text) {
      FreeDict();
      dict = Dictionary_Create();
      EXPECT_TRUE(Dictionary_LoadFromString(dict, text.c_str(), DICT_LEVEL_TAG_DEFAULT, FALSE));
      VmdbVmCfgInitAccessor(&acc, dict);
      return &acc;
   }
   int Read(const std::string &text, const char *path = "/vms/a.hvx",
            uint32 cfgVersion = 8, uint32 hwVersion = 4) {
      return VmdbVmCfg_CfgRead(ctx, path, Dict(text), cfgVersion, hwVersion);
   }
   /* What a node shows (its schema default when it holds no value);
    * "-" for no text at all, "<code>" when unreadable. */
   std::string Get(const std::string &rel) {
      std::string path = rel[0] == '/' ? rel : kVal + rel;
      char buf[1024];
      int r = Vmdb_Get(ctx, path.c_str(), buf, sizeof buf);
      if (r < 0) {
         return "<" + std::to_string(r) + ">";
      }
      return buf[0] == '\0' && Vmdb_IsUnset(ctx, path.c_str()) == 1 ? "-" : buf;
   }
   /* The names of the existing elements of an array, in path order. */
   std::string Elements(const std::string &array) { return VmdbTestElements(ctx, array); }

   VmdbDb *db = NULL;
   VmdbCtx *ctx = NULL;
   Dictionary *dict = NULL;
   VmdbVmCfgAccessor acc;
};

#endif
