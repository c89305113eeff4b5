/* Guarded.cpp --
 *    Handlers of database callbacks and command signals run behind one
 *    catch, so that nothing unwinds through the main loop.
 */
#include "cui/Guarded.h"

#include <cxxabi.h>

#include "log.h"

namespace cui {

namespace {

/* The handler's own failure report, which must not escape either. */
void
Abort(const char *where, const AbortSlot &onAbort, const Error &e)
{
   if (onAbort.empty() || onAbort.blocked()) {
      Warning("%s: %s\n", where, e.what());
      return;
   }
   try {
      onAbort(false, e);
   } catch (const std::exception &again) {
      Warning("%s: %s\n", where, again.what());
   } catch (abi::__forced_unwind &) {
      throw;
   } catch (...) {
      Warning("%s: unknown exception\n", where);
   }
}

} // namespace


bool
RunGuarded(const char *where, const std::function<void()> &body,
           const AbortSlot &onAbort)
{
   try {
      body();
      return true;
   } catch (const Error &e) {
      Abort(where, onAbort, e);
   } catch (const std::exception &e) {
      Abort(where, onAbort, Error(e.what()));
   } catch (abi::__forced_unwind &) {
      throw;   /* a thread being cancelled must go on unwinding */
   } catch (...) {
      Abort(where, onAbort, Error("unknown exception"));
   }
   return false;
}

} // namespace cui
