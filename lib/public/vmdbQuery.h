/* vmdbQuery.h --
 *    The database query language: "SELECT FROM $<array pattern> WHERE
 *    <condition>" selects the elements of one array whose values satisfy
 *    the condition. A query is parsed once into a tree and evaluated
 *    through a context, so every value it reads passes that context's
 *    security policy.
 */
#ifndef VMDB_QUERY_H
#define VMDB_QUERY_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VmdbCtx VmdbCtx;
typedef struct VmdbQuery VmdbQuery;

/* Nesting of and/or/not/EXISTS and parentheses beyond this many levels
 * is a syntax error; evaluation recurses no deeper. */
#define VMDB_QUERY_MAX_DEPTH 256

/* Work a run may spend (element visits and conditions evaluated) for each
 * element of the selected array it visits. Nested EXISTS multiply the
 * work, so a hostile filter would otherwise run for hours; running out
 * ends the run with -1. */
#define VMDB_QUERY_STEPS_PER_ELEMENT 65536

/* A new empty query, or NULL when memory runs out. Free it with
 * VmdbQuery_Free. */
VmdbQuery *VmdbQuery_Alloc(void);

/* Parses text into the query, replacing an earlier tree. 0, or -1 for
 * any syntax error (also for memory running out); the query then holds
 * no tree. */
int VmdbQuery_Parse(VmdbQuery *query, const char *text);

/* Evaluates the parsed query on ctx (the source is relative to its
 * current path unless absolute; the current path is the same afterwards)
 * and replaces earlier results with the absolute paths, ending in "/",
 * of the matching elements in walk order. 0 on success; -6 without a
 * parsed tree; -7; or the first negative code of a read, a path step or
 * the walk (the results gathered until then stay readable). */
int VmdbQuery_Run(VmdbQuery *query, VmdbCtx *ctx);

/* Copies the next result path into buffer (VMDB_PATH_BUF_SIZE bytes)
 * and returns 0, or returns 1 with an empty buffer when none is left. */
int VmdbQuery_NextResult(VmdbQuery *query, char *buffer);

/* Frees the tree and the results. NULL is ignored. */
void VmdbQuery_Free(VmdbQuery *query);

/* Debugging aid: writes the parsed condition as one Warning line of
 * nested groups, e.g. "((NOT ($a = 1)) AND ($b < 2))"; "(none)" without
 * a tree. */
void VmdbQueryDumpCond(const VmdbQuery *query);

#ifdef __cplusplus
}
#endif

#endif
