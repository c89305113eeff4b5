/* zero.cpp --
 *    The zero extent, which reads as zeros and discards writes, and the
 *    cluster-file-system kinds, which never open on this host.
 */
#include <stdlib.h>
#include <string.h>

#include "diskLibInt.h"
#include "log.h"
#include "util.h"
#include "vm_assert.h"

namespace {

// Only privSize matters here. The path, sizes and key are ignored, so opening needs no backing
// file and cannot fail for lack of one.
DiskLibError
ZeroOpen(uint32, uint32, const char *, const char *, uint32 privSize, uint64,
         uint64, DiskDataKey *, DiskExtent **extent)
{
   *extent = DiskExtent_Alloc(&diskExtentZeroOps, sizeof(DiskExtent), privSize);
   return DISKLIBERR_SUCCESS;
}


DiskLibError
ZeroClose(DiskExtent *extent)
{
   free(extent);
   return DISKLIBERR_SUCCESS;
}


// The result travels through rec, which is finished before this returns. DISKLIBERR_ASYNC only
// tells the caller to take the result from the record, so the caller must not complete the request
// a second time, and must expect its completion to have run already.
DiskLibError
ZeroRWv(DiskExtent *, DiskLink *, IOVector *iov, DiskLibIOCompletion *rec)
{
   if (iov->read) {
      for (uint32 i = 0; i < iov->numEntries; i++) {
         IOVectorEntry *e = &iov->entries[i];
         // A placeholder base is a marker and not a buffer, so writing through it would corrupt
         // memory or crash. Its length is not subtracted from the byte count reported below.
         if (e->iov_base != IOVECTOR_PLACEHOLDER_BASE) {
            memset(e->iov_base, 0, e->iov_len);
         }
      }
   } else {
      // The data is dropped but the request still succeeds in full, so a later read of the same
      // range gives zeros. This log line is the only sign of the write.
      Log("Writing to Zero extent!\n");
   }
   IOCompletion_Finish(rec, iov->numBytes, DISKLIBERR_SUCCESS);
   return DISKLIBERR_ASYNC;
}


char *
ZeroCreateString(const DiskLibExtentCreateParam *, const char *, char **out)
{
   // One allocation is handed out twice, through out and as the return value. Both are the same
   // pointer, so it must be freed only once.
   char *s = Util_StrdupOrPanic(-1, "ZERO\n", __FILE__, __LINE__);
   if (out != NULL) {
      *out = s;
   }
   return s;
}


DiskLibError
ZeroGetInfo(DiskExtent *, ExtentInfo **info)
{
   // Fields other than kind stay zero from calloc. Running out of memory panics instead of
   // returning an error, and the block is left to the caller to release.
   ExtentInfo *i = (ExtentInfo *)calloc(1, sizeof *i);
   if (i == NULL) {
      PANIC_MEM_FAILURE();
   }
   i->kind = DISKEXT_ZERO;
   *info = i;
   return DISKLIBERR_SUCCESS;
}


/* Nothing is ever outstanding. */
Bool
ZeroPoll(DiskExtent *)
{
   // ZeroRWv finishes its record before returning, so there is nothing for a poll to advance.
   return FALSE;
}


// Clears the output before failing, so a caller never sees a stale extent pointer. Since no extent
// comes out of here, the per-extent slots of the tables below can stay NULL.
DiskLibError
DorrekOpen(uint32, uint32, const char *, const char *, uint32, uint64, uint64,
           DiskDataKey *, DiskExtent **extent)
{
   *extent = NULL;
   Warning("DorrekExtentOpen: Dorrek not supported on this product.\n");
   return DISKLIBERR_NOTSUPPORTED;
}


// Refuses whatever the parameters are. The tables pair this with the shared PlanCreate and Create
// defaults, so the refusal specific to these kinds lives here.
DiskLibError
DorrekValidateCreate(const DiskLibExtentCreateParam *)
{
   return DISKLIBERR_NOTSUPPORTED;
}

} // namespace


