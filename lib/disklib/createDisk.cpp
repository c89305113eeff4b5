/* createDisk.cpp --
 *    DiskLib_Create and DiskLib_CreateChild: checking a request, the
 *    space it needs per file system, making the files through the chain,
 *    and giving the new disk its content ids, geometry and adapter; the
 *    proposal of a child's request, names of types, and the dumps.
 */
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "chain.h"
#include "create.h"
#include "crypto.h"
#include "device.h"
#include "file.h"
#include "keySafe.h"
#include "log.h"
#include "replaceFile.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

namespace {

const uint32 kRootParentCid = 0xFFFFFFFF;
const uint64 kMonolithicChildMax = 4194304;

char *
Dup(const char *s)
{
   return s != NULL ? Util_StrdupOrPanic(-1, s, __FILE__, __LINE__) : NULL;
}


const char *
TF(Bool b)
{
   return b ? "TRUE" : "FALSE";
}


const char *
Text(const char *s)
{
   return s != NULL ? s : "(null)";
}


/* The request's data encryption, checked and completed into own (which
 * takes a data-key ring for the create); *use is NULL without one. */
DiskLibError
PrepareEncryption(const DiskLibEncryptionParams *req,
                  const CryptoCipher *fallback, DiskLibEncryptionParams *own,
                  DiskLibEncryptionParams **use)
{
   *use = NULL;
   memset(own, 0, sizeof *own);
   if (req == NULL || !req->encrypt) {
      return DISKLIBERR_SUCCESS;
   }
   *own = *req;
   if (own->cipher == NULL) {
      own->cipher = fallback;
   }
   if (own->cipher == NULL) {
      CryptoError ce = CryptoCipher_FromString(
         DiskLib_GetOptions()->defaultCipherName, &own->cipher);
      if (ce != CRYPTO_ERROR_SUCCESS) {
         return DiskLib_MakeError(DISKLIBERR_CRYPTO, (uint32)ce);
      }
   }
   if (own->userRing == NULL || KeySafeUserRing_IsEmpty(own->userRing)) {
      return DISKLIBERR_NOKEY;
   }
   own->dataKeyRing = DiskDataKeyRing_Create();
   *use = own;
   return DISKLIBERR_SUCCESS;
}


void
EndEncryption(DiskLibEncryptionParams *own)
{
   if (own->dataKeyRing != NULL) {
      DiskDataKeyRing_Destroy((DiskDataKeyRing *)own->dataKeyRing);
      own->dataKeyRing = NULL;
   }
}


/* The file system holding path (or, for a file still to be made, its
 * directory). */
char *
FileSystemOf(const char *path)
{
   char *fs = File_GetMountDevice(path);
   if (fs == NULL) {
      char *dir = NULL;
      File_GetPathName(path, &dir, NULL);
      if (dir != NULL) {
         fs = File_GetMountDevice(dir[0] != '\0' ? dir : ".");
      }
      free(dir);
   }
   return fs;
}


/* TOOBIGFORFS when a file would be too big for its file system,
 * NOSPACE when a file system lacks the room (with the margin). */
DiskLibError
CheckSpace(const DiskLibCreateParam *link)
{
   DiskLibFileList files = {NULL};
   Bool canProceed = TRUE;
   DiskLibError err = diskChainOps.createSpace(link, &files, &canProceed);
   if (DISKLIB_FAILED(err)) {
      DiskLibFileList_Clear(&files);
      return err;
   }
   if (!canProceed) {
      DiskLibFileList_Clear(&files);
      Log(LGPFX "File system cannot hold files this large.\n");
      return DISKLIBERR_TOOBIGFORFS;
   }
   DiskLibSpaceList *space = NULL;
   for (DiskLibFileListEntry *e = files.head; e != NULL; e = e->next) {
      DiskLib_AddToSpaceList(&space, e->path, e->sectors);
   }
   DiskLibFileList_Clear(&files);
   uint64 margin = DiskLib_GetOptions()->createSpaceSafetyMargin;
   for (DiskLibSpaceList *s = space; s != NULL; s = s->next) {
      int64 free = DiskLibFreeSpace(s->path);
      uint64 have = free > 0 ? (uint64)free / DISKLIB_SECTOR_SIZE : 0;
      if (free < 0 || have < margin + s->sectors) {
         Log(LGPFX "Not enough space on %s: %" PRIu64 " sectors free, %"
             PRIu64 " needed.\n", s->fileSystem, have, margin + s->sectors);
         err = DISKLIBERR_NOSPACE;
         break;
      }
   }
   DiskLib_FreeSpaceList(space);
   return err;
}


/* Writes the raw tables into a new "pt" file; a partial file goes. */
DiskLibError
WriteTableFile(const DiskLibCreatePlan *plan)
{
   int fd = open(plan->tableFile, O_WRONLY | O_CREAT | O_EXCL, 0600);
   if (fd < 0) {
      int e = errno;
      Log(LGPFX "Couldn't create partition table backing file.\n");
      return e == EEXIST
                ? DiskLib_MakeError(DISKLIBERR_FILEIO, FILEIO_OPEN_ERROR_EXIST)
                : DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32)e);
   }
   size_t length = (size_t)plan->tables->tableCount * PARTITION_TABLE_BYTES;
   size_t done = 0;
   while (done < length) {
      ssize_t n = write(fd, plan->tables->rawTables + done, length - done);
      if (n <= 0) {
         int e = n < 0 ? errno : EIO;
         Log(LGPFX "Failed to write partition table. (%d)\n", e);
         close(fd);
         unlink(plan->tableFile);
         return DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32)e);
      }
      done += (size_t)n;
   }
   if (close(fd) != 0) {
      int e = errno;
      Log(LGPFX "Failed to write partition table. (%d)\n", e);
      unlink(plan->tableFile);
      return DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32)e);
   }
   return DISKLIBERR_SUCCESS;
}


