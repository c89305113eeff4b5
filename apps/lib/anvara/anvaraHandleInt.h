/* anvaraHandleInt.h --
 *    Inside the API: the handle table's records, the type descriptors
 *    with their operation slots and property tables, and the record-level
 *    calls the handle types are written with.
 */
#ifndef ANVARA_HANDLE_INT_H
#define ANVARA_HANDLE_INT_H

#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>

#include <functional>

#include "anvaraFile.h"
#include "anvaraHandle.h"

struct AnvaraHandleRecord;
struct AnvaraIntCacheSlot;
struct AnvaraPropertyIndex;
struct AnvaraPropertyList;
struct AnvaraScriptList;

/* Record flags. */
enum {
   ANVARA_HFLAG_DELETED = 0x10,
   ANVARA_HFLAG_DESTROYED = 0x20,
   ANVARA_HFLAG_MARK = 0x40,
   ANVARA_HFLAG_DESTROY_ON_POLL = 0x80,
   ANVARA_HFLAG_EVENTS_OFF = 0x100,
   ANVARA_HFLAG_CTX_HANDED_OUT = 0x200,
   ANVARA_HFLAG_OWNS_LOCK = 0x400,
};

/* Bit of the state word: a commit of or into the record is running. */
#define ANVARA_HSTATE_COMMITTING 0x1

/* Descriptor flags. */
enum {
   ANVARA_TYPEFLAG_DEFINED = 1,
   ANVARA_TYPEFLAG_INSTANTIABLE = 2,
   ANVARA_TYPEFLAG_EDITABLE = 4,
   ANVARA_TYPEFLAG_DEVICE = 8,
};

/* Where a property's value lives. */
enum {
   ANVARA_STORAGE_FILE = 0,
   ANVARA_STORAGE_VMDB = 1,
   ANVARA_STORAGE_OPERATION = 2,
   ANVARA_STORAGE_NONE = 3,
};

/* One property descriptor row; a row of id 0 ends a table. */
struct AnvaraPropertyDesc {
   int32 id;
   int32 valueType;
   int32 storage;
   uint32 flags;            /* carried, not interpreted */
   const char *key;         /* file key, or database path read */
   const char *requestPath; /* database path written (non-device types) */
   const char *defaultText;
   int32 defaultInt;
   uint8 defaultBool;
   const char *writeMap;    /* "[from=to]..." applied before a write */
   const char *readMap;     /* applied after a read */
   const AnvaraFileNameValue *valueTable;
};

/* The twenty operation slots, in slot order; a null slot means "not
 * supported". */
struct AnvaraTypeOps {
   AnvaraError (*readString)(AnvaraHandleRecord *rec, int32 id, char **out);
   AnvaraError (*writeString)(AnvaraHandleRecord *rec, int32 id, const char *value);
   AnvaraError (*readInt)(AnvaraHandleRecord *rec, int32 id, int32 *out);
   AnvaraError (*writeInt)(AnvaraHandleRecord *rec, int32 id, int32 value);
   AnvaraError (*readBool)(AnvaraHandleRecord *rec, int32 id, Bool *out);
   AnvaraError (*writeBool)(AnvaraHandleRecord *rec, int32 id, Bool value);
   AnvaraError (*readHandle)(AnvaraHandleRecord *rec, int32 id, AnvaraHandle *out);
   AnvaraError (*writeHandle)(AnvaraHandleRecord *rec, int32 id, AnvaraHandle value);
   AnvaraError (*readInt64)(AnvaraHandleRecord *rec, int32 id, int64 *out);
   AnvaraError (*writeInt64)(AnvaraHandleRecord *rec, int32 id, int64 value);
   AnvaraError (*readBlob)(AnvaraHandleRecord *rec, int32 id, int32 *size, uint8 **out);
   AnvaraError (*writeBlob)(AnvaraHandleRecord *rec, int32 id, int32 size,
                            const uint8 *value);
   AnvaraError (*beforeCopyBack)(AnvaraHandleRecord *source, AnvaraHandle *out);
   AnvaraError (*beginEdit)(AnvaraHandleRecord *source, AnvaraHandleRecord *copy);
   void (*endEdit)(AnvaraHandleRecord *copy);
   void (*beforeSave)(AnvaraHandleRecord *rec);
   void (*destroyObject)(void *object);
   AnvaraError (*preCommit)(AnvaraHandleRecord *copy, int32 arg, Bool *async);
   AnvaraError (*commit)(AnvaraHandleRecord *copy);
   AnvaraError (*getClientMetadata)(AnvaraHandleRecord *rec, AnvaraHandle *out);
};

