/* extent.cpp --
 *    Selection of an extent kind's operation table and the default
 *    operations that kinds put into the slots they have no use for.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diskLibInt.h"
#include "file.h"
#include "foreignImage.h"
#include "log.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

namespace {

/* The table of each kind 0 to 9; kinds 7 (and 10) have none. The units
 * of the kinds fill their entries as they are built. */
const DiskExtentOps *kKindTables[] = {
   &diskExtentSparseOps,       /* 0 */
   &diskExtentFlatOps,         /* 1 */
   &diskExtentZeroOps,         /* 2 */
   &diskExtentDorrekOps,       /* 3 */
   &diskExtentVpcSparseOps,    /* 4 */
   &diskExtentNbdOps,          /* 5 */
   &diskExtentVpcFlatOps,      /* 6 */
   NULL,                /* 7 */
   &diskExtentDorrekSparseOps, /* 8 */
   &diskExtentBlockListOps,    /* 9 */
};

} // namespace


// A single process-wide pointer with no lock around it; a later DiskExtent_SetUpHook call simply
// replaces the earlier hook.
DiskLinkUpHookFn diskExtentUpHook;


void
DiskExtent_SetUpHook(DiskLinkUpHookFn hook)
{
   diskExtentUpHook = hook;
}


// Swaps the table of one kind and hands back the previous one, so a caller can put it back later.
// Registering NULL takes the kind out of use: DiskExtent_HasOps then answers FALSE for it and
// DiskExtent_OpsForKind must not be called.
const DiskExtentOps *
DiskExtent_RegisterKind(uint32 kind, const DiskExtentOps *ops)
{
   ASSERT(kind < sizeof kKindTables / sizeof kKindTables[0]);
   const DiskExtentOps *old = kKindTables[kind];
   kKindTables[kind] = ops;
   return old;
}


// For kinds that hold every sector of their range themselves: the request goes on whole, marked
// DISKLIB_RANGE_HELD, with no split into held and missing parts. Note that link and upper come
// before the extent in the onward call.
DiskLibError
DiskExtent_RouteWhole(DiskExtent *extent, DiskLink *link, DiskChain *upper,
                      IOVector *iov, DiskLibIOCompletion *rec, void *tag)
{
   return DiskExtent_UpHook(link, upper, extent, iov, rec, tag,
                            DISKLIB_RANGE_HELD);
}


// The question to ask before DiskExtent_OpsForKind when the kind comes from outside. Kind 7 lies
// within the array but has a NULL entry, kind 10 lies past its end; both give FALSE.
Bool
DiskExtent_HasOps(uint32 kind)
{
   return kind < sizeof kKindTables / sizeof kKindTables[0] &&
          kKindTables[kind] != NULL;
}


const DiskExtentOps *
DiskExtent_OpsForKind(uint32 kind)
{
   // The bounds test must come first, since the second test indexes the array.
   if (kind >= sizeof kKindTables / sizeof kKindTables[0] ||
       kKindTables[kind] == NULL) {
      NOT_REACHED();
   }
   return kKindTables[kind];
}


// The caller owns the result and releases it with ExtentInfo_Free. The name is copied, and a NULL
// name stays NULL. Capacity counts sectors, as ReportWholeExtent multiplies it by the sector size.
ExtentInfo *
ExtentInfo_New(const char *fileName, uint64 capacity, uint64 hostSize,
               uint32 kind)
{
   // Zeroed memory leaves extra1 and extra2 NULL, so ExtentInfo_Free works even when no kind fills
   // them.
   ExtentInfo *i = (ExtentInfo *)calloc(1, sizeof *i);
   if (i == NULL) {
      PANIC_MEM_FAILURE();
   }
   if (fileName != NULL) {
      i->fileName = Util_StrdupOrPanic(-1, fileName, __FILE__, __LINE__);
   }
   i->capacity = capacity;
   i->hostSize = hostSize;
   i->kind = kind;
   return i;
}


