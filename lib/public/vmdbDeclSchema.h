/* vmdbDeclSchema.h --
 *    Schema declaration: the calls with which code declares a tree of
 *    the VM database top-down, keeping a current declaration path.
 *
 *    A declaration path is a VMDB_PATH_BUF_SIZE buffer holding an
 *    absolute path that ends in "/" ("/" to start with). By convention a
 *    declaring routine passes each result to VmdbDeclSchema_Check and
 *    stops at the first negative one; 1 (the node was already declared
 *    the same way) is no error.
 */
#ifndef VMDB_DECLSCHEMA_H
#define VMDB_DECLSCHEMA_H

#include "vmdb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A type word for VmdbDeclSchema_Node that declares an ENUM with the
 * values of a NULL-terminated list, in order. Values below 65536 are
 * type codes. */
#define VMDB_DECL_ENUM(list) ((uintptr_t)(const char *const *)(list))

/* declPath := join(declPath, relPath) (a name, "../" or a longer relative
 * path). 0, or -16 with declPath unchanged. */
int VmdbDeclSchema_Cd(char *declPath, const char *relPath);
/* Descends into the child name. 0 / -16. */
int VmdbDeclSchema_Push(char *declPath, const char *name);
/* Climbs one level. 0 / -16 (at "/", which stays). */
int VmdbDeclSchema_Pop(char *declPath);

/* For a negative status logs "<file>:<line>: Schema declaration error:
 * <status>, <text>" as a Warning. Returns status. */
int VmdbDeclSchema_Check(const char *file, int line, int status);

/* Declares join(declPath, name) with flags, a type code or an ENUM list
 * (VMDB_DECL_ENUM) and a default (may be NULL). 1 when an identical node
 * exists, 0 when added, else the code of VmdbDb_AddSchema or -16. */
int VmdbDeclSchema_Node(VmdbDb *db, const char *declPath, const char *name,
                        uint32 flags, uintptr_t typeOrList,
                        const char *defaultValue);

/* Declares an XREF node whose value is a path matching target (absolute,
 * "#" for any element, or relative to the node). 1 / 0 / code. */
int VmdbDeclSchema_Xref(VmdbDb *db, const char *declPath, const char *name,
                        uint32 flags, const char *target);

/* Declares join(declPath, name) as a linked copy of the schema subtree at
 * join(node, source). 0 / code. */
int VmdbDeclSchema_CopyOf(VmdbDb *db, const char *declPath, const char *name,
                          const char *source);

/* Gives join(declPath, name) and every node under it these flags.
 * 0 / -16. */
int VmdbDeclSchema_SetFlags(VmdbDb *db, const char *declPath,
                            const char *name, uint32 flags);

#ifdef __cplusplus
}
#endif

#endif
