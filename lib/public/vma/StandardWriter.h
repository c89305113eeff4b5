/* vma/StandardWriter.h --
 *    The process's standard output as a writer.
 */
#ifndef VMA_STANDARDWRITER_H
#define VMA_STANDARDWRITER_H

#include "vma/PosixWriter.h"

namespace vma {
namespace IO {

/* Descriptor 1, named "<output>"; Close leaves the descriptor open. */
class StandardWriter : public PosixWriter {
public:
   StandardWriter();
   int Close() override;
};

} // namespace IO
} // namespace vma

#endif
