/* anvaraHostDisk.cpp --
 *    Host disks: HostDisk handles (type 12) over open disks of the disk
 *    library, their creation as an asynchronous operation, their opening
 *    and deletion, the maps between the disk library's types and the
 *    API's, and the information of a disk file.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "anvaraHandleInt.h"
#include "anvaraCallback.h"
#include "anvaraHostDiskInt.h"
#include "anvaraAsyncOp.h"
#include "diskLib.h"
#include "diskLibCreate.h"
#include "vm_assert.h"

namespace {

/* The disk library's create type to the API's disk type. */
struct TypeRow {
   uint32 createType;
   int32 apiType;
};

const TypeRow typeRows[] = {
   { DISKLIB_CREATE_MONOLITHIC_SPARSE, ANVARA_DISK_MONOLITHIC_SPARSE },
   { DISKLIB_CREATE_MONOLITHIC_FLAT, ANVARA_DISK_MONOLITHIC_FLAT },
   { DISKLIB_CREATE_LEGACY_SPARSE, ANVARA_DISK_LEGACY_SPARSE },
   { DISKLIB_CREATE_2GB_SPARSE, ANVARA_DISK_2GB_SPARSE },
   { DISKLIB_CREATE_2GB_FLAT, ANVARA_DISK_2GB_FLAT },
   { DISKLIB_CREATE_FULL_DEVICE, ANVARA_DISK_FULL_DEVICE },
   { DISKLIB_CREATE_PARTITIONED_DEVICE, ANVARA_DISK_PARTITIONED_DEVICE },
   { DISKLIB_CREATE_DORREK, ANVARA_DISK_DORREK },
};

} // namespace


/* The API disk type of a create type; 0 without a row. */
int32
AnvaraHostDiskTypeOf(uint32 createType)
{
   for (const TypeRow &row : typeRows) {
      if (row.createType == createType) {
         return row.apiType;
      }
   }
   return 0;
}


