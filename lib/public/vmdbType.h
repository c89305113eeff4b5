/* vmdbType.h --
 *    The value types of VM database schema nodes, the protection flags
 *    that say what a connected peer may do to a node, and the rule by
 *    which each type accepts a value.
 */
#ifndef VMDB_TYPE_H
#define VMDB_TYPE_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum VmdbType {
   VMDB_TYPE_NONE = 0,     /* interior node, never a value */
   VMDB_TYPE_STR = 1,
   VMDB_TYPE_INT = 2,
   VMDB_TYPE_BOOL = 3,
   VMDB_TYPE_ENUM = 4,
   VMDB_TYPE_XREF = 5,
   VMDB_TYPE_ONEOF = 6,
   VMDB_TYPE_BINARY = 7,   /* Base64 text */
} VmdbType;

/* Protection flags of a schema node. */
#define VMDB_PROT_READ  1   /* a peer may GET */
#define VMDB_PROT_WRITE 2   /* a peer may SET */
#define VMDB_PROT_UNSET 4   /* a peer may UNSET */

/* Tells whether path (a concrete node path) is declared in the schema. */
typedef Bool (*VmdbIsDeclaredFn)(void *data, const char *path);

/*
 * VmdbCheckValueType --
 *    Checks value (NULL: no value; "" is text here) against a node of
 *    the given type whose path is path. enumValues/enumCount are the
 *    ENUM node's values, target the XREF node's target pattern (relative
 *    to the node); isDeclared(data, path) answers for ONEOF. Returns 0,
 *    -11 ("Type mismatch") when the type rejects the value, -10
 *    ("Invalid type") for an unknown type code.
 *
 *    NONE: only NULL. STR: anything. INT: text that scanf "%lld" reads a
 *    number from. BOOL: "1" or "0". ENUM: one of the values. XREF: NULL,
 *    or a path whose schema path equals target (one trailing "/" on
 *    either not counting). ONEOF: NULL, or a single name without "/"
 *    (not "..") such that path joined with it is declared. BINARY: NULL,
 *    or valid Base64 text.
 */
int VmdbCheckValueType(uint32 type, const char *const *enumValues,
                       uint32 enumCount, const char *target,
                       const char *path, const char *value,
                       VmdbIsDeclaredFn isDeclared, void *data);

#ifdef __cplusplus
}
#endif

#endif
