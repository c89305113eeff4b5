/* anvaraPropertyList.cpp --
 *    Property lists: ordered entries of typed values keyed by property id
 *    (an id may occur more than once), and the PropertyList handle type
 *    whose object is one list.
 */
#include <stdlib.h>
#include <string.h>

#include "anvaraHandleInt.h"
#include "anvaraPropertyList.h"
#include "vm_assert.h"

// Returns a value that owns its own storage: strings and blobs are duplicated, a handle gains a
// reference, and the scalar types are complete after the plain struct copy. The caller must
// eventually clear the result or hand it on. A string must not be null here, because strdup reads
// it; AddFromArgs checks for that before it calls.
AnvaraPropertyValue
AnvaraPropertyValueCopy(const AnvaraPropertyValue *value)
{
   AnvaraPropertyValue copy = *value;
   switch (value->type) {
   case ANVARA_PROPTYPE_STRING:
      copy.u.s = strdup(value->u.s);
      if (copy.u.s == nullptr) {
         PANIC_MEM_FAILURE();
      }
      break;
   case ANVARA_PROPTYPE_BLOB:
      // The struct copy above left this pointing at the source's bytes, so it is reset before
      // anything else. An empty blob then ends as null data with size 0, and two values never
      // share one buffer.
      copy.u.blob.data = nullptr;
      if (value->u.blob.size > 0) {
         copy.u.blob.data = static_cast<uint8 *>(malloc(value->u.blob.size));
         if (copy.u.blob.data == nullptr) {
            PANIC_MEM_FAILURE();
         }
         memcpy(copy.u.blob.data, value->u.blob.data, value->u.blob.size);
      } else {
         copy.u.blob.size = 0;
      }
      break;
   case ANVARA_PROPTYPE_HANDLE:
      // The copied struct holds the same handle number, so the extra reference is what lets both
      // values be cleared independently.
      AnvaraHandle_AddRef(value->u.h);
      break;
   default:
      break;
   }
   return copy;
}


namespace {


void
DestroyList(void *object)
{
   AnvaraPropertyListDestroy(static_cast<AnvaraPropertyList *>(object));
}


AnvaraPropertyList *
ListOf(AnvaraHandleRecord *rec)
{
   return static_cast<AnvaraPropertyList *>(rec->object);
}

} // namespace


// The initializer is positional: DestroyList sits in the seventeenth of twenty slots. A slot added
// to or removed from the struct ahead of it would silently move the destructor to another
// operation.
const AnvaraTypeOps anvaraPropertyListOps = {
   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, DestroyList, nullptr, nullptr,
   nullptr,
};


void
AnvaraPropertyListInit(AnvaraPropertyList *list)
{
   list->head = nullptr;
   list->tail = nullptr;
}


// Frees every entry with its value and leaves a valid empty list, so the list can be filled again
// or cleared twice.
void
AnvaraPropertyListClear(AnvaraPropertyList *list)
{
   AnvaraPropertyEntry *e = list->head;
   while (e != nullptr) {
      // The successor is read before the entry is freed, since e->next is gone afterwards.
      AnvaraPropertyEntry *next = e->next;
      AnvaraPropertyValueClear(&e->value);
      free(e);
      e = next;
   }
   AnvaraPropertyListInit(list);
}


// Frees the list object as well as its entries, so it suits only lists that came from malloc, as
// in AnvaraPropertyList_Create. A list on the stack, such as the one in AnvaraPropertyListMove,
// must not be passed here.
void
AnvaraPropertyListDestroy(AnvaraPropertyList *list)
{
   if (list != nullptr) {
      AnvaraPropertyListClear(list);
      free(list);
   }
}


// Adds an entry at the tail without looking for the id, which is how duplicates arise. The list
// keeps ownership; the returned pointer is for filling in the value and is good until the entry is
// freed.
AnvaraPropertyEntry *
AnvaraPropertyListAppend(AnvaraPropertyList *list, int32 id, int32 type)
{
   // calloc leaves next null, changed 0 and the value's payload zeroed. Callers that clear the old
   // value before storing a new one depend on that payload not being garbage.
   AnvaraPropertyEntry *e = static_cast<AnvaraPropertyEntry *>(calloc(1, sizeof *e));
   if (e == nullptr) {
      PANIC_MEM_FAILURE();
   }
   e->id = id;
   e->value.type = type;
   if (list->tail != nullptr) {
      list->tail->next = e;
   } else {
      list->head = e;
   }
   list->tail = e;
   return e;
}


