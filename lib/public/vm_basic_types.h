/* vm_basic_types.h --
 *    Basic types shared by every module: fixed-width integers and the
 *    one-byte truth value.
 */
#ifndef VM_BASIC_TYPES_H
#define VM_BASIC_TYPES_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

typedef char Bool;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef uint8_t  uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;
typedef uint64_t uint64;
typedef int8_t   int8;
typedef int16_t  int16;
typedef int32_t  int32;
typedef int64_t  int64;

typedef uint64_t VmTimeType;   /* microseconds */

#define ARRAYSIZE(a) (sizeof (a) / sizeof *(a))

#if defined(__GNUC__)
#define PRINTF_DECL(fmtPos, argPos) __attribute__((format(printf, fmtPos, argPos)))
#define NORETURN __attribute__((noreturn))
#define UNUSED_PARAM(x) x __attribute__((unused))
#else
#define PRINTF_DECL(fmtPos, argPos)
#define NORETURN
#define UNUSED_PARAM(x) x
#endif

#endif
