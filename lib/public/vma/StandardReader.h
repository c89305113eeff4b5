/* vma/StandardReader.h --
 *    The process's standard input as a reader.
 */
#ifndef VMA_STANDARDREADER_H
#define VMA_STANDARDREADER_H

#include "vma/PosixReader.h"

namespace vma {
namespace IO {

/* Descriptor 0, named "<input>"; Close leaves the descriptor open. */
class StandardReader : public PosixReader {
public:
   StandardReader();
   int Close() override;
};

} // namespace IO
} // namespace vma

#endif