// The initializers are positional and must follow the member order of DiskExtentOps. Two
// neighbours with the same signature could be swapped without a compile error. ZeroOpen stores
// this table's address in each extent it allocates.
const DiskExtentOps diskExtentZeroOps = {
   "Zero",
   ZeroOpen,
   ZeroClose,
   DiskExtent_RouteWhole,
   ZeroRWv,
   DiskExtentDefault_ValidateCreate,
   DiskExtentDefault_PlanCreate,
   DiskExtentDefault_Create,
   ZeroCreateString,
   DiskExtentDefault_DescriptorString,
   DiskExtentDefault_SparseQuery,
   ZeroGetInfo,
   DiskExtentDefault_SetInfo,
   DiskExtentDefault_GetFragmentation,
   DiskExtentDefault_Defragment,
   DiskExtentDefault_Shrink,
   DiskExtentDefault_ShrinkableSectors,
   DiskExtentDefault_Check,
   DiskExtentDefault_Repair,
   DiskExtentDefault_FreeCheck,
   DiskExtentDefault_GetLegacyInfo,
   DiskExtentDefault_SetLegacyInfo,
   ZeroPoll,
   DiskExtentDefault_SetIOMode,
   DiskExtentDefault_FlushPeriodic,
   DiskExtentDefault_SpaceUsed,
};

/* Kinds 3 and 8 have tables of their own with the same contents. */
#define DORREK_TABLE                                                       \
   {                                                                       \
      "dorrek",                                                            \
      DorrekOpen,                                                          \
      NULL,                   /* Close */                                  \
      NULL,                   /* RouteRWv */                               \
      NULL,                   /* RWv */                                    \
      DorrekValidateCreate,                                                \
      DiskExtentDefault_PlanCreate,                                        \
      DiskExtentDefault_Create,                                            \
      NULL,                   /* CreateString */                           \
      DiskExtentDefault_DescriptorString,                                  \
      DiskExtentDefault_SparseQuery,                                       \
      NULL,                   /* GetInfo */                                \
      NULL,                   /* SetInfo */                                \
      DiskExtentDefault_GetFragmentation,                                  \
      DiskExtentDefault_Defragment,                                        \
      DiskExtentDefault_Shrink,                                            \
      DiskExtentDefault_ShrinkableSectors,                                 \
      DiskExtentDefault_Check,                                             \
      DiskExtentDefault_Repair,                                            \
      DiskExtentDefault_FreeCheck,                                         \
      DiskExtentDefault_GetLegacyInfo,                                     \
      DiskExtentDefault_SetLegacyInfo,                                     \
      NULL,                   /* Poll */                                   \
      DiskExtentDefault_SetIOMode,                                         \
      NULL,                   /* FlushPeriodic */                          \
      NULL,                   /* SpaceUsed */                              \
   }

// Before DorrekOpen may ever return an extent, the NULL slots need real functions, Close and RWv
// among them.
const DiskExtentOps diskExtentDorrekOps = DORREK_TABLE;
// Being a separate object, this has its own address, so the two kinds can be told apart by table
// pointer although the contents match.
const DiskExtentOps diskExtentDorrekSparseOps = DORREK_TABLE;


// Answers without looking at the path, so a missing or unreadable file also gives FALSE and not an
// error.
Bool
DiskLibDorrek_IsDorrekFile(const char *)
{
   return FALSE;
}


// Fails before touching either path, so no partial destination is left behind.
DiskLibError
DiskLibDorrek_Copy(const char *, const char *)
{
   return DISKLIBERR_NOTSUPPORTED;
}


// There is no lease to renew here, and success lets a caller that checks the result carry on. No
// state is kept, so repeated starts are harmless.
DiskLibError
DiskLibLease_StartRenewal(void)
{
   return DISKLIBERR_SUCCESS;
}


// Succeeds even without an earlier start, as neither call records anything.
DiskLibError
DiskLibLease_StopRenewal(void)
{
   return DISKLIBERR_SUCCESS;
}
