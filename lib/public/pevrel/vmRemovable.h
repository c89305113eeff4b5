/* vmRemovable.h --
 *    The texts of the removable-device menu, apart from the menu so that
 *    they can be checked on their own. Every text is valid UTF-8 (bad
 *    bytes become U+FFFD) with its underscores doubled, so that a label
 *    shows what the configuration or the host holds.
 */
#ifndef PEVREL_VM_REMOVABLE_H
#define PEVREL_VM_REMOVABLE_H

#include <string>

namespace pevrel {

/* A device label as the menu shows it: a trailing " 1" goes (CD-ROM 1
 * reads CD-ROM, CD-ROM 2 stays), then mnemonics are escaped. */
std::string RemovableDisplayName(const std::string &label);
/* The action's label of the index-th (from 0) device: "_1. " to "_9. ",
 * then "10. " and on without a mnemonic. */
std::string RemovableLabel(int index, const std::string &displayName);
/* The n-th (from 1) backing choice of a drive's submenu, text escaped
 * here: "_1. " to "_9. ", then without a mnemonic. */
std::string BackingLabel(int n, const std::string &text);

} // namespace pevrel

#endif
