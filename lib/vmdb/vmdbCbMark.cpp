/* vmdbCbMark.cpp --
 *    Marking a change-callback record pending and keeping its change map:
 *    the latest undelivered change of each path.
 */
#include <string.h>

#include "strMap.h"
#include "vmdbError.h"
#include "vmdbInt.h"
#include "vmdbPath.h"

namespace {

// The map value is the heap offset of a VmdbChangeEntry, and the entry owns its value string,
// which holds no offset to anything else. The string goes first, since its offset is read from the
// entry.
void
ChangeEntryFree(StrMap *map, uintptr_t value)
{
   RelAllocator *a = &map->allocator;
   VmdbChangeEntry *entry = VmdbHeapAt<VmdbChangeEntry>(a, value);
   if (entry != NULL) {
      VmdbHeapFreeOffset(a, entry->value);
      a->free(a, entry);
   }
}

/* The change map's header, built on the stack around its root record. */
void
MapHeader(StrMap *map, const RelAllocator *a, uintptr_t root)
{
   memset(map, 0, sizeof *map);
   map->allocator = *a;
   map->valueFreeFnWithMap = ChangeEntryFree;
   map->headerOwned = 0;
   map->root = VmdbHeapAt<StrMapRoot>(a, root);
}

} // namespace


int
VmdbCbMarkPending(RelAllocator *allocator, VmdbCallback *cb,
                  const VmdbUpdate *update)
{
   // Set before anything that can fail: a return of VMDB_E_NOMEM below still leaves the record
   // pending, though its map then lacks this change.
   cb->pending = 1;
   if ((cb->mask & VMDB_CB_LIST) == 0) {
      return 0;
   }

   StrMap map;
   MapHeader(&map, allocator, cb->changeMap);
   if (map.root == NULL) {
      if (!StrMap_InitRoot(&map)) {
         return VMDB_E_NOMEM;
      }
      // The header lives on this stack, so a newly made root must be stored back as an offset or
      // it would be lost on return.
      cb->changeMap = VmdbHeapOff(allocator, map.root);
   }

   const char *path = VmdbUpdateGetPath(allocator, update);
   const char *value = VmdbUpdateGetValue(allocator, update);
   char *copy = NULL;
   // Copied before the map is touched, so that running out of memory here leaves the path's
   // earlier entry whole.
   if (value != NULL && (copy = VmdbHeapStrdup(allocator, value)) == NULL) {
      return VMDB_E_NOMEM;
   }

   StrMapNode *node = path == NULL ? NULL : StrMap_Find(&map, path);
   VmdbChangeEntry *entry;
   // A path already listed keeps its entry and only the contents change: setting a path to "a" and
   // then to "b" before a delivery leaves one entry holding "b".
   if (node != NULL) {
      entry = VmdbHeapAt<VmdbChangeEntry>(allocator, node->value);
      VmdbHeapFreeOffset(allocator, entry->value);
   } else {
      entry = static_cast<VmdbChangeEntry *>(
         allocator->calloc(allocator, 1, sizeof *entry));
      if (entry == NULL || path == NULL ||
          StrMap_Insert(&map, path, VmdbHeapOff(allocator, entry)) == NULL) {
         VmdbHeapFree(allocator, entry);
         VmdbHeapFree(allocator, copy);
         return VMDB_E_NOMEM;
      }
   }
   entry->action = update->action;
   entry->value = VmdbHeapOff(allocator, copy);
   entry->seq = update->seq;
   entry->token = update->token;
   entry->status = update->status;
   return 0;
}


void
VmdbCbFreeChangeMap(RelAllocator *allocator, uintptr_t changeMap)
{
   // Offset 0 stands for a record without a change map, as for a registration whose mask lacks
   // VMDB_CB_LIST.
   if (changeMap == 0) {
      return;
   }
   StrMap map;
   MapHeader(&map, allocator, changeMap);
   StrMap_Destroy(&map);
}


void
VmdbCbChangeMap(const RelAllocator *allocator, uintptr_t changeMap,
                StrMap *map)
{
   MapHeader(map, allocator, changeMap);
}
