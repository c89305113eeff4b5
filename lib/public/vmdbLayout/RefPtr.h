/* RefPtr.h --
 *    Intrusive reference counting of the database wrapper's objects. A new
 *    object starts with one reference, which the first RefPtr adopts; the
 *    last Unref deletes it through its virtual destructor. The counts are
 *    plain integers: counted objects live on the main thread only.
 */
#ifndef VMDBLAYOUT_REFPTR_H
#define VMDBLAYOUT_REFPTR_H

#include <string>
#include <type_traits>

#include <sigc++/trackable.h>

#include "vmdb.h"

namespace vmdb {

class RefCounter {
public:
   RefCounter() : refCount_(1) {}
   virtual ~RefCounter() {}

   RefCounter *Ref() { refCount_++; return this; }
   /* Nothing may touch the object after the call that dropped the last
    * reference. */
   void Unref() {
      if (--refCount_ == 0) {
         delete this;
      }
   }
   int RefCount() const { return refCount_; }

private:
   RefCounter(const RefCounter &) = delete;
   RefCounter &operator=(const RefCounter &) = delete;
   int refCount_;
};

/* A counted object that may be the target of slots: they are cut when it
 * is deleted. */
class Object : public RefCounter, public sigc::trackable {
public:
   ~Object() override {}
};

class Context;
class ProxyContext;

template <class T>
class RefPtr {
public:
   RefPtr() : ptr_(NULL) {}
   /* Adopts the reference the pointer carries. */
   RefPtr(T *ptr) : ptr_(ptr) {}
   RefPtr(const RefPtr &other) : ptr_(other.ptr_) {
      if (ptr_ != NULL) {
         ptr_->Ref();
      }
   }
   template <class U>
   RefPtr(const RefPtr<U> &other) : ptr_(other.Get()) {
      if (ptr_ != NULL) {
         ptr_->Ref();
      }
   }
   ~RefPtr() {
      if (ptr_ != NULL) {
         ptr_->Unref();
      }
   }
   /* The new reference is taken before the old one is dropped, so
    * assigning a pointer to itself is harmless. */
   RefPtr &operator=(const RefPtr &other) {
      T *old = ptr_;
      if (other.ptr_ != NULL) {
         other.ptr_->Ref();
      }
      ptr_ = other.ptr_;
      if (old != NULL) {
         old->Unref();
      }
      return *this;
   }

   T *operator->() const { return ptr_; }
   T &operator*() const { return *ptr_; }
   T *Get() const { return ptr_; }
   explicit operator bool() const { return ptr_ != NULL; }
   bool operator==(const RefPtr &other) const { return ptr_ == other.ptr_; }
   bool operator!=(const RefPtr &other) const { return ptr_ != other.ptr_; }

   /* On a context: a proxy of the node at path (vmdbLayout/ProxyContext.h). */
   template <class U = T,
             class = typename std::enable_if<std::is_same<U, Context>::value>::type>
   ProxyContext operator[](const std::string &path) const;
   /* On a context: its database handle (vmdbLayout/Context.h). */
   template <class U = T,
             class = typename std::enable_if<std::is_same<U, Context>::value>::type>
   VmdbCtx *GetCtx() const;

private:
   T *ptr_;
};

} // namespace vmdb

#endif
