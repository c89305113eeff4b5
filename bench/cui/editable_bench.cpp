/* editable_bench.cpp --
 *    The editable configuration of a machine with sixteen devices,
 *    managed by host services in this process: its load from the
 *    machine, beside plain proxy reads of every set node of the mapped
 *    fields and devices once; and a save's write of every value (every
 *    device changed) into an unsubmitted configuration change, beside
 *    plain proxy writes of the same nodes with the same values into
 *    another one. Each run reports its ratio to the reference measured
 *    in the same run.
 */
#include <benchmark/benchmark.h>

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <glib.h>

#include "cui/cui.h"
#include "cui/host.h"
#include "cui/vm.h"
#include "cui/vmEditableVM.h"
#include "vmdbLayout/rpc.h"
#include "vmdbPoll.h"
#include "vmhostsvcs.h"

namespace {

typedef std::chrono::steady_clock Clock;

const char kVmText[] =
   "config.version = \"8\"\n"
   "virtualHW.version = \"4\"\n"
   "displayName = \"Bench\"\n"
   "guestOS = \"winxphome\"\n"
   "memsize = \"256\"\n"
   "ide0:0.present = \"TRUE\"\n"
   "ide0:0.fileName = \"Bench.hvdk\"\n"
   "ide0:1.present = \"TRUE\"\n"
   "ide0:1.deviceType = \"cdrom-raw\"\n"
   "ide0:1.fileName = \"/dev/hdc\"\n"
   "ide1:0.present = \"TRUE\"\n"
   "ide1:0.deviceType = \"cdrom-image\"\n"
   "ide1:0.fileName = \"/iso/tools.iso\"\n"
   "scsi0.present = \"TRUE\"\n"
   "scsi0:0.present = \"TRUE\"\n"
   "scsi0:0.fileName = \"Data.hvdk\"\n"
   "scsi0:1.present = \"TRUE\"\n"
   "scsi0:1.deviceType = \"scsi-passthru\"\n"
   "scsi0:1.fileName = \"/dev/sg1\"\n"
   "floppy0.present = \"TRUE\"\n"
   "floppy0.fileType = \"file\"\n"
   "floppy0.fileName = \"/fd/boot.flp\"\n"
   "ethernet0.present = \"TRUE\"\n"
   "ethernet1.present = \"TRUE\"\n"
   "ethernet1.connectionType = \"hostonly\"\n"
   "sound.present = \"TRUE\"\n"
   "usb.present = \"TRUE\"\n"
   "serial0.present = \"TRUE\"\n"
   "parallel0.present = \"TRUE\"\n";

/* The mapped fields the load reads besides the devices, below the
 * configuration tree. */
const char *const kFields[] = {
   "name/", "guestOS/", "opt/redoLogDir/", "opt/powerOnAtStartup/",
   "opt/fullScreenAtPowerOn/", "opt/exitAtPowerOff/", "powerType/powerOff/",
   "powerType/suspend/", "powerType/powerOn/", "powerType/reset/", "undopoint/disabled/",
   "undopoint/action/", "opt/runWithDebugInfo/", "opt/disableAcceleration/",
   "opt/logVmSample/", "opt/templateVM/", "opt/memTrimRate/", "../../cfgVersion/",
   "../../hwVersion/", "../../execState/val/", "../../../cfgPath/",
};

int
RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
   remove(path);
   return 0;
}

/* The set nodes below path (ctx-relative, ending in "/"), the path
 * itself included, parents first, as ctx-relative paths. */
void
SetNodes(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &path,
         std::vector<std::string> &out)
{
   /* An array element holds no value of its own. */
   size_t last = path.rfind('/', path.size() - 2);
   bool element = path[last == std::string::npos ? 0 : last + 1] == '#';
   try {
      if (!element && ctx->IsSet(path)) {
         out.push_back(path);
      }
   } catch (const vmdb::Error &) {
      return;   /* a branch of a one-of that is not chosen */
   }
   char child[VMDB_PATH_BUF_SIZE];
   int ret = Vmdb_GetFirstChild(ctx->GetCtx(), path.c_str(), child);
   while (ret == 0) {
      std::string c = child;
      if (c.back() != '/') {
         c += "/";
      }
      /* Array patterns list no values of their own. */
      if (c.size() >= 2 && c.compare(c.size() - 2, 2, "#/") == 0) {
         for (vmdb::ChildIterator it(ctx, c); it.IsValid(); it.Next()) {
            SetNodes(ctx, it.GetPath(), out);
         }
      } else {
         SetNodes(ctx, c, out);
      }
      ret = Vmdb_GetNextSibling(ctx->GetCtx(), child, child);
   }
}

struct Setup {
   VmdbDb *db = NULL;
   VMHostServices *hs = NULL;
   vmdb::RefPtr<vmdb::Context> ctx;
   vmdbLayout::rpc::Mgr *rpc = NULL;
   cui::Host *host = NULL;
   cui::VM *vm = NULL;
   std::string home;
   std::string vmPath;

