/* loadMemory_bench.cpp --
 *    Peak resident memory of loading a 20 MB virtual machine configuration
 *    into its records and a 50 MB preference file into the user's
 *    preference record, each load in a child of its own. The reference is
 *    the child's resident size just before the load, measured in the same
 *    run: the figure is the peak above it per byte of the file
 *    (above_base_per_byte, at most 4), beside the time per MB.
 */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "dictionary.h"
#include "vmSchema.h"
#include "vmdb.h"
#include "vmdbDeclSchema.h"
#include "vmdbVmCfg.h"
#include "vmhsSchema.h"

namespace {

typedef std::chrono::steady_clock Clock;

/* "VmRSS" or "VmHWM" of this process, in bytes. */
long
StatusBytes(const char *field)
{
   FILE *f = fopen("/proc/self/status", "r");
   char line[256];
   long kib = -1;
   size_t n = strlen(field);
   while (f != NULL && fgets(line, sizeof line, f) != NULL) {
      if (strncmp(line, field, n) == 0 && line[n] == ':') {
         kib = atol(line + n + 1);
      }
   }
   if (f != NULL) {
      fclose(f);
   }
   return kib * 1024;
}

/* The peak so far starts again from what is resident now. */
void
ResetPeak()
{
   int fd = open("/proc/self/clear_refs", O_WRONLY);
   if (fd >= 0) {
      if (write(fd, "5", 1) != 1) {
         /* An older kernel: the peak then includes the set-up. */
      }
      close(fd);
   }
}

/* A file of about size bytes: head, then generated lines. */
template <typename Line>
std::string
MakeFile(const std::string &path, const std::string &head, size_t size, Line line)
{
   FILE *f = fopen(path.c_str(), "w");
   fputs(head.c_str(), f);
   size_t written = head.size();
   char buf[256];
   for (size_t i = 0; written < size; i++) {
      int n = line(buf, sizeof buf, i);
      fwrite(buf, 1, (size_t)n, f);
      written += (size_t)n;
   }
   fclose(f);
   return path;
}

struct Result {
   long base;
   long peak;
   double seconds;
   int status;
};

/* Runs load in a child on a fresh database of the schemas; its resident
 * size before and its peak during the load. */
Result
InChild(int (*load)(VmdbCtx *ctx, const std::string &file), const std::string &file)
{
   int fds[2];
   if (pipe(fds) != 0) {
      abort();
   }
   pid_t pid = fork();
   if (pid == 0) {
      close(fds[0]);
      VmdbDb *db = NULL;
      VmdbCtx *ctx = NULL;
      Vmdb_AllocDb(&db);
      VmdbDeclSchemaState st;
      VmdbDeclSchema_Begin(&st, db, "/", 1);
      VmhsSchema_DeclareHost(&st);
      VmhsSchema_DeclareUser(&st);
      VmSchema_Declare(&st);
      Result r = {0, 0, 0, -1};
      if (VmdbDeclSchema_Finish(&st, __FILE__, __LINE__) == 0 &&
          Vmdb_AllocCtx(db, &ctx) == 0) {
         ResetPeak();
         r.base = StatusBytes("VmRSS");
         auto t0 = Clock::now();
         r.status = load(ctx, file);
         r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
         r.peak = StatusBytes("VmHWM");
      }
      if (write(fds[1], &r, sizeof r) != (ssize_t)sizeof r) {
         _exit(1);
      }
      _exit(0);
   }
   close(fds[1]);
   Result r = {0, 0, 0, -1};
   if (read(fds[0], &r, sizeof r) != (ssize_t)sizeof r) {
      r.status = -1;
   }
   close(fds[0]);
   waitpid(pid, NULL, 0);
   return r;
}

int
LoadVm(VmdbCtx *ctx, const std::string &file)
{
   char root[VMDB_PATH_BUF_SIZE];
   VmdbVmCfg_GetVmPath(file.c_str(), "host", root);
   return VmdbVmCfg_LoadVm(ctx, root, file.c_str(), NULL, NULL, NULL);
}

int
LoadPrefs(VmdbCtx *ctx, const std::string &file)
{
   return VmdbVmCfg_LoadDict(ctx, "/user/prefState/val", NULL, NULL, VMDBVMCFG_PREFS,
                             file.c_str(), NULL);
}

/* The file's dictionary alone: what every reader above starts from. */
int
LoadDictionary(VmdbCtx *, const std::string &file)
{
   Dictionary *d = Dictionary_Create();
   Bool ok = Dictionary_Load(d, file.c_str(), DICT_LEVEL_TAG_DEFAULT);
   Dictionary_Free(d);
   return ok ? 0 : -1;
}

void
Report(benchmark::State &state, int (*load)(VmdbCtx *, const std::string &),
       const std::string &file)
{
   struct stat st;
   stat(file.c_str(), &st);
   double size = (double)st.st_size;
   double above = 0, base = 0, seconds = 0;
   for (auto _ : state) {
      Result r = InChild(load, file);
      if (r.status < 0) {
         state.SkipWithError("the load failed");
         break;
      }
      state.SetIterationTime(r.seconds);
      above += (double)(r.peak - r.base);
      base += (double)r.base;
      seconds += r.seconds;
   }
   double n = (double)state.iterations();
   state.counters["file_MB"] = size / 1e6;
   state.counters["base_MB"] = base / n / 1e6;
   state.counters["peak_above_base_MB"] = above / n / 1e6;
   state.counters["above_base_per_byte"] = above / n / size;
   state.counters["s_per_MB"] = seconds / n / (size / 1e6);
}

struct Dir {
   char name[64] = "/tmp/tw-bench-loadmem-XXXXXX";
   Dir() {
      const char *tmp = getenv("TMPDIR");
      snprintf(name, sizeof name, "%s/tw-bench-loadmem-XXXXXX", tmp != NULL ? tmp : "/tmp");
      if (mkdtemp(name) == NULL) {
         abort();
      }
   }
   ~Dir() { rmdir(name); }
};

void
BM_LoadConfiguration20MB(benchmark::State &state)
{
   Dir d;
   std::string file = MakeFile(
      std::string(d.name) + "/big.hvx",
      "config.version = \"8\"\nvirtualHW.version = \"4\"\ndisplayName = \"Bench\"\n"
      "guestOS = \"winxphome\"\nmemsize = \"256\"\n",
      (size_t)state.range(0) << 20, [](char *buf, size_t n, size_t i) {
         return snprintf(buf, n, "guestinfo.dev%zu.key%zu = \"value %zu\"\n", i % 997, i,
                         i * 7);
      });
   Report(state, state.range(1) != 0 ? LoadDictionary : LoadVm, file);
   unlink(file.c_str());
}

void
BM_LoadPreferences50MB(benchmark::State &state)
{
   Dir d;
   std::string file = MakeFile(
      std::string(d.name) + "/preferences",
      "pref.eula.size = \"1\"\npref.eula.0.appName = \"Halvex Pevrel\"\n",
      (size_t)state.range(0) << 20, [](char *buf, size_t n, size_t i) {
         return snprintf(buf, n, "pref.other%zu.key%zu = \"value %zu\"\n", i % 997, i, i * 7);
      });
   Report(state, state.range(1) != 0 ? LoadDictionary : LoadPrefs, file);
   unlink(file.c_str());
}

} // namespace

/* Second argument 1: the dictionary of the same file alone. */
BENCHMARK(BM_LoadConfiguration20MB)->Args({20, 0})->Args({20, 1})->UseManualTime()->Iterations(2)
   ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPreferences50MB)->Args({50, 0})->Args({50, 1})->UseManualTime()->Iterations(2)
   ->Unit(benchmark::kMillisecond);