/* The create core: the chain's check, the space check, the files. */
DiskLibError
MakeFiles(const DiskLibCreatePlan *plan, DiskLibCreateProgressFunc func,
          void *data)
{
   DiskLibError err = diskChainOps.createCheck(&plan->link);
   if (DISKLIB_SUCCEEDED(err)) {
      err = CheckSpace(&plan->link);
   }
   if (DISKLIB_SUCCEEDED(err) && plan->tableFile != NULL) {
      err = WriteTableFile(plan);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      err = diskChainOps.create(&plan->link, func, data);
      if (DISKLIB_FAILED(err) && plan->tableFile != NULL) {
         unlink(plan->tableFile);
      }
   }
   return err;
}


void
SetNumber(DiskHandle *h, const char *key, uint32 value)
{
   char text[16];
   snprintf(text, sizeof text, "%u", value);
   DiskLib_DBSet(h, key, text);
}


/* Step after the files exist: type, ids, geometry and adapter. */
DiskLibError
FinishCreate(const DiskLibCreatePlan *plan, uint32 createType,
             uint32 adapterType)
{
   DiskHandle *h = NULL;
   DiskLibInfo *info = NULL;
   const DiskLibEncryptionParams *enc = plan->link.encryption;
   DiskLibError err = DiskLib_Open(plan->openName, DISKLIB_FLAG_INFO_ONLY,
                                   enc != NULL ? enc->userRing : NULL, &h);
   if (DISKLIB_SUCCEEDED(err)) {
      err = DiskLib_GetInfo(h, &info);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      info->createType = createType;
      info->CID = DiskLib_GenerateContentId();
      info->parentCID = kRootParentCid;
      DiskLib_SetInfo(h, info);
      DiskLib_FreeInfo(info);
      SetNumber(h, "geometry.cylinders", plan->geometry.cylinders);
      SetNumber(h, "geometry.heads", plan->geometry.heads);
      SetNumber(h, "geometry.sectors", plan->geometry.sectors);
      if (plan->haveBios) {
         SetNumber(h, "geometry.biosCylinders", plan->bios.cylinders);
         SetNumber(h, "geometry.biosHeads", plan->bios.heads);
         SetNumber(h, "geometry.biosSectors", plan->bios.sectors);
      }
      err = DiskLib_DBSet(h, "adapterType", Descriptor_AdapterName(adapterType));
   }
   if (h != NULL) {
      DiskLib_Close(h);
   }
   return err;
}


