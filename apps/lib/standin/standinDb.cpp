/* standinDb.cpp --
 *    The stand-ins' database: the VM tree at the root, one context, and
 *    the handlers that the context's change callback runs.
 */
#include "standin.h"

#include <signal.h>

#include <glib-unix.h>

#include "log.h"
#include "vmSchema.h"
#include "vmdbDeclSchema.h"
#include "vmdbPath.h"
#include "vmdbPoll.h"
#include "vmdbSchemaImage.h"
#include "vmhsSchemaTable.h"

namespace standin {

Db::Db() {}


Db::~Db()
{
   Vmdb_FreeCtx(ctx_);
   if (db_ != nullptr) {
      Vmdb_ReleaseDb(db_);
   }
}


bool
Db::Init(const std::string &vmId)
{
   if (Vmdb_AllocDb(&db_) != 0) {
      return false;
   }
   /* A copy of the run the build recorded: the process is on the path
    * to the guest on screen. */
   static VmdbSchemaImage *image = VmdbSchemaImage_FromTable(&kVmSchemaAtRoot);
   if (VmdbSchemaImage_Declare(
          &image, db_, "/", VMDB_PROT_READ,
          [](VmdbDeclSchemaState *st, void *) { VmSchema_Declare(st); }, NULL,
          __FILE__, __LINE__) < 0) {
      return false;
   }
   if (Vmdb_AllocCtx(db_, &ctx_) != 0 ||
       Vmdb_PollRegister(ctx_, VmdbPollGtk_Get()) != 0) {
      return false;
   }
   Vmdb_SetCtxParam(ctx_, VMDB_CTXPARAM_CALLBACK_FN, (uintptr_t)Dispatch);
   Vmdb_SetCtxParam(ctx_, VMDB_CTXPARAM_CALLBACK_CTX, (uintptr_t)this);
   Vmdb_SetCtxParam(ctx_, VMDB_CTXPARAM_SKIP_OWN_CHANGES, TRUE);
   vmPath_ = "/vm/#" + vmId + "/";
   return Vmdb_SetCurrentPath(ctx_, vmPath_.c_str()) == 0;
}


void
Db::Dispatch(void *cbCtx, VmdbCbFunction fn, VmdbUpdate *changes)
{
   Db *self = static_cast<Db *>(cbCtx);
   Handler h = reinterpret_cast<Handler>(fn);
   if (changes == nullptr) {
      h(self, nullptr);
      return;
   }
   for (VmdbUpdate *u = changes; u != nullptr; u = u->next) {
      if (self->link != nullptr && self->link->Intercept(u)) {
         return;
      }
      h(self, u);
   }
}


std::string
Db::Abs(const std::string &path) const
{
   return !path.empty() && path[0] == '/' ? path : vmPath_ + path;
}


int
Db::Watch(const std::string &path, uint32 mask, Handler handler)
{
   return Vmdb_RegisterCallback(ctx_, Abs(path).c_str(), mask,
                                reinterpret_cast<VmdbCbFunction>(handler));
}


int
Db::Unwatch(const std::string &path, Handler handler)
{
   return Vmdb_UnregisterCallback(ctx_, Abs(path).c_str(),
                                  reinterpret_cast<VmdbCbFunction>(handler));
}


std::string
Db::Get(const std::string &path)
{
   char *value = nullptr;
   if (Vmdb_AllocGet(ctx_, nullptr, Abs(path).c_str(), &value) < 0 ||
       value == nullptr) {
      return "";
   }
   std::string out(value);
   free(value);
   return out;
}


int
Db::Set(const std::string &path, const std::string &value)
{
   return Vmdb_Set(ctx_, Abs(path).c_str(), value.c_str());
}


int
Db::Unset(const std::string &path)
{
   return Vmdb_Unset(ctx_, Abs(path).c_str());
}


int
Db::Begin()
{
   return Vmdb_BeginTransaction(ctx_);
}


int
Db::Commit()
{
   int r = Vmdb_EndTransaction(ctx_, TRUE);
   if (r < 0) {
      Log("standin: commit failed: %s\n", Vmdb_GetErrorText(r));
   }
   return r;
}


void
LogNodeChange(Db *db, const VmdbUpdate *change, const char *name)
{
   if (change == nullptr || change->path == nullptr) {
      return;
   }
   Log("standin: %s %s\n", name,
       change->action == VMDB_ACTION_SET ? db->Get(change->path).c_str() : "unset");
}


std::string
Parent(const std::string &path)
{
   std::string p = path;
   while (!p.empty() && p.back() == '/') {
      p.pop_back();
   }
   size_t slash = p.rfind('/');
   return slash == std::string::npos ? "/" : p.substr(0, slash + 1);
}


std::string
LinkedRequest(Db *db, const std::string &newPath)
{
   std::string req = db->Get(newPath);
   if (req.empty()) {
      return "";
   }
   if (req[0] != '/') {
      /* A relative link resolves against the node that holds it. */
      char abs[VMDB_PATH_BUF_SIZE];
      if (VmdbPath_Join(Parent(db->Abs(newPath)).c_str(), req.c_str(), abs) <
          0) {
         return "";
      }
      req = abs;
   }
   if (req.back() != '/') {
      req += '/';
   }
   return req;
}


namespace {

struct Quit {
   void (*fn)(void *);
   void *data;
};

gboolean
OnSignal(gpointer p)
{
   Quit *q = static_cast<Quit *>(p);
   q->fn(q->data);
   return TRUE;
}

} // namespace


void
HandleSignals(void (*quit)(void *), void *data)
{
   signal(SIGPIPE, SIG_IGN);
   static Quit q;
   q.fn = quit;
   q.data = data;
   g_unix_signal_add(SIGTERM, OnSignal, &q);
   g_unix_signal_add(SIGINT, OnSignal, &q);
}

} // namespace standin
