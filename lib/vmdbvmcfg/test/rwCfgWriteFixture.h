/* rwCfgWriteFixture.h --
 *    Writing a record back into a configuration file on disk, as a save
 *    does: load the file, read it into the record, change nodes, write.
 */
#ifndef RW_CFG_WRITE_FIXTURE_H
#define RW_CFG_WRITE_FIXTURE_H

#include <fstream>
#include <sstream>

#include "rwCfgFixture.h"

class RwCfgWrite : public RwCfg {
protected:
   std::string Path() const { return dir / "a.hvx"; }
   /* The file of text, loaded as a save loads it. */
   void Load(const std::string &text) {
      std::ofstream(Path(), std::ios::binary) << text;
      FreeDict();
      dict = Dictionary_Create();
      ASSERT_TRUE(Dictionary_Load(dict, Path().c_str(), DICT_LEVEL_TAG_DEFAULT));
      VmdbVmCfgInitAccessor(&acc, dict);
   }
   /* The dictionary written out, as bytes. */
   std::string Saved() {
      EXPECT_TRUE(Dictionary_Write(dict, Path().c_str()));
      std::ifstream in(Path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      return ss.str();
   }
   int ReadBack(uint32 cfgVersion = 8, uint32 hwVersion = 4) {
      return VmdbVmCfg_CfgRead(ctx, Path().c_str(), &acc, cfgVersion, hwVersion);
   }
   int Write(uint32 cfgVersion = 8, uint32 hwVersion = 4) {
      changed = 0;
      return VmdbVmCfg_CfgWrite(ctx, Path().c_str(), &acc, cfgVersion, hwVersion, &changed);
   }
   /* The value of a key in the file as written out, "-" when it has
    * none. */
   std::string Key(const char *name) {
      Saved();
      Dictionary *out = Dictionary_Create();
      EXPECT_TRUE(Dictionary_Load(out, Path().c_str(), DICT_LEVEL_TAG_DEFAULT));
      char *v = Dictionary_NotSet(out, name) ? NULL : Dict_GetString(out, NULL, "%s", name);
      std::string s = v != NULL ? v : "-";
      free(v);
      Dictionary_Free(out);
      return s;
   }

public:
   /* Sets each node to its text, or unsets it for none. */
   struct Edit {
      const char *node;
      const char *value;
   };
   void Apply(const std::vector<Edit> &edits) {
      for (const Edit &e : edits) {
         int r = e.value != NULL ? Vmdb_Set(ctx, e.node, e.value) : Vmdb_Unset(ctx, e.node);
         ASSERT_EQ(0, r) << e.node;
      }
   }
   struct KeyValue {
      const char *key;
      const char *value;   /* "-": absent */
   };

protected:

   uint8 changed = 0;
   VmdbTempDir dir;
};

/* What every first write adds to a file that lacks it. */
static const char kBase[] = "displayName = \"Box\"\nfloppy0.fileName = \"/dev/fd0\"\n";

#endif
