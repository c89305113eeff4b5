/* hostInt.h --
 *    What the files of the host model share.
 */
#ifndef CUI_HOSTINT_H
#define CUI_HOSTINT_H

#include <string>

#include "cui/cui.h"

namespace cui {

/* The source the host model's fatal stops name. */
extern const char kHostSource[];

/* The error of a guest key that no guest holds. */
Error UnknownGuestKey(const std::string &key);

} // namespace cui

#endif
