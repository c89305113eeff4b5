/* vma/DLoadLib.h --
 *    Shared libraries loaded by base name, and lookup of their symbols.
 *    Failures throw (by pointer) the exceptions of vma/Exceptions.h
 *    carrying the dynamic linker's text.
 */
#ifndef VMA_DLOADLIB_H
#define VMA_DLOADLIB_H

#include "vma/Interface.h"
#include "vma/StringRef.h"

namespace vma {
namespace DLoadLib {

class DynamicLibrary : public virtual Interface {
public:
   /* Forgets the library; it stays loaded for the life of the process. */
   ~DynamicLibrary() override {}
   /* The address of symbol; SymbolNotFoundException* (with both names)
    * when the library has none or its value is null. */
   virtual void *GetSymbol(const char *symbol) = 0;
   /* The base name the library was opened by. */
   virtual const StringRef &GetName() const = 0;
};

/*
 * Loads the file name + ".so" (nothing else added: a name without "/"
 * goes through the dynamic linker's search path) with immediate binding.
 * Returns a new object the caller deletes; DynamicLibraryException* with
 * the linker's text when it cannot be loaded.
 */
DynamicLibrary *OpenLibrary(const char *name);

} // namespace DLoadLib
} // namespace vma

#endif
