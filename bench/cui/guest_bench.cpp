/* guest_bench.cpp --
 *    The host's guest tables as host services publish them: the lookup of
 *    the newest table's last guest by key and the list of every guest,
 *    each beside the same number of plain proxy reads of the nodes it
 *    touches (one key per guest passed, the record's sixteen nodes),
 *    measured in the same run and reported as a ratio.
 */
#include <benchmark/benchmark.h>

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include <glib.h>

#include "cui/host.h"
#include "vmdbPoll.h"
#include "vmhostsvcs.h"

namespace {

typedef std::chrono::steady_clock Clock;

/* The nodes of one guest record, below the guest's element; the
 * family's key is read beside them. */
const char *const kRecord[] = {
   "key/", "name/", "supported/", "defaultScsiDisk/", "defaultLsiAdapter/", "defaultUsb/",
   "defaultAudio/", "is64Bit/", "defaultDiskSize/", "defaultColorDepth/", "memory/minMb/",
   "memory/maxMb/", "memory/defaultMb/", "memory/minHostMb/", "memory/warning/",
};

int
RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
   remove(path);
   return 0;
}

struct Setup {
   VmdbDb *db = NULL;
   VMHostServices *hs = NULL;
   vmdb::RefPtr<vmdb::Context> ctx;
   cui::Host *host = NULL;
   std::string home;
   /* Every (family, guest) element of the newest table, relative to
    * the host. */
   std::vector<std::pair<std::string, std::string>> guests;

   Setup() {
      char dir[] = "/tmp/tw-cui-bench-XXXXXX";
      if (mkdtemp(dir) == NULL) {
         abort();
      }
      home = dir;
      setenv("HOME", dir, 1);
      Vmdb_AllocDb(&db);
      if (VMHS_InitEx(db, VmdbPollGtk_Get(), NULL, "bench", VMHS_FLAG_SINGLE_USER, &hs,
                      NULL) != 0) {
         abort();
      }
      char path[VMDB_PATH_BUF_SIZE];
      VMHS_GetHostPath(hs, path);
      ctx = new vmdb::Context(db, VmdbPollGtk_Get());
      host = new cui::Host(ctx, path);
      ctx->SetCurrentPath(path);
      std::string table = cui::Host::GetGuestOSInfoPath(8);
      for (vmdb::ChildIterator f = ctx[table + "families/#/"].Iterate(); f.IsValid(); f.Next()) {
         for (vmdb::ChildIterator g = ctx[f.GetPath() + "guests/#/"].Iterate(); g.IsValid();
              g.Next()) {
            guests.push_back({f.GetPath(), g.GetPath()});
         }
      }
      if (guests.empty()) {
         abort();
      }
   }
   ~Setup() {
      delete host;
      ctx = vmdb::RefPtr<vmdb::Context>();
      VMHS_Exit(hs);
      while (g_main_context_iteration(NULL, FALSE)) {
      }
      Vmdb_ReleaseDb(db);
      nftw(home.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
   }

   /* The reads of one record as plain texts. */
   size_t ReadRecord(const std::pair<std::string, std::string> &g) {
      size_t bytes = ctx[g.first + "key/"].operator std::string().size();
      for (const char *node : kRecord) {
         bytes += ctx[g.second + node].operator std::string().size();
      }
      return bytes;
   }
};

Setup &
TheSetup()
{
   static Setup setup;
   return setup;
}

double
Seconds(Clock::time_point t0)
{
   return std::chrono::duration<double>(Clock::now() - t0).count();
}

void
Report(benchmark::State &state, double op, double plain)
{
   state.counters["plain_us"] = 1e6 * plain / double(state.iterations());
   state.counters["op_vs_plain"] = plain > 0 ? op / plain : 0;
}

void
BM_GuestOSInfoOfTheLastGuest(benchmark::State &state)
{
   Setup &s = TheSetup();
   std::string last = s.ctx[s.guests.back().second + "key/"];
   double op = 0, plain = 0;
   for (auto _ : state) {
      Clock::time_point t0 = Clock::now();
      cui::GuestOSInfo info = s.host->GetGuestOSInfo(last, 8);
      benchmark::DoNotOptimize(info);
      op += Seconds(t0);

      state.PauseTiming();
      t0 = Clock::now();
      size_t bytes = 0;
      for (const auto &g : s.guests) {
         bytes += s.ctx[g.second + "key/"].operator std::string().size();
      }
      bytes += s.ReadRecord(s.guests.back());
      benchmark::DoNotOptimize(bytes);
      plain += Seconds(t0);
      state.ResumeTiming();
   }
   state.counters["guests"] = double(s.guests.size());
   Report(state, op, plain);
}

void
BM_GuestOSListOfEveryGuest(benchmark::State &state)
{
   Setup &s = TheSetup();
   double op = 0, plain = 0;
   for (auto _ : state) {
      Clock::time_point t0 = Clock::now();
      std::vector<cui::GuestOSInfo> list = s.host->GetGuestOSList(false, 8);
      benchmark::DoNotOptimize(list);
      op += Seconds(t0);

      state.PauseTiming();
      t0 = Clock::now();
      size_t bytes = 0;
      for (const auto &g : s.guests) {
         bytes += s.ReadRecord(g);
      }
      benchmark::DoNotOptimize(bytes);
      plain += Seconds(t0);
      state.ResumeTiming();
   }
   Report(state, op, plain);
}

} // namespace

BENCHMARK(BM_GuestOSInfoOfTheLastGuest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuestOSListOfEveryGuest)->Unit(benchmark::kMicrosecond);
