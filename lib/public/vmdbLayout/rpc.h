/* rpc.h --
 *    Remote calls carried over the VM database: commands under a "cmd/##/"
 *    array, state requests under a state's "req/#/" array, database
 *    requests, and jobs under a job array; each reports submitted, then
 *    progress, then done or error, and completed last. The manager keeps
 *    every submitted call alive until it completes, so callers may drop
 *    their handles. Main thread only.
 */
#ifndef VMDBLAYOUT_RPC_H
#define VMDBLAYOUT_RPC_H

#include <list>
#include <string>

#include <sigc++/sigc++.h>

#include "vmdbLayout/Context.h"

namespace vmdbLayout {
namespace rpc {

class CmdImpl;
class ReqImpl;
class JobImpl;

/* The handle of a command: one reference. */
class Cmd : public vmdb::RefPtr<CmdImpl> {
public:
   Cmd() {}
   explicit Cmd(CmdImpl *impl) : vmdb::RefPtr<CmdImpl>(impl) {}
   vmdb::ProxyContext In(const char *name) const;
   vmdb::ProxyContext In(const std::string &name) const;
   vmdb::ProxyContext Out(const char *name) const;
   vmdb::ProxyContext Out(const std::string &name) const;
};

class Req : public vmdb::RefPtr<ReqImpl> {
public:
   Req() {}
   explicit Req(ReqImpl *impl) : vmdb::RefPtr<ReqImpl>(impl) {}
   vmdb::ProxyContext operator[](const char *path) const;
   vmdb::ProxyContext operator[](const std::string &path) const;
};

class Job : public vmdb::RefPtr<JobImpl> {
public:
   Job() {}
   explicit Job(JobImpl *impl) : vmdb::RefPtr<JobImpl>(impl) {}
   vmdb::ProxyContext In(const char *name) const;
   vmdb::ProxyContext In(const std::string &name) const;
   vmdb::ProxyContext Out(const char *name) const;
   vmdb::ProxyContext Out(const std::string &name) const;
};


/*
 * A command: the operation and its inputs are written in one transaction
 * on a new element of the array, the service answers through the
 * element's status; at completion the element is removed locally.
 */
class CmdImpl : public vmdb::Object {
public:
   ~CmdImpl() override {}

   /* arrayPath ends in "cmd/##/". Throws vmdb::Error. */
   static Cmd Create(const vmdb::RefPtr<vmdb::Context> &ctx,
                     const std::string &arrayPath, const std::string &op);

   sigc::signal<void, Cmd, int> progress;
   sigc::signal<void, Cmd> done;
   sigc::signal<void, const vmdb::Error &> error;
   sigc::signal<void, Cmd> submitted;
   sigc::signal<void, Cmd> completed;

   Cmd GetCmd();
   /* Inputs join the command's transaction; -16 without an in/ node. */
   vmdb::ProxyContext In(const std::string &name);
   /* Results, read in the done handler; -16 without an out/ node. */
   vmdb::ProxyContext Out(const std::string &name);
   void Submit();
   bool AllowCancel();
   void Cancel();
   /* The absolute path of the command's element. */
   const std::string &GetPath() const { return element_; }
   /* The context the inputs are written through, inside the command's
    * transaction; its current path is the inputs' node when the
    * operation has one. For writers that fill a whole subtree. */
   const vmdb::RefPtr<vmdb::Context> &GetInputContext() const { return argCtx_; }

protected:
   CmdImpl(const vmdb::RefPtr<vmdb::Context> &ctx,
           const std::string &arrayPath, const std::string &op);

private:
   void OnVmdbStatus();
   void OnError(const vmdb::Error &e);
   void Completed();

   vmdb::RefPtr<vmdb::Context> argCtx_;
   vmdb::RefPtr<vmdb::Context> resultCtx_;
   std::string element_;
   bool hasInputs_;
   bool hasResults_;
};


/*
 * A state request: the wanted values go into a new element of the
 * state's request array and the state's "new/" points at it; only one
 * request waits in "new/" at a time. A request that finds "new/" taken
 * throws -20, or, when newFree is listened to, waits and then emits
 * newFree instead of done or error (the listener issues it again).
 */
class ReqImpl : public vmdb::Object {
public:
   ~ReqImpl() override {}

