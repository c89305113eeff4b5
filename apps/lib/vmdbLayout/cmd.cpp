/* cmd.cpp --
 *    Commands: a new element under a command array, the operation and its
 *    inputs in one transaction, then the element's status until the
 *    service is done; the element is removed locally at the end.
 */
#include "rpcInt.h"

#include "log.h"

namespace vmdbLayout {
namespace rpc {

// Runs one command from the choice of its element to the element's removal. The constructor opens
// a transaction on argCtx_, the caller fills inputs through In, and Submit watches the status and
// commits. From then on status changes drive the signals: progress may repeat, while done or error
// leads to Completed, which drops the watch, removes the element and emits completed. Results are
// read through resultCtx_, a separate context on which no transaction is opened here.
vmdb::ProxyContext Cmd::In(const char *name) const { return Get()->In(name); }
vmdb::ProxyContext Cmd::In(const std::string &name) const { return Get()->In(name); }
vmdb::ProxyContext Cmd::Out(const char *name) const { return Get()->Out(name); }
vmdb::ProxyContext Cmd::Out(const std::string &name) const { return Get()->Out(name); }


CmdImpl::CmdImpl(const vmdb::RefPtr<vmdb::Context> &ctx,
                 const std::string &arrayPath, const std::string &op)
   : hasInputs_(false), hasResults_(false)
{
   argCtx_ = ctx->Clone(9);
   resultCtx_ = argCtx_->Clone(15);
   /* Only the name: the element comes into being with the commit. */
   element_ = argCtx_->GetAbsPath(argCtx_->NewArrayIndex(arrayPath));
   // For op "Foo" on element /cmds/#5/ this gives /cmds/#5/op/Foo/in/, which becomes the current
   // path if declared, so that In("x") names a node below it.
   std::string in = element_ + "op/" + op + "/in/";
   if (argCtx_->IsDeclared(in)) {
      hasInputs_ = true;
      argCtx_->SetCurrentPath(in);
   }
   std::string out = element_ + "op/" + op + "/out/";
   if (resultCtx_->IsDeclared(out)) {
      hasResults_ = true;
      resultCtx_->SetCurrentPath(out);
   }
   // Stays open until Submit, so the operation and the inputs set in between are committed
   // together.
   argCtx_->BeginTransaction();
   argCtx_->Set(element_ + "op/", op);
}


Cmd
CmdImpl::Create(const vmdb::RefPtr<vmdb::Context> &ctx,
                const std::string &arrayPath, const std::string &op)
{
   return Cmd(new CmdImpl(ctx, arrayPath, op));
}


Cmd
CmdImpl::GetCmd()
{
   // The reference taken here is for the returned handle; Create wraps a new object without one.
   Ref();
   return Cmd(this);
}


vmdb::ProxyContext
CmdImpl::In(const std::string &name)
{
   if (!hasInputs_) {
      throw vmdb::Error(VMDB_E_BADPATH);
   }
   return argCtx_[name];
}


vmdb::ProxyContext
CmdImpl::Out(const std::string &name)
{
   if (!hasResults_) {
      throw vmdb::Error(VMDB_E_BADPATH);
   }
   return resultCtx_[name];
}


void
CmdImpl::Submit()
{
   // Registered before the commit, so that a status set in answer to it is not missed.
   resultCtx_->RegisterCallback(
      element_ + "status/",
      vmdb::Context::Slot(sigc::mem_fun(*this, &CmdImpl::OnVmdbStatus)),
      false);
   // Emitted before the commit, because a failing commit may call OnError at once, and the manager
   // must already hold the call to drop it on completed.
   submitted.emit(GetCmd());
   argCtx_->EndTransaction(true, sigc::mem_fun(*this, &CmdImpl::OnError),
                           vmdb::Context::Slot());
}


bool
CmdImpl::AllowCancel()
{
   return resultCtx_->Get(element_ + "allowCancel/");
}


void
CmdImpl::Cancel()
{
   argCtx_->Set(element_ + "cancel/", Value(true));
}


void
CmdImpl::OnVmdbStatus()
{
   Cmd self = GetCmd();   /* a listener may drop the last other handle */
   std::string status = resultCtx_->Get(element_ + "status/").Text();
   if (status == "inProgress") {
      int percent = resultCtx_->Get(element_ + "status/inProgress/percentDone/");
      progress.emit(self, percent);
   } else if (status == "done") {
      done.emit(self);
      Completed();
   } else if (status == "error") {
      std::string msg = resultCtx_->Get(element_ + "status/error/errMsg/").Text();
      int code = resultCtx_->Get(element_ + "status/error/errCode/");
      // An empty message is replaced by the database's own text for the code.
      OnError(vmdb::Error(code, msg));
   } else if (status.empty()) {
      Log("vmdbLayout::rpc::CmdImpl::OnVmdbStatus: status unset\n");
      OnError(vmdb::Error(VMDB_E_CANCELLED));
   } else {
      OnError(RpcUnknownStatus(resultCtx_, element_ + "status/", status,
                               "vmdbLayout::rpc::CmdImpl::OnVmdbStatus",
                               "apps/lib/vmdbLayout/cmd", __LINE__));
   }
}


void
CmdImpl::OnError(const vmdb::Error &e)
{
   Cmd self = GetCmd();
   error.emit(e);
   Completed();
}


void
CmdImpl::Completed()
{
   /* The watch goes first, so that the unset below reaches nothing. */
   resultCtx_->UnregisterCallback(element_ + "status/");
   RpcUnsetElement(argCtx_[element_], true,
                   "vmdbLayout::rpc::CmdImpl::Completed: unset of %s "
                   "failed: %d %s\n");
   Cmd self = GetCmd();
   completed.emit(self);
}

} // namespace rpc
} // namespace vmdbLayout