DiskLibError
CheckRequest(const DiskLibCreateParam *p)
{
   if (p == NULL) {
      Log(LGPFX "Invalid create param\n");
      return DISKLIBERR_INVAL;
   }
   if (p->createType < DISK_CREATE_CUSTOM ||
       p->createType > DISK_CREATE_DORREK_LEGACY) {
      Log(LGPFX "Invalid create type (%d)\n", (int)p->createType);
      return DISKLIBERR_INVAL;
   }
   if (p->createType == DISK_CREATE_LEGACY_PLAIN ||
       p->createType == DISK_CREATE_LEGACY_SAFE_RAW ||
       p->createType == DISK_CREATE_DORREK_LEGACY) {
      Log(LGPFX "Unsupported create type (%d)\n", (int)p->createType);
      return DISKLIBERR_INVAL;
   }
   if (p->adapterType < DISK_ADAPTER_IDE ||
       p->adapterType > DISK_ADAPTER_LEGACYULVEST) {
      Log(LGPFX "Invalid adapter type (%d)\n", (int)p->adapterType);
      return DISKLIBERR_INVAL;
   }
   return DISKLIBERR_SUCCESS;
}


/* The directories of a and b are the same, ignoring case. */
Bool
SameDirectory(const char *a, const char *b)
{
   char *da = NULL;
   char *db = NULL;
   File_GetPathName(a, &da, NULL);
   File_GetPathName(b, &db, NULL);
   Bool same = da != NULL && db != NULL && strcasecmp(da, db) == 0;
   free(da);
   free(db);
   return same;
}


/* Links the new child to the parent: ids, hint and type. */
DiskLibError
PostCreateChild(const char *childName, const char *parentName,
                uint32 parentCid, uint32 createType,
                const KeySafeUserRing *ring)
{
   DiskHandle *h = NULL;
   DiskLibInfo *info = NULL;
   DiskLibError err = DiskLib_Open(childName, DISKLIB_FLAG_INFO_ONLY, ring, &h);
   if (DISKLIB_SUCCEEDED(err)) {
      err = DiskLib_GetInfo(h, &info);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      char *full = File_FullPath(parentName);
      char *base = NULL;
      File_GetPathName(parentName, NULL, &base);
      char *childFull = File_FullPath(childName);
      Bool same = full != NULL && childFull != NULL &&
                  SameDirectory(full, childFull);
      free(info->parentFileNameHint);
      info->parentFileNameHint = Dup(same ? base : full != NULL ? full
                                                                : parentName);
      info->CID = parentCid;
      info->parentCID = parentCid;
      info->createType = createType;
      err = DiskLib_SetInfo(h, info);
      free(full);
      free(base);
      free(childFull);
      DiskLib_FreeInfo(info);
   }
   if (h != NULL) {
      DiskLibError closeErr = DiskLib_Close(h);
      if (DISKLIB_SUCCEEDED(err)) {
         err = closeErr;
      }
   }
   return err;
}


/* Removes what a create whose last step failed made: its descriptor and
 * the extent files it wrote (never an existing file a flat extent names). */
void
RemoveMadeFiles(const DiskLibCreatePlan *plan)
{
   for (uint32 i = 0; i < plan->link.numExtents; i++) {
      const DiskLibExtentCreateParam *x = &plan->link.extents[i];
      struct stat st;
      Bool made = x->type == DISKEXT_SPARSE ||
                  (x->type == DISKEXT_FLAT && x->create);
      if (made && x->backingFile != NULL &&
          lstat(x->backingFile, &st) == 0 && S_ISREG(st.st_mode)) {
         File_UnlinkIfExists(x->backingFile);
      }
   }
   if (plan->link.descriptorFile != NULL) {
      File_UnlinkIfExists(plan->link.descriptorFile);
   }
   if (plan->tableFile != NULL) {
      File_UnlinkIfExists(plan->tableFile);
   }
}