// Finds the index-th entry with this id, counting from 0 in list order. A type of 0 accepts any
// type; otherwise a differing type is an error even when create is set. With create, a missing
// entry is appended at the end, whatever the index was. On an error *entry is not written.
AnvaraError
AnvaraPropertyListFind(AnvaraPropertyList *list, int32 id, int32 type, int index,
                       Bool create, AnvaraPropertyEntry **entry)
{
   int seen = 0;
   for (AnvaraPropertyEntry *e = list->head; e != nullptr; e = e->next) {
      // The counter advances only for matching ids, because || skips the second test when the ids
      // differ. With ids 5, 7, 5 and index 1, seen goes 0, 1, 1 and the third entry is chosen.
      if (e->id != id || seen++ != index) {
         continue;
      }
      if (type != 0 && e->value.type != type) {
         return ANVARA_TYPE_MISMATCH;
      }
      *entry = e;
      return ANVARA_OK;
   }
   if (!create) {
      return ANVARA_UNRECOGNIZED_PROPERTY;
   }
   *entry = AnvaraPropertyListAppend(list, id, type);
   return ANVARA_OK;
}


int
AnvaraPropertyListCount(const AnvaraPropertyList *list, int32 id)
{
   int n = 0;
   for (const AnvaraPropertyEntry *e = list->head; e != nullptr; e = e->next) {
      n += e->id == id;
   }
   return n;
}


// Unlinks every entry with this id from src and appends them to dst in their old order, without
// copying any value. If dst is src, ids 5, 7, 5 with id 5 become 7, 5, 5.
void
AnvaraPropertyListMove(AnvaraPropertyList *src, int32 id, AnvaraPropertyList *dst)
{
   /* Through a list of its own, so that dst may be src. */
   AnvaraPropertyList moved;
   AnvaraPropertyListInit(&moved);
   // link addresses the pointer that leads to the current entry, either head or a next field, so
   // removing the first entry needs no special case.
   AnvaraPropertyEntry **link = &src->head;
   // The tail is rebuilt from the entries that stay, as the old one may be moved away. It remains
   // null if none stay, which matches the null head.
   src->tail = nullptr;
   while (*link != nullptr) {
      AnvaraPropertyEntry *e = *link;
      if (e->id != id) {
         src->tail = e;
         link = &e->next;
         continue;
      }
      *link = e->next;
      e->next = nullptr;
      if (moved.tail != nullptr) {
         moved.tail->next = e;
      } else {
         moved.head = e;
      }
      moved.tail = e;
   }
   if (moved.head == nullptr) {
      return;
   }
   if (dst->tail != nullptr) {
      dst->tail->next = moved.head;
   } else {
      dst->head = moved.head;
   }
   dst->tail = moved.tail;
}


// Replaces the first entry with this id, whatever its type, or appends one. The value is copied,
// so the caller keeps its own.
void
AnvaraPropertyListSet(AnvaraPropertyList *list, int32 id, const AnvaraPropertyValue *value)
{
   AnvaraPropertyEntry *e;
   // With type 0 and create set this cannot fail, so e is set without checking the result.
   AnvaraPropertyListFind(list, id, 0, 0, TRUE, &e);
   /* Copy first: the new value may be the old one's handle. */
   AnvaraPropertyValue copy = AnvaraPropertyValueCopy(value);
   AnvaraPropertyValueClear(&e->value);
   e->value = copy;
}


