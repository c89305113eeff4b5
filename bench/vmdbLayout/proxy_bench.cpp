/* A read and a write of one node through a node proxy, beside the plain
 * database calls on the same node as the reference. Every round runs a
 * batch of plain calls and then the same batch through the proxy; the
 * reported time is the proxy's, "plain/s" the plain calls' rate and
 * "vs_plain_get" / "vs_plain_set" how many times the plain call's time
 * the proxy takes. */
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

typedef std::chrono::steady_clock Clock;

/* Calls per side and round: enough to make the clock's cost vanish. */
const int kBatch = 64;

double
Since(Clock::time_point t0)
{
   return std::chrono::duration<double>(Clock::now() - t0).count();
}

/*
 * Alternate --
 *    plain, proxy: one call each, false on failure. Runs the rounds and
 *    reports the proxy's time and its ratio, under counter, to plain's.
 */
template <class Plain, class Proxy>
void
Alternate(benchmark::State &state, const char *counter, Plain plain,
          Proxy proxy)
{
   double plainSec = 0;
   double proxySec = 0;
   for (auto _ : state) {
      Clock::time_point t0 = Clock::now();
      for (int i = 0; i < kBatch; i++) {
         if (!plain()) {
            state.SkipWithError("plain call failed");
            return;
         }
      }
      plainSec += Since(t0);
      t0 = Clock::now();
      for (int i = 0; i < kBatch; i++) {
         proxy();
      }
      double s = Since(t0);
      proxySec += s;
      state.SetIterationTime(s);
   }
   double calls = (double)state.iterations() * kBatch;
   state.SetItemsProcessed((int64_t)calls);
   state.counters["plain/s"] = calls / plainSec;
   state.counters[counter] = proxySec / plainSec;
}

void
BM_ProxyGet(benchmark::State &state)
{
   Fixture f;
   char buf[64];
   Alternate(state, "vs_plain_get",
             [&] {
                bool ok = Vmdb_Get(f.ctx->GetCtx(), "/vm/state/", buf,
                                   sizeof buf) >= 0;
                benchmark::DoNotOptimize(buf);
                return ok;
             },
             [&] {
                std::string v = f.ctx["/vm/state/"];
                benchmark::DoNotOptimize(v);
             });
}

void
BM_ProxySet(benchmark::State &state)
{
   Fixture f;
   bool flip = false;
   Alternate(state, "vs_plain_set",
             [&] {
                flip = !flip;
                return Vmdb_Set(f.ctx->GetCtx(), "/vm/state/",
                                flip ? "a" : "b") >= 0;
             },
             [&] {
                flip = !flip;
                f.ctx["/vm/state/"] = Value(flip ? "a" : "b");
             });
}

BENCHMARK(BM_ProxyGet)->UseManualTime();
BENCHMARK(BM_ProxySet)->UseManualTime();

} // namespace