/* Removes the files of a child whose link-up failed. */
DiskLibError
RemoveChild(const DiskLibCreatePlan *plan, uint32 createType, DiskLibError why)
{
   if (DISKLIB_ERROR_KIND(why) != DISKLIBERR_TOOMANYOPENFILES) {
      DiskLibError err = DISKLIBERR_SUCCESS;
      for (uint32 i = 0; i < plan->link.numExtents; i++) {
         const char *f = plan->link.extents[i].backingFile;
         if (File_UnlinkIfExists(f) != 0) {
            err = DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32)errno);
         }
      }
      if (plan->link.descriptorFile != NULL &&
          File_UnlinkIfExists(plan->link.descriptorFile) != 0) {
         err = DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32)errno);
      }
      return err;
   }
   DiskLibError err = DISKLIBERR_SUCCESS;
   if (createType == DISK_CREATE_2GB_SPARSE) {
      for (uint32 i = 0; i < plan->link.numExtents; i++) {
         const char *f = plan->link.extents[i].backingFile;
         if (access(f, F_OK) != 0) {
            Log(LGPFX "Did not find file during clean-up '%s'.\n", f);
            err = DISKLIBERR_FILENOTFOUND;
         } else if (File_Unlink(f) != 0) {
            Log(LGPFX "Could not unlink '%s': %s.\n", f, strerror(errno));
            err = DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32)errno);
         }
      }
   } else {
      Log(LGPFX "Too many files error occured on non-2GB sparse file. "
          "Unlinking only %s.\n", plan->openName);
   }
   if (File_Unlink(plan->openName) != 0) {
      err = DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32)errno);
      Log(LGPFX "CreateChildUnlink failed: %s.\n", DiskLib_ErrorText(err));
   }
   return err;
}

} // namespace


DiskLibError
DiskLibCheckCreateSpace(const DiskLibCreateParam *link)
{
   return CheckSpace(link);
}


