/* ProxyContext.h --
 *    vmdb::ProxyContext: a (context, path) pair read and written like a
 *    variable; it caches nothing, so every use reads the node again.
 *    vmdb::ChildIterator: the existing elements of an array in byte order
 *    of their paths (#10 before #2).
 */
#ifndef VMDBLAYOUT_PROXYCONTEXT_H
#define VMDBLAYOUT_PROXYCONTEXT_H

#include <string>

#include "vmdbLayout/Context.h"

namespace vmdb {

class ChildIterator;

class ProxyContext {
public:
   ProxyContext(const RefPtr<Context> &ctx, const std::string &path)
      : ctx_(ctx), path_(path) {}
   ProxyContext(const ProxyContext &other) = default;
   virtual ~ProxyContext() {}

   /* Every operator below goes through these three. */
   virtual bool TestEqual(const Value &value) const;
   virtual void Set(const Value &value) const;
   virtual Value Get() const;

   bool operator==(const char *text) const { return TestEqual(Value(text)); }
   bool operator==(const std::string &text) const { return TestEqual(Value(text)); }
   bool operator==(int number) const { return TestEqual(Value(number)); }
   bool operator==(bool flag) const { return TestEqual(Value(flag)); }
   bool operator!=(const char *text) const { return !(*this == text); }
   bool operator!=(const std::string &text) const { return !(*this == text); }
   bool operator!=(int number) const { return !(*this == number); }
   bool operator!=(bool flag) const { return !(*this == flag); }
   bool operator!() const { return !static_cast<bool>(*this); }
   std::string operator+(const std::string &text) const { return Get().Text() + text; }
   std::string operator+(const char *text) const { return Get().Text() + text; }

   void operator=(const Value &value) const { Set(value); }
   /* Copies the other node's text here. */
   ProxyContext &operator=(const ProxyContext &other);

   operator std::string() const { return Get().Text(); }
   operator unsigned int() const { return Get().operator unsigned int(); }
   operator int() const { return Get().operator int(); }
   operator int64() const { return Get().operator int64(); }
   operator bool() const { return Get().operator bool(); }

   std::string GetBinary() const { return ctx_->GetBinary(path_); }
   ChildIterator Iterate() const;
   int Unset() const { return ctx_->Unset(path_); }
   int LocalArrayUnset(bool force) const { return ctx_->LocalArrayUnset(path_, force); }
   bool IsSet() const { return ctx_->IsSet(path_); }
   std::string GetParent() const { return ctx_->GetParent(path_); }
   std::string GetAbsPath() const { return ctx_->GetAbsPath(path_); }
   std::string GetRelPath() const { return ctx_->GetRelPath(path_); }
   std::string NewArrayIndex() const { return ctx_->NewArrayIndex(path_); }
   Context::CallData *RegisterCallback(const Context::Slot &slot,
                                       bool subtree) const {
      return ctx_->RegisterCallback(path_, slot, subtree);
   }
   Context::CallData *RegisterCallback(const Context::ChangeSlot &slot,
                                       bool subtree) const {
      return ctx_->RegisterCallback(path_, slot, subtree);
   }
   void UnregisterCallback(Context::CallData *data = NULL) const {
      ctx_->UnregisterCallback(path_, data);
   }

   const std::string &GetPath() const { return path_; }

private:
   RefPtr<Context> ctx_;
   std::string path_;
};

class ChildIterator {
public:
   /* pattern: an array path ending in "#", such as "event/#/". */
   ChildIterator(const RefPtr<Context> &ctx, const std::string &pattern);

   void Next();
   std::string GetPath() const { return current_; }
   bool IsValid() const { return !current_.empty(); }

private:
   RefPtr<Context> ctx_;
   std::string pattern_;
   std::string current_;
};

inline ChildIterator
ProxyContext::Iterate() const
{
   return ChildIterator(ctx_, path_);
}

template <class T>
template <class U, class>
ProxyContext
RefPtr<T>::operator[](const std::string &path) const
{
   return ProxyContext(*this, path);
}

} // namespace vmdb

#endif
