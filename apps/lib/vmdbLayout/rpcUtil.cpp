/* rpcUtil.cpp --
 *    Completion and status helpers shared by the remote calls.
 */
#include "rpcInt.h"

#include "log.h"
#include "panic.h"

namespace vmdbLayout {
namespace rpc {

void
RpcUnsetElement(const vmdb::ProxyContext &element, bool local,
                const char *fmt)
{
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
   VmdbDb *db = Vmdb_GetDb(ctx->GetCtx());
   std::string abs = ctx->GetAbsPath(statusPath);
   VmdbSchemaInfo info;
   bool oneOf = false;
   if (VmdbDb_GetSchemaInfo(db, abs.c_str(), &info) == 0) {
      oneOf = info.type == VMDB_TYPE_ONEOF;
      VmdbDb_FreeSchemaInfo(db, &info);
   }
   if (oneOf && !VmdbDb_IsDeclared(db, (abs + text + "/").c_str())) {
      Panic("NOT_IMPLEMENTED %s:%d\n", source, line);
   }
   Warning("%s: unknown status %s\n", who, text.c_str());
   return vmdb::Error("Unknown status \"" + text + "\"");
}

} // namespace rpc
} // namespace vmdbLayout