struct AnvaraTypeDesc {
   const char *name;
   int32 id;
   uint32 flags;
   int32 parent;
   const AnvaraTypeOps *ops;              /* null: no operation at all */
   const AnvaraPropertyDesc *properties;  /* null: no table */
};

struct AnvaraEventHandler {
   int32 event;
   AnvaraEventProc proc;
   void *clientData;
   AnvaraEventHandler *next;
};

/* A recursive lock shared by a record and the records it owns. */
struct AnvaraHandleLockObj {
   pthread_mutex_t mutex;
};

/* The integer of a file row last read for a handle number, for reads
 * that take no lock. These live in a table of their own beside the
 * records, one per number, so that such a read touches one small entry
 * and not the record. Good while its version has not moved (a change of
 * the record's file, group or property table, a delete, a close and a
 * reuse of the number move it) and the file still has the change number
 * it was read under. Every field is atomic. */
struct AnvaraKeptInt {
   uint32 version;  /* odd while it is written */
   int32 id;        /* 0: nothing kept */
   int32 value;
   int32 valueType;
   const uint64 *fileGeneration;  /* of the file read; null: none */
   uint64 generation;
};

#define ANVARA_HANDLE_BLOCK 64u
#define ANVARA_HANDLE_MAX_BLOCKS (1u << 18)

/* The entries by number, in blocks that never move nor go; the handle
 * table fills it as it grows. */
struct AnvaraKeptTable {
   uint32 capacity;                                  /* atomic */
   AnvaraKeptInt *blocks[ANVARA_HANDLE_MAX_BLOCKS];  /* atomic */
};
extern AnvaraKeptTable anvaraKept;

/* Drops what is kept for rec's number. */
void AnvaraHandleForgetKept(AnvaraHandleRecord *rec);
/* Under rec's lock, before its bindings and the value are read: what
 * AnvaraHandleKeep is then given, so that a drop in between wins. */
uint32 AnvaraHandleKeepBegin(AnvaraHandleRecord *rec);
void AnvaraHandleKeep(AnvaraHandleRecord *rec, uint32 begun, int32 id, int32 valueType,
                      int32 value, uint64 generation);

/*
 * AnvaraHandleReadKept --
 *    Without any lock and without touching the record: the integer kept
 *    for id under handle, when no change of the entry overlapped the read
 *    and the file has not changed since. FALSE: take the locked way.
 */
inline Bool
AnvaraHandleReadKept(AnvaraHandle handle, int32 id, int32 *valueType, int32 *value)
{
   if (handle <= 0 ||
       (uint32)handle >= __atomic_load_n(&anvaraKept.capacity, __ATOMIC_ACQUIRE)) {
      return FALSE;
   }
   const AnvaraKeptInt *kept =
      &__atomic_load_n(&anvaraKept.blocks[(uint32)handle / ANVARA_HANDLE_BLOCK],
                       __ATOMIC_ACQUIRE)[(uint32)handle % ANVARA_HANDLE_BLOCK];
   uint32 version = __atomic_load_n(&kept->version, __ATOMIC_ACQUIRE);
   if ((version & 1) != 0) {
      return FALSE;
   }
   int32 keptId = __atomic_load_n(&kept->id, __ATOMIC_RELAXED);
   int32 keptType = __atomic_load_n(&kept->valueType, __ATOMIC_RELAXED);
   int32 keptValue = __atomic_load_n(&kept->value, __ATOMIC_RELAXED);
   const uint64 *word = __atomic_load_n(&kept->fileGeneration, __ATOMIC_RELAXED);
   uint64 generation = __atomic_load_n(&kept->generation, __ATOMIC_RELAXED);
   __atomic_thread_fence(__ATOMIC_ACQUIRE);
   if (__atomic_load_n(&kept->version, __ATOMIC_RELAXED) != version || keptId != id ||
       word == nullptr || generation != __atomic_load_n(word, __ATOMIC_ACQUIRE)) {
      return FALSE;
   }
   *valueType = keptType;
   *value = keptValue;
   return TRUE;
}

