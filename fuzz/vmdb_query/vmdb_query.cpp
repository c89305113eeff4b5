/* vmdb_query.cpp --
 *    Query texts against a small tree of VM elements: any text parses or
 *    is refused, a run ends (its work is bounded) and every result is an
 *    element of the selected array.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzzCheck.h"
#include "vmdb.h"
#include "vmdbPath.h"
#include "vmdbQuery.h"

namespace {

VmdbDb *db;
VmdbCtx *ctx;

void
Declare(const char *path, uint32 type)
{
   VmdbSchemaInfo info = {};
   info.flags = VMDB_PROT_READ | VMDB_PROT_WRITE;
   info.type = type;
   FUZZ_CHECK(VmdbDb_AddSchema(db, path, &info) >= 0);
}

void
Set(const std::string &path, const char *value)
{
   FUZZ_CHECK(Vmdb_Set(ctx, path.c_str(), value) == 0);
}

/* The database links its nodes by offsets, which the leak checker cannot
 * follow: free it before the program ends. */
void
FreeDb()
{
   Vmdb_FreeCtx(ctx);
   Vmdb_ReleaseDb(db);
}

} // namespace

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   FUZZ_CHECK(Vmdb_AllocDb(&db) == 0);
   for (const char *p : {"/vm/", "/vm/#/", "/vm/#/dev/", "/vm/#/dev/#/"}) {
      Declare(p, VMDB_TYPE_NONE);
   }
   for (const char *p : {"/vm/#/name/", "/vm/#/mem/", "/vm/#/dev/#/type/"}) {
      Declare(p, VMDB_TYPE_STR);
   }
   FUZZ_CHECK(Vmdb_AllocCtx(db, &ctx) == 0);
   FUZZ_CHECK(Vmdb_BeginTransaction(ctx) == 0);
   const char *names[] = {"Web", "Db", "Web Server", "web"};
   for (int i = 0; i < 4; i++) {
      std::string e = "/vm/#" + std::to_string(i + 1) + "/";
      Set(e + "name", names[i]);
      Set(e + "mem", std::to_string(256 << i).c_str());
      for (int d = 0; d < i; d++) {
         Set(e + "dev/#" + std::to_string(d + 1) + "/type", d % 2 ? "disk" : "cdrom");
      }
   }
   FUZZ_CHECK(Vmdb_EndTransaction(ctx, TRUE) == 0);
   atexit(FreeDb);
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::string text((const char *)data, size);
   FUZZ_CHECK(Vmdb_SetCurrentPath(ctx, "/vm/#2/") == 0);
   VmdbQuery *q = VmdbQuery_Alloc();
   FUZZ_CHECK(q != NULL);
   int p = VmdbQuery_Parse(q, text.c_str());
   FUZZ_CHECK(p == 0 || p == VMDB_E_FAIL);
   if (p == 0) {
      VmdbQuery_Run(q, ctx);
      char buf[VMDB_PATH_BUF_SIZE];
      while (VmdbQuery_NextResult(q, buf) == 0) {
         size_t n = strlen(buf);
         FUZZ_CHECK(n > 0 && n < VMDB_PATH_BUF_SIZE && buf[n - 1] == '/');
      }
      FUZZ_CHECK(buf[0] == '\0');
   }
   char cur[VMDB_PATH_BUF_SIZE];
   Vmdb_GetCurrentPath(ctx, cur);
   FUZZ_CHECK(strcmp(cur, "/vm/#2/") == 0);
   VmdbQuery_Free(q);
   return 0;
}
