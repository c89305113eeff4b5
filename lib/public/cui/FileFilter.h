/* FileFilter.h --
 *    A named list of file-name patterns for the file browser, and the
 *    presets of the kinds of file the program handles. Names are message
 *    literals, localized when shown.
 */
#ifndef CUI_FILEFILTER_H
#define CUI_FILEFILTER_H

#include <string>
#include <vector>

namespace cui {

struct FileFilter {
   std::string name;
   std::vector<std::string> patterns;
};

namespace filter {
extern const FileFilter VMs;
extern const FileFilter LegacyVMs;
extern const FileFilter XmlVMs;
extern const FileFilter Teams;
extern const FileFilter Snapshots;
extern const FileFilter Disks;
extern const FileFilter LegacyDisks;
} // namespace filter

} // namespace cui

#endif
