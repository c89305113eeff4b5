/* snapshotTree_bench.cpp --
 *    The snapshot tree model's reload of a published tree of 200
 *    snapshots, started by a commit of the current snapshot and ended by
 *    the tree-changed signal, beside the same commit delivered to a plain
 *    database callback that then reads the nodes a load reads (version,
 *    current, top, every element's UID and links) with plain database
 *    calls into a std::map. The model's run reports its ratio to the
 *    reference measured in the same run.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

#include <glib.h>

#include "cui/host.h"
#include "cui/snapshotTree.h"
#include "cui/vm.h"
#include "vmdbPoll.h"
#include "vmhostsvcs.h"

namespace {

const char kHost[] = "/host2/#bench/";
const char kVm[] = "/vm/#1/";
const int kSnapshots = 200;

std::string
Elem(int i)
{
   return std::string(kVm) + "snapshot/tree/#" + std::to_string(i) + "/";
}

/* A VM whose tree is published as host services publish it: element i
 * has the children 2i and 2i + 1, the first of them its firstChild/,
 * the second that one's sibling/. */
struct Fixture {
   Fixture() {
      Vmdb_AllocDb(&db);
      VMHSDeclareSchema(db, NULL, VMHS_OPTION_NO_PROJ);
      root = new vmdb::Context(db, VmdbPollGtk_Get());
      cui::SetDefaultContext(&root);
      VmdbCtx *c = root->GetCtx();
      std::string vm = kVm;
      Vmdb_BeginTransaction(c);
      Vmdb_Set(c, (std::string(kHost) + "info/os/type").c_str(), "linux");
      Vmdb_Set(c, (vm + "cfgPath").c_str(), "/vms/box.hvx");
      Vmdb_Set(c, (vm + "vmx/cfgVersion").c_str(), "8");
      Vmdb_Set(c, (vm + "vmx/execState/val").c_str(), "poweredOff");
      Vmdb_Set(c, (vm + "present").c_str(), "1");
      for (int i = 1; i <= kSnapshots; i++) {
         std::string e = Elem(i);
         Vmdb_SetInt(c, (e + "snapshotUID").c_str(), 1000 + i);
         Vmdb_Set(c, (e + "displayName").c_str(), ("Snapshot " + std::to_string(i)).c_str());
         Vmdb_Set(c, (e + "description").c_str(), "taken for the benchmark");
         Vmdb_SetInt64(c, (e + "createTime").c_str(), 1700000000000000LL + i);
         Vmdb_Set(c, (e + "type").c_str(), "poweredOff");
         if (i > 1) {
            Vmdb_Set(c, (e + "parent").c_str(), Elem(i / 2).c_str());
         }
         if (2 * i <= kSnapshots) {
            Vmdb_Set(c, (e + "firstChild").c_str(), Elem(2 * i).c_str());
         }
         if (i > 1 && i % 2 == 0 && i + 1 <= kSnapshots) {
            Vmdb_Set(c, (e + "sibling").c_str(), Elem(i + 1).c_str());
         }
      }
      Vmdb_Set(c, (vm + "snapshot/top").c_str(), Elem(1).c_str());
      Vmdb_Set(c, (vm + "snapshot/current").c_str(), Elem(kSnapshots).c_str());
      Vmdb_EndTransaction(c, TRUE);
      host = new cui::Host(root, kHost);
   }
   ~Fixture() {
      delete host;
      cui::SetDefaultContext(NULL);
      root = vmdb::RefPtr<vmdb::Context>();
      while (g_main_context_iteration(NULL, FALSE)) {
      }
      Vmdb_ReleaseDb(db);
   }
   /* A commit that the tree reloads on. */
   void Touch(bool flip) {
      Vmdb_Set(root->GetCtx(), (std::string(kVm) + "snapshot/current").c_str(),
               Elem(flip ? kSnapshots - 1 : kSnapshots).c_str());
   }
   VmdbDb *db;
   vmdb::RefPtr<vmdb::Context> root;
   cui::Host *host;
};

double plainReloadNs;

double
Elapsed(const benchmark::State &state, std::chrono::steady_clock::time_point t0)
{
   return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() *
          1e9 / double(state.iterations());
}