/* A field of the record that a kept integer depends on: setting it drops
 * what is kept. Offset is the field's place in the record. */
template <typename T, size_t Offset>
class AnvaraBinding {
public:
   AnvaraBinding() = default;
   AnvaraBinding(const AnvaraBinding &) = default;
   AnvaraBinding &operator=(T *value)
   {
      __atomic_store_n(&ptr, value, __ATOMIC_RELEASE);
      AnvaraHandleForgetKept(
         reinterpret_cast<AnvaraHandleRecord *>(reinterpret_cast<char *>(this) - Offset));
      return *this;
   }
   AnvaraBinding &operator=(const AnvaraBinding &other) { return *this = other.get(); }
   operator T *() const { return get(); }
   T *operator->() const { return get(); }
   T *get() const { return __atomic_load_n(&ptr, __ATOMIC_ACQUIRE); }

private:
   T *ptr;
};

#define ANVARA_REC_PROPERTIES_AT 16
#define ANVARA_REC_FILE_AT 24
#define ANVARA_REC_ELEMENT_AT 32

struct alignas(128) AnvaraHandleRecord {
   int32 handle;
   uint32 type;              /* atomic: published last, 0 when free */
   uint32 flags;             /* atomic */
   uint32 refCount;          /* atomic */
   AnvaraBinding<const AnvaraPropertyDesc, ANVARA_REC_PROPERTIES_AT> properties;
   AnvaraBinding<AnvaraObjectFile, ANVARA_REC_FILE_AT> file;
   /* group the keys are looked up under */
   AnvaraBinding<AnvaraFileNode, ANVARA_REC_ELEMENT_AT> element;
   uint32 lockDepth;         /* atomic */
   uint32 state;
   AnvaraHandleLockObj *lock;
   /* The id index of the table propertyIndexFor (null when that table
    * has none), and the integers last read from the file under the group
    * cacheElement for its rows, one slot per row. */
   const AnvaraPropertyDesc *propertyIndexFor;
   const AnvaraPropertyIndex *propertyIndex;
   AnvaraIntCacheSlot *intCache;
   AnvaraFileNode *cacheElement;
   /* The lock of a record that has its own (lock points here). */
   AnvaraHandleLockObj ownLock;
   const AnvaraTypeOps *ops;
   void *object;
   AnvaraHandleRecord *owner;
   VmdbCtx *ctx;
   char *dbPath;
   char *requestPath;
   uint8 isWorkingCopy;
   uint32 editState;
   uint8 runPreCommit;
   AnvaraHandle commitCallback;
   AnvaraHandle callerCallback;
   AnvaraHandleRecord *source;
   AnvaraHandleRecord *workingCopy;
   AnvaraHandle commitResult;  /* from slot 12, kept until the commit ends */
   AnvaraScriptList *scriptList; /* set by owners that keep scripts */
   AnvaraEventHandler *handlers;
   uint32 needsRepair;
   AnvaraHandle repairHandle;
   int32 repairCursor;
   AnvaraHandleRecord *freeLink;
};

