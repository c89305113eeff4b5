/* blockListExtent.cpp --
 *    The block-list extent: opens the block list of a "blklst://" path,
 *    opens its logical units read-only and serves transfers by mapping
 *    each byte range onto a unit. This host has no SCSI enumeration
 *    interface and no lease registration, so the open stops before it
 *    connects.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "blockListExtent.h"
#include "descriptor.h"
#include "log.h"
#include "util.h"
#include "vm_assert.h"

namespace {

/* The context word of the block list: the open flags without the lock
 * flag, and the units opened on the host, for Poll. */
struct ExtentContext {
   uint32 flags;
   uint32 numUnits;
   // The handles are borrowed: each belongs to its Unit and is closed by LunClose, while
   // FreeContext frees only the array.
   AIOMgrHandle **units;
};

int LunOpen(BlockList *list, uint32 protocol, const char *name,
            void **handle);
int LunClose(BlockList *list, uint32 protocol, const char *name,
             void *handle);
DiskLibError MakeExtent(BlockListClient *client, BlockList *list,
                        ExtentContext *context, const char *path,
                        uint32 privSize, DiskExtent **extent);

const char kPrefix[] = "blklst://";
// sizeof counts the terminating NUL as well: the literal takes 10 bytes, the length is 9.
const size_t kPrefixLen = sizeof kPrefix - 1;
const char kZeroUnit[] = "<ZERO>";
const uint32 kLeaseSeconds = 150;

// ext has to stay the first member, because the methods cast the DiskExtent they are given
// straight to this type. client, list and context belong to the extent and go in BlkClose.
struct BlockListExtent {
   DiskExtent ext;
   BlockListClient *client;
   BlockList *list;
   char *path;
   uint32 blockSize;
   uint64 capacity;         /* blocks */
   Bool leaseRegistered;
   // The host gets the address of this member, so the extent must not move or be freed before
   // dropLease.
   BlockListLease lease;
   ExtentContext *context;
};

/* A unit opened on the host. */
struct Unit {
   AIOMgrHandle *handle;
   ScsiEnumUnit *unit;
};

// MakeExtent turns this refusal into DISKLIBERR_IOMGR and takes the extent down again, so with
// this table no open can succeed.
DiskLibError
NoLease(BlockListLease *, uint32)
{
   return DISKLIBERR_NOTSUPPORTED;
}


void
DropNoLease(BlockListLease *)
{
}


const BlockListExtentHost kThisHost = {
   ScsiEnum_Prepare, ScsiEnum_OpenUnit, ScsiEnum_ReleaseUnit, ScsiEnum_Release,
   NoLease, DropNoLease,
};

// Read anew at each call instead of being kept per extent, so it may change only while no
// block-list extent is open; otherwise dropLease and release would go to another host than prepare
// did.
const BlockListExtentHost *host = &kThisHost;


// n may be 0, which gives an allocated empty string; the caller can therefore free every part of a
// split path alike.
char *
Dup(const char *s, size_t n)
{
   char *d = (char *)malloc(n + 1);
   if (d == NULL) {
      PANIC_MEM_FAILURE();
   }
   memcpy(d, s, n);
   d[n] = '\0';
   return d;
}


/* The zero unit is the LUN "<ZERO>", whatever its number. */
Bool
IsZeroUnit(const char *name)
{
   size_t n = sizeof kZeroUnit - 1;
   // A match of the first 6 characters proves that name[6] may be read. "<ZERO>" and "<ZERO>/3"
   // are zero units, "<ZERO>3" is not.
   return strncmp(name, kZeroUnit, n) == 0 &&
          (name[n] == '\0' || name[n] == '/');
}


void
FreeContext(ExtentContext *context)
{
   if (context != NULL) {
      free(context->units);
      free(context);
   }
}


/* Ends what a started list holds and the connection. */
void
EndList(BlockListClient *client, BlockList *list)
{
   if (list != NULL) {
      // I/O ends before the list is given up, and the list goes before the connection it came
      // over. A list whose start failed does not come here; BlkOpen gives that one up with
      // BlockList_Done alone.
      BlockList_EndIO(list);
      BlockList_Done(client, list);
   }
   BlockList_Disconnect(client);
}


