/* DynamicLibrary.cpp --
 *    Shared libraries loaded by base name, and their symbols.
 */
#include "vma/DLoadLib.h"

#include <dlfcn.h>

#include "vma/Convert.h"
#include "vma/Exceptions.h"

namespace vma {
namespace DLoadLib {

DynamicLibraryException::DynamicLibraryException(const char *message,
                                                 const char *libraryName)
   : Exception(message)
{
   this->libraryName.Set(StringRef::COPY, libraryName, StrLen(libraryName));
}


SymbolNotFoundException::SymbolNotFoundException(const char *message,
                                                 const char *libraryName,
                                                 const char *symbolName)
   : DynamicLibraryException(message, libraryName)
{
   this->symbolName.Set(StringRef::COPY, symbolName, StrLen(symbolName));
}


namespace {

/* The library stays loaded when the object goes, so that addresses
 * handed out stay valid for the life of the process. */
class DynamicLibraryImpl : public DynamicLibrary {
public:
   DynamicLibraryImpl(void *handle, const char *libraryName)
      : handle(handle)
   {
      name.Set(StringRef::COPY, libraryName, StrLen(libraryName));
   }

   void ToString(StringRef &out) const override
   {
      IdentityString(dynamic_cast<const void *>(this), "DynamicLibraryImpl", out);
   }

   void *GetSymbol(const char *symbol) override
   {
      dlerror();
      void *address = dlsym(handle, symbol);
      if (address == nullptr) {
         const char *error = dlerror();
         /* A symbol whose value is null leaves no error text. */
         throw new SymbolNotFoundException(error != nullptr ? error : symbol,
                                           name.Chars(), symbol);
      }
      return address;
   }

   const StringRef &GetName() const override { return name; }

private:
   void *handle;
   StringRef name;
};

} // namespace


DynamicLibrary *
OpenLibrary(const char *name)
{
   StringRef file;
   StringRef::Concat(name, ".so", file);
   dlerror();
   void *handle = dlopen(file.Chars(), RTLD_NOW);
   if (handle == nullptr) {
      const char *error = dlerror();
      throw new DynamicLibraryException(error != nullptr ? error : file.Chars(),
                                        name);
   }
   return new DynamicLibraryImpl(handle, name);
}

} // namespace DLoadLib
} // namespace vma
