/* Error.cpp --
 *    The database error: a result code and its text.
 */
#include "vmdbLayout/Error.h"

#include "vmdbError.h"

namespace vmdb {

Error::Error(int code)
   : cui::Error(Vmdb_GetErrorText(code)), code_(code)
{
}

Error::Error(const std::string &message)
   : cui::Error(message), code_(-1)
{
}

Error::Error(int code, const std::string &message)
   : cui::Error(message.empty() ? std::string(Vmdb_GetErrorText(code))
                                : message),
     code_(code)
{
}

} // namespace vmdb
