/* blockListMapper.cpp --
 *    The mapper protocol: a map built from a mapper back-end, and the
 *    map-file back-end ("file").
 */
#include <errno.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "blockListInt.h"
#include "err.h"
#include "log.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

namespace {

// Builds a complete block map in memory from a named back-end, and supplies the back-end that
// reads a map file. Opening picks a constant operation table, which then serves as the handle.
// Getting a map calls that table's openMap, size, nextMapping and readProperties in this order,
// because the text is read forward through one stream. The finished map carries its table and
// state, so renewing and releasing ignore the handle. The file back-end keeps one file name for
// all maps, guarded by fileLock, and needs its init before any openMap.
const BlockListMapperBackEnd *const kBackEnds[] = {
   &blockListFileMapper,
   &blockListSlaveMapper,
};


/* ---- The mapper protocol ---- */

uint32
MapperOpen(const char *backEnd, const char *server, const char *, const char *,
           void **handle)
{
   const BlockListMapperBackEnd *b = NULL;

   *handle = NULL;
   for (const BlockListMapperBackEnd *c : kBackEnds) {
      if (strcmp(c->name, backEnd) == 0) {
         b = c;
         break;
      }
   }
   if (b == NULL) {
      Log("No backend known with name %s\n", backEnd);
      return BLOCKLIST_BADARG;
   }
   // What server means depends on the back-end: the file back-end takes it as the path of the map
   // file, the slave back-end as a host name.
   uint32 err = b->init(server);
   if (err != BLOCKLIST_SUCCESS) {
      Log("Could not initialize mapper backend\n");
      return err;
   }
   *handle = (void *)b;
   return BLOCKLIST_SUCCESS;
}


// The handle points to a constant table, so there is nothing to free; only the back-end's shared
// setup is undone.
void
MapperClose(void *handle)
{
   ((const BlockListMapperBackEnd *)handle)->exit();
}


void
MapperReport(void *)
{
   Log("%s\n", Err_ErrnoText(errno));
}


/*
 * MapperGetMap --
 *    handle: the back-end; mapType, fileName: the request; map: the
 *    whole map of the file, with the back-end's state in it.
 */
uint32
MapperGetMap(void *handle, uint32 mapType, const char *fileName,
             BlockListMap **out)
{
   const BlockListMapperBackEnd *b = (const BlockListMapperBackEnd *)handle;
   uint64 size = 0;
   uint32 err;

   *out = NULL;
   Log("MSW: Getting Map for %s", fileName);
   // The state must start zeroed: release is also called after a failed openMap and relies on a
   // NULL stream and empty properties to know there is nothing to close or free.
   void *state = calloc(1, b->stateSize);
   BlockListMap *map = BlockListMap_New(0);
   if (state == NULL || map == NULL) {
      free(state);
      BlockListMap_Free(map);
      Log("MSW: Get Map returning status: %d after error", BLOCKLIST_NOMEM);
      return BLOCKLIST_NOMEM;
   }
   map->backEnd = b;
   map->state = state;

   err = b->openMap(fileName, mapType == BLOCKLIST_MAP_VIRTDISK, state);
   if (err == BLOCKLIST_SUCCESS) {
      err = b->size(state, &size);
   }
   if (err == BLOCKLIST_SUCCESS) {
      map->totalSize = size;
      // Each mapping must start where the last one ended. With a size of 1048576 and a first
      // mapping of 65536 bytes, the next must start at 65536. A size of 0 reads no mapping, and
      // the last mapping may reach past size, which also ends the loop.
      for (uint64 offset = 0; offset < size && err == BLOCKLIST_SUCCESS;) {
         BlockListMapping m;
         err = b->nextMapping(state, offset, &m);
         if (err != BLOCKLIST_SUCCESS) {
            Log("GetMap returned error %d: Map past end?\n", (int)err);
            break;
         }
         err = BlockListMap_AddMapping(map, m.lunName, m.lunNumber, m.start,
                                       m.physical, m.length);
         // The text reader refuses lengths of zero or less, so offset grows on every round and the
         // loop ends.
         offset += m.length;
      }
   }
   if (err == BLOCKLIST_SUCCESS) {
      char **names = NULL;
      err = b->readProperties(state, &names);
      // The array ends with a NULL entry, and is itself NULL when the text declares no properties.
      for (uint32 i = 0; err == BLOCKLIST_SUCCESS && names != NULL &&
                         names[i] != NULL; i++) {
         const char *value = NULL;
         err = b->getProperty(state, names[i], &value);
         if (err == BLOCKLIST_SUCCESS) {
            err = BlockListMap_AddProperty(map, names[i],
                                           value != NULL ? value : "");
         }
      }
   }
   if (err != BLOCKLIST_SUCCESS) {
      // This gives back what openMap obtained, such as the stream or a server's handle. Its result
      // is dropped so that the caller sees the error that came first.
      b->release(state);
      free(state);
      map->state = NULL;
      BlockListMap_Free(map);
      Log("MSW: Get Map returning status: %d after error", (int)err);
      return err;
   }
   map->status = BLOCKLIST_SUCCESS;
   Log("MSW: Get Map returning status: %d", 0);
   *out = map;
   return BLOCKLIST_SUCCESS;
}


// Frees the back-end's state but not the map structure, which is left for BlockListMap_Free. A map
// can be released only once, since the state is gone afterwards even when the back-end reports an
// error.
uint32
MapperRelease(void *, BlockListMap *map)
{
   uint32 err = map->backEnd->release(map->state);
   if (err == BLOCKLIST_SUCCESS) {
      Log("MSW: Release request for handle %p processed\n", (void *)map);
   }
   /* The map goes whatever the server said. */
   free(map->state);
   map->state = NULL;
   return err;
}


uint32
MapperRenew(void *, BlockListMap *map)
{
   Log("Renewing lease for handle %p\n", (void *)map);
   return map->backEnd->renew(map->state);
}


/* ---- The map-file back-end ---- */

std::mutex fileLock;
char *mapFileName;


// Unlike the slave back-end, which counts its users, this one refuses a second init even with the
// same name until FileExit has run.
uint32
FileInit(const char *arg)
{
   std::lock_guard<std::mutex> guard(fileLock);
   if (arg == NULL || arg[0] == '\0') {
      Log("Map file name missing\n");
      return BLOCKLIST_BADARG;
   }
   if (mapFileName != NULL) {
      Log("FileMapper is already initialized\n");
      return BLOCKLIST_INITTWICE;
   }
   mapFileName = Util_StrdupOrPanic(-1, arg, __FILE__, __LINE__);
   return BLOCKLIST_SUCCESS;
}


uint32
FileOpenMap(const char *fileName, Bool, void *state)
{
   BlockListTextState *s = (BlockListTextState *)state;
   FILE *f;
   {
      std::lock_guard<std::mutex> guard(fileLock);
      if (mapFileName == NULL) {
         return BLOCKLIST_NOTINIT;
      }
      // The name is used under the lock because FileExit may free it; the open stream no longer
      // depends on it. The "e" keeps the descriptor from being inherited by programs the process
      // starts.
      f = fopen(mapFileName, "re");
   }
   if (f == NULL) {
      Log("Could not open map file\n");
      return BLOCKLIST_RPC;
   }
   // On success the stream stands just after the header line, where the first mapping is read
   // next.
   uint32 err = BlockListReader_FindHeader(f, fileName, &s->size);
   if (err != BLOCKLIST_SUCCESS) {
      fclose(f);
      return err;
   }
   // Stored only on success. The failure path closes the stream itself, and the NULL left in the
   // state keeps FileRelease from closing it again.
   s->in = f;
   return BLOCKLIST_SUCCESS;
}


uint32
FileRenew(void *)
{
   return BLOCKLIST_SUCCESS;
}


uint32
FileRelease(void *state)
{
   BlockListTextState *s = (BlockListTextState *)state;
   if (s->in != NULL) {
      fclose(s->in);
      s->in = NULL;
   }
   BlockListProps_Free(&s->props);
   return BLOCKLIST_SUCCESS;
}


void
FileExit(void)
{
   std::lock_guard<std::mutex> guard(fileLock);
   free(mapFileName);
   mapFileName = NULL;
}

} // namespace


