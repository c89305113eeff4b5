/* VM.cpp --
 *    The GTK side of an open VM: its action and UI groups, fitting the
 *    guest's resolution to the console view, and removable devices.
 */
#include "lui/VM.h"

#include <glibmm/main.h>

#include "cui/Guarded.h"
#include "cui/cui.h"
#include "log.h"
#include "lui/ScrolledMks.h"
#include "vmdbError.h"
#include "vmdbLayout/rpc.h"

namespace lui {

namespace {

/* How long a fit waits for the view's size to settle. */
const unsigned kFitDelayMs = 500;

} // namespace


VM::VM(const vmdb::RefPtr<vmdb::Context> &ctx, VMClient *client, const std::string &vmPath,
       cui::DlgMgr *dlgMgr, cui::Host *host)
   : cui::VM(ctx, vmPath, dlgMgr, host),
     client_(client),
     ctx_(cui::NewContext()),
     view_(NULL),
     fitState_(FIT_IDLE),
     fitAgain_(false),
     fitsAsked_(0)
{
   ctx_->SetCurrentPath(vmPath);
   ctx_->RegisterCallback("mks/windowSize/",
                          vmdb::Context::Slot(cui::Guarded("lui::VM::OnWindowSizeChanged",
                                                           sigc::mem_fun(*this,
                                                                         &VM::OnWindowSizeChanged))),
                          true);
}


VM::~VM()
{
   fitTimer_.disconnect();
   ctx_->UnregisterCallback("mks/windowSize/");
   uiGroups_.clear();
   actionGroups_.clear();
}


void
VM::SetView(ScrolledMks *view)
{
   view_ = view;
   if (view == NULL) {
      fitTimer_.disconnect();
      if (fitState_ == FIT_PENDING) {
         fitState_ = FIT_IDLE;
      }
      fitAgain_ = false;
   }
}


void
VM::OnWindowSizeChanged()
{
   if (fitState_ == FIT_IDLE) {
      fitWindowRequested.emit();
   }
}


/* The view's size, and whether it differs from the guest's screen. */
bool
VM::ViewDiffersFromGuest(int &width, int &height)
{
   if (view_ == NULL || !view_->get_realized()) {
      return false;
   }
   view_->GetViewSize(width, height);
   if (width < 1 || height < 1) {
      return false;
   }
   /* The guest's screen is 640 x 480 until the console says. */
   int guestWidth = 640, guestHeight = 480;
   if (ctx_["mks/virtualScreen/width/"].IsSet()) {
      guestWidth = ctx_["mks/virtualScreen/width/"];
   }
   if (ctx_["mks/virtualScreen/height/"].IsSet()) {
      guestHeight = ctx_["mks/virtualScreen/height/"];
   }
   return width != guestWidth || height != guestHeight;
}


void
VM::FitGuestToWindow()
{
   cui::RunGuarded("lui::VM::FitGuestToWindow", [this] {
      if (fitState_ == FIT_ACTIVE) {
         fitAgain_ = true;
         return;
      }
      int width, height;
      if (fitState_ == FIT_PENDING || GetPowerState() != POWERED_ON ||
          !ViewDiffersFromGuest(width, height)) {
         return;
      }
      fitState_ = FIT_PENDING;
      fitTimer_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &VM::OnFitTimeout),
                                                 kFitDelayMs);
   });
}


bool
VM::OnFitTimeout()
{
   cui::RunGuarded("lui::VM::OnFitTimeout", [this] {
      fitState_ = FIT_IDLE;
      int width, height;
      /* The size the view has now, which may have moved on meanwhile. */
      if (GetPowerState() != POWERED_ON || !ViewDiffersFromGuest(width, height)) {
         return;
      }
      fitState_ = FIT_ACTIVE;
      fitsAsked_++;
      cui::VM::FitGuestToWindow(width, height, sigc::mem_fun(*this, &VM::OnFitError),
                                sigc::mem_fun(*this, &VM::OnFitEnded));
   });
   return false;
}


void
VM::OnFitError(bool, const cui::Error &error)
{
   Log("Failed to fit the guest to the window: %s\n", error.what());
   OnFitEnded();
}


void
VM::OnFitEnded()
{
   fitState_ = FIT_IDLE;
   fitWindowRequested.emit();
   if (fitAgain_) {
      fitAgain_ = false;
      FitGuestToWindow();
   }
}


std::string
VM::GetRemovableDeviceLabel(const std::string &key)
{
   /* Without the configuration's device list the key names the device. */
   return key;
}


void
VM::ToggleRemovableDevice(const std::string &key)
{
   bool connect = true;
   try {
      std::string elem = FindRemoteDevicePath(key);
      if (elem.empty()) {
         throw vmdb::Error(VMDB_E_NOTFOUND);
      }
      if (elem.back() != '/') {
         elem += '/';
      }
      connect = ctx_[elem + "connectState/val/"] == "disconnected";
      vmdbLayout::rpc::Req req = cui::GetRpcMgr()->NewReq(elem + "connectState/req/#/");
      req["val/"] = std::string(connect ? "connected" : "disconnected");
      req->error.connect(cui::AdaptVmdbError(
         sigc::bind(sigc::mem_fun(*this, &VM::OnToggleError), key, connect)));
      BoundCall(req, "device connection");
      req->Submit();
   } catch (const vmdb::Error &e) {
      OnToggleError(false, e, key, connect);
   }
}


void
VM::OnToggleError(bool cancelled, const cui::Error &error, const std::string &key,
                  bool connect)
{
   if (cancelled) {
      return;
   }
   const char *fmt = connect ? "Failure connecting removable device %s: %s."
                             : "Failure disconnecting removable device %s: %s.";
   GetDlgMgr()->CreateErrorDlg(
      cui::Format(fmt, GetRemovableDeviceLabel(key).c_str(), error.what()), "");
}

} // namespace lui