void
DiskExtent_TakeFileName(char **path, const ExtentInfo *info)
{
   // Copy first, free second: the new name may be the very string that *path points to.
   char *copy = Util_StrdupOrPanic(-1, info->fileName, __FILE__, __LINE__);
   free(*path);
   *path = copy;
}


// NULL is accepted; ReportWholeExtent depends on this when getInfo fails and leaves no info.
void
ExtentInfo_Free(ExtentInfo *info)
{
   if (info == NULL) {
      return;
   }
   free(info->fileName);
   free(info->extra1);
   free(info->extra2);
   free(info);
}


DiskLibError
DiskExtentDefault_ValidateCreate(const DiskLibExtentCreateParam *)
{
   return DISKLIBERR_SUCCESS;
}


// Lets the create go ahead and adds nothing to the file list, so such an extent asks for no host
// space.
void
DiskExtentDefault_PlanCreate(const DiskLibExtentCreateParam *,
                             DiskLibFileList *, Bool *canProceed)
{
   *canProceed = TRUE;
}


DiskLibError
DiskExtentDefault_Create(const DiskLibExtentCreateParam *, DiskDataKey *,
                         uint64, DiskLibProgress *)
{
   return DISKLIBERR_SUCCESS;
}


char *
DiskExtentDefault_CreateString(const DiskLibExtentCreateParam *, const char *,
                               char **)
{
   // No neutral answer exists for this slot, so a kind whose create string can be asked for must
   // supply its own operation.
   NOT_REACHED();
}


// Returns a heap copy rather than a literal, because the caller owns the string and frees it like
// one from DiskExtent_QuotedName.
char *
DiskExtentDefault_DescriptorString(DiskExtent *)
{
   return Util_StrdupOrPanic(-1, "", __FILE__, __LINE__);
}


uint64
DiskExtentDefault_SparseQuery(const DiskLibExtentCreateParam *)
{
   NOT_REACHED();
}


DiskLibError
DiskExtentDefault_SetInfo(DiskExtent *, const ExtentInfo *)
{
   return DISKLIBERR_SUCCESS;
}


// Adds nothing to either count. Both are zero, so a ratio formed from this extent alone would
// divide by zero.
DiskLibError
DiskExtentDefault_GetFragmentation(DiskExtent *, uint32 *fragmented,
                                   uint32 *allocated)
{
   *fragmented = 0;
   *allocated = 0;
   return DISKLIBERR_SUCCESS;
}


namespace {

/* Nothing to rearrange: the whole extent counts as done at once. */
DiskLibError
ReportWholeExtent(DiskExtent *extent, DiskLibIOCompletion *rec)
{
   const DiskExtentOps *ops = (const DiskExtentOps *)extent->hdr.ops;
   ExtentInfo *info = NULL;
   DiskLibError err = ops->getInfo(extent, &info);
   uint64 bytes = 0;

   // Without info the byte count stays 0, so a failure is never reported as progress. On success,
   // 2048 sectors of 512 bytes would count as 1048576 bytes.
   if (DISKLIB_SUCCEEDED(err)) {
      bytes = info->capacity * DISKLIB_SECTOR_SIZE;
   }
   ExtentInfo_Free(info);
   // The outcome, error included, travels through rec. The return value is therefore
   // DISKLIBERR_ASYNC even after a failed getInfo; returning the error as well would report it
   // twice.
   IOCompletion_Finish(rec, bytes, err);
   return DISKLIBERR_ASYNC;
}

} // namespace


DiskLibError
DiskExtentDefault_Defragment(DiskExtent *extent, DiskLibIOCompletion *rec,
                             DiskLibProgress *)
{
   return ReportWholeExtent(extent, rec);
}


DiskLibError
DiskExtentDefault_Shrink(DiskExtent *extent, DiskLibIOCompletion *rec,
                         DiskLibProgress *, Bool, uint32)
{
   return ReportWholeExtent(extent, rec);
}


// TRUE with a count of 0 means the answer is known and there is nothing to reclaim.
Bool
DiskExtentDefault_ShrinkableSectors(Bool, DiskExtent *, uint64 *sectors)
{
   *sectors = 0;
   return TRUE;
}


