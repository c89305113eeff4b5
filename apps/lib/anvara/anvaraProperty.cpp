/* anvaraProperty.cpp --
 *    Reading and writing handle properties by id: the record's descriptor
 *    row says whether the value lives under a key of its object file, at
 *    a database path, in the type's code, or nowhere.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "anvaraFileInt.h"
#include "anvaraHandleInt.h"
#include "anvaraPropertyList.h"
#include "base64.h"
#include "vm_assert.h"
#include "vmdb.h"

/* Ids to rows of one static table: open addressing, row + 1 per slot. */
struct AnvaraPropertyIndex {
   const AnvaraPropertyDesc *table;
   uint32 rows;
   uint32 shift;
   std::vector<uint16> slots;
};

/* An integer of a file row as last read: good while the file's
 * generation is the same. Generations are unique across files, so that
 * also says the file is the same; the group is the record's
 * cacheElement. */
struct AnvaraIntCacheSlot {
   uint64 generation;
   int32 value;
   uint8 absent;
};

namespace {

const size_t VMDB_VALUE_SIZE = 2048;


uint32
IndexHash(int32 id, uint32 shift)
{
   return ((uint32)id * 0x9E3779B1u) >> shift;
}


AnvaraPropertyIndex *
BuildIndex(const AnvaraPropertyDesc *table)
{
   AnvaraPropertyIndex *index = new AnvaraPropertyIndex();
   index->table = table;
   while (table[index->rows].id != 0) {
      index->rows++;
   }
   uint32 bits = 4;
   while ((1u << bits) < 2 * index->rows) {
      bits++;
   }
   index->shift = 32 - bits;
   index->slots.assign(1u << bits, 0);
   uint32 mask = (1u << bits) - 1;
   for (uint32 r = 0; r < index->rows; r++) {
      uint32 at = IndexHash(table[r].id, index->shift);
      while (index->slots[at] != 0 && table[index->slots[at] - 1].id != table[r].id) {
         at = (at + 1) & mask;
      }
      /* A repeated id keeps its first row, as a search in order would. */
      if (index->slots[at] == 0) {
         index->slots[at] = (uint16)(r + 1);
      }
   }
   return index;
}


/* The indexes of the tables the types and backings come with, sorted by
 * address; built once and never changed, so read without a lock. Other
 * tables (a record may be given any) are searched row by row. */
const std::vector<AnvaraPropertyIndex *> &
Indexes()
{
   static std::vector<AnvaraPropertyIndex *> *indexes;
   static std::once_flag once;
   std::call_once(once, [] {
      std::vector<const AnvaraPropertyDesc *> tables;
      for (int type = 0; type < ANVARA_HANDLETYPE_COUNT; type++) {
         const AnvaraTypeDesc *desc = AnvaraType_GetDesc(type);
         if (desc != nullptr && desc->properties != nullptr) {
            tables.push_back(desc->properties);
         }
      }
      for (int i = 1; AnvaraBackingTable(i) != nullptr; i++) {
         tables.push_back(AnvaraBackingTable(i));
      }
      for (const AnvaraPropertyDesc *const *t = AnvaraPropertyTables(); *t != nullptr; t++) {
         tables.push_back(*t);
      }
      std::sort(tables.begin(), tables.end(), std::less<const AnvaraPropertyDesc *>());
      tables.erase(std::unique(tables.begin(), tables.end()), tables.end());
      indexes = new std::vector<AnvaraPropertyIndex *>();
      for (const AnvaraPropertyDesc *table : tables) {
         indexes->push_back(BuildIndex(table));
      }
   });
   return *indexes;
}


const AnvaraPropertyIndex *
FindIndex(const AnvaraPropertyDesc *table)
{
   if (table == nullptr) {
      return nullptr;
   }
   const std::vector<AnvaraPropertyIndex *> &all = Indexes();
   auto it = std::lower_bound(all.begin(), all.end(), table,
                              [](const AnvaraPropertyIndex *index,
                                 const AnvaraPropertyDesc *t) {
                                 return std::less<const AnvaraPropertyDesc *>()(index->table, t);
                              });
   return it != all.end() && (*it)->table == table ? *it : nullptr;
}


/* The index of the record's table; a record given another table drops
 * the integers it kept for the old one. The caller holds the lock. */
const AnvaraPropertyIndex *
IndexOf(AnvaraHandleRecord *rec)
{
   if (rec->propertyIndexFor != rec->properties) {
      free(rec->intCache);
      rec->intCache = nullptr;
      rec->propertyIndexFor = rec->properties;
      rec->propertyIndex = FindIndex(rec->properties);
   }
   return rec->propertyIndex;
}


/* Where row's integer is kept for rec, or null when it is not kept. */
AnvaraIntCacheSlot *
CacheSlot(AnvaraHandleRecord *rec, const AnvaraPropertyDesc *row)
{
   const AnvaraPropertyIndex *index = IndexOf(rec);
   if (index == nullptr || rec->file == nullptr || row < index->table ||
       row >= index->table + index->rows) {
      return nullptr;
   }
   if (rec->intCache == nullptr || rec->cacheElement != rec->element) {
      free(rec->intCache);
      rec->intCache =
         static_cast<AnvaraIntCacheSlot *>(calloc(index->rows, sizeof *rec->intCache));
      if (rec->intCache == nullptr) {
         PANIC_MEM_FAILURE();
      }
      rec->cacheElement = rec->element;
   }
   return &rec->intCache[row - index->table];
}

const size_t VMDB_PATH_SIZE = 254;

char *
Strdup(const char *s)
{
   char *copy = strdup(s);
   if (copy == nullptr) {
      PANIC_MEM_FAILURE();
   }
   return copy;
}


/* text as a new Base64-decoded buffer; FALSE when it does not decode. */
bool
DecodeBlob(const char *text, AnvaraPropertyValue *v)
{
   size_t length = strlen(text);
   uint8 *data = static_cast<uint8 *>(malloc(length + 1));
   if (data == nullptr) {
      PANIC_MEM_FAILURE();
   }
   size_t size = 0;
   if (!Base64_Decode(text, data, length, &size)) {
      free(data);
      return false;
   }
   if (size == 0) {
      free(data);
      data = nullptr;
   }
   v->type = ANVARA_PROPTYPE_BLOB;
   v->u.blob.data = data;
   v->u.blob.size = (int32)size;
   return true;
}


char *
EncodeBlob(const AnvaraPropertyValue *v)
{
   char *text = nullptr;
   if (!Base64_EncodeAlloc(v->u.blob.data, v->u.blob.data != nullptr ? v->u.blob.size : 0,
                           &text)) {
      PANIC_MEM_FAILURE();
   }
   return text;
}


const AnvaraTypeDesc *
DescOf(const AnvaraHandleRecord *rec)
{
   return AnvaraType_GetDesc((int)rec->type);
}


bool
IsPropertyList(const AnvaraHandleRecord *rec)
{
   return rec->type == ANVARA_HANDLETYPE_PROPERTY_LIST;
}


AnvaraError
ReadFile(AnvaraHandleRecord *rec, const AnvaraPropertyDesc *row, AnvaraPropertyValue *v)
{
   if (row->valueType == ANVARA_PROPTYPE_STRING || row->valueType == ANVARA_PROPTYPE_BLOB) {
      char *text = nullptr;
      AnvaraError err = AnvaraFile_GetString(rec->file, rec->element, row->key, 0, &text);
      if (row->valueType == ANVARA_PROPTYPE_BLOB) {
         if (err == ANVARA_OK && !DecodeBlob(text, v)) {
            err = ANVARA_FAIL;
         }
         free(text);
         return err;
      }
      if (err == ANVARA_NOT_FOUND && row->defaultText != nullptr) {
         text = Strdup(row->defaultText);
         err = ANVARA_OK;
      }
      if (err == ANVARA_OK) {
         v->type = ANVARA_PROPTYPE_STRING;
         v->u.s = text;
      }
      return err;
   }

   /* The generation is taken before the read, so a change during it
    * leaves the slot behind the file. */
   uint32 keepBegun = AnvaraHandleKeepBegin(rec);
   AnvaraIntCacheSlot *slot = CacheSlot(rec, row);
   uint64 generation = AnvaraFileGeneration(rec->file);
   int value = 0;
   bool absent;
   if (slot != nullptr && slot->generation == generation) {
      value = slot->value;
      absent = slot->absent != 0;
   } else {
      AnvaraError err = AnvaraFile_GetInteger(rec->file, rec->element, row->key,
                                              row->valueTable, 0, &value);
      absent = err == ANVARA_NOT_FOUND;
      if (err != ANVARA_OK && !absent) {
         return err;
      }
      if (slot != nullptr) {
         *slot = { generation, value, (uint8)absent };
      }
   }
   v->type = row->valueType;
   switch (row->valueType) {
   case ANVARA_PROPTYPE_INT:
      v->u.i = absent ? row->defaultInt : value;
      value = v->u.i;
      break;
   case ANVARA_PROPTYPE_INT64:
      v->u.i64 = (int64)(absent ? row->defaultInt : value);
      value = absent ? row->defaultInt : value;
      break;
   case ANVARA_PROPTYPE_BOOL:
      v->u.b = absent ? (Bool)(row->defaultBool != 0) : (Bool)(value != 0);
      value = v->u.b;
      break;
   default:
      v->type = 0;
      return ANVARA_TYPE_MISMATCH;
   }
   if (slot != nullptr) {
      AnvaraHandleKeep(rec, keepBegun, row->id, row->valueType, value, generation);
   }
   return ANVARA_OK;
}


/* Makes the handle's database path (below its owner's) current. */
AnvaraError
SelectReadPath(AnvaraHandleRecord *rec)
{
   if (rec->owner != nullptr && rec->owner->dbPath != nullptr &&
       Vmdb_SetCurrentPath(rec->ctx, rec->owner->dbPath) < 0) {
      return ANVARA_VMDB_ERROR;
   }
   if (rec->dbPath != nullptr && Vmdb_SetCurrentPath(rec->ctx, rec->dbPath) < 0) {
      return ANVARA_VMDB_ERROR;
   }
   return ANVARA_OK;
}


AnvaraError
ReadDb(AnvaraHandleRecord *rec, const AnvaraPropertyDesc *row, AnvaraPropertyValue *v)
{
   if (rec->ctx == nullptr || row->key == nullptr) {
      return ANVARA_NOT_FOUND;
   }
   AnvaraError err = SelectReadPath(rec);
   if (err != ANVARA_OK) {
      return err;
   }
   VmdbCtx *ctx = rec->ctx;
   switch (row->valueType) {
   case ANVARA_PROPTYPE_STRING:
   case ANVARA_PROPTYPE_BLOB: {
      if (row->valueType == ANVARA_PROPTYPE_BLOB && Vmdb_IsUnset(ctx, row->key) == 1) {
         return ANVARA_NOT_FOUND;
      }
      char buffer[VMDB_VALUE_SIZE];
      if (Vmdb_Get(ctx, row->key, buffer, sizeof buffer) < 0) {
         return ANVARA_VMDB_ERROR;
      }
      if (row->valueType == ANVARA_PROPTYPE_BLOB) {
         return DecodeBlob(buffer, v) ? (AnvaraError)ANVARA_OK : (AnvaraError)ANVARA_FAIL;
      }
      v->type = ANVARA_PROPTYPE_STRING;
      v->u.s = row->readMap != nullptr ? AnvaraMapValue(row->readMap, buffer)
                                       : Strdup(buffer);
      return ANVARA_OK;
   }
   case ANVARA_PROPTYPE_INT:
   case ANVARA_PROPTYPE_INT64: {
      int32 value;
      if (Vmdb_GetInt(ctx, row->key, &value) < 0) {
         return ANVARA_VMDB_ERROR;
      }
      v->type = row->valueType;
      if (row->valueType == ANVARA_PROPTYPE_INT) {
         v->u.i = value;
      } else {
         v->u.i64 = (int64)value;
      }
      return ANVARA_OK;
   }
   case ANVARA_PROPTYPE_BOOL: {
      Bool value;
      if (Vmdb_GetBool(ctx, row->key, &value) < 0) {
         return ANVARA_VMDB_ERROR;
      }
      v->type = ANVARA_PROPTYPE_BOOL;
      v->u.b = value;
      return ANVARA_OK;
   }
   default:
      return ANVARA_TYPE_MISMATCH;
   }
}


AnvaraError
ReadOp(AnvaraHandleRecord *rec, const AnvaraPropertyDesc *row, AnvaraPropertyValue *v)
{
   const AnvaraTypeOps *ops = rec->ops;
   AnvaraError err = ANVARA_UNRECOGNIZED_PROPERTY;
   AnvaraPropertyValue r = {};
   r.type = row->valueType;
   switch (row->valueType) {
   case ANVARA_PROPTYPE_STRING:
      if (ops->readString != nullptr) {
         r.u.s = nullptr;
         err = ops->readString(rec, row->id, &r.u.s);
      }
      break;
   case ANVARA_PROPTYPE_INT:
      if (ops->readInt != nullptr) {
         err = ops->readInt(rec, row->id, &r.u.i);
      }
      break;
   case ANVARA_PROPTYPE_BOOL:
      if (ops->readBool != nullptr) {
         err = ops->readBool(rec, row->id, &r.u.b);
      }
      break;
   case ANVARA_PROPTYPE_HANDLE:
      if (ops->readHandle != nullptr) {
         err = ops->readHandle(rec, row->id, &r.u.h);
      }
      break;
   case ANVARA_PROPTYPE_INT64:
      if (ops->readInt64 != nullptr) {
         err = ops->readInt64(rec, row->id, &r.u.i64);
      }
      break;
   case ANVARA_PROPTYPE_BLOB:
      if (ops->readBlob != nullptr) {
         r.u.blob.data = nullptr;
         r.u.blob.size = 0;
         err = ops->readBlob(rec, row->id, &r.u.blob.size, &r.u.blob.data);
      }
      break;
   }
   if (err == ANVARA_OK) {
      *v = r;
   }
   return err;
}


/* Reads row's value into *v (v->type stays 0 when there is none). */
AnvaraError
ReadRow(AnvaraHandleRecord *rec, const AnvaraPropertyDesc *row, AnvaraPropertyValue *v)
{
   v->type = 0;
   if (IsPropertyList(rec)) {
      return AnvaraPropertyListReadValue(rec, row, v);
   }
   if (row->valueType == ANVARA_PROPTYPE_HANDLE &&
       (row->storage == ANVARA_STORAGE_FILE || row->storage == ANVARA_STORAGE_VMDB)) {
      return ANVARA_FAIL;
   }
   switch (row->storage) {
   case ANVARA_STORAGE_FILE: return ReadFile(rec, row, v);
   case ANVARA_STORAGE_VMDB: return ReadDb(rec, row, v);
   case ANVARA_STORAGE_OPERATION: return ReadOp(rec, row, v);
   default: return ANVARA_OK;
   }
}


AnvaraError
WriteFile(AnvaraHandleRecord *rec, const AnvaraPropertyDesc *row,
          const AnvaraPropertyValue *v)
{
   switch (v->type) {
   case ANVARA_PROPTYPE_STRING:
      return AnvaraFile_SetString(rec->file, rec->element, row->key, 0, v->u.s);
   case ANVARA_PROPTYPE_BLOB: {
      char *text = EncodeBlob(v);
      AnvaraError err = AnvaraFile_SetString(rec->file, rec->element, row->key, 0, text);
      free(text);
      return err;
   }
   case ANVARA_PROPTYPE_INT:
      return AnvaraFile_SetInteger(rec->file, rec->element, row->key, row->valueTable, 0,
                                   v->u.i);
   case ANVARA_PROPTYPE_INT64:
      return AnvaraFile_SetInteger(rec->file, rec->element, row->key, row->valueTable, 0,
                                   (int32)(uint32)(uint64)v->u.i64);
   case ANVARA_PROPTYPE_BOOL:
      return AnvaraFile_SetInteger(rec->file, rec->element, row->key, row->valueTable, 0,
                                   v->u.b ? 1 : 0);
   default:
      return ANVARA_TYPE_MISMATCH;
   }
}


AnvaraError
WriteDb(AnvaraHandleRecord *rec, const AnvaraPropertyDesc *row,
        const AnvaraPropertyValue *v)
{
   bool device = (DescOf(rec)->flags & ANVARA_TYPEFLAG_DEVICE) != 0;
   const char *path = device ? row->key : row->requestPath;
   if (rec->ctx == nullptr || path == nullptr) {
      return ANVARA_NOT_FOUND;
   }
   if (rec->requestPath == nullptr || Vmdb_SetCurrentPath(rec->ctx, rec->requestPath) < 0) {
      return ANVARA_VMDB_ERROR;
   }
   if (device) {
      AnvaraError err = AnvaraDevice_SelectInputPath(rec, row->id);
      if (err != ANVARA_OK) {
         return err;
      }
   } else if (strstr(path, "val/dev/") != nullptr && strstr(path, "/class") != nullptr &&
              AnvaraVmdbWriteClassName(rec->ctx, path, "/class") != ANVARA_OK) {
      return ANVARA_VMDB_ERROR;
   }

   int ret;
   switch (v->type) {
   case ANVARA_PROPTYPE_STRING: {
      char *mapped = row->writeMap != nullptr ? AnvaraMapValue(row->writeMap, v->u.s)
                                              : nullptr;
      ret = Vmdb_Set(rec->ctx, path, mapped != nullptr ? mapped : v->u.s);
      free(mapped);
      break;
   }
   case ANVARA_PROPTYPE_BLOB: {
      char *text = EncodeBlob(v);
      ret = Vmdb_Set(rec->ctx, path, text);
      free(text);
      break;
   }
   case ANVARA_PROPTYPE_INT:
      ret = Vmdb_SetInt(rec->ctx, path, v->u.i);
      break;
   case ANVARA_PROPTYPE_INT64:
      ret = Vmdb_SetInt(rec->ctx, path, (int32)(uint32)(uint64)v->u.i64);
      break;
   case ANVARA_PROPTYPE_BOOL:
      ret = Vmdb_SetBool(rec->ctx, path, v->u.b);
      break;
   default:
      return ANVARA_TYPE_MISMATCH;
   }
   return ret < 0 ? (AnvaraError)ANVARA_VMDB_ERROR : (AnvaraError)ANVARA_OK;
}


AnvaraError
WriteOp(AnvaraHandleRecord *rec, const AnvaraPropertyDesc *row,
        const AnvaraPropertyValue *v)
{
   const AnvaraTypeOps *ops = rec->ops;
   switch (v->type) {
   case ANVARA_PROPTYPE_STRING:
      if (ops->writeString != nullptr) {
         return ops->writeString(rec, row->id, v->u.s);
      }
      break;
   case ANVARA_PROPTYPE_INT:
      if (ops->writeInt != nullptr) {
         return ops->writeInt(rec, row->id, v->u.i);
      }
      break;
   case ANVARA_PROPTYPE_BOOL:
      if (ops->writeBool != nullptr) {
         return ops->writeBool(rec, row->id, v->u.b);
      }
      break;
   case ANVARA_PROPTYPE_HANDLE:
      if (ops->writeHandle != nullptr) {
         return ops->writeHandle(rec, row->id, v->u.h);
      }
      break;
   case ANVARA_PROPTYPE_INT64:
      if (ops->writeInt64 != nullptr) {
         return ops->writeInt64(rec, row->id, v->u.i64);
      }
      break;
   case ANVARA_PROPTYPE_BLOB:
      if (ops->writeBlob != nullptr) {
         return ops->writeBlob(rec, row->id, v->u.blob.size, v->u.blob.data);
      }
      break;
   }
   return ANVARA_UNRECOGNIZED_PROPERTY;
}


AnvaraError
WriteRow(AnvaraHandleRecord *rec, const AnvaraPropertyDesc *row,
         const AnvaraPropertyValue *v)
{
   if (v->type != row->valueType) {
      return ANVARA_TYPE_MISMATCH;
   }
   if (v->type == ANVARA_PROPTYPE_STRING && v->u.s == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   if (v->type == ANVARA_PROPTYPE_BLOB && (v->u.blob.size < 0 ||
                                           (v->u.blob.size > 0 && v->u.blob.data == nullptr))) {
      return ANVARA_INVALID_ARG;
   }
   if (IsPropertyList(rec)) {
      return AnvaraPropertyListWriteValue(rec, row, v);
   }
   if (row->valueType == ANVARA_PROPTYPE_HANDLE &&
       (row->storage == ANVARA_STORAGE_FILE || row->storage == ANVARA_STORAGE_VMDB)) {
      return ANVARA_FAIL;
   }
   switch (row->storage) {
   case ANVARA_STORAGE_FILE: return WriteFile(rec, row, v);
   case ANVARA_STORAGE_VMDB: return WriteDb(rec, row, v);
   case ANVARA_STORAGE_OPERATION: return WriteOp(rec, row, v);
   default: return ANVARA_OK;
   }
}


/* Reads id as type into *v, the caller's checks done. */
/* Reads row and hands a found value to store. */
template <typename Store>
AnvaraError
GetRow(AnvaraHandleRecord *rec, const AnvaraPropertyDesc *row, Store store)
{
   AnvaraPropertyValue v;
   AnvaraError err = ReadRow(rec, row, &v);
   if (err == ANVARA_OK && v.type != 0) {
      store(v);
   }
   return err;
}


AnvaraError
GetTyped(AnvaraHandleRecord *rec, int32 id, int32 type, AnvaraPropertyValue *v)
{
   const AnvaraPropertyDesc *row;
   AnvaraError err = AnvaraHandleCheckProperty(rec, id, type, &row);
   return err != ANVARA_OK ? err : ReadRow(rec, row, v);
}


/* Reads id as type and hands a found value to store. */
template <typename Store>
AnvaraError
GetAs(AnvaraHandleRecord *rec, int32 id, int32 type, Store store)
{
   AnvaraPropertyValue v;
   AnvaraError err = GetTyped(rec, id, type, &v);
   if (err == ANVARA_OK && v.type != 0) {
      store(v);
   }
   return err;
}


/* Writes the value fill makes at row (looked up by id when null). */
template <typename Fill>
AnvaraError
SetAs(AnvaraHandleRecord *rec, const AnvaraPropertyDesc *row, int32 id, int32 type, Fill fill)
{
   AnvaraPropertyValue v;
   v.type = type;
   fill(v);
   if (row == nullptr) {
      AnvaraError err = AnvaraHandleCheckProperty(rec, id, type, &row);
      if (err != ANVARA_OK) {
         return err;
      }
   }
   return WriteRow(rec, row, &v);
}

} // namespace


void
AnvaraPropertyValueClear(AnvaraPropertyValue *value)
{
   switch (value->type) {
   case ANVARA_PROPTYPE_STRING:
      free(value->u.s);
      break;
   case ANVARA_PROPTYPE_BLOB:
      free(value->u.blob.data);
      break;
   case ANVARA_PROPTYPE_HANDLE:
      AnvaraHandle_Release(value->u.h);
      break;
   default:
      break;
   }
   value->type = 0;
}


char *
AnvaraMapValue(const char *map, const char *value)
{
   if (value == nullptr) {
      return nullptr;
   }
   size_t length = strlen(value);
   for (const char *p = map; p != nullptr && (p = strchr(p, '[')) != nullptr;) {
      const char *from = p + 1;
      const char *close = strchr(from, ']');
      if (close == nullptr) {
         break;
      }
      const char *eq = static_cast<const char *>(memchr(from, '=', close - from));
      const char *fromEnd = eq != nullptr ? eq : close;
      if ((size_t)(fromEnd - from) == length && strncasecmp(from, value, length) == 0) {
         if (eq == nullptr) {
            break;
         }
         char *to = strndup(eq + 1, close - eq - 1);
         if (to == nullptr) {
            PANIC_MEM_FAILURE();
         }
         return to;
      }
      p = close + 1;
   }
   return Strdup(value);
}


AnvaraError
AnvaraVmdbWriteClassName(VmdbCtx *ctx, const char *path, const char *marker)
{
   const char *at = strstr(path, marker);
   if (at == nullptr) {
      return ANVARA_OK;
   }
   size_t cut = (size_t)(at - path) + strlen(marker);
   char buffer[VMDB_PATH_SIZE];
   if (strlen(path) >= sizeof buffer) {
      return ANVARA_VMDB_ERROR;
   }
   memcpy(buffer, path, cut);
   buffer[cut] = '\0';
   const char *name = path + cut;
   if (*name == '/') {
      name++;
   }
   const char *end = strchr(name, '/');
   std::string className(name, end != nullptr ? (size_t)(end - name) : strlen(name));
   return Vmdb_Set(ctx, buffer, className.c_str()) < 0 ? (AnvaraError)ANVARA_VMDB_ERROR
                                                       : (AnvaraError)ANVARA_OK;
}


const AnvaraPropertyDesc *
AnvaraHandleFindPropertyDesc(AnvaraHandleRecord *rec, int32 id)
{
   if (IsPropertyList(rec)) {
      return AnvaraPropertyFindInTables(id);
   }
   const AnvaraPropertyIndex *index = IndexOf(rec);
   if (index != nullptr) {
      uint32 mask = (uint32)index->slots.size() - 1;
      for (uint32 at = IndexHash(id, index->shift); index->slots[at] != 0;
           at = (at + 1) & mask) {
         const AnvaraPropertyDesc *row = &index->table[index->slots[at] - 1];
         if (row->id == id) {
            return row;
         }
      }
      return nullptr;
   }
   for (const AnvaraPropertyDesc *row = rec->properties; row != nullptr && row->id != 0;
        row++) {
      if (row->id == id) {
         return row;
      }
   }
   return nullptr;
}


AnvaraError
AnvaraHandleCheckProperty(AnvaraHandleRecord *rec, int32 id, int32 type,
                          const AnvaraPropertyDesc **row)
{
   const AnvaraPropertyDesc *found = AnvaraHandleFindPropertyDesc(rec, id);
   if (found == nullptr) {
      return ANVARA_UNRECOGNIZED_PROPERTY;
   }
   if (type != 0 && found->valueType != type) {
      return ANVARA_TYPE_MISMATCH;
   }
   if (row != nullptr) {
      *row = found;
   }
   return ANVARA_OK;
}


AnvaraError
AnvaraHandleGetValue(AnvaraHandleRecord *rec, int32 id, AnvaraPropertyValue *value)
{
   return GetTyped(rec, id, 0, value);
}


AnvaraError
AnvaraHandleGetInt(AnvaraHandleRecord *rec, int32 id, int32 *out)
{
   return GetAs(rec, id, ANVARA_PROPTYPE_INT, [&](AnvaraPropertyValue &v) { *out = v.u.i; });
}


AnvaraError
AnvaraHandleGetString(AnvaraHandleRecord *rec, int32 id, char **out)
{
   return GetAs(rec, id, ANVARA_PROPTYPE_STRING, [&](AnvaraPropertyValue &v) { *out = v.u.s; });
}


AnvaraError
AnvaraHandleGetBool(AnvaraHandleRecord *rec, int32 id, Bool *out)
{
   return GetAs(rec, id, ANVARA_PROPTYPE_BOOL, [&](AnvaraPropertyValue &v) { *out = v.u.b; });
}


AnvaraError
AnvaraHandleGetHandle(AnvaraHandleRecord *rec, int32 id, AnvaraHandle *out)
{
   return GetAs(rec, id, ANVARA_PROPTYPE_HANDLE, [&](AnvaraPropertyValue &v) { *out = v.u.h; });
}


AnvaraError
AnvaraHandleGetInt64(AnvaraHandleRecord *rec, int32 id, int64 *out)
{
   return GetAs(rec, id, ANVARA_PROPTYPE_INT64, [&](AnvaraPropertyValue &v) { *out = v.u.i64; });
}


AnvaraError
AnvaraHandleGetBlob(AnvaraHandleRecord *rec, int32 id, int32 *size, uint8 **out)
{
   return GetAs(rec, id, ANVARA_PROPTYPE_BLOB, [&](AnvaraPropertyValue &v) {
      *size = v.u.blob.size;
      *out = v.u.blob.data;
   });
}


AnvaraError
AnvaraHandleSetInt(AnvaraHandleRecord *rec, const AnvaraPropertyDesc *row, int32 id,
                   int32 value)
{
   return SetAs(rec, row, id, ANVARA_PROPTYPE_INT, [&](AnvaraPropertyValue &v) { v.u.i = value; });
}


AnvaraError
AnvaraHandleSetString(AnvaraHandleRecord *rec, const AnvaraPropertyDesc *row, int32 id,
                      const char *value)
{
   return SetAs(rec, row, id, ANVARA_PROPTYPE_STRING,
                [&](AnvaraPropertyValue &v) { v.u.s = const_cast<char *>(value); });
}


AnvaraError
AnvaraHandleSetBool(AnvaraHandleRecord *rec, const AnvaraPropertyDesc *row, int32 id,
                    Bool value)
{
   return SetAs(rec, row, id, ANVARA_PROPTYPE_BOOL, [&](AnvaraPropertyValue &v) { v.u.b = value; });
}


AnvaraError
AnvaraHandleSetHandle(AnvaraHandleRecord *rec, const AnvaraPropertyDesc *row, int32 id,
                      AnvaraHandle value)
{
   return SetAs(rec, row, id, ANVARA_PROPTYPE_HANDLE, [&](AnvaraPropertyValue &v) { v.u.h = value; });
}


AnvaraError
AnvaraHandleSetInt64(AnvaraHandleRecord *rec, const AnvaraPropertyDesc *row, int32 id,
                     int64 value)
{
   return SetAs(rec, row, id, ANVARA_PROPTYPE_INT64,
                [&](AnvaraPropertyValue &v) { v.u.i64 = value; });
}


AnvaraError
AnvaraHandleSetBlob(AnvaraHandleRecord *rec, const AnvaraPropertyDesc *row, int32 id,
                    int32 size, const uint8 *value)
{
   return SetAs(rec, row, id, ANVARA_PROPTYPE_BLOB, [&](AnvaraPropertyValue &v) {
      v.u.blob.data = const_cast<uint8 *>(value);
      v.u.blob.size = size;
   });
}


AnvaraError
AnvaraHandleSetValue(AnvaraHandleRecord *rec, const AnvaraPropertyDesc *row,
                     const AnvaraPropertyValue *value, Bool fireEvent)
{
   if (row == nullptr || value == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraError err = WriteRow(rec, row, value);
   if (err == ANVARA_OK && fireEvent) {
      AnvaraHandleFireEvent(rec, ANVARA_EVENT_PROPERTIES_CHANGED, 0);
   }
   return err;
}


/*
 * Argument lists.
 */

void
AnvaraArgReadValue(int32 type, va_list *ap, AnvaraPropertyValue *v)
{
   v->type = type;
   switch (type) {
   case ANVARA_PROPTYPE_INT:
      v->u.i = va_arg(*ap, int32);
      break;
   case ANVARA_PROPTYPE_STRING:
      v->u.s = va_arg(*ap, char *);
      break;
   case ANVARA_PROPTYPE_BOOL:
      v->u.b = va_arg(*ap, int) != 0;
      break;
   case ANVARA_PROPTYPE_HANDLE:
      v->u.h = va_arg(*ap, AnvaraHandle);
      break;
   case ANVARA_PROPTYPE_INT64:
      v->u.i64 = va_arg(*ap, int64);
      break;
   case ANVARA_PROPTYPE_BLOB:
      v->u.blob.data = static_cast<uint8 *>(va_arg(*ap, void *));
      v->u.blob.size = va_arg(*ap, int32);
      break;
   default:
      v->type = 0;
      break;
   }
}


AnvaraArgOut
AnvaraArgReadOut(int32 type, va_list *ap)
{
   AnvaraArgOut out = { nullptr, nullptr };
   switch (type) {
   case ANVARA_PROPTYPE_INT:
   case ANVARA_PROPTYPE_STRING:
   case ANVARA_PROPTYPE_BOOL:
   case ANVARA_PROPTYPE_HANDLE:
   case ANVARA_PROPTYPE_INT64:
      out.value = va_arg(*ap, void *);
      break;
   case ANVARA_PROPTYPE_BLOB:
      out.size = va_arg(*ap, int32 *);
      out.value = va_arg(*ap, void *);
      break;
   default:
      break;
   }
   return out;
}


void
AnvaraArgStore(const AnvaraArgOut &out, AnvaraPropertyValue *v)
{
   switch (v->type) {
   case ANVARA_PROPTYPE_INT:
      *static_cast<int32 *>(out.value) = v->u.i;
      break;
   case ANVARA_PROPTYPE_STRING:
      *static_cast<char **>(out.value) = v->u.s;
      break;
   case ANVARA_PROPTYPE_BOOL:
      *static_cast<Bool *>(out.value) = v->u.b;
      break;
   case ANVARA_PROPTYPE_HANDLE:
      *static_cast<AnvaraHandle *>(out.value) = v->u.h;
      break;
   case ANVARA_PROPTYPE_INT64:
      *static_cast<int64 *>(out.value) = v->u.i64;
      break;
   case ANVARA_PROPTYPE_BLOB:
      *out.size = v->u.blob.size;
      *static_cast<void **>(out.value) = v->u.blob.size > 0 ? v->u.blob.data : nullptr;
      if (v->u.blob.size <= 0) {
         free(v->u.blob.data);
      }
      break;
   default:
      AnvaraPropertyValueClear(v);
      break;
   }
   v->type = 0;
}

AnvaraError
AnvaraHandle_GetProperties(AnvaraHandle handle, int32 firstId, ...)
{
   /* An empty list still says whether the handle is open. */
   if (firstId < 1) {
      return AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_NONE, nullptr) != nullptr
                ? (AnvaraError)ANVARA_OK
                : (AnvaraError)ANVARA_INVALID_HANDLE;
   }
   AnvaraHandleRecord *rec = nullptr;
   va_list ap;
   va_start(ap, firstId);
   /* Integers kept from the file need no lock, nor a look at the record;
    * the first id that is not one takes the lock for itself and the
    * rest. */
   AnvaraError err = ANVARA_OK;
   bool locked = false;
   for (int32 id = firstId; id >= 1; id = va_arg(ap, int32)) {
      int32 valueType;
      int32 value;
      if (!locked && AnvaraHandleReadKept(handle, id, &valueType, &value)) {
         void *out = va_arg(ap, void *);
         if (out == nullptr) {
            err = ANVARA_INVALID_ARG;
            break;
         }
         if (valueType == ANVARA_PROPTYPE_INT) {
            *static_cast<int32 *>(out) = value;
         } else if (valueType == ANVARA_PROPTYPE_BOOL) {
            *static_cast<Bool *>(out) = (Bool)value;
         } else {
            *static_cast<int64 *>(out) = (int64)value;
         }
         continue;
      }
      if (!locked) {
         rec = AnvaraHandleLookupLocked(handle, ANVARA_HANDLETYPE_NONE, nullptr);
         if (rec == nullptr) {
            va_end(ap);
            return ANVARA_INVALID_HANDLE;
         }
         locked = true;
      }
      const AnvaraPropertyDesc *row;
      err = AnvaraHandleCheckProperty(rec, id, 0, &row);
      if (err != ANVARA_OK) {
         break;
      }
      switch (row->valueType) {
      case ANVARA_PROPTYPE_INT: {
         int32 *out = va_arg(ap, int32 *);
         err = out != nullptr ? GetRow(rec, row, [&](AnvaraPropertyValue &v) { *out = v.u.i; })
                              : (AnvaraError)ANVARA_INVALID_ARG;
         break;
      }
      case ANVARA_PROPTYPE_STRING: {
         char **out = va_arg(ap, char **);
         err = out != nullptr ? GetRow(rec, row, [&](AnvaraPropertyValue &v) { *out = v.u.s; })
                              : (AnvaraError)ANVARA_INVALID_ARG;
         break;
      }
      case ANVARA_PROPTYPE_BOOL: {
         Bool *out = va_arg(ap, Bool *);
         err = out != nullptr ? GetRow(rec, row, [&](AnvaraPropertyValue &v) { *out = v.u.b; })
                              : (AnvaraError)ANVARA_INVALID_ARG;
         break;
      }
      case ANVARA_PROPTYPE_HANDLE: {
         AnvaraHandle *out = va_arg(ap, AnvaraHandle *);
         err = out != nullptr ? GetRow(rec, row, [&](AnvaraPropertyValue &v) { *out = v.u.h; })
                              : (AnvaraError)ANVARA_INVALID_ARG;
         break;
      }
      case ANVARA_PROPTYPE_INT64: {
         int64 *out = va_arg(ap, int64 *);
         err = out != nullptr ? GetRow(rec, row, [&](AnvaraPropertyValue &v) { *out = v.u.i64; })
                              : (AnvaraError)ANVARA_INVALID_ARG;
         break;
      }
      case ANVARA_PROPTYPE_BLOB: {
         int32 *size = va_arg(ap, int32 *);
         void **out = va_arg(ap, void **);
         err = size != nullptr && out != nullptr
                  ? GetRow(rec, row,
                           [&](AnvaraPropertyValue &v) {
                              *size = v.u.blob.size;
                              *out = v.u.blob.data;
                           })
                  : (AnvaraError)ANVARA_INVALID_ARG;
         break;
      }
      default:
         err = ANVARA_TYPE_MISMATCH;
         break;
      }
      if (err != ANVARA_OK) {
         break;
      }
   }
   if (locked) {
      AnvaraHandleUnlock(rec);
   }
   va_end(ap);
   return err;
}


AnvaraError
AnvaraHandle_SetProperties(AnvaraHandle handle, int32 firstId, ...)
{
   AnvaraHandleRecord *rec =
      AnvaraHandleLookupLocked(handle, ANVARA_HANDLETYPE_NONE, nullptr);
   if (rec == nullptr) {
      return ANVARA_INVALID_HANDLE;
   }
   va_list ap;
   va_start(ap, firstId);
   AnvaraError err = ANVARA_OK;
   for (int32 id = firstId; id >= 1; id = va_arg(ap, int32)) {
      const AnvaraPropertyDesc *row;
      err = AnvaraHandleCheckProperty(rec, id, 0, &row);
      if (err != ANVARA_OK) {
         break;
      }
      AnvaraPropertyValue v;
      AnvaraArgReadValue(row->valueType, &ap, &v);
      err = AnvaraHandleSetValue(rec, row, &v, TRUE);
      if (err != ANVARA_OK) {
         break;
      }
   }
   AnvaraHandleUnlock(rec);
   va_end(ap);
   return err;
}


AnvaraError
AnvaraHandle_GetFilePathProperty(AnvaraHandle handle, int32 id, char **path)
{
   if (path == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraHandleRecord *rec =
      AnvaraHandleLookupLocked(handle, ANVARA_HANDLETYPE_NONE, nullptr);
   if (rec == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   char *value = nullptr;
   AnvaraError err = AnvaraHandleGetString(rec, id, &value);
   if (err == ANVARA_OK && value != nullptr && strchr(value, '/') == nullptr) {
      const char *file = AnvaraHandleGetFilePath(rec);
      const char *slash = file != nullptr ? strrchr(file, '/') : nullptr;
      if (slash != nullptr) {
         std::string joined(file, (size_t)(slash - file) + 1);
         joined += value;
         free(value);
         value = Strdup(joined.c_str());
      }
   }
   AnvaraHandleUnlock(rec);
   if (err == ANVARA_OK) {
      *path = value;
   }
   return err;
}


AnvaraError
AnvaraHandle_GetAllProperties(AnvaraHandleRecord *rec, AnvaraHandle *list)
{
   if (rec == nullptr || list == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraHandle listHandle = 0;
   AnvaraError err = AnvaraPropertyList_Create(&listHandle);
   if (err != ANVARA_OK) {
      return err;
   }
   void *object = nullptr;
   AnvaraHandleRecord *listRec =
      AnvaraHandleLookup(listHandle, ANVARA_HANDLETYPE_PROPERTY_LIST, &object);
   AnvaraPropertyList *entries = static_cast<AnvaraPropertyList *>(object);

   AnvaraHandleLock(rec);
   AnvaraHandleLock(listRec);
   for (const AnvaraPropertyDesc *row = rec->properties; row != nullptr && row->id != 0;
        row++) {
      if (row->valueType == ANVARA_PROPTYPE_HANDLE) {
         continue;
      }
      AnvaraPropertyValue v;
      err = ReadRow(rec, row, &v);
      if (err == ANVARA_NOT_FOUND && row->valueType == ANVARA_PROPTYPE_STRING) {
         err = ANVARA_OK;
         continue;
      }
      if (err != ANVARA_OK) {
         break;
      }
      if (v.type != 0) {
         /* The entry takes the value over. */
         AnvaraPropertyListAppend(entries, row->id, v.type)->value = v;
      }
   }
   AnvaraHandleUnlock(listRec);
   AnvaraHandleUnlock(rec);

   if (err != ANVARA_OK) {
      AnvaraHandle_Release(listHandle);
      *list = 0;
      return err;
   }
   *list = listHandle;
   return ANVARA_OK;
}


AnvaraError
AnvaraHandleCopyProperties(AnvaraHandleRecord *dst, AnvaraHandleRecord *src)
{
   AnvaraError err = ANVARA_OK;
   AnvaraHandleLock(dst);
   AnvaraHandleLock(src);
   for (const AnvaraPropertyDesc *row = dst->properties; row != nullptr && row->id != 0;
        row++) {
      if (row->valueType == ANVARA_PROPTYPE_HANDLE) {
         continue;
      }
      AnvaraPropertyValue v;
      err = GetTyped(src, row->id, row->valueType, &v);
      if (err == ANVARA_NOT_FOUND) {
         err = ANVARA_OK;
         continue;
      }
      if (err != ANVARA_OK) {
         break;
      }
      if (v.type != 0) {
         err = WriteRow(dst, row, &v);
         AnvaraPropertyValueClear(&v);
         if (err != ANVARA_OK) {
            break;
         }
      }
   }
   AnvaraHandleUnlock(src);
   AnvaraHandleUnlock(dst);
   return err;
}
