/* A read and a write of one node through a node proxy, beside the plain
 * database calls on the same node as the reference; the proxy runs
 * report their ratio to the plain call measured in the same run. */
#include <benchmark/benchmark.h>

#include <string.h>

#include <chrono>

#include "vmdbLayout/Context.h"

namespace {

struct Fixture {
   Fixture() {
      Vmdb_AllocDb(&db);
      VmdbSchemaInfo info;
      memset(&info, 0, sizeof info);
      info.flags = 1;
      VmdbDb_AddSchema(db, "/vm/", &info);
      info.type = VMDB_TYPE_STR;
      VmdbDb_AddSchema(db, "/vm/state/", &info);
      ctx = new vmdb::Context(db);
      Vmdb_Set(ctx->GetCtx(), "/vm/state/", "poweredOn");
   }
   ~Fixture() {
      ctx = vmdb::RefPtr<vmdb::Context>();
      Vmdb_ReleaseDb(db);
   }
   VmdbDb *db;
   vmdb::RefPtr<vmdb::Context> ctx;
};

double plainReadNs, plainWriteNs;

double
PerIter(const benchmark::State &state, double seconds)
{
   return seconds * 1e9 / double(state.iterations());
}

void
BM_PlainGet(benchmark::State &state)
{
   Fixture f;
   char buf[64];
   auto t0 = std::chrono::steady_clock::now();
   for (auto _ : state) {
      if (Vmdb_Get(f.ctx->GetCtx(), "/vm/state/", buf, sizeof buf) < 0) {
         state.SkipWithError("get failed");
         break;
      }
      benchmark::DoNotOptimize(buf);
   }
   plainReadNs = PerIter(state, std::chrono::duration<double>(
      std::chrono::steady_clock::now() - t0).count());
}

void
BM_ProxyGet(benchmark::State &state)
{
   Fixture f;
   auto t0 = std::chrono::steady_clock::now();
   for (auto _ : state) {
      std::string v = f.ctx["/vm/state/"];
      benchmark::DoNotOptimize(v);
   }
   double ns = PerIter(state, std::chrono::duration<double>(
      std::chrono::steady_clock::now() - t0).count());
   if (plainReadNs > 0) {
      state.counters["vs_plain_get"] = ns / plainReadNs;
   }
}

void
BM_PlainSet(benchmark::State &state)
{
   Fixture f;
   bool flip = false;
   auto t0 = std::chrono::steady_clock::now();
   for (auto _ : state) {
      if (Vmdb_Set(f.ctx->GetCtx(), "/vm/state/", flip ? "a" : "b") < 0) {
         state.SkipWithError("set failed");
         break;
      }
      flip = !flip;
   }
   plainWriteNs = PerIter(state, std::chrono::duration<double>(
      std::chrono::steady_clock::now() - t0).count());
}

void
BM_ProxySet(benchmark::State &state)
{
   Fixture f;
   bool flip = false;
   auto t0 = std::chrono::steady_clock::now();
   for (auto _ : state) {
      f.ctx["/vm/state/"] = Value(flip ? "a" : "b");
      flip = !flip;
   }
   double ns = PerIter(state, std::chrono::duration<double>(
      std::chrono::steady_clock::now() - t0).count());
   if (plainWriteNs > 0) {
      state.counters["vs_plain_set"] = ns / plainWriteNs;
   }
}

/* The references run first so that the ratios have their figure. */
BENCHMARK(BM_PlainGet);
BENCHMARK(BM_ProxyGet);
BENCHMARK(BM_PlainSet);
BENCHMARK(BM_ProxySet);

} // namespace