DiskLibError
BlockListError(uint32 code)
{
   return DiskLib_MakeError(DISKLIBERR_BLKLST, code);
}


// Works in stages (split, prepare, connect, fetch the list, start it, build the extent) and on a
// failure undoes the stages already passed. A successful prepare is matched by one host->release:
// here when a later stage fails, in BlkClose otherwise.
DiskLibError
BlkOpen(uint32 flags, uint32, const char *rest, const char *, uint32 privSize,
        uint64 firstSector, uint64 length, DiskDataKey *key,
        DiskExtent **extent)
{
   char *disk, *server, *name, *tail;

   *extent = NULL;
   /* Always the whole disk. */
   if (firstSector != 0 || length != 0 || key != NULL) {
      NOT_IMPLEMENTED();
   }
   if (!BlockListPath_Split(rest, &disk, &server, &name, &tail)) {
      return DISKLIBERR_INVAL;
   }
   DiskLibError err = host->prepare();
   if (DISKLIB_FAILED(err)) {
      free(disk);
      free(server);
      free(name);
      free(tail);
      return err;
   }

   BlockListClient *client = NULL;
   BlockList *list = NULL;
   uint32 code = BlockList_Connect(BLOCKLIST_PROTO_DEFAULT, server, name, tail,
                                   &client);
   ExtentContext *context = NULL;
   if (code == BLOCKLIST_SUCCESS) {
      context = (ExtentContext *)calloc(1, sizeof *context);
      if (context == NULL) {
         PANIC_MEM_FAILURE();
      }
      context->flags = flags & ~(uint32)DISKLIB_FLAG_LOCK;
      // Both callbacks reach the context through BlockList_GetContext, so the context has to
      // outlive the list.
      code = BlockList_GetBlockList(client, disk, BLOCKLIST_MAP_VIRTDISK,
                                    context, LunOpen,
                                    LunClose, &list);
      if (code == BLOCKLIST_SUCCESS) {
         code = BlockList_StartIO(list);
         if (code != BLOCKLIST_SUCCESS) {
            BlockList_Done(client, list);
            list = NULL;
         }
      }
      if (code != BLOCKLIST_SUCCESS) {
         BlockList_Disconnect(client);
         FreeContext(context);
      }
   }
   free(disk);
   free(server);
   free(name);
   free(tail);
   if (code != BLOCKLIST_SUCCESS) {
      host->release();
      return BlockListError(code);
   }
   // Client, list and context change owner here. MakeExtent ends them itself when it fails, which
   // leaves only the release that matches prepare.
   err = MakeExtent(client, list, context, rest, privSize, extent);
   if (DISKLIB_FAILED(err)) {
      host->release();
   }
   return err;
}


DiskLibError
BlkClose(DiskExtent *extent)
{
   BlockListExtent *b = (BlockListExtent *)extent;

   // The lease goes first, so that no renewal can reach a list that is being ended. The context
   // goes after the list, because LunClose still looks its unit up there.
   if (b->leaseRegistered) {
      host->dropLease(&b->lease);
   }
   EndList(b->client, b->list);
   host->release();
   FreeContext(b->context);
   free(b->path);
   free(b);
   return DISKLIBERR_SUCCESS;
}


/* Moves v to unit at physical, or serves it from the zero unit. */
void
Transfer(Unit *unit, uint64 physical, IOVector *v, DiskLibIOCompletion *rec)
{
   // NULL is the handle LunOpen leaves for the zero unit. A read gets zeros in its buffers, a
   // write is left without effect, and both complete at once for the full byte count.
   if (unit == NULL) {
      if (v->read) {
         for (uint32 i = 0; i < v->numEntries; i++) {
            IOVectorEntry *e = &v->entries[i];
            if (e->iov_base != IOVECTOR_PLACEHOLDER_BASE) {
               memset(e->iov_base, 0, e->iov_len);
            }
         }
      }
      IOCompletion_Finish(rec, v->numBytes, DISKLIBERR_SUCCESS);
      return;
   }
   // The piece completes on its own wrapper of rec, so a vector split over several units ends only
   // when the bytes of all its pieces are in.
   AIOMgr_Queue(unit->handle, v->entries, (int)v->numEntries, !v->read,
                physical, v->numBytes, NULL, IOCompletion_PieceDone,
                IOCompletion_WrapPiece(rec, v->numBytes));
}