   Setup() {
      char dir[] = "/tmp/tw-cui-editable-XXXXXX";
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
      cui::SetDefaultContext(&ctx);
      rpc = new vmdbLayout::rpc::Mgr(ctx);
      cui::SetRpcMgr(rpc);
      host = new cui::Host(ctx, path);

      std::string cfg = home + "/bench.hvx";
      FILE *f = fopen(cfg.c_str(), "w");
      if (f == NULL || fputs(kVmText, f) < 0 || fclose(f) != 0) {
         abort();
      }
      char buf[VMDB_PATH_BUF_SIZE] = "";
      if (VMHS_ManageVM(hs, cfg.c_str(), 0, 0, buf) != 0) {
         abort();
      }
      vmPath = buf;
      Drain();
      vm = new cui::VM(ctx, vmPath, NULL, host);
   }
   ~Setup() {
      delete vm;
      delete host;
      cui::SetRpcMgr(NULL);
      delete rpc;
      cui::SetDefaultContext(NULL);
      ctx = vmdb::RefPtr<vmdb::Context>();
      VMHS_Exit(hs);
      Drain();
      Vmdb_ReleaseDb(db);
      nftw(home.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
   }

   /* The host's answers to the memory requests of a load. */
   static void Drain() {
      while (g_main_context_iteration(NULL, FALSE)) {
      }
   }

   /* A context on the input val/ parent of a new setCfgState command,
    * its transaction open. */
   vmdb::RefPtr<vmdb::Context> Command() {
      vmdb::RefPtr<vmdb::Context> cmd = cui::NewContext();
      std::string element = cmd->GetAbsPath(cmd->NewArrayIndex(vmPath + "cmd/##/"));
      cmd->BeginTransaction();
      cmd->Set(element + "op/", Value("setCfgState"));
      cmd->SetCurrentPath(element + "op/setCfgState/in/");
      return cmd;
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
Report(benchmark::State &state, double op, double plain, size_t nodes)
{
   state.counters["nodes"] = double(nodes);
   state.counters["plain_us"] = 1e6 * plain / double(state.iterations());
   state.counters["op_vs_plain"] = plain > 0 ? op / plain : 0;
}

void
BM_LoadSixteenDevices(benchmark::State &state)
{
   Setup &s = TheSetup();
   vmdb::RefPtr<vmdb::Context> tree = cui::NewContext();
   tree->SetCurrentPath(s.vmPath + "vmx/cfgState/val/");
   std::vector<std::string> nodes(std::begin(kFields), std::end(kFields));
   SetNodes(tree, "dev/", nodes);
   size_t devices = 0;
   double op = 0, plain = 0;
   for (auto _ : state) {
      Clock::time_point t0 = Clock::now();
      cui::VMEditableVM *edit = new cui::VMEditableVM(s.vm);
      edit->Load();
      op += Seconds(t0);

      state.PauseTiming();
      devices = edit->FindDevice("ide0:0") != NULL ? 1 : 0;
      delete edit;
      Setup::Drain();
      t0 = Clock::now();
      size_t bytes = 0;
      for (const std::string &n : nodes) {
         bytes += tree[n].operator std::string().size();
      }
      benchmark::DoNotOptimize(bytes);
      plain += Seconds(t0);
      state.ResumeTiming();
   }
   if (devices != 1) {
      state.SkipWithError("the load found no disk");
   }
   Report(state, op, plain, nodes.size());
}

void
BM_WriteValuesEveryDevice(benchmark::State &state)
{
   Setup &s = TheSetup();
   cui::VMEditableVM edit(s.vm);
   edit.Load();
   Setup::Drain();
   std::vector<cui::vmdevice::DeviceListBase *> lists = {
      &edit.audioList,   &edit.cpuList,      &edit.floppyList, &edit.ideCtlrList,
      &edit.memoryList,  &edit.nicList,      &edit.parallelList, &edit.scsiCtlrList,
      &edit.serialList,  &edit.usbCtlrList,  &edit.videoList,
   };
   /* What one write puts below the input, with its values. */
   std::vector<std::pair<std::string, std::string>> written;
   {
      for (auto *list : lists) {
         for (auto *d : list->GetDevices()) {
            d->SetModified(true);
         }
      }
      vmdb::RefPtr<vmdb::Context> cmd = s.Command();
      edit.WriteValues(cmd, cmd->GetCurrentPath());
      std::vector<std::string> nodes;
      SetNodes(cmd, "val/", nodes);
      for (const std::string &n : nodes) {
         written.push_back({n, cmd->Get(n).Text()});
      }
      cmd->EndTransaction(false);
   }
   double op = 0, plain = 0;
   for (auto _ : state) {
      state.PauseTiming();
      for (auto *list : lists) {
         for (auto *d : list->GetDevices()) {
            d->SetModified(true);
         }
      }
      vmdb::RefPtr<vmdb::Context> cmd = s.Command();
      vmdb::RefPtr<vmdb::Context> ref = s.Command();
      state.ResumeTiming();

      Clock::time_point t0 = Clock::now();
      edit.WriteValues(cmd, cmd->GetCurrentPath());
      op += Seconds(t0);

      state.PauseTiming();
      t0 = Clock::now();
      for (const auto &w : written) {
         ref[w.first] = Value(w.second);
      }
      plain += Seconds(t0);
      cmd->EndTransaction(false);
      ref->EndTransaction(false);
      state.ResumeTiming();
   }
   Report(state, op, plain, written.size());
}

} // namespace

BENCHMARK(BM_LoadSixteenDevices)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteValuesEveryDevice)->Unit(benchmark::kMicrosecond);
