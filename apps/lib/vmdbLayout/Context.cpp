/* Context.cpp --
 *    The context object: throwing wrappers of the database calls,
 *    transactions with slots, and change callbacks as slots.
 */
#include "vmdbLayout/Context.h"

#include <stdlib.h>

#include <set>
#include <sstream>
#include <tuple>
#include <utility>
#include <vector>

#include "log.h"
#include "vmdbPath.h"

namespace vmdb {

namespace {

// Turns negative results into an Error and hands the others back, since some calls tell cases
// apart by 0 and 1.
inline int
Check(int ret)
{
   if (ret < 0) {
      throw Error(ret);
   }
   return ret;
}

/* The registration data handed to the database is the CallData address;
 * the database only stores and compares it. */
inline VmdbCbFunction
AsFn(Context::CallData *data)
{
   return reinterpret_cast<VmdbCbFunction>(reinterpret_cast<uintptr_t>(data));
}

// Lets Register store a position without knowing which map it fills: the iterator's type picks the
// field, and only the field matching the record's kind is set.
template <class It>
void SetPos(Context::CallData *data, It pos);

template <>
void
SetPos(Context::CallData *data, decltype(Context::CallData::plainPos) pos)
{
   data->plainPos = pos;
}

template <>
void
SetPos(Context::CallData *data, decltype(Context::CallData::changePos) pos)
{
   data->changePos = pos;
}

} // namespace


Context::Context(VmdbDb *db, VmdbPoll *poll, const char *user)
   : ctx_(NULL), owned_(true), dispatching_(false), savedFn_(0),
     savedData_(0)
{
   Check(user != NULL ? Vmdb_AllocCtxWithUser(db, user, &ctx_)
                      : Vmdb_AllocCtx(db, &ctx_));
   if (poll != NULL) {
      int ret = Vmdb_PollRegister(ctx_, poll);
      if (ret < 0) {
         // A constructor that throws gets no destructor run, so the handle is freed here.
         Vmdb_FreeCtx(ctx_);
         throw Error(ret);
      }
   }
   InstallDispatcher(false);
}


// A clone is owned and dispatches, a borrowed handle may dispatch, and one from Wrap does neither.
// Only a borrowed handle that dispatches has its former callback saved, as the destructor gives
// just that one back.
Context::Context(VmdbCtx *ctx, bool clone, uint32 cloneFlags, bool dispatch)
   : ctx_(ctx), owned_(clone), dispatching_(false), savedFn_(0),
     savedData_(0)
{
   if (clone) {
      ctx_ = NULL;
      Check(Vmdb_CloneCtx(ctx, cloneFlags, &ctx_));
   }
   if (dispatch) {
      InstallDispatcher(!clone);
   }
}


/* Makes Callback and this object the handle's CALLBACK_FN and
 * CALLBACK_CTX, keeping what a borrowed handle had. */
void
Context::InstallDispatcher(bool save)
{
   if (save) {
      // Both reads can throw and come before the first write, so a failure leaves the handle as it
      // was.
      Check(Vmdb_GetCtxParam(ctx_, VMDB_CTXPARAM_CALLBACK_FN, &savedFn_));
      Check(Vmdb_GetCtxParam(ctx_, VMDB_CTXPARAM_CALLBACK_CTX, &savedData_));
   }
   Vmdb_SetCtxParam(ctx_, VMDB_CTXPARAM_CALLBACK_FN,
                    reinterpret_cast<uintptr_t>(&Context::Callback));
   Vmdb_SetCtxParam(ctx_, VMDB_CTXPARAM_CALLBACK_CTX,
                    reinterpret_cast<uintptr_t>(this));
   dispatching_ = true;
}


Context::~Context()
{
   if (owned_) {
      /* Frees the handle's registrations in the database too; the slots
       * then go with the maps. */
      Vmdb_FreeCtx(ctx_);
      return;
   }
   if (!dispatching_) {
      return;
   }
   try {
      // The paths are copied first because UnregisterCallback erases from the maps being walked.
      // The set keeps a path with several registrations once, as a single call with NULL removes
      // them all from both maps.
      std::set<std::string> paths;
      for (const auto &e : plain_) {
         paths.insert(e.first);
      }
      for (const auto &e : changes_) {
         paths.insert(e.first);
      }
      for (const std::string &p : paths) {
         UnregisterCallback(p, NULL);
      }
      Check(Vmdb_SetCtxParam(ctx_, VMDB_CTXPARAM_CALLBACK_FN, savedFn_));
      Check(Vmdb_SetCtxParam(ctx_, VMDB_CTXPARAM_CALLBACK_CTX, savedData_));
   } catch (const Error &e) {
      Warning("vmdb::Context::~Context: %s\n", e.what());
   }
}


RefPtr<Context>
Context::Create(VmdbCtx *ctx, bool clone, uint32 cloneFlags)
{
   return RefPtr<Context>(new Context(ctx, clone, cloneFlags, true));
}


RefPtr<Context>
Context::Wrap(VmdbCtx *ctx)
{
   return RefPtr<Context>(new Context(ctx, false, 0, false));
}


RefPtr<Context>
Context::Clone(uint32 cloneFlags)
{
   return RefPtr<Context>(new Context(ctx_, true, cloneFlags, true));
}


Value
Context::Get(const std::string &path)
{
   char *value = NULL;
   Check(Vmdb_AllocGet(ctx_, NULL, path.c_str(), &value));
   // Success without a value becomes empty text, so callers cannot tell the two apart from the
   // result.
   if (value == NULL) {
      return Value("");
   }
   Value v(value);
   free(value);
   return v;
}


std::string
Context::GetBinary(const std::string &path)
{
   size_t size = 0;
   // The first call passes no buffer and only learns the size. A value of 5 bytes answers
   // VMDB_E_BUFFERSMALL with size 5; the second call then fills a string of 5, which is cut to the
   // size it reports. Success on the first call gives an empty string.
   int ret = Vmdb_GetBinary(ctx_, path.c_str(), NULL, &size);
   if (ret == VMDB_E_BUFFERSMALL && size > 0) {
      std::string bytes(size, '\0');
      ret = Vmdb_GetBinary(ctx_, path.c_str(),
                           reinterpret_cast<uint8 *>(&bytes[0]), &size);
      Check(ret);
      bytes.resize(size);
      return bytes;
   }
   if (ret >= 0) {
      return std::string();
   }
   throw Error(ret);
}


void
Context::Set(const std::string &path, const Value &value)
{
   Check(Vmdb_Set(ctx_, path.c_str(), value.Text().c_str()));
}


bool
Context::IsSet(const std::string &path)
{
   // The database answers 0 for a path that is set, hence the reversed test.
   return Check(Vmdb_IsUnset(ctx_, path.c_str())) == 0;
}


int
Context::Unset(const std::string &path)
{
   return Check(Vmdb_Unset(ctx_, path.c_str()));
}


int
Context::LocalArrayUnset(const std::string &path, bool force)
{
   return Check(Vmdb_LocalArrayUnset(ctx_, path.c_str(), force));
}


bool
Context::IsDeclared(const std::string &path)
{
   return Check(Vmdb_CheckSchemaPath(ctx_, path.c_str())) == 0;
}


int
Context::SetCurrentPath(const std::string &path)
{
   return Check(Vmdb_SetCurrentPath(ctx_, path.c_str()));
}


std::string
Context::GetCurrentPath()
{
   // The call takes no length, so the buffer must have the database's own path size; the other
   // path calls here follow the same rule.
   char buf[VMDB_PATH_BUF_SIZE];
   Check(Vmdb_GetCurrentPath(ctx_, buf));
   return buf;
}


std::string
Context::GetParent(const std::string &path)
{
   char buf[VMDB_PATH_BUF_SIZE];
   Check(Vmdb_GetParent(ctx_, path.c_str(), buf));
   return buf;
}


std::string
Context::GetAbsPath(const std::string &path)
{
   char buf[VMDB_PATH_BUF_SIZE];
   Check(Vmdb_GetAbsPath(ctx_, path.c_str(), buf));
   return buf;
}


std::string
Context::GetRelPath(const std::string &path)
{
   char buf[VMDB_PATH_BUF_SIZE];
   Check(Vmdb_GetRelPath(ctx_, path.c_str(), buf));
   return buf;
}


std::string
Context::GetNextSibling(const std::string &path)
{
   char buf[VMDB_PATH_BUF_SIZE];
   // A result of 1 means there is no further sibling, which callers see as an empty string.
   if (Check(Vmdb_GetNextSibling(ctx_, path.c_str(), buf)) == 1) {
      return std::string();
   }
   return buf;
}


std::string
Context::NewArrayIndex(const std::string &arrayPath)
{
   char buf[VMDB_PATH_BUF_SIZE];
   Check(Vmdb_NewArrayIndex(ctx_, arrayPath.c_str(), buf));
   return buf;
}


bool
Context::TestEqual(const std::string &path, const Value &value)
{
   return Check(Vmdb_TestEqual(ctx_, path.c_str(), value.Text().c_str())) == 0;
}


int
Context::BeginTransaction()
{
   return Check(Vmdb_BeginTransaction(ctx_));
}


void
Context::EndTransaction(bool commit,
                        const sigc::slot<void, const Error &> &error,
                        const Slot &done)
{
   // A failed end and an Error thrown by done both go to the error slot, not to the caller; if
   // that slot is empty or blocked they are dropped. done also runs after an end without commit,
   // as long as the call succeeds.
   int ret = Vmdb_EndTransaction(ctx_, commit);
   try {
      if (ret < 0) {
         throw Error(ret);
      }
      if (!done.empty() && !done.blocked()) {
         done();
      }
   } catch (const Error &e) {
      if (!error.empty() && !error.blocked()) {
         error(e);
      }
   }
}


/* The parent notification of a registration's slot: an object the slot
 * is bound to is being destroyed, so the registration goes. */
void *
Context::CallData::OnSlotDied(void *data)
{
   /* Removing the registration drops the map's reference: keep it
    * alive until the end. */
   RefPtr<CallData> self(static_cast<CallData *>(data));
   // self releases a reference when it leaves scope, and this is the one it releases; the map's
   // own goes in Unregister.
   self->Ref();
   try {
      self->owner->Unregister(self.Get());
   } catch (const Error &e) {
      Warning("vmdb::Context: cannot remove a dead registration: %s\n",
              e.what());
   }
   return NULL;
}


// While a scope is open, Register queues its requests in the innermost one, and Flush sends them
// to the database together. Scopes chain through outer_ and must end in the reverse order of their
// making, as each puts back the one before.
Context::RegisterBelow::RegisterBelow(Context *ctx)
   : ctx_(ctx), outer_(ctx->below_)
{
   /* What the outer scope holds is older than what this one makes. */
   if (outer_ != NULL && !outer_->waiting_.empty()) {
      outer_->Flush();
   }
   Check(Vmdb_AbsBelowInit(ctx->ctx_, &below_));
   // Set after Check, since a constructor that throws runs no destructor to put outer_ back.
   ctx->below_ = this;
   /* A model's build makes a few dozen. */
   requests_.reserve(32);
   waiting_.reserve(32);
}


Context::RegisterBelow::~RegisterBelow()
{
   if (!waiting_.empty()) {
      // A destructor must not throw, so a failed batch is only logged here, whereas a direct Flush
      // reports it to its caller.
      try {
         Flush();
      } catch (const Error &e) {
         Warning("vmdb::Context::RegisterBelow: %s\n", e.what());
      }
   }
   ctx_->below_ = outer_;
}


// requests_ and waiting_ run in parallel and are emptied before the result is looked at, so no
// batch is sent twice. The batch stands or falls as a whole: a negative result drops every entry
// in it, along with the map's references to their CallData.
void
Context::RegisterBelow::Flush()
{
   int ret = Vmdb_RegisterCallbacks(ctx_->ctx_, requests_.data(), requests_.size());
   std::vector<CallData *> done;
   done.swap(waiting_);
   requests_.clear();
   if (ret < 0) {
      for (CallData *data : done) {
         ctx_->EraseEntry(data);
      }
      throw Error(ret);
   }
}


// Takes a registration out of the queue it still waits in, searching from the innermost scope
// outwards. True tells the caller that the database has not been told of it and need not be asked
// to remove it. The same index goes from both vectors: forgetting the second of three leaves the
// first and third still paired.
bool
Context::ForgetWaiting(CallData *data)
{
   for (RegisterBelow *scope = below_; scope != NULL; scope = scope->outer_) {
      for (size_t i = 0; i < scope->waiting_.size(); i++) {
         if (scope->waiting_[i] == data) {
            scope->waiting_.erase(scope->waiting_.begin() + i);
            scope->requests_.erase(scope->requests_.begin() + i);
            return true;
         }
      }
   }
   return false;
}


// The reference points into the map node and ends with it, so Unregister copies the key before it
// calls EraseEntry.
const std::string &
Context::KeyOf(const CallData *data)
{
   return data->kind == 0 ? data->plainPos->first : data->changePos->first;
}


void
Context::EraseEntry(CallData *data)
{
   // Clearing the parent first keeps the slot's end from calling OnSlotDied on a registration
   // already being removed. The erase drops the map's reference, which may delete data.
   if (data->kind == 0) {
      data->plainPos->second.first.set_parent(NULL, NULL);
      plain_.erase(data->plainPos);
   } else {
      data->changePos->second.first.set_parent(NULL, NULL);
      changes_.erase(data->changePos);
   }
}


std::string
Context::RegistrationPath(const char *path)
{
   char buf[VMDB_PATH_BUF_SIZE];
   Check(below_ == NULL ? Vmdb_GetAbsPath(ctx_, path, buf)
                        : Vmdb_AbsBelowGet(&below_->below_, path, buf));
   return buf;
}


template <class Map, class S>
Context::CallData *
Context::Register(Map &map, int32 kind, const char *path,
                  S &&slot, uint32 mask)
{
   /* One map node per registration, the slot moved into it when the
    * caller gave it up; the node's key is the path handed on. */
   auto pos = map.emplace(std::piecewise_construct,
                          std::forward_as_tuple(RegistrationPath(path)),
                          std::forward_as_tuple(std::forward<S>(slot),
                                                RefPtr<CallData>()));
   // The record comes after the node because it has to hold the node's position. kind must match
   // the map: 0 for plain_, 1 for changes_.
   CallData *data = new CallData(kind, this);
   SetPos(data, pos);
   pos->second.second = RefPtr<CallData>(data);
   pos->second.first.set_parent(data, &CallData::OnSlotDied);
   if (below_ != NULL) {
      // The request borrows the node's key, which stays put while the entry lives. The database
      // hears of it only at the next Flush, and if that fails the entry behind the returned
      // pointer is gone.
      below_->requests_.push_back(VmdbCbRequest{pos->first.c_str(), mask, AsFn(data)});
      below_->waiting_.push_back(data);
      return data;
   }

   int ret = Vmdb_RegisterCallback(ctx_, pos->first.c_str(), mask, AsFn(data));
   if (ret < 0) {
      pos->second.first.set_parent(NULL, NULL);
      map.erase(pos);
      throw Error(ret);
   }
   return data;
}


Context::CallData *
Context::RegisterCallback(const std::string &path, const Slot &slot,
                          bool subtree)
{
   return Register(plain_, 0, path.c_str(), slot, subtree ? VMDB_CBMASK_SUBTREE : 0);
}


Context::CallData *
Context::RegisterCallback(const std::string &path, const ChangeSlot &slot,
                          bool subtree)
{
   // A change slot is passed the list of changes, so VMDB_CBMASK_LIST is set with or without
   // subtree.
   return Register(changes_, 1, path.c_str(), slot,
                   (subtree ? VMDB_CBMASK_SUBTREE : 0) | VMDB_CBMASK_LIST);
}


Context::CallData *
Context::RegisterCallback(const std::string &path, Slot &&slot, bool subtree)
{
   return Register(plain_, 0, path.c_str(), std::move(slot),
                   subtree ? VMDB_CBMASK_SUBTREE : 0);
}


Context::CallData *
Context::RegisterCallback(const std::string &path, ChangeSlot &&slot,
                          bool subtree)
{
   return Register(changes_, 1, path.c_str(), std::move(slot),
                   (subtree ? VMDB_CBMASK_SUBTREE : 0) | VMDB_CBMASK_LIST);
}


void
Context::Unregister(CallData *data)
{
   if (data->kind != 0 && data->kind != 1) {
      throw Error("cannot unregister a registration of unknown type");
   }
   std::string absPath = KeyOf(data);
   // This comes before EraseEntry because a queued request still points at the key in the node.
   bool waiting = ForgetWaiting(data);
   EraseEntry(data);
   /* The address is only compared; the record may be gone by now. */
   if (!waiting) {
      Check(Vmdb_UnregisterCallback(ctx_, absPath.c_str(), AsFn(data)));
   }
}


// With data given, path is ignored and that one registration goes; with NULL, all registrations of
// both kinds at path go. Two plain ones and one change registration there make three removals.
void
Context::UnregisterCallback(const std::string &path, CallData *data)
{
   if (data != NULL) {
      /* The registration knows the path it was made at. */
      Unregister(data);
      return;
   }
   std::string absPath = GetAbsPath(path);
   auto drop = [&](auto &map) {
      auto range = map.equal_range(absPath);
      for (auto it = range.first; it != range.second;) {
         RefPtr<CallData> hold = it->second.second;
         it->second.first.set_parent(NULL, NULL);
         if (!ForgetWaiting(hold.Get())) {
            Check(Vmdb_UnregisterCallback(ctx_, absPath.c_str(),
                                          AsFn(hold.Get())));
         }
         it = map.erase(it);
      }
   };
   drop(plain_);
   drop(changes_);
}


void
Context::Callback(void *cbCtx, VmdbCbFunction fn, VmdbChange *changes)
{
   // fn is no function but the CallData address that AsFn cast, turned back here. Its entry must
   // still be in the map, as the slot is reached through the stored position.
   CallData *data = reinterpret_cast<CallData *>(
      reinterpret_cast<uintptr_t>(fn));
   /* The slot may drop the last reference to this context, and with it
    * the registration: call copies. */
   if (data->kind == 0) {
      Slot slot = data->plainPos->second.first;
      if (!slot.empty() && !slot.blocked()) {
         slot();
      }
   } else if (data->kind == 1) {
      ChangeSlot slot = data->changePos->second.first;
      if (!slot.empty() && !slot.blocked()) {
         slot(changes);
      }
   } else {
      std::ostringstream msg;
      msg << "Context::Callback(" << cbCtx << ", "
          << reinterpret_cast<void *>(data) << "): unknown data->type = "
          << data->kind;
      throw Error(msg.str());
   }
}

} // namespace vmdb