/*
 * BlkRWv --
 *    Splits the vector where the mappings of the block list end; each
 *    part goes to its unit.
 */
DiskLibError
BlkRWv(DiskExtent *extent, DiskLink *, IOVector *iov, DiskLibIOCompletion *rec)
{
   BlockListExtent *b = (BlockListExtent *)extent;
   uint32 renewal = __atomic_load_n(&b->lease.result, __ATOMIC_ACQUIRE);

   if (renewal != BLOCKLIST_SUCCESS) {
      return BlockListError(renewal);
   }
   // The loop eats req from the front, so it works on a copy and leaves the caller's vector alone.
   // Up to 16 entries fit on the stack; allocated ones are freed at the end.
   IOVectorEntry inlineEntries[16];
   IOVector req;
   IOVector_CopyInto(iov, 16, inlineEntries, &req);
   uint64 pos = req.startSector * DISKLIB_SECTOR_SIZE;
   Bool started = FALSE;
   DiskLibError err = DISKLIBERR_ASYNC;
   while (req.numBytes > 0) {
      void *handle = NULL;
      uint64 physical = 0, left = 0;
      if (BlockList_Map(b->list, pos, &handle, &physical, &left) !=
             BLOCKLIST_SUCCESS ||
          (left < req.numBytes && left < DISKLIB_SECTOR_SIZE)) {
         /* Beyond the map, or a mapping that holds no whole sector. */
         err = DISKLIBERR_INVAL;
         break;
      }
      started = TRUE;
      if (req.numBytes <= left) {
         Transfer((Unit *)handle, physical, &req, rec);
         break;
      }
      // Only whole sectors are split off. With 512-byte sectors and left = 1300, n is 2: 1024
      // bytes go out and pos moves on by 1024. If the next round then finds left = 276, that is
      // enough only for a request with at most 276 bytes to go.
      uint64 n = left / DISKLIB_SECTOR_SIZE;
      IOVector *part = IOVector_Split(&req, n, DISKLIB_SECTOR_SIZE);
      Transfer((Unit *)handle, physical, part, rec);
      IOVector_Free(part);
      pos += n * DISKLIB_SECTOR_SIZE;
   }
   if (err != DISKLIBERR_ASYNC && started) {
      /* The parts under way report themselves; the rest fails here. */
      IOCompletion_Finish(rec, req.numBytes, err);
      // Once a part is under way the caller may hear of the outcome only through rec. When nothing
      // was started, the error is returned and rec stays untouched.
      err = DISKLIBERR_ASYNC;
   }
   free(req.allocEntries);
   return err;
}


DiskLibError
BlkGetInfo(DiskExtent *extent, ExtentInfo **info)
{
   BlockListExtent *b = (BlockListExtent *)extent;
   *info = ExtentInfo_New(b->path, b->capacity, b->capacity * b->blockSize,
                          DISKEXT_BLKLST);
   return DISKLIBERR_SUCCESS;
}


DiskLibError
BlkSetInfo(DiskExtent *extent, const ExtentInfo *info)
{
   DiskExtent_TakeFileName(&((BlockListExtent *)extent)->path, info);
   return DISKLIBERR_SUCCESS;
}


/* The property as a number in base, or def when it is absent. */
uint32
Number(BlockList *list, const char *name, int base, uint32 def)
{
   char *v = BlockList_GetProperty(list, name);
   if (v == NULL) {
      return def;
   }
   // strtoul stops at the first character that is no digit of base. Text without any digit gives 0
   // and not def, which serves only an absent property.
   uint32 n = (uint32)strtoul(v, NULL, base);
   free(v);
   return n;
}


