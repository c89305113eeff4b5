/* req.cpp --
 *    State requests: the wanted values in a new element of the request
 *    array, the state's "new/" pointed at it in the same transaction,
 *    then the element's status; a request that finds "new/" taken waits
 *    for it to be free when someone listens to newFree.
 */
#include "rpcInt.h"

#include "log.h"

namespace vmdbLayout {
namespace rpc {

namespace {
const char kNew[] = "../../new/";
}

vmdb::ProxyContext Req::operator[](const char *path) const { return (*Get())[path]; }
vmdb::ProxyContext Req::operator[](const std::string &path) const { return (*Get())[path]; }


ReqImpl::ReqImpl(const vmdb::RefPtr<vmdb::Context> &ctx,
                 const std::string &arrayPath)
{
   ctx_ = ctx->Clone(9);
   ctx_->SetCurrentPath(ctx_->NewArrayIndex(arrayPath));
   ctx_->BeginTransaction();
}


Req
ReqImpl::Create(const vmdb::RefPtr<vmdb::Context> &ctx,
                const std::string &arrayPath)
{
   return Req(new ReqImpl(ctx, arrayPath));
}


Req
ReqImpl::GetReq()
{
   Ref();
   return Req(this);
}


vmdb::ProxyContext
ReqImpl::operator[](const std::string &path)
{
   return ctx_[path];
}


std::string
ReqImpl::GetPath()
{
   return ctx_->GetCurrentPath();
}


/* Watches the state's "new/"; when another request holds it, the open
 * transaction is dropped. Returns whether it is taken. */
bool
ReqImpl::WatchNew()
{
   ctx_->RegisterCallback(
      kNew, vmdb::Context::Slot(sigc::mem_fun(*this, &ReqImpl::OnNewChanged)),
      false);
   bool taken = !ctx_->Get(kNew).Text().empty();
   if (taken) {
      ctx_->EndTransaction(false);
   }
   return taken;
}


void
ReqImpl::Submit()
{
   ctx_->RegisterCallback(
      "status/",
      vmdb::Context::Slot(sigc::mem_fun(*this, &ReqImpl::OnVmdbStatus)),
      false);
   bool taken = WatchNew();
   if (!taken) {
      ctx_->UnregisterCallback(kNew);
      ctx_->Set(kNew, ctx_->GetCurrentPath());
      submitted.emit(GetReq());
      ctx_->EndTransaction(true, sigc::mem_fun(*this, &ReqImpl::OnCommitError),
                           vmdb::Context::Slot());
   } else if (newFree.empty()) {
      throw vmdb::Error(VMDB_E_STALE);
   } else {
      submitted.emit(GetReq());
   }
}


void
ReqImpl::OnNewChanged()
{
   Req self = GetReq();
   if (!ctx_[kNew].IsSet()) {
      ctx_->UnregisterCallback(kNew);
      newFree.emit();
      Completed();
   }
}


void
ReqImpl::OnCommitError(const vmdb::Error &e)
{
   Req self = GetReq();
   if (e.GetCode() == VMDB_E_STALE && !newFree.empty()) {
      Retry();
      return;
   }
   error.emit(e);
   Completed();
}


/* After a stale commit: wait for "new/" when it is taken; otherwise
 * free it so that the listener can issue the request again. */
void
ReqImpl::Retry()
{
   try {
      ctx_->BeginTransaction();
      if (WatchNew()) {
         return;
      }
      if (!ctx_[kNew].IsSet()) {
         /* Nothing to free, and no change would be reported: end now. */
         ctx_->UnregisterCallback(kNew);
         ctx_->EndTransaction(false);
         newFree.emit();
         Completed();
         return;
      }
      ctx_->Unset(kNew);
   } catch (const vmdb::Error &e) {
      /* Runs from a commit's failure handler: report, never throw. */
      ctx_->EndTransaction(false);
      OnRetryError(e.GetCode() == VMDB_E_STALE ? vmdb::Error(VMDB_E_FAIL) : e);
      return;
   }
   ctx_->EndTransaction(true, sigc::mem_fun(*this, &ReqImpl::OnRetryError),
                        vmdb::Context::Slot());
}


void
ReqImpl::OnRetryError(const vmdb::Error &e)
{
   if (e.GetCode() == VMDB_E_STALE) {
      return;   /* the watch on "new/" still ends the request */
   }
   Req self = GetReq();
   /* The request ends here, not again through its "new/" watch. */
   ctx_->UnregisterCallback(kNew);
   error.emit(e);
   Completed();
}


bool
ReqImpl::AllowCancel()
{
   return ctx_->Get("allowCancel/");
}


void
ReqImpl::Cancel()
{
   ctx_->Set("cancel/", Value(true));
}


void
ReqImpl::OnVmdbStatus()
{
   Req self = GetReq();
   std::string status = ctx_->Get("status/").Text();
   if (status == "progress") {
      int value = ctx_->Get("status/progress/");
      progress.emit(self, value);
   } else if (status == "done") {
      done.emit();
      Completed();
   } else if (status == "canceled") {
      OnCommitError(vmdb::Error(VMDB_E_CANCELLED));
   } else if (status == "error") {
      OnCommitError(vmdb::Error(ctx_->Get("status/error/text/").Text()));
   } else if (status.empty()) {
      Log("vmdbLayout::rpc::ReqImpl::OnVmdbStatus: status unset\n");
      OnCommitError(vmdb::Error(VMDB_E_CANCELLED));
   } else {
      OnCommitError(RpcUnknownStatus(ctx_, "status/", status,
                                     "vmdbLayout::rpc::ReqImpl::OnVmdbStatus",
                                     "apps/lib/vmdbLayout/req", __LINE__));
   }
}


void
ReqImpl::Completed()
{
   ctx_->UnregisterCallback("status/");
   RpcUnsetElement(ctx_[""], false,
                   "vmdbLayout::rpc::ReqImpl::Completed: unset of %s "
                   "failed: %d %s\n");
   Req self = GetReq();
   completed.emit(self);
}

} // namespace rpc
} // namespace vmdbLayout
