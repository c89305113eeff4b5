/* command_bench.cpp --
 *    Commit-to-done of a host-services command on the GLib loop: a
 *    handler run inline and one run on a worker thread, each beside a
 *    plain commit of one value and its change callback on the same loop
 *    (the database's own round trip), reported as a ratio.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <glib.h>

#include "vmdb.h"
#include "vmdbPath.h"
#include "vmdbPoll.h"
#include "vmhsCmd.h"
#include "vmhsInt.h"

namespace {

typedef std::chrono::steady_clock Clock;

void
Done(VmdbCtx *ctx, const char *cmdPath)
{
   VMHSCmd_SetDone(ctx, cmdPath);
}

int delivered;

void
Count(void *, VmdbCbFunction, VmdbUpdate *)
{
   delivered++;
}

struct Setup {
   VmdbDb *db = NULL;
   VMHostServices *hs = NULL;
   VmdbCtx *writer = NULL;
   VmdbCtx *watcher = NULL;
   std::string array;
   std::string home;

   Setup() {
      char dir[] = "/tmp/tw-vmhs-bench-XXXXXX";
      if (mkdtemp(dir) == NULL) {
         abort();
      }
      home = dir;
      setenv("HOME", dir, 1);
      Vmdb_AllocDb(&db);
      if (VMHS_InitEx(db, VmdbPollGtk_Get(), NULL, "bench",
                      VMHS_FLAG_SINGLE_USER, &hs, NULL) != 0) {
         abort();
      }
      array = std::string(hs->hostPath) + "util/file/cmd/";
      VMHSCmd_SetCurrentPath(hs->cmdCtx, (array + "##/op").c_str());
      VMHSCmd_RegisterCb(hs->cmdCtx, "ls", Done, FALSE, FALSE);
      VMHSCmd_RegisterCb(hs->cmdCtx, "stat", Done, FALSE, TRUE);
      Vmdb_AllocCtx(db, &writer);
      /* What the user interface does: watch the statuses (this also
       * wakes the loop when a worker writes one). */
      Vmdb_AllocCtx(db, &watcher);
      Vmdb_SetCtxParam(watcher, VMDB_CTXPARAM_CALLBACK_FN, (uintptr_t)Count);
      Vmdb_PollRegister(watcher, VmdbPollGtk_Get());
      Vmdb_RegisterCallback(watcher, (array + "##/status/").c_str(), 0, NULL);
      Vmdb_RegisterCallback(watcher, "/host2/#/uuid/", 0, NULL);
   }
   ~Setup() {
      Vmdb_FreeCtx(watcher);
      Vmdb_FreeCtx(writer);
      VMHS_Exit(hs);
      while (g_main_context_iteration(NULL, FALSE)) {
      }
      Vmdb_ReleaseDb(db);
      for (const char *sub : {"/halvex", "/.halvex", ""}) {
         rmdir((home + sub).c_str());
      }
   }
   /* Seconds from the command's commit until its status reads done. */
   double Command(const char *op) {
      char elem[VMDB_PATH_BUF_SIZE];
      Vmdb_NewArrayIndex(writer, (array + "##").c_str(), elem);
      std::string e = elem;
      if (e.back() != '/') {
         e += "/";
      }
      auto t0 = Clock::now();
      Vmdb_Set(writer, (e + "op").c_str(), op);
      for (;;) {
         char status[32];
         if (Vmdb_Get(writer, (e + "status").c_str(), status, sizeof status) >=
                0 &&
             status[0] != '\0') {
            break;
         }
         g_main_context_iteration(NULL, TRUE);
      }
      double s = std::chrono::duration<double>(Clock::now() - t0).count();
      Vmdb_Unset(writer, e.c_str());
      return s;
   }
   /* One plain commit until its change callback ran. */
   double Plain(int i) {
      int before = delivered;
      auto t0 = Clock::now();
      Vmdb_Set(writer, (std::string(hs->hostPath) + "uuid").c_str(),
               std::to_string(i).c_str());
      while (delivered == before) {
         g_main_context_iteration(NULL, TRUE);
      }
      return std::chrono::duration<double>(Clock::now() - t0).count();
   }
};

void
Run(benchmark::State &state, const char *op)
{
   static Setup setup;
   double cmd = 0, plain = 0;
   int i = 0;
   for (auto _ : state) {
      cmd += setup.Command(op);
      state.PauseTiming();
      plain += setup.Plain(i++);
      state.ResumeTiming();
   }
   state.counters["plain_us"] = 1e6 * plain / state.iterations();
   state.counters["cmd_vs_plain"] = plain > 0 ? cmd / plain : 0;
}

void
BM_InlineCommand(benchmark::State &state)
{
   Run(state, "ls");
}

void
BM_WorkerCommand(benchmark::State &state)
{
   Run(state, "stat");
}

} // namespace

BENCHMARK(BM_InlineCommand)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorkerCommand)->Unit(benchmark::kMicrosecond);
