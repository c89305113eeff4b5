/* SchemaAdmits.cpp --
 *    What a node's schema lets through.
 */
#include "vmdbLayout/SchemaAdmits.h"

#include "panic.h"

namespace vmdb {

// Asks the node's schema whether a text is possible there; the checking variant panics on a text
// it excludes. One-of and enum nodes restrict their values, while other types, and nodes whose
// schema lookup fails, admit any text.
bool
SchemaAdmits(const RefPtr<Context> &ctx, const std::string &path,
             const std::string &text)
{
   VmdbDb *db = Vmdb_GetDb(ctx->GetCtx());
   std::string abs = ctx->GetAbsPath(path);
   VmdbSchemaInfo info;
   if (VmdbDb_GetSchemaInfo(db, abs.c_str(), &info) != 0) {
      return true;
   }
   bool admits = true;
   if (info.type == VMDB_TYPE_ONEOF) {
      // A one-of's value names a declared child: "done" at /x/status/ needs /x/status/done/.
      admits = VmdbDb_IsDeclared(db, (abs + text + "/").c_str());
   } else if (info.type == VMDB_TYPE_ENUM) {
      admits = false;
      for (uint32 i = 0; i < info.enumCount; i++) {
         if (text == info.enumValues[i]) {
            // No early return on a match, as the info must still be freed below.
            admits = true;
         }
      }
   }
   VmdbDb_FreeSchemaInfo(db, &info);
   return admits;
}


void
SchemaCheckImpossible(const RefPtr<Context> &ctx, const std::string &path,
                      const std::string &text, const char *source, int line)
{
   if (!SchemaAdmits(ctx, path, text)) {
      Panic("NOT_IMPLEMENTED %s:%d\n", source, line);
   }
}

} // namespace vmdb