// Hands out a copy of the first entry with the row's id, which the caller then owns. An entry of
// another type gives ANVARA_TYPE_MISMATCH, and on any error *value is left alone.
AnvaraError
AnvaraPropertyListReadValue(AnvaraHandleRecord *rec, const AnvaraPropertyDesc *row,
                            AnvaraPropertyValue *value)
{
   AnvaraPropertyList *list = ListOf(rec);
   if (list == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraPropertyEntry *e;
   AnvaraError err = AnvaraPropertyListFind(list, row->id, row->valueType, 0, FALSE, &e);
   if (err == ANVARA_OK) {
      *value = AnvaraPropertyValueCopy(&e->value);
   }
   return err;
}


AnvaraError
AnvaraPropertyListWriteValue(AnvaraHandleRecord *rec, const AnvaraPropertyDesc *row,
                             const AnvaraPropertyValue *value)
{
   AnvaraPropertyList *list = ListOf(rec);
   if (list == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraPropertyEntry *e;
   AnvaraError err = AnvaraPropertyListFind(list, row->id, row->valueType, 0, TRUE, &e);
   if (err != ANVARA_OK) {
      return err;
   }
   /* Copy first: the new value may be the old one's handle. */
   AnvaraPropertyValue copy = AnvaraPropertyValueCopy(value);
   AnvaraPropertyValueClear(&e->value);
   e->value = copy;
   // This is the one place in this file that sets the flag, and Serialize with changedOnly picks
   // entries by it. Entries added by AddFromArgs or created by Deserialize keep it at 0.
   e->changed = 1;
   return ANVARA_OK;
}


AnvaraError
AnvaraPropertyList_Create(AnvaraHandle *handle)
{
   if (handle == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *handle = 0;
   AnvaraPropertyList *list = static_cast<AnvaraPropertyList *>(malloc(sizeof *list));
   if (list == nullptr) {
      PANIC_MEM_FAILURE();
   }
   AnvaraPropertyListInit(list);
   AnvaraHandleRecord *rec =
      AnvaraHandle_Create(ANVARA_HANDLETYPE_PROPERTY_LIST, nullptr, nullptr, nullptr);
   if (rec == nullptr) {
      // No record owns the list yet, so it has to be freed here.
      AnvaraPropertyListDestroy(list);
      return ANVARA_TOO_MANY_HANDLES;
   }
   // Until this assignment the record has a null object, which LockList and the value accessors
   // above answer with an error instead of using it.
   rec->object = list;
   *handle = rec->handle;
   return ANVARA_OK;
}


/*
 * The PropertyList calls.
 */

namespace {

/* The list of a PropertyList handle, locked; null when it is none. */
AnvaraHandleRecord *
LockList(AnvaraHandle handle, AnvaraPropertyList **list)
{
   void *object = nullptr;
   AnvaraHandleRecord *rec =
      AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_PROPERTY_LIST, &object);
   if (rec == nullptr) {
      return nullptr;
   }
   // The object is tested and fetched under the lock. On success the lock stays held, so each
   // caller must unlock the returned record on every path.
   AnvaraHandleLock(rec);
   if (rec->object == nullptr) {
      AnvaraHandleUnlock(rec);
      return nullptr;
   }
   *list = static_cast<AnvaraPropertyList *>(rec->object);
   return rec;
}


/* Appends one entry per (id, value) pair, stopping at the first
 * failure. */
AnvaraError
AddFromArgs(AnvaraPropertyList *list, int32 firstId, va_list *ap)
{
   // An id below 1 ends the arguments, as in 60008, "vm", 60001, 2, 0. An unknown id has to stop
   // the loop, since without its type the width of the next argument is unknown. Entries appended
   // before a failure stay in the list.
   for (int32 id = firstId; id >= 1; id = va_arg(*ap, int32)) {
      const AnvaraPropertyDesc *row = AnvaraPropertyFindInTables(id);
      if (row == nullptr) {
         return ANVARA_UNRECOGNIZED_PROPERTY;
      }
      AnvaraPropertyValue v;
      AnvaraArgReadValue(row->valueType, ap, &v);
      // These checks come before the copy, which would read through the null pointer. An empty
      // blob may have null data.
      if ((v.type == ANVARA_PROPTYPE_STRING && v.u.s == nullptr) ||
          (v.type == ANVARA_PROPTYPE_BLOB &&
           (v.u.blob.size < 0 || (v.u.blob.size > 0 && v.u.blob.data == nullptr)))) {
         return ANVARA_INVALID_ARG;
      }
      if (v.type == 0) {
         return ANVARA_TYPE_MISMATCH;
      }
      AnvaraPropertyListAppend(list, id, v.type)->value = AnvaraPropertyValueCopy(&v);
   }
   return ANVARA_OK;
}


/* The readers: for each id its value type from the tables, then its
 * entry (the first, or the index-th when indexed). */
AnvaraError
GetFromArgs(AnvaraPropertyList *list, int32 firstId, bool indexed, va_list *ap)
{
   for (int32 id = firstId; id >= 1; id = va_arg(*ap, int32)) {
      const AnvaraPropertyDesc *row = AnvaraPropertyFindInTables(id);
      if (row == nullptr) {
         return ANVARA_UNRECOGNIZED_PROPERTY;
      }
      // The index stands between the id and the output pointers in the argument list, so it must
      // be read first.
      int index = indexed ? va_arg(*ap, int) : 0;
      AnvaraArgOut out = AnvaraArgReadOut(row->valueType, ap);
      if (out.value == nullptr || (row->valueType == ANVARA_PROPTYPE_BLOB && out.size == nullptr)) {
         return ANVARA_INVALID_ARG;
      }
      AnvaraPropertyEntry *e;
      // The type is passed as 0 so that a mismatch is not reported as a missing entry. Otherwise
      // the unindexed form would skip it below instead of failing.
      AnvaraError err = AnvaraPropertyListFind(list, id, 0, index, FALSE, &e);
      if (err != ANVARA_OK) {
         if (indexed) {
            return err;
         }
         // An unindexed read leaves the output of a missing property untouched and goes on.
         // Callers have to preset it if they want to notice the absence.
         continue;
      }
      /* An entry read back from a flat buffer may carry another type
       * than the table's: never read it as the wrong one. */
      if (e->value.type != row->valueType) {
         return ANVARA_TYPE_MISMATCH;
      }
      AnvaraPropertyValue copy = AnvaraPropertyValueCopy(&e->value);
      AnvaraArgStore(out, &copy);
   }
   return ANVARA_OK;
}


AnvaraError
ReadList(AnvaraHandle handle, int32 firstId, bool indexed, va_list *ap)
{
   AnvaraPropertyList *list = nullptr;
   AnvaraHandleRecord *rec = LockList(handle, &list);
   if (rec == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraError err = GetFromArgs(list, firstId, indexed, ap);
   AnvaraHandleUnlock(rec);
   return err;
}


// Writes the low byte first on any host, so 0x01020304 becomes 04 03 02 01 and the flat form does
// not depend on the machine.
void
PutU32(uint8 *p, uint32 v)
{
   p[0] = (uint8)v;
   p[1] = (uint8)(v >> 8);
   p[2] = (uint8)(v >> 16);
   p[3] = (uint8)(v >> 24);
}


uint32
GetU32(const uint8 *p)
{
   // Each byte is widened to uint32 before its shift; as a promoted int, a high byte of 0x80 or
   // more would be shifted into the sign bit.
   return (uint32)p[0] | (uint32)p[1] << 8 | (uint32)p[2] << 16 | (uint32)p[3] << 24;
}


/* The flat length of a value; false for values without a flat form. */
bool
FlatLength(const AnvaraPropertyValue *v, uint32 *n)
{
   switch (v->type) {
   case ANVARA_PROPTYPE_INT: *n = 4; return true;
   // The terminator is counted, so "abc" takes 4 bytes. ReadFlatValue insists on finding it.
   case ANVARA_PROPTYPE_STRING: *n = (uint32)strlen(v->u.s) + 1; return true;
   case ANVARA_PROPTYPE_BOOL: *n = 1; return true;
   case ANVARA_PROPTYPE_INT64: *n = 8; return true;
   case ANVARA_PROPTYPE_BLOB: *n = v->u.blob.data != nullptr ? (uint32)v->u.blob.size : 0; return true;
   default: return false;
   }
}


/* Checks one flat value of type and length n at p and makes it a value. */
AnvaraError
ReadFlatValue(int32 type, uint32 n, const uint8 *p, AnvaraPropertyValue *v)
{
   v->type = type;
   switch (type) {
   case ANVARA_PROPTYPE_INT:
      if (n != 4) {
         return ANVARA_INVALID_ARG;
      }
      v->u.i = (int32)GetU32(p);
      return ANVARA_OK;
   case ANVARA_PROPTYPE_BOOL:
      if (n != 1) {
         return ANVARA_INVALID_ARG;
      }
      v->u.b = p[0] != 0;
      return ANVARA_OK;
   case ANVARA_PROPTYPE_INT64:
      if (n != 8) {
         return ANVARA_INVALID_ARG;
      }
      v->u.i64 = (int64)((uint64)GetU32(p) | (uint64)GetU32(p + 4) << 32);
      return ANVARA_OK;
   case ANVARA_PROPTYPE_STRING:
      // The zero length test must come first, or p[n - 1] would read outside the value. The final
      // null byte keeps strdup in the later copy inside the buffer.
      if (n == 0 || p[n - 1] != '\0') {
         return ANVARA_INVALID_ARG;
      }
      v->u.s = const_cast<char *>(reinterpret_cast<const char *>(p));
      return ANVARA_OK;
   case ANVARA_PROPTYPE_BLOB:
      if (n > 0x7fffffffu) {
         return ANVARA_INVALID_ARG;
      }
      v->u.blob.data = const_cast<uint8 *>(p);
      v->u.blob.size = (int32)n;
      return ANVARA_OK;
   default:
      v->type = 0;
      return ANVARA_INVALID_ARG;
   }
}

} // namespace


AnvaraError
AnvaraPropertyList_CreateWith(AnvaraHandle *handle, int32 firstId, ...)
{
   AnvaraError err = AnvaraPropertyList_Create(handle);
   if (err != ANVARA_OK) {
      return err;
   }
   AnvaraPropertyList *list = nullptr;
   AnvaraHandleRecord *rec = LockList(*handle, &list);
   if (rec == nullptr) {
      AnvaraHandle_Release(*handle);
      *handle = 0;
      return ANVARA_INVALID_ARG;
   }
   va_list ap;
   va_start(ap, firstId);
   err = AddFromArgs(list, firstId, &ap);
   va_end(ap);
   // The lock is dropped before a failed list is released, since the release may destroy the
   // record. Unlike AddProperties, a failure here leaves the caller no partly filled list.
   AnvaraHandleUnlock(rec);
   if (err != ANVARA_OK) {
      AnvaraHandle_Release(*handle);
      *handle = 0;
   }
   return err;
}


AnvaraError
AnvaraPropertyList_AddProperties(AnvaraHandle handle, int32 firstId, ...)
{
   AnvaraPropertyList *list = nullptr;
   AnvaraHandleRecord *rec = LockList(handle, &list);
   if (rec == nullptr) {
      return ANVARA_INVALID_HANDLE;
   }
   va_list ap;
   va_start(ap, firstId);
   AnvaraError err = AddFromArgs(list, firstId, &ap);
   va_end(ap);
   AnvaraHandleUnlock(rec);
   return err;
}


AnvaraError
AnvaraPropertyList_GetProperties(AnvaraHandle handle, int32 firstId, ...)
{
   va_list ap;
   va_start(ap, firstId);
   AnvaraError err = ReadList(handle, firstId, false, &ap);
   va_end(ap);
   return err;
}


AnvaraError
AnvaraPropertyList_GetIndexedProperties(AnvaraHandle handle, int32 reserved, int32 firstId,
                                        ...)
{
   (void)reserved;
   va_list ap;
   va_start(ap, firstId);
   AnvaraError err = ReadList(handle, firstId, true, &ap);
   va_end(ap);
   return err;
}


AnvaraError
AnvaraPropertyList_Clear(AnvaraHandle handle)
{
   AnvaraPropertyList *list = nullptr;
   AnvaraHandleRecord *rec = LockList(handle, &list);
   if (rec == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraPropertyListClear(list);
   AnvaraHandleUnlock(rec);
   return ANVARA_OK;
}


// Flattens the entries one after another, each as id, type and length in 4 bytes apiece followed
// by the value. An int and the string "abc" take 16 + 16 = 32 bytes. No matching entries gives
// ANVARA_OK with a null buffer and size 0. The buffer is heap memory that passes to the caller,
// and the changed flags are not reset.
AnvaraError
AnvaraPropertyList_Serialize(AnvaraHandle handle, Bool changedOnly, int32 *size,
                             void **buffer)
{
   if (size == nullptr || buffer == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *size = 0;
   *buffer = nullptr;
   AnvaraPropertyList *list = nullptr;
   AnvaraHandleRecord *rec = LockList(handle, &list);
   if (rec == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   // The sum is 64 bits wide so that large lengths cannot wrap before the limit check; the limit
   // itself comes from the signed 32-bit *size.
   uint64 total = 0;
   AnvaraError err = ANVARA_OK;
   for (AnvaraPropertyEntry *e = list->head; e != nullptr; e = e->next) {
      uint32 n;
      if (changedOnly && !e->changed) {
         continue;
      }
      if (!FlatLength(&e->value, &n)) {
         err = ANVARA_INVALID_ARG;
         break;
      }
      total += 12 + (uint64)n;
   }
   if (err == ANVARA_OK && total > 0x7fffffff) {
      err = ANVARA_INVALID_ARG;
   }
   uint8 *out = nullptr;
   if (err == ANVARA_OK && total > 0) {
      out = static_cast<uint8 *>(calloc(1, (size_t)total));
      if (out == nullptr) {
         PANIC_MEM_FAILURE();
      }
      uint8 *p = out;
      for (AnvaraPropertyEntry *e = list->head; e != nullptr; e = e->next) {
         uint32 n;
         // This must skip exactly the entries that the sizing pass skipped, or p would run past
         // the allocation. The lock held across both passes keeps the list the same.
         if ((changedOnly && !e->changed) || !FlatLength(&e->value, &n)) {
            continue;
         }
         PutU32(p, (uint32)e->id);
         PutU32(p + 4, (uint32)e->value.type);
         PutU32(p + 8, n);
         p += 12;
         switch (e->value.type) {
         case ANVARA_PROPTYPE_INT: PutU32(p, (uint32)e->value.u.i); break;
         case ANVARA_PROPTYPE_STRING: memcpy(p, e->value.u.s, n); break;
         case ANVARA_PROPTYPE_BOOL: p[0] = e->value.u.b ? 1 : 0; break;
         case ANVARA_PROPTYPE_INT64:
            PutU32(p, (uint32)(uint64)e->value.u.i64);
            PutU32(p + 4, (uint32)((uint64)e->value.u.i64 >> 32));
            break;
         case ANVARA_PROPTYPE_BLOB:
            if (n > 0) {
               memcpy(p, e->value.u.blob.data, n);
            }
            break;
         }
         p += n;
      }
   }
   AnvaraHandleUnlock(rec);
   if (err == ANVARA_OK) {
      *size = (int32)total;
      *buffer = out;
   }
   return err;
}


// Merges flat entries into the list: the first entry with an id is overwritten, so a repeated id
// in the buffer keeps the last value. Under 13 bytes nothing is read and the list stays as it was.
// Any error empties the whole list, including what it held before the call.
AnvaraError
AnvaraPropertyList_Deserialize(AnvaraHandle handle, const void *buffer, uint32 length)
{
   AnvaraPropertyList *list = nullptr;
   AnvaraHandleRecord *rec = LockList(handle, &list);
   if (rec == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraError err = ANVARA_OK;
   if (length >= 13 && buffer == nullptr) {
      err = ANVARA_INVALID_ARG;
   }
   const uint8 *bytes = static_cast<const uint8 *>(buffer);
   /* Every entry must lie whole inside the buffer, up to its end. */
   for (uint32 start = 0; err == ANVARA_OK && length >= 13 && start < length;) {
      uint32 left = length - start;
      if (left < 12) {
         err = ANVARA_INVALID_ARG;
         break;
      }
      const uint8 *p = bytes + start;
      int32 id = (int32)GetU32(p);
      int32 type = (int32)GetU32(p + 4);
      uint32 n = GetU32(p + 8);
      // Comparing with left - 12 avoids the overflow that 12 + n could have, and left is at least
      // 12 here. With 16 bytes left, n may be 4 but not 5. The same bound keeps start from passing
      // length.
      if (n > left - 12) {
         err = ANVARA_INVALID_ARG;
         break;
      }
      AnvaraPropertyValue v;
      err = ReadFlatValue(type, n, p + 12, &v);
      if (err != ANVARA_OK) {
         break;
      }
      AnvaraPropertyEntry *e;
      err = AnvaraPropertyListFind(list, id, type, 0, TRUE, &e);
      if (err != ANVARA_OK) {
         break;
      }
      // v borrows its string or blob from the caller's buffer, so the entry needs a copy that
      // outlives it.
      AnvaraPropertyValue copy = AnvaraPropertyValueCopy(&v);
      AnvaraPropertyValueClear(&e->value);
      e->value = copy;
      start += 12 + n;
   }
   if (err != ANVARA_OK) {
      AnvaraPropertyListClear(list);
   }
   AnvaraHandleUnlock(rec);
   return err;
}