DiskLibError
BlkGetLegacyInfo(DiskExtent *extent, LegacyDiskInfo **out)
{
   BlockListExtent *b = (BlockListExtent *)extent;
   LegacyDiskInfo *info = (LegacyDiskInfo *)calloc(1, sizeof *info);
   if (info == NULL) {
      PANIC_MEM_FAILURE();
   }
   info->memberCount = 1;
   info->totalCapacity = info->memberCapacity = b->capacity;
   info->cid = Number(b->list, "CID", 16, 1);
   info->toolsVersion = Number(b->list, "ddb.toolsVersion", 10, 0);
   info->virtualHWVersion = Number(b->list, "ddb.virtualHWVersion", 10, 0);
   info->adapterType = 2;
   char *adapter = BlockList_GetProperty(b->list, "ddb.adapterType");
   if (adapter != NULL && Descriptor_AdapterRow(adapter) != 0) {
      info->adapterType = Descriptor_AdapterRow(adapter);
   }
   free(adapter);
   info->cylinders = Number(b->list, "ddb.geometry.cylinders", 10, 0);
   info->heads = Number(b->list, "ddb.geometry.heads", 10, 0);
   info->sectors = Number(b->list, "ddb.geometry.sectors", 10, 0);
   // One missing or zero part discards the whole stored geometry. 8 heads of 64 sectors make 512
   // sectors a cylinder, so a capacity of 2097152 gives 4096 cylinders.
   if (info->cylinders == 0 || info->heads == 0 || info->sectors == 0) {
      info->heads = 8;
      info->sectors = 64;
      info->cylinders = (uint32)(b->capacity / 512);
   }
   *out = info;
   return DISKLIBERR_SUCCESS;
}


Bool
BlkPoll(DiskExtent *extent)
{
   ExtentContext *c = ((BlockListExtent *)extent)->context;
   for (uint32 i = 0; i < c->numUnits; i++) {
      // Returns at the first unit that reports something, so later units may get their turn only
      // in a following call; FALSE means that none of them did.
      if (AIOMgr_Poll(c->units[i], 0, 0)) {
         return TRUE;
      }
   }
   return FALSE;
}

/*
 * LunOpen --
 *    Units open read-only only: the zero unit needs nothing, any other
 *    is opened through the SCSI enumeration interface.
 */
int
LunOpen(BlockList *list, uint32, const char *name,
                        void **handle)
{
   ExtentContext *c =
      (ExtentContext *)BlockList_GetContext(list);

   *handle = NULL;
   if ((c->flags & DISKLIB_FLAG_READ_ONLY) == 0) {
      return EACCES;
   }
   if (IsZeroUnit(name)) {
      return 0;
   }
   Unit *u = (Unit *)calloc(1, sizeof *u);
   if (u == NULL) {
      PANIC_MEM_FAILURE();
   }
   DiskLibError err = host->openUnit(name, &u->unit, &u->handle);
   if (DISKLIB_FAILED(err)) {
      free(u);
      return (int)err;
   }
   // The unit is listed only once it is open, so BlkPoll never meets a half-made one. For the
   // first unit c->units is NULL and realloc acts as malloc.
   AIOMgrHandle **units = (AIOMgrHandle **)realloc(
      c->units, (c->numUnits + 1) * sizeof *units);
   if (units == NULL) {
      PANIC_MEM_FAILURE();
   }
   c->units = units;
   c->units[c->numUnits++] = u->handle;
   *handle = u;
   return 0;
}


int
LunClose(BlockList *list, uint32, const char *,
                         void *handle)
{
   ExtentContext *c =
      (ExtentContext *)BlockList_GetContext(list);
   Unit *u = (Unit *)handle;

   if (u == NULL) {
      return 0;
   }
   // Taken off the list before it is closed, so that BlkPoll cannot poll a closed handle. The last
   // entry fills the gap: closing A in [A, B, C] leaves [C, B].
   for (uint32 i = 0; i < c->numUnits; i++) {
      if (c->units[i] == u->handle) {
         c->units[i] = c->units[--c->numUnits];
         break;
      }
   }
   AIOMgr_Close(u->handle);
   host->releaseUnit(u->unit);
   free(u);
   return 0;
}


/*
 * MakeExtent --
 *    client, list (started), context: taken over; path: the path text;
 *    privSize: the opener's area; extent: the new extent.
 */
