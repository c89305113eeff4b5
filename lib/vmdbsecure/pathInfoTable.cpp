/* pathInfoTable.cpp --
 *    The protected path table: path prefixes grouped by depth, each group
 *    sorted case-insensitively, answering the deepest matching prefix.
 */

#include "pathInfoTable.h"

#include <string.h>
#include <strings.h>

#include "vm_assert.h"

namespace {

PathInfoEntry *
Entries(const PathInfoTable *t, const RelAllocator *a)
{
   return t->entries == 0 ? NULL
                          : reinterpret_cast<PathInfoEntry *>(a->base + t->entries);
}

const char *
EntryPath(const PathInfoEntry *e, const RelAllocator *a)
{
   return reinterpret_cast<const char *>(a->base + e->path);
}

int32
Depth(const char *path)
{
   int32 d = 0;
   for (const char *p = path; *p != '\0'; p++) {
      d += *p == '/';
   }
   return d;
}

/* A group's size as stored; never below one, so walks always advance. */
int32
GroupSize(const PathInfoEntry *e)
{
   return e->groupSize > 0 ? e->groupSize : 1;
}

/* Grows the array to capacity + capacity / 4 entries, at least one more;
 * the new entries are zeroed. */
void
Grow(PathInfoTable *t, RelAllocator *a)
{
   int32 newCap = t->capacity + t->capacity / 4;
   if (newCap <= t->capacity) {
      newCap = t->capacity + 1;
   }
   PathInfoEntry *old = Entries(t, a);
   PathInfoEntry *e = static_cast<PathInfoEntry *>(
      a->realloc(a, old, (size_t)newCap * sizeof *e));
   ASSERT_MEM_ALLOC(e);
   memset(e + t->capacity, 0, (size_t)(newCap - t->capacity) * sizeof *e);
   t->entries = (uintptr_t)e - a->base;
   t->capacity = newCap;
}

} // namespace


Bool
PathInfoTable_Init(PathInfoTable *table, int32 capacity,
                   RelAllocator *allocator)
{
   if (capacity < 0) {
      capacity = 0;
   }
   table->count = 0;
   table->capacity = capacity;
   table->entries = 0;
   if (capacity > 0) {
      void *e = allocator->calloc(allocator, (size_t)capacity,
                                  sizeof(PathInfoEntry));
      ASSERT_MEM_ALLOC(e);
      table->entries = (uintptr_t)e - allocator->base;
   }
   return TRUE;
}


void
PathInfoTable_Destroy(PathInfoTable *table, RelAllocator *allocator)
{
   while (table->count > 0) {
      PathInfoTable_Delete(table, table->count - 1, allocator);
   }
   PathInfoEntry *e = Entries(table, allocator);
   if (e != NULL) {
      allocator->free(allocator, e);
   }
   table->count = 0;
   table->capacity = 0;
   table->entries = 0;
}


int32
PathInfoTable_Insert(PathInfoTable *table, const char *path, uintptr_t value,
                     RelAllocator *allocator)
{
   if (table->count >= table->capacity) {
      Grow(table, allocator);
   }
   size_t len = strlen(path);
   char *copy = static_cast<char *>(allocator->alloc(allocator, len + 1));
   ASSERT_MEM_ALLOC(copy);
   memcpy(copy, path, len + 1);

   PathInfoEntry *e = Entries(table, allocator);
   int32 depth = Depth(path);
   int32 count = table->count;
   int32 i = 0;
   while (i < count && e[i].depth < depth) {
      i += GroupSize(&e[i]);
   }
   if (i > count) {
      i = count;
   }

   int32 pos = i;
   int32 groupIndex = 0;
   int32 groupSize = 1;
   if (i < count && e[i].depth == depth) {
      int32 start = i;
      int32 size = GroupSize(&e[i]);
      int32 end = start + size <= count ? start + size : count;
      pos = end;
      for (int32 k = start; k < end; k++) {
         if (strcasecmp(EntryPath(&e[k], allocator), path) > 0) {
            pos = k;
            break;
         }
      }
      for (int32 k = start; k < end; k++) {
         e[k].groupSize++;
         if (k >= pos) {
            e[k].groupIndex++;
         }
      }
      groupIndex = pos - start;
      groupSize = size + 1;
   }

   memmove(&e[pos + 1], &e[pos], (size_t)(count - pos) * sizeof *e);
   table->count = count + 1;
   if (table->cursor > pos) {
      table->cursor++;
   }
   e[pos].value = value;
   e[pos].path = (uintptr_t)copy - allocator->base;
   e[pos].groupIndex = groupIndex;
   e[pos].groupSize = groupSize;
   e[pos].depth = depth;
   return pos;
}


void
PathInfoTable_Delete(PathInfoTable *table, int32 index,
                     RelAllocator *allocator)
{
   if (index < 0 || index >= table->count) {
      return;
   }
   PathInfoEntry *e = Entries(table, allocator);
   allocator->free(allocator, const_cast<char *>(EntryPath(&e[index], allocator)));
   if (table->cursor > index) {
      table->cursor--;
   }
   int32 start = index - e[index].groupIndex;
   int32 end = start + GroupSize(&e[index]);
   if (start < 0) {
      start = 0;
   }
   if (end > table->count) {
      end = table->count;
   }
   for (int32 k = start; k < end; k++) {
      if (k == index) {
         continue;
      }
      e[k].groupSize--;
      if (k > index) {
         e[k].groupIndex--;
      }
   }
   memmove(&e[index], &e[index + 1],
           (size_t)(table->count - index - 1) * sizeof *e);
   table->count--;
   memset(&e[table->count], 0, sizeof *e);
}


PathInfoEntry *
PathInfoTable_Lookup(PathInfoTable *table, const char *path, int32 *matchLen,
                     int32 *index, RelAllocator *allocator)
{
   PathInfoEntry *e = Entries(table, allocator);
   int32 depth = Depth(path);
   int32 count = table->count;
   int32 best = -1;

   if (count == 0 || e[0].depth > depth) {
      return NULL;
   }
   int32 i = 0;
   while (i < count && e[i].depth <= depth) {
      int32 size = GroupSize(&e[i]);
      int32 lo = i;
      int32 hi = i + size - 1 < count ? i + size - 1 : count - 1;
      while (lo <= hi) {
         int32 mid = lo + (hi - lo) / 2;
         const char *key = EntryPath(&e[mid], allocator);
         int c = strncasecmp(path, key, strlen(key));
         if (c == 0) {
            best = mid;
            break;
         }
         if (c < 0) {
            hi = mid - 1;
         } else {
            lo = mid + 1;
         }
      }
      i += size;
   }
   if (best < 0) {
      return NULL;
   }
   if (matchLen != NULL) {
      *matchLen = (int32)strlen(EntryPath(&e[best], allocator));
   }
   if (index != NULL) {
      *index = best;
   }
   return &e[best];
}


void
PathInfoTable_ResetIter(PathInfoTable *table)
{
   table->cursor = 0;
}


PathInfoEntry *
PathInfoTable_Next(PathInfoTable *table, int32 *index, RelAllocator *allocator)
{
   if (table->cursor < 0 || table->cursor >= table->count) {
      if (index != NULL) {
         *index = -1;
      }
      return NULL;
   }
   int32 i = table->cursor++;
   if (index != NULL) {
      *index = i;
   }
   return &Entries(table, allocator)[i];
}
