/* standinUsb.cpp --
 *    Connect and disconnect requests of the USB devices offered to the
 *    VM (vmx/usbDev/#N/connectState/req/#): the request's value, and a
 *    connected device's port, become the device's state, unless the
 *    control channel scripted another outcome ("usb", selected by the
 *    requested value).
 */
#include "standinUsb.h"

#include "log.h"
#include "standin.h"
#include "standinControl.h"

namespace standin {

namespace {

const char kUsbNew[] = "vmx/usbDev/#/connectState/new";

/* state: the device's "connectState/" (absolute); req: the request. */
void
ServeUsb(Db *db, const std::string &state, const std::string &req, const Outcome &o)
{
   if (o.kind == Outcome::Hold || o.kind == Outcome::Progress) {
      db->script->Hold("usb", [db, state, req] { ServeUsb(db, state, req, Outcome()); });
      return;
   }
   bool grant = o.kind != Outcome::Error && o.kind != Outcome::Cancelled;
   std::string val = db->Get(req + "val");
   std::string port = db->Get(req + "val/connected/port");
   EndItem(db, req, o, [=](Db *d) {
      int w = 0;
      if (grant) {
         w = d->Set(state + "val", val);
         if (w == 0 && val == "connected") {
            w = d->Set(state + "val/connected/port", port.empty() ? "0" : port);
         }
      }
      return w == 0 ? d->Unset(state + "new") : w;
   });
}


void
OnUsbNew(Db *db, const VmdbUpdate *change)
{
   if (change == nullptr || change->path == nullptr || change->action != VMDB_ACTION_SET) {
      return;
   }
   std::string req = LinkedRequest(db, change->path);
   if (req.empty()) {
      return;
   }
   std::string state = Parent(change->path);
   std::string val = db->Get(req + "val");
   std::string port = db->Get(req + "val/connected/port");
   Log("standin: usb %s %s%s%s\n", Parent(state).c_str(), val.c_str(),
       port.empty() ? "" : " port ", port.c_str());
   ServeUsb(db, state, req, TakeOutcome(db, "usb", val, req));
}

} // namespace


int
StartUsbDevices(Db *db)
{
   return db->Watch(kUsbNew, VMDB_CBMASK_LIST, OnUsbNew);
}

} // namespace standin