namespace {

DiskLibError
CreateUnsynced(DiskLibCreateParam *p, DiskLibCreateProgressFunc func,
               void *data)
{
   if (!DiskLib_IsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   DiskLibError err = CheckRequest(p);
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   DiskLibEncryptionParams own;
   DiskLibEncryptionParams *enc = NULL;
   err = PrepareEncryption(p->encryption, NULL, &own, &enc);
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   DiskLibCreatePlan plan;
   err = DiskLibCreatePlan_Build(p, FALSE, NULL, &plan);
   plan.link.encryption = enc;
   if (DISKLIB_SUCCEEDED(err)) {
      err = MakeFiles(&plan, func, data);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      err = FinishCreate(&plan, p->createType, p->adapterType);
      if (DISKLIB_FAILED(err)) {
         RemoveMadeFiles(&plan);
      }
   }
   if (DISKLIB_FAILED(err)) {
      Log(LGPFX "Failed to create disk: %s (%d).\n", DiskLib_ErrorText(err),
          (int)err);
   }
   DiskLibCreatePlan_Free(&plan);
   EndEncryption(&own);
   return err;
}

} // namespace


DiskLibError
DiskLib_Create(DiskLibCreateParam *p, DiskLibCreateProgressFunc func,
               void *data)
{
   DiskLibSyncBegin();
   return DiskLibSyncFinish(CreateUnsynced(p, func, data));
}


namespace {

DiskLibError
CreateChildUnsynced(DiskHandle *parent, DiskLibCreateParam *p)
{
   DiskLibError err = DISKLIBERR_SUCCESS;
   DiskChainInfo *ci = NULL;
   DiskLibCreatePlan plan;
   DiskLibEncryptionParams own;
   DiskLibEncryptionParams *enc = NULL;
   DiskLibCreateParam req;

   memset(&plan, 0, sizeof plan);
   memset(&own, 0, sizeof own);
   if (!DiskLib_IsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   if (p == NULL || !DiskLib_IsValidHandle(parent)) {
      Log(LGPFX "Invalid disk handle\n");
      err = DISKLIBERR_INVAL;
      goto done;
   }
   if (!DiskLibCreateType_Has(p->createType, DISKLIB_CT_VALID_CHILD)) {
      Log(LGPFX "Child type makes no sense (%d)\n", (int)p->createType);
      err = DISKLIBERR_INVAL;
      goto done;
   }
   if (DiskLibCreateType_Has(p->createType, DISKLIB_CT_CLUSTER_FS)) {
      /* The cluster file system is not on this host. */
      Log(LGPFX "Unsupported create type (%d)\n", (int)p->createType);
      err = DISKLIBERR_INVAL;
      goto done;
   }
   err = diskChainOps.getInfo(DiskLibHandleChain(parent), &ci);
   if (DISKLIB_FAILED(err)) {
      goto done;
   }
   {
      const DiskLinkInfo *top = ci->links[0];
      const DiskLinkInfo *base = ci->links[ci->numLinks - 1];
      err = PrepareEncryption(p->encryption,
                              top->dataKey != NULL
                                 ? DiskDataKey_GetCipher(top->dataKey) : NULL,
                              &own, &enc);
      if (DISKLIB_FAILED(err)) {
         goto done;
      }
      for (uint32 i = 0; enc != NULL && i < ci->numLinks; i++) {
         if (ci->links[i]->dataKey != NULL) {
            DiskDataKeyRing_Add((DiskDataKeyRing *)enc->dataKeyRing,
                                ci->links[i]->keyId, ci->links[i]->dataKey);
         }
      }
      Bool legacyChild = DiskLibCreateType_Has(p->createType,
                                               DISKLIB_CT_LEGACY);
      if (legacyChild &&
          !DiskLibCreateType_Has(base->createType, DISKLIB_CT_LEGACY)) {
         Log(LGPFX "Invalid child type (%d)\n", (int)p->createType);
         err = DISKLIBERR_INVAL;
         goto done;
      }
      req = *p;
      req.capacity = top->capacity;
      req.adapterType = DISK_ADAPTER_IDE;
      if (legacyChild) {
         char *adapter = NULL;
         DiskLib_DBGet(parent, "adapterType", &adapter);
         req.adapterType = DiskLib_AdapterTypeFromName(adapter);
         free(adapter);
      }
      if (req.grainSize == 0 && !legacyChild) {
         req.grainSize = 128;
      }
      if (req.fileName == NULL) {
         Log(LGPFX "Invalid create param\n");
         err = DISKLIBERR_INVAL;
         goto done;
      }
      err = DiskLibCreatePlan_Build(&req, TRUE, top->descriptorPath, &plan);
      plan.link.encryption = enc;
      if (DISKLIB_SUCCEEDED(err)) {
         err = MakeFiles(&plan, NULL, NULL);
      }
      if (DISKLIB_FAILED(err)) {
         goto done;
      }
      err = PostCreateChild(plan.openName, top->descriptorPath, top->cid,
                            p->createType, enc != NULL ? enc->userRing : NULL);
      if (DISKLIB_FAILED(err)) {
         Log(LGPFX "Encountered error in DiskLibPostCreateChild: %s.\n",
             DiskLib_ErrorText(err));
         DiskLibError cleanup = RemoveChild(&plan, p->createType, err);
         if (DISKLIB_FAILED(cleanup)) {
            Log(LGPFX "We could not clean-up the failed ChildCreate: %s.\n",
                DiskLib_ErrorText(cleanup));
         }
      }
   }

done:
   if (DISKLIB_FAILED(err)) {
      Log(LGPFX "Failed to create link.\n");
   }
   if (ci != NULL) {
      diskChainOps.freeInfo(ci);
   }
   DiskLibCreatePlan_Free(&plan);
   EndEncryption(&own);
   return err;
}

} // namespace


DiskLibError
DiskLib_CreateChild(DiskHandle *parent, DiskLibCreateParam *p)
{
   DiskLibSyncBegin();
   return DiskLibSyncFinish(CreateChildUnsynced(parent, p));
}


DiskLibError
DiskLib_GetChildCreateParam(DiskHandle *handle, const char *fileName,
                            DiskLibCreateParam *param)
{
   if (!DiskLib_IsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   if (!DiskLib_IsValidHandle(handle) || param == NULL) {
      return DISKLIBERR_INVAL;
   }
   memset(param, 0, sizeof *param);
   DiskLibInfo *info = NULL;
   DiskLibError err = DiskLib_GetInfo(handle, &info);
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   uint32 type = info->createType;
   if (DiskLibCreateType_Has(type, DISKLIB_CT_CLUSTER_FS)) {
      param->createType = DISK_CREATE_DORREK_SPARSE;
   } else if (DiskLibCreateType_Has(type, DISKLIB_CT_LEGACY)) {
      param->createType = DISK_CREATE_LEGACY_SPARSE;
      param->dynamicAllocGT = FALSE;
   } else if (DiskLibCreateType_Has(type, DISKLIB_CT_MONOLITHIC)) {
      param->createType = info->capacity <= kMonolithicChildMax ||
                                (fileName != NULL &&
                                 DiskLibSupportsLargeFiles(fileName))
                             ? DISK_CREATE_MONOLITHIC_SPARSE
                             : DISK_CREATE_2GB_SPARSE;
   } else {
      param->createType = DISK_CREATE_2GB_SPARSE;
   }
   DiskLib_FreeInfo(info);
   param->fileName = (char *)fileName;
   param->grainSize = DiskLib_GetOptions()->redoGrainSize;
   return DISKLIBERR_SUCCESS;
}


uint32
DiskLib_CreateTypeFromName(const char *name)
{
   uint32 type = name != NULL ? Descriptor_CreateTypeFromName(name) : 0;
   if (type == 0) {
      Log(LGPFX "Unknown type of disk '%s'\n", name != NULL ? name : "");
   }
   return type;
}


char *
DiskLib_CreateTypeName(uint32 type)
{
   return Dup(Descriptor_CreateTypeName(type));
}


uint32
DiskLib_AdapterTypeFromName(const char *name)
{
   for (uint32 row = DISK_ADAPTER_IDE;
        name != NULL && row <= DISK_ADAPTER_LEGACYULVEST; row++) {
      if (strcasecmp(name, Descriptor_AdapterName(row)) == 0) {
         return row;
      }
   }
   return 0;
}


char *
DiskLib_AdapterTypeName(uint32 type)
{
   return Dup(Descriptor_AdapterName(type));
}


void
DiskLib_AddToSpaceList(DiskLibSpaceList **list, const char *path,
                       uint64 sectors)
{
   char *fs = FileSystemOf(path);
   if (fs == NULL) {
      Warning(LGPFX "Unable to get file system ID for filename \"%s\"\n", path);
      return;
   }
   for (DiskLibSpaceList *s = *list; s != NULL; s = s->next) {
      if (strcmp(s->fileSystem, fs) == 0) {
         s->sectors += sectors;
         free(fs);
         return;
      }
   }
   DiskLibSpaceList *s = (DiskLibSpaceList *)calloc(1, sizeof *s);
   if (s == NULL) {
      PANIC_MEM_FAILURE();
   }
   s->fileSystem = fs;
   s->path = Dup(path);
   s->sectors = sectors;
   s->next = *list;
   *list = s;
}


void
DiskLib_FreeSpaceList(DiskLibSpaceList *list)
{
   while (list != NULL) {
      DiskLibSpaceList *next = list->next;
      free(list->fileSystem);
      free(list->path);
      free(list);
      list = next;
   }
}


void
DiskLib_DumpCreateParam(const DiskLibCreateParam *p)
{
   Log("DiskLibCreateParam: %p\n", (const void *)p);
   Log("----------------------------\n");
   const char *adapter = Descriptor_AdapterName(p->adapterType);
   if (adapter != NULL) {
      Log("AdapterType: %s\n", adapter);
   } else {
      Log("AdapterType: *INVALID* (%d)\n", (int)p->adapterType);
   }
   const char *type = Descriptor_CreateTypeName(p->createType);
   Log("CreateType: %s\n", type != NULL ? type : "*INVALID*");
   switch (p->createType) {
   case DISK_CREATE_CUSTOM:
      Log("descriptorFile: %s\n", Text(p->descriptorFile));
      Log("numExtents: %d\n", (int)p->numExtents);
      Log("extent: %p\n", (const void *)p->extents);
      for (uint32 i = 0; p->extents != NULL && i < p->numExtents; i++) {
         DiskLib_DumpExtentCreateParam(&p->extents[i]);
      }
      break;
   case DISK_CREATE_MONOLITHIC_SPARSE:
      Log("fileName: %s\n", Text(p->fileName));
      Log("capacity: %" PRId64 "\n", (int64)p->capacity);
      Log("grainSize: %" PRId64 "\n", (int64)p->grainSize);
      break;
   case DISK_CREATE_MONOLITHIC_FLAT:
   case DISK_CREATE_2GB_FLAT:
      Log("descriptorFile: %s\n", Text(p->descriptorFile));
      Log("capacity: %" PRId64 "\n", (int64)p->capacity);
      Log("allocate: %s\n", TF(p->allocate));
      break;
   case DISK_CREATE_LEGACY_SPARSE:
      Log("fileName: %s\n", Text(p->fileName));
      Log("capacity: %" PRId64 "\n", (int64)p->capacity);
      Log("dynamicAllocGT: %s\n", TF(p->dynamicAllocGT));
      break;
   case DISK_CREATE_2GB_SPARSE:
      Log("descriptorFile: %s\n", Text(p->descriptorFile));
      Log("capacity: %" PRId64 "\n", (int64)p->capacity);
      Log("grainSize: %" PRId64 "\n", (int64)p->grainSize);
      break;
   case DISK_CREATE_DORREK:
   case DISK_CREATE_DORREK_SPARSE:
      Log("descriptorFile: %s\n", Text(p->descriptorFile));
      Log("cpacity: %" PRId64 "\n", (int64)p->capacity);
      break;
   default:
      break;
   }
}


void
DiskLib_DumpExtentCreateParam(const DiskLibExtentCreateParam *x)
{
   static const char *const kPerm[] = {"*INVALID*", "Read Only", "Read/Write",
                                       "No Access"};
   Log("DiskLibExtentCreateParam: %p\n", (const void *)x);
   Log("----------------------------------\n");
   Log("backingFile: %s\n", Text(x->backingFile));
   Log("perm: %s\n", x->perm <= DISKEXT_ACCESS_NOACCESS ? kPerm[x->perm]
                                                        : kPerm[0]);
   Log("length: %" PRId64 "\n", (int64)x->length);
   const char *type = x->type == DISKEXT_FLAT     ? "FLAT"
                      : x->type == DISKEXT_SPARSE ? "SPARSE"
                      : x->type == DISKEXT_DORREK ? "DORREK"
                                                  : "*INVALID*";
   Log("type: %s", type);
   if (x->type == DISKEXT_FLAT) {
      Log("allocate: %s\n", TF(x->allocate));
      Log("create: %s\n", TF(x->create));
      Log("backingFileOffset: %" PRId64 "\n", (int64)x->backingFileOffset);
   } else if (x->type == DISKEXT_SPARSE) {
      Log("grainSize: %" PRId64 "\n", (int64)x->grainSize);
      Log("embeddedDescSize: %" PRId64 "\n", (int64)x->embeddedDescSize);
      Log("sparseLegacyType: %s\n",
          x->legacyType == DISKLIB_SPARSE_NEW      ? "NEW"
          : x->legacyType == DISKLIB_SPARSE_LEGACY ? "LEGACY"
                                                   : "*INVALID*");
      Log("dynamicAllocGT: %s\n", TF(x->dynamicAllocGT));
      const DiskLibLegacyMagic *m = x->legacyMagic;
      if (m == NULL) {
         Log("legacyMagic: (NULL)\n");
      } else {
         Log("legacyMagic.isRoot: %s\n", TF(m->isRoot));
         Log("legacyMagic.generation: %d\n", (int)m->generation);
         Log("legacyMagic.driveType: %s\n", Text(m->driveType));
         Log("legacyMagic.virtualHWVersion: %d\n", (int)m->virtualHWVersion);
         Log("legacyMagic.toolsVersion: %d\n", (int)m->toolsVersion);
         Log("legacyMagic.diskNum: %d\n", (int)m->diskNum);
         Log("legacyMagic.numDisks: %d\n", (int)m->numDisks);
         if (m->isRoot) {
            Log("legacyMagic.totalCylinders: %d\n", (int)m->totalCylinders);
            Log("legacyMagic.totalHeads: %d\n", (int)m->totalHeads);
            Log("legacyMagic.totalSectors: %d\n", (int)m->totalSectors);
         } else {
            Log("legacyMagic.parentGeneration: %d\n", (int)m->parentGeneration);
            Log("legacyMagic.parentFileName: %s\n", Text(m->parentFileName));
         }
         Log("legacyMagic.totalCapacity: %d\n", (int)m->totalCapacity);
         Log("legacyMagic.singleCOWDiskSize: %d\n", (int)m->singleCOWDiskSize);
      }
   } else if (x->type == DISKEXT_DORREK) {
      Log("No DORREK Fields Yet\n");
   }
}
