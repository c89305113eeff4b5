/* Guarded.h --
 *    The wall between the models and the main loop: the database's
 *    callback dispatch and the command signals do not catch, so an
 *    exception thrown by a model's handler (a failed read, a value that
 *    does not convert, a listener that throws) would end the program.
 *    Every handler that the database or a command calls is wrapped here.
 *    Main thread only.
 */
#ifndef CUI_GUARDED_H
#define CUI_GUARDED_H

#include <functional>
#include <utility>

#include <sigc++/sigc++.h>

#include "cui/cui.h"

namespace cui {

/*
 * Runs body. A cui::Error or another std::exception it throws goes to
 * onAbort (cancelled false, the error itself for a cui::Error, else its
 * text) when onAbort is set and not blocked, otherwise to the log as the
 * warning "<where>: <text>"; the step ends there. An exception thrown by
 * onAbort is logged the same way. Returns true when body ran to its end.
 */
bool RunGuarded(const char *where, const std::function<void()> &body,
                const AbortSlot &onAbort = AbortSlot());

/* Calls a handler the caller passed, unless it is empty or blocked. */
template <class S, class... A>
void
CallIfSet(const S &slot, A &&...args)
{
   if (!slot.empty() && !slot.blocked()) {
      slot(std::forward<A>(args)...);
   }
}

/* A functor running its target through RunGuarded; the slot made from it
 * is tracked like the target (a handler bound to a sigc::trackable goes
 * away with its object). Build it with Guarded. */
template <class F>
class GuardedFunctor : public sigc::functor_base {
public:
   typedef void result_type;

   GuardedFunctor(const char *where, const F &target, const AbortSlot &onAbort)
      : where_(where), target_(target), onAbort_(onAbort) {}

   template <class... A>
   void operator()(A &&...args) const {
      RunGuarded(where_, [&] { target_(std::forward<A>(args)...); }, onAbort_);
   }

   const F &Target() const { return target_; }

private:
   const char *where_;
   mutable F target_;   /* sigc adaptors are called as non-const */
   AbortSlot onAbort_;
};

/* where: a static text naming the handler, such as
 * "cui::Host::OnDevicesChanged". */
template <class F>
GuardedFunctor<F>
Guarded(const char *where, const F &target, const AbortSlot &onAbort = AbortSlot())
{
   return GuardedFunctor<F>(where, target, onAbort);
}

} // namespace cui

namespace sigc {

template <class F>
struct visitor<cui::GuardedFunctor<F> > {
   template <class Action>
   static void do_visit_each(const Action &action, const cui::GuardedFunctor<F> &f) {
      sigc::visit_each(action, f.Target());
   }
};

} // namespace sigc

#endif
