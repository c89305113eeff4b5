/* anvaraFuzzFile.h --
 *    Shared by the management API's file targets: an object file in a
 *    scratch folder of its own, rewritten with each input before it is
 *    opened.
 */
#ifndef ANVARA_FUZZ_FILE_H
#define ANVARA_FUZZ_FILE_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

struct AnvaraFuzzFile {
   std::string dir;
   std::string path;

   /* name: the file's name inside the folder. */
   explicit AnvaraFuzzFile(const char *name)
   {
      char made[] = "/tmp/tw-fuzz-anvara-XXXXXX";
      if (mkdtemp(made) == nullptr) {
         abort();
      }
      dir = made;
      path = dir + "/" + name;
   }

   /* Run at exit, also when the fuzzer stops on its time limit. */
   ~AnvaraFuzzFile()
   {
      unlink(path.c_str());
      rmdir(dir.c_str());
   }

   /* Replaces the file's contents with the input; false when it cannot. */
   bool Write(const uint8_t *data, size_t size) const
   {
      FILE *f = fopen(path.c_str(), "wb");
      if (f == nullptr) {
         return false;
      }
      fwrite(data, 1, size, f);
      fclose(f);
      return true;
   }
};

#endif