AnvaraError
AnvaraHostDisk_GetInfo(const char *path, int64 *capacity, int64 *spaceUsed, int32 *diskType,
                       char **devicePath)
{
   if (path == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   DiskHandle *disk = nullptr;
   DiskLibInfo *info = nullptr;
   DiskLibError err = DiskLib_Open(path, DISKLIB_FLAG_INFO_ONLY, nullptr, &disk);
   if (DISKLIB_SUCCEEDED(err)) {
      err = DiskLib_GetInfo(disk, &info);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      if (capacity != nullptr) {
         *capacity = (int64)(info->capacity * 512);
      }
      if (spaceUsed != nullptr) {
         *spaceUsed = (int64)info->allocatedSize;
      }
      if (diskType != nullptr) {
         *diskType = AnvaraHostDiskTypeOf(info->createType);
      }
      if (devicePath != nullptr) {
         *devicePath = info->device != nullptr ? strdup(info->device) : nullptr;
      }
   }
   DiskLib_FreeInfo(info);
   if (disk != nullptr) {
      DiskLib_Close(disk);
   }
   return DISKLIB_SUCCEEDED(err) ? (AnvaraError)ANVARA_OK : AnvaraErrorFromDiskLib(err);
}


namespace {

/* The object of a HostDisk handle. */
struct AnvaraHostDisk {
   char *path;
   char *devicePath;
   int32 diskType;
   int32 adapterType;
   int64 capacity;
   int32 hwVersion;
   DiskHandle *disk;
};

const uint32 SECTOR_SIZE = 512;
const int32 DEFAULT_HW_VERSION = 4;
const int32 OP_CREATE_DISK = 29;

/* Where the creation keeps its options. */
enum { WORD_OPTIONS = 0 };

/* The adapter text of a disk's database, ignoring case. */
struct AdapterRow {
   const char *text;
   int32 apiType;
};

const AdapterRow adapterRows[] = {
   { "ide", ANVARA_DISK_ADAPTER_IDE },
   { "buslogic", ANVARA_DISK_ADAPTER_BUSLOGIC },
   { "lsilogic", ANVARA_DISK_ADAPTER_LSILOGIC },
   { "legacyUlvest", ANVARA_DISK_ADAPTER_LEGACY_ULVEST },
};


char *
Dup(const char *s)
{
   if (s == nullptr) {
      return nullptr;
   }
   char *d = strdup(s);
   if (d == nullptr) {
      PANIC_MEM_FAILURE();
   }
   return d;
}


AnvaraHostDisk *
DiskOf(AnvaraHandleRecord *rec)
{
   return static_cast<AnvaraHostDisk *>(rec->object);
}


bool
IsOwnId(int32 id)
{
   return id == ANVARA_PROP_DISK_PATH || id == ANVARA_PROP_DISK_DEVICE_PATH ||
          id == ANVARA_PROP_DISK_TYPE || id == ANVARA_PROP_DISK_ADAPTER_TYPE ||
          id == ANVARA_PROP_DISK_CAPACITY || id == ANVARA_PROP_DISK_HW_VERSION;
}


/*
 * Type operations.
 */

AnvaraError
ReadString(AnvaraHandleRecord *rec, int32 id, char **out)
{
   AnvaraHostDisk *d = DiskOf(rec);
   if (d == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   switch (id) {
   case ANVARA_PROP_DISK_PATH: *out = Dup(d->path); return ANVARA_OK;
   case ANVARA_PROP_DISK_DEVICE_PATH: *out = Dup(d->devicePath); return ANVARA_OK;
   default: return ANVARA_UNRECOGNIZED_PROPERTY;
   }
}


AnvaraError
ReadInt(AnvaraHandleRecord *rec, int32 id, int32 *out)
{
   AnvaraHostDisk *d = DiskOf(rec);
   if (d == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   switch (id) {
   case ANVARA_PROP_DISK_TYPE: *out = d->diskType; return ANVARA_OK;
   case ANVARA_PROP_DISK_ADAPTER_TYPE: *out = d->adapterType; return ANVARA_OK;
   case ANVARA_PROP_DISK_HW_VERSION: *out = d->hwVersion; return ANVARA_OK;
   default: return ANVARA_UNRECOGNIZED_PROPERTY;
   }
}


AnvaraError
ReadInt64(AnvaraHandleRecord *rec, int32 id, int64 *out)
{
   AnvaraHostDisk *d = DiskOf(rec);
   if (d == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   if (id != ANVARA_PROP_DISK_CAPACITY) {
      return ANVARA_UNRECOGNIZED_PROPERTY;
   }
   *out = d->capacity;
   return ANVARA_OK;
}


AnvaraError
Refuse(int32 id)
{
   return IsOwnId(id) ? ANVARA_READ_ONLY_PROPERTY_ERROR : ANVARA_UNRECOGNIZED_PROPERTY;
}

AnvaraError WriteString(AnvaraHandleRecord *, int32 id, const char *) { return Refuse(id); }
AnvaraError WriteInt(AnvaraHandleRecord *, int32 id, int32) { return Refuse(id); }
AnvaraError WriteInt64(AnvaraHandleRecord *, int32 id, int64) { return Refuse(id); }


void
DestroyDisk(void *object)
{
   AnvaraHostDisk *d = static_cast<AnvaraHostDisk *>(object);
   if (d->disk != nullptr) {
      DiskLib_Close(d->disk);
   }
   free(d->path);
   free(d->devicePath);
   free(d);
}


/* A new HostDisk handle that takes the object; 1002 (the object freed)
 * when no record is free. */
AnvaraError
NewHandle(AnvaraHostDisk *d, AnvaraHandle *handle)
{
   AnvaraHandleRecord *rec = AnvaraHandle_Create(ANVARA_HANDLETYPE_HOST_DISK, nullptr,
                                                 nullptr, handle);
   if (rec == nullptr) {
      DestroyDisk(d);
      *handle = 0;
      return ANVARA_TOO_MANY_HANDLES;
   }
   rec->object = d;
   return ANVARA_OK;
}


AnvaraHostDisk *
NewDisk(const char *path, const char *devicePath)
{
   AnvaraHostDisk *d = static_cast<AnvaraHostDisk *>(calloc(1, sizeof *d));
   if (d == nullptr) {
      PANIC_MEM_FAILURE();
   }
   d->path = Dup(path);
   d->devicePath = Dup(devicePath);
   return d;
}


uint32
OpenFlagsOf(uint32 options)
{
   uint32 flags = 0;
   if ((options & ANVARA_DISKOPEN_INFO_ONLY) != 0) {
      flags |= DISKLIB_FLAG_INFO_ONLY;
   }
   if ((options & ANVARA_DISKOPEN_READ_ONLY) != 0) {
      flags |= DISKLIB_FLAG_READ_ONLY;
   }
   if ((options & ANVARA_DISKOPEN_LOCK) != 0) {
      flags |= DISKLIB_FLAG_LOCK;
   }
   return flags;
}


AnvaraError
FromDiskLib(DiskLibError err)
{
   return DISKLIB_SUCCEEDED(err) ? (AnvaraError)ANVARA_OK : AnvaraErrorFromDiskLib(err);
}


/*
 * Creation.
 */

Bool
NoProgress(void *, uint64, uint64)
{
   return TRUE;
}

} // namespace


/* The creation record of an API disk type: 0, 8 (types 5 to 7), 3 (type
 * 0 or above 9, or type 9 without a device), 6000 (another adapter). The
 * strings are not copied. */
AnvaraError
AnvaraHostDiskFillParams(int32 diskType, int32 adapterType, const char *path,
                         const char *devicePath, int64 capacity, DiskLibCreateParam *p)
{
   memset(p, 0, sizeof *p);
   switch (diskType) {
   case ANVARA_DISK_MONOLITHIC_SPARSE:
      p->createType = DISKLIB_CREATE_MONOLITHIC_SPARSE;
      p->grainSize = 128;
      break;
   case ANVARA_DISK_MONOLITHIC_FLAT:
      p->createType = DISKLIB_CREATE_MONOLITHIC_FLAT;
      p->allocate = TRUE;
      break;
   case ANVARA_DISK_2GB_SPARSE:
      p->createType = DISKLIB_CREATE_2GB_SPARSE;
      p->grainSize = 128;
      break;
   case ANVARA_DISK_2GB_FLAT:
      p->createType = DISKLIB_CREATE_2GB_FLAT;
      p->allocate = FALSE;
      break;
   case ANVARA_DISK_DORREK:
      p->createType = DISKLIB_CREATE_DORREK;
      break;
   case ANVARA_DISK_DORREK_DEVICE:
      if (devicePath == nullptr) {
         return ANVARA_INVALID_ARG;
      }
      /* The device's size is the capacity. */
      p->createType = DISKLIB_CREATE_DORREK;
      p->allocate = TRUE;
      p->dorrekUseFile = TRUE;
      p->dorrekPath = const_cast<char *>(devicePath);
      break;
   case ANVARA_DISK_LEGACY_SPARSE:
   case ANVARA_DISK_FULL_DEVICE:
   case ANVARA_DISK_PARTITIONED_DEVICE:
      return ANVARA_ERROR_NOT_SUPPORTED;
   default:
      return ANVARA_INVALID_ARG;
   }
   switch (adapterType) {
   case ANVARA_DISK_ADAPTER_BUSLOGIC: p->adapterType = 2; break;
   case ANVARA_DISK_ADAPTER_LSILOGIC: p->adapterType = 3; break;
   case ANVARA_DISK_ADAPTER_IDE: p->adapterType = 1; break;
   default: return ANVARA_UNRECOGNIZED_PROPERTY;
   }
   p->fileName = const_cast<char *>(path);
   p->capacity = capacity < 0 ? 0 : (uint64)capacity / SECTOR_SIZE;
   return ANVARA_OK;
}


namespace {

/* Opens the new disk and records its hardware version; with the
 * read-only option the version goes in first through a writable open. */
DiskLibError
OpenNewDisk(const char *path, uint32 options, int32 hwVersion, DiskHandle **disk)
{
   uint32 flags = OpenFlagsOf(options);
   bool readOnly = (flags & DISKLIB_FLAG_READ_ONLY) != 0;
   char version[16];
   snprintf(version, sizeof version, "%d", hwVersion);
   DiskLibError err = DiskLib_Open(path, flags & ~(uint32)DISKLIB_FLAG_READ_ONLY, nullptr,
                                   disk);
   if (DISKLIB_SUCCEEDED(err)) {
      err = DiskLib_DBSet(*disk, "virtualHWVersion", version);
   }
   if (readOnly && *disk != nullptr) {
      DiskLib_Close(*disk);
      *disk = nullptr;
      if (DISKLIB_SUCCEEDED(err)) {
         err = DiskLib_Open(path, flags, nullptr, disk);
      }
   }
   return err;
}


/* Start step of operation 29. */
void
CreateDisk(AnvaraAsyncOp *op)
{
   AnvaraHandle list = op->argHandle;
   char *path = nullptr, *devicePath = nullptr;
   int32 diskType = 0, adapterType = ANVARA_DISK_ADAPTER_BUSLOGIC;
   int32 hwVersion = DEFAULT_HW_VERSION;
   int64 capacity = 0;
   DiskHandle *disk = nullptr;
   AnvaraError err = AnvaraHandle_GetProperties(list, ANVARA_PROP_DISK_PATH, &path,
                                                ANVARA_PROP_DISK_TYPE, &diskType,
                                                ANVARA_PROP_DISK_CAPACITY, &capacity, 0);
   if (err == ANVARA_OK) {
      int32 value;
      if (AnvaraHandle_GetProperties(list, ANVARA_PROP_DISK_HW_VERSION, &value, 0) ==
          ANVARA_OK) {
         hwVersion = value;
      }
      if (AnvaraHandle_GetProperties(list, ANVARA_PROP_DISK_ADAPTER_TYPE, &value, 0) ==
          ANVARA_OK) {
         adapterType = value;
      }
      if (AnvaraHandle_GetProperties(list, ANVARA_PROP_DISK_DEVICE_PATH, &devicePath, 0) !=
             ANVARA_OK &&
          diskType == ANVARA_DISK_DORREK_DEVICE) {
         err = ANVARA_MISSING_REQUIRED_PROPERTY;
      }
   }
   DiskLibCreateParam p;
   if (err == ANVARA_OK) {
      err = AnvaraHostDiskFillParams(diskType, adapterType, path, devicePath, capacity, &p);
   }
   if (err == ANVARA_OK) {
      err = FromDiskLib(DiskLib_Create(&p, NoProgress, nullptr));
   }
   if (err == ANVARA_OK) {
      err = FromDiskLib(OpenNewDisk(path, (uint32)op->words[WORD_OPTIONS], hwVersion, &disk));
   }
   if (err == ANVARA_OK) {
      AnvaraHostDisk *d = NewDisk(path, devicePath);
      d->diskType = diskType;
      d->adapterType = adapterType;
      d->capacity = capacity;
      d->hwVersion = hwVersion;
      d->disk = disk;
      disk = nullptr;
      err = NewHandle(d, &op->extraHandle);
   }
   free(path);
   free(devicePath);
   if (disk != nullptr) {
      DiskLib_Close(disk);
   }
   AnvaraHandle_Release(op->argHandle);
   op->argHandle = 0;
   AnvaraAsyncOp_Finish(err, op);
}


/* Finish step: the callback hears the new handle; the operation's own
 * reference goes with it. */
void
CreateDone(AnvaraError error, AnvaraAsyncOp *op, AnvaraHandle callback)
{
   AnvaraCallback_SignalHandle(callback, 0, error, ANVARA_PROP_HOST_DISK,
                               error == ANVARA_OK ? op->extraHandle : 0);
}


/* Reads the opened disk's values into d: 14000 a create type or adapter
 * text without a row, 14003 a version that is no number. */
AnvaraError
ReadOpened(AnvaraHostDisk *d, const DiskLibInfo *info)
{
   d->capacity = (int64)(info->capacity * SECTOR_SIZE);
   d->diskType = AnvaraHostDiskTypeOf(info->createType);
   if (d->diskType == 0) {
      return ANVARA_DISK_UNKNOWN_TYPE;
   }
   char *text = nullptr;
   DiskLibError err = DiskLib_DBGet(d->disk, "adapterType", &text);
   if (DISKLIB_FAILED(err)) {
      return FromDiskLib(err);
   }
   d->adapterType = 0;
   for (const AdapterRow &row : adapterRows) {
      if (text != nullptr && strcasecmp(text, row.text) == 0) {
         d->adapterType = row.apiType;
      }
   }
   free(text);
   if (d->adapterType == 0) {
      return ANVARA_DISK_UNKNOWN_TYPE;
   }
   text = nullptr;
   err = DiskLib_DBGet(d->disk, "virtualHWVersion", &text);
   if (DISKLIB_FAILED(err)) {
      return FromDiskLib(err);
   }
   char *end = nullptr;
   long version = text != nullptr ? strtol(text, &end, 10) : 0;
   bool number = text != nullptr && *text != '\0' && *end == '\0' && version >= INT32_MIN &&
                 version <= INT32_MAX;
   free(text);
   if (!number) {
      return ANVARA_DISK_BAD_HW_VERSION;
   }
   d->hwVersion = (int32)version;
   return ANVARA_OK;
}

} // namespace


extern const AnvaraTypeOps anvaraHostDiskOps = {
   ReadString, WriteString, ReadInt, WriteInt, nullptr, nullptr, nullptr, nullptr,
   ReadInt64, WriteInt64, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
   DestroyDisk, nullptr, nullptr, nullptr,
};


AnvaraError
AnvaraHost_CreateObject(int32 type, AnvaraHandle properties, uint32 options,
                        AnvaraHandle callback)
{
   AnvaraCallback_ResetIfComplete(callback);
   if (type != ANVARA_HANDLETYPE_HOST_DISK) {
      AnvaraCallback_SignalHandle(callback, 0, ANVARA_INVALID_ARG, ANVARA_PROP_HOST_DISK, 0);
      return ANVARA_INVALID_ARG;
   }
   AnvaraAsyncOp *op = AnvaraAsyncOp_Alloc(OP_CREATE_DISK, CreateDisk, CreateDone, nullptr,
                                           callback);
   op->argHandle = properties;
   AnvaraHandle_AddRef(properties);
   op->words[WORD_OPTIONS] = options;
   AnvaraAsyncOp_Queue(op);
   return ANVARA_OK;
}


AnvaraError
AnvaraHost_OpenObject(int32 type, const char *path, uint32 options, AnvaraHandle callback)
{
   if (type != ANVARA_HANDLETYPE_HOST_DISK || path == nullptr) {
      AnvaraCallback_ResetIfComplete(callback);
      AnvaraCallback_SignalHandle(callback, 0, ANVARA_INVALID_ARG, ANVARA_PROP_HOST_DISK, 0);
      return ANVARA_INVALID_ARG;
   }
   AnvaraCallback_ResetIfComplete(callback);
   DiskHandle *disk = nullptr;
   DiskLibInfo *info = nullptr;
   AnvaraError err = FromDiskLib(DiskLib_Open(path, OpenFlagsOf(options), nullptr, &disk));
   if (err == ANVARA_OK) {
      err = FromDiskLib(DiskLib_GetInfo(disk, &info));
   }
   AnvaraHandle handle = 0;
   if (err == ANVARA_OK) {
      AnvaraHostDisk *d = NewDisk(path, info->device);
      d->disk = disk;
      disk = nullptr;
      err = ReadOpened(d, info);
      if (err == ANVARA_OK) {
         err = NewHandle(d, &handle);
      } else {
         DestroyDisk(d);
      }
   }
   DiskLib_FreeInfo(info);
   if (disk != nullptr) {
      DiskLib_Close(disk);
   }
   AnvaraCallback_SignalHandle(callback, 0, err, ANVARA_PROP_HOST_DISK, handle);
   AnvaraHandle_Release(handle);
   return err;
}


AnvaraError
AnvaraHost_DeleteObject(int32 type, AnvaraHandle handle, AnvaraHandle callback)
{
   if (!AnvaraType_IsA(type, ANVARA_HANDLETYPE_HOST_DISK)) {
      AnvaraCallback_ResetIfComplete(callback);
      AnvaraCallback_Signal(callback, 0, ANVARA_INVALID_ARG);
      return ANVARA_INVALID_ARG;
   }
   AnvaraCallback_ResetIfComplete(callback);
   char *path = nullptr;
   AnvaraError err = ANVARA_OK;
   if (AnvaraHandle_GetProperties(handle, ANVARA_PROP_DISK_PATH, &path, 0) == ANVARA_OK) {
      if (path == nullptr) {
         err = ANVARA_INVALID_ARG;
      } else {
         AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_HOST_DISK,
                                                      nullptr);
         if (rec != nullptr && AnvaraHandleTryAddRef(rec)) {
            AnvaraHandleLock(rec);
            /* The disk closes with its object, before its files go. */
            AnvaraHandle_Delete(handle);
            err = FromDiskLib(DiskLib_Unlink(path, nullptr));
            AnvaraHandleUnlock(rec);
            AnvaraHandle_Release(handle);
         }
      }
   }
   free(path);
   AnvaraCallback_Signal(callback, 0, err);
   return err;
}
