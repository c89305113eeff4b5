/* partition.cpp --
 *    Reads the MBR, the chain of EBRs behind its extended partition and
 *    the BSD disklabels of BSD slices into one sorted entry list, keeping
 *    a raw copy of every MBR/EBR; hides entries in that copy and lists
 *    the entries.
 */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "partition.h"
#include "util.h"
#include "vm_assert.h"

namespace {

const uint32 kEntriesOffset = 446;
const uint32 kEntrySize = 16;
const uint32 kFirstCounted = 5;
const uint64 kSectorLimit = 1ULL << 32;

/* BSD disklabel: magic at 0, d_magic2 at 132, d_npartitions at 138,
 * 16-byte slices from 148. */
const uint32 kBsdMagic = 0x82564557;
const uint32 kBsdMagic2Offset = 132;
const uint32 kBsdCountOffset = 138;
const uint32 kBsdSlicesOffset = 148;
const uint32 kBsdMaxSlices =
   (PARTITION_SECTOR_SIZE - kBsdSlicesOffset) / kEntrySize;

uint32
GetLE32(const uint8 *p)
{
   return (uint32)p[0] | (uint32)p[1] << 8 | (uint32)p[2] << 16 |
          (uint32)p[3] << 24;
}


Bool
HasSignature(const uint8 *sector)
{
   return sector[510] == 0x55 && sector[511] == 0xAA;
}


Bool
IsBsdType(uint32 type)
{
   return type == 0xA5 || type == 0xA6 || type == 0xA9 || type == 0xB7;
}


struct Reader {
   PartitionSectorReader read;
   void *data;
   PartitionTable *table;
   uint32 counter;
   uint64 visited[PARTITION_MAX_TABLES];
};


PartitionEntry *
NewEntry(void)
{
   PartitionEntry *e = (PartitionEntry *)calloc(1, sizeof *e);
   if (e == NULL) {
      PANIC_MEM_FAILURE();
   }
   return e;
}


/* Puts e in start order, the larger size first among equal starts. */
void
Insert(PartitionTable *table, PartitionEntry *e)
{
   PartitionEntry **p = &table->entries;
   while (*p != NULL &&
          ((*p)->start < e->start ||
           ((*p)->start == e->start && (*p)->size >= e->size))) {
      p = &(*p)->next;
   }
   e->next = *p;
   *p = e;
}


void
FreeList(PartitionEntry *e)
{
   while (e != NULL) {
      PartitionEntry *next = e->next;
      free(e);
      e = next;
   }
}


/* start + size of an entry must lie within 2^32 sectors. */
Bool
Fits(uint64 start, uint64 size)
{
   if (start >= kSectorLimit || size > kSectorLimit - start) {
      Log("Partition:Entry beyond 2^32 sectors (%" PRIu64 "+%" PRIu64 ").\n",
          start, size);
      return FALSE;
   }
   return TRUE;
}


Bool
ReadBsdLabel(Reader *r, uint64 sliceStart)
{
   uint8 sector[PARTITION_SECTOR_SIZE];

   if (!r->read(r->data, sliceStart + 1, 1, sector)) {
      return FALSE;
   }
   if (GetLE32(sector) != kBsdMagic ||
       GetLE32(sector + kBsdMagic2Offset) != kBsdMagic) {
      Log("Partition:Invalid slice magic number.\n");
      return FALSE;
   }
   uint32 count = sector[kBsdCountOffset] | sector[kBsdCountOffset + 1] << 8;
   if (count > kBsdMaxSlices) {
      count = kBsdMaxSlices;
   }
   for (uint32 i = 0; i < count; i++) {
      const uint8 *s = sector + kBsdSlicesOffset + i * kEntrySize;
      uint32 fstype = s[12];
      if (fstype == 0) {
         continue;
      }
      PartitionEntry *e = NewEntry();
      e->number = r->counter++;
      e->partClass = PARTITION_CLASS_BSD;
      e->type = fstype;
      e->size = GetLE32(s);
      e->start = GetLE32(s + 4);
      if (!Fits(e->start, e->size)) {
         free(e);
         return FALSE;
      }
      Insert(r->table, e);
   }
   return TRUE;
}


/*
 * ReadTable --
 *    One MBR (depth 0) or EBR at base + offset; extended entries are
 *    followed when met, so the counter runs in reading order.
 */
Bool
ReadTable(Reader *r, uint64 base, uint64 offset, uint32 depth)
{
   PartitionTable *t = r->table;
   uint64 at = base + offset;

   if (t->tableCount >= PARTITION_MAX_TABLES) {
      Log("Partition:Too many partition tables (more than %u).\n",
          (unsigned)PARTITION_MAX_TABLES);
      return FALSE;
   }
   for (uint32 i = 0; i < t->tableCount; i++) {
      if (r->visited[i] == at) {
         Log("Partition:Partition table at sector %" PRIu64 " read twice.\n",
             at);
         return FALSE;
      }
   }
   uint8 *raw = (uint8 *)realloc(t->rawTables, (size_t)(t->tableCount + 1) *
                                                  PARTITION_TABLE_BYTES);
   if (raw == NULL) {
      PANIC_MEM_FAILURE();
   }
   t->rawTables = raw;
   uint8 *sector = raw + (size_t)t->tableCount * PARTITION_TABLE_BYTES;
   if (!r->read(r->data, at, PARTITION_TABLE_SECTORS, sector)) {
      return FALSE;
   }
   if (!HasSignature(sector)) {
      Log("Partition:Invalid sector magic number.\n");
      return FALSE;
   }
   r->visited[t->tableCount] = at;
   t->tableCount++;
   /* The raw buffer may move while deeper tables are read. */
   uint8 entries[4 * kEntrySize];
   memcpy(entries, sector + kEntriesOffset, sizeof entries);

   PartitionEntry *found = NULL;
   PartitionEntry **tail = &found;
   Bool extendedSeen = FALSE;
   Bool dataSeen = FALSE;
   Bool ok = TRUE;
   for (uint32 slot = 0; slot < 4 && ok; slot++) {
      const uint8 *p = entries + slot * kEntrySize;
      uint32 type = p[4];
      uint64 lba = GetLE32(p + 8);
      uint64 count = GetLE32(p + 12);
      uint64 start = lba;
      uint32 container = 0;
      enum { NOTHING, CHAIN, LABEL } follow = NOTHING;

      if (type == 0) {
         continue;
      }
      if (Partition_IsExtended(PARTITION_CLASS_BIOS, type)) {
         if (extendedSeen) {
            Log("Partition:Partition table has a bad format.  Ignoring "
                "additional extended partition.\n");
            continue;
         }
         extendedSeen = TRUE;
         start = depth == 0 ? lba : base + lba;
         container = 1;
         follow = CHAIN;
      } else if (IsBsdType(type)) {
         if (depth != 0) {
            Log("Partition: Invalid entry (BSD slice in non-MBR desc. "
                "sector\n");
            ok = FALSE;
            break;
         }
         container = 1;
         follow = LABEL;
      } else {
         if (depth != 0 && dataSeen) {
            Log("Partition: Bad table format(multiple entries in non-MBR "
                "desc. sector)\n");
            ok = FALSE;
            break;
         }
         dataSeen = TRUE;
         start = depth == 0 ? lba : at + lba;
      }
      if (!Fits(start, count)) {
         ok = FALSE;
         break;
      }
      PartitionEntry *e = NewEntry();
      e->number = depth == 0 ? slot + 1 : r->counter++;
      e->container = container;
      e->start = (uint32)start;
      e->active = p[0];
      e->type = type;
      e->size = (uint32)count;
      e->depth = (uint8)depth;
      e->slot = (uint8)slot;
      *tail = e;
      tail = &e->next;
      if (follow == CHAIN) {
         /* The MBR's extended partition is the base of every EBR link. */
         ok = depth == 0 ? ReadTable(r, lba, 0, depth + 1)
                         : ReadTable(r, base, lba, depth + 1);
      } else if (follow == LABEL) {
         ok = ReadBsdLabel(r, lba);
      }
   }
   while (found != NULL) {
      PartitionEntry *next = found->next;
      Insert(t, found);
      found = next;
   }
   return ok;
}

} // namespace


