/* dbReq.cpp --
 *    Database requests: state requests whose server reports only done or
 *    a database code.
 */
#include "rpcInt.h"

#include "log.h"
#include "panic.h"

namespace vmdbLayout {
namespace rpc {

// Builds on the state request and replaces its cancel and status handling; progress and
// cancellation are not among the statuses handled here. Failures go through the inherited
// OnCommitError, which either emits error and completes the request or retries it.
Req
DbReqImpl::Create(const vmdb::RefPtr<vmdb::Context> &ctx,
                  const std::string &arrayPath)
{
   return Req(new DbReqImpl(ctx, arrayPath));
}


bool
DbReqImpl::AllowCancel()
{
   return false;
}


void
DbReqImpl::Cancel()
{
   Panic("NOT_REACHED %s:%d\n", "apps/lib/vmdbLayout/dbReq", 119);
}


void
DbReqImpl::OnVmdbStatus()
{
   Req self = GetReq();
   std::string status = ctx_->Get("status/").Text();
   if (status == "done") {
      done.emit();
      Completed();
   } else if (status == "error") {
      int code = ctx_->Get("status/error/");
      // The code decides the outcome: VMDB_E_STALE with a newFree listener starts a retry, while
      // any other ends the request with that code's text.
      OnCommitError(vmdb::Error(code));
   } else if (status.empty()) {
      Warning("vmdbLayout::rpc::DbReqImpl::OnVmdbStatus: status unset\n");
      OnCommitError(vmdb::Error(VMDB_E_CANCELLED));
   } else {
      OnCommitError(RpcUnknownStatus(ctx_, "status/", status,
                                     "vmdbLayout::rpc::DbReqImpl::OnVmdbStatus",
                                     "apps/lib/vmdbLayout/dbReq", 157));
   }
}

} // namespace rpc
} // namespace vmdbLayout
