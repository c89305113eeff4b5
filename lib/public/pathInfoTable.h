/* pathInfoTable.h --
 *    PathInfoTable: path prefixes mapped to a value word, answering for
 *    any path the entry with the deepest case-insensitive matching
 *    prefix. Entries are kept grouped by depth (the number of "/" in the
 *    path), each group sorted with strcasecmp. The table's array and its
 *    copies of the paths live in a RelAllocator's memory and are linked
 *    by offsets from its base; the header may sit in that memory too.
 *    The table holds no lock: its owner serialises every use.
 */
#ifndef PATHINFOTABLE_H
#define PATHINFOTABLE_H

#include "relAllocator.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct REL_PACKED PathInfoEntry {
   uintptr_t value;     /* the caller's word (for example a heap offset) */
   uintptr_t path;      /* offset of the table's own copy of the path */
   int32 groupIndex;    /* position among the entries of the same depth */
   int32 groupSize;     /* number of entries of that depth */
   int32 depth;         /* number of "/" in the path */
} PathInfoEntry;

/* Start from a zeroed header. */
typedef struct REL_PACKED PathInfoTable {
   int32 count;
   int32 capacity;
   int32 cursor;        /* index of the entry PathInfoTable_Next returns */
   uintptr_t entries;   /* offset of the entry array */
} PathInfoTable;

/* Count 0 and a zeroed array of capacity entries. Returns TRUE; exhausted
 * memory stops the process ("MEM_ALLOC"). */
Bool PathInfoTable_Init(PathInfoTable *table, int32 capacity,
                        RelAllocator *allocator);

/* Deletes every entry, last first, frees the array and zeroes count,
 * capacity and the array offset. */
void PathInfoTable_Destroy(PathInfoTable *table, RelAllocator *allocator);

/* Inserts a copy of path with value at its sorted place (after entries
 * that compare equal), growing the array by a quarter (at least one) when
 * full. Returns the new entry's index. */
int32 PathInfoTable_Insert(PathInfoTable *table, const char *path,
                           uintptr_t value, RelAllocator *allocator);

/* Removes the entry at index and frees its path copy; the value is the
 * caller's to free. An index outside the table does nothing. */
void PathInfoTable_Delete(PathInfoTable *table, int32 index,
                          RelAllocator *allocator);

/* The entry whose path is the deepest case-insensitive prefix of path,
 * or NULL. *matchLen (may be NULL) gets the length of the entry's path,
 * *index (may be NULL) its index. The entry stays valid until the table
 * changes. */
PathInfoEntry *PathInfoTable_Lookup(PathInfoTable *table, const char *path,
                                    int32 *matchLen, int32 *index,
                                    RelAllocator *allocator);

/* Iteration: the cursor goes back to the first entry. */
void PathInfoTable_ResetIter(PathInfoTable *table);

/* The entry at the cursor (and its index in *index, may be NULL),
 * advancing the cursor; NULL after the last. Inserts and deletes keep a
 * running walk from repeating or skipping entries. */
PathInfoEntry *PathInfoTable_Next(PathInfoTable *table, int32 *index,
                                  RelAllocator *allocator);

/* The path text of an entry. */
static inline const char *
PathInfoEntry_Path(const PathInfoEntry *entry, const RelAllocator *allocator)
{
   return (const char *)(allocator->base + entry->path);
}

#ifdef __cplusplus
}
#endif

#endif
