/* standinRemDev.cpp --
 *    The removable devices of a running VM as the VM process lists them:
 *    one "vmx/remDev/#/" element per removable device of the loaded
 *    configuration while the VM is powered on, and their connection
 *    requests, each logged and granted unless the control channel
 *    scripts them ("remdev", selected by the requested state).
 */
#include "standin.h"

#include <string>
#include <vector>

#include "log.h"
#include "standinControl.h"
#include "vmdbPath.h"

namespace standin {

namespace {

/* The configuration's elements below "vmx/cfgState/val/dev/", in order. */
std::vector<std::string>
DeviceElements(Db *db)
{
   std::vector<std::string> out;
   char elem[VMDB_PATH_BUF_SIZE];
   std::string at = db->Abs("vmx/cfgState/val/dev/#");
   while (Vmdb_GetNextSibling(db->ctx(), at.c_str(), elem) == 0) {
      char abs[VMDB_PATH_BUF_SIZE];
      if (Vmdb_GetAbsPath(db->ctx(), elem, abs) != 0) {
         break;
      }
      at = abs;
      out.push_back(at.back() == '/' ? at : at + "/");
      while (at.size() > 1 && at.back() == '/') {
         at.pop_back();
      }
   }
   return out;
}


/* A request as scripted, or granted: its value becomes the device's
 * state, "done", "new" unset. */
void
Serve(Db *db, const std::string &dev, const std::string &req, const Outcome &o)
{
   if (o.kind == Outcome::Hold || o.kind == Outcome::Progress) {
      db->script->Hold("remdev", [db, dev, req] { Serve(db, dev, req, Outcome()); });
      return;
   }
   bool grant = o.kind != Outcome::Error && o.kind != Outcome::Cancelled;
   std::string val = db->Get(req + "val");
   EndItem(db, req, o, [=](Db *d) {
      int w = grant ? d->Set(dev + "connectState/val", val) : 0;
      return w == 0 ? d->Unset(dev + "connectState/new") : w;
   });
}


void
OnConnectNew(Db *db, const VmdbUpdate *change)
{
   if (change == nullptr || change->action != VMDB_ACTION_SET || change->path == nullptr) {
      return;
   }
   std::string req = LinkedRequest(db, change->path);
   if (req.empty()) {
      return;
   }
   /* .../remDev/#n/connectState/new/ -> .../remDev/#n/ */
   std::string dev = Parent(Parent(change->path));
   std::string val = db->Get(req + "val");
   Log("standin: remDev %s connectState %s\n", db->Get(dev + "key").c_str(), val.c_str());
   Serve(db, dev, req, TakeOutcome(db, "remdev", val, req));
}

} // namespace


int
PublishRemovableDevices(Db *db)
{
   int r = db->Unset("vmx/remDev");
   int n = 0;
   for (const std::string &elem : DeviceElements(db)) {
      if (r != 0) {
         break;
      }
      if (db->Get(elem + "media") != "removable" || db->Get(elem + "present") == "0" ||
          db->Get(elem + "key").empty()) {
         continue;
      }
      std::string dev = "vmx/remDev/#" + std::to_string(n++) + "/";
      bool start = db->Get(elem + "media/removable/startConnected") != "0";
      r = db->Set(dev + "key", db->Get(elem + "key"));
      if (r == 0) r = db->Set(dev + "connectState/val", start ? "connected" : "disconnected");
   }
   return r;
}


int
StartRemovableDevices(Db *db)
{
   return db->Watch("vmx/remDev/#/connectState/new", VMDB_CBMASK_LIST, OnConnectNew);
}

} // namespace standin
