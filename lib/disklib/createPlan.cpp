/* createPlan.cpp --
 *    The create-type table, extent names, and the extent list every
 *    create type turns into.
 */
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include "create.h"
#include "device.h"
#include "file.h"
#include "log.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

namespace {

const uint32 kTypeProperties[DISK_CREATE_MAX] = {
   0,
   /* custom */ 0,
   /* monolithicSparse */ DISKLIB_CT_VALID_CHILD | DISKLIB_CT_HOSTED_SPARSE |
      DISKLIB_CT_CAN_GROW | DISKLIB_CT_DELETE_EXTENTS | DISKLIB_CT_MONOLITHIC,
   /* monolithicFlat */ DISKLIB_CT_CAN_GROW | DISKLIB_CT_DELETE_EXTENTS |
      DISKLIB_CT_MONOLITHIC | DISKLIB_CT_FLAT,
   /* legacySparse */ DISKLIB_CT_LEGACY | DISKLIB_CT_VALID_CHILD |
      DISKLIB_CT_HOSTED_SPARSE | DISKLIB_CT_DELETE_EXTENTS,
   /* legacyPlain */ DISKLIB_CT_LEGACY | DISKLIB_CT_DELETE_EXTENTS |
      DISKLIB_CT_FLAT | DISKLIB_CT_NO_CONTENT_ID,
   /* legacySafeRaw */ DISKLIB_CT_LEGACY | DISKLIB_CT_NO_CONTENT_ID,
   /* twoGbMaxExtentSparse */ DISKLIB_CT_VALID_CHILD |
      DISKLIB_CT_HOSTED_SPARSE | DISKLIB_CT_CAN_GROW |
      DISKLIB_CT_DELETE_EXTENTS,
   /* twoGbMaxExtentFlat */ DISKLIB_CT_CAN_GROW | DISKLIB_CT_DELETE_EXTENTS |
      DISKLIB_CT_FLAT,
   /* fullDevice */ 0,
   /* partitionedDevice */ 0,
   /* dorrek */ DISKLIB_CT_DELETE_EXTENTS | DISKLIB_CT_CLUSTER_FS,
   /* dorrekSparse */ DISKLIB_CT_VALID_CHILD | DISKLIB_CT_DELETE_EXTENTS |
      DISKLIB_CT_CLUSTER_FS,
   /* dorrekLegacy */ DISKLIB_CT_LEGACY | DISKLIB_CT_DELETE_EXTENTS |
      DISKLIB_CT_CLUSTER_FS,
};

const uint64 kLegacyExtentSize = 4192256;
const uint64 kRawLimit = 1ULL << 32;

char *
Dup(const char *s)
{
   return s != NULL ? Util_StrdupOrPanic(-1, s, __FILE__, __LINE__) : NULL;
}


/* Splits name at the last "." of its file-name part; with legacyRedo a
 * final ".REDO" goes with the extension when another "." precedes it. */
void
SplitName(const char *name, Bool legacyRedo, char **base, const char **ext)
{
   const char *file = strrchr(name, '/');
   file = file != NULL ? file + 1 : name;
   const char *dot = strrchr(file, '.');
   if (legacyRedo && dot != NULL && strcmp(dot, ".REDO") == 0) {
      const char *earlier = NULL;
      for (const char *p = file; p < dot; p++) {
         if (*p == '.') {
            earlier = p;
         }
      }
      if (earlier != NULL) {
         dot = earlier;
      }
   }
   if (dot == NULL) {
      dot = file + strlen(file);
   }
   *base = Str_Asprintf(NULL, "%.*s", (int)(dot - name), name);
   if (*base == NULL) {
      PANIC_MEM_FAILURE();
   }
   *ext = dot;
}


DiskLibExtentCreateParam *
AddExtent(DiskLibCreatePlan *plan, char *file, uint32 type, uint64 length)
{
   DiskLibCreateParam *l = &plan->link;
   DiskLibExtentCreateParam *x = (DiskLibExtentCreateParam *)realloc(
      l->extents, (l->numExtents + 1) * sizeof *x);
   if (x == NULL) {
      PANIC_MEM_FAILURE();
   }
   l->extents = x;
   x = &x[l->numExtents++];
   memset(x, 0, sizeof *x);
   x->backingFile = file;
   x->perm = DISKEXT_ACCESS_RW;
   x->type = type;
   x->length = length;
   return x;
}


void
AddZero(DiskLibCreatePlan *plan, uint64 length)
{
   AddExtent(plan, Dup(DISKLIB_NO_BACKING_FILE), DISKEXT_ZERO, length);
}


DiskLibError
CheckGeometry(const DiskLibCreateParam *p, uint64 capacity,
              DiskLibCreatePlan *plan)
{
   if (!DiskGeometry_Compute(p->adapterType, capacity, &plan->geometry)) {
      Log(LGPFX "Invalid disk size of %" PRId64 " sectors specified\n",
          (int64)capacity);
      return DISKLIBERR_INVAL;
   }
   plan->capacity = capacity;
   return DISKLIBERR_SUCCESS;
}


/* Numbered extents of at most size sectors each over the capacity. */
void
Split(DiskLibCreatePlan *plan, const char *name, const char *suffix,
      uint32 type, uint64 size)
{
   uint64 left = plan->capacity;
   for (uint32 i = 1; left > 0; i++) {
      uint64 n = left < size ? left : size;
      AddExtent(plan, DiskLibExtentName(name, suffix, i), type, n);
      left -= n;
   }
}


DiskLibError
NeedName(const char *name)
{
   if (name == NULL) {
      Log(LGPFX "Invalid create param\n");
      return DISKLIBERR_INVAL;
   }
   return DISKLIBERR_SUCCESS;
}


DiskLibError
PlanLegacy(const DiskLibCreateParam *p, Bool child, const char *parentName,
           DiskLibCreatePlan *plan)
{
   if (p->adapterType != DISK_ADAPTER_IDE &&
       p->adapterType != DISK_ADAPTER_BUSLOGIC) {
      Log(LGPFX "Invalid adapter type (%d)\n", (int)p->adapterType);
      return DISKLIBERR_INVAL;
   }
   uint64 limit = p->adapterType == DISK_ADAPTER_IDE ? 0x10000000 : 0x20000000;
   if (p->capacity > limit) {
      Log(LGPFX "Too big a disk for legacy use (%" PRId64 ")\n",
          (int64)p->capacity);
      return DISKLIBERR_INVAL;
   }
   DiskLibError err = CheckGeometry(p, p->capacity, plan);
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   DiskGeometry legacy = {0, 0, 0};
   if (!child) {
      uint32 adjusted = 0;
      if (!DiskGeometry_ComputeLegacy(p->adapterType, p->capacity, &adjusted,
                                      &legacy)) {
         Log(LGPFX "Disk is too small\n");
         return DISKLIBERR_INVAL;
      }
      /* The disk holds what was asked for; the geometry covers its whole
       * cylinders, so a copy of another disk is never made smaller. */
      plan->geometry = legacy;
   }
   uint32 n = (uint32)((plan->capacity + kLegacyExtentSize - 1) /
                       kLegacyExtentSize);
   plan->magic = (DiskLibLegacyMagic *)calloc(n, sizeof *plan->magic);
   if (plan->magic == NULL) {
      PANIC_MEM_FAILURE();
   }
   uint64 left = plan->capacity;
   for (uint32 i = 0; i < n; i++) {
      uint64 len = left < kLegacyExtentSize ? left : kLegacyExtentSize;
      DiskLibExtentCreateParam *x =
         AddExtent(plan, DiskLibLegacyExtentName(p->fileName, i),
                   DISKEXT_SPARSE, len);
      left -= len;
      x->grainSize = 128;
      x->legacyType = DISKLIB_SPARSE_LEGACY;
      x->dynamicAllocGT = p->dynamicAllocGT;
      DiskLibLegacyMagic *m = &plan->magic[i];
      m->isRoot = !child;
      Str_Strcpy(m->driveType, p->adapterType == DISK_ADAPTER_IDE ? "ide" : "scsi",
                 sizeof m->driveType);
      m->diskNum = i;
      m->numDisks = n;
      m->totalCapacity = (uint32)plan->capacity;
      if (!child) {
         m->totalCylinders = legacy.cylinders;
         m->totalHeads = legacy.heads;
         m->totalSectors = legacy.sectors;
      } else {
         m->parentFileName = parentName;
      }
      x->legacyMagic = m;
   }
   return DISKLIBERR_SUCCESS;
}


DiskLibError
CheckDevice(const DiskLibCreateParam *p, const DeviceFacts *facts,
            const char *tooBig)
{
   if (facts->capacity >= kRawLimit) {
      Log(LGPFX "%s disk too big (%" PRId64 ", max: %" PRId64 ")\n", tooBig,
          (int64)facts->capacity, (int64)kRawLimit);
      return DISKLIBERR_RAWTOOBIG;
   }
   if ((p->adapterType == DISK_ADAPTER_IDE) != (facts->isIde != 0)) {
      Log(LGPFX "Mismatched adapter type (%d vs %d)\n", (int)p->adapterType,
          facts->isIde ? DISK_ADAPTER_IDE : DISK_ADAPTER_BUSLOGIC);
      return DISKLIBERR_INVALIDDEVICE;
   }
   return DISKLIBERR_SUCCESS;
}


void
TakeDeviceGeometry(const DeviceFacts *facts, DiskLibCreatePlan *plan)
{
   plan->capacity = facts->capacity;
   plan->geometry = facts->physical;
   plan->bios = facts->bios;
   plan->haveBios = TRUE;
}


/*
 * PlanPartitioned --
 *    Covers the device from sector 0 to its end: selected partitions map
 *    the device, unselected ones are zeros and hidden in the stored
 *    tables, table sectors map the "pt" file, the rest is zeros.
 */
DiskLibError
PlanPartitioned(DiskLibCreateParam *p, DiskLibCreatePlan *plan)
{
   PartitionList *list = p->partitions;
   const DeviceFacts *facts = &list->facts;
   DiskLibError err = CheckDevice(p, facts, "Partitioned device");
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   if (list->path == NULL || facts->partitionTree == NULL) {
      Log(LGPFX "Invalid create param\n");
      return DISKLIBERR_INVAL;
   }
   TakeDeviceGeometry(facts, plan);
   plan->tableFile = DiskLibExtentName(p->descriptorFile, "pt", 0);
   plan->tables = facts->partitionTree;
   /* A table's copy in the "pt" file holds 63 sectors. */
   uint64 perTrack = facts->physical.sectors;
   if (perTrack == 0 || perTrack > PARTITION_TABLE_SECTORS) {
      perTrack = PARTITION_TABLE_SECTORS;
   }

   uint64 pos = 0;
   uint32 next = 0;
   uint32 tablesMet = 0;
   while (pos < plan->capacity) {
      if (next == list->count) {
         AddZero(plan, plan->capacity - pos);
         break;
      }
      PartitionInfo *part = &list->partitions[next];
      Bool isTable = FALSE;
      uint64 region = part->start > pos ? part->start : plan->capacity;
      for (uint32 t = 0; t < facts->tableCount; t++) {
         uint64 s = facts->tableSectors[t];
         isTable = isTable || s == pos;
         if (s > pos && s < region) {
            region = s;
         }
      }
      if (part->start == pos) {
         if (part->selected) {
            DiskLibExtentCreateParam *x =
               AddExtent(plan, Dup(list->path), DISKEXT_FLAT, part->size);
            x->backingFileOffset = part->start;
         } else {
            AddZero(plan, part->size);
            if (!Partition_Hide(facts->partitionTree, part->entry)) {
               Log(LGPFX "Couldn't hide partition\n");
               return DISKLIBERR_INVAL;
            }
         }
         pos += part->size;
         next++;
      } else if (isTable) {
         uint64 n = region - pos < perTrack ? region - pos : perTrack;
         DiskLibExtentCreateParam *x =
            AddExtent(plan, Dup(plan->tableFile), DISKEXT_FLAT, n);
         x->backingFileOffset = (uint64)PARTITION_TABLE_SECTORS * tablesMet++;
         pos += n;
      } else {
         AddZero(plan, region - pos);
         pos = region;
      }
   }
   return DISKLIBERR_SUCCESS;
}


DiskLibError
PlanDorrek(DiskLibCreateParam *p, DiskLibCreatePlan *plan)
{
   if (p->dorrekUseFile) {
      int64 size = p->dorrekPath != NULL ? File_GetSizeByPath(p->dorrekPath) : -1;
      if (size < 0) {
         Log(LGPFX "Invalid create param\n");
         return DISKLIBERR_INVAL;
      }
      p->capacity = (uint64)size / DISKLIB_SECTOR_SIZE;
   }
   DiskLibError err = CheckGeometry(p, p->capacity, plan);
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   char *file;
   if (p->dorrekFlatr) {
      file = DiskLibExtentName(p->descriptorFile, "flatr", 0);
   } else if (p->dorrekRdm) {
      file = DiskLibExtentName(p->descriptorFile, "rdm", 0);
   } else if (p->dorrekUseFile) {
      file = Dup(p->dorrekPath);
   } else {
      file = DiskLibExtentName(p->descriptorFile, "flat", 0);
   }
   DiskLibExtentCreateParam *x = AddExtent(plan, file, DISKEXT_DORREK,
                                           plan->capacity);
   /* An existing file is the extent; nothing new is made. */
   x->allocate = p->dorrekUseFile && !p->dorrekFlatr && !p->dorrekRdm;
   return DISKLIBERR_SUCCESS;
}

} // namespace