const BlockListProtocolOps blockListMapperProtocol = {
   MapperOpen, MapperClose, MapperReport, MapperGetMap, MapperRelease,
   MapperRenew,
};

const BlockListMapperBackEnd blockListFileMapper = {
   "file", FileInit, FileOpenMap, BlockListText_Size, BlockListText_NextMapping,
   FileRenew, BlockListText_ReadProperties, BlockListText_GetProperty,
   FileRelease, FileExit,
   sizeof(BlockListTextState),
};


/* ---- Maps ---- */

BlockListMap *
BlockListMap_New(uint64 totalSize)
{
   BlockListMap *map = (BlockListMap *)calloc(1, sizeof *map);
   if (map != NULL) {
      map->totalSize = totalSize;
      map->blockSize = BLOCKLIST_BLOCK_SIZE;
   }
   return map;
}


/*
 * BlockListMap_AddMapping --
 *    map; lunName, lunNumber: the unit; start, physical, length: bytes.
 *    Returns 0 or 12.
 */
uint32
BlockListMap_AddMapping(BlockListMap *map, const char *lunName, int lunNumber,
                        uint64 start, uint64 physical, uint64 length)
{
   // The name and number together identify a unit: "disk" and 3 become "disk/3". This string is
   // kept by a new LUN and freed when the LUN is already there.
   char *name = Str_Asprintf(NULL, "%s/%d", lunName, lunNumber);
   if (name == NULL) {
      PANIC_MEM_FAILURE();
   }
   BlockListMapLun *lun = NULL;
   for (uint32 i = 0; i < map->numLuns; i++) {
      if (strcmp(map->luns[i].name, name) == 0) {
         lun = &map->luns[i];
         break;
      }
   }
   if (lun == NULL) {
      BlockListMapLun *luns = (BlockListMapLun *)realloc(
         map->luns, (map->numLuns + 1) * sizeof *luns);
      if (luns == NULL) {
         free(name);
         return BLOCKLIST_NOMEM;
      }
      // Stored at once because realloc may have moved the array; older pointers to its LUNs are
      // then no longer valid.
      map->luns = luns;
      lun = &luns[map->numLuns++];
      // realloc leaves the new element unset. The NULL mappings and zero capacity are what make
      // the first growth below work as a fresh allocation.
      memset(lun, 0, sizeof *lun);
      lun->name = name;
      lun->protocol = 1;
   } else {
      free(name);
   }
   if (lun->numMappings == lun->capMappings) {
      // Capacity goes 8, 16, 32 and so on, so the ninth mapping of a LUN is the one that grows it
      // from 8 to 16.
      uint32 cap = lun->capMappings == 0 ? 8 : lun->capMappings * 2;
      BlockListMapMapping *m = (BlockListMapMapping *)realloc(
         lun->mappings, cap * sizeof *m);
      if (m == NULL) {
         return BLOCKLIST_NOMEM;
      }
      lun->mappings = m;
      lun->capMappings = cap;
   }
   lun->mappings[lun->numMappings++] = {start, physical, length};
   return BLOCKLIST_SUCCESS;
}


