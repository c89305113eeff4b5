/* blockListMap.cpp --
 *    Fuzzes the reader of map text (a map file or the helper's output)
 *    through a protocol that builds its map from the input, then checks
 *    every lookup of a list that was accepted.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "blockListInt.h"
#include "fuzzCheck.h"

namespace {

// The protocol callbacks take no pointer to the fuzz bytes, so each run stores them here before
// BlockList_GetBlockList, and GetMap reads them back.
const uint8_t *input;
size_t inputSize;

uint32
Open(const char *, const char *, const char *, const char *, void **h)
{
   *h = NULL;
   return 0;
}

void Close(void *) {}
void Report(void *) {}

/* The mapper's loop over a text of outside origin. */
uint32
GetMap(void *, uint32, const char *fileName, BlockListMap **out)
{
   // The cast only drops const; mode "r" never writes to the fuzzer's buffer.
   FILE *f = fmemopen((void *)input, inputSize, "r");
   if (f == NULL) {
      return BLOCKLIST_NOMEM;
   }
   uint64 size = 0;
   uint32 err = BlockListReader_FindHeader(f, fileName, &size);
   BlockListMap *map = err == 0 ? BlockListMap_New(size) : NULL;
   // Each mapping must start where the last one ended and be non-empty, so the loop always
   // advances. With size 100, a mapping of 60 moves offset to 60, and one of 40 then ends the
   // loop.
   for (uint64 offset = 0; map != NULL && err == 0 && offset < size;) {
      BlockListMapping m;
      err = BlockListReader_NextMapping(f, offset, &m);
      if (err == 0) {
         FUZZ_CHECK(m.start == offset && m.length > 0);
         err = BlockListMap_AddMapping(map, m.lunName, m.lunNumber, m.start,
                                       m.physical, m.length);
         offset += m.length;
      }
   }
   BlockListProps props;
   if (map != NULL && err == 0) {
      err = BlockListReader_ReadProperties(f, &props);
      for (uint32 i = 0; err == 0 && i < props.count; i++) {
         FUZZ_CHECK(strlen(props.names[i]) <= BLOCKLIST_PROP_MAX);
         FUZZ_CHECK(strlen(props.values[i]) <= BLOCKLIST_PROP_MAX);
         err = BlockListMap_AddProperty(map, props.names[i], props.values[i]);
      }
      // A failed BlockListMap_AddProperty still leaves count above zero, so the strings are freed
      // on that path too.
      if (err == 0 || props.count > 0) {
         BlockListProps_Free(&props);
      }
   }
   fclose(f);
   // The caller gets the map only on success; on an error it is freed here and *out stays
   // untouched.
   if (err != 0) {
      BlockListMap_Free(map);
      return err;
   }
   *out = map;
   return 0;
}

uint32
Release(void *, BlockListMap *)
{
   return 0;
}

uint32 Renew(void *, BlockListMap *) { return 0; }

const BlockListProtocolOps kOps = {Open, Close, Report, GetMap, Release,
                                   Renew};

// Nothing is opened: the name itself serves as the handle, which gives the lookup loop a non-null
// h to check and leaves LunClose nothing to undo.
int
LunOpen(BlockList *, uint32, const char *name, void **h)
{
   *h = (void *)name;
   return 0;
}

int LunClose(BlockList *, uint32, const char *, void *) { return 0; }

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static BlockListClient *client;
   if (client == NULL) {
      // The protocol has to be registered before the connect; the client is then kept for all
      // later runs.
      BlockList_RegisterProtocol(BLOCKLIST_PROTO_QUILLET, &kOps);
      FUZZ_CHECK(BlockList_Connect(0, "fuzz", "", "", &client) == 0);
   }
   input = data;
   inputSize = size;
   BlockList *list = NULL;
   if (BlockList_GetBlockList(client, "disk.hvdk", BLOCKLIST_MAP_VIRTDISK,
                              NULL, LunOpen, LunClose, &list) != 0) {
      FUZZ_CHECK(list == NULL);
      return 0;
   }
   FUZZ_CHECK(BlockList_StartIO(list) == 0);
   /* An accepted list maps every byte once, from 0 to its size. */
   uint64 total = BlockList_GetSize(list);
   uint64 pos = 0;
   // The cap of 64 lookups bounds the run, so a longer list is checked only in its first part.
   // Since left never exceeds total - pos, pos cannot pass total.
   for (int i = 0; pos < total && i < 64; i++) {
      void *h = NULL;
      uint64 phys, left;
      FUZZ_CHECK(BlockList_Map(list, pos, &h, &phys, &left) == 0);
      FUZZ_CHECK(left > 0 && left <= total - pos && h != NULL);
      pos += left;
   }
   // Offsets count from 0, so total is the first one outside: for a size of 100, 99 is the last
   // valid offset.
   FUZZ_CHECK(BlockList_Map(list, total, NULL, NULL, NULL) ==
              BLOCKLIST_BEYONDEND);
   FUZZ_CHECK(BlockList_EndIO(list) == 0);
   FUZZ_CHECK(BlockList_Done(client, list) == 0);
   return 0;
}
