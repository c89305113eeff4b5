/* rpcUtil.cpp --
 *    Completion and status helpers shared by the remote calls.
 */
#include "rpcInt.h"

#include "log.h"
#include "vmdbLayout/SchemaAdmits.h"

namespace vmdbLayout {
namespace rpc {

// Shared endings of the remote calls: one removes a finished call's element, the other turns an
// unexpected status into an error the call can end with.
void
RpcUnsetElement(const vmdb::ProxyContext &element, bool local,
                const char *fmt)
{
   // A database error from the removal is not passed on, so the caller's Completed still gets to
   // emit completed.
   try {
      if (local) {
         element.LocalArrayUnset(true);
      } else {
         element.Unset();
      }
   } catch (const vmdb::Error &e) {
      if (e.GetCode() != VMDB_E_ONEOF && e.GetCode() != VMDB_E_STALE) {
         Warning(fmt, element.GetPath().c_str(), e.GetCode(), e.what());
      }
   }
}


vmdb::Error
RpcUnknownStatus(const vmdb::RefPtr<vmdb::Context> &ctx,
                 const std::string &statusPath, const std::string &text,
                 const char *who, const char *source, int line)
{
   // Panics when the schema rules the text out, so the warning below concerns only texts the node
   // may hold.
   vmdb::SchemaCheckImpossible(ctx, statusPath, text, source, line);
   Warning("%s: unknown status %s\n", who, text.c_str());
   return vmdb::Error("Unknown status \"" + text + "\"");
}

} // namespace rpc
} // namespace vmdbLayout
