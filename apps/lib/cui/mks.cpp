/* mks.cpp --
 *    The console model: sizes, grab state and hooked keys read below the
 *    VM's "mks/" node, scaling commands and grab-state requests, and the
 *    attachment through the VM client, which follows the VM's power state
 *    and the console's presence.
 */
#include "cui/mks.h"

#include <sstream>

#include "cui/Dlg.h"
#include "cui/Guarded.h"
#include "cui/vm.h"
#include "vmdbError.h"
#include "vmPrivate.h"

namespace cui {

// Mirrors the state of a VM's console and controls it. Callbacks on a private context below "mks/"
// turn database changes into signals, and the sizes are cached so that a signal goes out only on a
// real change. Grab state and scaling are changed by submitting requests and commands. Attaching
// runs through SetAttached alone: power-on asks for it, while a vanished "present/", a client
// disconnect or Close asks for the opposite, and each operation ends in EndAttachOp, which starts
// a waiting request.
const char kMksSource[] = "apps/lib/cui/mks";

namespace {

const char kAttachFailed[] =
   "@&!*@*@(msg.cui.mks.attach)Unable to connect to the MKS: %s.";
const char kDetachFailed[] =
   "@&!*@*@(msg.cui.mks.detach)Failed to disconnect from the MKS: %s.";

/* The grab states in the order of their numbers. */
const char *const kGrabStates[] = {"ungrabbedHard", "ungrabbedSoft", "grabbed", "grabbedMotion"};

/* A size node's cached value, refreshed when the console has set it. */
void
Refresh(const vmdb::RefPtr<vmdb::Context> &ctx, const char *path, unsigned &cached)
{
   // An unset node leaves the cached value alone, so until the console reports a size the getters
   // return the constructor's 640 by 480.
   vmdb::ProxyContext node = ctx[path];
   if (node.IsSet()) {
      cached = node;
   }
}

/* A watch whose handler's exceptions stay in the model (logged). */
void
Watch(const vmdb::RefPtr<vmdb::Context> &ctx, const char *path, bool subtree,
      const sigc::slot<void> &handler, const char *where)
{
   ctx->RegisterCallback(path, vmdb::Context::Slot(Guarded(where, handler)), subtree);
}

} // namespace


MKS::MKS(VMClient *client, VM *vm)
   : ctx_(NewContext()),
     vm_(vm),
     client_(client),
     attached_(false),
     busy_(false),
     windowWidth_(640),
     windowHeight_(480),
     screenWidth_(640),
     screenHeight_(480)
{
   // This must precede the Watch calls, whose paths are relative to the VM's "mks/" node.
   ctx_->SetCurrentPath(vm_->GetPath() + "mks/");
   powerStateCnx_ =
      vm_->powerStateChanged.connect(sigc::mem_fun(*this, &MKS::OnVMPowerStateChanged));
   Watch(ctx_, "virtualScreen/", true, sigc::mem_fun(*this, &MKS::OnVirtualScreenChanged),
         "cui::MKS::OnVirtualScreenChanged");
   Watch(ctx_, "windowSize/", true, sigc::mem_fun(*this, &MKS::OnWindowSizeChanged),
         "cui::MKS::OnWindowSizeChanged");
   Watch(ctx_, "grabState/val/", false, grabStateChanged.make_slot(),
         "cui::MKS grabStateChanged");
   Watch(ctx_, "uiHookedKeys/pressed/", false, sigc::mem_fun(*this, &MKS::OnHookedKeyPressed),
         "cui::MKS::OnHookedKeyPressed");
}


MKS::~MKS()
{
   powerStateCnx_.disconnect();
}


void
MKS::GetWindowSize(unsigned &width, unsigned &height)
{
   Refresh(ctx_, "windowSize/width/", windowWidth_);
   Refresh(ctx_, "windowSize/height/", windowHeight_);
   width = windowWidth_;
   height = windowHeight_;
}


void
MKS::GetVirtualScreenSize(unsigned &width, unsigned &height)
{
   Refresh(ctx_, "virtualScreen/width/", screenWidth_);
   Refresh(ctx_, "virtualScreen/height/", screenHeight_);
   width = screenWidth_;
   height = screenHeight_;
}


int
MKS::GetGrabState()
{
   // The position in kGrabStates is the state's number: "grabbed" is found at index 2 and returns
   // 2.
   vmdb::ProxyContext val = ctx_["grabState/val/"];
   for (int i = 0; i < static_cast<int>(sizeof kGrabStates / sizeof kGrabStates[0]); i++) {
      if (val == kGrabStates[i]) {
         return i;
      }
   }
   CUI_NOT_IMPLEMENTED(kMksSource);
}


void
MKS::SetGrabState(int state, const AbortSlot &onAbort, const DoneSlot &onDone)
{
   // This test keeps the index into kGrabStates inside the table.
   if (state < UNGRABBED_HARD || state > GRABBED_MOTION) {
      CUI_NOT_IMPLEMENTED(kMksSource);
   }
   try {
      vmdbLayout::rpc::Req req = GetRpcMgr()->NewReq(vm_->GetPath() + "mks/grabState/req/#/");
      req["val/"] = kGrabStates[state];
      req->error.connect(AdaptVmdbError(onAbort));
      req->done.connect(onDone);
      vm_->BoundCall(req, "grab");
      req->Submit();
   } catch (const vmdb::Error &e) {
      vm_->GetDlgMgr()->CreateErrorDlg(Format("Failed to set the grab state: %s.", e.what()), "");
   }
}


void
MKS::SetHookedKeys(const std::string &keys)
{
   // The keys are remembered even while detached; OnAttachDone sends them once the console is
   // attached.
   hookedKeys_ = keys;
   SendHookedKeys();
}


void
MKS::SendHookedKeys()
{
   if (attached_) {
      ctx_["uiHookedKeys/keylist/"] = hookedKeys_;
   }
}


namespace {

/* One "setScale" command on the console's array: the mode and its
 * value. A database error while it is made goes to onError. */
void
SendScale(const std::string &vmPath, const char *mode, const std::string &value,
          const MKS::DoneSlot &onDone, const AbortSlot &onError)
{
   try {
      vmdbLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(vmPath + "mks/cmd/##/", "setScale");
      cmd.In("mode/") = mode;
      // The value sits below a node named after the mode: for "targetWidth" the input is
      // "mode/targetWidth/value/".
      cmd.In(std::string("mode/") + mode + "/value/") = value;
      cmd->done.connect(sigc::hide(onDone));
      cmd->error.connect(AdaptVmdbError(onError));
      cmd->Submit();
   } catch (const vmdb::Error &e) {
      onError(false, e);
   }
}

} // namespace


void
MKS::SetScaleWidth(int width, const DoneSlot &onDone)
{
   if (width == 0) {
      Panic("ASSERT %s:%d bugNr=%d\n", kMksSource, __LINE__, 0);
   }
   SendScale(vm_->GetPath(), "targetWidth", std::to_string(width), onDone,
             sigc::mem_fun(*this, &MKS::OnScaleError));
}


void
MKS::SetScaleHeight(int height, const DoneSlot &onDone)
{
   if (height == 0) {
      Panic("ASSERT %s:%d bugNr=%d\n", kMksSource, __LINE__, 0);
   }
   SendScale(vm_->GetPath(), "targetHeight", std::to_string(height), onDone,
             sigc::mem_fun(*this, &MKS::OnScaleError));
}


void
MKS::SetScaleFactor(double factor, const DoneSlot &onDone)
{
   // Written as a negation so that a NaN is caught too; factor <= 0 would be false for it.
   if (!(factor > 0)) {
      Panic("ASSERT %s:%d bugNr=%d\n", kMksSource, __LINE__, 0);
   }
   std::ostringstream text;
   // The stream's default precision keeps six significant digits: 0.5 is sent as "0.5", 1.23456789
   // as "1.23457".
   text << factor;
   SendScale(vm_->GetPath(), "scaleFactor", text.str(), onDone,
             sigc::mem_fun(*this, &MKS::OnScaleError));
}


void
MKS::OnScaleError(bool cancelled, const Error &error)
{
   // A cancelled command needs no dialog, only a real failure does.
   if (!cancelled) {
      vm_->GetDlgMgr()->CreateErrorDlg(
         Format(Localize("@&!*@*@(msg.cui.mks.scale)Unable to scale the virtual screen: %s.")
                   .c_str(),
                error.what()),
         "");
   }
}


/*
 * The attachment. Only one attach or detach runs at a time; what is
 * asked meanwhile waits, and only the latest request is kept.
 */
void
MKS::SetAttached(bool attach)
{
   // The wish is kept as a slot, not compared with attached_, because attached_ changes only when
   // the running operation ends. The comparison is made when the slot runs: a detach queued during
   // an attach that fails then finds nothing to do.
   if (busy_) {
      pending_ = sigc::bind(sigc::mem_fun(*this, &MKS::SetAttached), attach);
      return;
   }
   if (attached_ == attach) {
      return;
   }
   busy_ = true;
   std::string path = vm_->GetPath();
   int ret = attach ? VMClient_AttachMKS(client_, path.c_str(), &MKS::OnClientDisconnect, this)
                    : VMClient_DetachMKS(client_, path.c_str());
   if (ret < 0) {
      // Only VMDB_E_MESSAGE has its text in the client; for other codes, or when the client has no
      // text, the error is built from the code alone.
      const char *last = ret == VMDB_E_MESSAGE ? VMClient_GetLastError(client_) : NULL;
      OnAttachError(last != NULL ? vmdb::Error(ret, last) : vmdb::Error(ret));
   } else {
      OnAttachDone();
   }
}


void
MKS::Close()
{
   // If an operation is running, this detach only waits and is run by EndAttachOp. With the
   // connection cut afterwards, a later power-on does not attach the console again.
   SetAttached(false);
   powerStateCnx_.disconnect();
}


void
MKS::OnAttachDone()
{
   // Serves both directions: attached_ still holds the state from before the operation, so false
   // means that an attach has just ended. OnAttachError picks its text by the same rule. The
   // "present/" watch exists only while attached.
   if (!attached_) {
      attached_ = true;
      Watch(ctx_, "present/", false, sigc::mem_fun(*this, &MKS::OnPresentChanged),
            "cui::MKS::OnPresentChanged");
   } else {
      attached_ = false;
      ctx_->UnregisterCallback("present/");
   }
   /* A refused write must not leave the model busy for good. */
   RunGuarded("cui::MKS::SendHookedKeys", [this] { SendHookedKeys(); });
   EndAttachOp();
}


void
MKS::OnAttachError(const vmdb::Error &error)
{
   const char *fmt = attached_ ? kDetachFailed : kAttachFailed;
   vm_->GetDlgMgr()->CreateErrorDlg(Format(Localize(fmt).c_str(), error.what()), "");
   EndAttachOp();
}


void
MKS::EndAttachOp()
{
   // The order matters: with busy_ still set, next() would only queue itself again. pending_ is
   // emptied before the call so that a request made during next() is not wiped out.
   busy_ = false;
   sigc::slot<void> next = pending_;
   pending_ = sigc::slot<void>();
   if (!next.empty()) {
      next();
   }
}


void
MKS::OnVMPowerStateChanged()
{
   try {
      if (vm_->GetPowerState() == VM::POWERED_ON) {
         SetAttached(true);
      }
   } catch (const vmdb::Error &e) {
      vm_->GetDlgMgr()->CreateErrorDlg(Format(Localize(kAttachFailed).c_str(), e.what()), "");
   }
}


void
MKS::OnPresentChanged()
{
   try {
      if (!static_cast<bool>(ctx_["present/"])) {
         SetAttached(false);
      }
   } catch (const vmdb::Error &e) {
      vm_->GetDlgMgr()->CreateErrorDlg(Format(Localize(kDetachFailed).c_str(), e.what()), "");
   }
}


void
MKS::OnClientDisconnect(void *data)
{
   // data is the MKS that SetAttached passed to VMClient_AttachMKS.
   static_cast<MKS *>(data)->SetAttached(false);
}


void
MKS::OnWindowSizeChanged()
{
   // The old size has to be copied first, since GetWindowSize overwrites the cache and the
   // comparison would then always find equal values.
   unsigned width = windowWidth_, height = windowHeight_;
   unsigned newWidth, newHeight;
   GetWindowSize(newWidth, newHeight);
   if (newWidth != width || newHeight != height) {
      windowSizeChanged.emit();
   }
}


void
MKS::OnVirtualScreenChanged()
{
   unsigned width = screenWidth_, height = screenHeight_;
   unsigned newWidth, newHeight;
   GetVirtualScreenSize(newWidth, newHeight);
   if (newWidth != width || newHeight != height) {
      virtualScreenChanged.emit();
   }
}


void
MKS::OnHookedKeyPressed()
{
   std::string key = ctx_["uiHookedKeys/pressed/"];
   // An empty value is not a key press, so clearing the node raises no signal.
   if (!key.empty()) {
      hookedKeyPressed.emit(key);
   }
}

} // namespace cui