static_assert(offsetof(AnvaraHandleRecord, properties) == ANVARA_REC_PROPERTIES_AT &&
                 offsetof(AnvaraHandleRecord, file) == ANVARA_REC_FILE_AT &&
                 offsetof(AnvaraHandleRecord, element) == ANVARA_REC_ELEMENT_AT,
              "bindings at their places");

/* A property value of any type. Strings and blobs are owned by whoever
 * holds the value (AnvaraPropertyValueClear frees them); a handle value
 * carries one reference. */
struct AnvaraPropertyValue {
   int32 type;
   union {
      int32 i;
      char *s;
      Bool b;
      AnvaraHandle h;
      int64 i64;
      struct {
         uint8 *data;
         int32 size;
      } blob;
   } u;
};

void AnvaraPropertyValueClear(AnvaraPropertyValue *value);
/* A copy that owns its own string, bytes or reference. */
AnvaraPropertyValue AnvaraPropertyValueCopy(const AnvaraPropertyValue *value);


/*
 * Table and types.
 */

/* Builds the descriptor table, the global lock and the empty handle
 * table once per process; later calls keep them. 0, or 2 when the global
 * lock cannot be made. */
AnvaraError AnvaraHandleTable_Init(void);

/* Fills the descriptor table; run once by AnvaraHandleTable_Init. */
void AnvaraHandleTypesBuild(void);
/* The operations of the PropertyList type. */
extern const AnvaraTypeOps anvaraPropertyListOps;

/* The descriptor of type (0 to 199), or null. */
const AnvaraTypeDesc *AnvaraType_GetDesc(int type);
Bool AnvaraType_IsA(int type, int base);
int AnvaraType_GetRoot(int type);

/* The property table a type's records start with, or null. */
const AnvaraPropertyDesc *AnvaraTypePropertyTable(int type);
/* The tables searched, in order, for an id of a PropertyList, null
 * ended; and the device backing tables in their order (1 to 18). */
const AnvaraPropertyDesc *const *AnvaraPropertyTables(void);
const AnvaraPropertyDesc *AnvaraBackingTable(int index);
/* The first row of id in those tables, or null. */
const AnvaraPropertyDesc *AnvaraPropertyFindInTables(int32 id);

/* Sets the group of every live record on file to map(its group), for a
 * file whose document is being replaced; map runs under the table's
 * lock. */
void AnvaraHandleRebindFile(AnvaraObjectFile *file,
                            const std::function<AnvaraFileNode *(AnvaraFileNode *)> &map);

/* The number of live handles and the table's capacity. */
uint32 AnvaraHandleTable_LiveCount(void);
uint32 AnvaraHandleTable_Capacity(void);


/*
 * Records.
 */

/* A new record of type on file (a reference taken; may be null). With an
 * owner it shares the owner's lock and its number goes into *slot under
 * that lock; without one it has a lock of its own. Null when no lock can
 * be made. */
AnvaraHandleRecord *AnvaraHandle_Create(int type, AnvaraObjectFile *file,
                                        AnvaraHandleRecord *owner,
                                        AnvaraHandle *slot);

/* Type 0: any live record; 1: deleted ones too; others: that type or a
 * subtype. With object non-null a record without object is not found.
 * No reference and no lock is taken. */
AnvaraHandleRecord *AnvaraHandleLookup(AnvaraHandle handle, int type, void **object);
/* The same, with the record locked: a reference is held from the lookup
 * to the lock, so the record cannot be destroyed in between, and a record
 * deleted or destroyed meanwhile is not found. Unlock with
 * AnvaraHandleUnlock. */
AnvaraHandleRecord *AnvaraHandleLookupLocked(AnvaraHandle handle, int type, void **object);
/* The same; a working copy gives its source. */
AnvaraHandleRecord *AnvaraHandleLookupSource(AnvaraHandle handle, int type,
                                             void **object);

/* A reference on rec unless its count is already 0 (destruction has
 * begun). */
