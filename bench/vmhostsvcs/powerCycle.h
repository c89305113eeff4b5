/* powerCycle.h --
 *    A managed VM of the VM process stand-in on the GLib loop, powered on
 *    and off through host services alone, for benchmarks: its power-on
 *    and power-off times and the start and reap of the same program when
 *    it exits at once. Header only; define HALVEX_VMX_PROGRAM (the
 *    stand-in's path) and include lib/vmhostsvcs.
 */
#ifndef BENCH_POWER_CYCLE_H
#define BENCH_POWER_CYCLE_H

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include <glib.h>

#include "vmdb.h"
#include "vmdbPath.h"
#include "vmdbPoll.h"
#include "vmhsInt.h"

namespace powerbench {

typedef std::chrono::steady_clock Clock;

inline void
TurnLoop()
{
   g_main_context_iteration(NULL, FALSE);
}

/* Sets HOME and TMPDIR of the process to a folder of its own, removed
 * at the end. */
struct Setup {
   VmdbDb *db = NULL;
   VMHostServices *hs = NULL;
   VmdbCtx *ctx = NULL;
   std::string dir, cfg, vm;

   Setup() {
      char tmpl[] = "/tmp/tw-vmhs-power-XXXXXX";
      if (mkdtemp(tmpl) == NULL) {
         abort();
      }
      dir = tmpl;
      setenv("HOME", dir.c_str(), 1);
      setenv("TMPDIR", dir.c_str(), 1);
      setenv("HALVEX_VMX_FULLPATH", HALVEX_VMX_PROGRAM, 1);
      unsetenv("HALVEX_STANDIN_MODE");
      cfg = dir + "/box.hvx";
      std::ofstream(cfg) << "config.version = \"8\"\nvirtualHW.version = \"4\"\n"
                            "displayName = \"Box\"\nmemsize = \"256\"\n";
      Vmdb_AllocDb(&db);
      if (VMHS_InitEx(db, VmdbPollGtk_Get(), NULL, "bench",
                      VMHS_FLAG_SINGLE_USER, &hs, NULL) != 0) {
         abort();
      }
      VMHS_SetIdleCallback(hs, TurnLoop);
      char path[VMDB_PATH_BUF_SIZE];
      if (VMHS_ManageVM(hs, cfg.c_str(), 0, 0, path) != 0) {
         abort();
      }
      vm = path;
      Vmdb_AllocCtx(db, &ctx);
   }
   ~Setup() {
      Vmdb_FreeCtx(ctx);
      VMHS_Exit(hs);
      while (g_main_context_iteration(NULL, FALSE)) {
      }
      Vmdb_ReleaseDb(db);
      /* Nothing of the run stays in the temporary folder. */
      nftw(dir.c_str(), [](const char *path, const struct stat *, int, struct FTW *) {
         return remove(path);
      }, 16, FTW_DEPTH | FTW_PHYS);
   }
   VMHSVM *Record() { return VMHSFindVM(hs, vm.c_str()); }
   std::string Get(const std::string &path) {
      char buf[256];
      return Vmdb_Get(ctx, path.c_str(), buf, sizeof buf) >= 0 ? buf : "";
   }
   void Issue(const char *op) {
      char rel[VMDB_PATH_BUF_SIZE], elem[VMDB_PATH_BUF_SIZE];
      Vmdb_SetCurrentPath(ctx, (vm + "cmd/").c_str());
      Vmdb_NewArrayIndex(ctx, "##", rel);
      Vmdb_GetAbsPath(ctx, rel, elem);
      Vmdb_SetCurrentPath(ctx, "/");
      std::string e = elem;
      if (e.back() != '/') {
         e += '/';
      }
      Vmdb_Set(ctx, (e + "op").c_str(), op);
   }
   template <typename Done>
   double Until(Done done) {
      auto t0 = Clock::now();
      while (!done()) {
         g_main_context_iteration(NULL, TRUE);
      }
      return std::chrono::duration<double>(Clock::now() - t0).count();
   }
   double PowerOn() {
      auto t0 = Clock::now();
      Issue("powerOn");
      Until([&] { return Get(vm + "vmx/execState/val") == "poweredOn"; });
      return std::chrono::duration<double>(Clock::now() - t0).count();
   }
   double PowerOff() {
      auto t0 = Clock::now();
      Issue("powerOff");
      Until([&] { return Record()->mountState == VMHSVM_UNMOUNTED; });
      double s = std::chrono::duration<double>(Clock::now() - t0).count();
      /* The process is reaped by the loop once it has ended. */
      Until([&] { return Record()->vmxPid == 0; });
      return s;
   }
   /* The same program started with the same command line, exiting at
    * once, and reaped. */
   double ExecOnly() {
      auto t0 = Clock::now();
      pid_t pid = fork();
      if (pid == 0) {
         setenv("HALVEX_STANDIN_MODE", "exit-at-once", 1);
         std::string pipe = "pipe=" + dir + "/vmxbench;vm=1";
         execl(HALVEX_VMX_PROGRAM, HALVEX_VMX_PROGRAM, "-@", pipe.c_str(),
               cfg.c_str(), (char *)NULL);
         _exit(127);
      }
      int status;
      waitpid(pid, &status, 0);
      return std::chrono::duration<double>(Clock::now() - t0).count();
   }
};


} // namespace powerbench

#endif
