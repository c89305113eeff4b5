/* checkpoint.cpp --
 *    Fuzz target of the checkpoint reader: the input is a checkpoint
 *    file, restored from memory with every read operation.
 */
#include <stddef.h>
#include <stdint.h>

#include "dumperExercise.h"
#include "log.h"

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   Log_SetQuiet(TRUE);
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   DumperExercise(data, size);
   return 0;
}
