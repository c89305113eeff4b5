/* vm_assert.h --
 *    The fixed fatal texts every module hands to Panic. __FILE__ is the
 *    source-root-relative path (the build maps the source prefix away).
 */
#ifndef VM_ASSERT_H
#define VM_ASSERT_H

#include "vm_basic_types.h"
#include "panic.h"

#define ASSERT_BUG(bug, cond)                                               \
   do {                                                                     \
      if (__builtin_expect(!(cond), 0)) {                                   \
         Panic("ASSERT %s:%d bugNr=%d\n", __FILE__, __LINE__, (int)(bug));  \
      }                                                                     \
   } while (0)

#define ASSERT(cond) ASSERT_BUG(0, cond)
#define VERIFY(cond) ASSERT(cond)

#define NOT_IMPLEMENTED() Panic("NOT_IMPLEMENTED %s:%d\n", __FILE__, __LINE__)
#define NOT_IMPLEMENTED_BUG(bug) \
   Panic("NOT_IMPLEMENTED %s:%d bugNr=%d\n", __FILE__, __LINE__, (int)(bug))
#define NOT_REACHED() Panic("NOT_REACHED %s:%d\n", __FILE__, __LINE__)
#define NOT_REACHED_BUG(bug) \
   Panic("NOT_REACHED %s:%d bugNr=%d\n", __FILE__, __LINE__, (int)(bug))
#define PANIC() Panic("PANIC %s:%d\n", __FILE__, __LINE__)

/* A module's own allocation check. */
#define ASSERT_MEM_ALLOC(p)                                                 \
   do {                                                                     \
      if (__builtin_expect((p) == NULL, 0)) {                               \
         Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);                    \
      }                                                                     \
   } while (0)

/* The allocation wrappers' failure text. */
#define PANIC_MEM_FAILURE() \
   Panic("Unrecoverable memory allocation failure at %s:%d\n", __FILE__, __LINE__)

#endif
