/* ProxyContext.cpp --
 *    Node proxies and the walk over an array's elements.
 */
#include "vmdbLayout/ProxyContext.h"

namespace vmdb {

// Node proxies hand each read, write and comparison to their context with the stored path, while
// the iterator steps from sibling to sibling.
bool
ProxyContext::TestEqual(const Value &value) const
{
   return ctx_->TestEqual(path_, value);
}


void
ProxyContext::Set(const Value &value) const
{
   ctx_->Set(path_, value);
}


Value
ProxyContext::Get() const
{
   return ctx_->Get(path_);
}


ProxyContext &
ProxyContext::operator=(const ProxyContext &other)
{
   // Assignment copies the other node's value, not its path: this proxy keeps naming its own node.
   Set(other.Get());
   return *this;
}


ChildIterator::ChildIterator(const RefPtr<Context> &ctx,
                             const std::string &pattern)
   : ctx_(ctx), pattern_(pattern), current_(ctx->GetNextSibling(pattern))
{
}


void
ChildIterator::Next()
{
   current_ = ctx_->GetNextSibling(current_);
}

} // namespace vmdb
