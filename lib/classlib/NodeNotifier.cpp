/* NodeNotifier.cpp --
 *    Hand-over of change records to the per-thread notifier.
 */
#include "vma/Exceptions.h"
#include "vma/Node.h"

namespace vma {
namespace NodeLib {

/* The per-thread notifier is not part of this library yet: a node with
 * registered listeners cannot deliver to them. */
void
ElementNode::PostEvent(const NodeEvent &, Node *)
{
   throw new UnimplementedException("NodeLib::Notifier");
}

} // namespace NodeLib
} // namespace vma