   /* arrayPath: a state's "req/#/". Throws vmdb::Error. */
   static Req Create(const vmdb::RefPtr<vmdb::Context> &ctx,
                     const std::string &arrayPath);

   sigc::signal<void, Req, int> progress;
   sigc::signal<void> done;
   sigc::signal<void, const vmdb::Error &> error;
   sigc::signal<void> newFree;
   sigc::signal<void, Req> submitted;
   sigc::signal<void, Req> completed;

   Req GetReq();
   /* A node relative to the request's element. */
   vmdb::ProxyContext operator[](const std::string &path);
   void Submit();
   virtual bool AllowCancel();
   virtual void Cancel();
   /* The absolute path of the request's element. */
   std::string GetPath();

protected:
   ReqImpl(const vmdb::RefPtr<vmdb::Context> &ctx,
           const std::string &arrayPath);

   /* The status watch; overrides end the request through Completed or
    * OnCommitError. */
   virtual void OnVmdbStatus();
   void Completed();
   void OnCommitError(const vmdb::Error &e);

   vmdb::RefPtr<vmdb::Context> ctx_;

private:
   bool WatchNew();
   void OnNewChanged();
   void Retry();
   void OnRetryError(const vmdb::Error &e);
};


/* A request whose server reports only success or a database code at
 * "status/error/". It cannot be cancelled. */
class DbReqImpl : public ReqImpl {
public:
   ~DbReqImpl() override {}
   static Req Create(const vmdb::RefPtr<vmdb::Context> &ctx,
                     const std::string &arrayPath);
   bool AllowCancel() override;
   void Cancel() override;

protected:
   DbReqImpl(const vmdb::RefPtr<vmdb::Context> &ctx,
             const std::string &arrayPath)
      : ReqImpl(ctx, arrayPath) {}
   void OnVmdbStatus() override;
};


/*
 * A job: inputs are written into a new element of the job array, "run/"
 * starts it, the server answers through "status/"; at completion the
 * element is unset.
 */
class JobImpl : public vmdb::Object {
public:
   ~JobImpl() override {}

   static Job Create(const vmdb::RefPtr<vmdb::Context> &ctx,
                     const std::string &arrayPath);

   sigc::signal<void, const Job &, int> progress;
   sigc::signal<void, const Job &> done;
   sigc::signal<void, const vmdb::Error &> error;
   sigc::signal<void, const Job &> submitted;
   sigc::signal<void, const Job &> completed;

   Job GetJob();
   vmdb::ProxyContext In(const std::string &name);
   vmdb::ProxyContext Out(const std::string &name);
   void Run();
   bool AllowCancel();
   void Cancel();
   const std::string &GetPath() const { return element_; }

protected:
   JobImpl(const vmdb::RefPtr<vmdb::Context> &ctx,
           const std::string &arrayPath);

private:
   void OnVmdbStatus();
   void OnError(const vmdb::Error &e);
   void Completed();

   vmdb::RefPtr<vmdb::Context> inputCtx_;
   vmdb::RefPtr<vmdb::Context> resultCtx_;
   std::string element_;
   bool hasInputs_;
   bool hasResults_;
};


/* Creates calls on its own context and holds each from submitted to
 * completed. */
class Mgr : public sigc::trackable {
public:
   /* A placeholder without a context; nothing may be created on it. */
   Mgr() {}
   explicit Mgr(const vmdb::RefPtr<vmdb::Context> &ctx);
   Mgr &operator=(const Mgr &other);
   virtual ~Mgr();

   Cmd NewCmd(const std::string &arrayPath, const std::string &op);
   Req NewReq(const std::string &arrayPath);
   Req NewDbReq(const std::string &arrayPath);
   Job NewJob(const std::string &arrayPath);

private:
   Mgr(const Mgr &) = delete;

   void OnCmdSubmitted(const Cmd &cmd);
   void OnCmdCompleted(const Cmd &cmd, std::list<Cmd>::iterator pos);
   void OnReqSubmitted(const Req &req);
   void OnReqCompleted(const Req &req, std::list<Req>::iterator pos);
   void OnJobSubmitted(const Job &job);
   void OnJobCompleted(const Job &job, std::list<Job>::iterator pos);

   vmdb::RefPtr<vmdb::Context> ctx_;
   std::list<Cmd> cmds_;
   std::list<Req> reqs_;
   std::list<Job> jobs_;
};

} // namespace rpc
} // namespace vmdbLayout

#endif