struct Entry {
   int32 uid;
   std::string firstChild;
   std::string sibling;
};

bool seen;
void PlainRegistered(void) {}
void PlainOnChange(void *, VmdbCbFunction, VmdbUpdate *) { seen = true; }

std::string
Text(VmdbCtx *c, const std::string &path)
{
   char buf[VMDB_PATH_BUF_SIZE] = "";
   Vmdb_Get(c, path.c_str(), buf, sizeof buf);
   return buf;
}

/* What a load reads, with the plain calls. */
size_t
ReadPlain(VmdbCtx *c, std::map<std::string, Entry> *tree)
{
   tree->clear();
   int32 version = 0, present = 0;
   Vmdb_GetInt(c, "vmx/cfgVersion", &version);
   Vmdb_GetInt(c, "present", &present);
   std::string current = Text(c, "snapshot/current");
   std::string top = Text(c, "snapshot/top");
   char rel[VMDB_PATH_BUF_SIZE], abs[VMDB_PATH_BUF_SIZE];
   std::string at = "snapshot/tree/#";
   while (Vmdb_GetNextSibling(c, at.c_str(), rel) == 0) {
      Vmdb_GetAbsPath(c, rel, abs);
      at = rel;
      std::string e = abs;
      if (e.back() != '/') {
         e += '/';
      }
      Entry entry;
      Vmdb_GetInt(c, (e + "snapshotUID").c_str(), &entry.uid);
      entry.firstChild = Text(c, e + "firstChild");
      entry.sibling = Text(c, e + "sibling");
      (*tree)[e] = entry;
   }
   return tree->size() + current.size() + top.size() + size_t(version + present);
}

void
BM_PlainReadIntoMap(benchmark::State &state)
{
   Fixture f;
   VmdbCtx *c = NULL;
   Vmdb_AllocCtx(f.db, &c);
   Vmdb_SetCtxParam(c, VMDB_CTXPARAM_CALLBACK_FN, (uintptr_t)PlainOnChange);
   Vmdb_PollRegister(c, VmdbPollGtk_Get());
   Vmdb_SetCurrentPath(c, kVm);
   Vmdb_RegisterCallback(c, "snapshot/current", VMDB_CBMASK_SUBTREE, PlainRegistered);
   std::map<std::string, Entry> tree;
   if (ReadPlain(c, &tree) < size_t(kSnapshots)) {
      state.SkipWithError("the tree was not published");
   }
   bool flip = false;
   auto t0 = std::chrono::steady_clock::now();
   for (auto _ : state) {
      seen = false;
      f.Touch(flip = !flip);
      while (!seen) {
         g_main_context_iteration(NULL, TRUE);
      }
      benchmark::DoNotOptimize(ReadPlain(c, &tree));
   }
   plainReloadNs = Elapsed(state, t0);
   Vmdb_FreeCtx(c);
}

void
BM_TreeReload(benchmark::State &state)
{
   Fixture f;
   cui::VM *vm = new cui::VM(f.root, kVm, NULL, f.host);
   cui::SnapshotTree *tree = vm->GetSnapshotTree();
   if (tree->GetCount() != unsigned(kSnapshots)) {
      state.SkipWithError("the tree did not load");
   }
   bool changed = false;
   tree->treeChanged.connect([&] { changed = true; });
   bool flip = false;
   auto t0 = std::chrono::steady_clock::now();
   for (auto _ : state) {
      changed = false;
      f.Touch(flip = !flip);
      while (!changed) {
         g_main_context_iteration(NULL, TRUE);
      }
   }
   double ns = Elapsed(state, t0);
   if (tree->GetCurrent() == NULL || tree->GetRoot()->GetDescendants().size() != size_t(kSnapshots)) {
      state.SkipWithError("the tree lost its links");
   }
   delete vm;
   if (plainReloadNs > 0) {
      state.counters["vs_plain_map"] = ns / plainReloadNs;
   }
}

/* The reference runs first so that the ratio has its figure. */
BENCHMARK(BM_PlainReadIntoMap);
BENCHMARK(BM_TreeReload);

} // namespace
