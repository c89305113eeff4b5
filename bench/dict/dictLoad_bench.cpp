/* dictLoad_bench.cpp --
 *    Loading and saving configuration files of 10^5 and 10^6 keys. Beside
 *    each figure: the ratio of the two sizes (linear time is about 10) and
 *    a reference measured in the same run, the same lines read into a
 *    std::map, with its own ratio and the dictionary's time over it.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <string>

#include "dictionary.h"

namespace {

struct Files {
   std::string dir;
   std::string small, large;     /* 10^5 and 10^6 keys */

   Files() {
      const char *tmp = getenv("TMPDIR");
      std::string tmpl = std::string(tmp != NULL ? tmp : "/tmp") + "/tw-bench-XXXXXX";
      char buf[256];
      snprintf(buf, sizeof buf, "%s", tmpl.c_str());
      if (mkdtemp(buf) == NULL) {
         abort();
      }
      dir = buf;
      small = Make("small.cfg", 100000);
      large = Make("large.cfg", 1000000);
   }
   ~Files() {
      for (const std::string &f : {small, large, dir + "/out.cfg"}) {
         unlink(f.c_str());
      }
      rmdir(dir.c_str());
   }
   std::string Make(const char *name, size_t n) {
      std::string path = dir + "/" + name;
      FILE *f = fopen(path.c_str(), "w");
      for (size_t i = 0; i < n; i++) {
         /* Spread over devices, as a large configuration is. */
         fprintf(f, "dev%zu:%zu.key%zu = \"value %zu\"\n", i % 997, i / 997 % 16, i,
                 i * 7);
      }
      fclose(f);
      return path;
   }
};

double
Ms(std::chrono::steady_clock::time_point t0)
{
   return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
      .count();
}

/* The reference: every name = value line into a std::map. */
double
MapLoad(const std::string &path)
{
   auto t0 = std::chrono::steady_clock::now();
   std::map<std::string, std::string> m;
   std::ifstream in(path);
   std::string line;
   while (std::getline(in, line)) {
      size_t eq = line.find(" = ");
      if (eq != std::string::npos) {
         m.emplace(line.substr(0, eq), line.substr(eq + 3));
      }
   }
   benchmark::DoNotOptimize(m.size());
   return Ms(t0);
}

double
DictLoad(const std::string &path, Dictionary *dict)
{
   auto t0 = std::chrono::steady_clock::now();
   if (!Dictionary_Load(dict, path.c_str(), 0)) {
      abort();
   }
   return Ms(t0);
}

double
DictSave(Dictionary *dict, const std::string &path)
{
   auto t0 = std::chrono::steady_clock::now();
   if (!Dictionary_Write(dict, path.c_str())) {
      abort();
   }
   return Ms(t0);
}


/* Each figure the fastest of the iterations: the machine is shared. */
void
LoadAndSave(benchmark::State &state)
{
   static Files files;
   double load[2] = {1e18, 1e18}, save[2] = {1e18, 1e18}, ref[2] = {1e18, 1e18};
   for (auto _ : state) {
      const std::string *paths[2] = {&files.small, &files.large};
      for (int i = 0; i < 2; i++) {
         Dictionary *dict = Dictionary_Create();
         load[i] = std::min(load[i], DictLoad(*paths[i], dict));
         save[i] = std::min(save[i], DictSave(dict, files.dir + "/out.cfg"));
         Dictionary_Free(dict);
         ref[i] = std::min(ref[i], MapLoad(*paths[i]));
      }
   }
   state.counters["load_1e5_ms"] = load[0];
   state.counters["load_1e6_ms"] = load[1];
   state.counters["load_ratio"] = load[1] / load[0];
   state.counters["save_1e5_ms"] = save[0];
   state.counters["save_1e6_ms"] = save[1];
   state.counters["save_ratio"] = save[1] / save[0];
   state.counters["map_1e5_ms"] = ref[0];
   state.counters["map_1e6_ms"] = ref[1];
   state.counters["map_ratio"] = ref[1] / ref[0];
   state.counters["load_vs_map"] = load[1] / ref[1];
}

} // namespace

BENCHMARK(LoadAndSave)->Iterations(3)->Unit(benchmark::kMillisecond);
