/* vma/Interface.h --
 *    The common virtual base of every interface of the class library.
 */
#ifndef VMA_INTERFACE_H
#define VMA_INTERFACE_H

namespace vma {

class StringRef;

/*
 * Every abstract interface derives from this one as a virtual base, so an
 * object implementing several interfaces holds one Interface part.
 * Objects are destroyed through the virtual destructor by whoever holds
 * the owning pointer.
 */
class Interface {
public:
   virtual ~Interface() {}

   /* Assigns the object's identity text ("ClassName@address") to out. */
   virtual void ToString(StringRef &out) const = 0;
};

} // namespace vma

#endif
