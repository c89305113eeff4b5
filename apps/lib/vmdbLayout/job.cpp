/* job.cpp --
 *    Jobs: inputs written into a new element of a job array, "run/" set to
 *    start it, then the element's status; the element is unset at the end.
 */
#include "rpcInt.h"

#include "log.h"

namespace vmdbLayout {
namespace rpc {

// Runs one job on a new array element and reports its course through signals. In gives access to
// inputs on inputCtx_ and Out to results on resultCtx_, each context placed below the element when
// the schema declares that branch. Run registers the status watch and commits run/; OnVmdbStatus
// then emits progress or ends the job, by done or through OnError. Both ends pass through
// Completed, which removes the watch and the element before it emits completed.
vmdb::ProxyContext Job::In(const char *name) const { return Get()->In(name); }
vmdb::ProxyContext Job::In(const std::string &name) const { return Get()->In(name); }
vmdb::ProxyContext Job::Out(const char *name) const { return Get()->Out(name); }
vmdb::ProxyContext Job::Out(const std::string &name) const { return Get()->Out(name); }


JobImpl::JobImpl(const vmdb::RefPtr<vmdb::Context> &ctx,
                 const std::string &arrayPath)
   : hasInputs_(false), hasResults_(false)
{
   inputCtx_ = ctx->Clone(9);
   resultCtx_ = inputCtx_->Clone(15);
   element_ = inputCtx_->GetAbsPath(inputCtx_->NewArrayIndex(arrayPath));
   if (inputCtx_->IsDeclared(element_ + "in/")) {
      hasInputs_ = true;
      inputCtx_->SetCurrentPath(element_ + "in/");
   }
   if (resultCtx_->IsDeclared(element_ + "out/")) {
      hasResults_ = true;
      resultCtx_->SetCurrentPath(element_ + "out/");
   }
}


Job
JobImpl::Create(const vmdb::RefPtr<vmdb::Context> &ctx,
                const std::string &arrayPath)
{
   return Job(new JobImpl(ctx, arrayPath));
}


Job
JobImpl::GetJob()
{
   Ref();
   return Job(this);
}


vmdb::ProxyContext
JobImpl::In(const std::string &name)
{
   // Without a declared in/ branch the current path was not moved to the element, so a relative
   // name would resolve somewhere else.
   if (!hasInputs_) {
      throw vmdb::Error(VMDB_E_BADPATH);
   }
   return inputCtx_[name];
}


vmdb::ProxyContext
JobImpl::Out(const std::string &name)
{
   if (!hasResults_) {
      throw vmdb::Error(VMDB_E_BADPATH);
   }
   return resultCtx_[name];
}


void
JobImpl::Run()
{
   resultCtx_->RegisterCallback(
      element_ + "status/",
      vmdb::Context::Slot(sigc::mem_fun(*this, &JobImpl::OnVmdbStatus)),
      false);
   // Opened only here, unlike a command's: inputs set earlier are not part of this transaction,
   // while those a submitted listener sets through In join the commit of run/.
   inputCtx_->BeginTransaction();
   inputCtx_->Set(element_ + "run/", Value(true));
   submitted.emit(GetJob());
   inputCtx_->EndTransaction(true, sigc::mem_fun(*this, &JobImpl::OnError),
                             vmdb::Context::Slot());
}


bool
JobImpl::AllowCancel()
{
   return resultCtx_->Get(element_ + "allowCancel/");
}


void
JobImpl::Cancel()
{
   inputCtx_->Set(element_ + "cancel/", Value(true));
}


void
JobImpl::OnVmdbStatus()
{
   // Held to the end of the method, since a listener or the manager may release the last other
   // handle while the signals run.
   Job self = GetJob();
   std::string status = resultCtx_->Get(element_ + "status/").Text();
   if (status == "progress") {
      int percent = resultCtx_->Get(element_ + "status/progress/");
      progress.emit(self, percent);
   } else if (status == "done") {
      done.emit(self);
      Completed();
   } else if (status == "canceled") {
      OnError(vmdb::Error(VMDB_E_CANCELLED));
   } else if (status == "error") {
      // Only a text is passed on here, so the error's code is -1.
      OnError(vmdb::Error(resultCtx_->Get(element_ + "status/error/text/").Text()));
   } else if (status.empty()) {
      Log("vmdbLayout::rpc::JobImpl::OnVmdbStatus: status unset\n");
      OnError(vmdb::Error(VMDB_E_CANCELLED));
   } else {
      OnError(RpcUnknownStatus(resultCtx_, element_ + "status/", status,
                               "vmdbLayout::rpc::JobImpl::OnVmdbStatus",
                               "apps/lib/vmdbLayout/job", 469));
   }
}


void
JobImpl::OnError(const vmdb::Error &e)
{
   Job self = GetJob();
   error.emit(e);
   Completed();
}


void
JobImpl::Completed()
{
   // With the watch gone, removing the element cannot come back as an empty status and end the job
   // twice.
   resultCtx_->UnregisterCallback(element_ + "status/");
   RpcUnsetElement(inputCtx_[element_], false,
                   "vmdbLayout::rpc::JobImpl::Completed: unset of %s "
                   "failed: %d %s\n");
   Job self = GetJob();
   completed.emit(self);
}

} // namespace rpc
} // namespace vmdbLayout
