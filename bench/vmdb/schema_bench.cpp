/* schema_bench.cpp --
 *    Schema declarations and lookups of the VM database at 10^4 and 10^5
 *    nodes, declared the way the schema files do (a declaration path and
 *    one call per node) under an array, and looked up by concrete paths.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "vmdb.h"
#include "vmdbDeclSchema.h"
#include "vmdbPath.h"

namespace {

/* Groups of this many leaves under /b/#/g<i>/. */
const int GROUP = 100;

/* Declares /b/, /b/#/ and n leaves (STR, INT or BOOL in turn) in groups;
 * returns the number of failures. */
int
DeclareTree(VmdbDb *db, int n)
{
   char path[VMDB_PATH_BUF_SIZE] = "/";
   char name[32];
   int failures = 0;

   failures += VmdbDeclSchema_Node(db, path, "b", 1, VMDB_TYPE_NONE, NULL) < 0;
   VmdbDeclSchema_Push(path, "b");
   failures += VmdbDeclSchema_Node(db, path, "#", 1, VMDB_TYPE_NONE, NULL) < 0;
   VmdbDeclSchema_Push(path, "#");
   for (int g = 0; g * GROUP < n; g++) {
      snprintf(name, sizeof name, "g%d", g);
      failures += VmdbDeclSchema_Node(db, path, name, 1, VMDB_TYPE_NONE,
                                      NULL) < 0;
      VmdbDeclSchema_Push(path, name);
      for (int i = 0; i < GROUP && g * GROUP + i < n; i++) {
         snprintf(name, sizeof name, "n%d", i);
         static const uint32 types[] = {VMDB_TYPE_STR, VMDB_TYPE_INT,
                                        VMDB_TYPE_BOOL};
         static const char *const defs[] = {NULL, "0", "1"};
         failures += VmdbDeclSchema_Node(db, path, name, 1, types[i % 3],
                                         defs[i % 3]) < 0;
      }
      VmdbDeclSchema_Pop(path);
   }
   return failures;
}

/* Concrete paths of the declared leaves, shuffled, under elements. */
std::vector<std::string>
LeafPaths(int n)
{
   std::vector<std::string> out;
   out.reserve(n);
   char buf[96];
   for (int k = 0; k < n; k++) {
      int i = (int)(((uint64)k * 2654435761u) % (uint64)n);
      snprintf(buf, sizeof buf, "/b/#%x/g%d/n%d/", k % 4096, i / GROUP,
               i % GROUP);
      out.push_back(buf);
   }
   return out;
}

void
BM_Declare(benchmark::State &state)
{
   int n = (int)state.range(0);
   for (auto _ : state) {
      state.PauseTiming();
      VmdbDb *db;
      Vmdb_AllocDb(&db);
      state.ResumeTiming();
      if (DeclareTree(db, n) != 0) {
         state.SkipWithError("declaration failed");
      }
      state.PauseTiming();
      Vmdb_ReleaseDb(db);
      state.ResumeTiming();
   }
   state.SetItemsProcessed(state.iterations() * n);
}

/* Declaring an existing tree again: every node compared, none added. */
void
BM_Redeclare(benchmark::State &state)
{
   int n = (int)state.range(0);
   VmdbDb *db;
   Vmdb_AllocDb(&db);
   DeclareTree(db, n);
   for (auto _ : state) {
      benchmark::DoNotOptimize(DeclareTree(db, n));
   }
   state.SetItemsProcessed(state.iterations() * n);
   Vmdb_ReleaseDb(db);
}

void
BM_IsDeclared(benchmark::State &state)
{
   int n = (int)state.range(0);
   VmdbDb *db;
   Vmdb_AllocDb(&db);
   DeclareTree(db, n);
   std::vector<std::string> paths = LeafPaths(n);
   size_t i = 0;
   for (auto _ : state) {
      benchmark::DoNotOptimize(VmdbDb_IsDeclared(db, paths[i].c_str()));
      i = i + 1 == paths.size() ? 0 : i + 1;
   }
   state.SetItemsProcessed(state.iterations());
   Vmdb_ReleaseDb(db);
}

void
BM_GetSchemaInfo(benchmark::State &state)
{
   int n = (int)state.range(0);
   VmdbDb *db;
   Vmdb_AllocDb(&db);
   DeclareTree(db, n);
   std::vector<std::string> paths = LeafPaths(n);
   size_t i = 0;
   for (auto _ : state) {
      VmdbSchemaInfo info;
      if (VmdbDb_GetSchemaInfo(db, paths[i].c_str(), &info) == 0) {
         VmdbDb_FreeSchemaInfo(db, &info);
      }
      i = i + 1 == paths.size() ? 0 : i + 1;
   }
   state.SetItemsProcessed(state.iterations());
   Vmdb_ReleaseDb(db);
}

BENCHMARK(BM_Declare)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Redeclare)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsDeclared)->Arg(10000)->Arg(100000);
BENCHMARK(BM_GetSchemaInfo)->Arg(10000)->Arg(100000);

} // namespace
