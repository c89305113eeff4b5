/* vmdbReadBelow.h --
 *    Reading many nodes below one: when no cross-reference lies at, above
 *    or below that node, a relative path is appended to it and read
 *    without being joined and resolved again. Anything else (another
 *    current path, a path that is not plain, no such guarantee) reads as
 *    Vmdb_Get reads, with its results.
 *
 *    The absolute forms of many paths below one node: when no reference
 *    covers the node, those below it are listed once, and a plain path
 *    that none of them reaches is appended to the node. Anything else is
 *    resolved as Vmdb_GetAbsPath resolves it, with its results.
 */
#ifndef VMDB_READ_BELOW_H
#define VMDB_READ_BELOW_H

#include "vmdb.h"
#include "vmdbPath.h"

#ifdef __cplusplus
extern "C" {
#endif

/* On the caller's stack; filled by Vmdb_ReadBelowInit. Valid while the
 * schema stays as it is. */
typedef struct VmdbReadBelow {
   VmdbCtx *ctx;
   char base[VMDB_PATH_BUF_SIZE];   /* the context's current path then */
   size_t baseLen;
   Bool direct;                     /* the shortcut holds */
} VmdbReadBelow;

/* For reads relative to ctx's current path. 0 (also when the shortcut
 * does not hold). */
int Vmdb_ReadBelowInit(VmdbCtx *ctx, VmdbReadBelow *rb);

/* Vmdb_Get(rb->ctx, path, buffer, size), its results and its log. */
int Vmdb_ReadBelowGet(const VmdbReadBelow *rb, const char *path, char *buffer, int size);

/* On the caller's stack; filled by Vmdb_AbsBelowInit. Valid while the
 * schema stays as it is. */
typedef struct VmdbAbsBelow {
   VmdbCtx *ctx;
   char base[VMDB_PATH_BUF_SIZE];   /* the context's current path then */
   size_t baseLen;
   Bool direct;                     /* the shortcut holds */
   size_t refsLen;
   char refs[1024];                 /* the references below the base */
} VmdbAbsBelow;

/* For absolute forms of paths relative to ctx's current path. 0 (also
 * when the shortcut does not hold). */
int Vmdb_AbsBelowInit(VmdbCtx *ctx, VmdbAbsBelow *ab);

/* Vmdb_GetAbsPath(ab->ctx, path, out), its results and its log. */
int Vmdb_AbsBelowGet(const VmdbAbsBelow *ab, const char *path, char *out);

#ifdef __cplusplus
}
#endif

#endif
