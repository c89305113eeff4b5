/* blockList.cpp --
 *    Block-list clients: the protocol registry, connections, and the
 *    checked block list of one disk with its units and mappings.
 */
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <mutex>

#include "blockListInt.h"
#include "log.h"
#include "util.h"
#include "vm_assert.h"

namespace {

struct Protocol {
   uint32 id;
   const char *name;
   const BlockListProtocolOps *ops;
};

std::mutex registryLock;
Protocol protocols[] = {
   {BLOCKLIST_PROTO_FILE, "file", &blockListMapperProtocol},
   {BLOCKLIST_PROTO_ONC, "onc", NULL},
   {BLOCKLIST_PROTO_QUILLET, "quillet", NULL},
   {BLOCKLIST_PROTO_SLAVE, "slave", &blockListMapperProtocol},
   {BLOCKLIST_PROTO_ULVEST, "ulvest", &blockListMapperProtocol},
};


Protocol *
FindProtocol(uint32 id)
{
   for (Protocol &p : protocols) {
      if (p.id == id) {
         return &p;
      }
   }
   return NULL;
}


/* A unit of the list. */
struct Lun {
   uint32 protocol;
   char *name;
   void *handle;
   Bool open;
};

/* A mapping of the sorted array. */
struct Range {
   uint64 start;
   uint64 physical;
   uint64 length;
   uint32 lun;
};

} // namespace


struct BlockListClient {
   const Protocol *protocol;
   void *handle;
};

struct BlockList {
   BlockListLunOpenFn lunOpen;
   BlockListLunCloseFn lunClose;
   BlockListMap *map;
   uint32 numLuns;
   Lun *luns;
   uint32 numRanges;
   Range *ranges;
   uint32 status;
   void *context;
   char **propNames;        /* NULL-terminated */
   char **propValues;
};


/*
 * BlockList_Connect --
 *    protocol: an id or 0; server, name, rest: for the protocol's open;
 *    client: the new connection.
 */
uint32
BlockList_Connect(uint32 protocol, const char *server, const char *name,
                  const char *rest, BlockListClient **client)
{
   const Protocol *p;

   *client = NULL;
   {
      std::lock_guard<std::mutex> guard(registryLock);
      if (protocol == BLOCKLIST_PROTO_DEFAULT) {
         p = FindProtocol(BLOCKLIST_PROTO_QUILLET);
         if (p->ops == NULL) {
            p = FindProtocol(BLOCKLIST_PROTO_SLAVE);
         }
      } else {
         p = FindProtocol(protocol);
      }
   }
   if (p == NULL) {
      Log("Protocol %u is not supported\n", protocol);
      return BLOCKLIST_PROTOCOL;
   }
   if (p->ops == NULL) {
      Log("Protocol %s is not supported\n", p->name);
      return BLOCKLIST_PROTOCOL;
   }
   BlockListClient *c = (BlockListClient *)calloc(1, sizeof *c);
   if (c == NULL) {
      return BLOCKLIST_NOMEM;
   }
   c->protocol = p;
   uint32 err = p->ops->open(p->name, server, name, rest, &c->handle);
   if (err != BLOCKLIST_SUCCESS) {
      free(c);
      return err;
   }
   *client = c;
   return BLOCKLIST_SUCCESS;
}


uint32
BlockList_RegisterProtocol(uint32 id, const BlockListProtocolOps *ops)
{
   std::lock_guard<std::mutex> guard(registryLock);
   Protocol *p = FindProtocol(id);
   if (p == NULL) {
      Log("Protocol %u is not supported\n", id);
      return BLOCKLIST_PROTOCOL;
   }
   if (p->ops != NULL) {
      Log("Protocol %s is already registered\n", p->name);
      return BLOCKLIST_PROTOCOL;
   }
   p->ops = ops;
   return BLOCKLIST_SUCCESS;
}


void
BlockList_Disconnect(BlockListClient *client)
{
   if (client != NULL) {
      client->protocol->ops->close(client->handle);
      free(client);
   }
}


