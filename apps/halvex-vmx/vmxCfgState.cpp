/* vmxCfgState.cpp --
 *    Configuration requests of a running VM, which the VM process serves
 *    while its tree is mounted (host services serve them only when it is
 *    not): a request edited on an old generation is refused as stale;
 *    otherwise the configuration file is written from it, the values it
 *    changes are merged into vmx/cfgState/val and the generation goes up
 *    by one. The control channel scripts them as kind "cfgstate",
 *    selected by a key the request changes.
 */
#include "vmx.h"

#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "log.h"
#include "standinControl.h"
#include "vmdbPath.h"
#include "vmdbVmCfg.h"

using standin::Db;
using standin::Outcome;

namespace {

const char kState[] = "vmx/cfgState/";

typedef std::vector<std::pair<std::string, std::string>> Values;

struct Collect {
   size_t rootLen;
   Values *out;
};

int
Visit(VmdbCtx *ctx, const char *path, void *data)
{
   Collect *c = static_cast<Collect *>(data);
   if (VmdbPath_IsArrayElement(path) || Vmdb_IsUnset(ctx, path) != 0) {
      return 0;
   }
   std::string key = std::string(path).substr(c->rootLen);
   while (!key.empty() && key.back() == '/') {
      key.pop_back();
   }
   /* The generation is the request's check, not a value to take. */
   if (key.empty() || key == "generationNo") {
      return 0;
   }
   char *value = nullptr;
   if (Vmdb_AllocGet(ctx, nullptr, path, &value) < 0) {
      return 0;
   }
   c->out->emplace_back(key, value != nullptr ? value : "");
   free(value);
   return 0;
}

/* The values the request sets below its val/ that the configuration
 * does not hold yet, in tree order (a one-of's branch before what it
 * selects). */
Values
RequestValues(Db *db, const std::string &req)
{
   Values set, changed;
   std::string root = req + "val/";
   Collect c = {root.size(), &set};
   Vmdb_WalkTree(db->ctx(), root.c_str(), Visit, &c, VMDB_WALK_PREORDER);
   for (auto &v : set) {
      std::string cur = db->Abs(std::string(kState) + "val/" + v.first);
      if (Vmdb_IsUnset(db->ctx(), cur.c_str()) != 0 || db->Get(cur) != v.second) {
         changed.push_back(std::move(v));
      }
   }
   return changed;
}

std::string
Keys(const Values &values)
{
   std::string keys;
   for (const auto &v : values) {
      keys += " " + v.first;
   }
   return keys;
}

/* An integer node, its schema default when unset. */
int
GetInt(Db *db, const std::string &path, int32 *out)
{
   return Vmdb_GetInt(db->ctx(), db->Abs(path).c_str(), out);
}

Outcome
Refusal(int code, const std::string &text)
{
   Outcome o;
   o.kind = Outcome::Error;
   o.code = code;
   o.text = text;
   return o;
}

void
Refuse(Db *db, const std::string &req, const Values &values, const Outcome &o)
{
   Log("standin: cfgState%s refused %d\n", Keys(values).c_str(), o.code);
   standin::EndItem(db, req, o, [](Db *d) { return d->Unset(std::string(kState) + "new"); });
}

/* The request as scripted, or served as a VM process serves it. */
void
Serve(VmxState *vmx, const std::string &req, const Outcome &o)
{
   Db *db = vmx->db;
   if (o.kind == Outcome::Hold || o.kind == Outcome::Progress) {
      db->script->Hold("cfgstate", [vmx, req] { Serve(vmx, req, Outcome()); });
      return;
   }
   Values values = RequestValues(db, req);
   if (o.kind == Outcome::Error || o.kind == Outcome::Cancelled) {
      Refuse(db, req, values, o);
      return;
   }
   /* Read when served: another writer may have moved on while it was
    * held. */
   int32 current = 0, wanted = -1;
   int r = GetInt(db, std::string(kState) + "val/generationNo", &current);
   if (r == 0) {
      r = GetInt(db, req + "val/generationNo", &wanted);
   }
   if (r != 0) {
      Refuse(db, req, values, Refusal(r, ""));
      return;
   }
   if (wanted != -1 && wanted != current) {
      Refuse(db, req, values, Refusal(VMDB_E_STALE, ""));
      return;
   }
   /* The file first: the host reloads it when the process is gone, and
    * a change it does not hold would be lost then. */
   char *msg = nullptr;
   r = VmdbVmCfg_SaveVm(db->ctx(), db->vmPath().c_str(), vmx->cfgPath.c_str(), TRUE, nullptr,
                        nullptr, db->Abs(std::string(kState) + "new").c_str(), &msg);
   if (r < 0) {
      std::string text = msg != nullptr ? msg : "";
      free(msg);
      Log("standin: cannot write %s: %s %s\n", vmx->cfgPath.c_str(), Vmdb_GetErrorText(r),
          text.c_str());
      Refuse(db, req, values, Refusal(r, text));
      return;
   }
   free(msg);
   r = standin::EndItem(db, req, o, [&](Db *d) {
      int w = 0;
      for (const auto &v : values) {
         if (w == 0) w = d->Set(std::string(kState) + "val/" + v.first, v.second);
      }
      if (w == 0) w = d->Set(std::string(kState) + "val/generationNo",
                             std::to_string((long long)current + 1));
      return w == 0 ? d->Unset(std::string(kState) + "new") : w;
   });
   Log("standin: cfgState%s%s\n", Keys(values).c_str(), r == 0 ? "" : " not answered");
}


void
OnCfgStateNew(Db *db, const VmdbUpdate *change)
{
   if (change == nullptr || change->action != VMDB_ACTION_SET) {
      return;
   }
   std::string req = standin::LinkedRequest(db, std::string(kState) + "new");
   if (req.empty()) {
      return;
   }
   /* Scripted for any key it changes, the first in the request's order
    * that has an outcome. */
   Values values = RequestValues(db, req);
   Outcome o;
   if (values.empty()) {
      o = standin::TakeOutcome(db, "cfgstate", "", req);
   }
   for (size_t i = 0; i < values.size() && o.kind == Outcome::None; i++) {
      o = standin::TakeOutcome(db, "cfgstate", values[i].first, req);
   }
   Serve(static_cast<VmxState *>(db->owner), req, o);
}

} // namespace


int
Vmx_StartCfgState(VmxState *vmx)
{
   return vmx->db->Watch(std::string(kState) + "new", VMDB_CBMASK_LIST, OnCfgStateNew);
}
