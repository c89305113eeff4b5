/* A dictionary file of any bytes read into a subtree by its key names:
 * nothing outside the root may change, and the file may be written back
 * and read again. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "vmdb.h"
#include "vmdbVmCfgUtil.h"

namespace {

struct Fixture {
   VmdbDb *db = NULL;
   VmdbCtx *ctx = NULL;
   char dir[64] = "/tmp/tw-fuzz-vmcfg-XXXXXX";
   Fixture() {
      Vmdb_AllocDb(&db);
      const struct {
         const char *path;
         uint32 type;
      } rows[] = {
         {"/p/", VMDB_TYPE_NONE}, {"/p/s/", VMDB_TYPE_STR}, {"/p/i/", VMDB_TYPE_INT},
         {"/p/a/", VMDB_TYPE_NONE}, {"/p/a/#/", VMDB_TYPE_NONE},
         {"/p/a/#/x/", VMDB_TYPE_STR}, {"/p/a/#/b/", VMDB_TYPE_NONE},
         {"/p/a/#/b/#/", VMDB_TYPE_NONE}, {"/p/a/#/b/#/c/", VMDB_TYPE_STR},
         {"/p/o/", VMDB_TYPE_ONEOF}, {"/p/o/v/", VMDB_TYPE_NONE},
         {"/p/o/v/w/", VMDB_TYPE_STR}, {"/q/", VMDB_TYPE_NONE}, {"/q/z/", VMDB_TYPE_STR},
      };
      for (const auto &r : rows) {
         VmdbSchemaInfo info = {};
         info.flags = 1;
         info.type = r.type;
         VmdbDb_AddSchema(db, r.path, &info);
      }
      Vmdb_AllocCtx(db, &ctx);
      Vmdb_Set(ctx, "/q/z/", "outside");
      if (mkdtemp(dir) == NULL) {
         abort();
      }
   }
   /* The heap's strings are held by offsets the leak checker cannot see:
    * free the database before it looks. */
   ~Fixture() {
      Vmdb_FreeCtx(ctx);
      Vmdb_ReleaseDb(db);
      rmdir(dir);
   }
};

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static Fixture f;
   std::string in = std::string(f.dir) + "/in.cfg";
   std::string out = std::string(f.dir) + "/out.cfg";
   FILE *file = fopen(in.c_str(), "wb");
   fwrite(data, 1, size, file);
   fclose(file);
   VmdbVmCfgUtil_ReadFile(f.ctx, "/p/", in.c_str(), NULL, NULL, TRUE);
   char z[32];
   if (Vmdb_Get(f.ctx, "/q/z/", z, sizeof z) < 0 || strcmp(z, "outside") != 0) {
      abort();
   }
   if (VmdbVmCfgUtil_WriteFile(f.ctx, "/p/", out.c_str(), FALSE, NULL, NULL,
                               FALSE, NULL) == 0) {
      VmdbVmCfgUtil_ReadFile(f.ctx, "/p/", out.c_str(), NULL, NULL, TRUE);
   }
   unlink(in.c_str());
   unlink(out.c_str());
   return 0;
}