// Passes without looking at anything. The result is set to NULL, which is why
// DiskExtentDefault_FreeCheck has nothing to release.
DiskLibError
DiskExtentDefault_Check(DiskExtent *, Bool, DiskLibCheckResult **result)
{
   if (result != NULL) {
      *result = NULL;
   }
   return DISKLIBERR_SUCCESS;
}


DiskLibError
DiskExtentDefault_Repair(DiskExtent *, DiskLibCheckResult *)
{
   return DISKLIBERR_SUCCESS;
}


void
DiskExtentDefault_FreeCheck(DiskLibCheckResult *)
{
}


DiskLibError
DiskExtentDefault_GetLegacyInfo(DiskExtent *, LegacyDiskInfo **)
{
   NOT_REACHED();
}


DiskLibError
DiskExtentDefault_SetLegacyInfo(DiskExtent *, const LegacyDiskInfo *)
{
   NOT_REACHED();
}


Bool
DiskExtentDefault_Poll(DiskExtent *)
{
   return FALSE;
}


DiskLibError
DiskExtentDefault_SetIOMode(DiskExtent *, uint32)
{
   return DISKLIBERR_SUCCESS;
}


void
DiskExtentDefault_FlushPeriodic(DiskExtent *)
{
}


/* A kind without an allocation map marks nothing and has no overhead. */
DiskLibError
DiskExtentDefault_SpaceUsed(DiskExtent *, uint32, BitSet *, uint64 *overhead)
{
   if (overhead != NULL) {
      *overhead = 0;
   }
   return DISKLIBERR_SUCCESS;
}


// Puts the kind's struct and its private area into one zeroed block, so a single free() releases
// both. The size is that of the kind's own struct, which must begin with its DiskExtent because
// the block is used through both types.
DiskExtent *
DiskExtent_Alloc(const void *ops, size_t size, uint32 privSize)
{
   // Rounds the struct size up so that the private area is aligned for any type: with an alignment
   // of 16, a size of 100 becomes 112.
   size_t head = (size + alignof(max_align_t) - 1) / alignof(max_align_t) *
                 alignof(max_align_t);
   // The area starts with a pointer back to the extent, so it needs room for one even when
   // privSize is 0.
   size_t area = privSize < sizeof(DiskExtent *) ? sizeof(DiskExtent *)
                                                 : privSize;
   DiskExtent *e = (DiskExtent *)calloc(1, head + area);

   if (e == NULL) {
      PANIC_MEM_FAILURE();
   }
   e->hdr.level = DISKOBJ_EXTENT;
   e->hdr.size = (uint32)(head + area);
   e->hdr.ops = ops;
   e->hdr.priv = (char *)e + head;
   *(DiskExtent **)e->hdr.priv = e;
   return e;
}


// Copies the path and puts the entry at the head, so the list runs in reverse order of adding: a
// then b reads back as b, a.
void
DiskLibFileList_Add(DiskLibFileList *list, const char *path, uint64 sectors)
{
   DiskLibFileListEntry *e = (DiskLibFileListEntry *)calloc(1, sizeof *e);
   if (e == NULL) {
      PANIC_MEM_FAILURE();
   }
   e->path = Util_StrdupOrPanic(-1, path, __FILE__, __LINE__);
   e->sectors = sectors;
   e->next = list->head;
   list->head = e;
}


void
DiskLibFileList_Clear(DiskLibFileList *list)
{
   while (list->head != NULL) {
      // The successor must be read before its entry is freed. The loop ends with a NULL head, so
      // the list can be filled or cleared again.
      DiskLibFileListEntry *next = list->head->next;
      free(list->head->path);
      free(list->head);
      list->head = next;
   }
}