Bool AnvaraHandleTryAddRef(AnvaraHandleRecord *rec);

void AnvaraHandleLock(AnvaraHandleRecord *rec);
/* The last unlock of a record whose references are gone destroys it. */
void AnvaraHandleUnlock(AnvaraHandleRecord *rec);

/* Path of the object file (the source's for a working copy), or null. */
const char *AnvaraHandleGetFilePath(AnvaraHandleRecord *rec);

int AnvaraHandleCountEventHandlers(AnvaraHandleRecord *rec, int32 event);
/* Calls the handlers of event outside the record's lock: at once for
 * event 3 or when operations run inline, else from the dispatcher (the
 * delivery holds the handle and the argument). 0. */
AnvaraError AnvaraHandleFireEvent(AnvaraHandleRecord *rec, int32 event,
                                  AnvaraHandle argument);


/*
 * Commits.
 */

/* A step of a type that continues asynchronously signals the callback
 * this returns (made with an event 2 handler, or reset); when it
 * completes, the commit goes on with its next state. No reference is
 * handed out. The caller holds the copy's lock. */
AnvaraHandle AnvaraHandleWatchCommit(AnvaraHandleRecord *copy);
/* Runs the commit from the copy's edit state; with error it finishes. */
void AnvaraHandleCommitStep(AnvaraHandleRecord *copy, AnvaraError error);


/*
 * Properties of records; the caller holds the record's lock.
 */

/* 6000 when the record has no row for id, 2001 when type (not 0)
 * differs from the row's. A PropertyList accepts every id of some table. */
AnvaraError AnvaraHandleCheckProperty(AnvaraHandleRecord *rec, int32 id, int32 type,
                                      const AnvaraPropertyDesc **row);
const AnvaraPropertyDesc *AnvaraHandleFindPropertyDesc(AnvaraHandleRecord *rec,
                                                       int32 id);

AnvaraError AnvaraHandleGetInt(AnvaraHandleRecord *rec, int32 id, int32 *out);
AnvaraError AnvaraHandleGetString(AnvaraHandleRecord *rec, int32 id, char **out);
AnvaraError AnvaraHandleGetBool(AnvaraHandleRecord *rec, int32 id, Bool *out);
AnvaraError AnvaraHandleGetHandle(AnvaraHandleRecord *rec, int32 id, AnvaraHandle *out);
AnvaraError AnvaraHandleGetInt64(AnvaraHandleRecord *rec, int32 id, int64 *out);
AnvaraError AnvaraHandleGetBlob(AnvaraHandleRecord *rec, int32 id, int32 *size,
                                uint8 **out);
/* Reads id by its row's type into *value; a storage without a value
 * leaves value->type 0. */
AnvaraError AnvaraHandleGetValue(AnvaraHandleRecord *rec, int32 id,
                                 AnvaraPropertyValue *value);

/* row may be null: it is then looked up by id. */
AnvaraError AnvaraHandleSetInt(AnvaraHandleRecord *rec, const AnvaraPropertyDesc *row,
                               int32 id, int32 value);
AnvaraError AnvaraHandleSetString(AnvaraHandleRecord *rec, const AnvaraPropertyDesc *row,
                                  int32 id, const char *value);
AnvaraError AnvaraHandleSetBool(AnvaraHandleRecord *rec, const AnvaraPropertyDesc *row,
                                int32 id, Bool value);
AnvaraError AnvaraHandleSetHandle(AnvaraHandleRecord *rec, const AnvaraPropertyDesc *row,
                                  int32 id, AnvaraHandle value);
AnvaraError AnvaraHandleSetInt64(AnvaraHandleRecord *rec, const AnvaraPropertyDesc *row,
                                 int32 id, int64 value);
AnvaraError AnvaraHandleSetBlob(AnvaraHandleRecord *rec, const AnvaraPropertyDesc *row,
                                int32 id, int32 size, const uint8 *value);
/* Writes value by the row's type; fires event 1 after a success when
 * fireEvent. */
