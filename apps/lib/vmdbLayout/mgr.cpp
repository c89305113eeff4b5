/* mgr.cpp --
 *    The remote-call manager: makes calls on its context and keeps each
 *    alive from its submitted to its completed signal.
 */
#include "vmdbLayout/rpc.h"

#include "log.h"

namespace vmdbLayout {
namespace rpc {

// Creates commands, requests and jobs on its own clone of the context and holds a handle to each
// while it is pending. The New methods connect submitted to a handler that appends the handle to a
// list and binds its list position to completed, whose handler erases it again. Until it is
// submitted, a call is kept alive only by handles held outside the manager.
Mgr::Mgr(const vmdb::RefPtr<vmdb::Context> &ctx)
   : ctx_(ctx->Clone(9))
{
}


/* Used once at start-up, from a manager without pending calls. */
Mgr &
Mgr::operator=(const Mgr &other)
{
   ctx_ = other.ctx_;
   // The lists are expected to be empty: a completion erases by a position in the list of the
   // manager that received submitted.
   cmds_ = other.cmds_;
   reqs_ = other.reqs_;
   jobs_ = other.jobs_;
   return *this;
}


Mgr::~Mgr()
{
   // Pending calls are only reported here; the lists release their handles afterwards.
   if (!cmds_.empty()) {
      Log("vmdbLayout::rpc::Mgr::~Mgr: %u cmds pending.\n", (unsigned)cmds_.size());
   }
   if (!reqs_.empty()) {
      Log("vmdbLayout::rpc::Mgr::~Mgr: %u reqs pending.\n", (unsigned)reqs_.size());
   }
   if (!jobs_.empty()) {
      Log("vmdbLayout::rpc::Mgr::~Mgr: %u jobs pending.\n", (unsigned)jobs_.size());
   }
}


Cmd
Mgr::NewCmd(const std::string &arrayPath, const std::string &op)
{
   Cmd cmd = CmdImpl::Create(ctx_, arrayPath, op);
   cmd->submitted.connect(sigc::mem_fun(*this, &Mgr::OnCmdSubmitted));
   return cmd;
}


Req
Mgr::NewReq(const std::string &arrayPath)
{
   Req req = ReqImpl::Create(ctx_, arrayPath);
   req->submitted.connect(sigc::mem_fun(*this, &Mgr::OnReqSubmitted));
   return req;
}


Req
Mgr::NewDbReq(const std::string &arrayPath)
{
   Req req = DbReqImpl::Create(ctx_, arrayPath);
   req->submitted.connect(sigc::mem_fun(*this, &Mgr::OnReqSubmitted));
   return req;
}


Job
Mgr::NewJob(const std::string &arrayPath)
{
   Job job = JobImpl::Create(ctx_, arrayPath);
   job->submitted.connect(sigc::mem_fun(*this, &Mgr::OnJobSubmitted));
   return job;
}


void
Mgr::OnCmdSubmitted(const Cmd &cmd)
{
   // List iterators stay valid while other entries come and go: with three commands pending,
   // erasing the second leaves the positions of the first and third usable.
   auto pos = cmds_.insert(cmds_.end(), cmd);
   cmd->completed.connect(sigc::bind(sigc::mem_fun(*this, &Mgr::OnCmdCompleted), pos));
}


void
Mgr::OnCmdCompleted(const Cmd &, std::list<Cmd>::iterator pos)
{
   // Drops the manager's handle; CmdImpl::Completed still holds one of its own while it emits.
   cmds_.erase(pos);
}


void
Mgr::OnReqSubmitted(const Req &req)
{
   auto pos = reqs_.insert(reqs_.end(), req);
   req->completed.connect(sigc::bind(sigc::mem_fun(*this, &Mgr::OnReqCompleted), pos));
}


void
Mgr::OnReqCompleted(const Req &, std::list<Req>::iterator pos)
{
   reqs_.erase(pos);
}


void
Mgr::OnJobSubmitted(const Job &job)
{
   auto pos = jobs_.insert(jobs_.end(), job);
   job->completed.connect(sigc::bind(sigc::mem_fun(*this, &Mgr::OnJobCompleted), pos));
}


void
Mgr::OnJobCompleted(const Job &, std::list<Job>::iterator pos)
{
   jobs_.erase(pos);
}

} // namespace rpc
} // namespace vmdbLayout
