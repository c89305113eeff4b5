/* vmdbPath.h --
 *    VM database paths: joining, splitting, relative forms, schema paths
 *    and element names, as pure string functions over caller buffers.
 *
 *    A path is "/"-separated; absolute paths begin with "/", node paths
 *    end with "/". A component beginning with "#" is an array element,
 *    one beginning with "##" a command element; "#" or "##" alone stands
 *    for every element in a schema path. A leading "../" of a relative
 *    path climbs one level.
 */
#ifndef VMDB_PATH_H
#define VMDB_PATH_H

#include <stddef.h>

#include "pathMap.h"
#include "relAllocator.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Longest path text; one trailing "/" beyond it is allowed, so a join
 * can end a 254-character path with its separator. */
#define VMDB_PATH_MAX 254
/* Size of every path buffer: the text, an appended "/" and the NUL. */
#define VMDB_PATH_BUF_SIZE (VMDB_PATH_MAX + 2)
/* Size of a buffer for VmdbIndexFormat: 16 hex digits and the NUL. */
#define VMDB_INDEX_BUF_SIZE 17

/*
 * Public functions. Each writes its result into buffer (at least
 * VMDB_PATH_BUF_SIZE bytes, and it may be an input buffer itself) and
 * returns 0, or -16 ("Invalid path") when the result cannot be formed.
 */

/* path resolved against base (base may be NULL or relative). */
int VmdbPath_Join(const char *base, const char *path, char *buffer);
/* path expressed relative to base. */
int VmdbPath_MakeRelative(const char *path, const char *base, char *buffer);
/* The parent of path, with its trailing "/" ("" when path has no "/");
 * -16 for NULL and "/". */
int VmdbPath_GetParent(const char *path, char *buffer);
/* The last component of path without "/"; -16 for NULL and "/". */
int VmdbPath_GetLeaf(const char *path, char *buffer);
/* path with the name after every "#" or "##" marker removed, e.g.
 * /vm/#1a/cmd/##2/ gives /vm/#/cmd/##/. */
int VmdbPath_GetSchemaPath(const char *path, char *buffer);
/* The leading part of path that pattern covers, pattern's "#" and "##"
 * matching concrete elements of the same kind; -6 ("Invalid argument")
 * when they disagree. */
int VmdbPath_MatchPattern(const char *path, const char *pattern,
                          char *buffer);
/* TRUE when the last component (a trailing "/" ignored) begins with "#",
 * or with "##" for a command element. FALSE for NULL. */
Bool VmdbPath_IsArrayElement(const char *path);
Bool VmdbPath_IsCmdElement(const char *path);

/*
 * Functions used inside the database, same buffer rules.
 */

/* The core of VmdbPath_Join: returns path itself when it is absolute and
 * already ends in "/", else buffer; NULL on failure. */
const char *VmdbPathJoin(const char *base, const char *path, char *buffer);
/* The core of VmdbPath_MakeRelative: returns path itself when base is
 * NULL or path relative, else buffer; NULL for a NULL path or when the
 * result is too long. keepLast keeps at least path's last component,
 * so the result is never empty. */
const char *VmdbPathMakeRelative(const char *path, const char *base,
                                 char *buffer, Bool keepLast);
/* Fills parent (with its trailing "/", "" when there is no "/") and leaf
 * (either may be NULL). FALSE for NULL, "/" and over-long paths. */
Bool VmdbPathSplit(const char *path, char *parent, char *leaf);
/* Points into path just after its first "/##", or NULL. */
const char *VmdbPathCmdElementName(const char *path);
/* TRUE when some component begins with "#". */
Bool VmdbPathHasPattern(const char *path);
/* TRUE when no component is exactly "#" or "##". */
Bool VmdbPathIsConcrete(const char *path);
/* TRUE when every character of prefix but its last equals the one at the
 * same place of path (so /a/b/ covers /a/b/c/, /a/b and /a/bc). FALSE
 * when either is NULL. */
Bool VmdbPathIsPrefix(const char *prefix, const char *path);
/* TRUE when path ends with suffix. */
Bool VmdbPathEndsWith(const char *suffix, const char *path);
/* TRUE when path begins with pattern, a pattern marker "#/" or "##/"
 * matching a component of path with the same marker and any name;
 * *whole (may be NULL) tells whether path ends where pattern ends. */
Bool VmdbPathMatchElements(const char *path, const char *pattern,
                           Bool *whole);
/* TRUE when the two are equal, one trailing "/" on either not counting. */
Bool VmdbPathPatternEqual(const char *pattern, const char *schemaPath);
/* The end of path's subtree range: path with its last character replaced
 * by "0". Returns buffer ("" for an empty or over-long path). */
char *VmdbPathSubtreeEnd(const char *path, char *buffer);
/* The source of node path in a subtree copied by schema link: join of
 * join(path, link) with path made relative to join(path, linkBase).
 * Returns buffer, or NULL when a step fails. */
const char *VmdbPathLinkTarget(const char *link, const char *linkBase,
                               const char *path, char *buffer);
/* Byte-wise equality, NULL equal to the empty string. */
Bool VmdbValueEqual(const char *a, const char *b);
/* Writes index as lower-case hex without leading zeros into buffer
 * (VMDB_INDEX_BUF_SIZE bytes); returns buffer. */
char *VmdbIndexFormat(uint64 index, char *buffer);
/* Reads hex text as scanf "%llx" does; FALSE when no number is read. */
Bool VmdbIndexParse(const char *text, uint64 *index);

/* A copy of s in the database heap (allocator: the database's, or a
 * record that begins with it); NULL for NULL or when memory runs out.
 * Free it with VmdbHeapFree. */
char *VmdbHeapStrdup(RelAllocator *allocator, const char *s);
/* Frees a heap block; NULL does nothing. */
void VmdbHeapFree(RelAllocator *allocator, void *p);
/* Frees the heap block at offset off; 0 does nothing. */
void VmdbHeapFreeOffset(RelAllocator *allocator, uintptr_t off);

/* The entry of a path map whose key covers path (found by PathMap_Find
 * and not longer than path), or NULL. */
PathMapNode *VmdbPathMapCover(const PathMap *map, const char *path);

#ifdef __cplusplus
}
#endif

#endif