DiskLibError
MakeExtent(BlockListClient *client, BlockList *list,
                     ExtentContext *context, const char *path,
                     uint32 privSize, DiskExtent **extent)
{
   BlockListExtent *b = (BlockListExtent *)DiskExtent_Alloc(
      &diskExtentBlockListOps, sizeof *b, privSize);
   b->client = client;
   b->list = list;
   b->context = context;
   b->path = Util_StrdupOrPanic(-1, path, __FILE__, __LINE__);
   b->blockSize = BlockList_GetBlockSize(list);
   b->capacity = BlockList_GetSize(list) / b->blockSize;
   b->lease.client = client;
   b->lease.list = list;
   // The lease must be complete before registerLease, as a renewal may come as soon as the host
   // knows it. Nothing clears a failure later: BlockListExtent_RenewLease writes result only when
   // a renewal fails.
   b->lease.result = BLOCKLIST_SUCCESS;
   b->lease.renew = BlockListExtent_RenewLease;
   if (DISKLIB_FAILED(host->registerLease(&b->lease, kLeaseSeconds))) {
      EndList(client, list);
      FreeContext(context);
      free(b->path);
      free(b);
      *extent = NULL;
      return DISKLIBERR_IOMGR;
   }
   b->leaseRegistered = TRUE;
   *extent = &b->ext;
   return DISKLIBERR_SUCCESS;
}

} // namespace


const DiskExtentOps diskExtentBlockListOps = {
   "blklst",
   BlkOpen,
   BlkClose,
   DiskExtent_RouteWhole,
   BlkRWv,
   DiskExtentDefault_ValidateCreate,
   DiskExtentDefault_PlanCreate,
   DiskExtentDefault_Create,
   DiskExtentDefault_CreateString,
   DiskExtentDefault_DescriptorString,
   DiskExtentDefault_SparseQuery,
   BlkGetInfo,
   BlkSetInfo,
   DiskExtentDefault_GetFragmentation,
   DiskExtentDefault_Defragment,
   DiskExtentDefault_Shrink,
   DiskExtentDefault_ShrinkableSectors,
   DiskExtentDefault_Check,
   DiskExtentDefault_Repair,
   DiskExtentDefault_FreeCheck,
   BlkGetLegacyInfo,
   DiskExtentDefault_SetLegacyInfo,
   BlkPoll,
   DiskExtentDefault_SetIOMode,
   DiskExtentDefault_FlushPeriodic,
   DiskExtentDefault_SpaceUsed,
};


Bool
BlockListPathIs(const char *path)
{
   return strncasecmp(path, kPrefix, kPrefixLen) == 0 &&
          strchr(path, '@') != NULL;
}


/*
 * BlockListPath_Split --
 *    path: "blklst://" disk "@" server ["?" name ["/" rest]].
 */
Bool
BlockListPath_Split(const char *path, char **disk, char **server, char **name,
                    char **rest)
{
   if (!BlockListPathIs(path)) {
      return FALSE;
   }
   const char *p = path + kPrefixLen;
   const char *at = strchr(p, '@');
   if (at == NULL) {
      return FALSE;
   }
   const char *q = strchr(at + 1, '?');
   *disk = Dup(p, (size_t)(at - p));
   if (q == NULL) {
      *server = Dup(at + 1, strlen(at + 1));
      *name = Dup("", 0);
      *rest = Dup("", 0);
      return TRUE;
   }
   *server = Dup(at + 1, (size_t)(q - at - 1));
   const char *slash = strchr(q + 1, '/');
   if (slash == NULL) {
      *name = Dup(q + 1, strlen(q + 1));
      *rest = Dup("", 0);
   } else {
      *name = Dup(q + 1, (size_t)(slash - q - 1));
      *rest = Dup(slash + 1, strlen(slash + 1));
   }
   return TRUE;
}


void
BlockListExtent_SetHost(const BlockListExtentHost *h)
{
   host = h != NULL ? h : &kThisHost;
}


uint32
BlockListExtent_RenewLease(BlockListLease *lease)
{
   uint32 code = BlockList_Renew(lease->client, lease->list);
   if (code != BLOCKLIST_SUCCESS) {
      __atomic_store_n(&lease->result, code, __ATOMIC_RELEASE);
   }
   return code;
}


// The list still belongs to the extent and ends with it. The extent must have been opened by
// BlkOpen, as its type is not checked.
BlockList *
BlockListExtent_GetBlockList(DiskExtent *extent)
{
   return ((BlockListExtent *)extent)->list;
}