uint32
BlockListMap_AddProperty(BlockListMap *map, const char *name,
                         const char *value)
{
   char **names = (char **)realloc(map->propNames,
                                   (map->numProps + 1) * sizeof *names);
   if (names == NULL) {
      return BLOCKLIST_NOMEM;
   }
   // Stored before the second realloc, which may fail. The count is still the old one then, so the
   // map stays valid and can be freed as usual.
   map->propNames = names;
   char **values = (char **)realloc(map->propValues,
                                    (map->numProps + 1) * sizeof *values);
   if (values == NULL) {
      return BLOCKLIST_NOMEM;
   }
   map->propValues = values;
   names[map->numProps] = Util_StrdupOrPanic(-1, name, __FILE__, __LINE__);
   values[map->numProps] = Util_StrdupOrPanic(-1, value, __FILE__, __LINE__);
   map->numProps++;
   return BLOCKLIST_SUCCESS;
}


// Does not touch map->state, so the back-end's release and the freeing of the state must come
// first.
void
BlockListMap_Free(BlockListMap *map)
{
   if (map == NULL) {
      return;
   }
   for (uint32 i = 0; i < map->numLuns; i++) {
      free(map->luns[i].name);
      free(map->luns[i].mappings);
   }
   free(map->luns);
   for (uint32 i = 0; i < map->numProps; i++) {
      free(map->propNames[i]);
      free(map->propValues[i]);
   }
   free(map->propNames);
   free(map->propValues);
   free(map);
}