AnvaraError AnvaraHandleSetValue(AnvaraHandleRecord *rec, const AnvaraPropertyDesc *row,
                                 const AnvaraPropertyValue *value, Bool fireEvent);

/* Argument lists (see anvaraHandle.h for the forms): the value of type
 * as the setters take it (not copied); the out argument(s) of type; a
 * value stored through out arguments that must not be null (the value
 * is handed over). */
struct AnvaraArgOut {
   void *value;
   int32 *size;
};
void AnvaraArgReadValue(int32 type, va_list *ap, AnvaraPropertyValue *value);
AnvaraArgOut AnvaraArgReadOut(int32 type, va_list *ap);
void AnvaraArgStore(const AnvaraArgOut &out, AnvaraPropertyValue *value);

/* A new PropertyList holding every property of rec's table but handle
 * values and strings not found. */
AnvaraError AnvaraHandle_GetAllProperties(AnvaraHandleRecord *rec, AnvaraHandle *list);
/* Every row of dst's table read from src and written to dst, without
 * events; values not found and handle values are skipped. */
AnvaraError AnvaraHandleCopyProperties(AnvaraHandleRecord *dst, AnvaraHandleRecord *src);

/* A copy of value mapped through a "[from=to]..." map (null: unchanged). */
char *AnvaraMapValue(const char *map, const char *value);

/* Writes, at path cut after marker ("/class"), the name that follows the
 * marker up to the next "/". 0, or 4 when the write fails. */
AnvaraError AnvaraVmdbWriteClassName(VmdbCtx *ctx, const char *path, const char *marker);

/* Selects a device's (or backing's) input record below the request path
 * that is the context's current path; see the device code. */
AnvaraError AnvaraDevice_SelectInputPath(AnvaraHandleRecord *rec, int32 id);


/*
 * Property lists (the object of a PropertyList handle).
 */

struct AnvaraPropertyEntry {
   int32 id;
   AnvaraPropertyValue value;
   uint8 changed;
   AnvaraPropertyEntry *next;
};

struct AnvaraPropertyList {
   AnvaraPropertyEntry *head;
   AnvaraPropertyEntry *tail;
};

void AnvaraPropertyListInit(AnvaraPropertyList *list);
void AnvaraPropertyListClear(AnvaraPropertyList *list);
void AnvaraPropertyListDestroy(AnvaraPropertyList *list);
/* A new empty entry at the end of the list. */
AnvaraPropertyEntry *AnvaraPropertyListAppend(AnvaraPropertyList *list, int32 id,
                                              int32 type);
/* The index-th entry of id: 2001 when type (not 0) differs; when absent
 * 6000, or with create a new entry appended. */
AnvaraError AnvaraPropertyListFind(AnvaraPropertyList *list, int32 id, int32 type,
                                   int index, Bool create,
                                   AnvaraPropertyEntry **entry);
int AnvaraPropertyListCount(const AnvaraPropertyList *list, int32 id);
/* Moves every entry of id, in order, to the end of dst (which may be
 * src). */
void AnvaraPropertyListMove(AnvaraPropertyList *src, int32 id, AnvaraPropertyList *dst);
/* A copy of value becomes the first entry of id (of any type), which is
 * made when absent. */
void AnvaraPropertyListSet(AnvaraPropertyList *list, int32 id,
                           const AnvaraPropertyValue *value);

/* The first entry of id of a PropertyList record, read into a new value
 * (6000 absent, 2001 another type); written into the first entry, made
 * when absent. */
AnvaraError AnvaraPropertyListReadValue(AnvaraHandleRecord *rec,
                                        const AnvaraPropertyDesc *row,
                                        AnvaraPropertyValue *value);
AnvaraError AnvaraPropertyListWriteValue(AnvaraHandleRecord *rec,
                                         const AnvaraPropertyDesc *row,
                                         const AnvaraPropertyValue *value);

#endif