PartitionTable *
Partition_Read(PartitionSectorReader reader, void *data)
{
   Reader r;
   memset(&r, 0, sizeof r);
   r.read = reader;
   r.data = data;
   r.counter = kFirstCounted;
   r.table = (PartitionTable *)calloc(1, sizeof *r.table);
   if (r.table == NULL) {
      PANIC_MEM_FAILURE();
   }
   if (!ReadTable(&r, 0, 0, 0)) {
      Partition_Free(r.table);
      return NULL;
   }
   return r.table;
}


void
Partition_Free(PartitionTable *table)
{
   if (table == NULL) {
      return;
   }
   FreeList(table->entries);
   free(table->rawTables);
   free(table);
}


Bool
Partition_Hide(PartitionTable *table, const PartitionEntry *entry)
{
   if (entry->partClass != PARTITION_CLASS_BIOS ||
       entry->depth >= table->tableCount || entry->slot > 3) {
      return FALSE;
   }
   uint8 *p = table->rawTables + (size_t)entry->depth * PARTITION_TABLE_BYTES +
              kEntriesOffset + entry->slot * kEntrySize;
   p[0] = 0;
   p[4] = PARTITION_TYPE_HIDDEN;
   return TRUE;
}


void
Partition_Print(int fd, Bool dataOnly, const PartitionEntry *first)
{
   dprintf(fd, "Nr      Start       Size Type Id Sytem                   \n");
   dprintf(fd, "-- ---------- ---------- ---- -- ------------------------\n");
   for (const PartitionEntry *e = first; e != NULL; e = e->next) {
      if (dataOnly && e->container) {
         continue;
      }
      dprintf(fd, "%2d %10d %10d %4s %2X %s\n", (int)e->number, (int)e->start,
              (int)e->size, Partition_ClassName(e->partClass),
              (unsigned)e->type, Partition_TypeName(e->partClass, e->type));
   }
}
