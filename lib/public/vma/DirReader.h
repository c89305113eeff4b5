/* vma/DirReader.h --
 *    Listing a directory one entry at a time.
 */
#ifndef VMA_DIRREADER_H
#define VMA_DIRREADER_H

#include <stdint.h>

#include "vma/StringRef.h"

namespace vma {
namespace IO {

/* One entry; Next fills it with owned texts. */
struct DirEntry {
   StringRef name;            /* as the system returns it */
   StringRef path;            /* the directory path, "/" and the name */
   bool isDirectory = false;  /* by stat: a link to a directory counts */
};

class DirReader {
public:
   /* Closes the directory. */
   virtual ~DirReader() {}
   /* The directory's modification time in milliseconds since the epoch. */
   virtual int64_t GetModTime() const = 0;
   /* Fills entry with the next entry that can be examined: "." and ".."
    * first, then the others in the order the system returns them; one that
    * cannot be examined (such as a dangling link) is logged at info
    * level and skipped. False at the end. */
   virtual bool Next(DirEntry &entry) = 0;
};

/* A reader of the directory at path, or null when it cannot be examined
 * or opened (or is not a directory). The caller deletes it. */
DirReader *OpenDir(const StringRef &path);

} // namespace IO
} // namespace vma

#endif
