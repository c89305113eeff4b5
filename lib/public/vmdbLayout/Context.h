/* Context.h --
 *    vmdb::Context: one database context as a counted object. Every call
 *    throws vmdb::Error on a negative database result; change callbacks
 *    are sigc slots that the database delivers through one dispatcher
 *    installed on the handle, and a registration removes itself when an
 *    object its slot is bound to dies. Main thread only.
 */
#ifndef VMDBLAYOUT_CONTEXT_H
#define VMDBLAYOUT_CONTEXT_H

#include <map>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "vmdb.h"
#include "vmdbPoll.h"
#include "vmdbReadBelow.h"
#include "vmdbLayout/Error.h"
#include "vmdbLayout/RefPtr.h"
#include "vmdbLayout/Value.h"

/* One record of a change list: next, action (1 set, 2 unset), path,
 * value (NULL when none). Valid only during the callback. */
typedef VmdbUpdate VmdbChange;

namespace vmdb {

class Context : public Object {
public:
   class CallData;
   typedef sigc::slot<void> Slot;
   typedef sigc::slot<void, VmdbChange *> ChangeSlot;

   /* A new owned, dispatching handle on db (with user when not NULL),
    * registered on poll when not NULL. */
   Context(VmdbDb *db, VmdbPoll *poll = NULL, const char *user = NULL);
   /* With clone a new handle cloned with cloneFlags (owned), else the
    * handle borrowed; with dispatch the dispatcher is installed (on a
    * borrowed handle its previous callback function and data are put back
    * when the object dies). */
   Context(VmdbCtx *ctx, bool clone, uint32 cloneFlags, bool dispatch);
   ~Context() override;

   static RefPtr<Context> Create(VmdbCtx *ctx, bool clone, uint32 cloneFlags);
   static RefPtr<Context> Wrap(VmdbCtx *ctx);
   RefPtr<Context> Clone(uint32 cloneFlags);

   Value Get(const std::string &path);
   std::string GetBinary(const std::string &path);
   void Set(const std::string &path, const Value &value);
   bool IsSet(const std::string &path);
   int Unset(const std::string &path);
   int LocalArrayUnset(const std::string &path, bool force);
   bool IsDeclared(const std::string &path);
   int SetCurrentPath(const std::string &path);
   std::string GetCurrentPath();
   std::string GetParent(const std::string &path);
   std::string GetAbsPath(const std::string &path);
   std::string GetRelPath(const std::string &path);
   /* The empty text when there is no next element. */
   std::string GetNextSibling(const std::string &path);
   std::string NewArrayIndex(const std::string &arrayPath);
   bool TestEqual(const std::string &path, const Value &value);

   int BeginTransaction();
   /* Never throws a database failure: it goes to error (or is dropped);
    * done runs on success. */
   void EndTransaction(bool commit,
                       const sigc::slot<void, const Error &> &error =
                          sigc::slot<void, const Error &>(),
                       const Slot &done = Slot());

   /* Returns the registration, the key for removing exactly it. */
   CallData *RegisterCallback(const std::string &path, const Slot &slot,
                              bool subtree);
   CallData *RegisterCallback(const std::string &path, const ChangeSlot &slot,
                              bool subtree);
   /* The same, keeping the slot itself rather than a copy. */
   CallData *RegisterCallback(const std::string &path, Slot &&slot, bool subtree);
   CallData *RegisterCallback(const std::string &path, ChangeSlot &&slot, bool subtree);
   /* With NULL every registration of path, of both kinds. */
   void UnregisterCallback(const std::string &path, CallData *data = NULL);

   VmdbCtx *GetCtx() const { return ctx_; }

   /*
    * While one lives, the registrations of ctx find their absolute paths
    * below its current path with the cross-references there looked at
    * once (Vmdb_AbsBelowGet) rather than resolving each: for a run of
    * registrations below one node, such as a model's build, while the
    * schema stays as it is. On the stack, ended in reverse order.
    * The registrations made meanwhile wait and go to the database as
    * one run (Vmdb_RegisterCallbacks) at Flush, or at the end.
    */
   class RegisterBelow {
   public:
      explicit RegisterBelow(Context *ctx);
      /* Flushes what still waits; a failure is only logged. */
      ~RegisterBelow();
      RegisterBelow(const RegisterBelow &) = delete;
      RegisterBelow &operator=(const RegisterBelow &) = delete;

      /* Registers the waiting ones, all or none: on a failure none of
       * them stays (their handles are void) and Error is thrown. */
      void Flush();

   private:
      friend class Context;
      Context *ctx_;
      RegisterBelow *outer_;
      VmdbAbsBelow below_;
      /* The run so far, each request beside its registration. */
      std::vector<VmdbCbRequest> requests_;
      std::vector<CallData *> waiting_;
   };

   /* CALLBACK_FN of a dispatching handle. */
   static void Callback(void *cbCtx, VmdbCbFunction fn, VmdbChange *changes);

   class CallData : public Object {
   public:
      ~CallData() override {}
      int32 kind;       /* 0 plain, 1 change */
      std::multimap<std::string, std::pair<Slot, RefPtr<CallData> > >::iterator plainPos;
      std::multimap<std::string, std::pair<ChangeSlot, RefPtr<CallData> > >::iterator changePos;
      Context *owner;   /* whose maps hold this registration */

   private:
      friend class Context;
      CallData(int32 k, Context *o) : kind(k), owner(o) {}
      static void *OnSlotDied(void *data);
   };

private:
   typedef std::multimap<std::string, std::pair<Slot, RefPtr<CallData> > > PlainMap;
   typedef std::multimap<std::string, std::pair<ChangeSlot, RefPtr<CallData> > > ChangeMap;

   void InstallDispatcher(bool save);
   template <class Map, class S>
   CallData *Register(Map &map, int32 kind, const char *path,
                      S &&slot, uint32 mask);
   /* Removes exactly data, whose map key is its absolute path. */
   void Unregister(CallData *data);
   /* The absolute path a registration on path is made at. */
   std::string RegistrationPath(const char *path);
   /* Takes data out of a scope's waiting run; false when it is not
    * there (it is in the database). */
   bool ForgetWaiting(CallData *data);
   /* The map key of data: its absolute path. */
   static const std::string &KeyOf(const CallData *data);
   /* Drops data's map entry (its slot, the map's reference). */
   void EraseEntry(CallData *data);

   VmdbCtx *ctx_;
   bool owned_;
   bool dispatching_;
   uintptr_t savedFn_;
   uintptr_t savedData_;
   PlainMap plain_;
   ChangeMap changes_;
   RegisterBelow *below_ = NULL;
};

template <class T>
template <class U, class>
VmdbCtx *
RefPtr<T>::GetCtx() const
{
   return ptr_->GetCtx();
}

} // namespace vmdb

#include "vmdbLayout/ProxyContext.h"

#endif