namespace {

void
FreeList(BlockList *list)
{
   for (uint32 i = 0; i < list->numLuns; i++) {
      free(list->luns[i].name);
   }
   free(list->luns);
   free(list->ranges);
   for (char **p = list->propNames; p != NULL && *p != NULL; p++) {
      free(*p);
   }
   for (char **p = list->propValues; p != NULL && *p != NULL; p++) {
      free(*p);
   }
   free(list->propNames);
   free(list->propValues);
   free(list);
}


/* Logs text, hands the map back to the protocol and frees the list. */
uint32
Fail(BlockListClient *client, BlockList *list, uint32 err, const char *text)
{
   Log("%s.\n", text);
   if (list->map != NULL) {
      client->protocol->ops->release(client->handle, list->map);
      BlockListMap_Free(list->map);
   }
   FreeList(list);
   return err;
}


uint32
BuildTables(BlockList *list)
{
   const BlockListMap *map = list->map;

   list->luns = (Lun *)calloc(map->numLuns, sizeof *list->luns);
   if (list->luns == NULL) {
      return BLOCKLIST_NOMEM;
   }
   uint32 count = 0;
   for (uint32 i = 0; i < map->numLuns; i++) {
      list->luns[i].protocol = map->luns[i].protocol;
      list->luns[i].name = Util_StrdupOrPanic(-1, map->luns[i].name, __FILE__,
                                              __LINE__);
      list->numLuns++;
      count += map->luns[i].numMappings;
   }
   if (count == 0) {
      return BLOCKLIST_INCOMPLETE;
   }
   list->ranges = (Range *)calloc(count, sizeof *list->ranges);
   if (list->ranges == NULL) {
      return BLOCKLIST_NOMEM;
   }
   for (uint32 i = 0; i < map->numLuns; i++) {
      for (uint32 j = 0; j < map->luns[i].numMappings; j++) {
         const BlockListMapMapping *m = &map->luns[i].mappings[j];
         list->ranges[list->numRanges++] = {m->start, m->physical, m->length,
                                            i};
      }
   }
   /* Ordered by start: overlapping ranges are no order at all, and any
    * overlap leaves one range not ending where the next begins. */
   std::sort(list->ranges, list->ranges + list->numRanges,
             [](const Range &a, const Range &b) {
                return a.start != b.start ? a.start < b.start
                                          : a.length < b.length;
             });
   return BLOCKLIST_SUCCESS;
}


Bool
Complete(const BlockList *list)
{
   uint64 end = 0;
   for (uint32 i = 0; i < list->numRanges; i++) {
      const Range &r = list->ranges[i];
      if (r.start != end || r.length == 0 || r.length > UINT64_MAX - r.start) {
         return FALSE;
      }
      end = r.start + r.length;
   }
   return end == list->map->totalSize;
}


uint32
BuildProperties(BlockList *list)
{
   const BlockListMap *map = list->map;
   list->propNames = (char **)calloc(map->numProps + 1, sizeof(char *));
   list->propValues = (char **)calloc(map->numProps + 1, sizeof(char *));
   if (list->propNames == NULL || list->propValues == NULL) {
      return BLOCKLIST_NOMEM;
   }
   for (uint32 i = 0; i < map->numProps; i++) {
      list->propNames[i] = Util_StrdupOrPanic(-1, map->propNames[i], __FILE__,
                                              __LINE__);
      list->propValues[i] = Util_StrdupOrPanic(-1, map->propValues[i],
                                               __FILE__, __LINE__);
   }
   return BLOCKLIST_SUCCESS;
}

} // namespace


/*
 * BlockList_GetBlockList --
 *    client; fileName; mapType: 1 file, 2 virtual disk; context: the
 *    caller's word; lunOpen, lunClose: the unit callbacks; out: the
 *    checked list in status 0.
 */
uint32
BlockList_GetBlockList(BlockListClient *client, const char *fileName,
                       uint32 mapType, void *context,
                       BlockListLunOpenFn lunOpen,
                       BlockListLunCloseFn lunClose, BlockList **out)
{
   *out = NULL;
   if (mapType != BLOCKLIST_MAP_FILE && mapType != BLOCKLIST_MAP_VIRTDISK) {
      Log("%s.\n", "Invalid map type");
      return BLOCKLIST_MAPTYPE;
   }
   if (client == NULL || fileName == NULL) {
      return BLOCKLIST_BADARG;
   }
   BlockList *list = (BlockList *)calloc(1, sizeof *list);
   if (list == NULL) {
      Log("%s.\n", "Out of memory");
      return BLOCKLIST_NOMEM;
   }
   list->lunOpen = lunOpen;
   list->lunClose = lunClose;
   list->context = context;

   uint32 err = client->protocol->ops->getMap(client->handle, mapType,
                                              fileName, &list->map);
   if (err != BLOCKLIST_SUCCESS) {
      BlockList_LogError(err, "Could not get block layout");
      list->map = NULL;
      return Fail(client, list, err, "RPC call failed");
   }
   if (list->map->numLuns == 0) {
      Log("Protocol Error detected (No mappings specified)\n");
      return Fail(client, list, BLOCKLIST_BADREPLY, "Could not build LUN table");
   }
   err = BuildTables(list);
   if (err == BLOCKLIST_NOMEM) {
      return Fail(client, list, err, "Out of memory");
   }
   if (err != BLOCKLIST_SUCCESS || !Complete(list)) {
      return Fail(client, list, BLOCKLIST_INCOMPLETE,
                  "Incomplete mapping received");
   }
   if (BuildProperties(list) != BLOCKLIST_SUCCESS) {
      return Fail(client, list, BLOCKLIST_NOMEM,
                  "Could not build property list");
   }
   list->status = BLOCKLIST_STATUS_MAPPED;
   *out = list;
   return BLOCKLIST_SUCCESS;
}


