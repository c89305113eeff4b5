/* rpcInt.h --
 *    Pieces shared by the command, request and job implementations.
 */
#ifndef VMDBLAYOUT_RPC_INT_H
#define VMDBLAYOUT_RPC_INT_H

#include <string>

#include "vmdbLayout/rpc.h"

namespace vmdbLayout {
namespace rpc {

/* Unsets an element at completion (locally only for commands); -19 and
 * -20 (already gone) are silent, other failures one warning line with
 * fmt ("...: unset of %s failed: %d %s\n"). */
void RpcUnsetElement(const vmdb::ProxyContext &element, bool local,
                     const char *fmt);

/* A status text outside the calls' sets. A one-of that does not declare
 * it could never hold it, so meeting it stays a fatal stop at source:line;
 * any other status node may carry it from a peer, and then the call ends
 * with the error returned here (code -1) after a warning line. */
vmdb::Error RpcUnknownStatus(const vmdb::RefPtr<vmdb::Context> &ctx,
                             const std::string &statusPath,
                             const std::string &text, const char *who,
                             const char *source, int line);

} // namespace rpc
} // namespace vmdbLayout

#endif