Bool
DiskLibCreateType_Has(uint32 type, uint32 mask)
{
   return type > 0 && type < DISK_CREATE_MAX &&
          (kTypeProperties[type] & mask) == mask;
}


char *
DiskLibExtentName(const char *disk, const char *suffix, uint32 number)
{
   char *base;
   const char *ext;
   SplitName(disk, FALSE, &base, &ext);
   char *name = number != 0
                   ? Str_Asprintf(NULL, "%s-%s%03u%s", base, suffix, number, ext)
                   : Str_Asprintf(NULL, "%s-%s%s", base, suffix, ext);
   free(base);
   if (name == NULL) {
      PANIC_MEM_FAILURE();
   }
   return name;
}


char *
DiskLibLegacyExtentName(const char *disk, uint32 index)
{
   if (index == 0) {
      return Dup(disk);
   }
   char *base;
   const char *ext;
   SplitName(disk, TRUE, &base, &ext);
   char *name = Str_Asprintf(NULL, "%s-%02u%s", base, index + 1, ext);
   free(base);
   if (name == NULL) {
      PANIC_MEM_FAILURE();
   }
   return name;
}


DiskLibError
DiskLibCreatePlan_Build(DiskLibCreateParam *p, Bool child,
                        const char *parentName, DiskLibCreatePlan *plan)
{
   const DiskLibOptions *o = DiskLib_GetOptions();
   DiskLibError err = DISKLIBERR_SUCCESS;

   memset(plan, 0, sizeof *plan);
   plan->link.encryption = p->encryption;
   switch (p->createType) {
   case DISK_CREATE_CUSTOM: {
      if (p->numExtents == 0 || p->extents == NULL) {
         Log(LGPFX "Invalid create param\n");
         return DISKLIBERR_INVAL;
      }
      plan->link.descriptorFile = Dup(p->descriptorFile);
      for (uint32 i = 0; i < p->numExtents; i++) {
         DiskLibExtentCreateParam *x = AddExtent(plan, NULL, 0, 0);
         *x = p->extents[i];
         x->backingFile = Dup(p->extents[i].backingFile);
         plan->capacity += x->length;
      }
      if (!DiskGeometry_Compute(p->adapterType, plan->capacity,
                                &plan->geometry)) {
         Log(LGPFX "Invalid disk size of %" PRId64 " sectors specified\n",
             (int64)plan->capacity);
         return DISKLIBERR_INVAL;
      }
      break;
   }
   case DISK_CREATE_MONOLITHIC_SPARSE: {
      if (DISKLIB_FAILED(err = NeedName(p->fileName)) ||
          DISKLIB_FAILED(err = CheckGeometry(p, p->capacity, plan))) {
         return err;
      }
      DiskLibExtentCreateParam *x =
         AddExtent(plan, Dup(p->fileName), DISKEXT_SPARSE, plan->capacity);
      x->grainSize = p->grainSize;
      x->embeddedDescSize = o->defaultEmbeddedDescSize;
      x->legacyType = DISKLIB_SPARSE_NEW;
      break;
   }
   case DISK_CREATE_MONOLITHIC_FLAT: {
      if (DISKLIB_FAILED(err = NeedName(p->descriptorFile)) ||
          DISKLIB_FAILED(err = CheckGeometry(p, p->capacity, plan))) {
         return err;
      }
      plan->link.descriptorFile = Dup(p->descriptorFile);
      DiskLibExtentCreateParam *x =
         AddExtent(plan, DiskLibExtentName(p->descriptorFile, "flat", 0),
                   DISKEXT_FLAT, plan->capacity);
      x->create = TRUE;
      x->allocate = p->allocate;
      break;
   }
   case DISK_CREATE_LEGACY_SPARSE:
      if (DISKLIB_FAILED(err = NeedName(p->fileName))) {
         return err;
      }
      err = PlanLegacy(p, child, parentName, plan);
      break;
   case DISK_CREATE_2GB_SPARSE:
   case DISK_CREATE_2GB_FLAT: {
      Bool sparse = p->createType == DISK_CREATE_2GB_SPARSE;
      uint64 size = sparse ? o->twoGBSparseExtentSize : o->twoGBFlatExtentSize;
      if (DISKLIB_FAILED(err = NeedName(p->descriptorFile)) ||
          DISKLIB_FAILED(err = CheckGeometry(p, p->capacity, plan))) {
         return err;
      }
      if (size == 0) {
         Log(LGPFX "Invalid create param\n");
         return DISKLIBERR_INVAL;
      }
      plan->link.descriptorFile = Dup(p->descriptorFile);
      Split(plan, p->descriptorFile, sparse ? "s" : "f",
            sparse ? DISKEXT_SPARSE : DISKEXT_FLAT, size);
      for (uint32 i = 0; i < plan->link.numExtents; i++) {
         DiskLibExtentCreateParam *x = &plan->link.extents[i];
         if (sparse) {
            x->grainSize = p->grainSize;
            x->legacyType = DISKLIB_SPARSE_NEW;
         } else {
            x->create = TRUE;
            x->allocate = p->allocate;
         }
      }
      break;
   }
   case DISK_CREATE_FULL_DEVICE: {
      if (p->device == NULL || p->descriptorFile == NULL) {
         Log(LGPFX "Invalid create param\n");
         return DISKLIBERR_INVAL;
      }
      DeviceFacts facts;
      err = DeviceGetFacts(p->device, &facts);
      if (DISKLIB_FAILED(err) ||
          DISKLIB_FAILED(err = CheckDevice(p, &facts, "Full device"))) {
         return err;
      }
      TakeDeviceGeometry(&facts, plan);
      plan->link.descriptorFile = Dup(p->descriptorFile);
      AddExtent(plan, Dup(p->device), DISKEXT_FLAT, plan->capacity);
      break;
   }
   case DISK_CREATE_PARTITIONED_DEVICE:
      if (p->partitions == NULL || p->descriptorFile == NULL) {
         Log(LGPFX "Invalid create param\n");
         return DISKLIBERR_INVAL;
      }
      plan->link.descriptorFile = Dup(p->descriptorFile);
      err = PlanPartitioned(p, plan);
      break;
   case DISK_CREATE_DORREK:
      if (DISKLIB_FAILED(err = NeedName(p->descriptorFile))) {
         return err;
      }
      plan->link.descriptorFile = Dup(p->descriptorFile);
      err = PlanDorrek(p, plan);
      break;
   case DISK_CREATE_DORREK_SPARSE: {
      if (DISKLIB_FAILED(err = NeedName(p->descriptorFile)) ||
          DISKLIB_FAILED(err = CheckGeometry(p, p->capacity, plan))) {
         return err;
      }
      plan->link.descriptorFile = Dup(p->descriptorFile);
      DiskLibExtentCreateParam *x =
         AddExtent(plan, DiskLibExtentName(p->descriptorFile, "s", 0),
                   DISKEXT_DORREKSPARSE, plan->capacity);
      x->grainSize = p->grainSize;
      break;
   }
   default:
      Log(LGPFX "Unsupported create type (%d)\n", (int)p->createType);
      return DISKLIBERR_INVAL;
   }
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   plan->openName = Dup(plan->link.descriptorFile != NULL
                           ? plan->link.descriptorFile
                           : plan->link.extents[0].backingFile);
   return DISKLIBERR_SUCCESS;
}


void
DiskLibCreatePlan_Free(DiskLibCreatePlan *plan)
{
   for (uint32 i = 0; i < plan->link.numExtents; i++) {
      free(plan->link.extents[i].backingFile);
   }
   free(plan->link.extents);
   free(plan->link.descriptorFile);
   free(plan->openName);
   free(plan->tableFile);
   free(plan->magic);
   memset(plan, 0, sizeof *plan);
}
