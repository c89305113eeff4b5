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

namespace {

/* A copy of value that owns its own string, bytes or reference. */
AnvaraPropertyValue
CopyValue(const AnvaraPropertyValue *value)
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
      AnvaraHandle_AddRef(value->u.h);
      break;
   default:
      break;
   }
   return copy;
}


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


void
AnvaraPropertyListClear(AnvaraPropertyList *list)
{
   AnvaraPropertyEntry *e = list->head;
   while (e != nullptr) {
      AnvaraPropertyEntry *next = e->next;
      AnvaraPropertyValueClear(&e->value);
      free(e);
      e = next;
   }
   AnvaraPropertyListInit(list);
}


void
AnvaraPropertyListDestroy(AnvaraPropertyList *list)
{
   if (list != nullptr) {
      AnvaraPropertyListClear(list);
      free(list);
   }
}


AnvaraPropertyEntry *
AnvaraPropertyListAppend(AnvaraPropertyList *list, int32 id, int32 type)
{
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


AnvaraError
AnvaraPropertyListFind(AnvaraPropertyList *list, int32 id, int32 type, int index,
                       Bool create, AnvaraPropertyEntry **entry)
{
   int seen = 0;
   for (AnvaraPropertyEntry *e = list->head; e != nullptr; e = e->next) {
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


void
AnvaraPropertyListMove(AnvaraPropertyList *src, int32 id, AnvaraPropertyList *dst)
{
   AnvaraPropertyEntry **link = &src->head;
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
      if (dst->tail != nullptr) {
         dst->tail->next = e;
      } else {
         dst->head = e;
      }
      dst->tail = e;
   }
}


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
      *value = CopyValue(&e->value);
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
   AnvaraPropertyValue copy = CopyValue(value);
   AnvaraPropertyValueClear(&e->value);
   e->value = copy;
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
      AnvaraPropertyListDestroy(list);
      return ANVARA_TOO_MANY_HANDLES;
   }
   rec->object = list;
   *handle = rec->handle;
   return ANVARA_OK;
}