uint32
BlockList_StartIO(BlockList *list)
{
   if (list->status != BLOCKLIST_STATUS_MAPPED &&
       list->status != BLOCKLIST_STATUS_ENDED) {
      Log("Invalid status for StartIO\n");
      return BLOCKLIST_STARTED;
   }
   list->status = BLOCKLIST_STATUS_STARTED;
   for (uint32 i = 0; i < list->numLuns; i++) {
      Lun *l = &list->luns[i];
      l->handle = NULL;
      int rc = list->lunOpen(list, l->protocol, l->name, &l->handle);
      if (rc != 0) {
         Log("Opening LUN #%d, protocol %d name %s failed with error %d\n",
             (int)i, (int)l->protocol, l->name, rc);
         while (i-- > 0) {
            list->lunClose(list, list->luns[i].protocol, list->luns[i].name,
                           list->luns[i].handle);
            list->luns[i].handle = NULL;
            list->luns[i].open = FALSE;
         }
         list->status = BLOCKLIST_STATUS_DONE;
         return BLOCKLIST_LUNOPEN;
      }
      l->open = TRUE;
   }
   return BLOCKLIST_SUCCESS;
}


uint32
BlockList_EndIO(BlockList *list)
{
   if (list->status != BLOCKLIST_STATUS_STARTED &&
       list->status != BLOCKLIST_STATUS_DONE) {
      Log("Invalid status for EndIO\n");
      return BLOCKLIST_BADSTATUS;
   }
   list->status = BLOCKLIST_STATUS_ENDED;
   /* A failed start has closed its units already. */
   for (uint32 i = 0; i < list->numLuns; i++) {
      Lun *l = &list->luns[i];
      if (!l->open) {
         continue;
      }
      int rc = list->lunClose(list, l->protocol, l->name, l->handle);
      l->handle = NULL;
      l->open = FALSE;
      if (rc != 0) {
         return BLOCKLIST_LUNCLOSE;
      }
   }
   return BLOCKLIST_SUCCESS;
}


uint32
BlockList_Renew(BlockListClient *client, BlockList *list)
{
   uint32 err = client->protocol->ops->renew(client->handle, list->map);
   if (err != BLOCKLIST_SUCCESS) {
      list->status = BLOCKLIST_STATUS_DONE;
   }
   return err;
}


uint32
BlockList_Done(BlockListClient *client, BlockList *list)
{
   if (list->status == BLOCKLIST_STATUS_STARTED) {
      Log("Call close first before calling done.\n");
      return BLOCKLIST_NOTENDED;
   }
   uint32 err = client->protocol->ops->release(client->handle, list->map);
   BlockListMap_Free(list->map);
   list->status = BLOCKLIST_STATUS_DONE;
   FreeList(list);
   return err;
}


/*
 * BlockList_Map --
 *    list; offset: a disk byte; handle, physical, bytesLeft: where it
 *    lies, each optional.
 */
uint32
BlockList_Map(BlockList *list, uint64 offset, void **handle, uint64 *physical,
              uint64 *bytesLeft)
{
   if (offset >= list->map->totalSize) {
      return BLOCKLIST_BEYONDEND;
   }
   uint32 lo = 0, hi = list->numRanges;
   while (lo < hi) {
      uint32 mid = lo + (hi - lo) / 2;
      const Range &r = list->ranges[mid];
      if (offset < r.start) {
         hi = mid;
      } else if (offset - r.start >= r.length) {
         lo = mid + 1;
      } else {
         uint64 into = offset - r.start;
         if (handle != NULL) {
            *handle = list->luns[r.lun].handle;
         }
         if (physical != NULL) {
            *physical = r.physical + into;
         }
         if (bytesLeft != NULL) {
            *bytesLeft = r.length - into;
         }
         return BLOCKLIST_SUCCESS;
      }
   }
   return BLOCKLIST_BEYONDEND;
}


uint64
BlockList_GetSize(const BlockList *list)
{
   return list->map->totalSize;
}


uint32
BlockList_GetBlockSize(const BlockList *list)
{
   return list->map->blockSize;
}


void *
BlockList_GetContext(const BlockList *list)
{
   return list->context;
}


char *
BlockList_GetProperty(const BlockList *list, const char *name)
{
   for (uint32 i = 0; list->propNames[i] != NULL; i++) {
      if (strcmp(list->propNames[i], name) == 0) {
         return Util_StrdupOrPanic(-1, list->propValues[i], __FILE__, __LINE__);
      }
   }
   return NULL;
}


char **
BlockList_GetPropertyNames(const BlockList *list)
{
   uint32 n = 0;
   while (list->propNames[n] != NULL) {
      n++;
   }
   char **names = (char **)calloc(n + 1, sizeof *names);
   if (names == NULL) {
      PANIC_MEM_FAILURE();
   }
   for (uint32 i = 0; i < n; i++) {
      names[i] = Util_StrdupOrPanic(-1, list->propNames[i], __FILE__, __LINE__);
   }
   return names;
}
