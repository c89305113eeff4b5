/* power_bench.cpp --
 *    A power cycle of a managed VM with the VM process stand-in on the
 *    GLib loop: powerOn until vmx/execState/val reads "poweredOn" (start,
 *    connect, link, mount, request served) and powerOff until the VM is
 *    unmounted again, each beside the start and reap of the same program
 *    when it exits at once (the cost of starting a process at all),
 *    measured in the same run and reported as ratios.
 */
#include <benchmark/benchmark.h>

#include "powerCycle.h"

namespace {

using powerbench::Setup;

void
BM_PowerCycle(benchmark::State &state)
{
   static Setup setup;
   double on = 0, off = 0, exec = 0;
   for (auto _ : state) {
      on += setup.PowerOn();
      off += setup.PowerOff();
      state.PauseTiming();
      exec += setup.ExecOnly();
      state.ResumeTiming();
   }
   const double n = (double)state.iterations();
   state.counters["on_ms"] = 1e3 * on / n;
   state.counters["off_ms"] = 1e3 * off / n;
   state.counters["exec_ms"] = 1e3 * exec / n;
   state.counters["on_vs_exec"] = exec > 0 ? on / exec : 0;
   state.counters["off_vs_exec"] = exec > 0 ? off / exec : 0;
}

} // namespace

BENCHMARK(BM_PowerCycle)->Unit(benchmark::kMillisecond)->MinTime(2.0);
