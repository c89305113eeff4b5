/* errorWord.h --
 *    The packed 32-bit result word: kind in bits 0-3, value above it.
 *    Kind 2 carries errno in bits 8-31, kind 3 a FileIO result code.
 */
#ifndef ERRORWORD_H
#define ERRORWORD_H

#include <errno.h>
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32 ErrorWord;

#define ERRORWORD_KIND_SUCCESS 0
#define ERRORWORD_KIND_ERRNO   2
#define ERRORWORD_KIND_FILEIO  3
#define ERRORWORD_KIND_EOF     7

#define ERRORWORD_KIND(w)      ((w) & 0xF)
#define ERRORWORD_IS_SUCCESS(w) (ERRORWORD_KIND(w) == ERRORWORD_KIND_SUCCESS)

/* Word for a system error number: 0 for 0, else errno in bits 8-31 with
 * kind 2. */
static inline ErrorWord
ErrorWord_FromErrno(int e)
{
   return e == 0 ? 0 : (((ErrorWord)e << 8) | ERRORWORD_KIND_ERRNO);
}

/* Word for a FileIO result code: 0 success, 2 (generic) reads the
 * thread's current errno, 5 (end of file) is kind 7; every other code is
 * kind 3 with the code as value. Build it before any other system call. */
static inline ErrorWord
ErrorWord_FromFileIO(int result)
{
   switch (result) {
   case 0:
      return 0;
   case 2:
      return ErrorWord_FromErrno(errno);
   case 5:
      return ERRORWORD_KIND_EOF;
   default:
      return ((ErrorWord)result << 4) | ERRORWORD_KIND_FILEIO;
   }
}

/* Word of any kind: kinds 2 and 3 as above, others value << 4 | kind. */
static inline ErrorWord
ErrorWord_Make(uint32 kind, uint32 value)
{
   switch (kind) {
   case ERRORWORD_KIND_ERRNO:
      return ErrorWord_FromErrno((int)value);
   case ERRORWORD_KIND_FILEIO:
      return ErrorWord_FromFileIO((int)value);
   default:
      return (value << 4) | kind;
   }
}

#ifdef __cplusplus
}
#endif

#endif
