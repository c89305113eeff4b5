/* DirReader.cpp --
 *    Directory listing over opendir and stat.
 */
#include "vma/DirReader.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "str.h"
#include "vma/SystemEventLib.h"

namespace vma {
namespace IO {

namespace {

class DirReaderImpl : public DirReader {
public:
   DirReaderImpl(DIR *stream, const StringRef &dirPath, int64_t modTime)
      : stream(stream), modTime(modTime)
   {
      path.SetCopyOf(StringRef::COPY, dirPath);
   }

   ~DirReaderImpl() override { closedir(stream); }

   int64_t GetModTime() const override { return modTime; }

   /* "." and ".." come first, whatever place the file system gives them
    * (hashed directories return them anywhere); the other entries follow
    * in the system's order. */
   bool Next(DirEntry &entry) override
   {
      for (;;) {
         const char *entryName;
         if (dotsGiven < 2) {
            entryName = dotsGiven == 0 ? "." : "..";
            dotsGiven++;
         } else {
            struct dirent *d = readdir(stream);
            if (d == nullptr) {
               return false;
            }
            entryName = d->d_name;
            if (StrEquals(entryName, ".") || StrEquals(entryName, "..")) {
               continue;
            }
         }
         int nameLength = StrLen(entryName);
         int size = path.Length() + nameLength + 2;
         char *full = NewChars(size);
         int length = Str_Sprintf(full, (size_t)size, "%s/%s", path.Chars(),
                                  entryName);
         struct stat st;
         if (stat(full, &st) != 0) {
            StringRef shown;
            shown.SetCopy(StringRef::OWNED, full, length);
            SystemEventLib::LogAtLevel(SystemEventLib::LEVEL_INFO,
                                       PrintText("Couldn't stat "),
                                       PrintRef(&shown));
            continue;
         }
         entry.path.SetCopy(StringRef::OWNED, full, length);
         entry.name.Set(StringRef::COPY, entryName, nameLength);
         entry.isDirectory = S_ISDIR(st.st_mode);
         return true;
      }
   }

private:
   DIR *stream;
   StringRef path;
   int64_t modTime;
   int dotsGiven = 0;
};

} // namespace


DirReader *
OpenDir(const StringRef &path)
{
   StringRef owned;
   owned.SetCopyOf(StringRef::COPY, path);
   const char *name = owned.Chars() != nullptr ? owned.Chars() : "";

   struct stat st;
   if (stat(name, &st) != 0) {
      return nullptr;
   }
   DIR *stream = opendir(name);
   if (stream == nullptr) {
      return nullptr;
   }
   return new DirReaderImpl(stream, owned, (int64_t)st.st_mtime * 1000);
}

} // namespace IO
} // namespace vma