// Shortens the name to its last component when the file lies in dir, and otherwise keeps it as
// given. With dir "/vm", "/vm/a.img" becomes "a.img", which DiskExtent_JoinPath turns back into
// the full path.
char *
DiskExtent_NameForDescriptor(const char *file, const char *dir)
{
   char *fileDir = NULL;
   char *base = NULL;

   File_GetPathName(file, &fileDir, &base);
   // The comparison is by text alone: another spelling of the same directory, such as one through
   // a symbolic link, keeps the full name.
   Bool same = dir != NULL && fileDir != NULL && strcmp(fileDir, dir) == 0;
   char *name = Util_StrdupOrPanic(-1, same ? base : file, __FILE__, __LINE__);
   free(fileDir);
   free(base);
   return name;
}


// The returned pointer and *out are the same string, so it must be freed only once.
char *
DiskExtent_QuotedName(const char *file, const char *dir, const char *prefix,
                      const char *suffix, char **out)
{
   char *name = DiskExtent_NameForDescriptor(file, dir);
   char *s = Str_Asprintf(NULL, "%s\"%s\"%s", prefix, name, suffix);
   free(name);
   if (s == NULL) {
      PANIC_MEM_FAILURE();
   }
   if (out != NULL) {
      *out = s;
   }
   return s;
}


// A full path, or a missing or empty dir, leaves the name unchanged; otherwise "/vm" and "a.img"
// give "/vm/a.img". The result is a new string in each case.
char *
DiskExtent_JoinPath(const char *dir, const char *name)
{
   char *path = dir != NULL && dir[0] != '\0' && !File_IsFullPath(name)
                   ? Str_Asprintf(NULL, "%s/%s", dir, name)
                   : Util_StrdupOrPanic(-1, name, __FILE__, __LINE__);
   if (path == NULL) {
      PANIC_MEM_FAILURE();
   }
   return path;
}


AIOMgrResult
DiskExtent_OpenFile(const char *path, uint32 flags, const char *logPrefix,
                    AIOMgrHandle **h, Bool *unbuffered)
{
   const DiskLibOptions *o = DiskLib_GetOptions();
   uint32 access = FILEIO_OPEN_ACCESS_READ;

   if ((flags & DISKLIB_FLAG_READ_ONLY) == 0) {
      access |= FILEIO_OPEN_ACCESS_WRITE;
   }
   if (flags & DISKLIB_FLAG_SYNC) {
      access |= FILEIO_OPEN_SYNC;
   }
   // Locking takes both the library-wide option and the flag of this open; either one alone opens
   // without a lock.
   if (o->locking && (flags & DISKLIB_FLAG_LOCK)) {
      access |= FILEIO_OPEN_LOCKED;
   }
   const char *backEnd = (flags & DISKLIB_FLAG_BUFFERED) ? o->simpleAioMgr
                                                        : o->unbufAioMgr;
   *h = NULL;
   if (!DiskLibIsDiskFile(path)) {
      Log("%s\"%s\" is neither a file nor a block device.\n", logPrefix, path);
      return AIOMgr_ResultFromErrno(EINVAL);
   }
   AIOMgrResult ar = AIOMgr_Open(h, path, access, FILEIO_OPEN, backEnd);
   *unbuffered = strcasecmp(backEnd, o->simpleAioMgr) != 0;
   // A second attempt makes sense only if the first used a different back end. *unbuffered is
   // corrected too, so it describes the back end of the last attempt and not the one asked for.
   if (ar != AIOMGR_SUCCESS && *unbuffered) {
      Warning("%sOpening unbuffered failed; trying Simple\n", logPrefix);
      ar = AIOMgr_Open(h, path, access, FILEIO_OPEN, o->simpleAioMgr);
      *unbuffered = FALSE;
   }
   if (ar != AIOMGR_SUCCESS) {
      *h = NULL;
   }
   return ar;
}


Bool
DiskLibIsDiskFile(const char *path)
{
   // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a
   // terminal from becoming the controlling one.
   int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
   if (fd < 0) {
      // A path that can't be opened passes on purpose: the real open that follows then reports the
      // actual reason, such as a missing file, instead of EINVAL.
      return TRUE;
   }
   struct stat st;
   Bool ok = fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
   close(fd);
   return ok;
}
