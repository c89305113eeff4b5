/* SchemaAdmits.h --
 *    Texts from other processes that this program only knows a fixed set
 *    of (statuses, event types): whether the schema could hold another.
 */
#ifndef VMDBLAYOUT_SCHEMAADMITS_H
#define VMDBLAYOUT_SCHEMAADMITS_H

#include <string>

#include "vmdbLayout/Context.h"

namespace vmdb {

/* Whether the node at path (relative to the context) could hold text:
 * a one-of only the names of its declared children, an enumeration only
 * its values; any other node everything. */
bool SchemaAdmits(const RefPtr<Context> &ctx, const std::string &path,
                  const std::string &text);

/* For a text the caller does not know: when the schema could never hold
 * it, the fatal NOT_IMPLEMENTED stop at source:line; else returns. */
void SchemaCheckImpossible(const RefPtr<Context> &ctx, const std::string &path,
                           const std::string &text, const char *source,
                           int line);

} // namespace vmdb

#endif
